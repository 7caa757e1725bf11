// The Sort Lab's step view, offscreen: its tournament, memory, table of passes and run tree held
// against the models of docs/methods.md (method_model.h) on small fixed files of each kind of
// method; its statistics line in step with what it draws; its pseudocode (and docs/methods.md's),
// its legend, going pass by pass and run by run, its keys and its words.

#include "distributiontable.h"
#include "filerows.h"
#include "labinput.h"
#include "legend.h"
#include "memoryview.h"
#include "names.h"
#include "method_model.h"
#include "pseudocode.h"
#include "pseudocodeview.h"
#include "runtreeview.h"
#include "sortlab.h"
#include "stepview.h"
#include "tournamentview.h"
#include "testsettings.h"

#include <QAction>
#include <QElapsedTimer>
#include <QLabel>
#include <QMenu>
#include <QSlider>
#include <QSplitter>
#include <QWheelEvent>
#include <QComboBox>
#include <QFile>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpinBox>
#include <QStatusBar>
#include <QtTest>

#include <algorithm>
#include <map>

Q_DECLARE_METATYPE(SortMethod)

namespace {

struct Case {
    const char *name;
    SortMethod method;
    std::vector<std::int32_t> input;
};

// A few small files per kind of method: ties, a descending file, a single element, 16 ways, and a
// memory larger than the file (whose tournament is drawn as a path).
std::vector<Case> cases() {
    const std::vector<std::int32_t> mixed = makeInput(Pattern::Seeded, 24, 5), longer = makeInput(Pattern::Seeded, 30, 11);
    const std::vector<std::int32_t> ties = {5, 5, 5, 1, 1, 9, 2, 2, 7, 0, 0, 3}, descending = {9, 8, 7, 6, 5, 4, 3, 2, 1};
    return {
        {"balanced 2", SortMethod::balanced(2), mixed},
        {"balanced 3, ties", SortMethod::balanced(3), ties},
        {"balanced 4", SortMethod::balanced(4), longer},
        {"balanced 16", SortMethod::balanced(16), longer},
        {"balanced 3, one element", SortMethod::balanced(3), {7}},
        {"polyphase 2", SortMethod::polyphase(2), longer},
        {"polyphase 3", SortMethod::polyphase(3), mixed},
        {"polyphase 4, descending", SortMethod::polyphase(4), descending},
        {"balanced 3, replacement 4", SortMethod::balanced(3, RunKind::Replacement, 4), mixed},
        {"polyphase 3, replacement 3", SortMethod::polyphase(3, RunKind::Replacement, 3), longer},
        {"polyphase 2, replacement 5, ties", SortMethod::polyphase(2, RunKind::Replacement, 5), ties},
        {"balanced 2, replacement 1000", SortMethod::balanced(2, RunKind::Replacement, 1000), longer},
    };
}

ModelTrace modelOf(const Case &test, ModelSort *sort = nullptr) {
    const std::vector<long long> values(test.input.begin(), test.input.end());
    const int memory = test.method.runs == RunKind::Replacement ? test.method.memory : 0;
    ModelTrace trace;
    const ModelSort result = test.method.merge == MergeKind::Balanced ? modelBalanced(values, test.method.ways, memory, &trace)
                                                                     : modelPolyphase(values, test.method.ways, memory, &trace);
    if (sort) *sort = result;
    return trace;
}

// The model's tree as a map: node -> ":player" (an inner node's winner) or "=value" (a leaf).
std::map<std::int64_t, QString> parseTree(const std::string &text) {
    std::map<std::int64_t, QString> nodes;
    for (const QString &token : QString::fromStdString(text).split(' ', Qt::SkipEmptyParts)) {
        const int at = token.indexOf(QRegularExpression("[:=]"));
        nodes[token.left(at).toLongLong()] = token.mid(at);
    }
    return nodes;
}

// What the tournament view draws, in the same terms; a memory's leaves only for the slots that
// ever hold an element (`used`).
std::map<std::int64_t, QString> treeOf(const TournamentView &view, std::int64_t leaves, bool memory, std::int64_t used) {
    std::map<std::int64_t, QString> nodes;
    for (const TournamentView::Shown &shown : view.shown()) {
        if (shown.leaf) {
            if (!memory || shown.node - leaves < used) nodes[shown.node] = "=" + (shown.value.isEmpty() ? QString("-") : shown.value);
        } else if (shown.player >= 0) {
            nodes[shown.node] = ":" + QString::number(shown.player);
        }
    }
    return nodes;
}

QString memoryOf(const MemoryView &view) {
    QString text = QString("writing %1:").arg(view.writingRun());
    for (std::size_t s = 0; s < view.memorySlots().size(); ++s) {
        const MemoryView::Slot &slot = view.memorySlots()[s];
        text += QString(" %1=").arg(s) +
                (slot.filled ? QString("%1/%2%3").arg(slot.value).arg(slot.run).arg(slot.frozen ? "*" : "") : QString("-"));
    }
    return text;
}

QString show(const std::map<std::int64_t, QString> &nodes) {
    QString text;
    for (const auto &[node, value] : nodes) text += QString(" %1%2").arg(node).arg(value);
    return text;
}

int sectionsIn(const std::vector<long long> &values) {
    int count = values.empty() ? 0 : 1;
    for (std::size_t i = 1; i < values.size(); ++i) count += values[i] < values[i - 1];
    return count;
}

std::vector<long long> numbersAfter(const std::string &line, const std::string &word) {
    std::vector<long long> values;
    const std::size_t at = line.find(word);
    const QString list = QString::fromStdString(line.substr(at + word.size())).section(' ', 0, 0);
    for (const QString &value : list.split(',')) values.push_back(value.toLongLong());
    return values;
}

// The table of passes the model says the Lab shows at the end of the sort: a text per row, its
// cells joined with "|".
QStringList expectedTable(const Case &test) {
    ModelSort sort;
    const ModelTrace trace = modelOf(test, &sort);
    const bool polyphase = test.method.merge == MergeKind::Polyphase;
    const int files = test.method.auxFiles();
    QStringList rows;
    std::vector<std::string> lastLevel;
    std::size_t merge = 0, distribution = 0;
    std::vector<std::vector<std::string>> passLines; // the distribution trace, split by pass
    for (const std::string &line : trace.distribution) {
        if (line.rfind("pass", 0) == 0) passLines.emplace_back();
        passLines.back().push_back(line);
    }
    // The passes of the model's sort, with the files its distributions wrote.
    std::vector<const ModelPass *> distributions;
    for (const ModelPass &pass : sort.passes)
        if (!pass.merge) distributions.push_back(&pass);
    for (std::size_t p = 0; p < passLines.size(); ++p) {
        const std::vector<std::string> &lines = passLines[p];
        if (lines.front().rfind("pass distribute", 0) == 0) {
            int runs = 0;
            std::string level;
            for (const std::string &line : lines) {
                runs += line.rfind("run ", 0) == 0;
                if (line.rfind("level", 0) == 0) level = line;
            }
            const ModelPass &written = *distributions[distribution++];
            QStringList cells = {QString::number(runs)};
            for (int f = 1; f <= files; ++f)
                cells << (f <= static_cast<int>(written.files.size()) ? QString::number(sectionsIn(written.files[f - 1].elements))
                                                                        : QString());
            if (polyphase) {
                const std::vector<long long> targets = numbersAfter(level, "runs ");
                QStringList targetCells = {QString("level %1").arg(QString::fromStdString(level).section(' ', 1, 1))};
                for (int f = 1; f <= files; ++f) targetCells << (f < files ? QString::number(targets[static_cast<std::size_t>(f)]) : QString());
                rows << "targets: " + targetCells.join("|") + "|";
                rows << "distribution: " + cells.join("|") + "|";
            } else {
                cells.back() = cells.back(); // the cycle's merge fills the rest
                rows << QString("cycle %1: ").arg(p / 2 + 1) + cells.join("|");
            }
        } else {
            const std::vector<long long> runs = numbersAfter(lines.front(), "runs "), dummies = numbersAfter(lines.front(), "dummies ");
            const QString merges = QString::number(trace.mergesPerPass[merge++]);
            if (!polyphase) {
                // A balanced merge finishes its cycle's row: the runs the files hold, then the merges.
                QStringList cells = rows.last().section(": ", 1).split('|');
                for (int f = 1; f <= files; ++f) cells[f] = QString::number(runs[static_cast<std::size_t>(f)]);
                rows.last() = rows.last().section(": ", 0, 0) + ": " + cells.join("|") + "|" + merges;
                continue;
            }
            const bool last = merge == trace.mergesPerPass.size();
            QStringList cells = {QString()};
            for (int f = 1; f <= files; ++f) {
                const long long a = runs[static_cast<std::size_t>(f)], d = dummies[static_cast<std::size_t>(f)];
                cells << (a == 0 && !last ? QString("output") : d > 0 ? QString("%1 (%2 dummy)").arg(a).arg(d) : QString::number(a));
            }
            rows << QString("phase %1: ").arg(QString::fromStdString(lines.front()).section(' ', 2, 2)) + cells.join("|") + "|" + merges;
        }
    }
    return rows;
}

QStringList tableOf(const DistributionTable &table) {
    QStringList rows;
    for (int r = 0; r < table.rowCount(); ++r) {
        if (table.isRowHidden(r)) continue;
        QStringList cells;
        for (int c = 0; c < table.columnCount(); ++c) cells << (table.item(r, c) ? table.item(r, c)->text() : QString());
        rows << table.verticalHeaderItem(r)->text() + ": " + cells.join("|");
    }
    return rows;
}

// The numbers of the statistics line: comparisons, read passes, elements read and written.
std::vector<long long> numbersOf(const QString &line) {
    std::vector<long long> numbers;
    for (const char *pattern : {"(\\d+) comparisons?", "(\\d+) read pass(es)?", "(\\d+) elements? read", "(\\d+) written"}) {
        const QRegularExpressionMatch match = QRegularExpression(pattern).match(line);
        numbers.push_back(match.hasMatch() ? match.captured(1).toLongLong() : -1);
    }
    return numbers;
}

template <typename T> T *child(QObject &parent, const char *name) {
    T *found = parent.findChild<T *>(name);
    if (!found) qFatal("no %s", name);
    return found;
}

} // namespace

