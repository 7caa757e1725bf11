// The Sort Lab's Compare view, offscreen: its numbers against nmsort-cli's, its scales, seed and
// memory, the methods' styles, its exports, its tooltips, Stop, its layout and its settings.

#include "compareview.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QLineSeries>
#include <QLocale>
#include <QMouseEvent>
#include <QProcess>
#include <QRegularExpression>
#include <QScrollBar>
#include <QPushButton>
#include <QListWidget>
#include <QSet>
#include <QSettings>
#include <QSignalSpy>
#include <QSpinBox>
#include <QStandardPaths>
#include <QSvgRenderer>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolTip>
#include <QtTest>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace {

// The fields of a CSV line; a field in double quotes may hold commas.
QStringList csvFields(const QString &line) {
    // A quote only flips the state and is itself dropped, so `"a, b",10` gives the two fields `a,
    // b` and `10`. An empty line gives one empty field, not none.
    QStringList fields;
    QString field;
    bool quoted = false;
    for (const QChar c : line) {
        if (c == '"')
            quoted = !quoted;
        else if (c == ',' && !quoted) {
            fields << field;
            field.clear();
        } else {
            field += c;
        }
    }
    // The last field has no comma after it, so it is added here. A line that ends in a comma gives
    // an empty last field.
    fields << field;
    return fields;
}

// The records of a CSV text after its header line.
QList<QStringList> csvRecords(const QByteArray &text) {
    // The text must hold at least its header line, as removeFirst() needs an element to remove.
    // Empty lines, such as the one after the last newline, are skipped and make no record.
    QList<QStringList> records;
    QStringList lines = QString::fromUtf8(text).split('\n', Qt::SkipEmptyParts);
    lines.removeFirst();
    for (const QString &line : lines) records << csvFields(line);
    return records;
}

// A file that cannot be opened reads as empty, so a caller's contains() or size check on the
// content then fails without a check of its own.
QByteArray readFile(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// `value` with commas between groups of three digits.
QString grouped(qint64 value) {
    // Works from the right, so that an insertion does not move the places still to come: 1234567
    // gets a comma at 4, then at 1, and becomes 1,234,567. With three digits or fewer the loop
    // does not run. For counts from 0 up: a minus sign would be taken for a digit.
    QString digits = QString::number(value);
    for (int at = digits.size() - 3; at > 0; at -= 3) digits.insert(at, ',');
    return digits;
}

// The words of the CSV's third column, which the first test compares and filters by.
QString fileName(TestFile kind) { return kind == TestFile::Random ? "random" : "reverse"; }

template <typename Widget>
Widget *child(const QObject &view, const char *name) {
    // A missing name ends the whole program with that name in the log, so callers use the result
    // without a null check. The name must be the object name set in the view, and the type must
    // match too.
    auto *found = view.findChild<Widget *>(name);
    if (!found) qFatal("no %s", name);
    return found;
}

// Runs a comparison in `folder` (with the view's seed: 1 unless a test changes it).
void runIn(CompareView &view, const QTemporaryDir &folder, const std::vector<int> &sizes,
           const std::vector<SortMethod> &methods) {
    // The folder, the sizes and the methods must be set before start(). The call comes back only
    // when the comparison has ended or was stopped, so callers read rows() and the chart right
    // after it.
    view.setWorkFolder(QFile::encodeName(folder.path()).toStdString());
    view.setSizes(sizes);
    view.setMethods(methods);
    view.start();
}

// The view must hold exactly the one chart view meant here, as the search is by type and not by
// name.
QChart *chartOf(const CompareView &view) { return view.findChild<QChartView *>()->chart(); }

QValueAxis *valueAxisOf(const CompareView &view) {
    // Needs a chart with a vertical axis, as constFirst() may not be called on an empty list. An
    // axis of another type gives null, which the caller checks for.
    return qobject_cast<QValueAxis *>(chartOf(view)->axes(Qt::Vertical).constFirst());
}

// Finds the line by the method's full description, the memory of a replacement method included, so
// a method with another memory is not found. The formulas' lines carry the prefix "formula: " and
// so do not match. Null if the method is not drawn.
QLineSeries *seriesOf(const CompareView &view, const SortMethod &method) {
    const QString name = QString::fromStdString(method.describe());
    for (QAbstractSeries *series : view.findChild<QChartView *>()->chart()->series())
        if (series->name() == name) return static_cast<QLineSeries *>(series);
    return nullptr;
}

// Where `point` of `series` is drawn, in the chart view's coordinates.
QPointF placeOf(QChartView *chartView, QLineSeries *series, const QPointF &point) {
    // Three steps: the point's value to the chart's own coordinates (by the axes of its series),
    // those to the scene, and the scene to the view. The last step rounds to whole pixels. The
    // result holds only until the chart's size, measure or scale changes.
    QChart *chart = chartView->chart();
    return chartView->mapFromScene(chart->mapToScene(chart->mapToPosition(point, series)));
}

// The numbers are indexes into the combo boxes: measure 0 is comparisons, 1 cycles, 2 elements
// written and 3 the time; file 0 is random and 1 reverse. A call that leaves out the scale sets it
// back to Raw, whatever was chosen before.
void choose(const CompareView &view, int measure, int file, int scale = CompareView::Raw) {
    child<QComboBox>(view, "cbMeasure")->setCurrentIndex(measure);
    child<QComboBox>(view, "cbFile")->setCurrentIndex(file);
    child<QComboBox>(view, "cbScale")->setCurrentIndex(scale);
}

// The chart's points of each method, measure by measure, for both files.
QList<QList<QPointF>> figures(const CompareView &view, const std::vector<SortMethod> &methods) {
    // The order is file, measure, method, so with two methods entries 0 to 5 belong to the random
    // file and 6 to 11 to the reverse file. Measure 3, the time, is left out because it differs
    // from run to run. The view is left showing measure 2 of the reverse file.
    QList<QList<QPointF>> all;
    for (int file = 0; file < 2; ++file)
        for (int measure = 0; measure < 3; ++measure) {
            choose(view, measure, file);
            for (const SortMethod &method : methods) all << seriesOf(view, method)->points();
        }
    return all;
}

// The mean difference of the channels of two images of the same size, 0 to 255.
double meanDifference(const QImage &a, const QImage &b) {
    // `b` must be at least as large as `a`, whose size sets the loops. If `a` is a null image the
    // result is 0 / 0, which is not below any limit, so a picture that failed to load does not
    // pass as equal.
    double total = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            total += std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) + std::abs(qBlue(p) - qBlue(q));
        }
    // Three channels a pixel: a picture that differs by 30 in one channel of every pixel has a
    // mean of 10.
    return total / (3.0 * a.width() * a.height());
}

} // namespace

