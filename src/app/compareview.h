#ifndef COMPAREVIEW_H
#define COMPAREVIEW_H

#include "benchmark.h"
#include "method.h"

#include "chartview.h"

#include <QString>
#include <QWidget>

#include <atomic>
#include <string>
#include <utility>
#include <vector>

class ChartTooltip;
class File;

namespace Ui {
class CompareView;
}

// One sort of a comparison: the method, the file (size and kind) and its statistics.
struct ComparisonRow {
    SortMethod method;
    int size = 0;
    TestFile kind = TestFile::Random;
    SortResult result;
};

// The Sort Lab's Compare view: sorts the same random and descending files (as `nmsort-cli bench
// --compare` makes them) with every chosen method, for a list of sizes, with progress and Stop;
// charts comparisons, cycles, elements moved or time per size on logarithmic axes, with the
// theoretical curves, tooltips that snap to the nearest point, and a table beside the chart;
// exports the chart as PNG or SVG and the table as CSV.
//
// setSizes and setMethods fill the controls; start() reads the controls. A comparison runs inside
// start(), letting events through between the passes of its sorts; the owner must not delete the
// view while it runs (stop it and wait for runningChanged(false) first).
class CompareView : public QWidget {
    Q_OBJECT

public:
    explicit CompareView(QWidget *parent = nullptr);
    ~CompareView() override;

    // The folder the comparisons sort in (the Lab's own, private one): their "tmp" and auxiliary
    // files go there.
    void setWorkFolder(const std::string &folder);
    // Whether a comparison is under way (its sorts let events through between their passes).
    bool isRunning() const { return running; }
    // The sorts done so far, in the order they were done.
    const std::vector<ComparisonRow> &rows() const { return results; }
    // The sizes and methods the next comparison uses.
    void setSizes(const std::vector<int> &sizes);
    void setMethods(const std::vector<SortMethod> &methods);

    // Writes the chart as an image, or the table as CSV (the columns of `nmsort-cli bench
    // --compare --csv`); false, with the reason in `error`, when it cannot.
    bool exportPng(const QString &path, QString *error = nullptr);
    bool exportSvg(const QString &path, QString *error = nullptr);
    bool exportCsv(const QString &path, QString *error = nullptr);

    // The tooltip text for the point of the chart that `position` (in the chart view's
    // coordinates) is on or near, or on a line next to, or an empty text when none is near.
    QString tipAt(const QPointF &position) const;

signals:
    // A comparison began or ended.
    void runningChanged(bool running);
    // Something to show in the Lab's status bar.
    void message(const QString &text);

public slots:
    // Runs the comparison; returns when it is done or stopped.
    void start();
    // Asks the comparison under way to stop at the end of the pass under way.
    void stop();

private slots:
    // Redraws the chart for the measure and the file chosen.
    void refreshChart();

protected:
    // The first time the view is shown, gives the list of methods the width of its names and the
    // chart the rest.
    void showEvent(QShowEvent *event) override;

private:
    // Reads the sizes of the line edit into sizeList; on a bad entry says which, and returns false.
    bool readSizes();
    // The methods of the list that are checked.
    std::vector<SortMethod> checkedMethods() const;
    // Records a finished sort: in the rows, the table, the progress and the chart.
    void addResult(const ComparisonRow &row);
    void updateControls();
    // Lays the chart out at `size`, paints it with `painter`, and gives it back the view's size.
    void paintChart(QPainter *painter, const QSize &size);
    // The size of the exported images: the view's, at least 800 x 500.
    QSize exportSize() const;
    // What the tooltip says of `point` of the line `series`: the method's or the formula's value.
    QString describePoint(const QXYSeries *series, const QPointF &point) const;

    Ui::CompareView *ui;
    File *engine;
    // The sizes of the comparison under way or last started.
    std::vector<int> sizeList;
    // The methods of the list, checked or not, in its order.
    std::vector<SortMethod> methodList;
    // The methods of the comparison under way or last started: the chart has a line for each.
    std::vector<SortMethod> runMethods;
    std::vector<ComparisonRow> results;
    // The chart's lines of results, each with its method (the formula lines are not in it).
    std::vector<std::pair<QLineSeries *, SortMethod>> charted;
    QLogValueAxis *sizeAxis = nullptr;
    QLogValueAxis *valueAxis = nullptr;
    ChartTooltip *tooltip = nullptr;
    bool running = false;
    bool splitterFitted = false;
    std::atomic<bool> stopFlag{false};
};

#endif
