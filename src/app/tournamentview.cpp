/*
 * Turns the state of one recorded sort step into a picture of its tournament and paints it. A new
 * state, scale or size goes through layOut, which rebuilds the title, nodes and edges; paint only
 * reads them, so a change to what they depend on needs a new layout before the next paint. layOut
 * ends in one of three results: a caption alone, the whole tree, or the path of one leaf. Nodes
 * are numbered as in a binary heap: node 1 is the root, node n has the children 2n and 2n + 1, and
 * player p has the leaf at leaves + p.
 */
#include "tournamentview.h"

#include "labpalette.h"

#include <QFontMetrics>
#include <QPaintEvent>
#include <QPainter>

#include <algorithm>
#include <functional>

namespace {

// Counts the halvings that lead to node 1, which is the node's level: node 5 goes to 2 and then 1,
// so its depth is 2, while node 1 is at depth 0.
int depthOf(std::int64_t node) {
    int depth = 0;
    while (node > 1) {
        node >>= 1;
        ++depth;
    }
    return depth;
}

QFont scaled(QFont font, qreal factor, qreal relative = 1.0, bool bold = false) {
    // The floor of 4 points keeps text from vanishing at small scales and keeps the size positive,
    // as setPointSizeF requires. A 10 point font at factor 0.5 and relative 0.8 comes to exactly
    // 4.
    font.setPointSizeF(std::max(4.0, font.pointSizeF() * factor * relative));
    font.setBold(bold);
    return font;
}

} // namespace

TournamentView::TournamentView(QWidget *parent) : QWidget(parent) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    setFocusPolicy(Qt::NoFocus);
}

// The arguments make this a different function from QWidget::show(), and its name hides that one
// for callers that hold a TournamentView. The state is copied, and the layout comes before
// update() because paint draws from the nodes it leaves behind.
void TournamentView::show(const StepRecording::State &newState, const std::vector<QString> &names, bool passByPass) {
    state = newState;
    fileNames = names;
    passMode = passByPass;
    layOut();
    update();
}

void TournamentView::setScale(qreal scale) {
    factor = scale;
    // Box sizes come from font metrics at the scale, so a new scale needs new positions and not
    // just a repaint.
    layOut();
    update();
}

void TournamentView::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    // The width decides how far the leaves spread, whether inputs go by short names and whether
    // the tree shrinks. Qt sends a paint event after a resize, so no update() is asked for here.
    layOut();
}

// The answer depends on shortNames, which measureBoxes sets, so the same player may be named
// differently before and after it. With full names, a file number outside fileNames gives an empty
// name.
QString TournamentView::playerName(int player) const {
    const StepRecording::Tournament &tree = state.tournament;
    if (player < 0) return QString();
    if (tree.memory) return tr("slot %1").arg(player);
    const int file = tree.inputs[static_cast<std::size_t>(player)].file;
    if (shortNames) return QString::number(file);
    return static_cast<std::size_t>(file) < fileNames.size() ? fileNames[file] : QString();
}

QString TournamentView::playerValue(int player) const {
    const StepRecording::Tournament &tree = state.tournament;
    if (player < 0) return QString();
    // In memory a player is a slot, and its value is the element at that index of the memory row.
    // A state without such a row gives an empty value.
    if (tree.memory) {
        for (const StepRecording::Row &row : state.rows)
            if (row.file == SortStep::kMemory) return QString::number(row.elements[static_cast<std::size_t>(player)]);
        return QString();
    }
    const StepRecording::Tournament::Input &input = tree.inputs[static_cast<std::size_t>(player)];
    // The question mark keeps an input whose head is not known apart from a node without a player,
    // which is empty.
    return input.known ? QString::number(input.value) : QString("?");
}

// What the parts of layOut share: memory's row (for replacement selection), the players in the
// tree, whether this step is a match, the winner at node 1 and the path it came up once it is
// settled; and the measures of the boxes.
struct TournamentView::Frame {
    // Points into state.rows, so a Frame must not be kept once the state is replaced.
    const StepRecording::Row *memory = nullptr;
    // The number of players: memory's slots or the merge's inputs. It may differ from the number
    // of leaves, which is why shownAt tests against it.
    int used = 0;
    bool matchStep = false;
    int champion = -1;
    // Runs from the leaf up to node 1, and stays empty while matches are pending or there is no
    // winner.
    std::vector<std::int64_t> path;
    qreal factor = 1, margin = 0, boxWidth = 0, boxHeight = 0, levelGap = 0;
    QFont font, small;
};

