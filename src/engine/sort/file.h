// File, the sorter every front end calls: it holds the folders and the data file, settles
// leftovers, creates the auxiliary files, runs the merge engine, keeps the statistics and writes
// test data.

#ifndef NMSORT_FILE_H
#define NMSORT_FILE_H

#include "control.h"
#include "datafile.h"
#include "folderlock.h"
#include "method.h"
#include "myfile.h"
#include "names.h"
#include "status.h"
#include "testnumbers.h"

#include <cstdint>
#include <string>
#include <unistd.h>
#include <vector>

// The two kinds of test data: rand() % 3333 values, or N, N-1, ..., 1.
enum class TestFile { Random, Reverse };

// The sort engine: an external merge sort of a text file of integers, on disk, through auxiliary
// files "nmsort_1", "nmsort_2" ... in the working directory, holding one element per open file
// in memory (and the elements of replacement selection). Its method is the two-way natural merge
// unless the caller chooses another (SortMethod). It also writes test data and keeps the
// statistics of the last sort.
//
// Every failure comes back as a Status whose message names the file and the reason. The data
// file is whole at every instant: a merge writes the data file's next version beside it and
// then puts it in its place in one step (DataFile), so a sort that fails, is stopped or is
// killed at any point leaves the data file as the version before or after a merge. Besides:
// - a sort, a generation or a benchmark holds its folders and the data file itself, so a second
//   one there, or on the same file under another name, fails at once and changes nothing;
// - a sort creates its auxiliary files itself and refuses to start where a name is taken by
//   something else; spare copies left by a sort that did not finish are removed when they are
//   known to be copies of this very file, which reads whole, and refused otherwise (see
//   leftovers.h); a generation does the same.
class File {
public:
    // The fixed names of the files the engine works with.
    static constexpr const char *kDataName = ::kDataName;
    static constexpr const char *kFirstAuxName = "nmsort_1";
    static constexpr const char *kSecondAuxName = "nmsort_2";

    File();
    File(const File &) = delete;
    File &operator=(const File &) = delete;

    // What the front end takes part in during the work: a stop flag and callbacks.
    void setControl(SortControl newControl) { control = std::move(newControl); }
    const SortControl &getControl() const { return control; }
    // With `sync`, each new version of the data file reaches the disk before it takes the data
    // file's place, so that a power cut also leaves it whole.
    void setSync(bool sync) { syncEachReplace = sync; }
    // The folder where sorts make their auxiliary files and generations write "tmp" (the
    // process's working folder, ".", unless said otherwise), and the data file's name there.
    void setWorkFolder(const std::string &folder);
    const std::string &getWorkFolder() const { return workFolder; }
    std::string dataFileName() const;
    // The method of the next sorts; it must pass SortMethod::check.
    void setMethod(const SortMethod &newMethod) { method = newMethod; }
    const SortMethod &getMethod() const { return method; }

    // Writes "tmp" in the work folder with max(maxSize, 1) values of rand() % 3333 and names it as
    // the data file, replacing what was there in one step; then removes the file the engine named
    // before, if that was another one. The values come from the process's rand() unless
    // setTestNumbers gave another stream.
    Status generateRandom(int maxSize);
    // Where generateRandom takes its values until told otherwise (nullptr: the process's rand()).
    // The stream must outlive its use.
    void setTestNumbers(TestNumbers *source) { numbers = source; }
    // As generateRandom, with maxSize, maxSize - 1, ..., 1 (the single element maxSize when
    // maxSize < 1).
    Status generateReverse(int maxSize);

    std::string getFilename() const { return name; }
    // Names the data file that the next sort works on.
    void setName(const std::string &fileName) { name = fileName; }

    // Sorts the data file and recomputes the statistics. Refuses, changing nothing, when no
    // data file is named, or it is not a regular file that can be read and written, or it has
    // other names, or the folder or the file is busy, or a name the sort needs is taken. Fails,
    // leaving the data file as it was, when it holds something other than whole numbers within
    // 32 bits. Comes back Stopped when the control's stop flag was set: the data file then holds
    // all its elements, maybe not in order.
    Status newSort();

