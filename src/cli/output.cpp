#include "output.h"

#include "datafile.h"
#include "names.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace cli {

std::atomic<bool> stopRequested{false};
volatile std::sig_atomic_t caughtSignal = 0;

namespace {

extern "C" void onStopSignal(int signal) {
    caughtSignal = signal;
    stopRequested.store(true);
}

// The length of the well-formed UTF-8 sequence that starts at `at` (RFC 3629: no overlong forms,
// no surrogates, nothing past U+10FFFF), or 0.
std::size_t utf8Length(const std::string &text, std::size_t at) {
    const auto byte = [&](std::size_t i) { return i < text.size() ? static_cast<unsigned char>(text[i]) : 0u; };
    const unsigned lead = byte(at);
    std::size_t length;
    unsigned low = 0x80, high = 0xbf; // the range of the second byte
    if (lead >= 0xc2 && lead <= 0xdf) {
        length = 2;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        length = 3;
        if (lead == 0xe0) low = 0xa0;
        if (lead == 0xed) high = 0x9f;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        length = 4;
        if (lead == 0xf0) low = 0x90;
        if (lead == 0xf4) high = 0x8f;
    } else {
        return 0;
    }
    if (byte(at + 1) < low || byte(at + 1) > high) return 0;
    for (std::size_t i = 2; i < length; ++i)
        if (byte(at + i) < 0x80 || byte(at + i) > 0xbf) return 0;
    return length;
}

} // namespace

void installSignalHandlers() {
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction previous {};
        sigaction(signal, nullptr, &previous);
        if (previous.sa_handler == SIG_IGN) continue;
        // No SA_RESTART: a call that waits (opening a FIFO nobody reads, writing to a full pipe)
        // is interrupted, so that the stop is not held up by it.
        struct sigaction action {};
        action.sa_handler = onStopSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = 0;
        sigaction(signal, &action, nullptr);
    }
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
}

[[noreturn]] void reraise(int signal) {
    std::fflush(stderr);
    std::signal(signal, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signal);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    std::raise(signal);
    _exit(128 + signal);
}

void print(const std::string &text) { std::fwrite(text.data(), 1, text.size(), stdout); }

void printError(const std::string &text) {
    const std::string line = "nmsort-cli: " + text + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

int outputError() {
    if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return 0;
    return errno != 0 ? errno : EIO;
}

int finishOutput(int status) {
    int error = outputError();
    if (error == 0 && std::fclose(stdout) != 0) error = errno != 0 ? errno : EIO;
    if (error == EPIPE) reraise(SIGPIPE);
    if (error != 0 && caughtSignal != 0) reraise(caughtSignal);
    if (error != 0) {
        printError(std::string("write error: ") + std::strerror(error));
        return kFailure;
    }
    return status;
}

int failure(const Status &status) {
    std::string message = status.message();
    if (status.code() == Status::Code::Leftovers)
        message += "; \"nmsort-cli recover FILE\" removes them once FILE reads whole, and \"nmsort-cli recover "
                   "--discard\" removes them as they are";
    // A call that a stop signal interrupted fails with EINTR: the signal says it all.
    if (caughtSignal == 0 || status.reason() != std::strerror(EINTR)) printError(message);
    if (caughtSignal != 0) {
        finishOutput(kFailure);
        reraise(caughtSignal);
    }
    return finishOutput(kFailure);
}

int success() {
    const int status = finishOutput(kSuccess);
    // The work was done before the stop could take effect (it came during the last pass): said
    // so, since the exit status tells of the signal only.
    if (caughtSignal != 0) {
        printError("the stop came too late to stop it: the work is done");
        reraise(caughtSignal);
    }
    return status;
}

std::string jsonString(const std::string &text) {
    // JSON is UTF-8: a byte that is not part of a well-formed character (a file name may hold
    // any) becomes U+FFFD, as a terminal shows it.
    std::string json = "\"";
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const unsigned char byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            json += '\\';
            json += c;
        } else if (byte < 0x20) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", byte);
            json += escape;
        } else if (byte < 0x80) {
            json += c;
        } else if (const std::size_t length = utf8Length(text, i)) {
            json.append(text, i, length);
            i += length - 1;
        } else {
            json += "\\ufffd";
        }
    }
    return json + "\"";
}

