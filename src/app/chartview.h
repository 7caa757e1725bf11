#ifndef CHARTVIEW_H
#define CHARTVIEW_H

// The chart classes under one name for Qt 5, which keeps them in the QtCharts namespace, and
// Qt 6, which does not; forms name their chart views ChartView.

#include <QtCharts/QChartView>
#include <QtCharts/QLineSeries>
#include <QtCharts/QLogValueAxis>
#include <QtGlobal>

#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
QT_CHARTS_USE_NAMESPACE
#endif

using ChartView = QChartView;

#endif
