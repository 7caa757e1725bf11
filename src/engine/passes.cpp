#include "passes.h"

std::int64_t distributeSections(MyFile &in, MyFile &first, MyFile &second) {
    std::int64_t compares = 0;
    if (!in.isEof()) {
        compares += in.copySec(first);
        in.nextSec();
    }
    if (!in.isEof()) {
        compares += in.copySec(second);
        in.nextSec();
    }
    MyFile *target = &first;
    while (!in.isEof()) {
        // The join test: a section that continues the target's last one is copied there
        // together with the section after it.
        ++compares;
        if (in.getLast() >= target->getLast()) {
            compares += in.copySec(*target);
            in.nextSec();
        }
        compares += in.copySec(*target);
        in.nextSec();
        target = target == &first ? &second : &first;
    }
    return compares;
}

std::int64_t mergeSections(MyFile &first, MyFile &second, MyFile &out, std::int64_t &sections) {
    std::int64_t compares = 0;
    sections = 0;
    while (!first.isEof() && !second.isEof()) {
        while (!first.isEosec() && !second.isEosec()) {
            ++compares;
            if (first.getLast() <= second.getLast())
                first.copy(out);
            else
                second.copy(out);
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
