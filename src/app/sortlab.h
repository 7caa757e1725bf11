#ifndef SORTLAB_H
#define SORTLAB_H

#include "method.h"
#include "steprecording.h"

#include <QMainWindow>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class File;
class QImage;
class QLabel;

namespace Ui {
class SortLab;
}

// The Sort Lab: a window of its own that teaches the sort methods. Its input panel makes a file
// (a size and a pattern, or a copy of the current "tmp") and chooses a method; the step view
// plays that sort step by step, and the compare view measures every chosen method on the same
// files. The Lab sorts its own copies in a private temporary folder, which goes when it closes:
// it never touches the person's files. Closing it during a comparison stops that first.
class SortLab : public QMainWindow {
    Q_OBJECT

public:
    explicit SortLab(QWidget *parent = nullptr);
    ~SortLab() override;

    // The Lab's own folder.
    QString folder() const { return workFolder.path(); }
    // The method the input panel chooses.
    SortMethod chosenMethod() const;
    void setMethod(const SortMethod &method);
    // Sorts `elements` with the chosen method and shows that sort from its first step; false,
    // with the failure in the status bar, when it cannot.
    bool sortStepByStep(const std::vector<std::int32_t> &elements);
    // The recording the step view shows.
    const StepRecording &recording() const { return steps; }
    // Shows the step view at the first step of the cycle `cycle` of its sort, or the compare view.
    void showCycle(std::int64_t cycle);
    void showCompareView();
    // Saves the step view as it stands (its files, trees, table and pseudocode) as the picture
    // `path`: SVG where its name ends in ".svg", else PNG, at the view's size. False, with the
    // reason in `error`, when it cannot be written.
    bool exportStepPicture(const QString &path, QString *error = nullptr);
    // The step view as it stands, as a picture; and that picture put on the clipboard.
    QImage stepPicture();
    void copyPicture();

protected:
    void closeEvent(QCloseEvent *event) override;
    void changeEvent(QEvent *event) override;

private slots:
    void on_pbSortSteps_clicked();
    void exportChart(bool svg);
    void exportTable();
    void exportStep();
    void showMethodsHelp();
    void showAbout();

private:
    // The constructor's parts: the input panel's choices, and the player's actions, zoom and score.
    void setUpInput();
    void setUpPlayer();
    // Makes the input the panel asks for; false, with the reason shown, when it cannot.
    bool makeInput(std::vector<std::int32_t> &elements);
    // Keeps the method controls within what the chosen kind of merge allows.
    void methodChanged();
    void showMessage(const QString &text);
    // The input, the method, the speed, the zoom and the window's place, kept between starts.
    void loadSettings();
    void fitToScreen();
    void saveSettings() const;

    Ui::SortLab *ui;
    QLabel *zoomLabel = nullptr;
    QLabel *scoreLabel = nullptr;
    QTemporaryDir workFolder;
    std::unique_ptr<File> engine;
    StepRecording steps;
    bool closeWhenStopped = false;
};

#endif
