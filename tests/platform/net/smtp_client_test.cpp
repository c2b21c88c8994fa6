// The SMTP client against a real SMTP server on loopback.
#include "platform/net/smtp_client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <vector>

#include "smtp_test_server.h"

using namespace platform::net;
using quillon_test::SmtpServerOptions;
using quillon_test::SmtpTestServer;

namespace {

const char* kSubject = "Alarm:\xE7\x8E\x84\xE9\x96\xA2\xE3\x82\xAB\xE3\x83\xA1\xE3\x83\xA9 \xF0\x9F\x93\xB7";  // 玄関カメラ 📷
const char* kBody = "Alarm from \xE7\x8E\x84\xE9\x96\xA2(ABCD)\r\nEvent: Motion Detection";

// The default holds two addresses in one comma-separated string. The delivery test expects them to
// arrive as two envelope recipients of one message.
MailMessage Message(std::string to = "alice@example.org, bob@example.org") {
    MailMessage m;
    m.from = "MailDaemon@127.0.0.1";
    m.to = std::move(to);
    m.subject = kSubject;
    m.body = kBody;
    return m;
}

// Every client made here trusts the test server's certificate, so TLS can succeed. The failure
// test builds its own clients so that it can leave this trust out.
SmtpClient Client(int port, bool ssl) {
    SmtpClient c("127.0.0.1", port, ssl);
    c.setCaFile(SmtpTestServer::CertificateFile());
    c.setTimeouts(5000, 20000);
    return c;
}

}  // namespace

TEST(SmtpClient, DeliversOverPlainAndStartTlsWithAndWithoutLogin) {
    struct Case {
        const char* name;
        SmtpServerOptions server;
        bool ssl;
    } cases[] = {
        {"plain", {}, false},
        {"plain with login", SmtpServerOptions().withLogin("camuser", "s3cret"), false},
        {"starttls", SmtpServerOptions().withStartTls(), true},
        {"starttls with login", SmtpServerOptions().withStartTls().withLogin("camuser", "s3cret", true), true},
    };
    // Each case gets a new server with its own folder, so messages() holds only this case's mail.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SmtpTestServer server(c.server);
        ASSERT_TRUE(server.started());
        SmtpClient client = Client(server.port(), c.ssl);
        // Credentials are set only when the server requires a login, so the plain cases also show
        // that mail goes out without AUTH.
        if (!c.server.user.empty()) client.setCredentials(c.server.user, c.server.password);
        SmtpResult r = client.send(Message());
        ASSERT_TRUE(r.ok) << r.error;
        // The server writes its record on its own schedule, so the test polls for up to 5000 ms
        // instead of reading at once.
        ASSERT_TRUE(server.waitForMessages(1, 5000));
        auto mails = server.messages();
        ASSERT_EQ(mails.size(), 1u);  // one message for the whole recipient list
        const auto& m = mails[0];
        EXPECT_EQ(m.mailFrom, "MailDaemon@127.0.0.1");
        EXPECT_EQ(m.rcpt, (std::vector<std::string>{"alice@example.org", "bob@example.org"}));
        // With ssl true the mail must have come after STARTTLS on this plain port; with ssl false
        // it must not.
        EXPECT_EQ(m.tls, c.ssl);
        EXPECT_EQ(m.authLogin, c.server.user);
        EXPECT_EQ(m.subject, kSubject);
        EXPECT_EQ(m.body, kBody);
        EXPECT_EQ(m.charset, "utf-8");
        // The encoded subject must come out as exactly one Subject header.
        EXPECT_EQ(m.headerCount("Subject"), 1u);
    }
}

TEST(SmtpClient, FailuresAreReportedNeverSentAnyway) {
    struct Case {
        const char* name;
        SmtpServerOptions server;
        bool ssl;
        bool trustServer;
        const char* password;  // nullptr: no login
        long smtpCode;         // expected reply code, 0: not checked
    } cases[] = {
        {"TLS asked, server has none", {}, true, true, nullptr, 0},
        {"TLS with an untrusted certificate", SmtpServerOptions().withStartTls(), true, false, nullptr, 0},
        {"wrong password", SmtpServerOptions().withStartTls().withLogin("camuser", "s3cret", true), true, true, "wrong", 535},
        {"login required, none given", SmtpServerOptions().withLogin("camuser", "s3cret"), false, true, nullptr, 530},
        {"greeting refused", SmtpServerOptions().refusing("greeting"), false, true, nullptr, 554},
        {"recipient refused", SmtpServerOptions().refusing("rcpt"), false, true, nullptr, 550},
        {"data refused", SmtpServerOptions().refusing("data"), false, true, nullptr, 554},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SmtpTestServer server(c.server);
        ASSERT_TRUE(server.started());
        SmtpClient client("127.0.0.1", server.port(), c.ssl);
        client.setTimeouts(5000, 20000);
        // Leaving the CA file out in the untrusted case makes the check of the server's self-made
        // certificate fail.
        if (c.trustServer) client.setCaFile(SmtpTestServer::CertificateFile());
        if (c.password) client.setCredentials("camuser", c.password);
        SmtpResult r = client.send(Message());
        EXPECT_FALSE(r.ok);
        EXPECT_FALSE(r.error.empty());
        // A nonzero curlCode marks a failure met while talking to a server. The checks done before
        // connecting, in the next test, leave it at 0.
        EXPECT_NE(r.curlCode, 0);
        if (c.smtpCode) {
            EXPECT_EQ(r.smtpCode, c.smtpCode) << r.error;
        }
        if (c.password) {
            // The password must not appear in the error text.
            EXPECT_EQ(r.error.find(c.password), std::string::npos);
        }
        // No failing case may leave a stored message.
        EXPECT_TRUE(server.messages().empty());
    }
}

