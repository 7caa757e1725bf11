/*
 * Draws the key to the pictures' colours and strokes as a row of swatches with captions, wrapped
 * to the width. One ordered list of entries feeds both the layout and the painting, which match
 * swatches to places by index. The layout also yields the height the lines need, and the widget
 * fixes its own height to that whenever it is resized.
 */
#include "legend.h"

#include "labpalette.h"

#include <QFontMetrics>
#include <QPainter>

Legend::Legend(QWidget *parent) : QWidget(parent) {
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setFocusPolicy(Qt::NoFocus);
}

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
    factor = scale;
    updateGeometry();
    update();
}

// Places the items from left to right and, if asked, reports the height they take. With items 120
// wide, a gap of 12 and a width of 300, two fit at x 0 and 132; the third would end at 384 and
// starts a new line.
std::vector<QRect> Legend::layOut(int width, int *height) const {
    QFont scaled = font();
    scaled.setPointSizeF(std::max(4.0, scaled.pointSizeF() * factor));
    const QFontMetrics metrics(scaled);
    const int swatch = static_cast<int>(metrics.height() * 2.2), gap = static_cast<int>(12 * factor);
    const int lineHeight = metrics.height() + static_cast<int>(8 * factor);
    std::vector<QRect> places;
    int x = 0, y = static_cast<int>(2 * factor);
    for (const Item &item : entries()) {
        const int itemWidth = swatch + static_cast<int>(6 * factor) + metrics.horizontalAdvance(item.text);
        // The test for x > 0 keeps an item wider than the whole width on the line it starts,
        // instead of leaving an empty line above it.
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
    layOut(width, &height);
    return height;
}

QSize Legend::sizeHint() const { return QSize(600, heightForWidth(600)); }

// Uses the present width, but at least 100, since a narrower legend needs more lines.
QSize Legend::minimumSizeHint() const { return QSize(100, heightForWidth(std::max(100, width()))); }

// The size policy set in the constructor does not declare that height depends on width, so the
// height is applied here. Fixing it brings another resize at the same width, where the wanted
// height already matches, and the exchange ends.
void Legend::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    const int wanted = heightForWidth(width());
    if (wanted != height()) {
        setFixedHeight(wanted);
        updateGeometry();
    }
}

void Legend::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    paint(painter, width());
}

// Takes the width as a parameter so that the legend can be painted at a width other than the
// widget's own.
void Legend::paint(QPainter &painter, int width) const {
    painter.setRenderHint(QPainter::Antialiasing);
    QFont scaled = font();
    scaled.setPointSizeF(std::max(4.0, scaled.pointSizeF() * factor));
    painter.setFont(scaled);
    const QFontMetrics metrics(scaled);
    const std::vector<Item> items = entries();
    const std::vector<QRect> places = layOut(width, nullptr);
    for (std::size_t i = 0; i < items.size(); ++i) {
        const QRect place = places[i];
        const int size = metrics.height() + static_cast<int>(2 * factor);
        // The swatch is twice as wide as it is high and centred in its line. Its size must stay
        // within the room layOut() reserves, 2.2 text heights plus the spacing, or it pushes the
        // caption out of its place.
        const QRectF box(place.left() + 2 * factor, place.top() + (place.height() - size) / 2.0, size * 2.0, size);
        const QRectF half(box.left(), box.top(), box.width() / 2, box.height());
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
            // The inset is half the pen's width, so the thick outline stays inside the swatch, as
            // it does on the elements themselves.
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
            // The bar is 4 * factor wide and the sample box starts at 7 * factor, which leaves a
            // gap of 3 * factor between them.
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
        // The swatches leave different pens behind, so the caption's colour is set anew for each
        // item.
        painter.setPen(palette().color(QPalette::WindowText));
        // The caption's rectangle runs about 6 * factor past the item's place, into the gap of 12
        // * factor that layOut() leaves before the next item.
        painter.drawText(QRectF(box.right() + 6 * factor, place.top(), place.right() - box.right(), place.height()),
                         Qt::AlignLeft | Qt::AlignVCenter, items[i].text);
    }
}
