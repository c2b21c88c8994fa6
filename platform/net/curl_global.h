// libcurl's process-wide set-up, done once for every client of this module.
#pragma once

namespace platform::net {

// Initialises libcurl (and keeps OpenSSL's exit-time clean-up away from
// transfers that may still run when the process ends). Any thread, any
// number of times.
void EnsureCurlReady();

}  // namespace platform::net
