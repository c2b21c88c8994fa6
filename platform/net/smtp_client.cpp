/*
 * Sends mail over SMTP through libcurl, either on the calling thread or on a detached worker for
 * each send. Prepare checks the host, the port and the message and builds the smtp URL and the
 * wire form before any connection is made. Perform then runs one libcurl exchange with the TLS,
 * credential and time-out settings, plus an optional stop flag that the progress callback polls.
 * Each asynchronous send registers its stop flag in a process-wide registry under a fresh id and
 * removes it only after its copies are freed. WaitForPendingSends waits on that registry, then
 * sets the stop flags still present and waits a short grace.
 */
#include "platform/net/smtp_client.h"

#include "curl_global.h"

#include <curl/curl.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

namespace platform::net {
namespace {

// The asynchronous sends still running, each with its own stop request. The
// registry is never destroyed, so a worker that ends during the process's
// exit never touches a destroyed object.
struct PendingRegistry {
    // Guards nextId and running; ended is notified each time a worker removes its entry.
    std::mutex mutex;
    std::condition_variable ended;
    uint64_t nextId = 1;
    // Keyed by send id; each value is the same stop flag the worker's Job holds, so setting it
    // here reaches that worker's progress callback.
    std::map<uint64_t, std::shared_ptr<std::atomic<bool>>> running;
};

PendingRegistry& Pending() {
    // Allocated and never deleted, so no destructor runs for it during static destruction at exit.
    static PendingRegistry* registry = new PendingRegistry;
    return *registry;
}

// Besides letters, digits, '.' and '-', this also accepts '_' and ':'; a ':' marks an IPv6
// literal, which Prepare wraps in brackets.
bool IsValidHost(const std::string& host) {
    if (host.empty() || host.size() > 253) return false;
    for (char c : host) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  c == '.' || c == '-' || c == '_' || c == ':';
        if (!ok) return false;
    }
    return true;
}

// content must outlive the transfer; offset counts the bytes already handed to libcurl.
struct Payload {
    const std::string* content;
    size_t offset = 0;
};

// Each call copies up to the buffer's room from offset. Returning 0 ends the upload. For 10000
// bytes and a 4096-byte buffer, the calls return 4096, 4096, 1808, then 0.
size_t ReadPayload(char* buffer, size_t size, size_t count, void* user) {
    auto* p = static_cast<Payload*>(user);
    size_t room = size * count;
    size_t left = p->content->size() - p->offset;
    size_t n = left < room ? left : room;
    std::memcpy(buffer, p->content->data() + p->offset, n);
    p->offset += n;
    return n;
}

// A nonzero return makes libcurl abort the transfer; a null or unset flag lets it go on.
int CheckStop(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* stop = static_cast<const std::atomic<bool>*>(user);
    return stop && stop->load() ? 1 : 0;
}

SmtpResult Failure(std::string why) {
    SmtpResult r;
    r.error = std::move(why);
    return r;
}

}  // namespace

SmtpClient::SmtpClient(std::string host, int port, bool ssl)
    : host_(std::move(host)), port_(port), ssl_(ssl) {}

void SmtpClient::setCredentials(std::string user, std::string password) {
    useCredentials_ = true;
    user_ = std::move(user);
    password_ = std::move(password);
}

void SmtpClient::setCaFile(std::string path) { caFile_ = std::move(path); }

void SmtpClient::setTimeouts(uint32_t connectMs, uint32_t totalMs) {
    connectTimeoutMs_ = connectMs;
    totalTimeoutMs_ = totalMs;
}

void SmtpClient::setCompletionHandler(SmtpCompletion handler) { completion_ = std::move(handler); }

namespace {

// Everything one exchange needs, checked before any connection is made.
struct Prepared {
    std::string url;
    ComposedMail mail;
};

// On any failed check, fills failure and returns nullopt without touching the network.
std::optional<Prepared> Prepare(const SmtpClient& client, const MailMessage& message, SmtpResult& failure) {
    if (!IsValidHost(client.host())) {
        failure = Failure("the mail server's host name is not valid");
        return std::nullopt;
    }
    if (client.port() < 1 || client.port() > 65535) {
        failure = Failure("the mail server's port is out of range");
        return std::nullopt;
    }
    std::string error;
    auto mail = ComposeMail(message, &error);
    if (!mail) {
        failure = Failure(error);
        return std::nullopt;
    }
    Prepared p;
    bool ipv6 = client.host().find(':') != std::string::npos;
    p.url = "smtp://" + (ipv6 ? "[" + client.host() + "]" : client.host()) + ":" +
            std::to_string(client.port());
    p.mail = std::move(*mail);
    return p;
}

}  // namespace

