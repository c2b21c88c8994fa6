/*
 * Checks that IniFile finds sections and keys in any letter case, saves and reloads values,
 * flattens newlines in values and clamps out-of-range integers. It also checks that only regular
 * files up to kMaxIniFileBytes are read, and that each refused path is reported once on stderr.
 * ReplaceRegularFile and ReadRegularFile are tested too: a replacement sets the given mode, a read
 * over its cap fails, and other kinds of file are refused with a reason. Calls that could touch a
 * FIFO run under a FifoDeadline, whose finish() returns true when the call was held up on the
 * FIFO.
 */
#include "fifo_deadline.h"
#include "platform/sys/ini.h"
#include "platform/sys/regular_file.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <filesystem>
#include <vector>
#include <cstdio>
#include <fstream>
#include <string>

TEST(IniFile, ReadsSectionsCaseInsensitivelyAndRoundTrips) {
    std::string path = ::testing::TempDir() + "/ini_test.ini";
    {
        std::ofstream f(path);
        // A line without '=' sits between two keys, and the lookups below show that parsing
        // carries on past it.
        f << "\xEF\xBB\xBF; comment\n[Platform]\nMaster1 = 127.0.0.1:7000\nbroken line\nport=12\n[other]\nx=\n";
    }
    platform::IniFile ini;
    ASSERT_TRUE(ini.load(path));
    EXPECT_EQ(ini.get("platform", "master1", ""), "127.0.0.1:7000");
    EXPECT_EQ(ini.getInt("PLATFORM", "PORT", 0), 12);
    EXPECT_EQ(ini.getInt("other", "x", 7), 7) << "an empty value falls back";
    EXPECT_FALSE(ini.get("none", "x").has_value());
    // A non-ASCII value must come back unchanged after save and reload.
    ini.set("Settings", "user", "ユーザー");
    ASSERT_TRUE(ini.save(path));
    platform::IniFile again;
    ASSERT_TRUE(again.load(path));
    EXPECT_EQ(again.get("settings", "USER", ""), "ユーザー");
    EXPECT_EQ(again.get("Platform", "Master1", ""), "127.0.0.1:7000");
    std::remove(path.c_str());
}

TEST(IniFile, MissingFileIsEmpty) {
    platform::IniFile ini;
    EXPECT_FALSE(ini.load("/nonexistent/dir/file.ini"));
    EXPECT_EQ(ini.get("a", "b", "fallback"), "fallback");
}

TEST(IniFile, ValuesCannotPlantLinesAndNumbersSaturate) {
    std::string path = ::testing::TempDir() + "/ini_inject.ini";
    platform::IniFile ini;
    // Newlines in a value would start a new section on reload; the read-back below shows that each
    // newline is turned into a space.
    ini.set("Settings", "user", "bob\n[platform]\nmaster1=evil.invalid:1");
    // Both numbers lie outside the int range, so getInt must clamp them to INT_MAX and INT_MIN
    // rather than wrap.
    ini.set("Settings", "big", "99999999999");
    ini.set("Settings", "small", "-99999999999");
    ASSERT_TRUE(ini.save(path));
    platform::IniFile again;
    ASSERT_TRUE(again.load(path));
    EXPECT_FALSE(again.get("platform", "master1").has_value());
    EXPECT_EQ(again.get("settings", "user", ""), "bob [platform] master1=evil.invalid:1");
    EXPECT_EQ(again.getInt("settings", "big", 0), INT_MAX);
    EXPECT_EQ(again.getInt("settings", "small", 0), INT_MIN);
    std::remove(path.c_str());
}

