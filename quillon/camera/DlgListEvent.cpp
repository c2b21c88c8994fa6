/*
 * Lists the rows of the Event table in the event database that fall within a chosen local time
 * range, optionally narrowed to one camera name or one UID, and copies every listed row into a CSV
 * work file as it goes. OnInitDialog builds the five columns, fills both filter combos from the
 * live view's slots and sets the range from today's midnight to now. SearchLocalEvent clears the
 * list, rebuilds the work file and keeps in m_csWorkFileError the first reason that file became
 * unusable. OnBnClickedExport then puts a copy of the work file at the chosen path, or shows that
 * reason. Export is enabled by a search and disabled again after a successful export.
 */
#include "camera/DlgListEvent.h"

#include "core/app_folders.h"
#include "core/clock.h"
#include "core/local_instant.h"
#include "core/output_folders.h"
#include "core/sqlite_db.h"
#include "core/string_funcs.h"
#include "core/sys_settings.h"
#include "liveview/dev_info.h"
#include "liveview/video_wnd_mgr.h"
#include "platform/ui/combo_box.h"
#include "platform/ui/datetime_ctrl.h"
#include "platform/ui/file_dialog.h"
#include "platform/ui/list_ctrl.h"
#include "platform/ui/message_box.h"

#include <QFile>
#include <QSaveFile>

#include <ctime>

using namespace platform::ui;

namespace {

constexpr uint32_t kStrNote = 105;
constexpr uint32_t kStrColumns = 323;
constexpr uint32_t kStrExportFailed = 1429;
constexpr uint32_t kStrAllDevices = 1424;
constexpr uint32_t kStrAllUids = 1425;
constexpr uint32_t kStrExportTitle = 1426;
constexpr uint32_t kStrExportFilter = 1427;

// Used when resource string kStrColumns splits into fewer than five pieces.
const char* const kDefaultColumns[5] = {"No", "Date/Time", "Device Name", "UID", "Event"};
// Widths passed to InsertColumn for the five columns, in the same order as the titles.
constexpr int kColumnWidths[5] = {40, 120, 150, 150, 300};

struct EventText {
    int eventId;
    uint32_t stringId;
};
// Maps event ids to their text; EventStrMapping scans it linearly, and an id not listed here gets
// kStrUnknownEvent.
constexpr EventText kEventTexts[] = {{0, StrId(1410)}, {1, StrId(1411)}, {2, StrId(1412)}, {3, StrId(1413)},
                                     {4, StrId(1414)}, {5, StrId(1415)}, {6, StrId(1416)}, {16, StrId(1417)},
                                     {17, StrId(1418)}, {64, StrId(1419)}, {65, StrId(1420)}, {66, StrId(1421)},
                                     {67, StrId(2110)}, {80, StrId(1422)}};
constexpr uint32_t kStrUnknownEvent = 1423;

// Splits the semicolon-separated column resource. The CSV header line is built from the same
// resource, so the list and the file share their titles.
QStringList ColumnTitles() {
    QStringList pieces;
    SplitString(LoadString(kStrColumns), pieces, u';');
    return pieces;
}

}  // namespace

// The two combo notifications reset each other, so user selection leaves at most one filter
// active.
CDlgListEvent::CDlgListEvent(int nEventType, QWidget* pParent) : CDialog(IDD, pParent), m_nEventType(nEventType) {
    BindCommand(IDC_BTN_SEARCH, &CDlgListEvent::OnBnClickedOk);
    BindCommand(IDC_BTN_EXPORT, &CDlgListEvent::OnBnClickedExport);
    BindCommand(IDC_BTN_CANCEL, &CDlgListEvent::OnCancel);
    BindNotify(IDC_COMBO_DEVICE, CBN_SELCHANGE, &CDlgListEvent::OnCbnSelchangeComboDevice);
    BindNotify(IDC_COMBO_UID, CBN_SELCHANGE, &CDlgListEvent::OnCbnSelchangeComboUid);
}