    // Statistics of the last sort: key comparisons, read passes (one per file opened for
    // reading), cycles (distribute-and-merge cycles; a polyphase sort's merge phases), elements
    // read from and written to files, and processor seconds, without the time spent in the
    // control's callbacks.
    std::int64_t getCompares() const { return compCount; }
    std::int64_t getReads() const { return readCount; }
    std::int64_t getCycleCount() const { return cycleCount; }
    std::int64_t getElementsRead() const { return elementsRead; }
    std::int64_t getElementsWritten() const { return elementsWritten; }
    double getTime() const { return time; }

    // Holds the working folder for a series of generations and sorts (a benchmark run); they
    // then do not lock it again. unlockFolder ends it.
    Status lockFolder();
    void unlockFolder();
    // The locks a run holds.
    const FolderLock &runLocks() const { return runLock; }

private:
    // Writes "tmp" as `kind`; names it on success. Runs generate, and turns a lack of memory
    // into a failure.
    Status replaceData(TestFile kind, int maxSize);
    Status generate(TestFile kind, int maxSize);
    template <bool kSteps>
    friend class GeneralSort;

    // Opens the work folder for the operation under way (workFd).
    Status openWorkFolder();
    // Creates the auxiliary files, marked as spare copies of the data file.
    Status createAuxiliaryFiles(int files);
    // Sorts with the merge engine (general.cpp), step by step when the control asks for steps.
    Status sortGeneral();
    // Stopped, when the control asks it.
    Status stopCheck() const;
    // Marks every spare copy with the number of elements the first distribution counted.
    void noteElementCount(std::int64_t elements);
    // Puts the merge's new version of the data file in its place.
    Status replaceData();
    // Closes a file a pass wrote, and a copy of its held descriptor; returns the first failure.
    Status closeWritten(MyFile &written);
    // Tells the front end that a pass ended, having written `written`; the time it takes is not
    // counted.
    void reportPass(Phase phase, const std::vector<MyFile *> &written);
    // newSort once the method is known to be sound: holds the folders (in `scope`, unless a run
    // holds them) and the files, and sorts. Leaves the files for finish.
    Status sortHeld(FolderLock &scope);
    // Removes the auxiliary files and the data file's next version and lets go of every file.
    // Returns `outcome` when the sort failed, noting the spare copies it could not remove;
    // otherwise the first failure to let go of a file, or Ok, with a message that names the
    // spare copies it could not remove.
    Status finish(const Status &outcome);

    DataFile data;
    std::vector<MyFile> aux;
    std::string workFolder = ".";
    // The work folder, open while an operation uses it.
    struct Descriptor {
        int fd = -1;
        Descriptor() = default;
        Descriptor(const Descriptor &) = delete;
        Descriptor &operator=(const Descriptor &) = delete;
        ~Descriptor() { reset(); }
        int get() const { return fd; }
        void reset(int value = -1) {
            if (fd >= 0) ::close(fd);
            fd = value;
        }
    } workFd;
    std::string name;
    std::int64_t count = 0;
    std::int64_t compCount = 0;
    double time = 0.0;
    std::int64_t readCount = 0;
    std::int64_t cycleCount = 0;
    std::int64_t elementsRead = 0;
    std::int64_t elementsWritten = 0;
    bool syncEachReplace = false;
    SortMethod method;

    SortControl control;
    TestNumbers *numbers = nullptr;
    // Processor ticks spent in the control's callbacks during the current sort.
    long callbackTicks = 0;
    // The folder lock of a run (lockFolder), which the operations inside it share.
    FolderLock runLock;
    bool inRun = false;
};

// Writes `fileName` with max(maxSize, 1) elements of test data, as File::generateRandom and
// generateReverse do (the random values continue the same sequence), holding the folders and
// settling spare copies left over as a sort does. The new file takes the place of the old one in
// one step, keeping its permission bits; a device or a FIFO is written directly. Stops at the
// control's stop flag. On failure or stop the file is as it was, and the partial new one removed.
Status generateTestFile(TestFile kind, const std::string &fileName, int maxSize, const SortControl &control = {});

// The processor seconds between two readings of clock(), each taken as its low 32 bits, with
// the difference taken in 32-bit wrapping arithmetic (so a clock that wrapped between the two
// readings still gives the right short interval).
double elapsedSeconds(long startTicks, long endTicks);

// The message of a sort that was asked to stop.
std::string stoppedMessage(const std::string &fileName);

#endif
