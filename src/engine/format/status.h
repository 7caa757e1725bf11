// Status, how every failure of the engine comes back: a kind, the file and a message that names
// the file and the reason, with one wording per cause; and the quoting of file names for messages.

#ifndef NMSORT_STATUS_H
#define NMSORT_STATUS_H

#include <string>
#include <utility>

// A file name in double quotes, safe to show on a terminal: control characters (C0, DEL and
// the C1 range), bytes that are not UTF-8, backslashes and double quotes are escaped, so no name
// can send an escape sequence or look like the end of the quotes.
std::string quotedName(const std::string &name);
// The same without the quotes, for a name shown where quotes would be in the way.
std::string escapedName(const std::string &name);

// The reasons for the causes that stop work on a file, each in the one wording it has wherever
// it is met: a file of the wrong kind ("it is a directory, not a regular file", "it is a FIFO,
// not a regular file"...), a symbolic link to nothing, and else the system's words for the error
// ("No such file or directory", "Permission denied"...).
std::string notRegularFileReason(unsigned mode);
extern const char *const kDanglingLinkReason;
// The reason for a failure with the system's error number `error` (EISDIR: a directory).
std::string errorReason(int error);
// The same for a failure to open `name`: where it names a symbolic link to a file that does not
// exist, that.
std::string openErrorReason(const std::string &name, int error);
// Whether `name` is a symbolic link to a file that does not exist.
bool isDanglingLink(const std::string &name);

// The outcome of an operation that touches the disk: ok, or a message ready to be shown to a
// person, and what kind of outcome it is. A failure with a file names it and the reason apart as
// well, so a front end can print them in its own way. Nothing in the engine throws; failures
// come back as a Status.
class Status {
public:
    enum class Code {
        Ok,
        // The work failed; the message says why.
        Failed,
        // The work was asked to stop and did, leaving every element in place.
        Stopped,
        // Auxiliary files left over from a sort that did not finish are in the way; they may
        // hold the only copy of elements, so nothing was done.
        Leftovers,
        // Another sort, generation or benchmark holds the folder; nothing was done.
        Busy,
    };

    Status() = default;

    static Status ok() { return Status(); }
    // A failure that concerns no file in particular.
    static Status error(std::string message) { return Status(Code::Failed, std::move(message), {}, {}); }
    // A failure on a file: "cannot read "tmp": No such file or directory" for ("read", "tmp", ...).
    static Status fileError(const std::string &verb, std::string file, std::string reason) {
        std::string message = "cannot " + verb + " " + quotedName(file) + ": " + reason;
        return Status(Code::Failed, std::move(message), std::move(file), std::move(reason));
    }
    // An outcome of another kind than Failed, with its message.
    static Status of(Code code, std::string message, std::string file = {}) {
        return Status(code, std::move(message), std::move(file), {});
    }

    bool isOk() const { return kind == Code::Ok; }
    Code code() const { return kind; }
    const std::string &message() const { return text; }
    // The file the failure concerns (empty when none) and the reason without the file's name.
    const std::string &file() const { return fileName; }
    const std::string &reason() const { return why; }

    // The same outcome with more said about its consequences.
    Status withNote(const std::string &note) const {
        Status noted = *this;
        noted.text += note;
        noted.why += note;
        return noted;
    }

private:
    Status(Code code, std::string message, std::string file, std::string reason)
        : kind(code), text(std::move(message)), fileName(std::move(file)), why(std::move(reason)) {}

    Code kind = Code::Ok;
    std::string text;
    std::string fileName;
    std::string why;
};

#endif
