#include "stepview.h"
#include "ui_stepview.h"

#include "names.h"
#include "status.h"

#include <QFontMetrics>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>

#include <algorithm>
#include <cmath>

// The rows of elements of a state, wrapped to the width they are given; each row headed by its
// file's name and what it holds.
class FileRows : public QWidget {
public:
    explicit FileRows(QWidget *parent = nullptr) : QWidget(parent) {
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::MinimumExpanding);
    }

    void show(const StepRecording::State &newState, const std::vector<QString> &names) {
        state = newState;
        headings = names;
        layOut(width());
        update();
    }
    // Where the first mark lies, to scroll to.
    QRect markedArea() const { return marked; }

protected:
    void resizeEvent(QResizeEvent *event) override {
        QWidget::resizeEvent(event);
        layOut(width());
    }
    void paintEvent(QPaintEvent *) override;

private:
    struct Box {
        QRect rect;
        std::size_t row;
        std::size_t index;
    };
    // Places every element's box for a width; sets the height the rows need.
    void layOut(int width);

    static constexpr int kBoxHeight = 22;
    static constexpr int kGap = 3;
    StepRecording::State state;
    std::vector<QString> headings;
    std::vector<Box> boxes;
    std::vector<QRect> headingRects;
    QRect marked;
};

void FileRows::layOut(int width) {
    boxes.clear();
    headingRects.clear();
    const QFontMetrics metrics(font());
    const int usable = std::max(120, width - 2 * kGap);
    int y = kGap;
    for (std::size_t r = 0; r < state.rows.size(); ++r) {
        const StepRecording::Row &row = state.rows[r];
        headingRects.push_back(QRect(kGap, y, usable, metrics.height() + 4));
        y += metrics.height() + 6;
        int x = kGap;
        for (std::size_t i = 0; i < row.elements.size(); ++i) {
            const int boxWidth = metrics.horizontalAdvance(QString::number(row.elements[i])) + 10;
            if (x + boxWidth > usable && x > kGap) {
                x = kGap;
                y += kBoxHeight + kGap;
            }
            boxes.push_back({QRect(x, y, boxWidth, kBoxHeight), r, i});
            x += boxWidth + kGap;
        }
        y += kBoxHeight + 3 * kGap;
    }
    setMinimumHeight(y);
}

void FileRows::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    painter.fillRect(rect(), palette().base());
    // Neighbouring sections in two colours, elements a pass has read already paled.
    const QColor sectionColours[2] = {QColor(0xcf, 0xe2, 0xff), QColor(0xff, 0xdc, 0xbc)};
    for (std::size_t r = 0; r < state.rows.size() && r < headings.size(); ++r) {
        painter.setPen(palette().color(QPalette::Text));
        QFont bold = font();
        bold.setBold(true);
        painter.setFont(bold);
        painter.drawText(headingRects[r], Qt::AlignLeft | Qt::AlignVCenter, headings[r]);
    }
    painter.setFont(font());
    marked = QRect();
    std::size_t previousRow = static_cast<std::size_t>(-1);
    int section = 0;
    for (const Box &box : boxes) {
        const StepRecording::Row &row = state.rows[box.row];
        const bool memory = row.file == SortStep::kMemory;
        if (box.row != previousRow) {
            previousRow = box.row;
            section = 0;
        } else if (!memory && row.elements[box.index] < row.elements[box.index - 1]) {
            section ^= 1;
        }
        const bool empty = memory && !row.filled[box.index];
        const bool read = !memory && static_cast<std::int64_t>(box.index) < row.taken && !row.writing;
        QColor fill = memory ? QColor(0xe8, 0xf5, 0xe9) : sectionColours[section];
        if (read) fill = fill.lighter(112);
        if (!empty) painter.fillRect(box.rect, fill);
        painter.setPen(QPen(QColor(0x90, 0x90, 0x90), 1, empty ? Qt::DashLine : Qt::SolidLine));
        painter.drawRect(box.rect.adjusted(0, 0, -1, -1));
        if (!empty) {
            painter.setPen(read ? QColor(0x9a, 0x9a, 0x9a) : palette().color(QPalette::Text));
            painter.drawText(box.rect, Qt::AlignCenter, QString::number(row.elements[box.index]));
        }
        for (const StepRecording::Mark &mark : state.marks) {
            if (mark.file != row.file || mark.place != static_cast<std::int64_t>(box.index)) continue;
            painter.setPen(QPen(mark.moved ? QColor(0x1b, 0x8a, 0x3a) : QColor(0xe0, 0x7b, 0x00), 3));
            painter.drawRect(box.rect.adjusted(1, 1, -2, -2));
            if (marked.isNull()) marked = box.rect;
        }
    }
}

