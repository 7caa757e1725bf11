// The engine's methods against the models of method_model.h: the statistics, every file after
// every pass and the data file's bytes, on random files of many shapes. The seed is printed with
// every failure; set NMSORT_SEED to replay one.

#include "benchmark.h"
#include "file.h"
#include "method_model.h"
#include "reference.h"
#include "sections.h"
#include "tempdir.h"

#include <algorithm>
#include <climits>
#include <map>
#include <random>

namespace {

std::uint64_t seedFromEnvironment(std::uint64_t fallback) {
    const char *text = std::getenv("NMSORT_SEED");
    return text ? std::strtoull(text, nullptr, 10) : fallback;
}

// A small data file of one of several shapes: narrow values with many ties, the whole 32-bit
// range with its ends, sorted, descending, a few distinct values, ascending stretches.
std::vector<long long> randomElements(std::mt19937_64 &rng, int maxLength = 200) {
    const int length = static_cast<int>(rng() % 4 == 0 ? rng() % 12 : rng() % (maxLength + 1));
    std::vector<long long> values(length);
    const auto wide = [&]() -> long long {
        switch (rng() % 8) {
        case 0: return INT_MIN;
        case 1: return INT_MAX;
        default: return std::uniform_int_distribution<long long>(INT_MIN, INT_MAX)(rng);
        }
    };
    const long long few[] = {INT_MIN, -1, 0, 7, INT_MAX};
    const int shape = static_cast<int>(rng() % 7);
    for (long long &value : values) {
        switch (shape) {
        case 0: value = static_cast<long long>(rng() % 7) - 3; break;
        case 1: value = few[rng() % 3 + (rng() % 2) * 2]; break;
        default: value = rng() % 2 ? wide() : static_cast<long long>(rng() % 50); break;
        }
    }
    if (shape == 2) std::sort(values.begin(), values.end());
    if (shape == 3) std::sort(values.rbegin(), values.rend());
    if (shape == 4) // ascending stretches of random lengths, whose ends often meet the next ones
        for (std::size_t i = 0; i < values.size();) {
            const std::size_t end = std::min(values.size(), i + 1 + rng() % 12);
            std::sort(values.begin() + static_cast<long>(i), values.begin() + static_cast<long>(end));
            i = end;
        }
    if (shape == 5 && values.size() > 1) { // sorted, then a few swaps
        std::sort(values.begin(), values.end());
        for (int swaps = static_cast<int>(rng() % 4); swaps > 0; --swaps)
            std::swap(values[rng() % values.size()], values[rng() % values.size()]);
    }
    return values;
}

// The counts a pass event carries too.
std::string counts(const ModelStats &stats) {
    return "reads " + std::to_string(stats.reads) + ", compares " + std::to_string(stats.compares) +
           ", elements read " + std::to_string(stats.elementsRead) + ", written " + std::to_string(stats.elementsWritten);
}

std::string describe(const ModelStats &stats) { return "cycles " + std::to_string(stats.cycles) + ", " + counts(stats); }

std::string describe(const ModelPass &pass) {
    std::string text = (pass.merge ? "merge " : "distribution ") + std::to_string(pass.cycle) + " (" +
                       counts(pass.soFar) + ")";
    for (const ModelFile &file : pass.files) text += "; " + file.name + ":" + asText(file.elements);
    return text;
}

// Where two sorts' passes first differ, or "" when they are alike in every pass, file and count.
std::string firstDifference(const std::vector<ModelPass> &seen, const std::vector<ModelPass> &expected) {
    for (std::size_t p = 0; p < std::max(seen.size(), expected.size()); ++p) {
        if (p >= seen.size()) return "pass " + std::to_string(p) + " missing, expected " + describe(expected[p]);
        if (p >= expected.size()) return "pass " + std::to_string(p) + " not expected: " + describe(seen[p]);
        const ModelPass &a = seen[p], &b = expected[p];
        bool same = a.cycle == b.cycle && a.merge == b.merge && a.files.size() == b.files.size() &&
                    counts(a.soFar) == counts(b.soFar);
        for (std::size_t f = 0; same && f < a.files.size(); ++f)
            same = a.files[f].name == b.files[f].name && a.files[f].elements == b.files[f].elements;
        if (!same) return "pass " + std::to_string(p) + "\n  seen:     " + describe(a) + "\n  expected: " + describe(b);
    }
    return "";
}

// One sort by the engine: its outcome, its passes as reported, its statistics, the data file's bytes.
struct EngineSort {
    Status status;
    std::vector<ModelPass> passes;
    ModelStats stats;
    std::string bytes;
};

EngineSort engineSort(const SortMethod &method, const std::vector<long long> &values, bool steps = false) {
    writeBytes("data", asText(values));
    EngineSort result;
    File engine;
    engine.setName("data");
    engine.setMethod(method);
    SortControl control;
    control.passDone = [&](const PassEvent &event) {
        ModelPass pass{event.cycle, event.phase == Phase::Merge, {},
                       {0, event.reads, event.compares, event.elementsRead, event.elementsWritten}};
        for (const PassFile &file : event.files) {
            ModelFile seen{file.name, {}};
            const Status read = visitSections(file.descriptor, file.name,
                                              [&](std::int32_t value, bool) { seen.elements.push_back(value); });
            if (!read.isOk()) seen.name += " (" + read.message() + ")";
            pass.files.push_back(seen);
        }
        result.passes.push_back(pass);
    };
    if (steps) control.step = [](const SortStep &) {};
    engine.setControl(control);
    result.status = engine.newSort();
    result.stats = {engine.getCycleCount(), engine.getReads(), engine.getCompares(), engine.getElementsRead(),
                    engine.getElementsWritten()};
    result.bytes = readBytes("data");
    return result;
}

ModelSort modelSort(const SortMethod &method, const std::vector<long long> &values) {
    const int memory = method.runs == RunKind::Replacement ? method.memory : 0;
    return method.merge == MergeKind::Balanced ? modelBalanced(values, method.ways, memory)
                                               : modelPolyphase(values, method.ways, memory);
}

// Checks a sort by the engine against the model; true when they agree.
bool agreesWithModel(const EngineSort &seen, const ModelSort &expected) {
    EXPECT_TRUE(seen.status.isOk()) << seen.status.message();
    EXPECT_EQ(describe(seen.stats), describe(expected.stats));
    const std::string difference = firstDifference(seen.passes, expected.passes);
    EXPECT_EQ(difference, "");
    EXPECT_EQ(seen.bytes, asText(expected.sorted));
    return seen.status.isOk() && describe(seen.stats) == describe(expected.stats) && difference.empty() &&
           seen.bytes == asText(expected.sorted);
}

int sectionsOf(const std::vector<long long> &values) {
    int count = values.empty() ? 0 : 1;
    for (std::size_t i = 1; i < values.size(); ++i) count += values[i] < values[i - 1];
    return count;
}

std::string nameOf(const SortMethod &method) {
    return std::string(method.merge == MergeKind::Balanced ? "Balanced" : "Polyphase") + std::to_string(method.ways) +
           (method.runs == RunKind::Natural ? "Natural" : "Replacement" + std::to_string(method.memory));
}

TEST(MethodModelTest, BalancedTwoWayNaturalAgreesWithTheReferenceSort) {
    const std::uint64_t seed = seedFromEnvironment(20260301);
    std::mt19937_64 rng(seed);
    for (int file = 0; file < 3000; ++file) {
        const std::vector<long long> values = randomElements(rng, 300);
        const ModelSort model = modelBalanced(values, 2);
        const ReferenceSort reference = referenceSort(values);
        SCOPED_TRACE("seed " + std::to_string(seed) + ", file " + std::to_string(file) + ":" + asText(values));
        ASSERT_EQ(model.sorted, reference.sorted);
        ASSERT_EQ(model.stats.cycles, reference.cycles);
        ASSERT_EQ(model.stats.compares, reference.compares);
    }
}

// Every method against its model, one instance per method.
class MethodsTest : public TempDirTest, public ::testing::WithParamInterface<SortMethod> {};

TEST_P(MethodsTest, EngineSortsRandomFilesExactlyAsTheModel) {
    const SortMethod method = GetParam();
    const std::uint64_t seed = seedFromEnvironment(20260302);
    std::seed_seq sequence{seed, static_cast<std::uint64_t>(method.merge), static_cast<std::uint64_t>(method.ways),
                           static_cast<std::uint64_t>(method.runs == RunKind::Natural ? 0 : method.memory)};
    std::mt19937_64 rng(sequence);
    for (int file = 0; file < 12; ++file) {
        const std::vector<long long> values = randomElements(rng);
        SCOPED_TRACE(method.describe() + ", seed " + std::to_string(seed) + ", file " + std::to_string(file) + ":" +
                     asText(values));
        if (!agreesWithModel(engineSort(method, values), modelSort(method, values))) return;
    }
}

// The steps of a sort told in the words of ModelTrace, and a check that each step's counts
// include the step itself and nothing after it.
struct StepTrace {
    std::vector<std::string> distribution, merges, selection;
    std::string countingFault;
};

StepTrace traceOf(const std::vector<SortStep> &steps) {
    StepTrace trace;
    const auto said = [](std::int32_t value, std::int64_t run) { return std::to_string(value) + "/" + std::to_string(run); };
    const auto joined = [](const std::vector<std::int64_t> &values) {
        std::string text;
        for (std::size_t i = 0; i < values.size(); ++i) text += (i ? "," : "") + std::to_string(values[i]);
        return text;
    };
    SortStep before; // the counts before the first step are all 0
    // Each pass writes its files from their start: the place of each element moved into one is
    // the number the pass has moved into it before.
    std::map<int, std::int64_t> placeIn;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const SortStep &step = steps[i];
        const bool fromFile = step.file != SortStep::kMemory, toFile = step.otherFile != SortStep::kMemory;
        if (step.kind == SortStep::Kind::PassStart) placeIn.clear();
        if (step.kind == SortStep::Kind::Move && toFile && trace.countingFault.empty() &&
            step.otherPlace != placeIn[step.otherFile]++)
            trace.countingFault = "step " + std::to_string(i) + " moves an element to place " +
                                  std::to_string(step.otherPlace) + " of file " + std::to_string(step.otherFile) +
                                  ", which holds " + std::to_string(placeIn[step.otherFile] - 1) + " so far";
        const bool move = step.kind == SortStep::Kind::Move, compare = step.kind == SortStep::Kind::Compare;
        const std::int64_t reads = step.reads - before.reads, compares = step.compares - before.compares,
                           read = step.elementsRead - before.elementsRead,
                           written = step.elementsWritten - before.elementsWritten;
        if (trace.countingFault.empty() &&
            (compares != (compare && step.counted ? 1 : 0) || read != (move && fromFile ? 1 : 0) ||
             written != (move && toFile ? 1 : 0) || (reads != 0 && step.kind != SortStep::Kind::PassStart)))
            trace.countingFault = "step " + std::to_string(i) + " of kind " + std::to_string(static_cast<int>(step.kind)) +
                                  " adds " + std::to_string(compares) + " compares, " + std::to_string(reads) +
                                  " reads, " + std::to_string(read) + " read, " + std::to_string(written) + " written";
        before = step;
        switch (step.kind) {
        case SortStep::Kind::PassStart:
            if (step.phase == Phase::Distribute)
                trace.distribution.push_back("pass distribute " + std::to_string(step.cycle));
            else
                trace.distribution.push_back("pass merge " + std::to_string(step.cycle) + " runs " + joined(step.fileRuns) +
                                             " dummies " + joined(step.fileDummies));
            break;
        case SortStep::Kind::Level:
            trace.distribution.push_back("level " + std::to_string(step.level) + " runs " + joined(step.fileRuns) +
                                         " dummies " + joined(step.fileDummies));
            break;
        case SortStep::Kind::RunStart:
            if (step.phase == Phase::Distribute) {
                trace.distribution.push_back("run " + std::to_string(step.run) + " " + std::to_string(step.value) + " to " +
                                             std::to_string(step.otherFile));
            } else {
                std::string heads;
                for (const SortStep::Head &head : step.inputs)
                    heads += (heads.empty() ? "" : ",") + std::to_string(head.file) + "@" + std::to_string(head.place) +
                             "=" + (head.present ? std::to_string(head.value) : "-");
                trace.merges.push_back("run " + std::to_string(step.run) + " to " + std::to_string(step.otherFile) +
                                       " inputs " + heads);
            }
            break;
        case SortStep::Kind::Tournament:
            (step.phase == Phase::Distribute ? trace.selection : trace.merges)
                .push_back("tournament " + std::to_string(step.leaves));
            break;
        case SortStep::Kind::Compare: {
            const std::string side = step.outcome ? " left" : " right";
            if (step.reason == SortStep::Reason::Choice)
                trace.merges.push_back("match " + std::to_string(step.node) + " " + std::to_string(step.value) + " " +
                                       std::to_string(step.otherValue) + side);
            else if (step.reason == SortStep::Reason::Tournament)
                trace.selection.push_back("match " + std::to_string(step.node) + " " + std::to_string(step.place) + ":" +
                                          said(step.value, step.run) + " " + std::to_string(step.otherPlace) + ":" +
                                          said(step.otherValue, step.otherRun) + side);
            else if (step.reason == SortStep::Reason::RunTest)
                trace.selection.push_back("runtest " + std::to_string(step.value) + " " + std::to_string(step.run));
            break;
        }
        case SortStep::Kind::Move:
            if (step.node == 0) break;
            if (step.otherFile == SortStep::kMemory)
                trace.selection.push_back("enter " + std::to_string(step.node) + " " + said(step.value, step.run));
            else if (step.file == SortStep::kMemory)
                trace.selection.push_back("winner " + std::to_string(step.node) + " " + said(step.value, step.run) +
                                          (step.outcome ? " last" : " more"));
            else
                trace.merges.push_back("winner " + std::to_string(step.node) + " " + std::to_string(step.value) +
                                       (step.outcome ? " last" : " more"));
            break;
        case SortStep::Kind::Dummy:
            trace.merges.push_back((step.outcome ? "dummy out " : "dummy ") + std::to_string(step.file));
            break;
        case SortStep::Kind::WriteStart:
        case SortStep::Kind::Replace:
            break;
        }
    }
    return trace;
}

