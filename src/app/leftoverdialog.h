#ifndef LEFTOVERDIALOG_H
#define LEFTOVERDIALOG_H

#include <QDialog>

namespace Ui {
class LeftoverDialog;
}

// Explains spare copies left over by a sort or a generation that did not finish and lets the
// person choose: recover (remove them once "tmp" reads whole), discard them (after a
// confirmation) or cancel.
class LeftoverDialog : public QDialog {
    Q_OBJECT

public:
    enum class Choice { Cancel, Recover, Discard };

    explicit LeftoverDialog(QWidget *parent = nullptr);
    ~LeftoverDialog() override;

    Choice choice() const { return chosen; }
    // Names the folder and the files (with their sizes) the dialog is about.
    void setFiles(const QString &folder, const QStringList &files);

private slots:
    void chooseRecover();
    // Asks for a confirmation first.
    void chooseDiscard();

private:
    Ui::LeftoverDialog *ui;
    Choice chosen = Choice::Cancel;
};

#endif
