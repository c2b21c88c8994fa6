/*
 * Writes two kinds of change to device_info rows through the shared g_SQLite3DB connection. Each
 * call opens cameraDB.db and closes it afterwards, whatever happened. WriteDeviceInfoToDB ignores
 * every failure. SwapDevOrderInDB does its reads and both updates in one transaction and reports
 * only a busy database to its caller.
 */
#include "core/device_info_ops.h"

#include "core/app_folders.h"
#include "core/sqlite_db.h"
#include "core/string_funcs.h"

namespace {

// The stored GridOrder of uid, or -1 when uid is empty or has no row.
int StoredGridOrder(const QString& uid) {
    // An empty UID gets no query, so an empty-UID partner in a swap always falls back to the
    // caller's index.
    if (uid.isEmpty()) return -1;
    CppSQLite3Query q =
        g_SQLite3DB.execQuery(QStringLiteral("select GridOrder from device_info where dev_uid=?"), {uid});
    return q.eof() ? -1 : StoredTextToInt(q.fieldValue(QStringLiteral("GridOrder")));
}

}  // namespace

void WriteDeviceInfoToDB(const QString& csUID, int nVideoQuality, int nEnvMode) {
    try {
        g_SQLite3DB.open(CameraDbPath());
        g_SQLite3DB.execDML(QStringLiteral("update device_info set video_quality=?, env_mode=? where dev_uid=?"),
                            {int64_t{nVideoQuality}, int64_t{nEnvMode}, csUID});
    } catch (const std::exception&) {
    }
    // This sits outside the try so the connection also closes after a failed open or update. An
    // update that matches no row changes nothing and raises nothing.
    g_SQLite3DB.close();
}

bool SwapDevOrderInDB(const QString& SrcUID, int nSrcIndex, const QString& DestUID, int nDestIndex) {
    bool busy = false;
    try {
        g_SQLite3DB.open(CameraDbPath());
        // Both updates or neither: a half-done swap would leave two cameras
        // on one position.
        g_SQLite3DB.execDML(QStringLiteral("begin immediate"));
        try {
            const int srcOrder = StoredGridOrder(SrcUID);
            const int destOrder = StoredGridOrder(DestUID);
            const QString update = QStringLiteral("update device_info set GridOrder=? where dev_uid=?");
            // Example: with the source stored at 3 and the destination at 7, the source gets 7 and
            // the destination 3. With no destination row, the source takes nDestIndex.
            g_SQLite3DB.execDML(update, {int64_t{destOrder != -1 ? destOrder : nDestIndex}, SrcUID});
            g_SQLite3DB.execDML(update, {int64_t{srcOrder != -1 ? srcOrder : nSrcIndex}, DestUID});
            g_SQLite3DB.execDML(QStringLiteral("commit"));
        } catch (...) {
            try {
                g_SQLite3DB.execDML(QStringLiteral("rollback"));
            } catch (const std::exception&) {
            }
            // Rethrown after the rollback so the outer handlers still see the error and can tell a
            // busy database from other failures.
            throw;
        }
    } catch (const CppSQLite3Exception& e) {
        busy = IsDatabaseBusy(e.errorCode());
    } catch (const std::exception&) {
    }
    g_SQLite3DB.close();
    return !busy;
}
