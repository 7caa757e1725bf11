#ifndef NMSORT_STATUS_H
#define NMSORT_STATUS_H

#include <string>
#include <utility>

// The outcome of an operation that touches the disk: ok, or a message that names the file and
// the reason, ready to be shown to a person. Nothing in the engine throws; failures come back
// as a Status.
class Status {
public:
    Status() = default;

    static Status ok() { return Status(); }
    static Status error(std::string message) { return Status(std::move(message)); }

    bool isOk() const { return !failed; }
    const std::string &message() const { return text; }

private:
    explicit Status(std::string message) : failed(true), text(std::move(message)) {}

    bool failed = false;
    std::string text;
};

#endif