// Where two lists of lines first differ, or "".
std::string firstDifference(const std::vector<std::string> &seen, const std::vector<std::string> &expected) {
    for (std::size_t i = 0; i < std::max(seen.size(), expected.size()); ++i) {
        const std::string a = i < seen.size() ? seen[i] : "(none)", b = i < expected.size() ? expected[i] : "(none)";
        if (a != b) return "line " + std::to_string(i) + "\n  seen:     " + a + "\n  expected: " + b;
    }
    return "";
}

// The steps say what the algorithms of docs/methods.md do, event by event, as the model does it:
// each pass's start and the runs its files hold, the polyphase levels, every run handed out or
// merged, every tournament, match, winner and dummy run, and replacement selection's memory; and
// each step's counts take in that step.
TEST_P(MethodsTest, StepsTellWhatTheModelDoesAndCountAsTheyGo) {
    const SortMethod method = GetParam();
    const std::uint64_t seed = seedFromEnvironment(20260304);
    std::seed_seq sequence{seed, static_cast<std::uint64_t>(method.merge), static_cast<std::uint64_t>(method.ways),
                           static_cast<std::uint64_t>(method.runs == RunKind::Natural ? 0 : method.memory)};
    std::mt19937_64 rng(sequence);
    for (int file = 0; file < 5; ++file) {
        const std::vector<long long> values = randomElements(rng, 80);
        SCOPED_TRACE(method.describe() + ", seed " + std::to_string(seed) + ", file " + std::to_string(file) + ":" +
                     asText(values));
        writeBytes("data", asText(values));
        File engine;
        engine.setName("data");
        engine.setMethod(method);
        std::vector<SortStep> steps;
        SortControl control;
        control.step = [&](const SortStep &step) { steps.push_back(step); };
        engine.setControl(control);
        ASSERT_TRUE(engine.newSort().isOk());
        ModelTrace expected;
        const int memory = method.runs == RunKind::Replacement ? method.memory : 0;
        if (method.merge == MergeKind::Balanced)
            modelBalanced(values, method.ways, memory, &expected);
        else
            modelPolyphase(values, method.ways, memory, &expected);
        const StepTrace seen = traceOf(steps);
        ASSERT_EQ(seen.countingFault, "");
        ASSERT_EQ(firstDifference(seen.distribution, expected.distribution), "");
        ASSERT_EQ(firstDifference(seen.merges, expected.merges), "");
        ASSERT_EQ(firstDifference(seen.selection, expected.selection), "");
        // The last step's counts are the sort's.
        ASSERT_FALSE(steps.empty());
        EXPECT_EQ(steps.back().compares, engine.getCompares());
        EXPECT_EQ(steps.back().reads, engine.getReads());
        EXPECT_EQ(steps.back().elementsRead, engine.getElementsRead());
        EXPECT_EQ(steps.back().elementsWritten, engine.getElementsWritten());
    }
}

