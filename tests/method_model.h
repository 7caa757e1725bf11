#ifndef NMSORT_TESTS_METHOD_MODEL_H
#define NMSORT_TESTS_METHOD_MODEL_H

#include <cstddef>
#include <string>
#include <tuple>
#include <vector>

// Every sort method worked out in memory from its definition in docs/methods.md, file by file and
// element by element, with the statistics the engine must report and the contents of each file
// after each pass. Files are plain vectors; nothing here shares code with the engine.

struct ModelStats {
    long long cycles = 0;
    long long reads = 0;
    long long compares = 0;
    long long elementsRead = 0;
    long long elementsWritten = 0;
};

struct ModelFile {
    std::string name;
    std::vector<long long> elements;
};

// A pass as the engine reports it: its cycle (a polyphase phase; 0 for its distribution), whether
// it merged, the files it wrote, and the statistics at its end (of which a pass event tells all
// but the cycles).
struct ModelPass {
    long long cycle = 0;
    bool merge = false;
    std::vector<ModelFile> files;
    ModelStats soFar;
};

struct ModelSort {
    std::vector<long long> sorted;
    ModelStats stats;
    std::vector<ModelPass> passes;
};

// What the model does step by step, told as lines of text in the words of the engine's steps
// (control.h), so that the steps of a sort can be held against it. Files by their numbers in
// steps: 0 the data file, 1 to 16 the auxiliary files, 17 the next version, 18 memory.
//
// - passes, levels and runs handed out by distributions:
//     "pass distribute C", "pass merge C runs R0,R1,... dummies D0,D1,..." (by file number),
//     "level L runs ... dummies ...", "run R V to F" (a distribution's run R, first element V)
// - merges: "run R to F inputs F@P=V,F@P=-,..." (the inputs' heads, "-" for none),
//     "tournament L", "match J A B left|right" (A, B the heads from the left and right child),
//     "winner LEAF V last|more" (more: its section goes on), "dummy F", "dummy out F"
// - replacement selection: "enter LEAF V/RUN" (an element read into a slot; RUN 0 until its
//     test), "runtest V RUN", "tournament M", "match J S:V/RUN S:V/RUN left|right",
//     "winner LEAF V/RUN last|more" (more: the data file has another element)
// - before each winner leaves, its tournament ("J:I" for each node J that has a winner, I the
//     winning input or slot; leaves as "J=V" or "J=-"), and in replacement selection its memory
//     ("writing R: S=V/R ..." with "*" after the slots held for the next run).
//
// And the runs themselves: those of the first distribution, what each merge wrote (in order, over
// all passes), and how many dummy runs each of those merges took.
struct ModelTrace {
    std::vector<std::string> distribution;
    std::vector<std::string> merges;
    std::vector<std::string> selection;
    std::vector<std::string> trees;
    std::vector<std::string> memories;
    std::vector<std::vector<long long>> firstRuns;
    std::vector<std::vector<long long>> merged;
    std::vector<int> dummiesTaken;
    std::vector<long long> mergesPerPass; // runs each merge pass wrote, dummy runs included
    long long runsInPass = 0;
    int dummiesGiven = 0; // by the inputs of the merge about to start
};

