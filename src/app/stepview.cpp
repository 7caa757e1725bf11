/*
 * Draws one position of a recorded sort in several panes at once and moves between positions by
 * slider, jumps, clicks in the run tree, or a timer while playing. The position is `current`; goTo
 * and the timer's handler change it and then call render, which fetches the state there from the
 * recording and hands it to the panes, the texts and the slider. Predict mode lies on top:
 * questions are looked up by `current`, and predict judges and counts an answer before it moves
 * on, because render marks the answers it shows as seen. The recording is only pointed to, and
 * without one there is a single position, 0.
 */
#include "stepview.h"
#include "ui_stepview.h"

#include "names.h"
#include "status.h"

#include <QScrollBar>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace {

// "1 comparison", "2 comparisons".
QString count(std::int64_t n, const QString &one, const QString &many) {
    return n == 1 ? QStringLiteral("1 ") + one : QString::number(n) + " " + many;
}

// "nmsort_1", "nmsort_1 and nmsort_2", "nmsort_1 to nmsort_4".
QString fileRange(int files) {
    // auxName counts from 0 while the files' numbers in steps count from 1, so four files run from
    // auxName(0) to auxName(3).
    if (files == 1) return QString::fromStdString(auxName(0));
    return QString::fromStdString(auxName(0)) + (files == 2 ? " and " : " to ") + QString::fromStdString(auxName(files - 1));
}

// Scrolls `area` so that `rects` (of its widget, the most important first) are in sight: all of
// them if they fit, else as many of the first ones as do.
void keepVisible(QScrollArea *area, const std::vector<QRect> &rects) {
    if (rects.empty()) return;
    const int height = area->viewport()->height();
    QRect wanted = rects.front();
    // A rectangle joins only if the union stays lower than the viewport; one that does not fit is
    // skipped and later ones still get their chance. With a height of 300, a first one at 0 to 40
    // refuses one at 500 to 540 but takes one at 100 to 140.
    for (const QRect &rect : rects) {
        const QRect together = wanted.united(rect);
        if (together.height() < height) wanted = together;
    }
    // A part taller than the view shows from its top; the most important one wins where they
    // cannot all be seen.
    const auto show = [&](const QRect &rect) {
        // ensureVisible takes a point and margins around it. For a tall part the point lies half a
        // viewport below its top with half a viewport as margin: a top of 1000 in a height of 300
        // gives 1150 plus or minus 150, so 1000 to 1300 is shown. In the other case the margins
        // are half the part and a little more, capped at half the viewport so that they never ask
        // for more than it can show.
        if (rect.height() >= height)
            area->ensureVisible(rect.left() + 20, rect.top() + height / 2, 20, height / 2);
        else
            area->ensureVisible(rect.center().x(), rect.center().y(), std::min(rect.width() / 2 + 20, area->viewport()->width() / 2),
                                std::min((rect.height() + 1) / 2 + 4, height / 2));
    };
    // The order matters: the union is limited in height only and may be wider than the viewport,
    // so scrolling to its centre can leave the first rectangle out at the side. The second call
    // has the last word and brings that one back.
    show(wanted);
    show(rects.front());
}

} // namespace

StepView::StepView(QWidget *parent) : QWidget(parent), ui(new Ui::StepView) {
    ui->setupUi(this);
    ui->mainSplitter->setStretchFactor(0, 3);
    ui->mainSplitter->setStretchFactor(1, 2);
    ui->pictureSplitter->setStretchFactor(0, 2);
    ui->pictureSplitter->setStretchFactor(1, 3);
    ui->pictureSplitter->setStretchFactor(2, 3);
    ui->dataRows->setFiles({SortStep::kDataFile, SortStep::kNextVersion});
    std::vector<int> aux;
    for (int file = 1; file <= kMaxAuxFiles; ++file) aux.push_back(file);
    ui->fileRows->setFiles(aux);
    ui->machineSplitter->setStretchFactor(0, 3);
    ui->machineSplitter->setStretchFactor(1, 2);
    // The pictures and the pseudocode read left to right in every language: a file's first
    // element is on the left, and a right-to-left layout would move the punctuation of their
    // words to the wrong end.
    ui->mainSplitter->setLayoutDirection(Qt::LeftToRight);
    ui->legend->setLayoutDirection(Qt::LeftToRight);
    ui->methodSplitter->setStretchFactor(0, 3);
    ui->methodSplitter->setStretchFactor(1, 1);
    ui->methodSplitter->setStretchFactor(2, 2);

    // The panes show; their keys stay the Lab's.
    for (QScrollArea *area : {ui->dataArea, ui->scrollArea, ui->tournamentArea, ui->memoryArea, ui->runTreeArea})
        area->setFocusPolicy(Qt::NoFocus);
    ui->dataRows->setFocusPolicy(Qt::NoFocus);
    connect(ui->slPosition, &QSlider::valueChanged, this, [this](int value) { goTo(static_cast<std::size_t>(value)); });
    connect(ui->slSpeed, &QSlider::valueChanged, this, &StepView::speedChanged);
    connect(ui->runTreeView, &RunTreeView::runClicked, this, [this](std::size_t position) { goTo(position); });
    // Each tick advances by at least one step, then tests for a question at the place it reached.
    // At the last position, or without a recording, the tick stops the playing instead.
    connect(&timer, &QTimer::timeout, this, [this] {
        if (recording && current + 1 < positions()) {
            // The position the rate has reached by now; one step at a time in predict mode,
            // which stops at each question.
            const qint64 due = static_cast<qint64>(playedFrom) +
                               playClock.elapsed() * stepsPerSecond(ui->slSpeed->value()) / 1000;
            // The timer alone need not keep up with the rate, so the target comes from elapsed
            // time: started at 500 with 1000 steps a second, after 40 ms it is 540, even if the
            // last tick drew 510. The next step is the minimum, and the last position the maximum.
            std::size_t next = current + 1;
            if (!predicting && due > static_cast<qint64>(next)) next = static_cast<std::size_t>(due);
            current = std::min(next, positions() - 1);
            render();
        } else {
            setPlaying(false);
        }
        // Predict mode: Play waits at each question for the learner.
        if (pendingQuestion()) {
            // setPlaying clears resumeAfterAnswer, so the flag has to be set after this call.
            // predict reads it to start the playing again.
            setPlaying(false);
            resumeAfterAnswer = true;
        }
    });
    connect(ui->fileRows, &FileRows::clicked, this, &StepView::predict);
    connect(ui->dataRows, &FileRows::clicked, this, &StepView::predict);
    connect(ui->memoryView, &MemoryView::slotClicked, this, [this](int slot) { predict(SortStep::kMemory, slot); });
    connect(ui->pbAnswerCycles, &QPushButton::clicked, this, [this] { predictCycles(ui->sbCycles->value()); });
    ui->predictPanel->setVisible(false);
    // The slider got its first value in setupUi, before its signal was connected, so the label and
    // the timer's interval are set from it here by hand.
    speedChanged(ui->slSpeed->value());
    // The wheel with Ctrl zooms wherever the pointer is over the view, before a pane scrolls.
    for (QWidget *child : findChildren<QWidget *>()) child->installEventFilter(this);
    render();
}

