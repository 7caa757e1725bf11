#include "compareview.h"
#include "ui_compareview.h"

#include "file.h"

CompareView::CompareView(QWidget *parent) : QWidget(parent), ui(new Ui::CompareView), engine(new File) {
    ui->setupUi(this);
}

CompareView::~CompareView() {
    delete engine;
    delete ui;
}

void CompareView::setWorkFolder(const std::string &folder) { engine->setWorkFolder(folder); }
void CompareView::setSizes(const std::vector<int> &sizes) { sizeList = sizes; }
void CompareView::setMethods(const std::vector<SortMethod> &methods) { methodList = methods; }
bool CompareView::exportPng(const QString &, QString *) { return false; }
bool CompareView::exportSvg(const QString &, QString *) { return false; }
bool CompareView::exportCsv(const QString &, QString *) { return false; }
QString CompareView::tipAt(const QPointF &) const { return QString(); }
void CompareView::start() {}
void CompareView::stop() { stopFlag = true; }