namespace model {

using Elements = std::vector<long long>;

// A file being read: its elements and the place of the next one.
struct Reader {
    const Elements *file = nullptr;
    std::size_t at = 0;
    bool more() const { return at < file->size(); }
    long long head() const { return (*file)[at]; }
};

// Moves the section at the reader's place to `to`, with the test after each element moved that
// has another after it in its file.
inline void copySection(Reader &from, Elements &to, ModelStats &stats) {
    for (;;) {
        to.push_back((*from.file)[from.at++]);
        ++stats.elementsRead;
        ++stats.elementsWritten;
        if (!from.more()) return;
        ++stats.compares;
        if (from.head() < to.back()) return;
    }
}

inline std::string joined(const std::vector<long long> &values) {
    std::string text;
    for (std::size_t i = 0; i < values.size(); ++i) text += (i ? "," : "") + std::to_string(values[i]);
    return text;
}

inline void mergeInto(const std::vector<Reader *> &inputs, Elements &to, ModelStats &stats, ModelTrace *trace,
                      const std::vector<int> &ids, int out);

// Merges the current section of each input (numbered in the order given) into `to`. For the
// trace: the inputs' file numbers `ids` and the output's `out`.
inline void mergeSections(const std::vector<Reader *> &inputs, Elements &to, ModelStats &stats,
                          ModelTrace *trace = nullptr, const std::vector<int> &ids = {}, int out = 0) {
    const std::size_t start = to.size();
    if (trace) {
        trace->dummiesTaken.push_back(trace->dummiesGiven);
        trace->dummiesGiven = 0;
    }
    mergeInto(inputs, to, stats, trace, ids, out);
    if (trace) {
        trace->merged.emplace_back(to.begin() + static_cast<long>(start), to.end());
        if (!trace->mergesPerPass.empty()) ++trace->mergesPerPass.back();
    }
}

inline void mergeInto(const std::vector<Reader *> &inputs, Elements &to, ModelStats &stats, ModelTrace *trace,
                      const std::vector<int> &ids, int out) {
    const int count = static_cast<int>(inputs.size());
    // node[j]: the input that won at node j, or -1 for nobody; leaf count + i holds input i while
    // its section goes on.
    std::vector<int> node(2 * count, -1);
    int going = 0;
    for (int i = 0; i < count; ++i) {
        node[count + i] = inputs[i]->more() ? i : -1;
        going += inputs[i]->more();
    }
    if (trace) {
        std::string heads;
        for (int i = 0; i < count; ++i)
            heads += (i ? "," : "") + std::to_string(ids[i]) + "@" + std::to_string(inputs[i]->at) + "=" +
                     (inputs[i]->more() ? std::to_string(inputs[i]->head()) : "-");
        trace->merges.push_back("run " + std::to_string(++trace->runsInPass) + " to " + std::to_string(out) + " inputs " + heads);
    }
    const auto copyTheOneLeft = [&] {
        for (int i = 0; i < count; ++i)
            if (node[count + i] >= 0) return copySection(*inputs[i], to, stats);
    };
    if (going <= 1) return copyTheOneLeft();
    if (trace) trace->merges.push_back("tournament " + std::to_string(count));

    const auto play = [&](int j) {
        const int left = node[2 * j], right = node[2 * j + 1];
        if (left < 0 || right < 0) {
            node[j] = left < 0 ? right : left;
            return;
        }
        ++stats.compares;
        const long long a = inputs[left]->head(), b = inputs[right]->head();
        node[j] = (b < a || (b == a && right < left)) ? right : left;
        if (trace)
            trace->merges.push_back("match " + std::to_string(j) + " " + std::to_string(a) + " " + std::to_string(b) +
                                    (node[j] == left ? " left" : " right"));
    };
    for (int j = count - 1; j >= 1; --j) play(j);
    while (going > 1) {
        const int winner = node[1];
        Reader &input = *inputs[winner];
        if (trace) {
            std::string tree;
            for (int j = 1; j < 2 * count; ++j) {
                if (j >= count)
                    tree += " " + std::to_string(j) + "=" + (node[j] >= 0 ? std::to_string(inputs[node[j]]->head()) : "-");
                else if (node[j] >= 0)
                    tree += " " + std::to_string(j) + ":" + std::to_string(node[j]);
            }
            trace->trees.push_back(tree);
        }
        const long long moved = (*input.file)[input.at++];
        to.push_back(moved);
        ++stats.elementsRead;
        ++stats.elementsWritten;
        const bool ends = !input.more() || input.head() < moved; // not counted while the tree still chooses
        if (ends) {
            node[count + winner] = -1;
            --going;
        }
        if (trace)
            trace->merges.push_back("winner " + std::to_string(count + winner) + " " + std::to_string(moved) +
                                    (ends ? " last" : " more"));
        for (int j = (count + winner) / 2; j >= 1; j /= 2) play(j);
    }
    copyTheOneLeft();
}

// The runs of a distribution: the data file's sections, each element moved with the test of the
// one after it, if any.
inline std::vector<Elements> naturalRuns(const Elements &data, ModelStats &stats) {
    std::vector<Elements> runs;
    for (std::size_t i = 0; i < data.size(); ++i) {
        if (i == 0 || data[i] < data[i - 1]) runs.emplace_back();
        runs.back().push_back(data[i]);
        ++stats.elementsRead;
        if (i + 1 < data.size()) ++stats.compares;
    }
    return runs;
}

// The runs of replacement selection with `memory` slots.
inline std::vector<Elements> replacementRuns(const Elements &data, int memory, ModelStats &stats,
                                             ModelTrace *trace = nullptr) {
    // A slot's run and element; its leaf is -1 while it holds none.
    struct Slot {
        long long run = 0;
        long long value = 0;
    };
    const auto said = [](const Slot &slot) { return std::to_string(slot.value) + "/" + std::to_string(slot.run); };
    std::vector<Slot> slotOf(memory); // (not "slots", which Qt takes for itself)
    std::vector<int> node(2 * static_cast<std::size_t>(memory), -1);
    std::size_t next = 0;
    int filled = 0;
    for (int s = 0; s < memory && next < data.size(); ++s, ++filled) {
        slotOf[s] = {1, data[next++]};
        ++stats.elementsRead;
        node[memory + s] = s;
        if (trace) trace->selection.push_back("enter " + std::to_string(memory + s) + " " + said(slotOf[s]));
    }
    if (trace) trace->selection.push_back("tournament " + std::to_string(memory));
    const auto play = [&](int j) {
        const int left = node[2 * j], right = node[2 * j + 1];
        if (left < 0 || right < 0) {
            node[j] = left < 0 ? right : left;
            return;
        }
        ++stats.compares;
        const auto key = [&](int s) { return std::make_tuple(slotOf[s].run, slotOf[s].value, s); };
        node[j] = key(right) < key(left) ? right : left;
        if (trace)
            trace->selection.push_back("match " + std::to_string(j) + " " + std::to_string(left) + ":" + said(slotOf[left]) +
                                       " " + std::to_string(right) + ":" + said(slotOf[right]) +
                                       (node[j] == left ? " left" : " right"));
    };
    for (int j = memory - 1; j >= 1; --j) play(j);

    std::vector<Elements> runs;
    long long writing = 0;
    while (node[1] >= 0) {
        const int winner = node[1];
        Slot &slot = slotOf[winner];
        if (slot.run != writing) {
            writing = slot.run;
            runs.emplace_back();
        }
        if (trace) {
            std::string tree, held = "writing " + std::to_string(writing) + ":";
            for (int j = 1; j < 2 * memory; ++j)
                if (j < memory && node[j] >= 0) tree += " " + std::to_string(j) + ":" + std::to_string(node[j]);
            for (int s = 0; s < filled; ++s) {
                tree += " " + std::to_string(memory + s) + "=" + (node[memory + s] >= 0 ? std::to_string(slotOf[s].value) : "-");
                held += " " + std::to_string(s) + "=" +
                        (node[memory + s] >= 0 ? said(slotOf[s]) + (slotOf[s].run > writing ? "*" : "") : "-");
            }
            trace->trees.push_back(tree);
            trace->memories.push_back(held);
        }
        const long long written = slot.value;
        runs.back().push_back(written);
        if (trace)
            trace->selection.push_back("winner " + std::to_string(memory + winner) + " " + said(slot) +
                                       (next < data.size() ? " more" : " last"));
        if (next < data.size()) {
            const long long read = data[next++];
            ++stats.elementsRead;
            ++stats.compares;
            if (trace) trace->selection.push_back("enter " + std::to_string(memory + winner) + " " + std::to_string(read) + "/0");
            slot = {read >= written ? writing : writing + 1, read};
            if (trace) trace->selection.push_back("runtest " + std::to_string(read) + " " + std::to_string(slot.run));
        } else {
            node[memory + winner] = -1;
        }
        for (int j = (memory + winner) / 2; j >= 1; j /= 2) play(j);
    }
    return runs;
}

inline void append(Elements &file, const Elements &run, ModelStats &stats) {
    file.insert(file.end(), run.begin(), run.end());
    stats.elementsWritten += static_cast<long long>(run.size());
}

inline std::string fileName(int number) { return "nmsort_" + std::to_string(number); }

} // namespace model