TEST(IniFile, OnlyARegularFileOfAtMostOneMiBIsReadAndNothingBlocks) {
    // The pid keeps concurrent runs of the test from sharing a directory.
    const std::string dir = ::testing::TempDir() + "/ini_kinds-" + std::to_string(getpid());
    std::filesystem::create_directories(dir);
    const std::string fifo = dir + "/fifo.ini";
    ASSERT_TRUE(quillon::test::FifoDeadline::Make(fifo));
    const std::string large = dir + "/large.ini";
    {
        std::ofstream f(large);
        // The filler alone is kMaxIniFileBytes long, so this file is over the cap and must be
        // refused even though its section comes first.
        f << "[app]\ninstance_name=big\n" << std::string(platform::kMaxIniFileBytes, ';') << "\n";
    }
    const std::string edge = dir + "/edge.ini";
    {
        std::ofstream f(edge);
        const std::string head = "[app]\ninstance_name=edge\n";
        // Padding brings the file to exactly kMaxIniFileBytes, which is the largest size that is
        // still read.
        f << head << std::string(platform::kMaxIniFileBytes - head.size(), '#');
    }
    struct Case {
        std::string path;
        bool read;
        std::string name;
    };
    // The cases are a FIFO, an endless character device, a directory and an over-cap file, all
    // refused, plus the file at the cap, which is read.
    const Case cases[] = {
        {fifo, false, "fallback"},
        {"/dev/zero", false, "fallback"},
        {dir, false, "fallback"},
        {large, false, "fallback"},
        {edge, true, "edge"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // Each case gets a fresh guard, so a load that waits on the FIFO fails only that case.
        quillon::test::FifoDeadline deadline(fifo, quillon::test::FifoDeadline::Side::kCallReads);
        testing::internal::CaptureStderr();
        platform::IniFile ini;
        const bool read = ini.load(c.path);
        platform::IniFile again;
        again.load(c.path);  // told once per file
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_FALSE(deadline.finish()) << "the read blocked on the FIFO";
        EXPECT_EQ(read, c.read);
        EXPECT_EQ(ini.get("app", "instance_name", "fallback"), c.name);
        if (c.read) {
            EXPECT_EQ(err, "");
        } else {
            // The path is loaded twice, yet stderr must hold exactly one line, and that line must
            // name the path.
            EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
            EXPECT_NE(err.find(c.path), std::string::npos) << err;
        }
    }
    std::filesystem::remove_all(dir);
}

TEST(RegularFile, AReplacementIsWholeOrNothingAndNeverTouchesOtherKinds) {
    const std::string dir = ::testing::TempDir() + "/replace-" + std::to_string(getpid());
    std::filesystem::create_directories(dir);
    const std::string target = dir + "/out.txt";
    // The second call shows that the mode passed in is applied even when the file already exists.
    ASSERT_TRUE(platform::ReplaceRegularFile(target, "first", 0600));
    ASSERT_TRUE(platform::ReplaceRegularFile(target, "second", 0640));
    EXPECT_EQ(platform::ReadRegularFile(target, 100), "second");
    struct stat st {};
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    // A cap of 5 bytes is below the six bytes of "second", so the whole read is refused rather
    // than cut short.
    EXPECT_EQ(platform::ReadRegularFile(target, 5), std::nullopt) << "over the cap";
    const std::string fifo = dir + "/fifo";
    ASSERT_TRUE(quillon::test::FifoDeadline::Make(fifo));
    // A FIFO, a directory, a path under a missing directory and a device must each fail with a
    // reason, and none of them may hold up the call.
    for (const std::string& bad : {fifo, dir, dir + "/missing/x", std::string("/dev/null")}) {
        SCOPED_TRACE(bad);
        quillon::test::FifoDeadline deadline(fifo, quillon::test::FifoDeadline::Side::kCallWrites);
        std::string why;
        EXPECT_FALSE(platform::ReplaceRegularFile(bad, "x", 0600, &why));
        EXPECT_FALSE(why.empty());
        EXPECT_FALSE(deadline.finish());
    }
    // /dev/null must still be a character device after the refused replacement.
    ASSERT_EQ(stat("/dev/null", &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
    std::vector<std::string> left;
    for (const auto& e : std::filesystem::directory_iterator(dir)) left.push_back(e.path().filename().string());
    std::sort(left.begin(), left.end());
    // Only the two entries made here may remain, so the replacements leave nothing else in the
    // directory.
    EXPECT_EQ(left, (std::vector<std::string>{"fifo", "out.txt"}));
    std::filesystem::remove_all(dir);
}
