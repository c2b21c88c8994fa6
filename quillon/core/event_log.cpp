#include "core/event_log.h"

#include "core/app_folders.h"
#include "core/clock.h"
#include "core/sqlite_db.h"

#include <QCoreApplication>
#include <QThread>

QString SystemEventDevName() { return QStringLiteral("SYSTEM"); }

std::mutex& EventLogLock() {
    // Never destroyed: a frame thread may still log while the process exits.
    static std::mutex* lock = new std::mutex;
    return *lock;
}

void InsertEvent(const QString& DevName, const QString& DevUID, int DevChn, int EventID, const STimeDay& tsTime) {
    int64_t when = 0;
    // A time that is no calendar date (month 14, say) would show as
    // 1970-01-01; the moment it was received is the nearest true one.
    if (!UtcTimeDayToUnix(tsTime, &when))
        when = std::chrono::duration_cast<std::chrono::seconds>(quillon::Now().time_since_epoch()).count();

    // Without a data folder there is no log to write to (and an open would
    // make a stray database in the working folder).
    if (g_csAppData.isEmpty()) return;

    std::lock_guard lock(EventLogLock());
    // Off the GUI thread nobody waits for the write: it may wait longer for
    // a lock than the window could.
    const QCoreApplication* app = QCoreApplication::instance();
    const bool onGuiThread = !app || QThread::currentThread() == app->thread();
    g_SQLite3EventDB.setBusyTimeout(onGuiThread ? CppSQLite3DB::kDefaultBusyTimeoutMs
                                                : CppSQLite3DB::kWorkerBusyTimeoutMs);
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
