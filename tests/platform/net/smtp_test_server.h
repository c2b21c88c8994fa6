// A real SMTP server on loopback for tests: smtp_test_server.py (aiosmtpd)
// started as a child process, with what it received read back as parsed by
// Python's own mail parser.
#pragma once

#include "python_server.h"

#include <memory>
#include <string>
#include <vector>

namespace quillon_test {

struct SmtpServerOptions {
    bool tls = false;              // offer STARTTLS with a certificate made for 127.0.0.1
    bool requireStartTls = false;  // refuse mail before STARTTLS
    std::string user;              // non-empty: require AUTH with user/password
    std::string password;
    bool authRequireTls = false;   // AUTH only after STARTTLS
    std::string refuse = "none";   // "greeting", "rcpt" or "data" refuse at that step

    SmtpServerOptions& withStartTls(bool required = true) {
        tls = true;
        requireStartTls = required;
        return *this;
    }
    SmtpServerOptions& withLogin(std::string u, std::string p, bool onlyAfterTls = false) {
        user = std::move(u);
        password = std::move(p);
        authRequireTls = onlyAfterTls;
        return *this;
    }
    SmtpServerOptions& refusing(std::string step) {
        refuse = std::move(step);
        return *this;
    }
};

struct ReceivedMail {
    std::string mailFrom;               // envelope sender
    std::vector<std::string> rcpt;      // envelope recipients
    bool tls = false;                   // the message arrived after STARTTLS
    std::string authLogin;              // the user that logged in, empty without AUTH
    std::string subject;                // decoded
    std::string from;
    std::string to;
    std::vector<std::string> headers;   // header names in order, as sent
    std::string contentType;
    std::string charset;
    std::string body;                   // decoded text
    std::string raw;                    // the message as received

    size_t headerCount(const std::string& name) const;
};

class SmtpTestServer {
public:
    explicit SmtpTestServer(const SmtpServerOptions& options = {});
    ~SmtpTestServer();
    SmtpTestServer(const SmtpTestServer&) = delete;
    SmtpTestServer& operator=(const SmtpTestServer&) = delete;

    bool started() const { return port_ > 0; }
    int port() const { return port_; }
    // The certificate the server presents (PEM), to be trusted by the client.
    static std::string CertificateFile();

    // Messages received so far, in the order they arrived.
    std::vector<ReceivedMail> messages() const;
    // Waits until at least n messages have arrived; false after timeoutMs.
    bool waitForMessages(size_t n, int timeoutMs) const;

    // A loopback port on which nothing listens.
    static int UnusedPort();

private:
    std::string dir_;
    std::unique_ptr<PythonServerProcess> process_;
    int port_ = 0;
};

// A loopback listener that accepts connections (in its backlog) and never
// answers: a mail server that has stalled.
class StalledSmtpServer {
public:
    StalledSmtpServer();
    ~StalledSmtpServer();
    StalledSmtpServer(const StalledSmtpServer&) = delete;
    StalledSmtpServer& operator=(const StalledSmtpServer&) = delete;
    int port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = 0;
};

}  // namespace quillon_test