// Deletes the form's structure only. The widgets it points to are children of this one and go with
// it, and the recording stays its owner's.
StepView::~StepView() { delete ui; }

// Accepts null, which brings back the invitation to choose an input. The pointer is kept, so the
// recording has to live for as long as it is shown. Everything that belongs to the previous sort
// is reset before the final render, because render reads the questions and writes to answerShown.
void StepView::showRecording(const StepRecording *newRecording) {
    setPlaying(false);
    recording = newRecording;
    current = 0;
    {
        // Without the blocker a change of the slider would call goTo, and so render, while the
        // table, the run tree and the questions still belong to the previous recording.
        const QSignalBlocker blocker(ui->slPosition);
        ui->slPosition->setRange(0, static_cast<int>(positions() - 1));
        ui->slPosition->setValue(0);
    }
    const bool replacement = recording && recording->method().runs == RunKind::Replacement;
    ui->memoryArea->setVisible(replacement);
    if (recording) ui->pseudocodeView->showMethod(recording->method());
    ui->distributionTable->showRecording(recording, fileName(SortStep::kDataFile));
    ui->runTreeView->showRecording(recording);
    // A new sort starts at the top of every picture.
    for (QScrollArea *area : {ui->dataArea, ui->scrollArea, ui->tournamentArea, ui->memoryArea, ui->runTreeArea}) {
        area->verticalScrollBar()->setValue(0);
        area->horizontalScrollBar()->setValue(0);
    }
    ui->pseudocodeView->scrollToTop();
    questions.build(recording, [this](int file) { return fileName(file); });
    right = asked = 0;
    verdict.clear();
    // -1 stands for no guess yet, as 0 counts as a guess that was given.
    cyclesGuess = -1;
    cyclesJudged = false;
    // One flag for each question, in the same order, so that a question's index finds its flag.
    // This must follow the build of the questions.
    answerShown.assign(questions.questions().size(), false);
    endShown = cyclesLate = false;
    resumeAfterAnswer = false;
    emit predictionsChanged(right, asked);
    render();
}

// One position even without a recording keeps the unsigned `positions() - 1`, used throughout, at
// 0 instead of wrapping round.
std::size_t StepView::positions() const { return recording ? recording->positions() : 1; }

// Speed 0 gives 1, 15 gives 32 (31.6 rounded) and 30 gives 1000. Rounding makes the lowest notches
// coincide: 0 and 1 both give one step a second, 2 and 3 both give two.
int StepView::stepsPerSecond(int speed) {
    // From one step a second up to a thousand, each notch about a quarter faster.
    return static_cast<int>(std::lround(std::pow(1000.0, speed / 30.0)));
}

void StepView::speedChanged(int speed) {
    const int rate = stepsPerSecond(speed);
    ui->lbSpeed->setText(rate == 1 ? tr("1 step a second") : tr("%1 steps a second").arg(rate));
    timer.setInterval(std::max(1, 1000 / rate));
    // The timer's handler multiplies all the time since the clock started by the present rate.
    // Without a restart, ten seconds played at 2 steps a second would count as 1000 steps once the
    // rate became 100.
    if (timer.isActive()) restartPlayClock();
}

// Applies a scale without touching zoomPercent or emitting a signal, so that fitToView can try
// several. It ends in render, which puts the state of the current position into every pane.
void StepView::setScale(qreal scale) {
    factor = scale;
    ui->dataRows->setScale(scale);
    ui->fileRows->setScale(scale);
    ui->tournamentView->setScale(scale);
    ui->memoryView->setScale(scale);
    ui->pseudocodeView->setScale(scale);
    ui->distributionTable->setScale(scale);
    ui->runTreeView->setScale(scale);
    ui->legend->setScale(scale);
    // The lines that say what happens, larger too, within reason beside the pictures.
    for (QLabel *label : {ui->lbExplanation, ui->lbStatistics, ui->lbPrediction}) {
        // The size starts from the view's own font and not from the label's, so that repeated
        // changes of zoom do not multiply.
        QFont larger = font();
        larger.setPointSizeF(font().pointSizeF() * std::min<qreal>(scale, 1.6));
        label->setFont(larger);
    }
    // Predict mode's verdict and question take two lines: room for both, so that the pictures
    // below do not move as they come and go.
    ui->lbPrediction->setMinimumHeight(2 * ui->lbPrediction->fontMetrics().lineSpacing());
    render();
}

