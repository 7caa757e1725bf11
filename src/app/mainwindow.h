#ifndef MAINWINDOW_H
#define MAINWINDOW_H

#include <QMainWindow>

class File;
class Status;
class QListWidget;
class QString;
class QTableWidget;

namespace Ui {
class MainWindow;
}

// The program's one window: the "Test" tab generates, lists and sorts a random file; Action >
// Process runs the benchmark into the four statistics tables. It owns the form and the engine.
class MainWindow : public QMainWindow {
    Q_OBJECT

public:
    explicit MainWindow(QWidget *parent = nullptr);
    ~MainWindow() override;

private slots:
    void process();
    void on_pbGenerate_clicked();
    void on_pbSort_clicked();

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

    Ui::MainWindow *ui;
    File *fl;
    int sz = 0;
};

#endif