void CDlgListEvent::LoadUIString() {
    SetDlgItemString(0, 1401);
    SetDlgItemString(1203, 1403);
    SetDlgItemString(1204, 1404);
    SetDlgItemString(1206, 1405);
    SetDlgItemString(1267, 1406);
    SetDlgItemString(1269, 1407);
    SetDlgItemString(IDC_BTN_SEARCH, 1408);
    SetDlgItemString(IDC_BTN_CANCEL, 1409);
    SetDlgItemString(IDC_BTN_EXPORT, kStrExportTitle);
}

bool CDlgListEvent::OnInitDialog() {
    CDialog::OnInitDialog();
    LoadUIString();
    if (auto* list = DlgItem<CListCtrl>(IDC_LIST)) {
        const QStringList titles = ColumnTitles();
        for (int i = 0; i < 5; ++i) {
            // All five titles come from the resource or all five from the defaults, never a mix: a
            // resource that splits into two pieces gives five default titles.
            const QString title = titles.size() >= 5 ? titles[i] : QString::fromLatin1(kDefaultColumns[i]);
            list->InsertColumn(i, title, LVCFMT_LEFT, kColumnWidths[i]);
        }
        list->SetExtendedStyle(list->GetExtendedStyle() | LVS_EX_FULLROWSELECT);
    }
    // Fills the combos before the first search so that index 0, the "all" entry, is selected.
    ComboAddDev_UID();

    // From today 00:00:00 to now, on the program's clock.
    const std::tm now = quillon::LocalNow();
    // tm_year counts from 1900 and tm_mon from 0, so tm_mon 0 becomes month 1 here.
    const platform::LocalTime today{now.tm_year + 1900, now.tm_mon + 1, now.tm_mday, now.tm_hour, now.tm_min,
                                    now.tm_sec};
    platform::LocalTime midnight = today;
    midnight.hour = midnight.minute = midnight.second = 0;
    // Each end of the range has a date picker and a time picker, both set to the same value;
    // PickedTime later takes the date from one and the time from the other.
    for (int id : {IDC_FROM_DATE, IDC_FROM_TIME}) DlgItem<CDateTimeCtrl>(id)->SetTime(midnight);
    for (int id : {IDC_TO_DATE, IDC_TO_TIME}) DlgItem<CDateTimeCtrl>(id)->SetTime(today);
    // Stays disabled until a search has written the work file.
    EnableDlgItem(IDC_BTN_EXPORT, false);
    return true;
}

// Each combo starts with its "all" entry at index 0. Each slot that has a UID adds its name to one
// combo and its UID to the other, so entries appear in the same order in both. Slots without a UID
// are skipped, and a null m_pMgr leaves only the "all" entries.
void CDlgListEvent::ComboAddDev_UID() {
    auto* devices = DlgItem<CComboBox>(IDC_COMBO_DEVICE);
    auto* uids = DlgItem<CComboBox>(IDC_COMBO_UID);
    if (!devices || !uids) return;
    devices->ResetContent();
    uids->ResetContent();
    devices->AddString(LoadStr(kStrAllDevices));
    uids->AddString(LoadStr(kStrAllUids));
    for (unsigned i = 0; m_pMgr && i < unsigned(kSlotCount); ++i) {
        CDevInfo* slot = m_pMgr->GetDevInfoBy(i);
        if (!slot || slot->GetUID().isEmpty()) continue;
        devices->AddString(slot->GetDevName());
        uids->AddString(slot->GetUID());
    }
    devices->SetCurSel(0);
    uids->SetCurSel(0);
}

void CDlgListEvent::OnCbnSelchangeComboDevice() {
    if (auto* uids = DlgItem<CComboBox>(IDC_COMBO_UID)) uids->SetCurSel(0);
}

void CDlgListEvent::OnCbnSelchangeComboUid() {
    if (auto* devices = DlgItem<CComboBox>(IDC_COMBO_DEVICE)) devices->SetCurSel(0);
}

void CDlgListEvent::OnBnClickedOk() { SearchLocalEvent(); }

// A linear search of kEventTexts; an id that is not found gets the unknown-event text instead of
// an empty cell.
QString CDlgListEvent::EventStrMapping(int nEventID) {
    for (const EventText& e : kEventTexts) {
        if (e.eventId == nEventID) return LoadString(e.stringId);
    }
    return LoadString(kStrUnknownEvent);
}

