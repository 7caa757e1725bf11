/*
 * Turns one recorded state of a sort into a row of memory boxes that wraps to the widget's width.
 * show() copies the state into slots and builds the title; layOut() then gives each slot its
 * rectangle, below the title. Painting, hit testing and the focus area all read those stored
 * rectangles, so any change to the slots, title, scale or width has to be followed by layOut()
 * before they are used.
 */
#include "memoryview.h"

#include "labpalette.h"

#include <QFontMetrics>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>

#include <algorithm>

namespace {

// The result never drops below 4 points: a 10 point font at factor 0.3 and relative 0.8 would come
// to 2.4, and becomes 4.
QFont scaled(QFont font, qreal factor, qreal relative = 1.0) {
    font.setPointSizeF(std::max(4.0, font.pointSizeF() * factor * relative));
    return font;
}

} // namespace

MemoryView::MemoryView(QWidget *parent) : QWidget(parent) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::MinimumExpanding);
    setFocusPolicy(Qt::NoFocus);
}

void MemoryView::show(const StepRecording::State &state, bool passByPass) {
    shownSlots.clear();
    // Clamped to 1, so that a state whose writing run is still 0 does not make elements of run 1
    // count as frozen.
    writing = std::max<std::int64_t>(1, state.writingRun);
    const StepRecording::Row *memory = nullptr;
    for (const StepRecording::Row &row : state.rows)
        if (row.file == SortStep::kMemory) memory = &row;
    if (!memory) {
        title = passByPass ? tr("The sort goes pass by pass: its memory is not followed.")
                           : tr("Natural runs: nothing is held in memory.");
    } else {
        int frozen = 0, held = 0;
        // The row's elements, filled flags and runs are read by the same index, so the three must
        // have equal length.
        for (std::size_t s = 0; s < memory->elements.size(); ++s) {
            Slot slot;
            slot.filled = memory->filled[s];
            slot.value = memory->elements[s];
            slot.run = memory->runs[s];
            // With run 2 being written, an element of run 3 is frozen; one of run 2, or of run 0
            // (not yet known), is not.
            slot.frozen = slot.filled && slot.run > writing;
            // Several marks may name the same slot, so it can end up both moved and compared.
            for (const StepRecording::Mark &mark : state.marks)
                if (mark.file == SortStep::kMemory && mark.place == static_cast<std::int64_t>(s))
                    (mark.moved ? slot.moved : slot.compared) = true;
            frozen += slot.frozen;
            held += slot.filled;
            shownSlots.push_back(slot);
        }
        const QString size = shownSlots.size() == 1 ? tr("1 slot") : tr("%1 slots").arg(shownSlots.size());
        title = tr("Memory, %1 · writing run %2").arg(size).arg(writing);
        if (frozen > 0) title += tr(" · %1 frozen for run %2").arg(frozen).arg(writing + 1);
        // Replaces the title built so far. No frozen note is lost, since only filled slots count
        // as frozen.
        if (held == 0 && state.hasStep) title = tr("Memory, %1 · empty").arg(size);
        title += tr(" · the smaller run goes first, then the smaller value");
    }
    layOut();
    update();
}

void MemoryView::setScale(qreal scale) {
    factor = scale;
    layOut();
    update();
}

void MemoryView::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    layOut();
}

void MemoryView::layOut() {
    const QFontMetrics metrics(scaled(font(), factor)), small(scaled(font(), factor, 0.8));
    const int gap = std::max(2, static_cast<int>(4 * factor));
    // The 1000 only leaves room for wrapped lines. This rectangle has to match the one paint()
    // draws the title in, or the text would wrap differently and run into the slots.
    const QRect titleBounds =
        small.boundingRect(QRect(0, 0, std::max(120, width() - 2 * gap), 1000), Qt::TextWordWrap, title);
    int y = gap + titleBounds.height() + gap;
    const int boxHeight = metrics.height() + small.height() + static_cast<int>(6 * factor);
    int x = gap;
    for (std::size_t s = 0; s < shownSlots.size(); ++s) {
        Slot &slot = shownSlots[s];
        // The box fits the wider of its two lines. An unknown run is measured as "run 1".
        const int boxWidth = (slot.filled ? std::max(metrics.horizontalAdvance(QString::number(slot.value)),
                                                     small.horizontalAdvance(tr("run %1").arg(std::max<std::int64_t>(slot.run, 1))))
                                          : small.horizontalAdvance(tr("slot %1").arg(s))) +
                             static_cast<int>(10 * factor);
        // At factor 1 the gap is 4: in a width of 100, boxes 40 wide start at 4 and 48, and a
        // third at 92 would end at 132, past 96, so it wraps. The test on x keeps a box wider than
        // the view from leaving an empty row before it.
        if (x + boxWidth > width() - gap && x > gap) {
            x = gap;
            y += boxHeight + gap;
        }
        slot.rect = QRect(x, y, boxWidth, boxHeight);
        x += boxWidth + gap;
    }
    setMinimumHeight(y + boxHeight + gap);
}

