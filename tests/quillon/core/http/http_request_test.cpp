// CHttpRequest and CBase64 against a real HTTP server on loopback that
// records every request byte for byte and can misbehave.
#include "core/http_request.h"
#include "http_test_server.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;
using quillon_test::HttpTestServer;

namespace {

// Byte i is (i*7+3) mod 256, so i = 0, 1, 2 give 3, 10, 17; because 7 is odd the sequence repeats
// only every 256 bytes, so a shifted or dropped block changes a comparison.
std::string Pattern(size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7 + 3) % 256);
    return s;
}

std::string FileBytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

class HttpRequestTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Every test here needs the loopback server, so SetUp stops at once when it did not start.
        ASSERT_TRUE(server_.started()) << "the HTTP test server did not start";
        // The folder name carries the process id and is wiped first, so files left by an earlier
        // run with the same id cannot satisfy or spoil a file check.
        dir_ = fs::temp_directory_path() / ("quillon-http-test-" + std::to_string(getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        // Both ports point at the test server, so requests built from either setting reach it.
        settings_.port = server_.port();
        settings_.cameraWebPort = server_.port();
        settings_.cameraWebUser = QStringLiteral("admin");
        settings_.cameraWebPassword = QStringLiteral("web-pw");
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::string HostLine() const { return "Host: 127.0.0.1:" + std::to_string(server_.port()) + "\r\n"; }
    QString Path(const char* name) const { return QString::fromStdString((dir_ / name).string()); }
    // Sets one route: path -> behaviour (a JSON object's inside).
    void Route(const std::string& path, const std::string& behaviour) {
        // The behaviour text is pasted in unescaped, so it must already be valid JSON members;
        // callers pass only letters or escaped quotes.
        server_.setRoutes("{\"" + path + "\": {" + behaviour + "}}");
    }

    HttpTestServer server_;
    HttpSettings settings_;
    fs::path dir_;
};

}  // namespace

// Encode returns the encoded length, checked against each expected string; one case feeds the
// UTF-8 bytes of non-ASCII text, and a negative length encodes nothing.
TEST(Base64, Vectors) {
    struct Case {
        std::string in;
        const char* out;
    } cases[] = {{":", "Og=="},       {"", ""},         {"f", "Zg=="},        {"fo", "Zm8="},
                 {"foo", "Zm9v"},     {"foob", "Zm9vYg=="}, {"\xff\xfe\xfd", "//79"}, {std::string("\x80\x00\x7f", 3), "gAB/"},
                 {"admin:パス", "YWRtaW4644OR44K5"}};
    for (const Case& c : cases) {
        CBase64 b(c.in.data(), static_cast<int>(c.in.size()));
        EXPECT_EQ(b.Encode(), static_cast<int>(std::strlen(c.out))) << c.in;
        EXPECT_EQ(b.GetEncodedData(), QString::fromLatin1(c.out)) << c.in;
    }
    CBase64 negative("abc", -1);
    EXPECT_EQ(negative.Encode(), 0);
}

// Matching is case-sensitive; an empty end marker returns everything after the begin marker, and
// an end marker found only before the begin marker gives an empty result.
TEST(PickoutValue, Markers) {
    const QString xml = QStringLiteral("<a><version>v1.31</version><url>http://h/f.bin</url></a>");
    struct Case {
        const char* begin;
        const char* end;
        const char* want;
    } cases[] = {
        {"<version>", "</version>", "v1.31"},
        {"<url>", "</url>", "http://h/f.bin"},
        {"<version>", "", "v1.31</version><url>http://h/f.bin</url></a>"},
        {"<checksum>", "</checksum>", ""},
        {"<url>", "</version>", ""},
        {"<VERSION>", "</VERSION>", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CHttpRequest::PickoutValue(xml, QString::fromUtf8(c.begin), QString::fromUtf8(c.end)),
                  QString::fromUtf8(c.want))
            << c.begin;
    }
}

// The model is percent-encoded into both path positions, slashes included, so "a/../b" stays one
// segment; an empty model, "." and ".." give an empty URI.
TEST(UpdateDescription, TheModelIsOnePercentEncodedSegment) {
    EXPECT_EQ(CHttpRequest::UpdateDescriptionURI(QStringLiteral("zt-mn42")), "/update/zt-mn42/app/zt-mn42.xml");
    EXPECT_EQ(CHttpRequest::UpdateDescriptionURI(QStringLiteral("a/../b")),
              "/update/a%2F..%2Fb/app/a%2F..%2Fb.xml");
    for (const char* none : {"", ".", ".."}) EXPECT_TRUE(CHttpRequest::UpdateDescriptionURI(none).isEmpty()) << none;
}

