// The INI store on arbitrary files: load, read every kind of value, write
// it back and load that again, which must give the same values.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/sys/ini.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string path = "/tmp/ini_fuzz_" + std::to_string(getpid()) + ".ini";
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);
    platform::IniFile ini;
    ini.load(path);
    (void)ini.get("Settings", "user", "");
    (void)ini.getInt("NIMB", "Port", 0);
    std::string value(reinterpret_cast<const char*>(data), size > 64 ? 64 : size);
    ini.set("Fuzz", "key", value);
    if (!ini.save(path)) return 0;
    platform::IniFile again;
    again.load(path);
    // A plain value comes back as it was set.
    bool plain = value.find_first_of(std::string("\r\n\0", 3)) == std::string::npos && !value.empty() &&
                 value.front() != ' ' && value.back() != ' ' && value.front() != '\t' && value.back() != '\t';
    if (plain && again.get("Fuzz", "key", "<none>") != value) __builtin_trap();
    return 0;
}
