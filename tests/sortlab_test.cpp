// The Sort Lab, offscreen: its step view against the engine's own trace, stepping back and forth,
// its inputs, its layout, and its private folder.

#include "compareview.h"
#include "labinput.h"
#include "names.h"
#include "sortlab.h"
#include "stepview.h"
#include "statusmessage_check.h"
#include "testsettings.h"

#include <QApplication>
#include <QClipboard>
#include <QFileDialog>
#include <QSvgRenderer>
#include <QTimer>
#include <QComboBox>
#include <QDialog>
#include <QGroupBox>
#include <QPointer>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QTabBar>
#include <QTabWidget>
#include <QToolButton>
#include <QDir>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QSpinBox>
#include <QStandardPaths>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <map>

#include <sys/stat.h>

namespace {

// A file as the trace shows it: its elements, with " |" between sections.
QString asTrace(const std::vector<std::int32_t> &elements) {
    // A new section starts where an element is smaller than the one before it, and equal
    // neighbours stay together. {5, 2, 3} gives " 5 | 2 3": each element brings its own leading
    // space, so the text can follow a colon directly.
    QString text;
    for (std::size_t i = 0; i < elements.size(); ++i) {
        if (i > 0 && elements[i] < elements[i - 1]) text += " |";
        text += " " + QString::number(elements[i]);
    }
    return text;
}

// The lines of `nmsort-cli sort --trace` for `elements` with the method's options, in a folder of
// its own: "cycle 1 distribute nmsort_1: 5 | 2 3" and so on, with the data file called "tmp".
QStringList cliTrace(const std::vector<std::int32_t> &elements, const QStringList &options) {
    // The folder and the copy of the input in it go when the function returns, so one method's run
    // leaves nothing for the next.
    QTemporaryDir folder;
    // The data file must be there before the program starts, because the program finds "tmp"
    // through its working directory.
    writeElements((folder.path() + "/tmp").toStdString(), elements);
    QProcess cli;
    cli.setWorkingDirectory(folder.path());
    cli.start(NMSORT_CLI, QStringList({"sort", "--trace"}) + options);
    // The result of the wait is not looked at here. A program that does not start prints nothing,
    // the list comes back empty, and the caller checks for that before it compares.
    cli.waitForFinished(60000);
    QStringList lines;
    for (const QString &line : QString::fromUtf8(cli.readAllStandardOutput()).split('\n'))
        if (line.contains(':') && !line.startsWith("method") && !line.startsWith("time")) lines << line;
    // Of the lines with a colon, only those for a file at the end of a pass are kept: "cycle 1
    // ...", "distribute ..." and "phase ...". They keep the order in which they were printed,
    // which the comparison depends on.
    return lines.filter(QRegularExpression("^(cycle [0-9]+ |distribute |phase )"));
}

// Turns a method into the command line's options, so that the Lab and the program sort in the same
// way. A three-way balanced method gives --merge balanced --ways 3.
QStringList optionsOf(const SortMethod &method) {
    QStringList options = {"--merge", method.merge == MergeKind::Balanced ? "balanced" : "polyphase", "--ways",
                           QString::number(method.ways)};
    // The memory size belongs to replacement runs only. For the other kind neither option is given
    // and the program's default applies.
    if (method.runs == RunKind::Replacement)
        options << "--runs" << "replacement" << "--memory" << QString::number(method.memory);
    return options;
}

// What a state shows, to compare two states: every row's elements and flags, the marks and the text.
QString describe(const StepRecording::State &state, const QString &explanation) {
    // The state becomes one string, so that a failed comparison prints both sides in readable
    // form.
    QString text;
    for (const StepRecording::Row &row : state.rows) {
        // An empty list of flags counts as every place filled. Where there are flags, a place that
        // is not filled gets an underscore before its number, so 7 and _7 count as different
        // states.
        text += QString::fromStdString(row.name) + ":";
        for (std::size_t i = 0; i < row.elements.size(); ++i)
            text += (row.filled.empty() || row.filled[i] ? " " : " _") + QString::number(row.elements[i]);
        text += QString(" taken %1 writing %2\n").arg(row.taken).arg(row.writing);
    }
    for (const StepRecording::Mark &mark : state.marks) text += QString("mark %1 %2 %3\n").arg(mark.file).arg(mark.place).arg(mark.moved);
    // The explanation is part of the text, so two positions with the same rows but different words
    // do not pass as equal.
    return text + QString("%1 %2 %3\n").arg(state.compares).arg(state.elementsWritten) + explanation;
}

} // namespace

