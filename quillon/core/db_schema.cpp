/*
 * Holds the CREATE statements for both databases and fills them: the camera database's tables and
 * two rows go in one transaction, the event tables without one. InstallDatabases checks the login
 * input, makes the folder and refuses to replace non-empty files unless forced. It builds each
 * file under a .setup name and then renames it into place. CheckCameraDb classifies an existing
 * file by opening it and counting its three tables.
 */
#include "core/db_schema.h"

#include "core/app_folders.h"
#include "core/md5.h"
#include "platform/sys/folders.h"

#include <QFile>
#include <QFileInfo>

#include <cstdio>

const QStringList& CameraDbTableStatements() {
    // The sys_info insert in CreateCameraDbTables names these same columns, so a change to that
    // table must be made in both places.
    static const QStringList statements = {
        QStringLiteral("create table sys_info ("
                       "db_id integer primary key, ctrl_bit integer, reconn_time integer, reconn_times integer, "
                       "sound_file_path text, sound_duration integer, snap_rec_file_path text, web_site text, "
                       "web_port integer, mail_subject text, mail_body text, mail_host text, mail_to text, "
                       "mail_account text, mail_passwd text, RecFileTime integer, FreeSpacePercent integer, "
                       "Language integer, TopMost integer, ShowList integer, reserve1 integer)"),
        QStringLiteral("create table device_info ("
                       "dev_name text, dev_uid text primary key, view_acc text, view_pwd text, GridOrder integer, "
                       "video_quality integer, env_mode integer, record_plan_w0 text, record_plan_w1 text, "
                       "record_plan_w2 text, record_plan_w3 text, record_plan_w4 text, record_plan_w5 text, "
                       "record_plan_w6 text, RecMode text, Vender text)"),
        QStringLiteral("create table user_info (db_id integer primary key, user_name text, user_pwd text)"),
    };
    return statements;
}

const QStringList& EventDbTableStatements() {
    static const QStringList statements = {
        QStringLiteral("create table Event (DevName text, DevUID text, DevChannel integer, EventID integer, "
                       "DateTime integer)"),
        QStringLiteral("create index Event_DateTime on Event (DateTime)"),
    };
    return statements;
}

void CreateCameraDbTables(CppSQLite3DB& db, const QString& user, const QString& passwordDigest) {
    // Tables and rows go in one transaction, so a failure leaves none of them behind.
    db.execDML(QStringLiteral("begin"));
    try {
        // After the tables, the settings row's values bind in the order of its column list; the
        // subject and body templates carry the [DevName], [UID] and [Event] keywords that alarm
        // mail expands.
        for (const QString& s : CameraDbTableStatements()) db.execDML(s);
        // The settings row as the program's defaults have it.
        db.execDML(QStringLiteral("insert into sys_info (db_id, ctrl_bit, reconn_time, reconn_times, "
                                  "sound_file_path, sound_duration, snap_rec_file_path, web_site, web_port, "
                                  "mail_subject, mail_body, mail_host, mail_to, mail_account, mail_passwd, "
                                  "RecFileTime, FreeSpacePercent, Language, TopMost, ShowList, reserve1) "
                                  "values (1, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"),
                   {int64_t{0x29}, int64_t{2}, int64_t{5}, QString(), int64_t{10}, QString(), QString(),
                    int64_t{25}, QStringLiteral("Alarm:[DevName]"),
                    QStringLiteral("Alarm from [DevName]([UID])\r\nEvent: [Event]"), QString(), QString(),
                    QString(), QString(), int64_t{30}, int64_t{10}, int64_t{3}, int64_t{0}, int64_t{1},
                    int64_t{0}});
        db.execDML(QStringLiteral("insert into user_info (db_id, user_name, user_pwd) values (1, ?, ?)"),
                   {user, passwordDigest});
        db.execDML(QStringLiteral("commit"));
    } catch (...) {
        // Any exception leads to a rollback and is rethrown; a failing rollback is swallowed, so
        // the original exception is the one that propagates.
        try {
            db.execDML(QStringLiteral("rollback"));
        } catch (const CppSQLite3Exception&) {
        }
        throw;
    }
}

void CreateEventDbTables(CppSQLite3DB& db) {
    for (const QString& s : EventDbTableStatements()) db.execDML(s);
}

