#ifndef LABPALETTE_H
#define LABPALETTE_H

#include <QBrush>
#include <QColor>
#include <QPainter>
#include <QPalette>
#include <QPen>
#include <QRectF>

// The colours and strokes of the Sort Lab's pictures, in one place so that every view and the
// legend agree. The hues are from the Okabe-Ito palette, which colour-blind viewers tell apart;
// the two section fills differ in lightness too, so they stay apart in greyscale, and what a
// step marks is an outline (dashed for compared, solid for moved) in a dark hue over light fills.
namespace LabPalette {

// Neighbouring sections of a file, in turn; the run being written in memory.
inline QColor sectionFill(int section) { return section % 2 == 0 ? QColor(0xdc, 0xeb, 0xf7) : QColor(0xef, 0xb5, 0x6a); }
// An element a pass has read already: its fill paled, its text grey.
inline QColor readFill(int section) { return section % 2 == 0 ? QColor(0xf2, 0xf7, 0xfc) : QColor(0xf8, 0xe0, 0xbf); }
inline QColor readText() { return QColor(0x80, 0x80, 0x80); }
inline QColor text() { return QColor(0x1a, 0x1a, 0x1a); }
// Lesser words (a slot's run, a player's file) on those light fills.
inline QColor label() { return QColor(0x50, 0x50, 0x50); }
// Words on the view's own background, which follows the desktop's palette (dark, perhaps): its
// text colour, and for lesser words (a caption, a file's details) a tone a third of the way to
// the background.
inline QColor textOn(const QPalette &palette) { return palette.color(QPalette::Text); }
inline QColor captionOn(const QPalette &palette) {
    const QColor text = palette.color(QPalette::Text), base = palette.color(QPalette::Base);
    return QColor((2 * text.red() + base.red()) / 3, (2 * text.green() + base.green()) / 3,
                  (2 * text.blue() + base.blue()) / 3);
}
inline QColor frame() { return QColor(0x8c, 0x8c, 0x8c); }
// Memory: a slot of the run being written, and one frozen for the next run (hatched).
inline QColor memoryFill() { return QColor(0xd3, 0xef, 0xe2); }
inline QColor frozenFill() { return QColor(0xec, 0xd3, 0xe2); }
inline QColor frozenHatch() { return QColor(0xb0, 0x5a, 0x8c); }
// The outlines of a step's elements: compared (vermillion, dashed), moved (blue, solid).
inline QColor compared() { return QColor(0xd5, 0x5e, 0x00); }
inline QColor moved() { return QColor(0x00, 0x72, 0xb2); }
// The file a pass writes: a bar beside it (bluish green).
inline QColor writing() { return QColor(0x00, 0x9e, 0x73); }
// A match still to be played again, and lines of a tree.
inline QColor pending() { return QColor(0x70, 0x70, 0x70); }
inline QColor line() { return QColor(0xb4, 0xb4, 0xb4); }
// A line of pseudocode being executed, a row of a table under way.
inline QColor current() { return QColor(0xfa, 0xf0, 0x9a); }

inline QPen comparedPen(qreal scale) {
    QPen pen(compared(), 3 * scale, Qt::DashLine);
    pen.setDashPattern({2.0, 1.2});
    pen.setCapStyle(Qt::FlatCap);
    return pen;
}
inline QPen movedPen(qreal scale) { return QPen(moved(), 3 * scale, Qt::SolidLine); }
inline QPen pendingPen(qreal scale) { return QPen(pending(), 1.5 * scale, Qt::DotLine); }
inline QPen dummyPen(qreal scale) { return QPen(frame(), 1.2 * scale, Qt::DashLine); }

// Draws a box of a frozen element: its fill with a hatch over it.
inline void fillFrozen(QPainter &painter, const QRectF &box) {
    painter.fillRect(box, frozenFill());
    painter.save();
    painter.setClipRect(box, Qt::IntersectClip);
    QColor hatch = frozenHatch();
    hatch.setAlpha(120);
    painter.setPen(QPen(hatch, 1.2));
    const qreal spacing = 6;
    for (qreal x = box.left() - box.height(); x < box.right(); x += spacing)
        painter.drawLine(QPointF(x, box.bottom()), QPointF(x + box.height(), box.top()));
    painter.restore();
}

} // namespace LabPalette

#endif