TEST_F(HttpRequestTest, TheThreeExchangesSendExactlyTheirBytes) {
    server_.setRoutes(R"({"/update/zt-mn42/app/zt-mn42.xml": {"body": "<version>v1.31</version>"},
                          "/fw/cam.bin": {"body_size": 5000},
                          "/goform/fw_upload": {"body": "OK"}})");
    // The three calls share one client, and the server records them in order, which requests[0] to
    // requests[2] below rely on.
    CHttpRequest http(settings_);
    QString text = QStringLiteral("kept:");
    ASSERT_TRUE(http.GetHttpData(QStringLiteral("127.0.0.1"), CHttpRequest::UpdateDescriptionURI("zt-mn42"), &text));
    EXPECT_EQ(text, "kept:<version>v1.31</version>") << "the reply is appended";
    EXPECT_EQ(http.m_dwLastStatus, 200u);

    // The URL names no port yet reaches the test server, whose port SetUp put in the settings; the
    // upper-case scheme is accepted.
    ASSERT_TRUE(http.GetHttpFile(QStringLiteral("HTTP://127.0.0.1/fw/cam.bin"), Path("cameraFW.bin")));
    EXPECT_EQ(FileBytes(dir_ / "cameraFW.bin"), Pattern(5000));

    const std::string firmware = Pattern(1000);
    std::ofstream(dir_ / "fw.bin", std::ios::binary) << firmware;
    QString answer;
    ASSERT_TRUE(http.UpdateFW(QStringLiteral("127.0.0.1"), Path("fw.bin"), &answer));
    EXPECT_EQ(answer, "OK");

    const auto requests = server_.requests();
    ASSERT_EQ(requests.size(), 3u);
    // The update query carries "Basic Og==", which the Base64 table above gives for a lone ":";
    // the firmware download below carries no Authorization line at all.
    EXPECT_EQ(requests[0], "GET /update/zt-mn42/app/zt-mn42.xml HTTP/1.1\r\n" + HostLine() +
                               "User-Agent: Quillon\r\nConnection: keep-alive\r\nPragma: no-cache\r\n"
                               "Authorization: Basic Og==\r\nContent-Length: 0\r\n\r\n");
    EXPECT_EQ(requests[1], "GET /fw/cam.bin HTTP/1.1\r\n" + HostLine() +
                               "User-Agent: Quillon\r\nConnection: keep-alive\r\nPragma: no-cache\r\n"
                               "Content-Length: 0\r\n\r\n");
    const std::string boundary = CHttpRequest::kBoundary;
    const std::string head = "--" + boundary +
                             "\r\nContent-Disposition: form-data; name=\"filename\"; filename=\"cameraFW.bin\"\r\n"
                             "Content-Type: application/octet-stream\r\n\r\n";
    const std::string tail = "\r\n--" + boundary + "--\r\n";
    // The fixed text around the boundary is 118 bytes, so 160 = 2 + 40 + 118 makes kBoundary 40
    // characters, and the tail is 4 + 40 + 4 = 48.
    ASSERT_EQ(head.size(), 160u);
    ASSERT_EQ(tail.size(), 48u);
    // Content-Length 1208 is exactly head 160 + firmware 1000 + tail 48, so the length covers the
    // whole multipart body and nothing more.
    EXPECT_EQ(requests[2], "POST /goform/fw_upload HTTP/1.1\r\n" + HostLine() +
                               "User-Agent: Quillon\r\nConnection: Keep-Alive\r\nPragma: no-cache\r\n"
                               "Content-Type: multipart/form-data; boundary=" + boundary +
                               "\r\nReferer: 127.0.0.1/gui/adm/upload_firmware.asp\r\n"
                               "Authorization: Basic YWRtaW46d2ViLXB3\r\nContent-Length: 1208\r\n\r\n" +
                               head + firmware + tail);
    // The first 42 body bytes are the two leading dashes plus the whole 40-character boundary, so
    // this pins the value of kBoundary, not just its consistent use.
    EXPECT_EQ(requests[2].substr(requests[2].find("\r\n\r\n") + 4, 42), std::string(29, '-') + "7dd9a172506ba");
}

