// The local event log: rows appended to table Event of EventDB.db in the
// data folder, by the program itself (DevName "SYSTEM") and for camera
// events. The writer may run on any thread; its open, insert and close on
// g_SQLite3EventDB are serialised by one process-wide lock.
#pragma once

#include "core/stime_day.h"

#include <QString>

#include <mutex>

// Event ids the program writes for itself.
constexpr int EVENT_ID_FREE_SPACE_LOW = 64;      // DevUID: the threshold "%d %"
constexpr int EVENT_ID_FREE_SPACE_UNKNOWN = 65;  // DevUID: "Err:  %d" with the error code
constexpr int EVENT_ID_OLDEST_DELETED = 66;      // DevUID: the deleted file's name
// A recording's write failed for another reason than a full disk (the
// camera's row: its name, UID and channel).
constexpr int EVENT_ID_RECORD_WRITE_FAILED = 67;

// DevName of the program's own rows.
QString SystemEventDevName();  // "SYSTEM"

// Appends one row. DateTime is tsTime's instant (UTC) in seconds since
// 1970, or the current instant (quillon::Now) when tsTime is not a valid
// calendar time. Database failures
// are caught and ignored; the connection is closed on every path.
void InsertEvent(const QString& DevName, const QString& DevUID, int DevChn, int EventID, const STimeDay& tsTime);

// The lock that serialises every use of g_SQLite3EventDB.
std::mutex& EventLogLock();
