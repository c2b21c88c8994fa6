// The world the live-view tests run in: a private home (HOME and the XDG
// folders in a fresh temporary folder) with both databases made by the
// installation step, the deployment configuration pointing at a master
// server on loopback, simulated cameras with a device state file each,
// cameras registered in device_info, and the settings object reset to a
// known state with its output folder inside the home.
#pragma once

#include "platform_fixture.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace quillon::test {

struct WorldCamera {
    std::string uid;
    std::string account = "admin";
    std::string password = "view-pw-1";
    std::string statePath;  // camsim's --state file
    CamsimProcess process;

    // The command messages the camera received, and those of one type.
    std::vector<LoggedCommand> commands() const { return process.commands(); }
    std::vector<LoggedCommand> commandsOfType(uint32_t type) const;
    // The device state file's entries as camsim last wrote them.
    std::map<std::string, std::string> state() const;
};

// A camera that claims channel starts it never proved (FakeMode).
struct WorldFakeCamera {
    std::string uid;
    std::string account = "admin";
    std::string password = "view-pw-1";
    FakeCameraProcess process;
};

// A row of device_info.
struct DeviceRow {
    QString name;
    QString uid;
    QString account = QStringLiteral("admin");
    QString password;  // stored protected
    int gridOrder = 0;
    QString recMode = QStringLiteral("000");
    QStringList plan{};  // w0..w6; missing days are stored empty
};

class LiveWorld {
public:
    // Makes the home, installs the databases, resets g_objSysSettings and
    // points its output folder into the home. ok() tells whether it worked.
    LiveWorld();
    // Stops the cameras and the master, removes the home.
    ~LiveWorld();
    LiveWorld(const LiveWorld&) = delete;
    LiveWorld& operator=(const LiveWorld&) = delete;

    bool ok() const { return ok_; }
    const std::string& root() const { return root_; }
    QString outputRoot() const;
    QString recordingFolder() const;

    // Starts the master and writes the configuration that names it.
    bool startMaster();
    // A camera with the given state entries and extra camsim options;
    // nullptr when it did not start.
    WorldCamera* startCamera(const std::map<std::string, std::string>& state = {},
                             const std::vector<std::string>& extra = {});
    // A fake camera in that mode under a UID of its own; nullptr when it
    // did not start.
    WorldFakeCamera* startFakeCamera(FakeMode mode);
    // The LAN search port the configuration names (camsim --lan-port).
    uint16_t lanPort() const { return lan_.port(); }
    // A host that answers the LAN search for real's UID with a key of its
    // own and does not know the password; it logs in at a master of its
    // own, so the world's master keeps naming the real camera. nullptr
    // when it did not start.
    WorldCamera* startLanStandIn(const WorldCamera& real);
    // Registers a camera in device_info.
    void addDevice(const DeviceRow& row);
    void addDevice(const WorldCamera& cam, int gridOrder, const QString& name,
                   const QString& recMode = QStringLiteral("000"));
    // Runs one statement on cameraDB.db.
    void execCameraDb(const QString& sql);

    // The files of the Recording folder (names), sorted.
    QStringList recordings() const;

private:
    bool ok_ = false;
    std::string root_;
    MasterProcess master_;
    MasterProcess standInMaster_;  // where LAN stand-ins log in
    HeldUdpPort lan_;  // the LAN search port the configuration names
    std::vector<std::unique_ptr<WorldCamera>> cameras_;
    std::vector<std::unique_ptr<WorldFakeCamera>> fakes_;
    int next_ = 0;
};

}  // namespace quillon::test
