#include "platform/net/http_client.h"

#include "curl_global.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <string_view>

namespace platform::net {
namespace {

using Clock = std::chrono::steady_clock;

std::chrono::milliseconds OverallDeadline(const HttpExchange& x) {
    return std::chrono::milliseconds(int64_t(kHttpDeadlineIdleTimes) * std::max(1, x.idleTimeoutMs));
}

struct Transfer {
    const HttpExchange* exchange = nullptr;
    CURL* curl = nullptr;
    uint64_t bodyBytes = 0;
    uint64_t receivedBytes = 0;  // every byte that came back, status line included
    bool bodyRefused = false;    // over the limit, or the sink said no
    bool tooLarge = false;
    curl_off_t lastDown = -1, lastUp = -1;
    Clock::time_point started = Clock::now();
    Clock::time_point lastActivity = started;
    bool timedOut = false;
    bool overDeadline = false;   // the exchange as a whole took too long
    long headerStatus = 0;       // the last status line seen
    bool stoppedAtStatus = false;
    bool cancelled = false;

    // True once the caller's cancel flag is set; remembered for the outcome.
    bool cancelRequested() {
        if (!cancelled && exchange->cancel && exchange->cancel->load()) cancelled = true;
        return cancelled;
    }
};

size_t OnBody(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const size_t n = size * count;
    if (t->cancelRequested()) return 0;
    long status = 0;
    curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &status);
    if (status != 200) return 0;  // never delivered (the status line normally ends it first)
    if (t->bodyBytes + n > t->exchange->maxBodyBytes) {
        t->bodyRefused = t->tooLarge = true;
        return 0;
    }
    t->bodyBytes += n;
    if (t->exchange->onBody && !t->exchange->onBody(data, n)) {
        t->bodyRefused = true;
        return 0;
    }
    return n;
}

// Redirects that libcurl follows are read through (it skips their bodies).
bool FollowsRedirects(const HttpExchange& x) { return !x.post && x.maxRedirects > 0; }

// Each header line; a final status other than 200 ends the exchange at its
// status line: an error page is never read, whatever its size or pace.
size_t OnHeader(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const size_t n = size * count;
    if (t->cancelRequested()) return 0;
    const std::string_view line(data, n);
    if (line.size() < 12 || line.substr(0, 5) != "HTTP/") return n;
    const size_t space = line.find(' ');
    if (space == std::string_view::npos || space + 4 > line.size()) return n;
    long code = 0;
    for (size_t i = space + 1; i < space + 4; ++i) {
        if (!std::isdigit(static_cast<unsigned char>(line[i]))) return n;
        code = code * 10 + (line[i] - '0');
    }
    t->headerStatus = code;
    if (code == 200 || (code >= 100 && code < 200)) return n;
    if (code >= 300 && code < 400 && FollowsRedirects(*t->exchange)) return n;
    t->stoppedAtStatus = true;
    return 0;
}

// Counts what came back, to tell "nothing at all" from "no status line".
int OnTrace(CURL*, curl_infotype type, char*, size_t size, void* user) {
    if (type == CURLINFO_HEADER_IN || type == CURLINFO_DATA_IN) static_cast<Transfer*>(user)->receivedBytes += size;
    return 0;
}

// The idle time-out: any byte moved in either direction restarts it. The
// overall deadline does not restart: a peer that trickles bytes forever
// still ends.
int OnProgress(void* user, curl_off_t, curl_off_t down, curl_off_t, curl_off_t up) {
    auto* t = static_cast<Transfer*>(user);
    // libcurl calls this at least once a second, also while nothing moves
    // or the connection is still being made, so a cancel is seen promptly.
    if (t->cancelRequested()) return 1;
    const auto now = Clock::now();
    if (now - t->started > OverallDeadline(*t->exchange)) {
        t->timedOut = t->overDeadline = true;
        return 1;
    }
    if (down != t->lastDown || up != t->lastUp) {
        t->lastDown = down;
        t->lastUp = up;
        t->lastActivity = now;
        return 0;
    }
    if (now - t->lastActivity > std::chrono::milliseconds(t->exchange->idleTimeoutMs)) {
        t->timedOut = true;
        return 1;
    }
    return 0;
}

bool HasHeader(const std::vector<std::string>& lines, const char* name) {
    const size_t n = std::char_traits<char>::length(name);
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) {
        if (l.size() <= n || l[n] != ':') return false;
        for (size_t i = 0; i < n; ++i) {
            if (std::tolower(static_cast<unsigned char>(l[i])) != std::tolower(static_cast<unsigned char>(name[i])))
                return false;
        }
        return true;
    });
}

bool IsPlainTarget(const std::string& target) {
    if (target.empty() || target[0] != '/') return false;
    return std::none_of(target.begin(), target.end(),
                        [](char c) { return static_cast<unsigned char>(c) <= 0x20 || c == 0x7F; });
}

bool IsPlainHeaderLine(const std::string& line) {
    return std::none_of(line.begin(), line.end(), [](char c) { return c == '\r' || c == '\n' || c == '\0'; });
}

HttpOutcome Refused(const char* why) {
    HttpOutcome o;
    o.error = why;
    return o;
}

}  // namespace

bool IsPlainHostName(const std::string& text) {
    if (text.empty() || text.size() > 253) return false;
    return std::all_of(text.begin(), text.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.';
    });
}

