#ifndef MEMORYVIEW_H
#define MEMORYVIEW_H

#include "steprecording.h"

#include <QString>
#include <QWidget>

#include <optional>
#include <vector>

// Replacement selection's memory: each slot with its element and the run that element will go
// to. Elements of the run being written are plain; those held for the next run are frozen
// (hatched); a slot without an element is dashed, and one just read, whose run its test has not
// yet said, shows "run ?". The slots wrap to the width given. Sizes follow one scale factor; the
// picture paints onto any painter, and a point maps back to its slot.
class MemoryView : public QWidget {
    Q_OBJECT

public:
    // A slot as drawn.
    struct Slot {
        bool filled = false;
        std::int32_t value = 0;
        std::int64_t run = 0; // 0: not yet known
        bool frozen = false;
        bool moved = false, compared = false;
        QRect rect;
    };

    explicit MemoryView(QWidget *parent = nullptr);

    // Shows the memory of `state`; `passByPass`, of a sort shown pass by pass, whose memory is not followed.
    void show(const StepRecording::State &state, bool passByPass);
    void setScale(qreal scale);
    void paint(QPainter &painter) const;
    const std::vector<Slot> &memorySlots() const { return shownSlots; }
    std::int64_t writingRun() const { return writing; }
    QString caption() const { return title; }
    std::optional<int> slotAt(const QPoint &point) const;
    // Where the slots the step marks are drawn, to keep in sight.
    QRect focusArea() const;

    QSize sizeHint() const override { return QSize(300, 160); }

signals:
    // A click on a slot.
    void slotClicked(int slot);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void layOut();

    qreal factor = 1.0;
    std::vector<Slot> shownSlots;
    std::int64_t writing = 1;
    QString title;
};

#endif
