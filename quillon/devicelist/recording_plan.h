// The camera dialog's (hidden) schedule button: the weekly plan editor on a
// camera slot, and the store of what it returns into the slot and into the
// camera's device_info row.
#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>

class CDevInfo;
class QWidget;

// The slot takes the seven day plans (Sunday first) and the three switches
// (event, full time, plan; RecMode "%d%d%d"); its device_info row (by
// dev_uid) gets the same. Database errors are swallowed (the slot keeps the
// new values); false when the row could not be written.
bool StoreRecordingPlan(CDevInfo& slot, const QStringList& plans, uint8_t eventRec, uint8_t fullTimeRec,
                        uint8_t scheduleRec);

// Runs the editor (dialog 109, through devicelist::RunModal) with the slot's plans and
// switches, or empty ones without a slot; on IDOK with a slot, stores what it
// returns. Returns the editor's result.
int EditRecordingPlan(CDevInfo* pSlot, QWidget* parent);
