#ifndef NMSORT_TESTS_TEMPDIR_H
#define NMSORT_TESTS_TEMPDIR_H

#include "file.h"
#include "myfile.h"
#include "names.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <string>
#include <vector>
#include <fcntl.h>
#include <sys/xattr.h>
#include <unistd.h>

// Runs each test in a fresh temporary working directory, removed afterwards, since the engine
// works on fixed file names in the working directory.
class TempDirTest : public ::testing::Test {
protected:
    void SetUp() override {
        previous = std::filesystem::current_path();
        std::string pattern = (std::filesystem::temp_directory_path() / "nmsort-test-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir = pattern;
        std::filesystem::current_path(dir);
    }
    void TearDown() override {
        std::filesystem::current_path(previous);
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }

    std::filesystem::path previous;
    std::filesystem::path dir;
};

inline void writeBytes(const std::string &name, const std::string &bytes) {
    std::ofstream(name, std::ios::binary | std::ios::trunc) << bytes;
}

inline std::string readBytes(const std::string &name) {
    std::ifstream in(name, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// The file format's bytes for the given elements: " 10 9 8".
inline std::string asText(const std::vector<long long> &elements) {
    std::string text;
    for (long long value : elements) text += " " + std::to_string(value);
    return text;
}

// True when the working directory's file system keeps extended attributes, as the spare-copy
// mark needs; otherwise `why` says what it said.
inline bool marksAreKept(std::string *why) {
    writeBytes("probe", "");
    const bool kept = setxattr("probe", kSpareMark, "", 0, 0) == 0;
    if (!kept) *why = std::strerror(errno);
    std::filesystem::remove("probe");
    return kept;
}

// The spare-copy mark of the file `name` (not followed if a link), or "none".
inline std::string spareMarkOf(const std::string &name) {
    char value[4096];
    const ssize_t size = lgetxattr(name.c_str(), kSpareMark, value, sizeof value);
    return size < 0 ? "none" : std::string(value, static_cast<std::size_t>(size));
}

// Marks the file `name` as a spare copy of the data file `data` (its full name), as a sort does.
inline void markAsSpareOf(const std::string &name, const std::string &data) {
    ASSERT_EQ(setxattr(name.c_str(), kSpareMark, data.data(), data.size(), 0), 0) << std::strerror(errno);
}

inline std::string fullName(const std::string &name) { return std::filesystem::canonical(name).string(); }

inline bool exists(const std::string &name) { return std::filesystem::exists(std::filesystem::symlink_status(name)); }

// The numbers of a file in the format, in ascending order: what must survive whatever happens.
inline std::vector<long long> sortedNumbers(const std::string &bytes) {
    std::vector<long long> values;
    std::istringstream in(bytes);
    for (long long value; in >> value;) values.push_back(value);
    std::sort(values.begin(), values.end());
    return values;
}

// The scans a reader can tokenize with on this processor (see MyFile::useScan), from the
// portable one up.
inline std::vector<ScanLevel> readerScans() { return MyFile::availableScans(); }

// The portable scan and the best one here (once where they are the same): for tests that sort
// many files, where every level would take too long; scan_test.cpp holds each level to the
// portable one batch for batch.
inline std::vector<ScanLevel> outerScans() {
    if (MyFile::bestScan() == ScanLevel::portable) return {ScanLevel::portable};
    return {ScanLevel::portable, MyFile::bestScan()};
}

// Uses one scan while it lives, then the one used before; a failure meanwhile names the scan.
class ScanChoice {
public:
    explicit ScanChoice(ScanLevel level)
        : trace(__FILE__, __LINE__, std::string(scanName(level)) + " scan"), previous(MyFile::scanUsed()) {
        MyFile::useScan(level);
    }
    ScanChoice(const ScanChoice &) = delete;
    ScanChoice &operator=(const ScanChoice &) = delete;
    ~ScanChoice() { MyFile::useScan(previous); }

private:
    ::testing::ScopedTrace trace;
    ScanLevel previous;
};

// True in a build with AddressSanitizer, which reserves terabytes of address space: a limit on
// the address space (RLIMIT_AS, ulimit -v) then stops everything.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif
#else
constexpr bool kAddressSanitizer = false;
#endif

// Runs `work` in a child process without root's rights, so that file permissions apply: as
// "nobody" (owning the test's directory) when the tests run as root, else as the same user.
// Returns what `work` returned, or "(could not drop root's rights)".
std::string asUnprivileged(const std::function<std::string()> &work);

// A file's inode flags (chattr); -1 where they cannot be read.
long inodeFlagsOf(const std::string &name);
// Sets the flags `add` and clears `remove`; false where the file system or the process cannot.
bool changeInodeFlags(const std::string &name, int add, int remove = 0);

#endif
