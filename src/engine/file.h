#ifndef NMSORT_FILE_H
#define NMSORT_FILE_H

#include "myfile.h"
#include "status.h"

#include <cstdint>
#include <string>

// The sort engine: a two-way natural merge sort of a text file of integers, on disk, through
// the two auxiliary files "nmsort_1" and "nmsort_2" in the working directory, holding one
// element per open file in memory. It also writes test data and keeps the statistics of the
// last sort.
//
// Every failure comes back as a Status whose message names the file and the reason. No element
// is ever lost: a failed sort leaves the data file as it was, or, when it failed while rewriting
// the data file, keeps the auxiliary files that hold the elements and says so.
class File {
public:
    // The fixed names of the files the engine works with.
    static constexpr const char *kDataName = "tmp";
    static constexpr const char *kFirstAuxName = "nmsort_1";
    static constexpr const char *kSecondAuxName = "nmsort_2";

    File();
    File(const File &) = delete;
    File &operator=(const File &) = delete;

    // Removes the file the engine currently names (if any), then writes "tmp" with
    // max(maxSize, 1) values of rand() % 3333 and names it as the data file.
    Status generateRandom(int maxSize);
    // As generateRandom, with maxSize, maxSize - 1, ..., 1 (the single element maxSize when
    // maxSize < 1).
    Status generateReverse(int maxSize);

    std::string getFilename() const { return name; }
    // Names the data file that the next sort works on.
    void setName(const std::string &fileName) { name = fileName; }

    // Sorts the data file in place and recomputes the statistics. Fails, changing nothing on
    // disk, when no data file is named or it cannot be read or holds something other than
    // whole numbers within 32 bits.
    Status newSort();

    // Statistics of the last sort: key comparisons, read passes (one per file opened for
    // reading), distribute-and-merge cycles and processor seconds.
    std::int64_t getCompares() const { return compCount; }
    std::int64_t getReads() const { return readCount; }
    std::int64_t getCycleCount() const { return cycleCount; }
    double getTime() const { return time; }

private:
    // Removes the file named now and writes "tmp" with `write`; names it on success.
    Status replaceData(Status (*write)(const std::string &, int), int maxSize);
    // One distribution pass: the data file's sections go alternately to the auxiliary files.
    Status newDistribute();
    // One merge pass: pairs of sections from the auxiliary files are merged into the data file.
    Status newMerge();
    // Closes all three files and returns the first failure among them, if any.
    Status closeAll();
    // Removes the auxiliary files of a failed pass that this sort created.
    void discardAuxiliary();

    MyFile f;
    MyFile f1;
    MyFile f2;
    std::string name;
    std::int64_t count = 0;
    std::int64_t compCount = 0;
    double time = 0.0;
    std::int64_t readCount = 0;
    std::int64_t cycleCount = 0;
    bool firstAuxOpen = false;
    bool secondAuxOpen = false;
};

// Writes `fileName` with the test data of File::generateRandom / generateReverse, without
// touching any other file. On failure the partial file is removed.
Status writeRandomFile(const std::string &fileName, int maxSize);
Status writeReverseFile(const std::string &fileName, int maxSize);

// The processor seconds between two readings of clock(), each taken as its low 32 bits, with
// the difference taken in 32-bit wrapping arithmetic (so a clock that wrapped between the two
// readings still gives the right short interval).
double elapsedSeconds(long startTicks, long endTicks);

#endif
