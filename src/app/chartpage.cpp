/*
 * Draws sort results as two log-log charts, comparisons and seconds against the number of
 * elements. Each call of showResults turns the rows into fresh series, and makeChart puts these on
 * new axes whose ranges fitRange takes from the points. The finished charts then replace the ones
 * in the two views, so no chart data is carried over from one call to the next.
 */
#include "chartpage.h"
#include "ui_chartpage.h"

#include "charttooltip.h"

#include <QGraphicsLayout>
#include <QLineSeries>
#include <QLogValueAxis>
#include <QPushButton>
#include <QtCharts/QChart>

#include <algorithm>
#include <cmath>

namespace {

// A base-10 log axis in a small font: the page is small, and the list above it says what the
// chart shows.
QLogValueAxis *logAxis(const QString &format) {
    auto *axis = new QLogValueAxis;
    axis->setLabelFormat(format);
    axis->setBase(10);
    axis->setMinorTickCount(-1);
    QFont font = axis->labelsFont();
    font.setPointSizeF(font.pointSizeF() * 0.75);
    axis->setLabelsFont(font);
    return axis;
}

// Zero doubles as "nothing found yet" for the lower bound, which works because values of zero or
// less are skipped. Values from 10 to 1000 give the range 5 to 2000, and a single value of 100
// gives 50 to 200, so the range never has zero width. With no usable value it becomes 0.5 to 20.
void fitRange(QLogValueAxis *axis, const QList<QLineSeries *> &series, bool vertical) {
    double low = 0, high = 0;
    for (const QLineSeries *line : series)
        for (const QPointF &point : line->points()) {
            const double value = vertical ? point.y() : point.x();
            if (value <= 0) continue;
            low = low == 0 ? value : std::min(low, value);
            high = std::max(high, value);
        }
    if (low == 0) {
        low = 1;
        high = 10;
    }
    axis->setRange(low / 2, high * 2);
}

// Builds a chart of `series` (which it takes) on log axes.
QChart *makeChart(const QList<QLineSeries *> &series, const QString &yFormat) {
    auto *chart = new QChart;
    chart->legend()->setAlignment(Qt::AlignTop);
    QFont font = chart->legend()->font();
    font.setPointSizeF(font.pointSizeF() * 0.75);
    chart->legend()->setFont(font);
    chart->setMargins(QMargins(0, 0, 0, 0));
    chart->setBackgroundRoundness(0);
    chart->layout()->setContentsMargins(0, 0, 0, 0);
    QLogValueAxis *x = logAxis("%g");
    QLogValueAxis *y = logAxis(yFormat);
    chart->addAxis(x, Qt::AlignBottom);
    chart->addAxis(y, Qt::AlignLeft);
    // A series can be attached only to axes of the chart it belongs to, so both axes are added
    // before this loop and each series joins the chart before attachAxis.
    for (QLineSeries *line : series) {
        chart->addSeries(line);
        line->attachAxis(x);
        line->attachAxis(y);
        line->setPointsVisible(true);
    }
    fitRange(x, series, false);
    fitRange(y, series, true);
    return chart;
}

// What a tip says of a point of each chart.
QString comparisonsText(const QPointF &point) {
    return ChartPage::tr("%1 elements, %2 comparisons").arg(point.x(), 0, 'f', 0).arg(point.y(), 0, 'f', 0);
}

QString secondsText(const QPointF &point) {
    // Seconds keep six significant digits, since a time such as 0.0123 would show as 0 in the
    // whole-number format used for counts.
    return ChartPage::tr("%1 elements, %2 s").arg(point.x(), 0, 'f', 0).arg(QString::number(point.y(), 'g', 6));
}

QLineSeries *namedSeries(const QString &name) {
    auto *series = new QLineSeries;
    series->setName(name);
    return series;
}

} // namespace

ChartPage::ChartPage(QWidget *parent) : QWidget(parent), ui(new Ui::ChartPage) {
    ui->setupUi(this);
    connect(ui->pbOpenLab, &QPushButton::clicked, this, &ChartPage::openLabRequested);
    ui->cvCompares->setRenderHint(QPainter::Antialiasing);
    ui->cvTime->setRenderHint(QPainter::Antialiasing);
    // A point's tip names its line and its values.
    new ChartTooltip(ui->cvCompares, [](const QXYSeries *series, const QPointF &point) {
        return series->name() + ": " + comparisonsText(point);
    });
    new ChartTooltip(ui->cvTime, [](const QXYSeries *series, const QPointF &point) {
        return series->name() + ": " + secondsText(point);
    });
    // Comes after setupUi, which makes the views it fills; with no rows it shows empty charts.
    showResults({});
}

ChartPage::~ChartPage() { delete ui; }

void ChartPage::showResults(const std::vector<ResultRow> &rows) {
    QLineSeries *randomCompares = namedSeries(tr("Random file"));
    QLineSeries *reverseCompares = namedSeries(tr("Reverse file"));
    QLineSeries *reference = namedSeries(tr("n log2 n"));
    QLineSeries *randomTime = namedSeries(tr("Random file"));
    QLineSeries *reverseTime = namedSeries(tr("Reverse file"));
    // A logarithmic axis has no place for 0 (one element takes no comparison): such points are
    // left out.
    const auto add = [](QLineSeries *series, double x, double y) {
        if (x > 0 && y > 0) series->append(x, y);
    };
    // A line joins its points in the order they are appended, so the rows' order shapes the curve.
    for (const ResultRow &row : rows) {
        const double n = row.size;
        if (row.hasRandom) {
            add(randomCompares, n, static_cast<double>(row.random.compares));
            add(randomTime, n, row.random.time);
        }
        if (row.hasReverse) {
            add(reverseCompares, n, static_cast<double>(row.reverse.compares));
            add(reverseTime, n, row.reverse.time);
        }
        // One reference point per size that has a result, even when both files have one: 1024
        // elements give 1024 * 10 = 10240.
        if (row.hasRandom || row.hasReverse) add(reference, n, n * std::log2(n));
    }
    // The views own their charts: setting a new one deletes the old one with its series.
    QChart *compares = makeChart({randomCompares, reverseCompares, reference}, "%.0e");
    QChart *time = makeChart({randomTime, reverseTime}, "%g s");
    // setChart hands the previous chart back to the caller, so both are fetched before the swap
    // and deleted only once the views have let go of them.
    QChart *oldCompares = ui->cvCompares->chart();
    QChart *oldTime = ui->cvTime->chart();
    ui->cvCompares->setChart(compares);
    ui->cvTime->setChart(time);
    delete oldCompares;
    delete oldTime;
}
