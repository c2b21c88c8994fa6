/*
 * Runs the LAN search through a replaceable function pointer and turns each raw record into a
 * cleaned FoundCamera. It also writes and reads DevsSearched.txt, the listing of the last search.
 * SearchLan's results go to SearchedFileBytes and WriteSearchedFile, and ReadSearchedFile reads
 * the file back through ParseSearchedFile, which caps both the bytes read and the rows kept. The
 * only state shared between calls is the installed search function.
 */
#include "devicelist/lan_search.h"

#include "core/app_folders.h"
#include "core/string_funcs.h"
#include "platform/sys/regular_file.h"

#include <QFile>
#include <QRegularExpression>

#include <arpa/inet.h>

#include <atomic>

namespace devicelist {

namespace {

// Held atomically, so an exchange in SetLanSearchFunction and a load in SearchLan on another
// thread never see a half-written pointer.
std::atomic<LanSearchFunction> g_search{&apiGetLanObj};

// Converts at most width bytes of a record field, then strips ';', CR and LF, so "AB;C\r\n" comes
// out as "ABC" and cannot split a field or a line of the file.
QString CleanField(const char* s, size_t width) {
    QString text;
    BSTRFromCStrU(CP_ACP, s, width, text);
    text.remove(u';');
    text.remove(u'\r');
    text.remove(u'\n');
    return text;
}

}  // namespace

// A null f puts apiGetLanObj back instead of storing null, so the pointer SearchLan calls is never
// null.
LanSearchFunction SetLanSearchFunction(LanSearchFunction f) { return g_search.exchange(f ? f : &apiGetLanObj); }

FoundCamera FoundCameraOf(const __st_LanSearchInfo& record) {
    FoundCamera c;
    c.uid = CleanField(record.UID, sizeof record.UID);
    c.ip = CleanField(record.IP, sizeof record.IP);
    c.port = record.port;
    return c;
}

std::vector<FoundCamera> SearchLan() {
    std::vector<__st_LanSearchInfo> results(kLanSearchMaxResults);
    // A negative count from a failed search makes the loop below run zero times; the second bound
    // also stops a count larger than the room given from reading past the buffer.
    const int32_t n = g_search.load()(results.data(), kLanSearchMaxResults, kLanSearchTimeoutMs);
    std::vector<FoundCamera> found;
    for (int32_t i = 0; i < n && i < kLanSearchMaxResults; ++i) found.push_back(FoundCameraOf(results[static_cast<size_t>(i)]));
    return found;
}

QString SearchedFilePath() { return g_csAppData + QStringLiteral("DevsSearched.txt"); }

QByteArray SearchedFileBytes(const std::vector<FoundCamera>& found) {
    QByteArray out;
    int number = 1;
    // Numbers run from 1 and are padded to two digits, so the third camera's line starts "03;".
    for (const FoundCamera& c : found) {
        // Joined, not formatted: a '%' in an answer stays as it is.
        const QString line = QString::number(number++).rightJustified(2, u'0') + u';' + c.uid + u';' + c.ip + u';' +
                             QString::number(c.port) + QStringLiteral(";\r\n");
        out += line.toUtf8();
    }
    return out;
}

bool WriteSearchedFile(const std::vector<FoundCamera>& found) {
    // Mode 0600 leaves the file readable and writable by its owner only; an empty vector writes an
    // empty file.
    return platform::ReplaceRegularFile(QFile::encodeName(SearchedFilePath()).toStdString(),
                                        SearchedFileBytes(found).toStdString(), 0600);
}

std::vector<QStringList> ParseSearchedFile(const QByteArray& bytes) {
    std::vector<QStringList> rows;
    // Bytes past kMaxSearchedFileBytes are dropped before splitting, so a line cut at the limit
    // still becomes a row if it keeps four fields.
    const QByteArray text = bytes.left(kMaxSearchedFileBytes);
    for (QByteArray line : text.split('\n')) {
        // Only kept rows count towards the limit; lines skipped for having too few fields do not.
        if (static_cast<int>(rows.size()) >= kMaxSearchedRows) break;
        line.replace('\r', QByteArray());
        QStringList fields;
        SplitString(QString::fromUtf8(line), fields, u';');
        // Lines with fewer than four fields are skipped, such as the empty piece after the last
        // LF; fields past the fourth are dropped.
        if (fields.size() < 4) continue;
        rows.push_back(fields.mid(0, 4));
    }
    return rows;
}

std::vector<QStringList> ReadSearchedFile() {
    const std::optional<std::string> bytes = platform::ReadRegularFile(
        QFile::encodeName(SearchedFilePath()).toStdString(), static_cast<size_t>(kMaxSearchedFileBytes));
    if (!bytes) return {};
    return ParseSearchedFile(QByteArray::fromStdString(*bytes));
}

QString CameraWebPage(const QString& ip) {
    static const QRegularExpression dotted(QStringLiteral("^[0-9]{1,3}(\\.[0-9]{1,3}){3}$"));
    if (!dotted.match(ip).hasMatch()) return QString();
    in_addr a{};
    if (inet_pton(AF_INET, ip.toLatin1().constData(), &a) != 1) return QString();
    return QStringLiteral("http://") + ip + u'/';
}

}  // namespace devicelist