// Returns true with the title set, and then no node is drawn. On false the title still holds its
// former text, which layOutWhole or layOutPath must replace.
bool TournamentView::captionWithoutTree() {
    const StepRecording::Tournament &tree = state.tournament;
    if (passMode) {
        title = tr("The sort goes pass by pass: its tournaments are not shown.");
        return true;
    }
    if (tree.started()) return false;
    // The tests narrow the case down: no step yet, then a merge that has inputs, a merge without
    // any, and last a distribution. For a merge the inputs present are counted: two of three
    // present announce a tournament, a single one is simply copied.
    if (!state.hasStep)
        title = tr("A merge of two or more sections, and replacement selection, choose with a tournament: it "
                   "shows here.");
    else if (state.phase == Phase::Merge && !tree.inputs.empty())
        title = std::count_if(tree.inputs.begin(), tree.inputs.end(),
                              [](const StepRecording::Tournament::Input &input) { return input.present; }) > 1
                    ? tr("A tournament of these inputs chooses next.")
                    : tr("Only one input has a section: it is copied, without a match.");
    else if (state.phase == Phase::Merge)
        title = tr("No tournament: the merge takes dummy runs.");
    else
        title = tr("No tournament: a distribution hands the runs out in turn.");
    return true;
}

// Fills in everything but the rectangle, which the two layouts set themselves because they place
// nodes differently.
TournamentView::Shown TournamentView::shownAt(std::int64_t node, const Frame &frame) const {
    const StepRecording::Tournament &tree = state.tournament;
    const SortStep &step = state.step;
    const std::int64_t leaves = tree.leaves;
    Shown shown;
    shown.node = node;
    shown.leaf = node >= leaves;
    shown.player = tree.winnerAt(node, frame.memory);
    // A leaf has no match of its own, so only inner nodes can be pending.
    shown.pending = !shown.leaf && std::find(tree.pending.begin(), tree.pending.end(), node) != tree.pending.end();
    if (shown.leaf) {
        const std::int64_t player = node - leaves;
        // A merge's leaf reads its own input directly, so an absent input shows nothing and a
        // present one with an unknown head shows a question mark. Memory's leaves, and leaves
        // beyond the inputs, go by the player winnerAt gives.
        if (!tree.memory && player < frame.used) {
            const StepRecording::Tournament::Input &input = tree.inputs[static_cast<std::size_t>(player)];
            shown.value = !input.present ? QString() : input.known ? QString::number(input.value) : QString("?");
        } else {
            shown.value = playerValue(shown.player);
        }
    } else if (!shown.pending) {
        shown.value = playerValue(shown.player);
    }
    // A match involves its node and that node's two children: a match at node 3 marks 3, 6 and 7.
    shown.compared = frame.matchStep && (node == step.node || node == 2 * step.node || node == 2 * step.node + 1);
    shown.onPath = std::find(frame.path.begin(), frame.path.end(), node) != frame.path.end();
    return shown;
}

