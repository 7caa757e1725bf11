#include "passespage.h"
#include "ui_passespage.h"

#include "status.h"

namespace {

// Alternating backgrounds of neighbouring sections.
const char *const kSectionColours[2] = {"#cfe2ff", "#ffdcbc"};

// A file's sections as rich text: one coloured span per section, then a note of what is not shown.
QString sectionsHtml(const FileSections &file) {
    if (file.total == 0) return PassesPage::tr("<i>(empty)</i>");
    QString html;
    std::int64_t shown = 0;
    for (std::size_t i = 0; i < file.sections.size(); ++i) {
        QStringList numbers;
        for (std::int32_t value : file.sections[i]) numbers << QString::number(value);
        shown += static_cast<std::int64_t>(file.sections[i].size());
        html += QString("<span style=\"background-color:%1\">%2</span> ").arg(kSectionColours[i % 2], numbers.join(' '));
    }
    if (file.total > shown)
        html += PassesPage::tr("<i>... and %1 more</i>").arg(file.total - shown);
    return html;
}

QString fileHeading(const std::string &name) { return QString::fromStdString(quotedName(name)).toHtmlEscaped(); }

} // namespace

PassesPage::PassesPage(QWidget *parent) : QWidget(parent), ui(new Ui::PassesPage) {
    ui->setupUi(this);
    // Room below each line, so that an underscore or a descender is not cut by the next line's
    // coloured sections.
    ui->tbPass->document()->setDefaultStyleSheet("p { line-height: 135%; margin-bottom: 4px; }");
    connect(ui->pbOpenLab, &QPushButton::clicked, this, [this] { emit openLabRequested(currentCycle()); });
    render();
}

PassesPage::~PassesPage() { delete ui; }

void PassesPage::showPasses(std::vector<CycleView> passes) {
    cycles = std::move(passes);
    const QSignalBlocker blocker(ui->slCycle);
    ui->slCycle->setMaximum(std::max<int>(1, static_cast<int>(cycles.size())));
    ui->slCycle->setValue(1);
    render();
}

int PassesPage::currentCycle() const { return cycles.empty() ? 0 : ui->slCycle->value(); }

void PassesPage::on_pbPrevious_clicked() { ui->slCycle->setValue(ui->slCycle->value() - 1); }

void PassesPage::on_pbNext_clicked() { ui->slCycle->setValue(ui->slCycle->value() + 1); }

void PassesPage::on_slCycle_valueChanged(int) { render(); }

void PassesPage::render() {
    const int count = static_cast<int>(cycles.size());
    const int current = currentCycle();
    ui->pbPrevious->setEnabled(current > 1);
    ui->pbNext->setEnabled(current < count);
    ui->slCycle->setEnabled(count > 1);
    ui->pbOpenLab->setEnabled(count > 0);
    if (count == 0) {
        ui->lbCycle->setText(tr("No sort yet"));
        ui->lbStatistics->clear();
        return;
    }
    const CycleView &cycle = cycles[static_cast<std::size_t>(current - 1)];
    ui->lbCycle->setText(tr("Cycle %1 of %2").arg(current).arg(count));
    const QString data = fileHeading(cycle.dataName);
    // The sections of the data file go in turn to the two auxiliary files (one that continues
    // the last one there joins it); then pairs of sections, one from each, merge back.
    ui->tbPass->setHtml(tr("<p><b>Distribution</b> of %1 into two files:</p>").arg(data) +
                        QString("<p>%1: %2</p><p>%3: %4</p>")
                            .arg(fileHeading("nmsort_1"), sectionsHtml(cycle.first), fileHeading("nmsort_2"),
                                 sectionsHtml(cycle.second)) +
                        tr("<p><b>Merge</b> of pairs of sections back into %1:</p>").arg(data) +
                        QString("<p>%1: %2</p>").arg(data, sectionsHtml(cycle.data)));
    ui->lbStatistics->setText(tr("So far %1 comparisons, %2 read passes; %3 left")
                                  .arg(cycle.compares)
                                  .arg(cycle.reads)
                                  .arg(cycle.data.sectionCount == 1 ? tr("1 section")
                                                                    : tr("%1 sections").arg(cycle.data.sectionCount)));
}
