/*
 * Turns a recorded sort into questions and judges the answers by what the recording holds. build
 * walks the steps once and leaves `asked` in order of position, which lets at search it by halves;
 * judge compares a click with the stored answer, then reads the recorded state again to word the
 * reason. The pass counts come from the same recording, set beside the formula for the same number
 * of initial runs. The recording is kept as a pointer, so it must live as long as it is used here,
 * and build has to run again when its content changes.
 */
#include "prediction.h"

#include <QCoreApplication>
#include <QStringList>

#include <algorithm>

namespace {

// The functions here are not members of a QObject class, so this supplies tr, with one fixed
// context for their strings.
QString tr(const char *text) { return QCoreApplication::translate("Predictions", text); }

// "12", "12 and 40", "12, 40 and 57".
QString listed(const QStringList &items) {
    // Also keeps an empty list away from back(), which needs an element.
    if (items.size() <= 1) return items.join(QString());
    return QStringList(items.mid(0, items.size() - 1)).join(", ") + tr(" and ") + items.back();
}

// The smallest c with base^c >= runs: the passes that bring `runs` runs down to one, each
// merging `base` runs into one.
std::int64_t passesFor(std::int64_t runs, std::int64_t base) {
    // For 5 runs and base 2, reach goes 1, 2, 4, 8 and the answer is 3; for 0 or 1 run it is 0.
    // The base must be at least 2, or reach would never grow.
    std::int64_t passes = 0;
    for (std::int64_t reach = 1; reach < runs; reach *= base) ++passes;
    return passes;
}

// The totals of the perfect polyphase distributions over `ways` files, level 1 first, up to the
// first that holds `runs` runs.
std::vector<std::int64_t> perfectTotals(std::int64_t runs, int ways) {
    // With 3 ways the files hold 1, 1, 1, then 2, 2, 1, then 4, 3, 2, so the totals are 3, 5, 9.
    // For 6 runs the list stops at 9, and its length, 3, is the level; formulaPasses relies on
    // that.
    std::vector<std::int64_t> files(static_cast<std::size_t>(ways), 1), totals;
    for (;;) {
        std::int64_t total = 0;
        for (const std::int64_t f : files) total += f;
        totals.push_back(total);
        // The total that reaches `runs` is already in the list. The size test ends the loop at the
        // 91st total even if none has reached it.
        if (total >= runs || totals.size() > 90) return totals;
        // Level up: file j gets the first file's runs and the next file's.
        const std::int64_t first = files.front();
        // Goes upwards so that files[j + 1] still has its old value when it is read. files[0] is
        // overwritten at once, which is why its old value is kept in `first`.
        for (std::size_t j = 0; j + 1 < files.size(); ++j) files[j] = first + files[j + 1];
        files.back() = first;
    }
}

} // namespace

