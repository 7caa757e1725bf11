#include "compareview.h"
#include "ui_compareview.h"

#include "charttooltip.h"
#include "file.h"
#include "pictures.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QFontMetricsF>
#include <QGraphicsItem>
#include <QPainterPath>
#include <QSettings>
#include <QFile>
#include <QGraphicsLayout>
#include <QHeaderView>
#include <QImage>
#include <QLegendMarker>
#include <QLocale>
#include <QPainter>
#include <QPixmap>
#include <QRegularExpression>
#include <QScrollBar>
#include <QShowEvent>
#include <QSpinBox>
#include <QStyle>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <limits>

namespace {

using Measure = CompareView::Measure;
using Scale = CompareView::Scale;

// The size that the exported pictures' text is drawn for: a larger picture scales it up.
constexpr double kPictureWidth = 960;
constexpr double kPictureHeight = 540;
constexpr int kLargestSize = 10000000;
// The radius of the markers of the chart's points, in the view's pixels.
constexpr qreal kMarkerRadius = 4.5;
constexpr qreal kPi = 3.14159265358979323846;

double valueOf(const SortResult &result, int measure) {
    switch (measure) {
    case CompareView::Cycles:
        return static_cast<double>(result.cycles);
    case CompareView::ElementsMoved:
        return static_cast<double>(result.elementsWritten);
    case CompareView::ProcessorTime:
        return result.time;
    default:
        return static_cast<double>(result.compares);
    }
}

// A value of the measure in words, for a tooltip: counts in full (a formula's rounded), the time
// to six digits.
QString valueText(double value, int measure) {
    const QLocale locale;
    const QString count = locale.toString(qlonglong(std::llround(value)));
    switch (measure) {
    case CompareView::Cycles:
        return QCoreApplication::translate("CompareView", "%1 cycles").arg(count);
    case CompareView::ElementsMoved:
        return QCoreApplication::translate("CompareView", "%1 elements moved").arg(count);
    case CompareView::ProcessorTime:
        return QCoreApplication::translate("CompareView", "%1 s of processor time").arg(locale.toString(value, 'g', 6));
    default:
        return QCoreApplication::translate("CompareView", "%1 comparisons").arg(count);
    }
}

// The theory the formula lines draw. The first distribution of n elements makes, of a
// descending file, n natural runs or ceil(n / M) replacement runs of M; of a random file, about
// half as many of either.
std::int64_t predictedRuns(const SortMethod &method, std::int64_t n, TestFile kind) {
    const std::int64_t runLength = method.runs == RunKind::Natural ? 1 : method.memory;
    const std::int64_t perRun = kind == TestFile::Reverse ? runLength : 2 * runLength;
    return std::max<std::int64_t>(1, (n + perRun - 1) / perRun);
}

// A balanced merge of K ways divides the runs by K each cycle: max(1, ceil(log_K runs)) cycles.
// A polyphase merge of K ways takes as many phases as the level of the smallest perfect
// distribution of order K that holds the runs: level 1 is K files of one run; the next level's
// a[i] is a[0] + a[i + 1], and its a[K - 1] is a[0].
std::int64_t predictedCycles(const SortMethod &method, std::int64_t runs) {
    const int k = method.ways;
    std::int64_t cycles = 1;
    if (method.merge == MergeKind::Balanced) {
        for (std::int64_t left = (runs + k - 1) / k; left > 1; left = (left + k - 1) / k) ++cycles;
        return cycles;
    }
    std::vector<std::int64_t> level(static_cast<std::size_t>(k), 1);
    for (std::int64_t total = k; total < runs; ++cycles) {
        const std::int64_t first = level[0];
        for (int i = 0; i + 1 < k; ++i) level[i] = first + level[i + 1];
        level[k - 1] = first;
        total = 0;
        for (const std::int64_t runsOfFile : level) total += runsOfFile;
    }
    return cycles;
}

// Each balanced cycle writes every element twice (distribution and merge). A polyphase sort
// writes them once to distribute them, and each phase writes some of them: n × (1 + phases) is
// an upper bound.
double predictedMoves(const SortMethod &method, std::int64_t n, std::int64_t cycles) {
    const double elements = static_cast<double>(n);
    return method.merge == MergeKind::Balanced ? 2 * elements * cycles : elements * (1 + cycles);
}

// A base-10 axis of sizes, its labels in plain digits.
QLogValueAxis *logAxis(const QString &title) {
    auto *axis = new QLogValueAxis;
    axis->setBase(10);
    axis->setLabelFormat("%.0f");
    axis->setMinorTickCount(0);
    axis->setTitleText(title);
    return axis;
}

// A range of sizes that holds every point of the lines with a margin, and at least one power of
// ten, which the axis labels: 1 to 10 when there is none.
void fitSizes(QLogValueAxis *axis, const QList<QAbstractSeries *> &series) {
    double low = 0, high = 0;
    for (QAbstractSeries *each : series)
        for (const QPointF &point : static_cast<QLineSeries *>(each)->points()) {
            low = low == 0 ? point.x() : std::min(low, point.x());
            high = std::max(high, point.x());
        }
    if (low <= 0) {
        axis->setRange(1, 10);
        return;
    }
    low /= 1.6;
    high *= 1.6;
    if (std::floor(std::log10(high)) < std::ceil(std::log10(low))) low = std::pow(10.0, std::floor(std::log10(low)));
    axis->setRange(low, high);
}

// The names of the measures on the value axis, by scale.
QString axisTitle(Measure measure, Scale scale) {
    static const char *const titles[4][3] = {
        {QT_TRANSLATE_NOOP("CompareView", "Comparisons"), QT_TRANSLATE_NOOP("CompareView", "Comparisons per element"),
         QT_TRANSLATE_NOOP("CompareView", "Comparisons / (n log2 n)")},
        {QT_TRANSLATE_NOOP("CompareView", "Cycles"), QT_TRANSLATE_NOOP("CompareView", "Cycles"),
         QT_TRANSLATE_NOOP("CompareView", "Cycles")},
        {QT_TRANSLATE_NOOP("CompareView", "Elements moved"), QT_TRANSLATE_NOOP("CompareView", "Moves per element"),
         QT_TRANSLATE_NOOP("CompareView", "Elements moved / (n log2 n)")},
        {QT_TRANSLATE_NOOP("CompareView", "Processor time (s)"),
         QT_TRANSLATE_NOOP("CompareView", "Processor time per element (µs)"),
         QT_TRANSLATE_NOOP("CompareView", "Processor time / (n log2 n) (ns)")}};
    return QCoreApplication::translate("CompareView", titles[measure][scale]);
}

// The value axis's title, short enough for a chart a few hundred pixels high: the chart's own
// title says the measure in words.
QString shortAxisTitle(Measure measure, Scale scale) {
    static const char *const titles[4][3] = {
        {QT_TRANSLATE_NOOP("CompareView", "Comparisons"), QT_TRANSLATE_NOOP("CompareView", "Comparisons / n"),
         QT_TRANSLATE_NOOP("CompareView", "Comparisons / n log2 n")},
        {QT_TRANSLATE_NOOP("CompareView", "Cycles"), QT_TRANSLATE_NOOP("CompareView", "Cycles"),
         QT_TRANSLATE_NOOP("CompareView", "Cycles")},
        {QT_TRANSLATE_NOOP("CompareView", "Moved"), QT_TRANSLATE_NOOP("CompareView", "Moved / n"),
         QT_TRANSLATE_NOOP("CompareView", "Moved / n log2 n")},
        {QT_TRANSLATE_NOOP("CompareView", "Time (s)"), QT_TRANSLATE_NOOP("CompareView", "Time / n (µs)"),
         QT_TRANSLATE_NOOP("CompareView", "Time / n log2 n (ns)")}};
    return QCoreApplication::translate("CompareView", titles[measure][scale]);
}

// The key of a method kept in the settings: its memory is the view's.
QString methodKey(const SortMethod &method) {
    return QString("%1 %2 %3")
        .arg(method.merge == MergeKind::Balanced ? "balanced" : "polyphase")
        .arg(method.ways)
        .arg(method.runs == RunKind::Natural ? "natural" : "replacement");
}

// The pen of a method's prediction: dashed in its colour, in longer dashes for natural runs.
QPen predictionPen(const MethodStyle &style) {
    QPen pen(style.colour, 1.5, Qt::CustomDashLine);
    pen.setDashPattern(style.hollow ? QVector<qreal>{2, 2} : QVector<qreal>{6, 3});
    return pen;
}

QPen referencePen() {
    QPen pen(QColor(0x70, 0x70, 0x70), 1.5, Qt::DashDotLine);
    return pen;
}

} // namespace

