#ifndef NMSORT_TESTS_STATUSMESSAGE_CHECK_H
#define NMSORT_TESTS_STATUSMESSAGE_CHECK_H

// A check shared by the window tests: the status bar's message is readable whole, however long.

#include "statusmessage.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QMainWindow>
#include <QMenu>
#include <QStatusBar>
#include <QTimer>
#include <QToolTip>
#include <QtTest>

// With a message longer than the bar in `window`'s status bar: the bar shows its beginning, cut
// with an ellipsis, without widening the window; the whole message is the tooltip of the bar and
// of the message, which a pointer resting there shows; the message's context menu copies it whole.
inline void checkMessageReadableWhole(QMainWindow *window) {
    QStatusBar *bar = window->statusBar();
    const QString message = bar->currentMessage();
    auto *shown = bar->findChild<StatusMessage *>();
    QVERIFY(shown);
    QVERIFY(shown->isVisible());
    QCOMPARE(shown->message(), message);
    QVERIFY2(shown->fontMetrics().horizontalAdvance(message) > bar->width(), "the message is not longer than the bar");
    QVERIFY2(shown->text().endsWith(QChar(0x2026)), qPrintable(shown->text()));
    QVERIFY(message.startsWith(shown->text().chopped(1)));
    QVERIFY(shown->fontMetrics().horizontalAdvance(shown->text()) <= shown->width());
    QCOMPARE(shown->toolTip(), message);
    QCOMPARE(bar->toolTip(), message);

    // The pointer at rest on the message shows it whole.
    QToolTip::hideText();
    const QPoint on = shown->mapTo(window, shown->rect().center());
    QTest::mouseMove(window->windowHandle(), on - QPoint(3, 0));
    QTest::mouseMove(window->windowHandle(), on);
    QTRY_COMPARE(QToolTip::text(), message);

    // Copy Message in its context menu.
    QApplication::clipboard()->clear();
    QString offered;
    QTimer::singleShot(0, shown, [&] {
        auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        if (!menu) return;
        for (QAction *action : menu->actions())
            if (action->objectName() == "actionCopyMessage") {
                offered = action->text();
                menu->setActiveAction(action);
                QTest::keyClick(menu, Qt::Key_Return);
            }
    });
    QContextMenuEvent request(QContextMenuEvent::Mouse, shown->rect().center(), shown->mapToGlobal(shown->rect().center()));
    QApplication::sendEvent(shown, &request);
    QCOMPARE(offered, QString("&Copy Message"));
    QCOMPARE(QApplication::clipboard()->text(), message);
}

#endif
