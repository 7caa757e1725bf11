#ifndef PASSESPAGE_H
#define PASSESPAGE_H

#include "sections.h"

#include <QWidget>

#include <cstdint>
#include <string>
#include <vector>

namespace Ui {
class PassesPage;
}

// One cycle of a sort as the "Passes" page shows it: the two auxiliary files after the
// distribution, the data file after the merge, and the statistics when the cycle ended.
struct CycleView {
    std::int64_t cycle = 0;
    FileSections first;
    FileSections second;
    std::string dataName;
    FileSections data;
    std::int64_t compares = 0;
    std::int64_t reads = 0;
};

// The "Passes" page: a sort, cycle by cycle, with the sections of each file in alternating
// colours, so the eye sees them split and join. Previous, Next and the slider step through the
// cycles. Each file shows its first elements only, with a note of how many more there are.
class PassesPage : public QWidget {
    Q_OBJECT

public:
    // How many elements of each file are shown.
    static constexpr std::size_t kShownElements = 200;

    explicit PassesPage(QWidget *parent = nullptr);
    ~PassesPage() override;

    // Shows these cycles, from the first.
    void showPasses(std::vector<CycleView> passes);
    // The cycle shown (counting from 1), or 0 when there is none.
    int currentCycle() const;

signals:
    // The person asks to see this sort in the Sort Lab, from the cycle shown.
    void openLabRequested(int cycle);

private slots:
    void on_pbPrevious_clicked();
    void on_pbNext_clicked();
    void on_slCycle_valueChanged(int value);

private:
    // Shows the cycle the slider is on.
    void render();

    Ui::PassesPage *ui;
    std::vector<CycleView> cycles;
};

#endif
