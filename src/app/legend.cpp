/*
 * Draws a key to the step view: a small swatch and a word for each kind of mark, in lines that
 * wrap to the width given. The item list, the fitted scale and the placement are worked out afresh
 * on each use, so measuring and painting share one calculation and agree for the same width. The
 * widget sets its own height from them when its scale, its size or its window's size changes, and
 * when it is shown. The scale that was set is kept apart from the smaller one that may be drawn.
 */
#include "legend.h"

#include "labpalette.h"

#include <QEvent>
#include <QFontMetrics>
#include <QPainter>

#include <algorithm>

Legend::Legend(QWidget *parent) : QWidget(parent) {
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setFocusPolicy(Qt::NoFocus);
}

// The order here is the order on screen; painting pairs each item with its place by index, so both
// must come from this one list.
std::vector<Legend::Item> Legend::entries() const {
    return {{Swatch::Sections, tr("sections")},       {Swatch::Compared, tr("compared")},
            {Swatch::Moved, tr("moved")},             {Swatch::Frozen, tr("frozen for the next run")},
            {Swatch::Dummy, tr("dummy run")},         {Swatch::Read, tr("read")},
            {Swatch::Writing, tr("being written")},   {Swatch::Pending, tr("to play again")}};
}

std::vector<QString> Legend::items() const {
    std::vector<QString> texts;
    for (const Item &item : entries()) texts.push_back(item.text);
    return texts;
}

void Legend::setScale(qreal scale) {
    scaleSet = scale;
    fitHeight();
    // Needed even after fitting, which does nothing when the height stays the same although the
    // drawing has changed.
    update();
}

qreal Legend::fittedFactor(int width) const {
    // On screen it takes at most a quarter of its window's height: a large zoom in a small window
    // makes its words smaller, down to their size at 100 %, rather than push the controls below
    // it out of the window.
    const QWidget *top = window();
    // A legend that is itself the window has no outer height to fit, so it keeps the scale set.
    if (top == this || top == nullptr) return scaleSet;
    const int room = top->height() / 4;
    qreal fitted = scaleSet;
    // A set scale of 1 or less is its own floor, so the loop never runs and nothing is enlarged.
    const qreal least = std::min<qreal>(1.0, scaleSet);
    while (fitted > least) {
        int height = 0;
        layOut(width, &height, fitted);
        if (height <= room) break;
        // Steps down by a tenth: from 2.0 it tries 1.8, then 1.62, and so on. The clamp lands
        // exactly on the floor, which ends the loop even if the legend is still too tall there.
        fitted = std::max(least, fitted * 0.9);
    }
    return fitted;
}

std::vector<QRect> Legend::layOut(int width, int *height, qreal factor) const {
    QFont scaled = font();
    // A font sized in pixels reports a point size of -1, which the lower bound turns into 4.
    scaled.setPointSizeF(std::max(4.0, scaled.pointSizeF() * factor));
    const QFontMetrics metrics(scaled);
    const int swatch = static_cast<int>(metrics.height() * 2.2), gap = static_cast<int>(12 * factor);
    const int lineHeight = metrics.height() + static_cast<int>(8 * factor);
    std::vector<QRect> places;
    int x = 0, y = static_cast<int>(2 * factor);
    for (const Item &item : entries()) {
        const int itemWidth = swatch + static_cast<int>(6 * factor) + metrics.horizontalAdvance(item.text);
        // With width 200, gap 12 and items 90 wide, the second starts at 102 and ends at 192; the
        // third would start at 204, so it wraps. An item wider than the whole width stays at the
        // start of its line instead of leaving an empty one above.
        if (x + itemWidth > width && x > 0) {
            x = 0;
            y += lineHeight;
        }
        places.push_back(QRect(x, y, itemWidth, lineHeight));
        x += itemWidth + gap;
    }
    if (height) *height = y + lineHeight;
    return places;
}

int Legend::heightForWidth(int width) const {
    int height = 0;
    layOut(width, &height, fittedFactor(width));
    return height;
}

QSize Legend::sizeHint() const { return QSize(600, heightForWidth(600)); }

QSize Legend::minimumSizeHint() const { return QSize(100, heightForWidth(std::max(100, width()))); }

void Legend::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    fitHeight();
}

void Legend::fitHeight() {
    const int wanted = heightForWidth(width());
    // Setting the height brings another resize event and so another call here; this test ends that
    // loop.
    if (wanted != height()) {
        setFixedHeight(wanted);
        updateGeometry();
    }
}

