/*
 * Draws the files of a sorting step as headed rows of boxes, one box per element, and tells which
 * element or row lies under the mouse. layOut does the geometry: it fills `boxes` and `areas`,
 * whose entries refer to state.rows by index, and painting, hit testing and the rectangle queries
 * all read those two lists. So a change of the state, the files shown, the scale or the width has
 * to go through layOut before anything reads them. Clicks leave as a signal with a file number and
 * a place.
 */
#include "filerows.h"

#include "labpalette.h"

#include <QFontMetrics>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>

#include <algorithm>

namespace {

QFont scaled(QFont font, qreal factor, qreal relative = 1.0, bool bold = false) {
    font.setPointSizeF(std::max(4.0, font.pointSizeF() * factor * relative));
    font.setBold(bold);
    return font;
}

QString plural(std::int64_t count, const char *one, const char *many) {
    return count == 1 ? QString("1 %1").arg(one) : QString("%1 %2").arg(count).arg(many);
}

} // namespace

FileRows::FileRows(QWidget *parent) : QWidget(parent) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::MinimumExpanding);
    setFocusPolicy(Qt::StrongFocus); // takes the focus after a sort starts, and leaves keys to the Lab's shortcuts
}

// An empty list means no filter: layOut then shows each file of the state except the memory.
void FileRows::setFiles(const std::vector<int> &files) {
    shownFiles = files;
    layOut(width());
    update();
}

// `names` is indexed by file number, not by row; a file beyond its end gets an empty heading.
void FileRows::show(const StepRecording::State &newState, const std::vector<QString> &names) {
    state = newState;
    fileNames = names;
    layOut(width());
    update();
}

void FileRows::setScale(qreal scale) {
    factor = scale;
    layOut(width());
    // The size hint depends on the laid-out height, so the parent layout has to ask for it again.
    updateGeometry();
    update();
}

QSize FileRows::sizeHint() const { return QSize(400, std::max(100, laidOutHeight)); }

void FileRows::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    // The boxes wrap at the width, so a new width moves them. The height layOut asks for depends
    // on the width but not on the current height, so a resize in height alone gives the same
    // layout.
    layOut(width());
}

QString FileRows::detailsOf(const StepRecording::Row &row) const {
    QStringList parts;
    parts << plural(row.total, "element", "elements");
    if (row.total > static_cast<std::int64_t>(row.elements.size()))
        parts << tr("the first %1 shown").arg(row.elements.size());
    // The runs it holds as a pass reads them back: what is left of it, or what it has so far.
    const std::size_t from = row.writing ? 0 : static_cast<std::size_t>(std::min<std::int64_t>(row.taken, row.elements.size()));
    // The first remaining element opens a run and each descent opens another: 3 7 2 9 5 has three
    // runs, and with two elements taken, 2 9 5 leaves "2 runs left". A file read to its end counts
    // 0 and gets no run part at all.
    std::int64_t runs = from < row.elements.size() ? 1 : 0;
    for (std::size_t i = from + 1; i < row.elements.size(); ++i) runs += row.elements[i] < row.elements[i - 1];
    // (Of a file shown only in part, the runs shown are not all it holds: none are counted.)
    if ((row.total > 0 || row.dummies > 0) && !(from > 0 && runs == 0) &&
        row.total == static_cast<std::int64_t>(row.elements.size()))
        parts << (from > 0 ? tr("%1 left").arg(plural(runs, "run", "runs")) : plural(runs, "run", "runs"));
    if (row.dummies > 0) parts << plural(row.dummies, "dummy run", "dummy runs");
    if (row.writing)
        parts << tr("being written");
    else if (row.taken > 0)
        parts << tr("%1 read").arg(row.taken);
    return parts.join(" · ");
}

