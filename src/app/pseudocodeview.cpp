/*
 * Fills a list with the pseudocode of one sort method and lights the line that the current step
 * executes. showMethod rebuilds the items and stores a Line value in the data of each; showLine
 * later finds its row by that value, so a line can be lit only after showMethod has put it in the
 * list. The delegate measures and paints an item in the font that applyFonts gave it, at the width
 * of the viewport. A change of scale renews the fonts alone, so the lit line stays lit.
 */
#include "pseudocodeview.h"

#include "labpalette.h"

#include <QMouseEvent>
#include <QPainter>
#include <QStyledItemDelegate>

namespace {

// The line an item shows, kept in its data; a title keeps Line::None.
constexpr int kLineRole = Qt::UserRole + 1;

// Draws a line of pseudocode with its mark of a comparison ("[counted]", "[not counted]") at the
// right, in the colour of compared elements; a line too long for the width wraps.
class LineDelegate : public QStyledItemDelegate {
public:
    // The list is the delegate's parent, which deletes it, and also the source of the viewport
    // width that sizeHint wraps to.
    explicit LineDelegate(QListWidget *list) : QStyledItemDelegate(list), view(list) {}

    // Cuts at the last two spaces followed by a bracket, if the text ends in a closing bracket:
    // "if a < b  [counted]" gives "if a < b" and "[counted]". Other text comes back whole, with an
    // empty mark.
    static std::pair<QString, QString> split(const QString &text) {
        const int at = text.lastIndexOf("  [");
        if (at < 0 || !text.endsWith(']')) return {text, QString()};
        return {text.left(at), text.mid(at + 2)};
    }

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override {
        const QVariant background = index.data(Qt::BackgroundRole);
        // showLine gives unlit items an empty brush, whose style is NoBrush: those are left
        // unfilled.
        if (background.canConvert<QBrush>() && background.value<QBrush>().style() != Qt::NoBrush)
            painter->fillRect(option.rect, background.value<QBrush>());
        const auto [text, mark] = split(index.data(Qt::DisplayRole).toString());
        const QFont font = index.data(Qt::FontRole).value<QFont>(), markFont = smaller(font);
        const QRect area = option.rect.adjusted(kMargin, 1, -kMargin, -1);
        const int markWidth = mark.isEmpty() ? 0 : QFontMetrics(markFont).horizontalAdvance(mark) + 8;
        painter->save();
        painter->setLayoutDirection(option.direction);
        painter->setFont(font);
        painter->setPen(option.palette.color(QPalette::Text));
        painter->drawText(area.adjusted(0, 0, -markWidth, 0), Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, text);
        if (!mark.isEmpty()) {
            painter->setFont(markFont);
            painter->setPen(LabPalette::compared());
            painter->drawText(area, Qt::AlignRight | Qt::AlignBottom, mark);
        }
        painter->restore();
    }

    // Must reckon with the same fonts, margins and mark width as paint, or a wrapped line would be
    // cut off. With a viewport 300 wide and no mark, the text wraps at 292; the 10000 is only room
    // to grow downwards, and the 2 is paint's pixel above and below.
    QSize sizeHint(const QStyleOptionViewItem &, const QModelIndex &index) const override {
        const auto [text, mark] = split(index.data(Qt::DisplayRole).toString());
        const QFont font = index.data(Qt::FontRole).value<QFont>();
        const int markWidth = mark.isEmpty() ? 0 : QFontMetrics(smaller(font)).horizontalAdvance(mark) + 8;
        const int width = std::max(80, view->viewport()->width() - 2 * kMargin - markWidth);
        const QRect bounds = QFontMetrics(font).boundingRect(QRect(0, 0, width, 10000), Qt::TextWordWrap, text);
        return QSize(view->viewport()->width(), bounds.height() + 2);
    }

private:
    static constexpr int kMargin = 4;
    static QFont smaller(QFont font) {
        font.setPointSizeF(font.pointSizeF() * 0.9);
        return font;
    }
    QListWidget *view;
};

} // namespace

PseudocodeView::PseudocodeView(QWidget *parent) : QListWidget(parent) {
    setFocusPolicy(Qt::NoFocus);
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setUniformItemSizes(false);
    setItemDelegate(new LineDelegate(this));
    setResizeMode(QListView::Adjust);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // A width that does not change with the list's length, so that lines wrap where they were measured.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
}

void PseudocodeView::showMethod(const SortMethod &method) {
    clear();
    lit = Line::None;
    for (const PseudocodeListing &listing : pseudocodeFor(method)) {
        auto *title = new QListWidgetItem(QString::fromUtf8(listing.title), this);
        title->setFlags(Qt::ItemIsEnabled);
        title->setData(kLineRole, static_cast<int>(Line::None));
        for (const PseudocodeLine &line : listing.lines) {
            // Each level of indentation an em wide, which a proportional font's spaces are not.
            QString text = QString::fromUtf8(line.text);
            // Counts the leading spaces and puts as many U+2002 in their place. Spaces further on
            // stay plain, so split still finds the two before a mark.
            int indent = 0;
            while (indent < text.size() && text[indent] == ' ') ++indent;
            text = QString(indent, QChar(0x2002)) + text.mid(indent);
            auto *item = new QListWidgetItem(text, this);
            item->setFlags(Qt::ItemIsEnabled);
            item->setData(kLineRole, static_cast<int>(line.line));
            item->setToolTip(QString::fromUtf8(line.text).trimmed());
        }
    }
    // Only now do the items exist; they take the fonts of the scale set earlier, if any.
    applyFonts();
    setCurrentRow(-1);
}

// Tells titles from code by the Line::None in their data. With a 10 point font and a factor of
// 1.5, titles get 15 points and code 13.5; neither goes below 4.
void PseudocodeView::applyFonts() {
    QFont code = font();
    code.setPointSizeF(std::max(4.0, font().pointSizeF() * 0.9 * factor));
    QFont title = font();
    title.setPointSizeF(std::max(4.0, font().pointSizeF() * factor));
    title.setBold(true);
    for (int row = 0; row < count(); ++row) {
        QListWidgetItem *item = this->item(row);
        const bool isTitle = item->data(kLineRole).toInt() == static_cast<int>(Line::None);
        item->setFont(isTitle ? title : code);
    }
}

void PseudocodeView::setScale(qreal scale) {
    factor = scale;
    applyFonts();
}

// Goes through all rows, so the line lit before loses its colours in the same pass. If several
// rows hold the same line, each is lit and the first becomes current. With Line::None, or a line
// not in these listings, found stays -1 and no row is current.
void PseudocodeView::showLine(Line line) {
    lit = line;
    int found = -1;
    for (int row = 0; row < count(); ++row) {
        QListWidgetItem *item = this->item(row);
        const bool here = line != Line::None && item->data(kLineRole).toInt() == static_cast<int>(line);
        // The lit line's words are dark on its pale fill, whatever the palette.
        item->setBackground(here ? QBrush(LabPalette::current()) : QBrush());
        item->setForeground(here ? QBrush(LabPalette::text()) : QBrush());
        if (here && found < 0) found = row;
    }
    setCurrentRow(found);
    if (found >= 0) scrollToItem(item(found), QAbstractItemView::EnsureVisible);
}

// The current line is the step's: a click does not move it.
void PseudocodeView::mousePressEvent(QMouseEvent *event) { event->ignore(); }
void PseudocodeView::mouseMoveEvent(QMouseEvent *event) { event->ignore(); }
void PseudocodeView::mouseDoubleClickEvent(QMouseEvent *event) { event->ignore(); }
