// The charts' tooltips, offscreen, as a pointer finds them: after a benchmark (the main window's
// Chart page) and after a comparison (the Sort Lab's Compare view), the pointer visits every data
// point and the middle of every segment of every line of every chart, and each tooltip names the
// values of the point it is on, as the tables say them; during a benchmark, hovering is safe.

#include "chartview.h"
#include "compareview.h"
#include "mainwindow.h"
#include "sortlab.h"
#include "testsettings.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QInputDialog>
#include <QLineF>
#include <QLocale>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolTip>
#include <QtTest>

#include <algorithm>
#include <cmath>
#include <limits>
#include <functional>
#include <memory>
#include <vector>

namespace {

// Where `point` of `series` is drawn, in the chart view's viewport.
QPointF placeOf(QChartView *view, QXYSeries *series, const QPointF &point) {
    QChart *chart = view->chart();
    return view->viewportTransform().map(chart->mapToScene(chart->mapToPosition(point, series)));
}

// Shows `widget` where it sits in stacked widgets and tab widgets.
void bringForward(QWidget *widget) {
    for (QWidget *child = widget, *parent = widget->parentWidget(); parent;
         child = parent, parent = parent->parentWidget()) {
        if (auto *stack = qobject_cast<QStackedWidget *>(parent)) {
            stack->setCurrentWidget(child);
            // A tab widget's pages are a stack inside it.
            if (auto *tabs = qobject_cast<QTabWidget *>(stack->parentWidget())) tabs->setCurrentWidget(child);
        }
    }
    QCoreApplication::processEvents();
}

// Moves the pointer to `position` of the chart view's viewport, as a pointer moves: through the
// window, which hands the move to the widget under it.
void pointAt(QChartView *view, const QPointF &position) {
    QWidget *window = view->window();
    const QPoint at = view->viewport()->mapTo(window, position.toPoint());
    QTest::mouseMove(window->windowHandle(), at);
}

// The text a tooltip should give for a point of a line, from the tables or rows the chart is
// drawn from; empty when the test knows no such point.
using Expected = std::function<QString(QChartView *view, QXYSeries *series, const QPointF &point)>;

struct Drawn {
    QXYSeries *series;
    QPointF value;
    QPointF at;
};

// Hovers every point and the middle of every segment of every line of the chart `view` shows,
// and checks the tooltip there: at a point, that point's text (or that of another point drawn on
// the same spot); half-way along a segment, the text of a point at least as near as the
// segment's ends, or of the end of a segment that passes there.
void hoverEveryPoint(QChartView *view, const Expected &expected, int *visited) {
    std::vector<std::vector<Drawn>> lines;
    for (QAbstractSeries *each : view->chart()->series()) {
        auto *series = qobject_cast<QXYSeries *>(each);
        if (!series) continue;
        lines.emplace_back();
        for (const QPointF &point : series->points()) lines.back().push_back({series, point, placeOf(view, series, point)});
    }
    const auto accepted = [&](const QPointF &spot, double reach) {
        QStringList texts;
        for (const std::vector<Drawn> &line : lines)
            for (std::size_t i = 0; i < line.size(); ++i) {
                bool named = QLineF(spot, line[i].at).length() <= reach + 0.5;
                // An end of a segment through the spot.
                for (const std::size_t j : {i - 1, i + 1})
                    if (j < line.size()) {
                        const QLineF segment(line[i].at, line[j].at);
                        const QPointF foot = segment.p1() + (segment.p2() - segment.p1()) *
                                             std::clamp(QPointF::dotProduct(spot - segment.p1(), segment.p2() - segment.p1()) /
                                                        std::max(1e-9, segment.length() * segment.length()), 0.0, 1.0);
                        if (QLineF(foot, spot).length() <= 1) named = named || QLineF(spot, line[i].at).length() <= QLineF(spot, line[j].at).length() + 0.5;
                    }
                if (named) texts << expected(view, line[i].series, line[i].value);
            }
        return texts;
    };
    // The pointer lands on whole pixels: what it is nearest to is measured from there.
    const auto check = [&](const QPointF &exact, const std::vector<QPointF> &ends, const QString &what) {
        const QPointF spot(exact.toPoint());
        double reach = std::numeric_limits<double>::max();
        for (const QPointF &end : ends) reach = std::min(reach, QLineF(spot, end).length());
        pointAt(view, spot);
        const QString tip = QToolTip::text();
        const QStringList texts = accepted(spot, reach);
        QVERIFY2(!texts.contains(QString()), qPrintable(what + ": a point the test cannot name"));
        QVERIFY2(texts.contains(tip), qPrintable(what + ": the tooltip says \"" + tip + "\", expected one of \"" +
                                                 texts.join("\", \"") + "\""));
        ++*visited;
    };
    for (const std::vector<Drawn> &line : lines)
        for (std::size_t i = 0; i < line.size(); ++i) {
            const QString name = line[i].series->name();
            check(line[i].at, {line[i].at}, QString("point %1 of \"%2\"").arg(i).arg(name));
            if (QTest::currentTestFailed()) return;
            if (i + 1 == line.size()) continue;
            const QPointF middle = (line[i].at + line[i + 1].at) / 2;
            check(middle, {line[i].at, line[i + 1].at}, QString("the middle of segment %1 of \"%2\"").arg(i).arg(name));
            if (QTest::currentTestFailed()) return;
        }
    // Away from every line, the tip goes (after the style's short delay).
    pointAt(view, QPointF(1, 1));
    QTRY_VERIFY2(QToolTip::text().isEmpty(), qPrintable(QToolTip::text()));
}

// The row of `table` whose first cell is `size`, or -1.
int rowOf(const QTableWidget *table, int size) {
    for (int row = 0; row < table->rowCount(); ++row)
        if (table->item(row, 0) && table->item(row, 0)->text() == QString::number(size)) return row;
    return -1;
}

QString cell(const QTableWidget *table, int row, int column) {
    const QTableWidgetItem *item = row >= 0 ? table->item(row, column) : nullptr;
    return item ? item->text() : QString();
}

// Answers the integer dialogs of Action > Process: so many tests, and so many elements if asked.
class ProcessAnswers : public QObject {
public:
    ProcessAnswers(int tests, int elements) {
        connect(&timer, &QTimer::timeout, this, [this, tests, elements] {
            auto *dialog = qobject_cast<QInputDialog *>(QApplication::activeModalWidget());
            if (!dialog) return;
            dialog->setIntValue(dialog->labelText().contains("tests") ? tests : elements);
            dialog->accept();
        });
        timer.start(5);
    }

private:
    QTimer timer;
};

} // namespace

class HoverTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> dir;

private slots:
    void initTestCase() { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }

    void init() {
        dir = std::make_unique<QTemporaryDir>();
        QVERIFY(dir->isValid());
        QVERIFY(QDir::setCurrent(dir->path()));
    }

    void cleanup() {
        QDir::setCurrent(QDir::tempPath());
        dir.reset();
    }

    void chartPageTooltipsNameEveryPoint() {
        MainWindow window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        auto *tabs = window.findChild<QTabWidget *>("tabWidget");
        QWidget *chartPage = window.findChild<QWidget *>("chartPage");
        tabs->setCurrentWidget(chartPage);

        // During the run, after each sort, the pointer goes over every point drawn so far.
        int duringRun = 0;
        QTimer hover;
        connect(&hover, &QTimer::timeout, this, [&] {
            if (QApplication::activeModalWidget()) return;
            for (QChartView *view : chartPage->findChildren<QChartView *>()) {
                if (!view->isVisible()) continue;
                for (QAbstractSeries *each : view->chart()->series())
                    for (const QPointF &point : static_cast<QXYSeries *>(each)->points()) {
                        pointAt(view, placeOf(view, static_cast<QXYSeries *>(each), point));
                        if (!QToolTip::text().isEmpty()) ++duringRun;
                    }
            }
        });
        hover.start(0);
        {
            ProcessAnswers answers(3, 10);
            window.findChild<QAction *>("actionProcess")->trigger();
        }
        hover.stop();
        QVERIFY(duringRun > 0);
        auto *compares = window.findChild<QTableWidget *>("twCompare");
        auto *times = window.findChild<QTableWidget *>("twTime");
        QCOMPARE(compares->rowCount(), 3);

        const Expected expected = [&](QChartView *view, QXYSeries *series, const QPointF &point) {
            const int size = qRound(point.x());
            const bool time = view->objectName() == "cvTime";
            const QTableWidget *table = time ? times : compares;
            QString value;
            if (series->name() == "Random file")
                value = cell(table, rowOf(table, size), 1);
            else if (series->name() == "Reverse file")
                value = cell(table, rowOf(table, size), 2);
            else if (series->name() == "n log2 n" && rowOf(table, size) >= 0)
                value = QString::number(size * std::log2(double(size)), 'f', 0);
            if (value.isEmpty()) return QString();
            return QString("%1: %2 elements, %3 %4").arg(series->name()).arg(size).arg(value, time ? "s" : "comparisons");
        };
        const QList<QChartView *> views = chartPage->findChildren<QChartView *>();
        QCOMPARE(views.size(), 2);
        int visited = 0;
        for (QChartView *view : views) {
            bringForward(view);
            QVERIFY(view->isVisible());
            hoverEveryPoint(view, expected, &visited);
            if (QTest::currentTestFailed()) return;
        }
        // Three sizes: five lines of three points on the two charts (the time of a sort may be 0,
        // which a logarithmic axis leaves out), and the segments between them.
        QVERIFY2(visited >= 3 * 5, qPrintable(QString::number(visited)));
    }

    void compareViewTooltipsNameEveryPoint() {
        auto lab = std::make_unique<SortLab>();
        lab->resize(1000, 700);
        lab->show();
        QVERIFY(QTest::qWaitForWindowExposed(lab.get()));
        lab->showCompareView();
        auto *view = lab->findChild<CompareView *>("compareView");
        view->setSizes({10, 100, 1000});
        view->setMethods({SortMethod(), SortMethod::polyphase(3), SortMethod::balanced(4, RunKind::Replacement, 5)});
        view->start();
        QCOMPARE(int(view->rows().size()), 3 * 3 * 2);

        // The counts as they are: the theory's lines name the values they draw.
        view->findChild<QComboBox *>("cbScale")->setCurrentIndex(CompareView::Raw);
        auto *measure = view->findChild<QComboBox *>("cbMeasure");
        auto *file = view->findChild<QComboBox *>("cbFile");
        const QStringList units = {"comparisons", "cycles", "elements moved", "s of processor time"};
        const Expected expected = [&](QChartView *, QXYSeries *series, const QPointF &point) {
            const int size = qRound(point.x());
            const TestFile kind = file->currentIndex() == 0 ? TestFile::Random : TestFile::Reverse;
            const QString prefix = QString("%1 — %2 file of %3 elements: ")
                                       .arg(series->name(), kind == TestFile::Random ? "random" : "reverse")
                                       .arg(size);
            const QString unit = units[measure->currentIndex()];
            for (const ComparisonRow &row : view->rows()) {
                if (QString::fromStdString(row.method.describe()) != series->name() || row.kind != kind || row.size != size)
                    continue;
                const SortResult &result = row.result;
                switch (measure->currentIndex()) {
                case 0: return prefix + QLocale().toString(qlonglong(result.compares)) + " " + unit;
                case 1: return prefix + QLocale().toString(qlonglong(result.cycles)) + " " + unit;
                case 2: return prefix + QLocale().toString(qlonglong(result.elementsWritten)) + " " + unit;
                default: return prefix + QLocale().toString(result.time, 'g', 6) + " " + unit;
                }
            }
            // A line of the theory names the value it draws.
            if (series->name() == "n log2 n" || series->name().startsWith("formula: "))
                return prefix + QLocale().toString(qlonglong(std::llround(point.y()))) + " " + unit;
            return QString();
        };
        auto *chartView = view->findChild<QChartView *>();
        int visited = 0;
        for (int shown = 0; shown < measure->count(); ++shown)
            for (int kind = 0; kind < file->count(); ++kind) {
                measure->setCurrentIndex(shown);
                file->setCurrentIndex(kind);
                QCoreApplication::processEvents();
                hoverEveryPoint(chartView, expected, &visited);
                if (QTest::currentTestFailed()) return;
            }
        QVERIFY2(visited >= 8 * 3 * 3, qPrintable(QString::number(visited)));
    }
};

QTEST_MAIN(HoverTest)
#include "hover_test.moc"
