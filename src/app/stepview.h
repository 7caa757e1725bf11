#ifndef STEPVIEW_H
#define STEPVIEW_H

#include "steprecording.h"

#include <QString>
#include <QTimer>
#include <QWidget>

#include <cstddef>

class FileRows;

namespace Ui {
class StepView;
}

// The Sort Lab's step-by-step view: every file of a recorded sort as a row of elements, its
// sections in alternating colours, the element just moved and the elements just compared marked,
// one line that says what the step did and why, and the statistics so far. Play runs through the
// steps at the chosen speed; stepping back shows the position before, as recorded.
class StepView : public QWidget {
    Q_OBJECT

public:
    explicit StepView(QWidget *parent = nullptr);
    ~StepView() override;

    // Shows `recording` (not owned; it must outlive the view or be replaced) from its start.
    void showRecording(const StepRecording *recording);
    std::size_t position() const { return current; }
    std::size_t positions() const;
    bool isPlaying() const { return timer.isActive(); }
    // What is shown now.
    const StepRecording::State &state() const { return shown; }
    QString explanation() const;
    QString statistics() const;
    // How many steps a second Play takes at the given place of the speed control (0 to 30).
    static int stepsPerSecond(int speed);

public slots:
    void goTo(std::size_t position);
    void stepForward();
    void stepBack();
    void toStart();
    void toEnd();
    void setPlaying(bool playing);
    void togglePlaying();
    void slower();
    void faster();

signals:
    void positionChanged(std::size_t position, std::size_t positions);
    void playingChanged(bool playing);

private:
    // Shows the position `current`.
    void render();
    // The name of a file of the sort, by its number in steps.
    QString fileName(int file) const;
    // What the step that led to `state` did, and why.
    QString explain(const StepRecording::State &state) const;
    void speedChanged(int speed);

    Ui::StepView *ui;
    FileRows *rows;
    const StepRecording *recording = nullptr;
    std::size_t current = 0;
    StepRecording::State shown;
    QTimer timer;
};

#endif
