/*
 * Connects the weekly recording-plan editor to storage. EditRecordingPlan fills the editor from a
 * camera slot and gives it a store callback. StoreRecordingPlan writes the plan to the camera's
 * device_info row first and copies it into the slot only after that write succeeds.
 */
#include "devicelist/recording_plan.h"

#include "camera/DlgDevSchRec.h"
#include "core/app_folders.h"
#include "core/sqlite_db.h"
#include "devicelist/modal_runner.h"
#include "liveview/dev_info.h"

int StoreRecordingPlan(CDevInfo& slot, const QStringList& plans, uint8_t eventRec, uint8_t fullTimeRec,
                       uint8_t scheduleRec) {
    // Exactly seven day strings fill the seven columns: plans past the seventh are dropped and
    // missing days become empty, so three plans get four empty ones.
    QStringList days = plans.mid(0, 7);
    while (days.size() < 7) days.push_back(QString());
    // Digits follow event, full time, schedule order, so switches 1, 0, 1 give "101".
    const QString mode = QStringLiteral("%1%2%3").arg(eventRec ? 1 : 0).arg(fullTimeRec ? 1 : 0).arg(scheduleRec ? 1 : 0);

    int failure = 0;
    try {
        g_SQLite3DB.open(CameraDbPath());
        SqlParams p;
        for (const QString& d : days) p.push_back(d);
        p.push_back(mode);
        p.push_back(slot.GetUID());
        const int rows = g_SQLite3DB.execDML(QStringLiteral("update device_info set record_plan_w0 = ?, record_plan_w1 = ?, "
                                                            "record_plan_w2 = ?, record_plan_w3 = ?, record_plan_w4 = ?, "
                                                            "record_plan_w5 = ?, record_plan_w6 = ?, RecMode = ? where dev_uid = ?"),
                                             p);
        // An update that matches no dev_uid counts as failed even though no exception was thrown.
        if (rows < 1) failure = -1;
    } catch (const CppSQLite3Exception& e) {
        // An exception whose code is zero would read as success, so it is reported as -1.
        failure = e.errorCode() != 0 ? e.errorCode() : -1;
    }
    g_SQLite3DB.close();
    if (failure != 0) return failure;
    // Only a plan that is stored runs: the slot would otherwise record by a
    // plan that is gone after a restart.
    slot.SetRecPlan(days);
    slot.SetRecType(mode);
    return 0;
}

int EditRecordingPlan(CDevInfo* pSlot, QWidget* parent) {
    CDlgDevSchRec dlg(parent);
    if (pSlot) {
        for (int d = 0; d < 7; ++d) dlg.m_csPlan[d] = pSlot->GetRecPlan(d);
        dlg.m_bRecEvent = pSlot->m_bEventRec.load();
        dlg.m_bRecFullTime = pSlot->m_bFullTimeRec.load();
        dlg.m_bRecSchedule = pSlot->m_bScheduleRec.load();
    }
    if (pSlot) {
        // Reads the editor's fields when Save runs, not the values loaded above.
        dlg.m_store = [pSlot](const CDlgDevSchRec& d) {
            QStringList plans;
            for (int day = 0; day < 7; ++day) plans.push_back(d.m_csPlan[day]);
            return StoreRecordingPlan(*pSlot, plans, d.m_bRecEvent, d.m_bRecFullTime, d.m_bRecSchedule);
        };
    }
    return devicelist::RunModal(dlg);
}
