// The SMTP mail client: one server (host, port, TLS switch, optional
// credentials), a blocking send and an asynchronous send that reports its end
// to a completion handler.
//
// TLS is STARTTLS on the configured port and, when switched on, required: a
// server that does not offer it, or whose certificate does not verify for the
// host, fails the send. The password is handed to libcurl only; nothing here
// logs, shows or returns it.
//
// Asynchronous sends each run on a worker thread of their own that owns
// copies of everything it uses (server settings, handler, message), so the
// client and the caller's data may go away at once. WaitForPendingSends lets
// the program's exit wait a bounded time for sends still running.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "platform/net/smtp_message.h"

namespace platform::net {

struct SmtpResult {
    bool ok = false;
    int curlCode = 0;    // libcurl's result code; 0 on success or when never contacted
    long smtpCode = 0;   // the server's last reply code; 0 when none arrived
    std::string error;   // why it failed, for people; empty on success

    explicit operator bool() const { return ok; }
};

// Called on the send's worker thread when an asynchronous send has ended.
// userToken is the text given to sendAsync. Must not throw.
using SmtpCompletion = std::function<void(const std::string& userToken, const SmtpResult& result)>;

class SmtpClient {
public:
    SmtpClient(std::string host, int port, bool ssl);

    void setCredentials(std::string user, std::string password);
    // A PEM file of certificates to trust in place of the system's store
    // (a private mail server's own authority). Empty: the system's store.
    void setCaFile(std::string path);
    // Connect time-out and the limit for the whole exchange, in milliseconds.
    void setTimeouts(uint32_t connectMs, uint32_t totalMs);
    void setCompletionHandler(SmtpCompletion handler);

    const std::string& host() const { return host_; }
    int port() const { return port_; }
    bool ssl() const { return ssl_; }

    // Sends on the calling thread and returns when the exchange has ended.
    SmtpResult send(const MailMessage& message) const;

    // Checks the server settings and the message, then starts the send on a
    // worker and returns at once. A check that fails (or a worker that cannot
    // start) is returned here, nothing is sent and the handler is not called;
    // otherwise the result is ok and the outcome reaches the handler.
    SmtpResult sendAsync(const MailMessage& message, std::string userToken) const;

    // Asynchronous sends of the whole process that have not ended yet.
    static size_t PendingSends();
    // Waits up to ms for every pending send to end. Sends still running after
    // that are asked to stop and given a short grace to do so. Returns how
    // many are still running (0: all ended). Meant for the program's exit.
    static size_t WaitForPendingSends(uint32_t ms);

    static constexpr uint32_t kDefaultConnectTimeoutMs = 15000;
    static constexpr uint32_t kDefaultTotalTimeoutMs = 60000;

private:
    std::string host_;
    int port_;
    bool ssl_;
    bool useCredentials_ = false;
    std::string user_;
    std::string password_;
    std::string caFile_;
    uint32_t connectTimeoutMs_ = kDefaultConnectTimeoutMs;
    uint32_t totalTimeoutMs_ = kDefaultTotalTimeoutMs;
    SmtpCompletion completion_;
};

}  // namespace platform::net
