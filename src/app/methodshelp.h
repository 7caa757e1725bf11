#ifndef METHODSHELP_H
#define METHODSHELP_H

#include <QDialog>

namespace Ui {
class MethodsHelp;
}

// A short page that explains each sort method the Sort Lab shows.
class MethodsHelp : public QDialog {
    Q_OBJECT

public:
    explicit MethodsHelp(QWidget *parent = nullptr);
    ~MethodsHelp() override;

private:
    Ui::MethodsHelp *ui;
};

#endif
