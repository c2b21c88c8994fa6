// The simulated camera's firmware update, both ways a camera takes one:
//
//   - its web server (--web-port PORT, on 127.0.0.1 only; 0: a port of its
//     own, which camsim prints as "web-port N" before "ready"): POST
//     /goform/fw_upload with Basic credentials (--web-user, --web-password;
//     401 when they are wrong or missing) and a multipart form whose part
//     "filename" is the firmware file. The file is kept at --fw-store FILE;
//   - the upgrade command 0x8010 (162 bytes: char url[128], char md5[33],
//     one zero byte): the camera fetches the URL over plain HTTP from a
//     loopback host ("http://127.0.0.1[:port]/path" or "localhost"), checks
//     the file's MD5 against the record's (hex, any case) and keeps it at
//     --fw-store as well. Anything else is refused and logged.
//
// Either way the file must be in the simulator's own firmware format:
//
//     CAMSIM-FW 1\n
//     version=<a.b.c.d>\n
//     <any payload bytes>
//
// Installing it writes the version as "firmware" into the device state (so
// 0x331 reports it from then on), logs "firmware installed <version>" and,
// after fw_reboot_ms (state key, default 1000 ms), closes every session, as
// a camera that restarts with its new firmware. A file in another format is
// refused (the upload gets 400) and nothing changes.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace camsim {

class DeviceState;

struct FirmwareOptions {
    bool web = false;      // whether to run the web server
    uint16_t webPort = 0;  // its port; 0: any free one
    std::string webUser = "admin";
    std::string webPassword;
    std::string storePath;  // where a received firmware file is kept ("" = nowhere)
};

class FirmwareUpdate {
public:
    using Log = std::function<void(const std::string&)>;
    // restart: closes the camera's sessions after the given milliseconds.
    FirmwareUpdate(FirmwareOptions o, DeviceState& state, Log log, std::function<void(long long ms)> restart);
    // Stops the web server and waits for a fetch under way.
    ~FirmwareUpdate();
    FirmwareUpdate(const FirmwareUpdate&) = delete;
    FirmwareUpdate& operator=(const FirmwareUpdate&) = delete;

    // Starts the web server when a port was given; false when it cannot
    // listen there.
    bool start();
    // The port the web server listens on (0 without one).
    uint16_t webPort() const { return boundWebPort_; }
    // The 0x8010 record: fetches, checks and installs on a thread of its
    // own (one at a time; a request while one runs is refused).
    void upgradeRequest(const uint8_t* data, size_t len);

    // The version a file in the simulator's format names; nothing for
    // anything else.
    static std::optional<std::string> VersionOf(const std::string& file);
    // Lower-case hex MD5 of the bytes.
    static std::string Md5Hex(const std::string& bytes);
    // host, port and path of a plain-HTTP loopback URL; nothing otherwise.
    struct LoopbackUrl {
        std::string host;
        uint16_t port = 80;
        std::string path;
    };
    static std::optional<LoopbackUrl> ParseLoopbackUrl(const std::string& url);

private:
    // Keeps and installs a received file; false (with the reason logged)
    // when it is not a firmware of this camera.
    bool install(const std::string& file, const char* how);
    void fetch(std::string url, std::string md5);

    struct Server;
    FirmwareOptions opts_;
    DeviceState& state_;
    Log log_;
    std::function<void(long long)> restart_;
    std::unique_ptr<Server> server_;
    uint16_t boundWebPort_ = 0;
    std::thread serverThread_;
    std::mutex fetchMutex_;
    std::thread fetchThread_;
    bool fetching_ = false;
    std::mutex installMutex_;
};

}  // namespace camsim
