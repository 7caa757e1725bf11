/*
 * Draws the tree of a sort's runs as it stands at one position of a recording. showRecording lays
 * out the whole tree once, into one rectangle for each node; showPosition then only moves the
 * position, which decides what is shown, counted, joined and lit. Painting, clicks and tooltips
 * all go by those same rectangles and by isShown, so a node that has not begun can be neither seen
 * nor hit. The recording is borrowed through a pointer and has to outlive its use here.
 */
#include "runtreeview.h"

#include "labpalette.h"
#include "names.h"

#include <QFontMetrics>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QToolTip>

#include <algorithm>
#include <functional>

RunTreeView::RunTreeView(QWidget *parent) : QWidget(parent) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    setFocusPolicy(Qt::NoFocus);
    setMouseTracking(true);
}

// Starts at position 0, where isShown hides every node. The rectangles are made for the tree as it
// is now and are indexed by node, so the tree should be complete before this call.
void RunTreeView::showRecording(const StepRecording *newRecording) {
    recording = newRecording;
    position = 0;
    lit = -1;
    layOut();
    update();
}

void RunTreeView::showPosition(std::size_t newPosition) {
    position = newPosition;
    lit = recording ? recording->runNodeAt(position) : -1;
    update();
}

void RunTreeView::setScale(qreal scale) {
    factor = scale;
    layOut();
    update();
}

// Both the layout and the painting take this font, so the boxes fit the numbers written in them.
QFont RunTreeView::nodeFont() const {
    QFont small = font();
    small.setPointSizeF(std::max(4.0, small.pointSizeF() * 0.8 * factor));
    return small;
}

// Position 0 is the state before the first step, so nothing shows there, whatever a node's begin
// is. The test of recording comes first and lets callers ask without one.
bool RunTreeView::isShown(int node) const {
    return recording && position > 0 && recording->runTree()[static_cast<std::size_t>(node)].begin <= position;
}

// Counts the writes up to and including the current position, by binary search, which needs
// writtenAt in ascending order. With writes at 3, 5, 5 and 9, position 5 gives 3. The recording
// must not be null here.
int RunTreeView::countAt(int node) const {
    const std::vector<std::size_t> &written = recording->runTree()[static_cast<std::size_t>(node)].writtenAt;
    return static_cast<int>(std::upper_bound(written.begin(), written.end(), position) - written.begin());
}

// Without a lit node, the answer is the shown node with the highest index, or -1 when none is
// shown yet.
int RunTreeView::focusNode() const {
    if (lit >= 0 || !recording) return lit;
    int last = -1;
    for (std::size_t n = 0; n < recording->runTree().size(); ++n)
        if (isShown(static_cast<int>(n))) last = static_cast<int>(n);
    return last;
}

std::vector<int> RunTreeView::shownNodes() const {
    std::vector<int> shown;
    if (!recording) return shown;
    for (std::size_t n = 0; n < recording->runTree().size(); ++n)
        if (isShown(static_cast<int>(n))) shown.push_back(static_cast<int>(n));
    return shown;
}