// When this returns false, a nested layOut has already placed every node. The caller must then
// stop, or it would add the nodes a second time at the larger size.
bool TournamentView::measureBoxes(Frame &frame, qreal shrink) {
    const StepRecording::Tournament &tree = state.tournament;
    const qreal factor = frame.factor;
    const QFontMetrics metrics(frame.font), smallMetrics(frame.small);
    // Wide enough for every value and name it may show.
    frame.boxWidth = 36 * factor;
    // The value is measured in the main font and the name in the small one, as they are painted.
    // The width only ever grows here, so a fresh measurement has to start by resetting it.
    const auto widen = [&](const QString &value, const QString &name) {
        frame.boxWidth = std::max<qreal>(
            frame.boxWidth, std::max(metrics.horizontalAdvance(value), smallMetrics.horizontalAdvance(name)) + 10 * factor);
    };
    // Must come before the names are measured: playerName reads this flag, and a value left from
    // the previous layout would give short names here.
    shortNames = false;
    if (tree.memory) {
        // Without a memory row the loop does not run and the box keeps its starting width.
        // Measuring run + 1 leaves room for a number one higher than the stored one: an element of
        // run 9 gets a box wide enough for "run 10".
        for (std::size_t s = 0; frame.memory && s < frame.memory->elements.size(); ++s)
            widen(QString::number(frame.memory->elements[s]), tr("run %1").arg(frame.memory->runs[s] + 1));
        // Memory's tree is not shrunk to fit; when drawn whole, it raises the minimum width
        // instead.
        return true;
    }
    // The index comes from the element's address, which holds only while the loop takes the inputs
    // by reference from one contiguous vector.
    for (const StepRecording::Tournament::Input &input : tree.inputs)
        widen(QString::number(input.value), playerName(static_cast<int>(&input - tree.inputs.data())));
    // Too wide for the view: the inputs go by their files' numbers, and if that is not enough,
    // the tree is drawn smaller (down to three quarters).
    const qreal room = width() - 2 * frame.margin;
    // Each leaf needs its box plus a gap. At factor 1, with 8 leaves and boxes 94 wide, that is
    // 800; a view 612 wide has 600 left between its margins, so the names are shortened.
    if ((frame.boxWidth + 6 * factor) * tree.leaves > room) {
        shortNames = true;
        // Starts over from a smaller floor, since widen could not make the box narrower again.
        frame.boxWidth = 30 * factor;
        for (std::size_t i = 0; i < tree.inputs.size(); ++i)
            widen(QString::number(tree.inputs[i].value), playerName(static_cast<int>(i)));
        const qreal needed = (frame.boxWidth + 6 * factor) * tree.leaves;
        // Testing for 1.0 allows a single retry: the nested call passes a factor below 1 and so
        // cannot get here again. With 600 of room and 720 needed the tree is drawn at about 0.83;
        // with 1000 needed the ratio is 0.6 and the limit of 0.75 holds.
        if (needed > room && shrink == 1.0) {
            layOut(std::max(0.75, room / needed));
            return false;
        }
    }
    return true;
}

// The height of the line above the tree, wrapped to the width.
qreal TournamentView::captionHeight(const Frame &frame) const {
    const QFontMetrics smallMetrics(frame.small);
    return smallMetrics
               .boundingRect(QRect(0, 0, std::max(200, width()) - static_cast<int>(12 * frame.factor), 1000),
                             Qt::TextWordWrap, title)
               .height() +
           6 * frame.factor;
}

void TournamentView::layOut(qreal shrink) {
    // Kept in a member because paint must scale its fonts and pens by the same factor as the
    // boxes.
    fit = shrink;
    // Cleared before the early return, so that a view with only a caption keeps no nodes from the
    // step before.
    nodes.clear();
    edges.clear();
    if (captionWithoutTree()) return;
    const StepRecording::Tournament &tree = state.tournament;
    const SortStep &step = state.step;
    Frame frame;
    for (const StepRecording::Row &row : state.rows)
        if (row.file == SortStep::kMemory) frame.memory = &row;
    frame.used = tree.memory ? (frame.memory ? static_cast<int>(frame.memory->filled.size()) : 0)
                             : static_cast<int>(tree.inputs.size());
    // A merge's tree is drawn whole whatever its size. Memory's is whole up to the limit: 32
    // leaves still are, 33 are shown as a path.
    whole = !tree.memory || tree.leaves <= kWholeTreeLimit;
    // Comparisons made for other reasons are not matches of the tree, so they mark no node.
    frame.matchStep = state.hasStep && step.kind == SortStep::Kind::Compare &&
                      (step.reason == SortStep::Reason::Choice || step.reason == SortStep::Reason::Tournament);
    frame.champion = tree.winnerAt(1, frame.memory);
    // Climbs from the winner's leaf to node 1 by halving: with 8 leaves and player 5 the path is
    // 13, 6, 3, 1. While matches are pending the winner at the top is not settled, so no path is
    // kept.
    if (tree.pending.empty() && frame.champion >= 0)
        for (std::int64_t node = tree.leaves + frame.champion; node >= 1; node >>= 1) frame.path.push_back(node);
    frame.factor = this->factor * fit;
    frame.font = scaled(this->font(), frame.factor);
    frame.small = scaled(this->font(), frame.factor, 0.8);
    frame.margin = 6 * frame.factor;
    // Room for two lines, the value above and the small label below it.
    frame.boxHeight = QFontMetrics(frame.font).height() + QFontMetrics(frame.small).height() + 4 * frame.factor;
    frame.levelGap = 12 * frame.factor;
    if (!measureBoxes(frame, shrink)) return;
    if (whole)
        layOutWhole(frame);
    else
        layOutPath(frame);
}