// The Okabe-Ito hues, which colour-blind viewers tell apart, but for its yellow, which is too
// pale on white: one for each merge and number of ways that the Lab compares, one for any other.
// Where two hues come out alike in greyscale their markers still differ.
MethodStyle MethodStyle::of(const SortMethod &method) {
    struct Family {
        MergeKind merge;
        int ways;
        QColor colour;
        Shape shape;
    };
    static const Family families[] = {
        {MergeKind::Balanced, 2, QColor(0x00, 0x00, 0x00), Circle},
        {MergeKind::Balanced, 4, QColor(0x00, 0x72, 0xb2), Square},
        {MergeKind::Balanced, 8, QColor(0x56, 0xb4, 0xe9), Diamond},
        {MergeKind::Balanced, 16, QColor(0x00, 0x9e, 0x73), TriangleUp},
        {MergeKind::Polyphase, 3, QColor(0xd5, 0x5e, 0x00), TriangleDown},
        {MergeKind::Polyphase, 7, QColor(0xcc, 0x79, 0xa7), Pentagon},
    };
    MethodStyle style;
    style.colour = QColor(0xe6, 0x9f, 0x00);
    style.shape = Hexagon;
    for (const Family &family : families)
        if (family.merge == method.merge && family.ways == method.ways) {
            style.colour = family.colour;
            style.shape = family.shape;
        }
    style.hollow = method.runs == RunKind::Replacement;
    return style;
}

