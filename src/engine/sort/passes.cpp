// The two-way natural merge's own distribution and merge loops over batch readers and writers.

#include "passes.h"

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

std::int64_t mergeSections(PassReader &first, PassReader &second, PassWriter &out, std::int64_t &sections) {
    std::int64_t compares = 0;
    sections = 0;
    while (!first.isEof() && !second.isEof()) {
        for (;;) {
            PassReader::mergeWithin(first, second, out, compares, sections);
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
    }
    // The distribution leaves at most one section here, in the first file. The nextSec calls
    // only matter if a file was changed behind the sort's back; they keep the loops finite.
    while (!first.isEof()) {
        compares += first.copySec(out);
        first.nextSec();
        ++sections;
    }
    while (!second.isEof()) {
        compares += second.copySec(out);
        second.nextSec();
        ++sections;
    }
    return compares;
}
