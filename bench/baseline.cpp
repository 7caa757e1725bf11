// The baseline for the engine's speed: the same two-way natural merge sort, the same passes and
// the same statistics, written plainly with stdio: each element read by fscanf("%d") and written
// by fputc(' ') and fprintf("%d"). It assumes a well-formed file (as generated) and checks nothing.
//
// Usage: nmsort-baseline [FILE]   sorts FILE (default "tmp") in place through "nmsort_1" and
// "nmsort_2" in the working directory and prints the statistics as one JSON object.

#include <cstdio>
#include <ctime>
#include <string>

namespace {

struct Run {
    std::string name;
    FILE *f = nullptr;
    int last = 0;
    bool eosec = true;
    bool eof = true;

    void openRead() {
        f = std::fopen(name.c_str(), "rb");
        std::fseek(f, 0, SEEK_END);
        const bool empty = std::ftell(f) == 0;
        std::fseek(f, 0, SEEK_SET);
        eof = eosec = empty;
        if (!empty) std::fscanf(f, "%d", &last);
    }
    void openWrite() { f = std::fopen(name.c_str(), "wb"); }
    void close() { std::fclose(f); }

    long copy(Run &dest) {
        std::fputc(' ', dest.f);
        std::fprintf(dest.f, "%d", last);
        dest.last = last;
        eof = std::feof(f);
        long compares = 0;
        if (!eof) {
            std::fscanf(f, "%d", &last);
            ++compares;
        }
        eosec = eof || last < dest.last;
        return compares;
    }
    long copySec(Run &dest) {
        long compares = 0;
        while (!eosec) compares += copy(dest);
        return compares;
    }
    void nextSec() { eosec = eof; }
};

} // namespace

int main(int argc, char *argv[]) {
    Run f{argc > 1 ? argv[1] : "tmp"}, f1{"nmsort_1"}, f2{"nmsort_2"};
    long compares = 0, reads = 0, cycles = 0, count = 0;
    const std::clock_t start = std::clock();
    do {
        ++cycles;
        // Distribution: sections alternately to f1 and f2, joining ones go with the next.
        ++reads;
        f.openRead();
        f1.openWrite();
        f2.openWrite();
        if (!f.eof) compares += f.copySec(f1), f.nextSec();
        if (!f.eof) compares += f.copySec(f2), f.nextSec();
        for (int dest = 1; !f.eof; dest = 3 - dest) {
            Run &target = dest == 1 ? f1 : f2;
            ++compares;
            if (f.last >= target.last) compares += f.copySec(target), f.nextSec();
            compares += f.copySec(target), f.nextSec();
        }
        f.close(), f1.close(), f2.close();

        // Merge: pairs of sections back into f.
        f.openWrite();
        f1.openRead();
        f2.openRead();
        reads += 2;
        count = 0;
        while (!f1.eof && !f2.eof) {
            while (!f1.eosec && !f2.eosec) {
                ++compares;
                if (f1.last <= f2.last)
                    f1.copy(f);
                else
                    f2.copy(f);
            }
            if (!f1.eosec) compares += f1.copySec(f);
            if (!f2.eosec) compares += f2.copySec(f);
            f1.nextSec(), f2.nextSec();
            ++count;
        }
        while (!f1.eof) compares += f1.copySec(f), ++count;
        while (!f2.eof) compares += f2.copySec(f), ++count;
        f.close(), f1.close(), f2.close();
    } while (count > 1);
    const double time = static_cast<double>(std::clock() - start) / 1000000.0;
    std::remove("nmsort_1");
    std::remove("nmsort_2");
    std::printf("{\"cycles\": %ld, \"reads\": %ld, \"compares\": %ld, \"time\": %g}\n", cycles, reads, compares, time);
    return 0;
}