// The value is clamped before the comparison, so a further zoom in at the maximum neither draws
// nor emits anything.
void StepView::setZoom(int percent) {
    percent = std::clamp(percent, kZoomMin, kZoomMax);
    if (percent == zoomPercent) return;
    zoomPercent = percent;
    setScale(percent / 100.0);
    emit zoomChanged(percent);
}

// Goes to the next multiple of kZoomStep above, also from a value between two: with a step of 10,
// 115 becomes 120 and 120 becomes 130.
void StepView::zoomIn() { setZoom((zoomPercent / kZoomStep + 1) * kZoomStep); }

// Rounds up to a multiple first and then takes one step off: with a step of 10, 115 becomes 110
// and so does 120.
void StepView::zoomOut() { setZoom((zoomPercent + kZoomStep - 1) / kZoomStep * kZoomStep - kZoomStep); }

void StepView::zoomReset() { setZoom(100); }

// Tries zooms from the largest downwards until the two panes of files fit into half the height, or
// 100 is reached whether they fit or not. It measures the real layout, which is why the view has
// to be visible.
void StepView::fitToView() {
    if (!recording || !isVisible()) return;
    // The files at their fullest: the data file and its next version once the first merge has
    // written it (or as the sort starts), the auxiliary files once the first distribution has.
    const std::vector<QString> names = fileNames();
    StepRecording::State data = recording->at(0), aux = data;
    bool merged = false, distributed = false;
    for (const StepRecording::Pass &pass : recording->passes()) {
        if (pass.phase == Phase::Merge && !merged) {
            data = recording->at(pass.position);
            merged = true;
        } else if (pass.phase == Phase::Distribute && !distributed) {
            aux = recording->at(pass.position);
            distributed = true;
        }
    }
    ui->dataRows->show(data, names);
    ui->fileRows->show(aux, names);
    // The two panes of files may take up to half of the picture's height, the
    // tournament and memory keep the rest. The lines above the pictures grow with the zoom and
    // leave the picture less: each zoom tried is laid out whole.
    int best = kZoomFitMax + kZoomStep;
    int dataPane = 0, filesPane = 0, total = 0;
    for (bool fits = false; !fits && best > 100;) {
        best -= kZoomStep;
        setScale(best / 100.0);
        // setScale has just rendered the current position into these panes, so the fullest states
        // must be shown again before their heights are measured.
        ui->dataRows->show(data, names);
        ui->fileRows->show(aux, names);
        // Forces the layout now; otherwise the sizes read below would still be those of the zoom
        // tried before.
        layout()->activate();
        const QList<int> sizes = ui->pictureSplitter->sizes();
        total = sizes.value(0) + sizes.value(1) + sizes.value(2);
        // The height the pane needs is that of its contents plus whatever surrounds the viewport,
        // which is the pane's size less the viewport's. Contents of 150 in a pane of 120 with a
        // viewport of 110 need 160.
        dataPane = ui->dataRows->minimumHeight() + sizes.value(0) - ui->dataArea->viewport()->height();
        filesPane = ui->fileRows->minimumHeight() + sizes.value(1) - ui->scrollArea->viewport()->height();
        fits = dataPane + filesPane <= total / 2;
    }
    // The panes of files as tall as they need, where they fit at all.
    // They keep those heights when the lines above change theirs or the window its size: the
    // tournament's pane takes the difference.
    if (dataPane + filesPane <= total / 2) {
        // Panes of 160 and 200 in a total of 800 pass the test (360 against 400) and leave 440 to
        // the third.
        ui->pictureSplitter->setSizes({dataPane, filesPane, total - dataPane - filesPane});
        ui->pictureSplitter->setStretchFactor(0, 0);
        ui->pictureSplitter->setStretchFactor(1, 0);
        ui->pictureSplitter->setStretchFactor(2, 1);
    }
    // Every picture at the zoom chosen, showing the position again.
    zoomPercent = best;
    // Called directly, as setZoom would return early when the zoom comes out the same as before.
    // The render inside is needed in any case: it replaces the states shown for measuring by the
    // one at the current position.
    setScale(best / 100.0);
    emit zoomChanged(best);
}

