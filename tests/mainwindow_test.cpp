/*
 * Drives the main window through its own widgets and compares what its tables, lists, pages,
 * status bar and files show afterwards. Each test gets a new window in a new temporary folder,
 * which is made the current one first, so bare names such as "tmp" and "nmsort_1" belong to that
 * test. A modal dialog blocks the call that opens it, so the helpers that answer dialogs must be
 * built before the action is triggered; their timers then fire inside the dialog's event loop.
 * Tests that act in the middle of a run hook the status bar's messages or a timer in the same way.
 * The program can also run as a child that prints one listing, which a test here starts as a
 * separate process.
 */
#include "chartview.h"
#include "charttooltip.h"
#include "mainwindow.h"
#include "sortlab.h"
#include "stepview.h"
#include "statusmessage_check.h"
#include "testsettings.h"

#include <QAbstractButton>
#include <QChartView>
#include <QFileDialog>
#include <QLabel>
#include <QLineSeries>
#include <QRegularExpression>
#include <QSlider>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextDocument>
#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QPointer>
#include <QSignalSpy>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QInputDialog>
#include <QListWidget>
#include <QMessageBox>
#include <QMenu>
#include <QMenuBar>
#include <QProcess>
#include <QPushButton>
#include <QSpinBox>
#include <QStatusBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolBar>
#include <QtTest>

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <sys/resource.h>
#include <functional>
#include <memory>

namespace {

// Replaces whatever the file held. The bytes are on disk once the QFile is destroyed at the end. A
// failed QVERIFY returns from this helper only, but the running test is still marked as failed.
void writeFile(const QString &name, const QByteArray &bytes) {
    QFile file(name);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

QStringList items(const QListWidget *list) {
    QStringList texts;
    for (int i = 0; i < list->count(); ++i) texts << list->item(i)->text();
    return texts;
}

// A cell without an item and a cell with empty text both give an empty string, so tests can
// compare with QString() without knowing which of the two a cell is.
QString cell(const QTableWidget *table, int row, int column) {
    const QTableWidgetItem *item = table->item(row, column);
    return item ? item->text() : QString();
}

// Answers the integer dialogs that open next, one queued answer each, and records what each
// dialog showed.
class DialogAnswers : public QObject {
public:
    // What the dialog offered before it was answered, so that a test can check defaults and ranges
    // as well as the outcome.
    struct Seen {
        QString title, label;
        int value, minimum, maximum, step;
    };
    // With accept false the value is still set before the dialog is rejected. A test can so show
    // that a number typed and then cancelled has no effect.
    struct Answer {
        int value;
        bool accept;
    };

    // Polls every 5 ms, because there is no call to wait on: the code under test opens the dialog
    // and waits inside it.
    explicit DialogAnswers(QList<Answer> queued) : answers(std::move(queued)) {
        connect(&timer, &QTimer::timeout, this, [this] { poll(); });
        timer.start(5);
    }

    // One entry for each answered dialog, in order. Its size tells a test how many dialogs
    // appeared.
    QList<Seen> seen;
    QList<Answer> answers;

private:
    void poll() {
        // Any other modal widget, or none, gives a null pointer here, so this helper can run
        // beside a ModalScript without touching its dialogs.
        auto *dialog = qobject_cast<QInputDialog *>(QApplication::activeModalWidget());
        if (!dialog || answers.isEmpty()) return;
        seen.append({dialog->windowTitle(), dialog->labelText(), dialog->intValue(), dialog->intMinimum(),
                     dialog->intMaximum(), dialog->intStep()});
        // Taken off the queue before the dialog closes, so no later poll can use the same answer
        // twice.
        const Answer answer = answers.takeFirst();
        dialog->setIntValue(answer.value);
        if (answer.accept)
            dialog->accept();
        else
            dialog->reject();
        // Once the queue is empty nothing closes a further input dialog, and the call that opened
        // it would not return. A test must queue an answer for each dialog it expects; answers
        // left over do no harm.
        if (answers.isEmpty()) timer.stop();
    }

    QTimer timer;
};

// Acts on the modal dialogs that open next, one step each: a step finds its button in the dialog
// and clicks it (later, so that the dialog's own event loop runs the click).
class ModalScript : public QObject {
public:
    using Step = std::function<bool(QWidget *)>;

    explicit ModalScript(QList<Step> queued) : steps(std::move(queued)) {
        connect(&timer, &QTimer::timeout, this, [this] { poll(); });
        timer.start(5);
    }
    // True once each step has found its button or dialog. The clicks themselves are posted, so a
    // test reads this after the triggering call has returned.
    bool done() const { return steps.isEmpty(); }

private:
    void poll() {
        QWidget *modal = QApplication::activeModalWidget();
        // The click is posted, so the same dialog may still be open at the next poll, and the next
        // step must not act on it. Only the last dialog is barred: in the order LeftoverDialog,
        // QMessageBox, LeftoverDialog the first dialog can be used again once the box was handled.
        if (!modal || steps.isEmpty() || modal == last) return;
        // A step that returns false stays first in the list and is tried again at the next poll,
        // which gives a dialog that does not match yet another chance.
        if (steps.first()(modal)) {
            steps.removeFirst();
            last = modal;
        }
        if (steps.isEmpty()) timer.stop();
    }

    QList<Step> steps;
    // Becomes null when the dialog is deleted, so a new dialog that happens to get the same
    // address is not taken for the old one.
    QPointer<QWidget> last;
    QTimer timer;
};

// A step that clicks, in a dialog of class `className`, the button named `button` (by object
// name, or by its text without accelerators).
ModalScript::Step clickIn(const QString &className, const QString &button) {
    // Captures by value, since the step runs long after this function has returned.
    return [className, button](QWidget *modal) {
        // Compares the exact class name, so a class derived from it does not match. This also lets
        // a dialog be named without including its header.
        if (QString(modal->metaObject()->className()) != className) return false;
        for (QAbstractButton *candidate : modal->findChildren<QAbstractButton *>()) {
            // text() returns a copy, so taking out the "&" does not change the button. "&Discard"
            // is found as "Discard".
            if (candidate->objectName() == button || candidate->text().remove('&') == button) {
                // A direct click could open the next dialog before poll() has taken this step off
                // the list. With a zero timer the click runs after poll() has returned.
                QTimer::singleShot(0, candidate, &QAbstractButton::click);
                return true;
            }
        }
        return false;
    };
}

// A step that keeps the text of a message box into `text`, then clicks its button `button`.
ModalScript::Step readAndClick(const QString &button, QString *text) {
    // `text` must outlive the script, as it is written when the box appears and not when the step
    // is made.
    return [button, text](QWidget *modal) {
        auto *box = qobject_cast<QMessageBox *>(modal);
        if (!box) return false;
        *text = box->text();
        // The search for the button is left to clickIn. If the box has no such button the step
        // fails and is tried again, and the text is simply stored once more.
        return clickIn("QMessageBox", button)(modal);
    };
}

// A step that answers a file dialog with `path`.
ModalScript::Step saveAs(const QString &path) {
    return [path](QWidget *modal) {
        // Works only on a dialog drawn by Qt, since a dialog of the platform itself is not the
        // active modal widget of this type.
        auto *dialog = qobject_cast<QFileDialog *>(modal);
        if (!dialog) return false;
        // The path is chosen before the accept is posted, so the dialog closes with it as its
        // answer.
        dialog->selectFile(path);
        QTimer::singleShot(0, dialog, &QDialog::accept);
        return true;
    };
}

// What the "Passes" page shows of each file: "name: 5 | 2 3", a section being one run of text
// on one background colour, and neighbouring sections on different colours.
QStringList shownSections(QWidget *page) {
    QStringList files;
    QTextDocument *document = page->findChild<QTextBrowser *>("tbPass")->document();
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        QStringList sections;
        // Starts as an invalid colour, which equals no section's colour, so the first section of a
        // block passes the comparison below.
        QColor previous;
        for (auto fragment = block.begin(); !fragment.atEnd(); ++fragment) {
            const QTextCharFormat format = fragment.fragment().charFormat();
            // Text without a background, such as the file's name, belongs to no section.
            if (format.background().style() == Qt::NoBrush) continue;
            // Given back as the whole result, so that the caller's QCOMPARE fails and prints this
            // text.
            if (format.background().color() == previous) return {"two neighbouring sections share a colour"};
            previous = format.background().color();
            sections << fragment.fragment().text().trimmed();
        }
        const QString text = block.text();
        // A file's block starts with its quoted name, and other blocks are passed over.
        // section('"', 1, 1) takes what stands between the first two quotes, so "tmp" in quotes
        // becomes tmp.
        if (!text.startsWith('"')) continue;
        const QString name = text.section('"', 1, 1);
        files << name + ": " + sections.join(" | ");
    }
    return files;
}

QList<QPointF> seriesPoints(QChart *chart, const QString &name) {
    // Gives an empty list for an unknown name, which the callers notice by its size. The cast is
    // unchecked, so the name must belong to a line series.
    for (QAbstractSeries *series : chart->series())
        if (series->name() == name) return static_cast<QLineSeries *>(series)->points();
    return {};
}

// A data file whose rewrite was cut short, with the two files that hold the rest.
void leaveAuxiliaryFiles() {
    // " 1 2" reads whole, so a recover accepts it. The other two files have 4 bytes each, a size
    // one test looks for in the dialog's text. No marks are set on them here.
    writeFile("tmp", " 1 2");
    writeFile("nmsort_1", " 1 3");
    writeFile("nmsort_2", " 2 4");
}

QByteArray readFile(const QString &name) {
    QFile file(name);
    // The text for a missing file keeps it apart from an empty one, which gives an empty array.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(missing)");
}

} // namespace

