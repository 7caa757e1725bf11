#ifndef NMSORT_PASSIO_H
#define NMSORT_PASSIO_H

// Inside the engine: the reader and the writer every pass runs its elements through.

#include "myfile.h"
#include "runnotes.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

// The passes run every element through a reader and a writer. Their state lives in the locals
// of PassReader and PassWriter while a pass runs, so that the compiler keeps it in registers: the
// bytes a writer stores could otherwise be any MyFile field, and every field would be read again
// after every store. The state goes back into the MyFile before anything else touches it.
//
// A reader hands out the elements of its batch (see MyFile::Batch). Elements in the written
// form are copied as the bytes they are; a run of them within a section, in one piece.

#define NMSORT_ALWAYS_INLINE inline __attribute__((always_inline))


// The longest element in the written form: " -2147483648".
constexpr std::intptr_t kLongestElement = 12;

// The last index from `index` on (below `count`) such that no key up to it is smaller than the
// one before it: where the section at `index` ends, or the batch does.
inline __attribute__((always_inline)) int sectionEnd(const MyFile::Batch &batch, int index, int count) {
    int word = index >> 6;
    const int lastWord = (count - 1) >> 6;
    std::uint64_t bits = batch.sectionLast[word] & (~std::uint64_t{0} << (index & 63));
    while (bits == 0) {
        if (word == lastWord) return count - 1;
        bits = batch.sectionLast[++word];
    }
    return word * 64 + __builtin_ctzll(bits);
}

// The ends of the sections of a batch one after another, from an element on: what sectionEnd
// finds each time, with the bits of one word kept at hand, so that the next end waits for one
// bit to be cleared, not for a load.
class SectionEnds {
public:
    NMSORT_ALWAYS_INLINE SectionEnds(const MyFile::Batch &batch, int index, int count)
        : sectionLast(batch.sectionLast), word(index >> 6), lastWord((count - 1) >> 6), bits(0) {
        if (index < count)
            bits = batch.sectionLast[word] & (~std::uint64_t{0} << (index & 63));
        else
            word = lastWord;
    }
    // The next end; -1 when no section ends before the batch's last element.
    NMSORT_ALWAYS_INLINE int next() {
        while (bits == 0) {
            if (word == lastWord) return -1;
            bits = sectionLast[++word];
        }
        const int end = word * 64 + __builtin_ctzll(bits);
        bits &= bits - 1;
        return end;
    }

private:
    const std::uint64_t *sectionLast;
    int word;
    const int lastWord;
    std::uint64_t bits;
};

class PassWriter {
public:
    explicit PassWriter(MyFile &f) : file(f), pos(f.pos), end(f.end), last(keyOf(f.flast)) {}
    PassWriter(const PassWriter &) = delete;
    PassWriter &operator=(const PassWriter &) = delete;
    ~PassWriter() { store(); }

    // Writes an element of key `key`: its text as it stands (`length` bytes, at least 16
    // readable), or its value afresh when `length` is 0.
    NMSORT_ALWAYS_INLINE void put(const char *text, std::uint32_t length, std::int64_t key) {
        if (pos >= end) flushBlock();
        if (length != 0) {
            std::memcpy(pos, text, 16);
            pos += length;
        } else {
            store();
            file.append(valueOfKey(key));
            pos = file.pos;
        }
        last = key;
    }
    // Writes `size` bytes of elements in the written form, the last of them of key `lastKey`.
    NMSORT_ALWAYS_INLINE void putRun(const char *text, std::size_t size, std::int64_t lastKey) {
        if (pos >= end) flushBlock();
        // A run is shorter than a block: at most one block boundary falls inside it.
        if (const std::size_t room = static_cast<std::size_t>(end - pos); size >= room) {
            std::memcpy(pos, text, room);
            pos = end;
            flushBlock();
            text += room;
            size -= room;
        }
        std::memcpy(pos, text, size);
        pos += size;
        last = lastKey;
    }
    // putRun for a whole section, which is usually short: up to 32 bytes as one fixed copy.
    NMSORT_ALWAYS_INLINE void putSection(const char *text, std::size_t size, std::int64_t lastKey) {
        if (size > 32) {
            putRun(text, size, lastKey);
            return;
        }
        if (pos >= end) flushBlock();
        std::memcpy(pos, text, 32);
        pos += size;
        last = lastKey;
    }
    // Writes the element `value` afresh, without keeping its key: a writer fed this way is not
    // read through getLast until the pass ends (setLast).
    NMSORT_ALWAYS_INLINE void putValue(std::int32_t value) {
        if (pos >= end) flushBlock();
        pos = writeElementText(pos, value);
    }
    // The key of the element written last.
    std::int64_t getLast() const { return last; }
    // How many bytes this pass has written so far, those still in the block included.
    std::int64_t offset() const { return file.flushedBytes + (pos - file.buffer.get()); }
    void setLast(std::int64_t key) { last = key; }