namespace {

// The command's arguments, for misuse.
std::vector<std::string> commandArguments;

// Why what the tool prints would land in a file that work on `target` reads, replaces or
// removes (see refuseStreamsOnto), or empty; `intoErrors` tells whether standard error is such a
// file. `writesThrough`: see refuseStreamsOnto.
std::string streamsOnto(const std::string &target, bool &intoErrors, bool writesThrough) {
    intoErrors = false;
    // The files the work reads, replaces or removes, that are regular files now.
    struct Watched {
        std::string name;
        struct stat info;
    };
    std::vector<Watched> files;
    const auto watch = [&](const std::string &name, bool follow) {
        struct stat info;
        if ((follow ? ::stat(name.c_str(), &info) : ::lstat(name.c_str(), &info)) == 0 && S_ISREG(info.st_mode))
            files.push_back({name, info});
    };
    // A sort or recover opens "/dev/stdout" by its name, which leads to the file the descriptor
    // has open: that file is the one to watch.
    const int given = target.empty() || !writesThrough ? -1 : descriptorNamed(target);
    std::string folder = ".";
    if (!target.empty() && given < 0) {
        watch(target, true);
        // The spare copies beside the file itself, where a symbolic link leads.
        if (char *real = ::realpath(target.c_str(), nullptr)) {
            folder = folderOf(real);
            std::free(real);
        } else {
            folder = folderOf(target);
        }
    }
    for (int i = 0; i < kMaxAuxFiles; ++i) watch(auxName(i), false);
    for (const std::string &where : {std::string("."), folder})
        for (const char *name : {kSpareName, kPreviousName}) watch(joinName(where, name), false);
    // A target named by a descriptor is written through it: the other stream must not be its file.
    struct stat written;
    const bool givenRegular = given >= 0 && ::fstat(given, &written) == 0 && S_ISREG(written.st_mode);

    const auto same = [](const struct stat &a, const struct stat &b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; };
    std::string why;
    for (const int fd : {STDOUT_FILENO, STDERR_FILENO}) {
        struct stat stream;
        if (::fstat(fd, &stream) != 0 || !S_ISREG(stream.st_mode)) continue;
        const std::string streamName = fd == STDOUT_FILENO ? "output" : "error";
        std::string found;
        for (const Watched &file : files) {
            if (!same(stream, file.info)) continue;
            found = file.name == target ? "it is the tool's standard " + streamName + ", where the tool writes"
                                        : "the tool's standard " + streamName + " is " + quotedName(file.name) +
                                              ", which the work replaces or removes";
            break;
        }
        if (found.empty() && givenRegular && fd != given && same(stream, written))
            found = "the tool's standard " + streamName + " is the file it writes through, where the tool's " +
                    "messages would land among the elements";
        if (found.empty()) continue;
        if (why.empty()) why = found;
        intoErrors = intoErrors || fd == STDERR_FILENO;
    }
    return why;
}

} // namespace

void noteArguments(const std::vector<std::string> &arguments) { commandArguments = arguments; }

int misuse(const std::string &reason) {
    // A command line the tool cannot read still names the files it would work on: when standard
    // error is one of them (or the default "tmp", or a spare copy), the complaint is not written.
    std::vector<std::string> named;
    for (const std::string &argument : commandArguments) {
        named.push_back(argument);
        // A value given with its option in one word: "--output=d", "-od".
        if (argument.compare(0, 2, "--") == 0) {
            if (const std::size_t equals = argument.find('='); equals != std::string::npos)
                named.push_back(argument.substr(equals + 1));
        } else if (argument.size() > 2 && argument[0] == '-') {
            named.push_back(argument.substr(2));
        }
    }
    named.push_back(kDataName);
    for (const std::string &name : named) {
        bool intoErrors = false;
        if (name.empty()) continue;
        // Whether a name such as "/dev/stdout" is written through or opened, the command cannot tell.
        for (const bool writesThrough : {true, false})
            if (!streamsOnto(name, intoErrors, writesThrough).empty() && intoErrors) return kMisuse;
    }
    printError(reason);
    std::fputs("Try 'nmsort-cli --help' for more information.\n", stderr);
    return kMisuse;
}

int refuseStreamsOnto(const std::string &target, const std::string &verb, bool writesThrough) {
    bool intoErrors = false;
    const std::string why = streamsOnto(target, intoErrors, writesThrough);
    if (why.empty()) return -1;
    // With standard error itself one of those files, nothing can be said without landing there.
    if (!intoErrors)
        printError("cannot " + verb + (target.empty() ? std::string() : " " + quotedName(target)) + ": " + why);
    return kFailure;
}

void warnOf(const Status &status) {
    if (status.isOk() && !status.message().empty()) printError("warning: " + status.message());
}

int showHelp(const char *text) {
    print(text);
    return success();
}

} // namespace cli
