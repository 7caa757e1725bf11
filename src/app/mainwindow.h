#ifndef MAINWINDOW_H
#define MAINWINDOW_H

#include "chartpage.h"
#include "passespage.h"

#include <QMainWindow>
#include <QPointer>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

class File;
class Status;
struct PassEvent;
class QListWidget;
class QPushButton;
class QString;
class QTableWidget;
class SortLab;

namespace Ui {
class MainWindow;
}

// The program's one window: the "Test" tab generates, lists and sorts a random file, and the
// "Passes" page then shows that sort pass by pass; Action > Process runs the benchmark into the
// four statistics tables and the "Chart" page, and Action > Save Results... writes them as CSV.
// It owns the form, the pages and the engine. While a benchmark runs, the Stop button in the
// status bar (or Esc) stops it, and closing the window stops it before the window goes.
class MainWindow : public QMainWindow {
    Q_OBJECT

public:
    explicit MainWindow(QWidget *parent = nullptr);
    ~MainWindow() override;

protected:
    void closeEvent(QCloseEvent *event) override;

private slots:
    void process();
    void on_pbGenerate_clicked();
    void on_pbSort_clicked();
    // Asks a running benchmark to stop at the end of its pass under way.
    void requestStop();
    // Asks for a file and writes the last run's results there as CSV.
    void saveResults();
    // Opens the Sort Lab (or brings it forward): on the Test tab's last sort from its cycle
    // `cycle` when that is above 0, on its compare view when `compare`.
    void openLab(int cycle = 0, bool compare = false);

private:
    // Empties the four statistics tables and gives them their labels and column widths.
    void configureUi();
    // Appends at most `count` numbers of the data file to `list`, stopping at its end.
    void listNumbers(QListWidget *list, int count);
    // Shows an engine failure in the status bar.
    void showFailure(const Status &status);
    // Shows what work that succeeded left to say in the status bar (a spare copy it could not
    // remove), or clears it.
    void showSuccess(const Status &status);
    // Enables or disables everything that starts work on the engine.
    void setControlsEnabled(bool enabled);
    // The four statistics tables, in the order they are filled.
    QList<QTableWidget *> statisticsTables() const;
    // True when no spare copies are in the way, or the engine removed them by itself, or the
    // person chose to recover or discard them and that worked (a message box then says what
    // went, where); else the action (`what`, for a message) does not go on. A failure of another
    // kind is shown, unless `actionReports`: the action, which checks the same, then says it in
    // its own words.
    bool ensureNoLeftovers(const std::string &what, bool actionReports = false);
    // Keeps what a pass of the Test tab's sort left in its files, for the "Passes" page.
    void recordPass(const PassEvent &event);
    // Writes the results as CSV to `path`; false, with the failure shown, when it cannot.
    bool writeResults(const QString &path);

    Ui::MainWindow *ui;
    File *fl;
    int sz = 0;
    QPushButton *stopButton;
    // Set to stop the engine's work; the engine reads it between passes.
    std::atomic<bool> stopFlag{false};
    bool running = false;
    bool closeWhenStopped = false;
    PassesPage *passesPage;
    ChartPage *chartPage;
    // The passes of the sort under way on the Test tab, while it records them.
    bool recordingPasses = false;
    std::vector<CycleView> recordedPasses;
    // The last benchmark run's finished rows, as the tables and the chart show them.
    std::vector<ResultRow> results;
    // The elements the Test tab's last sort started from, for the Sort Lab.
    std::vector<std::int32_t> sortedInput;
    QPointer<SortLab> lab;
};

#endif
