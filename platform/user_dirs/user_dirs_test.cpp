/*
 * Checks each XDG lookup against set, empty, relative and unset variables. Each test changes the
 * environment through a single ScopedEnvironment, so every variable is put back when the test
 * ends.
 */
#include "user_dirs/user_dirs.hpp"

#include "test_buses/environment.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace {

using test_buses::ScopedEnvironment;

struct Case {
    std::optional<std::string> xdg_config;
    std::optional<std::string> home;
    // none: no folder can be found from this environment.
    std::optional<std::string> expected;
};

TEST(UserDirs, ConfigDirFollowsXdgThenHome)
{
    const Case cases[] = {
        {"/xdg/config", "/home/ana", "/xdg/config"},
        {"relative/config", "/home/ana", "/home/ana/.config"},  // a relative XDG path is ignored
        {"", "/home/ana", "/home/ana/.config"},
        {std::nullopt, "/home/ana", "/home/ana/.config"},
        {std::nullopt, "relative-home", std::nullopt},
        {std::nullopt, std::nullopt, std::nullopt},
        {"", "", std::nullopt},
    };
    // One scope serves all the cases: each iteration overwrites both variables, and nullopt unsets
    // a variable, so no case depends on the one before it.
    ScopedEnvironment env;
    for (const auto& c : cases) {
        env.set("XDG_CONFIG_HOME", c.xdg_config);
        env.set("HOME", c.home);
        const auto dir = user_dirs::config_dir();
        // ASSERT and not EXPECT, because *c.expected below needs both sides to agree on whether
        // there is a value.
        ASSERT_EQ(dir.has_value(), c.expected.has_value()) << c.xdg_config.value_or("<unset>");
        if (dir) {
            EXPECT_EQ(dir->string(), *c.expected);
        }
    }
}

TEST(UserDirs, DataDirFollowsXdgThenHome)
{
    ScopedEnvironment env({{"XDG_DATA_HOME", "/xdg/data"}});
    EXPECT_EQ(user_dirs::data_dir()->string(), "/xdg/data");
    // Unsetting only XDG_DATA_HOME switches to the HOME fallback.
    env.unset("XDG_DATA_HOME");
    env.set("HOME", "/home/ana");
    EXPECT_EQ(user_dirs::data_dir()->string(), "/home/ana/.local/share");
}

TEST(UserDirs, StateDirFollowsXdgThenHome)
{
    ScopedEnvironment env({{"XDG_STATE_HOME", "/xdg/state"}});
    EXPECT_EQ(user_dirs::state_dir()->string(), "/xdg/state");
    // A relative XDG_STATE_HOME counts as unset, so HOME is used.
    env.set("XDG_STATE_HOME", "state");
    env.set("HOME", "/home/ana");
    EXPECT_EQ(user_dirs::state_dir()->string(), "/home/ana/.local/state");
}

// The data folders in search order: the user's first, then the system's, each once, relative entries and a relative
// HOME ignored, the default system folders when XDG_DATA_DIRS says none.
TEST(UserDirs, DataDirsPutTheUsersFirstAndEachOnce)
{
    struct DataCase {
        std::optional<std::string> data_home;
        std::optional<std::string> home;
        std::optional<std::string> data_dirs;
        std::vector<std::string> expected;
    };
    // In the third case, /opt/share is kept, the empty and "relative" entries are skipped and
    // /usr/share is kept; the second /opt/share and /xdg/data, already there from XDG_DATA_HOME,
    // are dropped.
    const DataCase cases[] = {
        {"/xdg/data", "/home/ana", std::nullopt, {"/xdg/data/sounds", "/usr/local/share/sounds", "/usr/share/sounds"}},
        {std::nullopt,
         "/home/ana",
         "",
         {"/home/ana/.local/share/sounds", "/usr/local/share/sounds", "/usr/share/sounds"}},
        {"/xdg/data",
         "/home/ana",
         "/opt/share::relative:/usr/share:/opt/share:/xdg/data",
         {"/xdg/data/sounds", "/opt/share/sounds", "/usr/share/sounds"}},
        {std::nullopt, "relative-home", "/usr/share", {"/usr/share/sounds"}},
        {std::nullopt, std::nullopt, "/usr/share/:/usr/share", {"/usr/share/sounds"}},
    };
    ScopedEnvironment env;
    for (const auto& c : cases) {
        env.set("XDG_DATA_HOME", c.data_home);
        env.set("HOME", c.home);
        env.set("XDG_DATA_DIRS", c.data_dirs);
        std::vector<std::string> dirs;
        for (const auto& dir : user_dirs::data_dirs("sounds")) {
            dirs.push_back(dir.string());
        }
        EXPECT_EQ(dirs, c.expected) << c.data_dirs.value_or("<unset>");
    }
    env.set("XDG_DATA_HOME", "/xdg/data");
    env.set("XDG_DATA_DIRS", "/usr/share");
    // With no argument, `below` is empty, so the base folders themselves are returned.
    EXPECT_EQ(user_dirs::data_dirs(), (std::vector<std::filesystem::path>{"/xdg/data", "/usr/share"}));
}

TEST(UserDirs, RuntimeDirIsOnlyTheAbsoluteXdgRuntimeDir)
{
    // HOME is set to show that runtime_dir never falls back to a folder under it.
    ScopedEnvironment env({{"HOME", "/home/ana"}, {"XDG_RUNTIME_DIR", "/run/user/1000"}});
    EXPECT_EQ(user_dirs::runtime_dir()->string(), "/run/user/1000");
    env.set("XDG_RUNTIME_DIR", "run/user/1000");
    EXPECT_FALSE(user_dirs::runtime_dir());
    env.unset("XDG_RUNTIME_DIR");
    EXPECT_FALSE(user_dirs::runtime_dir());  // no folder under HOME stands in for it
}

}  // namespace