class StepViewsTest : public QObject {
    Q_OBJECT

private slots:
    // Before each winner leaves its tournament, the tree drawn is the model's, node by node, and
    // replacement selection's memory too (each slot's element and run, frozen or not); at the end,
    // the table of passes and the run tree are the model's.
    void theViewsHoldWhatTheModelDoes_data() {
        QTest::addColumn<int>("index");
        const std::vector<Case> all = cases();
        for (std::size_t i = 0; i < all.size(); ++i) QTest::newRow(all[i].name) << static_cast<int>(i);
    }
    void theViewsHoldWhatTheModelDoes() {
        QFETCH(int, index);
        const Case test = cases()[static_cast<std::size_t>(index)];
        const ModelTrace model = modelOf(test);
        SortLab lab;
        lab.setMethod(test.method);
        QVERIFY(lab.sortStepByStep(test.input));
        const StepRecording &recording = lab.recording();
        auto *view = child<StepView>(lab, "stepView");
        auto *tournament = child<TournamentView>(lab, "tournamentView");
        auto *memory = child<MemoryView>(lab, "memoryView");
        const bool replacement = test.method.runs == RunKind::Replacement;
        const std::int64_t used = replacement ? std::min<std::int64_t>(test.method.memory, test.input.size()) : 0;
        std::size_t trees = 0, memories = 0;
        for (std::size_t p = 0; p + 1 < recording.positions(); ++p) {
            const SortStep &next = recording.stepBefore(p + 1);
            if (next.kind != SortStep::Kind::Move || next.node == 0 || next.otherFile == SortStep::kMemory) continue;
            view->goTo(p);
            const bool inMemory = next.file == SortStep::kMemory;
            QVERIFY2(trees < model.trees.size(), "more winners than the model has");
            const std::map<std::int64_t, QString> expected = parseTree(model.trees[trees++]);
            const std::int64_t leaves = view->state().tournament.leaves;
            const std::map<std::int64_t, QString> drawn = treeOf(*tournament, leaves, inMemory, used);
            if (tournament->wholeTree()) {
                QCOMPARE(show(drawn), show(expected));
            } else {
                // A large memory: each node drawn is the model's; the path holds the node of the
                // match just played, or else the leaf of the winner about to leave.
                QVERIFY(drawn.size() < 2 * 12);
                for (const auto &[node, value] : drawn)
                    QCOMPARE(QString("%1%2").arg(node).arg(value),
                             QString("%1%2").arg(node).arg(expected.count(node) ? expected.at(node) : QString("=-")));
                const SortStep &step = recording.stepBefore(p);
                const bool match = step.kind == SortStep::Kind::Compare && step.reason == SortStep::Reason::Tournament;
                QVERIFY(drawn.count(match ? step.node : next.node));
            }
            if (inMemory) {
                QVERIFY(memories < model.memories.size());
                QCOMPARE(memoryOf(*memory), QString::fromStdString(model.memories[memories++]));
            }
        }
        QCOMPARE(trees, model.trees.size());
        QCOMPARE(memories, model.memories.size());

        view->toEnd();
        QCOMPARE(tableOf(*child<DistributionTable>(lab, "distributionTable")), expectedTable(test));

        // The run tree: the first distribution's runs as leaves, each merge's run above the runs
        // it merged (and the dummy runs it took), the last one the sorted file.
        const std::vector<StepRecording::RunNode> &tree = recording.runTree();
        std::vector<std::vector<std::int32_t>> leaves, merged;
        std::vector<int> dummies;
        for (const StepRecording::RunNode &node : tree) {
            if (node.dummy) continue;
            (node.level == 0 ? leaves : merged).push_back(node.elements);
            if (node.level == 0) continue;
            int taken = 0;
            std::vector<std::int32_t> fromChildren;
            for (int c : node.children) {
                const StepRecording::RunNode &from = tree[static_cast<std::size_t>(c)];
                taken += from.dummy;
                fromChildren.insert(fromChildren.end(), from.elements.begin(), from.elements.end());
                QVERIFY(from.level < node.level);
            }
            std::vector<std::int32_t> own = node.elements;
            std::sort(own.begin(), own.end());
            std::sort(fromChildren.begin(), fromChildren.end());
            QCOMPARE(fromChildren, own);
            dummies.push_back(taken);
        }
        const auto asInts = [](const std::vector<std::vector<long long>> &runs) {
            std::vector<std::vector<std::int32_t>> ints;
            for (const auto &run : runs) ints.emplace_back(run.begin(), run.end());
            return ints;
        };
        QCOMPARE(leaves, asInts(model.firstRuns));
        QCOMPARE(merged, asInts(model.merged));
        QCOMPARE(dummies, model.dummiesTaken);
        for (std::size_t n = 0; n < tree.size(); ++n) {
            const SortStep &began = recording.stepBefore(tree[n].begin);
            QVERIFY(began.kind == SortStep::Kind::RunStart || began.kind == SortStep::Kind::Dummy);
            QCOMPARE(tree[n].parent < 0, n + 1 == tree.size());
        }
        if (!tree.empty()) {
            std::vector<std::int32_t> sorted = test.input;
            std::sort(sorted.begin(), sorted.end());
            QCOMPARE(tree.back().elements, sorted);
        }
        auto *runTree = child<RunTreeView>(lab, "runTreeView");
        QCOMPARE(runTree->shownNodes().size(), tree.size());
        view->toStart();
        QVERIFY(runTree->shownNodes().empty());
    }

