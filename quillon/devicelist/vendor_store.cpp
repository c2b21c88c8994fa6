/*
 * Reads and fills the vendor of camera rows in device_info, and reads the deployment's configured
 * vendor word. Both database operations go through FindRow, which scans rows in GridOrder and
 * takes the first UID match. Each then closes the shared g_SQLite3DB, whether or not it failed.
 */
#include "devicelist/vendor_store.h"

#include "core/app_folders.h"
#include "core/sqlite_db.h"
#include "platform/sys/ini.h"

#include <optional>

namespace {

struct FoundRow {
    // Kept with its stored letter case so that the update's exact dev_uid = ? still matches after
    // the case-insensitive find.
    QString uid;  // as stored
    QString vendor;
};

// The first row in GridOrder (0..15) whose dev_uid equals uid ignoring case.
std::optional<FoundRow> FindRow(CppSQLite3DB& db, const QString& uid) {
    // The sort is what makes the lowest GridOrder win when two rows share a UID.
    CppSQLite3Query q = db.execQuery(QStringLiteral("select dev_uid, GridOrder, Vender from device_info order by GridOrder"));
    for (; !q.eof(); q.nextRow()) {
        bool ok = false;
        const int order = q.fieldValue(QStringLiteral("GridOrder")).trimmed().toInt(&ok);
        // Non-numeric or out-of-range orders such as "abc", -1 or 16 skip the row and are not
        // errors.
        if (!ok || order < 0 || order > 15) continue;
        const QString rowUid = q.fieldValue(QStringLiteral("dev_uid"));
        if (rowUid.compare(uid, Qt::CaseInsensitive) != 0) continue;
        return FoundRow{rowUid, q.fieldValue(QStringLiteral("Vender"))};
    }
    return std::nullopt;
}

}  // namespace

QString ConfiguredVendorWord() {
    platform::IniFile ini;
    ini.load(platform::DeploymentConfigPath());
    const std::string word = ini.get("camera_list", "vendor", "tovrik");
    return QString::fromStdString(word);
}

StoredVendor LookUpStoredVendor(const QString& uid) {
    StoredVendor out;
    try {
        g_SQLite3DB.open(CameraDbPath());
        if (auto row = FindRow(g_SQLite3DB, uid)) {
            out.rowFound = true;
            out.vendor = row->vendor;
        }
    } catch (const CppSQLite3Exception&) {
        // Drops a row found before the failure, so an error never also reports a found row.
        out = StoredVendor{};
        out.error = true;
    }
    g_SQLite3DB.close();
    return out;
}

bool StoreReportedVendor(const QString& uid, const QString& vendor) {
    bool seen = false;
    try {
        g_SQLite3DB.open(CameraDbPath());
        if (auto row = FindRow(g_SQLite3DB, uid)) {
            // A stored vendor is never overwritten, and the where clause repeats the empty check
            // inside the database itself.
            if (row->vendor.isEmpty())
                g_SQLite3DB.execDML(QStringLiteral("update device_info set Vender = ? where dev_uid = ? and "
                                                   "(Vender is null or Vender = '')"),
                                    {vendor, row->uid});
            seen = true;
        }
    } catch (const CppSQLite3Exception&) {
        seen = false;
    }
    g_SQLite3DB.close();
    return seen;
}
