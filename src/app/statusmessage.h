#ifndef STATUSMESSAGE_H
#define STATUSMESSAGE_H

#include <QLabel>
#include <QString>

class QStatusBar;

// A status bar's message, readable whole: it follows the bar's own message (showMessage and
// clearMessage, whose text currentMessage() still gives) and shows it on one line, cut with an
// ellipsis where the bar is too short; the whole text is its tooltip and the bar's, and its
// context menu copies it. It takes the bar's width, left of the bar's other permanent widgets.
class StatusMessage : public QLabel {
    Q_OBJECT

public:
    explicit StatusMessage(QStatusBar *bar);

    // The whole message shown.
    QString message() const { return whole; }

public slots:
    // Copies the whole message to the clipboard.
    void copy() const;

protected:
    void resizeEvent(QResizeEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;

private:
    void setMessage(const QString &text);
    // Shows as much of the message as the width holds.
    void fit();

    QStatusBar *bar;
    QString whole;
};

#endif
