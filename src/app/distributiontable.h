#ifndef DISTRIBUTIONTABLE_H
#define DISTRIBUTIONTABLE_H

#include "steprecording.h"

#include <QTableWidget>

// The runs of a sort pass by pass, as the textbooks tabulate them: one row per cycle (balanced)
// or per phase (polyphase), one column per file, each cell the runs that file holds when the
// pass starts (dummy runs counted apart), and the merges the pass makes. A polyphase sort has a
// row for the perfect distribution's targets above its distribution. Rows appear as the sort
// reaches them, the row under way lit; cells of a pass under way count up as it goes.
class DistributionTable : public QTableWidget {
    Q_OBJECT

public:
    explicit DistributionTable(QWidget *parent = nullptr);

    // Shows the table of `recording` (not owned), its data file named `dataName`.
    void showRecording(const StepRecording *recording, const QString &dataName);
    void showPosition(std::size_t position);
    // The row lit, -1 for none.
    int currentTableRow() const { return lit; }
    void setScale(qreal scale);

private:
    const StepRecording *recording = nullptr;
    int lit = -1;
    qreal factor = 1.0;
};

#endif
