// A seeded monkey, offscreen: a user's hand on the main window, on each of its pages, and on the
// Sort Lab, on each of its views. It moves the pointer, clicks, double-clicks, turns the wheel and
// presses keys (Space, arrows, Home, End, Page Up/Down, Tab, Return, Esc, digits and every
// shortcut the windows' actions have) at random places of visible widgets, before, during and
// after the runs it starts; every dialog that opens is answered or closed at random, with small
// numbers and with files in the test's folder. After each act: the working folder holds only what
// a command of the user made ("tmp", what was saved, the left-over files it started with until
// they went), the data file reads whole, and a Lab that has closed has taken its folder with it.
//
// It prints its seed; NMSORT_SEED=N replays the same choices. NMSORT_MONKEY_ACTS=N sets the acts
// per page or view; NMSORT_MONKEY_LOG=1 prints every act.

#include "chartview.h"
#include "datafile.h"
#include "mainwindow.h"
#include "myfile.h"
#include "sortlab.h"
#include "testsettings.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QAbstractSlider>
#include <QComboBox>
#include <QMenuBar>
#include <QTabBar>
#include <QAbstractSpinBox>
#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QInputDialog>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QRegularExpression>
#include <QShortcut>
#include <QSpinBox>
#include <QStatusBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QWheelEvent>
#include <QtTest>

#include <sys/stat.h>

#include <cstdio>
#include <algorithm>
#include <cmath>
#include <deque>
#include <iterator>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <vector>

namespace {

// The largest number the hand types or answers: small enough that every run it starts is quick.
constexpr int kSmall = 300;
// Acts per page of the main window, and twice as many per view of the Lab; half as many
// under AddressSanitizer, which makes every act several times slower.
#if defined(__SANITIZE_ADDRESS__)
constexpr int kActs = 150;
#else
constexpr int kActs = 300;
#endif
// Acts at most while one act's run goes on.
constexpr int kActsMeanwhile = 15;
// Names the hand gives files it saves, in the test's folder.
const char *const kSavedNames[] = {"results.csv", "chart.png", "chart.svg", "methods.csv", "notes.txt"};

quint64 seedFromEnvironment() {
    bool ok = false;
    const quint64 seed = qEnvironmentVariable("NMSORT_SEED").toULongLong(&ok);
    return ok ? seed : std::random_device()() * 4294967296ull + std::random_device()();
}

int actsPerPage() {
    bool ok = false;
    const int acts = qEnvironmentVariableIntValue("NMSORT_MONKEY_ACTS", &ok);
    return ok && acts > 0 ? acts : kActs;
}

// The outermost tab widget of `window`: its pages or views.
QTabWidget *pagesOf(QWidget *window) {
    for (QTabWidget *tabs : window->findChildren<QTabWidget *>()) {
        bool outermost = true;
        for (QWidget *up = tabs->parentWidget(); up && up != window; up = up->parentWidget())
            if (qobject_cast<QTabWidget *>(up)) outermost = false;
        if (outermost) return tabs;
    }
    return nullptr;
}

QString describe(const QObject *object) {
    if (!object) return "nothing";
    const QString name = object->objectName();
    return QString(object->metaObject()->className()) + (name.isEmpty() ? QString() : " " + name);
}

} // namespace

