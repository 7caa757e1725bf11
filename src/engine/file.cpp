#include "file.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <system_error>
#include <sys/stat.h>

namespace {

std::string inQuotes(const std::string &name) { return "\"" + name + "\""; }

template <typename NextValue>
Status writeFile(const std::string &fileName, int maxSize, NextValue next) {
    MyFile out(fileName);
    out.openWrite();
    for (int i = 0; i < maxSize || i == 0; ++i) {
        if (!out.status().isOk()) break;
        out.append(next(i));
    }
    Status result = out.closeFile();
    // Only a partial regular file goes: a device or whatever else stands there is not ours.
    struct stat info;
    if (!result.isOk() && lstat(fileName.c_str(), &info) == 0 && S_ISREG(info.st_mode)) std::remove(fileName.c_str());
    return result;
}

} // namespace

Status writeRandomFile(const std::string &fileName, int maxSize) {
    return writeFile(fileName, maxSize, [](int) { return std::rand() % 3333; });
}

Status writeReverseFile(const std::string &fileName, int maxSize) {
    return writeFile(fileName, maxSize, [maxSize](int i) { return maxSize - i; });
}

double elapsedSeconds(long startTicks, long endTicks) {
    const std::uint32_t difference = static_cast<std::uint32_t>(endTicks) - static_cast<std::uint32_t>(startTicks);
    // Reinterpret the wrapped difference as a signed 32-bit value without relying on an
    // implementation-defined conversion.
    const std::int64_t ticks = difference <= 0x7fffffffu ? std::int64_t(difference) : std::int64_t(difference) - 0x100000000;
    return static_cast<double>(ticks) / 1000000.0;
}

File::File() = default;

Status File::generateRandom(int maxSize) { return replaceData(writeRandomFile, maxSize); }

Status File::generateReverse(int maxSize) { return replaceData(writeReverseFile, maxSize); }

Status File::replaceData(Status (*write)(const std::string &, int), int maxSize) {
    std::remove(name.c_str());
    Status result = write(kDataName, maxSize);
    if (result.isOk()) name = kDataName;
    return result;
}

Status File::newSort() {
    time = 0.0;
    compCount = 0;
    readCount = 0;
    cycleCount = 0;
    if (name.empty()) return Status::error("there is no data file yet: generate a file first");
    for (const char *aux : {kFirstAuxName, kSecondAuxName}) {
        std::error_code error;
        if (name == aux || std::filesystem::equivalent(name, aux, error))
            return Status::fileError("sort", name, "it is the sort's own auxiliary file");
    }

    f = MyFile(name);
    f1 = MyFile(kFirstAuxName);
    f2 = MyFile(kSecondAuxName);
    firstAuxOpen = false;
    secondAuxOpen = false;

    const std::clock_t t1 = std::clock();
    do {
        ++cycleCount;
        Status result = newDistribute();
        if (!result.isOk()) {
            discardAuxiliary();
            return result;
        }
        result = newMerge();
        if (!result.isOk()) {
            return result.withNote("; the elements are kept in " + inQuotes(kFirstAuxName) + " and " +
                                   inQuotes(kSecondAuxName));
        }
    } while (count > 1);
    const std::clock_t t2 = std::clock();
    time = elapsedSeconds(t1, t2);

    Status removed = f1.deleteFile();
    Status removed2 = f2.deleteFile();
    if (!removed.isOk()) return removed;
    return removed2;
}

Status File::newDistribute() {
    ++readCount;
    f.openRead();
    if (!f.status().isOk()) return f.closeFile();
    f1.openWrite();
    firstAuxOpen = firstAuxOpen || f1.getFile() != nullptr;
    f2.openWrite();
    secondAuxOpen = secondAuxOpen || f2.getFile() != nullptr;
    if (!f1.status().isOk() || !f2.status().isOk()) return closeAll();

    if (!f.isEof()) {
        compCount += f.copySec(f1);
        f.nextSec();
    }
    if (!f.isEof()) {
        compCount += f.copySec(f2);
        f.nextSec();
    }
    int dest = 1;
    while (!f.isEof()) {
        MyFile &target = dest == 1 ? f1 : f2;
        // The join test: a section that continues the target's last one is copied there
        // together with the section after it, so each turn adds one section as read back.
        ++compCount;
        if (f.getLast() >= target.getLast()) {
            compCount += f.copySec(target);
            f.nextSec();
        }
        compCount += f.copySec(target);
        f.nextSec();
        dest = 3 - dest;
    }
    return closeAll();
}

Status File::newMerge() {
    f.openWrite();
    f1.openRead();
    f2.openRead();
    readCount += 2;
    count = 0;
    while (!f1.isEof() && !f2.isEof()) {
        while (!f1.isEosec() && !f2.isEosec()) {
            ++compCount;
            if (f1.getLast() <= f2.getLast())
                f1.copy(f);
            else
                f2.copy(f);
        }
        if (!f1.isEosec()) compCount += f1.copySec(f);
        if (!f2.isEosec()) compCount += f2.copySec(f);
        f1.nextSec();
        f2.nextSec();
        ++count;
    }
    // The distribution leaves at most one section here, in the first file. The nextSec calls
    // only matter if a file was changed behind the sort's back; they keep the loops finite.
    while (!f1.isEof()) {
        compCount += f1.copySec(f);
        f1.nextSec();
        ++count;
    }
    while (!f2.isEof()) {
        compCount += f2.copySec(f);
        f2.nextSec();
        ++count;
    }
    return closeAll();
}

Status File::closeAll() {
    // The data file's status first: its failure is the one the user has to act on.
    Status data = f.closeFile();
    Status first = f1.closeFile();
    Status second = f2.closeFile();
    if (!data.isOk()) return data;
    if (!first.isOk()) return first;
    return second;
}

void File::discardAuxiliary() {
    // Only what this sort opened for writing: whatever else stands under those names (a
    // directory, say) is not the sort's to remove.
    if (firstAuxOpen) f1.deleteFile();
    if (secondAuxOpen) f2.deleteFile();
    firstAuxOpen = false;
    secondAuxOpen = false;
}
