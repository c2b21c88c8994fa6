// What a tile's snapshot writes: its file name, the picture encoded in
// memory, and a write that either puts the whole file in place or leaves
// nothing (a partly written picture is never left behind, and a file of the
// user's is never half overwritten).
#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>

#include <ctime>

namespace liveview {

// "<folder>/<name>_<YYYY-mm-dd>_<HH-MM-SS>" at local time t; the device name
// is made safe for a file name first.
QString SnapshotStem(const QString& folder, const QString& deviceName, const std::tm& t);

// The picture as a 24-bit PNG; empty when it cannot be encoded.
QByteArray EncodePng(const QImage& image);

// Writes bytes as the file path: into a temporary file beside it, renamed
// over path once every byte is on disk. False, with nothing left behind,
// when the folder or the file is refused or a write falls short.
bool WriteWholeFile(const QString& path, const QByteArray& bytes);

}  // namespace liveview