// The hand, the answers to dialogs, and the checks.
class Monkey : public QObject {
public:
    Monkey(quint64 seed, const QString &folder)
        : hand(seed), answers(seed ^ 0x9e3779b97f4a7c15ull), meanwhile(seed ^ 0x6a09e667f3bcc909ull), folder(folder) {
        connect(&answerTimer, &QTimer::timeout, this, [this] { answerWhatIsOpen(); });
        answerTimer.start(0);
        connect(&meanwhileTimer, &QTimer::timeout, this, [this] { actMeanwhile(); });
        meanwhileTimer.start(0);
        // What is there before the hand acts was made by nobody's command here: allowed while it stays.
        for (const QFileInfo &info : QDir(folder).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System | QDir::Hidden)) {
            struct stat there {};
            if (::lstat(QFile::encodeName(info.filePath()).constData(), &there) == 0) present[info.fileName()] = there.st_ino;
        }
    }

    // The window the hand acts on.
    void aimAt(QWidget *window) { target = window; }
    // The main window, whose Labs it keeps track of.
    void watch(QWidget *mainWindow) { main = mainWindow; }
    QWidget *aim() const { return target; }

    // One act of the hand on the target; then the checks. False once a check has failed.
    bool act() {
        ++acts;
        guard();
        depth = 1;
        actedMeanwhile = 0;
        actOnce(hand);
        depth = 0;
        QCoreApplication::processEvents();
        check();
        return failure.isEmpty();
    }

    // The checks, at a moment when no act is under way.
    void check() {
        if (!failure.isEmpty()) return;
        checkFolder();
        checkData();
        checkLabs();
    }

    // Keeps track of every Lab the main window has, to check that its folder goes with it.
    void watchLabs() {
        if (!main) return;
        for (SortLab *lab : main->findChildren<SortLab *>()) {
            bool known = false;
            for (const auto &watched : labs) known = known || watched.first == lab;
            if (!known) labs.emplace_back(lab, lab->folder());
        }
    }
    // Whether every Lab seen has closed and taken its folder.
    bool labsGone() const {
        for (const auto &[lab, labFolder] : labs)
            if (lab || QDir(labFolder).exists()) return false;
        return true;
    }
    int labsSeen() const { return static_cast<int>(labs.size()); }

    QString failed() const { return failure; }
    int actCount() const { return acts; }
    int meanwhileCount() const { return actsMeanwhileTotal; }
    int answerCount() const { return answered; }
    // The last acts, newest last.
    QString history() const {
        QStringList lines;
        for (const QString &line : log) lines << line;
        return lines.join('\n');
    }

    void fail(const QString &why) {
        if (failure.isEmpty()) failure = why;
    }

