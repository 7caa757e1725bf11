#ifndef TOURNAMENTVIEW_H
#define TOURNAMENTVIEW_H

#include "steprecording.h"

#include <QString>
#include <QWidget>

#include <vector>

// The tournament a merge or replacement selection plays, as the steps have played it: the leaves
// hold the inputs' heads (file and value) or memory's slots (value and run), each inner node the
// winner of its match. The match of this step and the players it compared are outlined as
// compared, the path the winner came up is drawn as moved, and the matches still to be played
// again after a winner left are dotted. A tree of up to 32 leaves is drawn whole; a larger one
// (replacement selection with a large memory) as the path of the leaf in play, each node with
// the winner of the other side beside it. Sizes follow one scale factor; the picture paints
// onto any painter.
class TournamentView : public QWidget {
    Q_OBJECT

public:
    // A node as drawn: its number, the player that holds it (-1 for none), what it says, and how
    // it is marked.
    struct Shown {
        std::int64_t node = 0;
        int player = -1;
        QString value; // the value, "" for none, "?" while unknown
        bool leaf = false;
        bool pending = false;  // to be played again
        bool compared = false; // a player of this step's match, or its node
        bool onPath = false;   // on the winner's path
        QRectF rect;
    };

    explicit TournamentView(QWidget *parent = nullptr);

    // Shows the tournament of `state`, files named by `names` (by file number).
    void show(const StepRecording::State &state, const std::vector<QString> &names, bool passByPass);
    void setScale(qreal scale);
    void paint(QPainter &painter) const;
    // What is drawn: every node shown, whether the whole tree is, and the line above it.
    const std::vector<Shown> &shown() const { return nodes; }
    bool wholeTree() const { return whole; }
    QString caption() const { return title; }
    // Where the step's match or winner is drawn, to keep in sight.
    QRect focusArea() const;

    QSize sizeHint() const override { return QSize(360, 220); }

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    // Places the nodes, drawn `shrink` times their size.
    void layOut(qreal shrink = 1.0);
    // What layOut's parts share (see tournamentview.cpp).
    struct Frame;
    // The line shown when no tournament is drawn; false when one is to be.
    bool captionWithoutTree();
    Shown shownAt(std::int64_t node, const Frame &frame) const;
    // Widens the boxes for every value and name they may show; false when the tree was laid out
    // again, smaller, instead.
    bool measureBoxes(Frame &frame, qreal shrink);
    qreal captionHeight(const Frame &frame) const;
    void layOutWhole(const Frame &frame);
    void layOutPath(const Frame &frame);
    QString playerName(int player) const;
    QString playerValue(int player) const;

    static constexpr int kWholeTreeLimit = 32;
    qreal factor = 1.0;
    qreal fit = 1.0; // how much smaller than the scale a wide tree is drawn
    StepRecording::State state;
    std::vector<QString> fileNames;
    bool passMode = false;
    bool whole = true;
    bool shortNames = false; // the inputs go by their files' numbers
    QString title;
    std::vector<Shown> nodes;
    std::vector<std::pair<int, int>> edges; // indices into nodes: parent, child
};

#endif
