/*
 * Small helpers around saving and reading back: bytes go to the engine's writer, a painter's calls
 * are caught as SVG in memory, and an integer setting is read with a test that it is one.
 */
#include "pictures.h"

#include "savefile.h"

#include <QBuffer>
#include <QFile>
#include <QPainter>
#include <QRect>
#include <QSettings>
#include <QSvgGenerator>

bool saveBytes(const QString &path, const QByteArray &bytes, QString *error) {
    const Status saved = saveFile(QFile::encodeName(path).toStdString(), bytes.toStdString());
    if (!saved.isOk() && error) *error = QString::fromStdString(saved.message());
    return saved.isOk();
}

bool drawSvg(const QSize &size, const QString &title, const std::function<void(QPainter &)> &paint,
             QByteArray &bytes) {
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QSvgGenerator generator;
    generator.setOutputDevice(&buffer);
    generator.setSize(size);
    generator.setResolution(96);
    generator.setViewBox(QRect(QPoint(0, 0), size));
    generator.setTitle(title);
    QPainter painter;
    if (!painter.begin(&generator)) return false;
    paint(painter);
    // The generator finishes the document when painting ends, so `bytes` is complete only after
    // this call.
    painter.end();
    return true;
}

int settingsNumber(const QSettings &settings, const QString &key, int fallback) {
    bool ok = false;
    // A missing key and a text such as "abc" both convert to 0; only `ok` tells them from a stored
    // 0.
    const int value = settings.value(key).toInt(&ok);
    return ok ? value : fallback;
}
