#include "file.h"

#include "passes.h"
#include "recovery.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <system_error>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Writes the test data without locking or checking anything else.
Status writeTestData(TestFile kind, const std::string &fileName, int maxSize, const SortControl &control) {
    MyFile out(fileName);
    out.setWriteHook(&control.blockWritten);
    out.openWrite();
    const bool opened = out.isOpen();
    bool stopped = false;
    for (int i = 0; i < maxSize || i == 0; ++i) {
        if (!out.status().isOk()) break;
        if ((i & 4095) == 0 && control.stopRequested()) {
            stopped = true;
            break;
        }
        out.append(kind == TestFile::Random ? std::rand() % 3333 : maxSize - i);
    }
    Status result = out.closeFile();
    if (result.isOk() && !stopped) return result;
    // Only a partial regular file that this generation opened goes: a file it could not open,
    // or a device or whatever else stands there, is not its to remove.
    struct stat info;
    if (opened && lstat(fileName.c_str(), &info) == 0 && S_ISREG(info.st_mode)) std::remove(fileName.c_str());
    if (!stopped) return result;
    return Status::of(Status::Code::Stopped, "writing " + quotedName(fileName) + " was stopped; the partial file is removed",
                      fileName);
}

} // namespace

Status generateTestFile(TestFile kind, const std::string &fileName, int maxSize, const SortControl &control) {
    FolderLock lock;
    Status status = lock.acquire(fileName);
    if (!status.isOk()) return status;
    status = checkAuxiliaryNames("write " + quotedName(fileName));
    if (!status.isOk()) return status;
    return writeTestData(kind, fileName, maxSize, control);
}

double elapsedSeconds(long startTicks, long endTicks) {
    const std::uint32_t difference = static_cast<std::uint32_t>(endTicks) - static_cast<std::uint32_t>(startTicks);
    // Reinterpret the wrapped difference as a signed 32-bit value without relying on an
    // implementation-defined conversion.
    const std::int64_t ticks = difference <= 0x7fffffffu ? std::int64_t(difference) : std::int64_t(difference) - 0x100000000;
    return static_cast<double>(ticks) / 1000000.0;
}

std::string stoppedMessage(const std::string &fileName) {
    return "sorting " + quotedName(fileName) + " was stopped; it holds all its elements, not yet in order";
}

File::File() = default;

Status File::lockFolder() {
    inRun = false;
    Status status = runLock.acquire(kDataName);
    inRun = status.isOk();
    return status;
}

void File::unlockFolder() {
    runLock.release();
    inRun = false;
}

Status File::lockFor(const std::string &file, FolderLock &scope) {
    if (inRun) return Status::ok();
    return scope.acquire(file);
}

Status File::generateRandom(int maxSize) { return replaceData(TestFile::Random, maxSize); }

Status File::generateReverse(int maxSize) { return replaceData(TestFile::Reverse, maxSize); }

Status File::replaceData(TestFile kind, int maxSize) {
    FolderLock scope;
    Status status = lockFor(name.empty() ? kDataName : name, scope);
    if (!status.isOk()) return status;
    status = checkAuxiliaryNames("write " + quotedName(kDataName));
    if (!status.isOk()) return status;
    if (!name.empty()) ::unlink(name.c_str());
    status = writeTestData(kind, kDataName, maxSize, control);
    if (status.isOk()) name = kDataName;
    return status;
}