private:
    using Random = std::mt19937_64;

    static int below(Random &random, int n) { return n <= 1 ? 0 : static_cast<int>(random() % static_cast<unsigned>(n)); }
    static bool chance(Random &random, double p) { return std::uniform_real_distribution<double>(0, 1)(random) < p; }

    void note(const QString &what) {
        if (verbose) std::printf("%s%d: %s\n", depth > 1 ? "  meanwhile " : "", acts, qPrintable(what));
        log.push_back(QString("%1%2: %3").arg(depth > 1 ? "  meanwhile " : "").arg(acts).arg(what));
        if (log.size() > 40) log.pop_front();
    }

    // Keeps the numbers the hand typed small: it never asks for a sort that takes long.
    void guard() {
        if (!target) return;
        for (QSpinBox *box : target->findChildren<QSpinBox *>())
            if (box->value() > kSmall && box->maximum() > kSmall) box->setValue(std::max(box->minimum(), box->value() % kSmall));
        static const QRegularExpression number("[0-9]+");
        for (QLineEdit *edit : target->findChildren<QLineEdit *>()) {
            if (qobject_cast<QAbstractSpinBox *>(edit->parentWidget())) continue;
            QString text = edit->text();
            bool changed = false;
            for (auto match = number.globalMatch(text); match.hasNext();) {
                const auto found = match.next();
                if (found.captured().size() < 4 && found.captured().toInt() <= kSmall) continue;
                text.replace(found.capturedStart(), found.capturedLength(),
                             QString::number(found.captured().right(3).toInt() % kSmall).rightJustified(found.capturedLength(), ' '));
                changed = true;
            }
            if (changed) edit->setText(text.simplified());
        }
    }

    // Makes the target the active window, as a click on it would.
    void activate() {
        if (!target || QApplication::activeModalWidget() || QApplication::activePopupWidget()) return;
        if (QApplication::activeWindow() != target->window()) {
            target->activateWindow();
            QCoreApplication::processEvents();
        }
    }

    // Whether a hand aims at `widget` for itself: a control, or a view of items or a chart.
    static bool isControl(const QWidget *widget) {
        return qobject_cast<const QAbstractButton *>(widget) || qobject_cast<const QAbstractSpinBox *>(widget) ||
               qobject_cast<const QComboBox *>(widget) || qobject_cast<const QLineEdit *>(widget) ||
               qobject_cast<const QAbstractSlider *>(widget) || qobject_cast<const QTabBar *>(widget) ||
               qobject_cast<const QMenuBar *>(widget) || qobject_cast<const QAbstractScrollArea *>(widget->parentWidget());
    }

    // A visible widget of the target window, a control more often than not, and a place in it
    // (in the window's coordinates).
    QPoint somewhere(Random &random, QWidget **under = nullptr) {
        QWidget *window = target;
        QList<QWidget *> shown = {window}, controls;
        for (QWidget *widget : window->findChildren<QWidget *>()) {
            if (!widget->isVisible() || widget->window() != window || widget->visibleRegion().isEmpty()) continue;
            shown << widget;
            if (isControl(widget)) controls << widget;
        }
        const QList<QWidget *> &from = !controls.isEmpty() && chance(random, 0.7) ? controls : shown;
        QWidget *widget = from[below(random, from.size())];
        const QRect area = widget->visibleRegion().boundingRect();
        const QPoint inside(area.x() + below(random, area.width()), area.y() + below(random, area.height()));
        QPoint at = widget->mapTo(window, inside);
        at.setX(std::clamp(at.x(), 0, window->width() - 1));
        at.setY(std::clamp(at.y(), 0, window->height() - 1));
        if (under) *under = widget;
        return at;
    }

    // The keys a hand presses: the windows' shortcuts and the keys that move, choose and cancel.
    QKeySequence someKey(Random &random) {
        static const Qt::Key keys[] = {Qt::Key_Space,   Qt::Key_Left,   Qt::Key_Right,    Qt::Key_Up,        Qt::Key_Down,
                                       Qt::Key_Home,    Qt::Key_End,    Qt::Key_PageUp,   Qt::Key_PageDown,  Qt::Key_Tab,
                                       Qt::Key_Backtab, Qt::Key_Return, Qt::Key_Enter,    Qt::Key_Escape,    Qt::Key_Backspace,
                                       Qt::Key_Delete,  Qt::Key_Plus,   Qt::Key_Minus,    Qt::Key_Comma,     Qt::Key_F1};
        if (chance(random, 0.3)) {
            QList<QKeySequence> shortcuts;
            for (QAction *action : target->findChildren<QAction *>())
                for (const QKeySequence &shortcut : action->shortcuts()) shortcuts << shortcut;
            for (QShortcut *shortcut : target->findChildren<QShortcut *>()) shortcuts << shortcut->key();
            if (!shortcuts.isEmpty()) return shortcuts[below(random, shortcuts.size())];
        }
        if (chance(random, 0.3)) return QKeySequence(Qt::Key_0 + below(random, 10));
        Qt::KeyboardModifiers modifiers = Qt::NoModifier;
        if (chance(random, 0.1)) modifiers |= Qt::ShiftModifier;
        if (chance(random, 0.1)) modifiers |= Qt::ControlModifier;
        if (chance(random, 0.05)) modifiers |= Qt::AltModifier;
        return QKeySequence(static_cast<int>(keys[below(random, std::size(keys))]) | static_cast<int>(modifiers));
    }

    // A point or the middle of a segment of a line of a chart the target shows.
    bool somewhereOnAChart(Random &random, QPoint *at) {
        QList<QChartView *> views;
        for (QChartView *view : target->findChildren<QChartView *>())
            if (view->isVisible() && view->chart()) views << view;
        if (views.isEmpty()) return false;
        QChartView *view = views[below(random, views.size())];
        QChart *chart = view->chart();
        const QList<QAbstractSeries *> series = chart->series();
        if (series.isEmpty()) return false;
        auto *line = qobject_cast<QXYSeries *>(series[below(random, series.size())]);
        if (!line) return false;
        const QList<QPointF> points = line->points();
        if (points.isEmpty()) return false;
        const int index = below(random, points.size());
        QPointF value = points[index];
        if (index + 1 < points.size() && chance(random, 0.5)) value = (value + points[index + 1]) / 2;
        const QPointF place = view->viewportTransform().map(chart->mapToScene(chart->mapToPosition(value, line)));
        if (!std::isfinite(place.x()) || !std::isfinite(place.y())) return false;
        *at = view->viewport()->mapTo(target, place.toPoint());
        return target->rect().contains(*at);
    }

    // Presses and releases the keys of `keys` on `window`, as long as the window is there: a
    // key that closes it gets no release.
    static void pressKeys(QWindow *window, const QKeySequence &keys) {
        QPointer<QWindow> there = window;
        for (int i = 0; i < keys.count() && there; ++i) {
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
            const Qt::Key key = keys[i].key();
            const Qt::KeyboardModifiers modifiers = keys[i].keyboardModifiers();
#else
            const Qt::Key key = Qt::Key(keys[i] & ~Qt::KeyboardModifierMask);
            const Qt::KeyboardModifiers modifiers = Qt::KeyboardModifiers(keys[i] & Qt::KeyboardModifierMask);
#endif
            QTest::keyPress(there, key, modifiers);
            if (there) QTest::keyRelease(there, key, modifiers);
        }
    }

    void actOnce(Random &random) {
        if (!target) return;
        activate();
        // Letting events through may have closed it.
        if (!target) return;
        QWindow *window = target->windowHandle();
        if (!window) return;
        QPointer<QWidget> watched = target;
        const int kind = below(random, 100);
        QWidget *under = nullptr;
        if (kind < 28) {
            const QPoint at = somewhere(random, &under);
            note(QString("move to %1,%2 (%3)").arg(at.x()).arg(at.y()).arg(describe(under)));
            QTest::mouseMove(window, at);
        } else if (kind < 34) {
            QPoint at;
            if (!somewhereOnAChart(random, &at)) at = somewhere(random, &under);
            note(QString("hover a chart's line at %1,%2").arg(at.x()).arg(at.y()));
            QTest::mouseMove(window, at);
        } else if (kind < 54) {
            const QPoint at = somewhere(random, &under);
            note(QString("click at %1,%2 (%3)").arg(at.x()).arg(at.y()).arg(describe(under)));
            QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, at);
        } else if (kind < 60) {
            const QPoint at = somewhere(random, &under);
            note(QString("double-click at %1,%2 (%3)").arg(at.x()).arg(at.y()).arg(describe(under)));
            QTest::mouseDClick(window, Qt::LeftButton, Qt::NoModifier, at);
        } else if (kind < 63) {
            const QPoint at = somewhere(random, &under);
            note(QString("right-click at %1,%2 (%3)").arg(at.x()).arg(at.y()).arg(describe(under)));
            QTest::mouseClick(window, Qt::RightButton, Qt::NoModifier, at);
        } else if (kind < 71) {
            const QPoint at = somewhere(random, &under);
            QWidget *receiver = target->childAt(at);
            if (!receiver) receiver = target;
            const QPoint delta = chance(random, 0.8) ? QPoint(0, chance(random, 0.5) ? 120 : -120)
                                                     : QPoint(chance(random, 0.5) ? 120 : -120, 0);
            const Qt::KeyboardModifiers modifiers = chance(random, 0.15) ? Qt::ControlModifier : Qt::NoModifier;
            note(QString("wheel %1,%2 at %3,%4 (%5)").arg(delta.x()).arg(delta.y()).arg(at.x()).arg(at.y()).arg(describe(receiver)));
            const QPointF local = receiver->mapFrom(target, at);
            QWheelEvent wheel(local, receiver->mapToGlobal(local.toPoint()), QPoint(), delta, Qt::NoButton, modifiers,
                              Qt::NoScrollPhase, false);
            QApplication::sendEvent(receiver, &wheel);
        } else if (kind < 99) {
            const QKeySequence key = someKey(random);
            note(QString("key %1 (focus: %2)").arg(key.toString(), describe(QApplication::focusWidget())));
            pressKeys(window, key);
        } else if (kind == 99 && chance(random, 0.5)) {
            note("close the window");
            target->close();
        } else {
            const QSize size(300 + below(random, 900), 250 + below(random, 650));
            note(QString("resize the window to %1 x %2").arg(size.width()).arg(size.height()));
            target->resize(size);
        }
        QCoreApplication::processEvents();
        watchLabs();
        if (!watched) note("(the window has gone)");
    }

    // While an act's run lets events through, the hand goes on now and then.
    void actMeanwhile() {
        if (depth != 1 || actedMeanwhile >= kActsMeanwhile || !target || !failure.isEmpty()) return;
        if (QApplication::activeModalWidget() || QApplication::activePopupWidget()) return;
        if (!chance(meanwhile, 0.2)) return;
        ++actedMeanwhile;
        ++actsMeanwhileTotal;
        depth = 2;
        guard();
        actOnce(meanwhile);
        depth = 1;
    }

    // Answers the dialog or menu that is open, later (from the event loop, so that an answer
    // that opens a dialog of its own never keeps this timer from answering that one).
    void answerWhatIsOpen() {
        if (answerPending) return;
        if (QWidget *popup = QApplication::activePopupWidget()) {
            answerPending = true;
            QPointer<QWidget> open = popup;
            const bool choose = chance(answers, 0.6);
            const int down = 1 + below(answers, 6);
            QTimer::singleShot(0, this, [this, open, choose, down] {
                answerPending = false;
                if (!open || !open->isVisible()) return;
                ++answered;
                QWidget *keys = open->focusWidget() ? open->focusWidget() : open.data();
                if (!choose) {
                    QTest::keyClick(keys, Qt::Key_Escape);
                    return;
                }
                for (int i = 0; i < down && open; ++i) QTest::keyClick(keys, Qt::Key_Down);
                if (open) QTest::keyClick(open->focusWidget() ? open->focusWidget() : open.data(), Qt::Key_Return);
            });
            return;
        }
        QWidget *modal = QApplication::activeModalWidget();
        if (!modal) return;
        answerPending = true;
        QPointer<QWidget> open = modal;
        const int way = below(answers, 100);
        const int small = below(answers, kSmall) + 1;
        const int name = below(answers, static_cast<int>(std::size(kSavedNames)));
        const int button = static_cast<int>(answers() % 1000);
        QTimer::singleShot(0, this, [this, open, way, small, name, button] {
            answerPending = false;
            if (!open || !open->isVisible()) return;
            ++answered;
            answer(open, way, small, name, button);
        });
    }

    // Types `path` as the file's name and accepts, as a person does: a shown dialog whose name
    // field has the focus does not take a name from selectFile.
    static void typeFileName(QFileDialog *files, const QString &path) {
        if (auto *name = files->findChild<QLineEdit *>("fileNameEdit"))
            name->setText(path);
        else
            files->selectFile(path);
        QTimer::singleShot(0, files, [files] { static_cast<QDialog *>(files)->accept(); });
    }

    void answer(QWidget *modal, int way, int small, int name, int button) {
        if (auto *input = qobject_cast<QInputDialog *>(modal)) {
            if (input->inputMode() == QInputDialog::IntInput) {
                const int range = input->intMaximum() - input->intMinimum();
                input->setIntValue(input->intMinimum() + (range < 10 ? small % std::min(3, range + 1) : small % (range + 1)));
            } else if (input->inputMode() == QInputDialog::DoubleInput) {
                input->setDoubleValue(input->doubleMinimum());
            } else {
                input->setTextValue(QString::number(small));
            }
            note(QString("answer \"%1\" with %2").arg(input->labelText(), way < 80 ? QString::number(input->intValue()) : "cancel"));
            if (way < 80) input->accept();
            else if (way < 95) input->reject();
            else input->close();
            return;
        }
        if (auto *files = qobject_cast<QFileDialog *>(modal)) {
            if (way < 60 && files->acceptMode() == QFileDialog::AcceptSave) {
                const QString path = QDir(folder).filePath(kSavedNames[name]);
                saved << kSavedNames[name];
                note("save as " + path);
                typeFileName(files, path);
            } else if (way < 60 && QFile::exists(QDir(folder).filePath("tmp"))) {
                note("open tmp");
                typeFileName(files, QDir(folder).filePath("tmp"));
            } else {
                note("cancel the file dialog");
                files->reject();
            }
            return;
        }
        if (auto *box = qobject_cast<QMessageBox *>(modal)) {
            const QList<QAbstractButton *> buttons = box->buttons();
            if (!buttons.isEmpty() && way < 85) {
                QAbstractButton *chosen = buttons[button % buttons.size()];
                note(QString("answer \"%1\" with %2").arg(box->text().left(60), chosen->text()));
                chosen->click();
            } else {
                note(QString("close \"%1\"").arg(box->text().left(60)));
                QTest::keyClick(box, Qt::Key_Escape);
            }
            return;
        }
        if (auto *dialog = qobject_cast<QDialog *>(modal)) {
            QList<QAbstractButton *> buttons;
            for (QAbstractButton *candidate : dialog->findChildren<QAbstractButton *>())
                if (candidate->isVisible() && candidate->isEnabled()) buttons << candidate;
            if (!buttons.isEmpty() && way < 70) {
                QAbstractButton *chosen = buttons[button % buttons.size()];
                note(QString("click %1 in %2").arg(chosen->text(), describe(dialog)));
                chosen->click();
            } else if (way < 90) {
                note("reject " + describe(dialog));
                dialog->reject();
            } else {
                note("close " + describe(dialog));
                dialog->close();
            }
            return;
        }
        note("close " + describe(modal));
        modal->close();
    }

    void checkFolder() {
        for (const QFileInfo &info : QDir(folder).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System | QDir::Hidden)) {
            const QString name = info.fileName();
            if (name == "tmp" || saved.contains(name)) continue;
            struct stat there {};
            const bool stayed = present.count(name) && ::lstat(QFile::encodeName(info.filePath()).constData(), &there) == 0 &&
                                there.st_ino == present[name];
            if (stayed) continue;
            present.erase(name);
            fail(QString("the working folder holds \"%1\", which no command of the user made").arg(name));
        }
        // What was there at the start is allowed only until it goes.
        for (auto each = present.begin(); each != present.end();)
            each = QFileInfo::exists(QDir(folder).filePath(each->first)) ? std::next(each) : present.erase(each);
    }

    void checkData() {
        const QString path = QDir(folder).filePath("tmp");
        QFileInfo info(path);
        if (!info.exists()) return;
        if (!info.isFile()) {
            fail("\"tmp\" is no longer a regular file");
            return;
        }
        MyFile data(QFile::encodeName(path).toStdString());
        std::int64_t elements = 0;
        const Status status = readWhole(data, &elements);
        if (!status.isOk()) fail("the data file does not read whole: " + QString::fromStdString(status.message()));
    }

    void checkLabs() {
        for (const auto &[lab, labFolder] : labs)
            if (!lab && QDir(labFolder).exists()) fail("a Lab has closed, and its folder \"" + labFolder + "\" is still there");
    }

    Random hand, answers, meanwhile;
    QString folder;
    QPointer<QWidget> target;
    QPointer<QWidget> main;
    QTimer answerTimer, meanwhileTimer;
    bool answerPending = false;
    int depth = 0;
    int acts = 0;
    int actedMeanwhile = 0;
    int actsMeanwhileTotal = 0;
    int answered = 0;
    QStringList saved;
    std::map<QString, ino_t> present;
    std::vector<std::pair<QPointer<SortLab>, QString>> labs;
    std::deque<QString> log;
    QString failure;
    const bool verbose = qEnvironmentVariableIsSet("NMSORT_MONKEY_LOG");
};

