/*
 * Installs firmware files in the simulator's own format, which arrive either as an authenticated
 * multipart upload to a loopback-only HTTP server or through a binary upgrade record naming a
 * loopback URL and an MD5. The upload handler runs on the server's thread. Each upgrade record
 * starts one fetch thread that downloads the file, checks its size and checksum, and installs it.
 * Both paths end in install. install is serialized by its own mutex, optionally stores the file,
 * records the version in the device state and asks for a delayed restart. fetchMutex_ and
 * fetching_ allow one fetch at a time, and a finished fetch thread is joined before the next one
 * starts.
 */
#include "firmware_update.h"

#include <httplib.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "device_state.h"

namespace camsim {

namespace {

// VersionOf compares this prefix byte for byte, including the trailing newline.
constexpr const char* kMagic = "CAMSIM-FW 1\n";
// The record's URL field is 128 bytes and the MD5 field follows it, so a record needs at least 161
// bytes.
constexpr size_t kUrlField = 128;
constexpr size_t kMd5Field = 33;
// This is 64 MiB. It caps both a fetched body and, with some room for multipart overhead, an
// uploaded request.
constexpr size_t kMaxFirmware = 64u << 20;

// Standard Base64 with padding, used only to build the expected Basic Authorization header. Each
// full group of 3 bytes gives 4 characters. A leftover byte gives 2 characters and "==", and two
// leftover bytes give 3 characters and "=". For example, a 7-byte input gives 8 + 4 = 12
// characters.
std::string Base64(const std::string& in) {
    static const char* abc = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t i = 0;
    for (; i + 2 < in.size(); i += 3) {
        const uint32_t v = uint8_t(in[i]) << 16 | uint8_t(in[i + 1]) << 8 | uint8_t(in[i + 2]);
        for (int k = 18; k >= 0; k -= 6) out += abc[v >> k & 63];
    }
    if (i + 1 == in.size()) {
        const uint32_t v = uint8_t(in[i]) << 16;
        out += abc[v >> 18 & 63];
        out += abc[v >> 12 & 63];
        out += "==";
    } else if (i + 2 == in.size()) {
        const uint32_t v = uint8_t(in[i]) << 16 | uint8_t(in[i + 1]) << 8;
        out += abc[v >> 18 & 63];
        out += abc[v >> 12 & 63];
        out += abc[v >> 6 & 63];
        out += '=';
    }
    return out;
}

// A fixed-width text field: up to its first NUL, never past its width.
std::string Field(const uint8_t* d, size_t width) {
    const char* s = reinterpret_cast<const char*>(d);
    return std::string(s, strnlen(s, width));
}

std::string Lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return s;
}

}  // namespace

struct FirmwareUpdate::Server {
    httplib::Server http;
};

FirmwareUpdate::FirmwareUpdate(FirmwareOptions o, DeviceState& state, Log log, std::function<void(long long)> restart)
    : opts_(std::move(o)), state_(state), log_(std::move(log)), restart_(std::move(restart)) {}

// The server is stopped first so that listen_after_bind returns and its thread can be joined.
FirmwareUpdate::~FirmwareUpdate() {
    if (server_) server_->http.stop();
    if (serverThread_.joinable()) serverThread_.join();
    std::lock_guard<std::mutex> lk(fetchMutex_);
    if (fetchThread_.joinable()) fetchThread_.join();
}

