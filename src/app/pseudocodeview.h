#ifndef PSEUDOCODEVIEW_H
#define PSEUDOCODEVIEW_H

#include "pseudocode.h"

#include <QListWidget>

// The pseudocode of a sort's method, one item a line under the title of its listing, the line
// the step executes lit and current. The lines are read, not chosen: the list neither takes the
// focus nor lets a click move the current line, so the Lab's keys keep stepping the sort.
class PseudocodeView : public QListWidget {
    Q_OBJECT

public:
    explicit PseudocodeView(QWidget *parent = nullptr);

    // The listings of `method`.
    void showMethod(const SortMethod &method);
    // Lights `line` (Line::None: no line).
    void showLine(Line line);
    Line currentLine() const { return lit; }
    void setScale(qreal scale);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;

private:
    void applyFonts();

    Line lit = Line::None;
    qreal factor = 1.0;
};

#endif