class MonkeyTest : public QObject {
    Q_OBJECT

private:
    quint64 seed = 0;
    std::unique_ptr<QTemporaryDir> dir;

    // Fails with the seed and what the hand did last.
    void report(const Monkey &monkey) {
        if (monkey.failed().isEmpty()) return;
        QFAIL(qPrintable(QString("%1\nseed %2 (replay with NMSORT_SEED=%2); the last acts:\n%3")
                             .arg(monkey.failed())
                             .arg(seed)
                             .arg(monkey.history())));
    }

    void summary(const char *what, const Monkey &monkey, const QElapsedTimer &clock) {
        std::printf("monkey on %s: %d acts, %d more while an act let events through, %d answers to dialogs and menus, %d Labs, %.1f s "
                    "(seed %llu)\n",
                    what, monkey.actCount(), monkey.meanwhileCount(), monkey.answerCount(), monkey.labsSeen(),
                    clock.elapsed() / 1000.0, static_cast<unsigned long long>(seed));
        std::fflush(stdout);
    }

private slots:
    void initTestCase() {
        seed = seedFromEnvironment();
        std::printf("monkey seed %llu (replay with NMSORT_SEED=%llu)\n", static_cast<unsigned long long>(seed),
                    static_cast<unsigned long long>(seed));
        std::fflush(stdout);
    }

