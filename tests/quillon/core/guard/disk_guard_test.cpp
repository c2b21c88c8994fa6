// The free-space check with injected disk statistics, and the deletion of
// the oldest recording with real files.
#include "core/alarm_mail.h"
#include "core/open_for_writing.h"
#include "core/output_folders.h"
#include "guard_fixture.h"
#include "smtp_test_server.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <fstream>

namespace {

// Stats is a successful measurement of total and free space; Failed carries only the error number
// of a failed measurement.
DiskStats Stats(uint64_t total, uint64_t free) { return {true, 0, total, free}; }
DiskStats Failed(int error) { return {false, error, 0, 0}; }

}  // namespace

class FreeSpace : public GuardHome {};

TEST_F(FreeSpace, LatchEventsAndMailFollowTheChecks) {
    quillon_test::SmtpTestServer server;
    ASSERT_TRUE(server.started());
    // The mail alarm bit and mail settings aim alarm mail at the local test server, so each mail a
    // check sends can be counted.
    settings_->ctrl_bit = settings_->ctrl_bit | CTRL_BIT_MAIL_ALARM;
    settings_->web_port = server.port();
    settings_->SetText(&CSysSettings::mail_host, QStringLiteral("127.0.0.1"));
    settings_->SetText(&CSysSettings::mail_to, QStringLiteral("admin@example.org"));

    ASSERT_EQ(CheckAndCreateDir(outputRoot_), 1);
    DiskStats current;
    QString measured;
    // The injected source records which path was measured and returns whatever current holds, so
    // each step sets current before running the check.
    SetDiskStatsSource([&](const QString& path) {
        measured = path;
        return current;
    });

    // Each step is one check, and the steps bear out the 10 % the events report: exactly 100 of
    // 1000 is not low, but 9999 of 100000 is. Event 64 appears only when space turns low, while a
    // mail goes out at every low check. A failed or zero-total measurement logs 65 and clears the
    // latch, so the next low result logs 64 again. 2^62 of 2^63 (50 %) and 2^58 of 2^63 (about 3
    // %) show that very large sizes still compare correctly.
    struct Step {
        const char* name;
        DiskStats stats;
        uint8_t latch;
        int eventId;         // 0: no event
        const char* detail;  // the event's DevUID
        size_t mails;        // mails sent by this check
    } steps[] = {
        {"exactly the threshold", Stats(1000, 100), 0, 0, nullptr, 0},
        {"just below", Stats(100000, 9999), 1, 64, "10 %", 1},
        {"still low", Stats(100000, 5000), 1, 0, nullptr, 1},
        {"recovered", Stats(1000, 500), 0, 0, nullptr, 0},
        {"low again", Stats(1000, 10), 1, 64, "10 %", 1},
        {"statvfs fails", Failed(EACCES), 0, 65, "Err:  13", 0},
        {"total 0", Stats(0, 0), 0, 65, "Err:  22", 0},
        {"huge file system", Stats(uint64_t(1) << 63, uint64_t(1) << 62), 0, 0, nullptr, 0},
        {"low after an error", Stats(uint64_t(1) << 63, uint64_t(1) << 58), 1, 64, "10 %", 1},
    };
    // Events returns every row logged so far, so the expected event and mail counts accumulate
    // across steps.
    size_t events = 0, mails = 0;
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        current = s.stats;
        CalculateFreeSpace(*settings_);
        // The check measures the output root itself when that root exists.
        EXPECT_EQ(measured, outputRoot_);
        EXPECT_EQ(settings_->m_bFreeSpaceLow.load(), s.latch);
        auto rows = Events();
        if (s.eventId) {
            ASSERT_EQ(rows.size(), events + 1);
            const EventRow& r = rows.back();
            EXPECT_EQ(r.devName, "SYSTEM");
            EXPECT_EQ(r.devUid, s.detail);
            EXPECT_EQ(r.channel, 0);
            EXPECT_EQ(r.eventId, s.eventId);
            EXPECT_LE(std::abs(r.dateTime - int64_t(std::time(nullptr))), 60);  // the current time
            ++events;
        } else {
            EXPECT_EQ(rows.size(), events);
        }
        mails += s.mails;
        // Sends are waited for before counting, so a mail still being sent is neither missed nor
        // counted in the next step.
        ASSERT_EQ(WaitForMailSends(20000), 0u);
        EXPECT_EQ(server.messages().size(), mails);
    }
    auto received = server.messages();
    ASSERT_FALSE(received.empty());
    // The first mail comes from the just-below step.
    EXPECT_EQ(received[0].subject, "Alarm:SystemAlarm");
    EXPECT_EQ(received[0].body, "Alarm from SystemAlarm()\r\nEvent: System Free Space is LOW!");
}