// Gives each leaf the next free column and each parent the mean of its children's columns, then
// turns columns and levels into rectangles. It has to run again whenever the recording or the
// scale changes, since the sizes depend on both.
void RunTreeView::layOut() {
    rects.clear();
    levels = 0;
    if (!recording || recording->runTree().empty()) {
        setMinimumSize(0, 0);
        return;
    }
    const std::vector<StepRecording::RunNode> &tree = recording->runTree();
    for (const StepRecording::RunNode &node : tree) levels = std::max(levels, node.level + 1);
    // Leaves in the order of the whole tree: from each root (first begun first), children in the
    // order they joined.
    std::vector<int> roots;
    for (std::size_t n = 0; n < tree.size(); ++n)
        if (tree[n].parent < 0) roots.push_back(static_cast<int>(n));
    std::vector<qreal> x(tree.size(), 0);
    int slot = 0;
    // Places children before their parent and returns the column it chose. Leaves at 0 and 1 put
    // their parent at 0.5; if that parent is joined with a leaf at 2, the node above them stands
    // at 1.25. It is a std::function because the lambda calls itself.
    const std::function<qreal(int)> place = [&](int node) -> qreal {
        const StepRecording::RunNode &run = tree[static_cast<std::size_t>(node)];
        if (run.children.empty()) return x[static_cast<std::size_t>(node)] = slot++;
        qreal sum = 0;
        for (int child : run.children) sum += place(child);
        return x[static_cast<std::size_t>(node)] = sum / run.children.size();
    };
    for (int root : roots) place(root);
    const QFontMetrics metrics(nodeFont());
    const qreal boxWidth = metrics.horizontalAdvance("2000") + 6 * factor;
    const qreal boxHeight = metrics.height() + 2 * factor;
    const qreal step = boxWidth + 3 * factor, rise = boxHeight + 12 * factor;
    const qreal left = metrics.horizontalAdvance("phase 99") + 10 * factor, top = 4 * factor;
    for (std::size_t n = 0; n < tree.size(); ++n) {
        // Level 0 lies at the bottom: with three levels it is two rises below the top, and level 2
        // is at the top itself.
        const qreal y = top + (levels - 1 - tree[n].level) * rise;
        // A dummy run's box is narrower but centred in the same column, so the lines to it still
        // meet its middle.
        const qreal width = tree[n].dummy ? boxWidth * 0.6 : boxWidth;
        rects.push_back(QRectF(left + x[n] * step + (boxWidth - width) / 2, y, width, boxHeight));
    }
    // By now slot is the number of leaves, so the minimum width covers all their columns.
    setMinimumSize(static_cast<int>(left + slot * step + 8 * factor), static_cast<int>(top + levels * rise));
}

// An index of -1, as litNode gives for no node, or one past the end yields an empty rectangle.
QRect RunTreeView::nodeRect(int node) const {
    if (node < 0 || static_cast<std::size_t>(node) >= rects.size()) return QRect();
    return rects[static_cast<std::size_t>(node)].toAlignedRect();
}

std::optional<int> RunTreeView::nodeAt(const QPoint &point) const {
    // Boxes are hit up to two pixels outside their edge. Where two such areas overlap, the node
    // with the lower index wins.
    for (std::size_t n = 0; n < rects.size(); ++n)
        if (isShown(static_cast<int>(n)) && rects[n].adjusted(-2, -2, 2, 2).contains(point)) return static_cast<int>(n);
    return std::nullopt;
}

void RunTreeView::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    // Words laid out in the widget's own direction, not the application's.
    painter.setLayoutDirection(layoutDirection());
    painter.fillRect(rect(), palette().base());
    paint(painter);
}

