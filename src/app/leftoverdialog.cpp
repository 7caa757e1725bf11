#include "leftoverdialog.h"
#include "ui_leftoverdialog.h"

#include <QMessageBox>
#include <QPushButton>

LeftoverDialog::LeftoverDialog(QWidget *parent) : QDialog(parent), ui(new Ui::LeftoverDialog) {
    ui->setupUi(this);
    QPushButton *recover = ui->buttonBox->addButton(tr("Recover into \"tmp\""), QDialogButtonBox::AcceptRole);
    recover->setObjectName("pbRecover");
    QPushButton *discard = ui->buttonBox->addButton(tr("Discard..."), QDialogButtonBox::DestructiveRole);
    discard->setObjectName("pbDiscard");
    recover->setDefault(true);
    connect(recover, &QPushButton::clicked, this, &LeftoverDialog::chooseRecover);
    connect(discard, &QPushButton::clicked, this, &LeftoverDialog::chooseDiscard);
    connect(ui->buttonBox, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

LeftoverDialog::~LeftoverDialog() { delete ui; }

void LeftoverDialog::chooseRecover() {
    chosen = Choice::Recover;
    accept();
}

void LeftoverDialog::chooseDiscard() {
    const QMessageBox::StandardButton answer =
        QMessageBox::warning(this, tr("Discard the left-over files"),
                             tr("Remove \"nmsort_1\" and \"nmsort_2\"? Any elements that only they hold are lost "
                                "for good."),
                             QMessageBox::Discard | QMessageBox::Cancel, QMessageBox::Cancel);
    if (answer != QMessageBox::Discard) return;
    chosen = Choice::Discard;
    accept();
}