void Predictions::build(const StepRecording *newRecording, Names names) {
    recording = newRecording;
    name = std::move(names);
    // Cleared before the early return, so that a recording without single steps does not keep the
    // questions of the one before.
    asked.clear();
    if (!recording || !recording->stepByStep()) return;
    // Step i leads from position i to i + 1, so there is one step fewer than positions, and
    // stepBefore(i + 1) is the step that leaves position i.
    const std::size_t steps = recording->positions() - 1;
    for (std::size_t i = 0; i < steps; ++i) {
        const SortStep &step = recording->stepBefore(i + 1);
        Question question;
        question.answer = i + 1;
        question.file = step.file;
        question.place = step.place;
        question.value = step.value;
        question.run = step.run;
        question.target = step.otherFile;
        // A run that starts in memory is left out here: the learner is asked for its element
        // instead. The question stands right before the step, with nothing to walk back over.
        if (step.kind == SortStep::Kind::RunStart && step.phase == Phase::Distribute && step.file != SortStep::kMemory) {
            question.kind = Kind::File;
            question.ask = i;
        } else if (step.kind == SortStep::Kind::Move &&
                   (step.file == SortStep::kMemory || (step.phase == Phase::Merge && step.node != 0))) {
            // Asked before the matches that choose it (and, in memory, the start of the run it
            // begins), once what takes part is known.
            question.kind = Kind::Element;
            // Walks back over the matches directly before the move. If the move is step 9 and
            // steps 7 and 8 are its matches, ask goes from 9 to 7, while answer is 10: the learner
            // sees neither match before choosing.
            std::size_t ask = i;
            while (ask > 0) {
                const SortStep &before = recording->stepBefore(ask);
                const bool match = before.kind == SortStep::Kind::Compare &&
                                   (before.reason == SortStep::Reason::Choice || before.reason == SortStep::Reason::Tournament);
                const bool runBegins = before.kind == SortStep::Kind::RunStart && before.file == SortStep::kMemory;
                if (!match && !runBegins) break;
                --ask;
            }
            question.ask = ask;
        } else {
            continue;
        }
        // Drops a question that would be asked before the last one is answered; one asked at that
        // very position stays. As ask is below answer in each question, this also keeps `asked`
        // strictly rising by ask, the order at needs.
        if (!asked.empty() && question.ask < asked.back().answer) continue;
        asked.push_back(question);
    }
}

const Predictions::Question *Predictions::at(std::size_t position) const {
    // Finds the first question asked at or after `position`, hence the test for equality below.
    // The pointer goes into `asked`, so the next build makes it invalid.
    const auto found = std::lower_bound(asked.begin(), asked.end(), position,
                                        [](const Question &question, std::size_t p) { return question.ask < p; });
    return found != asked.end() && found->ask == position ? &*found : nullptr;
}

// Both element questions have the same Kind; whether the element leaves kMemory tells replacement
// selection from a merge, here and in elementWhy.
QString Predictions::prompt(const Question &question) const {
    if (question.kind == Kind::File)
        return tr("Predict: run %1 begins with %2. Which file does it go to? Click its row.")
            .arg(question.run)
            .arg(question.value);
    if (question.file == SortStep::kMemory) return tr("Predict: which element leaves memory next? Click its slot.");
    return tr("Predict: which element moves to %1 next? Click it.").arg(name(question.target));
}

// A file question looks at the row alone and ignores `place`. An element question needs file and
// place to match, so a click on an equal value in another slot is judged wrong.
Predictions::Verdict Predictions::judge(const Question &question, int file, std::int64_t place) const {
    Verdict verdict;
    if (question.kind == Kind::File) {
        verdict.right = file == question.target;
        verdict.text = (verdict.right ? tr("Right: %1") : tr("Not this time: %1")).arg(fileWhy(question));
    } else {
        verdict.right = file == question.file && place == question.place;
        verdict.text = (verdict.right ? tr("Right: %1") : tr("Not this time: %1")).arg(elementWhy(question));
    }
    return verdict;
}