std::vector<SortMethod> everyMethod() {
    std::vector<SortMethod> methods;
    for (MergeKind merge : {MergeKind::Balanced, MergeKind::Polyphase}) {
        const std::vector<int> ways = merge == MergeKind::Balanced ? std::vector<int>{2, 3, 4, 5, 7, 8, 16}
                                                                   : std::vector<int>{2, 3, 4, 5, 7, 15};
        for (int k : ways) {
            methods.push_back(SortMethod{merge, k, RunKind::Natural, SortMethod::kDefaultMemory});
            for (int memory : {2, 3, 5, 7, 16, 1000}) methods.push_back(SortMethod{merge, k, RunKind::Replacement, memory});
        }
    }
    return methods;
}

INSTANTIATE_TEST_SUITE_P(EveryMethod, MethodsTest, ::testing::ValuesIn(everyMethod()),
                         [](const ::testing::TestParamInfo<SortMethod> &info) { return nameOf(info.param); });

class TwoWayPathsTest : public TempDirTest {};

// A larger file: wide random values, three distinct ones, or `stretches` ascending stretches.
std::vector<long long> largeElements(std::mt19937_64 &rng, std::size_t length, int stretches) {
    std::vector<long long> values(length);
    for (long long &value : values)
        value = stretches < 0 ? static_cast<long long>(rng() % 3) * 1000000000LL
                              : std::uniform_int_distribution<long long>(INT_MIN, INT_MAX)(rng);
    for (int s = 0; s < stretches; ++s)
        std::sort(values.begin() + static_cast<long>(length * s / stretches),
                  values.begin() + static_cast<long>(length * (s + 1) / stretches));
    return values;
}

