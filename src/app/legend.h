#ifndef LEGEND_H
#define LEGEND_H

#include <QString>
#include <QWidget>

#include <vector>

// What the step view's colours and outlines mean: sections, compared, moved, frozen, dummy run,
// read, being written, to be played again; a swatch and a word each, in a row that wraps to
// the width given. Sizes follow one scale factor (less where a quarter of the window's height
// would not hold them); the legend paints onto any painter (so it can go beside a picture of the
// view).
class Legend : public QWidget {
    Q_OBJECT

public:
    explicit Legend(QWidget *parent = nullptr);

    void setScale(qreal scale);
    void paint(QPainter &painter, int width) const;
    // The words of its items, in order.
    std::vector<QString> items() const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *object, QEvent *event) override;

private:
    enum class Swatch { Sections, Compared, Moved, Frozen, Dummy, Read, Writing, Pending };
    struct Item {
        Swatch swatch;
        QString text;
    };
    std::vector<Item> entries() const;
    // Where each item goes for a width at a scale, and the height they take.
    std::vector<QRect> layOut(int width, int *height, qreal factor) const;
    // The scale it is drawn at for a width: the one set, or less to fit its window.
    qreal fittedFactor(int width) const;
    void fitHeight();

    qreal scaleSet = 1.0;
    QWidget *watched = nullptr; // the window whose height it follows
};

#endif
