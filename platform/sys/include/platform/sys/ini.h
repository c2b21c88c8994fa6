// INI files: the deployment configuration and the private profile. Sections
// and keys are matched without regard to ASCII case, as profile files are.
// Values are UTF-8 text; lines are "key=value", "[section]", or comments
// starting with ';' or '#'.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>

namespace platform {

// A larger file is not read.
constexpr size_t kMaxIniFileBytes = 1024 * 1024;

class IniFile {
public:
    // Reads path; a missing file gives an empty store (false), a present
    // one is parsed (true). Malformed lines are skipped. A file that is not
    // a regular file (a FIFO, a device), larger than kMaxIniFileBytes or
    // unreadable gives an empty store too (false), with one line on stderr
    // per path and process.
    bool load(const std::string& path);
    // Writes atomically (temporary file, then rename). False on failure.
    bool save(const std::string& path) const;

    std::optional<std::string> get(const std::string& section, const std::string& key) const;
    std::string get(const std::string& section, const std::string& key, const std::string& fallback) const;
    int getInt(const std::string& section, const std::string& key, int fallback) const;
    void set(const std::string& section, const std::string& key, const std::string& value);

private:
    static std::string fold(const std::string& s);
    // folded section -> folded key -> (key as written, value)
    std::map<std::string, std::map<std::string, std::pair<std::string, std::string>>> data_;
    std::map<std::string, std::string> sectionNames_;
};

// The deployment configuration file: $QUILLON_CONFIG when set, otherwise
// quillon.ini beside the running program.
std::string DeploymentConfigPath();

}  // namespace platform