TEST_F(FreeSpace, RootsThatCannotBeMeasured) {
    // No injection: the real statvfs. A relative root gives event 65 and
    // clears the latch; a real folder is measured, and so is a missing one
    // (made later, or removed while running) on its nearest existing
    // ancestor, so it does not log 65 at every check.
    struct Case {
        QString root;
        const char* detail;  // nullptr: measured, no event
    } cases[] = {
        {QStringLiteral("relative/out"), "Err:  22"},
        {outputRoot_ + QStringLiteral("/missing"), nullptr},
        {outputRoot_ + QStringLiteral("/missing/deeper/still"), nullptr},
        {QString::fromStdString(root_), nullptr},
    };
    settings_->FreeSpacePercent = 0;  // whatever the machine's disk holds, it is enough
    size_t events = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.root.toStdString());
        // The latch is set before every case, so each case shows the check clearing it, whether
        // the root was measured or failed.
        settings_->m_bFreeSpaceLow = 1;
        settings_->SetText(&CSysSettings::snap_rec_file_path, c.root);
        CalculateFreeSpace(*settings_);
        EXPECT_EQ(settings_->m_bFreeSpaceLow.load(), 0);
        auto rows = Events();
        if (c.detail) {
            ASSERT_EQ(rows.size(), ++events);
            EXPECT_EQ(rows.back().eventId, 65);
            EXPECT_EQ(rows.back().devUid, c.detail);
        } else {
            EXPECT_EQ(rows.size(), events);
        }
    }
}

// Disk statistics are fixed at 50 % free, so deletions never log a low-space event and every
// logged event is a deletion.
class OldestRecording : public GuardHome {
protected:
    void SetUp() override {
        GuardHome::SetUp();
        SetDiskStatsSource([](const QString&) { return Stats(1000, 500); });
        folder_ = RecordingFolder(outputRoot_).toStdString();
        ASSERT_EQ(CheckAndCreateDir(QString::fromStdString(folder_)), 1);
        now_ = std::time(nullptr);
    }
    // A file with its modification time at now + seconds (+ nanoseconds).
    void MakeFile(const std::string& name, long seconds, long nanoseconds = 0) {
        std::string path = folder_ + "/" + name;
        std::ofstream(path) << "frames";
        // Access and modification times are both set to the same instant: whole seconds plus the
        // given nanoseconds.
        timespec times[2] = {{now_ + seconds, nanoseconds}, {now_ + seconds, nanoseconds}};
        ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    }
    bool Exists(const std::string& name) const { return access((folder_ + "/" + name).c_str(), F_OK) == 0; }
    // Every event here must be a deletion (66) whose DevUID names the deleted file, so the names
    // come out in the order they were deleted.
    std::vector<QString> DeletedNames() {
        std::vector<QString> names;
        for (const EventRow& r : Events()) {
            EXPECT_EQ(r.eventId, 66);
            names.push_back(r.devUid);
        }
        return names;
    }

    std::string folder_;
    time_t now_ = 0;
};

TEST_F(OldestRecording, DeletesByWholeSecondsThenNameAndNeverFoldersOrFutureFiles) {
    EXPECT_FALSE(DeleteOldestVideoRecord(*settings_));  // empty folder
    EXPECT_TRUE(Events().empty());

    // Ages are in seconds before now. The two -200 files go first, ordered by name so that
    // cam_[1]_x.bin precedes cam_[1]_x.binS, and the -100 file follows.
    MakeFile("cam_[2]_x.bin", -100);
    MakeFile("cam_[1]_x.binS", -200);
    MakeFile("cam_[1]_x.bin", -200);
    // The same second: the name decides, not the fraction of the second.
    MakeFile("b_same_second.bin", -50, 900000000);
    MakeFile("a_same_second.bin", -50, 100000000);
    MakeFile("future.bin", 3600);
    // The folder and the symbolic link are older than every file but must be skipped, and
    // future.bin, an hour ahead, is never deleted.
    ASSERT_EQ(mkdir((folder_ + "/old_folder").c_str(), 0755), 0);
    timespec old[2] = {{now_ - 9999, 0}, {now_ - 9999, 0}};
    utimensat(AT_FDCWD, (folder_ + "/old_folder").c_str(), old, 0);
    ASSERT_EQ(symlink((folder_ + "/future.bin").c_str(), (folder_ + "/old_link.bin").c_str()), 0);
    timespec linkTime[2] = {{now_ - 9999, 0}, {now_ - 9999, 0}};
    // AT_SYMLINK_NOFOLLOW sets the link's own time, so the link looks old while its target lies in
    // the future.
    utimensat(AT_FDCWD, (folder_ + "/old_link.bin").c_str(), linkTime, AT_SYMLINK_NOFOLLOW);

    std::vector<QString> expected = {"cam_[1]_x.bin", "cam_[1]_x.binS", "cam_[2]_x.bin", "a_same_second.bin",
                                     "b_same_second.bin"};
    for (size_t i = 0; i < expected.size(); ++i) EXPECT_TRUE(DeleteOldestVideoRecord(*settings_)) << i;
    // After the five files only skipped entries are left, so the next call finds nothing and
    // returns false.
    EXPECT_FALSE(DeleteOldestVideoRecord(*settings_));
    EXPECT_EQ(DeletedNames(), expected);
    EXPECT_TRUE(Exists("future.bin"));
    EXPECT_TRUE(Exists("old_folder"));
    EXPECT_TRUE(Exists("old_link.bin"));
}