// A balanced merge of `ways` files; `memory` 0 for natural runs, else replacement runs of that many.
inline ModelSort modelBalanced(std::vector<long long> data, int ways, int memory = 0, ModelTrace *trace = nullptr) {
    using namespace model;
    ModelSort result;
    ModelStats &stats = result.stats;
    long long rounds = 0;
    do {
        ++stats.cycles;
        ++stats.reads;
        if (trace) trace->distribution.push_back("pass distribute " + std::to_string(stats.cycles));
        const std::vector<Elements> runs =
            memory > 0 && stats.cycles == 1 ? replacementRuns(data, memory, stats, trace) : naturalRuns(data, stats);
        if (trace && stats.cycles == 1) trace->firstRuns = runs;
        std::vector<Elements> files(ways);
        std::size_t next = 0;
        const auto handOut = [&](int f) {
            if (trace)
                trace->distribution.push_back("run " + std::to_string(next + 1) + " " + std::to_string(runs[next].front()) +
                                              " to " + std::to_string(f + 1));
            append(files[f], runs[next++], stats);
        };
        for (int f = 0; f < ways && next < runs.size(); ++f) handOut(f);
        for (int target = 0; next < runs.size(); target = (target + 1) % ways) {
            ++stats.compares;
            const bool joins = runs[next].front() >= files[target].back();
            handOut(target);
            if (joins && next < runs.size()) handOut(target);
        }
        ModelPass distribution{stats.cycles, false, {}, stats};
        for (int f = 0; f < ways; ++f) distribution.files.push_back({fileName(f + 1), files[f]});
        result.passes.push_back(distribution);

        stats.reads += ways;
        std::vector<Reader> readers;
        for (const Elements &file : files) readers.push_back({&file, 0});
        std::vector<Reader *> inputs;
        std::vector<int> ids;
        for (Reader &reader : readers) {
            inputs.push_back(&reader);
            ids.push_back(static_cast<int>(ids.size()) + 1);
        }
        if (trace) {
            std::vector<long long> sections(ways + 1, 0);
            for (int f = 0; f < ways; ++f)
                for (std::size_t i = 0; i < files[f].size(); ++i) sections[f + 1] += i == 0 || files[f][i] < files[f][i - 1];
            trace->distribution.push_back("pass merge " + std::to_string(stats.cycles) + " runs " + joined(sections) +
                                          " dummies " + joined(std::vector<long long>(ways + 1, 0)));
            trace->runsInPass = 0;
            trace->mergesPerPass.push_back(0);
        }
        data.clear();
        rounds = 0;
        const auto anyLeft = [&] {
            for (const Reader &reader : readers)
                if (reader.more()) return true;
            return false;
        };
        for (; anyLeft(); ++rounds) mergeSections(inputs, data, stats, trace, ids, 17);
        result.passes.push_back({stats.cycles, true, {{"data", data}}, stats});
    } while (rounds > 1);
    result.sorted = data;
    return result;
}

