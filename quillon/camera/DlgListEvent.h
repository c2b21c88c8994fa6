// The local event list (dialog 32140): the rows of the event log filtered by
// camera name or UID and a local time range, and their export as a CSV file
// for spreadsheets (UTF-8 with a byte-order mark, CR LF, fields quoted when
// they hold a comma, a quote or a line break). The export is the whole list
// or nothing: a failure to write it shows 1429 with the system's reason.
#pragma once

#include "platform/sys/local_time.h"
#include "platform/ui/dialog.h"

#include <QString>

#include <cstdint>
#include <optional>

class CVideoWndMgr;

class CDlgListEvent : public platform::ui::CDialog {
public:
    enum {
        IDD = 32140,
        IDC_LIST = 32126,
        IDC_COMBO_DEVICE = 1208,
        IDC_COMBO_UID = 1210,
        IDC_FROM_DATE = 1103,
        IDC_FROM_TIME = 1105,
        IDC_TO_DATE = 1107,
        IDC_TO_TIME = 1111,
        IDC_BTN_SEARCH = 1271,
        IDC_BTN_CANCEL = 1272,
        IDC_BTN_EXPORT = 1274,
    };

    // nEventType 1 is the local event log (any other value acts as 1).
    CDlgListEvent(int nEventType, QWidget* pParent = nullptr);

    // The live view whose cameras fill the two lists; set before DoModal.
    CVideoWndMgr* m_pMgr = nullptr;

    bool OnInitDialog() override;
    void ComboAddDev_UID();
    void OnCbnSelchangeComboDevice();
    void OnCbnSelchangeComboUid();
    void OnBnClickedOk();
    void OnBnClickedExport();
    void SearchLocalEvent();
    void InsertEventList(int nNo, const QString& csDateTime, const QString& csDevName, const QString& csUID,
                         int nEventID);
    static QString EventStrMapping(int nEventID);

    // The search's work file.
    static QString WorkFilePath();
    // One CSV field as written: quoted when it holds a comma, a double
    // quote, CR or LF.
    static QString CsvField(const QString& text);

private:
    void LoadUIString();
    platform::LocalTime PickedTime(int dateId, int timeId) const;
    int m_nEventType;
    // Why the last search's work file is unusable (a write that failed, a
    // full disk); empty when it holds the whole list. Export then copies
    // nothing and shows 1429 with it.
    QString m_csWorkFileError;
};
