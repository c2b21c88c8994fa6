// The recording plan and mode decide, frame by frame, whether a slot records:
// a camera streams to slot 0 while the program's clock is moved by hand
// across the planned half hours; full time records whatever the plan says,
// no mode never records, and on a summer-time day the hour the clocks skip
// is never a planned half hour.
#include "manager_fixture.h"

#include "core/clock.h"
#include "core/open_for_writing.h"

#include <QFileInfo>

#include <atomic>
#include <chrono>
#include <cstdlib>

using namespace mgrtest;
using namespace std::chrono;
using quillon::test::WorldCamera;

namespace {

// 48 half hours, '1' at the given cells.
QString DayPlan(std::initializer_list<int> cells) {
    QString plan(48, u'0');
    for (int c : cells) plan[c] = u'1';
    return plan;
}

// Seven days, Sunday first: the given Sunday plan, the other days empty.
QStringList WeekWithSunday(const QString& sunday) {
    QStringList week{sunday};
    for (int d = 1; d < 7; ++d) week << QString(48, u'0');
    return week;
}

class PlanRecordingTest : public ManagerTest {
protected:
    void SetUp() override {
        ManagerTest::SetUp();
        UseZone("UTC");
        quillon::SetInstantSource([this] { return quillon::Instant(seconds(now_.load())); });
    }
    void TearDown() override {
        ManagerTest::TearDown();
        quillon::SetInstantSource({});
        unsetenv("TZ");
        quillon::ReloadTimeZone();
    }
    static void UseZone(const char* zone) {
        setenv("TZ", zone, 1);
        quillon::ReloadTimeZone();
    }
    void SetClock(sys_seconds t) { now_ = t.time_since_epoch().count(); }

    // Slot 0 connected to a camera registered with the mode and plan, video on.
    CDevInfo& Connected(const QString& recMode, const QStringList& plan) {
        cam_ = world_->startCamera({}, {"--size", "160x120", "--fps", "10"});
        EXPECT_NE(cam_, nullptr);
        quillon::test::DeviceRow row;
        row.name = QStringLiteral("Porch");
        row.uid = QString::fromStdString(cam_->uid);
        row.account = QString::fromStdString(cam_->account);
        row.password = QString::fromStdString(cam_->password);
        row.recMode = recMode;
        row.plan = plan;
        world_->addDevice(row);
        Make();
        Place(0);
        CDevInfo& s = *mgr_->GetDevInfoBy(0);
        EXPECT_EQ(s.ConnectDev(0, true), 0);
        EXPECT_TRUE(WaitFor([&] { return s.IsConnected(); }));
        return s;
    }
    // Lets a few frames through the recording decision after a change.
    void LetFramesPass(CDevInfo& s, uint64_t count = 4) {
        const uint64_t seen = s.VideoWnd()->m_nFramesPassed.load();
        ASSERT_TRUE(WaitFor([&] { return s.VideoWnd()->m_nFramesPassed.load() >= seen + count; })) << "no video";
    }

