// nmsort-cli sort: sorts a file and prints its statistics, as text or JSON, and with
// --trace every file each pass wrote.

#include "commands.h"

#include "arguments.h"
#include "benchmark.h"
#include "file.h"
#include "output.h"
#include "sections.h"

#include <string>
#include <vector>

namespace cli {
namespace {

const char *const kSortHelp = R"(Usage: nmsort-cli sort [FILE] [--merge balanced|polyphase] [--ways K]
                      [--runs natural|replacement] [--memory M] [--json] [--trace] [--sync]

Sorts FILE (default "tmp") and prints cycles, reads, compares, processor time, elements read
and written, and the method. Each merge writes the next version of FILE beside it and puts it
in FILE's place in one step.

Method (default: the two-way natural merge):
  --merge KIND   balanced (default): K auxiliary files; each cycle distributes the runs of FILE
                 to them in turn and merges one run of each at a time back, until one is left;
                 polyphase: K + 1 auxiliary files; one distribution spreads the runs over K of
                 them by the perfect (Fibonacci) distribution, and each phase merges into the
                 empty one until an input runs out
  --ways K       the number of files merged at once: 2 to 16 balanced, 2 to 15 polyphase
                 (default 2)
  --runs KIND    natural (default): the runs of the first distribution are the sections of FILE
                 as they stand; replacement: replacement selection with M elements of memory
                 makes them, about twice as long as M on random data
  --memory M     the elements of memory of replacement runs, 2 to 10000000 (default 1000)

Options:
  --json         print the statistics (and the passes, with --trace) as one JSON object
  --trace        print every file each pass wrote, with " |" between its sections
  --sync         flush each new version to the disk before it takes FILE's place, so that a
                 power cut also leaves FILE whole (slower)
  -h, --help     show this help
)";

// Prints each file a pass wrote, section by section: as text lines, or as JSON objects of the
// "passes" array. A file that cannot be read ends the trace with that failure.
class Tracer {
public:
    Tracer(bool json, bool polyphase) : asJson(json), phases(polyphase) {}

    // The sort calls this through passDone after each pass. A balanced sort labels its text lines
    // "cycle 1 distribute" and "cycle 1 merge", a polyphase one "distribute" and then "phase 1
    // merge". JSON takes no label: its objects carry the cycle number and the phase name as
    // separate members.
    void pass(const PassEvent &event) {
        // Once a file could not be read, later passes print nothing and the first failure is the
        // one kept. The callback returns nothing to the engine, so the sort itself goes on.
        if (!failed.isOk()) return;
        const char *phase = event.phase == Phase::Distribute ? "distribute" : "merge";
        // A polyphase sort distributes once, then merges in numbered phases.
        const std::string label = !phases ? "cycle " + std::to_string(event.cycle) + " " + phase
                                  : event.phase == Phase::Distribute ? std::string("distribute")
                                                                     : "phase " + std::to_string(event.cycle) + " merge";
        for (const PassFile &file : event.files) {
            std::string line;
            // The separator goes before an object, not after it, because nothing here knows which
            // file of the sort will be the last.
            if (asJson)
                line = std::string(passes++ ? ", " : "") + "{\"cycle\": " + std::to_string(event.cycle) +
                       ", \"phase\": \"" + phase + "\", \"file\": " + jsonString(file.name) + ", \"sections\": [";
            else
                line = label + " " + escapedName(file.name) + ":";
            // Tells whether a value has been seen yet. It cannot be replaced by a test for an
            // empty line, since line is emptied whenever a piece of it is printed.
            bool first = true;
            // In JSON the sections 3 7 and 2 build up as "[3", ", 7", "], [2": a value that starts
            // a section closes the one before it, and the first value only opens, whatever
            // startsSection says for it.
            const Status read = visitSections(file.descriptor, file.name, [&](std::int32_t value, bool startsSection) {
                if (asJson)
                    line += first ? "[" : startsSection ? "], [" : ", ";
                else if (startsSection)
                    line += " |";
                if (!asJson) line += ' ';
                line += std::to_string(value);
                first = false;
                // Printing in pieces of about 64 KiB keeps the memory bounded however large the
                // file is. A piece ends after a whole number and print adds nothing, so the pieces
                // join up without a trace.
                if (line.size() >= 65536) {
                    print(line);
                    line.clear();
                }
            });
            // Closes the open section, the sections array and the object; a file without elements
            // has no open section, so "]}" leaves "sections": []. This runs before the read status
            // is looked at, so a file that failed halfway still ends as balanced JSON.
            if (asJson) line += first ? "]}" : "]]}";
            else line += "\n";
            print(line);
            if (!read.isOk()) {
                failed = read;
                return;
            }
        }
    }
    // For sort to check once the engine is done, as a failed trace does not stop the engine.
    const Status &status() const { return failed; }

private:
    bool asJson;
    // True for a polyphase sort, whose merges are labelled as phases instead of cycles.
    bool phases;
    // Counts the JSON objects printed so far, one for each file and not for each pass. It lives
    // across calls of pass, so only the very first object goes without a comma.
    int passes = 0;
    Status failed;
};

} // namespace