// A sort recorded pass by pass has no runs to draw, so a sentence takes the tree's place.
void RunTreeView::paint(QPainter &painter) const {
    if (!recording) return;
    if (!recording->stepByStep()) {
        painter.setPen(palette().color(QPalette::Text));
        painter.drawText(QRect(6, 4, std::max(200, width() - 12), 60), Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap,
                         tr("The sort goes pass by pass: its runs are not followed one by one."));
        return;
    }
    painter.setRenderHint(QPainter::Antialiasing);
    const std::vector<StepRecording::RunNode> &tree = recording->runTree();
    const QFont font = nodeFont();
    const QFont small = font;
    painter.setFont(small);
    painter.setPen(LabPalette::captionOn(palette()));
    const bool polyphase = recording->method().merge == MergeKind::Polyphase;
    // The levels: the first distribution's runs, then each cycle or phase.
    for (int level = 0; level < levels; ++level) {
        // The first shown node of a level gives the label its height, then the search stops. A
        // level with no shown node gets no label.
        for (std::size_t n = 0; n < tree.size(); ++n) {
            if (tree[n].level != level || !isShown(static_cast<int>(n))) continue;
            const QString label = level == 0 ? tr("runs") : polyphase ? tr("phase %1").arg(level) : tr("cycle %1").arg(level);
            painter.drawText(QRectF(2 * factor, rects[n].top(), rects.front().left() + 200, rects[n].height()),
                             Qt::AlignLeft | Qt::AlignVCenter, label);
            break;
        }
    }
    // The lines are drawn before the boxes, from the bottom of a run to the top of each run merged
    // into it. A child may show long before its line does: the line waits for the position in
    // joinedAt, which runs parallel to children.
    for (std::size_t n = 0; n < tree.size(); ++n) {
        const StepRecording::RunNode &node = tree[n];
        if (!isShown(static_cast<int>(n))) continue;
        for (std::size_t c = 0; c < node.children.size(); ++c) {
            if (node.joinedAt[c] > position) continue;
            const QRectF &child = rects[static_cast<std::size_t>(node.children[c])];
            painter.setPen(QPen(LabPalette::line(), 1.2 * factor));
            painter.drawLine(QPointF(rects[n].center().x(), rects[n].bottom()), QPointF(child.center().x(), child.top()));
        }
    }
    painter.setFont(font);
    for (std::size_t n = 0; n < tree.size(); ++n) {
        const StepRecording::RunNode &node = tree[n];
        if (!isShown(static_cast<int>(n))) continue;
        const QRectF box = rects[n];
        if (node.dummy) {
            painter.setPen(LabPalette::dummyPen(factor));
            painter.setBrush(Qt::NoBrush);
            painter.drawRect(box.adjusted(0.5, 0.5, -0.5, -0.5));
        } else {
            painter.fillRect(box, LabPalette::sectionFill(0));
            painter.setPen(QPen(LabPalette::frame(), 1));
            painter.setBrush(Qt::NoBrush);
            painter.drawRect(box.adjusted(0.5, 0.5, -0.5, -0.5));
            painter.setPen(LabPalette::text());
            painter.drawText(box, Qt::AlignCenter, QString::number(countAt(static_cast<int>(n))));
        }
        // The brush is Qt::NoBrush after either branch above, so this outer frame leaves the
        // number visible.
        if (static_cast<int>(n) == lit) {
            painter.setPen(LabPalette::movedPen(factor));
            painter.drawRect(box.adjusted(-2 * factor, -2 * factor, 2 * factor, 2 * factor));
        }
    }
}

// nodeAt finds a node only when there is a recording, so the pointer can be used here without
// another test. Other buttons, and clicks beside the nodes, go on to QWidget.
void RunTreeView::mousePressEvent(QMouseEvent *event) {
    if (const std::optional<int> node = nodeAt(event->pos()); node && event->button() == Qt::LeftButton) {
        emit runClicked(recording->runTree()[static_cast<std::size_t>(*node)].begin);
        event->accept();
        return;
    }
    QWidget::mousePressEvent(event);
}

// Builds the tooltip when it is asked for, because the number of elements changes with the
// position. Returning true keeps QWidget from handling the same event again.
bool RunTreeView::event(QEvent *event) {
    if (event->type() == QEvent::ToolTip && recording) {
        auto *help = static_cast<QHelpEvent *>(event);
        if (const std::optional<int> found = nodeAt(help->pos())) {
            const StepRecording::RunNode &node = recording->runTree()[static_cast<std::size_t>(*found)];
            // kNextVersion is tested first because it stands for a file outside the numbered ones;
            // for those, auxName takes a number one lower than node.file.
            const QString file = node.file == SortStep::kNextVersion ? QString::fromLatin1(kSpareName)
                                                                     : QString::fromStdString(auxName(node.file - 1));
            const int count = countAt(*found);
            QString text;
            if (node.dummy)
                text = tr("A dummy run of %1: it holds nothing").arg(file);
            else if (node.level == 0)
                text = tr("Run %1 of the first distribution, in %2").arg(node.number).arg(file);
            else
                text = tr("Run %1 that the merge of %2 %3 wrote to %4")
                           .arg(node.number)
                           .arg(recording->method().merge == MergeKind::Polyphase ? tr("phase") : tr("cycle"))
                           .arg(node.level)
                           .arg(file);
            if (!node.dummy) text += count == 1 ? tr(": 1 element so far") : tr(": %1 elements so far").arg(count);
            text += tr(". Click to go to where it began.");
            QToolTip::showText(help->globalPos(), text, this);
        } else {
            // Between the nodes, a tip left from the last one is taken away.
            QToolTip::hideText();
        }
        return true;
    }
    return QWidget::event(event);
}