void MethodStyle::drawMarker(QPainter &painter, const QPointF &centre, qreal radius) const {
    QPainterPath path;
    const auto polygon = [&](int corners, qreal turn, qreal reach) {
        QPolygonF points;
        for (int i = 0; i < corners; ++i) {
            const qreal angle = turn + 2 * kPi * i / corners;
            points << centre + QPointF(std::cos(angle), std::sin(angle)) * radius * reach;
        }
        path.addPolygon(points);
        path.closeSubpath();
    };
    switch (shape) {
    case Circle:
        path.addEllipse(centre, radius, radius);
        break;
    case Square:
        path.addRect(QRectF(centre - QPointF(radius, radius) * 0.85, centre + QPointF(radius, radius) * 0.85));
        break;
    case Diamond:
        polygon(4, 0, 1.2);
        break;
    case TriangleUp:
        polygon(3, -kPi / 2, 1.25);
        break;
    case TriangleDown:
        polygon(3, kPi / 2, 1.25);
        break;
    case Pentagon:
        polygon(5, -kPi / 2, 1.1);
        break;
    case Hexagon:
        polygon(6, 0, 1.05);
        break;
    }
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(colour, hollow ? radius * 0.4 : radius * 0.2));
    painter.setBrush(hollow ? QColor(Qt::white) : colour);
    painter.drawPath(path);
    painter.restore();
}

void MethodStyle::drawSample(QPainter &painter, const QRectF &box) const {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(colour, 2));
    painter.drawLine(QPointF(box.left(), box.center().y()), QPointF(box.right(), box.center().y()));
    painter.restore();
    drawMarker(painter, box.center(), std::min(box.height() / 2 - 1, kMarkerRadius));
}

// The markers of the chart's points, drawn over its lines, one shape for each method; the points
// are placed as the chart places them at each paint, so the markers follow any new layout.
class MarkerLayer : public QGraphicsItem {
public:
    struct Line {
        QLineSeries *series;
        MethodStyle style;
    };

    explicit MarkerLayer(QChart *chart) : QGraphicsItem(chart), chart(chart) { setZValue(1000); }

    void setLines(std::vector<Line> shown) {
        lines = std::move(shown);
        fit();
    }
    // The chart was laid out again.
    void fit() {
        prepareGeometryChange();
        update();
    }
    QRectF boundingRect() const override { return chart->rect(); }
    void paint(QPainter *painter, const QStyleOptionGraphicsItem *, QWidget *) override {
        const QRectF area = chart->plotArea().adjusted(-1, -1, 1, 1);
        for (const Line &line : lines)
            for (const QPointF &point : line.series->points()) {
                const QPointF at = chart->mapToPosition(point, line.series);
                if (area.contains(at)) line.style.drawMarker(*painter, at, kMarkerRadius);
            }
    }

private:
    QChart *chart;
    std::vector<Line> lines;
};

CompareView::CompareView(QWidget *parent) : QWidget(parent), ui(new Ui::CompareView), engine(new File) {
    ui->setupUi(this);
    ui->pbRun->setIcon(QIcon::fromTheme("media-playback-start", style()->standardIcon(QStyle::SP_MediaPlay)));
    ui->pbStop->setIcon(QIcon::fromTheme("media-playback-stop", style()->standardIcon(QStyle::SP_MediaStop)));
    ui->twResults->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    ui->lwMethods->setIconSize(QSize(30, 14));
    // The chart takes what the list leaves when the window grows, and the chart and the list
    // what the table leaves.
    ui->splitter->setStretchFactor(0, 0);
    ui->splitter->setStretchFactor(1, 1);
    ui->tableSplitter->setStretchFactor(0, 1);
    ui->tableSplitter->setStretchFactor(1, 0);
    ui->progressBar->setFormat(tr("No comparison yet"));

    auto *chart = new QChart;
    // The list of methods beside the chart shows each line's colour and marker; the exported
    // pictures, which have no list beside them, draw a legend of their own.
    chart->legend()->hide();
    sizeAxis = logAxis(tr("File size (elements)"));
    valueAxis = new QValueAxis;
    valueAxis->setTickType(QValueAxis::TicksDynamic);
    valueAxis->setTickAnchor(0);
    valueAxis->setMinorTickCount(0);
    chart->addAxis(sizeAxis, Qt::AlignBottom);
    chart->addAxis(valueAxis, Qt::AlignLeft);
    markers = new MarkerLayer(chart);
    connect(chart, &QChart::plotAreaChanged, this, [this] { markers->fit(); });
    // The view gives up the chart it was made with without deleting it.
    QChart *const made = ui->chartView->chart();
    ui->chartView->setChart(chart);
    delete made;
    ui->chartView->setRenderHint(QPainter::Antialiasing);
    tooltip = new ChartTooltip(ui->chartView, [this](const QXYSeries *series, const QPointF &point) {
        return describePoint(series, point);
    });

    SortControl control;
    control.stop = &stopFlag;
    // The window repaints and takes Stop between the passes of every sort.
    control.passDone = [](const PassEvent &) { QCoreApplication::processEvents(); };
    engine->setControl(control);

    // Nothing is written back until the settings are read.
    loading = true;
    setMethods(comparedMethods());
    loadSettings();
    connect(ui->pbRun, &QPushButton::clicked, this, &CompareView::start);
    connect(ui->leSizes, &QLineEdit::returnPressed, this, &CompareView::start);
    connect(ui->pbStop, &QPushButton::clicked, this, &CompareView::stop);
    for (QComboBox *box : {ui->cbMeasure, ui->cbScale, ui->cbFile})
        connect(box, QOverload<int>::of(&QComboBox::currentIndexChanged), this, [this] {
            refreshChart();
            saveSettings();
        });
    connect(ui->sbCompareMemory, QOverload<int>::of(&QSpinBox::valueChanged), this, [this] {
        updateMethodNames();
        saveSettings();
    });
    for (QSpinBox *box : {ui->sbCompareSeed, ui->sbExportWidth, ui->sbExportHeight})
        connect(box, QOverload<int>::of(&QSpinBox::valueChanged), this, &CompareView::saveSettings);
    connect(ui->leSizes, &QLineEdit::textChanged, this, &CompareView::saveSettings);
    connect(ui->lwMethods, &QListWidget::itemChanged, this, &CompareView::saveSettings);
    refreshChart();
    updateControls();
}

