#include "sortlab.h"
#include "ui_sortlab.h"

SortLab::SortLab(QWidget *parent) : QMainWindow(parent), ui(new Ui::SortLab) { ui->setupUi(this); }

SortLab::~SortLab() { delete ui; }
