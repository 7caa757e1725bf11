// The two-way natural merge's own distribution and merge loops over batch readers and writers.

#include "passes.h"

#include <algorithm>
#include <cerrno>
#include <unistd.h>

std::int64_t distributeSections(PassReader &in, PassWriter &first, PassWriter &second, std::int64_t &elements) {
    std::int64_t compares = 0, tests = 0;
    const bool any = !in.isEof();
    if (!in.isEof()) {
        compares += in.copySec(first);
        in.nextSec();
    }
    if (!in.isEof()) {
        compares += in.copySec(second);
        in.nextSec();
    }
    // Then each section goes to the target file, which changes after every section, except
    // that a section that continues the target's last one (one comparison to tell) goes there
    // together with the section after it.
    PassWriter *const writers[2] = {&first, &second};
    std::uint32_t target = 0, joined = 0;
    while (!in.isEof()) {
        PassReader::distributeWithin(in, writers, target, joined, compares, tests);
        // The section that runs past the batch, the general way.
        PassWriter &out = *writers[target];
        if (joined) {
            joined = 0;
            target ^= 1;
        } else {
            ++compares;
            ++tests;
            if (in.getLast() >= out.getLast())
                joined = 1;
            else
                target ^= 1;
        }
        compares += in.copySec(out);
        in.nextSec();
    }
    // Each element but the last is followed by another, which one comparison tells.
    elements = any ? compares - tests + 1 : 0;
    return compares;
}

std::int64_t mergeSections(PassReader &first, PassReader &second, PassWriter &out, std::int64_t &sections,
                           RunNotes &notes) {
    std::int64_t compares = 0;
    sections = 0;
    notes.start();
    while (!first.isEof() && !second.isEof()) {
        // The first key of the run being merged (mergeWithin goes on to the next ones).
        notes.head = std::min(first.getLast(), second.getLast());
        for (;;) {
            PassReader::mergeWithin(first, second, out, compares, sections, notes);
            if (first.isEosec() || second.isEosec()) break;
            // One element the general way, then back.
            ++compares;
            if (first.getLast() <= second.getLast())
                first.copy(out);
            else
                second.copy(out);
            if (first.isEosec() || second.isEosec()) break;
        }
        if (!first.isEosec()) compares += first.copySec(out);
        if (!second.isEosec()) compares += second.copySec(out);
        first.nextSec();
        second.nextSec();
        ++sections;
        notes.runEnds(out.offset(), out.getLast(), first.taken() + second.taken());
    }
    // The distribution leaves at most one section here, in the first file. The nextSec calls
    // only matter if a file was changed behind the sort's back; they keep the loops finite.
    for (PassReader *rest : {&first, &second})
        while (!rest->isEof()) {
            notes.head = rest->getLast();
            compares += rest->copySec(out);
            rest->nextSec();
            ++sections;
            notes.runEnds(out.offset(), out.getLast(), first.taken() + second.taken());
        }
    return compares;
}

namespace {

// The bytes of a file read a block at a time, for copying stretches of it in order.
class ByteSource {
public:
    ByteSource(int descriptor, char *buffer) : fd(descriptor), block(buffer) {}
    // Copies bytes `from` to `to` of the file (from where the last copy ended), a stretch of
    // elements in the written form, to `out`, the last element among them of key `lastKey`;
    // false when the file cannot give them (`error`: errno), or when they do not begin with an
    // element's space, or the file ends before them, as when another program wrote it (`error`
    // 0). Each stretch beginning at a space, the stretches cut no element in two.
    bool copy(std::int64_t from, std::int64_t to, PassWriter &out, std::int64_t lastKey, int &error) {
        // A section holds an element at least.
        if (to <= from) {
            error = 0;
            return false;
        }
        for (bool first = true; from < to; first = false) {
            if (from >= blockEnd) {
                ssize_t got;
                do got = ::pread(fd, block, kBlock, from);
                while (got < 0 && errno == EINTR);
                if (got <= 0) {
                    error = got < 0 ? errno : 0;
                    return false;
                }
                blockStart = from;
                blockEnd = from + got;
            }
            if (first && block[from - blockStart] != ' ') {
                error = 0;
                return false;
            }
            // Pieces well within a writer's smallest block, as putRun needs.
            const std::int64_t piece = std::min({to, blockEnd, from + kPiece}) - from;
            out.putRun(block + (from - blockStart), static_cast<std::size_t>(piece), lastKey);
            from += piece;
        }
        return true;
    }

private:
    static constexpr std::size_t kBlock = MyFile::kBufferSize;
    static constexpr std::int64_t kPiece = MyFile::kSmallestBlock / 2;
    const int fd;
    char *const block;
    std::int64_t blockStart = 0, blockEnd = 0;
};

} // namespace

namespace {

// The end of a pass that went by notes, which failed, or read its last note (`readError` as
// RunNotes::Reader::error gives it): false when it failed, or when the notes were written over
// meanwhile, which is then what went wrong (`notesFailed`, `error` the errno or 0).
bool notesHeld(const RunNotes &notes, int readError, int &error, bool &notesFailed) {
    if (readError == 0 && notes.untouched()) return true;
    notesFailed = true;
    error = readError > 0 ? readError : 0;
    return false;
}

} // namespace