bool FirmwareUpdate::start() {
    if (!opts_.web) return true;
    server_ = std::make_unique<Server>();
    // The header is compared as an exact string, so the scheme word, the case and the padding must
    // match what this builds.
    const std::string expected = "Basic " + Base64(opts_.webUser + ":" + opts_.webPassword);
    // Room above kMaxFirmware for the multipart boundaries and part headers around the file.
    server_->http.set_payload_max_length(kMaxFirmware + 4096);
    server_->http.Post("/goform/fw_upload", [this, expected](const httplib::Request& req, httplib::Response& res) {
        if (req.get_header_value("Authorization") != expected) {
            log_("web upload refused: credentials");
            res.status = 401;
            res.set_header("WWW-Authenticate", "Basic realm=\"camsim\"");
            res.set_content("unauthorized", "text/plain");
            return;
        }
        if (!req.is_multipart_form_data() || !req.has_file("filename")) {
            log_("web upload refused: no file part");
            res.status = 400;
            res.set_content("no firmware file", "text/plain");
            return;
        }
        const httplib::MultipartFormData part = req.get_file_value("filename");
        log_("web upload " + std::to_string(part.content.size()) + " bytes as " + part.filename);
        if (!install(part.content, "upload")) {
            res.status = 400;
            res.set_content("not a firmware of this camera", "text/plain");
            return;
        }
        res.set_content("<html><body>Upgrade OK</body></html>", "text/html");
    });
    // Port 0 lets httplib pick a free port, and that port is reported through webPort(). Both
    // branches bind only to the loopback address.
    if (opts_.webPort == 0) {
        const int port = server_->http.bind_to_any_port("127.0.0.1");
        boundWebPort_ = port > 0 ? static_cast<uint16_t>(port) : 0;
    } else if (server_->http.bind_to_port("127.0.0.1", opts_.webPort)) {
        boundWebPort_ = opts_.webPort;
    }
    // boundWebPort_ is still 0 when either bind failed, because bind_to_any_port reports failure
    // with a non-positive port.
    if (boundWebPort_ == 0) {
        std::fprintf(stderr, "camsim: cannot listen on 127.0.0.1:%u\n", unsigned(opts_.webPort));
        server_.reset();
        return false;
    }
    // The bind was done above, so the port is known before start returns and the caller can print
    // it at once.
    serverThread_ = std::thread([this] { server_->http.listen_after_bind(); });
    return true;
}

std::optional<std::string> FirmwareUpdate::VersionOf(const std::string& file) {
    const size_t magic = std::strlen(kMagic);
    if (file.compare(0, magic, kMagic) != 0) return std::nullopt;
    const size_t end = file.find('\n', magic);
    if (end == std::string::npos) return std::nullopt;
    const std::string line = file.substr(magic, end - magic);
    static const std::string kKey = "version=";
    if (line.compare(0, kKey.size(), kKey) != 0) return std::nullopt;
    const std::string version = line.substr(kKey.size());
    unsigned a, b, c, d;
    char tail;
    if (std::sscanf(version.c_str(), "%u.%u.%u.%u%c", &a, &b, &c, &d, &tail) != 4 || a > 255 || b > 255 || c > 255 ||
        d > 255)
        return std::nullopt;
    return version;
}

// MD5 gives 16 digest bytes, so a successful result is 32 lower-case hex characters. A failed
// digest gives an empty string.
std::string FirmwareUpdate::Md5Hex(const std::string& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_md5(), nullptr) != 1) return std::string();
    std::string hex;
    char two[3];
    for (unsigned i = 0; i < size; ++i) {
        std::snprintf(two, sizeof two, "%02x", digest[i]);
        hex += two;
    }
    return hex;
}

std::optional<FirmwareUpdate::LoopbackUrl> FirmwareUpdate::ParseLoopbackUrl(const std::string& url) {
    static const std::string kScheme = "http://";
    if (Lower(url.substr(0, kScheme.size())) != kScheme) return std::nullopt;
    for (unsigned char c : url)
        if (c <= 0x20 || c >= 0x7F) return std::nullopt;
    const size_t slash = url.find('/', kScheme.size());
    if (slash == std::string::npos) return std::nullopt;
    LoopbackUrl out;
    std::string authority = url.substr(kScheme.size(), slash - kScheme.size());
    // An "@" would introduce user information before the host, so it is refused outright.
    if (authority.find('@') != std::string::npos) return std::nullopt;
    if (const size_t colon = authority.find(':'); colon != std::string::npos) {
        const std::string port = authority.substr(colon + 1);
        // The length check keeps stoul away from numbers too long to convert, and the digit check
        // rules out signs and spaces.
        if (port.empty() || port.size() > 5 || !std::all_of(port.begin(), port.end(), ::isdigit)) return std::nullopt;
        const unsigned long p = std::stoul(port);
        if (p == 0 || p > 65535) return std::nullopt;
        out.port = static_cast<uint16_t>(p);
        authority.resize(colon);
    }
    authority = Lower(authority);
    if (authority != "127.0.0.1" && authority != "localhost") return std::nullopt;
    // localhost is mapped to the numeric address so that the client never resolves a name.
    out.host = "127.0.0.1";
    out.path = url.substr(slash);
    return out;
}

