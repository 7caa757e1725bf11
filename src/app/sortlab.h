#ifndef SORTLAB_H
#define SORTLAB_H

#include <QMainWindow>

namespace Ui {
class SortLab;
}

// The Sort Lab (placeholder).
class SortLab : public QMainWindow {
    Q_OBJECT

public:
    explicit SortLab(QWidget *parent = nullptr);
    ~SortLab() override;

private:
    Ui::SortLab *ui;
};

#endif
