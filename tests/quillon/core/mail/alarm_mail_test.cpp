// Alarm, low-space and test mail against a real SMTP server on loopback.
#include "core/alarm_mail.h"
#include "core/sys_settings.h"
#include "smtp_test_server.h"

#include <QString>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <ostream>
#include <set>
#include <thread>

using quillon_test::ReceivedMail;
using quillon_test::SmtpServerOptions;
using quillon_test::SmtpTestServer;

// Lets gtest print QString values in failure messages as quoted UTF-8 text instead of raw bytes.
inline void PrintTo(const QString& s, std::ostream* os) { *os << "\"" << s.toStdString() << "\""; }

TEST(KeywordReplacer, ReplacesLeftToRightWithoutExpandingInsertedText) {
    struct Case {
        const char* text;
        const char* keyword;
        const char* value;
        const char* expected;
    } cases[] = {
        {"Alarm:[DevName]", "[DevName]", "Door", "Alarm:Door"},
        {"[DevName]-[DevName]", "[DevName]", "x", "x-x"},
        {"Alarm:[DevName]", "[DevName]", "[DevName]!", "Alarm:[DevName]!"},
        {"no keywords here", "[UID]", "u", "no keywords here"},
        {"[[UID]]", "[UID]", "[UID]", "[[UID]]"},
        {"abc", "", "x", "abc"},
        {"", "[Event]", "x", ""},
    };
    // Occurrences are replaced left to right, and the scan resumes after each inserted value. In
    // "[[UID]]" the [UID] at offset 1 becomes "[UID]", so the output equals the input. An empty
    // keyword or empty text leaves the text unchanged.
    for (const Case& c : cases) EXPECT_EQ(KeywordReplacer(c.text, c.keyword, c.value), c.expected) << c.text;
}

class AlarmMail : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the XXXXXX in place, so tmpl holds the created directory afterwards.
        char tmpl[] = "/tmp/quillon-mail-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        // The deployment configuration trusts the test server's certificate.
        std::ofstream(dir_ + "/quillon.ini") << "[mail]\nca_file=" << SmtpTestServer::CertificateFile() << "\n";
        setenv("QUILLON_CONFIG", (dir_ + "/quillon.ini").c_str(), 1);
        settings_ = std::make_unique<CSysSettings>();
    }
    void TearDown() override {
        // Outstanding sends get up to 20 s and the count returned must be 0, so no send started by
        // one test is still running in the next.
        EXPECT_EQ(WaitForMailSends(20000), 0u);
        unsetenv("QUILLON_CONFIG");
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }

    // Points the settings at a server, with the given recipients.
    void UseServer(const SmtpTestServer& server, const QString& to = QStringLiteral("ops@example.org")) {
        // The SMTP port goes into web_port and the host into mail_host, as the mail code reads
        // them.
        settings_->web_port = server.port();
        settings_->SetText(&CSysSettings::mail_host, QStringLiteral("127.0.0.1"));
        settings_->SetText(&CSysSettings::mail_to, to);
    }
    std::vector<ReceivedMail> Received(const SmtpTestServer& server, size_t n) {
        // The sends are waited for first, then the server gets up to 5 s to report n messages. All
        // received messages are returned, so a surplus shows up as a wrong size.
        EXPECT_EQ(WaitForMailSends(20000), 0u);
        EXPECT_TRUE(server.waitForMessages(n, 5000));
        return server.messages();
    }

    std::string dir_;
    std::unique_ptr<CSysSettings> settings_;
};

TEST_F(AlarmMail, TemplatesAreFilledAndHeadersCannotBeInjected) {
    SmtpTestServer server;
    ASSERT_TRUE(server.started());
    UseServer(server, QStringLiteral("ops@example.org, Night Shift <night@example.org>"));
    // A device name carrying a line break and a keyword of its own.
    const QString name = QStringLiteral("玄関\r\nBcc: eve@example.org [DevName][UID]");
    AsyncSendmail(name, QStringLiteral("ABCD1234"), QStringLiteral("Motion Detection"), *settings_);
    // Right after AsyncSendmail starts a send the shared flag reads 1. The missing-settings test
    // below also shows 1 where nothing is sent, and 0 for addresses it rejects.
    EXPECT_EQ(settings_->m_bMailSending.load(), 1);

    auto mails = Received(server, 1);
    ASSERT_EQ(mails.size(), 1u);  // one message for the recipient list
    const ReceivedMail& m = mails[0];
    // The recipient list "a, Name <b>" is split into two bare RCPT addresses delivered in one
    // message. The subject drops the CR LF, the body keeps it, and no Bcc header appears in either
    // case.
    EXPECT_EQ(m.mailFrom, "MailDaemon@127.0.0.1");  // no sender configured
    EXPECT_EQ(m.rcpt, (std::vector<std::string>{"ops@example.org", "night@example.org"}));
    // [DevName] inside the name stays; [UID] inside it is filled by the next step.
    EXPECT_EQ(QString::fromStdString(m.subject), QStringLiteral("Alarm:玄関Bcc: eve@example.org [DevName]ABCD1234"));
    EXPECT_EQ(QString::fromStdString(m.body),
              QStringLiteral("Alarm from 玄関\r\nBcc: eve@example.org [DevName]ABCD1234(ABCD1234)\r\n"
                             "Event: Motion Detection"));
    EXPECT_EQ(m.headerCount("Bcc"), 0u);
    EXPECT_EQ(m.headerCount("Subject"), 1u);
    EXPECT_EQ(m.charset, "utf-8");
    EXPECT_FALSE(m.tls);
}

