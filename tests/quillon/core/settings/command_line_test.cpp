// The camera switches of the command line, as a table of command lines.
#include "core/command_line.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Outcome of one parse: the flag returned, the three values, the connect-all state, and argv as it
// stands after parsing.
struct Parsed {
    bool loaded = false;
    std::string uid, acc, pwd;
    bool connectAll = false;
    std::vector<std::string> argvAfter;
};

// The arguments are held as std::strings that Parse owns, and argv points into them, so the parser
// may overwrite them in place. CONNECT_ALL is cleared first, so connectAll is true only when the
// parser set both that bit and m_bCmdLineDev to 1.
Parsed Parse(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    CSysSettings s;
    s.ctrl_bit = s.ctrl_bit & ~CTRL_BIT_CONNECT_ALL;
    Parsed p;
    p.loaded = ParseCommandLineCamera(static_cast<int>(argv.size()), argv.data(), s);
    p.uid = s.m_csCmdUID.toStdString();
    p.acc = s.m_csCmdACC.toStdString();
    p.pwd = s.m_csCmdPWD.toStdString();
    p.connectAll = (s.ctrl_bit & CTRL_BIT_CONNECT_ALL) && s.m_bCmdLineDev == 1;
    for (char* a : argv) p.argvAfter.emplace_back(a);
    return p;
}

}  // namespace

TEST(CommandLineCamera, Table) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        bool loaded;
        const char *uid, *acc, *pwd;
    } cases[] = {
        {"dashes", {"/usr/bin/quillon", "-UID:ABCD1234", "-ACC:admin", "-PWD:secret"}, true, "ABCD1234", "admin", "secret"},
        {"slashes, any case, any separator", {"q", "/uid=ab", "/Acc admin", "/pWd_x"}, true, "ab", "admin", "x"},
        {"blanks trimmed", {"q", "-UID:  ab  ", "-ACC: a", "-PWD:p "}, true, "ab", "a", "p"},
        {"a later switch replaces", {"q", "-UID:one-UID:two", "-ACC:a", "-PWD:p"}, true, "two", "a", "p"},
        {"two of three", {"q", "-UID:ab", "-ACC:a", "-XYZ:p"}, false, "ab", "a", ""},
        {"an empty value", {"q", "-UID:ab", "-ACC:a", "-PWD:"}, false, "ab", "a", ""},
        {"only two arguments", {"q", "-UID:ab", "-ACC:a"}, false, "", "", ""},
        {"four arguments", {"q", "-UID:ab", "-ACC:a", "-PWD:p", "-X"}, false, "", "", ""},
        {"the program path is not read", {"/srv/pwd_vault/-PWD:x/quillon", "-UID:ab", "-ACC:a", "-ZZZ"}, false, "ab", "a", ""},
        {"a value cannot hold a dash", {"q", "-UID:ab-cd", "-ACC:a", "-PWD:p"}, true, "ab", "a", "p"},
    };
    // Anything is read only when argc is exactly 4, and argv[0] is never scanned. A switch starts
    // with - or /, its name matches in any case, and any one character separates name and value.
    // Values are trimmed and end at a dash. A later switch replaces an earlier one. The flag is
    // set only when all three values are non-empty, but partial values are still stored.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Parsed p = Parse(c.args);
        EXPECT_EQ(p.loaded, c.loaded);
        // The connect-all state must follow the result exactly.
        EXPECT_EQ(p.connectAll, c.loaded);
        EXPECT_EQ(p.uid, c.uid);
        EXPECT_EQ(p.acc, c.acc);
        EXPECT_EQ(p.pwd, c.pwd);
    }
}

TEST(CommandLineCamera, ThePasswordIsOverwrittenInArgv) {
    const Parsed p = Parse({"q", "-UID:ab", "-ACC:a", "-PWD:hunter2"});
    ASSERT_TRUE(p.loaded);
    EXPECT_EQ(p.pwd, "hunter2");
    // After the password is read, its text is no longer in argv[3], while the UID argument stays
    // untouched.
    EXPECT_EQ(p.argvAfter[3].find("hunter2"), std::string::npos) << p.argvAfter[3];
    EXPECT_EQ(p.argvAfter[1], "-UID:ab");
}
