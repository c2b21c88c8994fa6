// The camera slot's own rules that need no camera: refused connects, the
// plan's half hours on a controlled clock, the record mode digits.
#include "manager_fixture.h"

#include "core/clock.h"

#include <cstdlib>

using namespace mgrtest;

namespace {

using namespace std::chrono;

class SlotTest : public ManagerTest {
protected:
    void SetUp() override {
        ManagerTest::SetUp();
        setenv("TZ", "UTC", 1);
        quillon::ReloadTimeZone();
    }
    void TearDown() override {
        quillon::SetInstantSource({});
        unsetenv("TZ");
        quillon::ReloadTimeZone();
        ManagerTest::TearDown();
    }
    static void At(int y, int mo, int d, int h, int mi) {
        const quillon::Instant t = sys_days{year{y} / month{static_cast<unsigned>(mo)} / day{static_cast<unsigned>(d)}} +
                                   hours{h} + minutes{mi};
        quillon::SetInstantSource([t] { return t; });
    }
};

TEST_F(SlotTest, PlanHalfHoursFollowTheClock) {
    CDevInfo& s = *Make().GetDevInfoBy(0);
    // Tuesday's plan has only characters 20 and 47 set; Wednesday is short.
    QString tuesday(48, u'0');
    tuesday[20] = u'1';
    tuesday[47] = u'1';
    QStringList plan(7, QString(48, u'0'));
    plan[2] = tuesday;
    plan[3] = QStringLiteral("11");
    s.SetRecPlan(plan);
    struct Case {
        int day, hour, minute;
        bool on;
    } cases[] = {
        {15, 10, 0, true},    // 2026-12-15 is a Tuesday: character 20
        {15, 10, 30, true},   // hh:30 still belongs to the first half hour
        {15, 10, 31, false},  // character 21
        {15, 9, 59, false},
        {15, 23, 59, true},  // character 47
        {16, 0, 0, true},    // Wednesday, character 0 of a short plan
        {16, 1, 0, false},   // beyond its end counts as '0'
        {20, 10, 0, false},  // Sunday
    };
    for (const Case& c : cases) {
        At(2026, 12, c.day, c.hour, c.minute);
        EXPECT_EQ(s.IsScheduleRecTime(), c.on) << c.day << " " << c.hour << ":" << c.minute;
    }
}

TEST_F(SlotTest, RecordModeDigitsAndRefusedConnects) {
    CDevInfo& s = *Make().GetDevInfoBy(1);
    struct Mode {
        const char* text;
        int event, full, schedule;
    } modes[] = {{"100", 1, 0, 0}, {"011", 0, 1, 1}, {"1", 1, 0, 0}, {"", 0, 0, 0}, {"2x1", 0, 0, 1}};
    for (const Mode& m : modes) {
        s.SetRecType(QString::fromLatin1(m.text));
        EXPECT_EQ(s.m_bEventRec.load(), m.event) << m.text;
        EXPECT_EQ(s.m_bFullTimeRec.load(), m.full) << m.text;
        EXPECT_EQ(s.m_bScheduleRec.load(), m.schedule) << m.text;
    }

    EXPECT_EQ(s.ConnectDev(0, true), -1) << "no UID";
    EXPECT_EQ(s.StartVideo(), -1);
    EXPECT_EQ(s.SendIOCtrl(0x330, ioctrl::ZeroRequest(0x330)), -1);
    s.SetDevInfo(QStringLiteral("Cam"), QStringLiteral("UID-1"), QStringLiteral("admin"), QString(), -1);
    EXPECT_EQ(s.ConnectDev(0, true), -1) << "no view password";
    EXPECT_TRUE(s.IsDisconnected());
    s.SetDevInfo(QStringLiteral("Cam"), QStringLiteral("UID-1"), QStringLiteral("admin"), QStringLiteral("pw"), 77);
    EXPECT_EQ(s.GetSID(), 77);
    s.m_nState = DEVSTATE_DISCONNECTING;
    EXPECT_EQ(s.ConnectDev(0, true), 1) << "a disconnect still runs";
    EXPECT_EQ(s.m_nState.load(), DEVSTATE_DISCONNECTING);
    s.DisconnectDev(0);  // nothing: already disconnecting
    EXPECT_EQ(s.m_nState.load(), DEVSTATE_DISCONNECTING);
    s.m_nState = DEVSTATE_DISCONNECTED;
    EXPECT_EQ(s.GetP2PHandle(8), nullptr);
    EXPECT_EQ(s.GetP2PHandle(-1), nullptr);

    // Recordings start only on a connected slot.
    s.StartRecording();
    s.StartEventRecording();
    EXPECT_FALSE(s.m_bRecording.load());
    EXPECT_FALSE(s.m_bEventRecording.load());
}

}  // namespace
