#include "mainwindow.h"
#include "ui_mainwindow.h"

#include "benchmark.h"
#include "file.h"
#include "labinput.h"
#include "leftoverdialog.h"
#include "leftovers.h"
#include "names.h"
#include "savefile.h"
#include "sections.h"
#include "sortlab.h"
#include "statusmessage.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QHeaderView>
#include <QInputDialog>
#include <QFileDialog>
#include <QPushButton>
#include <QShortcut>
#include <QTextStream>
#include <QTimer>

// The window's resources live in a static library, which the linker would leave out unless they
// are asked for by name.
static void loadResources() { Q_INIT_RESOURCE(nmsort); }

MainWindow::MainWindow(QWidget *parent) : QMainWindow(parent), ui(new Ui::MainWindow) {
    loadResources();
    ui->setupUi(this);
    fl = new File;
    configureUi();
    connect(ui->actionProcess, &QAction::triggered, this, &MainWindow::process);
    connect(ui->actionSaveResults, &QAction::triggered, this, &MainWindow::saveResults);
    connect(ui->actionSortLab, &QAction::triggered, this, [this] { openLab(); });
    setWindowIcon(QIcon(":/nmsort.svg"));
    // The tables show results; what is typed into them would not be saved.
    for (QTableWidget *table : statisticsTables()) table->setEditTriggers(QAbstractItemView::NoEditTriggers);

    passesPage = new PassesPage;
    passesPage->setObjectName("passesPage");
    ui->tabWidget->addTab(passesPage, tr("Passes"));
    chartPage = new ChartPage;
    chartPage->setObjectName("chartPage");
    ui->tabWidget->addTab(chartPage, tr("Chart"));
    connect(passesPage, &PassesPage::openLabRequested, this, [this](int cycle) { openLab(cycle); });
    connect(chartPage, &ChartPage::openLabRequested, this, [this] { openLab(0, true); });

    // Messages are readable whole, however long.
    new StatusMessage(statusBar());
    stopButton = new QPushButton(tr("Stop"), this);
    stopButton->setObjectName("pbStop");
    stopButton->setToolTip(tr("Stop the benchmark (Esc)"));
    stopButton->hide();
    statusBar()->addPermanentWidget(stopButton);
    connect(stopButton, &QPushButton::clicked, this, &MainWindow::requestStop);
    connect(new QShortcut(QKeySequence(Qt::Key_Escape), this), &QShortcut::activated, this, &MainWindow::requestStop);

    SortControl control;
    control.stop = &stopFlag;
    // A benchmark lets the window repaint and take Stop after every pass, even inside the sort
    // of a million elements.
    control.passDone = [this](const PassEvent &event) {
        if (recordingPasses) recordPass(event);
        if (running) QCoreApplication::processEvents();
    };
    fl->setControl(control);
}

MainWindow::~MainWindow() {
    delete fl;
    delete ui;
}

QList<QTableWidget *> MainWindow::statisticsTables() const {
    return {ui->twCompare, ui->twRead, ui->twTime, ui->twCycle};
}

void MainWindow::configureUi() {
    for (QTableWidget *table : statisticsTables()) table->clear();
    const QStringList labels = {"File Size", "Random File", "Reverse File"};
    for (QTableWidget *table : statisticsTables()) table->setHorizontalHeaderLabels(labels);
    ui->twCycle->setGeometry(ui->twTime->geometry());
    const int width = ui->tabWidget->width() / ui->twTime->columnCount();
    for (QTableWidget *table : {ui->twTime, ui->twCompare, ui->twRead, ui->twCycle})
        table->horizontalHeader()->setDefaultSectionSize(width);
}

void MainWindow::setControlsEnabled(bool enabled) {
    ui->actionProcess->setEnabled(enabled);
    ui->actionSaveResults->setEnabled(enabled && !results.empty());
    ui->pbGenerate->setEnabled(enabled);
    ui->pbSort->setEnabled(enabled);
}

void MainWindow::showFailure(const Status &status) {
    statusBar()->showMessage(QString::fromStdString(status.message()));
}

void MainWindow::showSuccess(const Status &status) {
    // Work that succeeded may still have something to say: a spare copy it could not remove.
    if (status.message().empty())
        statusBar()->clearMessage();
    else
        statusBar()->showMessage(QString::fromStdString(status.message()));
}

void MainWindow::requestStop() {
    if (running) stopFlag = true;
}

void MainWindow::closeEvent(QCloseEvent *event) {
    if (!running) {
        closeWhenStopped = false;
        event->accept();
        return;
    }
    // The run is inside this event's dispatch: stop it, and close once it has returned.
    requestStop();
    closeWhenStopped = true;
    event->ignore();
}