TEST(SmtpClient, ServerDownAndBadSettingsFail) {
    // UnusedPort gives a port nothing listens on, so the connection itself fails and curlCode is
    // set.
    SmtpClient down = Client(SmtpTestServer::UnusedPort(), false);
    SmtpResult r = down.send(Message());
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.curlCode, 0);

    // Checks made before any connection: nothing is contacted.
    SmtpTestServer server;
    ASSERT_TRUE(server.started());
    struct Case {
        const char* host;
        const char* from;
        const char* to;
    } cases[] = {
        {"127.0.0.1", "not an address", "alice@example.org"},
        {"127.0.0.1", "MailDaemon@127.0.0.1", "alice@example.org\r\nRCPT TO:<eve@example.org>"},
        {"127.0.0.1", "MailDaemon@127.0.0.1", ""},
        {"127.0.0.1/evil", "MailDaemon@127.0.0.1", "alice@example.org"},
        {"", "MailDaemon@127.0.0.1", "alice@example.org"},
    };
    // Each case has one bad field: a sender that is not an address, a recipient carrying CRLF and
    // a second RCPT command, no recipient, a host with a path, or an empty host. Each one is
    // refused with curlCode 0, and sendAsync refuses it at once too.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.to);
        SmtpClient client(c.host, server.port(), false);
        MailMessage m = Message(c.to);
        m.from = c.from;
        SmtpResult s = client.send(m);
        EXPECT_FALSE(s.ok);
        EXPECT_EQ(s.curlCode, 0);
        EXPECT_FALSE(client.sendAsync(m, "token").ok);
    }
    // 70000 is beyond the 16-bit port range, so this client must fail as well.
    SmtpClient badPort("127.0.0.1", 70000, false);
    EXPECT_FALSE(badPort.send(Message()).ok);
    // The pause gives any connection that was made time to deliver before the server is checked to
    // be empty.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(server.messages().empty());
}

TEST(SmtpClient, AsyncSendReportsToTheHandlerWithItsOwnCopies) {
    SmtpTestServer server;
    ASSERT_TRUE(server.started());
    std::mutex m;
    std::vector<std::pair<std::string, bool>> results;
    {
        // The client, the message and the token all go away before the send ends.
        SmtpClient client = Client(server.port(), false);
        // The handler may run while this thread reads results, hence the mutex around both.
        client.setCompletionHandler([&](const std::string& token, const SmtpResult& r) {
            std::lock_guard lock(m);
            results.emplace_back(token, r.ok);
        });
        MailMessage msg = Message();
        std::string token = "Mail sent fail";
        ASSERT_TRUE(client.sendAsync(msg, token).ok);
    }
    // The block has ended by now, so a delivery here shows the send worked from its own copies of
    // the message and token.
    ASSERT_TRUE(server.waitForMessages(1, 10000));
    // A result of 0 means no send is left pending, so the handler has already been called.
    EXPECT_EQ(SmtpClient::WaitForPendingSends(10000), 0u);
    std::lock_guard lock(m);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].first, "Mail sent fail");
    EXPECT_TRUE(results[0].second);
    EXPECT_EQ(server.messages()[0].subject, kSubject);
}

TEST(SmtpClient, ManyAsyncSendsToAStalledServerNeitherBlockNorOutliveTheExitWait) {
    quillon_test::StalledSmtpServer stalled;
    ASSERT_NE(stalled.port(), 0);
    std::atomic<int> failed{0};
    SmtpClient client("127.0.0.1", stalled.port(), false);
    // These time-outs are far longer than the test, so only the exit wait can end these sends.
    client.setTimeouts(60000, 120000);
    client.setCompletionHandler([&](const std::string&, const SmtpResult& r) {
        if (!r.ok) ++failed;
    });
    constexpr int kSends = 24;
    auto start = std::chrono::steady_clock::now();
    // Each of the 24 sends to a server that never replies must return at once; a send that blocked
    // would take its own time-out.
    for (int i = 0; i < kSends; ++i) ASSERT_TRUE(client.sendAsync(Message(), "Mail sent fail").ok);
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_LT(took, std::chrono::seconds(10));  // far below any send's own time-out
    // At least one send is still running, so the exit wait below has something to stop.
    EXPECT_GT(SmtpClient::PendingSends(), 0u);

    // The exit wait gives up on the stalled sends, asks them to stop, and they do.
    EXPECT_EQ(SmtpClient::WaitForPendingSends(200), 0u);
    EXPECT_EQ(failed.load(), kSends);
}
