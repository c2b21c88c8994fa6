/*
 * Reads and writes the camera list file and carries out the import and export commands against a
 * CameraListPage. An import flows from the file's bytes through ParseCameraListFile, which splits,
 * decodes and parses each line, and PlanImport, which gives each camera a slot and drops
 * duplicates. It then passes through one database transaction and only then reaches the page's
 * slots and grid. An export flows from the page's slots and grid UIDs through CameraListFileBytes
 * to a write that replaces the target whole. The page is the only state shared: its slots are read
 * freely but written only after the commit, and the global database handle is opened and closed
 * within each import.
 */
#include "devicelist/camera_list_csv.h"

#include "camera/DevModifyPasswd.h"
#include "core/app_folders.h"
#include "core/clock.h"
#include "core/output_folders.h"
#include "core/sqlite_db.h"
#include "core/stored_password.h"
#include "core/string_funcs.h"
#include "devicelist/device_name_rules.h"
#include "liveview/dev_info.h"
#include "platform/sys/regular_file.h"
#include "platform/ui/file_dialog.h"
#include "platform/ui/message_box.h"
#include "platform/ui/resources.h"
#include "platform/ui/wnd.h"

#include <QFile>
#include <QStringDecoder>
#include <QStringList>

#include <iconv.h>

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
constexpr uint32_t kStrNoCamera = 2100;
constexpr uint32_t kStrImported = 2101;
constexpr uint32_t kStrUnreadable = 2102;
constexpr uint32_t kStrNotExported = 2103;
constexpr uint32_t kStrNotWritten = 2120;
constexpr uint32_t kStrDatabaseBusy = 2121;

// Ties the import's password limit to the session's, so a change to either one fails the build
// instead of letting an imported password exceed what a session keeps.
static_assert(kCsvPasswordMaxBytes == CDevModifyPasswd::kMaxPasswordBytes, "the longest password a session keeps");

bool IsValidUtf8(const QByteArray& bytes) {
    // Stateless means nothing is held back for a later call, so an incomplete sequence at the end
    // of the line is decoded and flagged now instead of being left pending.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // The decoding runs only when its result becomes a string.
    const QString decoded = decoder.decode(bytes);
    (void)decoded;
    return !decoder.hasError();
}

// CP932 through iconv; nothing when a byte does not decode (a cut-off
// character at the end included).
std::optional<QString> DecodeCp932(const QByteArray& bytes) {
    // A converter is opened for each call; if CP932 cannot be opened, the line gets no text at all
    // rather than a guess.
    iconv_t cd = iconv_open("UTF-8", "CP932");
    if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
    QByteArray out;
    char* in = const_cast<char*>(bytes.constData());
    size_t inLeft = static_cast<size_t>(bytes.size());
    char buffer[4096];
    bool ok = true;
    // The output buffer is filled and drained 4096 bytes at a time until every input byte is
    // consumed.
    while (inLeft > 0) {
        char* o = buffer;
        size_t oLeft = sizeof buffer;
        const size_t r = iconv(cd, &in, &inLeft, &o, &oLeft);
        // Whatever was converted before an error or a full buffer is appended first, since o has
        // already advanced past it.
        out.append(buffer, static_cast<qsizetype>(o - buffer));
        // E2BIG only means the output buffer filled, so the loop goes on from where iconv stopped;
        // any other error, such as an invalid or incomplete sequence, ends the decoding with no
        // result.
        if (r != static_cast<size_t>(-1) || errno == E2BIG) continue;
        ok = false;
        break;
    }
    iconv_close(cd);
    if (!ok) return std::nullopt;
    return QString::fromUtf8(out);
}

// The text before the first ';' of a column list.
QString FirstColumnTitle(const QString& list) {
    // For example, "No.;Slot" gives "No.", and a list without ';' is returned whole.
    const qsizetype semi = list.indexOf(u';');
    return semi < 0 ? list : list.left(semi);
}

// A title with its colon (':' or the full-width one) turned into a comma.
QString TitleField(const QString& title) {
    // Both colon forms are replaced, then a comma is appended only when missing: "Name:" becomes
    // "Name," and "UID" becomes "UID,".
    QString t = title;
    t.replace(u'：', u',');
    t.replace(u':', u',');
    if (!t.endsWith(u',')) t += u',';
    return t;
}

// Every box here uses the same note caption; only the text id and the button and icon flags vary.
void Box(CameraListPage& page, uint32_t textId, unsigned type) {
    platform::ui::MessageBox(page.Owner(), LoadString(textId), LoadString(kStrNote), type);
}