// Qt Test runs each private slot as a test, with init() before and cleanup() after it; a slot
// ending in _data only supplies rows. Helpers therefore stand in the private part above the slots.
class MainWindowTest : public QObject {
    Q_OBJECT

private:
    // Declared before the window, so it would also be destroyed after it, in the order cleanup()
    // keeps.
    std::unique_ptr<QTemporaryDir> dir;
    // Null after closingTheWindowStopsARunFirst, which lets the window delete itself.
    std::unique_ptr<MainWindow> window;

    template <typename T>
    T *child(const char *name) {
        // A missing widget ends the whole program through qFatal, as the callers use the result at
        // once and would otherwise read through a null pointer.
        T *found = window->findChild<T *>(name);
        if (!found) qFatal("no widget %s", name);
        return found;
    }
    // In the order of the tabs. Tests that check something common to all four tables loop over
    // this.
    QList<QTableWidget *> tables() {
        return {child<QTableWidget>("twTime"), child<QTableWidget>("twCompare"), child<QTableWidget>("twRead"),
                child<QTableWidget>("twCycle")};
    }
    // The spin box limits the size to 1 to 9999, so a larger number would be cut without a
    // message.
    void generate(int size) {
        child<QSpinBox>("sbSize")->setValue(size);
        child<QPushButton>("pbGenerate")->click();
    }
    void sort() { child<QPushButton>("pbSort")->click(); }
    // Empty after an action that went well, which is how many tests check for success.
    QString status() { return window->statusBar()->currentMessage(); }
    // Runs Action > Process with the given dialog answers; returns what the dialogs showed.
    QList<DialogAnswers::Seen> runBenchmark(QList<DialogAnswers::Answer> answers) {
        // Built before the trigger, because trigger() returns only when the dialogs are answered
        // and the run is over. The tables can therefore be read as soon as this method returns.
        DialogAnswers dialogs(std::move(answers));
        child<QAction>("actionProcess")->trigger();
        return dialogs.seen;
    }

private slots:
    // The folder becomes the current one before the window is made, so even its constructor cannot
    // touch files elsewhere. A failed QVERIFY here keeps the test itself from running.
    void init() {
        dir = std::make_unique<QTemporaryDir>();
        QVERIFY(dir->isValid());
        QVERIFY(QDir::setCurrent(dir->path()));
        window = std::make_unique<MainWindow>();
        window->show();
    }

    // The window goes first, while its folder still exists. The process then leaves the folder
    // before it is deleted, so that it does not stay in a current folder that is gone.
    void cleanup() {
        window.reset();
        QDir::setCurrent(QDir::tempPath());
        dir.reset();
    }

    void startState() {
        QCOMPARE(window->size(), QSize(458, 376));
        QCOMPARE(window->windowTitle(), QString("MainWindow"));
        auto *tabs = child<QTabWidget>("tabWidget");
        QCOMPARE(tabs->currentIndex(), 0);
        QCOMPARE(tabs->tabText(0), QString("Time"));
        for (QTableWidget *table : tables()) {
            QCOMPARE(table->columnCount(), 3);
            QCOMPARE(table->rowCount(), 0);
            QVERIFY(!table->verticalHeader()->isVisible());
            for (int column = 0; column < 3; ++column) {
                QCOMPARE(table->horizontalHeader()->sectionSize(column), 140);
                QCOMPARE(table->horizontalHeaderItem(column)->text(),
                         QStringList({"File Size", "Random File", "Reverse File"})[column]);
            }
        }
        auto *size = child<QSpinBox>("sbSize");
        QCOMPARE(size->minimum(), 1);
        QCOMPARE(size->maximum(), 9999);
        QCOMPARE(size->value(), 1);
        QVERIFY(status().isEmpty());
        QVERIFY(QDir().entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty()); // no file touched yet
    }