class SortLabTest : public QObject {
    Q_OBJECT

private slots:
    // Sorts the same input in the Lab and with the command line program, rebuilds the program's
    // trace lines from the recording, and compares the two lists line by line.
    void stepsReproduceTheEnginesTraceForEveryKindOfMethod() {
        const std::vector<std::int32_t> input = makeInput(Pattern::Seeded, 40, 7);
        // The default method, both kinds of merge with three ways, and both again with replacement
        // runs, with memories of 5 and 3 elements.
        const std::vector<SortMethod> methods = {SortMethod(), SortMethod::balanced(3), SortMethod::polyphase(3),
                                                 SortMethod::balanced(4, RunKind::Replacement, 5),
                                                 SortMethod::polyphase(2, RunKind::Replacement, 3)};
        for (const SortMethod &method : methods) {
            // The method's description goes with the checks in the loop, since otherwise a failure
            // would not tell which of the methods it was.
            const QByteArray name = QByteArray::fromStdString(method.describe());
            SortLab lab;
            lab.setMethod(method);
            QVERIFY2(lab.sortStepByStep(input), name);
            const StepRecording &recording = lab.recording();
            // With 40 elements the recording must hold single steps. A larger input is recorded
            // pass by pass, which another test covers.
            QVERIFY2(recording.stepByStep(), name);
            // At the end of each pass, the files it wrote read as the engine's trace reads them.
            const QStringList expected = cliTrace(input, optionsOf(method));
            // Without this check an empty trace would be reported only as a difference between two
            // lists, and not as a program that gave no output.
            QVERIFY2(!expected.isEmpty(), name);
            QStringList seen;
            for (const StepRecording::Pass &pass : recording.passes()) {
                // A pass keeps the position at which it ended, so its files are read from the
                // state there and not from the end of the sort.
                const StepRecording::State state = recording.at(pass.position);
                QVERIFY2(state.passEnded, name);
                for (const std::string &file : pass.names) {
                    // In a merge pass the data file may be among the files written. Its row is
                    // found by its file number and not by its name, and it is written as "tmp", as
                    // the program calls it.
                    const bool data = pass.phase == Phase::Merge && file == recording.dataName();
                    const auto row = std::find_if(state.rows.begin(), state.rows.end(), [&](const StepRecording::Row &r) {
                        return data ? r.file == SortStep::kDataFile : r.name == baseNameOf(file);
                    });
                    QVERIFY2(row != state.rows.end(), name);
                    const bool polyphase = method.merge == MergeKind::Polyphase;
                    // The labels must match the program's letter for letter. A balanced method
                    // numbers both halves of a cycle, as in "cycle 1 distribute" and "cycle 1
                    // merge". A polyphase one has a plain "distribute", then "phase 1 merge" and
                    // so on.
                    const QString label = !polyphase ? QString("cycle %1 %2").arg(pass.cycle).arg(pass.phase == Phase::Distribute ? "distribute" : "merge")
                                          : pass.phase == Phase::Distribute ? QString("distribute")
                                                                            : QString("phase %1 merge").arg(pass.cycle);
                    seen << label + " " + (data ? QString("tmp") : QString::fromStdString(baseNameOf(file))) + ":" +
                                asTrace(row->elements);
                }
            }
            // This compares the order of the lines as well as their text, so a pass or a file in
            // the wrong place also fails.
            QCOMPARE(seen, expected);
            // The last position is the sorted file, and the statistics are the sort's.
            const StepRecording::State last = recording.at(recording.positions() - 1);
            std::vector<std::int32_t> sorted = input;
            std::sort(sorted.begin(), sorted.end());
            // The first row is the data file's. The expected order comes from std::sort, so this
            // check does not depend on the program's trace.
            QCOMPARE(last.rows.front().elements, sorted);
        }
    }

    // Walks through all positions once and keeps a description of each, then reaches the same
    // positions by other ways and compares them with what was kept.
    void steppingBackAndForthShowsTheSameStates() {
        SortLab lab;
        lab.setMethod(SortMethod::polyphase(3, RunKind::Replacement, 4));
        QVERIFY(lab.sortStepByStep(makeInput(Pattern::Seeded, 30, 3)));
        auto *view = lab.findChild<StepView *>("stepView");
        // Makes sure that the walk is long enough to mean something. With only a few positions the
        // comparisons below would pass too easily.
        QVERIFY(view->positions() > 100);
        QStringList forward;
        for (std::size_t i = 0; i < view->positions(); ++i) {
            // The view starts at position 0 after a sort, and each step forward moves it by
            // exactly one. The step taken at the last position must leave it where it is, which
            // the check after the loop relies on.
            QCOMPARE(view->position(), i);
            forward << describe(view->state(), view->explanation());
            view->stepForward();
        }
        QCOMPARE(view->position(), view->positions() - 1); // stays at the end
        // The index is unsigned, so it is tested before it is lowered: the body runs from
        // positions() - 1 down to 0 and the loop ends without wrapping round.
        for (std::size_t i = view->positions(); i-- > 0;) {
            view->goTo(i);
            QCOMPARE(describe(view->state(), view->explanation()), forward[static_cast<int>(i)]);
        }
        // One step back and one forward from the end must give the last state again, and a jump to
        // the start must give the first.
        view->toEnd();
        view->stepBack();
        view->stepForward();
        QCOMPARE(describe(view->state(), view->explanation()), forward.last());
        view->toStart();
        QCOMPARE(describe(view->state(), view->explanation()), forward.first());
    }

    // Pins the words of the explanations for a small input that can be followed by hand: 27 | 19 |
    // 12 30 has three sections.
    void eachStepSaysWhatItDidAndWhy() {
        SortLab lab;
        QVERIFY(lab.sortStepByStep({27, 19, 12, 30}));
        auto *view = lab.findChild<StepView *>("stepView");
        QStringList texts;
        // Position 0 is the state before the first step and has nothing to explain yet, so the
        // collection starts at 1.
        for (std::size_t i = 1; i < view->positions(); ++i) {
            view->goTo(i);
            texts << view->explanation();
        }
        // The whole list of texts is printed on a failure, which shows what the view says in place
        // of the expected sentence.
        QVERIFY2(texts.contains("27 moves from tmp to nmsort_1."), qPrintable(texts.join('\n')));
        QVERIFY2(texts.contains("19 < 27: a section of tmp ends here."), qPrintable(texts.join('\n')));
        QVERIFY2(texts.contains("30 >= 12: the section in tmp goes on."), qPrintable(texts.join('\n')));
        // The run that starts with 12 is compared with 27, the last element of nmsort_1. Either of
        // the two wordings is accepted.
        QVERIFY2(texts.contains("12 < 27: this run would join the last one of nmsort_1, so the run after it goes "
                                "there too.") ||
                     texts.contains("12 < 27: the run goes to nmsort_1 as a run of its own."),
                 qPrintable(texts.join('\n')));
        // Only the ending is looked for, because which elements meet in a merge is not fixed by
        // this test. At least one text must have it.
        QVERIFY2(std::any_of(texts.begin(), texts.end(), [](const QString &t) { return t.contains("goes first."); }),
                 qPrintable(texts.join('\n')));
        // The last text has to do two things, say that the new version replaces tmp and say that
        // tmp is sorted. What stands between them is left open.
        QVERIFY2(texts.last().startsWith("The next version takes the place of tmp") && texts.last().endsWith("tmp is sorted."),
                 qPrintable(texts.last()));
        // The statistics count up to the sort's.
        view->toEnd();
        QVERIFY2(view->statistics().contains("comparisons"), qPrintable(view->statistics()));
    }