QString Predictions::elementWhy(const Question &question) const {
    // Taken at `ask`, not `answer`: the element has not moved yet and still stands among those it
    // competes with.
    const StepRecording::State state = recording->at(question.ask);
    const QString value = QString::number(question.value);
    if (question.file == SortStep::kMemory) {
        // The elements in memory for the winner's run take part; those for a later one wait.
        QStringList playing, waiting;
        std::int64_t later = 0;
        int equal = 0;
        for (const StepRecording::Row &row : state.rows) {
            if (row.file != SortStep::kMemory) continue;
            for (std::size_t slot = 0; slot < row.elements.size(); ++slot) {
                // `filled` and `runs` may be shorter than `elements`: a slot without a `filled`
                // entry counts as empty, one without a run number as run 0.
                if (slot >= row.filled.size() || !row.filled[slot]) continue;
                const std::int64_t run = slot < row.runs.size() ? row.runs[slot] : 0;
                if (run == question.run) {
                    playing << QString::number(row.elements[slot]);
                    // The winner counts itself, so a tie shows as 2 or more.
                    equal += row.elements[slot] == question.value;
                } else if (run > question.run) {
                    waiting << QString::number(row.elements[slot]);
                    // 0 stands for no later run found yet; after that the nearest one is kept.
                    later = later == 0 ? run : std::min(later, run);
                }
            }
        }
        // With 12 and 40 in memory for run 2, 7 for run 3 and 12 leaving, the text says that 12 is
        // the smallest for run 2 (12 and 40) and that 7 waits for run 3.
        QString text = playing.size() <= 1
                           ? tr("%1 is the only element in memory for run %2, so it leaves.").arg(value).arg(question.run)
                           : tr("%1 is the smallest of the elements in memory for run %2 (%3).")
                                 .arg(value)
                                 .arg(question.run)
                                 .arg(listed(playing));
        if (equal > 1) text += tr(" Of equal ones, the lower slot goes first.");
        if (!waiting.isEmpty())
            text += (waiting.size() == 1 ? tr(" %1 waits for run %2.") : tr(" %1 wait for run %2."))
                        .arg(listed(waiting))
                        .arg(later);
        return text;
    }
    // A merge: the heads of its inputs' current sections.
    QStringList heads;
    int equal = 0;
    for (const StepRecording::Tournament::Input &input : state.tournament.inputs) {
        // Only a head both present and known is listed, so the list may come down to one entry,
        // which gets the sentence about the only head left.
        if (!input.present || !input.known) continue;
        heads << QString::number(input.value);
        equal += input.value == question.value;
    }
    if (heads.size() <= 1)
        return tr("%1 is the only head left, so it moves to %2.").arg(value, name(question.target));
    QString text = tr("%1 is the smallest of the heads %2.").arg(value, listed(heads));
    if (equal > 1) text += tr(" Of equal heads, the one whose input comes first in this merge's order goes first: %1's.").arg(name(question.file));
    return text;
}

QString Predictions::fileWhy(const Question &question) const {
    const QString target = name(question.target);
    // The state after the step names the pseudocode line that was applied, so the reason follows
    // the recorded decision and does not work it out again.
    const StepRecording::State after = recording->at(question.answer);
    const int ways = recording->method().ways;
    switch (after.line) {
    case Line::BalancedFirstRuns:
        return tr("the first %1 runs go to %2, one each, so run %3 goes to %4.")
            .arg(ways)
            .arg(ways == 2 ? name(1) + tr(" and ") + name(2) : name(1) + tr(" to ") + name(ways))
            .arg(question.run)
            .arg(target);
    case Line::BalancedInTurn:
        return tr("each further run goes to the next file in turn, so run %1 goes to %2.").arg(question.run).arg(target);
    case Line::BalancedJoined:
    case Line::PolyJoined:
        return tr("the run before it joined the last run of %1, so run %2 goes to %1 too.").arg(target).arg(question.run);
    default:
        break;
    }
    // Polyphase: the perfect distribution's dummy places, filled file by file.
    const StepRecording::State before = recording->at(question.ask);
    // Read from the state at `ask`, since the sentence tells what the file had before this run
    // went to it.
    std::int64_t places = 0;
    for (const StepRecording::Row &row : before.rows)
        if (row.file == question.target) places = row.dummies;
    return tr("run %1 goes to %2, which had %3 left: the perfect distribution moves on to the next file while that "
              "one has more dummy places left, and starts again from the first at a new level.")
        .arg(question.run)
        .arg(target)
        .arg(places == 1 ? tr("1 dummy place") : tr("%1 dummy places").arg(places));
}

std::int64_t Predictions::passesTaken() const {
    if (!recording) return 0;
    std::int64_t passes = 0;
    // The highest cycle number is the count, so passes that share a cycle count once. For
    // polyphase the distribution is left out, as it is no phase.
    for (const StepRecording::Pass &pass : recording->passes())
        if (recording->method().merge == MergeKind::Balanced || pass.phase == Phase::Merge) passes = std::max(passes, pass.cycle);
    return passes;
}

