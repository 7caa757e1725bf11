/*
 * Turns pointer events on a chart view into tooltips that name one data point. The event filter
 * brings each position into viewport coordinates and passes it to showTipAt, which gets its text
 * from tipAt. There the points of the visible lines are mapped to viewport pixels, hitAt picks one
 * by distance alone, and the owner's callback words its stored value. No hit and an empty text end
 * the same way, with the tip hidden.
 */
#include "charttooltip.h"

#include <QHelpEvent>
#include <QLineF>
#include <QMouseEvent>
#include <QToolTip>
#include <QtCharts/QChart>

#include <algorithm>
#include <cmath>

namespace {

// The distance from `p` to the segment from `a` to `b`.
double segmentDistance(const QPointF &a, const QPointF &b, const QPointF &p) {
    const QPointF d = b - a;
    const double length2 = d.x() * d.x() + d.y() * d.y();
    double t = 0;
    // The clamp keeps the foot of the perpendicular on the segment: from (0, 0) to (10, 0), the
    // point (13, 4) gives t = 1.3, cut to 1, and so a distance of 5. Two equal ends leave t at 0,
    // which avoids dividing by zero and measures to `a`.
    if (length2 > 0) t = std::clamp(((p.x() - a.x()) * d.x() + (p.y() - a.y()) * d.y()) / length2, 0.0, 1.0);
    return QLineF(a + t * d, p).length();
}

bool isFinite(const QPointF &p) { return std::isfinite(p.x()) && std::isfinite(p.y()); }

} // namespace

ChartTooltip::Hit ChartTooltip::hitAt(const std::vector<std::vector<QPointF>> &lines, const QPointF &position) {
    Hit hit;
    double nearest = kPointReach;
    for (std::size_t l = 0; l < lines.size(); ++l)
        for (std::size_t i = 0; i < lines[l].size(); ++i) {
            if (!isFinite(lines[l][i])) continue;
            const double distance = QLineF(lines[l][i], position).length();
            // The second test lets the first hit lie exactly at the reach; after it only a
            // strictly nearer point wins, so a tie keeps the earlier one.
            if (distance < nearest || (hit.line < 0 && distance <= nearest)) {
                nearest = distance;
                hit = {static_cast<int>(l), static_cast<int>(i)};
            }
        }
    // Points come before segments at whatever distance: 15 pixels from a point of one line and 1
    // pixel from another line, the tip names the point.
    if (hit.line >= 0) return hit;
    nearest = kLineReach;
    for (std::size_t l = 0; l < lines.size(); ++l)
        for (std::size_t i = 0; i + 1 < lines[l].size(); ++i) {
            const QPointF &a = lines[l][i], &b = lines[l][i + 1];
            if (!isFinite(a) || !isFinite(b)) continue;
            const double distance = segmentDistance(a, b, position);
            if (distance < nearest || (hit.line < 0 && distance <= nearest)) {
                nearest = distance;
                const bool first = QLineF(a, position).length() <= QLineF(b, position).length();
                hit = {static_cast<int>(l), static_cast<int>(first ? i : i + 1)};
            }
        }
    return hit;
}

ChartTooltip::ChartTooltip(QChartView *chartView, Describe describeText)
    : QObject(chartView), view(chartView), viewport(chartView->viewport()), describe(std::move(describeText)) {
    // Without tracking, moves arrive only while a button is held.
    viewport->setMouseTracking(true);
    viewport->installEventFilter(this);
    view->installEventFilter(this);
}

QString ChartTooltip::tipAt(const QPointF &position) const {
    QChart *chart = view->chart();
    if (!chart || !describe) return QString();
    // One copy of each line's points: where they are drawn, and their values.
    std::vector<QXYSeries *> series;
    // The three lists grow together, after the skips below, so that one hit.line indexes them all.
    std::vector<QList<QPointF>> values;
    std::vector<std::vector<QPointF>> places;
    // Chart position, then scene, then viewport: the reaches are thus screen pixels, whatever the
    // view's transform.
    const QTransform toViewport = view->viewportTransform();
    for (QAbstractSeries *each : chart->series()) {
        auto *line = qobject_cast<QXYSeries *>(each);
        if (!line || !line->isVisible()) continue;
        series.push_back(line);
        values.push_back(line->points());
        std::vector<QPointF> at;
        at.reserve(static_cast<std::size_t>(values.back().size()));
        for (const QPointF &point : values.back())
            at.push_back(toViewport.map(chart->mapToScene(chart->mapToPosition(point, line))));
        places.push_back(std::move(at));
    }
    const Hit hit = hitAt(places, position);
    if (hit.line < 0) return QString();
    return describe(series[static_cast<std::size_t>(hit.line)], values[static_cast<std::size_t>(hit.line)][hit.index]);
}

void ChartTooltip::showTipAt(const QPointF &position) {
    const QString tip = tipAt(position);
    if (tip.isEmpty()) {
        QToolTip::hideText();
        return;
    }
    QToolTip::showText(viewport->mapToGlobal(position.toPoint()), tip, viewport);
}

bool ChartTooltip::eventFilter(QObject *watched, QEvent *event) {
    // Only the pointer's events, which never come while the view is being destroyed (its
    // children, the viewport among them, send others then).
    const QEvent::Type type = event->type();
    if (type != QEvent::MouseMove && type != QEvent::ToolTip && type != QEvent::Leave) return false;
    if (watched != viewport && watched != view) return false;
    // Events that reach the view itself come in its own coordinates.
    const auto inViewport = [&](const QPointF &position) {
        // With the viewport at (1, 1) in the view, (50, 40) becomes (49, 39).
        return watched == viewport ? position : position - QPointF(viewport->pos());
    };
    switch (event->type()) {
    case QEvent::MouseMove: {
        const auto *move = static_cast<QMouseEvent *>(event);
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
        showTipAt(inViewport(move->position()));
#else
        showTipAt(inViewport(move->localPos()));
#endif
        // Not consumed, so the view still handles the move itself.
        return false;
    }
    case QEvent::ToolTip:
        // Answered here: the chart's items have no tips of their own, and the scene would hide this one.
        showTipAt(inViewport(QPointF(static_cast<QHelpEvent *>(event)->pos())));
        return true;
    case QEvent::Leave:
        if (watched == viewport) QToolTip::hideText();
        return false;
    default:
        return false;
    }
}
