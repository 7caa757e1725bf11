// libFuzzer target for the engine's reading of a data file: any bytes either sort into the
// sorted numbers that "%d" would read from them, with the statistics of the sort worked out in
// memory, or fail with a message and stay untouched; the same with each scan.
// Build with clang: cmake -DNMSORT_FUZZ=ON -DCMAKE_CXX_COMPILER=clang++ (see docs/design.md).

#include "file.h"
#include "reference.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

namespace {

std::string readBytes(const char *name) {
    std::ifstream in(name, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

std::string asText(const std::vector<long long> &values) {
    std::string text;
    for (long long value : values) text += " " + std::to_string(value);
    return text;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    char pattern[] = "/tmp/nmsort-fuzz-XXXXXX";
    if (!mkdtemp(pattern) || chdir(pattern) != 0) std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const std::string bytes(reinterpret_cast<const char *>(data), size);
    const auto expected = referenceParse(bytes);
    const ReferenceSort model = expected ? referenceSort(*expected) : ReferenceSort{};
    // Sorted with each scan this processor has: the same outcome from all.
    std::string firstMessage;
    for (const ScanLevel level : MyFile::availableScans()) {
        MyFile::useScan(level);
        {
            std::ofstream out("data", std::ios::binary | std::ios::trunc);
            out << bytes;
        }
        File engine;
        engine.setName("data");
        const Status status = engine.newSort();
        if (expected) {
            if (!status.isOk() || readBytes("data") != asText(model.sorted)) std::abort();
            if (engine.getCycleCount() != model.cycles || engine.getCompares() != model.compares) std::abort();
            if (engine.getReads() != 3 * engine.getCycleCount()) std::abort();
        } else {
            if (status.isOk() || readBytes("data") != bytes) std::abort();
            if (level != ScanLevel::portable && status.message() != firstMessage) std::abort();
            firstMessage = status.message();
        }
    }
    if (std::filesystem::exists("nmsort_1") || std::filesystem::exists("nmsort_2")) std::abort();
    return 0;
}