std::int64_t distributeNoted(MyFile &data, const RunNotes &notes, std::int64_t elements, PassWriter &first,
                             PassWriter &second, RunNotes (&written)[2], int &error, bool &notesFailed) {
    for (RunNotes &file : written) file.start();
    char *const buffer = data.idleBuffer();
    if (!buffer) {
        error = ENOMEM;
        return -1;
    }
    ByteSource source(data.descriptor(), buffer);
    PassWriter *const writers[2] = {&first, &second};
    // The state of distributeSections: the file the next section goes to, and whether it is
    // the second of a joined pair; the sections sent so far; the join tests made; each file's
    // last value.
    std::uint32_t target = 0, joined = 0;
    std::int64_t sent = 0, tests = 0, start = 0;
    std::int32_t lasts[2] = {0, 0};
    RunNotes::Reader runs(notes);
    RunNotes::Note run;
    bool more = runs.next(run);
    while (more) {
        // A section: the runs from this one on, while each begins no lower than the one before ends.
        const std::int32_t head = run.first;
        std::int64_t count = run.count;
        RunNotes::Note end = run;
        while ((more = runs.next(run)) && run.first >= end.last) {
            count += run.count;
            end = run;
        }
        std::uint32_t to, joins = 0;
        if (sent < 2) {
            to = static_cast<std::uint32_t>(sent);
        } else {
            to = target;
            const std::uint32_t test = joined ^ 1;
            joins = test & static_cast<std::uint32_t>(head >= lasts[target]);
            tests += test;
            target ^= joined | (joins ^ 1);
            joined = joins;
        }
        if (!source.copy(start, end.end, *writers[to], keyOf(end.last), error)) {
            // Notes written over send the copies astray: that is what went wrong.
            notesHeld(notes, 0, error, notesFailed);
            return -1;
        }
        lasts[to] = end.last;
        // A section that continues its file's last one makes one section with it when read back.
        RunNotes &into = written[to];
        if (joins && into.complete && !into.empty())
            into.extendLast(writers[to]->offset(), count, end.last);
        else
            into.add(writers[to]->offset(), count, head, end.last);
        ++sent;
        start = end.end;
    }
    if (!notesHeld(notes, runs.error(), error, notesFailed)) return -1;
    // As distributeSections counts: a comparison after each element but the last, and the tests.
    return elements > 0 ? elements - 1 + tests : 0;
}

bool notedApart(const RunNotes (&sections)[2]) {
    RunNotes::Reader a(sections[0]), b(sections[1]);
    RunNotes::Note x, y;
    while (a.next(x) && b.next(y))
        if (!(x.last <= y.first || y.last < x.first)) return false;
    return a.error() == 0 && b.error() == 0;
}

std::int64_t mergeNoted(MyFile &first, MyFile &second, const RunNotes (&sections)[2], PassWriter &out,
                        std::int64_t &written, RunNotes &notes, int &error, int &failed, bool &notesFailed) {
    char *const firstBuffer = first.idleBuffer(), *const secondBuffer = second.idleBuffer();
    if (!firstBuffer || !secondBuffer) {
        error = ENOMEM;
        failed = firstBuffer ? 1 : 0;
        return -1;
    }
    ByteSource sources[2] = {ByteSource(first.descriptor(), firstBuffer), ByteSource(second.descriptor(), secondBuffer)};
    RunNotes::Reader files[2] = {RunNotes::Reader(sections[0]), RunNotes::Reader(sections[1])};
    const std::int64_t sizes[2] = {sections[0].size(), sections[1].size()};
    std::int64_t starts[2] = {0, 0};
    std::int64_t compares = 0;
    written = 0;
    notes.start();
    // Copies `section`, the next of file `f`; counts it as a section copied: a comparison after
    // each of its elements but its file's last.
    const auto copy = [&](int f, const RunNotes::Note &section, bool counted) {
        if (!sources[f].copy(starts[f], section.end, out, keyOf(section.last), error)) {
            failed = f;
            for (const RunNotes &noted : sections) notesHeld(noted, 0, error, notesFailed);
            return false;
        }
        starts[f] = section.end;
        if (counted) compares += section.count - (files[f].taken() == sizes[f] ? 1 : 0);
        return true;
    };
    RunNotes::Note a, b;
    for (;;) {
        const bool inFirst = files[0].taken() < sizes[0] && files[0].next(a);
        const bool inSecond = files[1].taken() < sizes[1] && files[1].next(b);
        for (int f = 0; f < 2; ++f)
            if (files[f].error() != 0) {
                failed = f;
                notesHeld(sections[f], files[f].error(), error, notesFailed);
                return -1;
            }
        if (inFirst && inSecond) {
            // All of one section before the other's first element, each element of it against
            // that head in the tournament of two (the first file's on a tie); then the other
            // one alone, copied as a section.
            const int lead = b.last < a.first ? 1 : 0;
            compares += (lead ? b : a).count;
            if (!copy(lead, lead ? b : a, false) || !copy(lead ^ 1, lead ? a : b, true)) return -1;
            notes.add(out.offset(), a.count + b.count, (lead ? b : a).first, (lead ? a : b).last);
        } else if (inFirst || inSecond) {
            const int f = inFirst ? 0 : 1;
            const RunNotes::Note &only = inFirst ? a : b;
            if (!copy(f, only, true)) return -1;
            notes.add(out.offset(), only.count, only.first, only.last);
        } else {
            break;
        }
        ++written;
    }
    for (const RunNotes &noted : sections)
        if (!notesHeld(noted, 0, error, notesFailed)) return -1;
    return compares;
}
