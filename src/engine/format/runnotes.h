#ifndef NMSORT_RUNNOTES_H
#define NMSORT_RUNNOTES_H

// Inside the engine: what a pass notes of the runs it writes into a file, so that the pass after
// it may copy them without reading their numbers.

#include "myfile.h"

#include <cstddef>
#include <cstdint>
#include <sys/stat.h>
#include <vector>

// What a pass notes of the runs it writes into a file, in order: where each ends in the file,
// how many elements it holds, and the values of its first and last ones. A two-way merge notes
// each run it merged; the distribution after it then knows the data file's sections without
// reading its numbers (consecutive runs make one section where the first value of the second is
// not below the last of the first), and notes the sections it writes into each auxiliary file,
// which the merge after it may then take without reading them either.
//
// The notes stay small in memory: kWindow of them at a time. Where runs are long enough for
// copying them to pay (kLeastRunBytes on average), each full window goes to a file without a
// name in the working folder (useFolder), which goes with the notes, 16 bytes a note (a quarter
// of those runs' bytes at most). Where runs are shorter, or no such file can be made or written
// (or only by taking descriptors or disk room the sort may need), or a run is too long for a note
// there (4 GiB), up to kMostHeld are held in memory, and a pass that writes more notes none.
// Nothing is lost then but the copies: the next pass reads the numbers. The notes only say which
// bytes go where: the count of all elements and the last note, which the passes check the files
// against, stay in memory.
class RunNotes {
public:
    struct Note {
        std::int64_t end, count;
        std::int32_t first, last;
    };
    static constexpr std::size_t kWindow = 2048;
    static constexpr std::size_t kMostHeld = 8192;
    static constexpr std::int64_t kLeastRunBytes = 64;
    // The descriptors that must stay free beside the file's: more than a sort ever opens at once
    // after its first pass.
    static constexpr int kSpareDescriptors = 16;

    RunNotes() = default;
    RunNotes(const RunNotes &) = delete;
    RunNotes &operator=(const RunNotes &) = delete;
    ~RunNotes();

    // The folder (an open descriptor, or -1 for none) where notes that do not fit in memory go,
    // while it stays open, as long as they leave `reserve` bytes free on its file system beside
    // them (what the sort's own files may still grow by).
    void useFolder(int folder, std::int64_t reserve);

    bool complete = false; // every run of the file is noted
    // For a merge: the first key of the run under way, and the elements of the runs noted.
    std::int64_t head = 0, counted = 0;

    // A pass begins to note the runs it writes.
    void start();
    // The notes are of no use: they say nothing more.
    void drop();
    void add(std::int64_t end, std::int64_t count, std::int32_t first, std::int32_t last) {
        if (!complete) return;
        if (held.size() >= kWindow && !makeRoom(end)) return;
        held.push_back({end, count, first, last});
        sum += count;
    }
    // The last run noted goes on to `end`, with `count` more elements, the last of them `last`.
    void extendLast(std::int64_t end, std::int64_t count, std::int32_t last) {
        Note &grown = held.back();
        grown.end = end;
        grown.count += count;
        grown.last = last;
        sum += count;
    }
    // A merge's run ends at `end` with the element of key `lastKey`, when the merge has taken
    // `taken` elements in all; the next one begins.
    void runEnds(std::int64_t end, std::int64_t lastKey, std::int64_t taken) {
        add(end, taken - counted, valueOfKey(head), valueOfKey(lastKey));
        counted = taken;
    }

    // How many runs are noted, the last of them, and the elements of all of them.
    std::int64_t size() const { return spilled + static_cast<std::int64_t>(held.size()); }
    bool empty() const { return size() == 0; }
    const Note &back() const { return held.back(); }
    std::int64_t elements() const { return sum; }
    // How many of them are in memory now.
    std::size_t inMemory() const { return held.size(); }
    // Whether the notes that went to the file are still as they were written: nothing has
    // written the file since (another program could, through this process's descriptors).
    bool untouched() const;

    // Reads the notes from the first on. Its notes must stay as they are meanwhile.
    class Reader {
    public:
        explicit Reader(const RunNotes &notes) : from(notes) {}
        // The next note; false after the last one, or when the notes that went to the file
        // cannot be read back: error() then gives the errno, or -1 when the file no longer holds
        // them (another program cut it or wrote over them).
        bool next(Note &note);
        // The notes read so far.
        std::int64_t taken() const { return index; }
        int error() const { return failure; }

    private:
        bool fill();
        const RunNotes &from;
        std::vector<Note> block;
        std::size_t at = 0;
        std::int64_t index = 0;
        std::int64_t end = 0; // where the last note read from the file ends
        std::size_t window = 0; // the next window to read from the file
        int failure = 0;
    };

private:
    // Makes room for a note that ends at `end` once the window is full: sends the window to the
    // file, or keeps it in memory; false when the notes are dropped.
    bool makeRoom(std::int64_t end);
    bool spill();
    void letGoOfFile();

    // A note in the file: how far its run ends after the one before, and its count, in 32 bits.
    struct Packed {
        std::uint32_t bytes, count;
        std::int32_t first, last;
    };

    // A sum of a window's notes as they went to the file, which they must still give when they
    // are read back (what a file's times do not show, such as writes through a shared mapping
    // of it, or in the instant after the sort's own write, still shows there).
    static std::uint64_t sumOf(const Packed *notes, std::size_t count);

    std::vector<Note> held;     // the notes after those in the file
    // Each window in the file: how many notes it holds, and their sum.
    struct Window {
        std::size_t count;
        std::uint64_t sum;
    };
    std::vector<Window> windows;
    std::int64_t fileEnd = 0;   // where the last note in the file ends
    std::int64_t spilled = 0;   // the notes in the file, from its start
    std::int64_t sum = 0;       // the elements of all notes
    int folderFd = -1;
    std::int64_t reserved = 0;
    int fd = -1;                // the file, once made
    bool fileFailed = false;    // it could not be made or written: notes stay in memory
    struct stat written {};     // the file as the last notes sent left it
};

#endif
