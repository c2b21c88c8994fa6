// camsim takes firmware in its own format two ways: uploaded to its web
// server with the upload credential, or fetched from a loopback URL that the
// upgrade command names, checked against the command's MD5. Either way it
// keeps the file, reports the new version and drops its sessions.
#include <gtest/gtest.h>
#include <httplib.h>
#include <openssl/evp.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "nimb_apis.h"
#include "platform_fixture.h"
#include "ravio.h"

using namespace quillon::test;

namespace {

using Bytes = std::vector<uint8_t>;

// Hashes the bytes with OpenSSL's MD5 and writes each digest byte as two hex digits, lower case
// unless upper is set, so the 16-byte digest becomes a 32-character string.
std::string Md5Hex(const std::string& bytes, bool upper = false) {
    unsigned char d[EVP_MAX_MD_SIZE];
    unsigned n = 0;
    EVP_Digest(bytes.data(), bytes.size(), d, &n, EVP_md5(), nullptr);
    std::string hex;
    char two[3];
    for (unsigned i = 0; i < n; ++i) {
        std::snprintf(two, sizeof two, upper ? "%02X" : "%02x", d[i]);
        hex += two;
    }
    return hex;
}

// Builds a firmware in camsim's format: the "CAMSIM-FW 1" line, a version line, then payload bytes
// from a fixed pattern so every run uploads the same file; kept.bin is compared byte for byte
// against this string.
std::string Firmware(const std::string& version, size_t payload = 3000) {
    std::string f = "CAMSIM-FW 1\nversion=" + version + "\n";
    for (size_t i = 0; i < payload; ++i) f += char(i * 7 + 1);
    return f;
}

// The upgrade command's record: url[128], md5[33], one zero byte.
Bytes UpgradeRecord(const std::string& url, const std::string& md5) {
    // The record is zero-filled and the URL is cut to 127 bytes, so byte 127 is always a
    // terminator; the MD5 goes at offset 128, cut to 32 bytes, leaving bytes 160 and 161 zero (128
    // + 33 + 1 = 162).
    Bytes b(162, 0);
    std::copy_n(url.begin(), std::min<size_t>(url.size(), 127), b.begin());
    std::copy_n(md5.begin(), std::min<size_t>(md5.size(), 32), b.begin() + 128);
    return b;
}

// Reads four bytes little-endian; each char goes through uint8_t first so a byte above 0x7F is not
// sign-extended into the higher bytes. Bytes 00 00 1D 01 give 0x011D0000.
uint32_t Le32(const std::vector<char>& b, size_t off) {
    return uint32_t(uint8_t(b[off])) | uint32_t(uint8_t(b[off + 1])) << 8 | uint32_t(uint8_t(b[off + 2])) << 16 |
           uint32_t(uint8_t(b[off + 3])) << 24;
}

// Polls done every 20 ms and returns true as soon as it holds; false once the deadline (10 s by
// default) has passed with done still false.
bool Eventually(const std::function<bool()>& done, int ms = 10000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

class CamsimFirmware : public ::testing::Test {
protected:
    void SetUp() override {
        useFastTimings();
        // mkdtemp fills in the X's in place, so the array must be writable and the directory name
        // is read back from it.
        char tmpl[] = "/tmp/camsim-fw-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        ASSERT_TRUE(master_.start());
        client_ = std::make_unique<PlatformClient>(master_.endpoint());
        std::ofstream(dir_ + "/state") << "model=QX-1\nfirmware=1.29.0.0\nfw_reboot_ms=200\n";
        CamsimOptions o;
        o.uid = "FWCAM00001";
        o.extra = {"--state",    dir_ + "/state", "--web-port", "0", "--web-user", "admin",
                   "--web-password", "web-pw-1", "--fw-store", dir_ + "/kept.bin"};
        ASSERT_TRUE(cam_.start(master_.endpoint(), o));
        webPort_ = cam_.webPort();
        ASSERT_NE(webPort_, 0);
        Open();
    }
    void TearDown() override {
        closeChannel(ch_);
        client_.reset();
        std::error_code ec;
        // The error_code overload keeps a failed removal from throwing out of TearDown.
        std::filesystem::remove_all(dir_, ec);
    }
    void Open() {
        // Closes any earlier channel first, so Open() also serves to reconnect after the camera
        // dropped the session.
        closeChannel(ch_);
        ch_ = openChannel("FWCAM00001", "admin", "secret-pw");
        ASSERT_GE(ch_.av, 0) << ch_.error;
    }
    // The firmware word of the camera's device-information reply.
    uint32_t ReportedFirmware() {
        std::vector<char> req(4, 0), buf(1024);
        if (ravSendIOCtrl(ch_.av, 0x330, req.data(), 4) != 0) return 0;
        uint32_t type = 0;
        const int32_t n = ravRecvIOCtrl(ch_.av, &type, buf.data(), int32_t(buf.size()), 5000);
        return type == 0x331 && n >= 36 ? Le32(buf, 32) : 0;
    }
    // The camera drops the session after installing: the channel's next
    // receive fails instead of timing out.
    bool SessionDropped() {
        return Eventually([&] {
            uint32_t type = 0;
            char buf[1024];
            // Receives with a 100 ms timeout: a timeout or a received message keeps polling, and
            // any other negative result counts as the dropped session.
            const int32_t n = ravRecvIOCtrl(ch_.av, &type, buf, sizeof buf, 100);
            return n < 0 && n != RAV_ER_TIMEOUT;
        });
    }
    std::vector<std::string> Log() const { return cam_.logLines("firmware"); }

    std::string dir_;
    MasterProcess master_;
    std::unique_ptr<PlatformClient> client_;
    CamsimProcess cam_;
    OpenChannel ch_;
    uint16_t webPort_ = 0;
};

TEST_F(CamsimFirmware, TheWebUploadNeedsTheCredentialAndAFirmwareOfItsFormat) {
    httplib::Client web("127.0.0.1", webPort_);
    const std::string good = Firmware("1.31.0.0");
    struct Case {
        const char* what;
        std::string user, password;
        std::string file;
        int status;
    } cases[] = {
        {"no credential", "", "", good, 401},
        {"wrong password", "admin", "web-pw-2", good, 401},
        {"not a firmware", "admin", "web-pw-1", "hello", 400},
        {"a firmware", "admin", "web-pw-1", good, 200},
    };
    // The refused cases come first and each checks, over the still-open channel, that 1.29 is
    // still reported. The accepted upload comes last because it drops the session.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        httplib::Headers headers;
        // The "no credential" case sends no Authorization header at all, not an empty one.
        if (!c.user.empty()) headers.insert(httplib::make_basic_authentication_header(c.user, c.password));
        httplib::MultipartFormDataItems form = {{"filename", c.file, "cameraFW.bin", "application/octet-stream"}};
        httplib::Result r = web.Post("/goform/fw_upload", headers, form);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, c.status);
        if (c.status != 200) {
            EXPECT_EQ(ReportedFirmware(), 0x011D0000u) << "still v1.29";
        }
    }
    EXPECT_EQ(readFile(dir_ + "/kept.bin"), good);
    EXPECT_TRUE(SessionDropped());
    Open();
    EXPECT_EQ(ReportedFirmware(), 0x011F0000u) << "back with v1.31";
}