    // For a merge loop of its own: the place the next element goes, which the loop may move on
    // while it is before blockEnd() (a little room lies beyond it; a 16-byte copy fits).
    char *&place() { return pos; }
    char *blockEnd() const { return end; }

private:
    friend class PassReader;

    void flushBlock() {
        store();
        file.flushBlock();
        pos = file.pos;
    }
    void store() {
        file.pos = pos;
        file.flast = valueOfKey(last);
    }

    MyFile &file;
    char *pos;
    char *end;
    std::int64_t last;
};

class PassReader {
public:
    explicit PassReader(MyFile &f) : file(f) { load(); }
    PassReader(const PassReader &) = delete;
    PassReader &operator=(const PassReader &) = delete;
    ~PassReader() { store(); }

    bool isEof() const { return eof; }
    bool isEosec() const { return eosec; }
    void nextSec() { eosec = eof; }
    // The key of the lookahead element.
    std::int64_t getLast() const { return value; }
    // How many elements this pass has taken from the file, with the lookahead at batch index
    // `at` (a merge loop's own index), or where the reader stands.
    std::int64_t taken(std::intptr_t at) const { return file.loaded - count + at; }
    std::int64_t taken() const { return taken(index); }

    // For a merge loop of its own: the batch, the buffer its text offsets count from, the
    // lookahead's index and the batch's size.
    const MyFile::Batch *currentBatch() const { return batch; }
    const char *textBase() const { return base; }
    int currentIndex() const { return index; }
    int batchSize() const { return count; }
    // Takes up after such a loop moved the elements before `at` out: the lookahead is the entry at
    // `at` of the batch, and its section ended just before it when `ended`.
    void resumeAt(int at, bool ended) {
        index = at;
        value = batch->key[at];
        eosec = ended;
    }

    // Steps past the lookahead element without writing it. Call only while !isEof().
    NMSORT_ALWAYS_INLINE void skip() {
        if (!next()) {
            eof = true;
            eosec = true;
        }
    }

    // As MyFile::copy.
    NMSORT_ALWAYS_INLINE int copy(PassWriter &dest) {
        dest.put(base + batch->offset[index], batch->length[index], value);
        if (!next()) {
            eof = true;
            eosec = true;
            return 0;
        }
        eosec = value < dest.getLast();
        return 1;
    }

    // As MyFile::copySec, a run of elements of the batch in one piece.
    NMSORT_ALWAYS_INLINE std::int64_t copySec(PassWriter &dest) {
        std::int64_t compares = 0;
        while (!eosec) {
            // The elements from here to the end of the section or of the batch; all but the last
            // go in one piece (a batch of more than one element is all in the written form).
            const int last = sectionEnd(*batch, index, count);
            if (last > index) {
                const std::uint32_t from = batch->offset[index];
                dest.putRun(base + from, batch->offset[last] - from, batch->key[last - 1]);
                compares += last - index;
                index = last;
                value = batch->key[last];
            }
            // The last one, and the element after it: the end of the section or not.
            compares += copy(dest);
        }
        return compares;
    }

