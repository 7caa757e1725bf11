// File: generating test data, holding folders and files for a sort, running the merge engine,
// reporting passes, and removing the spare copies at the end whatever happened.

#include "file.h"

#include "attributes.h"
#include "leftovers.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <system_error>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Opens a device or a FIFO for writing. Opening a FIFO waits for a reader; it is tried without
// waiting, again every 20 ms, so that a stop asked at any instant ends the wait (a stop signal
// that came just before a waiting open would not interrupt it). -2 when stopped; -1 with errno.
int openSpecialForWriting(const std::string &name, const SortControl &control) {
    for (;;) {
        if (control.stopRequested()) return -2;
        const int fd = ::open(name.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd >= 0) {
            // Written as any file is: a write waits for room.
            const int flags = ::fcntl(fd, F_GETFL);
            if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
                const int error = errno;
                ::close(fd);
                errno = error;
                return -1;
            }
            return fd;
        }
        // ENXIO: a FIFO without a reader (but also a socket, which never opens).
        struct stat info;
        const int error = errno;
        if (error != EINTR && (error != ENXIO || ::stat(name.c_str(), &info) != 0 || !S_ISFIFO(info.st_mode))) {
            errno = error;
            return -1;
        }
        ::usleep(20000);
    }
}

// Writes the test data into `target`, whose folders are held and whose leftovers are settled:
// into its next version, which then takes its place, or directly into a device or a FIFO.
Status writeTestData(TestFile kind, DataFile &target, int maxSize, const SortControl &control,
                     TestNumbers &numbers) {
    MyFile direct(target.name());
    if (!target.isSpecial()) {
        Status status = target.prepareNext();
        if (!status.isOk()) return status;
    }
    MyFile &out = target.isSpecial() ? direct : target.next();
    out.setWriteHook(&control.blockWritten);
    out.setStopFlag(control.stop);
    if (target.inheritedDescriptor() >= 0) {
        const int copy = ::fcntl(target.inheritedDescriptor(), F_DUPFD_CLOEXEC, 3);
        if (copy < 0) return Status::fileError("write", target.name(), std::strerror(errno));
        out.adopt(copy);
        out.openWriteHere();
    } else if (target.isSpecial()) {
        const int fd = openSpecialForWriting(target.name(), control);
        if (fd == -2)
            return Status::of(Status::Code::Stopped, "writing " + quotedName(target.name()) + " was stopped",
                              target.name());
        if (fd < 0) return Status::fileError("write", target.name(), errorReason(errno));
        out.adopt(fd);
        out.openWriteHere();
    } else {
        out.openOverwrite();
    }
    bool stopped = false;
    for (int i = 0; i < maxSize || i == 0; ++i) {
        if (!out.status().isOk()) break;
        if ((i & 4095) == 0 && control.stopRequested()) {
            stopped = true;
            break;
        }
        out.append(kind == TestFile::Random ? numbers.next() % 3333 : maxSize - i);
    }
    Status result = out.closeFile();
    if (target.isSpecial()) {
        const Status closed = out.release();
        if (result.isOk()) result = closed;
        if (result.isOk() && stopped)
            result = Status::of(Status::Code::Stopped, "writing " + quotedName(target.name()) + " was stopped",
                                target.name());
        return result;
    }
    if (result.isOk() && !stopped) result = target.replace(false, false);
    if (result.isOk() && !stopped) {
        const Status left = target.leftOver();
        result = target.release();
        std::vector<std::string> leftNames;
        if (!left.isOk()) leftNames.push_back(left.file());
        if (result.isOk()) result = target.doneButLeft("is written", leftNames, left.reason());
        return result;
    }
    target.removeNext();
    if (!stopped) return result;
    return Status::of(Status::Code::Stopped,
                      "writing " + quotedName(target.name()) + " was stopped; the partial file is removed",
                      target.name());
}

// The failure of a generation of `fileName` that ran out of memory; the file is as it was.
Status generationOutOfMemory(const std::string &fileName) {
    return Status::fileError("write", fileName, "not enough memory for the generation; it is as it was");
}

} // namespace