// Places the rows from top to bottom for the given width. Both lists are rebuilt from nothing, so
// rectangles and indices obtained earlier no longer hold.
void FileRows::layOut(int width) {
    boxes.clear();
    areas.clear();
    const QFont plain = scaled(font(), factor), bold = scaled(font(), factor, 1.0, true),
                small = scaled(font(), factor, 0.9);
    const QFontMetrics metrics(plain), boldMetrics(bold), smallMetrics(small);
    const int gap = std::max(2, static_cast<int>(3 * factor));
    const int boxHeight = static_cast<int>(22 * factor);
    const int left = static_cast<int>(10 * factor);
    // Keeps at least 60 pixels for boxes however narrow the widget is.
    const int usable = std::max(left + 60, width - gap);
    int y = gap;
    for (std::size_t r = 0; r < state.rows.size(); ++r) {
        const StepRecording::Row &row = state.rows[r];
        if (row.file == SortStep::kMemory) continue;
        if (!shownFiles.empty() && std::find(shownFiles.begin(), shownFiles.end(), row.file) == shownFiles.end()) continue;
        // The heading: the name, and what the file holds beside it.
        RowArea area;
        area.row = r;
        const QString name = static_cast<std::size_t>(row.file) < fileNames.size() ? fileNames[row.file] : QString();
        const int titleHeight = std::max(boldMetrics.height(), smallMetrics.height());
        area.title = QRect(left, y, boldMetrics.horizontalAdvance(name) + 2 * gap, titleHeight);
        area.details = QRect(area.title.right() + gap, y, std::max(10, usable - area.title.right() - gap), titleHeight);
        int x = left, line = y + titleHeight;
        // Puts a box on the current line or wraps to the next. The test x > left lets a box wider
        // than the line stand alone instead of wrapping again and leaving an empty line. At factor
        // 1 and width 200, usable is 197, so boxes 40 wide start at 10, 53, 96 and 139, and the
        // fifth, at 182, wraps.
        const auto place = [&](int boxWidth, std::int64_t index) {
            if (x + boxWidth > usable && x > left) {
                x = left;
                line += boxHeight + gap;
            }
            boxes.push_back({QRect(x, line, boxWidth, boxHeight), r, index});
            x += boxWidth + gap;
        };
        const int dummyWidth = metrics.horizontalAdvance("dummy") + static_cast<int>(10 * factor);
        // Dummy runs come before the elements, with index -1 to tell them apart. At most 64 are
        // drawn, while the heading still gives their full number.
        for (std::int64_t d = 0; d < std::min<std::int64_t>(row.dummies, 64); ++d) place(dummyWidth, -1);
        for (std::size_t i = 0; i < row.elements.size(); ++i)
            place(metrics.horizontalAdvance(QString::number(row.elements[i])) + static_cast<int>(10 * factor),
                  static_cast<std::int64_t>(i));
        // Counts one line of boxes even for a file without any, so an empty file keeps its space.
        const int bottom = line + boxHeight;
        // Consecutive row areas meet without a gap: this one ends at bottom + gap, exactly where
        // the next begins, since its y is bottom + 2 * gap. A click between two rows therefore
        // still belongs to one of them.
        area.rect = QRect(0, y - gap, std::max(width, usable), bottom - y + 2 * gap);
        areas.push_back(area);
        y = bottom + 2 * gap;
    }
    laidOutHeight = y;
    // Keeps a parent layout from squeezing the widget below the height its rows need.
    setMinimumHeight(y);
}

void FileRows::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    // Words laid out in the widget's own direction, not the application's.
    painter.setLayoutDirection(layoutDirection());
    painter.fillRect(rect(), palette().base());
    paint(painter);
}

// Paints the headings first, then the boxes, from the rectangles of the last layOut. The fonts
// must be scaled as they are there, or the texts would not fit their boxes.
void FileRows::paint(QPainter &painter) const {
    const QFont plain = scaled(font(), factor), bold = scaled(font(), factor, 1.0, true),
                small = scaled(font(), factor, 0.9);
    for (const RowArea &area : areas) {
        const StepRecording::Row &row = state.rows[area.row];
        // The bar marking a file being written is 4 units wide and stays inside the left margin of
        // 10, clear of the heading and boxes.
        if (row.writing) painter.fillRect(QRectF(0, area.rect.top(), 4 * factor, area.rect.height()), LabPalette::writing());
        painter.setPen(LabPalette::textOn(palette()));
        painter.setFont(bold);
        const QString name = static_cast<std::size_t>(row.file) < fileNames.size() ? fileNames[row.file] : QString();
        painter.drawText(area.title, Qt::AlignLeft | Qt::AlignVCenter, name);
        painter.setFont(small);
        painter.setPen(LabPalette::captionOn(palette()));
        const QFontMetrics smallMetrics(small);
        painter.drawText(area.details, Qt::AlignLeft | Qt::AlignVCenter,
                         smallMetrics.elidedText(detailsOf(row), Qt::ElideRight, area.details.width()));
    }
    painter.setFont(plain);
    // No row has this index, so the first element drawn always starts a new row.
    std::size_t previousRow = static_cast<std::size_t>(-1);
    int section = 0;
    for (const Box &box : boxes) {
        const StepRecording::Row &row = state.rows[box.row];
        if (box.index < 0) {
            painter.setPen(LabPalette::dummyPen(factor));
            painter.setBrush(Qt::NoBrush);
            // Half a pixel inwards puts a thin outline on pixel centres and inside the box.
            painter.drawRect(QRectF(box.rect).adjusted(0.5, 0.5, -0.5, -0.5));
            painter.setPen(LabPalette::frame());
            painter.drawText(box.rect, Qt::AlignCenter, tr("dummy"));
            continue;
        }
        const std::size_t index = static_cast<std::size_t>(box.index);
        // The fill alternates between two shades at each descent, so neighbouring runs stand
        // apart: 3 7 2 9 5 gets sections 0 0 1 1 0. Each row starts again at 0, which relies on
        // layOut adding the boxes row by row and in element order.
        if (box.row != previousRow) {
            previousRow = box.row;
            section = 0;
        } else if (index > 0 && row.elements[index] < row.elements[index - 1]) {
            section ^= 1;
        }
        // Elements before `taken` count as read only in a file that is not being written.
        const bool read = box.index < row.taken && !row.writing;
        painter.fillRect(box.rect, read ? LabPalette::readFill(section) : LabPalette::sectionFill(section));
        painter.setPen(QPen(LabPalette::frame(), 1));
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(QRectF(box.rect).adjusted(0.5, 0.5, -0.5, -0.5));
        painter.setPen(read ? LabPalette::readText() : LabPalette::text());
        painter.drawText(box.rect, Qt::AlignCenter, QString::number(row.elements[index]));
        // Marks go on after the fill and the number, as outlines without a brush, so they hide
        // neither; the inset keeps the frame visible around them.
        for (const StepRecording::Mark &mark : state.marks) {
            if (mark.file != row.file || mark.place != box.index) continue;
            painter.setPen(mark.moved ? LabPalette::movedPen(factor) : LabPalette::comparedPen(factor));
            painter.drawRect(QRectF(box.rect).adjusted(1.5 * factor, 1.5 * factor, -1.5 * factor, -1.5 * factor));
        }
    }
}

