#ifndef PICTURES_H
#define PICTURES_H

#include <QByteArray>
#include <QSize>
#include <QString>

#include <functional>

class QPainter;
class QSettings;

// What the Lab's views share for what they save: bytes written whole through the engine's
// saveFile, a picture drawn as SVG, and a whole number read back from the settings.

// Saves `bytes` as the file `path`; false with the engine's message in `error` (if given).
bool saveBytes(const QString &path, const QByteArray &bytes, QString *error);

// Draws `paint` into an SVG of `size` pixels titled `title`, shown by a browser at that size (its
// width and height in millimetres at the CSS pixel's 96 to the inch); false when it cannot be drawn.
bool drawSvg(const QSize &size, const QString &title, const std::function<void(QPainter &)> &paint,
             QByteArray &bytes);

// The whole number kept as `key`, or `fallback` when there is none or it is no number (a settings
// file edited by hand): not 0, which would be the smallest zoom or an empty file.
int settingsNumber(const QSettings &settings, const QString &key, int fallback);

#endif
