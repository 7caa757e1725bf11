#include "stepview.h"
#include "ui_stepview.h"

StepView::StepView(QWidget *parent) : QWidget(parent), ui(new Ui::StepView) { ui->setupUi(this); }

StepView::~StepView() { delete ui; }