    // The heart of a distribution: sends every section that ends within the batch, from a
    // section start, to its file, as a distribution does one section at a time (see
    // distributeSections), with the join tests made without a branch. `target` is the file the
    // next section goes to, `joined` whether it is the second of a joined pair (it then goes
    // there without a test). Counts the comparisons in `compares`, and the join tests among them
    // in `tests`. Stops at the section that runs past the batch.
    static NMSORT_ALWAYS_INLINE void distributeWithin(PassReader &in, PassWriter *const writers[2],
                                                      std::uint32_t &target, std::uint32_t &joined,
                                                      std::int64_t &compares, std::int64_t &tests) {
        const MyFile::Batch *const batch = in.batch;
        const char *const base = in.base;
        const int count = in.count;
        int index = in.index;
        // The files' last keys, at hand: the next join test waits for nothing else.
        std::int64_t lastFirst = writers[0]->getLast(), lastSecond = writers[1]->getLast();
        SectionEnds ends(*batch, index, count);
        for (;;) {
            const int last = ends.next();
            if (last < 0) break;
            PassWriter &out = *writers[target];
            const std::uint32_t test = joined ^ 1;
            const std::int64_t targetLast = pick(target, lastFirst, lastSecond);
            const std::uint32_t joins = test & static_cast<std::uint32_t>(batch->key[index] >= targetLast);
            lastFirst = pick(target, batch->key[last], lastFirst);
            lastSecond = pick(target, lastSecond, batch->key[last]);
            // Every element of the section is followed by another one: a comparison each.
            compares += test + (last - index + 1);
            tests += test;
            target ^= joined | (joins ^ 1);
            joined = joins;
            const std::uint32_t from = batch->offset[index];
            out.putSection(base + from, batch->offset[last] + batch->length[last] - from, batch->key[last]);
            index = last + 1;
        }
        in.index = index;
        in.value = batch->key[index];
    }

    // A distribution to any number of files: sends every section that ends within the batch,
    // from a section start, to the writer that `place(first key, last key)` names by its index
    // in `writers`, one section at a time. Counts in `compares` the comparisons that tell where
    // the sections end (one for each element sent). Stops at the section that runs past the
    // batch.
    template <class Place>
    static NMSORT_ALWAYS_INLINE void spreadWithin(PassReader &in, PassWriter *const *writers, std::int64_t &compares,
                                                  Place &&place) {
        const MyFile::Batch *const batch = in.batch;
        const char *const base = in.base;
        const int count = in.count;
        int index = in.index;
        SectionEnds ends(*batch, index, count);
        for (;;) {
            const int last = ends.next();
            if (last < 0) break;
            PassWriter &out = *writers[place(batch->key[index], batch->key[last])];
            compares += last - index + 1;
            const std::uint32_t from = batch->offset[index];
            out.putSection(base + from, batch->offset[last] + batch->length[last] - from, batch->key[last]);
            index = last + 1;
        }
        in.index = index;
        in.value = batch->key[index];
    }

