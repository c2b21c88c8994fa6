// The two device_info updates on the cameraDB.db the installation made.
#include "core/device_info_ops.h"
#include "guard_fixture.h"

#include <map>

// Seeds three cameras, CAM-A to CAM-C, with GridOrder 0, 1 and 2, each using its UID as its name.
class DeviceInfo : public GuardHome {
protected:
    void SetUp() override {
        GuardHome::SetUp();
        for (auto [uid, order] : {std::pair{"CAM-A", 0}, {"CAM-B", 1}, {"CAM-C", 2}}) {
            Exec(QStringLiteral("insert into device_info (dev_name, dev_uid, view_acc, GridOrder) values (?, ?, 'admin', ?)"),
                 {QString(uid), QString(uid), int64_t{order}});
        }
    }
    // Reads the grid orders through a connection of its own, so the result reflects what reached
    // the database file.
    std::map<QString, int> Orders() {
        std::map<QString, int> out;
        CppSQLite3DB db;
        db.open(CameraDbPath());
        CppSQLite3Query q = db.execQuery(QStringLiteral("select dev_uid, GridOrder from device_info"));
        for (; !q.eof(); q.nextRow()) out[q.fieldValue(0)] = q.fieldValue(1).toInt();
        return out;
    }
};

TEST_F(DeviceInfo, SwapExchangesStoredOrdersOrUsesTheListPositions) {
    // Both rows exist, so their stored orders 0 and 1 are exchanged.
    SwapDevOrderInDB("CAM-A", 0, "CAM-B", 1);
    EXPECT_EQ(Orders(), (std::map<QString, int>{{"CAM-A", 1}, {"CAM-B", 0}, {"CAM-C", 2}}));

    // An empty destination: the source moves to the position, nothing else changes.
    SwapDevOrderInDB("CAM-C", 2, "", 5);
    EXPECT_EQ(Orders(), (std::map<QString, int>{{"CAM-A", 1}, {"CAM-B", 0}, {"CAM-C", 5}}));

    // A source without a row: the destination takes the source's position.
    SwapDevOrderInDB("CAM-GONE", 7, "CAM-A", 1);
    EXPECT_EQ(Orders(), (std::map<QString, int>{{"CAM-A", 7}, {"CAM-B", 0}, {"CAM-C", 5}}));
    // The shared connection must be closed again after the swaps.
    EXPECT_FALSE(g_SQLite3DB.isOpen());
}

TEST_F(DeviceInfo, AFailedSwapChangesNothing) {
    // The trigger aborts any update to CAM-B, so the swap's second write fails; CAM-A still
    // holding 0 shows that its write was undone along with it.
    Exec(QStringLiteral("create trigger refuse_b before update on device_info when new.dev_uid='CAM-B' "
                        "begin select raise(abort, 'refused'); end"));
    SwapDevOrderInDB("CAM-A", 0, "CAM-B", 1);
    EXPECT_EQ(Orders(), (std::map<QString, int>{{"CAM-A", 0}, {"CAM-B", 1}, {"CAM-C", 2}}));
    EXPECT_FALSE(g_SQLite3DB.isOpen());
    // The database is left usable.
    SwapDevOrderInDB("CAM-A", 0, "CAM-C", 2);
    EXPECT_EQ(Orders(), (std::map<QString, int>{{"CAM-A", 2}, {"CAM-B", 1}, {"CAM-C", 0}}));
}

TEST_F(DeviceInfo, QualityAndEnvironmentAreStoredForThatCameraOnly) {
    WriteDeviceInfoToDB("CAM-B", 4, 2);
    WriteDeviceInfoToDB("CAM-GONE", 1, 1);
    CppSQLite3DB db;
    db.open(CameraDbPath());
    CppSQLite3Query q = db.execQuery(QStringLiteral("select dev_uid, video_quality, env_mode from device_info order by dev_uid"));
    std::map<QString, std::pair<QString, QString>> got;
    for (; !q.eof(); q.nextRow()) got[q.fieldValue(0)] = {q.fieldValue(1), q.fieldValue(2)};
    EXPECT_EQ(got["CAM-B"], (std::pair<QString, QString>{"4", "2"}));
    // CAM-A's columns stay empty, so the write touched only CAM-B's row.
    EXPECT_EQ(got["CAM-A"], (std::pair<QString, QString>{"", ""}));
    // There are still three rows, so the write for CAM-GONE added none.
    EXPECT_EQ(got.size(), 3u);
}
