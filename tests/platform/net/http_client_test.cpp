// The HTTP client's own checks: what it refuses before any connection, the
// exact header block it sends, its cancel, and how replies that never end
// are ended.
#include "http_test_server.h"
#include "platform/net/http_client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <iterator>
#include <thread>

using platform::net::HttpExchange;
using platform::net::PerformHttpExchange;

// A usable URL is plain http with no port, no user part and a path after the host, and the path
// holds no space or tab. A bracketed IPv6 host and an underscore in the host are refused.
TEST(HttpClient, UrlsAndHostsThatMayBeUsed) {
    struct Case {
        const char* url;
        bool ok;
    } cases[] = {
        {"http://127.0.0.1/x", true},         {"http://update.example.invalid/a/b.bin", true},
        {"http://127.0.0.1", false},          {"http://127.0.0.1/", false},
        {"http://127.0.0.1:8080/x", false},   {"http://u:p@127.0.0.1/x", false},
        {"https://127.0.0.1/x", false},       {"ftp://127.0.0.1/x", false},
        {"http://127.0.0.1/a b", false},      {"http://127.0.0.1/a\tb", false},
        {"http://[::1]/x", false},            {"http://exa_mple/x", false},
    };
    for (const Case& c : cases) EXPECT_EQ(platform::net::IsPlainHttpUrl(c.url), c.ok) << c.url;
    // Host names that are empty or hold a space, a port, a slash or a line break are refused.
    for (const char* host : {"", "a b", "a:1", "a/b", "a\r\nb"}) EXPECT_FALSE(platform::net::IsPlainHostName(host)) << host;
}

TEST(HttpClient, RefusesBeforeConnectingAndSendsOnlyTheCallersLines) {
    quillon_test::HttpTestServer server;
    ASSERT_TRUE(server.started());
    server.setRoutes(R"({"/p": {"body": "ok"}})");
    HttpExchange x;
    x.host = "127.0.0.1";
    x.port = static_cast<uint16_t>(server.port());
    x.target = "/p";
    // A header line holding CR LF is refused with code -1 before any connection, as is a target
    // without a leading slash; the server's empty request list shows nothing was sent.
    x.headerLines = {"X-One: 1", "X-Two: 2\r\nInjected: yes"};
    EXPECT_EQ(PerformHttpExchange(x).code, -1);
    x.headerLines = {"X-One: 1"};
    x.target = "p";
    EXPECT_EQ(PerformHttpExchange(x).code, -1);
    EXPECT_TRUE(server.requests().empty());

    x.target = "/p";
    x.post = true;
    x.body = std::string(2 << 20, 'b');  // large enough for libcurl to want Expect: 100-continue
    // The caller's Content-Length is sent as given: 2 << 20 is 2097152 bytes.
    x.headerLines = {"X-One: 1", "Content-Length: " + std::to_string(x.body.size())};
    std::string reply;
    x.onBody = [&](const char* d, size_t n) {
        reply.append(d, n);
        return true;
    };
    EXPECT_EQ(PerformHttpExchange(x).code, 0);
    EXPECT_EQ(reply, "ok");
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    // The header block must be exactly the request line, Host with its port, the client's
    // User-Agent and the caller's lines in order, with no Expect or any other added header.
    EXPECT_EQ(requests[0].substr(0, requests[0].find("\r\n\r\n") + 4),
              "POST /p HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.port()) +
                  "\r\nUser-Agent: Quillon\r\nX-One: 1\r\nContent-Length: 2097152\r\n\r\n");
}

