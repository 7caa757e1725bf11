#ifndef COMPAREVIEW_H
#define COMPAREVIEW_H

#include "benchmark.h"
#include "method.h"

#include <QString>
#include <QWidget>

#include <atomic>
#include <string>
#include <vector>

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

    // The tooltip text for the point of the chart nearest to `position` (in the chart view's
    // coordinates), or an empty text when none is near.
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

private:
    Ui::CompareView *ui;
    File *engine;
    std::vector<int> sizeList;
    std::vector<SortMethod> methodList;
    std::vector<ComparisonRow> results;
    bool running = false;
    std::atomic<bool> stopFlag{false};
};

#endif
