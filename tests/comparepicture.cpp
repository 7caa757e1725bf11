// Draws the Sort Lab's Compare view after a comparison into a PNG, offscreen, and exports its
// chart: for the README's picture and for looking at the chart by hand. Not part of the suite.
//
//   comparepicture OUT.png [--sizes 10,100,1000] [--measure 0-3] [--scale 0-2] [--file 0|1]
//                  [--width W] [--height H] [--chart CHART.png|CHART.svg]

#include "compareview.h"
#include "sortlab.h"

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QStandardPaths>

#include <cstdio>

int main(int argc, char **argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // The picture shows the view as it first comes up, not as the last user left it.
    QStandardPaths::setTestModeEnabled(true);
    const QStringList args = app.arguments();
    if (args.size() < 2) {
        std::fprintf(stderr, "usage: comparepicture OUT.png [options]\n");
        return 2;
    }
    const auto option = [&](const QString &name, const QString &fallback) {
        const int at = args.indexOf(name);
        return at > 0 && at + 1 < args.size() ? args[at + 1] : fallback;
    };
    SortLab lab;
    lab.resize(option("--width", "1280").toInt(), option("--height", "800").toInt());
    lab.show();
    lab.showCompareView();
    auto *view = lab.findChild<CompareView *>("compareView");
    view->findChild<QLineEdit *>("leSizes")->setText(option("--sizes", "10, 100, 1000, 10000, 100000"));
    view->findChild<QComboBox *>("cbMeasure")->setCurrentIndex(option("--measure", "0").toInt());
    view->findChild<QComboBox *>("cbScale")->setCurrentIndex(option("--scale", "1").toInt());
    view->findChild<QComboBox *>("cbFile")->setCurrentIndex(option("--file", "0").toInt());
    app.processEvents();
    view->start();
    app.processEvents();
    if (!lab.grab().save(args[1])) return 1;
    const QString chart = option("--chart", "");
    QString error;
    if (!chart.isEmpty() && !(chart.endsWith(".svg") ? view->exportSvg(chart, &error) : view->exportPng(chart, &error))) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    return 0;
}