namespace {

bool holdsData(const QString& path) {
    QFileInfo fi(path);
    // An empty file does not count as data, so it is replaced even without force; a folder at that
    // name does count.
    return fi.exists() && (!fi.isFile() || fi.size() > 0);
}

void removeWithCompanions(const QString& path) {
    // SQLite keeps its rollback-journal and WAL files beside the database under these suffixes.
    for (const char* suffix : {"", "-journal", "-wal", "-shm"}) QFile::remove(path + QLatin1String(suffix));
}

// Builds one database in a temporary file beside path, then renames it
// into place, so a failed installation leaves no half-made database.
template <typename Fill>
QString buildFile(const QString& path, Fill fill) {
    const QString tmp = path + QStringLiteral(".setup");
    // Clears whatever an earlier failed run left at the temporary name.
    removeWithCompanions(tmp);
    CppSQLite3DB db;
    try {
        db.open(tmp, CppSQLite3DB::OpenMode::kCreate);
        fill(db);
        db.close();
    } catch (const CppSQLite3Exception& e) {
        // The connection is closed before its files are removed, and the SQLite message becomes
        // the failure text.
        db.close();
        removeWithCompanions(tmp);
        return e.errorMessage();
    }
    // The companions of the replaced database are removed too, so no old journal or WAL file ends
    // up beside the new file.
    removeWithCompanions(path);
    if (std::rename(QFile::encodeName(tmp).constData(), QFile::encodeName(path).constData()) != 0) {
        removeWithCompanions(tmp);
        return QStringLiteral("cannot move the new database to ") + path;
    }
    return QString();
}

}  // namespace

InstallResult InstallDatabases(const QString& dataFolder, const QString& user, const QString& password,
                               bool force) {
    InstallResult result;
    if (user.isEmpty()) {
        result.error = QStringLiteral("the login user name is empty");
        return result;
    }
    // A password made only of spaces is refused. The length limit counts the UTF-8 bytes of the
    // trimmed text, so a character outside ASCII counts two to four.
    if (password.trimmed().isEmpty()) {
        result.error = QStringLiteral("the login password is empty");
        return result;
    }
    if (password.trimmed().toUtf8().size() > kMaxLoginPasswordBytes) {
        result.error = QStringLiteral("the login password is longer than %1 bytes").arg(kMaxLoginPasswordBytes);
        return result;
    }
    // Mode 0700 keeps the data folder to its owner.
    if (!platform::MakeFolders(QFile::encodeName(dataFolder).toStdString(), 0700)) {
        result.error = QStringLiteral("cannot create the data folder ") + dataFolder;
        return result;
    }
    const QString cameraDb = CameraDbPath(dataFolder);
    const QString eventDb = EventDbPath(dataFolder);
    // Both files are checked before either is built, so a refusal changes nothing.
    if (!force) {
        for (const QString& p : {cameraDb, eventDb}) {
            if (holdsData(p)) {
                result.error = p + QStringLiteral(" exists already (use --force to replace it)");
                return result;
            }
        }
    }
    const QString digest = LoginPasswordDigest(password);
    result.error = buildFile(cameraDb, [&](CppSQLite3DB& db) { CreateCameraDbTables(db, user, digest); });
    // The event database is built only after the camera database succeeded; if it then fails, the
    // new camera database stays in place and the error is reported.
    if (result.error.isEmpty()) result.error = buildFile(eventDb, [](CppSQLite3DB& db) { CreateEventDbTables(db); });
    result.ok = result.error.isEmpty();
    return result;
}

CameraDbState CheckCameraDb(CppSQLite3DB& db, const QString& path) {
    const QFileInfo fi(path);
    if (!fi.exists()) return CameraDbState::kMissing;
    // A folder at the path counts as not a database.
    if (!fi.isFile()) return CameraDbState::kNotDatabase;
    CameraDbState state = CameraDbState::kReady;
    try {
        db.open(path);
        // The first read of the file: a file that is no database fails here.
        int found = 0;
        CppSQLite3Query q = db.execQuery(QStringLiteral(
            "select count(*) from sqlite_master where type='table' and name in ('sys_info', 'device_info', 'user_info')"));
        if (!q.eof()) found = q.fieldValue(0).toInt();
        q.finalize();
        // An empty file opens as an empty database, so its count of 0 gives kNoTables.
        if (found != 3) state = CameraDbState::kNoTables;
    } catch (const CppSQLite3Exception& e) {
        // The error code decides between a lock held by another connection and a file that is no
        // database.
        state = IsDatabaseBusy(e.errorCode()) ? CameraDbState::kBusy : CameraDbState::kNotDatabase;
    }
    // This is reached on success and on failure alike.
    db.close();
    return state;
}
