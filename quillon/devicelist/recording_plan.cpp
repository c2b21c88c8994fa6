#include "devicelist/recording_plan.h"

#include "camera/DlgDevSchRec.h"
#include "core/app_folders.h"
#include "core/sqlite_db.h"
#include "devicelist/modal_runner.h"
#include "liveview/dev_info.h"

bool StoreRecordingPlan(CDevInfo& slot, const QStringList& plans, uint8_t eventRec, uint8_t fullTimeRec,
                        uint8_t scheduleRec) {
    QStringList days = plans.mid(0, 7);
    while (days.size() < 7) days.push_back(QString());
    const QString mode = QStringLiteral("%1%2%3").arg(eventRec ? 1 : 0).arg(fullTimeRec ? 1 : 0).arg(scheduleRec ? 1 : 0);
    slot.SetRecPlan(days);
    slot.SetRecType(mode);

    bool ok = true;
    try {
        g_SQLite3DB.open(CameraDbPath());
        SqlParams p;
        for (const QString& d : days) p.push_back(d);
        p.push_back(mode);
        p.push_back(slot.GetUID());
        ok = g_SQLite3DB.execDML(QStringLiteral("update device_info set record_plan_w0 = ?, record_plan_w1 = ?, "
                                           "record_plan_w2 = ?, record_plan_w3 = ?, record_plan_w4 = ?, "
                                           "record_plan_w5 = ?, record_plan_w6 = ?, RecMode = ? where dev_uid = ?"),
                            p);
    } catch (const CppSQLite3Exception&) {
        ok = false;
    }
    g_SQLite3DB.close();
    return ok;
}

int EditRecordingPlan(CDevInfo* pSlot, QWidget* parent) {
    CDlgDevSchRec dlg(parent);
    if (pSlot) {
        for (int d = 0; d < 7; ++d) dlg.m_csPlan[d] = pSlot->GetRecPlan(d);
        dlg.m_bRecEvent = pSlot->m_bEventRec.load();
        dlg.m_bRecFullTime = pSlot->m_bFullTimeRec.load();
        dlg.m_bRecSchedule = pSlot->m_bScheduleRec.load();
    }
    const int result = devicelist::RunModal(dlg);
    if (result == platform::ui::IDOK && pSlot) {
        QStringList plans;
        for (int d = 0; d < 7; ++d) plans.push_back(dlg.m_csPlan[d]);
        StoreRecordingPlan(*pSlot, plans, dlg.m_bRecEvent, dlg.m_bRecFullTime, dlg.m_bRecSchedule);
    }
    return result;
}
