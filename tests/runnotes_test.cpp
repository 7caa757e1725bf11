// Run notes beyond what stays in memory: the notes of long runs go to a file without a name and
// come back in order; those of short runs, or with no file to go to (or no room for one), stay in
// memory up to a bound.

#include "runnotes.h"
#include "tempdir.h"

#include <climits>
#include <filesystem>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

class RunNotesTest : public TempDirTest {};

// The note of run i of runs of `bytes` bytes and i + 1 elements each.
RunNotes::Note noteOf(std::int64_t i, std::int64_t bytes) {
    return {(i + 1) * bytes, i + 1, static_cast<std::int32_t>(i), static_cast<std::int32_t>(-i)};
}

} // namespace

TEST_F(RunNotesTest, NotesOfLongRunsGoToAFileAndComeBackInOrder) {
    const int folder = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const int notFolder = ::open("plain", O_CREAT | O_RDWR | O_CLOEXEC, 0600);
    ASSERT_GE(folder, 0);
    ASSERT_GE(notFolder, 0);
    const std::int64_t window = RunNotes::kWindow, most = RunNotes::kMostHeld, least = RunNotes::kLeastRunBytes;
    const struct Case {
        const char *what;
        int folder;
        std::int64_t runs, bytes;
        bool kept;
        std::int64_t mostInMemory;
        std::int64_t reserve = 0; // the room the notes must leave free
    } cases[] = {
        {"long runs", folder, 5 * window + 3, least, true, window},
        {"long runs, exactly a window", folder, window, 4 * least, true, window},
        {"short runs, few", folder, most, least - 1, true, most},
        {"short runs, too many", folder, most + 1, least - 1, false, most},
        {"long runs, no folder", -1, most, 4 * least, true, most},
        {"long runs, too many without a folder", -1, most + 1, 4 * least, false, most},
        {"long runs, a folder that is a file", notFolder, most + 1, 4 * least, false, most},
        {"runs too long for the file", folder, most, std::int64_t{5} << 30, true, most},
        {"too many runs too long for the file", folder, most + 1, std::int64_t{5} << 30, false, most},
        {"long runs, the disk short of the room to leave", folder, most, 4 * least, true, most, INT64_MAX / 4},
        {"too many long runs, the disk short of the room to leave", folder, most + 1, 4 * least, false, most,
         INT64_MAX / 4},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        RunNotes notes;
        notes.useFolder(c.folder, c.reserve);
        // Twice, as each pass starts the notes again (the second time over a longer file).
        for (int pass = 0; pass < 2; ++pass) {
            notes.start();
            std::size_t largest = 0;
            std::int64_t elements = 0;
            for (std::int64_t i = 0; i < c.runs; ++i) {
                const RunNotes::Note note = noteOf(i, c.bytes);
                notes.add(note.end, note.count, note.first, note.last);
                elements += note.count;
                largest = std::max(largest, notes.inMemory());
            }
            EXPECT_LE(static_cast<std::int64_t>(largest), c.mostInMemory);
            ASSERT_EQ(notes.complete, c.kept);
            if (!c.kept) {
                EXPECT_TRUE(notes.empty());
                continue;
            }
            ASSERT_EQ(notes.size(), c.runs);
            EXPECT_EQ(notes.elements(), elements);
            EXPECT_EQ(notes.back().end, c.runs * c.bytes);
            RunNotes::Reader reader(notes);
            RunNotes::Note note;
            std::int64_t read = 0;
            for (; reader.next(note); ++read) {
                const RunNotes::Note expected = noteOf(read, c.bytes);
                ASSERT_EQ(note.end, expected.end) << read;
                ASSERT_EQ(note.count, expected.count) << read;
                ASSERT_EQ(note.first, expected.first) << read;
                ASSERT_EQ(note.last, expected.last) << read;
            }
            EXPECT_EQ(reader.error(), 0);
            EXPECT_EQ(read, c.runs);
        }
    }
    // A run that goes on from the last one noted, after notes went to the file.
    RunNotes notes;
    notes.useFolder(folder, 0);
    notes.start();
    for (std::int64_t i = 0; i <= window; ++i) notes.add((i + 1) * least, 1, 0, 0);
    ASSERT_LT(notes.inMemory(), static_cast<std::size_t>(window));
    notes.extendLast((window + 2) * least, 5, 9);
    EXPECT_EQ(notes.elements(), window + 6);
    EXPECT_EQ(notes.back().end, (window + 2) * least);
    EXPECT_EQ(notes.back().count, 6);
    EXPECT_EQ(notes.back().last, 9);
    ::close(folder);
    ::close(notFolder);
}

TEST_F(RunNotesTest, NotesWrittenOverInTheFileDoNotComeBackAsOtherNotes) {
    // Another program that reaches the file through this process's descriptors writes one
    // note's first value over, through a shared mapping of the file (which moves none of its
    // times after the first write) or with a write; reading them back then fails there.
    const int folder = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    for (const bool mapped : {false, true}) {
        SCOPED_TRACE(mapped ? "through a mapping" : "with a write");
        RunNotes notes;
        notes.useFolder(folder, 0);
        notes.start();
        const std::int64_t runs = 3 * RunNotes::kWindow + 5;
        for (std::int64_t i = 0; i < runs; ++i) {
            const RunNotes::Note note = noteOf(i, RunNotes::kLeastRunBytes);
            notes.add(note.end, note.count, note.first, note.last);
        }
        int file = -1;
        for (const auto &entry : std::filesystem::directory_iterator("/proc/self/fd")) {
            struct stat info;
            const int fd = std::stoi(entry.path().filename().string());
            if (fd != folder && fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_nlink == 0) file = fd;
        }
        ASSERT_GE(file, 0) << "the notes went to no file";
        // The second window's first note: its first value, 8 bytes in.
        const off_t at = static_cast<off_t>(RunNotes::kWindow * 16 + 8);
        const std::int32_t other = 123456789;
        if (mapped) {
            void *const map = mmap(nullptr, static_cast<std::size_t>(at) + 4, PROT_READ | PROT_WRITE, MAP_SHARED, file, 0);
            ASSERT_NE(map, MAP_FAILED);
            std::memcpy(static_cast<char *>(map) + at, &other, 4);
            ASSERT_EQ(munmap(map, static_cast<std::size_t>(at) + 4), 0);
        } else {
            ASSERT_EQ(pwrite(file, &other, 4, at), 4);
        }
        RunNotes::Reader reader(notes);
        RunNotes::Note note;
        std::int64_t read = 0;
        while (reader.next(note)) {
            ASSERT_EQ(note.first, noteOf(read, RunNotes::kLeastRunBytes).first) << read;
            ++read;
        }
        EXPECT_EQ(read, static_cast<std::int64_t>(RunNotes::kWindow));
        EXPECT_EQ(reader.error(), -1);
    }
    ::close(folder);
}