bool MainWindow::ensureNoLeftovers(const std::string &what, bool actionReports) {
    const Status status = settleLeftovers(what, File::kDataName);
    if (status.isOk()) return true;
    if (status.code() != Status::Code::Leftovers) {
        if (actionReports) return true;
        showFailure(status);
        return false;
    }
    // What stands there, with sizes, before anything goes.
    QStringList files;
    std::vector<std::string> names = {kSpareName, kPreviousName};
    for (int i = 0; i < kMaxAuxFiles; ++i) names.push_back(auxName(i));
    for (const std::string &name : names) {
        const QFileInfo info(QString::fromStdString(name));
        if (info.exists() || info.isSymLink())
            files << tr("\"%1\" (%2 bytes)").arg(info.fileName()).arg(QLocale().toString(info.size()));
    }
    const QString folder = QDir::currentPath();
    LeftoverDialog dialog(this);
    dialog.setFiles(folder, files);
    dialog.exec();
    Status outcome;
    switch (dialog.choice()) {
    case LeftoverDialog::Choice::Recover:
        outcome = recoverLeftovers(File::kDataName);
        break;
    case LeftoverDialog::Choice::Discard:
        outcome = discardLeftovers();
        break;
    case LeftoverDialog::Choice::Cancel:
        return false;
    }
    if (!outcome.isOk()) {
        showFailure(outcome);
        QMessageBox::warning(this, tr("Left-over files"), QString::fromStdString(outcome.message()));
        return false;
    }
    statusBar()->showMessage(QString::fromStdString(outcome.message()));
    QMessageBox::information(this, tr("Left-over files"),
                             tr("In the folder \"%1\": %2.\n\n%3")
                                 .arg(folder, files.join(", "), QString::fromStdString(outcome.message())));
    return true;
}

void MainWindow::openLab(int cycle, bool compare) {
    // A Lab that was closed goes as soon as the event loop gets to it (with its folder), which
    // may be later when it was closed during a run: it is not shown again, a new one is made.
    if (lab && lab->isHidden()) lab = nullptr;
    if (!lab) {
        lab = new SortLab(this);
        lab->setWindowFlag(Qt::Window);
        lab->setAttribute(Qt::WA_DeleteOnClose);
    }
    lab->show();
    lab->raise();
    lab->activateWindow();
    if (compare) {
        lab->showCompareView();
    } else if (cycle > 0 && !sortedInput.empty()) {
        lab->setMethod(SortMethod());
        if (lab->sortStepByStep(sortedInput)) lab->showCycle(cycle);
    }
}

void MainWindow::listNumbers(QListWidget *list, int count) {
    QFile file(QString::fromStdString(fl->getFilename()));
    if (!file.open(QIODevice::ReadOnly)) {
        statusBar()->showMessage(tr("cannot read \"%1\": %2").arg(file.fileName(), file.errorString()));
        return;
    }
    QTextStream fin(&file);
    for (int i = 0; i < count; ++i) {
        int data = 0;
        fin >> data;
        if (fin.status() != QTextStream::Ok) break;
        list->addItem(QString::number(data, 10));
    }
}

void MainWindow::on_pbGenerate_clicked() {
    if (!ensureNoLeftovers("write \"tmp\"")) return;
    const int size = ui->sbSize->value();
    const Status status = fl->generateRandom(size);
    if (!status.isOk()) {
        showFailure(status);
        return;
    }
    sz = size;
    showSuccess(status);
    ui->lwRandom->clear();
    ui->lwSorted->clear();
    listNumbers(ui->lwRandom, sz);
}

void MainWindow::on_pbSort_clicked() {
    if (fl->getFilename().empty()) {
        // Before any Generate the engine has no data file and says so.
        showFailure(fl->newSort());
        return;
    }
    // A data file that cannot be sorted (a folder, a link to nothing) is the sort's to name.
    if (!ensureNoLeftovers("sort " + quotedName(fl->getFilename()), true)) return;
    // What the sort starts from, should the Sort Lab be asked to show it; the Passes page's sort
    // until this one succeeds.
    std::vector<std::int32_t> input;
    if (!readElements(fl->getFilename(), input, kLabMaxElements).isOk()) input.clear();
    recordedPasses.clear();
    recordingPasses = true;
    const Status status = fl->newSort();
    recordingPasses = false;
    if (!status.isOk()) {
        recordedPasses.clear();
        showFailure(status);
        return;
    }
    showSuccess(status);
    listNumbers(ui->lwSorted, sz);
    sortedInput = std::move(input);
    passesPage->showPasses(std::move(recordedPasses));
    recordedPasses.clear();
}