// The file holds passwords in clear: readable by the user only. Written
// beside the target and renamed over it, so that a failed export leaves the
// previous file as it was.
bool WriteWholeFile(const QString& path, const QByteArray& bytes, QString* why) {
    // On failure the platform's reason, decoded as local 8-bit text, is handed back for the
    // message box.
    std::string reason;
    if (platform::ReplaceRegularFile(QFile::encodeName(path).toStdString(), bytes.toStdString(), 0600, &reason))
        return true;
    *why = QString::fromLocal8Bit(reason.c_str());
    return false;
}

// Only a regular file is read: a FIFO or a device under a typed name would
// block the window or never end.
std::optional<QByteArray> ReadWholeFile(const QString& path) {
    // The size cap is passed down, so a file over kMaxCsvFileBytes gives nothing rather than a
    // partial read.
    const std::optional<std::string> bytes =
        platform::ReadRegularFile(QFile::encodeName(path).toStdString(), static_cast<size_t>(kMaxCsvFileBytes));
    if (!bytes) return std::nullopt;
    return QByteArray::fromStdString(*bytes);
}

}  // namespace

std::optional<QString> DecodeCameraListLine(const QByteArray& line) {
    // UTF-8 is tried first, so a line that is valid in both encodings, plain ASCII for instance,
    // is always read as UTF-8.
    if (IsValidUtf8(line)) return QString::fromUtf8(line);
    return DecodeCp932(line);
}

std::optional<CsvCamera> ParseCameraListLine(const QString& line) {
    // Splitting on every comma means the trailing comma the export writes gives an empty fifth
    // field: "3,Door,<uid>,pw," has five fields, the last one empty, which the loop below accepts.
    const QStringList fields = line.split(u',');
    if (fields.size() < 4) return std::nullopt;
    // Text after the password field is most likely the rest of a password
    // that held a comma: taking the part before it would store a wrong one.
    for (qsizetype i = 4; i < fields.size(); ++i)
        if (!fields[i].isEmpty()) return std::nullopt;
    CsvCamera c;
    // Whatever StoredTextToInt makes of the text is kept only if it falls within
    // 0..kCsvSlotCount-1, as checked below.
    c.slot = StoredTextToInt(fields[0]);
    c.name = fields[1];
    c.uid = fields[2];
    // Only the password is trimmed; the name and UID are taken as they stand, so a UID padded with
    // a space fails the length check.
    c.password = fields[3].trimmed();
    // Registration refuses an empty name or password; so does the import.
    if (c.name.isEmpty() || c.name.size() > kDeviceNameMaxLength || NameHasForbiddenCharacter(c.name))
        return std::nullopt;
    if (c.uid.size() != kUidLength) return std::nullopt;
    // The limit counts UTF-8 bytes, not characters: twelve characters of two bytes each make 24
    // bytes and are refused.
    if (c.password.isEmpty() || c.password.toUtf8().size() > kCsvPasswordMaxBytes) return std::nullopt;
    if (c.slot < 0 || c.slot >= kCsvSlotCount) return std::nullopt;
    return c;
}

ParsedCameraList ParseCameraListFile(const QByteArray& bytes) {
    ParsedCameraList out;
    qsizetype start = 0;
    bool header = true;
    // Lines end at LF and a CR before it is dropped, so CR LF and bare LF files parse alike; a
    // last line without LF is still read.
    while (start < bytes.size()) {
        qsizetype end = bytes.indexOf('\n', start);
        if (end < 0) end = bytes.size();
        QByteArray line = bytes.mid(start, end - start);
        start = end + 1;
        if (line.endsWith('\r')) line.chop(1);
        // Empty data lines are dropped without being counted; the first line is processed even
        // when empty, so that it still consumes the header flag.
        if (line.isEmpty() && !header) continue;
        std::optional<CsvCamera> c;
        // An over-long line or one holding a NUL byte is never decoded, so it is counted as
        // skipped, or left uncounted when it is the first line.
        if (line.size() <= kMaxCsvLineBytes && !line.contains('\0'))
            if (const std::optional<QString> text = DecodeCameraListLine(line)) c = ParseCameraListLine(*text);
        if (header) {
            // Never taken; a camera line there (a file without its header)
            // is a camera the box must count as not taken.
            header = false;
            if (c) ++out.skipped;
            continue;
        }
        if (c)
            out.cameras.push_back(std::move(*c));
        else
            ++out.skipped;
    }
    return out;
}

