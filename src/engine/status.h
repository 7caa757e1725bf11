#ifndef NMSORT_STATUS_H
#define NMSORT_STATUS_H

#include <string>
#include <utility>

// The outcome of an operation that touches the disk: ok, or a message ready to be shown to a
// person. A failure with a file names it and the reason apart as well, so a front end can
// print them in its own way. Nothing in the engine throws; failures come back as a Status.
class Status {
public:
    Status() = default;

    static Status ok() { return Status(); }
    // A failure that concerns no file in particular.
    static Status error(std::string message) { return Status(std::move(message), {}, {}); }
    // A failure on a file: "cannot read "tmp": No such file or directory" for ("read", "tmp", ...).
    static Status fileError(const std::string &verb, std::string file, std::string reason) {
        std::string message = "cannot " + verb + " \"" + file + "\": " + reason;
        return Status(std::move(message), std::move(file), std::move(reason));
    }

    bool isOk() const { return !failed; }
    const std::string &message() const { return text; }
    // The file the failure concerns (empty when none) and the reason without the file's name.
    const std::string &file() const { return fileName; }
    const std::string &reason() const { return why; }

    // The same failure with more said about its consequences.
    Status withNote(const std::string &note) const {
        Status noted = *this;
        noted.text += note;
        noted.why += note;
        return noted;
    }

private:
    Status(std::string message, std::string file, std::string reason)
        : failed(true), text(std::move(message)), fileName(std::move(file)), why(std::move(reason)) {}

    bool failed = false;
    std::string text;
    std::string fileName;
    std::string why;
};

#endif