    // The statistics line counts what the picture draws, step by step: an element moved into a
    // file is one written (and one read when it came from a file, which then shows it read), a
    // counted comparison is one, and files opened for reading only change at a pass's start.
    void theStatisticsLineIsInStepWithThePicture() {
        for (const SortMethod &method : {SortMethod(), SortMethod::balanced(3), SortMethod::polyphase(3),
                                         SortMethod::balanced(4, RunKind::Replacement, 5),
                                         SortMethod::polyphase(2, RunKind::Replacement, 3)}) {
            const QByteArray name = QByteArray::fromStdString(method.describe());
            SortLab lab;
            lab.setMethod(method);
            QVERIFY(lab.sortStepByStep(makeInput(Pattern::Seeded, 18, 4)));
            auto *view = child<StepView>(lab, "stepView");
            std::vector<long long> before = numbersOf(view->statistics());
            QCOMPARE(before, std::vector<long long>({0, 0, 0, 0}));
            for (std::size_t p = 1; p < view->positions(); ++p) {
                view->goTo(p);
                const StepRecording::State &state = view->state();
                const std::vector<long long> now = numbersOf(view->statistics());
                long long written = 0, read = 0, compared = 0;
                for (const StepRecording::Mark &mark : state.marks) {
                    if (mark.moved) {
                        written += mark.file != SortStep::kMemory;
                        if (state.step.file != SortStep::kMemory) {
                            ++read;
                            // The source shows that element read.
                            for (const StepRecording::Row &row : state.rows)
                                if (row.file == state.step.file) QVERIFY2(row.taken > state.step.place, name);
                        }
                    } else {
                        compared = state.step.counted ? 1 : 0;
                    }
                }
                const QByteArray where = name + " at step " + QByteArray::number(static_cast<qulonglong>(p)) + ": " +
                                         view->statistics().toUtf8() + " / " + view->explanation().toUtf8();
                QVERIFY2(now[0] - before[0] == compared, where);
                QVERIFY2(now[2] - before[2] == read, where);
                QVERIFY2(now[3] - before[3] == written, where);
                QVERIFY2(now[1] == before[1] || state.step.kind == SortStep::Kind::PassStart, where);
                before = now;
            }
            const SortStep &last = lab.recording().stepBefore(view->positions() - 1);
            QCOMPARE(before, std::vector<long long>({last.compares, last.reads, last.elementsRead, last.elementsWritten}));
        }
    }

