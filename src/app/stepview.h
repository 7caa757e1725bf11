#ifndef STEPVIEW_H
#define STEPVIEW_H

#include "prediction.h"
#include "steprecording.h"

#include <QString>
#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>

#include <cstddef>
#include <vector>

namespace Ui {
class StepView;
}

// The Sort Lab's step-by-step view of a recorded sort. Every file as a row of elements, its
// sections in alternating fills, the element just moved and those just compared outlined; the
// tournament the step plays and replacement selection's memory; the method's pseudocode with the
// step's line lit; the runs each file holds pass by pass, and the tree of runs; a legend; one line
// that says what the step did and why, and the statistics so far, this step included. Play runs
// through the steps at the chosen speed; stepping back shows the position before, as recorded;
// the sort can be walked pass by pass and run by run. Everything shown comes from the steps the
// engine reported. One scale factor sizes every picture and its text.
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
    int speed() const;
    void setSpeed(int speed);
    // Sizes every picture and its text by `scale` (1: as designed).
    void setScale(qreal scale);
    qreal scale() const { return factor; }
    // The zoom, in percent of the designed size: from kZoomMin to kZoomMax, by kZoomStep.
    static constexpr int kZoomMin = 50, kZoomMax = 400, kZoomStep = 10;
    int zoom() const { return zoomPercent; }
    void setZoom(int percent);
    // Chooses the largest zoom, from 100 % up to kZoomFitMax, at which the files at their
    // fullest (the data file and its next version after the first merge, the auxiliary files
    // after the first distribution) fit in half of the picture's height, and gives
    // their panes the heights they need, the tournament's the rest (the view must be shown to
    // know its panes' sizes).
    static constexpr int kZoomFitMax = 250;
    void fitToView();
    // Gives the keyboard focus to the picture of the files, where every key is the Lab's.
    void focusPicture();

    // Predict mode: before each step where something moves, the view waits for the learner to
    // click what moves (Play pauses there; Step Forward goes on without an answer), judges the
    // click, says why and plays the step. Before the first step it asks how many cycles (or
    // phases) the sort will take, and answers at the end beside the method's formula.
    void setPredicting(bool on);
    bool isPredicting() const { return predicting; }
    const Predictions &predictions() const { return questions; }
    // The question waiting at the position shown, or null.
    const Predictions::Question *pendingQuestion() const;
    int predictionsRight() const { return right; }
    int predictionsAsked() const { return asked; }
    QString predictionText() const;

public slots:
    void goTo(std::size_t position);
    void stepForward();
    void stepBack();
    void toStart();
    void toEnd();
    // To the start of the next or previous pass (distribution, merge or phase), or run.
    void nextPass();
    void previousPass();
    void nextRun();
    void previousRun();
    void setPlaying(bool playing);
    void togglePlaying();
    void slower();
    void faster();
    void zoomIn();
    void zoomOut();
    void zoomReset();
    // The learner's answer to the question waiting: the element at `place` of `file` (-1: the
    // file's row), or the number of cycles.
    void predict(int file, std::int64_t place);
    void predictCycles(int cycles);

signals:
    void positionChanged(std::size_t position, std::size_t positions);
    void playingChanged(bool playing);
    void zoomChanged(int percent);
    void predictionsChanged(int right, int asked);

protected:
    void showEvent(QShowEvent *event) override;
    // Ctrl+wheel anywhere over the view zooms it.
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // Shows the position `current`.
    void render();
    // The name of a file of the sort, by its number in steps; the names of all of them.
    QString fileName(int file) const;
    std::vector<QString> fileNames() const;
    // What the step that led to `state` did, and why.
    QString explain(const StepRecording::State &state) const;
    // The parts of explain: before any step; and per kind of step, with the step's two values and
    // the names of its two files.
    struct Told {
        QString a, b, from, to;
    };
    QString explainWithoutStep(const StepRecording::State &state) const;
    QString explainPassStart(const SortStep &step) const;
    QString explainLevel(const SortStep &step) const;
    QString explainRunStart(const StepRecording::State &state, const Told &told) const;
    QString explainMove(const StepRecording::State &state, const Told &told) const;
    QString explainCompare(const SortStep &step, const Told &told) const;
    QString statisticsOf(const StepRecording::State &state) const;
    // Shows predict mode's question, verdict or result for the position shown.
    void updatePrediction();
    // Keeps the parts of the step in sight in each picture.
    void keepInSight();
    void speedChanged(int speed);
    void restartPlayClock();
    // The first of `marks` after the current position, or the last before it.
    void jumpForward(const std::vector<std::size_t> &marks);
    void jumpBack(const std::vector<std::size_t> &marks);

    Ui::StepView *ui;
    const StepRecording *recording = nullptr;
    std::size_t current = 0;
    StepRecording::State shown;
    QTimer timer;
    // While playing: since when, from which position, so that a rate faster than the pictures
    // can be drawn keeps to time by passing over steps.
    QElapsedTimer playClock;
    std::size_t playedFrom = 0;
    qreal factor = 1.0;
    int zoomPercent = 100;
    Predictions questions;
    bool predicting = false;
    // Play paused at a question, to go on once it is answered.
    bool resumeAfterAnswer = false;
    int right = 0, asked = 0;
    // The verdict on the last answer, and the position it was given for.
    QString verdict;
    std::size_t verdictAt = 0;
    // The learner's count of cycles (-1: none given), and whether the end has judged it.
    int cyclesGuess = -1;
    bool cyclesJudged = false;
    // Which questions' steps have been shown (answered, played or stepped past), and whether the
    // end has been: an answer given once its step has been seen says right or wrong but does not
    // count in the score.
    std::vector<bool> answerShown;
    bool endShown = false, cyclesLate = false;
    bool sized = false;
};

#endif
