/*
 * Runs a Python SMTP script as a child process in its own temporary folder and reads back what it
 * received. The script writes one .txt record per message, made of key and value lines split by a
 * tab with backslash escapes, and messages() parses them in name order. Server options become
 * command-line arguments, and TLS uses a single self-signed certificate made once per test
 * process. A socket bound to port 0 on loopback also yields a port nothing listens on and a
 * listener that never answers.
 */
#include "smtp_test_server.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

extern char** environ;

namespace quillon_test {
namespace fs = std::filesystem;

namespace {

std::string Unescape(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        // A backslash before n, r or t becomes that control character, and any other escaped
        // character stands for itself. A lone backslash at the end is kept.
        if (s[i] == '\\' && i + 1 < s.size()) {
            char c = s[++i];
            out += c == 'n' ? '\n' : c == 'r' ? '\r' : c == 't' ? '\t' : c;
        } else {
            out += s[i];
        }
    }
    return out;
}

ReceivedMail ParseRecord(const fs::path& file) {
    ReceivedMail m;
    std::ifstream in(file, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        size_t tab = line.find('\t');
        // Lines without a tab are skipped, and unknown keys are ignored.
        if (tab == std::string::npos) continue;
        std::string key = line.substr(0, tab);
        std::string value = Unescape(line.substr(tab + 1));
        if (key == "mail_from") m.mailFrom = value;
        else if (key == "rcpt") m.rcpt.push_back(value);
        else if (key == "tls") m.tls = value == "1";
        else if (key == "auth_login") m.authLogin = value;
        else if (key == "subject") m.subject = value;
        else if (key == "from") m.from = value;
        else if (key == "to") m.to = value;
        else if (key == "header") m.headers.push_back(value);
        else if (key == "content_type") m.contentType = value;
        else if (key == "charset") m.charset = value;
        else if (key == "body") m.body = value;
        else if (key == "raw") m.raw = value;
    }
    return m;
}

}  // namespace

size_t ReceivedMail::headerCount(const std::string& name) const {
    // Names are compared case-insensitively: headerCount("subject") counts a header sent as
    // "Subject".
    auto lower = [](std::string s) {
        for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return s;
    };
    return std::count_if(headers.begin(), headers.end(),
                         [&](const std::string& h) { return lower(h) == lower(name); });
}

std::string SmtpTestServer::CertificateFile() {
    // One certificate per test process, made with openssl the first time.
    static std::once_flag once;
    static std::string cert;
    // Concurrent first calls share one openssl run. If it fails, cert stays empty, and every later
    // call also returns "" because the flag is already set.
    std::call_once(once, [] {
        std::string dir = MakeTempDir("quillon-smtp-cert-");
        if (dir.empty()) return;
        std::string command =
            "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 "
            "-subj /CN=localhost -addext subjectAltName=IP:127.0.0.1,DNS:localhost "
            "-keyout '" + dir + "/key.pem' -out '" + dir + "/cert.pem' >/dev/null 2>&1";
        if (std::system(command.c_str()) == 0) cert = dir + "/cert.pem";
    });
    return cert;
}

SmtpTestServer::SmtpTestServer(const SmtpServerOptions& options) {
    dir_ = MakeTempDir("quillon-smtp-");
    if (dir_.empty()) return;
    std::vector<std::string> args = {"--outdir", dir_, "--refuse", options.refuse};
    if (options.tls) {
        std::string cert = CertificateFile();
        // Without a certificate no server starts and port_ stays 0, so started() is false.
        if (cert.empty()) return;
        args.insert(args.end(), {"--cert", cert, "--key", fs::path(cert).parent_path() / "key.pem"});
        if (options.requireStartTls) args.push_back("--require-starttls");
    }
    if (!options.user.empty()) {
        args.insert(args.end(), {"--user", options.user, "--password", options.password});
        if (options.authRequireTls) args.push_back("--auth-require-tls");
    }
    process_ = std::make_unique<PythonServerProcess>();
    port_ = process_->start(QUILLON_SOURCE_DIR "/tests/platform/net/smtp_test_server.py", args);
}

SmtpTestServer::~SmtpTestServer() {
    process_.reset();  // the server has ended before its folder goes
    if (!dir_.empty()) {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
}

std::vector<ReceivedMail> SmtpTestServer::messages() const {
    std::vector<fs::path> files;
    std::error_code ec;
    // The error_code overload keeps a missing folder from throwing; the iterator then yields no
    // entries.
    for (auto& e : fs::directory_iterator(dir_, ec)) {
        if (e.path().extension() == ".txt") files.push_back(e.path());
    }
    std::sort(files.begin(), files.end());
    std::vector<ReceivedMail> out;
    for (auto& f : files) out.push_back(ParseRecord(f));
    return out;
}

bool SmtpTestServer::waitForMessages(size_t n, int timeoutMs) const {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (true) {
        size_t count = 0;
        std::error_code ec;
        // Counts the same .txt records that messages() reads, checking every 20 ms. When n is 0 it
        // returns true at once.
        for (auto& e : fs::directory_iterator(dir_, ec)) count += e.path().extension() == ".txt";
        if (count >= n) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

namespace {

// A TCP socket bound to an ephemeral loopback port; its port through *port.
int BoundLoopbackSocket(int* port) {
    // The zeroed address asks for port 0, so the kernel picks a free port, which getsockname then
    // reads back.
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    *port = ntohs(a.sin_port);
    return fd;
}

}  // namespace

// The socket is closed at once, so nothing listens on the port it was given.
int SmtpTestServer::UnusedPort() {
    int port = 0;
    close(BoundLoopbackSocket(&port));
    return port;
}

StalledSmtpServer::StalledSmtpServer() {
    fd_ = BoundLoopbackSocket(&port_);
    // Connections wait in the backlog, but accept is never called, so clients connect and get no
    // greeting. A failed listen sets port 0 to tell the test there is no server.
    if (listen(fd_, 128) != 0) port_ = 0;
}

StalledSmtpServer::~StalledSmtpServer() { close(fd_); }

}  // namespace quillon_test