// Gives each leaf an equal slot and centres each inner node above its two children. The title is
// set first because its wrapped height pushes the tree down.
void TournamentView::layOutWhole(const Frame &frame) {
    const StepRecording::Tournament &tree = state.tournament;
    const std::int64_t leaves = tree.leaves;
    const qreal margin = frame.margin, boxWidth = frame.boxWidth, boxHeight = frame.boxHeight;
    title = tree.memory ? tr("Tournament of %1 slots (slot s at leaf %1 + s): each node holds the winner of its match").arg(leaves)
                        : shortNames ? tr("Tournament of %1 inputs (under each head, the number of its file): each node holds the winner of its match").arg(leaves)
                                     : tr("Tournament of %1 inputs: each node holds the winner of its match").arg(leaves);
    const qreal caption = captionHeight(frame);
    // Leaves in the order the tree puts them, left to right; all of them on the lowest row.
    std::vector<std::int64_t> order;
    // A std::function, because the lambda has to call itself. Leaf numbers alone do not give the
    // order when the count is not a power of two: with 5 leaves the walk yields 8, 9, 5, 6, 7.
    const std::function<void(std::int64_t)> visit = [&](std::int64_t node) {
        if (node >= leaves) {
            order.push_back(node);
        } else {
            visit(2 * node);
            visit(2 * node + 1);
        }
    };
    visit(1);
    // The row of the deepest inner node; the leaves go one row below it. With 5 leaves the inner
    // nodes are 1 to 4, node 4 is at depth 2, and every leaf lands on row 3.
    int innerDepth = 0;
    for (std::int64_t node = 1; node < leaves; ++node) innerDepth = std::max(innerDepth, depthOf(node));
    // Spreads the leaves over a view that is wide enough, but never closer than a box and its gap.
    const qreal slot = std::max(boxWidth + 6 * frame.factor, (width() - 2 * margin) / std::max<qreal>(1, order.size()));
    std::vector<qreal> x(static_cast<std::size_t>(2 * leaves), 0);
    for (std::size_t k = 0; k < order.size(); ++k) x[static_cast<std::size_t>(order[k])] = margin + slot * (k + 0.5);
    // Runs from the highest number down because children have higher numbers than their parent, so
    // both positions are ready when they are averaged.
    for (std::int64_t node = leaves - 1; node >= 1; --node)
        x[static_cast<std::size_t>(node)] = (x[static_cast<std::size_t>(2 * node)] + x[static_cast<std::size_t>(2 * node + 1)]) / 2;
    const auto top = [&](int depth) { return margin + caption + depth * (boxHeight + frame.levelGap); };
    std::vector<int> indexOf(static_cast<std::size_t>(2 * leaves), -1);
    for (std::int64_t node = 1; node < 2 * leaves; ++node) {
        Shown shown = shownAt(node, frame);
        const int depth = node >= leaves ? innerDepth + 1 : depthOf(node);
        shown.rect = QRectF(x[static_cast<std::size_t>(node)] - boxWidth / 2, top(depth), boxWidth, boxHeight);
        indexOf[static_cast<std::size_t>(node)] = static_cast<int>(nodes.size());
        nodes.push_back(shown);
    }
    // Node 1 has no parent, so the edges begin at node 2.
    for (std::int64_t node = 2; node < 2 * leaves; ++node)
        edges.emplace_back(indexOf[static_cast<std::size_t>(node >> 1)], indexOf[static_cast<std::size_t>(node)]);
    // Keeps the widget from being made smaller than the picture it has to hold.
    setMinimumSize(static_cast<int>(2 * margin + slot * order.size()),
                   static_cast<int>(top(innerDepth + 1) + boxHeight + margin));
}