StepView::StepView(QWidget *parent) : QWidget(parent), ui(new Ui::StepView) {
    ui->setupUi(this);
    rows = new FileRows;
    rows->setObjectName("fileRows");
    ui->scrollArea->setWidget(rows);
    connect(ui->slPosition, &QSlider::valueChanged, this, [this](int value) { goTo(static_cast<std::size_t>(value)); });
    connect(ui->slSpeed, &QSlider::valueChanged, this, &StepView::speedChanged);
    connect(&timer, &QTimer::timeout, this, [this] {
        if (recording && current + 1 < positions())
            goTo(current + 1);
        else
            setPlaying(false);
    });
    speedChanged(ui->slSpeed->value());
    render();
}

StepView::~StepView() { delete ui; }

void StepView::showRecording(const StepRecording *newRecording) {
    setPlaying(false);
    recording = newRecording;
    current = 0;
    const QSignalBlocker blocker(ui->slPosition);
    ui->slPosition->setRange(0, static_cast<int>(positions() - 1));
    ui->slPosition->setValue(0);
    render();
}

std::size_t StepView::positions() const { return recording ? recording->positions() : 1; }

int StepView::stepsPerSecond(int speed) {
    // From one step a second up to a thousand, each notch about a quarter faster.
    return static_cast<int>(std::lround(std::pow(1000.0, speed / 30.0)));
}

void StepView::speedChanged(int speed) {
    const int rate = stepsPerSecond(speed);
    ui->lbSpeed->setText(rate == 1 ? tr("1 step a second") : tr("%1 steps a second").arg(rate));
    timer.setInterval(std::max(1, 1000 / rate));
}

void StepView::goTo(std::size_t position) {
    current = std::min(position, positions() - 1);
    render();
}

void StepView::stepForward() { goTo(current + 1); }

void StepView::stepBack() { goTo(current > 0 ? current - 1 : 0); }

void StepView::toStart() { goTo(0); }

void StepView::toEnd() { goTo(positions() - 1); }

void StepView::setPlaying(bool playing) {
    if (playing == timer.isActive()) return;
    if (playing && recording && current + 1 >= positions()) current = 0; // play again from the start
    if (playing)
        timer.start();
    else
        timer.stop();
    emit playingChanged(playing);
}

void StepView::togglePlaying() { setPlaying(!timer.isActive()); }

void StepView::slower() { ui->slSpeed->setValue(ui->slSpeed->value() - 3); }

void StepView::faster() { ui->slSpeed->setValue(ui->slSpeed->value() + 3); }

QString StepView::explanation() const { return ui->lbExplanation->text(); }

QString StepView::statistics() const { return ui->lbStatistics->text(); }

QString StepView::fileName(int file) const {
    if (file == SortStep::kDataFile)
        return QString::fromStdString(escapedName(baseNameOf(recording ? recording->dataName() : kDataName)));
    if (file == SortStep::kNextVersion) return QString::fromLatin1(kSpareName);
    if (file == SortStep::kMemory) return tr("memory");
    return QString::fromStdString(auxName(file - 1));
}

void StepView::render() {
    if (!recording) {
        shown = StepRecording::State();
        ui->lbExplanation->setText(tr("Choose an input and a method, then Sort step by step."));
        ui->lbStatistics->clear();
        ui->lbPosition->clear();
        rows->show(shown, {});
        return;
    }
    shown = recording->at(current);
    std::vector<QString> headings;
    for (const StepRecording::Row &row : shown.rows) {
        QString heading = fileName(row.file);
        if (row.file == SortStep::kMemory) {
            heading += row.elements.size() == 1 ? tr(": 1 slot") : tr(": %1 slots").arg(row.elements.size());
        } else {
            heading += row.total == 1 ? tr(": 1 element") : tr(": %1 elements").arg(row.total);
            if (row.total > static_cast<std::int64_t>(row.elements.size()))
                heading += tr(", the first %1 shown").arg(row.elements.size());
            if (row.writing)
                heading += tr(", being written");
            else if (row.taken > 0)
                heading += tr(", %1 read").arg(row.taken);
        }
        headings.push_back(heading);
    }
    rows->show(shown, headings);
    ui->lbExplanation->setText(explain(shown));
    const bool polyphase = recording->method().merge == MergeKind::Polyphase;
    const QString pass = shown.cycle == 0 && polyphase ? tr("distribution")
                         : polyphase                   ? tr("phase %1").arg(shown.cycle)
                                                       : tr("cycle %1, %2")
                                                             .arg(shown.cycle)
                                                             .arg(shown.phase == Phase::Distribute ? tr("distribution")
                                                                                                   : tr("merge"));
    ui->lbStatistics->setText(tr("%1 · %2 comparisons · %3 read passes · %4 elements read · %5 written")
                                  .arg(current == 0 ? tr("before the first pass") : pass)
                                  .arg(shown.compares)
                                  .arg(shown.reads)
                                  .arg(shown.elementsRead)
                                  .arg(shown.elementsWritten));
    ui->lbPosition->setText(recording->stepByStep() ? tr("%1 of %2").arg(current).arg(positions() - 1)
                                                    : tr("pass %1 of %2").arg(current).arg(positions() - 1));
    {
        const QSignalBlocker blocker(ui->slPosition);
        ui->slPosition->setValue(static_cast<int>(current));
    }
    if (const QRect area = rows->markedArea(); !area.isNull())
        ui->scrollArea->ensureVisible(area.center().x(), area.center().y(), 40, 60);
    emit positionChanged(current, positions());
}