// The two-way natural merge takes its fast passes unless a step observer is set. Both must agree
// with the model, and so with each other, in every file after every pass and every count, also
// across the readers' batches of 512 elements and blocks of 256 KiB. The element-by-element way
// reads the processor clock at each step, so the largest files go the fast way only.
TEST_F(TwoWayPathsTest, FastAndElementByElementPathsAgreeWithTheModel) {
    const std::uint64_t seed = seedFromEnvironment(20260303);
    std::mt19937_64 rng(seed);
    const SortMethod twoWay = SortMethod::balanced(2);
    const struct {
        std::size_t length;
        int stretches; // -1: three distinct values; 0: random
        bool bothWays;
    } large[] = {{1500, 0, true}, {1500, -1, true}, {52000, 2, true}, // each half about 280 KiB of text
                 {100000, 0, false}, {100000, -1, false}, {100000, 20, false}};
    const int smallFiles = 40;
    for (int file = 0; file < smallFiles + static_cast<int>(std::size(large)); ++file) {
        const bool small = file < smallFiles;
        const std::vector<long long> values =
            small ? randomElements(rng) : largeElements(rng, large[file - smallFiles].length, large[file - smallFiles].stretches);
        SCOPED_TRACE("seed " + std::to_string(seed) + ", file " + std::to_string(file) + " of " +
                     std::to_string(values.size()) + " elements" + (small ? ":" + asText(values) : ""));
        const EngineSort fast = engineSort(twoWay, values, false);
        ASSERT_TRUE(agreesWithModel(fast, modelBalanced(values, 2)));
        if (!small && !large[file - smallFiles].bothWays) continue;
        const EngineSort general = engineSort(twoWay, values, true);
        ASSERT_TRUE(general.status.isOk()) << general.status.message();
        ASSERT_EQ(describe(general.stats), describe(fast.stats));
        ASSERT_EQ(firstDifference(general.passes, fast.passes), "");
        ASSERT_EQ(general.bytes, fast.bytes);
    }
}