// Gives the file number and the element's place, or nothing over a dummy box, a heading or empty
// space.
std::optional<std::pair<int, std::int64_t>> FileRows::elementAt(const QPoint &point) const {
    for (const Box &box : boxes)
        if (box.index >= 0 && box.rect.contains(point)) return std::make_pair(state.rows[box.row].file, box.index);
    return std::nullopt;
}

// A negative place asks for the file's heading. The result is a null rectangle when the file is
// not laid out or the place is beyond the elements shown, so callers should test isNull().
QRect FileRows::rectOf(int file, std::int64_t place) const {
    if (place < 0) {
        for (const RowArea &area : areas)
            if (state.rows[area.row].file == file) return area.title;
        return QRect();
    }
    for (const Box &box : boxes)
        if (box.index == place && state.rows[box.row].file == file) return box.rect;
    return QRect();
}

// Lists rectangles from the most specific to the least. The same row can appear twice, for
// instance when the step's file is also the one being written.
std::vector<QRect> FileRows::areasInPlay() const {
    std::vector<QRect> found;
    // Unlike rectOf, a place of -1 finds the file's first dummy box here, not its heading.
    const auto boxOf = [&](int file, std::int64_t place) {
        for (const Box &box : boxes)
            if (box.index == place && state.rows[box.row].file == file) return box.rect;
        return QRect();
    };
    const auto rowArea = [&](int file) {
        for (const RowArea &area : areas)
            if (state.rows[area.row].file == file) return area.rect;
        return QRect();
    };
    // The elements the step marks, then the rows they are in, then the row the pass writes.
    for (const StepRecording::Mark &mark : state.marks)
        if (const QRect box = boxOf(mark.file, mark.place); !box.isNull()) found.push_back(box);
    // A file that is filtered out, or is the memory, has no area; its null rectangle is dropped.
    if (state.hasStep) {
        for (const int file : {state.step.otherFile, state.step.file})
            if (const QRect area = rowArea(file); !area.isNull()) found.push_back(area);
    }
    if (state.phase == Phase::Merge)
        for (const RowArea &area : areas)
            if (state.rows[area.row].writing) found.push_back(area.rect);
    return found;
}

void FileRows::mousePressEvent(QMouseEvent *event) {
    QWidget::mousePressEvent(event);
    if (event->button() != Qt::LeftButton) return;
    const QPoint at = event->pos();
    // Elements are tried first because their boxes lie inside the row areas, which would otherwise
    // claim each click.
    if (const auto element = elementAt(at)) {
        emit clicked(element->first, element->second);
        return;
    }
    for (const RowArea &area : areas)
        if (area.rect.contains(at)) {
            // Place -1 stands for the row as a whole: its heading, a dummy box or the space around
            // them. Returning at once also ends the loop over `areas`, which a slot calling show()
            // would rebuild.
            emit clicked(state.rows[area.row].file, -1);
            return;
        }
}
