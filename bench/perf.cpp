// Measures the engine against a floor and two baselines, side by side, on the same files:
//   - nmsort-floor: the same files, cycles and blocks, copied with no parsing (bench/floor.cpp);
//   - nmsort-baseline: the same sort with fscanf/fprintf (bench/baseline.cpp);
//   - GNU sort -n --parallel=1 (C locale, one number per line, output to a file).
// For each size it sorts a random file (the generator's values) and a descending file, takes the
// median processor time (user + system) and wall-clock time of several runs of each, in turn,
// checks that the engine's output bytes and counts equal the baseline's and that GNU sort agrees
// on the numbers, and prints one table. Any disagreement ends it with status 1.
//
// The engine runs once with each scan level (see ScanLevel) this processor has, in turn with the
// others, one row each, so that every level is measured on the same files in the same run; with
// --scan LEVEL[,LEVEL...] the levels named; with NMSORT_SCAN set, the level it chooses. The table's
// heading names the processor and the levels.
//
// Then, for the same sizes, a table of the methods: the two-way merge and every method that
// `nmsort-cli bench --compare` sorts with, plus replacement runs of 100,000, on the same files:
// processor time, cycles, elements moved, the ratio to the two-way time, and the time per element
// moved against the two-way merge's (with the best scan, or NMSORT_SCAN's); then the aims: the
// best method's ratio, the highest per-element ratio and, for each size after the first, how much
// a method's time per element moved grew against the first size's.
//
// Usage: nmsort-perf [--runs R] [--scan LEVEL[,LEVEL...]] [--no-baseline] [--no-methods] [--methods-only] [SIZE...]
//        (default: 5 runs, 1000000)

#include "myfile.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Measure {
    double seconds = 0;  // user + system
    double wall = 0;     // wall-clock
    long peakKiB = 0;    // maximum resident set
    std::string output;  // what it printed
};

[[noreturn]] void die(const std::string &message) {
    std::cerr << "nmsort-perf: " << message << "\n";
    std::exit(1);
}

