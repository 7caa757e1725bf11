#ifndef NMSORT_CLI_OUTPUT_H
#define NMSORT_CLI_OUTPUT_H

// Inside the command-line tool: what its commands share to print, to end with their exit status
// and to stop on a signal.

#include "status.h"

#include <atomic>
#include <csignal>
#include <string>
#include <vector>

namespace cli {

// The exit statuses: success, the work failed, misuse.
constexpr int kSuccess = 0;
constexpr int kFailure = 1;
constexpr int kMisuse = 2;

// Set by SIGINT, SIGTERM and SIGHUP once installSignalHandlers has run: the stop flag the work
// is given (see SortControl), and the signal that came (0 before any).
extern std::atomic<bool> stopRequested;
extern volatile std::sig_atomic_t caughtSignal;

// SIGINT, SIGTERM and SIGHUP ask the work to stop; one that was ignored when the tool started
// (nohup, a background job) stays ignored. SIGPIPE and SIGXFSZ are ignored, so a closed pipe and
// a file-size limit come back as write errors.
void installSignalHandlers();
// Ends the process the way the signal would have, now that the clean-up is done.
[[noreturn]] void reraise(int signal);

// Writes `text` to standard output.
void print(const std::string &text);
// Writes "nmsort-cli: ", `text` and a newline to standard error at once.
void printError(const std::string &text);
// The errno of a failed write to standard output so far, or 0.
int outputError();
// Ends a command: standard output must be written and closed without error. A closed pipe ends
// the process quietly, as SIGPIPE would; another failure is reported, unless a stop signal came,
// which may have interrupted the write and ends the process anyway.
int finishOutput(int status);
// Reports `reason` and where to find the help on standard error; returns kMisuse. Says nothing
// when standard error is a file that one of the command's arguments names, or "tmp", or a spare
// copy (see refuseStreamsOnto).
int misuse(const std::string &reason);
// Keeps the command's arguments for misuse.
void noteArguments(const std::vector<std::string> &arguments);
// Reports the outcome of the work; once a stop signal came, the process ends by that signal.
int failure(const Status &status);
// Ends a command that succeeded; a signal that came meanwhile still ends the process.
int success();
// Prints a help text and ends the command as success does.
int showHelp(const char *text);
// The one rule of every command for its streams: nothing the tool prints (output, progress,
// errors) may land in a file the work reads, replaces or removes, whatever the caller did with
// descriptors 1 and 2. Refuses work on `target` (the data file of a sort or of recover, the file
// a generation writes, the benchmark's "tmp"; empty for none) when standard output or error is
// that file, one of the spare copies beside it or in the working folder. With `writesThrough`
// (a generation), a target named by a descriptor ("/dev/stdout") is written through it, and it
// is the other stream that must not be the file that descriptor writes; without it, such a name
// is opened, and stands for the file the descriptor leads to. Says so on standard error unless
// standard error is that file, where nothing is printed; returns the exit status (a failure), or
// -1 when the work may go on. `verb` and `target` name the work in the message.
int refuseStreamsOnto(const std::string &target, const std::string &verb, bool writesThrough = false);
// Says on standard error what an outcome that succeeded left to say (a spare copy that could not
// be removed), if anything.
void warnOf(const Status &status);
// A string as a JSON string literal.
std::string jsonString(const std::string &text);

} // namespace cli

#endif