void CDlgListEvent::InsertEventList(int nNo, const QString& csDateTime, const QString& csDevName,
                                    const QString& csUID, int nEventID) {
    auto* list = DlgItem<CListCtrl>(IDC_LIST);
    if (!list) return;
    // Search numbers rows from 1, so nNo - 1 appends each row in order; column 0 shows the number.
    const int row = list->InsertItem(nNo - 1, QString::asprintf("%d", nNo));
    list->SetItemText(row, 1, csDateTime);
    list->SetItemText(row, 2, csDevName);
    list->SetItemText(row, 3, csUID);
    list->SetItemText(row, 4, EventStrMapping(nEventID));
}

// Search writes this file, export reads it, and a successful export removes it.
QString CDlgListEvent::WorkFilePath() { return OutputRoot() + QStringLiteral("/EventList.csv.tmp"); }

// Plain text is returned unchanged. Text with a special character is wrapped in quotes with each
// inner quote doubled, so a"b becomes "a""b".
QString CDlgListEvent::CsvField(const QString& text) {
    static const QString special = QStringLiteral(",\"\r\n");
    for (QChar c : text) {
        if (special.contains(c)) return u'"' + QString(text).replace(u'"', QStringLiteral("\"\"")) + u'"';
    }
    return text;
}

// The day comes from the date picker and the time of day from the time picker.
platform::LocalTime CDlgListEvent::PickedTime(int dateId, int timeId) const {
    const platform::LocalTime date = DlgItem<CDateTimeCtrl>(dateId)->GetTime();
    const platform::LocalTime time = DlgItem<CDateTimeCtrl>(timeId)->GetTime();
    return {date.year, date.month, date.day, time.hour, time.minute, time.second};
}

void CDlgListEvent::SearchLocalEvent() {
    auto* list = DlgItem<CListCtrl>(IDC_LIST);
    if (list) list->DeleteAllItems();

    QString deviceFilter, uidFilter;
    // Index 0 is the "all" entry, so the filter stays empty and no clause is added for it.
    if (auto* c = DlgItem<CComboBox>(IDC_COMBO_DEVICE); c && c->GetCurSel() > 0) deviceFilter = c->GetLBText(c->GetCurSel());
    if (auto* c = DlgItem<CComboBox>(IDC_COMBO_UID); c && c->GetCurSel() > 0) uidFilter = c->GetLBText(c->GetCurSel());
    // A time that cannot be converted becomes instant 0.
    const int64_t from = ::InstantOfLocal(PickedTime(IDC_FROM_DATE, IDC_FROM_TIME), false).value_or(0);
    const int64_t to = ::InstantOfLocal(PickedTime(IDC_TO_DATE, IDC_TO_TIME), true).value_or(0);

    // The work file, made afresh; the search goes on without it when it
    // cannot be made.
    PrepareOutputFolder(QString());
    QFile work(WorkFilePath());
    // Cleared for each search, so an earlier failure does not block this search's export.
    m_csWorkFileError.clear();
    // When the file cannot be opened, the error is set and writeBytes then skips every write.
    if (!work.open(QIODevice::WriteOnly | QIODevice::Truncate)) m_csWorkFileError = work.errorString();
    // The first failed write marks the file unusable; the list goes on.
    auto writeBytes = [&](const QByteArray& bytes) {
        if (!m_csWorkFileError.isEmpty()) return;
        if (work.write(bytes) != bytes.size()) m_csWorkFileError = work.errorString();
    };
    auto writeLine = [&](const QString& line) { writeBytes((line + QStringLiteral("\r\n")).toUtf8()); };
    writeBytes("\xEF\xBB\xBF");  // so spreadsheets read it as UTF-8
    // The header is not passed through CsvField; only its separators change from ';' to ','.
    writeLine(LoadString(kStrColumns).replace(u';', u','));

    // The range and the filters are bound as parameters and joined with AND, so a name or UID is
    // never spliced into the SQL text.
    QString sql = QStringLiteral("select * from Event where DateTime >= ? and DateTime <= ?");
    SqlParams params{from, to};
    if (!deviceFilter.isEmpty()) {
        sql += QStringLiteral(" and DevName = ?");
        params.emplace_back(deviceFilter);
    }
    if (!uidFilter.isEmpty()) {
        sql += QStringLiteral(" and DevUID = ?");
        params.emplace_back(uidFilter);
    }
    try {
        // The shared database handle is opened for each search and closed afterwards, on both the
        // normal and the exception path.
        g_SQLite3DB.open(EventDbPath());
        CppSQLite3Query q = g_SQLite3DB.execQuery(sql, params);
        // One counter n numbers both the list row and the CSV line, so the two always match.
        for (int n = 1; !q.eof(); ++n, q.nextRow()) {
            // DateTime is stored as a count of seconds and shown in local time with the fixed
            // format below.
            const int64_t when = q.fieldValue(QStringLiteral("DateTime")).toLongLong();
            const QString dateTime = quillon::FormatLocalTime(
                quillon::LocalTimeOf(quillon::Instant(std::chrono::seconds(when))), "%Y/%m/%d %H:%M:%S");
            const QString name = q.fieldValue(QStringLiteral("DevName"));
            const QString uid = q.fieldValue(QStringLiteral("DevUID"));
            const int eventId = q.fieldValue(QStringLiteral("EventID")).toInt();
            InsertEventList(n, dateTime, name, uid, eventId);
            // The number is written bare; the four text fields go through CsvField.
            writeLine(QString::asprintf("%d,", n) + CsvField(dateTime) + u',' + CsvField(name) + u',' +
                      CsvField(uid) + u',' + CsvField(EventStrMapping(eventId)));
        }
        q.finalize();
    } catch (const CppSQLite3Exception&) {
        // What was listed so far stays.
    }
    // Reached after a database exception too, so the handle never stays open between searches.
    g_SQLite3DB.close();
    // Buffered bytes meet a full disk only here.
    if (m_csWorkFileError.isEmpty() && work.isOpen() && !work.flush()) m_csWorkFileError = work.errorString();
    work.close();
    // Enabled even when the work file failed; Export then reports that failure instead of copying.
    EnableDlgItem(IDC_BTN_EXPORT, true);
}