CompareView::~CompareView() {
    // A run under way uses the engine and the widgets until start() returns.
    Q_ASSERT(!running);
    delete engine;
    delete ui;
}

void CompareView::setWorkFolder(const std::string &folder) { engine->setWorkFolder(folder); }

void CompareView::setSizes(const std::vector<int> &sizes) {
    QStringList texts;
    for (const int size : sizes) texts << QString::number(size);
    ui->leSizes->setText(texts.join(", "));
}

void CompareView::setMethods(const std::vector<SortMethod> &methods) {
    methodList = methods;
    // Every replacement method holds the same memory: the first one's.
    for (const SortMethod &method : methods)
        if (method.runs == RunKind::Replacement) {
            const QSignalBlocker blocker(ui->sbCompareMemory);
            ui->sbCompareMemory->setValue(method.memory);
            break;
        }
    const QSignalBlocker blocker(ui->lwMethods);
    ui->lwMethods->clear();
    for (std::size_t i = 0; i < methods.size(); ++i) {
        auto *item = new QListWidgetItem(ui->lwMethods);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(Qt::Checked);
    }
    updateMethodNames();
}

void CompareView::updateMethodNames() {
    QListWidget *list = ui->lwMethods;
    const QSignalBlocker blocker(list);
    const QSize iconSize = list->iconSize();
    for (std::size_t i = 0; i < methodList.size(); ++i) {
        SortMethod &method = methodList[i];
        if (method.runs == RunKind::Replacement) method.memory = ui->sbCompareMemory->value();
        QListWidgetItem *item = list->item(static_cast<int>(i));
        item->setText(QString::fromStdString(method.describe()));
        item->setToolTip(item->text());
        QPixmap sample(iconSize * devicePixelRatioF());
        sample.setDevicePixelRatio(devicePixelRatioF());
        sample.fill(Qt::transparent);
        QPainter painter(&sample);
        MethodStyle::of(method).drawSample(painter, QRectF(QPointF(1, 1), QSizeF(iconSize) - QSizeF(2, 2)));
        painter.end();
        item->setIcon(QIcon(sample));
    }
    // Wide enough for every name whole on at most two lines, cut after a comma near its middle,
    // beside the scroll bar that a short list may need; a wider list shows them on one line.
    const QFontMetrics metrics(list->font());
    int widest = 0, widestHalf = 0;
    for (int i = 0; i < list->count(); ++i) {
        const QString name = list->item(i)->text();
        widest = std::max(widest, metrics.horizontalAdvance(name));
        int half = metrics.horizontalAdvance(name);
        for (int comma = name.indexOf(", "); comma >= 0; comma = name.indexOf(", ", comma + 1))
            half = std::min(half, std::max(metrics.horizontalAdvance(name.left(comma + 1)),
                                           metrics.horizontalAdvance(name.mid(comma + 2))));
        widestHalf = std::max(widestHalf, half);
    }
    const int around = std::max(0, list->sizeHintForColumn(0) - widest);
    list->setMinimumWidth(around + widestHalf + 2 * list->frameWidth() + list->verticalScrollBar()->sizeHint().width() + 8);
    ui->lbKey->setMaximumWidth(list->minimumWidth());
    ui->lbKey->setText(keyText());
}

QString CompareView::keyText() const {
    // The memory of the methods charted, or else of the next comparison's.
    int memory = ui->sbCompareMemory->value();
    bool replacement = false;
    for (const SortMethod &method : runMethods.empty() ? methodList : runMethods)
        if (method.runs == RunKind::Replacement) {
            memory = method.memory;
            replacement = true;
        }
    // A line each, so that none is cut in the middle of "M = ...".
    QStringList lines = {tr("Filled: natural runs.")};
    if (replacement) lines << tr("Hollow: replacement, M = %1.").arg(memory);
    const int measure = ui->cbMeasure->currentIndex();
    if (measure == Comparisons)
        lines << tr("Dash-dot: n log2 n.");
    else if (measure == Cycles || measure == ElementsMoved)
        lines << tr("Dashed: as the formulas predict.");
    return lines.join('\n');
}

