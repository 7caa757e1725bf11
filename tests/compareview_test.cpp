// The Sort Lab's Compare view, offscreen.

#include "compareview.h"

#include <QApplication>
#include <QtTest>

class CompareViewTest : public QObject {
    Q_OBJECT

private slots:
    void startsEmpty() {
        CompareView view;
        QVERIFY(view.rows().empty());
        QVERIFY(!view.isRunning());
    }
};

QTEST_MAIN(CompareViewTest)
#include "compareview_test.moc"
