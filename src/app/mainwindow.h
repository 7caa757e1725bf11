#ifndef MAINWINDOW_H
#define MAINWINDOW_H

#include <QMainWindow>

#include <atomic>
#include <string>

class File;
class Status;
class QListWidget;
class QPushButton;
class QString;
class QTableWidget;

namespace Ui {
class MainWindow;
}

// The program's one window: the "Test" tab generates, lists and sorts a random file; Action >
// Process runs the benchmark into the four statistics tables. It owns the form and the engine.
// While a benchmark runs, the Stop button in the status bar (or Esc) stops it, and closing the
// window stops it before the window goes.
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

private:
    // Empties the four statistics tables and gives them their labels and column widths.
    void configureUi();
    // Appends at most `count` numbers of the data file to `list`, stopping at its end.
    void listNumbers(QListWidget *list, int count);
    // Shows an engine failure in the status bar.
    void showFailure(const Status &status);
    // Enables or disables everything that starts work on the engine.
    void setControlsEnabled(bool enabled);
    // The four statistics tables, in the order they are filled.
    QList<QTableWidget *> statisticsTables() const;
    // True when no auxiliary files are left over, or the person chose to discard them; else
    // the action (`what`, for a message) does not go on: they were recovered, the person
    // cancelled, or something that no sort made stands under their names.
    bool ensureNoLeftovers(const std::string &what);

    Ui::MainWindow *ui;
    File *fl;
    int sz = 0;
    QPushButton *stopButton;
    // Set to stop the engine's work; the engine reads it between passes.
    std::atomic<bool> stopFlag{false};
    bool running = false;
    bool closeWhenStopped = false;
};

#endif