// A large memory: the path of the leaf in play, each node with the other side's winner.
void TournamentView::layOutPath(const Frame &frame) {
    const StepRecording::Tournament &tree = state.tournament;
    const SortStep &step = state.step;
    const std::int64_t leaves = tree.leaves;
    const qreal margin = frame.margin, boxWidth = frame.boxWidth, boxHeight = frame.boxHeight;
    // The leaf in play: the last winner's, whose path is played again; in the first matches, the
    // leaf this step's match draws its left player from.
    // Otherwise the path of the winner about to leave, once every match is played; while they are
    // not, that of the last winner.
    std::int64_t leaf = tree.lastLeaf;
    if (frame.matchStep) {
        bool onLastPath = false;
        // Halving from the last leaf visits its ancestors. If this step's match is not among them,
        // the path drawn is that of the match's left player. Without a last leaf the loop does not
        // run.
        for (std::int64_t node = tree.lastLeaf; node >= 1; node >>= 1) onLastPath |= node == step.node;
        const int left = tree.winnerAt(2 * step.node, frame.memory);
        if (!onLastPath && left >= 0) leaf = leaves + left;
    } else if (tree.pending.empty() && frame.champion >= 0) {
        leaf = leaves + frame.champion;
    }
    // With neither a last winner nor a match to go by, the path falls back to the winner's slot,
    // or slot 0 when there is none.
    if (leaf == 0) leaf = leaves + std::max(0, frame.champion);
    title = tr("Tournament of %1 slots: the path of slot %2, each node with the winner beside it")
                .arg(leaves)
                .arg(leaf - leaves);
    const qreal caption = captionHeight(frame);
    std::vector<std::int64_t> chain;
    for (std::int64_t node = leaf; node >= 1; node >>= 1) chain.push_back(node);
    std::reverse(chain.begin(), chain.end()); // node 1 first
    const qreal centre = std::max<qreal>(width() / 2.0, boxWidth * 1.5 + 2 * margin);
    const qreal rowHeight = boxHeight + frame.levelGap / 2;
    int above = -1; // the chain node drawn last
    for (std::size_t k = 0; k < chain.size(); ++k) {
        const qreal y = margin + caption + k * rowHeight;
        Shown shown = shownAt(chain[k], frame);
        shown.rect = QRectF(centre - boxWidth / 2, y, boxWidth, boxHeight);
        nodes.push_back(shown);
        // Taken right after the push, as edges refer to nodes by their index and not by their
        // number.
        const int here = static_cast<int>(nodes.size()) - 1;
        if (above >= 0) edges.emplace_back(above, here);
        above = here;
        // The last node of the chain is the leaf, which has no children to set beside it.
        if (k + 1 < chain.size()) {
            // The other child of this node: the side the path does not take.
            const std::int64_t other = chain[k + 1] ^ 1;
            Shown side = shownAt(other, frame);
            const bool right = (other & 1) == 1;
            side.rect = QRectF(centre + (right ? 1 : -1) * (boxWidth * 1.3) - boxWidth / 2, y + rowHeight * 0.5, boxWidth,
                               boxHeight);
            nodes.push_back(side);
            edges.emplace_back(here, static_cast<int>(nodes.size()) - 1);
        }
    }
    setMinimumSize(static_cast<int>(centre + boxWidth * 2 + margin),
                   static_cast<int>(margin + caption + chain.size() * rowHeight + boxHeight));
}

// Joins the boxes of this step's match, or takes the node a move step names. The result is empty
// when no drawn node is concerned, and rounding outward keeps whole boxes inside it.
QRect TournamentView::focusArea() const {
    QRectF area;
    for (const Shown &shown : nodes)
        if (shown.compared || (state.hasStep && state.step.kind == SortStep::Kind::Move && shown.node == state.step.node))
            area = area.isNull() ? shown.rect : area.united(shown.rect);
    return area.toAlignedRect();
}

void TournamentView::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    // Words laid out in the widget's own direction, not the application's.
    painter.setLayoutDirection(layoutDirection());
    // The background is filled here and not in paint, so paint can draw over whatever another
    // painter already holds.
    painter.fillRect(rect(), palette().base());
    paint(painter);
}

