// The camera dialog's (hidden) schedule button: the weekly plan editor on a
// camera slot, and the store of what it returns into the slot and into the
// camera's device_info row.
#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>

class CDevInfo;
class QWidget;

// The camera's device_info row (by dev_uid) takes the seven day plans
// (Sunday first) and the three switches (event, full time, plan; RecMode
// "%d%d%d"), and once it has, the slot takes them too. 0 when stored, else
// the database's code (-1 when no row was written), the slot unchanged.
int StoreRecordingPlan(CDevInfo& slot, const QStringList& plans, uint8_t eventRec, uint8_t fullTimeRec,
                       uint8_t scheduleRec);

// Runs the editor (dialog 109, through devicelist::RunModal) with the slot's
// plans and switches, or empty ones without a slot. With a slot, the
// editor's Save stores what it read; a failed store keeps the editor open
// with "Setting failed" and the database's code. Returns the editor's
// result.
int EditRecordingPlan(CDevInfo* pSlot, QWidget* parent);
