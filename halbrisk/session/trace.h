// The library's trace: diagnostic texts that no caller sees. The library
// writes no log; its texts are discarded unless a sink is installed (the
// tests install one to read them).
#pragma once

#include <functional>
#include <string>

namespace halbrisk {

void trace(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Installs the sink that receives every text from now on (an empty function
// removes it). Returns the sink it replaces.
using TraceSink = std::function<void(const std::string&)>;
TraceSink setTraceSink(TraceSink sink);

}  // namespace halbrisk
