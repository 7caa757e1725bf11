/*
 * Turns a StepRecording into a table and replays it at a chosen position. showRecording rebuilds
 * the headers and rows for a recording, then calls showPosition(0), which creates the cells and
 * hides the rows; later showPosition calls only rewrite texts, fonts, colours and which rows are
 * hidden. The recording is read through the stored pointer on each showPosition, so it must
 * outlive its display here or be replaced by another recording or null first. The row lit and the
 * font factor carry over between calls.
 */
#include "distributiontable.h"

#include "labpalette.h"
#include "names.h"

#include <QHeaderView>

DistributionTable::DistributionTable(QWidget *parent) : QTableWidget(parent) {
    setFocusPolicy(Qt::NoFocus);
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    horizontalHeader()->setMinimumSectionSize(24);
    QFont header = horizontalHeader()->font();
    // Shrinks the header font relative to its own size, so 10 points become 8.5, and both headers
    // share it.
    header.setPointSizeF(header.pointSizeF() * 0.85);
    horizontalHeader()->setFont(header);
    verticalHeader()->setFont(header);
    verticalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    setWordWrap(false);
}

void DistributionTable::setScale(qreal scale) {
    factor = scale;
    QFont scaled = font();
    // Scales from the widget's own font, never from a cell's, so repeated calls don't compound: at
    // 10 points, factors 1.5 and then 2 give 20, not 30. Four points is the floor.
    scaled.setPointSizeF(std::max(4.0, QWidget::font().pointSizeF() * factor));
    for (int row = 0; row < rowCount(); ++row)
        for (int column = 0; column < columnCount(); ++column)
            if (QTableWidgetItem *cell = item(row, column)) cell->setFont(scaled);
}

// A null recording leaves an empty table without columns. Otherwise the columns are the data file,
// the other table files and the merges, so there is one more column than tableFiles() has entries.
void DistributionTable::showRecording(const StepRecording *newRecording, const QString &dataName) {
    recording = newRecording;
    lit = -1;
    clear();
    setRowCount(0);
    setColumnCount(0);
    if (!recording) return;
    const bool polyphase = recording->method().merge == MergeKind::Polyphase;
    QStringList headers;
    headers << dataName;
    for (std::size_t c = 1; c < recording->tableFiles().size(); ++c)
        headers << QString::fromStdString(auxName(recording->tableFiles()[c] - 1));
    headers << tr("Merges");
    setColumnCount(headers.size());
    setHorizontalHeaderLabels(headers);
    horizontalHeaderItem(0)->setToolTip(polyphase ? tr("The runs the distribution read; the level it reached")
                                                  : tr("The runs the cycle's distribution read"));
    // The bounds leave out the first column, the data file, and the last, the merges, which have
    // tooltips of their own.
    for (int c = 1; c + 1 < headers.size(); ++c)
        horizontalHeaderItem(c)->setToolTip(tr("The runs the file holds when the merge starts (dummy runs apart)"));
    horizontalHeaderItem(headers.size() - 1)
        ->setToolTip(polyphase ? tr("The merges the phase makes, a dummy run written included")
                               : tr("The runs the merge writes"));
    const std::vector<StepRecording::TableRow> &rows = recording->tableRows();
    setRowCount(static_cast<int>(rows.size()));
    QStringList labels;
    for (const StepRecording::TableRow &row : rows) {
        switch (row.kind) {
        case StepRecording::TableRowKind::Cycle:
            labels << tr("cycle %1").arg(row.number);
            break;
        case StepRecording::TableRowKind::Targets:
            labels << tr("targets");
            break;
        case StepRecording::TableRowKind::Distribution:
            labels << tr("distribution");
            break;
        case StepRecording::TableRowKind::Phase:
            labels << tr("phase %1").arg(row.number);
            break;
        }
    }
    setVerticalHeaderLabels(labels);
    for (int r = 0; r < rowCount(); ++r)
        if (rows[static_cast<std::size_t>(r)].kind == StepRecording::TableRowKind::Targets)
            verticalHeaderItem(r)->setToolTip(tr("The perfect distribution: the runs each file is to hold, and the "
                                                 "dummy runs among them still to be replaced by real runs"));
    // Fills the table with items while the rows stay hidden until a position is shown.
    showPosition(0);
}

// Works out the whole table from the position alone, not from the position shown before, so
// jumping backwards works like stepping forwards. Position 0 lights no row and hides them all.
void DistributionTable::showPosition(std::size_t position) {
    if (!recording) return;
    const std::vector<StepRecording::TableRow> &rows = recording->tableRows();
    lit = position == 0 ? -1 : recording->tableRowAt(position);
    QFont plain = QWidget::font(), bold = plain;
    plain.setPointSizeF(std::max(4.0, plain.pointSizeF() * factor));
    // Takes the size already scaled, because bold was copied from the font before the factor was
    // applied.
    bold.setPointSizeF(plain.pointSizeF());
    bold.setBold(true);
    for (int r = 0; r < rowCount(); ++r) {
        const StepRecording::TableRow &row = rows[static_cast<std::size_t>(r)];
        // A row shows once its pass has begun; the polyphase targets with their distribution.
        setRowHidden(r, position == 0 || row.begin > position);
        // The targets row is lit together with the row directly below it, so with row 1 lit, a
        // targets row 0 is lit as well.
        const bool current = r == lit || (row.kind == StepRecording::TableRowKind::Targets && r + 1 == lit);
        for (int c = 0; c < columnCount(); ++c) {
            const std::vector<StepRecording::TableCell> &changes = row.cells[static_cast<std::size_t>(c)];
            // Ends as the last change at or before the position, which relies on the changes being
            // in ascending order of `at`. With changes at 3, 7 and 12, position 8 shows the one at
            // 7; position 2 finds none and leaves the cell blank.
            const StepRecording::TableCell *cell = nullptr;
            for (const StepRecording::TableCell &change : changes)
                if (change.at <= position) cell = &change;
            QString text;
            if (cell) {
                // The first match decides: a targets row shows plain numbers, with the level in
                // column 0, and an output cell shows that word even if it has runs or dummies.
                if (row.kind == StepRecording::TableRowKind::Targets)
                    text = c == 0 ? tr("level %1").arg(cell->runs) : QString::number(cell->runs);
                else if (cell->output)
                    text = tr("output");
                else if (cell->dummies > 0)
                    text = tr("%1 (%2 dummy)").arg(cell->runs).arg(cell->dummies);
                else
                    text = QString::number(cell->runs);
            }
            // Items are made once and then reused; setItem hands them to the table, which deletes
            // them on clear().
            QTableWidgetItem *item = this->item(r, c);
            if (!item) {
                item = new QTableWidgetItem;
                item->setFlags(Qt::ItemIsEnabled);
                item->setTextAlignment(Qt::AlignCenter);
                setItem(r, c, item);
            }
            item->setText(text);
            item->setFont(current ? bold : plain);
            // An empty brush takes the highlight off again, returning a row that is no longer lit
            // to the view's own colours.
            item->setBackground(current ? QBrush(LabPalette::current()) : QBrush());
            item->setForeground(current ? QBrush(LabPalette::text()) : QBrush());
        }
    }
    // The loop above has given each cell an item, so item(lit, 0) exists here.
    if (lit >= 0) {
        setCurrentCell(lit, 0);
        scrollToItem(item(lit, 0));
    } else {
        setCurrentCell(-1, -1);
    }
}