// One SMTP exchange. stop, when given, ends the exchange early once set.
static SmtpResult Perform(const std::string& url, const ComposedMail& mail, bool ssl, bool useCredentials,
                          const std::string& user, const std::string& password, const std::string& caFile,
                          uint32_t connectMs, uint32_t totalMs, const std::atomic<bool>* stop) {
    EnsureCurlReady();
    CURL* curl = curl_easy_init();
    if (!curl) return Failure("the mail client could not be set up");

    char errorText[CURL_ERROR_SIZE] = {};
    curl_slist* recipients = nullptr;
    // libcurl gets each recipient in angle brackets, one list entry per address.
    for (const auto& r : mail.recipients) recipients = curl_slist_append(recipients, ("<" + r + ">").c_str());
    std::string from = "<" + mail.envelopeFrom + ">";
    Payload payload{&mail.content};

    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorText);
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "smtp");
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_MAIL_FROM, from.c_str());
    curl_easy_setopt(curl, CURLOPT_MAIL_RCPT, recipients);
    curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(curl, CURLOPT_READFUNCTION, ReadPayload);
    curl_easy_setopt(curl, CURLOPT_READDATA, &payload);
    // CURLUSESSL_ALL makes TLS mandatory, so a server without STARTTLS fails the send instead of
    // continuing in clear text.
    curl_easy_setopt(curl, CURLOPT_USE_SSL, ssl ? long(CURLUSESSL_ALL) : long(CURLUSESSL_NONE));
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    // Value 2 requires the certificate to match the host name, not merely to exist.
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!caFile.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, caFile.c_str());
    if (useCredentials) {
        curl_easy_setopt(curl, CURLOPT_USERNAME, user.c_str());
        curl_easy_setopt(curl, CURLOPT_PASSWORD, password.c_str());
    }
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, long(connectMs));
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, long(totalMs));
    // Only an asynchronous send passes a flag, so a blocking send can end only by its time-outs or
    // by the server.
    if (stop) {
        curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, CheckStop);
        curl_easy_setopt(curl, CURLOPT_XFERINFODATA, stop);
    }

    CURLcode code = curl_easy_perform(curl);
    SmtpResult result;
    // smtpCode stays 0 when no server reply arrived, and the suffix below is then left out.
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &result.smtpCode);
    result.curlCode = code;
    result.ok = code == CURLE_OK;
    if (!result.ok) {
        // The buffer's detailed text is preferred; it stays empty when libcurl wrote nothing into
        // it.
        result.error = errorText[0] ? errorText : curl_easy_strerror(code);
        if (result.smtpCode) result.error += " (server reply " + std::to_string(result.smtpCode) + ")";
    }
    curl_slist_free_all(recipients);
    curl_easy_cleanup(curl);
    return result;
}

SmtpResult SmtpClient::send(const MailMessage& message) const {
    SmtpResult failure;
    auto prepared = Prepare(*this, message, failure);
    if (!prepared) return failure;
    return Perform(prepared->url, prepared->mail, ssl_, useCredentials_, user_, password_, caFile_,
                   connectTimeoutMs_, totalTimeoutMs_, nullptr);
}

SmtpResult SmtpClient::sendAsync(const MailMessage& message, std::string userToken) const {
    SmtpResult failure;
    auto prepared = Prepare(*this, message, failure);
    if (!prepared) return failure;
    EnsureCurlReady();

    // The worker's own copies: the client's settings and handler, the mail and
    // the token. Nothing of the caller's is referenced after this returns.
    struct Job {
        SmtpClient client;
        Prepared prepared;
        std::string token;
        std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
        uint64_t id = 0;
    };
    // Copies the whole client, password and completion handler included, so the caller's client
    // may be destroyed at once.
    auto job = std::make_unique<Job>(Job{*this, std::move(*prepared), std::move(userToken)});

    PendingRegistry& registry = Pending();
    {
        std::lock_guard lock(registry.mutex);
        job->id = registry.nextId++;
        // Registered before the thread starts, so a wait that begins right after this return
        // already counts the send.
        registry.running.emplace(job->id, job->stop);
    }
    // Kept aside because job is moved into the thread's lambda below.
    uint64_t id = job->id;
    try {
        std::thread([job = std::move(job)]() mutable {
            {
                const SmtpClient& c = job->client;
                SmtpResult r = Perform(job->prepared.url, job->prepared.mail, c.ssl_, c.useCredentials_, c.user_,
                                       c.password_, c.caFile_, c.connectTimeoutMs_, c.totalTimeoutMs_,
                                       job->stop.get());
                if (c.completion_) {
                    try {
                        c.completion_(job->token, r);
                    } catch (...) {
                        // A handler's exception must not end the process from a worker.
                    }
                }
            }
            uint64_t myId = job->id;
            // Freeing the copies before the erase means that once the registry shows no running
            // sends, no worker still holds a client copy.
            job.reset();  // everything of this send is gone before it counts as ended
            PendingRegistry& reg = Pending();
            std::lock_guard lock(reg.mutex);
            reg.running.erase(myId);
            reg.ended.notify_all();
        }).detach();
    } catch (const std::system_error&) {
        std::lock_guard lock(registry.mutex);
        registry.running.erase(id);
        // Taking the entry out keeps waits from counting a send that never ran; the handler is not
        // called for it.
        return Failure("no worker thread could be started for the mail");
    }
    SmtpResult started;
    started.ok = true;
    return started;
}

size_t SmtpClient::PendingSends() {
    PendingRegistry& registry = Pending();
    std::lock_guard lock(registry.mutex);
    return registry.running.size();
}

size_t SmtpClient::WaitForPendingSends(uint32_t ms) {
    using namespace std::chrono;
    PendingRegistry& registry = Pending();
    std::unique_lock lock(registry.mutex);
    // The predicate is checked under the lock, so a send that ended before this call does not
    // leave the wait blocked; an empty registry returns 0 at once.
    if (registry.ended.wait_for(lock, milliseconds(ms), [&] { return registry.running.empty(); })) return 0;
    // libcurl looks at the stop request at least once a second while it
    // waits, so a short grace lets the asked sends wind down cleanly.
    for (auto& [id, stop] : registry.running) stop->store(true);
    // Sends still running after this grace stay detached and are reported only by the returned
    // count.
    registry.ended.wait_for(lock, milliseconds(2500), [&] { return registry.running.empty(); });
    return registry.running.size();
}

}  // namespace platform::net