// Runs `argv` in `dir` with stdout to a file, and returns its processor time and peak memory. With
// `scan`, the child's NMSORT_SCAN names that level.
Measure run(const std::vector<std::string> &argv, const fs::path &dir, bool cLocale = false, const char *scan = nullptr) {
    const fs::path outFile = dir / ".stdout";
    timespec started{}, ended{};
    clock_gettime(CLOCK_MONOTONIC, &started);
    const pid_t child = fork();
    if (child < 0) die("cannot fork");
    if (child == 0) {
        if (chdir(dir.c_str()) != 0) _exit(126);
        const int fd = open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0 || dup2(fd, STDOUT_FILENO) < 0) _exit(126);
        if (cLocale) setenv("LC_ALL", "C", 1);
        if (scan) setenv("NMSORT_SCAN", scan, 1);
        std::vector<char *> args;
        for (const std::string &arg : argv) args.push_back(const_cast<char *>(arg.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    if (wait4(child, &status, 0, &usage) < 0) die("wait4 failed");
    clock_gettime(CLOCK_MONOTONIC, &ended);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) die(argv[0] + " failed in " + dir.string());
    Measure measure;
    measure.seconds = usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec +
                      usage.ru_stime.tv_usec / 1e6;
    measure.peakKiB = usage.ru_maxrss;
    measure.wall = static_cast<double>(ended.tv_sec - started.tv_sec) + (ended.tv_nsec - started.tv_nsec) / 1e9;
    std::ifstream in(outFile);
    std::ostringstream text;
    text << in.rdbuf();
    measure.output = text.str();
    return measure;
}

// The processor's name as the system gives it ("model name" in /proc/cpuinfo, where there is one),
// and the machine's architecture.
std::string processorName() {
    std::ifstream info("/proc/cpuinfo");
    std::string name;
    for (std::string line; std::getline(info, line);) {
        const std::size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        const std::string key = line.substr(0, line.find_last_not_of(" \t", colon - 1) + 1);
        if (key == "model name" || key == "Model" || key == "Hardware") {
            name = line.substr(line.find_first_not_of(" \t", colon + 1));
            break;
        }
    }
    utsname system{};
    const std::string machine = uname(&system) == 0 ? system.machine : "unknown";
    return (name.empty() ? std::string("unnamed processor") : name) + " (" + machine + ")";
}

std::string readFile(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<long long> numbers(const std::string &text) {
    std::vector<long long> values;
    std::istringstream in(text);
    for (long long value; in >> value;) values.push_back(value);
    return values;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// The number after `"key": ` in a JSON line.
long jsonNumber(const std::string &json, const std::string &key) {
    const std::size_t at = json.find("\"" + key + "\": ");
    if (at == std::string::npos) die("no " + key + " in " + json);
    return std::stol(json.substr(at + key.size() + 4));
}

// The JSON of a sort without its time: the counts must agree exactly.
std::string counts(const std::string &json) {
    const std::size_t time = json.find(", \"time\"");
    return json.substr(0, time);
}

// A method of the methods table: its name and the options that choose it.
struct Method {
    std::string name;
    std::vector<std::string> options;
};

std::vector<Method> methodsToCompare() {
    std::vector<Method> methods;
    for (const std::string memory : {"", "1000", "100000"}) {
        const std::string runs = memory.empty() ? "natural runs" : "replacement runs of " + memory;
        const auto add = [&](const std::string &merge, int ways) {
            std::vector<std::string> options = {"--merge", merge, "--ways", std::to_string(ways)};
            if (!memory.empty()) options.insert(options.end(), {"--runs", "replacement", "--memory", memory});
            methods.push_back({merge + ", " + std::to_string(ways) + " ways, " + runs, options});
        };
        for (const int ways : {2, 4, 8, 16}) add("balanced", ways);
        for (const int ways : {3, 7}) add("polyphase", ways);
    }
    return methods;
}

// What a methods table shows of the aims for one file: the fastest method and its time against the
// two-way merge's, and the method whose time per element moved is highest against the two-way
// merge's, with that ratio.
struct MethodAims {
    long size;
    const char *kind;
    std::string best;
    double bestRatio;
    std::string worst;
    double worstRatio;
    // After the first size: the method whose time per element moved grew most against the first
    // size's, and that ratio (0 for the first size).
    std::string steepest;
    double growth;
};

// Sorts copies of each size's random and descending files with every method, in turn, and prints
// one row per method and file, then the aims.
void methodsTable(const std::vector<long> &sizes, int runs, const fs::path &scratch) {
    const std::vector<Method> methods = methodsToCompare();
    std::vector<MethodAims> aims;
    // Each file kind's time per element moved of each method at the first size.
    std::vector<double> firstPerElement[2];
    std::printf("\n%10s  %-7s  %-45s  %8s  %6s  %14s  %8s  %7s  %9s\n", "size", "file", "method", "time s", "cycles",
                "elements moved", "/two-way", "ns/e w", "/two-way");
    for (long size : sizes) {
        for (const char *kind : {"random", "reverse"}) {
            const fs::path dir = scratch / (std::to_string(size) + "-" + kind + "-methods");
            fs::create_directories(dir / "work");
            run({NMSORT_CLI, "generate", kind, std::to_string(size), "-o", (dir / "input").string()}, dir);
            std::vector<std::vector<double>> times(methods.size());
            std::vector<std::string> outputs(methods.size());
            for (int r = 0; r < runs; ++r) {
                for (std::size_t m = 0; m < methods.size(); ++m) {
                    fs::copy_file(dir / "input", dir / "work" / "tmp", fs::copy_options::overwrite_existing);
                    std::vector<std::string> argv = {NMSORT_CLI, "sort", "--json"};
                    argv.insert(argv.end(), methods[m].options.begin(), methods[m].options.end());
                    const Measure measure = run(argv, dir / "work");
                    times[m].push_back(measure.seconds);
                    outputs[m] = measure.output;
                }
            }
            const double twoWay = median(times[0]);
            const double twoWayPerElement = twoWay / static_cast<double>(jsonNumber(outputs[0], "elements_written"));
            std::size_t best = 0, worst = 1, steepest = 0;
            double worstRatio = 0, growth = 0;
            std::vector<double> &first = firstPerElement[std::strcmp(kind, "random") == 0 ? 0 : 1];
            const bool firstSize = first.empty();
            for (std::size_t m = 0; m < methods.size(); ++m) {
                const double time = median(times[m]);
                const long written = jsonNumber(outputs[m], "elements_written");
                const double perElement = time / static_cast<double>(written);
                std::printf("%10ld  %-7s  %-45s  %8.3f  %6ld  %14ld  %7.2fx  %7.2f  %8.2fx\n", size, kind,
                            methods[m].name.c_str(), time, jsonNumber(outputs[m], "cycles"), written, time / twoWay,
                            perElement * 1e9, perElement / twoWayPerElement);
                if (time < median(times[best])) best = m;
                if (m > 0 && perElement / twoWayPerElement > worstRatio) {
                    worstRatio = perElement / twoWayPerElement;
                    worst = m;
                }
                if (firstSize) {
                    first.push_back(perElement);
                } else if (perElement / first[m] > growth) {
                    growth = perElement / first[m];
                    steepest = m;
                }
            }
            aims.push_back({size, kind, methods[best].name, median(times[best]) / twoWay, methods[worst].name, worstRatio,
                            methods[steepest].name, growth});
            std::fflush(stdout);
            fs::remove_all(dir);
        }
    }
    std::printf("(medians of %d runs; processor seconds (user + system) of nmsort-cli sort with the %s scan; elements "
                "moved: those written to a file by any pass; ns/e w: nanoseconds per element moved, and its ratio to "
                "the two-way merge's)\n",
                runs, scanName(MyFile::scanUsed()));
    std::printf("\nThe aims of the methods, on %s with the %s scan:\n", processorName().c_str(),
                scanName(MyFile::scanUsed()));
    for (const MethodAims &aim : aims) {
        std::printf("%10ld  %-7s  best method %.2fx the two-way time (aim at most 0.3x): %s\n", aim.size, aim.kind,
                    aim.bestRatio, aim.best.c_str());
        std::printf("%10ld  %-7s  highest time per element moved %.2fx the two-way merge's (aim at most 1.3x): %s\n",
                    aim.size, aim.kind, aim.worstRatio, aim.worst.c_str());
        if (aim.growth > 0)
            std::printf("%10ld  %-7s  highest time per element moved %.2fx its own at %ld (aim at most 1.2x): %s\n",
                        aim.size, aim.kind, aim.growth, aims.front().size, aim.steepest.c_str());
    }
}

// The levels named in `list` ("avx2,vbmi2", or "all" for every one this processor has); those it
// lacks are dropped with a note. Dies on a name that is no level.
std::vector<ScanLevel> scansNamed(const std::string &list) {
    std::vector<ScanLevel> levels;
    if (list == "all") return MyFile::availableScans();
    std::istringstream names(list);
    for (std::string name; std::getline(names, name, ',');) {
        ScanLevel level;
        if (!scanByName(name, level)) die("no scan is named \"" + name + "\" (portable, avx2, avx512bw, vbmi2 or all)");
        if (!MyFile::scanAvailable(level)) {
            std::printf("(this processor does not have the %s scan: left out)\n", name.c_str());
            continue;
        }
        if (std::find(levels.begin(), levels.end(), level) == levels.end()) levels.push_back(level);
    }
    if (levels.empty()) die("none of the scans named runs here");
    return levels;
}

// What the command line asks for.
struct Options {
    int runs = 5;
    bool withBaseline = true, withMethods = true, onlyMethods = false;
    std::vector<long> sizes;
    std::string scanList;
};

Options parseOptions(int argc, char *argv[]) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--runs" && i + 1 < argc)
            options.runs = std::max(1, std::atoi(argv[++i]));
        else if (arg == "--scan" && i + 1 < argc)
            options.scanList = argv[++i];
        else if (arg == "--no-baseline")
            options.withBaseline = false;
        else if (arg == "--no-methods")
            options.withMethods = false;
        else if (arg == "--methods-only")
            options.onlyMethods = true;
        else if (!arg.empty() && arg.find_first_not_of("0123456789") == std::string::npos)
            options.sizes.push_back(std::stol(arg));
        else
            die("usage: nmsort-perf [--runs R] [--scan LEVEL[,LEVEL...]|all] [--no-baseline] [--no-methods] "
                "[--methods-only] [SIZE...]");
    }
    if (options.sizes.empty()) options.sizes.push_back(1000000);
    return options;
}

// The levels of the engine's rows: those asked for; else NMSORT_SCAN's choice, as the engine
// makes it; else every one this processor has.
std::vector<ScanLevel> levelsToRun(const Options &options) {
    const char *const setting = std::getenv("NMSORT_SCAN");
    if (!options.scanList.empty()) return scansNamed(options.scanList);
    if (setting && *setting) {
        if (!MyFile::scanNote().empty()) std::printf("(%s)\n", MyFile::scanNote().c_str());
        return {MyFile::scanUsed()};
    }
    return MyFile::availableScans();
}

// What the runs on one file gave. Per level: times, peak memory, the JSON of the last run, and
// where its output is kept (on disk: a child's peak counts the memory of this process it was
// forked from).
struct EngineRows {
    std::vector<double> times, walls;
    long peak = 0;
    std::string json;
    fs::path sorted;
};
struct FileRuns {
    std::vector<EngineRows> engine;
    std::vector<double> floorTimes, baselineTimes, sortTimes, sortWalls;
    std::string baselineJson;
};

// Writes the file of `size` elements of `kind` in `dir` and sorts copies of it, in turn, with the
// engine at each level, the floor, the baseline and GNU sort, `runs` times each.
FileRuns measureFile(const fs::path &dir, const char *kind, long size, const std::vector<ScanLevel> &levels,
                     const Options &options) {
    const fs::path engineDir = dir / "engine", baselineDir = dir / "baseline", floorDir = dir / "floor";
    fs::create_directories(engineDir);
    fs::create_directories(baselineDir);
    fs::create_directories(floorDir);
    // The engine's own generator writes the input; GNU sort gets the same numbers one per line.
    run({NMSORT_CLI, "generate", kind, std::to_string(size), "-o", (dir / "input").string()}, dir);
    {
        std::ofstream lines(dir / "input.lines");
        for (long long value : numbers(readFile(dir / "input"))) lines << value << '\n';
    }
    FileRuns runs;
    runs.engine.resize(levels.size());
    for (int r = 0; r < options.runs; ++r) {
        for (std::size_t l = 0; l < levels.size(); ++l) {
            EngineRows &rows = runs.engine[l];
            fs::copy_file(dir / "input", engineDir / "tmp", fs::copy_options::overwrite_existing);
            const Measure measure = run({NMSORT_CLI, "sort", "--json"}, engineDir, false, scanName(levels[l]));
            rows.times.push_back(measure.seconds);
            rows.walls.push_back(measure.wall);
            rows.peak = std::max(rows.peak, measure.peakKiB);
            rows.json = measure.output;
            if (r == 0) {
                rows.sorted = dir / (std::string("sorted-") + scanName(levels[l]));
                fs::copy_file(engineDir / "tmp", rows.sorted, fs::copy_options::overwrite_existing);
            }
        }
        fs::copy_file(dir / "input", floorDir / "tmp", fs::copy_options::overwrite_existing);
        runs.floorTimes.push_back(
            run({NMSORT_FLOOR, std::to_string(jsonNumber(runs.engine[0].json, "cycles"))}, floorDir).seconds);
        if (options.withBaseline) {
            fs::copy_file(dir / "input", baselineDir / "tmp", fs::copy_options::overwrite_existing);
            const Measure baseline = run({NMSORT_BASELINE}, baselineDir);
            runs.baselineTimes.push_back(baseline.seconds);
            runs.baselineJson = baseline.output;
        }
        const Measure sort = run({"sort", "-n", "--parallel=1", "-o", "sorted.lines", "input.lines"}, dir, true);
        runs.sortTimes.push_back(sort.seconds);
        runs.sortWalls.push_back(sort.wall);
    }
    return runs;
}

// Checks each level's output and counts against GNU sort's, the baseline's and the first level's,
// prints a row per level, and adds the aims of each to `aims`.
void printFileRows(const fs::path &dir, const char *kind, long size, const std::vector<ScanLevel> &levels,
                   const FileRuns &runs, bool withBaseline, std::vector<std::string> &aims) {
    const std::vector<long long> sortedBySort = numbers(readFile(dir / "sorted.lines"));
    const double floor = median(runs.floorTimes), sort = median(runs.sortTimes);
    for (std::size_t l = 0; l < levels.size(); ++l) {
        const EngineRows &rows = runs.engine[l];
        const std::string what =
            std::string(kind) + " file of " + std::to_string(size) + " with the " + scanName(levels[l]) + " scan";
        const std::string sorted = readFile(rows.sorted);
        if (numbers(sorted) != sortedBySort) die("the engine and GNU sort disagree on the " + what);
        if (withBaseline) {
            if (sorted != readFile(dir / "baseline" / "tmp")) die("output bytes differ from the baseline's on the " + what);
            if (counts(rows.json) != counts(runs.baselineJson))
                die("counts differ: engine " + rows.json + "baseline " + runs.baselineJson);
        }
        if (counts(rows.json) != counts(runs.engine[0].json)) die("counts differ between the scans on the " + what);
        const double time = median(rows.times);
        char baselineText[16] = "-", ratioText[16] = "-";
        if (withBaseline) {
            const double baseline = median(runs.baselineTimes);
            std::snprintf(baselineText, sizeof baselineText, "%.3f", baseline);
            std::snprintf(ratioText, sizeof ratioText, "%.1fx", baseline / time);
        }
        const long cycles = jsonNumber(rows.json, "cycles");
        const double perElementCycle = time * 1e9 / (static_cast<double>(size) * cycles);
        std::printf("%10ld  %-7s  %-8s  %6ld  %8.3f  %7.3f  %7.3f  %5.2fx  %10s  %6s  %7.3f  %7.3f  %5.2fx  %8.1f  %6.2f\n",
                    size, kind, scanName(levels[l]), cycles, time, median(rows.walls), floor, time / floor, baselineText,
                    ratioText, sort, median(runs.sortWalls), time / sort, rows.peak / 1024.0, perElementCycle);
        char aim[256];
        if (std::strcmp(kind, "random") == 0)
            std::snprintf(aim, sizeof aim,
                          "%10ld  %-7s  %-8s  %.2fx GNU sort's time (aim at most 0.2x), %.2f ns/e/c (aim at most 10 "
                          "without vbmi2)",
                          size, kind, scanName(levels[l]), time / sort, perElementCycle);
        else
            std::snprintf(aim, sizeof aim, "%10ld  %-7s  %-8s  %.2fx GNU sort's time (aim at most 0.5x)", size, kind,
                          scanName(levels[l]), time / sort);
        aims.push_back(aim);
    }
}

// The table of the two-way merge at each level against the floor and the baselines, then its aims.
void engineTable(const Options &options, const std::vector<ScanLevel> &levels, const fs::path &scratch) {
    std::vector<std::string> aims;
    std::printf("%10s  %-7s  %-8s  %6s  %8s  %7s  %7s  %6s  %10s  %6s  %7s  %7s  %6s  %8s  %6s\n", "size", "file", "scan",
                "cycles", "engine s", "wall s", "floor s", "/floor", "baseline s", "x", "sort s", "wall s", "/sort",
                "peak MiB", "ns/e/c");
    for (long size : options.sizes) {
        for (const char *kind : {"random", "reverse"}) {
            const fs::path dir = scratch / (std::to_string(size) + "-" + kind);
            const FileRuns runs = measureFile(dir, kind, size, levels, options);
            printFileRows(dir, kind, size, levels, runs, options.withBaseline, aims);
            std::fflush(stdout);
            fs::remove_all(dir);
        }
    }
    std::printf("(medians of %d runs, each program in turn; seconds of processor time (user + system) unless marked "
                "wall; x = baseline / engine; ns/e/c = engine nanoseconds per element per cycle; counts and output "
                "bytes %s)\n",
                options.runs, options.withBaseline ? "identical to the baseline's" : "not compared");
    std::printf("\nThe aims of the two-way merge, on %s:\n", processorName().c_str());
    for (const std::string &aim : aims) std::printf("%s\n", aim.c_str());
}

} // namespace

int main(int argc, char *argv[]) {
    const Options options = parseOptions(argc, argv);
    const std::vector<ScanLevel> levels = levelsToRun(options);
    std::printf("processor: %s; scans it has: ", processorName().c_str());
    for (const ScanLevel level : MyFile::availableScans())
        std::printf("%s%s", scanName(level), level == MyFile::bestScan() ? " (the default)\n" : ", ");

    char pattern[] = "/tmp/nmsort-perf-XXXXXX";
    if (!mkdtemp(pattern)) die("cannot make a scratch directory");
    const fs::path scratch = pattern;
    if (!options.onlyMethods) engineTable(options, levels, scratch);
    if (options.withMethods || options.onlyMethods) methodsTable(options.sizes, options.runs, scratch);
    fs::remove_all(scratch);
    return 0;
}
