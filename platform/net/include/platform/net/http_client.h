// A plain HTTP/1.1 client for one exchange at a time, over libcurl: the
// request goes out with exactly the header lines the caller gives (after the
// request line, Host and User-Agent; libcurl's own Accept, Expect and
// chunking are left out), never through a proxy, and the body of a 200
// reply is read to its real end (its length, its chunked end or the close)
// into a sink. A reply of any other final status ends the exchange at its
// status line, its body unread. Every exchange ends at the latest after
// kHttpDeadlineIdleTimes its idle time-out, however the bytes trickle, as
// a time-out at the stage it reached.
//
// The outcome is the stage the exchange reached, as the program's callers
// count it:
//   -1  nothing was exchanged (bad request, no connection, sending failed,
//       or not one byte came back)
//    2  bytes came back but no status line
//    1  a status other than 200 (after the redirects followed)
//    3  status 200, but the body did not arrive whole, went over its limit,
//       or the sink refused it
//    0  status 200 and the whole body
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace platform::net {

struct HttpExchange {
    bool post = false;           // POST with body, else GET
    std::string host;            // host name or dotted address, no scheme or port
    uint16_t port = 80;
    std::string target = "/";    // path and query, beginning with '/'
    std::vector<std::string> headerLines;  // sent in this order, without CR LF
    std::string body;            // POST body (sent with the caller's Content-Length line)
    int connectTimeoutMs = 10000;
    int idleTimeoutMs = 10000;   // the exchange ends after this long without a byte either way
                                 // (and after kHttpDeadlineIdleTimes this long in all)
    int maxRedirects = 0;        // GET only: redirects followed, to http URLs only
    uint64_t maxBodyBytes = 1 << 20;
    // Receives the body in pieces as they arrive; false ends the exchange (3).
    std::function<bool(const char* data, size_t size)> onBody;
    // When given and set (from any thread), the exchange is abandoned: the
    // connection is closed within about a second and the outcome is that of
    // the stage reached, with cancelled set. Set before the start, nothing
    // is sent.
    const std::atomic<bool>* cancel = nullptr;
};

struct HttpOutcome {
    int code = -1;            // the stage, as above
    uint32_t status = 0;      // the last status line's code, 0 when none came
    std::string error;        // what went wrong, for the caller's last-error text
    bool cancelled = false;   // ended by the exchange's cancel flag
};

HttpOutcome PerformHttpExchange(const HttpExchange& exchange);

// The overall deadline of an exchange, in idle time-outs.
constexpr int kHttpDeadlineIdleTimes = 6;

// The user agent every request carries.
constexpr const char* kHttpUserAgent = "Quillon";

// True when text is a host name or dotted IPv4 address that may be put in a
// URL: letters, digits, '-', '.' only, not empty, at most 253 characters.
bool IsPlainHostName(const std::string& text);

// True when url is an absolute http URL that libcurl's URL parser accepts,
// with a plain host name (no user part, no port), a path, and no spaces or
// control bytes anywhere.
bool IsPlainHttpUrl(const std::string& url);

}  // namespace platform::net
