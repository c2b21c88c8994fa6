// The exported interface of libhalbrisk.so: exactly the names of the export
// table (the session family defines its part of them), constant answers
// that need no session, and NULL handles everywhere.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "halbrisk/halbrisk.h"

namespace {

// Reads the table as lines of an ordinal followed by a name. A line whose first two fields do not
// parse that way, such as a blank line, is skipped. A name listed twice counts once, and a missing
// file gives an empty set, which then fails the size check.
std::set<std::string> exportTable() {
    std::set<std::string> names;
    std::ifstream in(HALBRISK_EXPORTS_TXT);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream ls(line);
        int ordinal;
        std::string name;
        if (ls >> ordinal >> name) names.insert(name);
    }
    return names;
}

// Runs nm on the library in POSIX format, one symbol per line as name, type, value and size. Only
// T, W, D and B symbols count. A version suffix is cut at the first @, so apiConnect@@HALBRISK_2
// becomes apiConnect. If nm cannot be started, the set stays empty and the caller's non-empty
// assertion fails.
std::set<std::string> definedDynamicSymbols() {
    std::set<std::string> names;
    std::string cmd = std::string("nm -D --defined-only --format=posix '") + HALBRISK_SO + "'";
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return names;
    char buf[512];
    while (fgets(buf, sizeof buf, p)) {
        std::istringstream ls(buf);
        std::string name, kind;
        ls >> name >> kind;
        if (kind == "T" || kind == "W" || kind == "D" || kind == "B") {
            auto at = name.find('@');
            names.insert(name.substr(0, at));
        }
    }
    pclose(p);
    return names;
}

}  // namespace

TEST(Exports, OnlyNamesOfTheExportTableAndEverySessionFunction) {
    const auto table = exportTable();
    // The table must hold exactly 62 distinct names, so a dropped or repeated line fails here
    // before any symbol comparison.
    ASSERT_EQ(table.size(), 62u);
    const auto defined = definedDynamicSymbols();
    ASSERT_FALSE(defined.empty());
    for (const auto& name : defined) {
        if (name == "HALBRISK_2") continue;  // the version node
        EXPECT_TRUE(table.count(name)) << name << " is exported but not in the table";
    }
    // Callers find every name of the table, those that do nothing too
    // (avcodec_register_all).
    for (const auto& name : table) EXPECT_TRUE(defined.count(name)) << name << " is in the table but not exported";
    // The session family's ordinals 1-30, 44-50 and 62, less the codec and
    // decoder names that other parts define.
    const char* session[] = {
        "apiGetNIMBVer", "apiGetVersion", "apiCreateObj", "apiReleaseObj", "apiSetConnInfo",
        "apiConnect", "apiDisconnect", "apiRegCB_OnAVFrame", "apiRegCB_OnStatus",
        "apiRegCB_OnRecvIOCtrl", "apiStartVideo", "apiStopVideo", "apiStartAudio", "apiStopAudio",
        "apiStartSpeak", "apiStopSpeak", "apiSendIOCtrl", "apiGetUID", "apiGetObjInfo",
        "apiGetLanObj", "apiBeginDisconnect", "apiStartRecording", "apiStopRecording",
        "apiStartPlayback", "apiStopPlayback", "apiStartEventRecording", "apiStopEventRecording",
        "apiGetRecFileLength", "apiSetRecFileMaxTime", "apiGetRecFileMaxTime", "apiDisconnect2",
        "apiStartAudioEventRecording", "apiStartAudioPlayback", "apiStartAudioRecording",
        "apiStopAudioEventRecording", "apiStopAudioPlayback", "apiStopAudioRecording",
        "apiRegCB_OnRecWrite"};
    // Each name is checked separately, so every missing session function is reported, not only the
    // first.
    for (const char* name : session) EXPECT_TRUE(defined.count(name)) << name << " missing";
}

TEST(Exports, NullHandleIsANoOpEverywhere) {
    EXPECT_EQ(apiGetVersion(), 0x20006u);
    EXPECT_EQ(apiConnect(nullptr, 0), -1);
    EXPECT_EQ(apiDisconnect(nullptr, 1), -1);
    EXPECT_EQ(apiDisconnect2(nullptr), -1);
    // A zero budget with no callback and no user value, so only the null handle is under test.
    tagDisconnParam p{0, nullptr, 0};
    EXPECT_EQ(apiBeginDisconnect(nullptr, 1, &p), -1);
    EXPECT_EQ(apiSendIOCtrl(nullptr, 0x100, nullptr, 0), -1);
    EXPECT_EQ(apiGetUID(nullptr), nullptr);
    EXPECT_EQ(apiStartVideo(nullptr), -1);
    EXPECT_EQ(apiStartAudio(nullptr), -1);
    EXPECT_EQ(apiStartSpeak(nullptr, -1), -1);
    EXPECT_EQ(apiGetRecFileLength(nullptr, "x"), 0u);
    // The sentinel 77 shows that a query on a null handle writes nothing to its output.
    int32_t sid = 77;
    apiGetObjInfo(nullptr, HB_INFO_SESSION_ID, &sid);
    EXPECT_EQ(sid, 77);
    // These calls return nothing, so they pass as long as none of them dereferences the null
    // handle or the null arguments.
    apiSetConnInfo(nullptr, 1, "a", "b", "c", -1);
    apiRegCB_OnStatus(nullptr, nullptr, nullptr);
    apiRegCB_OnAVFrame(nullptr, nullptr, nullptr);
    apiRegCB_OnRecvIOCtrl(nullptr, nullptr, nullptr);
    apiRegCB_OnRecWrite(nullptr, nullptr, nullptr);
    apiReleaseObj(nullptr);
    HB_HANDLE none = nullptr;
    // Release must accept both a null pointer and a pointer to a null handle.
    apiReleaseObj(&none);
    apiGetNIMBVer(nullptr, 2);
}
