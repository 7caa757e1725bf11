#include "compareview.h"
#include "ui_compareview.h"

#include "charttooltip.h"
#include "file.h"
#include "savefile.h"

#include <QBuffer>
#include <QCoreApplication>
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
#include <QStyle>
#include <QSvgGenerator>

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace {

// What the chart shows, in the order of the items of its combo box.
enum Measure { Comparisons, Cycles, ElementsMoved, ProcessorTime };

// The smallest exported image.
constexpr int kExportWidth = 800;
constexpr int kExportHeight = 500;
constexpr int kLargestSize = 10000000;

double valueOf(const SortResult &result, int measure) {
    switch (measure) {
    case Cycles:
        return static_cast<double>(result.cycles);
    case ElementsMoved:
        return static_cast<double>(result.elementsWritten);
    case ProcessorTime:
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
    case Cycles:
        return QCoreApplication::translate("CompareView", "%1 cycles").arg(count);
    case ElementsMoved:
        return QCoreApplication::translate("CompareView", "%1 elements moved").arg(count);
    case ProcessorTime:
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

// A colour for each line, distinct for a dozen methods.
QColor lineColour(std::size_t index) {
    static const char *const colours[] = {"#1f77b4", "#ff7f0e", "#2ca02c", "#d62728", "#9467bd", "#8c564b",
                                          "#e377c2", "#7f7f7f", "#bcbd22", "#17becf", "#393b79", "#637939"};
    return QColor(colours[index % (sizeof colours / sizeof *colours)]);
}

QLogValueAxis *logAxis(const QString &title) {
    auto *axis = new QLogValueAxis;
    axis->setBase(10);
    axis->setLabelFormat("%g");
    axis->setMinorTickCount(-1);
    axis->setTitleText(title);
    return axis;
}

// A range that holds every positive value of the lines with a margin: 1 to 10 when none.
void fitRange(QLogValueAxis *axis, const QList<QAbstractSeries *> &series, bool vertical) {
    double low = 0, high = 0;
    for (QAbstractSeries *each : series)
        for (const QPointF &point : static_cast<QLineSeries *>(each)->points()) {
            const double value = vertical ? point.y() : point.x();
            low = low == 0 ? value : std::min(low, value);
            high = std::max(high, value);
        }
    if (low <= 0) {
        low = 2;
        high = 5;
    }
    axis->setRange(low / 2, high * 2);
}

} // namespace

CompareView::CompareView(QWidget *parent) : QWidget(parent), ui(new Ui::CompareView), engine(new File) {
    ui->setupUi(this);
    ui->pbRun->setIcon(QIcon::fromTheme("media-playback-start", style()->standardIcon(QStyle::SP_MediaPlay)));
    ui->pbStop->setIcon(QIcon::fromTheme("media-playback-stop", style()->standardIcon(QStyle::SP_MediaStop)));
    ui->twResults->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    // The chart takes what the list leaves when the window grows, and the chart and the list
    // what the table leaves.
    ui->splitter->setStretchFactor(0, 0);
    ui->splitter->setStretchFactor(1, 1);
    ui->tableSplitter->setStretchFactor(0, 1);
    ui->tableSplitter->setStretchFactor(1, 0);
    ui->progressBar->setFormat(tr("No comparison yet"));

    auto *chart = new QChart;
    // The list of methods beside the chart shows each line's colour, and leaves the chart its
    // width; the legend is only drawn in the exported images, which have no list beside them.
    chart->legend()->setAlignment(Qt::AlignRight);
    QFont legendFont = chart->legend()->font();
    legendFont.setPointSizeF(legendFont.pointSizeF() * 0.8);
    chart->legend()->setFont(legendFont);
    chart->legend()->hide();
    sizeAxis = logAxis(tr("File size (elements)"));
    valueAxis = logAxis(QString());
    chart->addAxis(sizeAxis, Qt::AlignBottom);
    chart->addAxis(valueAxis, Qt::AlignLeft);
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

    setMethods(comparedMethods());
    connect(ui->pbRun, &QPushButton::clicked, this, &CompareView::start);
    connect(ui->leSizes, &QLineEdit::returnPressed, this, &CompareView::start);
    connect(ui->pbStop, &QPushButton::clicked, this, &CompareView::stop);
    connect(ui->cbMeasure, QOverload<int>::of(&QComboBox::currentIndexChanged), this, &CompareView::refreshChart);
    connect(ui->cbFile, QOverload<int>::of(&QComboBox::currentIndexChanged), this, &CompareView::refreshChart);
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
    ui->lwMethods->clear();
    for (const SortMethod &method : methods) {
        auto *item = new QListWidgetItem(QString::fromStdString(method.describe()), ui->lwMethods);
        item->setToolTip(item->text());
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(Qt::Checked);
    }
}

void CompareView::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    if (splitterFitted) return;
    splitterFitted = true;
    const int total = ui->splitter->width();
    const QListWidget *list = ui->lwMethods;
    // The names, their check boxes, and the colour swatches the first comparison adds
    const int swatch = style()->pixelMetric(QStyle::PM_SmallIconSize) + 6;
    const int listWidth = std::min(total * 2 / 5, list->sizeHintForColumn(0) + swatch + 2 * list->frameWidth() +
                                                  list->verticalScrollBar()->sizeHint().width());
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
    ui->leSizes->setEnabled(!running);
    ui->lwMethods->setEnabled(!running);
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
    const Status status = runComparison(*engine, sizeList, methods, observer);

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

void CompareView::refreshChart() {
    QChart *chart = ui->chartView->chart();
    chart->removeAllSeries();
    charted.clear();
    const int measure = ui->cbMeasure->currentIndex();
    const TestFile kind = ui->cbFile->currentIndex() == 0 ? TestFile::Random : TestFile::Reverse;
    const auto attach = [&](QLineSeries *series) {
        chart->addSeries(series);
        series->attachAxis(sizeAxis);
        series->attachAxis(valueAxis);
    };

    // One line per method; a logarithmic axis has no place for values <= 0, which are left out.
    std::vector<int> sizes;
    for (const SortMethod &method : runMethods) {
        auto *series = new QLineSeries;
        series->setName(QString::fromStdString(method.describe()));
        series->setPointsVisible(true);
        for (const ComparisonRow &row : results) {
            if (row.method != method || row.kind != kind) continue;
            if (std::find(sizes.begin(), sizes.end(), row.size) == sizes.end()) sizes.push_back(row.size);
            const double value = valueOf(row.result, measure);
            if (value > 0) series->append(row.size, value);
        }
        attach(series);
        series->setPen(QPen(lineColour(charted.size()), 2));
        charted.emplace_back(series, method);
    }
    for (int i = 0; i < ui->lwMethods->count(); ++i) {
        QIcon swatch;
        for (const auto &[line, method] : charted)
            if (method == methodList[i]) {
                QPixmap square(12, 12);
                square.fill(line->pen().color());
                swatch = QIcon(square);
            }
        ui->lwMethods->item(i)->setIcon(swatch);
    }

    // The theory, dashed, over the same sizes: n log2 n comparisons, or each method's formula.
    if (measure == Comparisons && !sizes.empty()) {
        auto *series = new QLineSeries;
        series->setName(tr("n log2 n"));
        for (const int size : sizes)
            if (size > 1) series->append(size, size * std::log2(static_cast<double>(size)));
        attach(series);
        series->setPen(QPen(palette().color(QPalette::WindowText), 1, Qt::DashLine));
    } else if (measure == Cycles || measure == ElementsMoved) {
        for (const auto &[line, method] : charted) {
            if (line->count() == 0) continue;
            auto *series = new QLineSeries;
            series->setName(tr("formula: %1").arg(QString::fromStdString(method.describe())));
            for (const QPointF &point : line->points()) {
                const std::int64_t n = std::llround(point.x());
                const std::int64_t cycles = predictedCycles(method, predictedRuns(method, n, kind));
                series->append(point.x(), measure == Cycles ? cycles : predictedMoves(method, n, cycles));
            }
            attach(series);
            series->setPen(QPen(line->pen().color(), 1, Qt::DashLine));
            // Dashed in its method's colour, it needs no place in the legend.
            chart->legend()->markers(series).constFirst()->setVisible(false);
        }
    }

    static const char *const titles[] = {QT_TR_NOOP("Comparisons"), QT_TR_NOOP("Cycles"), QT_TR_NOOP("Elements moved"),
                                         QT_TR_NOOP("Processor time (s)")};
    valueAxis->setTitleText(tr(titles[measure]));
    const QString title = tr("%1, %2 file").arg(ui->cbMeasure->currentText(), ui->cbFile->currentText().toLower());
    if (measure == Comparisons)
        chart->setTitle(tr("%1 (dashed: n log2 n)").arg(title));
    else if (measure == Cycles || measure == ElementsMoved)
        chart->setTitle(tr("%1 (dashed: as the formulas predict)").arg(title));
    else
        chart->setTitle(title);
    fitRange(sizeAxis, chart->series(), false);
    fitRange(valueAxis, chart->series(), true);
}

QString CompareView::tipAt(const QPointF &position) const { return tooltip->tipAt(position); }

QString CompareView::describePoint(const QXYSeries *series, const QPointF &point) const {
    const int measure = ui->cbMeasure->currentIndex();
    const TestFile kind = ui->cbFile->currentIndex() == 0 ? TestFile::Random : TestFile::Reverse;
    const int size = static_cast<int>(std::lround(point.x()));
    const QString file = kind == TestFile::Random ? tr("random") : tr("reverse");
    const auto tip = [&](const QString &line, const QString &value) {
        return tr("%1 — %2 file of %3 elements: %4").arg(line, file, QString::number(size), value);
    };
    for (const auto &[line, method] : charted) {
        if (line != series) continue;
        // A method's line: the sort's own statistics, in full.
        for (const ComparisonRow &row : results)
            if (row.method == method && row.kind == kind && row.size == size)
                return tip(QString::fromStdString(method.describe()), valueText(valueOf(row.result, measure), measure));
        return QString();
    }
    // A line of the theory: its name and the value it gives.
    return tip(series->name(), valueText(point.y(), measure));
}

QSize CompareView::exportSize() const {
    return ui->chartView->size().expandedTo(QSize(kExportWidth, kExportHeight));
}

void CompareView::paintChart(QPainter *painter, const QSize &size) {
    QChart *chart = ui->chartView->chart();
    const QSizeF shown = chart->size();
    chart->legend()->show();
    chart->resize(size);
    chart->layout()->activate();
    chart->scene()->render(painter, QRectF(QPointF(0, 0), size), chart->mapRectToScene(chart->rect()));
    chart->legend()->hide();
    chart->resize(shown);
    chart->layout()->activate();
}

namespace {

bool writeBytes(const QString &path, const QByteArray &bytes, QString *error) {
    const Status saved = saveFile(QFile::encodeName(path).toStdString(), bytes.toStdString());
    if (!saved.isOk() && error) *error = QString::fromStdString(saved.message());
    return saved.isOk();
}

} // namespace

bool CompareView::exportPng(const QString &path, QString *error) {
    QImage image(exportSize(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    paintChart(&painter, image.size());
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "PNG")) {
        if (error) *error = tr("cannot write \"%1\": the image cannot be encoded as PNG").arg(path);
        return false;
    }
    return writeBytes(path, bytes, error);
}

bool CompareView::exportSvg(const QString &path, QString *error) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QSvgGenerator generator;
    generator.setOutputDevice(&buffer);
    const QSize size = exportSize();
    generator.setSize(size);
    generator.setViewBox(QRect(QPoint(0, 0), size));
    generator.setTitle(ui->chartView->chart()->title());
    QPainter painter;
    if (!painter.begin(&generator)) {
        if (error) *error = tr("cannot write \"%1\": the chart cannot be drawn as SVG").arg(path);
        return false;
    }
    paintChart(&painter, size);
    painter.end();
    return writeBytes(path, bytes, error);
}

bool CompareView::exportCsv(const QString &path, QString *error) {
    std::string text = comparisonCsvHeader();
    for (const ComparisonRow &row : results) text += comparisonCsvRow(row.method, row.size, row.kind, row.result);
    return writeBytes(path, QByteArray::fromStdString(text), error);
}