TEST_F(HttpRequestTest, RepliesOfEverySizeAndFramingArriveWhole) {
    // Each framing mode is tried at 0 and 1 byte, on both sides of 2048 and at 100000, with a
    // fresh client per case.
    for (const char* mode : {"length", "chunked", "close"}) {
        for (int size : {0, 1, 2047, 2048, 2049, 100000}) {
            SCOPED_TRACE(std::string(mode) + " " + std::to_string(size));
            std::string text(static_cast<size_t>(size), 'x');
            // Letters every 97 bytes break up the run of 'x', so a repeated or misplaced piece of
            // the reply changes the text.
            for (int i = 0; i < size; i += 97) text[static_cast<size_t>(i)] = static_cast<char>('a' + i % 26);
            Route("/r", "\"body\": \"" + text + "\", \"mode\": \"" + mode + "\"");
            CHttpRequest http(settings_);
            QString out;
            EXPECT_EQ(http.SendRequest("127.0.0.1", "/r", {}, {}, server_.port(), 10, &out, {}, {}, 0), 0);
            EXPECT_EQ(out, QString::fromStdString(text));
        }
    }
}

TEST_F(HttpRequestTest, EachFailureEndsAtItsStage) {
    struct Case {
        const char* name;
        std::string behaviour;
        int code;
        uint32_t status;
    } cases[] = {
        {"404", R"("status": 404, "body": "missing")", 1, 404},
        {"500", R"("status": 500)", 1, 500},
        {"silent", R"("silent": true)", -1, 0},
        {"garbage status", R"("raw": "NOT HTTP AT ALL\r\n\r\n")", 2, 0},
        {"close mid-body", R"("body_size": 1000, "close_after": 10)", 3, 200},
        {"too large", R"("body_size": 1048577)", 3, 200},
    };
    // The codes seen here: 1 for an HTTP error status, -1 when no reply comes within the 1-second
    // timeout, 2 for an unreadable status line, and 3 for a body cut short or a 1048577-byte body;
    // m_dwLastStatus stays 0 when no status line was read.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Route("/r", c.behaviour);
        CHttpRequest http(settings_);
        QString out;
        EXPECT_EQ(http.SendRequest("127.0.0.1", "/r", {}, {}, server_.port(), 1, &out, {}, {}, 0), c.code);
        EXPECT_EQ(http.m_dwLastStatus, c.status);
        EXPECT_FALSE(http.m_strLastError.isEmpty());
    }
    CHttpRequest http(settings_);
    // GetHttpData reports the unrouted path as false while still recording its 404.
    EXPECT_FALSE(http.GetHttpData("127.0.0.1", "/nothing-here", nullptr));
    EXPECT_EQ(http.m_dwLastStatus, 404u);

    // Nothing listens: nothing was exchanged.
    HttpSettings nowhere = settings_;
    {
        // The server exists only to obtain a port and is destroyed at the block's end, leaving a
        // port number with nothing behind it.
        HttpTestServer gone;
        nowhere.port = gone.port();
    }
    CHttpRequest refused(nowhere);
    // Code -1 is the same result a silent server gives.
    EXPECT_EQ(refused.SendRequest("127.0.0.1", "/r", {}, {}, nowhere.port, 2, nullptr, {}, {}, 0), -1);
}

TEST_F(HttpRequestTest, ATrickleFasterThanTheTimeOutCompletesAndNoProxyIsUsed) {
    const std::string text(640, 's');
    Route("/slow", "\"body\": \"" + text + "\", \"trickle_ms\": 250");
    // Both proxy variables point at port 9 on loopback; a client that used them would miss the
    // test server, which the final request count of 1 checks.
    setenv("http_proxy", "http://127.0.0.1:9", 1);
    setenv("HTTP_PROXY", "http://127.0.0.1:9", 1);
    CHttpRequest http(settings_);
    QString out;
    // EXPECT rather than ASSERT lets the test reach the unsetenv calls even on failure, so the
    // proxy variables never outlive it.
    EXPECT_EQ(http.SendRequest("127.0.0.1", "/slow", {}, {}, server_.port(), 1, &out, {}, {}, 0), 0)
        << http.m_strLastError.toStdString();
    EXPECT_EQ(out, QString::fromStdString(text));
    unsetenv("http_proxy");
    unsetenv("HTTP_PROXY");
    EXPECT_EQ(server_.requests().size(), 1u) << "the request went to the server itself";
}