    // The heart of a merge: while both readers are inside a section, takes the smaller element
    // (the first reader's on a tie) and counts the comparison. The choice is made without a
    // branch, since for random data it goes either way as often. When one section ends and the
    // rest of the other one is in its batch, copies that rest, counts the merged section in
    // `sections` and goes on with the next two. Returns when a section ends otherwise, or when an
    // element needs the general path (the last of a batch, a full writer block); the caller then
    // takes one element with copy and comes back.
    static NMSORT_ALWAYS_INLINE void mergeWithin(PassReader &a, PassReader &b, PassWriter &out,
                                                 std::int64_t &compares, std::int64_t &sections, RunNotes &notes) {
        // What does not change while the loop runs, per reader, indexed by the choice: the
        // batch, the buffer, the last element the loop may take, and whether a section ends there
        // (else the batch does).
        MergeLoop loop = {{a.batch, b.batch}, {a.base, b.base}, {0, 0}};
        const MyFile::Batch *const *const batches = loop.batches;
        const char *const *const bases = loop.bases;
        std::intptr_t *const limits = loop.limits;
        bool ends[2];
        // Indices as wide as pointers, so that no extension stands between a choice and a load.
        std::intptr_t indexA = a.index, indexB = b.index;
        std::int64_t valueA = a.value, valueB = b.value;
        char *pos = out.pos;
        char *const end = out.end;
        bool ended = false;
        std::uintptr_t fromB = 0;
        // Writes what reader `side` has from where it stands up to its limit in one piece
        // (often short: in the first passes, a section or two of an element or two) and moves it
        // past that. Each of those elements is followed by another one: a comparison each.
        const auto takeWhole = [&](std::uintptr_t side) {
            const MyFile::Batch *const batch = batches[side];
            const std::intptr_t first = pick(side, indexA, indexB), limit = limits[side];
            const std::uint32_t from = batch->offset[first];
            const std::size_t size = batch->offset[limit] + batch->length[limit] - from;
            out.pos = pos;
            out.putSection(bases[side] + from, size, batch->key[limit]);
            pos = out.pos;
            compares += limit - first + 1;
            const std::intptr_t after = limit + 1;
            indexA = pick(side, after, indexA);
            indexB = pick(side, indexB, after);
            valueA = pick(side, batch->key[after], valueA);
            valueB = pick(side, valueB, batch->key[after]);
        };
        while (a.loopLimit(indexA, limits[0], ends[0]) && b.loopLimit(indexB, limits[1], ends[1])) {
            const std::int64_t *const keysA = batches[0]->key, *const keysB = batches[1]->key;
            // Where all a reader has up to its limit goes before the other's head (runs that
            // follow each other, as in a descending file), it goes in one piece, a comparison
            // each.
            const bool wholeA = keysA[limits[0]] <= valueB, wholeB = keysB[limits[1]] < valueA;
            if (wholeA || wholeB) {
                fromB = wholeB;
                takeWhole(fromB);
                ended = ends[fromB];
            } else {
                const std::intptr_t startA = indexA, startB = indexB;
                // The loop does not look at the end of the writer's block: each reader's limit
                // is brought within half of the elements that surely fit before it.
                const std::intptr_t share = (end - pos) / (2 * kLongestElement);
                for (int side = 0; side < 2; ++side)
                    if (const std::intptr_t from = side ? indexB : indexA; limits[side] - from >= share) {
                        limits[side] = from + share - 1;
                        ends[side] = false;
                    }
                // Both readers keep the key after their current one at hand. The key after that
                // comes from an address that the choice before this one settles, so its load has
                // a choice's time to arrive, and a choice waits only for the one before it.
                std::int64_t nextA = keysA[indexA + 1], nextB = keysB[indexB + 1];
                std::intptr_t index = -1;
                if (share > 0)
                    index = mergeTurns(loop, indexA, indexB, valueA, valueB, nextA, nextB, pos, fromB, ended, ends);
                if (index >= 0) out.last = batches[fromB]->key[index];
                compares += (indexA - startA) + (indexB - startB);
            }
            // One section ended: the rest of the other one, when it ends in its batch, then the
            // next two sections.
            const std::uintptr_t other = fromB ^ 1;
            if (!ended || !ends[other]) break;
            takeWhole(other);
            ++sections;
            if (notes.complete) {
                notes.runEnds(out.offset(), out.getLast(), a.taken(indexA) + b.taken(indexB));
                notes.head = valueA < valueB ? valueA : valueB;
            }
            ended = false;
        }
        a.index = static_cast<int>(indexA);
        a.value = valueA;
        a.eosec = ended && fromB == 0;
        b.index = static_cast<int>(indexB);
        b.value = valueB;
        b.eosec = ended && fromB != 0;
        out.pos = pos;
    }

    // What mergeWithin's turns read and do not change, per reader, indexed by the choice: the
    // batch, the buffer, and the last element the loop may take.
    struct MergeLoop {
        const MyFile::Batch *batches[2];
        const char *bases[2];
        std::intptr_t limits[2];
    };

