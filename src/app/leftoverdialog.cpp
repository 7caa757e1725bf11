/*
 * Asks what to do with left-over files and only records the answer; it touches no file itself. The
 * choice stays Cancel unless Recover is pressed, or Discard is pressed and confirmed, and it is
 * stored before accept() so that it is in place when the dialog closes.
 */
#include "leftoverdialog.h"
#include "ui_leftoverdialog.h"

#include <QMessageBox>
#include <QPushButton>

LeftoverDialog::LeftoverDialog(QWidget *parent) : QDialog(parent), ui(new Ui::LeftoverDialog) {
    ui->setupUi(this);
    QPushButton *recover = ui->buttonBox->addButton(tr("Recover"), QDialogButtonBox::AcceptRole);
    recover->setObjectName("pbRecover");
    QPushButton *discard = ui->buttonBox->addButton(tr("Discard..."), QDialogButtonBox::DestructiveRole);
    discard->setObjectName("pbDiscard");
    recover->setDefault(true);
    connect(recover, &QPushButton::clicked, this, &LeftoverDialog::chooseRecover);
    connect(discard, &QPushButton::clicked, this, &LeftoverDialog::chooseDiscard);
    connect(ui->buttonBox, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

LeftoverDialog::~LeftoverDialog() { delete ui; }

void LeftoverDialog::setFiles(const QString &folder, const QStringList &files) {
    // Both texts go into one arg() call, which replaces the markers in a single pass, so a "%2" in
    // a folder's name stays as it is.
    ui->lbFiles->setText(tr("In \"%1\": %2.").arg(folder, files.join(", ")));
}

void LeftoverDialog::chooseRecover() {
    chosen = Choice::Recover;
    accept();
}

void LeftoverDialog::chooseDiscard() {
    const QMessageBox::StandardButton answer =
        QMessageBox::warning(this, tr("Discard the left-over files"),
                             tr("Remove the spare copies without checking \"tmp\"? If \"tmp\" was damaged, they may "
                                "be the only copies of some of its elements."),
                             QMessageBox::Discard | QMessageBox::Cancel, QMessageBox::Cancel);
    // Cancel is the default answer, and it returns to the open dialog with the choice unchanged.
    if (answer != QMessageBox::Discard) return;
    chosen = Choice::Discard;
    accept();
}
