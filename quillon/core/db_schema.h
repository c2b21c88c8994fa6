// The layout of the program's two databases and the installation that
// makes them. The program itself only reads and writes rows; the
// installation (quillon-setup, and the tests) creates the files, the tables
// and the single sys_info and user_info rows.
//
//   cameraDB.db: sys_info (one row, db_id 1), device_info (one row per
//                camera, keyed by dev_uid), user_info (one row, db_id 1)
//   EventDB.db:  Event (the local event log)
#pragma once

#include "core/sqlite_db.h"

#include <QString>
#include <QStringList>

// The statements that create the tables of each file.
const QStringList& CameraDbTableStatements();
const QStringList& EventDbTableStatements();

// Creates the tables of cameraDB.db on an open connection, with the
// settings row at its defaults and the login row for user and the given
// password digest (user_pwd). Raises CppSQLite3Exception.
void CreateCameraDbTables(CppSQLite3DB& db, const QString& user, const QString& passwordDigest);
// Creates the Event table on an open connection. Raises CppSQLite3Exception.
void CreateEventDbTables(CppSQLite3DB& db);

struct InstallResult {
    bool ok = false;
    QString error;  // why it failed, for the user
};

// Creates dataFolder (and its parents), cameraDB.db and EventDB.db in it,
// with their tables and rows; the login row holds user and the digest of
// password as the login checks it. Existing database files that are not
// empty are left alone and the installation fails, unless force is set,
// which replaces them. Each file is built beside its final name and moved
// into place whole.
InstallResult InstallDatabases(const QString& dataFolder, const QString& user, const QString& password,
                               bool force = false);

// What the start finds at cameraDB.db.
enum class CameraDbState {
    kReady,        // a database with its three tables
    kMissing,      // no file
    kNotDatabase,  // not a database, or a damaged one
    kNoTables,     // a database without (all of) its tables, an empty file included
    kBusy,         // another connection held the lock past the wait
};
// Looks at the camera database at path through db, which is left closed;
// never makes or changes the file.
CameraDbState CheckCameraDb(CppSQLite3DB& db, const QString& path);