ImportPlan PlanImport(const std::vector<CsvCamera>& cameras) {
    ImportPlan plan;
    std::set<QString> seen, names;
    for (const CsvCamera& c : cameras) {
        // The first occurrence wins; a UID and a name are recorded only once a slot is found, so a
        // camera dropped for lack of a slot does not block a later line with the same UID.
        if (seen.count(c.uid) || names.count(c.name)) continue;
        int slot = c.slot;
        while (slot < kCsvSlotCount && plan[static_cast<size_t>(slot)]) ++slot;
        if (slot >= kCsvSlotCount) continue;
        seen.insert(c.uid);
        names.insert(c.name);
        plan[static_cast<size_t>(slot)] = c;
    }
    return plan;
}

QString CameraListHeader() {
    // The number title is cut at its first ';', then a comma follows, then each remaining title
    // with its colon made a comma, e.g. "No.", "Name:", "UID:", "Password:" give
    // "No.,Name,UID,Password,".
    return FirstColumnTitle(LoadString(kStrNumberTitle)) + u',' + TitleField(LoadString(kStrNameTitle)) +
           TitleField(LoadString(kStrUidTitle)) + TitleField(LoadString(kStrPasswordTitle));
}

bool CsvCanCarry(const QString& name, const QString& password) {
    // A comma would split the field on import, and leading or trailing white space would be lost
    // to the import's trim of the password.
    if (name.contains(u',') || password.contains(u',')) return false;
    return password.trimmed() == password;
}

QByteArray CameraListFileBytes(const std::array<CDevInfo*, kCsvSlotCount>& slotList,
                               const std::array<QString, kCsvSlotCount>& gridUids, QStringList* leftOut) {
    QString text = CameraListHeader() + QStringLiteral("\r\n");
    for (int i = 0; i < kCsvSlotCount; ++i) {
        CDevInfo* s = slotList[static_cast<size_t>(i)];
        // The slot object, a UID on its grid row and a UID on the camera itself are all required;
        // an unregistered slot is skipped without being named in leftOut.
        if (!s || gridUids[static_cast<size_t>(i)].isEmpty() || s->GetUID().isEmpty()) continue;
        const QString name = s->GetDevName();
        const QString password = s->GetViewPasswd();
        if (!CsvCanCarry(name, password)) {
            if (leftOut) leftOut->push_back(name);
            continue;
        }
        // The slot number written is the array index, so an import puts each camera back in the
        // slot it came from when that slot is free.
        text += QString::number(i) + u',' + name + u',' + s->GetUID() + u',' + password + QStringLiteral(",\r\n");
    }
    return text.toUtf8();
}

bool CameraListPage::AnyCameraOnline() const {
    for (int i = 0; i < kCsvSlotCount; ++i) {
        CDevInfo* s = Slot(i);
        // Only slots with a UID count; the state of an empty slot is ignored.
        if (s && s->HasUID() && !s->IsDisconnected()) return true;
    }
    return false;
}

void CameraListPage::StopAndDisconnectAll() {
    // Every wanted flag, including that of each disconnected slot, is cleared before any camera is
    // stopped.
    for (int i = 0; i < kCsvSlotCount; ++i)
        if (CDevInfo* s = Slot(i)) s->SetUserConnWantConnected(false);
    for (int i = 0; i < kCsvSlotCount; ++i) {
        CDevInfo* s = Slot(i);
        if (!s || !s->HasUID() || s->IsDisconnected()) continue;
        // Each stream is stopped before the disconnect in mode 2 ends the session.
        s->StopRecording();
        s->StopEventRecording();
        s->StopSpeak();
        s->StopAudio();
        s->StopVideo();
        s->DisconnectDev(2);
    }
}

std::optional<QString> ExportCameraList(CameraListPage& page) {
    // The suggested file name carries the local time down to the second.
    const QString name = QStringLiteral("DeviceList-%1.csv")
                             .arg(quillon::FormatLocalTime(quillon::LocalNow(), "%Y%m%d%H%M%S"));
    // The output folder is created before the dialog opens, so that its initial directory exists.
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
    // Slots and grid UIDs are gathered after the dialog has closed, so the file shows the list as
    // it is at the moment of writing.
    for (int i = 0; i < kCsvSlotCount; ++i) {
        slotList[static_cast<size_t>(i)] = page.Slot(i);
        uids[static_cast<size_t>(i)] = page.GridUid(i);
    }
    QStringList leftOut;
    QString why;
    // When the write fails, only the write error is reported; the names in leftOut are not shown
    // and nothing is returned.
    if (!WriteWholeFile(path, CameraListFileBytes(slotList, uids, &leftOut), &why)) {
        platform::ui::MessageBox(page.Owner(), FillPlaceholders(LoadString(kStrNotWritten), {path, why}),
                                 LoadString(kStrNote), platform::ui::MB_OK | platform::ui::MB_ICONINFORMATION);
        return std::nullopt;
    }
    // A file with cameras left out still counts as written: the box naming them follows and the
    // path is still returned.
    if (!leftOut.isEmpty())
        platform::ui::MessageBox(page.Owner(), FillPlaceholders(LoadString(kStrNotExported), {leftOut.join(u", ")}),
                                 LoadString(kStrNote), platform::ui::MB_OK | platform::ui::MB_ICONINFORMATION);
    return path;
}