    void init() {
        dir = std::make_unique<QTemporaryDir>();
        QVERIFY(dir->isValid());
        QVERIFY(QDir::setCurrent(dir->path()));
    }

    void cleanup() {
        // A line edit's clear button fades in and out; a fade whose line edit has gone (a Lab
        // closed just after its numbers were typed or cleared) ends, and frees itself, at the
        // next frame of Qt's animation timer. Let those frames come: leaving them undone would
        // leave Qt's own objects behind at exit.
        QTest::qWait(250);
        QDir::setCurrent(QDir::tempPath());
        dir.reset();
    }

    void mainWindowOnEachPage() {
        // Left over from a sort that was killed: the first command asks what to do with them.
        for (const auto &[name, bytes] : {std::pair<const char *, const char *>{"tmp", " 1 2"}, {"nmsort_1", " 1 3"}, {"nmsort_2", " 2 4"}}) {
            QFile file(name);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(bytes);
        }
        QElapsedTimer clock;
        clock.start();
        auto window = std::make_unique<MainWindow>();
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        Monkey monkey(seed, dir->path());
        monkey.watch(window.get());
        monkey.aimAt(window.get());
        QTabWidget *pages = pagesOf(window.get());
        QVERIFY(pages);
        const int acts = actsPerPage();
        for (int page = 0; page < pages->count(); ++page) {
            for (int i = 0; i < acts; ++i) {
                // Back to the page under test now and then, as after a look elsewhere.
                if (i % 25 == 0) pages->setCurrentIndex(page);
                if (!window->isVisible()) window->show();
                monkey.aimAt(window.get());
                if (!monkey.act()) break;
            }
            report(monkey);
            if (QTest::currentTestFailed()) return;
        }
        // The Labs the hand opened close with their folders.
        for (SortLab *lab : window->findChildren<SortLab *>()) lab->close();
        QTRY_VERIFY2(monkey.labsGone(), "a Lab's folder is still there after it closed");
        // The window still works: with nothing left over, Generate lists what it wrote.
        if (!window->isVisible()) window->show();
        monkey.check();
        report(monkey);
        if (!QFile::exists("nmsort_1") && !QFile::exists("nmsort_2")) {
            window->findChild<QSpinBox *>("sbSize")->setValue(7);
            window->findChild<QAbstractButton *>("pbGenerate")->click();
            QVERIFY2(window->findChild<QListWidget *>("lwRandom")->count() == 7,
                     qPrintable(window->statusBar()->currentMessage() + "\n" + monkey.history()));
        }
        summary("the main window", monkey, clock);
        window.reset();
        monkey.check();
        report(monkey);
    }

