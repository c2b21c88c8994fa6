// A real HTTP server on loopback for tests (http_test_server.py), answering
// by routes the test sets and recording every request byte for byte.
#pragma once

#include "python_server.h"

#include <memory>
#include <string>
#include <vector>

namespace quillon_test {

class HttpTestServer {
public:
    HttpTestServer();
    ~HttpTestServer();
    HttpTestServer(const HttpTestServer&) = delete;
    HttpTestServer& operator=(const HttpTestServer&) = delete;

    bool started() const { return port_ > 0; }
    int port() const { return port_; }

    // The routes, as a JSON object from path to behaviour (see the script);
    // they apply from the next request on.
    void setRoutes(const std::string& json);

    // Every request received so far, in order, as its bytes.
    std::vector<std::string> requests() const;
    // The parsed parts of request number i (0-based) when it was a
    // multipart form: the JSON text the server wrote, "" otherwise.
    std::string form(size_t i) const;
    // Whether the client of request number i (0-based) closed the connection
    // before its reply was sent whole.
    bool clientLeft(size_t i) const;

private:
    std::string dir_;
    std::unique_ptr<PythonServerProcess> process_;
    int port_ = 0;
};

}  // namespace quillon_test