TEST_F(HttpRequestTest, RedirectsAreFollowedFiveTimesAndOnlyToHttp) {
    server_.setRoutes(R"({"/a": {"status": 302, "headers": ["Location: /b"]},
                          "/b": {"body": "moved"},
                          "/r1": {"status": 302, "headers": ["Location: /r2"]},
                          "/r2": {"status": 302, "headers": ["Location: /r3"]},
                          "/r3": {"status": 302, "headers": ["Location: /r4"]},
                          "/r4": {"status": 302, "headers": ["Location: /r5"]},
                          "/r5": {"status": 302, "headers": ["Location: /r6"]},
                          "/r6": {"status": 302, "headers": ["Location: /b"]},
                          "/tls": {"status": 302, "headers": ["Location: https://127.0.0.1/b"]}})");
    CHttpRequest http(settings_);
    QString out;
    EXPECT_TRUE(http.GetHttpData("127.0.0.1", "/a", &out));
    EXPECT_EQ(out, "moved");
    // /r1 through /r6 and on to /b make six redirects, one more than the five followed, so the
    // call fails holding the last 302; /a reaches /b after one.
    EXPECT_FALSE(http.GetHttpData("127.0.0.1", "/r1", nullptr)) << "six redirects in a row";
    EXPECT_EQ(http.m_dwLastStatus, 302u);
    // A Location with an https scheme is not followed, and its 302 becomes the result.
    EXPECT_FALSE(http.GetHttpData("127.0.0.1", "/tls", nullptr));
    EXPECT_EQ(http.m_dwLastStatus, 302u);
    // The upload follows none.
    Route("/goform/fw_upload", R"("status": 302, "headers": ["Location: /b"])");
    std::ofstream(dir_ / "fw.bin") << "firmware";
    // The upload stops at the first 302 rather than sending the form again to /b.
    EXPECT_FALSE(http.UpdateFW("127.0.0.1", Path("fw.bin"), nullptr));
    EXPECT_EQ(http.m_dwLastStatus, 302u);
}

TEST_F(HttpRequestTest, DownloadAddressesThatAreRefusedMakeNoConnection) {
    Route("/x", R"("body": "file")");
    // Refused forms: another scheme, no path or only "/", an explicit port, user info, a space, an
    // embedded CRLF, an empty host and a malformed scheme separator.
    for (const char* url : {"https://127.0.0.1/x", "http://127.0.0.1", "http://127.0.0.1/", "http://127.0.0.1:80/x",
                            "ftp://127.0.0.1/x", "http://user@127.0.0.1/x", "http://127.0.0.1/a b",
                            "http://127.0.0.1/x\r\nX: y", "http:///x", "http//127.0.0.1/x"}) {
        CHttpRequest http(settings_);
        EXPECT_FALSE(http.GetHttpFile(QString::fromUtf8(url), Path("cameraFW.bin"))) << url;
    }
    // Checked once after the loop, so any single URL that had connected would show here.
    EXPECT_TRUE(server_.requests().empty());
    EXPECT_FALSE(fs::exists(dir_ / "cameraFW.bin"));
    CHttpRequest http(settings_);
    // The same server and path succeed once the URL is well formed, so the refusals came from the
    // address alone; the scheme matches without regard to case.
    EXPECT_TRUE(http.GetHttpFile(QStringLiteral("Http://127.0.0.1/x"), Path("cameraFW.bin")));
}

TEST_F(HttpRequestTest, DownloadsReplaceTheTargetOnlyWhenWhole) {
    const fs::path target = dir_ / "cameraFW.bin";
    // Counts the folder's files other than the target, which catches a partial download left
    // beside it.
    auto leftovers = [&] {
        size_t n = 0;
        for (auto& e : fs::directory_iterator(dir_)) n += e.path() != target;
        return n;
    };
    std::ofstream(target) << "old firmware";
    server_.setRoutes(R"({"/404": {"status": 404, "body": "no"},
                          "/cut": {"body_size": 3000, "close_after": 100},
                          "/big": {"body_size": 1001},
                          "/empty": {"body": ""}})");
    HttpSettings small = settings_;
    // With a 1000-byte cap, the 1001-byte /big reply is refused while the empty reply passes.
    small.maxFirmwareBytes = 1000;
    CHttpRequest http(small);
    for (const char* path : {"/404", "/cut", "/big"}) {
        EXPECT_FALSE(http.GetHttpFile(QStringLiteral("http://127.0.0.1") + path, Path("cameraFW.bin"))) << path;
        // After a 404, a cut body and an oversized body alike, the old content stays and no
        // partial file is left behind.
        EXPECT_EQ(FileBytes(target), "old firmware") << path;
        EXPECT_EQ(leftovers(), 0u) << path;
    }
    // An empty body counts as whole and replaces the old file with a zero-byte one.
    EXPECT_TRUE(http.GetHttpFile(QStringLiteral("http://127.0.0.1/empty"), Path("cameraFW.bin")));
    EXPECT_TRUE(fs::exists(target));
    EXPECT_EQ(fs::file_size(target), 0u);

    // A target whose folder is a regular file cannot be written: status 200, result 3.
    std::ofstream(dir_ / "blocker") << "x";
    // The exchange got as far as a 200 status, so code 3 also covers a target that cannot be
    // written, not only a bad body.
    EXPECT_EQ(http.ReceiveFileData("127.0.0.1", "/empty", Path("blocker/cameraFW.bin"), {}, server_.port(), 10), 3);
    EXPECT_EQ(http.m_dwLastStatus, 200u);
}