    void aLargeFileGoesPassByPass() {
        SortLab lab;
        // 5000, 4999 and so on down to 1: too many elements to record each step, so the recording
        // keeps one state for each pass.
        const std::vector<std::int32_t> input = makeInput(Pattern::Reverse, 5000, 0);
        QVERIFY(lab.sortStepByStep(input));
        const StepRecording &recording = lab.recording();
        QVERIFY(!recording.stepByStep());
        // There is one position more than there are passes, because the state before the first
        // pass counts too.
        QCOMPARE(recording.positions(), recording.passes().size() + 1);
        const StepRecording::State last = recording.at(recording.positions() - 1);
        // The row gives the full count of 5000, but holds only the first kStepLimit elements. Code
        // that needs the length of the file must use total and not the size of elements.
        QCOMPARE(last.rows.front().total, 5000);
        QCOMPARE(last.rows.front().elements.size(), StepRecording::kStepLimit);
        // The input had 1 as its last element, so finding it first shows that the elements held
        // come from the start of the sorted file.
        QCOMPARE(last.rows.front().elements.front(), 1);
    }

    void inputsHaveTheirPatterns() {
        QCOMPARE(makeInput(Pattern::Ascending, 4, 0), std::vector<std::int32_t>({1, 2, 3, 4}));
        QCOMPARE(makeInput(Pattern::Reverse, 4, 0), std::vector<std::int32_t>({4, 3, 2, 1}));
        QCOMPARE(makeInput(Pattern::OrganPipe, 6, 0), std::vector<std::int32_t>({1, 2, 3, 3, 2, 1}));
        QCOMPARE(makeInput(Pattern::Seeded, 50, 9), makeInput(Pattern::Seeded, 50, 9));
        QVERIFY(makeInput(Pattern::Seeded, 50, 9) != makeInput(Pattern::Seeded, 50, 10));
        const std::vector<std::int32_t> few = makeInput(Pattern::FewDistinct, 200, 4);
        QVERIFY(std::all_of(few.begin(), few.end(), [](std::int32_t v) { return v >= 1 && v <= 5; }));
        std::vector<std::int32_t> nearly = makeInput(Pattern::NearlySorted, 200, 4);
        QVERIFY(nearly != makeInput(Pattern::Ascending, 200, 0));
        std::sort(nearly.begin(), nearly.end());
        QCOMPARE(nearly, makeInput(Pattern::Ascending, 200, 0));
        // A copy of the person's "tmp": read, never written.
        QTemporaryDir here;
        QVERIFY(here.isValid());
        const QString previous = QDir::currentPath();
        QDir::setCurrent(here.path());
        writeElements("tmp", {9, 8, 7});
        SortLab lab;
        auto *pattern = lab.findChild<QComboBox *>("cbPattern");
        pattern->setCurrentIndex(pattern->count() - 1);
        lab.findChild<QPushButton *>("pbSortSteps")->click();
        QVERIFY2(lab.recording().positions() > 0, qPrintable(lab.findChild<QStatusBar *>()->currentMessage()));
        QCOMPARE(lab.recording().at(0).rows.front().elements, std::vector<std::int32_t>({9, 8, 7}));
        std::vector<std::int32_t> kept;
        QVERIFY(readElements("tmp", kept, kLabMaxElements).isOk());
        QCOMPARE(kept, std::vector<std::int32_t>({9, 8, 7}));
        QCOMPARE(QDir().entryList(QDir::Files), QStringList({"tmp"}));
        QDir::setCurrent(previous);
    }