    void sortLabOnEachView() {
        QElapsedTimer clock;
        clock.start();
        auto window = std::make_unique<MainWindow>();
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        Monkey monkey(seed + 1, dir->path());
        monkey.watch(window.get());
        // A data file for the Lab's copy of "tmp".
        window->findChild<QSpinBox *>("sbSize")->setValue(40);
        window->findChild<QAbstractButton *>("pbGenerate")->click();
        QAction *openLab = window->findChild<QAction *>("actionSortLab");
        QVERIFY(openLab);
        const auto lab = [&] {
            const auto shownLab = [&]() -> SortLab * {
                for (SortLab *each : window->findChildren<SortLab *>())
                    if (each->isVisible()) return each;
                return nullptr;
            };
            if (!shownLab()) openLab->trigger();
            monkey.watchLabs();
            return QPointer<SortLab>(shownLab());
        };
        QPointer<SortLab> current = lab();
        QVERIFY(current);
        QVERIFY(QTest::qWaitForWindowExposed(current.data()));
        QTabWidget *views = pagesOf(current);
        QVERIFY(views);
        const int count = views->count();
        const int acts = actsPerPage() * 2;
        for (int view = 0; view < count; ++view) {
            for (int i = 0; i < acts; ++i) {
                if (!current || !current->isVisible()) {
                    // Closed by the hand: the user opens it again from the main window.
                    monkey.check();
                    current = lab();
                    QVERIFY(current);
                }
                if (i % 25 == 0) pagesOf(current)->setCurrentIndex(view);
                monkey.aimAt(current);
                if (!monkey.act()) break;
            }
            report(monkey);
            if (QTest::currentTestFailed()) return;
        }
        // The Lab still works, with whatever method the hand left chosen.
        current = lab();
        QVERIFY(current);
        QVERIFY2(current->sortStepByStep({5, 3, 4, 1, 2}),
                 qPrintable(current->statusBar()->currentMessage() + "\n" + monkey.history()));
        current->close();
        QTRY_VERIFY2(monkey.labsGone(), "a Lab's folder is still there after it closed");
        monkey.check();
        report(monkey);
        summary("the Sort Lab", monkey, clock);
    }
};

QTEST_MAIN(MonkeyTest)
#include "monkey_test.moc"
