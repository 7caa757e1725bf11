#ifndef NMSORT_CLI_COMMANDS_H
#define NMSORT_CLI_COMMANDS_H

// Inside the command-line tool: its commands. Each is given the arguments after its name, prints
// its help for -h or --help, and returns the tool's exit status.

#include <string>
#include <vector>

namespace cli {

// Writes a file of test elements (generate.cpp).
int generate(const std::vector<std::string> &args);
// Sorts a file and prints its statistics, and what each pass wrote with --trace
// (sort.cpp).
int sort(const std::vector<std::string> &args);
// Sorts random and descending files of chosen sizes and prints a row per sort (bench.cpp).
int bench(const std::vector<std::string> &args);
// Removes the spare copies that a sort or a generation that did not finish left (recover.cpp).
int recover(const std::vector<std::string> &args);

} // namespace cli

#endif
