#include "camera_world.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

extern char** environ;

namespace hbtest {

Child::~Child() { stop(); }

bool Child::start(const std::vector<std::string>& argv) {
    int fds[2];
    if (pipe(fds) != 0) return false;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    posix_spawn_file_actions_addclose(&fa, fds[0]);
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    int rc = posix_spawn(&pid_, args[0], &fa, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    close(fds[1]);
    if (rc != 0) {
        close(fds[0]);
        pid_ = -1;
        return false;
    }
    out_ = fds[0];
    return true;
}

std::string Child::readLine(int timeoutMs) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        auto nl = pending_.find('\n');
        if (nl != std::string::npos) {
            std::string line = pending_.substr(0, nl);
            pending_.erase(0, nl + 1);
            return line;
        }
        int left = static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count());
        if (left <= 0 || out_ < 0) return "";
        pollfd p{out_, POLLIN, 0};
        if (poll(&p, 1, left) <= 0) continue;
        char buf[256];
        ssize_t n = read(out_, buf, sizeof buf);
        if (n <= 0) return "";
        pending_.append(buf, static_cast<size_t>(n));
    }
}

void Child::stop() {
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        int status;
        waitpid(pid_, &status, 0);
        pid_ = -1;
    }
    if (out_ >= 0) close(out_);
    out_ = -1;
}

uint32_t Command::u32(size_t offset) const {
    if (offset + 4 > data.size()) return 0;
    return data[offset] | (data[offset + 1] << 8) | (data[offset + 2] << 16) |
           (static_cast<uint32_t>(data[offset + 3]) << 24);
}

std::vector<Command> Camera::commands() const {
    std::vector<Command> out;
    std::ifstream in(log);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream ls(line);
        Command c;
        std::string type, hex;
        if (!(ls >> c.ms >> c.channel >> type)) continue;
        if (type == "audio") continue;  // talk-back audio lines
        c.type = static_cast<uint32_t>(std::stoul(type, nullptr, 16));
        ls >> hex;
        for (size_t i = 0; i + 1 < hex.size(); i += 2)
            c.data.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
        out.push_back(std::move(c));
    }
    return out;
}

std::vector<Command> Camera::commandsOfType(uint32_t type) const {
    std::vector<Command> out;
    for (auto& c : commands())
        if (c.type == type) out.push_back(c);
    return out;
}

CameraWorld::CameraWorld() {
    char tmpl[] = "/tmp/hbsession-XXXXXX";
    dir_ = mkdtemp(tmpl);
}

CameraWorld::~CameraWorld() {
    cameras_.clear();
    master_.stop();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
}

void CameraWorld::writeConfig(const std::string& master) {
    std::string path = dir_ + "/quillon.ini";
    std::ofstream out(path);
    out << "[platform]\nmaster1=" << master << "\nmaster2=\nmaster3=\nmaster4=\n"
        << "lan_search_address=127.255.255.255\nlan_search_port=1\n";
    setenv("QUILLON_CONFIG", path.c_str(), 1);
}

bool CameraWorld::startMaster() {
    if (!master_.start({std::string(QUILLON_BINARY_DIR) + "/bin/nimb-master", "--listen", "127.0.0.1:0"}))
        return false;
    std::string line = master_.readLine(10000);
    const std::string prefix = "listening ";
    if (line.rfind(prefix, 0) != 0) return false;
    masterAddress_ = line.substr(prefix.size());
    writeConfig(masterAddress_);
    return true;
}

void CameraWorld::useDeadMaster() {
    // A UDP port of this host that nothing serves: the master's own port
    // while no master runs there would race, so take a port from the
    // discard range that no test uses.
    writeConfig("127.0.0.1:9");
}

Camera* CameraWorld::startCamera(const std::vector<std::string>& extra) {
    auto cam = std::make_unique<Camera>();
    cam->uid = "HBCAM-" + std::to_string(getpid()) + "-" + std::to_string(next_++);
    cam->log = dir_ + "/" + cam->uid + ".log";
    std::vector<std::string> argv = {std::string(QUILLON_BINARY_DIR) + "/bin/camsim",
                                     "--uid", cam->uid, "--account", cam->account,
                                     "--password", cam->password, "--master", masterAddress_,
                                     "--command-log", cam->log};
    argv.insert(argv.end(), extra.begin(), extra.end());
    if (!cam->process.start(argv)) return nullptr;
    if (cam->process.readLine(10000).rfind("ready", 0) != 0) return nullptr;
    cameras_.push_back(std::move(cam));
    return cameras_.back().get();
}

}  // namespace hbtest
