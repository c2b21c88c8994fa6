// A private home with installed databases (the settings tests' TempHome),
// an output root inside it, a settings object of the test's own, and
// readers of the event log.
#pragma once

#include "../settings/temp_home.h"
#include "core/disk_guard.h"
#include "core/event_log.h"
#include "core/sys_settings.h"

#include <memory>
#include <vector>

// One Event row; Events() fills the fields in order from the DevName, DevUID, DevChannel, EventID
// and DateTime columns.
struct EventRow {
    QString devName;
    QString devUid;
    int channel = 0;
    int eventId = 0;
    int64_t dateTime = 0;
};

class GuardHome : public TempHome {
protected:
    // Points the test's own settings at "<root>/out", so the code under test writes below the
    // private home.
    void SetUp() override {
        TempHome::SetUp();
        outputRoot_ = QString::fromStdString(root_) + QStringLiteral("/out");
        settings_ = std::make_unique<CSysSettings>();
        settings_->SetText(&CSysSettings::snap_rec_file_path, outputRoot_);
    }
    void TearDown() override {
        // Clears any fake disk-statistics source a test installed, before the home is removed, so
        // it cannot carry into the next test.
        SetDiskStatsSource({});
        TempHome::TearDown();
    }

    // Opens a fresh connection on each call and orders by rowid, so rows come back in insertion
    // order and tests can index them by the order they were written.
    static std::vector<EventRow> Events() {
        std::vector<EventRow> rows;
        CppSQLite3DB db;
        db.open(EventDbPath());
        CppSQLite3Query q = db.execQuery(QStringLiteral("select * from Event order by rowid"));
        for (; !q.eof(); q.nextRow()) {
            rows.push_back({q.fieldValue(QStringLiteral("DevName")), q.fieldValue(QStringLiteral("DevUID")),
                            q.fieldValue(QStringLiteral("DevChannel")).toInt(),
                            q.fieldValue(QStringLiteral("EventID")).toInt(),
                            q.fieldValue(QStringLiteral("DateTime")).toLongLong()});
        }
        return rows;
    }

    QString outputRoot_;
    std::unique_ptr<CSysSettings> settings_;
};
