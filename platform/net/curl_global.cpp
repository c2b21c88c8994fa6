#include "curl_global.h"

#include <curl/curl.h>
#include <openssl/crypto.h>

#include <mutex>

namespace platform::net {

// The set-up runs once and is never undone: asynchronous sends may still be
// running while the process exits. For the same reason OpenSSL is told not
// to tear itself down in an exit handler under a running transfer; that
// request only counts when it is the first call into OpenSSL.
void EnsureCurlReady() {
    static std::once_flag once;
    std::call_once(once, [] {
        OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
        curl_global_init(CURL_GLOBAL_DEFAULT);
    });
}

}  // namespace platform::net