void CompareView::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    if (splitterFitted) return;
    splitterFitted = true;
    // The names on one line when two fifths of the width hold them, or else on two.
    const int total = ui->splitter->width();
    const QListWidget *list = ui->lwMethods;
    const int oneLine = list->sizeHintForColumn(0) + 2 * list->frameWidth() + list->verticalScrollBar()->sizeHint().width() + 8;
    const int listWidth = std::max(list->minimumWidth(), std::min(total * 2 / 5, oneLine));
    ui->splitter->setSizes({listWidth, total - listWidth});
    const int height = ui->tableSplitter->height();
    ui->tableSplitter->setSizes({height * 2 / 3, height - height * 2 / 3});
}

std::vector<SortMethod> CompareView::checkedMethods() const {
    std::vector<SortMethod> checked;
    for (int i = 0; i < ui->lwMethods->count(); ++i)
        if (ui->lwMethods->item(i)->checkState() == Qt::Checked) checked.push_back(methodList[i]);
    return checked;
}

bool CompareView::readSizes() {
    const QStringList entries = ui->leSizes->text().split(QRegularExpression("[,\\s]+"), Qt::SkipEmptyParts);
    std::vector<int> sizes;
    for (const QString &entry : entries) {
        bool ok = false;
        const int size = entry.toInt(&ok);
        if (!ok || size < 1 || size > kLargestSize) {
            emit message(tr("A size must be a whole number from 1 to %1: \"%2\"").arg(kLargestSize).arg(entry));
            return false;
        }
        sizes.push_back(size);
    }
    if (sizes.empty()) {
        emit message(tr("Give at least one size to sort"));
        return false;
    }
    sizeList = sizes;
    return true;
}

void CompareView::updateControls() {
    ui->pbRun->setEnabled(!running);
    ui->pbStop->setEnabled(running);
    for (QWidget *control : std::initializer_list<QWidget *>{ui->leSizes, ui->lwMethods, ui->sbCompareSeed, ui->sbCompareMemory})
        control->setEnabled(!running);
}

void CompareView::start() {
    if (running) return;
    if (!readSizes()) return;
    const std::vector<SortMethod> methods = checkedMethods();
    if (methods.empty()) {
        emit message(tr("Check at least one method to compare"));
        return;
    }
    runMethods = methods;
    results.clear();
    ui->twResults->setRowCount(0);
    ui->progressBar->setFormat(tr("%v of %m sorts"));
    ui->progressBar->setRange(0, static_cast<int>(sizeList.size() * 2 * methods.size()));
    ui->progressBar->setValue(0);
    refreshChart();
    stopFlag = false;
    running = true;
    updateControls();
    emit runningChanged(true);

    ComparisonObserver observer;
    observer.sortStarting = [this](int size, TestFile kind, const SortMethod &method) {
        const QString file = kind == TestFile::Random ? tr("random") : tr("reverse");
        ui->lbSorting->setText(tr("Sorting the %1 file of %2 elements with %3")
                                   .arg(file)
                                   .arg(size)
                                   .arg(QString::fromStdString(method.describe())));
    };
    observer.sorted = [this](int size, TestFile kind, const SortMethod &method, const SortResult &result) {
        addResult(ComparisonRow{method, size, kind, result});
    };
    // From the seed, the random files are the same on every run of the same sizes (seed 1: those
    // of nmsort-cli bench --compare); the window's Generate keeps its own sequence.
    const Status status =
        runComparison(*engine, sizeList, methods, observer, static_cast<unsigned>(ui->sbCompareSeed->value()));

    running = false;
    ui->lbSorting->clear();
    updateControls();
    emit runningChanged(false);
    if (status.isOk()) {
        const int methodCount = static_cast<int>(methods.size());
        const int sizeCount = static_cast<int>(sizeList.size());
        emit message(tr("Compared %1 on %2")
                         .arg(methodCount == 1 ? tr("1 method") : tr("%1 methods").arg(methodCount))
                         .arg(sizeCount == 1 ? tr("1 size") : tr("%1 sizes").arg(sizeCount)));
    } else if (status.code() == Status::Code::Stopped) {
        emit message(tr("The comparison was stopped"));
    } else {
        emit message(QString::fromStdString(status.message()));
    }
}

void CompareView::stop() {
    if (running) stopFlag = true;
}

void CompareView::setMemory(int memory) {
    if (!running) ui->sbCompareMemory->setValue(memory);
}