ImportResult ImportCameraList(CameraListPage& page) {
    using namespace platform::ui;
    // A connected camera stops the import here rather than being disconnected unasked.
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
    if (!bytes) {
        Box(page, kStrUnreadable, MB_OK | MB_ICONINFORMATION);
        return ImportResult::kUnreadable;
    }
    const ParsedCameraList parsed = ParseCameraListFile(*bytes);
    const ImportPlan plan = PlanImport(parsed.cameras);
    int imported = 0;
    // For example, 10 data lines with 2 unusable and 8 parsed, of which 6 get a slot, give
    // imported 6 and skipped 2 + 8 - 6 = 4.
    for (const auto& c : plan) imported += c ? 1 : 0;
    if (imported == 0) {
        Box(page, kStrNoCamera, MB_OK | MB_ICONINFORMATION);
        return ImportResult::kNoCamera;
    }
    // Duplicates and cameras without a free slot count as skipped lines.
    const int skipped = parsed.skipped + static_cast<int>(parsed.cameras.size()) - imported;

    // A camera the list's timers connected while the boxes were open.
    page.StopAndDisconnectAll();

    int failure = 0;
    try {
        // Every password is protected before the database is opened, so a protection failure
        // throws before the table is touched.
        std::vector<SqlParams> rows;
        for (int i = 0; i < kCsvSlotCount; ++i) {
            const auto& c = plan[static_cast<size_t>(i)];
            if (!c) continue;
            const std::optional<QString> stored = ProtectStoredPassword(c->password);
            // Never stored in clear: without protection nothing is imported.
            if (!stored) throw CppSQLite3Exception(-1, QStringLiteral("password protection unavailable"));
            // Each imported camera gets the view account admin, and GridOrder is its planned slot.
            rows.push_back({c->name, c->uid, QStringLiteral("admin"), *stored, int64_t(i)});
        }
        g_SQLite3DB.open(CameraDbPath());
        // An immediate transaction takes the write lock at once, so a database held by another
        // connection fails here, before the delete, and gets the busy message below.
        g_SQLite3DB.execDML(QStringLiteral("begin immediate"));
        try {
            // The delete and all inserts belong to one transaction, so the old rows are either all
            // replaced or all kept.
            g_SQLite3DB.execDML(QStringLiteral("delete from device_info"));
            for (const SqlParams& p : rows)
                g_SQLite3DB.execDML(QStringLiteral("insert into device_info (dev_name, dev_uid, view_acc, view_pwd, "
                                                   "GridOrder) values (?, ?, ?, ?, ?)"),
                                    p);
            g_SQLite3DB.execDML(QStringLiteral("commit"));
        } catch (const CppSQLite3Exception&) {
            try {
                // A failing rollback is swallowed so that the original exception, with its error
                // code, is the one rethrown.
                g_SQLite3DB.execDML(QStringLiteral("rollback"));
            } catch (const CppSQLite3Exception&) {
                // Closing the connection rolls back as well.
            }
            throw;
        }
    } catch (const CppSQLite3Exception& e) {
        // The error code picks the message: a busy code gets its own text, and any other code
        // takes the place of %d.
        failure = e.errorCode();
    }
    // Closed on every path, including when the open itself threw.
    g_SQLite3DB.close();
    if (failure != 0) {
        const QString text = IsDatabaseBusy(failure)
                                 ? LoadString(kStrDatabaseBusy)
                                 : LoadString(kStrSettingFailed).replace(QStringLiteral("%d"), QString::number(failure));
        MessageBox(page.Owner(), text, LoadString(kStrNote), MB_OK | MB_ICONINFORMATION);
        return ImportResult::kDatabaseFailed;
    }

    // Slots change only after the commit; a slot not in the plan is cleared, so the slots match
    // the new table.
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
    MessageBox(page.Owner(),
               FillPlaceholders(LoadString(kStrImported), {QString::number(imported), QString::number(skipped)}),
               LoadString(kStrNote), MB_OK | MB_ICONINFORMATION);
    return ImportResult::kImported;
}

}  // namespace devicelist