bool IsPlainHttpUrl(const std::string& url) {
    if (std::any_of(url.begin(), url.end(), [](char c) { return static_cast<unsigned char>(c) <= 0x20 || c == 0x7F; }))
        return false;
    CURLU* u = curl_url();
    if (!u) return false;
    bool ok = curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK;
    char* scheme = nullptr;
    char* host = nullptr;
    char* user = nullptr;
    char* port = nullptr;
    char* path = nullptr;
    ok = ok && curl_url_get(u, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK && std::string(scheme) == "http";
    ok = ok && curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK && IsPlainHostName(host);
    ok = ok && curl_url_get(u, CURLUPART_USER, &user, 0) == CURLUE_NO_USER;
    ok = ok && curl_url_get(u, CURLUPART_PORT, &port, 0) == CURLUE_NO_PORT;
    ok = ok && curl_url_get(u, CURLUPART_PATH, &path, 0) == CURLUE_OK && std::string(path).size() > 1;
    curl_free(scheme);
    curl_free(host);
    curl_free(user);
    curl_free(port);
    curl_free(path);
    curl_url_cleanup(u);
    return ok;
}

HttpOutcome PerformHttpExchange(const HttpExchange& x) {
    if (!IsPlainHostName(x.host)) return Refused("the host name is not valid");
    if (x.port == 0) return Refused("the port is not valid");
    if (!IsPlainTarget(x.target)) return Refused("the request path is not valid");
    if (!std::all_of(x.headerLines.begin(), x.headerLines.end(), IsPlainHeaderLine))
        return Refused("a header line holds a line break");

    if (x.cancel && x.cancel->load()) {
        HttpOutcome o = Refused("the exchange was cancelled");
        o.cancelled = true;
        return o;
    }

    EnsureCurlReady();
    CURL* curl = curl_easy_init();
    if (!curl) return Refused("the HTTP client could not be set up");

    Transfer t;
    t.exchange = &x;
    t.curl = curl;
    char errorText[CURL_ERROR_SIZE] = {};
    const std::string url = "http://" + x.host + ":" + std::to_string(x.port) + x.target;

    // libcurl adds Accept and, for large bodies, Expect; a POST would also
    // get a form Content-Type. Empty values remove them, so the request
    // carries exactly the caller's lines.
    curl_slist* headers = nullptr;
    headers = curl_slist_append(headers, "Accept:");
    headers = curl_slist_append(headers, "Expect:");
    if (x.post && !HasHeader(x.headerLines, "Content-Type")) headers = curl_slist_append(headers, "Content-Type:");
    for (const std::string& line : x.headerLines) headers = curl_slist_append(headers, line.c_str());

    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorText);
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http");
    curl_easy_setopt(curl, CURLOPT_PROXY, "");  // never a proxy, whatever the environment says
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(curl, CURLOPT_USERAGENT, kHttpUserAgent);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, long(std::max(1, x.connectTimeoutMs)));
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, OnHeader);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, OnBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(curl, CURLOPT_VERBOSE, 1L);
    curl_easy_setopt(curl, CURLOPT_DEBUGFUNCTION, OnTrace);
    curl_easy_setopt(curl, CURLOPT_DEBUGDATA, &t);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, OnProgress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &t);
    curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(x.maxBodyBytes));
    if (x.post) {
        curl_easy_setopt(curl, CURLOPT_POST, 1L);
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, x.body.data());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(x.body.size()));
    } else {
        curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
        if (x.maxRedirects > 0) {
            curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
            curl_easy_setopt(curl, CURLOPT_MAXREDIRS, long(x.maxRedirects));
        }
    }

    const CURLcode rc = curl_easy_perform(curl);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    // Stopped at its status line, the reply may not have reached libcurl's
    // own record yet.
    if (t.stoppedAtStatus) status = t.headerStatus;

    HttpOutcome o;
    o.status = static_cast<uint32_t>(std::max(0L, status));
    if (status > 0 && status != 200) {
        o.code = 1;
    } else if (status == 200) {
        o.code = rc == CURLE_OK && !t.bodyRefused ? 0 : 3;
    } else {
        // libcurl refuses a reply without a status line before it shows it
        // to the trace, so its verdict counts as "something came back" too.
        const bool noStatusLine = rc == CURLE_WEIRD_SERVER_REPLY || rc == CURLE_UNSUPPORTED_PROTOCOL;
        o.code = t.receivedBytes > 0 || noStatusLine ? 2 : -1;
    }
    o.cancelled = t.cancelled;
    if (o.code != 0) {
        if (t.cancelled) {
            o.error = "the exchange was cancelled";
        } else if (t.overDeadline) {
            o.error = "no end after " + std::to_string(OverallDeadline(x).count()) + " ms";
        } else if (t.timedOut) {
            o.error = "no data for " + std::to_string(x.idleTimeoutMs) + " ms";
        } else if (t.tooLarge || rc == CURLE_FILESIZE_EXCEEDED) {
            o.error = "the reply is larger than " + std::to_string(x.maxBodyBytes) + " bytes";
        } else if (t.stoppedAtStatus || (rc == CURLE_OK && o.code == 1)) {
            o.error = "the server answered " + std::to_string(status);
        } else if (rc != CURLE_OK) {
            o.error = errorText[0] ? errorText : curl_easy_strerror(rc);
        } else if (t.bodyRefused) {
            o.error = "the reply could not be stored";
        }
    }
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    return o;
}

}  // namespace platform::net