void TournamentView::paint(QPainter &painter) const {
    // Must be the same product layOut used, or the text and pens would not suit the boxes.
    const qreal factor = this->factor * fit;
    painter.setRenderHint(QPainter::Antialiasing);
    const QFont font = scaled(this->font(), factor), small = scaled(this->font(), factor, 0.8);
    const QFontMetrics smallMetrics(small);
    painter.setFont(small);
    painter.setPen(LabPalette::textOn(palette()));
    painter.drawText(QRectF(6 * factor, 4 * factor, std::max(width(), 200) - 12 * factor, smallMetrics.height() * 3),
                     Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, title);
    // The caption stands alone when layOut placed no nodes.
    if (nodes.empty()) return;
    const StepRecording::Tournament &tree = state.tournament;
    const StepRecording::Row *memory = nullptr;
    for (const StepRecording::Row &row : state.rows)
        if (row.file == SortStep::kMemory) memory = &row;
    // Lines go first so that the boxes, drawn after them, cover any part that crosses them. An
    // edge is highlighted only when both its ends are on the winner's path.
    for (const auto &[parent, child] : edges) {
        if (parent < 0 || child < 0) continue;
        const Shown &from = nodes[static_cast<std::size_t>(parent)], &to = nodes[static_cast<std::size_t>(child)];
        const bool path = from.onPath && to.onPath;
        painter.setPen(path ? QPen(LabPalette::moved(), 2.5 * factor) : QPen(LabPalette::line(), 1.2 * factor));
        painter.drawLine(QPointF(from.rect.center().x(), from.rect.bottom()), QPointF(to.rect.center().x(), to.rect.top()));
    }
    for (const Shown &shown : nodes) {
        const QRectF box = shown.rect;
        const bool empty = shown.value.isEmpty();
        bool frozen = false;
        if (tree.memory && memory && shown.player >= 0 && !shown.pending) {
            const std::int64_t run = memory->runs[static_cast<std::size_t>(shown.player)];
            // An element of a later run than the one being written has to wait: while run 3 is
            // written, a slot holding run 4 is drawn frozen.
            frozen = run > state.writingRun;
        }
        // Fades the nodes of a finished tournament. The opacity stays with the painter, so it is
        // restored below before the outlines and the next node.
        if (tree.over) painter.setOpacity(0.45);
        if (shown.pending || empty) {
            painter.fillRect(box, palette().base());
        } else if (frozen) {
            LabPalette::fillFrozen(painter, box);
        } else {
            painter.fillRect(box, shown.leaf ? LabPalette::sectionFill(0) : QColor(0xff, 0xff, 0xff));
        }
        painter.setPen(shown.pending ? LabPalette::pendingPen(factor)
                       : empty       ? LabPalette::dummyPen(factor)
                                     : QPen(shown.onPath ? LabPalette::moved() : LabPalette::frame(), shown.onPath ? 2 * factor : 1));
        painter.setBrush(Qt::NoBrush);
        // Moved in by half a pixel so that a thin border stays within the box.
        painter.drawRect(box.adjusted(0.5, 0.5, -0.5, -0.5));
        painter.setFont(font);
        // A pending or empty node shows the view's background, the others fills of their own.
        const bool ownFill = !shown.pending && !empty;
        painter.setPen(ownFill ? LabPalette::text() : LabPalette::textOn(palette()));
        // The value stands on this line and the label hangs below it: in a box 50 high it lies 28
        // from the top.
        const qreal split = box.top() + box.height() * 0.56;
        painter.drawText(QRectF(box.left(), box.top(), box.width(), split - box.top()), Qt::AlignHCenter | Qt::AlignBottom,
                         shown.value);
        painter.setFont(small);
        painter.setPen(ownFill ? LabPalette::label() : LabPalette::captionOn(palette()));
        // A merge's players by their files; memory's by their runs (the slot is the leaf's place).
        QString label = shown.pending ? (tree.lastLeaf != 0 ? tr("again") : QString())
                        : tree.memory ? QString()
                        : shown.leaf  ? playerName(static_cast<int>(shown.node - tree.leaves))
                                      : playerName(shown.player);
        // Slots are labelled by run, and a run number that is not positive reads "run ?". An empty
        // leaf has no run to show, so it goes by its slot number instead.
        if (tree.memory && memory && shown.player >= 0 && !shown.pending && !empty) {
            const std::int64_t run = memory->runs[static_cast<std::size_t>(shown.player)];
            label = run > 0 ? tr("run %1").arg(run) : tr("run ?");
        } else if (tree.memory && shown.leaf && empty) {
            label = tr("slot %1").arg(shown.node - tree.leaves);
        }
        // The label may reach past the box on both sides; longer text is cut with an ellipsis
        // slightly before the edge of this rectangle.
        painter.drawText(QRectF(box.left() - 20 * factor, split, box.width() + 40 * factor, box.bottom() - split),
                         Qt::AlignHCenter | Qt::AlignTop, smallMetrics.elidedText(label, Qt::ElideRight, static_cast<int>(box.width() + 36 * factor)));
        painter.setOpacity(1.0);
        // Drawn just outside the box so its own border stays visible. This outline needs a compare
        // step and the next a move step, so a node never gets both.
        if (shown.compared) {
            painter.setPen(LabPalette::comparedPen(factor));
            painter.drawRect(box.adjusted(-2 * factor, -2 * factor, 2 * factor, 2 * factor));
        }
        if (state.hasStep && state.step.kind == SortStep::Kind::Move && shown.node == state.step.node) {
            painter.setPen(LabPalette::movedPen(factor));
            painter.drawRect(box.adjusted(-2 * factor, -2 * factor, 2 * factor, 2 * factor));
        }
    }
}
