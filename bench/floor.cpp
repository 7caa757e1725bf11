// The I/O floor of the sort: the same files, the same number of cycles, the same block size and
// the same way of opening and rewinding them, but no parsing at all. Each cycle reads the data
// file's bytes block by block into the two auxiliary files (blocks in turn), then reads them back
// into the data file's next version, which then exchanges its name with the data file's; each
// file is written over and then cut to size, as the sort does. What the engine costs beyond
// this is the cost of its work on the elements.
//
// Usage: nmsort-floor CYCLES [FILE]   (FILE defaults to "tmp" in the working directory;
// "nmsort_1", "nmsort_2" and "nmsort_next" are made there and removed at the end)

#include "myfile.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <utility>
#include <fcntl.h>
#include <memory>
#include <unistd.h>

namespace {

[[noreturn]] void die(const char *what) {
    std::perror(what);
    std::exit(1);
}

void put(int fd, const char *data, std::size_t size) {
    if (const int error = writeAll(fd, data, size)) {
        errno = error;
        die("write");
    }
}

std::size_t readBlock(int fd, char *block) {
    std::size_t got = 0;
    while (got < MyFile::kBufferSize) {
        const ssize_t n = ::read(fd, block + got, MyFile::kBufferSize - got);
        if (n < 0) die("read");
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    return got;
}

void rewind(int fd) {
    if (lseek(fd, 0, SEEK_SET) != 0) die("rewind");
}

// Cuts a file written over from its start to what was written.
void trim(int fd) {
    const off_t size = lseek(fd, 0, SEEK_CUR);
    if (size < 0 || ftruncate(fd, size) != 0) die("trim");
}

} // namespace

int main(int argc, char *argv[]) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: nmsort-floor CYCLES [FILE]\n");
        return 2;
    }
    const long cycles = std::atol(argv[1]);
    const char *const name = argc > 2 ? argv[2] : "tmp";
    int data = ::open(name, O_RDWR | O_CLOEXEC);
    int next = ::open("nmsort_next", O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    const int first = ::open("nmsort_1", O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    const int second = ::open("nmsort_2", O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (data < 0 || next < 0 || first < 0 || second < 0) die("open");
    std::unique_ptr<char[]> in(new char[MyFile::kBufferSize]), in2(new char[MyFile::kBufferSize]);
    for (long cycle = 0; cycle < cycles; ++cycle) {
        rewind(data);
        rewind(first);
        rewind(second);
        int target = first;
        for (std::size_t got; (got = readBlock(data, in.get())) > 0; target = target == first ? second : first)
            put(target, in.get(), got);
        trim(first);
        trim(second);
        rewind(next);
        rewind(first);
        rewind(second);
        for (bool more = true; more;) {
            const std::size_t a = readBlock(first, in.get()), b = readBlock(second, in2.get());
            put(next, in.get(), a);
            put(next, in2.get(), b);
            more = a > 0 || b > 0;
        }
        trim(next);
        if (::renameat2(AT_FDCWD, "nmsort_next", AT_FDCWD, name, RENAME_EXCHANGE) != 0) die("exchange");
        std::swap(data, next);
    }
    ::unlink("nmsort_1");
    ::unlink("nmsort_2");
    ::unlink("nmsort_next");
    return 0;
}
