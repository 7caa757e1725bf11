#ifndef CHARTTOOLTIP_H
#define CHARTTOOLTIP_H

#include "chartview.h"

#include <QObject>
#include <QPointF>
#include <QString>

#include <functional>
#include <vector>

class QEvent;
class QWidget;

// The tooltips of a chart view's lines: as the pointer moves over the view, the tip names the data
// point it is on, or the nearer end of the segment it is on, with the text the owner gives for
// that point. The view's current chart is read at each move, so the owner may replace it at any
// time. Every line's points are read once per move, into one list each.
class ChartTooltip : public QObject {
    Q_OBJECT

public:
    // What the tip says of `point` of `series`; an empty text shows no tip.
    using Describe = std::function<QString(const QXYSeries *series, const QPointF &point)>;

    // How near (in pixels) the pointer must be to a data point, or else to a segment of a line.
    static constexpr double kPointReach = 20;
    static constexpr double kLineReach = 6;

    // The point a tip at `position` names, of lines given by the places where their points are
    // drawn: the nearest point within kPointReach, else the nearer end of the nearest segment
    // within kLineReach. `line` is -1 when there is none.
    struct Hit {
        int line = -1;
        int index = -1;
    };
    static Hit hitAt(const std::vector<std::vector<QPointF>> &lines, const QPointF &position);

    // Watches `view` (and its viewport), which it belongs to.
    ChartTooltip(QChartView *view, Describe describe);

    // The text of the tip at `position`, in the viewport's coordinates (empty when none).
    QString tipAt(const QPointF &position) const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // Shows the tip for `position` (viewport coordinates), or hides the one shown.
    void showTipAt(const QPointF &position);

    QChartView *view;
    QWidget *viewport;
    Describe describe;
};

#endif
