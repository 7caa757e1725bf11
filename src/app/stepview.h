#ifndef STEPVIEW_H
#define STEPVIEW_H

#include <QWidget>

namespace Ui {
class StepView;
}

// The Sort Lab's step-by-step view (placeholder).
class StepView : public QWidget {
    Q_OBJECT

public:
    explicit StepView(QWidget *parent = nullptr);
    ~StepView() override;

private:
    Ui::StepView *ui;
};

#endif