// Files whose passes write so many runs of many bytes that their notes go to a file: a descending
// file (each merge's sections apart, copied by their notes), and short ascending stretches of
// wide values (whose merges take every element). They sort exactly as the model does.
TEST_F(TwoWayPathsTest, RunsNotedBeyondMemoryAgreeWithTheModel) {
    const std::uint64_t seed = seedFromEnvironment(20270103);
    std::mt19937_64 rng(seed);
    std::vector<long long> descending(300000);
    for (std::size_t i = 0; i < descending.size(); ++i) descending[i] = static_cast<long long>(descending.size() - i);
    for (const std::vector<long long> &values : {descending, largeElements(rng, 300000, 40000)}) {
        SCOPED_TRACE("seed " + std::to_string(seed) + ", first element " + std::to_string(values[0]));
        ASSERT_TRUE(agreesWithModel(engineSort(SortMethod::balanced(2), values, false), modelBalanced(values, 2)));
    }
}

// The other methods on files of many batches and blocks: the merge loops that take elements
// from the readers' batches directly, and hand over to the readers at a batch's or a block's end,
// must still do exactly what the model does.
TEST_F(TwoWayPathsTest, OtherMethodsOnLargeFilesAgreeWithTheModel) {
    const std::uint64_t seed = seedFromEnvironment(20261217);
    std::mt19937_64 rng(seed);
    const std::vector<SortMethod> methods = {
        SortMethod::balanced(3),  SortMethod::balanced(16), SortMethod::polyphase(4),
        SortMethod::polyphase(15), SortMethod::balanced(5, RunKind::Replacement, 1000),
        SortMethod::polyphase(7, RunKind::Replacement, 100)};
    for (const int stretches : {0, -1, 30}) {
        const std::vector<long long> values = largeElements(rng, 60000, stretches);
        for (const SortMethod &method : methods) {
            SCOPED_TRACE("seed " + std::to_string(seed) + ", " + method.describe() + ", stretches " +
                         std::to_string(stretches));
            ASSERT_TRUE(agreesWithModel(engineSort(method, values, false), modelSort(method, values)));
        }
    }
}