    std::atomic<int64_t> now_{0};
    WorldCamera* cam_ = nullptr;
};

const sys_days kSunday = sys_days{year{2026} / 12 / 13};

TEST_F(PlanRecordingTest, ThePlanStartsAndStopsARecordingAtItsHalfHours) {
    SetClock(kSunday + hours{7} + minutes{59});
    CDevInfo& s = Connected(QStringLiteral("001"), WeekWithSunday(DayPlan({16, 17})));
    ASSERT_TRUE(s.IsConnected());
    EXPECT_EQ(s.GetRecPlan(0), DayPlan({16, 17}));
    EXPECT_EQ(s.m_bScheduleRec.load(), 1);

    LetFramesPass(s);
    EXPECT_FALSE(s.m_bRecording.load()) << "07:59 is before the plan";
    EXPECT_TRUE(world_->recordings().isEmpty());

    SetClock(kSunday + hours{8});
    ASSERT_TRUE(WaitFor([&] { return s.m_bRecording.load(); })) << "08:00 starts the plan";
    const std::string path = s.RecPath();
    EXPECT_EQ(path, world_->recordingFolder().toStdString() + "/Porch_2026-12-13-08-00.bin");
    EXPECT_EQ(s.VideoWnd()->m_bIconRecording.load(), 1);

    for (auto t : {kSunday + hours{8} + minutes{30}, kSunday + hours{8} + minutes{59}}) {
        SetClock(t);
        LetFramesPass(s);
        EXPECT_TRUE(s.m_bRecording.load());
        EXPECT_EQ(s.RecPath(), path) << "the same recording goes on";
    }
    ASSERT_TRUE(WaitFor([&] { return !world_->recordings().isEmpty(); }));
    const QString file = world_->recordingFolder() + u'/' + world_->recordings().first();
    EXPECT_TRUE(IsOpenForWriting(file));

    SetClock(kSunday + hours{9});
    ASSERT_TRUE(WaitFor([&] { return !s.m_bRecording.load(); })) << "09:00 ends the plan";
    EXPECT_FALSE(IsOpenForWriting(file)) << "the file is closed";
    EXPECT_GT(QFileInfo(file).size(), 92) << "frames were recorded";
    EXPECT_EQ(s.VideoWnd()->m_bIconRecording.load(), 0);
    const QStringList files = world_->recordings();
    LetFramesPass(s);
    EXPECT_FALSE(s.m_bRecording.load());
    EXPECT_EQ(world_->recordings(), files) << "nothing new after the plan";
}

// One connection, the mode switched between cases: flags as SetRecType sets
// them from the stored digits (event, full time, plan).
TEST_F(PlanRecordingTest, FullTimeRecordsRegardlessAndNoModeNever) {
    SetClock(kSunday + hours{7} + minutes{59});
    CDevInfo& s = Connected(QStringLiteral("000"), WeekWithSunday(DayPlan({16, 17})));
    ASSERT_TRUE(s.IsConnected());
    struct Case {
        const char* mode;
        sys_seconds at;
        bool records;
    } cases[] = {
        {"010", kSunday + hours{7} + minutes{59}, true},
        {"011", kSunday + hours{9}, true},   // full time wins outside the plan
        {"010", kSunday + hours{23} + minutes{59}, true},
        {"000", kSunday + hours{8} + minutes{30}, false},  // inside the plan, but no mode
        {"100", kSunday + hours{8} + minutes{30}, false},  // events only: no frame-driven recording
        {"001", kSunday + hours{8} + minutes{30}, true},
        {"000", kSunday + hours{8}, false},
    };
    for (const Case& c : cases) {
        SetClock(c.at);
        s.SetRecType(QString::fromLatin1(c.mode));
        ASSERT_TRUE(WaitFor([&] { return s.m_bRecording.load() == c.records; })) << c.mode;
        LetFramesPass(s);
        EXPECT_EQ(s.m_bRecording.load(), c.records) << c.mode << " stays so";
    }
    EXPECT_FALSE(s.m_bEventRecording.load());
}

TEST_F(PlanRecordingTest, TheStoredPlanAndModeReachTheSlotOnEveryLoad) {
    quillon::test::DeviceRow row;
    row.name = QStringLiteral("Shed");
    row.uid = QStringLiteral("SHED-0000000000001");
    row.recMode = QStringLiteral("101");
    row.plan = WeekWithSunday(DayPlan({16, 17}));
    world_->addDevice(row);
    CVideoWndMgr& mgr = Make();
    CDevInfo& s = *mgr.GetDevInfoBy(0);
    EXPECT_EQ(s.GetRecPlan(0), DayPlan({16, 17}));
    EXPECT_EQ(s.GetRecPlan(1), QString(48, u'0'));
    EXPECT_EQ(s.m_bEventRec.load(), 1);
    EXPECT_EQ(s.m_bFullTimeRec.load(), 0);
    EXPECT_EQ(s.m_bScheduleRec.load(), 1);

    world_->execCameraDb(QStringLiteral("update device_info set RecMode='010', record_plan_w0='%1', "
                                        "record_plan_w6='' where dev_name='Shed'")
                             .arg(DayPlan({0, 47})));
    mgr.ReadDevInfosFromDB();
    EXPECT_EQ(s.GetRecPlan(0), DayPlan({0, 47}));
    EXPECT_EQ(s.GetRecPlan(6), QString(48, u'0')) << "an empty day loads as 48 '0'";
    EXPECT_EQ(s.m_bEventRec.load(), 0);
    EXPECT_EQ(s.m_bFullTimeRec.load(), 1);
    EXPECT_EQ(s.m_bScheduleRec.load(), 0);
}

// 2024-03-31, Europe/Berlin: the clocks go from 02:00 to 03:00, so the
// Sunday cells 4 and 5 (02:00-03:00) name no instant of that day.
TEST_F(PlanRecordingTest, TheHourTheClocksSkipIsNeverPlanned) {
    UseZone("Europe/Berlin");
    CDevInfo& s = *Make().GetDevInfoBy(0);
    const sys_days day = sys_days{year{2024} / 3 / 31};
    struct Case {
        QString plan;
        int firstMinute;  // UTC minutes of the day that are planned, [first, last]
        int lastMinute;
    } cases[] = {
        {DayPlan({4, 5}), -1, -1},
        {DayPlan({2}), 0, 30},                     // 01:00-01:30 CET (hh:30 is the first half)
        {DayPlan({3}), 31, 59},                    // 01:31-01:59 CET
        {DayPlan({6}), 60, 90},                    // 03:00-03:30 CEST
        {DayPlan({2, 3, 4, 5, 6}), 0, 90},
    };
    for (const Case& c : cases) {
        s.SetRecPlan(WeekWithSunday(c.plan));
        for (int m = 0; m <= 3 * 60; ++m) {
            SetClock(day + minutes{m});
            const bool planned = c.firstMinute >= 0 && m >= c.firstMinute && m <= c.lastMinute;
            ASSERT_EQ(s.IsScheduleRecTime(), planned) << c.plan.toStdString() << " at UTC minute " << m;
        }
    }
}

}  // namespace