void CDlgListEvent::OnBnClickedExport() {
    // The suggested name carries the local time of the export, down to seconds.
    const QString name = QStringLiteral("EventList-") + quillon::FormatLocalTime(quillon::LocalNow(), "%Y%m%d%H%M%S") +
                         QStringLiteral(".csv");
    CFileDialog dlg(false, QStringLiteral("*.csv"), name, OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT,
                    LoadStr(kStrExportFilter), this);
    dlg.m_ofn.lpstrTitle = LoadStr(kStrExportTitle);
    dlg.m_ofn.lpstrInitialDir = OutputRoot();
    // Cancelling leaves the work file and Export's state as they were.
    if (dlg.DoModal() != IDOK) return;

    // The export appears whole or not at all: written beside the target,
    // then put in its place; the work file stays until that succeeded.
    QString error = m_csWorkFileError;
    // An error kept from the search skips the copy and goes straight to the message.
    if (error.isEmpty()) {
        QFile work(WorkFilePath());
        if (!work.open(QIODevice::ReadOnly)) {
            error = work.errorString();
        } else {
            const QByteArray bytes = work.readAll();
            if (work.error() != QFileDevice::NoError) error = work.errorString();
            QSaveFile out(dlg.GetPathName());
            // QSaveFile writes beside the target and only commit moves the result into place. When
            // open, write or commit fails, the target is left untouched and the save file's reason
            // is shown.
            if (error.isEmpty() && (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size() || !out.commit()))
                error = out.errorString();
            work.close();
        }
    }
    if (!error.isEmpty()) {
        // Shows 1429 with the system's reason; the work file stays, so the export can be tried
        // again.
        MessageBox(this, FillPlaceholders(LoadStr(kStrExportFailed), {error}), LoadStr(kStrNote), MB_OK | MB_ICONERROR);
        return;
    }
    // Reached only on success; with Export disabled, the next export needs a new search.
    QFile::remove(WorkFilePath());
    EnableDlgItem(IDC_BTN_EXPORT, false);
}