// Files on which one input of a merge wins many times in a row, so that its elements go out
// against the runner-up without replaying its path, for trees of every shape (a leaf one level up
// for 3, 5, 6, 7, 9, 12, 14 and 15 inputs): few distinct values (equal keys go to the lowest input
// first), blocks each wholly below the one before (runs that follow each other), and stretches of
// one value among random ones, so that windows of both kinds alternate.
TEST_F(TwoWayPathsTest, TournamentsThatLetOneInputWinInARowAgreeWithTheModel) {
    const std::uint64_t seed = seedFromEnvironment(20270103);
    std::mt19937_64 rng(seed);
    const std::vector<SortMethod> methods = {
        SortMethod::balanced(3),  SortMethod::balanced(6),  SortMethod::balanced(7),
        SortMethod::balanced(12), SortMethod::balanced(16), SortMethod::polyphase(3),
        SortMethod::polyphase(5), SortMethod::polyphase(9), SortMethod::polyphase(14),
        SortMethod::balanced(5, RunKind::Replacement, 7), SortMethod::polyphase(15, RunKind::Replacement, 300)};
    const std::size_t length = 20000;
    for (const int shape : {0, 1, 2}) {
        std::vector<long long> values(length);
        if (shape == 0) {
            for (long long &value : values) value = static_cast<long long>(rng() % 4);
        } else if (shape == 1) {
            long long base = 1000000000;
            for (std::size_t start = 0; start < length;) {
                const std::size_t end = std::min(length, start + 1 + rng() % 300);
                base -= 1000;
                for (std::size_t i = start; i < end; ++i) values[i] = base + static_cast<long long>(rng() % 1000);
                std::sort(values.begin() + static_cast<long>(start), values.begin() + static_cast<long>(end));
                start = end;
            }
        } else {
            for (std::size_t i = 0; i < length; ++i)
                values[i] = (i / 700) % 2 ? 5 : static_cast<long long>(rng() % 10);
        }
        for (const SortMethod &method : methods) {
            SCOPED_TRACE("seed " + std::to_string(seed) + ", " + method.describe() + ", shape " + std::to_string(shape));
            ASSERT_TRUE(agreesWithModel(engineSort(method, values, false), modelSort(method, values)));
        }
    }
}

class MethodEdgeTest : public TempDirTest {};