TEST_F(HttpRequestTest, UploadsArriveAsOneFormThatParsesBack) {
    Route("/goform/fw_upload", R"("body": "done")");
    CHttpRequest http(settings_);
    // 3u << 20 is 3145728 bytes of Pattern.
    const std::string big = Pattern(3u << 20);
    std::ofstream(dir_ / "big.bin", std::ios::binary) << big;
    ASSERT_TRUE(http.UpdateFW("127.0.0.1", Path("big.bin"), nullptr)) << http.m_strLastError.toStdString();
    const std::string md5 = QCryptographicHash::hash(QByteArray::fromStdString(big), QCryptographicHash::Md5)
                                .toHex()
                                .toStdString();
    // form(0) describes the first request's form as the server parsed it; its name, filename,
    // type, size and MD5 must match the file that was sent.
    const std::string form = server_.form(0);
    EXPECT_NE(form.find("\"name\": \"filename\""), std::string::npos) << form;
    EXPECT_NE(form.find("\"filename\": \"cameraFW.bin\""), std::string::npos) << form;
    EXPECT_NE(form.find("\"type\": \"application/octet-stream\""), std::string::npos) << form;
    EXPECT_NE(form.find("\"size\": " + std::to_string(big.size())), std::string::npos) << form;
    EXPECT_NE(form.find(md5), std::string::npos) << form;
    const std::string request = server_.requests().at(0);
    // 208 is head 160 + tail 48, the same framing as the 1000-byte upload, so 3145728 + 208 is
    // announced as one length, with no Expect or chunked encoding.
    EXPECT_NE(request.find("Content-Length: " + std::to_string(big.size() + 208) + "\r\n"), std::string::npos);
    EXPECT_EQ(request.find("Expect:"), std::string::npos);
    EXPECT_EQ(request.find("Transfer-Encoding"), std::string::npos);

    // Nothing to send, or nothing to send to: no connection at all.
    std::ofstream(dir_ / "empty.bin");
    ASSERT_EQ(mkfifo((dir_ / "fifo.bin").c_str(), 0600), 0);
    // An empty file, a FIFO and a missing file each give -1, and none of them reaches the server.
    EXPECT_EQ(http.SendFileData("127.0.0.1", "/goform/fw_upload", Path("empty.bin"), server_.port(), 5, nullptr), -1);
    EXPECT_EQ(http.SendFileData("127.0.0.1", "/goform/fw_upload", Path("fifo.bin"), server_.port(), 5, nullptr), -1);
    EXPECT_EQ(http.SendFileData("127.0.0.1", "/goform/fw_upload", Path("missing.bin"), server_.port(), 5, nullptr),
              -1);
    // A host name, a dotted quad with a fifth part, a host with a CRLF and an empty host are all
    // refused; the request count staying at 1 shows none of them connected.
    for (const char* host : {"localhost", "127.0.0.1.5", "127.0.0.1\r\nX: y", ""}) {
        EXPECT_FALSE(http.UpdateFW(QString::fromUtf8(host), Path("big.bin"), nullptr)) << host;
    }
    EXPECT_EQ(server_.requests().size(), 1u);
}

TEST_F(HttpRequestTest, AModelWithLineBreaksInjectsNoHeader) {
    server_.setRoutes("{}");
    CHttpRequest http(settings_);
    // The space, CR, LF and colon are percent-encoded into the path as %20, %0D, %0A and %3A, so
    // no new header line can begin.
    const QString uri = CHttpRequest::UpdateDescriptionURI(QStringLiteral("A B\r\nX: y"));
    // The empty route table makes the request fail, but it is still sent and recorded.
    EXPECT_FALSE(http.GetHttpData("127.0.0.1", uri, nullptr));
    const auto requests = server_.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].rfind("GET /update/A%20B%0D%0AX%3A%20y/app/A%20B%0D%0AX%3A%20y.xml HTTP/1.1\r\n", 0), 0u)
        << requests[0];
    EXPECT_EQ(requests[0].find("\r\nX: y"), std::string::npos);
    // No update server configured: the check asks nobody.
    EXPECT_FALSE(http.GetHttpData(QString(), uri, nullptr));
    EXPECT_EQ(server_.requests().size(), 1u);
}
