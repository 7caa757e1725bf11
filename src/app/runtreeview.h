#ifndef RUNTREEVIEW_H
#define RUNTREEVIEW_H

#include "steprecording.h"

#include <QWidget>

#include <optional>
#include <vector>

// The tree of a sort's runs: the runs of its first distribution as leaves at the bottom, each
// run a merge made above the runs it merged, cycle by cycle (or phase by phase, dummy runs as
// empty boxes). Each node gives the elements it holds so far; a node shows once its run has
// begun, and the run the step writes (or copies) is lit. Clicking a node asks to go to the
// step where its run began. The leaves keep the order of the whole sort's tree, so nothing moves
// as the sort goes on. Sizes follow one scale factor; the picture paints onto any painter.
class RunTreeView : public QWidget {
    Q_OBJECT

public:
    explicit RunTreeView(QWidget *parent = nullptr);

    void showRecording(const StepRecording *recording);
    void showPosition(std::size_t position);
    void setScale(qreal scale);
    void paint(QPainter &painter) const;
    // The node drawn at `point`, and where a node is drawn.
    std::optional<int> nodeAt(const QPoint &point) const;
    QRect nodeRect(int node) const;
    // The nodes shown now (begun by this position), and the one lit (-1 for none).
    std::vector<int> shownNodes() const;
    int litNode() const { return lit; }
    // The node to keep in sight: the one lit, else the last one begun.
    int focusNode() const;

    QSize sizeHint() const override { return QSize(300, 160); }

signals:
    // A node was clicked: its run began at `position`.
    void runClicked(std::size_t position);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    bool event(QEvent *event) override;

private:
    void layOut();
    bool isShown(int node) const;
    QFont nodeFont() const;
    int countAt(int node) const;

    const StepRecording *recording = nullptr;
    std::size_t position = 0;
    int lit = -1;
    qreal factor = 1.0;
    std::vector<QRectF> rects; // by node
    int levels = 0;
};

#endif