// Small files at the edges, for each kind of method: the model's passes, and the facts that hold
// whatever the passes are.
TEST_F(MethodEdgeTest, EdgeFilesSortWithTheModelsCountsAndPlainFacts) {
    const struct {
        const char *name;
        std::vector<long long> values;
    } cases[] = {
        {"empty", {}},
        {"one element", {-5}},
        {"all equal", {4, 4, 4, 4, 4, 4, 4}},
        {"already sorted", {-3, -1, 0, 0, 2, 9, 11, 40}},
        {"descending", {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, -1}},
        {"32-bit extremes", {2147483647, -2147483648, 0, 2147483647, -1, -2147483648, 1, 2147483647}},
        // Values on both sides of each change of digit count, where the keys change their form.
        {"edges of digit counts",
         {99999999, 100000000, -100000000, 9, -99999999, 10, 0, -10, 999999999, -9, 1000000000, 100000000, 99,
          -1000000000, 100, 99999999, -999999999, 12345678, 12345679, -12345679, 10, 9}},
        {"fewer sections than ways", {5, 6, 7, 1, 2, 3, 0}},
        // Five sections, the last of which continues the file a polyphase distribution puts it on
        // (the second with 2 ways, the first with 4), so that the place gets a dummy run back.
        {"last run joins the one before", {1, 2, 0, -1, 10, -5, 20, 3}},
    };
    for (MergeKind merge : {MergeKind::Balanced, MergeKind::Polyphase}) {
        for (int ways : {2, 4}) {
            for (int memory : {0, 3}) {
                const SortMethod method{merge, ways, memory ? RunKind::Replacement : RunKind::Natural, memory ? memory : 1000};
                for (const auto &edge : cases) {
                    SCOPED_TRACE(method.describe() + ", " + edge.name);
                    const EngineSort seen = engineSort(method, edge.values);
                    ASSERT_TRUE(agreesWithModel(seen, modelSort(method, edge.values)));

                    std::vector<long long> sorted = edge.values;
                    std::sort(sorted.begin(), sorted.end());
                    const long long n = static_cast<long long>(sorted.size());
                    const long long cycles = seen.stats.cycles;
                    EXPECT_EQ(seen.bytes, asText(sorted));
                    EXPECT_GE(cycles, 1);
                    EXPECT_EQ(seen.stats.reads, merge == MergeKind::Balanced ? (1 + ways) * cycles : 1 + ways + (cycles - 1));
                    EXPECT_EQ(seen.stats.elementsRead, seen.stats.elementsWritten);
                    if (merge == MergeKind::Balanced) {
                        EXPECT_EQ(seen.stats.elementsRead, 2 * n * cycles);
                    }
                    // At most `ways` runs take one cycle, or one phase.
                    if (memory ? n <= memory : sectionsOf(edge.values) <= ways) {
                        EXPECT_EQ(cycles, 1);
                    }
                    // One natural section is copied out and back: a test after each element but the last, twice.
                    if (!memory && sectionsOf(edge.values) <= 1) {
                        EXPECT_EQ(seen.stats.compares, 2 * std::max(n - 1, 0LL));
                    }
                }
            }
        }
    }
}

// A descending file of n elements has n natural sections and ceil(n / M) replacement runs, each
// wholly below the one before, so no runs join, and each balanced cycle merges K of them into one:
// the cycles are the least c >= 1 with K^c >= the runs.
TEST_F(MethodEdgeTest, DescendingFilesTakeTheLeastCyclesThatReduceTheirRunsToOne) {
    for (long long n : {1, 2, 3, 5, 8, 9, 27, 28, 100, 256, 257, 1000}) {
        std::vector<long long> values, sorted;
        for (long long i = 1; i <= n; ++i) {
            values.push_back(n + 1 - i);
            sorted.push_back(i);
        }
        for (int ways : {2, 3, 5, 16}) {
            for (int memory : {0, 2, 5, 16}) {
                const long long runs = memory ? (n + memory - 1) / memory : n;
                long long cycles = 1;
                for (long long reach = ways; reach < runs; reach *= ways) ++cycles;
                const SortMethod method{MergeKind::Balanced, ways, memory ? RunKind::Replacement : RunKind::Natural,
                                        memory ? memory : 1000};
                SCOPED_TRACE(method.describe() + ", " + std::to_string(n) + " descending");
                const EngineSort seen = engineSort(method, values);
                ASSERT_TRUE(seen.status.isOk()) << seen.status.message();
                EXPECT_EQ(seen.stats.cycles, cycles);
                EXPECT_EQ(seen.bytes, asText(sorted));
            }
        }
    }
}