void CompareView::addResult(const ComparisonRow &row) {
    results.push_back(row);
    const SortResult &result = row.result;
    const QStringList cells = {QString::fromStdString(row.method.describe()),
                               QString::number(row.size),
                               QString::fromLatin1(testFileName(row.kind)),
                               QString::number(result.compares),
                               QString::number(result.reads),
                               QString::number(result.cycles),
                               QString::number(result.elementsRead),
                               QString::number(result.elementsWritten),
                               QString::fromStdString(formatSeconds(result.time))};
    const int at = ui->twResults->rowCount();
    ui->twResults->insertRow(at);
    for (int column = 0; column < cells.size(); ++column) {
        auto *item = new QTableWidgetItem(cells[column]);
        if (column != 0 && column != 2) item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
        ui->twResults->setItem(at, column, item);
    }
    ui->progressBar->setValue(static_cast<int>(results.size()));
    refreshChart();
}

double CompareView::scaled(double count, int size, Measure measure, Scale scale) {
    if (measure == Cycles || scale == Raw) return count;
    const double n = size;
    const double unit = measure != ProcessorTime ? 1 : scale == PerElement ? 1e6 : 1e9;
    if (scale == PerElement) return count * unit / n;
    if (size < 2) return std::numeric_limits<double>::quiet_NaN();
    return count * unit / (n * std::log2(n));
}

void CompareView::fitValueAxis(double highest, bool wholeNumbers) {
    // About five ticks a round step apart (1, 2 or 5 times a power of ten), from 0.
    if (!(highest > 0)) highest = wholeNumbers ? 4 : 1;
    const double rough = highest / 5;
    const double power = std::pow(10.0, std::floor(std::log10(rough)));
    double step = power;
    for (const double multiple : {1.0, 2.0, 5.0, 10.0})
        if (multiple * power >= rough) {
            step = multiple * power;
            break;
        }
    if (wholeNumbers) step = std::max(1.0, std::round(step));
    const int decimals = std::max(0, static_cast<int>(-std::floor(std::log10(step) + 1e-9)));
    valueAxis->setTickInterval(step);
    valueAxis->setLabelFormat(QString("%.%1f").arg(decimals));
    valueAxis->setRange(0, std::ceil(highest * 1.05 / step) * step);
}

void CompareView::refreshChart() {
    QChart *chart = ui->chartView->chart();
    markers->setLines({});
    chart->removeAllSeries();
    charted.clear();
    const auto measure = static_cast<Measure>(ui->cbMeasure->currentIndex());
    const auto scale = static_cast<Scale>(ui->cbScale->currentIndex());
    ui->cbScale->setEnabled(measure != Cycles);
    const TestFile kind = ui->cbFile->currentIndex() == 0 ? TestFile::Random : TestFile::Reverse;
    double highest = 0;
    const auto attach = [&](QLineSeries *series) {
        chart->addSeries(series);
        series->attachAxis(sizeAxis);
        series->attachAxis(valueAxis);
        for (const QPointF &point : series->points()) highest = std::max(highest, point.y());
    };
    const auto append = [&](QLineSeries *series, int size, double count) {
        const double value = scaled(count, size, measure, scale);
        if (std::isfinite(value)) series->append(size, value);
    };

    // One line per method, in its colour, with its markers.
    std::vector<int> sizes;
    std::vector<MarkerLayer::Line> marked;
    for (const SortMethod &method : runMethods) {
        auto *series = new QLineSeries;
        series->setName(QString::fromStdString(method.describe()));
        for (const ComparisonRow &row : results) {
            if (row.method != method || row.kind != kind) continue;
            if (std::find(sizes.begin(), sizes.end(), row.size) == sizes.end()) sizes.push_back(row.size);
            append(series, row.size, valueOf(row.result, measure));
        }
        attach(series);
        const MethodStyle style = MethodStyle::of(method);
        series->setPen(QPen(style.colour, 2));
        charted.emplace_back(series, method);
        marked.push_back({series, style});
    }

    // The theory, over the same sizes: n log2 n comparisons, or each method's formula.
    if (measure == Comparisons && !sizes.empty()) {
        std::sort(sizes.begin(), sizes.end());
        auto *series = new QLineSeries;
        series->setName(tr("n log2 n"));
        for (const int size : sizes) append(series, size, size * std::log2(static_cast<double>(size)));
        attach(series);
        series->setPen(referencePen());
    } else if (measure == Cycles || measure == ElementsMoved) {
        for (const auto &[line, method] : charted) {
            if (line->count() == 0) continue;
            auto *series = new QLineSeries;
            series->setName(tr("formula: %1").arg(QString::fromStdString(method.describe())));
            for (const QPointF &point : line->points()) {
                const std::int64_t n = std::llround(point.x());
                const std::int64_t cycles = predictedCycles(method, predictedRuns(method, n, kind));
                append(series, static_cast<int>(n),
                       measure == Cycles ? static_cast<double>(cycles) : predictedMoves(method, n, cycles));
            }
            attach(series);
            series->setPen(predictionPen(MethodStyle::of(method)));
        }
    }
    markers->setLines(std::move(marked));

    sizeAxis->setTitleText(tr("File size n (elements)"));
    valueAxis->setTitleText(shortAxisTitle(measure, scale));
    // What the dashed lines are, the key under the list says.
    chart->setTitle(tr("%1, %2 file").arg(axisTitle(measure, scale), ui->cbFile->currentText().toLower()));
    fitSizes(sizeAxis, chart->series());
    fitValueAxis(highest, measure == Cycles);
    ui->lbKey->setText(keyText());
}