// Parses, refuses what cannot run, sorts, then prints. Every way out goes through misuse, failure,
// success, showHelp or the stream check, which settle the exit status.
int sort(const std::vector<std::string> &args) {
    Arguments parsed;
    const std::string error = parseArguments(
        "sort", args, withMethod({{"json", 0, false}, {"trace", 0, false}, {"sync", 0, false}}), parsed);
    if (!error.empty()) return misuse(error);
    // An empty FILE argument stays empty here instead of becoming the default. The stream check is
    // skipped for it, and it is refused further down.
    const std::string name = parsed.positional.empty() ? File::kDataName : parsed.positional[0];
    // Before anything is said: not even a complaint, nor the help, may land in the file it sorts.
    if (!name.empty())
        if (const int refused = refuseStreamsOnto(name, "sort"); refused >= 0) return refused;
    // Comes before the method is checked, so --help is answered even beside a method that
    // parseMethod would refuse.
    if (parsed.help) return showHelp(kSortHelp);
    SortMethod method;
    if (const std::string wrong = parseMethod(parsed, method); !wrong.empty()) return misuse(wrong);
    if (parsed.positional.size() > 1)
        return misuse("unexpected argument " + quotedName(parsed.positional[1]) + ": sort takes one file");
    if (name.empty()) return misuse("the file name is empty");
    const bool json = parsed.has("json");
    const bool trace = parsed.has("trace");

    File engine;
    engine.setName(name);
    SortControl control;
    // The same flag the signal handler sets, which is how SIGINT, SIGTERM or SIGHUP reaches the
    // running sort.
    control.stop = &stopRequested;
    Tracer tracer(json, method.merge == MergeKind::Polyphase);
    if (trace) {
        // The callback holds tracer by reference, so tracer must stay alive until newSort has
        // returned.
        control.passDone = [&](const PassEvent &event) { tracer.pass(event); };
        // The object is opened before the sort because the passes are printed while it runs. Each
        // way out after newSort must then close it: the failure branch with "]}", the statistics
        // with "], " and their own brace.
        if (json) print("{\"passes\": [");
    }
    engine.setControl(control);
    engine.setSync(parsed.has("sync"));
    engine.setMethod(method);
    Status status = engine.newSort();
    // A failure of the sort outranks one of the trace. When only the trace failed, the sort has
    // succeeded, yet the command ends as a failure and prints no statistics.
    if (status.isOk() && !tracer.status().isOk()) status = tracer.status();
    if (!status.isOk()) {
        // Completes the JSON on standard output before the error goes to standard error.
        if (trace && json) print("]}\n");
        return failure(status);
    }
    const std::string cycles = std::to_string(engine.getCycleCount()), reads = std::to_string(engine.getReads()),
                      compares = std::to_string(engine.getCompares()), time = formatSeconds(engine.getTime()),
                      elementsRead = std::to_string(engine.getElementsRead()),
                      elementsWritten = std::to_string(engine.getElementsWritten());
    // With --trace this continues the object opened before the sort; without it, the object starts
    // here.
    if (json)
        print(std::string(trace ? "], " : "{") + "\"cycles\": " + cycles + ", \"reads\": " + reads +
              ", \"compares\": " + compares + ", \"time\": " + time + ", \"elements_read\": " + elementsRead +
              ", \"elements_written\": " + elementsWritten + ", \"method\": " + jsonString(method.describe()) + "}\n");
    else
        print("cycles: " + cycles + "\nreads: " + reads + "\ncompares: " + compares + "\ntime: " + time +
              "\nelements read: " + elementsRead + "\nelements written: " + elementsWritten +
              "\nmethod: " + method.describe() + "\n");
    // A sort that succeeded may still carry a message, which goes to standard error and so stays
    // out of the statistics or the JSON.
    warnOf(status);
    return success();
}

} // namespace cli
