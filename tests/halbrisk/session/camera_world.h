// Test fixture: a master server and simulated cameras on loopback, started
// as the real programs, and the deployment configuration that points the
// library at them.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace hbtest {

// A child program whose standard output is read line by line.
class Child {
public:
    ~Child();
    bool start(const std::vector<std::string>& argv);
    // The next line of standard output within timeoutMs; empty on time-out.
    std::string readLine(int timeoutMs);
    void stop();

private:
    pid_t pid_ = -1;
    int out_ = -1;
    std::string pending_;
};

// One message as camsim recorded it.
struct Command {
    long long ms = 0;  // camsim's clock
    unsigned channel = 0;
    uint32_t type = 0;
    std::vector<uint8_t> data;
    uint32_t u32(size_t offset) const;
};

struct Camera {
    std::string uid, account = "admin", password = "pass1234", log;
    Child process;
    // Every command message the camera has received so far.
    std::vector<Command> commands() const;
    std::vector<Command> commandsOfType(uint32_t type) const;
};

class CameraWorld {
public:
    CameraWorld();
    ~CameraWorld();
    // Starts nimb-master on an ephemeral loopback port and writes the
    // configuration naming it ($QUILLON_CONFIG). False when it did not start.
    bool startMaster();
    // A configuration whose master does not answer: connects by UID hang
    // until the platform's connect time-out.
    void useDeadMaster();
    // Points the configuration at the running master again.
    void useLiveMaster() { writeConfig(masterAddress_); }
    // Starts a camera with extra camsim options; nullptr when it failed.
    Camera* startCamera(const std::vector<std::string>& extra = {});
    const std::string& dir() const { return dir_; }

private:
    void writeConfig(const std::string& master);
    std::string dir_;
    std::string masterAddress_;
    Child master_;
    std::vector<std::unique_ptr<Camera>> cameras_;
    int next_ = 0;
};

}  // namespace hbtest