void Legend::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    // The enclosing window can differ from one showing to the next, so the filter moves from the
    // old window to the present one.
    if (watched != window()) {
        if (watched) watched->removeEventFilter(this);
        watched = window();
        watched->installEventFilter(this);
    }
    fitHeight();
}

bool Legend::eventFilter(QObject *object, QEvent *event) {
    if (object == watched && event->type() == QEvent::Resize) fitHeight();
    // The base class's answer lets the window still receive its own event.
    return QWidget::eventFilter(object, event);
}

void Legend::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    // Words laid out in the widget's own direction, not the application's.
    painter.setLayoutDirection(layoutDirection());
    paint(painter, width());
}

void Legend::paint(QPainter &painter, int width) const {
    const qreal factor = fittedFactor(width);
    painter.setRenderHint(QPainter::Antialiasing);
    QFont scaled = font();
    scaled.setPointSizeF(std::max(4.0, scaled.pointSizeF() * factor));
    painter.setFont(scaled);
    const QFontMetrics metrics(scaled);
    const std::vector<Item> items = entries();
    // Must use the same factor as the font above, or words and places would not match.
    const std::vector<QRect> places = layOut(width, nullptr, factor);
    for (std::size_t i = 0; i < items.size(); ++i) {
        const QRect place = places[i];
        const int size = metrics.height() + static_cast<int>(2 * factor);
        const QRectF box(place.left() + 2 * factor, place.top() + (place.height() - size) / 2.0, size * 2.0, size);
        const QRectF half(box.left(), box.top(), box.width() / 2, box.height());
        // Outlines drawn with drawRect must not fill over the swatch colours beneath them.
        painter.setBrush(Qt::NoBrush);
        switch (items[i].swatch) {
        case Swatch::Sections:
            painter.fillRect(half, LabPalette::sectionFill(0));
            painter.fillRect(half.translated(half.width(), 0), LabPalette::sectionFill(1));
            painter.setPen(QPen(LabPalette::frame(), 1));
            painter.drawRect(half);
            painter.drawRect(half.translated(half.width(), 0));
            break;
        case Swatch::Compared:
            painter.fillRect(box, LabPalette::sectionFill(0));
            painter.setPen(LabPalette::comparedPen(factor));
            // The inset is half the pen's width of 3, so the thick outline stays inside the box.
            painter.drawRect(box.adjusted(1.5 * factor, 1.5 * factor, -1.5 * factor, -1.5 * factor));
            break;
        case Swatch::Moved:
            painter.fillRect(box, LabPalette::sectionFill(0));
            painter.setPen(LabPalette::movedPen(factor));
            painter.drawRect(box.adjusted(1.5 * factor, 1.5 * factor, -1.5 * factor, -1.5 * factor));
            break;
        case Swatch::Frozen:
            LabPalette::fillFrozen(painter, box);
            painter.setPen(QPen(LabPalette::frame(), 1));
            painter.drawRect(box);
            break;
        case Swatch::Dummy:
            painter.setPen(LabPalette::dummyPen(factor));
            painter.drawRect(box.adjusted(0.5, 0.5, -0.5, -0.5));
            break;
        case Swatch::Read:
            painter.fillRect(half, LabPalette::readFill(0));
            painter.fillRect(half.translated(half.width(), 0), LabPalette::readFill(1));
            painter.setPen(QPen(LabPalette::frame(), 1));
            painter.drawRect(box);
            painter.setPen(LabPalette::readText());
            painter.drawText(box, Qt::AlignCenter, "12");
            break;
        case Swatch::Writing:
            painter.fillRect(QRectF(box.left(), box.top(), 4 * factor, box.height()), LabPalette::writing());
            painter.fillRect(box.adjusted(7 * factor, 0, 0, 0), LabPalette::sectionFill(0));
            painter.setPen(QPen(LabPalette::frame(), 1));
            painter.drawRect(box.adjusted(7 * factor, 0, 0, 0));
            break;
        case Swatch::Pending:
            painter.setPen(LabPalette::pendingPen(factor));
            painter.drawRect(box.adjusted(0.5, 0.5, -0.5, -0.5));
            break;
        }
        painter.setPen(palette().color(QPalette::WindowText));
        // At factor 1 with a font 16 high, the box ends 38 from the item's left and the word
        // starts at 44, with 2 to spare beyond its measured width. It may run slightly past its
        // place, into the gap before the next item.
        painter.drawText(QRectF(box.right() + 6 * factor, place.top(), place.right() - box.right(), place.height()),
                         Qt::AlignLeft | Qt::AlignVCenter, items[i].text);
    }
}