void MemoryView::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    // Words laid out in the widget's own direction, not the application's.
    painter.setLayoutDirection(layoutDirection());
    painter.fillRect(rect(), palette().base());
    paint(painter);
}

// Leaves the background to the caller; paintEvent() fills it first.
void MemoryView::paint(QPainter &painter) const {
    const QFont font = scaled(this->font(), factor), small = scaled(this->font(), factor, 0.8);
    const int gap = std::max(2, static_cast<int>(4 * factor));
    painter.setFont(small);
    painter.setPen(LabPalette::textOn(palette()));
    painter.drawText(QRect(gap, gap, std::max(120, width() - 2 * gap), 1000), Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap,
                     title);
    for (std::size_t s = 0; s < shownSlots.size(); ++s) {
        const Slot &slot = shownSlots[s];
        const QRectF box = slot.rect;
        if (!slot.filled) {
            painter.setPen(LabPalette::dummyPen(factor));
        } else {
            // Frozen is tested first because a frozen slot's run is above 0 too.
            if (slot.frozen)
                LabPalette::fillFrozen(painter, box);
            else if (slot.run > 0)
                painter.fillRect(box, LabPalette::memoryFill());
            else
                painter.fillRect(box, palette().base());
            painter.setPen(QPen(LabPalette::frame(), 1));
        }
        painter.setBrush(Qt::NoBrush);
        // The half pixel inset puts a one pixel line on whole pixels, inside the box.
        painter.drawRect(box.adjusted(0.5, 0.5, -0.5, -0.5));
        const qreal split = box.top() + box.height() * 0.55;
        // The slots of the run being written and the frozen ones have fills of their own; the
        // others show the view's background.
        const bool ownFill = slot.filled && (slot.frozen || slot.run > 0);
        if (slot.filled) {
            painter.setFont(font);
            painter.setPen(ownFill ? LabPalette::text() : LabPalette::textOn(palette()));
            painter.drawText(QRectF(box.left(), box.top(), box.width(), split - box.top()), Qt::AlignHCenter | Qt::AlignBottom,
                             QString::number(slot.value));
        }
        painter.setFont(small);
        painter.setPen(ownFill ? LabPalette::label() : LabPalette::captionOn(palette()));
        const QString label = !slot.filled ? tr("slot %1").arg(s) : slot.run > 0 ? tr("run %1").arg(slot.run) : tr("run ?");
        painter.drawText(QRectF(box.left(), split, box.width(), box.bottom() - split), Qt::AlignHCenter | Qt::AlignTop, label);
        // Drawn last and further in, so the frame stays visible; a slot with both marks shows the
        // moved one.
        if (slot.moved || slot.compared) {
            painter.setPen(slot.moved ? LabPalette::movedPen(factor) : LabPalette::comparedPen(factor));
            painter.drawRect(box.adjusted(1.5 * factor, 1.5 * factor, -1.5 * factor, -1.5 * factor));
        }
    }
}

// Points in the title or in the gaps between boxes give no slot.
std::optional<int> MemoryView::slotAt(const QPoint &point) const {
    for (std::size_t s = 0; s < shownSlots.size(); ++s)
        if (shownSlots[s].rect.contains(point)) return static_cast<int>(s);
    return std::nullopt;
}

// Stays a null rectangle when the step marks no slot.
QRect MemoryView::focusArea() const {
    QRect area;
    for (const Slot &slot : shownSlots)
        if (slot.moved || slot.compared) area = area.isNull() ? slot.rect : area.united(slot.rect);
    return area;
}

void MemoryView::mousePressEvent(QMouseEvent *event) {
    QWidget::mousePressEvent(event);
    if (event->button() != Qt::LeftButton) return;
    if (const auto slot = slotAt(event->pos())) emit slotClicked(*slot);
}