Status File::newSort() {
    time = 0.0;
    compCount = 0;
    readCount = 0;
    cycleCount = 0;
    callbackTicks = 0;
    if (name.empty()) return Status::error("there is no data file yet: generate a file first");
    for (const char *aux : {kFirstAuxName, kSecondAuxName}) {
        std::error_code error;
        if (name == aux || std::filesystem::equivalent(name, aux, error))
            return Status::fileError("sort", name, "it is the sort's own auxiliary file");
    }

    FolderLock scope;
    Status status = lockFor(name, scope);
    if (!status.isOk()) return status;
    status = checkAuxiliaryNames("sort " + quotedName(name));
    if (!status.isOk()) return status;
    if (control.stopRequested()) return Status::of(Status::Code::Stopped, stoppedMessage(name), name);

    f = MyFile(name);
    status = f.openExisting();
    if (!status.isOk()) return status;
    f1 = MyFile(kFirstAuxName);
    f2 = MyFile(kSecondAuxName);
    status = f1.create();
    if (status.isOk()) {
        status = f2.create();
        if (!status.isOk()) f1.deleteFile();
    }
    if (!status.isOk()) {
        finish(true);
        // Taken between the check and the creation: someone else's file, left alone.
        if (status.reason() == std::strerror(EEXIST)) return checkAuxiliaryNames("sort " + quotedName(name));
        return status;
    }
    for (MyFile *file : {&f, &f1, &f2}) file->setWriteHook(&control.blockWritten);

    const std::clock_t t1 = std::clock();
    do {
        ++cycleCount;
        status = newDistribute();
        if (!status.isOk()) {
            finish(false);
            return status;
        }
        reportPass(Phase::Distribute);
        if (control.stopRequested()) {
            finish(false);
            return Status::of(Status::Code::Stopped, stoppedMessage(name), name);
        }
        status = newMerge();
        if (!status.isOk()) {
            finish(true);
            return status.withNote("; the elements are kept in " + quotedName(kFirstAuxName) + " and " +
                                   quotedName(kSecondAuxName));
        }
        reportPass(Phase::Merge);
        if (count > 1 && control.stopRequested()) {
            finish(false);
            return Status::of(Status::Code::Stopped, stoppedMessage(name), name);
        }
    } while (count > 1);
    const std::clock_t t2 = std::clock();
    time = elapsedSeconds(t1, t2 - callbackTicks);

    f.release();
    f1.release();
    f2.release();
    Status removed = f1.deleteFile();
    Status removed2 = f2.deleteFile();
    if (!removed.isOk()) return removed;
    return removed2;
}

void File::reportPass(Phase phase) {
    if (!control.passDone) return;
    const std::clock_t start = std::clock();
    PassEvent event;
    event.cycle = cycleCount;
    event.phase = phase;
    event.files = phase == Phase::Distribute ? std::vector<std::string>{kFirstAuxName, kSecondAuxName}
                                             : std::vector<std::string>{name};
    event.compares = compCount;
    event.reads = readCount;
    control.passDone(event);
    callbackTicks += static_cast<long>(std::clock() - start);
}

void File::finish(bool keepAuxiliary) {
    f.release();
    f1.release();
    f2.release();
    if (keepAuxiliary) return;
    // "nmsort_1" last: while it is there, a mark it may carry still speaks for both.
    f2.deleteFile();
    f1.deleteFile();
}

Status File::newDistribute() {
    ++readCount;
    // The auxiliary files are written over and cut to size at the end, which costs the kernel
    // far less than emptying them first, under a mark that tells recovery what they hold
    // meanwhile. The mark goes before the merge rewrites the data file. Where the file system
    // keeps no marks, they are emptied first.
    const bool overwrite = f1.setMark(kDistributingMark);
    f.openRead();
    if (overwrite) {
        f1.openOverwrite();
        f2.openOverwrite();
    } else {
        f1.openWrite();
        f2.openWrite();
    }
    if (f.status().isOk() && f1.status().isOk() && f2.status().isOk()) compCount += distributeSections(f, f1, f2);
    Status status = closeAll();
    if (status.isOk() && overwrite && !f1.clearMark(kDistributingMark))
        status = Status::fileError("write", kFirstAuxName, std::strerror(errno));
    return status;
}

Status File::newMerge() {
    // The data file is written over and cut to size at the end, as the auxiliary files are,
    // under a mark on "nmsort_1" that names the data file: cut short, the merge is redone from
    // the auxiliary files. The mark goes once the data file is whole again.
    const std::string identity = f.identity();
    const bool overwrite = !identity.empty() && f1.setMark(kMergingMark, identity);
    if (overwrite)
        f.openOverwrite();
    else
        f.openWrite();
    f1.openRead();
    f2.openRead();
    readCount += 2;
    compCount += mergeSections(f1, f2, f, count);
    Status status = closeAll();
    if (status.isOk() && overwrite && !f1.clearMark(kMergingMark))
        status = Status::fileError("write", kFirstAuxName, std::strerror(errno));
    return status;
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
