#ifndef COMPAREVIEW_H
#define COMPAREVIEW_H

#include "benchmark.h"
#include "method.h"

#include "chartview.h"

#include <QtCharts/QValueAxis>

#include <QColor>
#include <QSize>
#include <QString>
#include <QWidget>

#include <atomic>
#include <string>
#include <utility>
#include <vector>

class ChartTooltip;
class File;
class MarkerLayer;
class QPainter;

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

// How a method is drawn, the same whichever methods are charted: a colour and a marker shape for
// its merge and ways, the marker filled for natural runs and hollow for replacement runs. Its
// prediction is dashed in the same colour.
struct MethodStyle {
    enum Shape { Circle, Square, Diamond, TriangleUp, TriangleDown, Pentagon, Hexagon };
    QColor colour;
    Shape shape = Circle;
    bool hollow = false;

    static MethodStyle of(const SortMethod &method);
    // Draws the marker centred on `centre`, `radius` pixels from its centre to its edge.
    void drawMarker(QPainter &painter, const QPointF &centre, qreal radius) const;
    // Draws a short stretch of the line with its marker in the middle, in `box`.
    void drawSample(QPainter &painter, const QRectF &box) const;
};

// The Sort Lab's Compare view: sorts the same random and reverse files (as `nmsort-cli bench
// --compare` makes them, from a seed) with every chosen method, for a list of sizes, with progress
// and Stop; charts comparisons, cycles, elements moved or time per size, raw or per element or per
// n log2 n, on a linear axis over a logarithmic axis of sizes, with the theoretical curves,
// tooltips that snap to the nearest point, and a table beside the chart; exports the chart as PNG
// or SVG at a chosen size and the table as CSV. Its choices (sizes, checked methods, measure,
// scale, file, seed, memory, picture size) are kept in QSettings, group "CompareView".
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
    // The sizes and methods the next comparison uses, every method checked. The replacement
    // methods all sort with the memory field's M: setMethods sets it to the first one's memory.
    void setSizes(const std::vector<int> &sizes);
    void setMethods(const std::vector<SortMethod> &methods);

    // What the chart shows, in the order of the items of cbMeasure and cbScale.
    enum Measure { Comparisons, Cycles, ElementsMoved, ProcessorTime };
    enum Scale { Raw, PerElement, PerNLogN };
    // The value the chart draws for `count` of a file of `size` elements: the count itself, per
    // element, or per n log2 n (none, NaN, for one element); cycles always as they are. Times per
    // element are in microseconds, per n log2 n in nanoseconds.
    static double scaled(double count, int size, Measure measure, Scale scale);

    // Writes the chart as an image of `size` pixels (the size fields' when none is given; 1 x 1
    // to 16384 x 16384), its text as large for the picture as it is for the view at about
    // 960 x 540, or the table as CSV (as `nmsort-cli bench --compare --csv` writes it); false,
    // with the reason in `error`, when it cannot.
    bool exportPng(const QString &path, QString *error = nullptr);
    bool exportPng(const QString &path, const QSize &size, QString *error = nullptr);
    bool exportSvg(const QString &path, QString *error = nullptr);
    bool exportSvg(const QString &path, const QSize &size, QString *error = nullptr);
    bool exportCsv(const QString &path, QString *error = nullptr);
    // The size of the exported images: the size fields'.
    QSize exportSize() const;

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
    // The memory M of the replacement methods of the next comparison (the memory field's value),
    // for an owner whose own memory field should also be the comparison's.
    void setMemory(int memory);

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
    // The methods' names in the list, with the memory of the replacement methods, and the width
    // that shows them whole.
    void updateMethodNames();
    // The key under the list: the markers, the memory, and what the dashed lines are.
    QString keyText() const;
    // Lays the chart out for a picture of `size`, paints it and its legend with `painter`, and
    // gives the chart back the view's size.
    void paintChart(QPainter *painter, const QSize &size);
    // The value axis for the measure and scale shown: from 0, with round ticks (whole numbers for
    // cycles), in one notation.
    void fitValueAxis(double highest, bool wholeNumbers);
    void loadSettings();
    void saveSettings() const;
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
    QValueAxis *valueAxis = nullptr;
    ChartTooltip *tooltip = nullptr;
    MarkerLayer *markers = nullptr;
    bool running = false;
    bool splitterFitted = false;
    // While the settings are read, the controls' changes are not written back.
    bool loading = false;
    std::atomic<bool> stopFlag{false};
};

#endif