    // mergeWithin's turns: takes the smaller head (the first reader's on a tie) and moves that
    // reader along, until it has taken the last element its limit allows; returns that element's
    // index, with `fromB` the reader it came from and `ended` whether its section ends there.
    static NMSORT_ALWAYS_INLINE std::intptr_t mergeTurns(const MergeLoop &loop, std::intptr_t &indexA,
                                                         std::intptr_t &indexB, std::int64_t &valueA,
                                                         std::int64_t &valueB, std::int64_t &nextA,
                                                         std::int64_t &nextB, char *&pos, std::uintptr_t &fromB,
                                                         bool &ended, const bool ends[2]) {
        const MyFile::Batch *const *const batches = loop.batches;
        const std::int64_t *const keysA = batches[0]->key, *const keysB = batches[1]->key;
        std::intptr_t index = -1;
#if defined(__x86_64__) && defined(__GNUC__)
        // Each turn: the choice, and the keys and index of the reader it takes from moved
        // along, all from one comparison; then the element's text as one 16-byte copy.
        // Past the end of the batch the key loads read stale keys of the array, unused.
        // Ends after the last element the loop may take.
        std::intptr_t following;
        const char *text;
        asm volatile(
            "1:\n\t"
            "xor %k[fromB], %k[fromB]\n\t"
            "mov %[indexA], %[index]\n\t"
            "cmp %[valueA], %[valueB]\n\t"
            "setl %b[fromB]\n\t"
            "cmovl %[indexB], %[index]\n\t"
            "cmovge %[nextA], %[valueA]\n\t"
            "cmovge 16(%[keysA],%[indexA],8), %[nextA]\n\t"
            "cmovl %[nextB], %[valueB]\n\t"
            "cmovl 16(%[keysB],%[indexB],8), %[nextB]\n\t"
            "lea 1(%[indexA]), %[following]\n\t"
            "cmovge %[following], %[indexA]\n\t"
            "add %[fromB], %[indexB]\n\t"
            "mov (%[loop],%[fromB],8), %[following]\n\t"
            "mov %c[offsets](%[following],%[index],4), %k[text]\n\t"
            "add 16(%[loop],%[fromB],8), %[text]\n\t"
            "movdqu (%[text]), %%xmm0\n\t"
            "movups %%xmm0, (%[pos])\n\t"
            "movzbl %c[lengths](%[following],%[index]), %k[following]\n\t"
            "add %[following], %[pos]\n\t"
            "cmp 32(%[loop],%[fromB],8), %[index]\n\t"
            "jne 1b"
            : [fromB] "=&r"(fromB), [index] "=&r"(index), [following] "=&r"(following), [text] "=&r"(text),
              [indexA] "+r"(indexA), [indexB] "+r"(indexB), [valueA] "+r"(valueA), [valueB] "+r"(valueB),
              [nextA] "+r"(nextA), [nextB] "+r"(nextB), [pos] "+r"(pos)
            : [keysA] "r"(keysA), [keysB] "r"(keysB), [loop] "r"(&loop),
              [offsets] "i"(offsetof(MyFile::Batch, offset)), [lengths] "i"(offsetof(MyFile::Batch, length))
            : "cc", "memory", "xmm0");
        static_assert(offsetof(MergeLoop, bases) == 16 && offsetof(MergeLoop, limits) == 32,
                      "the loop above reads these places");
        ended = ends[fromB];
#else
        const char *const *const bases = loop.bases;
        const std::intptr_t *const limits = loop.limits;
        for (;;) {
            fromB = valueB < valueA;
            if (fromB) {
                index = indexB++;
                valueB = nextB;
                nextB = keysB[indexB + 1];
            } else {
                index = indexA++;
                valueA = nextA;
                nextA = keysA[indexA + 1];
            }
            const MyFile::Batch *const batch = batches[fromB];
            std::memcpy(pos, bases[fromB] + batch->offset[index], 16);
            pos += batch->length[index];
            if (index == limits[fromB]) {
                ended = ends[fromB];
                break;
            }
        }
#endif
        return index;
    }

private:
    // `fromB ? b : a`, with a conditional move: the compiler would turn a condition on random
    // data into a branch.
    template <class T>
    static NMSORT_ALWAYS_INLINE T pick(std::uint32_t fromB, T a, T b) {
#if defined(__x86_64__) && defined(__GNUC__)
        asm("test %[c], %[c]\n\tcmovnz %[b], %[a]" : [a] "+r"(a) : [b] "r"(b), [c] "r"(fromB) : "cc");
        return a;
#else
        return fromB ? b : a;
#endif
    }

    // Sets up a reader for mergeWithin: the last element of the batch the loop may take is the end
    // of the current section, or the element before the last of the batch (the last one needs
    // the next batch to tell whether its section goes on). False when there is none.
    NMSORT_ALWAYS_INLINE bool loopLimit(std::intptr_t from, std::intptr_t &limit, bool &ends) const {
        if (from + 1 >= count) return false;
        limit = sectionEnd(*batch, static_cast<int>(from), count);
        ends = limit < count - 1;
        if (!ends) limit = count - 2;
        return true;
    }

    // Reads the next element: the next entry of the batch, else through MyFile.
    NMSORT_ALWAYS_INLINE bool next() {
        if (++index < count) {
            value = batch->key[index];
            return true;
        }
        store();
        const bool read = file.readNextOutOfLine();
        load();
        return read;
    }
    void load() {
        batch = file.batch.get();
        base = file.buffer.get();
        index = file.batchIndex;
        count = file.batchCount;
        value = !file.eof && index < count ? batch->key[index] : keyOf(file.flast);
        eof = file.eof;
        eosec = file.feosec;
    }
    void store() {
        file.batchIndex = index;
        file.flast = valueOfKey(value);
        file.eof = eof;
        file.feosec = eosec;
    }

    MyFile &file;
    const MyFile::Batch *batch;
    const char *base;
    int index;
    int count;
    std::int64_t value; // the key of the lookahead element
    bool eof;
    bool eosec;
};


#endif