TEST_F(OldestRecording, AFileOpenForWritingIsNeverDeleted) {
    MakeFile("live_[1]_(20240301-093000).bin", -500);  // a segment of a running recording
    MakeFile("event.bin", -400);                         // a running event recording
    MakeFile("done.bin", -100);
    const QString folder = QString::fromStdString(folder_);
    // The recording registers its stem; the event recording its exact path,
    // spelled with a doubled separator to show that spelling does not matter.
    RegisterOpenForWritingStem(folder + "/live");
    RegisterOpenForWriting(folder + "//event.bin");
    // The live segment is also held open for writing through a real descriptor until it is closed
    // below.
    int fd = open((folder_ + "/live_[1]_(20240301-093000).bin").c_str(), O_WRONLY | O_APPEND);
    ASSERT_GE(fd, 0);

    EXPECT_TRUE(DeleteOldestVideoRecord(*settings_));
    // done.bin is the only deletable file, even though the other two are older.
    EXPECT_FALSE(DeleteOldestVideoRecord(*settings_));
    EXPECT_EQ(DeletedNames(), std::vector<QString>{"done.bin"});
    EXPECT_TRUE(Exists("live_[1]_(20240301-093000).bin"));
    EXPECT_TRUE(Exists("event.bin"));

    // Closed and unregistered, they are ordinary old files again.
    close(fd);
    UnregisterOpenForWritingStem(folder + "/live");
    UnregisterOpenForWriting(folder + "/event.bin");
    // With nothing protecting them, the two old files go oldest first: the live segment at -500,
    // then event.bin at -400.
    EXPECT_TRUE(DeleteOldestVideoRecord(*settings_));
    EXPECT_TRUE(DeleteOldestVideoRecord(*settings_));
    EXPECT_EQ(DeletedNames(), (std::vector<QString>{"done.bin", "live_[1]_(20240301-093000).bin", "event.bin"}));
}

TEST_F(OldestRecording, ADeletionRunsTheFreeSpaceCheck) {
    // 10 of 1000 is 1 % free, so the check run by the deletion sets the latch; its event 64 is
    // logged before the deletion's event 66.
    SetDiskStatsSource([](const QString&) { return Stats(1000, 10); });
    MakeFile("a.bin", -10);
    EXPECT_TRUE(DeleteOldestVideoRecord(*settings_));
    EXPECT_EQ(settings_->m_bFreeSpaceLow.load(), 1);
    auto rows = Events();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].eventId, 64);
    EXPECT_EQ(rows[1].eventId, 66);
    EXPECT_EQ(rows[1].devUid, "a.bin");
}

TEST_F(FreeSpace, AMissingRootIsMeasuredOnItsNearestExistingAncestor) {
    // Every path handed to the source is recorded; only the output root measures successfully, and
    // any other path fails with EIO.
    std::vector<QString> asked;
    SetDiskStatsSource([&](const QString& path) {
        asked.push_back(path);
        return path == outputRoot_ ? Stats(1000, 500) : Failed(EIO);
    });
    settings_->FreeSpacePercent = 10;
    ASSERT_EQ(CheckAndCreateDir(outputRoot_), 1);
    settings_->SetText(&CSysSettings::snap_rec_file_path, outputRoot_ + QStringLiteral("/not/made/yet"));
    CalculateFreeSpace(*settings_);
    // The source was asked only for the output root, never the missing path or its missing
    // parents, and the successful measurement logs nothing.
    EXPECT_EQ(asked, std::vector<QString>{outputRoot_});
    EXPECT_TRUE(Events().empty());

    // The output root removed while running: measured on its parent, and a
    // measurement that fails there is still reported.
    settings_->SetText(&CSysSettings::snap_rec_file_path, outputRoot_);
    // With the output root itself removed, its parent root_ is the nearest existing folder, and
    // measuring it fails.
    ASSERT_EQ(rmdir(outputRoot_.toUtf8().constData()), 0);
    CalculateFreeSpace(*settings_);
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked.back(), QString::fromStdString(root_));
    ASSERT_EQ(Events().size(), 1u);
    EXPECT_EQ(Events().back().eventId, 65);
    EXPECT_EQ(Events().back().devUid, QString::asprintf("Err:  %d", EIO));
}
