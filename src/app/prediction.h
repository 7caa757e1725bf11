#ifndef PREDICTION_H
#define PREDICTION_H

#include "steprecording.h"

#include <QString>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

// The questions of the Lab's predict mode, read off a recorded sort: before a step where
// something moves, the learner says what will move. Three kinds: in a merge, the element that
// leaves its input for the output (asked before the matches that choose it, once the heads are
// known); in replacement selection, the element that leaves memory (likewise, before its
// matches); in a distribution of natural runs, the file the next run goes to. An answer is
// judged against the recorded step and explained; it never changes the sort. Also the number of
// cycles (or phases) the sort takes, beside the method's formula for it.
class Predictions {
public:
    enum class Kind { Element, File };
    struct Question {
        Kind kind = Kind::Element;
        // Asked at position `ask`; the step that answers it leads to position `answer`.
        std::size_t ask = 0, answer = 0;
        // The element that moves (its file and place before the move, and its value), or the
        // file the run goes to (`file`; `run` and `value`: the run and its first element).
        int file = 0;
        std::int64_t place = 0;
        std::int32_t value = 0;
        std::int64_t run = 0;
        // Where the element goes.
        int target = 0;
    };
    struct Verdict {
        bool right = false;
        QString text;
    };
    using Names = std::function<QString(int file)>;

    // The questions of `recording` (none when it goes pass by pass), its files named by `names`.
    void build(const StepRecording *recording, Names names);
    const std::vector<Question> &questions() const { return asked; }
    // The question asked at `position`, or null.
    const Question *at(std::size_t position) const;
    // The question as the learner reads it.
    QString prompt(const Question &question) const;
    // Judges the learner's click on the element at `place` of `file` (-1: on the file's row
    // outside its elements) and says why, in a sentence.
    Verdict judge(const Question &question, int file, std::int64_t place) const;

    // The cycles (balanced) or phases (polyphase) the sort took, and what they are called.
    std::int64_t passesTaken() const;
    QString passWord(std::int64_t count) const;
    // The runs of the first distribution.
    std::int64_t initialRuns() const;
    // The method's count of cycles or phases for those runs.
    std::int64_t formulaPasses() const;
    // The method's formula, with its figures for this sort.
    QString formula() const;

private:
    QString elementWhy(const Question &question) const;
    QString fileWhy(const Question &question) const;

    const StepRecording *recording = nullptr;
    Names name;
    std::vector<Question> asked;
};

#endif