QString CompareView::tipAt(const QPointF &position) const { return tooltip->tipAt(position); }

QString CompareView::describePoint(const QXYSeries *series, const QPointF &point) const {
    const auto measure = static_cast<Measure>(ui->cbMeasure->currentIndex());
    const auto scale = static_cast<Scale>(ui->cbScale->currentIndex());
    const TestFile kind = ui->cbFile->currentIndex() == 0 ? TestFile::Random : TestFile::Reverse;
    const int size = static_cast<int>(std::lround(point.x()));
    const QString file = kind == TestFile::Random ? tr("random") : tr("reverse");
    // The value in full, and as drawn when the chart shows it scaled.
    const auto tip = [&](const QString &line, double value) {
        QString text = tr("%1 — %2 file of %3 elements: %4").arg(line, file, QString::number(size), valueText(value, measure));
        const double drawn = scaled(value, size, measure, scale);
        if (measure != Cycles && scale != Raw && std::isfinite(drawn))
            text += " " + tr("(%1 on the chart)").arg(QLocale().toString(drawn, 'f', 3));
        return text;
    };
    for (const auto &[line, method] : charted) {
        if (line != series) continue;
        // A method's line: the sort's own statistics, in full.
        for (const ComparisonRow &row : results)
            if (row.method == method && row.kind == kind && row.size == size)
                return tip(QString::fromStdString(method.describe()), valueOf(row.result, measure));
        return QString();
    }
    // A line of the theory: its name and the value it gives, unscaled.
    const double perUnit = scaled(1, size, measure, scale);
    return tip(series->name(), perUnit > 0 ? point.y() / perUnit : point.y());
}

QSize CompareView::exportSize() const { return QSize(ui->sbExportWidth->value(), ui->sbExportHeight->value()); }

void CompareView::paintChart(QPainter *painter, const QSize &size) {
    // Laid out at about 960 x 540 and drawn scaled to the picture, the text keeps its size
    // against the picture's.
    const qreal factor = std::max(0.5, std::min(size.width() / kPictureWidth, size.height() / kPictureHeight));
    const QSizeF logical(size.width() / factor, size.height() / factor);
    QChart *chart = ui->chartView->chart();

    // The legend: each method's sample and name, the theory's line, and the key.
    QFont font = this->font();
    font.setPointSizeF(font.pointSizeF() * 0.85);
    const QFontMetricsF metrics(font, painter->device());
    const qreal line = metrics.height() * 1.3, sampleWidth = 32, gap = 8;
    struct Entry {
        QString text;
        const SortMethod *method = nullptr;
        QPen pen;
    };
    std::vector<Entry> entries;
    for (const auto &[series, method] : charted)
        if (series->count() > 0) entries.push_back({series->name(), &method, QPen()});
    const auto measure = static_cast<Measure>(ui->cbMeasure->currentIndex());
    if (measure == Comparisons && !entries.empty()) entries.push_back({tr("n log2 n"), nullptr, referencePen()});
    if ((measure == Cycles || measure == ElementsMoved) && !entries.empty())
        entries.push_back({tr("as the formulas predict"), nullptr, QPen(Qt::black, 1.5, Qt::DashLine)});
    qreal textWidth = 0;
    for (const Entry &entry : entries) textWidth = std::max(textWidth, metrics.horizontalAdvance(entry.text));
    // A name too long for the legend's width goes on to more lines.
    const qreal legendWidth =
        entries.empty() ? 0 : std::min(logical.width() * 0.45, sampleWidth + 3 * gap + textWidth * 1.1);
    const qreal textRoom = legendWidth - sampleWidth - 3 * gap;

    const QSizeF shown = chart->size();
    const QSizeF chartSize(logical.width() - legendWidth, logical.height());
    chart->resize(chartSize);
    chart->layout()->activate();
    markers->fit();
    painter->fillRect(QRectF(QPointF(0, 0), size), Qt::white);
    chart->scene()->render(painter, QRectF(0, 0, chartSize.width() * factor, size.height()),
                           chart->mapRectToScene(chart->rect()), Qt::IgnoreAspectRatio);
    const qreal top = chart->plotArea().top();
    chart->resize(shown);
    chart->layout()->activate();
    markers->fit();
    if (entries.empty()) return;

    painter->save();
    painter->scale(factor, factor);
    painter->translate(chartSize.width() + gap, top);
    painter->setFont(font);
    qreal y = 0;
    for (const Entry &entry : entries) {
        const qreal height =
            std::max(line, metrics.boundingRect(QRectF(0, 0, textRoom, 1e6), Qt::TextWordWrap, entry.text).height() +
                               line - metrics.height());
        const QRectF sample(0, y, sampleWidth, line);
        if (entry.method) {
            MethodStyle::of(*entry.method).drawSample(*painter, sample.adjusted(0, 2, 0, -2));
        } else {
            painter->setPen(entry.pen);
            painter->drawLine(QPointF(sample.left(), sample.center().y()), QPointF(sample.right(), sample.center().y()));
        }
        painter->setPen(Qt::black);
        // Wrapped only when too long: a device may lay the text out a little wider than measured.
        const bool wrap = metrics.horizontalAdvance(entry.text) > textRoom;
        painter->drawText(QRectF(sampleWidth + gap, y + (line - metrics.height()) / 2, textRoom, height),
                          Qt::AlignLeft | Qt::AlignTop | (wrap ? Qt::TextWordWrap : Qt::TextDontClip), entry.text);
        y += height;
    }
    // The key, wrapped to the legend's width.
    y += line / 2;
    const QRectF keyBox(0, y, legendWidth - 2 * gap, logical.height() - top - y);
    painter->drawText(keyBox, Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, keyText());
    painter->restore();
}