bool StepView::eventFilter(QObject *watched, QEvent *event) {
    if (event->type() == QEvent::Wheel) {
        auto *wheel = static_cast<QWheelEvent *>(event);
        // The event is swallowed even when the vertical delta is 0, so a sideways turn of the
        // wheel with Ctrl does not scroll the pane below. Without Ctrl the event goes on to its
        // widget.
        if (wheel->modifiers() & Qt::ControlModifier) {
            const int delta = wheel->angleDelta().y();
            if (delta > 0) zoomIn();
            else if (delta < 0) zoomOut();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void StepView::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    // Only the first showing sets the sizes; later ones keep what the user or fitToView has set
    // since.
    if (sized) return;
    // The panes' shares of the view, once it has its size.
    sized = true;
    // The parts are percentages of the measured sizes. The 30 and 25 for the machine splitter add
    // up to the 55 given to the main splitter's first pane: a width of 1000 gives 550 and 450, and
    // 300 and 250.
    const int across = ui->mainSplitter->width(), down = ui->pictureSplitter->height();
    ui->mainSplitter->setSizes({across * 55 / 100, across * 45 / 100});
    ui->pictureSplitter->setSizes({down * 20 / 100, down * 35 / 100, down * 45 / 100});
    ui->machineSplitter->setSizes({across * 30 / 100, across * 25 / 100});
    ui->methodSplitter->setSizes({down * 50 / 100, down * 20 / 100, down * 30 / 100});
}

void StepView::focusPicture() { ui->fileRows->setFocus(Qt::OtherFocusReason); }

// Positions past the end are cut to the last one, so callers may add to `current` freely. It
// renders even when the position stays the same, and it does not stop the playing.
void StepView::goTo(std::size_t position) {
    const std::size_t wanted = std::min(position, positions() - 1);
    const bool moved = wanted != current;
    current = wanted;
    // A move by hand while playing: the time counts from there.
    if (moved && timer.isActive()) restartPlayClock();
    render();
}

// The clock and playedFrom form a pair: the position due is playedFrom plus the elapsed time at
// the rate. Call this after `current` has changed, or the playing jumps on from the old place.
void StepView::restartPlayClock() {
    playClock.start();
    playedFrom = current;
}

void StepView::stepForward() { goTo(current + 1); }

// The position is unsigned, so 0 is tested before subtracting: wrapped round, it would be cut to
// the last position.
void StepView::stepBack() { goTo(current > 0 ? current - 1 : 0); }

void StepView::toStart() { goTo(0); }

void StepView::toEnd() { goTo(positions() - 1); }

// Needs ascending marks and goes to the first one strictly after the position. With marks 0, 40
// and 90, both 40 and 41 lead to 90, and 90 leads to the end.
void StepView::jumpForward(const std::vector<std::size_t> &marks) {
    const auto next = std::upper_bound(marks.begin(), marks.end(), current);
    goTo(next != marks.end() ? *next : positions() - 1);
}

// Goes to the last mark strictly before the position: with marks 0, 40 and 90, 41 leads to 40, but
// 40 itself leads to 0. Repeated calls therefore keep moving back instead of sticking to a mark.
void StepView::jumpBack(const std::vector<std::size_t> &marks) {
    const auto at = std::lower_bound(marks.begin(), marks.end(), current);
    goTo(at != marks.begin() ? *(at - 1) : 0);
}

void StepView::nextPass() {
    if (recording) jumpForward(recording->passStarts());
}

void StepView::previousPass() {
    if (recording) jumpBack(recording->passStarts());
}

void StepView::nextRun() {
    // A recording that lists no run starts is walked by its passes instead, so the command still
    // moves.
    if (recording) jumpForward(recording->runStarts().empty() ? recording->passStarts() : recording->runStarts());
}

void StepView::previousRun() {
    if (recording) jumpBack(recording->runStarts().empty() ? recording->passStarts() : recording->runStarts());
}

// Starts or stops the timer and emits playingChanged only when that changes something. A start at
// an open question is put off: nothing is emitted, and only resumeAfterAnswer remembers the wish.
// Any other call cancels such a wish.
void StepView::setPlaying(bool playing) {
    resumeAfterAnswer = false;
    if (playing && pendingQuestion()) {
        // The question first: Play goes on once it is answered.
        resumeAfterAnswer = true;
        return;
    }
    if (playing == timer.isActive()) return;
    if (playing && recording && current + 1 >= positions()) current = 0; // play again from the start
    if (playing) {
        // Has to follow the possible return to 0 above, as it takes `current` for the place the
        // playing counts from.
        restartPlayClock();
        timer.start();
    } else {
        timer.stop();
    }
    emit playingChanged(playing);
}

void StepView::togglePlaying() { setPlaying(!timer.isActive()); }

int StepView::speed() const { return ui->slSpeed->value(); }

// Going through the slider keeps the value in its range, and its signal updates the label, the
// interval and the play clock.
void StepView::setSpeed(int speed) { ui->slSpeed->setValue(speed); }

// Three notches are a factor of about two, since 1000 to the power 3/30 is 1.995; slower roughly
// halves the rate and faster doubles it, rounding aside.
void StepView::slower() { ui->slSpeed->setValue(ui->slSpeed->value() - 3); }

void StepView::faster() { ui->slSpeed->setValue(ui->slSpeed->value() + 3); }

QString StepView::explanation() const { return ui->lbExplanation->text(); }

QString StepView::predictionText() const { return ui->lbPrediction->text(); }

void StepView::setPredicting(bool on) {
    predicting = on;
    resumeAfterAnswer = false;
    ui->predictPanel->setVisible(on);
    // Switched on in the middle of playing, at a question, the mode stops the timer. The playing
    // does not go on by itself after this answer, since resumeAfterAnswer stays false.
    if (on && timer.isActive() && pendingQuestion()) setPlaying(false);
    updatePrediction();
}

const Predictions::Question *StepView::pendingQuestion() const {
    if (!predicting || !recording) return nullptr;
    return questions.at(current);
}

// Judges a click against the question at the current position, updates the score, then moves to
// the position that shows the answer. Clicks without a pending question do nothing. A negative
// place means a click beside the elements.
void StepView::predict(int file, std::int64_t place) {
    const Predictions::Question *question = pendingQuestion();
    // A click on an element answers either kind; one on a row beside its elements, a file only.
    if (!question || (question->kind == Predictions::Kind::Element && place < 0)) return;
    const Predictions::Verdict judged = questions.judge(*question, file, place);
    // The question's index comes from its address, which requires pendingQuestion to return a
    // pointer into this very vector and not to a copy.
    const std::size_t index = static_cast<std::size_t>(question - questions.questions().data());
    // Answered again after stepping back, or after its step was seen: judged, but not counted.
    const bool counted = !answerShown[index];
    answerShown[index] = true;
    asked += counted;
    right += counted && judged.right;
    verdict = counted ? judged.text : judged.text + tr(" Not counted: this step had been shown already.");
    verdictAt = question->answer;
    const bool resume = resumeAfterAnswer;
    emit predictionsChanged(right, asked);
    goTo(question->answer);
    // Not at the last position, where setPlaying would begin again from the start. If the new
    // position asks a question too, setPlaying does not start the timer but waits for that answer.
    if (resume && current + 1 < positions()) setPlaying(true);
}

// Takes one guess for each recording, and only at the start. It is judged later, when
// updatePrediction runs at the last position.
void StepView::predictCycles(int cycles) {
    if (!predicting || !recording || current != 0 || cyclesGuess >= 0) return;
    cyclesGuess = cycles;
    // The end has been seen: the count is told, but not counted.
    cyclesLate = endShown;
    // Marking it as judged already keeps updatePrediction from adding it to the score when the end
    // is shown again.
    if (cyclesLate) cyclesJudged = true;
    updatePrediction();
}

// Writes up to two lines: the last verdict while it applies, then the first case below that fits.
// It also has a lasting effect, as it scores the guess of cycles when the last position is
// reached.
void StepView::updatePrediction() {
    if (!predicting) return;
    QStringList lines;
    // The verdict stays in sight from the step it explains up to the next question.
    if (!verdict.isEmpty() && current >= verdictAt) {
        const auto &all = questions.questions();
        // The verdict lasts up to the first question asked at or after verdictAt, that position
        // included. With verdictAt at 12 and the next question at 20 it shows from 12 to 20, and
        // with no further question up to the end. Stepping back before 12 hides it, and coming
        // forward again brings it back.
        const auto next = std::find_if(all.begin(), all.end(), [&](const Predictions::Question &q) { return q.ask >= verdictAt; });
        if (current <= (next != all.end() ? next->ask : positions() - 1)) lines << verdict;
    }
    const bool asking = recording && current == 0 && cyclesGuess < 0;
    ui->sbCycles->setVisible(asking);
    ui->pbAnswerCycles->setVisible(asking);
    if (!recording) {
        lines << tr("Predict mode: choose an input and a method, then Sort step by step.");
    } else if (asking) {
        lines << (recording->method().merge == MergeKind::Polyphase
                      ? tr("Predict: how many phases will this sort take?")
                      : tr("Predict: how many cycles will this sort take?"));
    } else if (current + 1 == positions()) {
        const std::int64_t taken = questions.passesTaken();
        // updatePrediction runs on each render, so cyclesJudged ensures that coming back to the
        // end does not count the same guess twice.
        if (!cyclesJudged && cyclesGuess >= 0) {
            cyclesJudged = true;
            ++asked;
            right += cyclesGuess == taken;
            emit predictionsChanged(right, asked);
        }
        QString result = tr("The sort took %1").arg(questions.passWord(taken));
        if (cyclesGuess >= 0)
            result += (cyclesGuess == taken ? tr("; you said %1: right.").arg(cyclesGuess)
                                            : tr("; you said %1.").arg(cyclesGuess)) +
                      (cyclesLate ? tr(" Not counted: the end had been shown already.") : QString());
        else
            result += ".";
        lines << result + " " + questions.formula();
    } else if (const Predictions::Question *question = pendingQuestion()) {
        lines << questions.prompt(*question);
    } else if (current == 0 && cyclesGuess >= 0) {
        lines << tr("You said %1. Play, or Step Forward, to see.").arg(questions.passWord(cyclesGuess));
    }
    ui->lbPrediction->setText(lines.join("\n"));
}

QString StepView::statistics() const { return ui->lbStatistics->text(); }

// Numbers other than the three special ones are taken for auxiliary files, which count from 1
// here: file 1 is auxName(0). The data file shows only its base name, escaped, and has a default
// name while there is no recording.
QString StepView::fileName(int file) const {
    if (file == SortStep::kDataFile)
        return QString::fromStdString(escapedName(baseNameOf(recording ? recording->dataName() : kDataName)));
    if (file == SortStep::kNextVersion) return QString::fromLatin1(kSpareName);
    if (file == SortStep::kMemory) return tr("memory");
    return QString::fromStdString(auxName(file - 1));
}

// The index of a name is the file's number in steps, so the panes can look it up directly. The
// loop includes kMemory itself.
std::vector<QString> StepView::fileNames() const {
    std::vector<QString> names;
    for (int file = 0; file <= SortStep::kMemory; ++file) names.push_back(fileName(file));
    return names;
}

// Needs a recording. In a polyphase sort cycle 0 is the single distribution and the later numbers
// are phases; a balanced sort goes through both a distribution and a merge in each cycle, so there
// the phase is named as well.
QString StepView::statisticsOf(const StepRecording::State &state) const {
    const bool polyphase = recording->method().merge == MergeKind::Polyphase;
    const QString pass = state.cycle == 0 && polyphase ? tr("distribution")
                         : polyphase                   ? tr("phase %1").arg(state.cycle)
                                                       : tr("cycle %1, %2")
                                                             .arg(state.cycle)
                                                             .arg(state.phase == Phase::Distribute ? tr("distribution")
                                                                                                   : tr("merge"));
    return QStringList({current == 0 ? tr("before the first pass") : pass,
                        count(state.compares, tr("comparison"), tr("comparisons")),
                        count(state.reads, tr("read pass"), tr("read passes")),
                        count(state.elementsRead, tr("element read"), tr("elements read")),
                        tr("%1 written").arg(state.elementsWritten)})
        .join(" · ");
}

// Brings everything on show into line with `current`. It fetches the state first, marks what has
// now been seen, fills the panes and texts, and scrolls and updates the prediction last, as these
// two depend on what came before.
void StepView::render() {
    const std::vector<QString> names = fileNames();
    if (!recording) {
        shown = StepRecording::State();
        ui->lbExplanation->setText(tr("Choose an input and a method, then Sort step by step."));
        ui->lbStatistics->clear();
        ui->lbPosition->clear();
        ui->dataRows->show(shown, names);
        ui->fileRows->show(shown, names);
        ui->tournamentView->show(shown, names, false);
        ui->memoryView->show(shown, false);
        ui->pseudocodeView->showLine(Line::None);
        updatePrediction();
        return;
    }
    shown = recording->at(current);
    // The steps seen, predict mode or not, answer their questions.
    const auto &all = questions.questions();
    // The binary search relies on the questions being in ascending order of their answers'
    // positions.
    const auto answered = std::lower_bound(all.begin(), all.end(), current,
                                           [](const Predictions::Question &q, std::size_t p) { return q.answer < p; });
    // Only the position landed on counts as seen: a jump from 10 to 50 leaves a question answered
    // at 30 open, and it still counts.
    if (answered != all.end() && answered->answer == current) answerShown[static_cast<std::size_t>(answered - all.begin())] = true;
    // predictCycles reads this, so a guess made after going to the end and back is known to be
    // late.
    if (current + 1 == positions()) endShown = true;
    ui->dataRows->show(shown, names);
    ui->fileRows->show(shown, names);
    ui->tournamentView->show(shown, names, !recording->stepByStep());
    ui->memoryView->show(shown, !recording->stepByStep() && recording->method().runs == RunKind::Replacement);
    ui->pseudocodeView->showLine(shown.line);
    ui->distributionTable->showPosition(current);
    ui->runTreeView->showPosition(current);
    ui->lbExplanation->setText(explain(shown));
    ui->lbStatistics->setText(statisticsOf(shown));
    ui->lbPosition->setText(recording->stepByStep() ? tr("%1 of %2").arg(current).arg(positions() - 1)
                                                    : tr("pass %1 of %2").arg(current).arg(positions() - 1));
    {
        // The slider's signal calls goTo, which renders; the blocker keeps setting the slider here
        // from starting a second render within this one.
        const QSignalBlocker blocker(ui->slPosition);
        ui->slPosition->setValue(static_cast<int>(current));
    }
    // The areas to scroll to are asked of the panes, so they must have taken the new state
    // already.
    keepInSight();
    updatePrediction();
    emit positionChanged(current, positions());
}

// A null rectangle means a pane has nothing in focus, and its scroll position is left as it is.
void StepView::keepInSight() {
    keepVisible(ui->dataArea, ui->dataRows->areasInPlay());
    keepVisible(ui->scrollArea, ui->fileRows->areasInPlay());
    if (const QRect area = ui->tournamentView->focusArea(); !area.isNull()) keepVisible(ui->tournamentArea, {area});
    if (const QRect area = ui->memoryView->focusArea(); !area.isNull()) keepVisible(ui->memoryArea, {area});
    if (const QRect area = ui->runTreeView->nodeRect(ui->runTreeView->focusNode()); !area.isNull())
        keepVisible(ui->runTreeArea, {area});
}

// Serves the start of either kind of recording, and the later positions of one made pass by pass.
// The total at the start is read from the first row, the data file's, and taken as 0 if there are
// no rows.
QString StepView::explainWithoutStep(const StepRecording::State &state) const {
    if (current == 0) {
        const std::int64_t total = state.rows.empty() ? 0 : state.rows.front().total;
        if (!recording->stepByStep())
            return tr("The file holds %1, more than can be shown one by one: the sort goes pass by pass, each file "
                      "with its first elements.")
                .arg(count(total, tr("element"), tr("elements")));
        return tr("The file as it is: %1 in sections of alternating colours. Press Play, or Step Forward.")
            .arg(count(total, tr("element"), tr("elements")));
    }
    return state.phase == Phase::Distribute ? tr("A distribution has written its files.")
                                            : tr("A merge has written its file.");
}

QString StepView::explainPassStart(const SortStep &step) const {
    const SortMethod &method = recording->method();
    const bool polyphase = method.merge == MergeKind::Polyphase;
    if (step.phase == Phase::Distribute) {
        const QString files = fileRange(method.ways);
        QString text;
        if (polyphase)
            text = tr("The distribution begins: %1 is read once, and its runs are spread over %2 as the perfect "
                      "distribution says.")
                       .arg(fileName(0), files);
        else
            text = tr("Cycle %1 begins with a distribution: %2 is read from its start, and its runs go to %3 in turn.")
                       .arg(step.cycle)
                       .arg(fileName(0), files);
        // The first distribution has cycle 0 in a polyphase sort and 1 in a balanced one, so this
        // test adds the sentence to that one and not to the distributions of later cycles.
        if (method.runs == RunKind::Replacement && step.cycle <= 1)
            text += tr(" Its elements pass through memory, which makes the runs.");
        return text;
    }
    QStringList held;
    // Entries are indexed by file number, and 0, the data file, is no input of a merge. Polyphase
    // leaves out files without runs, while a balanced merge names them with 0 runs. A missing
    // entry for dummies counts as none.
    for (std::size_t f = 1; f < step.fileRuns.size(); ++f) {
        const std::int64_t dummies = f < step.fileDummies.size() ? step.fileDummies[f] : 0;
        if (step.fileRuns[f] == 0 && polyphase) continue;
        QString runs = count(step.fileRuns[f], tr("run"), tr("runs"));
        if (dummies > 0) runs += tr(" (%1 dummy)").arg(dummies);
        held << tr("%1 %2").arg(fileName(static_cast<int>(f)), runs);
    }
    return polyphase ? tr("Phase %1 begins. Its inputs hold %2.").arg(step.cycle).arg(held.join(", "))
                     : tr("The merge of cycle %1 begins: %2 are read from their start. They hold %3.")
                           .arg(step.cycle)
                           .arg(fileRange(method.ways), held.join(", "));
}

QString StepView::explainLevel(const SortStep &step) const {
    QStringList targets;
    std::int64_t dummies = 0;
    // Files without runs at this level are no targets. Runs of 3 and 2 with one dummy each read as
    // "3, 2" runs, 2 of them dummy. fileDummies has to reach as far as the last file with runs.
    for (std::size_t f = 1; f < step.fileRuns.size(); ++f) {
        if (step.fileRuns[f] == 0) continue;
        targets << QString::number(step.fileRuns[f]);
        dummies += step.fileDummies[f];
    }
    if (step.level <= 1)
        return tr("The perfect distribution starts at level 1: each of %1 is to get one run.")
            .arg(fileRange(recording->method().ways));
    return tr("No dummy run is left to replace: the distribution goes up to level %1. The files are now to "
              "hold %2 runs, %3 of them dummy until runs take their place.")
        .arg(step.level)
        .arg(targets.join(", "))
        .arg(dummies);
}

QString StepView::explainRunStart(const StepRecording::State &state, const Told &told) const {
    const SortStep &step = state.step;
    const QString &a = told.a, &to = told.to;
    QString text;
    if (step.phase == Phase::Distribute) {
        // Only a run after the first has one ending before it. With step.run at 3 the text says
        // that run 2 ends and that the winner, frozen until now, opens run 3.
        if (step.file == SortStep::kMemory && step.run > 1)
            text = tr("Run %1 ends: the winner, %2, belongs to run %3; it was frozen while run %1 was written. Run %3 "
                      "begins and goes to %4.")
                       .arg(step.run - 1)
                       .arg(a)
                       .arg(step.run)
                       .arg(to);
        else
            text = tr("Run %1 begins with %2 and goes to %3.").arg(step.run).arg(a, to);
        if (state.afterJoin) text += tr(" The run before it joined the last one there, so this one goes there too.");
        return text;
    }
    // `only` keeps the name of the last input present, so it is meaningful just when there is one.
    // In that case there is nothing to compare, and the text speaks of copying.
    QStringList heads;
    int present = 0;
    QString only;
    for (const SortStep::Head &head : step.inputs) {
        if (!head.present) continue;
        ++present;
        only = fileName(head.file);
        heads << tr("%1 (starting with %2)").arg(fileName(head.file)).arg(head.value);
    }
    if (present <= 1)
        return tr("Merge %1 of this pass: only %2 has a section left, and it is copied to %3.")
            .arg(step.run)
            .arg(only.isEmpty() ? tr("no input") : only, to);
    return tr("Merge %1 of this pass begins: the current sections of %2 are merged into one run of %3.")
        .arg(step.run)
        .arg(heads.join(", "), to);
}

// A move goes from `file` to `otherFile`. Memory as the target is a read into a slot and returns
// early; memory as the source is a winner leaving for its run. Otherwise a node other than 0 marks
// the winner of a merge's tournament, and node 0 a plain copy. For the winners, `outcome` says
// that nothing follows: no element for the slot, or none in the section.
QString StepView::explainMove(const StepRecording::State &state, const Told &told) const {
    const SortStep &step = state.step;
    const QString &a = told.a, &from = told.from, &to = told.to;
    if (step.otherFile == SortStep::kMemory)
        return state.line == Line::ReplFill
                   ? tr("%1 is read from %2 into slot %3 of memory, for run 1.").arg(a, from).arg(step.otherPlace)
                   : tr("%1 is read from %2 into slot %3, the place of the winner.").arg(a, from).arg(step.otherPlace);
    QString text;
    if (step.file == SortStep::kMemory) {
        text = tr("The winner, %1, goes from slot %2 of memory to %3, in run %4.")
                   .arg(a)
                   .arg(step.place)
                   .arg(to)
                   .arg(step.run);
        if (step.outcome) text += tr(" The data file has no more elements: the slot stays empty.");
    } else if (step.node != 0) {
        text = tr("The winner, %1, moves from %2 to %3.").arg(a, from, to);
        if (step.outcome) text += tr(" It was the last of its section: the leaf of %1 is left empty.").arg(from);
    } else {
        text = tr("%1 moves from %2 to %3.").arg(a, from, to);
    }
    return text;
}

// The first value is `a` and the other `b`. In the tests of order `outcome` means that a >= b, but
// in the two kinds of match it means that `a` wins, so there the winner is read from it and not
// worked out from the values.
QString StepView::explainCompare(const SortStep &step, const Told &told) const {
    const QString &a = told.a, &b = told.b, &from = told.from, &to = told.to;
    switch (step.reason) {
    case SortStep::Reason::SectionGoesOn:
        // The same test is worded differently when it is not counted: it then also decides whether
        // the leaf of that input gets another player or is left empty.
        if (step.counted)
            return step.outcome ? tr("%1 >= %2: the section in %3 goes on.").arg(a, b, from)
                                : tr("%1 < %2: a section of %3 ends here.").arg(a, b, from);
        return step.outcome ? tr("%1 >= %2: the section in %3 goes on, so %1 is its leaf's next player; the "
                                 "tournament does not count this test.")
                                  .arg(a, b, from)
                            : tr("%1 < %2: the section in %3 ends, so its leaf is left empty; the tournament "
                                 "does not count this test.")
                                  .arg(a, b, from);
    case SortStep::Reason::JoinTest:
        return step.outcome ? tr("%1 >= %2: this run would join the last one of %3, so the run after it goes "
                                 "there too.")
                                  .arg(a, b, to)
                            : tr("%1 < %2: the run goes to %3 as a run of its own.").arg(a, b, to);
    case SortStep::Reason::Choice: {
        const QString winner = step.outcome ? a : b, winnerFile = step.outcome ? from : to;
        if (step.value == step.otherValue)
            return tr("Match at node %1: %2 from %3 against %4 from %5, equal: the one from %6, the input that comes "
                      "first in this merge's order, goes first.")
                .arg(step.node)
                .arg(a, from, b, to, winnerFile);
        return tr("Match at node %1: %2 from %3 against %4 from %5: %6 is smaller and goes first.")
            .arg(step.node)
            .arg(a, from, b, to, winner);
    }
    // The texts follow the order of precedence: run, then value, then slot. So 50 for run 2 beats
    // 10 for run 3, and equal values of one run are decided by the lower slot.
    case SortStep::Reason::Tournament: {
        const QString winner = step.outcome ? a : b;
        if (step.run != step.otherRun)
            return tr("Match at node %1: %2 for run %3 against %4 for run %5: the smaller run goes first, so %6 "
                      "does.")
                .arg(step.node)
                .arg(a)
                .arg(step.run)
                .arg(b)
                .arg(step.otherRun)
                .arg(winner);
        if (step.value != step.otherValue)
            return tr("Match at node %1: %2 and %3, both for run %4: the smaller value, %5, goes first.")
                .arg(step.node)
                .arg(a, b)
                .arg(step.run)
                .arg(winner);
        return tr("Match at node %1: %2 in slot %3 and %4 in slot %5, both for run %6: equal, so the lower slot, "
                  "%7, goes first.")
            .arg(step.node)
            .arg(a)
            .arg(step.place)
            .arg(b)
            .arg(step.otherPlace)
            .arg(step.run)
            .arg(std::min(step.place, step.otherPlace));
    }
    // step.run is the run the new element is given. When it fails, otherRun is the run it could
    // not join: 35 after 40 in run 1 is frozen, with otherRun 1 and run 2.
    case SortStep::Reason::RunTest:
        return step.outcome ? tr("%1 >= %2: %1 can follow %2, so it joins run %3.").arg(a, b).arg(step.run)
                            : tr("%1 < %2: %1 cannot follow %2 in run %3, so it is frozen for run %4.")
                                  .arg(a, b)
                                  .arg(step.otherRun)
                                  .arg(step.run);
    }
    return QString();
}

QString StepView::explain(const StepRecording::State &state) const {
    if (!state.hasStep) return explainWithoutStep(state);
    const SortStep &step = state.step;
    // `from` and `to` are simply the names of `file` and `otherFile`. Only a move gives them a
    // direction; in a comparison they are the places of the two values, and for WriteStart `from`
    // is the file being written.
    const Told told = {QString::number(step.value), QString::number(step.otherValue), fileName(step.file),
                       fileName(step.otherFile)};
    QString text;
    switch (step.kind) {
    case SortStep::Kind::PassStart: text = explainPassStart(step); break;
    case SortStep::Kind::WriteStart: text = tr("A pass begins to write %1 from its start.").arg(told.from); break;
    case SortStep::Kind::Level: text = explainLevel(step); break;
    case SortStep::Kind::RunStart: text = explainRunStart(state, told); break;
    // With n leaves the inner nodes are 1 to n - 1 and the leaves n to 2n - 1. For 4 leaves the
    // matches run through nodes 3, 2 and 1, so a node's children are settled before it is played.
    case SortStep::Kind::Tournament:
        if (step.phase == Phase::Distribute)
            text = tr("Memory holds what it can: its tournament of %1 is played, from node %2 down to node 1.")
                       .arg(count(step.leaves, tr("slot"), tr("slots")))
                       .arg(step.leaves - 1);
        else
            text = tr("A tournament of %1 inputs chooses: leaf %1 + i holds the head of input i, and the matches are "
                      "played from node %2 down to node 1.")
                       .arg(step.leaves)
                       .arg(step.leaves - 1);
        break;
    case SortStep::Kind::Move: text = explainMove(state, told); break;
    case SortStep::Kind::Compare: text = explainCompare(step, told); break;
    case SortStep::Kind::Dummy:
        text = step.outcome ? tr("Every input gives a dummy run, so %1 gets a dummy run: nothing is written.").arg(told.from)
                            : tr("%1 gives a dummy run: the perfect distribution counted a run there that the data "
                                 "file did not have.")
                                  .arg(told.from);
        break;
    case SortStep::Kind::Replace:
        // At the last position this replacement ends the sort. It returns at once because its text
        // already says that the pass ends, which the line after the switch would otherwise repeat.
        if (current + 1 == positions())
            return tr("The next version takes the place of %1: the pass ends, and %1 is sorted.").arg(fileName(0));
        text = tr("The next version, with fewer and longer runs, takes the place of %1 in one step.").arg(fileName(0));
        break;
    }
    if (state.passEnded) text += tr(" The pass ends.");
    return text;
}
