#ifndef NMSORT_CLI_OUTPUT_H
#define NMSORT_CLI_OUTPUT_H

// Inside the command-line tool: what its commands share to print, to end with their exit status
// and to stop on a signal.

#include "status.h"

#include <atomic>
#include <csignal>
#include <string>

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
// Reports `reason` and where to find the help on standard error; returns kMisuse.
int misuse(const std::string &reason);
// Reports the outcome of the work; once a stop signal came, the process ends by that signal.
int failure(const Status &status);
// Ends a command that succeeded; a signal that came meanwhile still ends the process.
int success();
// Prints a help text and ends the command as success does.
int showHelp(const char *text);
// Refuses work on `file` when standard output or error is that very file: what the tool prints
// would land in it. Says so on standard error unless that is the file; returns the exit status,
// or -1 when the work may go on.
int refuseStreamsOnto(const std::string &file, const std::string &verb);
// A string as a JSON string literal.
std::string jsonString(const std::string &text);

} // namespace cli

#endif