void MainWindow::recordPass(const PassEvent &event) {
    const std::size_t limit = PassesPage::kShownElements;
    if (event.phase == Phase::Distribute) {
        CycleView cycle;
        cycle.cycle = event.cycle;
        readSections(event.files[0].descriptor, event.files[0].name, limit, cycle.first);
        readSections(event.files[1].descriptor, event.files[1].name, limit, cycle.second);
        recordedPasses.push_back(std::move(cycle));
        return;
    }
    if (recordedPasses.empty()) return;
    CycleView &cycle = recordedPasses.back();
    cycle.dataName = event.files[0].name;
    readSections(event.files[0].descriptor, event.files[0].name, limit, cycle.data);
    cycle.compares = event.compares;
    cycle.reads = event.reads;
}

void MainWindow::saveResults() {
    const QString path =
        QFileDialog::getSaveFileName(this, tr("Save Results"), "results.csv", tr("CSV files (*.csv);;All files (*)"));
    if (path.isEmpty()) return;
    if (writeResults(path)) statusBar()->showMessage(tr("Saved the results in \"%1\"").arg(path));
}

bool MainWindow::writeResults(const QString &path) {
    std::string text = csvHeader();
    for (const ResultRow &row : results) {
        if (row.hasRandom) text += csvRow(row.size, TestFile::Random, row.random);
        if (row.hasReverse) text += csvRow(row.size, TestFile::Reverse, row.reverse);
    }
    const Status saved = saveFile(QFile::encodeName(path).toStdString(), text);
    if (!saved.isOk()) showFailure(saved);
    return saved.isOk();
}

void MainWindow::process() {
    if (!ensureNoLeftovers("run the benchmark")) return;
    const int tmp = QInputDialog::getInt(this, "Input num of tests", "Input num of tests", 1, 1, SIZE, 1);
    int singleSize = 10;
    if (tmp == 1) singleSize = QInputDialog::getInt(this, "Input num of elements", "Input num of elements", 10, 1, 1000000, 1);
    const std::vector<int> sizes = benchmarkSizes(tmp, singleSize);
    const int maxSize = tmp;

    configureUi();
    for (QTableWidget *table : statisticsTables()) table->setRowCount(maxSize);
    results.clear();
    chartPage->showResults(results);

    // The run lets events through between its passes; keep the user from starting other work on
    // the same engine and data file meanwhile.
    setControlsEnabled(false);
    stopFlag = false;
    running = true;
    stopButton->show();
    auto setCell = [](QTableWidget *table, int row, int column, const QString &text) {
        table->setItem(row, column, new QTableWidgetItem(text));
    };
    int currentRow = 0;
    BenchmarkObserver observer;
    observer.rowStarted = [&](int row, int size) {
        currentRow = row;
        results.push_back(ResultRow{size, false, false, {}, {}});
        for (QTableWidget *table : statisticsTables()) setCell(table, row, 0, QString::number(size, 10));
    };
    observer.sortStarting = [&](int row, int size, TestFile kind) {
        statusBar()->showMessage(tr("Sorting the %1 file of %2 elements (row %3 of %4)")
                                     .arg(kind == TestFile::Random ? tr("random") : tr("descending"))
                                     .arg(size)
                                     .arg(row + 1)
                                     .arg(maxSize));
        QCoreApplication::processEvents();
    };
    observer.sorted = [&](int row, int, TestFile kind, const SortResult &result) {
        const int column = kind == TestFile::Random ? 1 : 2;
        setCell(ui->twCompare, row, column, QString::number(result.compares, 10));
        setCell(ui->twRead, row, column, QString::number(result.reads, 10));
        setCell(ui->twTime, row, column, QString::number(result.time, 'g', 6));
        setCell(ui->twCycle, row, column, QString::number(result.cycles, 10));
        ResultRow &finished = results.back();
        (kind == TestFile::Random ? finished.hasRandom : finished.hasReverse) = true;
        (kind == TestFile::Random ? finished.random : finished.reverse) = result;
        chartPage->showResults(results);
    };
    observer.rowFinished = [](int) { QCoreApplication::processEvents(); };

    const Status status = runBenchmark(*fl, sizes, observer);
    running = false;
    // A Stop that came after the last sort stopped nothing; it must not stop the next Generate
    // or Sort, which share the flag.
    stopFlag = false;
    stopButton->hide();
    // A row that did not finish is not a result.
    if (!results.empty() && !(results.back().hasRandom && results.back().hasReverse)) results.pop_back();
    chartPage->showResults(results);
    setControlsEnabled(true);
    if (status.code() == Status::Code::Stopped) {
        // The rows finished stay; the row under way is left empty.
        for (QTableWidget *table : statisticsTables())
            for (int column = 0; column < table->columnCount(); ++column) delete table->takeItem(currentRow, column);
        statusBar()->showMessage(tr("The benchmark was stopped."));
    } else if (status.isOk()) {
        showSuccess(status);
    } else {
        showFailure(status);
    }
    if (closeWhenStopped) QTimer::singleShot(0, this, &QWidget::close);
}
