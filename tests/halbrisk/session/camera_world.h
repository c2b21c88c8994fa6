// Test fixture for sessions: the platform's master server and simulated
// cameras (quillon_test_platform), and the deployment configuration that
// points the library at them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform_fixture.h"

namespace hbtest {

using quillon::test::LoggedCommand;

// The u32 at offset of a logged message (0 when it is too short).
uint32_t u32At(const LoggedCommand& c, size_t offset);

struct Camera {
    std::string uid, account = "admin", password = "pass1234";
    quillon::test::CamsimProcess process;
    // Every command message the camera has received so far.
    std::vector<LoggedCommand> commands() const { return process.commands(); }
    std::vector<LoggedCommand> commandsOfType(uint32_t type) const;
};

class CameraWorld {
public:
    CameraWorld();
    ~CameraWorld();
    // Starts the master server and writes the configuration naming it
    // ($QUILLON_CONFIG). False when it did not start.
    bool startMaster();
    // A configuration whose master takes connections and never answers:
    // connects by UID hang until the platform's connect time-out (the wait
    // for one master's answer is made longer than any test). For sessions
    // created afterwards.
    bool useDeadMaster();
    // Requests the dead master has received so far: a connect that reached
    // it has certainly begun.
    int deadMasterRequests() const { return dead_.requests(); }
    // Points the configuration at the running master again.
    void useLiveMaster();
    // Starts a camera with extra camsim options; nullptr when it failed.
    Camera* startCamera(const std::vector<std::string>& extra = {});
    // A camera for uid with a key of its own that only the LAN finds: it
    // logs in at a master of its own (the world's master does not know the
    // UID) and answers the LAN search, answerDelayMs late. nullptr when it
    // did not start.
    Camera* startLanCamera(const std::string& uid, const std::string& password, int answerDelayMs = 0);

private:
    void writeConfig(const std::string& master);
    std::string dir_;
    quillon::test::MasterProcess master_;
    quillon::test::SilentMaster dead_;
    quillon::test::HeldUdpPort lan_;  // the LAN search port, where nothing answers
    std::vector<std::unique_ptr<Camera>> cameras_;
    std::vector<std::unique_ptr<quillon::test::MasterProcess>> ownMasters_;  // of the LAN cameras
    int next_ = 0;
};

}  // namespace hbtest