// A cancel from another thread ends the exchange within about a second,
// whether bytes are still moving or the server has fallen silent, and the
// server sees the connection closed; a cancel set before the start sends
// nothing.
TEST(HttpClient, ACancelFromAnotherThreadEndsTheExchangePromptly) {
    quillon_test::HttpTestServer server;
    ASSERT_TRUE(server.started());
    // /slow sends a 20000-byte body with trickle_ms pauses between pieces; /silent sends nothing
    // at all.
    server.setRoutes(R"({"/slow": {"body_size": 20000, "trickle_ms": 100}, "/silent": {"silent": true}})");
    // cancel starts true, so the first exchange ends with code -1 and no request reaches the
    // server.
    std::atomic<bool> cancel{true};
    HttpExchange x;
    x.host = "127.0.0.1";
    x.port = static_cast<uint16_t>(server.port());
    x.cancel = &cancel;
    x.target = "/slow";
    platform::net::HttpOutcome o = PerformHttpExchange(x);
    EXPECT_EQ(o.code, -1);
    EXPECT_TRUE(o.cancelled);
    EXPECT_TRUE(server.requests().empty());

    // /slow is expected to end at stage 3, with body bytes flowing; /silent at -1, since the
    // server never answers.
    struct Case {
        const char* target;
        int code;  // the stage reached when cancelled
    } cases[] = {{"/slow", 3}, {"/silent", -1}};
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.target);
        cancel = false;
        x.target = c.target;
        // A 60 s idle time-out cannot be what ends an exchange inside the 3 s checked below.
        x.idleTimeoutMs = 60000;
        std::atomic<size_t> received{0};
        x.onBody = [&](const char*, size_t n) {
            received += n;
            return true;
        };
        std::atomic<bool> done{false};
        std::thread exchange([&] {
            o = PerformHttpExchange(x);
            done = true;
        });
        // Cancelled once the exchange is under way: body bytes came, or the
        // server has the request.
        const auto underWay = [&] { return received > 0 || server.requests().size() > i; };
        const auto start = std::chrono::steady_clock::now();
        while (!underWay() && std::chrono::steady_clock::now() - start < std::chrono::seconds(10))
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_TRUE(underWay());
        EXPECT_FALSE(done) << "still running when cancelled";
        const auto cancelledAt = std::chrono::steady_clock::now();
        cancel = true;
        exchange.join();
        EXPECT_LT(std::chrono::steady_clock::now() - cancelledAt, std::chrono::seconds(3));
        EXPECT_EQ(o.code, c.code);
        EXPECT_TRUE(o.cancelled);
        EXPECT_EQ(o.error, "the exchange was cancelled");
        bool left = false;
        // Polls up to 5 s (500 × 10 ms) for the server to record connection i as closed.
        for (int wait = 0; wait < 500 && !left; ++wait) {
            left = server.clientLeft(i);
            if (!left) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_TRUE(left) << "the server saw the connection closed";
    }
}

// An error reply ends the exchange at its status line however much body
// follows; a 200 reply that trickles forever ends at the overall deadline
// although no idle time-out ever passes.
TEST(HttpClient, ErrorRepliesAreNotReadAndEveryExchangeEndsAtItsDeadline) {
    quillon_test::HttpTestServer server;
    ASSERT_TRUE(server.started());
    server.setRoutes(R"({"/missing": {"status": 404, "reason": "Not Found", "endless": true},
                         "/moved": {"status": 301, "headers": ["Location: /missing"], "endless": true},
                         "/trickle": {"endless": true, "trickle_ms": 50}})");
    HttpExchange x;
    x.host = "127.0.0.1";
    x.port = static_cast<uint16_t>(server.port());
    size_t delivered = 0;
    x.onBody = [&](const char*, size_t n) {
        delivered += n;
        return true;
    };

    struct Case {
        const char* target;
        int maxRedirects;
        uint32_t status;
        size_t requests;
    } cases[] = {{"/missing", 0, 404, 1}, {"/moved", 0, 301, 1}, {"/moved", 1, 404, 2}};
    // With no redirects allowed, a 301 ends the exchange. With one allowed, the client follows to
    // /missing, making two requests and ending at 404.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        x.target = c.target;
        x.maxRedirects = c.maxRedirects;
        x.idleTimeoutMs = 60000;  // neither time-out can be what ends it
        const size_t before = server.requests().size();
        const platform::net::HttpOutcome o = PerformHttpExchange(x);
        EXPECT_EQ(o.code, 1);
        EXPECT_EQ(o.status, c.status);
        EXPECT_EQ(o.error, "the server answered " + std::to_string(c.status));
        EXPECT_FALSE(o.cancelled);
        // onBody gets no byte from an error reply, though the server keeps sending.
        EXPECT_EQ(delivered, 0u);
        EXPECT_EQ(server.requests().size(), before + c.requests);
        bool left = false;
        for (int wait = 0; wait < 500 && !left; ++wait) {
            // This case's last request is at index before + requests - 1.
            left = server.clientLeft(before + c.requests - 1);
            if (!left) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_TRUE(left) << "the client closed the connection";
    }

    x.target = "/trickle";
    x.maxRedirects = 0;
    // /trickle sends a piece every 50 ms, so a 500 ms idle time-out never passes; only the overall
    // limit of 3000 ms ends it, with code 3.
    x.idleTimeoutMs = 500;
    const auto start = std::chrono::steady_clock::now();
    const platform::net::HttpOutcome o = PerformHttpExchange(x);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(o.code, 3);
    EXPECT_EQ(o.status, 200u);
    EXPECT_EQ(o.error, "no end after 3000 ms");
    EXPECT_GT(delivered, 0u);
    EXPECT_GE(took, std::chrono::milliseconds(3000));
    EXPECT_LT(took, std::chrono::seconds(30));
}
