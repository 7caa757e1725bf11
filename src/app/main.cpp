#include "mainwindow.h"
#include "names.h"
#include "streams.h"

#include <QApplication>
#include <QIcon>

int main(int argc, char *argv[]) {
    // Before anything is opened: no file may take the place of a closed standard stream.
    if (!ensureStandardStreams()) return 1;
    // Nor may a warning of Qt's land in the data file, should it be started with 2>>tmp.
    silenceStreamsOnto(kDataName);
    QApplication app(argc, argv);
    // Where the windows keep their settings: ~/.config/nmsort/nmsort.conf.
    QApplication::setOrganizationName("nmsort");
    QApplication::setApplicationName("nmsort");
    QApplication::setWindowIcon(QIcon(":/nmsort.svg"));
    int result;
    {
        MainWindow window;
        window.show();
        result = app.exec();
    }
    return result;
}
