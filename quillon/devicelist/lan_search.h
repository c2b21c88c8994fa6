// The LAN search both search windows run, and the file of the last search
// (DevsSearched.txt in the data folder) that the registration dialog shows
// when it opens.
//
// A search blocks its caller for at most kLanSearchTimeoutMs. Its records
// come from the network: each text is read within its field's width whether
// or not it ends with a zero byte, and ';', CR and LF are removed so that a
// record can neither add a field nor a line to the file.
//
// The file: one line per camera found, "NN;UID;IP;port;" (NN the running
// number from 01), with CR LF line ends; a search that finds nothing leaves
// it empty. Reading strips the CR.
#pragma once

#include "halbrisk/session.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <vector>

namespace devicelist {

constexpr int kLanSearchMaxResults = 32;
constexpr int kLanSearchTimeoutMs = 2000;
// A larger file is not read (the program writes a few kilobytes), and no
// more rows are taken.
constexpr qint64 kMaxSearchedFileBytes = 1024 * 1024;
constexpr int kMaxSearchedRows = kLanSearchMaxResults;

// The search the windows call: apiGetLanObj unless a test put another in
// its place (results, room, time-out) -> count, negative on failure.
using LanSearchFunction = int32_t (*)(struct __st_LanSearchInfo*, int32_t, int32_t);
// Installs f (nullptr restores apiGetLanObj); returns the previous one.
LanSearchFunction SetLanSearchFunction(LanSearchFunction f);

// One camera found, as the windows show it.
struct FoundCamera {
    QString uid;
    QString ip;
    int port = 0;
};

// The record's texts, read within their widths and cleaned.
FoundCamera FoundCameraOf(const struct __st_LanSearchInfo& record);
// Runs the search (at most kLanSearchMaxResults, kLanSearchTimeoutMs);
// nothing when it fails or finds nothing.
std::vector<FoundCamera> SearchLan();

// The path of DevsSearched.txt in the data folder.
QString SearchedFilePath();
// The file's bytes for a search's results.
QByteArray SearchedFileBytes(const std::vector<FoundCamera>& found);
// Replaces the file (through a new file beside it); false when it could not
// be written or is not a regular file.
bool WriteSearchedFile(const std::vector<FoundCamera>& found);
// The rows of a file's bytes, each the first four ';'-separated fields of a
// line that has at least four, in file order (at most kMaxSearchedRows).
std::vector<QStringList> ParseSearchedFile(const QByteArray& bytes);
// The rows of the file; none when it cannot be read, is not a regular file
// (never waiting on a FIFO) or is larger than kMaxSearchedFileBytes.
std::vector<QStringList> ReadSearchedFile();

// "http://a.b.c.d/" for a dotted IPv4 address, else empty.
QString CameraWebPage(const QString& ip);

}  // namespace devicelist
