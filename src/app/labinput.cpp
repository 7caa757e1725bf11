#include "labinput.h"

#include "myfile.h"
#include "savefile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cstdlib>
#include <random>

#include <fcntl.h>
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
    case Pattern::Descending:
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
    MyFile in(name);
    in.openReadFrom(fd);
    while (!in.isEof()) {
        if (elements.size() == limit) {
            ::close(fd);
            elements.clear();
            return Status::fileError("read", name, "it holds more than " + std::to_string(limit) + " elements");
        }
        elements.push_back(in.getLast());
        in.skip();
    }
    Status status = in.closeFile();
    ::close(fd);
    if (!status.isOk()) elements.clear();
    return status;
}

Status writeElements(const std::string &name, const std::vector<std::int32_t> &elements) {
    std::string bytes;
    bytes.reserve(elements.size() * 6);
    for (const std::int32_t value : elements) bytes += " " + std::to_string(value);
    return saveFile(name, bytes);
}
