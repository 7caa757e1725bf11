#ifndef FILEROWS_H
#define FILEROWS_H

#include "steprecording.h"

#include <QString>
#include <QWidget>

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

// The files of a sort as rows of elements, each headed by its name and what it holds (elements,
// runs, dummy runs drawn as empty boxes), wrapped to the width they are given: neighbouring
// sections in alternating fills, elements already read paled, the file being written marked
// with a bar, the element a step moved and those it compared outlined. Memory has a view of its
// own. Sizes and fonts follow one scale factor; the picture can be painted onto any painter, and
// a point maps back to the element drawn there.
class FileRows : public QWidget {
    Q_OBJECT

public:
    explicit FileRows(QWidget *parent = nullptr);

    // Shows the rows of `files` (by number; memory has a view of its own) of `state`, its files
    // named by `names` (by file number).
    void setFiles(const std::vector<int> &files);
    void show(const StepRecording::State &state, const std::vector<QString> &names);
    void setScale(qreal scale);
    qreal scale() const { return factor; }
    // Paints the rows onto `painter` as the widget shows them.
    void paint(QPainter &painter) const;
    // The element drawn at `point`: its file and place.
    std::optional<std::pair<int, std::int64_t>> elementAt(const QPoint &point) const;
    // Where the element at `place` of `file` is drawn (-1: the file's row), null if it is not.
    QRect rectOf(int file, std::int64_t place) const;
    // The area of the rows the step works on (its source, its target, the pass's output), the
    // most important first, to keep in sight.
    std::vector<QRect> areasInPlay() const;

    QSize sizeHint() const override;

signals:
    // A click on an element (`place` its index in the file) or on a file's row beside its
    // elements (`place` -1).
    void clicked(int file, std::int64_t place);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    struct Box {
        QRect rect;
        std::size_t row;
        std::int64_t index; // -1: a dummy run
    };
    struct RowArea {
        QRect rect;
        QRect title, details;
        std::size_t row;
    };
    // Places every row and element for a width; sets the height the rows need.
    void layOut(int width);
    QString detailsOf(const StepRecording::Row &row) const;

    qreal factor = 1.0;
    std::vector<int> shownFiles;
    StepRecording::State state;
    std::vector<QString> fileNames; // by file number
    std::vector<Box> boxes;
    std::vector<RowArea> areas;
    int laidOutHeight = 0;
};

#endif
