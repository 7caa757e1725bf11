#include "statusmessage.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFontMetrics>
#include <QMenu>
#include <QStatusBar>

#include <algorithm>

StatusMessage::StatusMessage(QStatusBar *statusBar) : QLabel(statusBar), bar(statusBar) {
    setObjectName("statusMessage");
    // However long the message, it never widens the window: it is cut to the width there is.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    setTextFormat(Qt::PlainText);
    setContextMenuPolicy(Qt::DefaultContextMenu);
    // In the bar's place: the bar draws its own message only beside its permanent widgets, and
    // this one leaves it no room.
    bar->insertPermanentWidget(0, this, 1);
    connect(bar, &QStatusBar::messageChanged, this, &StatusMessage::setMessage);
    setMessage(bar->currentMessage());
}

void StatusMessage::setMessage(const QString &text) {
    whole = text;
    setToolTip(text);
    bar->setToolTip(text);
    fit();
}

void StatusMessage::fit() {
    // One line: a message of several lines shows them one after another.
    QString line = whole;
    line.replace('\n', ' ');
    const int room = std::max(0, contentsRect().width());
    setText(fontMetrics().elidedText(line, Qt::ElideRight, room));
}

void StatusMessage::resizeEvent(QResizeEvent *event) {
    QLabel::resizeEvent(event);
    fit();
}

void StatusMessage::copy() const {
    if (!whole.isEmpty()) QApplication::clipboard()->setText(whole);
}

void StatusMessage::contextMenuEvent(QContextMenuEvent *event) {
    QMenu menu(this);
    QAction *copyAction = menu.addAction(tr("&Copy Message"), this, &StatusMessage::copy);
    copyAction->setObjectName("actionCopyMessage");
    copyAction->setEnabled(!whole.isEmpty());
    menu.exec(event->globalPos());
}