    // One row for each widget. For widgets that are no push buttons the last column is not looked
    // at.
    void widgetTree_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("className");
        QTest::addColumn<QString>("parentName");
        QTest::addColumn<QRect>("geometry");
        QTest::addColumn<QString>("text");
        // A default QRect is not valid, which tells widgetTree() to leave out the geometry. It is
        // used where the layout of the main window, or the menu, decides the place.
        const QRect none;
        QTest::newRow("centralWidget") << "centralWidget" << "QWidget" << "MainWindow" << none << "";
        QTest::newRow("tabWidget") << "tabWidget" << "QTabWidget" << "centralWidget" << QRect(20, 20, 421, 281) << "";
        QTest::newRow("twTime") << "twTime" << "QTableWidget" << "tab_2" << QRect(5, 1, 481, 251) << "";
        QTest::newRow("twCompare") << "twCompare" << "QTableWidget" << "tab" << QRect(5, 1, 481, 251) << "";
        QTest::newRow("twRead") << "twRead" << "QTableWidget" << "tab_3" << QRect(5, 1, 481, 251) << "";
        QTest::newRow("twCycle") << "twCycle" << "QTableWidget" << "tab_4" << QRect(5, 1, 481, 251) << "";
        QTest::newRow("lwRandom") << "lwRandom" << "QListWidget" << "tab_5" << QRect(20, 10, 71, 231) << "";
        QTest::newRow("lwSorted") << "lwSorted" << "QListWidget" << "tab_5" << QRect(110, 10, 71, 231) << "";
        QTest::newRow("sbSize") << "sbSize" << "QSpinBox" << "tab_5" << QRect(220, 40, 61, 27) << "";
        QTest::newRow("pbGenerate") << "pbGenerate" << "QPushButton" << "tab_5" << QRect(190, 80, 141, 27) << "Generate";
        QTest::newRow("pbSort") << "pbSort" << "QPushButton" << "tab_5" << QRect(198, 120, 131, 27) << "Sort";
        QTest::newRow("menuBar") << "menuBar" << "QMenuBar" << "MainWindow" << none << "";
        QTest::newRow("menuAction") << "menuAction" << "QMenu" << "menuBar" << none << "";
        QTest::newRow("mainToolBar") << "mainToolBar" << "QToolBar" << "MainWindow" << none << "";
        QTest::newRow("statusBar") << "statusBar" << "QStatusBar" << "MainWindow" << none << "";
    }

    void widgetTree() {
        QFETCH(QString, name);
        QFETCH(QString, className);
        QFETCH(QString, parentName);
        QFETCH(QRect, geometry);
        QFETCH(QString, text);
        // Looked up directly and not with child(), so that a missing widget fails its own row and
        // the other rows still run.
        auto *widget = window->findChild<QWidget *>(name);
        QVERIFY(widget);
        QCOMPARE(QString(widget->metaObject()->className()), className);
        QWidget *parent = widget->parentWidget();
        // Tab pages sit inside the tab widget's stack; the page is the parent that counts.
        QVERIFY(parent);
        QCOMPARE(parent->objectName(), parentName);
        if (geometry.isValid()) QCOMPARE(widget->geometry(), geometry);
        if (auto *button = qobject_cast<QPushButton *>(widget)) QCOMPARE(button->text(), text);
    }

    void tabsMenuAndToolBar() {
        auto *tabs = child<QTabWidget>("tabWidget");
        // The names do not follow the order of the tabs: the first page is "tab_2" and the second
        // "tab". Anything that finds a page by its name has to go by this list.
        const QStringList pages = {"tab_2", "tab", "tab_3", "tab_4", "tab_5"};
        const QStringList titles = {"Time", "Compare Count", "Read Count", "Cycle Count", "Test"};
        QCOMPARE(tabs->count(), 7); // the form's five pages, then "Passes" and "Chart"
        QCOMPARE(tabs->tabText(5), QString("Passes"));
        QCOMPARE(tabs->tabText(6), QString("Chart"));
        for (int i = 0; i < 5; ++i) {
            QCOMPARE(tabs->widget(i)->objectName(), pages[i]);
            QCOMPARE(tabs->tabText(i), titles[i]);
        }
        QCOMPARE(tabs->tabPosition(), QTabWidget::North);
        QCOMPARE(tabs->tabShape(), QTabWidget::Rounded);
        QCOMPARE(tabs->elideMode(), Qt::ElideNone);
        QVERIFY(tabs->usesScrollButtons());
        QVERIFY(tabs->documentMode());
        QVERIFY(!tabs->isMovable());

        auto *menuBar = child<QMenuBar>("menuBar");
        QCOMPARE(menuBar->actions().size(), 1);
        QCOMPARE(menuBar->actions()[0]->menu(), child<QMenu>("menuAction"));
        QCOMPARE(child<QMenu>("menuAction")->title(), QString("Action"));
        auto *process = child<QAction>("actionProcess");
        QCOMPARE(process->text(), QString("Process"));
        auto *save = child<QAction>("actionSaveResults");
        QCOMPARE(save->text(), QString("Save Results..."));
        QVERIFY(!save->isEnabled()); // until a run has filled the tables
        auto *lab = child<QAction>("actionSortLab");
        QCOMPARE(lab->text(), QString("Sort Lab..."));
        QCOMPARE(lab->shortcut(), QKeySequence("Ctrl+L"));
        const QList<QAction *> actions = child<QMenu>("menuAction")->actions();
        // The separator counts as an action, so three commands make four entries.
        QCOMPARE(actions.size(), 4);
        QCOMPARE(actions[0], process);
        QCOMPARE(actions[1], save);
        QVERIFY(actions[2]->isSeparator());
        QCOMPARE(actions[3], lab);
        QVERIFY(child<QToolBar>("mainToolBar")->actions().isEmpty());
        QCOMPARE(window->toolBarArea(child<QToolBar>("mainToolBar")), Qt::TopToolBarArea);
    }

    void generateAndSort() {
        generate(5);
        auto *random = child<QListWidget>("lwRandom");
        auto *sorted = child<QListWidget>("lwSorted");
        const QStringList generated = items(random);
        QCOMPARE(generated.size(), 5);
        // Kept as numbers so that they can be sorted by value below. Sorted as text, "10" would
        // come before "9".
        QList<int> values;
        for (const QString &text : generated) {
            bool ok = false;
            values << text.toInt(&ok);
            // The upper bound follows from rand() % 3333, whose largest result is 3332.
            QVERIFY(ok && values.last() >= 0 && values.last() <= 3332);
        }
        QVERIFY(sorted->count() == 0);

        sort();
        std::sort(values.begin(), values.end());
        QStringList expected;
        for (int value : values) expected << QString::number(value);
        QCOMPARE(items(sorted), expected);
        // The left list shows the file as it was generated, so sorting must not change it.
        QCOMPARE(items(random), generated);

        sort(); // Sort does not clear the sorted list: the listing appears twice
        QCOMPARE(items(sorted), expected + expected);
        QVERIFY(QFile::exists("tmp"));
        QVERIFY(!QFile::exists("nmsort_1"));
        QVERIFY(!QFile::exists("nmsort_2"));

        generate(1); // a new Generate empties the sorted list
        QCOMPARE(random->count(), 1);
        QCOMPARE(sorted->count(), 0);
    }

    void sortBeforeGenerate() {
        sort();
        QVERIFY2(status().contains("generate a file first"), qPrintable(status()));
        QCOMPARE(child<QListWidget>("lwSorted")->count(), 0);
        // The refused sort must not even have made an empty data file.
        QVERIFY(QDir().entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());
    }

    void listingStopsAtTheEndOfTheFile() {
        generate(5);
        // The window generated 5 numbers, but the file now has 2. The listing must follow the file
        // and not the size in the spin box.
        writeFile("tmp", " 9 4");
        sort();
        QCOMPARE(items(child<QListWidget>("lwSorted")), QStringList({"4", "9"}));
        writeFile("tmp", "");
        sort();
        // An empty file sorts without an error and adds nothing, so the two numbers from the sort
        // before are still there.
        QCOMPARE(items(child<QListWidget>("lwSorted")), QStringList({"4", "9"}));
        QVERIFY(status().isEmpty());
    }

    void engineFailureShowsInTheStatusBar() {
        generate(5);
        // Both lists are kept aside, because a failed sort must leave them as they are instead of
        // emptying them or adding half a listing.
        const QStringList generated = items(child<QListWidget>("lwRandom"));
        sort();
        const QStringList sorted = items(child<QListWidget>("lwSorted"));
        QVERIFY(QFile::remove("tmp"));
        sort();
        QCOMPARE(status(), QString("cannot read \"tmp\": No such file or directory"));
        QCOMPARE(items(child<QListWidget>("lwRandom")), generated);
        QCOMPARE(items(child<QListWidget>("lwSorted")), sorted);

        writeFile("tmp", " 3 x 1");
        sort();
        QVERIFY2(status().contains("(\"x\") is not a whole number"), qPrintable(status()));
        QCOMPARE(items(child<QListWidget>("lwSorted")), sorted);

        // A FIFO nobody writes is refused at once, without the window waiting for a writer.
        QVERIFY(QFile::remove("tmp"));
        // Opening a FIFO for reading normally waits until someone opens it for writing, and nobody
        // does here. A sort that simply opened it would hang this test.
        QCOMPARE(::mkfifo("tmp", 0600), 0);
        sort();
        QVERIFY2(status().contains("a FIFO"), qPrintable(status()));
        QCOMPARE(items(child<QListWidget>("lwSorted")), sorted);
        QVERIFY(QFile::remove("tmp"));

        generate(2); // the window stays usable and the message goes
        QVERIFY(status().isEmpty());
        QCOMPARE(child<QListWidget>("lwRandom")->count(), 2);
    }

    void eachCauseHasOneWordingInEveryAction() {
        const QString folder = "it is a directory, not a regular file";
        const QString link = "it is a symbolic link to a file that does not exist";
        struct Case {
            QString cause;
            std::function<void()> make;
            QString reason;
        };
        const Case cases[] = {
            {"a folder", [] { QVERIFY(QDir().mkdir("tmp")); }, folder},
            {"a symbolic link to nothing", [] { QVERIFY(QFile::link("gone", "tmp")); }, link},
        };
        for (const Case &each : cases) {
            // Generates first because Sort refuses to start without it. The regular "tmp" it
            // leaves is then replaced by the odd one.
            generate(3);
            QVERIFY(QFile::remove("tmp"));
            each.make();
            sort();
            // Sort, Generate and the benchmark are tried on the same obstacle. Only the verb at
            // the start may differ, and the reason must be the same word for word.
            QCOMPARE(status(), "cannot sort \"tmp\": " + each.reason);
            generate(3);
            QCOMPARE(status(), "cannot write \"tmp\": " + each.reason);
            runBenchmark({{1, true}, {10, true}});
            QCOMPARE(status(), "cannot write \"tmp\": " + each.reason);
            // rmdir removes the folder of the first case and fails on the link of the second,
            // which QFile::remove then takes away. The next generate() needs the name free.
            QVERIFY(QDir().rmdir("tmp") || QFile::remove("tmp"));
        }
    }

    void longMessagesAreReadableWhole() {
        generate(5);
        // Forty digits go far past 32 bits and also make the message too long for the small
        // window.
        writeFile("tmp", " 3 1 " + QByteArray(40, '7') + " 2");
        sort();
        QVERIFY2(status().endsWith("is out of the 32-bit range"), qPrintable(status()));
        checkMessageReadableWhole(window.get());
        // The size is the one the window starts with, so a long message must not widen it.
        QCOMPARE(window->size(), QSize(458, 376));
        // The next message replaces it everywhere.
        generate(2);
        // The message is shown in more than one place, so the label and the tooltip are both
        // checked for remains of the old one.
        QCOMPARE(window->statusBar()->findChild<StatusMessage *>()->text(), QString());
        QCOMPARE(window->statusBar()->toolTip(), QString());
    }

    void firstGenerateIsTheSameAtEveryStart() {
        // A fresh process sees the first values of the never-seeded generator.
        std::srand(1);
        QStringList expected;
        // The same formula as the listing follows: the remainder by 3333, in the order of the
        // calls to rand(). An extra call before or between them would shift the values.
        for (int i = 0; i < 5; ++i) expected << QString::number(std::rand() % 3333);
        // Two separate processes, since a single match would not show that the start is the same
        // each time.
        for (int run = 0; run < 2; ++run) {
            QProcess child;
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            // Tells main() in the child to generate 5 numbers and print them instead of running
            // the tests. Without it the child would run this whole suite again.
            env.insert("NMSORT_TEST_FIRST_GENERATE", "5");
            child.setProcessEnvironment(env);
            child.start(QCoreApplication::applicationFilePath(), QStringList());
            QVERIFY(child.waitForFinished(60000));
            QCOMPARE(child.exitCode(), 0);
            QCOMPARE(QString::fromUtf8(child.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts), expected);
        }
    }

    // --- Action > Process -------------------------------------------------------------------

    void benchmarkOfTenElements() {
        const auto seen = runBenchmark({{1, true}, {10, true}});
        QCOMPARE(seen.size(), 2);
        QCOMPARE(seen[0].title, QString("Input num of tests"));
        QCOMPARE(seen[0].label, QString("Input num of tests"));
        QCOMPARE(QList<int>({seen[0].value, seen[0].minimum, seen[0].maximum, seen[0].step}), QList<int>({1, 1, 8, 1}));
        QCOMPARE(seen[1].title, QString("Input num of elements"));
        QCOMPARE(seen[1].label, QString("Input num of elements"));
        QCOMPARE(QList<int>({seen[1].value, seen[1].minimum, seen[1].maximum, seen[1].step}),
                 QList<int>({10, 1, 1000000, 1}));

        for (QTableWidget *table : tables()) {
            QCOMPARE(table->rowCount(), 1);
            QCOMPARE(cell(table, 0, 0), QString("10"));
        }
        auto *cycles = child<QTableWidget>("twCycle");
        auto *reads = child<QTableWidget>("twRead");
        const int randomCycles = cell(cycles, 0, 1).toInt();
        // The cycles depend on the random order, so only bounds can be given. At least one cycle
        // is always run, and ten elements make at most 10 sections, which halve to 5, 3, 2 and 1
        // in 4 cycles.
        QVERIFY(randomCycles >= 1 && randomCycles <= 4);
        // A descending file has one section for each element, the worst case for the count: 10, 5,
        // 3, 2, 1.
        QCOMPARE(cell(cycles, 0, 2), QString("4"));
        // Each cycle counts as 3 read passes, so the 4 cycles of the reverse file make 12.
        QCOMPARE(cell(reads, 0, 1), QString::number(3 * randomCycles));
        QCOMPARE(cell(reads, 0, 2), QString("12"));
        QCOMPARE(cell(child<QTableWidget>("twCompare"), 0, 2), QString("84"));
        QVERIFY(status().isEmpty());
        QCOMPARE(child<QTabWidget>("tabWidget")->currentIndex(), 0);
        QFile data("tmp"); // the sorted descending file of the last row is left behind
        QVERIFY(data.open(QIODevice::ReadOnly));
        QCOMPARE(data.readAll(), QByteArray(" 1 2 3 4 5 6 7 8 9 10"));
    }

    void benchmarkOfTwoTests() {
        const auto seen = runBenchmark({{2, true}});
        QCOMPARE(seen.size(), 1); // no element dialog
        for (QTableWidget *table : tables()) {
            QCOMPARE(table->rowCount(), 2);
            QCOMPARE(cell(table, 0, 0), QString("10"));
            QCOMPARE(cell(table, 1, 0), QString("100"));
        }
        // 100 sections halve, rounding up, to 50, 25, 13, 7, 4, 2 and 1, which is 7 cycles. The 21
        // read passes are 3 for each.
        QCOMPARE(cell(child<QTableWidget>("twCycle"), 1, 2), QString("7"));
        QCOMPARE(cell(child<QTableWidget>("twRead"), 1, 2), QString("21"));
        QCOMPARE(cell(child<QTableWidget>("twCompare"), 1, 2), QString("1573"));
        for (int row = 0; row < 2; ++row) {
            for (int column = 1; column <= 2; ++column) {
                const QString text = cell(child<QTableWidget>("twTime"), row, column);
                bool ok = false;
                const double seconds = text.toDouble(&ok);
                QVERIFY2(ok && seconds >= 0, qPrintable(text));
                // The number is parsed and written again with 6 significant digits. Getting the
                // same text back shows that the cell uses this format.
                QCOMPARE(QString::number(seconds, 'g', 6), text);
            }
        }
    }

    void benchmarkOfOneElement() {
        runBenchmark({{1, true}, {1, true}});
        // In the order of `counts` below: cycles, read passes, comparisons. Even a single element
        // goes through one cycle with its 3 read passes, but there is nothing to compare it with.
        const QStringList expected = {"1", "3", "0"};
        const QList<QTableWidget *> counts = {child<QTableWidget>("twCycle"), child<QTableWidget>("twRead"),
                                              child<QTableWidget>("twCompare")};
        for (int i = 0; i < counts.size(); ++i) {
            QCOMPARE(counts[i]->rowCount(), 1);
            QCOMPARE(cell(counts[i], 0, 0), QString("1"));
            QCOMPARE(cell(counts[i], 0, 1), expected[i]);
            QCOMPARE(cell(counts[i], 0, 2), expected[i]);
        }
    }

    void cancelledDialogsUseTheirInitialValues() {
        // Cancelling the first dialog means one test, which asks for the element count.
        auto seen = runBenchmark({{5, false}, {500, true}});
        // The 5 was typed and then cancelled. If it had counted, no element dialog would have
        // followed and only one would be seen.
        QCOMPARE(seen.size(), 2);
        QCOMPARE(cell(child<QTableWidget>("twCycle"), 0, 0), QString("500"));
        // 500 sections halve to 250, 125, 63, 32, 16, 8, 4, 2 and 1, so 9 cycles confirm that the
        // second answer was used.
        QCOMPARE(cell(child<QTableWidget>("twCycle"), 0, 2), QString("9"));
        // Cancelling the element dialog means 10 elements.
        seen = runBenchmark({{1, true}, {777, false}});
        QCOMPARE(seen.size(), 2);
        for (QTableWidget *table : tables()) {
            QCOMPARE(table->rowCount(), 1);
            // The size is 10 and not the 777 that was typed before the cancel.
            QCOMPARE(cell(table, 0, 0), QString("10"));
        }
        QCOMPARE(cell(child<QTableWidget>("twCompare"), 0, 2), QString("84"));
    }

    void controlsAreDisabledWhileARunGoesOn() {
        QList<bool> enabledWhileSorting;
        // The signal calls this directly, while the run is still inside showMessage(). The buttons
        // are thus read in the state they have during the run, which is over by the time trigger()
        // returns.
        connect(window->statusBar(), &QStatusBar::messageChanged, this, [&](const QString &message) {
            if (message.startsWith("Sorting"))
                enabledWhileSorting << (child<QAction>("actionProcess")->isEnabled() ||
                                        child<QPushButton>("pbGenerate")->isEnabled() ||
                                        child<QPushButton>("pbSort")->isEnabled());
        });
        QStringList messages;
        connect(window->statusBar(), &QStatusBar::messageChanged, this, [&](const QString &m) { messages << m; });
        runBenchmark({{2, true}});
        // Two rows with a random and a descending file each make four sorts, hence four samples. A
        // sample is true if even one of the three controls is enabled.
        QCOMPARE(enabledWhileSorting, QList<bool>({false, false, false, false}));
        QCOMPARE(messages.first(), QString("Sorting the random file of 10 elements (row 1 of 2)"));
        QVERIFY(messages.contains("Sorting the descending file of 100 elements (row 2 of 2)"));
        QVERIFY(child<QAction>("actionProcess")->isEnabled());
        QVERIFY(child<QPushButton>("pbGenerate")->isEnabled());
        QVERIFY(child<QPushButton>("pbSort")->isEnabled());
        QVERIFY(status().isEmpty());
    }

    void aShorterRunReplacesALongerOne() {
        runBenchmark({{8, true}});
        const QStringList sizes = {"10", "100", "500", "1000", "10000", "50000", "100000", "1000000"};
        for (QTableWidget *table : tables()) {
            QCOMPARE(table->rowCount(), 8);
            for (int row = 0; row < 8; ++row) QCOMPARE(cell(table, row, 0), sizes[row]);
        }
        // 2 to the power 19 is 524288 and to the power 20 is 1048576, so a million sections need
        // 20 halvings, with 3 read passes each.
        QCOMPARE(cell(child<QTableWidget>("twCycle"), 7, 2), QString("20"));
        QCOMPARE(cell(child<QTableWidget>("twRead"), 7, 2), QString("60"));
        runBenchmark({{2, true}});
        for (QTableWidget *table : tables()) {
            // The row count must shrink as well, or the six longer sizes of the earlier run would
            // still stand below the new results.
            QCOMPARE(table->rowCount(), 2);
            QCOMPARE(cell(table, 1, 0), QString("100"));
        }
    }

    void failedBenchmarkShowsTheMessageAndStaysUsable() {
        // A directory where an auxiliary file goes: no sort made it, so nothing runs.
        QVERIFY(QDir().mkdir("nmsort_2"));
        const auto seen = runBenchmark({{3, true}});
        // The obstacle is found before the first dialog, so nothing is asked and the queued answer
        // stays unused.
        QCOMPARE(seen.size(), 0);
        QCOMPARE(status(), QString("cannot run the benchmark: \"nmsort_2\" is a directory, which no sort made; move "
                                   "it out of the way: a sort creates its files itself"));
        QVERIFY(QDir().rmdir("nmsort_2"));

        // A failure in the middle of a run: the data file cannot be written.
        runBenchmark({{1, true}, {10, true}});
        // The finished run left a regular "tmp". It has to go before a folder can take its name.
        QVERIFY(QFile::remove("tmp"));
        QVERIFY(QDir().mkdir("tmp"));
        runBenchmark({{3, true}});
        QCOMPARE(status(), QString("cannot write \"tmp\": it is a directory, not a regular file"));
        // The run has set up its rows and the first size before it fails. The result cell beside
        // it must be empty and not show the value of the run before, which had a row for 10
        // elements too.
        for (QTableWidget *table : tables()) {
            QCOMPARE(table->rowCount(), 3);
            QCOMPARE(cell(table, 0, 0), QString("10"));
            QCOMPARE(cell(table, 0, 1), QString());
        }
        QVERIFY(child<QAction>("actionProcess")->isEnabled());
        QVERIFY(child<QPushButton>("pbSort")->isEnabled());
        QVERIFY(QDir().rmdir("tmp"));
        runBenchmark({{1, true}, {10, true}});
        QVERIFY(status().isEmpty());
        QCOMPARE(cell(child<QTableWidget>("twCompare"), 0, 2), QString("84"));
    }


    // --- The "Passes" page ------------------------------------------------------------------

    void passesPageShowsTheSortPassByPass() {
        generate(5);
        // Replaces the generated numbers by a known order whose sections are 5, then 1 4, then 2
        // 3. Three sections take two cycles.
        writeFile("tmp", " 5 1 4 2 3");
        sort();
        auto *page = child<QWidget>("passesPage");
        auto *label = page->findChild<QLabel *>("lbCycle");
        auto *previous = page->findChild<QPushButton *>("pbPrevious");
        auto *next = page->findChild<QPushButton *>("pbNext");
        QCOMPARE(label->text(), QString("Cycle 1 of 2"));
        QVERIFY(!previous->isEnabled());
        // The sections go to the two files in turn: 5 to the first, 1 4 to the second, 2 3 to the
        // first again. Merging the first pair gives 1 4 5, and 2 3 has no partner and is copied.
        QCOMPARE(shownSections(page), QStringList({"nmsort_1: 5 | 2 3", "nmsort_2: 1 4", "tmp: 1 4 5 | 2 3"}));
        QVERIFY(page->findChild<QLabel *>("lbStatistics")->text().contains("2 sections left"));

        next->click();
        QCOMPARE(label->text(), QString("Cycle 2 of 2"));
        QVERIFY(!next->isEnabled());
        // The two sections left are dealt one to each file and merged into one, which ends the
        // sort.
        QCOMPARE(shownSections(page), QStringList({"nmsort_1: 1 4 5", "nmsort_2: 2 3", "tmp: 1 2 3 4 5"}));
        // The figures add up over the cycles shown so far: 6 read passes are 3 for each of the
        // two.
        QVERIFY(page->findChild<QLabel *>("lbStatistics")->text().startsWith("So far 17 comparisons, 6 read passes"));
        QVERIFY(page->findChild<QLabel *>("lbStatistics")->text().endsWith("; 1 section left"));
        previous->click();
        QCOMPARE(label->text(), QString("Cycle 1 of 2"));
        // The slider and the two buttons move the same position, so setting one must change the
        // label as the other does.
        page->findChild<QSlider *>("slCycle")->setValue(2);
        QCOMPARE(label->text(), QString("Cycle 2 of 2"));
    }

    void passesPageCutsALongFile() {
        generate(9999);
        sort();
        auto *page = child<QWidget>("passesPage");
        const QStringList files = shownSections(page);
        QCOMPARE(files.size(), 3);
        for (const QString &file : files) {
            // The part after the colon still has the "|" between sections. The filter leaves only
            // the numbers, so that they can be counted whatever the sections are.
            const QStringList numbers = file.section(':', 1).split(' ', Qt::SkipEmptyParts).filter(QRegularExpression("^-?[0-9]+$"));
            QCOMPARE(numbers.size(), 200);
        }
        const QString text = page->findChild<QTextBrowser *>("tbPass")->toPlainText();
        // Of the 9999 numbers in "tmp" 200 are shown, which leaves 9799.
        QVERIFY2(text.contains("... and 9799 more"), qPrintable(text));
    }

    // --- The "Chart" page and Save Results --------------------------------------------------

    void chartHoldsTheTablesNumbers() {
        runBenchmark({{3, true}});
        auto *page = child<QWidget>("chartPage");
        auto *compares = page->findChild<ChartView *>("cvCompares")->chart();
        auto *time = page->findChild<ChartView *>("cvTime")->chart();
        const QStringList sizes = {"10", "100", "500"};
        for (int column = 1; column <= 2; ++column) {
            const QString name = column == 1 ? "Random file" : "Reverse file";
            const QList<QPointF> comparePoints = seriesPoints(compares, name);
            const QList<QPointF> timePoints = seriesPoints(time, name);
            QCOMPARE(comparePoints.size(), 3);
            QCOMPARE(timePoints.size(), 3);
            for (int row = 0; row < 3; ++row) {
                QCOMPARE(QString::number(comparePoints[row].x()), sizes[row]);
                // The table shows the comparisons as whole numbers, so the point is written
                // without decimals or an exponent. The times below use the 6 significant digits of
                // their table instead.
                QCOMPARE(QString::number(comparePoints[row].y(), 'f', 0), cell(child<QTableWidget>("twCompare"), row, column));
                QCOMPARE(QString::number(timePoints[row].x()), sizes[row]);
                QCOMPARE(QString::number(timePoints[row].y(), 'g', 6), cell(child<QTableWidget>("twTime"), row, column));
            }
        }
        const QList<QPointF> reference = seriesPoints(compares, "n log2 n");
        QCOMPARE(reference.size(), 3);
        // The third point is the run of 500 elements, and the reference line must have its own
        // value at each measured size.
        QCOMPARE(reference[2], QPointF(500, 500 * std::log2(500.0)));
    }

    void saveResultsWritesTheTablesAsCsv() {
        runBenchmark({{2, true}});
        QVERIFY(child<QAction>("actionSaveResults")->isEnabled());
        const QString path = QDir::current().filePath("results.csv");
        ModalScript script({saveAs(path)});
        child<QAction>("actionSaveResults")->trigger();
        QVERIFY(script.done());
        const QStringList lines = QString::fromUtf8(readFile(path)).split('\n', Qt::SkipEmptyParts);
        // One heading, then two lines for each of the two sizes: the random file first, the
        // reverse file after it.
        QCOMPARE(lines.size(), 5);
        QCOMPARE(lines[0], QString("size,file,compares,reads,cycles,time"));
        for (int row = 0; row < 2; ++row) {
            for (int column = 1; column <= 2; ++column) {
                const QStringList expected = {cell(child<QTableWidget>("twCompare"), row, 0),
                                              column == 1 ? "random" : "reverse",
                                              cell(child<QTableWidget>("twCompare"), row, column),
                                              cell(child<QTableWidget>("twRead"), row, column),
                                              cell(child<QTableWidget>("twCycle"), row, column),
                                              cell(child<QTableWidget>("twTime"), row, column)};
                QCOMPARE(lines[1 + 2 * row + column - 1], expected.join(','));
            }
        }
        QVERIFY(status().startsWith("Saved the results in"));
    }

    void aFailedSaveIsShown() {
        runBenchmark({{1, true}, {10, true}});
        // Files may not grow past 10 bytes for a moment: the CSV cannot be written.
        rlimit previous{};
        getrlimit(RLIMIT_FSIZE, &previous);
        rlimit tiny = previous;
        // Only the soft limit is lowered, so the process may raise it again afterwards. The
        // heading of the CSV alone is longer than 10 bytes.
        tiny.rlim_cur = 10;
        // Going past the limit raises SIGXFSZ, which ends the process by default. Ignored, it
        // makes the write fail with an error that the window can show.
        const auto handler = std::signal(SIGXFSZ, SIG_IGN);
        setrlimit(RLIMIT_FSIZE, &tiny);
        const QString path = QDir::current().filePath("results.csv");
        ModalScript script({saveAs(path)});
        child<QAction>("actionSaveResults")->trigger();
        // Restored before the first check, because a failed QVERIFY returns at once and would
        // leave the limit in force for the tests that follow.
        setrlimit(RLIMIT_FSIZE, &previous);
        std::signal(SIGXFSZ, handler);
        QVERIFY(script.done());
        QVERIFY2(status().startsWith("cannot write \"" + path + "\": "), qPrintable(status()));
        // A save that failed must not leave the first few bytes behind as if they were the
        // results.
        QVERIFY(!QFile::exists(path));
    }

    // --- Stopping a run ---------------------------------------------------------------------

    void stopLeavesTheFinishedRowsAndEmptiesTheRowUnderWay() {
        // Esc once the first sort of a million elements is under way: the window takes it from
        // inside that sort.
        QElapsedTimer pressed;
        qint64 latency = -1;
        bool stopShownDuringRun = false;
        connect(window->statusBar(), &QStatusBar::messageChanged, this, [&](const QString &message) {
            if (message != "Sorting the random file of 1000000 elements (row 8 of 8)") return;
            // Read while the run goes on, since the button is hidden again by the time the
            // benchmark returns.
            stopShownDuringRun = child<QPushButton>("pbStop")->isVisible();
            // The delay lets the sort begin. The timer can fire only because the run lets events
            // through while it sorts, and the key press takes the same way.
            QTimer::singleShot(50, this, [&] {
                // The input dialog took the focus; the person comes back to the window.
                QApplication::setActiveWindow(window.get());
                pressed.start();
                QTest::keyClick(window.get(), Qt::Key_Escape);
            });
        });
        connect(window->statusBar(), &QStatusBar::messageChanged, this, [&](const QString &message) {
            if (message == "The benchmark was stopped.") latency = pressed.elapsed();
        });
        runBenchmark({{8, true}});
        QVERIFY(stopShownDuringRun);
        QVERIFY(!child<QPushButton>("pbStop")->isVisible());
        QCOMPARE(status(), QString("The benchmark was stopped."));
        // The delay is only logged and not checked, as it depends on the machine.
        qInfo("Stop took effect %lld ms after Esc, inside a sort of 1000000 elements", latency);
        for (QTableWidget *table : tables()) {
            // All eight rows stay. The first seven are complete, and the one under way is emptied,
            // its size included, so no half-measured row can be mistaken for a result.
            QCOMPARE(table->rowCount(), 8);
            for (int row = 0; row < 7; ++row)
                for (int column = 0; column < 3; ++column) QVERIFY(!cell(table, row, column).isEmpty());
            for (int column = 0; column < 3; ++column) QCOMPARE(cell(table, 7, column), QString());
        }
        // Row 6 is the run of 100000 elements. 2 to the power 17 is 131072, the first power of two
        // that reaches it, hence 17 cycles.
        QCOMPARE(cell(child<QTableWidget>("twCycle"), 6, 2), QString("17"));
        QVERIFY(!QFile::exists("nmsort_1"));
        QVERIFY(!QFile::exists("nmsort_2"));
        QVERIFY(child<QAction>("actionProcess")->isEnabled());

        // The next run starts afresh.
        runBenchmark({{1, true}, {10, true}});
        QVERIFY(status().isEmpty());
        QCOMPARE(cell(child<QTableWidget>("twCompare"), 0, 2), QString("84"));
    }

    void stopButtonStopsBetweenSorts() {
        // The click happens inside the signal, as the second sort of row 2 is announced. The
        // random file of that row has been sorted by then, yet the whole row must be emptied.
        connect(window->statusBar(), &QStatusBar::messageChanged, this, [&](const QString &message) {
            if (message == "Sorting the descending file of 100 elements (row 2 of 3)")
                child<QPushButton>("pbStop")->click();
        });
        runBenchmark({{3, true}});
        QCOMPARE(status(), QString("The benchmark was stopped."));
        QCOMPARE(cell(child<QTableWidget>("twCycle"), 0, 2), QString("4"));
        for (int column = 0; column < 3; ++column) QCOMPARE(cell(child<QTableWidget>("twCycle"), 1, column), QString());
    }

    void aStopAfterTheLastSortStopsNothingLater() {
        // Stop, pressed while the run lets events through after its last sort: nothing is left
        // to stop, and the next Generate and Sort work.
        QTimer poll;
        // With an interval of 0 this runs whenever the run lets events through. It waits for the
        // last cell of the single row while Stop is still visible, which is the short time between
        // the last sort and the end of the run.
        connect(&poll, &QTimer::timeout, this, [&] {
            if (cell(child<QTableWidget>("twCycle"), 0, 2).isEmpty() || !child<QPushButton>("pbStop")->isVisible()) return;
            child<QPushButton>("pbStop")->click();
            poll.stop();
        });
        poll.start(0);
        runBenchmark({{1, true}, {10, true}});
        // Shows that Stop really was pressed. Otherwise the rest would pass without having tried
        // anything.
        QVERIFY(!poll.isActive());
        QCOMPARE(cell(child<QTableWidget>("twCompare"), 0, 2), QString("84"));
        // A stop request that was kept would end this generation or the sort after it, and leave a
        // message in the status bar.
        generate(3);
        QVERIFY2(status().isEmpty(), qPrintable(status()));
        QCOMPARE(child<QListWidget>("lwRandom")->count(), 3);
        sort();
        QVERIFY2(status().isEmpty(), qPrintable(status()));
        QCOMPARE(child<QListWidget>("lwSorted")->count(), 3);
    }

    void closingTheWindowStopsARunFirst() {
        // The spy needs the window alive when it connects, and it keeps the signal after the
        // window has gone.
        QSignalSpy destroyed(window.get(), &QObject::destroyed);
        window->setAttribute(Qt::WA_DeleteOnClose);
        // The window will delete itself, so the unique_ptr must give it up or it would be deleted
        // twice. cleanup() then resets an empty pointer.
        MainWindow *raw = window.release();
        bool closedDuringRun = true;
        connect(raw->statusBar(), &QStatusBar::messageChanged, this, [&](const QString &message) {
            if (message == "Sorting the random file of 100000 elements (row 7 of 7)") {
                // close() returns false when the window refuses, so true stands for a refusal
                // here.
                closedDuringRun = !raw->close();
            }
        });
        DialogAnswers dialogs({{7, true}});
        raw->findChild<QAction *>("actionProcess")->trigger();
        QVERIFY(closedDuringRun); // the close was refused while the run went on
        // wait() takes notice only of a signal that comes after it has begun. The window must so
        // still exist when the trigger returns, and go from the event loop soon after.
        QVERIFY(destroyed.wait(5000)); // and done once it had stopped
        QVERIFY(!QFile::exists("nmsort_1"));
        QVERIFY(!QFile::exists("nmsort_2"));
    }

    // --- Auxiliary files left over ----------------------------------------------------------

    void leftoverDialogCancelChangesNothing() {
        generate(5);
        const QStringList sortedBefore = items(child<QListWidget>("lwSorted"));
        // Placed after the generate, which would otherwise meet the leftover files itself.
        leaveAuxiliaryFiles();
        // Discard asks for a confirmation. Cancelling that leads back to the first dialog, which
        // is cancelled in turn, so both ways of backing out are tried in one go.
        ModalScript script({clickIn("LeftoverDialog", "pbDiscard"), clickIn("QMessageBox", "Cancel"),
                            clickIn("LeftoverDialog", "Cancel")});
        sort();
        QVERIFY(script.done());
        QCOMPARE(readFile("tmp"), QByteArray(" 1 2"));
        QVERIFY(QFile::exists("nmsort_1") && QFile::exists("nmsort_2"));
        QCOMPARE(items(child<QListWidget>("lwSorted")), sortedBefore);
    }

    void leftoverDialogRecoversAndGoesOn() {
        generate(5);
        leaveAuxiliaryFiles();
        QString said;
        ModalScript script({clickIn("LeftoverDialog", "pbRecover"), readAndClick("OK", &said)});
        sort();
        QVERIFY(script.done());
        QVERIFY(!QFile::exists("nmsort_1") && !QFile::exists("nmsort_2"));
        // What went, from where, with its size.
        QVERIFY2(said.contains(QString("In the folder \"%1\": \"nmsort_1\" (4 bytes), \"nmsort_2\" (4 bytes)")
                                   .arg(QDir::currentPath())),
                 qPrintable(said));
        QVERIFY2(said.contains("\"tmp\" reads whole; removed the spare copies"), qPrintable(said));
        // " 1 2" was sorted and listed without a second press of Sort, and the numbers 3 and 4 of
        // the removed files do not appear.
        QCOMPARE(items(child<QListWidget>("lwSorted")), QStringList({"1", "2"})); // and the sort went on
    }

    void leftoverDialogSaysWhyARecoverIsRefused() {
        generate(5);
        leaveAuxiliaryFiles();
        // Written after leaveAuxiliaryFiles(), which writes a readable "tmp" of its own.
        writeFile("tmp", " 1 x");
        QString said;
        ModalScript script({clickIn("LeftoverDialog", "pbRecover"), readAndClick("OK", &said)});
        sort();
        QVERIFY(script.done());
        QVERIFY2(said.startsWith("cannot recover into \"tmp\": it does not read whole"), qPrintable(said));
        QVERIFY(QFile::exists("nmsort_1") && QFile::exists("nmsort_2"));
        // Neither the recover nor the sort that was asked for may have written to the data file.
        QCOMPARE(readFile("tmp"), QByteArray(" 1 x"));
    }

    void leftoverDialogDiscardsAfterAConfirmationAndGoesOn() {
        leaveAuxiliaryFiles();
        // Process meets them before it asks anything.
        QString said;
        ModalScript script({clickIn("LeftoverDialog", "pbDiscard"), clickIn("QMessageBox", "Discard"),
                            readAndClick("OK", &said)});
        // Both helpers run at the same time without getting in each other's way: this one answers
        // input dialogs, while the script's steps look for the leftover dialog and message boxes.
        DialogAnswers dialogs({{1, true}, {10, true}});
        child<QAction>("actionProcess")->trigger();
        QVERIFY(script.done());
        QVERIFY2(said.contains("removed \"nmsort_1\" and \"nmsort_2\""), qPrintable(said));
        QVERIFY(!QFile::exists("nmsort_1") && !QFile::exists("nmsort_2"));
        // The comparisons of a descending file of 10 elements, so the benchmark did go on with the
        // queued answers after the discard.
        QCOMPARE(cell(child<QTableWidget>("twCompare"), 0, 2), QString("84"));
    }

    // --- What the form leaves to the program -------------------------------------------------

    void tablesAreReadOnlyAndTheWindowHasItsIcon() {
        for (QTableWidget *table : tables()) QCOMPARE(table->editTriggers(), QAbstractItemView::NoEditTriggers);
        QVERIFY(!window->windowIcon().isNull());
    }

    void chartTooltipsGiveTheNearestDataPoint() {
        // Two lines, as drawn: one falling through three points, one flat below it.
        const std::vector<std::vector<QPointF>> lines = {{{0, 100}, {100, 50}, {200, 0}}, {{0, 200}, {200, 200}}};
        struct Case {
            QPointF at;
            int line, index;
        };
        // At x = 150 the first line is at y = 25, so (150, 29) lies 4 below it. It is about 54
        // from the point (100, 50) and 58 from (200, 0), so index 1 wins. The point (100, 120) is
        // some 63 from the first line and 80 from the second, too far from both.
        const Case cases[] = {
            {{2, 103}, 0, 0},    // on a point
            {{30, 85}, 0, 0},    // on the line, nearer its first point
            {{70, 65}, 0, 1},    // on the line, nearer the second
            {{50, 75}, 0, 0},    // half-way: the first of the two
            {{150, 29}, 0, 1},   // a few pixels off the line
            {{100, 197}, 1, 0},  // on the other line, nearer its first point
            {{190, 190}, 1, 1},  // near a point of the other line
            {{100, 120}, -1, -1}, // between the lines, near neither
            {{300, 0}, -1, -1},  // beyond the last point
        };
        for (const Case &each : cases) {
            // Takes plain points and needs no chart on the screen, so the choice can be tested
            // with exact numbers.
            const ChartTooltip::Hit hit = ChartTooltip::hitAt(lines, each.at);
            // For a miss only the line is compared, since an index means nothing without one.
            QVERIFY2(hit.line == each.line && (each.line < 0 || hit.index == each.index),
                     qPrintable(QString("at %1,%2: line %3 point %4").arg(each.at.x()).arg(each.at.y()).arg(hit.line).arg(hit.index)));
        }
    }

    void aLabOpenedRightAfterOneClosedIsANewOne() {
        // A closed Lab remains a child of the window until the event loop deletes it, so the
        // search has to pass over hidden ones.
        const auto shownLab = [this]() -> SortLab * {
            for (SortLab *lab : window->findChildren<SortLab *>())
                if (lab->isVisible()) return lab;
            return nullptr;
        };
        child<QAction>("actionSortLab")->trigger();
        QPointer<SortLab> first = shownLab();
        QVERIFY(first);
        // Copied now, as the Lab can no longer be asked once it is deleted.
        const QString firstFolder = first->folder();
        // Closed, and opened again before the event loop has deleted it (as during a run).
        first->close();
        child<QAction>("actionSortLab")->trigger();
        QPointer<SortLab> second = shownLab();
        QVERIFY(second);
        // The closed Lab is about to be deleted. Showing it again would give the person a window
        // that vanishes a moment later.
        QVERIFY(second != first);
        // Lets the event loop run until the delayed deletion has happened, which also sets the
        // QPointer to null.
        QTRY_VERIFY(!first);
        QVERIFY(!QDir(firstFolder).exists());
        QVERIFY(second && second->isVisible());
        // Each Lab has its own folder, so the end of the first must not take away the files of the
        // second.
        QVERIFY(QDir(second->folder()).exists());
        second->close();
        QTRY_VERIFY(!second);
    }

    void passesPageOpensTheSortLabAtItsCycle() {
        generate(5);
        writeFile("tmp", " 5 1 4 2 3");
        sort();
        // A later sort that fails leaves the page, and the sort the Lab plays from it, as they were.
        writeFile("tmp", " 9 8 7 6 5 4 3 2 1");
        // A second hard link makes the sort refuse, and this failure comes after the new,
        // different data was written. The page must still belong to the sort of 5 1 4 2 3.
        QCOMPARE(::link("tmp", "other"), 0);
        sort();
        QVERIFY2(status().contains("hard links"), qPrintable(status()));
        QVERIFY(QFile::remove("other"));
        auto *page = child<QWidget>("passesPage");
        page->findChild<QPushButton *>("pbNext")->click();
        page->findChild<QPushButton *>("pbOpenLab")->click();
        auto *lab = window->findChild<SortLab *>();
        QVERIFY(lab);
        QVERIFY(lab->isVisible());
        QCOMPARE(lab->recording().method(), SortMethod());
        const std::vector<StepRecording::Row> start = lab->recording().at(0).rows;
        QVERIFY(!start.empty());
        // The first row at step 0 is the input of the recorded sort. The numbers 9 to 1 here would
        // mean that the refused sort had replaced it.
        QCOMPARE(start[0].elements, (std::vector<std::int32_t>{5, 1, 4, 2, 3}));
        // The same sort, from the first step of its second cycle.
        auto *view = lab->findChild<StepView *>("stepView");
        QCOMPARE(view->state().cycle, 2);
        QVERIFY(view->position() > 0);
        // The step before belongs to cycle 1 and the present one to cycle 2, so this is exactly
        // the first step of the second cycle.
        QCOMPARE(lab->recording().at(view->position() - 1).cycle, 1);
        QVERIFY(!QDir(lab->folder()).exists("tmp") || QFile(lab->folder() + "/tmp").size() > 0);
        const QString folder = lab->folder();
        lab->close();
        QTRY_VERIFY(!QDir(folder).exists()); // the Lab's folder goes with it
    }
};