QString Predictions::passWord(std::int64_t count) const {
    const bool polyphase = recording && recording->method().merge == MergeKind::Polyphase;
    if (count == 1) return polyphase ? tr("1 phase") : tr("1 cycle");
    return (polyphase ? tr("%1 phases") : tr("%1 cycles")).arg(count);
}

std::int64_t Predictions::initialRuns() const {
    if (!recording) return 0;
    if (recording->stepByStep()) {
        std::int64_t runs = 0;
        // Starts at 1 because no step leads to position 0, and stops at the first merge step, so
        // that the distributions of later cycles add nothing.
        for (std::size_t p = 1; p < recording->positions(); ++p) {
            const SortStep &step = recording->stepBefore(p);
            if (step.phase == Phase::Merge) break;
            if (step.kind == SortStep::Kind::RunStart) ++runs;
        }
        return runs;
    }
    // Pass by pass: the sections the first distribution wrote.
    std::int64_t runs = 0;
    // Looks at the first pass alone: the loop ends after adding its sections, or before that, with
    // 0, when it is not a distribution.
    for (const StepRecording::Pass &pass : recording->passes()) {
        if (pass.phase != Phase::Distribute) break;
        for (const FileSections &file : pass.files) runs += file.sectionCount;
        break;
    }
    return runs;
}

// For 10 runs over 3 ways, a balanced merge needs 3 cycles (3, 9, 27) and polyphase 4 phases (3,
// 5, 9, 17). With 0 or 1 run both give 1.
std::int64_t Predictions::formulaPasses() const {
    if (!recording) return 0;
    const SortMethod &method = recording->method();
    const std::int64_t runs = initialRuns();
    // A merge that writes one run ends the sort: there is one cycle at least.
    if (method.merge == MergeKind::Balanced) return std::max<std::int64_t>(1, passesFor(runs, method.ways));
    return static_cast<std::int64_t>(perfectTotals(runs, method.ways).size());
}

QString Predictions::formula() const {
    if (!recording) return QString();
    const SortMethod &method = recording->method();
    const std::int64_t runs = initialRuns(), passes = formulaPasses();
    QString text;
    if (method.merge == MergeKind::Balanced) {
        // The escapes are a subscript 2 and, below, the ceiling brackets. For 5 runs over 2 ways
        // the text ends in the ceiling of log 5 to base 2 = 3, the figure passesFor gives.
        const QString log = method.ways == 2 ? QStringLiteral("log\u2082") : QStringLiteral("log_%1").arg(method.ways);
        text = (method.ways == 2 && method.runs == RunKind::Natural ? tr("Two-way natural merge") : tr("Balanced %1-way merge").arg(method.ways)) +
               tr(": \u2308%1 r\u2309 cycles for r initial runs, at least one; ").arg(log) +
               (runs > 1 ? tr("here r = %2, \u2308%1 %2\u2309 = %3.").arg(log).arg(runs).arg(passes)
                         : tr("here r = %1: 1 cycle, the least there is.").arg(runs));
    } else {
        QStringList totals;
        for (const std::int64_t total : perfectTotals(runs, method.ways)) totals << QString::number(total);
        text = tr("Polyphase merge of %1 ways: as many phases as the level of the perfect distribution that holds the "
                  "r initial runs (levels of %2 runs); here r = %3, level %4: %5.")
                   .arg(method.ways)
                   .arg(listed(totals))
                   .arg(runs)
                   .arg(passes)
                   .arg(passWord(passes));
    }
    // The recorded count is set against the formula's, so the remark appears only when the sort
    // took fewer passes.
    if (passesTaken() < passes)
        text += tr(" Runs that joined the last run of their file in the distribution made fewer.");
    return text;
}
