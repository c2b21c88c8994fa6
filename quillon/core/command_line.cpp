/*
 * Splits each argument at '-' and '/' and takes the first three characters of each piece as the
 * key and the text after one separator as the value. It then stores the three values and, when all
 * are present, marks the command-line camera.
 */
#include "core/command_line.h"

#include "core/string_funcs.h"

#include <cstring>

namespace {

// One piece of an argument between dashes and slashes: where its value
// starts and ends in the argument's bytes.
struct Piece {
    size_t begin = 0, end = 0;
};

}  // namespace

bool ParseCommandLineCamera(int argc, char** argv, CSysSettings& settings) {
    if (argc != 4 || !argv) return false;
    QString uid, acc, pwd;
    bool any = false;
    for (int a = 1; a < argc; ++a) {
        char* arg = argv[a];
        if (!arg) continue;
        const size_t len = std::strlen(arg);
        size_t start = 0;
        while (start < len) {
            // Example: "-UID:abc" gives an empty piece before the dash, then the piece "UID:abc",
            // whose value starts four bytes in, at "abc". A value ends at the next '-' or '/'.
            size_t end = start;
            while (end < len && arg[end] != '-' && arg[end] != '/') ++end;
            if (end - start >= 3) {
                const std::string key(arg + start, 3);
                QString* target = nullptr;
                if (strncasecmp(key.c_str(), "UID", 3) == 0) target = &uid;
                else if (strncasecmp(key.c_str(), "ACC", 3) == 0) target = &acc;
                else if (strncasecmp(key.c_str(), "PWD", 3) == 0) target = &pwd;
                if (target) {
                    any = true;
                    // The min turns a bare "UID" with no separator into an empty value.
                    const size_t valueStart = std::min(start + 4, end);
                    QString value;
                    const std::string bytes(arg + valueStart, end - valueStart);
                    BSTRFromCStrU(CP_ACP, bytes.c_str(), value);
                    *target = value.trimmed();
                    if (target == &pwd) std::memset(arg + valueStart, '*', end - valueStart);
                }
            }
            start = end + 1;
        }
    }
    if (!any) return false;
    settings.SetText(&CSysSettings::m_csCmdUID, uid);
    settings.SetText(&CSysSettings::m_csCmdACC, acc);
    settings.SetText(&CSysSettings::m_csCmdPWD, pwd);
    // The texts are stored even when one of them is empty; only the connect bit and m_bCmdLineDev
    // wait for all three.
    if (uid.isEmpty() || acc.isEmpty() || pwd.isEmpty()) return false;
    settings.ctrl_bit = settings.ctrl_bit | CTRL_BIT_CONNECT_ALL;
    settings.m_bCmdLineDev = 1;
    return true;
}
