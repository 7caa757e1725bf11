#ifndef NMSORT_TESTS_TEMPDIR_H
#define NMSORT_TESTS_TEMPDIR_H

#include "file.h"
#include "myfile.h"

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

// True when the working directory's file system keeps extended attributes, as the sort's mark
// needs; otherwise `why` says what it said.
inline bool marksAreKept(std::string *why) {
    writeBytes("probe", "");
    const bool kept = setxattr("probe", File::kDistributingMark, "", 0, 0) == 0;
    if (!kept) *why = std::strerror(errno);
    std::filesystem::remove("probe");
    return kept;
}

// The identity (fileIdentity) of the file under `name`: what a merge's mark names.
inline std::string identityOf(const std::string &name) {
    const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
    std::string identity = fileIdentity(fd);
    if (fd >= 0) ::close(fd);
    return identity;
}

inline bool exists(const std::string &name) { return std::filesystem::exists(std::filesystem::symlink_status(name)); }

// The numbers of a file in the format, in ascending order: what must survive whatever happens.
inline std::vector<long long> sortedNumbers(const std::string &bytes) {
    std::vector<long long> values;
    std::istringstream in(bytes);
    for (long long value; in >> value;) values.push_back(value);
    std::sort(values.begin(), values.end());
    return values;
}

// The ways a reader can tokenize on this processor (see MyFile::useWideScan): the portable one,
// and the wide one where it runs.
inline std::vector<bool> readerScans() {
    if (MyFile::wideScanAvailable()) return {false, true};
    return {false};
}

// Uses one way of tokenizing while it lives, then the default again; a failure meanwhile says
// which way.
class ScanChoice {
public:
    explicit ScanChoice(bool wide)
        : trace(__FILE__, __LINE__, wide ? "wide scan" : "portable scan") {
        MyFile::useWideScan(wide);
    }
    ScanChoice(const ScanChoice &) = delete;
    ScanChoice &operator=(const ScanChoice &) = delete;
    ~ScanChoice() { MyFile::useWideScan(MyFile::wideScanAvailable()); }

private:
    ::testing::ScopedTrace trace;
};

// Runs `work` in a child process without root's rights, so that file permissions apply: as
// "nobody" (owning the test's directory) when the tests run as root, else as the same user.
// Returns what `work` returned, or "(could not drop root's rights)".
std::string asUnprivileged(const std::function<std::string()> &work);

#endif