// Files whose elements are all equal are one section, and one run of replacement selection
// (each element read is no smaller than the one written out): every method sorts them in one
// cycle, or one phase, exactly as its model counts, with the file as it was.
TEST_F(MethodEdgeTest, FilesOfEqualValuesTakeOneCycleWithEveryMethod) {
    std::vector<SortMethod> methods;
    for (const RunKind runs : {RunKind::Natural, RunKind::Replacement}) {
        for (const int memory : runs == RunKind::Natural ? std::vector<int>{1000} : std::vector<int>{2, 3, 1000}) {
            for (const int ways : {2, 3, 16}) methods.push_back(SortMethod::balanced(ways, runs, memory));
            for (const int ways : {2, 3, 15}) methods.push_back(SortMethod::polyphase(ways, runs, memory));
        }
    }
    for (const long long n : {1LL, 2LL, 7LL, 1001LL}) {
        for (const long long value : {-7LL, 2147483647LL}) {
            const std::vector<long long> values(static_cast<std::size_t>(n), value);
            for (const SortMethod &method : methods) {
                SCOPED_TRACE(method.describe() + ", " + std::to_string(n) + " times " + std::to_string(value));
                const EngineSort seen = engineSort(method, values);
                ASSERT_TRUE(agreesWithModel(seen, modelSort(method, values)));
                EXPECT_EQ(seen.stats.cycles, 1);
                EXPECT_EQ(seen.bytes, asText(values));
            }
        }
    }
}

// The engine itself checks the method, whichever front end set it: a one-way merge would never
// end, and the others have no files or memory to work with. Nothing is written, not even by a
// benchmark or a comparison, which would write "tmp" first.
TEST_F(MethodEdgeTest, TheEngineRefusesAMethodOutOfRangeBeforeItWritesAnything) {
    const std::string balancedWays = "the number of ways of a balanced merge must be from 2 to 16";
    const std::string polyphaseWays = "the number of ways of a polyphase merge must be from 2 to 15";
    const std::string memory = "the memory of replacement runs must be from 2 to 10000000 elements";
    const std::vector<std::pair<SortMethod, std::string>> cases = {
        {SortMethod::balanced(1), balancedWays},
        {SortMethod::balanced(17), balancedWays},
        {SortMethod::balanced(0, RunKind::Replacement, 100), balancedWays},
        {SortMethod::polyphase(1), polyphaseWays},
        {SortMethod::polyphase(16), polyphaseWays},
        {SortMethod::polyphase(-3, RunKind::Replacement, 100), polyphaseWays},
        {SortMethod::balanced(2, RunKind::Replacement, 1), memory},
        {SortMethod::polyphase(3, RunKind::Replacement, 0), memory},
        {SortMethod::balanced(4, RunKind::Replacement, 10000001), memory},
    };
    const std::string input = " 5 1 4 2 3 9 8 7";
    for (const auto &[method, message] : cases) {
        for (const bool steps : {false, true}) {
            SCOPED_TRACE(method.describe() + (steps ? ", step by step" : ""));
            writeBytes("data", input);
            File engine;
            engine.setName("data");
            engine.setMethod(method);
            int passes = 0;
            SortControl control;
            control.passDone = [&](const PassEvent &) { ++passes; };
            if (steps) control.step = [](const SortStep &) {};
            engine.setControl(control);
            const Status status = engine.newSort();
            EXPECT_EQ(status.code(), Status::Code::Failed);
            EXPECT_EQ(status.message(), message);
            EXPECT_EQ(passes, 0);
            EXPECT_EQ(readBytes("data"), input);

            EXPECT_EQ(runBenchmark(engine, {10}, {}).message(), message);
            EXPECT_EQ(runComparison(engine, {10}, {SortMethod(), method}, {}).message(), message);
            EXPECT_EQ(engine.getMethod(), method);
            // Only the data file is there.
            EXPECT_EQ(std::distance(std::filesystem::directory_iterator("."), {}), 1);
        }
    }
}

} // namespace