// In the child mode of firstGenerateIsTheSameAtEveryStart, the process only generates once on a
// fresh window and prints the listing.
static int firstGenerateChild(int argc, char *argv[], int size) {
    // The child makes its own application, so main() must branch here before it makes one.
    QApplication app(argc, argv);
    // Declared before the window, so the window is destroyed first and the folder after it.
    QTemporaryDir dir;
    QDir::setCurrent(dir.path());
    MainWindow window;
    window.findChild<QSpinBox *>("sbSize")->setValue(size);
    window.findChild<QPushButton *>("pbGenerate")->click();
    // The parent compares the whole standard output line by line, so nothing but the numbers may
    // be printed there.
    for (const QString &text : items(window.findChild<QListWidget *>("lwRandom"))) printf("%s\n", qPrintable(text));
    // Leaves the folder before its destructor deletes it.
    QDir::setCurrent(QDir::tempPath());
    return 0;
}

int main(int argc, char *argv[]) {
    // Checked before the QApplication below is made, because a process may have only one and the
    // child makes its own.
    if (qEnvironmentVariableIsSet("NMSORT_TEST_FIRST_GENERATE"))
        return firstGenerateChild(argc, argv, qEnvironmentVariableIntValue("NMSORT_TEST_FIRST_GENERATE"));
    QApplication app(argc, argv);
    MainWindowTest test;
    // qExec returns the number of failed tests, so the exit code is 0 only when none failed.
    return QTest::qExec(&test, argc, argv);
}

#include "mainwindow_test.moc"
