#include "devicelist/camera_list_csv.h"

#include "core/app_folders.h"
#include "core/clock.h"
#include "core/output_folders.h"
#include "core/sqlite_db.h"
#include "core/stored_password.h"
#include "core/string_funcs.h"
#include "devicelist/device_name_rules.h"
#include "liveview/dev_info.h"
#include "platform/ui/file_dialog.h"
#include "platform/ui/message_box.h"
#include "platform/ui/resources.h"
#include "platform/ui/wnd.h"

#include <QFile>
#include <QStringDecoder>
#include <QStringList>

#include <fcntl.h>
#include <iconv.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <set>

namespace devicelist {

namespace {

using platform::ui::LoadString;

constexpr uint32_t kStrNote = 105;
constexpr uint32_t kStrSettingFailed = 161;
constexpr uint32_t kStrExportTitle = 1113;
constexpr uint32_t kStrImportTitle = 1115;
constexpr uint32_t kStrExportFilter = 1118;
constexpr uint32_t kStrImportFilter = 1120;
constexpr uint32_t kStrAllRemoved = 1122;
constexpr uint32_t kStrAllOffline = 1126;
constexpr uint32_t kStrNameTitle = 1158;
constexpr uint32_t kStrUidTitle = 1161;
constexpr uint32_t kStrPasswordTitle = 1164;
constexpr uint32_t kStrNumberTitle = 1468;

bool IsValidUtf8(const QByteArray& bytes) {
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // The decoding runs only when its result becomes a string.
    const QString decoded = decoder.decode(bytes);
    (void)decoded;
    return !decoder.hasError();
}

// CP932 through iconv; a byte it cannot read becomes U+FFFD.
QString DecodeCp932(const QByteArray& bytes) {
    iconv_t cd = iconv_open("UTF-8", "CP932");
    if (cd == reinterpret_cast<iconv_t>(-1)) return QString::fromUtf8(bytes);
    QByteArray out;
    out.reserve(bytes.size() * 3 / 2 + 16);
    char* in = const_cast<char*>(bytes.constData());
    size_t inLeft = static_cast<size_t>(bytes.size());
    char buffer[4096];
    while (inLeft > 0) {
        char* o = buffer;
        size_t oLeft = sizeof buffer;
        const size_t r = iconv(cd, &in, &inLeft, &o, &oLeft);
        out.append(buffer, static_cast<qsizetype>(o - buffer));
        if (r != static_cast<size_t>(-1)) continue;
        if (errno == E2BIG) continue;
        // EILSEQ or EINVAL (a cut-off character at the end).
        out.append("\xEF\xBF\xBD");
        ++in;
        --inLeft;
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
    iconv_close(cd);
    return QString::fromUtf8(out);
}

QString DecodeLine(const QByteArray& line, bool utf8) { return utf8 ? QString::fromUtf8(line) : DecodeCp932(line); }

// The text before the first ';' of a column list.
QString FirstColumnTitle(const QString& list) {
    const qsizetype semi = list.indexOf(u';');
    return semi < 0 ? list : list.left(semi);
}

// A title with its colon (':' or the full-width one) turned into a comma.
QString TitleField(const QString& title) {
    QString t = title;
    t.replace(u'：', u',');
    t.replace(u':', u',');
    if (!t.endsWith(u',')) t += u',';
    return t;
}

void Box(CameraListPage& page, uint32_t textId, unsigned type) {
    platform::ui::MessageBox(page.Owner(), LoadString(textId), LoadString(kStrNote), type);
}

bool WriteWholeFile(const QString& path, const QByteArray& bytes) {
    const QByteArray native = QFile::encodeName(path);
    // It holds passwords in clear: readable by the user only, also when an
    // existing file is overwritten.
    const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    bool ok = ::fchmod(fd, 0600) == 0;
    const char* p = bytes.constData();
    size_t left = static_cast<size_t>(bytes.size());
    while (ok && left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = false;
            break;
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    if (::close(fd) != 0) ok = false;
    return ok;
}

std::optional<QByteArray> ReadWholeFile(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return std::nullopt;
    if (f.size() > kMaxCsvFileBytes) return std::nullopt;
    QByteArray bytes = f.read(kMaxCsvFileBytes + 1);
    if (bytes.size() > kMaxCsvFileBytes) return std::nullopt;
    if (f.error() != QFileDevice::NoError) return std::nullopt;
    return bytes;
}

}  // namespace

QString DecodeCameraListText(const QByteArray& bytes) { return DecodeLine(bytes, IsValidUtf8(bytes)); }

std::optional<CsvCamera> ParseCameraListLine(const QString& line) {
    const QStringList fields = line.split(u',');
    if (fields.size() < 4) return std::nullopt;
    CsvCamera c;
    c.slot = StoredTextToInt(fields[0]);
    c.name = fields[1];
    c.uid = fields[2];
    c.password = fields[3].trimmed();
    if (c.name.size() > kDeviceNameMaxLength || NameHasForbiddenCharacter(c.name)) return std::nullopt;
    if (c.uid.size() != kUidLength) return std::nullopt;
    if (c.password.size() >= kCsvPasswordLimit) return std::nullopt;
    if (c.slot < 0 || c.slot >= kCsvSlotCount) return std::nullopt;
    return c;
}

std::vector<CsvCamera> ParseCameraListFile(const QByteArray& bytes) {
    const bool utf8 = IsValidUtf8(bytes);
    std::vector<CsvCamera> out;
    qsizetype start = 0;
    bool header = true;
    while (start < bytes.size()) {
        qsizetype end = bytes.indexOf('\n', start);
        if (end < 0) end = bytes.size();
        QByteArray line = bytes.mid(start, end - start);
        start = end + 1;
        if (line.endsWith('\r')) line.chop(1);
        if (header) {
            header = false;
            continue;
        }
        if (line.size() > kMaxCsvLineBytes || line.contains('\0')) continue;
        if (auto c = ParseCameraListLine(DecodeLine(line, utf8))) out.push_back(std::move(*c));
    }
    return out;
}

ImportPlan PlanImport(const std::vector<CsvCamera>& cameras) {
    ImportPlan plan;
    std::set<QString> seen;
    for (const CsvCamera& c : cameras) {
        if (seen.count(c.uid)) continue;
        int slot = c.slot;
        while (slot < kCsvSlotCount && plan[static_cast<size_t>(slot)]) ++slot;
        if (slot >= kCsvSlotCount) continue;
        seen.insert(c.uid);
        plan[static_cast<size_t>(slot)] = c;
    }
    return plan;
}

QString CameraListHeader() {
    return FirstColumnTitle(LoadString(kStrNumberTitle)) + u',' + TitleField(LoadString(kStrNameTitle)) +
           TitleField(LoadString(kStrUidTitle)) + TitleField(LoadString(kStrPasswordTitle));
}

QByteArray CameraListFileBytes(const std::array<CDevInfo*, kCsvSlotCount>& slotList,
                               const std::array<QString, kCsvSlotCount>& gridUids) {
    QString text = CameraListHeader() + QStringLiteral("\r\n");
    for (int i = 0; i < kCsvSlotCount; ++i) {
        CDevInfo* s = slotList[static_cast<size_t>(i)];
        if (!s || gridUids[static_cast<size_t>(i)].isEmpty() || s->GetUID().isEmpty()) continue;
        text += QStringLiteral("%1,%2,%3,%4,\r\n").arg(i).arg(s->GetDevName(), s->GetUID(), s->GetViewPasswd());
    }
    return text.toUtf8();
}

bool CameraListPage::AnyCameraOnline() const {
    for (int i = 0; i < kCsvSlotCount; ++i) {
        CDevInfo* s = Slot(i);
        if (s && s->HasUID() && !s->IsDisconnected()) return true;
    }
    return false;
}

void CameraListPage::StopAndDisconnectAll() {
    for (int i = 0; i < kCsvSlotCount; ++i)
        if (CDevInfo* s = Slot(i)) s->SetUserConnWantConnected(false);
    for (int i = 0; i < kCsvSlotCount; ++i) {
        CDevInfo* s = Slot(i);
        if (!s || !s->HasUID() || s->IsDisconnected()) continue;
        s->StopRecording();
        s->StopEventRecording();
        s->StopSpeak();
        s->StopAudio();
        s->StopVideo();
        s->DisconnectDev(2);
    }
}

std::optional<QString> ExportCameraList(CameraListPage& page) {
    const QString name = QStringLiteral("DeviceList-%1.csv")
                             .arg(quillon::FormatLocalTime(quillon::LocalNow(), "%Y%m%d%H%M%S"));
    CheckAndCreateOutputDir(g_objSysSettings);
    platform::ui::CFileDialog dlg(false, QStringLiteral("csv"), name,
                                  platform::ui::OFN_HIDEREADONLY | platform::ui::OFN_OVERWRITEPROMPT,
                                  LoadString(kStrExportFilter), page.Owner());
    dlg.m_ofn.lpstrTitle = LoadString(kStrExportTitle);
    dlg.m_ofn.lpstrInitialDir = OutputRoot(g_objSysSettings);
    if (dlg.DoModal() != platform::ui::IDOK) return std::nullopt;
    const QString path = dlg.GetPathName();
    std::array<CDevInfo*, kCsvSlotCount> slotList{};
    std::array<QString, kCsvSlotCount> uids;
    for (int i = 0; i < kCsvSlotCount; ++i) {
        slotList[static_cast<size_t>(i)] = page.Slot(i);
        uids[static_cast<size_t>(i)] = page.GridUid(i);
    }
    if (!WriteWholeFile(path, CameraListFileBytes(slotList, uids))) return std::nullopt;
    return path;
}

ImportResult ImportCameraList(CameraListPage& page) {
    using namespace platform::ui;
    if (page.AnyCameraOnline()) {
        Box(page, kStrAllOffline, MB_OK | MB_ICONINFORMATION);
        return ImportResult::kCamerasOnline;
    }
    if (MessageBox(page.Owner(), LoadString(kStrAllRemoved), LoadString(kStrNote), MB_YESNO | MB_ICONINFORMATION) !=
        IDYES)
        return ImportResult::kNotConfirmed;

    CFileDialog dlg(true, QStringLiteral("csv"), QString(), OFN_HIDEREADONLY, LoadString(kStrImportFilter),
                    page.Owner());
    dlg.m_ofn.lpstrTitle = LoadString(kStrImportTitle);
    dlg.m_ofn.lpstrInitialDir = OutputRoot(g_objSysSettings);
    if (dlg.DoModal() != IDOK) return ImportResult::kCancelled;
    const std::optional<QByteArray> bytes = ReadWholeFile(dlg.GetPathName());
    if (!bytes) return ImportResult::kUnreadable;
    const ImportPlan plan = PlanImport(ParseCameraListFile(*bytes));

    // A camera the list's timers connected while the boxes were open.
    page.StopAndDisconnectAll();

    int failure = 0;
    try {
        std::vector<SqlParams> rows;
        for (int i = 0; i < kCsvSlotCount; ++i) {
            const auto& c = plan[static_cast<size_t>(i)];
            if (!c) continue;
            const std::optional<QString> stored = ProtectStoredPassword(c->password);
            // Never stored in clear: without protection nothing is imported.
            if (!stored) throw CppSQLite3Exception(-1, QStringLiteral("password protection unavailable"));
            rows.push_back({c->name, c->uid, QStringLiteral("admin"), *stored, int64_t(i)});
        }
        g_SQLite3DB.open(CameraDbPath());
        g_SQLite3DB.execDML(QStringLiteral("begin immediate"));
        try {
            g_SQLite3DB.execDML(QStringLiteral("delete from device_info"));
            for (const SqlParams& p : rows)
                g_SQLite3DB.execDML(QStringLiteral("insert into device_info (dev_name, dev_uid, view_acc, view_pwd, "
                                                   "GridOrder) values (?, ?, ?, ?, ?)"),
                                    p);
            g_SQLite3DB.execDML(QStringLiteral("commit"));
        } catch (const CppSQLite3Exception&) {
            try {
                g_SQLite3DB.execDML(QStringLiteral("rollback"));
            } catch (const CppSQLite3Exception&) {
                // Closing the connection rolls back as well.
            }
            throw;
        }
    } catch (const CppSQLite3Exception& e) {
        failure = e.errorCode();
    }
    g_SQLite3DB.close();
    if (failure != 0) {
        MessageBox(page.Owner(), LoadString(kStrSettingFailed).replace(QStringLiteral("%d"), QString::number(failure)),
                   LoadString(kStrNote), MB_OK | MB_ICONINFORMATION);
        return ImportResult::kDatabaseFailed;
    }

    for (int i = 0; i < kCsvSlotCount; ++i) {
        CDevInfo* s = page.Slot(i);
        if (!s) continue;
        const auto& c = plan[static_cast<size_t>(i)];
        if (c)
            s->AssignCamera(c->name, c->uid, QStringLiteral("admin"), c->password);
        else
            s->AssignCamera(QString(), QString(), QString(), QString());
    }
    page.RefillGrid();
    return ImportResult::kImported;
}

}  // namespace devicelist