TEST_F(AlarmMail, StartTlsWithLoginAndAConfiguredSender) {
    SmtpTestServer server(SmtpServerOptions().withStartTls().withLogin("mailer", "pa55word", true));
    ASSERT_TRUE(server.started());
    UseServer(server);
    // reserve1 and the auth bit are set together with the account and password. web_site supplies
    // the sender address that is checked as mailFrom.
    settings_->reserve1 = 1;
    settings_->ctrl_bit = settings_->ctrl_bit | CTRL_BIT_SMTP_AUTH;
    settings_->SetText(&CSysSettings::mail_account, QStringLiteral("mailer"));
    settings_->SetText(&CSysSettings::mail_passwd, QStringLiteral("pa55word"));
    settings_->SetText(&CSysSettings::web_site, QStringLiteral("cameras@example.org"));
    settings_->SetText(&CSysSettings::mail_subject, QStringLiteral("Plain subject"));
    // Templates without keywords must pass through unchanged, as the subject and body checks show.
    settings_->SetText(&CSysSettings::mail_body, QStringLiteral("No keywords"));
    AsyncSendmail(QStringLiteral("Door"), QStringLiteral("UID"), QStringLiteral("Motion Detection End"), *settings_);

    auto mails = Received(server, 1);
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_TRUE(mails[0].tls);
    EXPECT_EQ(mails[0].authLogin, "mailer");
    EXPECT_EQ(mails[0].mailFrom, "cameras@example.org");
    EXPECT_EQ(mails[0].subject, "Plain subject");
    EXPECT_EQ(mails[0].body, "No keywords");
}

TEST_F(AlarmMail, MissingSettingsSendNothingAndBadAddressesClearTheFlag) {
    SmtpTestServer server;
    ASSERT_TRUE(server.started());
    struct Case {
        const char* name;
        const char* host;
        const char* to;
        bool auth;
        const char* password;
        uint8_t flag;  // m_bMailSending afterwards
    } cases[] = {
        {"no host", "", "ops@example.org", false, "", 1},
        {"no recipients", "127.0.0.1", "", false, "", 1},
        {"login without password", "127.0.0.1", "ops@example.org", true, "", 1},
        {"bad recipient", "127.0.0.1", "ops@example.org\r\nRCPT TO:<eve@example.org>", false, "", 0},
        {"bad host", "127.0.0.1\r\nQUIT", "ops@example.org", false, "", 0},
    };
    // Missing host, missing recipients, or login without a password leave the flag at 1 and send
    // nothing. A CR LF inside the recipient or host sets it to 0. After the wait and a 200 ms
    // grace period, the server must have received no message from any case.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // UseServer resets host and recipients on every pass; the host is then replaced with the
        // case's value.
        UseServer(server, c.to);
        settings_->SetText(&CSysSettings::mail_host, c.host);
        // Only the auth bit is toggled, so other ctrl_bit bits stay as the fixture left them.
        settings_->ctrl_bit = c.auth ? (settings_->ctrl_bit | CTRL_BIT_SMTP_AUTH) : (settings_->ctrl_bit & ~CTRL_BIT_SMTP_AUTH);
        settings_->SetText(&CSysSettings::mail_account, QStringLiteral("mailer"));
        settings_->SetText(&CSysSettings::mail_passwd, c.password);
        AsyncSendmail("Door", "UID", "Motion Detection", *settings_);
        EXPECT_EQ(settings_->m_bMailSending.load(), c.flag);
    }
    EXPECT_EQ(WaitForMailSends(20000), 0u);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_TRUE(server.messages().empty());
}

TEST_F(AlarmMail, ManyAlarmsAtOnceDoNotBlockTheCaller) {
    quillon_test::StalledSmtpServer stalled;
    ASSERT_NE(stalled.port(), 0);
    // The stalled server is set up by hand instead of through UseServer, with the same host and
    // recipient.
    settings_->web_port = stalled.port();
    settings_->SetText(&CSysSettings::mail_host, QStringLiteral("127.0.0.1"));
    settings_->SetText(&CSysSettings::mail_to, QStringLiteral("ops@example.org"));

    auto start = std::chrono::steady_clock::now();
    // Thirty sends to a server that never completes must all return within 10 s, and sends must
    // still be pending afterwards, so the work runs off the calling thread.
    for (int i = 0; i < 30; ++i) AsyncSendmail(QStringLiteral("cam %1").arg(i), "UID", "Motion Detection", *settings_);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_GT(platform::net::SmtpClient::PendingSends(), 0u);
    settings_.reset();  // the sends own what they use
    // The exit wait stops them within its bound.
    EXPECT_EQ(WaitForMailSends(100), 0u);
}

