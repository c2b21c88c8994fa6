/*
 * Runs the master servers and simulated cameras that session tests need, plus the configuration
 * naming them. The constructor makes a private temporary directory. writeConfig puts quillon.ini
 * there and points QUILLON_CONFIG at it, so switching between the live and the silent master
 * affects only sessions created afterwards. Cameras and the LAN cameras' own masters are held as
 * unique_ptrs, so the Camera pointers handed out stay valid until the world is destroyed.
 */
#include "camera_world.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace hbtest {

// Assembles four payload bytes little-endian: bytes 01 02 00 00 give 0x0201 = 513. A payload
// shorter than offset+4 yields 0, the same as a real zero. The top byte is widened before the
// shift by 24 so that 0x80 or more does not reach an int's sign bit.
uint32_t u32At(const LoggedCommand& c, size_t offset) {
    const auto& d = c.payload;
    if (offset + 4 > d.size()) return 0;
    return d[offset] | (d[offset + 1] << 8) | (d[offset + 2] << 16) | (static_cast<uint32_t>(d[offset + 3]) << 24);
}

std::vector<LoggedCommand> Camera::commandsOfType(uint32_t type) const {
    std::vector<LoggedCommand> out;
    for (auto& c : commands())
        if (c.type == type) out.push_back(c);
    return out;
}

CameraWorld::CameraWorld() {
    // The cameras keep the shipped timings but one: a loaded machine, or a
    // sanitizer build, may take longer than the 2 s a session has to prove
    // its password, and the camera would close it as a failed login.
    setenv("NIMB_AUTH_TIMEOUT_MS", std::to_string(quillon::test::authTimeoutMs()).c_str(), 1);
    // mkdtemp replaces the X characters in place with a unique suffix and creates the directory
    // that holds the configuration and the LAN key files.
    char tmpl[] = "/tmp/hbsession-XXXXXX";
    dir_ = mkdtemp(tmpl);
}

// Cameras stop first, then the LAN cameras' masters, then the shared master, and only then is the
// directory removed; the error_code overload keeps a failed removal from throwing out of the
// destructor.
CameraWorld::~CameraWorld() {
    cameras_.clear();
    ownMasters_.clear();
    master_.stop();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
}

// Only master1 is filled in. Every call rewrites the same file, so the latest master named wins;
// LAN searches go to the loopback broadcast on the held port.
void CameraWorld::writeConfig(const std::string& master) {
    std::string path = dir_ + "/quillon.ini";
    std::ofstream out(path);
    out << "[platform]\nmaster1=" << master << "\nmaster2=\nmaster3=\nmaster4=\n"
        << "lan_search_address=127.255.255.255\nlan_search_port=" << lan_.port() << "\n";
    setenv("QUILLON_CONFIG", path.c_str(), 1);
}

bool CameraWorld::startMaster() {
    if (!master_.start()) return false;
    useLiveMaster();
    return true;
}

// If the silent master fails to start, nothing changes and false is returned; otherwise connects
// by UID hang until the connect time-out.
bool CameraWorld::useDeadMaster() {
    if (!dead_.start()) return false;
    setenv("NIMB_MASTER_TIMEOUT_MS", "600000", 1);
    writeConfig(dead_.endpoint());
    return true;
}

void CameraWorld::useLiveMaster() {
    dead_.stop();
    unsetenv("NIMB_MASTER_TIMEOUT_MS");
    writeConfig(master_.endpoint());
}

// The UID joins the process id and a per-world counter, e.g. HBCAM-4321-0 then HBCAM-4321-1. Only
// the first --max-sessions followed by a value is taken: it goes through atoi into maxSessions and
// both items leave extra. The camera logs in at master_ whatever the configuration names.
Camera* CameraWorld::startCamera(const std::vector<std::string>& extra) {
    auto cam = std::make_unique<Camera>();
    cam->uid = "HBCAM-" + std::to_string(getpid()) + "-" + std::to_string(next_++);
    quillon::test::CamsimOptions o;
    o.uid = cam->uid;
    o.account = cam->account;
    o.password = cam->password;
    o.extra = extra;
    for (size_t i = 0; i + 1 < extra.size(); ++i)
        if (extra[i] == "--max-sessions") {
            o.maxSessions = std::atoi(extra[i + 1].c_str());
            o.extra.erase(o.extra.begin() + i, o.extra.begin() + i + 2);
            break;
        }
    if (!cam->process.start(master_.endpoint(), o)) return nullptr;
    cameras_.push_back(std::move(cam));
    return cameras_.back().get();
}

// The delay reaches the camera through the environment and is cleared right after the start, so
// later cameras do not get it. If the start fails, the freshly started master is dropped with its
// unique_ptr.
Camera* CameraWorld::startLanCamera(const std::string& uid, const std::string& password, int answerDelayMs) {
    // A master binds a UID to the first key that logs in with it: one each.
    auto master = std::make_unique<quillon::test::MasterProcess>();
    if (!master->start()) return nullptr;
    auto cam = std::make_unique<Camera>();
    cam->uid = uid;
    cam->password = password;
    quillon::test::CamsimOptions o;
    o.uid = uid;
    o.account = cam->account;
    o.password = password;
    o.lanPort = lan_.port();
    o.keyFile = dir_ + "/lan-" + std::to_string(next_++) + ".key";
    if (answerDelayMs > 0) setenv("NIMB_TEST_LAN_ANSWER_DELAY_MS", std::to_string(answerDelayMs).c_str(), 1);
    const bool started = cam->process.start(master->endpoint(), o);
    unsetenv("NIMB_TEST_LAN_ANSWER_DELAY_MS");
    if (!started) return nullptr;
    ownMasters_.push_back(std::move(master));
    cameras_.push_back(std::move(cam));
    return cameras_.back().get();
}

}  // namespace hbtest
