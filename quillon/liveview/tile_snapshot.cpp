/*
 * Names, encodes and writes a snapshot. The stem joins the folder, the sanitised device name and
 * the local date and time, the PNG is built in memory, and QSaveFile replaces the target only on a
 * successful commit.
 */
#include "liveview/tile_snapshot.h"

#include "core/clock.h"
#include "core/safe_name.h"

#include <QBuffer>
#include <QSaveFile>

namespace liveview {

QString SnapshotStem(const QString& folder, const QString& deviceName, const std::tm& t) {
    return folder + u'/' + SafeFileNamePart(deviceName) + u'_' + quillon::FormatLocalTime(t, "%Y-%m-%d") + u'_' +
           quillon::FormatLocalTime(t, "%H-%M-%S");
}

QByteArray EncodePng(const QImage& image) {
    if (image.isNull()) return QByteArray();
    // Converting to RGB888 drops any alpha, so the PNG is 24-bit.
    const QImage rgb = image.convertToFormat(QImage::Format_RGB888);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    if (rgb.isNull() || !buffer.open(QIODevice::WriteOnly) || !rgb.save(&buffer, "PNG")) return QByteArray();
    return bytes;
}

bool WriteWholeFile(const QString& path, const QByteArray& bytes) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return false;
    // A short write cancels, and the commit after that discards the temporary file.
    if (file.write(bytes) != bytes.size()) {
        file.cancelWriting();
        file.commit();
        return false;
    }
    return file.commit();
}

}  // namespace liveview