TEST_F(AlarmMail, ManyAlarmsAllArrive) {
    SmtpTestServer server;
    ASSERT_TRUE(server.started());
    UseServer(server);
    constexpr int kMails = 20;
    // Names "cam 0" to "cam 19" put distinct text in each subject, so twenty distinct subjects
    // prove that no mail was lost or sent twice.
    for (int i = 0; i < kMails; ++i) AsyncSendmail(QStringLiteral("cam %1").arg(i), "UID", "Motion Detection", *settings_);
    auto mails = Received(server, kMails);
    ASSERT_EQ(mails.size(), size_t(kMails));
    std::set<std::string> subjects;
    for (const auto& m : mails) subjects.insert(m.subject);
    EXPECT_EQ(subjects.size(), size_t(kMails));
}

TEST_F(AlarmMail, TestMailSucceedsOrReportsFailure) {
    SmtpTestServer plain;
    SmtpTestServer secure(SmtpServerOptions().withStartTls().withLogin("mailer", "pa55word", true));
    SmtpTestServer refusing(SmtpServerOptions().refusing("rcpt"));
    ASSERT_TRUE(plain.started() && secure.started() && refusing.started());
    // A port with no listener, used for the "server down" case.
    const int down = SmtpTestServer::UnusedPort();
    struct Case {
        const char* name;
        const char* host;
        int port;
        bool ssl;
        const char* from;
        const char* to;
        bool auth;
        const char* account;
        const char* password;
        bool sent;
    } cases[] = {
        {"plain", "127.0.0.1", plain.port(), false, "", "ops@example.org", false, "", "", true},
        {"starttls and login", "127.0.0.1", secure.port(), true, "me@example.org", "ops@example.org", true, "mailer",
         "pa55word", true},
        {"wrong password", "127.0.0.1", secure.port(), true, "", "ops@example.org", true, "mailer", "nope", false},
        {"login without password", "127.0.0.1", plain.port(), false, "", "ops@example.org", true, "mailer", "", false},
        {"no host", "", plain.port(), false, "", "ops@example.org", false, "", "", false},
        {"no recipients", "127.0.0.1", plain.port(), false, "", "", false, "", "", false},
        {"server down", "127.0.0.1", down, false, "", "ops@example.org", false, "", "", false},
        {"recipient refused", "127.0.0.1", refusing.port(), false, "", "ops@example.org", false, "", "", false},
    };
    // SendTestmail takes host, port, TLS, sender, recipient and login as arguments and returns
    // whether the mail was delivered. Only the "plain" and "starttls and login" cases land, which
    // is why each server holds exactly the messages checked below.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bool sent = SendTestmail(c.host, c.port, c.ssl, c.from, c.to, c.auth, c.account, c.password, *settings_);
        EXPECT_EQ(sent, c.sent);
    }
    auto mails = plain.messages();
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_EQ(mails[0].subject, "Test mail");
    EXPECT_EQ(mails[0].body, "This is a test mail!!");
    // With an empty sender the default MailDaemon@host address is used, while the secure case
    // keeps its given sender.
    EXPECT_EQ(mails[0].mailFrom, "MailDaemon@127.0.0.1");
    auto secured = secure.messages();
    ASSERT_EQ(secured.size(), 1u);
    EXPECT_EQ(secured[0].mailFrom, "me@example.org");
    EXPECT_TRUE(secured[0].tls);
    EXPECT_TRUE(refusing.messages().empty());
}

TEST_F(AlarmMail, TheTestMailResultIsItsOwnWhileAlarmsFailAroundIt) {
    SmtpTestServer server;
    ASSERT_TRUE(server.started());
    // Meanwhile alarm mails fail on another thread, each clearing the shared
    // flag (as AsyncSendmail does for a mail it cannot start).
    std::atomic<bool> stop{false};
    // The other thread clears the flag in a tight loop while five test mails are sent. All five
    // must report success, so SendTestmail's result does not depend on the shared flag.
    std::thread alarms([&] {
        while (!stop) settings_->m_bMailSending = 0;
    });
    int sent = 0;
    for (int i = 0; i < 5; ++i) {
        // Each true result adds 1 to the count.
        sent += SendTestmail("127.0.0.1", server.port(), false, "", "ops@example.org", false, "", "", *settings_);
    }
    stop = true;
    alarms.join();
    EXPECT_EQ(sent, 5);
    EXPECT_TRUE(server.waitForMessages(5, 5000));
}
