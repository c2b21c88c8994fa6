// A private home for one test: HOME, XDG_DATA_HOME and XDG_CONFIG_HOME
// point into a fresh temporary folder, the installation has made both
// databases there, and g_csAppData names its data folder.
#pragma once

#include "core/app_folders.h"
#include "core/db_schema.h"
#include "core/sqlite_db.h"
#include "platform/sys/string_table.h"

#include <QString>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <string>

inline void PrintTo(const QString& s, std::ostream* os) { *os << "\"" << s.toStdString() << "\""; }

class TempHome : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/quillon-settings-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root_ = tmpl;
        setenv("HOME", root_.c_str(), 1);
        setenv("XDG_DATA_HOME", (root_ + "/data").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (root_ + "/config").c_str(), 1);
        platform::StringTable::instance().setFolder(QUILLON_SOURCE_DIR "/quillon/res/strings");
        g_csAppData = DefaultAppDataFolder();
        if (install_) {
            InstallResult r = InstallDatabases(g_csAppData, QStringLiteral("admin"), QStringLiteral("secret"));
            ASSERT_TRUE(r.ok) << r.error.toStdString();
        }
    }
    void TearDown() override {
        g_SQLite3DB.close();
        g_csAppData.clear();
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }

    // Runs one statement on cameraDB.db through a connection of its own.
    void Exec(const QString& sql, const SqlParams& params = {}) {
        CppSQLite3DB db;
        db.open(CameraDbPath());
        db.execDML(sql, params);
    }
    QString StoredValue(const QString& column) {
        CppSQLite3DB db;
        db.open(CameraDbPath());
        CppSQLite3Query q = db.execQuery(QStringLiteral("select * from sys_info where db_id=1"));
        return q.eof() ? QStringLiteral("<no row>") : q.fieldValue(column);
    }

    std::string root_;
    bool install_ = true;
};
