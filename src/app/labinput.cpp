#include "labinput.h"

#include "myfile.h"
#include "savefile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cstdlib>
#include <random>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

std::vector<std::int32_t> makeInput(Pattern pattern, int size, unsigned seed) {
    std::vector<std::int32_t> elements;
    elements.reserve(static_cast<std::size_t>(std::max(0, size)));
    std::mt19937 random(seed);
    switch (pattern) {
    case Pattern::Random:
        for (int i = 0; i < size; ++i) elements.push_back(std::rand() % 3333);
        break;
    case Pattern::Seeded: {
        // Small numbers for a small file, so that the step view stays readable.
        std::uniform_int_distribution<std::int32_t> values(0, std::max(99, 10 * size - 1));
        for (int i = 0; i < size; ++i) elements.push_back(values(random));
        break;
    }
    case Pattern::Ascending:
        for (int i = 1; i <= size; ++i) elements.push_back(i);
        break;
    case Pattern::Reverse:
        for (int i = size; i >= 1; --i) elements.push_back(i);
        break;
    case Pattern::NearlySorted:
        for (int i = 1; i <= size; ++i) elements.push_back(i);
        // About one element in twenty changes place with its neighbour.
        for (int i = 0; i + 1 < size; ++i)
            if (random() % 20 == 0) std::swap(elements[i], elements[i + 1]);
        break;
    case Pattern::FewDistinct:
        for (int i = 0; i < size; ++i) elements.push_back(static_cast<std::int32_t>(random() % 5) + 1);
        break;
    case Pattern::OrganPipe:
        for (int i = 0; i < size; ++i) elements.push_back(std::min(i, size - 1 - i) + 1);
        break;
    }
    return elements;
}

namespace {

// Reads the elements of the regular file open as `fd` (left open) through the engine's reader,
// naming it `name` in messages.
Status readFrom(int fd, const std::string &name, std::vector<std::int32_t> &elements, std::size_t limit) {
    MyFile in(name);
    in.openReadFrom(fd);
    while (!in.isEof()) {
        if (elements.size() == limit) {
            elements.clear();
            return Status::fileError("read", name, "it holds more than " + std::to_string(limit) + " elements");
        }
        elements.push_back(in.getLast());
        in.skip();
    }
    Status status = in.closeFile();
    if (!status.isOk()) elements.clear();
    return status;
}

} // namespace

Status readElements(const std::string &name, std::vector<std::int32_t> &elements, std::size_t limit) {
    elements.clear();
    // Opened without waiting, so that a FIFO is refused instead of blocking the window.
    const int fd = ::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return Status::fileError("read", name, openErrorReason(name, errno));
    struct stat info;
    if (::fstat(fd, &info) != 0) {
        const int error = errno;
        ::close(fd);
        return Status::fileError("read", name, std::strerror(error));
    }
    if (!S_ISREG(info.st_mode)) {
        ::close(fd);
        return Status::fileError("read", name, notRegularFileReason(info.st_mode));
    }
    const Status status = readFrom(fd, name, elements, limit);
    ::close(fd);
    return status;
}

Status parseNumbers(const std::string &text, std::vector<std::int32_t> &elements, std::size_t limit) {
    elements.clear();
    // Commas and every kind of white space become spaces, byte for byte, so that a place the
    // reader gives is the place in the text as typed: besides tabs and line ends, the spaces that
    // come with text pasted from slides, web pages and East Asian keyboards (in UTF-8: no-break,
    // em, thin, narrow no-break, ideographic spaces and the like), and full-width and ideographic
    // commas.
    std::string bytes = text;
    for (char &c : bytes)
        if (c == ',' || c == '\n' || c == '\r' || c == '\t' || c == '\v' || c == '\f') c = ' ';
    static const char *const kWideSeparators[] = {
        "\xc2\x85",     "\xc2\xa0",     "\xe1\x9a\x80", "\xe2\x80\x80", "\xe2\x80\x81", "\xe2\x80\x82",
        "\xe2\x80\x83", "\xe2\x80\x84", "\xe2\x80\x85", "\xe2\x80\x86", "\xe2\x80\x87", "\xe2\x80\x88",
        "\xe2\x80\x89", "\xe2\x80\x8a", "\xe2\x80\xa8", "\xe2\x80\xa9", "\xe2\x80\xaf", "\xe2\x81\x9f",
        "\xe3\x80\x80", "\xef\xbc\x8c", "\xe3\x80\x81"};
    for (const char *separator : kWideSeparators) {
        const std::size_t length = std::strlen(separator);
        for (std::size_t at = bytes.find(separator); at != std::string::npos; at = bytes.find(separator, at + length))
            bytes.replace(at, length, length, ' ');
    }
    // The reader takes a descriptor: a file in memory, with no name in any folder.
    const int fd = ::memfd_create("numbers", MFD_CLOEXEC);
    if (fd < 0) return Status::error(std::string("cannot read your numbers: ") + std::strerror(errno));
    for (std::size_t done = 0; done < bytes.size();) {
        const ssize_t wrote = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) {
            const int error = errno;
            ::close(fd);
            return Status::error(std::string("cannot read your numbers: ") + std::strerror(error));
        }
        done += static_cast<std::size_t>(wrote);
    }
    Status status = readFrom(fd, "your numbers", elements, limit);
    ::close(fd);
    if (!status.isOk() && elements.empty() && status.reason().rfind("it holds more than ", 0) == 0)
        status = Status::fileError("read", "your numbers",
                                   "there are more than " + std::to_string(limit) + ": the Lab sorts up to " +
                                       std::to_string(limit) + " numbers");
    return status;
}

Status writeElements(const std::string &name, const std::vector<std::int32_t> &elements) {
    std::string bytes;
    bytes.reserve(elements.size() * 6);
    for (const std::int32_t value : elements) bytes += " " + std::to_string(value);
    return saveFile(name, bytes);
}
