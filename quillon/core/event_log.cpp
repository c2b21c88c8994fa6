#include "core/event_log.h"

#include "core/app_folders.h"
#include "core/sqlite_db.h"

QString SystemEventDevName() { return QStringLiteral("SYSTEM"); }

std::mutex& EventLogLock() {
    // Never destroyed: a frame thread may still log while the process exits.
    static std::mutex* lock = new std::mutex;
    return *lock;
}

void InsertEvent(const QString& DevName, const QString& DevUID, int DevChn, int EventID, const STimeDay& tsTime) {
    int64_t when = 0;
    if (!UtcTimeDayToUnix(tsTime, &when)) when = 0;

    // Without a data folder there is no log to write to (and an open would
    // make a stray database in the working folder).
    if (g_csAppData.isEmpty()) return;

    std::lock_guard lock(EventLogLock());
    try {
        g_SQLite3EventDB.open(EventDbPath());
        g_SQLite3EventDB.execDML(
            QStringLiteral("insert into Event (DevName, DevUID, DevChannel, EventID, DateTime) values (?, ?, ?, ?, ?)"),
            {DevName, DevUID, int64_t{DevChn}, int64_t{EventID}, when});
    } catch (const std::exception&) {
        // The event log is best effort; a failure is not reported.
    }
    g_SQLite3EventDB.close();
}
