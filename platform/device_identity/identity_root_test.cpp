#include "device_identity/identity_root.hpp"

#include "test_buses/temp_dir.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace device_identity {
namespace {

namespace fs = std::filesystem;

TEST(IdentityRoot, IsChosenByTheVariableThenTheSystemFolderThenTheDataFolder)
{
    test_buses::TempDir dir("identity_root");
    const fs::path set_up = dir.path() / "set-up";      // holds a "device" folder
    const fs::path file_only = dir.path() / "file";     // "device" is a regular file
    const fs::path bare = dir.path() / "bare";          // no "device" at all
    fs::create_directories(set_up / "device");
    test_buses::write_file(file_only / "device", "not a folder");
    fs::create_directories(bare);
    const fs::path data = dir.path() / "data";

    struct Case {
        const char* name;
        std::optional<std::string_view> variable;
        fs::path system;
        std::optional<fs::path> data_dir;
        fs::path expected;
    };
    const Case cases[] = {
        {"an absolute variable", "/srv/identity", set_up, data, "/srv/identity"},
        {"a relative variable stays relative", "rel/identity", set_up, data, "rel/identity"},
        {"an empty variable counts as unset", "", set_up, data, set_up},
        {"the system folder when it holds a device folder", std::nullopt, set_up, data, set_up},
        {"a regular file named device does not count", std::nullopt, file_only, data, data / "vorn"},
        {"the data folder otherwise", std::nullopt, bare, data, data / "vorn"},
        {"without a data folder, relative to the working directory", std::nullopt, bare, std::nullopt,
         fs::path(".local/share/vorn")},
        {"an empty variable and no data folder", "", bare, std::nullopt, fs::path(".local/share/vorn")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(identity_root_from({.variable = c.variable, .system_root = c.system, .data_dir = c.data_dir}),
                  c.expected)
            << c.name;
    }
}

TEST(IdentityRoot, ReadsTheVariableOfThisProcess)
{
    const char* old = std::getenv("VORN_IDENTITY_ROOT");
    const std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
    ::setenv("VORN_IDENTITY_ROOT", "/tmp/some-identity-root", 1);
    EXPECT_EQ(identity_root(), fs::path("/tmp/some-identity-root"));
    ::setenv("VORN_IDENTITY_ROOT", "", 1);
    EXPECT_NE(identity_root(), fs::path(""));
    if (saved) {
        ::setenv("VORN_IDENTITY_ROOT", saved->c_str(), 1);
    } else {
        ::unsetenv("VORN_IDENTITY_ROOT");
    }
}

}  // namespace
}  // namespace device_identity