namespace {

// The largest side of an exported picture.
constexpr int kLargestPicture = 16384;

// Whether a picture can have `size`; if not, why in `error`.
bool pictureSizeOk(const QString &path, const QSize &size, QString *error) {
    if (size.width() >= 1 && size.height() >= 1 && size.width() <= kLargestPicture && size.height() <= kLargestPicture)
        return true;
    if (error)
        *error = CompareView::tr("cannot write \"%1\": a picture is from 1 x 1 to %2 x %2 pixels, not %3 x %4")
                     .arg(path)
                     .arg(kLargestPicture)
                     .arg(size.width())
                     .arg(size.height());
    return false;
}

} // namespace

bool CompareView::exportPng(const QString &path, QString *error) { return exportPng(path, exportSize(), error); }

bool CompareView::exportPng(const QString &path, const QSize &size, QString *error) {
    if (!pictureSizeOk(path, size, error)) return false;
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    paintChart(&painter, image.size());
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "PNG")) {
        if (error) *error = tr("cannot write \"%1\": the image cannot be encoded as PNG").arg(path);
        return false;
    }
    return saveBytes(path, bytes, error);
}

bool CompareView::exportSvg(const QString &path, QString *error) { return exportSvg(path, exportSize(), error); }

bool CompareView::exportSvg(const QString &path, const QSize &size, QString *error) {
    if (!pictureSizeOk(path, size, error)) return false;
    QByteArray bytes;
    const auto paint = [this, &size](QPainter &painter) { paintChart(&painter, size); };
    if (!drawSvg(size, ui->chartView->chart()->title(), paint, bytes)) {
        if (error) *error = tr("cannot write \"%1\": the chart cannot be drawn as SVG").arg(path);
        return false;
    }
    return saveBytes(path, bytes, error);
}

bool CompareView::exportCsv(const QString &path, QString *error) {
    std::string text = comparisonCsvHeader();
    for (const ComparisonRow &row : results) text += comparisonCsvRow(row.method, row.size, row.kind, row.result);
    return saveBytes(path, QByteArray::fromStdString(text), error);
}

void CompareView::loadSettings() {
    loading = true;
    QSettings settings;
    settings.beginGroup("CompareView");
    if (settings.contains("sizes")) ui->leSizes->setText(settings.value("sizes").toString());
    // A value that is no number (a settings file edited by hand) leaves the control as it is.
    const auto number = [&](const char *key, int fallback) { return settingsNumber(settings, key, fallback); };
    const auto choose = [&](QComboBox *box, const char *key) {
        const int index = number(key, box->currentIndex());
        if (index >= 0 && index < box->count()) box->setCurrentIndex(index);
    };
    choose(ui->cbMeasure, "measure");
    choose(ui->cbScale, "scale");
    choose(ui->cbFile, "file");
    // Values out of a spin box's range are brought into it.
    ui->sbCompareSeed->setValue(number("seed", ui->sbCompareSeed->value()));
    ui->sbCompareMemory->setValue(number("memory", ui->sbCompareMemory->value()));
    ui->sbExportWidth->setValue(number("pictureWidth", ui->sbExportWidth->value()));
    ui->sbExportHeight->setValue(number("pictureHeight", ui->sbExportHeight->value()));
    if (settings.contains("checked")) {
        const QStringList checked = settings.value("checked").toStringList();
        for (std::size_t i = 0; i < methodList.size(); ++i)
            ui->lwMethods->item(static_cast<int>(i))
                ->setCheckState(checked.contains(methodKey(methodList[i])) ? Qt::Checked : Qt::Unchecked);
    }
    updateMethodNames();
    loading = false;
}

void CompareView::saveSettings() const {
    if (loading) return;
    QSettings settings;
    settings.beginGroup("CompareView");
    settings.setValue("sizes", ui->leSizes->text());
    settings.setValue("measure", ui->cbMeasure->currentIndex());
    settings.setValue("scale", ui->cbScale->currentIndex());
    settings.setValue("file", ui->cbFile->currentIndex());
    settings.setValue("seed", ui->sbCompareSeed->value());
    settings.setValue("memory", ui->sbCompareMemory->value());
    settings.setValue("pictureWidth", ui->sbExportWidth->value());
    settings.setValue("pictureHeight", ui->sbExportHeight->value());
    QStringList checked;
    for (const SortMethod &method : checkedMethods()) checked << methodKey(method);
    settings.setValue("checked", checked);
}