TEST_F(CamsimFirmware, TheUpgradeCommandFetchesFromLoopbackAndChecksTheSum) {
    const std::string fw = Firmware("2.1.0.0", 100000);
    httplib::Server server;
    std::atomic<int> fetches{0};
    server.Get("/fw/cam.bin", [&](const httplib::Request&, httplib::Response& res) {
        ++fetches;
        res.set_content(fw, "application/octet-stream");
    });
    server.Get("/fw/other.bin", [&](const httplib::Request&, httplib::Response& res) {
        ++fetches;
        res.set_content(Firmware("9.9.0.0"), "application/octet-stream");
    });
    // Binds to a free loopback port before the serving thread starts, so the port is known when
    // the upgrade URLs are built.
    const int port = server.bind_to_any_port("127.0.0.1");
    ASSERT_GT(port, 0);
    std::thread serving([&] { server.listen_after_bind(); });
    const std::string base = "http://127.0.0.1:" + std::to_string(port);

    struct Case {
        const char* what;
        std::string url, md5;
        const char* logged;
        int fetched;
    } refused[] = {
        {"another file's sum", base + "/fw/other.bin", Md5Hex(fw), "firmware fetch refused: checksum mismatch", 1},
        {"not loopback", "http://10.1.2.3/fw/cam.bin", Md5Hex(fw), "firmware fetch refused: not a loopback", 0},
        {"https", "https://127.0.0.1/fw/cam.bin", Md5Hex(fw), "firmware fetch refused: not a loopback", 0},
        {"user part", "http://a@127.0.0.1:" + std::to_string(port) + "/fw/cam.bin", Md5Hex(fw),
         "firmware fetch refused: not a loopback", 0},
        {"missing file", base + "/fw/none.bin", Md5Hex(fw), "firmware fetch failed: status 404", 0},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.what);
        // fetches only counts requests that reached one of the two handlers. The 404 case
        // therefore expects 0, and the checksum case expects 1: the file is downloaded before its
        // sum is compared.
        const int before = fetches.load();
        const size_t logged = Log().size();
        const Bytes rec = UpgradeRecord(c.url, c.md5);
        ASSERT_EQ(ravSendIOCtrl(ch_.av, 0x8010, reinterpret_cast<const char*>(rec.data()), 162), 0);
        // Waits for at least two new firmware log lines, then requires that the last one starts
        // with the expected text (rfind at position 0 is a prefix test).
        ASSERT_TRUE(Eventually([&] { return Log().size() >= logged + 2; }));
        EXPECT_EQ(Log().back().rfind(c.logged, 0), 0u) << Log().back();
        EXPECT_EQ(fetches.load() - before, c.fetched);
        // Also shows the refusal left the session up, since the query goes over the same channel.
        EXPECT_EQ(ReportedFirmware(), 0x011D0000u) << "nothing installed";
    }

    // The sum may come in capitals.
    const Bytes rec = UpgradeRecord(base + "/fw/cam.bin", Md5Hex(fw, true));
    ASSERT_EQ(ravSendIOCtrl(ch_.av, 0x8010, reinterpret_cast<const char*>(rec.data()), 162), 0);
    EXPECT_TRUE(SessionDropped());
    EXPECT_EQ(readFile(dir_ + "/kept.bin"), fw);
    EXPECT_EQ(Log().back(), "firmware restart");
    Open();
    EXPECT_EQ(ReportedFirmware(), 0x02010000u) << "back with v2.1";
    // stop() makes listen_after_bind return so the serving thread can be joined.
    server.stop();
    serving.join();
}

}  // namespace
