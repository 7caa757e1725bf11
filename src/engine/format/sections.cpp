// Reads a file's sections one at a time (visitSections, readSections).

#include "sections.h"

#include "myfile.h"

#include <new>

Status visitSections(int descriptor, const std::string &name, const std::function<void(std::int32_t, bool)> &visit) {
    try {
        MyFile in(name);
        in.openReadFrom(descriptor);
        bool startsSection = false;
        while (!in.isEof()) {
            visit(in.getLast(), startsSection);
            in.skip();
            // Asked after the skip, so the answer is about the element now ahead and reaches visit
            // with it on the next round.
            startsSection = in.isEosec();
        }
        return in.closeFile();
    } catch (const std::bad_alloc &) {
        // Also catches a bad_alloc thrown inside visit, as when readSections grows its vectors.
        return Status::fileError("read", name, "not enough memory for reading it");
    }
}

Status readSections(int descriptor, const std::string &name, std::size_t limit, FileSections &result) {
    result = FileSections();
    std::size_t kept = 0;
    return visitSections(descriptor, name, [&](std::int32_t value, bool startsSection) {
        ++result.total;
        // The first element arrives with startsSection false, so its section is counted by total
        // == 1.
        if (startsSection || result.total == 1) ++result.sectionCount;
        // Past the limit only the counts go on: 3 5 2 with limit 2 keeps {3, 5}, yet total is 3
        // and sectionCount 2.
        if (kept == limit) return;
        if (startsSection || result.sections.empty()) result.sections.emplace_back();
        result.sections.back().push_back(value);
        ++kept;
    });
}