void FirmwareUpdate::upgradeRequest(const uint8_t* data, size_t len) {
    // Bytes past the two fields are ignored. Field stops at the first NUL or at the field's width,
    // whichever comes first.
    if (len < kUrlField + kMd5Field) {
        log_("firmware command refused: " + std::to_string(len) + " bytes");
        return;
    }
    std::string url = Field(data, kUrlField);
    std::string md5 = Field(data + kUrlField, kMd5Field);
    std::lock_guard<std::mutex> lk(fetchMutex_);
    if (fetching_) {
        log_("firmware command refused: an update runs");
        return;
    }
    // A finished fetch thread is still joinable, and assigning a new thread over a joinable one
    // would terminate the program.
    if (fetchThread_.joinable()) fetchThread_.join();
    fetching_ = true;
    // The strings are moved into the thread. fetching_ is cleared under the same mutex only after
    // fetch returns, whatever the outcome.
    fetchThread_ = std::thread([this, url = std::move(url), md5 = std::move(md5)] {
        fetch(url, md5);
        std::lock_guard<std::mutex> done(fetchMutex_);
        fetching_ = false;
    });
}

void FirmwareUpdate::fetch(std::string url, std::string md5) {
    log_("firmware command " + url + " " + md5);
    const std::optional<LoopbackUrl> where = ParseLoopbackUrl(url);
    if (!where) {
        log_("firmware fetch refused: not a loopback http URL");
        return;
    }
    httplib::Client client(where->host, where->port);
    // These are seconds: 5 to connect and 10 for each read.
    client.set_connection_timeout(5);
    client.set_read_timeout(10);
    std::string body;
    bool tooLarge = false;
    // Returning false from the receiver aborts the download as soon as the body would pass the
    // cap, and tooLarge records that this was the reason.
    httplib::Result r = client.Get(where->path, [&](const char* d, size_t n) {
        if (body.size() + n > kMaxFirmware) {
            tooLarge = true;
            return false;
        }
        body.append(d, n);
        return true;
    });
    if (!r || r->status != 200 || tooLarge) {
        log_("firmware fetch failed: " + (r ? "status " + std::to_string(r->status) : std::string("no reply")) +
             (tooLarge ? " (too large)" : ""));
        return;
    }
    // The record's MD5 may use either case. Md5Hex always yields lower case.
    if (Md5Hex(body) != Lower(md5)) {
        log_("firmware fetch refused: checksum mismatch");
        return;
    }
    install(body, "command");
}

bool FirmwareUpdate::install(const std::string& file, const char* how) {
    // This serializes a web upload and a fetched install that arrive at the same time, so the
    // stored file, the state and the restart are never interleaved.
    std::lock_guard<std::mutex> lk(installMutex_);
    const std::optional<std::string> version = VersionOf(file);
    if (!version) {
        log_(std::string("firmware refused (") + how + "): not in this camera's format");
        return false;
    }
    // The file goes to a ".part" name first and is renamed into place only after a complete write.
    // storePath is therefore never left holding a partial file, and on failure the partial file is
    // removed and nothing else changes.
    if (!opts_.storePath.empty()) {
        const std::string tmp = opts_.storePath + ".part";
        FILE* f = std::fopen(tmp.c_str(), "wb");
        const bool written = f && std::fwrite(file.data(), 1, file.size(), f) == file.size();
        if (f) std::fclose(f);
        if (!written || std::rename(tmp.c_str(), opts_.storePath.c_str()) != 0) {
            std::remove(tmp.c_str());
            log_("firmware refused: cannot keep it at " + opts_.storePath);
            return false;
        }
    }
    state_.set("firmware", *version);
    log_(std::string("firmware installed ") + *version + " (" + how + ")");
    // The delay comes from the fw_reboot_ms state key, 1000 ms by default, and is clamped to
    // between 0 and 10 minutes.
    restart_(std::clamp<long long>(state_.number("fw_reboot_ms", 1000), 0, 600000));
    return true;
}

}  // namespace camsim
