#ifndef NMSORT_FILE_H
#define NMSORT_FILE_H

#include "control.h"
#include "folderlock.h"
#include "myfile.h"
#include "status.h"

#include <cstdint>
#include <string>

// The two kinds of test data: rand() % 3333 values, or N, N-1, ..., 1.
enum class TestFile { Random, Reverse };

// The sort engine: a two-way natural merge sort of a text file of integers, on disk, through
// the two auxiliary files "nmsort_1" and "nmsort_2" in the working directory, holding one
// element per open file in memory. It also writes test data and keeps the statistics of the
// last sort.
//
// Every failure comes back as a Status whose message names the file and the reason. No element
// is ever lost:
// - a sort, a generation or a benchmark holds its folder (FolderLock), so a second one there
//   fails at once and changes nothing;
// - a sort creates its auxiliary files itself and refuses to start where either name is taken:
//   auxiliary files left over from a sort that did not finish may hold the only copy of
//   elements (see recovery.h), and a generation refuses for the same reason;
// - a failed or stopped distribution leaves the data file as it was; a stop asked during a merge
//   lets that merge finish; a failure while the data file is rewritten keeps the auxiliary
//   files, which then hold every element, and says so.
class File {
public:
    // The fixed names of the files the engine works with.
    static constexpr const char *kDataName = "tmp";
    static constexpr const char *kFirstAuxName = "nmsort_1";
    static constexpr const char *kSecondAuxName = "nmsort_2";
    // The extended attribute "nmsort_1" carries while a distribution rewrites the auxiliary
    // files in place: they then hold new bytes followed by stale ones, and the data file, which
    // a distribution only reads, holds every element.
    static constexpr const char *kDistributingMark = "user.nmsort.distributing";
    // The extended attribute "nmsort_1" carries while a merge rewrites the data file in place,
    // with the data file's identity (fileIdentity) as its value: the data file then holds new
    // bytes followed by stale ones, and the auxiliary files, which a merge only reads, hold
    // every element.
    static constexpr const char *kMergingMark = "user.nmsort.merging";

    File();
    File(const File &) = delete;
    File &operator=(const File &) = delete;

    // What the front end takes part in during the work: a stop flag and callbacks.
    void setControl(SortControl newControl) { control = std::move(newControl); }
    const SortControl &getControl() const { return control; }

    // Removes the file the engine currently names (if any), then writes "tmp" with
    // max(maxSize, 1) values of rand() % 3333 and names it as the data file.
    Status generateRandom(int maxSize);
    // As generateRandom, with maxSize, maxSize - 1, ..., 1 (the single element maxSize when
    // maxSize < 1).
    Status generateReverse(int maxSize);

    std::string getFilename() const { return name; }
    // Names the data file that the next sort works on.
    void setName(const std::string &fileName) { name = fileName; }

    // Sorts the data file in place and recomputes the statistics. Refuses, changing nothing on
    // disk, when no data file is named, or it is not a regular file that can be read and
    // written, or the folder is busy, or an auxiliary name is taken. Fails, leaving the data
    // file as it was, when it holds something other than whole numbers within 32 bits. Comes
    // back Stopped when the control's stop flag was set: the data file then holds all its
    // elements, maybe not in order.
    Status newSort();

    // Statistics of the last sort: key comparisons, read passes (one per file opened for
    // reading), distribute-and-merge cycles and processor seconds, without the time spent in
    // the control's callbacks.
    std::int64_t getCompares() const { return compCount; }
    std::int64_t getReads() const { return readCount; }
    std::int64_t getCycleCount() const { return cycleCount; }
    double getTime() const { return time; }

    // Holds the working folder for a series of generations and sorts (a benchmark run); they
    // then do not lock it again. unlockFolder ends it.
    Status lockFolder();
    void unlockFolder();

private:
    // Locks the folders for one operation on `file`, unless a run holds them already.
    Status lockFor(const std::string &file, FolderLock &scope);
    // Removes the file named now and writes "tmp" as `kind`; names it on success.
    Status replaceData(TestFile kind, int maxSize);
    // One distribution pass: the data file's sections go alternately to the auxiliary files.
    Status newDistribute();
    // One merge pass: pairs of sections from the auxiliary files are merged into the data file.
    Status newMerge();
    // Closes all three files after a pass and returns the first failure among them, if any.
    Status closeAll();
    // Tells the front end that a pass ended; the time it takes is not counted.
    void reportPass(Phase phase);
    // Lets go of the three files; removes the auxiliary files unless they must be kept.
    void finish(bool keepAuxiliary);

    MyFile f;
    MyFile f1;
    MyFile f2;
    std::string name;
    std::int64_t count = 0;
    std::int64_t compCount = 0;
    double time = 0.0;
    std::int64_t readCount = 0;
    std::int64_t cycleCount = 0;

    SortControl control;
    // Processor ticks spent in the control's callbacks during the current sort.
    long callbackTicks = 0;
    // The folder lock of a run (lockFolder), which the operations inside it share.
    FolderLock runLock;
    bool inRun = false;
};

// Writes `fileName` with max(maxSize, 1) elements of test data, as File::generateRandom and
// generateReverse do (the random values continue the same sequence), holding the folders and
// refusing where auxiliary files are left over. Stops at the control's stop flag. On failure or
// stop a partial file that it wrote itself is removed; a file it could not open is not touched.
Status generateTestFile(TestFile kind, const std::string &fileName, int maxSize, const SortControl &control = {});

// The processor seconds between two readings of clock(), each taken as its low 32 bits, with
// the difference taken in 32-bit wrapping arithmetic (so a clock that wrapped between the two
// readings still gives the right short interval).
double elapsedSeconds(long startTicks, long endTicks);

// The message of a sort that was asked to stop.
std::string stoppedMessage(const std::string &fileName);

#endif