// A polyphase merge of `ways` input files (ways + 1 in all); `memory` as for modelBalanced.
inline ModelSort modelPolyphase(const std::vector<long long> &data, int ways, int memory = 0, ModelTrace *trace = nullptr) {
    using namespace model;
    const int k = ways;
    ModelSort result;
    ModelStats &stats = result.stats;

    // Places 1 to k + 1: the file number at each, its target count and its dummy runs.
    std::vector<int> file(k + 2);
    std::vector<long long> a(k + 2, 0), d(k + 2, 0);
    for (int i = 1; i <= k + 1; ++i) file[i] = i;
    for (int i = 1; i <= k; ++i) a[i] = d[i] = 1;
    long long level = 1;
    int j = 1;
    // The targets and dummies by file number, as the engine's steps give them.
    const auto byFile = [&](const std::vector<long long> &atPlace) {
        std::vector<long long> values(k + 2, 0);
        for (int i = 1; i <= k; ++i) values[file[i]] = atPlace[i];
        return values;
    };
    const auto tellLevel = [&] {
        if (trace)
            trace->distribution.push_back("level " + std::to_string(level) + " runs " + joined(byFile(a)) + " dummies " +
                                          joined(byFile(d)));
    };
    const auto select = [&] {
        if (d[j] < d[j + 1]) {
            ++j;
        } else {
            if (d[j] == 0) {
                ++level;
                const long long z = a[1];
                for (int i = 1; i <= k; ++i) {
                    d[i] = z + a[i + 1] - a[i];
                    a[i] = z + a[i + 1];
                }
                tellLevel();
            }
            j = 1;
        }
        --d[j];
    };

    ++stats.reads;
    if (trace) trace->distribution.push_back("pass distribute 0");
    const std::vector<Elements> runs = memory > 0 ? replacementRuns(data, memory, stats, trace) : naturalRuns(data, stats);
    if (trace) trace->firstRuns = runs;
    tellLevel();
    std::vector<Elements> files(k + 2); // by file number
    std::size_t next = 0;
    const auto handOut = [&](Elements &target) {
        if (trace)
            trace->distribution.push_back("run " + std::to_string(next + 1) + " " + std::to_string(runs[next].front()) +
                                          " to " + std::to_string(file[j]));
        append(target, runs[next++], stats);
    };
    while (next < runs.size()) {
        select();
        handOut(files[file[j]]);
        if (j == k) break;
    }
    while (next < runs.size()) {
        select();
        Elements &target = files[file[j]];
        ++stats.compares;
        const bool joins = runs[next].front() >= target.back();
        handOut(target);
        if (joins) {
            if (next == runs.size())
                ++d[j];
            else
                handOut(target);
        }
    }
    ModelPass distribution{0, false, {}, stats};
    for (int f = 1; f <= k; ++f) distribution.files.push_back({fileName(f), files[f]});
    result.passes.push_back(distribution);

    std::vector<Reader> readers(k + 2);
    for (int f = 1; f <= k + 1; ++f) readers[f] = {&files[f], 0};
    Elements output;
    for (long long phase = 1; phase <= level; ++phase) {
        stats.reads += phase == 1 ? k : 1;
        const long long z = a[k];
        const bool last = phase == level;
        if (trace) {
            std::vector<long long> runsOf(k + 2, 0), dummiesOf(k + 2, 0);
            for (int i = 1; i <= k; ++i) {
                runsOf[file[i]] = a[i];
                dummiesOf[file[i]] = d[i];
            }
            trace->distribution.push_back("pass merge " + std::to_string(phase) + " runs " + joined(runsOf) + " dummies " +
                                          joined(dummiesOf));
            trace->runsInPass = 0;
            trace->mergesPerPass.push_back(0);
        }
        const int out = last ? 17 : file[k + 1];
        output.clear();
        d[k + 1] = 0;
        for (long long round = 0; round < z; ++round) {
            std::vector<Reader *> inputs;
            std::vector<int> ids;
            for (int i = 1; i <= k; ++i) {
                if (d[i] > 0) {
                    --d[i];
                    if (trace) {
                        trace->merges.push_back("dummy " + std::to_string(file[i]));
                        ++trace->dummiesGiven;
                    }
                } else {
                    inputs.push_back(&readers[file[i]]);
                    ids.push_back(file[i]);
                }
            }
            if (inputs.empty()) {
                ++d[k + 1];
                if (trace) {
                    trace->merges.push_back("dummy out " + std::to_string(out));
                    trace->dummiesGiven = 0;
                    ++trace->mergesPerPass.back();
                }
            } else {
                mergeSections(inputs, output, stats, trace, ids, out);
            }
        }
        stats.cycles = phase;
        const int outputFile = file[k + 1];
        if (!last) {
            files[outputFile] = output;
            readers[outputFile] = {&files[outputFile], 0};
        }
        result.passes.push_back({phase, true, {{last ? "data" : fileName(outputFile), output}}, stats});

        const long long outputDummies = d[k + 1];
        for (int i = k; i >= 1; --i) {
            file[i + 1] = file[i];
            d[i + 1] = d[i];
            a[i + 1] = a[i] - z;
        }
        file[1] = outputFile;
        d[1] = outputDummies;
        a[1] = z;
    }
    result.sorted = output;
    return result;
}

#endif