    // The person's numbers, typed or pasted, go through the data files' reader: its errors name
    // the token and its place in the text as typed.
    void yourNumbersAreReadAsADataFileIs_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("elements"); // as read, or empty for a refusal
        QTest::addColumn<QString>("message");  // the status line's, for a refusal
        QTest::newRow("spaces") << "12 5 40 7 3" << "12 5 40 7 3" << "";
        QTest::newRow("commas and new lines") << "12,5\n40, 7\r\n-3\t0" << "12 5 40 7 -3 0" << "";
        QTest::newRow("around the ends") << " ,9,\n" << "9" << "";
        QTest::newRow("a word") << "1 2 x3 4" << ""
                                << "Your numbers: the number at byte 5 (\"x3\") is not a whole number";
        QTest::newRow("after a comma") << "10,20,3.5" << ""
                                       << "Your numbers: the number at byte 7 (\"3.5\") is not a whole number";
        QTest::newRow("too large") << "1, 2147483648" << ""
                                   << "Your numbers: the number at byte 4 (\"2147483648\") is out of the 32-bit range";
        QTest::newRow("the smallest") << "-2147483648 2147483647" << "-2147483648 2147483647" << "";
        // Pasted from slides, web pages and East Asian keyboards: their spaces and commas part
        // the numbers too, and a token that is no number is named as typed, not as bytes.
        QTest::newRow("no-break and thin spaces") << QString::fromUtf8("3\u00a01\u202f2\u2009-7") << "3 1 2 -7" << "";
        QTest::newRow("full-width and ideographic") << QString::fromUtf8("4\uff0c5\u3001 6\u30007") << "4 5 6 7" << "";
        QTest::newRow("em, hair, medium and ogham spaces, a line separator")
            << QString::fromUtf8("6\u20037\u200a8\u205f9\u16801\u20282\v3") << "6 7 8 9 1 2 3" << "";
        QTest::newRow("full-width digits") << QString::fromUtf8("1, \uff11\uff12 3") << ""
                                           << QString::fromUtf8("Your numbers: the number at byte 4 (\"\uff11\uff12\") is not a whole number");
        QTest::newRow("a letter with an accent") << QString::fromUtf8("8 9\u00e9\u00a010") << ""
                                                 << QString::fromUtf8("Your numbers: the number at byte 3 (\"9\u00e9\") is not a whole number");
        QTest::newRow("nothing") << " , \n" << ""
                                 << "Your numbers: type or paste the numbers to sort, separated by spaces, commas or new lines.";
    }

    void yourNumbersAreReadAsADataFileIs() {
        QFETCH(QString, text);
        QFETCH(QString, elements);
        QFETCH(QString, message);
        QTemporaryDir here;
        const QString previous = QDir::currentPath();
        QDir::setCurrent(here.path());
        SortLab lab;
        auto *pattern = lab.findChild<QComboBox *>("cbPattern");
        auto *numbers = lab.findChild<QLineEdit *>("numbersEdit");
        QVERIFY(pattern && numbers);
        // A sort is shown first, so that a refusal can be told from a success: after a refusal
        // these two numbers must still be there.
        QVERIFY(lab.sortStepByStep({1, 2}));
        // Typing chooses the entry; a pasted text keeps its line ends.
        QTest::keyClicks(numbers, "1");
        // One typed character is enough to choose the entry. The text of the row then replaces it.
        QCOMPARE(pattern->currentText(), QString("Your numbers"));
        numbers->setText(text);
        lab.findChild<QPushButton *>("pbSortSteps")->click();
        if (message.isEmpty()) {
            std::vector<std::int32_t> expected;
            // The values are compared in the order they were typed, since position 0 comes before
            // the sort has moved anything.
            for (const QString &value : elements.split(' ')) expected.push_back(value.toInt());
            QCOMPARE(lab.recording().at(0).rows.front().elements, expected);
        } else {
            QCOMPARE(lab.statusBar()->currentMessage(), message);
            QCOMPARE(lab.recording().at(0).rows.front().elements, std::vector<std::int32_t>({1, 2}));
        }
        // Nothing of the text went to the working folder.
        QCOMPARE(QDir().entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
        QDir::setCurrent(previous);
    }

    // A column of numbers pasted from a slide or a spreadsheet: one a line.
    void pastedNumbersAreSorted() {
        SortLab lab;
        lab.show();
        QVERIFY(QTest::qWaitForWindowActive(&lab));
        // Line ends of two kinds, a comma before a line end and a line end after the last number,
        // as copied columns have them.
        QGuiApplication::clipboard()->setText("31\n7\r\n12,\n-4\n");
        auto *numbers = lab.findChild<QLineEdit *>("numbersEdit");
        // The key events that follow stand for a person who pastes and presses Return, so the
        // field gets the focus first.
        numbers->setFocus();
        QTest::keyClick(numbers, Qt::Key_V, Qt::ControlModifier);
        QCOMPARE(lab.findChild<QComboBox *>("cbPattern")->currentText(), QString("Your numbers"));
        // Return in the line edit starts the sort; the button is not needed.
        QTest::keyClick(numbers, Qt::Key_Return);
        QCOMPARE(lab.recording().at(0).rows.front().elements, std::vector<std::int32_t>({31, 7, 12, -4}));
    }

    void yourNumbersStopAtTheLabsLimit() {
        std::vector<std::int32_t> read;
        // The limit itself is allowed: four numbers pass with a limit of 4 and are refused with a
        // limit of 3.
        QVERIFY(parseNumbers("4 3 2 1", read, 4).isOk());
        QCOMPARE(read, std::vector<std::int32_t>({4, 3, 2, 1}));
        QCOMPARE(QString::fromStdString(parseNumbers("4,3,2,1", read, 3).reason()),
                 QString("there are more than 3: the Lab sorts up to 3 numbers"));
        // A refusal leaves the list empty. The four numbers from the call before must not stay in
        // it, or a caller could take them for the result.
        QVERIFY(read.empty());
        // The line edit holds the Lab's largest input, and the parser takes it.
        SortLab lab;
        auto *numbers = lab.findChild<QLineEdit *>("numbersEdit");
        QString many;
        // The comma after the last 9 adds no number, so this text holds exactly kLabMaxElements of
        // them.
        for (std::size_t i = 0; i < kLabMaxElements; ++i) many += "9,";
        numbers->setText(many);
        // A QLineEdit cuts text beyond its maximum length, 32767 characters by default, without an
        // error. Equal sizes show that nothing was cut.
        QCOMPARE(numbers->text().size(), many.size());
        QVERIFY(parseNumbers(numbers->text().toStdString(), read, kLabMaxElements).isOk());
        QCOMPARE(read.size(), kLabMaxElements);
        // One more 9 after the last comma makes one number too many.
        QVERIFY(!parseNumbers((many + "9").toStdString(), read, kLabMaxElements).isOk());
        // Wide numbers with wide gaps, as a spreadsheet pastes them: the line holds them whole,
        // and one more than the limit is refused, not cut short and sorted.
        QString wide;
        // Each number takes 14 characters here: 11 for the number with its sign, then a comma, a
        // tab and a space.
        for (std::size_t i = 0; i < kLabMaxElements; ++i) wide += "-2147483648,\t ";
        numbers->setText(wide + "2147483647");
        // The number at the end has 10 digits. If the field cut the text, that number would be
        // lost first, and the rest would pass as an input of allowed size.
        QCOMPARE(numbers->text().size(), wide.size() + 10);
        lab.findChild<QComboBox *>("cbPattern")->setCurrentIndex(lab.findChild<QComboBox *>("cbPattern")->findText("Your numbers"));
        QVERIFY(lab.sortStepByStep({3, 1}));
        lab.findChild<QPushButton *>("pbSortSteps")->click();
        QCOMPARE(lab.statusBar()->currentMessage(),
                 QString("Your numbers: there are more than %1: the Lab sorts up to %1 numbers").arg(kLabMaxElements));
        // The refused text has not replaced the sort on show.
        QCOMPARE(lab.recording().at(0).rows.front().elements, std::vector<std::int32_t>({3, 1}));
        // Through the Lab: the reason in the status line, and the sort shown stays.
        numbers->setText(many + "9");
        // Another pair than before, so that the check below cannot pass on what the earlier sort
        // left.
        QVERIFY(lab.sortStepByStep({2, 1}));
        lab.findChild<QComboBox *>("cbPattern")->setCurrentIndex(lab.findChild<QComboBox *>("cbPattern")->findText("Your numbers"));
        lab.findChild<QPushButton *>("pbSortSteps")->click();
        QCOMPARE(lab.statusBar()->currentMessage(),
                 QString("Your numbers: there are more than %1: the Lab sorts up to %1 numbers").arg(kLabMaxElements));
        QCOMPARE(lab.recording().at(0).rows.front().elements, std::vector<std::int32_t>({2, 1}));
        // The patterns' names are the command line's: "Reverse", not "Descending".
        auto *pattern = lab.findChild<QComboBox *>("cbPattern");
        QVERIFY(pattern->findText("Reverse") >= 0);
        QCOMPARE(pattern->findText("Descending"), -1);
        // The entry carries its Pattern as a number in the item data. Making an input from that
        // number shows that the name and the pattern belong together.
        QCOMPARE(makeInput(static_cast<Pattern>(pattern->itemData(pattern->findText("Reverse")).toInt()), 3, 0),
                 std::vector<std::int32_t>({3, 2, 1}));
    }

    // What the Lab was set to comes back when it opens again: the input, the method, the speed,
    // the zoom, the window's size; and the tests' settings are not the person's.
    void theSettingsAreKeptBetweenStarts() {
        QVERIFY(QStandardPaths::isTestModeEnabled());
        QVERIFY(!QSettings().childGroups().contains("lab"));
        const SortMethod method = SortMethod::polyphase(4, RunKind::Replacement, 7);
        {
            SortLab lab;
            lab.show();
            QVERIFY(QTest::qWaitForWindowExposed(&lab));
            lab.resize(1111, 777);
            lab.setMethod(method);
            lab.findChild<QLineEdit *>("numbersEdit")->setText("8, 6 7\n5");
            auto *pattern = lab.findChild<QComboBox *>("cbPattern");
            pattern->setCurrentIndex(pattern->findText("Your numbers"));
            lab.findChild<QSpinBox *>("sbSize")->setValue(33);
            lab.findChild<QSpinBox *>("sbSeed")->setValue(4321);
            auto *view = lab.findChild<StepView *>("stepView");
            view->setSpeed(21);
            view->setZoom(170);
            lab.close();
        }
        SortLab again;
        again.show();
        QVERIFY(QTest::qWaitForWindowExposed(&again));
        QCOMPARE(again.chosenMethod(), method);
        QCOMPARE(again.findChild<QComboBox *>("cbPattern")->currentText(), QString("Your numbers"));
        QCOMPARE(again.findChild<QLineEdit *>("numbersEdit")->text(), QString("8, 6 7\n5"));
        QCOMPARE(again.findChild<QSpinBox *>("sbSize")->value(), 33);
        QCOMPARE(again.findChild<QSpinBox *>("sbSeed")->value(), 4321);
        auto *view = again.findChild<StepView *>("stepView");
        QCOMPARE(view->speed(), 21);
        QCOMPARE(view->zoom(), 170);
        QCOMPARE(view->scale(), 1.7);
        // (On a screen too small for it, what fits.)
        QCOMPARE(again.size(), QSize(1111, 777).boundedTo(again.screen()->availableGeometry().size() * 0.95));
        // And they sort what was typed.
        again.findChild<QPushButton *>("pbSortSteps")->click();
        QCOMPARE(again.recording().at(0).rows.front().elements, std::vector<std::int32_t>({8, 6, 7, 5}));
        // The next test starts as the first start would.
        QSettings().clear();
    }

    // A settings file edited by hand: a value that is no number leaves the control as a first
    // start has it (not the smallest zoom, nor an empty file), one out of range is brought into it.
    void settingsThatAreNoNumbersAreLeftOut() {
        QSettings().clear();
        // The values of a first start are read from a Lab and not written here as numbers, so the
        // test still holds when a default changes.
        SortMethod method;
        int size = 0, seed = 0, speed = 0, zoom = 0;
        QString pattern;
        {
            SortLab fresh;
            method = fresh.chosenMethod();
            size = fresh.findChild<QSpinBox *>("sbSize")->value();
            seed = fresh.findChild<QSpinBox *>("sbSeed")->value();
            pattern = fresh.findChild<QComboBox *>("cbPattern")->currentText();
            speed = fresh.findChild<StepView *>("stepView")->speed();
            zoom = fresh.findChild<StepView *>("stepView")->zoom();
        }
        // Cleared again, so that nothing the first Lab may have stored mixes with the values
        // written next.
        QSettings().clear();
        for (const char *key : {"pattern", "size", "seed", "ways", "memory", "speed", "zoom"})
            QSettings().setValue(QString("lab/") + key, "abc");
        // Qt starts a saved geometry with a fixed marker that these bytes do not have, so they
        // cannot be restored as one. The Lab must still open.
        QSettings().setValue("lab/geometry", QByteArray(64, '\xff'));
        {
            SortLab lab;
            QCOMPARE(lab.chosenMethod(), method);
            QCOMPARE(lab.findChild<QSpinBox *>("sbSize")->value(), size);
            QCOMPARE(lab.findChild<QSpinBox *>("sbSeed")->value(), seed);
            QCOMPARE(lab.findChild<QComboBox *>("cbPattern")->currentText(), pattern);
            QCOMPARE(lab.findChild<StepView *>("stepView")->speed(), speed);
            QCOMPARE(lab.findChild<StepView *>("stepView")->zoom(), zoom);
        }
        QSettings().clear();
        // These are numbers, but none of them is allowed. The zoom goes to its smallest value and
        // the ways to the largest for a balanced merge.
        QSettings().setValue("lab/zoom", -40);
        QSettings().setValue("lab/ways", 99);
        QSettings().setValue("lab/pattern", 77);
        {
            SortLab lab;
            QCOMPARE(lab.findChild<StepView *>("stepView")->zoom(), StepView::kZoomMin);
            QCOMPARE(lab.chosenMethod().ways, SortMethod::kMaxBalancedWays);
            // A pattern has no nearest value to go to, so 77 leaves the choice as a first start
            // has it.
            QCOMPARE(lab.findChild<QComboBox *>("cbPattern")->currentText(), pattern);
        }
        QSettings().clear();
    }

    // The step view as it stands, as a PNG or an SVG picture at its size, or on the clipboard.
    void theStepIsExportedAsAPicture() {
        QTemporaryDir here;
        const QString previous = QDir::currentPath();
        QDir::setCurrent(here.path());
        SortLab lab;
        lab.resize(1280, 800);
        lab.setMethod(SortMethod::balanced(3, RunKind::Replacement, 4));
        lab.show();
        QVERIFY(QTest::qWaitForWindowExposed(&lab));
        QVERIFY(lab.sortStepByStep(makeInput(Pattern::Seeded, 16, 2)));
        auto *view = lab.findChild<StepView *>("stepView");
        // A third of the way through, so that the picture shows a sort under way and not the start
        // or the end.
        view->goTo(view->positions() / 3);
        // Lets waiting layout and paint events run before the size is taken, since the pictures
        // are compared with it.
        QCoreApplication::processEvents();
        const QSize size = view->size();
        QVERIFY(size.width() > 600 && size.height() > 400);
        // PNG: the view's size, and the view drawn (not one colour).
        QString error;
        QVERIFY2(lab.exportStepPicture(here.filePath("step.png"), &error), qPrintable(error));
        QImage png(here.filePath("step.png"), "PNG");
        QCOMPARE(png.size(), size);
        // Images with different pixel formats need not compare as equal even if they look the
        // same, so both are brought to one format first.
        QCOMPARE(png.convertToFormat(QImage::Format_RGB32), view->grab().toImage().convertToFormat(QImage::Format_RGB32));
        QSet<QRgb> colours;
        // Every seventh pixel in both directions is enough to count colours. An empty picture
        // would have one.
        for (int y = 0; y < png.height(); y += 7)
            for (int x = 0; x < png.width(); x += 7) colours.insert(png.pixel(x, y));
        QVERIFY(colours.size() > 8);
        // SVG: a picture an SVG reader takes, of the view's size, with the step's numbers as text.
        QVERIFY2(lab.exportStepPicture(here.filePath("step.SVG"), &error), qPrintable(error));
        // The suffix is in capitals on purpose: the kind of picture must be told from it whatever
        // its case.
        QSvgRenderer svg(here.filePath("step.SVG"));
        QVERIFY(svg.isValid());
        QCOMPARE(svg.viewBox().size(), size);
        QFile svgFile(here.filePath("step.SVG"));
        QVERIFY(svgFile.open(QIODevice::ReadOnly));
        const QByteArray svgText = svgFile.readAll();
        QVERIFY(svgText.startsWith("<?xml"));
        // Shown at the view's size where a pixel is a 96th of an inch, as in a browser.
        const QRegularExpressionMatch width = QRegularExpression("<svg width=\"([0-9.]+)mm\"").match(QString::fromUtf8(svgText));
        QVERIFY(width.hasMatch());
        // Millimetres are turned back into pixels by way of inches. A width of 254 mm is 10
        // inches, which is 960 pixels; a difference below one pixel is allowed for rounding.
        QVERIFY(qAbs(width.captured(1).toDouble() / 25.4 * 96 - size.width()) < 1);
        // The number has to stand between tags as text. Digits drawn as outlines would not be
        // found like this.
        QVERIFY(svgText.contains(">" + QByteArray::number(view->state().rows.front().elements.front()) + "<"));
        // Through the File menu's dialog: a name without a suffix takes the chosen kind's.
        QTimer::singleShot(0, [&] {
            // This runs inside the dialog's own event loop. The timer is set before the action is
            // triggered, because trigger() does not return until the dialog is closed.
            auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
            QVERIFY(dialog);
            dialog->selectNameFilter("SVG images (*.svg)");
            dialog->findChild<QLineEdit *>("fileNameEdit")->setText(here.filePath("slide"));
            // accept() is protected in QFileDialog and public in QDialog. The call through the
            // base class still reaches the file dialog's own version, as it is virtual.
            static_cast<QDialog *>(dialog)->accept();
        });
        lab.findChild<QAction *>("actionExportStep")->trigger();
        // The name typed was "slide". The suffix came from the chosen filter, and the status line
        // names the file with it.
        QVERIFY(QSvgRenderer(here.filePath("slide.svg")).isValid());
        QCOMPARE(lab.statusBar()->currentMessage(), QString("Saved the step as a picture in \"%1\"").arg(here.filePath("slide.svg")));
        // A folder that is not there: refused, with the reason.
        QVERIFY(!lab.exportStepPicture(here.filePath("gone/step.png"), &error));
        // The text has to say what failed and also carry the system's reason.
        QVERIFY2(error.startsWith("cannot ") && error.contains("No such file or directory"), qPrintable(error));
        // Ctrl+Shift+C: the same picture on the clipboard, from the Compare view too.
        QGuiApplication::clipboard()->clear();
        lab.showCompareView();
        // A shortcut is only delivered to the active window, so the test waits for that before it
        // presses the keys.
        lab.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&lab));
        QTest::keyClick(&lab, Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);
        QCOMPARE(QGuiApplication::clipboard()->image().size(), size);
        // The copy was asked for from the Compare view, and afterwards the first tab is in front
        // again.
        QCOMPARE(lab.findChild<QTabWidget *>("views")->currentIndex(), 0);
        QStringList made = QDir(here.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
        // The sort goes by character code, where capitals come before small letters, so "step.SVG"
        // stands before "step.png". The refused export must have left nothing here.
        made.sort();
        QCOMPARE(made, QStringList({"slide.svg", "step.SVG", "step.png"}));
        QDir::setCurrent(previous);
    }

    void aCopyIsTakenOnlyOfARegularFileOfAtMostTheLabsSize() {
        QTemporaryDir here;
        const QString previous = QDir::currentPath();
        QDir::setCurrent(here.path());
        SortLab lab;
        auto *pattern = lab.findChild<QComboBox *>("cbPattern");
        pattern->setCurrentIndex(pattern->count() - 1);
        QVERIFY(lab.sortStepByStep(makeInput(Pattern::Ascending, 3, 0)));
        // The number of positions on show is kept. After the three refusals it must be the same,
        // so none of them touched the recording.
        const std::size_t shown = lab.recording().positions();
        // A FIFO would keep the window waiting for a writer; a directory cannot be read.
        QCOMPARE(::mkfifo("tmp", 0600), 0);
        lab.findChild<QPushButton *>("pbSortSteps")->click();
        QVERIFY2(lab.statusBar()->currentMessage().contains("a FIFO, not a regular file"),
                 qPrintable(lab.statusBar()->currentMessage()));
        // Each kind of file takes the name "tmp" in turn, so the last one has to be removed before
        // the next is made.
        QVERIFY(QFile::remove("tmp"));
        QVERIFY(QDir().mkdir("tmp"));
        lab.findChild<QPushButton *>("pbSortSteps")->click();
        QCOMPARE(lab.statusBar()->currentMessage(), QString("cannot read \"tmp\": it is a directory, not a regular file"));
        QVERIFY(QDir().rmdir("tmp"));
        // The link is called "tmp" and points to "gone", which does not exist. The message must
        // speak of the link and not just of a missing file.
        QVERIFY(QFile::link("gone", "tmp"));
        lab.findChild<QPushButton *>("pbSortSteps")->click();
        QCOMPARE(lab.statusBar()->currentMessage(),
                 QString("cannot read \"tmp\": it is a symbolic link to a file that does not exist"));
        QVERIFY(QFile::remove("tmp"));
        QCOMPARE(lab.recording().positions(), shown);

        std::vector<std::int32_t> read;
        QVERIFY(writeElements("tmp", {4, 3, 2, 1}).isOk());
        QVERIFY(readElements("tmp", read, 4).isOk());
        QCOMPARE(read, std::vector<std::int32_t>({4, 3, 2, 1}));
        // The same file passes with a limit of 4 and is refused with 3, and the refusal empties
        // the list that the read before had filled.
        const Status tooLong = readElements("tmp", read, 3);
        QCOMPARE(QString::fromStdString(tooLong.message()), QString("cannot read \"tmp\": it holds more than 3 elements"));
        QVERIFY(read.empty());
        QDir::setCurrent(previous);
    }

    // On a screen too small for what the Lab's layout needs (here the offscreen screen at a scale
    // factor of 2.5), the Lab fits the screen and its contents scroll: no control is drawn over
    // another.
    void theLabScrollsOnAScreenTooSmallForIt() {
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("NMSORT_TEST_SMALL_SCREEN", "1");
        env.insert("QT_SCALE_FACTOR", "2.5");
        env.insert("QT_QPA_PLATFORM", "offscreen");
        child.setProcessEnvironment(env);
        child.start(QCoreApplication::applicationFilePath(), QStringList());
        QVERIFY(child.waitForFinished(120000));
        QCOMPARE(child.exitCode(), 0);
        QCOMPARE(QString::fromUtf8(child.readAllStandardOutput()).trimmed(), QString("fits"));
    }

    void theViewsGrowWithTheWindow() {
        SortLab lab;
        lab.show();
        QVERIFY(QTest::qWaitForWindowExposed(&lab));
        // Its designed size, on a screen that holds it; else what fits in the screen's free area.
        const QSize room = lab.screen()->availableGeometry().size() * 0.95;
        QCOMPARE(lab.size(), QSize(1280, 800).boundedTo(room));
        QCOMPARE(lab.minimumSize(), QSize(800, 600).boundedTo(room));
        QVERIFY(lab.frameGeometry().width() <= lab.screen()->availableGeometry().width());
        auto *step = lab.findChild<StepView *>("stepView");
        const QSize before = step->size();
        lab.resize(1400, 950);
        QTRY_VERIFY(step->width() > before.width() && step->height() > before.height());
        const QSize larger = step->size();
        lab.resize(lab.minimumSize());
        QTRY_VERIFY(step->width() < larger.width() && step->height() < larger.height());
        QVERIFY(step->width() > 300 && step->height() > 250); // still usable
        QVERIFY(!lab.windowIcon().isNull());
    }

    void eachMnemonicReachesOneControl() {
        SortLab lab;
        lab.show();
        QVERIFY(QTest::qWaitForWindowExposed(&lab));
        // Finds the letter after a single ampersand, in lower case. A double one stands for the
        // character itself and is stepped over: "Save && &Quit" gives q. A text without a mnemonic
        // gives a null QChar.
        const auto letterOf = [](const QString &text) {
            for (int i = 0; i + 1 < text.size(); ++i) {
                if (text[i] != '&') continue;
                if (text[i + 1] != '&') return text[i + 1].toLower();
                ++i;
            }
            return QChar();
        };
        auto *tabs = lab.findChild<QTabWidget *>();
        // Each page is checked on its own, because controls on two different pages may share a
        // letter. The menus and the tabs' titles can be reached from all pages, so they are added
        // every time.
        for (int page = 0; page < tabs->count(); ++page) {
            tabs->setCurrentIndex(page);
            // Collects all texts under their letter, so that a failure can show which controls
            // share it.
            std::map<QChar, QStringList> owners;
            const auto add = [&](const QString &text) {
                if (const QChar letter = letterOf(text); !letter.isNull()) owners[letter] << text;
            };
            for (QAction *menu : lab.menuBar()->actions()) add(menu->text());
            for (int tab = 0; tab < tabs->count(); ++tab) add(tabs->tabText(tab));
            // A label's mnemonic moves the focus to its buddy; without one it does nothing and is
            // not counted. Labels on the pages behind are not visible to the window and are left
            // out.
            for (QLabel *label : lab.findChildren<QLabel *>())
                if (label->buddy() && label->isVisibleTo(&lab)) add(label->text());
            for (QAbstractButton *button : lab.findChildren<QAbstractButton *>())
                if (!qobject_cast<QToolButton *>(button) && button->isVisibleTo(&lab)) add(button->text());
            // Guards against a search that finds nothing, which the loop below would let pass.
            QVERIFY(owners.size() > 5);
            for (const auto &[letter, texts] : owners)
                QVERIFY2(texts.size() == 1, qPrintable(texts.join(" | ")));
        }
    }

    void longMessagesAreReadableWhole() {
        SortLab lab;
        lab.show();
        QVERIFY(QTest::qWaitForWindowExposed(&lab));
        lab.showCompareView();
        // As many digits as a quarter of the window's width in pixels: 320 for a window 1280 wide,
        // which is too long for the status line to show at once.
        const QString entry = QString(lab.width() / 4, '9');
        lab.findChild<QLineEdit *>("leSizes")->setText("10, " + entry);
        lab.findChild<QPushButton *>("pbRun")->click();
        // Only the entry that is wrong is named, and it is named whole. The 10 before it is a
        // valid size.
        QCOMPARE(lab.statusBar()->currentMessage(),
                 QString("A size must be a whole number from 1 to 10000000: \"%1\"").arg(entry));
        checkMessageReadableWhole(&lab);
    }

    void theFolderGoesWhenTheLabCloses() {
        // Made with new, because WA_DeleteOnClose deletes the window when it closes. One on the
        // stack would be destroyed twice.
        auto *lab = new SortLab;
        lab->setAttribute(Qt::WA_DeleteOnClose);
        // The path is kept in a variable of its own, since the Lab cannot be asked for it once it
        // has gone.
        const QString folder = lab->folder();
        QVERIFY(QDir(folder).exists());
        QVERIFY(lab->sortStepByStep(makeInput(Pattern::Seeded, 20, 1)));
        // The folder has a file in it when the Lab closes, so removing it means removing its
        // contents too.
        QVERIFY(QDir(folder).exists("tmp"));
        QPointer<SortLab> watched(lab);
        lab->close();
        // The QPointer becomes null when the Lab is deleted. The deletion waits for the event
        // loop, so the check runs events until it has happened.
        QTRY_VERIFY(!watched);
        QVERIFY(!QDir(folder).exists());
    }
    void theLabClosedWhileItsHelpIsOpenGoesWithItsFolder() {
        auto *lab = new SortLab;
        lab->setAttribute(Qt::WA_DeleteOnClose);
        lab->show();
        const QString folder = lab->folder();
        QPointer<SortLab> watched(lab);
        // The help closes, and the Lab with it, before the help's own event loop has returned.
        QTimer::singleShot(0, lab, [lab] {
            // The help is the active modal window at this point, and the call that opened it is
            // still on the stack below.
            auto *help = qobject_cast<QDialog *>(QApplication::activeModalWidget());
            QVERIFY(help);
            help->reject();
            lab->close();
            // Forces the waiting deletion now instead of after the help has returned. The code
            // that opened the help then goes on without its Lab and must not use it any more.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        });
        // When this returns, lab points to a deleted object. The lines below use only the QPointer
        // and the copy of the path.
        lab->findChild<QAction *>("actionMethods")->trigger();
        QTRY_VERIFY(!watched);
        QVERIFY(!QDir(folder).exists());
    }

    void aLabDestroyedWhileShownHidesWhileItsViewsCanStillPaint() {
        // Some platforms (vnc, for one) paint a window again the moment it is hidden. A Lab that
        // is shown when it is destroyed (its main window's end takes it along) must hide while
        // what its views paint from is still there, not once the base class's destructor runs.
        struct Watcher : QObject {
            QWidget *view = nullptr;
            std::vector<bool> hides; // each hide: while the Lab was whole
            bool eventFilter(QObject *watched, QEvent *event) override {
                if (event->type() != QEvent::Hide) return false;
                const bool whole = qobject_cast<SortLab *>(watched) != nullptr;
                hides.push_back(whole);
                if (whole) view->grab();
                return false;
            }
        } watcher;
        auto *lab = new SortLab;
        lab->show();
        QVERIFY(QTest::qWaitForWindowExposed(lab));
        QVERIFY(lab->sortStepByStep(makeInput(Pattern::Seeded, 30, 3)));
        auto *view = lab->findChild<StepView *>("stepView");
        view->goTo(view->positions() / 2);
        watcher.view = lab->findChild<QWidget *>("runTreeView");
        QVERIFY(watcher.view);
        lab->installEventFilter(&watcher);
        delete lab;
        QCOMPARE(watcher.hides, std::vector<bool>({true}));
    }

    void theFolderGoesAlsoWhenTheLabClosesDuringAComparison() {
        auto *lab = new SortLab;
        lab->setAttribute(Qt::WA_DeleteOnClose);
        lab->show();
        const QString folder = lab->folder();
        auto *compare = lab->findChild<CompareView *>("compareView");
        // Sizes large enough for the comparison to be still running when the timer closes the
        // window.
        compare->setSizes({200000, 400000});
        compare->setMethods({SortMethod(), SortMethod::balanced(4)});
        QPointer<SortLab> watched(lab);
        // Closed while the comparison runs: it stops first, then the Lab goes, and its folder.
        QTimer::singleShot(30, lab, [lab] { lab->close(); });
        compare->start();
        // The Lab must outlive the call to start(), because the CompareView that is running
        // belongs to it. It may go only after the call has returned.
        QVERIFY(watched);
        QVERIFY(compare->rows().size() < 8);
        QTRY_VERIFY(!watched);
        QVERIFY(!QDir(folder).exists());
    }
};

// In the child mode of theLabScrollsOnAScreenTooSmallForIt (started with a large scale factor, so
// that the offscreen screen is small): opens the Lab, sorts, and prints "fits" when no control
// overlaps the one below it, else where they meet.
static int smallScreenChild(int argc, char *argv[]) {
    QApplication app(argc, argv);
    QTemporaryDir dir;
    QDir::setCurrent(dir.path());
    SortLab lab;
    lab.show();
    if (!QTest::qWaitForWindowExposed(&lab)) return 1;
    if (!lab.sortStepByStep(makeInput(Pattern::Seeded, 20, 3))) return 1;
    QApplication::processEvents();
    QStringList problems;
    const QSize room = lab.screen()->availableGeometry().size();
    if (lab.width() > room.width() || lab.height() > room.height())
        problems << QString("the Lab is %1x%2 on a screen of %3x%4").arg(lab.width()).arg(lab.height()).arg(room.width()).arg(room.height());
    const auto place = [&lab](const char *name) {
        const QWidget *widget = lab.findChild<QWidget *>(name);
        return widget ? QRect(widget->mapTo(&lab, QPoint(0, 0)), widget->size()) : QRect();
    };
    const QRect legend = place("legend"), step = place("slPosition");
    if (legend.isNull() || step.isNull() || legend.bottom() >= step.top())
        problems << QString("the legend (%1 to %2) meets the step row (%3)").arg(legend.top()).arg(legend.bottom()).arg(step.top());
    for (const QGroupBox *box : lab.findChildren<QGroupBox *>())
        if (box->isVisible() && box->height() < box->minimumSizeHint().height())
            problems << QString("%1 is %2 high of the %3 it needs").arg(box->objectName()).arg(box->height()).arg(box->minimumSizeHint().height());
    printf("%s\n", problems.isEmpty() ? "fits" : qPrintable(problems.join("; ")));
    QDir::setCurrent(QDir::tempPath());
    return 0;
}

int main(int argc, char *argv[]) {
    if (qEnvironmentVariableIsSet("NMSORT_TEST_SMALL_SCREEN")) return smallScreenChild(argc, argv);
    QApplication app(argc, argv);
    SortLabTest test;
    return QTest::qExec(&test, argc, argv);
}
#include "sortlab_test.moc"