QString StepView::explain(const StepRecording::State &state) const {
    const auto count = [](std::int64_t n) { return QString::number(n); };
    if (!state.hasStep) {
        if (current == 0) {
            const std::int64_t total = state.rows.empty() ? 0 : state.rows.front().total;
            if (!recording->stepByStep())
                return tr("The file holds %1 elements, more than can be shown one by one: the sort goes pass by "
                          "pass, each file with its first elements.")
                    .arg(count(total));
            return tr("The file as it is, %1 elements in sections of alternating colours. Press Play, or Step "
                      "Forward.")
                .arg(count(total));
        }
        return state.phase == Phase::Distribute ? tr("A distribution has written its files.")
                                                : tr("A merge has written its file.");
    }
    const SortStep &step = state.step;
    const QString a = QString::number(step.value), b = QString::number(step.otherValue);
    const QString from = fileName(step.file), to = fileName(step.otherFile);
    QString text;
    switch (step.kind) {
    case SortStep::Kind::WriteStart:
        text = tr("A pass begins to write %1 from its start.").arg(from);
        break;
    case SortStep::Kind::Move:
        if (step.otherFile == SortStep::kMemory)
            text = tr("%1 is read from %2 into memory.").arg(a, from);
        else if (step.file == SortStep::kMemory)
            text = tr("%1 goes from memory to %2.").arg(a, to);
        else
            text = tr("%1 moves from %2 to %3.").arg(a, from, to);
        break;
    case SortStep::Kind::Compare:
        switch (step.reason) {
        case SortStep::Reason::SectionGoesOn:
            text = step.outcome ? tr("%1 >= %2: the section in %3 goes on.").arg(a, b, from)
                                : tr("%1 < %2: a section of %3 ends here.").arg(a, b, from);
            if (!step.counted) text += tr(" (Not counted: the merge was still choosing between runs.)");
            break;
        case SortStep::Reason::JoinTest:
            text = step.outcome ? tr("%1 >= %2: this run would join the last one of %3, so the run after it goes "
                                     "there too.")
                                      .arg(a, b, to)
                                : tr("%1 < %2: the run goes to %3 as a run of its own.").arg(a, b, to);
            break;
        case SortStep::Reason::Choice:
        case SortStep::Reason::Tournament: {
            const bool equal = step.value == step.otherValue;
            const QString winner = step.outcome ? a : b, winnerFile = step.outcome ? from : to;
            const QString relation = equal ? "=" : (step.value < step.otherValue ? "<" : ">");
            if (step.reason == SortStep::Reason::Choice)
                text = equal ? tr("%1 = %2: of equal elements, the one from %3 goes first.").arg(a, b, winnerFile)
                             : tr("%1 %2 %3: %4 from %5 goes first.").arg(a, relation, b, winner, winnerFile);
            else
                text = tr("%1 %2 %3 in memory: %4 goes first (runs first, then values).").arg(a, relation, b, winner);
            break;
        }
        case SortStep::Reason::RunTest:
            text = step.outcome ? tr("%1 >= %2: %1 joins the run being written.").arg(a, b)
                                : tr("%1 < %2: %1 waits in memory for the next run.").arg(a, b);
            break;
        }
        break;
    case SortStep::Kind::Dummy:
        text = step.outcome ? tr("Every input gives a dummy run: %1 gets a dummy run.").arg(from)
                            : tr("%1 gives a dummy run: the distribution planned more runs than it holds.").arg(from);
        break;
    case SortStep::Kind::Replace:
        text = tr("The next version takes the place of %1: the file is whole before and after.").arg(fileName(0));
        break;
    }
    if (state.passEnded) text += tr(" The pass ends.");
    return text;
}