Status generateTestFile(TestFile kind, const std::string &fileName, int maxSize, const SortControl &control) {
    try {
        FolderLock lock;
        Status status = lock.hold(".");
        if (!status.isOk()) return status;
        DataFile target;
        status = target.openForWrite(fileName, lock);
        if (!status.isOk()) return status;
        status = settleLeftovers("write " + quotedName(fileName), target, AT_FDCWD, ".");
        if (!status.isOk()) return status;
        TestNumbers processStream;
        return writeTestData(kind, target, maxSize, control, processStream);
    } catch (const std::bad_alloc &) {
        return generationOutOfMemory(fileName);
    }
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

void File::setWorkFolder(const std::string &folder) { workFolder = folder.empty() ? "." : folder; }

std::string File::dataFileName() const { return joinName(workFolder, kDataName); }

Status File::openWorkFolder() {
    const int fd = ::open(workFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return Status::fileError("open the folder", workFolder, std::strerror(errno));
    workFd.reset(fd);
    return Status::ok();
}

Status File::lockFolder() {
    runLock.release();
    Status status = runLock.hold(workFolder);
    inRun = status.isOk();
    return status;
}

void File::unlockFolder() {
    runLock.release();
    inRun = false;
}

Status File::generateRandom(int maxSize) { return replaceData(TestFile::Random, maxSize); }

Status File::generateReverse(int maxSize) { return replaceData(TestFile::Reverse, maxSize); }

Status File::replaceData(TestFile kind, int maxSize) {
    try {
        return generate(kind, maxSize);
    } catch (const std::bad_alloc &) {
        workFd.reset();
        return generationOutOfMemory(dataFileName());
    }
}

Status File::generate(TestFile kind, int maxSize) {
    FolderLock scope;
    Status status = inRun ? Status::ok() : scope.hold(workFolder);
    if (status.isOk()) status = openWorkFolder();
    if (!status.isOk()) return status;
    const std::string target = dataFileName();
    DataFile data;
    status = data.openForWrite(target, inRun ? runLock : scope);
    if (status.isOk()) status = settleLeftovers("write " + quotedName(target), data, workFd.get(), workFolder);
    TestNumbers processStream;
    if (status.isOk()) status = writeTestData(kind, data, maxSize, control, numbers ? *numbers : processStream);
    workFd.reset();
    if (!status.isOk()) return status;
    // The file named before goes, unless it is the one just written.
    std::error_code error;
    if (!name.empty() && !std::filesystem::equivalent(name, target, error)) ::unlink(name.c_str());
    name = target;
    // Ok, saying so when a spare copy could not be removed.
    return status;
}

Status File::createAuxiliaryFiles(int files) {
    aux.clear();
    aux.reserve(static_cast<std::size_t>(files));
    for (int i = 0; i < files; ++i) {
        aux.emplace_back(joinName(workFolder, auxName(i)));
        Status status = createSpare(aux.back(), workFd.get(), auxName(i), data.realName(), -1);
        if (!status.isOk()) {
            aux.pop_back();
            return status;
        }
        aux.back().setWriteHook(&control.blockWritten);
    }
    return Status::ok();
}

Status File::newSort() {
    time = 0.0;
    compCount = 0;
    readCount = 0;
    cycleCount = 0;
    elementsRead = 0;
    elementsWritten = 0;
    callbackTicks = 0;
    if (name.empty()) return Status::error("there is no data file yet: generate a file first");
    if (const std::string wrong = method.check(); !wrong.empty()) return Status::error(wrong);

    FolderLock scope;
    Status status;
    try {
        status = sortHeld(scope);
    } catch (const std::bad_alloc &) {
        // Whatever the passes held is freed by now; the data file is a whole version.
        status = Status::fileError("sort", name, "not enough memory for the sort's buffers; it holds all its elements");
    }
    try {
        return finish(status);
    } catch (const std::bad_alloc &) {
        return Status::fileError("sort", name, "not enough memory for removing its auxiliary files");
    }
}

Status File::sortHeld(FolderLock &scope) {
    Status status = inRun ? Status::ok() : scope.hold(workFolder);
    if (status.isOk()) status = openWorkFolder();
    if (!status.isOk()) return status;
    // The auxiliary files could be made there, but not removed.
    if (const std::string locked = workFolderUnchangeableReason(workFd.get()); !locked.empty())
        return Status::fileError("sort", name, "the working folder " + quotedName(workFolder) + " is " + locked);
    const std::string what = "sort " + quotedName(name);
    status = data.openForSort(name, inRun ? runLock : scope);
    if (status.isOk()) status = settleLeftovers(what, data, workFd.get(), workFolder);
    if (status.isOk() && control.stopRequested())
        status = Status::of(Status::Code::Stopped, stoppedMessage(name), name);
    // The next version first: a data file whose owner, group or attributes it cannot be given
    // is refused before anything is written in the working folder.
    if (status.isOk()) status = data.prepareNext();
    if (status.isOk()) {
        status = createAuxiliaryFiles(method.auxFiles());
        // Taken between the check and the creation: someone else's file, left alone.
        if (!status.isOk() && status.reason() == std::strerror(EEXIST)) {
            const Status taken = settleLeftovers(what, data, workFd.get(), workFolder);
            if (!taken.isOk()) status = taken;
        }
    }
    if (status.isOk()) {
        const std::clock_t t1 = std::clock();
        status = sortGeneral();
        const std::clock_t t2 = std::clock();
        time = elapsedSeconds(t1, t2 - callbackTicks);
    }
    // A failure to write or make another file (an auxiliary file, the next version) says what
    // became of the data file too: it is whole, as such a failure leaves it. (Not a failure to
    // read one: that may come of another program's writing, to the data file as well.)
    const std::string &said = status.message();
    if (status.code() == Status::Code::Failed && data.exists() && said.find(quotedName(name)) == std::string::npos &&
        (said.rfind("cannot write ", 0) == 0 || said.rfind("cannot create ", 0) == 0))
        status = status.withNote("; " + quotedName(name) + " holds all its elements");
    return status;
}

void File::noteElementCount(std::int64_t elements) {
    for (MyFile &file : aux) markSpare(file, data.realName(), elements);
    data.setElementCount(elements);
}

Status File::stopCheck() const {
    if (!control.stopRequested()) return Status::ok();
    return Status::of(Status::Code::Stopped, stoppedMessage(name), name);
}

void File::reportPass(Phase phase, const std::vector<MyFile *> &written) {
    if (!control.passDone) return;
    const std::clock_t start = std::clock();
    PassEvent event;
    event.cycle = cycleCount;
    event.phase = phase;
    for (const MyFile *file : written)
        event.files.push_back({file == &data.current() ? name : file->getName(), file->descriptor()});
    event.compares = compCount;
    event.reads = readCount;
    event.elementsRead = elementsRead;
    event.elementsWritten = elementsWritten;
    control.passDone(event);
    callbackTicks += static_cast<long>(std::clock() - start);
}

Status File::finish(const Status &outcome) {
    // Only spare copies are left to remove: the data file is whole whatever happened. One that
    // cannot be removed stays, and the next sort removes it.
    Status result;
    const auto keep = [&result](const Status &status) {
        if (result.isOk() && !status.isOk()) result = status;
    };
    std::vector<std::string> left;
    std::string why;
    const auto leftOver = [&](const Status &removal) {
        if (removal.isOk() || removal.file() == outcome.file()) return;
        left.push_back(removal.file());
        if (why.empty()) why = removal.reason();
    };
    for (MyFile &file : aux) {
        struct stat there, held;
        const std::string fileName = file.getName(), baseName = baseNameOf(fileName);
        if (::fstat(file.descriptor(), &held) == 0) {
            // A name that cannot even be looked at may still hold it; one gone already (another
            // program's doing) leaves nothing.
            if (::fstatat(workFd.get(), baseName.c_str(), &there, AT_SYMLINK_NOFOLLOW) != 0) {
                if (errno != ENOENT) leftOver(Status::fileError("remove", fileName, std::strerror(errno)));
            } else if (there.st_dev == held.st_dev && there.st_ino == held.st_ino &&
                       ::unlinkat(workFd.get(), baseName.c_str(), 0) != 0 && errno != ENOENT) {
                leftOver(Status::fileError("remove", fileName, std::strerror(errno)));
            }
        }
        keep(file.release());
    }
    aux.clear();
    leftOver(data.leftOver());
    leftOver(data.removeNext());
    keep(data.release());
    workFd.reset();
    if (!outcome.isOk()) {
        if (left.empty()) return outcome;
        return outcome.withNote("; " + data.leftNote(left, why));
    }
    if (!result.isOk()) return result;
    return data.doneButLeft("is sorted", left, why);
}

Status File::replaceData() { return data.replace(syncEachReplace); }

Status File::closeWritten(MyFile &written) {
    Status status = written.closeFile();
    if (status.isOk()) status = written.checkClose();
    if (status.isOk() && !written.holdsWhatItWrote())
        status = Status::fileError("write", written.getName(), "another program changed it meanwhile");
    return status;
}