    // Page Down and Up go to the starts of the passes, Ctrl+Right and Left to the starts of runs,
    // and after "Sort step by step" the keys step the sort whichever control had the focus.
    void theKeysGoByStepPassAndRun() {
        SortLab lab;
        lab.setMethod(SortMethod::polyphase(3));
        lab.show();
        QVERIFY(QTest::qWaitForWindowActive(&lab));
        auto *view = child<StepView>(lab, "stepView");
        for (const char *name : {"sbSize", "cbPattern", "sbWays", "pbSortSteps", "cbRuns"}) {
            child<QWidget>(lab, name)->setFocus();
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_S, Qt::AltModifier); // "&Sort step by step"
            // The sort is made and shown, and the focus is where the keys are the Lab's.
            QTRY_COMPARE(QApplication::focusWidget()->objectName(), QString("fileRows"));
            QCOMPARE(view->position(), std::size_t(0));
            QVERIFY(lab.recording().positions() > 100);
            const auto press = [&](Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
                QTest::keyClick(QApplication::focusWidget(), key, modifiers);
                return view->position();
            };
            QCOMPARE(press(Qt::Key_Right), std::size_t(1));
            const std::size_t firstPass = press(Qt::Key_PageDown);
            QCOMPARE(lab.recording().stepBefore(firstPass).kind, SortStep::Kind::PassStart);
            QCOMPARE(lab.recording().stepBefore(firstPass).phase, Phase::Merge);
            const std::size_t run = press(Qt::Key_Right, Qt::ControlModifier);
            QVERIFY(run > firstPass);
            QCOMPARE(lab.recording().stepBefore(run).kind, SortStep::Kind::RunStart);
            const std::vector<std::size_t> &runs = lab.recording().runStarts();
            QCOMPARE(press(Qt::Key_Left, Qt::ControlModifier), *(std::lower_bound(runs.begin(), runs.end(), run) - 1));
            QCOMPARE(press(Qt::Key_PageUp), std::size_t(1));
            QCOMPARE(press(Qt::Key_PageUp), std::size_t(0));
            QCOMPARE(press(Qt::Key_End), view->positions() - 1);
            QCOMPARE(press(Qt::Key_PageDown), view->positions() - 1);
            QCOMPARE(press(Qt::Key_Home), std::size_t(0));
        }
        // Every pass start and every run start is reached, in order, and nothing between.
        view->toStart();
        std::vector<std::size_t> passes, runs;
        for (std::size_t p = 1; p < view->positions(); ++p) {
            const SortStep::Kind kind = lab.recording().stepBefore(p).kind;
            if (kind == SortStep::Kind::PassStart) passes.push_back(p);
            if (kind == SortStep::Kind::RunStart) runs.push_back(p);
        }
        for (const auto &[action, marks] : {std::make_pair("actionNextPass", passes), std::make_pair("actionNextRun", runs)}) {
            view->toStart();
            for (std::size_t mark : marks) {
                child<QAction>(lab, action)->trigger();
                QCOMPARE(view->position(), mark);
            }
        }
        QCOMPARE(child<QAction>(lab, "actionNextPass")->shortcut(), QKeySequence(Qt::Key_PageDown));
        QCOMPARE(child<QAction>(lab, "actionPreviousPass")->shortcut(), QKeySequence(Qt::Key_PageUp));
        QCOMPARE(child<QAction>(lab, "actionNextRun")->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Right));
        QCOMPARE(child<QAction>(lab, "actionPreviousRun")->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Left));
        // A slider with the focus leaves the Lab's keys to the Lab.
        child<QWidget>(lab, "slPosition")->setFocus();
        view->toStart();
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_PageDown);
        QCOMPARE(view->position(), passes.front());
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Right);
        QCOMPARE(view->position(), passes.front() + 1);
        // The panes that only show leave the keys alone.
        for (const char *name : {"pseudocodeView", "distributionTable", "runTreeView", "tournamentView", "memoryView", "legend"})
            QCOMPARE(child<QWidget>(lab, name)->focusPolicy(), Qt::NoFocus);
    }

    // Play keeps to the rate it says, passing over steps where the pictures cannot be drawn as
    // fast; a step by hand while playing goes where it was asked.
    void playKeepsToItsRate() {
        SortLab lab;
        lab.resize(1280, 800);
        lab.show();
        QVERIFY(QTest::qWaitForWindowExposed(&lab));
        lab.setMethod(SortMethod::balanced(16, RunKind::Replacement, 2));
        QVERIFY(lab.sortStepByStep(makeInput(Pattern::Seeded, 2000, 5)));
        auto *view = child<StepView>(lab, "stepView");
        QVERIFY(lab.recording().positions() > 20000);
        auto *speed = child<QSlider>(lab, "slSpeed");
        speed->setValue(speed->maximum());
        QCOMPARE(child<QLabel>(lab, "lbSpeed")->text(), QString("1000 steps a second"));
        QElapsedTimer clock;
        clock.start();
        child<QAction>(lab, "actionPlay")->trigger();
        QTest::qWait(800);
        const qint64 played = static_cast<qint64>(view->position());
        const qint64 elapsed = clock.elapsed();
        // Within what the time allows: no further, and at least half of it.
        QVERIFY2(played <= elapsed + 50 && played >= elapsed / 2,
                 qPrintable(QString("%1 steps in %2 ms").arg(played).arg(elapsed)));
        view->goTo(10);
        QTest::qWait(30);
        QVERIFY2(view->position() < 200, qPrintable(QString::number(view->position())));
        child<QAction>(lab, "actionPlay")->trigger();
        QVERIFY(!view->isPlaying());
    }

    // On a dark palette the words on the views' own background are light: a caption drawn in a
    // fixed dark grey could not be read there.
    void theWordsOnTheViewsBackgroundFollowADarkPalette() {
        SortLab lab;
        QPalette dark = lab.palette();
        dark.setColor(QPalette::Base, QColor(0x20, 0x20, 0x20));
        dark.setColor(QPalette::Window, QColor(0x20, 0x20, 0x20));
        dark.setColor(QPalette::Text, QColor(0xe0, 0xe0, 0xe0));
        dark.setColor(QPalette::WindowText, QColor(0xe0, 0xe0, 0xe0));
        lab.setPalette(dark);
        lab.resize(1280, 800);
        lab.show();
        QVERIFY(QTest::qWaitForWindowExposed(&lab));
        lab.setMethod(SortMethod::balanced(4));
        QVERIFY(lab.sortStepByStep(makeInput(Pattern::Seeded, 12, 5)));
        auto *view = child<StepView>(lab, "stepView");
        view->goTo(lab.recording().passes().at(1).position + 2); // inside the first merge
        QApplication::processEvents();
        // The tournament's caption is the first thing in its top band.
        auto *tournament = child<QWidget>(lab, "tournamentView");
        const QImage picture = tournament->grab().toImage();
        const int band = std::min(picture.height(), QFontMetrics(tournament->font()).height());
        int light = 0;
        for (int y = 0; y < band; ++y)
            for (int x = 0; x < picture.width(); ++x) light += qGray(picture.pixel(x, y)) > 150;
        QVERIFY2(light > 20, qPrintable(QString::number(light)));
    }

    // In a right-to-left layout the Lab's own controls turn, its pictures and pseudocode do not.
    void thePicturesReadLeftToRightInARightToLeftLayout() {
        QApplication::setLayoutDirection(Qt::RightToLeft);
        {
            SortLab lab;
            lab.show();
            QVERIFY(QTest::qWaitForWindowExposed(&lab));
            QVERIFY(lab.sortStepByStep(makeInput(Pattern::Seeded, 12, 5)));
            QCOMPARE(child<QWidget>(lab, "pbSortSteps")->layoutDirection(), Qt::RightToLeft);
            for (const char *name : {"dataRows", "fileRows", "tournamentView", "memoryView", "pseudocodeView",
                                     "distributionTable", "runTreeView", "legend"})
                QCOMPARE(child<QWidget>(lab, name)->layoutDirection(), Qt::LeftToRight);
            // And they are drawn so: the tournament's caption, its first words, starts at the left.
            QApplication::processEvents();
            auto *tournament = child<QWidget>(lab, "tournamentView");
            const QImage picture = tournament->grab().toImage();
            const int band = std::min(picture.height(), QFontMetrics(tournament->font()).height());
            int leftmost = picture.width();
            for (int y = 0; y < band; ++y)
                for (int x = 0; x < leftmost; ++x)
                    if (qGray(picture.pixel(x, y)) < 128) leftmost = x;
            QVERIFY2(leftmost < picture.width() / 8, qPrintable(QString("%1 of %2").arg(leftmost).arg(picture.width())));
        }
        QApplication::setLayoutDirection(Qt::LeftToRight);
    }

    // At the largest zoom in a window of a common size, or a small one, the legend wraps to more
    // lines but leaves the step and speed controls below it in sight.
    void theLegendLeavesTheControlsBelowItInSightAtEveryZoom() {
        for (const QSize size : {QSize(1280, 800), QSize(1024, 640)}) {
            SortLab lab;
            lab.resize(size);
            lab.show();
            QVERIFY(QTest::qWaitForWindowExposed(&lab));
            QVERIFY(lab.sortStepByStep(makeInput(Pattern::Seeded, 20, 3)));
            auto *view = child<StepView>(lab, "stepView");
            for (const int zoom : {100, StepView::kZoomMax}) {
                view->setZoom(zoom);
                QApplication::processEvents();
                auto *legend = child<QWidget>(lab, "legend");
                auto *step = child<QWidget>(lab, "slPosition");
                const QRect legendPlace(legend->mapTo(&lab, QPoint(0, 0)), legend->size());
                const QRect stepPlace(step->mapTo(&lab, QPoint(0, 0)), step->size());
                const QString where = QString("%1x%2 at %3 %: legend %4 to %5, step %6 to %7, window %8")
                                          .arg(size.width()).arg(size.height()).arg(zoom)
                                          .arg(legendPlace.top()).arg(legendPlace.bottom())
                                          .arg(stepPlace.top()).arg(stepPlace.bottom()).arg(lab.height());
                QVERIFY2(legendPlace.bottom() < stepPlace.top(), qPrintable(where));
                QVERIFY2(stepPlace.bottom() < lab.height(), qPrintable(where));
                QVERIFY2(legend->height() <= lab.height() / 4, qPrintable(where));
            }
        }
    }

    // Zoom: the actions and Ctrl+wheel scale every picture and text together, by tens of percent
    // from 50 % to 400 %; a new sort fits the view; the speed has keys of its own.
    void zoomScalesEveryPaneTogether() {
        SortLab lab;
        lab.resize(1600, 1000);
        lab.show();
        QVERIFY(QTest::qWaitForWindowActive(&lab));
        auto *view = child<StepView>(lab, "stepView");
        auto *rows = child<FileRows>(lab, "dataRows");
        auto *code = child<PseudocodeView>(lab, "pseudocodeView");
        QVERIFY(lab.sortStepByStep(makeInput(Pattern::Seeded, 12, 5)));
        // Fitted: larger than designed, and the files show whole in their panes, the data file
        // as it starts and the auxiliary files once the first distribution has written them, in
        // half of the picture's height at most.
        const int fitted = view->zoom();
        QVERIFY2(fitted > 100 && fitted <= StepView::kZoomFitMax && fitted % StepView::kZoomStep == 0,
                 qPrintable(QString::number(fitted)));
        auto *dataArea = child<QScrollArea>(lab, "dataArea");
        auto *filesArea = child<QScrollArea>(lab, "scrollArea");
        QVERIFY(rows->minimumHeight() <= dataArea->viewport()->height());
        view->goTo(lab.recording().passes().front().position);
        auto *auxRows = child<FileRows>(lab, "fileRows");
        QVERIFY(auxRows->minimumHeight() <= filesArea->viewport()->height());
        const QList<int> panes = child<QSplitter>(lab, "pictureSplitter")->sizes();
        QVERIFY(panes[0] + panes[1] <= (panes[0] + panes[1] + panes[2]) / 2);
        QCOMPARE(child<QLabel>(lab, "lbZoom")->text(), QString("Zoom %1 %").arg(view->zoom()));
        // Ctrl+0, Ctrl+= and Ctrl++ and Ctrl+-, through the window's shortcuts.
        QWidget *keys = QApplication::focusWidget();
        QTest::keyClick(keys, Qt::Key_0, Qt::ControlModifier);
        QCOMPARE(view->zoom(), 100);
        const qreal fontAt100 = code->item(1)->font().pointSizeF();
        QTest::keyClick(keys, Qt::Key_Equal, Qt::ControlModifier);
        QCOMPARE(view->zoom(), 110);
        QTest::keyClick(keys, Qt::Key_Plus, Qt::ControlModifier);
        QCOMPARE(view->zoom(), 120);
        QCOMPARE(view->scale(), 1.2);
        QCOMPARE(rows->scale(), 1.2);
        QCOMPARE(child<FileRows>(lab, "fileRows")->scale(), 1.2);
        QVERIFY(qAbs(code->item(1)->font().pointSizeF() - 1.2 * fontAt100) < 0.01);
        QTest::keyClick(keys, Qt::Key_Minus, Qt::ControlModifier);
        QCOMPARE(view->zoom(), 110);
        // The bounds: the actions stop there, and say so by being disabled.
        for (int i = 0; i < 60; ++i) child<QAction>(lab, "actionZoomIn")->trigger();
        QCOMPARE(view->zoom(), StepView::kZoomMax);
        QVERIFY(!child<QAction>(lab, "actionZoomIn")->isEnabled());
        for (int i = 0; i < 60; ++i) child<QAction>(lab, "actionZoomOut")->trigger();
        QCOMPARE(view->zoom(), StepView::kZoomMin);
        QCOMPARE(rows->scale(), 0.5);
        QVERIFY(!child<QAction>(lab, "actionZoomOut")->isEnabled());
        QVERIFY(child<QAction>(lab, "actionZoomIn")->isEnabled());
        // Ctrl+wheel over any pane zooms it; the wheel alone scrolls.
        for (QWidget *under : {static_cast<QWidget *>(code->viewport()), static_cast<QWidget *>(rows),
                               child<QWidget>(lab, "runTreeView"), child<QWidget>(lab, "tournamentView")}) {
            for (const auto &[modifiers, change] : {std::make_pair(Qt::KeyboardModifiers(Qt::ControlModifier), 10),
                                                    std::make_pair(Qt::KeyboardModifiers(Qt::NoModifier), 0)}) {
                const int before = view->zoom();
                QWheelEvent wheel(QPointF(5, 5), under->mapToGlobal(QPoint(5, 5)), QPoint(), QPoint(0, 120), Qt::NoButton,
                                  modifiers, Qt::NoScrollPhase, false);
                QApplication::sendEvent(under, &wheel);
                QCOMPARE(view->zoom(), before + change);
            }
        }
        // The speed has [ and ], and stays in the Play menu.
        auto *speed = child<QSlider>(lab, "slSpeed");
        const int slow = speed->value();
        QTest::keyClick(keys, Qt::Key_BracketRight);
        QCOMPARE(speed->value(), slow + 3);
        QTest::keyClick(keys, Qt::Key_BracketLeft);
        QCOMPARE(speed->value(), slow);
        QVERIFY(child<QMenu>(lab, "menuPlay")->actions().contains(child<QAction>(lab, "actionFaster")));
        // No two of the Lab's actions share a key.
        std::map<QString, QString> owners;
        for (QAction *action : lab.findChildren<QAction *>())
            for (const QKeySequence &key : action->shortcuts()) {
                QVERIFY2(!owners.count(key.toString()),
                         qPrintable(key.toString() + ": " + owners[key.toString()] + " and " + action->objectName()));
                owners[key.toString()] = action->objectName();
            }
        // F11: full screen and back.
        QTest::keyClick(keys, Qt::Key_F11);
        QTRY_VERIFY(lab.isFullScreen());
        QVERIFY(child<QAction>(lab, "actionFullScreen")->isChecked());
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_F11);
        QTRY_VERIFY(!lab.isFullScreen());
        QVERIFY(!child<QAction>(lab, "actionFullScreen")->isChecked());
    }

    // Predict mode: a question before every step where something moves, and only there; Play
    // waits at each; a click is judged against the recorded step, said why, and the step played;
    // the score counts; the sort is the same whatever the answers.
    void predictModeAsksWhatMovesNext_data() {
        QTest::addColumn<SortMethod>("method");
        QTest::newRow("two-way natural") << SortMethod();
        QTest::newRow("balanced 3") << SortMethod::balanced(3);
        QTest::newRow("polyphase 3") << SortMethod::polyphase(3);
        QTest::newRow("balanced 2, replacement 3") << SortMethod::balanced(2, RunKind::Replacement, 3);
        QTest::newRow("polyphase 2, replacement 4") << SortMethod::polyphase(2, RunKind::Replacement, 4);
    }

    void predictModeAsksWhatMovesNext() {
        QFETCH(SortMethod, method);
        SortLab lab;
        lab.setMethod(method);
        lab.show();
        QVERIFY(QTest::qWaitForWindowActive(&lab));
        QTest::keyClick(&lab, Qt::Key_F6);
        QVERIFY(child<QAction>(lab, "actionPredict")->isChecked());
        const std::vector<std::int32_t> input = makeInput(Pattern::Seeded, 14, 3);
        QVERIFY(lab.sortStepByStep(input));
        auto *view = child<StepView>(lab, "stepView");
        QVERIFY(view->isPredicting());
        const StepRecording &recording = lab.recording();
        const std::size_t positions = recording.positions();
        // The steps that answer a question: every winner that leaves a merge's tournament, every
        // element that leaves memory, every natural run a distribution sends on.
        std::vector<std::size_t> moving;
        for (std::size_t p = 1; p < positions; ++p) {
            const SortStep &step = recording.stepBefore(p);
            if ((step.kind == SortStep::Kind::Move && (step.file == SortStep::kMemory || (step.phase == Phase::Merge && step.node != 0))) ||
                (step.kind == SortStep::Kind::RunStart && step.phase == Phase::Distribute && step.file != SortStep::kMemory))
                moving.push_back(p);
        }
        std::vector<std::size_t> answers;
        for (const Predictions::Question &question : view->predictions().questions()) {
            answers.push_back(question.answer);
            QVERIFY(question.ask < question.answer);
            // Between the question and its step, only the matches that decide it (and a run's start).
            for (std::size_t p = question.ask + 1; p < question.answer; ++p)
                QVERIFY(recording.stepBefore(p).kind == SortStep::Kind::Compare || recording.stepBefore(p).kind == SortStep::Kind::RunStart);
        }
        QCOMPARE(answers, moving);
        QVERIFY(answers.size() > 5);

        // The cycles first.
        auto *prediction = child<QLabel>(lab, "lbPrediction");
        QVERIFY2(prediction->text().contains(method.merge == MergeKind::Polyphase ? "how many phases" : "how many cycles"),
                 qPrintable(prediction->text()));
        child<QSpinBox>(lab, "sbCycles")->setValue(3);
        child<QPushButton>(lab, "pbAnswerCycles")->click();
        QVERIFY(!child<QSpinBox>(lab, "sbCycles")->isVisible());
        child<QSlider>(lab, "slSpeed")->setValue(child<QSlider>(lab, "slSpeed")->maximum());
        child<QAction>(lab, "actionPlay")->trigger();
        auto *files = child<FileRows>(lab, "fileRows");
        auto *memory = child<MemoryView>(lab, "memoryView");
        auto *score = child<QLabel>(lab, "lbScore");
        QVERIFY(score->isVisible());
        int given = 0, right = 0;
        for (const Predictions::Question &question : view->predictions().questions()) {
            // Play stops at the question, and waits.
            QTRY_VERIFY(view->position() == question.ask);
            QVERIFY(!view->isPlaying());
            QTest::qWait(20);
            QCOMPARE(view->position(), question.ask);
            QVERIFY2(prediction->text().contains("Predict:"), qPrintable(prediction->text()));
            // The verdict on the answer before stays in sight up to this question.
            if (given > 0)
                QVERIFY2(prediction->text().startsWith(given % 2 == 1 ? "Right: " : "Not this time: "), qPrintable(prediction->text()));
            // Right every other time, else the wrong element (or file).
            const bool answerRight = given % 2 == 0;
            if (question.kind == Predictions::Kind::File) {
                const int file = answerRight ? question.target : (question.target % method.ways) + 1;
                QTest::mouseClick(files, Qt::LeftButton, Qt::NoModifier, files->rectOf(file, -1).center());
            } else if (question.file == SortStep::kMemory) {
                const int slotCount = static_cast<int>(memory->memorySlots().size());
                const int slot = answerRight ? static_cast<int>(question.place) : (static_cast<int>(question.place) + 1) % slotCount;
                QTest::mouseClick(memory, Qt::LeftButton, Qt::NoModifier, memory->memorySlots()[slot].rect.center());
            } else {
                // Wrong: the first element of another input.
                QRect box = files->rectOf(question.file, question.place);
                for (int other = 1; !answerRight && other <= kMaxAuxFiles; ++other)
                    if (other != question.file && !files->rectOf(other, 0).isNull()) {
                        box = files->rectOf(other, 0);
                        break;
                    }
                QVERIFY(!box.isNull());
                QTest::mouseClick(files, Qt::LeftButton, Qt::NoModifier, box.center());
            }
            ++given;
            right += answerRight;
            QVERIFY2(prediction->text().startsWith(answerRight ? "Right: " : "Not this time: "), qPrintable(prediction->text()));
            if (question.kind == Predictions::Kind::Element)
                QVERIFY2(prediction->text().contains(QString::number(question.value)), qPrintable(prediction->text()));
            QCOMPARE(score->text(), QString("Predictions: %1 of %2 right").arg(right).arg(given));
            QVERIFY(view->position() >= question.answer);
            // Play goes on by itself.
            QVERIFY(view->isPlaying() || view->position() + 1 == positions || view->pendingQuestion());
        }
        QTRY_COMPARE(view->position(), positions - 1);
        // The end: the count of cycles or phases beside the method's formula, and judged.
        const std::int64_t taken = view->predictions().passesTaken();
        QVERIFY2(prediction->text().contains("The sort took " + view->predictions().passWord(taken)), qPrintable(prediction->text()));
        QVERIFY2(prediction->text().contains("r = " + QString::number(view->predictions().initialRuns())), qPrintable(prediction->text()));
        ++given;
        right += taken == 3;
        QCOMPARE(score->text(), QString("Predictions: %1 of %2 right").arg(right).arg(given));
        // The sort is the one recorded, whatever was answered.
        QCOMPARE(recording.positions(), positions);
        std::vector<std::int32_t> sorted = input;
        std::sort(sorted.begin(), sorted.end());
        QCOMPARE(view->state().rows.front().elements, sorted);
    }

    // Step Forward goes past a question unanswered, and a click that answers nothing does nothing;
    // predict mode off asks nothing.
    void aQuestionCanBePassedBy() {
        SortLab lab;
        lab.show();
        QVERIFY(QTest::qWaitForWindowActive(&lab));
        QVERIFY(lab.sortStepByStep({5, 1, 4, 2, 3}));
        auto *view = child<StepView>(lab, "stepView");
        QVERIFY(!view->pendingQuestion());
        child<QAction>(lab, "actionPredict")->trigger();
        const Predictions::Question first = view->predictions().questions().front();
        view->goTo(first.ask);
        QVERIFY(view->pendingQuestion());
        // Play waits for the answer.
        child<QAction>(lab, "actionPlay")->trigger();
        QTest::qWait(50);
        QCOMPARE(view->position(), first.ask);
        view->stepForward();
        QCOMPARE(view->position(), first.ask + 1);
        QCOMPARE(view->predictionsAsked(), 0);
        QCOMPARE(child<QLabel>(lab, "lbScore")->text(), QString("Predictions: 0 of 0 right"));
        child<QAction>(lab, "actionPredict")->trigger();
        QVERIFY(!child<QLabel>(lab, "lbScore")->isVisible());
        QVERIFY(!child<QWidget>(lab, "predictPanel")->isVisible());
        view->goTo(first.ask);
        QVERIFY(!view->pendingQuestion());
    }

    // The score counts what was predicted, not what was seen: a question answered again after
    // Step Back, one answered after its step was stepped past, and the cycles told after the end
    // was shown are judged and said, but not counted.
    void anAnswerAfterItsStepWasSeenIsNotCounted() {
        SortLab lab;
        lab.show();
        QVERIFY(QTest::qWaitForWindowActive(&lab));
        child<QAction>(lab, "actionPredict")->trigger();
        QVERIFY(lab.sortStepByStep({5, 1, 4, 2, 3, 9, 0}));
        auto *view = child<StepView>(lab, "stepView");
        auto *score = child<QLabel>(lab, "lbScore");
        const std::vector<Predictions::Question> all = view->predictions().questions();
        // The right answer: the file a run goes to, or the element that moves.
        const auto answerRight = [view](const Predictions::Question &q) {
            if (q.kind == Predictions::Kind::File)
                view->predict(q.target, -1);
            else
                view->predict(q.file, q.place);
        };
        QVERIFY(all.size() >= 3);
        struct Case {
            const char *what;
            std::size_t question;
            bool stepPastFirst; // else answered once, right, before
            int asked, right;   // the score after the second answer
        };
        for (const Case &c : {Case{"answered again after Step Back", 0, false, 1, 1},
                              Case{"stepped past, then answered", 1, true, 1, 1}}) {
            const Predictions::Question &q = all[c.question];
            view->goTo(q.ask);
            QVERIFY2(view->pendingQuestion(), c.what);
            if (c.stepPastFirst)
                for (std::size_t p = q.ask; p < q.answer; ++p) child<QAction>(lab, "actionStepForward")->trigger();
            else
                answerRight(q);
            for (std::size_t p = view->position(); p > q.ask; --p) child<QAction>(lab, "actionStepBack")->trigger();
            QCOMPARE(view->position(), q.ask);
            QVERIFY2(view->pendingQuestion(), c.what);
            answerRight(q);
            QVERIFY2(view->predictionText().startsWith("Right: "), qPrintable(view->predictionText()));
            QVERIFY2(view->predictionText().contains("Not counted: this step had been shown already."), qPrintable(view->predictionText()));
            QCOMPARE(score->text(), QString("Predictions: %1 of %2 right").arg(c.right).arg(c.asked));
        }
        // The cycles: told after the end was seen, judged but not counted.
        view->toEnd();
        const int asked = view->predictionsAsked();
        view->toStart();
        QVERIFY(child<QPushButton>(lab, "pbAnswerCycles")->isVisible());
        child<QSpinBox>(lab, "sbCycles")->setValue(static_cast<int>(view->predictions().passesTaken()));
        child<QPushButton>(lab, "pbAnswerCycles")->click();
        view->toEnd();
        QVERIFY2(view->predictionText().contains(": right. Not counted: the end had been shown already."), qPrintable(view->predictionText()));
        QCOMPARE(view->predictionsAsked(), asked);
        // A new sort counts afresh.
        QVERIFY(lab.sortStepByStep({5, 1, 4, 2, 3, 9, 0}));
        const Predictions::Question first = view->predictions().questions().front();
        view->goTo(first.ask);
        answerRight(first);
        QCOMPARE(score->text(), QString("Predictions: 1 of 1 right"));
        QVERIFY(!view->predictionText().contains("Not counted"));
    }

    // The formula's count for known inputs: a reverse file of n elements has n runs.
    void theFormulaCountsTheCyclesOrPhases_data() {
        QTest::addColumn<SortMethod>("method");
        QTest::addColumn<int>("size");
        QTest::addColumn<int>("passes");
        QTest::addColumn<QString>("formula");
        QTest::newRow("two-way, 8 runs") << SortMethod() << 8 << 3 << QString::fromUtf8("Two-way natural merge: ⌈log₂ r⌉ cycles for r initial runs, at least one; here r = 8, ⌈log₂ 8⌉ = 3.");
        QTest::newRow("two-way, 1 run") << SortMethod() << 1 << 1 << QString("here r = 1: 1 cycle, the least there is.");
        QTest::newRow("polyphase 2, 1 run") << SortMethod::polyphase(2) << 1 << 1 << QString("here r = 1, level 1: 1 phase.");
        QTest::newRow("two-way, 9 runs") << SortMethod() << 9 << 4 << QString::fromUtf8("⌈log₂ 9⌉ = 4.");
        QTest::newRow("balanced 3, 9 runs") << SortMethod::balanced(3) << 9 << 2 << QString::fromUtf8("Balanced 3-way merge: ⌈log_3 r⌉ cycles for r initial runs, at least one; here r = 9, ⌈log_3 9⌉ = 2.");
        QTest::newRow("balanced 3, 10 runs") << SortMethod::balanced(3) << 10 << 3 << QString::fromUtf8("⌈log_3 10⌉ = 3.");
        QTest::newRow("polyphase 2, 8 runs") << SortMethod::polyphase(2) << 8 << 4
                                             << QString("Polyphase merge of 2 ways: as many phases as the level of the perfect distribution that holds the r initial runs (levels of 2, 3, 5 and 8 runs); here r = 8, level 4: 4 phases.");
        QTest::newRow("polyphase 3, 10 runs") << SortMethod::polyphase(3) << 10 << 4 << QString("(levels of 3, 5, 9 and 17 runs)");
    }

    void theFormulaCountsTheCyclesOrPhases() {
        QFETCH(SortMethod, method);
        QFETCH(int, size);
        QFETCH(int, passes);
        QFETCH(QString, formula);
        SortLab lab;
        lab.setMethod(method);
        QVERIFY(lab.sortStepByStep(makeInput(Pattern::Reverse, size, 0)));
        const Predictions &predictions = child<StepView>(lab, "stepView")->predictions();
        QCOMPARE(predictions.initialRuns(), std::int64_t(size));
        QCOMPARE(predictions.formulaPasses(), std::int64_t(passes));
        QVERIFY2(predictions.formula().contains(formula), qPrintable(predictions.formula()));
        // What the sort took, against the formula: no more.
        QVERIFY(predictions.passesTaken() <= passes);
        QVERIFY(predictions.passesTaken() >= 1);
    }

    // Clicking a node of the run tree goes to where its run began.
    void aClickOnTheRunTreeGoesWhereTheRunBegan() {
        SortLab lab;
        lab.setMethod(SortMethod::balanced(3));
        lab.show();
        QVERIFY(QTest::qWaitForWindowExposed(&lab));
        QVERIFY(lab.sortStepByStep(makeInput(Pattern::Seeded, 20, 2)));
        auto *view = child<StepView>(lab, "stepView");
        auto *tree = child<RunTreeView>(lab, "runTreeView");
        view->toEnd();
        const std::vector<StepRecording::RunNode> &nodes = lab.recording().runTree();
        for (const int node : {0, static_cast<int>(nodes.size()) - 1}) {
            view->toEnd();
            QTest::mouseClick(tree, Qt::LeftButton, Qt::NoModifier, tree->nodeRect(node).center());
            QCOMPARE(view->position(), nodes[static_cast<std::size_t>(node)].begin);
            QCOMPARE(lab.recording().stepBefore(view->position()).kind, SortStep::Kind::RunStart);
            QCOMPARE(tree->litNode(), node);
        }
    }

    // The pseudocode lit is the line the step executes, and docs/methods.md holds every line.
    void thePseudocodeLightsTheStepsLine() {
        struct Expected {
            SortMethod method;
            SortStep::Kind kind;
            SortStep::Reason reason;
            const char *line;
        } expectations[] = {
            {SortMethod::balanced(4), SortStep::Kind::Compare, SortStep::Reason::Choice, "play the matches from node L - 1 down to 1"},
            {SortMethod::balanced(4), SortStep::Kind::Compare, SortStep::Reason::JoinTest, "join test: its first >= the file's last?"},
            {SortMethod::balanced(2), SortStep::Kind::Replace, SortStep::Reason::SectionGoesOn, "the next version takes the data file's place"},
            {SortMethod::polyphase(3), SortStep::Kind::Dummy, SortStep::Reason::SectionGoesOn, "each input with d > 0 gives a dummy run"},
            {SortMethod::polyphase(3), SortStep::Kind::Level, SortStep::Reason::SectionGoesOn, "level 1: each file is to get a = 1 run"},
            {SortMethod::balanced(2, RunKind::Replacement, 4), SortStep::Kind::Compare, SortStep::Reason::RunTest,
             "smaller than the one written? next run"},
            {SortMethod::balanced(2, RunKind::Replacement, 4), SortStep::Kind::Tournament, SortStep::Reason::SectionGoesOn,
             "play the matches from node M - 1 down to 1"},
        };
        for (const Expected &expected : expectations) {
            SortLab lab;
            lab.setMethod(expected.method);
            QVERIFY(lab.sortStepByStep(makeInput(Pattern::Seeded, 24, 6)));
            auto *view = child<StepView>(lab, "stepView");
            auto *code = child<QListWidget>(lab, "pseudocodeView");
            QCOMPARE(code->currentRow(), -1); // nothing lit before the first step
            std::size_t found = 0;
            for (std::size_t p = 1; p < view->positions() && !found; ++p) {
                const SortStep &step = lab.recording().stepBefore(p);
                if (step.kind == expected.kind && (step.kind != SortStep::Kind::Compare || step.reason == expected.reason)) found = p;
            }
            QVERIFY2(found > 0, expected.line);
            view->goTo(found);
            QVERIFY(code->currentItem());
            QVERIFY2(code->currentItem()->text().contains(expected.line), qPrintable(code->currentItem()->text()));
        }
        QFile methods(NMSORT_SOURCE_DIR "/docs/methods.md");
        QVERIFY(methods.open(QIODevice::ReadOnly));
        const QStringList lines = QString::fromUtf8(methods.readAll()).split('\n');
        int counted = 0;
        for (const PseudocodeListing &listing : allPseudocode()) {
            QVERIFY2(lines.contains(QString("### ") + listing.title), listing.title);
            QVERIFY(listing.lines.size() >= 3 && listing.lines.size() <= 20);
            for (const PseudocodeLine &line : listing.lines) {
                QVERIFY2(lines.contains(QString::fromUtf8(line.text)), line.text);
                counted += QString(line.text).endsWith("[counted]");
            }
        }
        QVERIFY(counted >= 8);
    }

    // The views exist under their names, the legend says what each mark means, a large memory
    // draws a path and 16 ways draw 16 leaves, and the rows the step works on stay in sight.
    void theViewsDrawSensiblyAtTheirSizes() {
        SortLab lab;
        lab.show();
        QVERIFY(QTest::qWaitForWindowExposed(&lab));
        QVERIFY(qobject_cast<QTableWidget *>(child<QWidget>(lab, "distributionTable")));
        QVERIFY(qobject_cast<QListWidget *>(child<QWidget>(lab, "pseudocodeView")));
        QCOMPARE(child<Legend>(lab, "legend")->items(),
                 std::vector<QString>({"sections", "compared", "moved", "frozen for the next run", "dummy run", "read",
                                       "being written", "to play again"}));
        auto *view = child<StepView>(lab, "stepView");
        auto *tournament = child<TournamentView>(lab, "tournamentView");

        lab.setMethod(SortMethod::balanced(2, RunKind::Replacement, 2000));
        QVERIFY(lab.sortStepByStep(makeInput(Pattern::Seeded, 300, 3)));
        QVERIFY(child<QWidget>(lab, "memoryArea")->isVisible());
        std::size_t matches = 0;
        for (std::size_t p = 1; p < view->positions() && matches < 40; ++p) {
            const SortStep &step = lab.recording().stepBefore(p);
            if (step.kind != SortStep::Kind::Compare || step.reason != SortStep::Reason::Tournament) continue;
            view->goTo(p);
            ++matches;
            QVERIFY(!tournament->wholeTree());
            QVERIFY(tournament->shown().size() <= 2 * 11 + 1);
            QVERIFY(std::any_of(tournament->shown().begin(), tournament->shown().end(),
                                [&](const TournamentView::Shown &shown) { return shown.node == step.node && shown.compared; }));
        }
        QVERIFY(matches > 0);

        lab.setMethod(SortMethod::balanced(16));
        QVERIFY(lab.sortStepByStep(makeInput(Pattern::Seeded, 60, 3)));
        QVERIFY(!child<QWidget>(lab, "memoryArea")->isVisible());
        auto *area = child<QScrollArea>(lab, "scrollArea");
        QCOMPARE(area->verticalScrollBar()->value(), 0); // a new sort starts at the top
        auto *rows = child<FileRows>(lab, "fileRows");
        int checked = 0;
        for (std::size_t p = 1; p < view->positions(); p += 5) {
            view->goTo(p);
            const SortStep &step = lab.recording().stepBefore(p);
            if (step.kind == SortStep::Kind::Compare && step.reason == SortStep::Reason::Choice) {
                QVERIFY(tournament->wholeTree());
                QCOMPARE(std::count_if(tournament->shown().begin(), tournament->shown().end(),
                                       [](const TournamentView::Shown &shown) { return shown.leaf; }),
                         16);
            }
            if (step.kind != SortStep::Kind::Move && step.kind != SortStep::Kind::Compare) continue;
            // In each pane of rows, the element the step marks (else the row it works on) is in sight.
            for (const auto &[pane, picture] : {std::make_pair(area, rows),
                                                std::make_pair(child<QScrollArea>(lab, "dataArea"), child<FileRows>(lab, "dataRows"))}) {
                const std::vector<QRect> inPlay = picture->areasInPlay();
                if (inPlay.empty()) continue;
                const QRect seen(pane->widget()->mapFrom(pane->viewport(), QPoint(0, 0)), pane->viewport()->size());
                QVERIFY2(seen.intersects(inPlay.front()) && (inPlay.front().height() > seen.height() || seen.contains(inPlay.front())),
                         qPrintable(QString("step %1, %2: %3,%4 %5x%6 not in %7,%8 %9x%10")
                                        .arg(p)
                                        .arg(picture->objectName())
                                        .arg(inPlay.front().x())
                                        .arg(inPlay.front().y())
                                        .arg(inPlay.front().width())
                                        .arg(inPlay.front().height())
                                        .arg(seen.x())
                                        .arg(seen.y())
                                        .arg(seen.width())
                                        .arg(seen.height())));
                ++checked;
            }
        }
        QVERIFY(checked > 20);

        // A point on an element maps back to its file and place.
        int mapped = 0;
        for (std::size_t p = 1; p < view->positions() && mapped < 20; p += 3) {
            const SortStep &step = lab.recording().stepBefore(p);
            if (step.kind != SortStep::Kind::Move) continue;
            view->goTo(p);
            const bool data = step.otherFile == SortStep::kDataFile || step.otherFile == SortStep::kNextVersion;
            FileRows *picture = data ? child<FileRows>(lab, "dataRows") : rows;
            const std::optional<std::pair<int, std::int64_t>> element = picture->elementAt(picture->areasInPlay().front().center());
            QVERIFY(element);
            QCOMPARE(*element, std::make_pair(step.otherFile, step.otherPlace));
            ++mapped;
        }
        QCOMPARE(mapped, 20);
        // One scale sizes the pictures: twice the scale, about twice the height.
        const int height = rows->minimumHeight();
        view->setScale(2.0);
        QVERIFY(rows->minimumHeight() > height * 3 / 2);
        view->setScale(1.0);
        QCOMPARE(rows->minimumHeight(), height);
    }

    // The words a learner reads: nothing of the result before the first step, singular and
    // plural, the uncounted test in one plain clause, and "sorted" at the end.
    void theWordsAreALearnersWords() {
        SortLab lab;
        lab.setMethod(SortMethod::balanced(3));
        QVERIFY(lab.sortStepByStep({3, 1, 2, 9, 8}));
        auto *view = child<StepView>(lab, "stepView");
        const QString status = lab.statusBar()->currentMessage();
        QVERIFY2(!status.contains("cycle") && !status.contains("comparison") && !status.contains("Sorted"), qPrintable(status));
        QVERIFY2(!view->explanation().contains("sorted"), qPrintable(view->explanation()));
        QCOMPARE(view->statistics(), QString("before the first pass · 0 comparisons · 0 read passes · 0 elements read · 0 written"));
        QCOMPARE(child<QTableWidget>(lab, "distributionTable")->isRowHidden(0), true);
        QStringList texts, lines;
        for (std::size_t p = 1; p < view->positions(); ++p) {
            view->goTo(p);
            texts << view->explanation();
            lines << view->statistics();
        }
        QVERIFY(lines.filter(QRegularExpression("· 1 comparison ·")).size() > 0);
        QVERIFY(lines.filter(QRegularExpression("· 1 read pass ·")).size() > 0);
        QVERIFY(lines.filter(QRegularExpression("· 1 element read ·")).size() > 0);
        QVERIFY(lines.filter(QRegularExpression("\\b1 (comparisons|read passes|elements)\\b")).isEmpty());
        QVERIFY(lines.filter(QRegularExpression("\\b(0|[2-9]|\\d\\d+) (comparison|read pass|element) ")).isEmpty());
        QVERIFY(texts.filter("Not counted").isEmpty());
        const QStringList uncounted = texts.filter("the tournament does not count this test");
        QVERIFY(!uncounted.isEmpty());
        for (const QString &text : uncounted) QCOMPARE(text.count('.'), 1);
        QVERIFY2(texts.last().endsWith("tmp is sorted."), qPrintable(texts.last()));
        QVERIFY(texts.filter("sorted").size() == 1);
        QVERIFY(texts.filter("whole").isEmpty());
    }
};

QTEST_MAIN(StepViewsTest)
#include "stepviews_test.moc"
