#ifndef CHARTPAGE_H
#define CHARTPAGE_H

#include "benchmark.h"

#include <QWidget>

#include <vector>

namespace Ui {
class ChartPage;
}

// One row of the benchmark: a size and the results of its random and descending files (a row
// that was stopped half-way has only the first).
struct ResultRow {
    int size = 0;
    bool hasRandom = false;
    bool hasReverse = false;
    SortResult random;
    SortResult reverse;
};

// The "Chart" page: the benchmark's comparisons per size for the random and the descending
// files, against the reference curve n log2 n, and its processor time per size, on logarithmic
// axes. Hovering a point, or a line near a point, shows that point's values.
class ChartPage : public QWidget {
    Q_OBJECT

public:
    explicit ChartPage(QWidget *parent = nullptr);
    ~ChartPage() override;

    // Shows these rows, replacing what was shown.
    void showResults(const std::vector<ResultRow> &rows);

signals:
    // The person asks to compare the methods in the Sort Lab.
    void openLabRequested();

private:
    Ui::ChartPage *ui;
};

#endif
