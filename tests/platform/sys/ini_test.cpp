#include "platform/sys/ini.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <fstream>
#include <string>

TEST(IniFile, ReadsSectionsCaseInsensitivelyAndRoundTrips) {
    std::string path = ::testing::TempDir() + "/ini_test.ini";
    {
        std::ofstream f(path);
        f << "\xEF\xBB\xBF; comment\n[Platform]\nMaster1 = 127.0.0.1:7000\nbroken line\nport=12\n[other]\nx=\n";
    }
    platform::IniFile ini;
    ASSERT_TRUE(ini.load(path));
    EXPECT_EQ(ini.get("platform", "master1", ""), "127.0.0.1:7000");
    EXPECT_EQ(ini.getInt("PLATFORM", "PORT", 0), 12);
    EXPECT_EQ(ini.getInt("other", "x", 7), 7) << "an empty value falls back";
    EXPECT_FALSE(ini.get("none", "x").has_value());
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
    ini.set("Settings", "user", "bob\n[platform]\nmaster1=evil.invalid:1");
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