// Each private slot is a test of its own, which Qt Test calls in the order of declaration, with
// initTestCase() once before them all and init() before each. The tests build their own views and
// folders; what they share is the stored settings, which is why init() clears them.
class CompareViewTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        // The settings go to a test folder of their own, and each test starts from none.
        QStandardPaths::setTestModeEnabled(true);
        // Fixes how numbers are written, so that the texts compared below do not depend on the
        // language of the machine.
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    }
    // A view takes up the choices of the one before it, so without this a test that sets a seed, a
    // memory or a size would change the starting point of the next.
    void init() { QSettings().remove("CompareView"); }

    // Sorts the same files twice, once through nmsort-cli and once through the view, each in a
    // folder of its own so that neither meets the other's files. The rows are compared by
    // position, so their order has to agree as well as their numbers.
    void numbersEqualTheCommandLineTools() {
        QTemporaryDir cliFolder, viewFolder, exportFolder;
        QProcess cli;
        cli.setWorkingDirectory(cliFolder.path());
        cli.start(NMSORT_CLI, {"bench", "--compare", "--tests", "2", "--csv"});
        // False after a minute, and also if the program could not be started, so both end the test
        // here rather than at a puzzling comparison further down.
        QVERIFY(cli.waitForFinished(60000));
        QCOMPARE(cli.exitCode(), 0);
        const QByteArray cliCsv = cli.readAllStandardOutput();
        const QList<QStringList> expected = csvRecords(cliCsv);
        // Two sizes, two files and twelve methods: 48 records. The two tests asked for are the
        // sizes 10 and 100 that the view is given below.
        QCOMPARE(expected.size(), 2 * 2 * 12);

        CompareView view;
        runIn(view, viewFolder, {10, 100}, comparedMethods());
        QCOMPARE(int(view.rows().size()), expected.size());
        for (int i = 0; i < expected.size(); ++i) {
            const ComparisonRow &row = view.rows()[i];
            const QStringList fromView = {QString::fromStdString(row.method.describe()),
                                          QString::number(row.size),
                                          fileName(row.kind),
                                          QString::number(row.result.compares),
                                          QString::number(row.result.reads),
                                          QString::number(row.result.cycles),
                                          QString::number(row.result.elementsRead),
                                          QString::number(row.result.elementsWritten)};
            // Only the first eight fields, the ones that follow from the input alone. The columns
            // after them are left out, as times differ between two runs.
            QCOMPARE(fromView, expected[i].mid(0, 8));
        }

        const QString csvPath = exportFolder.filePath("compare.csv");
        QVERIFY(view.exportCsv(csvPath));
        const QByteArray exported = readFile(csvPath);
        // The header lines alone, up to the first newline: csvRecords() drops them, so a renamed
        // or moved column would otherwise pass unseen.
        QCOMPARE(exported.left(exported.indexOf('\n')), cliCsv.left(cliCsv.indexOf('\n')));
        const QList<QStringList> exportedRecords = csvRecords(exported);
        QCOMPARE(exportedRecords.size(), expected.size());
        for (int i = 0; i < expected.size(); ++i) QCOMPARE(exportedRecords[i].mid(0, 8), expected[i].mid(0, 8));
        // Byte for byte what nmsort-cli's formatter writes of the same figures (the times are
        // the view's own).
        std::string written = comparisonCsvHeader();
        for (const ComparisonRow &row : view.rows())
            written += comparisonCsvRow(row.method, row.size, row.kind, row.result);
        QCOMPARE(exported, QByteArray::fromStdString(written));

        // The chart of comparisons of the random file: one line per method through its rows.
        choose(view, 0, 0);
        // The expected points come from the command line's records, field 1 (the size) against
        // field 3 (the comparisons), and not from the view's rows. So the drawn line is checked
        // against figures the view had no part in.
        for (const SortMethod &method : comparedMethods()) {
            QLineSeries *series = seriesOf(view, method);
            QVERIFY(series);
            QList<QPointF> fromRows;
            for (const QStringList &record : expected)
                if (record[0] == QString::fromStdString(method.describe()) && record[2] == "random")
                    fromRows << QPointF(record[1].toDouble(), record[3].toDouble());
            QCOMPARE(series->points(), fromRows);
        }
    }

    void exportsTheChartAndTheTable() {
        QTemporaryDir work, exportFolder;
        CompareView view;
        const SortMethod method = SortMethod::balanced(4);
        runIn(view, work, {10, 100}, {method, SortMethod::polyphase(3, RunKind::Replacement)});
        // Two methods, two sizes and two files.
        QCOMPARE(int(view.rows().size()), 2 * 2 * 2);

        // The size of the fields, 1920 x 1080 at first, or the size asked for.
        struct Case {
            // A QSize() without arguments is -1 by -1 and thus not valid, which stands here for no
            // size asked for: that case calls the overload without a size.
            QSize asked;
            QSize written;
        };
        for (const Case &picture : {Case{QSize(), QSize(1920, 1080)}, Case{QSize(1000, 700), QSize(1000, 700)}}) {
            const QString png = exportFolder.filePath("chart.png");
            QVERIFY(picture.asked.isValid() ? view.exportPng(png, picture.asked) : view.exportPng(png));
            const QImage image(png);
            // An image that could not be read has the size 0 x 0, so this also proves that a
            // readable picture was written.
            QCOMPARE(image.size(), picture.written);
            // The first method's line is drawn in its colour.
            const QRgb lineColour = seriesOf(view, method)->pen().color().rgb();
            // Only pixels of exactly the line's colour count, not those that smoothing has blended
            // with the background. More than 100 of them means a line was drawn, and more than ten
            // colours in all that the picture is not blank.
            int linePixels = 0;
            QSet<QRgb> colours;
            for (int y = 0; y < image.height(); ++y)
                for (int x = 0; x < image.width(); ++x) {
                    colours.insert(image.pixel(x, y));
                    linePixels += image.pixel(x, y) == lineColour;
                }
            QVERIFY(colours.size() > 10);
            QVERIFY(linePixels > 100);
        }
        // The text grows with the picture: twice the size is the same picture, twice as large.
        QVERIFY(view.exportPng(exportFolder.filePath("small.png"), QSize(960, 540)));
        QVERIFY(view.exportPng(exportFolder.filePath("large.png"), QSize(1920, 1080)));
        const QImage small(exportFolder.filePath("small.png"));
        // Brought down to the size of the small picture, since meanDifference() compares pixel by
        // pixel.
        const QImage halved = QImage(exportFolder.filePath("large.png")).scaled(960, 540, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        // Scaling softens edges, so equality is too much to ask. A mean below 2 of 255 still fails
        // if text or lines keep their pixel size instead of growing with the picture.
        QVERIFY2(meanDifference(small, halved) < 2, qPrintable(QString::number(meanDifference(small, halved))));

        const QString svg = exportFolder.filePath("chart.svg");
        QVERIFY(view.exportSvg(svg, QSize(1600, 900)));
        QSvgRenderer renderer(svg);
        QVERIFY(renderer.isValid());
        // The drawing's units are the pixels asked for, while the width in millimetres below gives
        // its size on paper: 1600 / 96 is 16.667 inches, times 25.4 mm.
        QCOMPARE(renderer.viewBox(), QRect(0, 0, 1600, 900));
        QVERIFY(readFile(svg).contains("width=\"423.333mm\"")); // 1600 pixels at 96 per inch
        QVERIFY(readFile(svg).contains("File size n (elements)"));
        // With its legend, which the view itself leaves to the list of methods, naming the memory.
        QVERIFY(readFile(svg).contains(QByteArray::fromStdString(method.describe())));
        QVERIFY(readFile(svg).contains("M = 1000"));

        const QString csv = exportFolder.filePath("table.csv");
        QVERIFY(view.exportCsv(csv));
        const QList<QStringList> records = csvRecords(readFile(csv));
        const auto *table = view.findChild<QTableWidget *>();
        QCOMPARE(records.size(), table->rowCount());
        // The table shows results only; a cell changed by hand would no longer agree with the rows
        // that are exported.
        QCOMPARE(table->editTriggers(), QAbstractItemView::NoEditTriggers);
        for (int row = 0; row < records.size(); ++row) {
            // Every cell must hold an item, even one with an empty text, because item() gives null
            // for a cell without one and the next lines use it unchecked.
            QCOMPARE(records[row].size(), table->columnCount());
            for (int column = 0; column < table->columnCount(); ++column)
                QCOMPARE(table->item(row, column)->text(), records[row][column]);
        }

        // A file that cannot be written: false, and the reason with the file's name.
        const QString missing = exportFolder.filePath("missing/out");
        QString error;
        QVERIFY(!view.exportPng(missing, &error));
        QVERIFY2(error.startsWith("cannot write \"" + missing + "\": "), qPrintable(error));
        // Cleared before each call, so that the reason left by the call before cannot pass for
        // this one's.
        error.clear();
        QVERIFY(!view.exportSvg(missing, &error));
        QVERIFY2(error.contains(missing), qPrintable(error));
        error.clear();
        QVERIFY(!view.exportCsv(missing, &error));
        QVERIFY2(error.contains(missing), qPrintable(error));
        // A size no picture can have: refused, and nothing written.
        const QString refused = exportFolder.filePath("refused");
        // A width of zero, a negative height and a width over the limit: one bad side is enough to
        // refuse the size, and the message has to name the limit of 16384.
        for (const QSize size : {QSize(0, 600), QSize(800, -1), QSize(20000, 600)}) {
            error.clear();
            QVERIFY(!view.exportPng(refused, size, &error));
            QVERIFY2(error.contains("16384"), qPrintable(error));
            error.clear();
            QVERIFY(!view.exportSvg(refused, size, &error));
            QVERIFY2(error.contains("16384"), qPrintable(error));
        }
        // All six refused calls used this one path, so a single look at the end covers them all.
        QVERIFY(!QFile::exists(refused));
    }

    // Works out each point again from the rows, for three scales, four measures and two files, and
    // compares it with what the chart draws. The sizes are chosen for their edges: 1 has no n log2
    // n to divide by, and 300 is no power of ten.
    void scalesDrawTheCountsAsDefined() {
        QTemporaryDir work;
        CompareView view;
        const std::vector<SortMethod> methods = {SortMethod::balanced(2), SortMethod::polyphase(3, RunKind::Replacement, 10)};
        runIn(view, work, {1, 10, 300}, methods);
        // The count of a row for each measure, and what each scale divides it by.
        const auto countOf = [](const SortResult &result, int measure) {
            // The order must stay that of the measure box, as the box's index picks the count.
            const double counts[] = {double(result.compares), double(result.cycles), double(result.elementsWritten), result.time};
            return counts[measure];
        };
        struct Case {
            int scale;
            const char *name;
        };
        for (const Case &scale : {Case{0, "raw"}, Case{1, "per element"}, Case{2, "per n log2 n"}})
            for (int measure = 0; measure < 4; ++measure)
                for (int file = 0; file < 2; ++file) {
                    choose(view, measure, file, scale.scale);
                    const TestFile kind = file == 0 ? TestFile::Random : TestFile::Reverse;
                    for (const SortMethod &method : methods) {
                        QList<QPointF> expected;
                        // Rows of other methods or of the other file are skipped. In the scale per
                        // n log2 n the row of size 1 is skipped too: log2 1 is 0, and the division
                        // would have no result. The line then has two points, not three.
                        for (const ComparisonRow &row : view.rows()) {
                            if (row.method != method || row.kind != kind) continue;
                            const double n = row.size, count = countOf(row.result, measure);
                            // Counts are drawn as they are, but a time is small once divided, so
                            // it is multiplied by a million per element and by a thousand million
                            // per n log2 n. The factor is not used in the raw scale.
                            const double unit = measure != 3 ? 1 : scale.scale == 1 ? 1e6 : 1e9;
                            // Cycles keep their raw number in all three scales. For the others, 34
                            // comparisons of 10 elements are 3.4 per element, and 34 / (10 x
                            // 3.32), about 1.02, per n log2 n.
                            if (measure == 1 || scale.scale == 0)
                                expected << QPointF(n, count);
                            else if (scale.scale == 1)
                                expected << QPointF(n, count * unit / n);
                            else if (row.size > 1)
                                expected << QPointF(n, count * unit / (n * std::log2(n)));
                        }
                        QCOMPARE(seriesOf(view, method)->points(), expected);
                    }
                    // A linear axis from 0 over every point, its labels in one fixed notation,
                    // whole numbers for cycles.
                    QValueAxis *axis = valueAxisOf(view);
                    QVERIFY(axis);
                    QCOMPARE(axis->min(), 0.0);
                    for (QAbstractSeries *series : chartOf(view)->series())
                        for (const QPointF &point : static_cast<QLineSeries *>(series)->points())
                            QVERIFY2(point.y() <= axis->max(), scale.name);
                    QVERIFY2(QRegularExpression("^%\\.\\d+f$").match(axis->labelFormat()).hasMatch(),
                             qPrintable(axis->labelFormat()));
                    if (measure == 1) {
                        QCOMPARE(axis->labelFormat(), QString("%.0f"));
                        // A step of 0.5 would print the same whole number beside two ticks under
                        // "%.0f", so the step must be whole and at least 1.
                        QCOMPARE(axis->tickInterval(), std::round(axis->tickInterval()));
                        QVERIFY(axis->tickInterval() >= 1);
                    }
                }
        // One size: the axis of sizes still holds a power of ten to label.
        runIn(view, work, {300}, methods);
        auto *sizes = qobject_cast<QLogValueAxis *>(chartOf(view)->axes(Qt::Horizontal).constFirst());
        // 300 lies between 100 and 1000, so an axis fitted closely around it would have no power
        // of ten on it and no label. One of the two neighbours must be in the range.
        QVERIFY(sizes->min() <= 100 || sizes->max() >= 1000);
        QCOMPARE(sizes->labelFormat(), QString("%.0f"));
    }

    // Same seed, same figures; another seed, other figures for the random file only. The counts
    // are compared and not the files, so it also shows that the seed chosen in the box reaches the
    // sort.
    void theSeedMakesTheRandomFile() {
        QTemporaryDir work;
        CompareView view;
        auto *seed = child<QSpinBox>(view, "sbCompareSeed");
        const std::vector<SortMethod> methods = {SortMethod::balanced(2), SortMethod::polyphase(3)};
        // The value of a first start, as init() has removed any stored seed.
        QCOMPARE(seed->value(), 1);
        seed->setValue(7);
        runIn(view, work, {10, 200}, methods);
        const QList<QList<QPointF>> first = figures(view, methods);
        runIn(view, work, {10, 200}, methods);
        QCOMPARE(figures(view, methods), first);
        seed->setValue(8);
        runIn(view, work, {10, 200}, methods);
        const QList<QList<QPointF>> other = figures(view, methods);
        // The random file is another (its figures differ), the reverse file the same.
        QVERIFY(other.mid(0, 3 * 2) != first.mid(0, 3 * 2));
        // Two methods times three measures make six entries a file, so the reverse file's start at
        // 6.
        QCOMPARE(other.mid(3 * 2), first.mid(3 * 2));
    }

    void replacementMethodsUseTheMemory() {
        QTemporaryDir work, exportFolder;
        CompareView view;
        const SortMethod natural = SortMethod::balanced(2), replacement = SortMethod::balanced(2, RunKind::Replacement);
        runIn(view, work, {500}, {natural, replacement});
        auto *memory = child<QSpinBox>(view, "sbCompareMemory");
        QCOMPARE(memory->value(), 1000);
        // A copy, because the next start() replaces the view's rows and the two runs are compared
        // side by side.
        const std::vector<ComparisonRow> large = view.rows();
        // Set after the methods were chosen: the new memory has to reach methods already in the
        // view, without setMethods() being called again.
        view.setMemory(20);
        QCOMPARE(memory->value(), 20);
        view.start();
        const std::vector<ComparisonRow> small = view.rows();
        QCOMPARE(small.size(), large.size());
        for (std::size_t i = 0; i < small.size(); ++i) {
            const bool replaced = small[i].method.runs == RunKind::Replacement;
            // Natural runs make no use of the memory setting, so their methods keep the default
            // and their comparisons stay the same in both runs.
            QCOMPARE(small[i].method.memory, replaced ? 20 : natural.memory);
            // 500 elements in one run of 1000, in runs of about 20 or 40 with 20: more cycles.
            if (replaced) QVERIFY(small[i].result.cycles > large[i].result.cycles);
            if (!replaced) QCOMPARE(small[i].result.compares, large[i].result.compares);
        }
        // The list, the chart, the key and the legend of the pictures name it.
        const QString name = QString::fromStdString(SortMethod::balanced(2, RunKind::Replacement, 20).describe());
        QVERIFY(!child<QListWidget>(view, "lwMethods")->findItems(name, Qt::MatchExactly).isEmpty());
        QVERIFY(seriesOf(view, SortMethod::balanced(2, RunKind::Replacement, 20)));
        QVERIFY2(child<QLabel>(view, "lbKey")->text().contains("M = 20"), qPrintable(child<QLabel>(view, "lbKey")->text()));
        const QString svg = exportFolder.filePath("chart.svg");
        QVERIFY(view.exportSvg(svg));
        QVERIFY(readFile(svg).contains("M = 20"));
        QVERIFY2(readFile(svg).contains(name.toUtf8()), readFile(svg).constData());
    }

    void eachMethodKeepsItsColourAndMarker() {
        // The dozen compared methods: their colours from the Okabe-Ito palette, and apart in
        // greyscale by their markers.
        const QSet<QRgb> okabeIto = {0x000000, 0xe69f00, 0x56b4e9, 0x009e73, 0x0072b2, 0xd55e00, 0xcc79a7};
        QSet<QPair<int, bool>> markers;
        for (const SortMethod &method : comparedMethods()) {
            const MethodStyle style = MethodStyle::of(method);
            QVERIFY(okabeIto.contains(style.colour.rgb() & 0xffffff));
            QCOMPARE(style.hollow, method.runs == RunKind::Replacement);
            markers.insert({int(style.shape), style.hollow});
        }
        // Twelve different pairs of shape and filling. Colours alone could not tell them apart, as
        // the palette has seven for twelve methods.
        QCOMPARE(markers.size(), 12);

        // Whichever methods are checked, a method's line has its colour, its prediction the same
        // colour dashed.
        QTemporaryDir work;
        CompareView view;
        const std::vector<SortMethod> all = comparedMethods();
        auto *list = child<QListWidget>(view, "lwMethods");
        // Indexes into comparedMethods(), whose order the list must share. Method 7 is checked
        // first beside 0 and then beside 3 and 11, and 11 last alone, so a colour given out by
        // position among the checked ones would change and be caught.
        for (const std::vector<int> &checked : std::vector<std::vector<int>>{{0, 7}, {7, 3, 11}, {11}}) {
            view.setWorkFolder(QFile::encodeName(work.path()).toStdString());
            view.setSizes({10, 50});
            // Goes through the check boxes as a user does, and not through setMethods(), so this
            // also covers the way from the list to the run. Each item is set either way, which
            // clears what the round before had checked.
            for (int i = 0; i < list->count(); ++i)
                list->item(i)->setCheckState(std::count(checked.begin(), checked.end(), i) ? Qt::Checked : Qt::Unchecked);
            view.start();
            // The predictions looked for below are those of the cycles, drawn here for the reverse
            // file.
            choose(view, CompareView::Cycles, 1);
            QCOMPARE(int(view.rows().size()), int(checked.size()) * 2 * 2);
            for (const int index : checked) {
                const QColor colour = MethodStyle::of(all[index]).colour;
                QLineSeries *line = seriesOf(view, all[index]);
                QVERIFY(line);
                QCOMPARE(line->pen().color(), colour);
                QCOMPARE(line->pen().style(), Qt::SolidLine);
                // Stays null if no line has that name, so a missing formula fails at the check
                // below instead of being used.
                QLineSeries *prediction = nullptr;
                for (QAbstractSeries *series : chartOf(view)->series())
                    if (series->name() == "formula: " + line->name()) prediction = static_cast<QLineSeries *>(series);
                QVERIFY(prediction);
                QCOMPARE(prediction->pen().color(), colour);
                QVERIFY(prediction->pen().style() != Qt::SolidLine);
            }
        }
    }

    void methodNamesAreNeverClipped() {
        CompareView view;
        view.resize(800, 600);
        view.show();
        // The list has its real width only once the window is laid out; measured earlier, the
        // rectangles below would mean nothing.
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        // The longest names: memory of eight digits.
        child<QSpinBox>(view, "sbCompareMemory")->setValue(10000000);
        // Lets the list lay out its items again after the memory has changed their names.
        QCoreApplication::processEvents();
        auto *list = child<QListWidget>(view, "lwMethods");
        QCOMPARE(list->horizontalScrollBar()->maximum(), 0);
        for (int i = 0; i < list->count(); ++i) {
            QListWidgetItem *item = list->item(i);
            // Replacement methods must show the new memory, the others name their natural runs.
            // This makes sure that the long names are in place before their room is measured.
            QVERIFY(item->text().contains("10000000") || item->text().endsWith("natural runs"));
            // The room of the text: the item's width less what the list puts beside a name
            // shown on one line (its check box, its sample, the margins).
            int widest = 0;
            // The widest name on one line, which is what the list's size hint is taken to be made
            // for. The hint less this width leaves what stands beside the text.
            for (int j = 0; j < list->count(); ++j)
                widest = std::max(widest, list->fontMetrics().horizontalAdvance(list->item(j)->text()));
            const QRect rect = list->visualItemRect(item);
            // (to a few pixels: the list's own margins are not all in its size hint)
            const int textRoom = rect.width() - (list->sizeHintForColumn(0) - widest) + 6;
            QVERIFY(rect.right() < list->viewport()->width());
            // Wraps the name at that width in a box far higher than needed, so the result is the
            // height the text really wants. The check after it fails both for a word too wide to
            // break and for a line too many for the item.
            const QRect needed =
                list->fontMetrics().boundingRect(QRect(0, 0, textRoom, 10000), Qt::TextWordWrap, item->text());
            QVERIFY2(needed.width() <= textRoom && needed.height() <= rect.height(),
                     qPrintable(QString("%1: %2x%3 in %4x%5")
                                    .arg(item->text())
                                    .arg(needed.width())
                                    .arg(needed.height())
                                    .arg(textRoom)
                                    .arg(rect.height())));
        }
    }

    // The second choice starts from the settings left by the first, so it also shows that stored
    // values are replaced and that methods unchecked before can be checked again.
    void choicesAreKeptBetweenStarts() {
        struct Choice {
            const char *sizes;
            int scale;
            int seed;
            int memory;
            QSize picture;
            std::vector<int> unchecked;
        };
        for (const Choice &choice : {Choice{"10, 20", 0, 42, 500, QSize(1280, 720), {1, 5, 11}},
                                     Choice{"1000", 2, 3, 64, QSize(800, 600), {0}}}) {
            {
                // The block ends this view before the next is made, as closing the program would,
                // so whatever the new view shows can come only from the settings.
                CompareView view;
                child<QLineEdit>(view, "leSizes")->setText(choice.sizes);
                child<QComboBox>(view, "cbScale")->setCurrentIndex(choice.scale);
                child<QSpinBox>(view, "sbCompareSeed")->setValue(choice.seed);
                child<QSpinBox>(view, "sbCompareMemory")->setValue(choice.memory);
                child<QSpinBox>(view, "sbExportWidth")->setValue(choice.picture.width());
                child<QSpinBox>(view, "sbExportHeight")->setValue(choice.picture.height());
                auto *list = child<QListWidget>(view, "lwMethods");
                for (int i = 0; i < list->count(); ++i)
                    list->item(i)->setCheckState(
                        std::count(choice.unchecked.begin(), choice.unchecked.end(), i) ? Qt::Unchecked : Qt::Checked);
            }
            // Nothing is set on this view: its controls must have the stored values from the
            // start.
            CompareView view;
            QCOMPARE(child<QLineEdit>(view, "leSizes")->text(), QString(choice.sizes));
            QCOMPARE(child<QComboBox>(view, "cbScale")->currentIndex(), choice.scale);
            QCOMPARE(child<QSpinBox>(view, "sbCompareSeed")->value(), choice.seed);
            QCOMPARE(child<QSpinBox>(view, "sbCompareMemory")->value(), choice.memory);
            QCOMPARE(view.exportSize(), choice.picture);
            auto *list = child<QListWidget>(view, "lwMethods");
            QCOMPARE(list->count(), 12);
            for (int i = 0; i < list->count(); ++i) {
                const bool unchecked = std::count(choice.unchecked.begin(), choice.unchecked.end(), i);
                QCOMPARE(list->item(i)->checkState(), unchecked ? Qt::Unchecked : Qt::Checked);
                // The names carry the memory restored.
                if (comparedMethods()[i].runs == RunKind::Replacement)
                    QVERIFY(list->item(i)->text().endsWith(" of " + QString::number(choice.memory)));
            }
        }
    }

    // A settings file edited by hand: what is no number leaves each control as a first start
    // has it, and what is out of range is brought into it.
    void settingsThatAreNoNumbersAreLeftOut() {
        // The defaults read below are those of a first start only if no group is stored.
        QVERIFY(!QSettings().childGroups().contains("CompareView"));
        QSize picture;
        int seed = 0, memory = 0, scale = 0;
        {
            // The defaults are asked of a new view and not written out here, so a changed default
            // does not break the test.
            CompareView fresh;
            picture = fresh.exportSize();
            seed = child<QSpinBox>(fresh, "sbCompareSeed")->value();
            memory = child<QSpinBox>(fresh, "sbCompareMemory")->value();
            scale = child<QComboBox>(fresh, "cbScale")->currentIndex();
        }
        // The view above may have stored its own choices, and those would mix with the entries
        // made by hand.
        QSettings().remove("CompareView");
        {
            QSettings settings;
            settings.beginGroup("CompareView");
            for (const char *key : {"seed", "memory", "pictureWidth", "pictureHeight", "scale"}) settings.setValue(key, "abc");
        }
        {
            CompareView view;
            QCOMPARE(child<QSpinBox>(view, "sbCompareSeed")->value(), seed);
            QCOMPARE(child<QSpinBox>(view, "sbCompareMemory")->value(), memory);
            QCOMPARE(view.exportSize(), picture);
            QCOMPARE(child<QComboBox>(view, "cbScale")->currentIndex(), scale);
        }
        // Starts again from nothing, so that the two values below are the only ones that can be
        // out of range.
        QSettings().remove("CompareView");
        QSettings().setValue("CompareView/memory", -5);
        QSettings().setValue("CompareView/pictureWidth", 100000);
        CompareView view;
        // A number too small becomes the least the box takes and one too large the most; neither
        // falls back to the default as "abc" does.
        QCOMPARE(child<QSpinBox>(view, "sbCompareMemory")->value(), child<QSpinBox>(view, "sbCompareMemory")->minimum());
        QCOMPARE(view.exportSize().width(), child<QSpinBox>(view, "sbExportWidth")->maximum());
    }

    // For each chart shown it picks the point with the most room around it, asks for the tooltip 5
    // pixels from it, where it must appear, and 30 pixels from it, where it must not, and then
    // moves the mouse there for real.
    void tooltipsSnapToTheNearestPoint() {
        QTemporaryDir work;
        CompareView view;
        view.resize(1100, 750);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        const std::vector<SortMethod> methods = {SortMethod::balanced(2),
                                                 SortMethod::polyphase(7, RunKind::Replacement)};
        runIn(view, work, {10, 100, 1000}, methods);
        auto *chartView = view.findChild<QChartView *>();

        struct Case {
            int measure;
            int file;
            TestFile kind;
            int scale;
        };
        for (const Case &shown : {Case{0, 0, TestFile::Random, CompareView::Raw}, Case{1, 1, TestFile::Reverse, CompareView::Raw},
                                  Case{0, 0, TestFile::Random, CompareView::PerElement}}) {
            choose(view, shown.measure, shown.file, shown.scale);
            // The places on the screen are taken next, so the chart must first have settled after
            // the change of measure and scale.
            QCoreApplication::processEvents();
            // The point farthest from every other point of the results.
            struct Placed {
                SortMethod method;
                QPointF value;
                QPointF at;
            };
            std::vector<Placed> placed;
            for (const SortMethod &method : methods)
                for (const QPointF &point : seriesOf(view, method)->points())
                    placed.push_back({method, point, placeOf(chartView, seriesOf(view, method), point)});
            QCOMPARE(int(placed.size()), 2 * 3);
            // Points into `placed`, which must not grow after this: a vector that moves its
            // elements would leave the pointer hanging.
            const Placed *alone = nullptr;
            double room = 0;
            // For each point the distance to its nearest neighbour, and of these the largest. With
            // neighbours at 8, 40 and 22 pixels, the point with 40 is taken.
            for (const Placed &candidate : placed) {
                double nearest = std::numeric_limits<double>::max();
                for (const Placed &other : placed)
                    if (&other != &candidate) nearest = std::min(nearest, QLineF(candidate.at, other.at).length());
                if (nearest > room) {
                    room = nearest;
                    alone = &candidate;
                }
            }
            // The spot tried is 5 pixels off the point, so any other point is then still more than
            // 10 pixels from it and the nearest one is not in doubt.
            QVERIFY2(room > 15, "the points are too close together to tell them apart");

            const int size = qRound(alone->value.x());
            const ComparisonRow *row = nullptr;
            for (const ComparisonRow &each : view.rows())
                if (each.method == alone->method && each.size == size && each.kind == shown.kind) row = &each;
            QVERIFY(row);
            const qint64 exact = shown.measure == 0 ? row->result.compares : row->result.cycles;
            // The count in full, and the value drawn when it is scaled.
            const bool perElement = shown.scale == CompareView::PerElement;
            // The chart's value is computed in the same way here, as one division, so the
            // comparison can ask for equality.
            QCOMPARE(alone->value.y(), perElement ? double(exact) / size : double(exact));
            QString value = grouped(exact) + (shown.measure == 0 ? " comparisons" : " cycles");
            if (perElement) value += " (" + QString::number(double(exact) / size, 'f', 3) + " on the chart)";
            // 4 to the right and 3 up, which is 5 pixels away: near, but not on the point itself.
            const QString tip = view.tipAt(alone->at + QPointF(4, -3));
            QVERIFY2(tip.startsWith(QString::fromStdString(alone->method.describe())), qPrintable(tip));
            const QString file = shown.kind == TestFile::Random ? "random" : "reverse";
            QVERIFY2(tip.endsWith(file + " file of " + QString::number(size) + " elements: " + value), qPrintable(tip));
            // 30 pixels away from it, at least 25 from any other point of any line (the formulas'
            // too) and 10 from any line: out of reach.
            std::vector<std::vector<QPointF>> drawn;
            for (QAbstractSeries *series : chartView->chart()->series()) {
                auto *line = static_cast<QLineSeries *>(series);
                drawn.emplace_back();
                for (const QPointF &point : line->points()) drawn.back().push_back(placeOf(chartView, line, point));
            }
            const auto awayFromEveryLine = [&](const QPointF &spot) {
                for (const std::vector<QPointF> &line : drawn)
                    for (std::size_t i = 0; i < line.size(); ++i) {
                        if (QLineF(spot, line[i]).length() < 25) return false;
                        // Sampled along each segment, a pixel apart at most.
                        if (i + 1 == line.size()) continue;
                        // One step more than the length in whole pixels keeps the samples under a
                        // pixel apart: 10.4 pixels make 11 steps. It also keeps the divisor above
                        // 0 when two points fall on the same place.
                        const int steps = 1 + int(QLineF(line[i], line[i + 1]).length());
                        for (int step = 0; step <= steps; ++step)
                            if (QLineF(spot, line[i] + (line[i + 1] - line[i]) * step / steps).length() < 10) return false;
                    }
                return true;
            };
            bool outOfReach = false;
            // Tries up to 24 directions, 15 degrees apart, and stops at the first that is clear of
            // all lines. The point itself does not rule them out, as 30 is more than the 25 asked
            // for.
            for (int degrees = 0; degrees < 360 && !outOfReach; degrees += 15) {
                const QPointF spot = alone->at + QLineF::fromPolar(30, degrees).p2();
                outOfReach = awayFromEveryLine(spot);
                if (outOfReach) QVERIFY2(view.tipAt(spot).isEmpty(), qPrintable(view.tipAt(spot)));
            }
            // Without a clear direction the check in the loop would not have run at all, so that
            // counts as a failure and not as a pass.
            QVERIFY(outOfReach);

            // The mouse there shows the same text.
            const QPointF inside = alone->at + QPointF(4, -3);
            // Sent to the viewport, the widget in which a graphics view gets its mouse events,
            // with the place in the same coordinates as placeOf() gives.
            QMouseEvent move(QEvent::MouseMove, inside, chartView->viewport()->mapToGlobal(inside.toPoint()), Qt::NoButton,
                             Qt::NoButton, Qt::NoModifier);
            QApplication::sendEvent(chartView->viewport(), &move);
            // Tried again for a while, as the tooltip need not be up at the moment sendEvent()
            // returns.
            QTRY_COMPARE(QToolTip::text(), tip);
        }
    }

    // start() does not return before the run is over, so the stop has to come from inside it: a
    // timer looks at the rows each time the run lets events through. What it sees is kept in
    // variables and checked after the run.
    void stopEndsTheRunMidSort() {
        QTemporaryDir work;
        CompareView view;
        QSignalSpy runningSpy(&view, &CompareView::runningChanged);
        QSignalSpy messageSpy(&view, &CompareView::message);
        auto *stopButton = view.findChild<QPushButton *>("pbStop");
        bool stopEnabledWhileRunning = false;
        std::size_t rowsWhenStopped = 0;
        // Events come through only between the passes of a sort: once the 1000-element files
        // are sorted, the timer stops the sort of the 200000 elements after its first pass.
        QTimer poll;
        connect(&poll, &QTimer::timeout, &view, [&] {
            // Two methods and two files of 1000 elements make four rows; fewer means the small
            // files are not done yet. Once the stop is noted, later ticks do nothing.
            if (view.rows().size() < 4 || rowsWhenStopped) return;
            rowsWhenStopped = view.rows().size();
            stopEnabledWhileRunning = view.isRunning() && stopButton->isEnabled();
            view.start(); // ignored while running: the rows stay
            QCOMPARE(view.rows().size(), rowsWhenStopped);
            view.stop();
        });
        // With an interval of 0 the timer is due whenever events are handled, so the first chance
        // after the fourth row is taken.
        poll.start(0);
        runIn(view, work, {1000, 200000}, {SortMethod::balanced(2), SortMethod::balanced(4)});

        QVERIFY(!view.isRunning());
        QVERIFY(stopEnabledWhileRunning);
        QVERIFY(!stopButton->isEnabled());
        // One signal for the start and one for the end. The start() ignored in between must add
        // none.
        QCOMPARE(runningSpy.size(), 2);
        QCOMPARE(runningSpy.at(1).at(0).toBool(), false);
        QCOMPARE(messageSpy.last().at(0).toString(), QString("The comparison was stopped"));
        // The sort that was stopped leaves no row of its own, so no half-finished counts reach the
        // table or the chart.
        QCOMPARE(view.rows().size(), std::size_t(4));
        QCOMPARE(rowsWhenStopped, std::size_t(4));
        // Hidden and system entries are listed too, so that a working file left behind cannot go
        // unnoticed.
        QCOMPARE(QDir(work.path()).entryList({"nmsort_*"}, QDir::AllEntries | QDir::Hidden | QDir::System),
                 QStringList());
        // The stopped sort's data file holds all its elements.
        QCOMPARE(QString::fromLatin1(readFile(work.filePath("tmp"))).simplified().split(' ').size(), 200000);
    }

    void badSizesAreRefused() {
        QTemporaryDir work;
        CompareView view;
        view.setWorkFolder(QFile::encodeName(work.path()).toStdString());
        QSignalSpy runningSpy(&view, &CompareView::runningChanged);
        QSignalSpy messageSpy(&view, &CompareView::message);
        auto *sizes = view.findChild<QLineEdit *>("leSizes");
        // Each wrong entry stands between two good sizes, so the view must refuse the whole text
        // and not run the rest. The message has to end with the entry as it was typed, in quotes.
        for (const QString entry : {"0", "10000001", "12x", "-5"}) {
            sizes->setText("10, " + entry + " 100");
            view.start();
            QVERIFY2(messageSpy.last().at(0).toString().endsWith("\"" + entry + "\""),
                     qPrintable(messageSpy.last().at(0).toString()));
        }
        // Separators and nothing else: no entry is wrong, but there is no size to run either, and
        // this too must give a message.
        sizes->setText(" , ");
        view.start();
        // Four wrong entries and the empty text, one message each. No change of the running state
        // was signalled, so none of them began a run.
        QCOMPARE(messageSpy.size(), 5);
        QCOMPARE(runningSpy.size(), 0);
        QVERIFY(view.rows().empty());
    }

    void viewsFollowTheWindowSize() {
        CompareView view;
        view.resize(1100, 750);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        auto *chartView = view.findChild<QChartView *>();
        auto *table = view.findChild<QTableWidget *>();
        QCoreApplication::processEvents();
        // Kept for the end of the test, where the window comes back to this size.
        const QSize chartLarge = chartView->size(), tableLarge = table->size();
        // The chart beside the list of methods, the table under both across the whole width
        QVERIFY(chartLarge.width() > 1100 / 2 && tableLarge.width() > 1100 * 3 / 4);
        QVERIFY(chartLarge.height() > 750 / 3 && tableLarge.height() > 750 / 8);

        view.resize(800, 600);
        // The new size reaches the widgets through the event loop, so the first two checks wait
        // for it; the heights after them can then be read at once.
        QTRY_VERIFY(chartView->width() < chartLarge.width());
        QTRY_VERIFY(table->width() < tableLarge.width());
        QVERIFY(chartView->height() < chartLarge.height());
        QVERIFY(chartView->width() > 800 / 3 && table->width() > 800 / 2);

        view.resize(1100, 750);
        // Exactly the sizes from before, so the layout depends on the window's size and not on the
        // way there; a minimum or fixed size set while shrinking would show here.
        QTRY_COMPARE(chartView->size(), chartLarge);
        QTRY_COMPARE(table->size(), tableLarge);
    }
};

// Makes the main() with a QApplication, which the widgets need. The include below it brings in the
// meta-object code of the test class, needed here because a class with Q_OBJECT is declared in a
// .cpp file.
QTEST_MAIN(CompareViewTest)
#include "compareview_test.moc"
