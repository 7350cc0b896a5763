// The system platform's own readers: users from passwd and group files, applications from desktop entries, local
// models from the model manager, workspaces from the desktop's state file and the relay configuration.
#include "actions/catalogue/platform.hpp"

#include "actions/catalogue/testing/fake_platform.hpp"
#include "cmd_runner/cmd_runner.hpp"
#include "model_providers/model_providers.hpp"
#include "relay_config/relay_config.hpp"
#include "system_ops/testing/fake_tools.hpp"
#include "test_buses/environment.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stop_token>
#include <string_view>
#include <vector>

#include <fmt/format.h>

namespace settings::actions::catalogue {
namespace {

using testing::FakePlatform;
class FixtureFolder {
public:
    // mkdtemp rewrites the XXXXXX in place inside pattern's buffer, which is why it gets the
    // mutable data() of a local string.
    FixtureFolder()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "catalogue-XXXXXX").string();
        path_ = ::mkdtemp(pattern.data());
    }
    ~FixtureFolder() { std::filesystem::remove_all(path_); }
    // Copying is deleted so that two objects never remove_all the same folder.
    FixtureFolder(const FixtureFolder&) = delete;
    FixtureFolder& operator=(const FixtureFolder&) = delete;

    std::filesystem::path write(const std::string& name, const std::string& text) const
    {
        const auto file = path_ / name;
        // Parent directories are created so that names like "etc/passwd" work. The temporary
        // ofstream is closed at the end of the statement, so the file is complete before its path
        // is returned.
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file) << text;
        return file;
    }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

TEST(SystemPlatform, ListsSignInUsersWithTheirRolesAndAutomaticLogin)
{
    FixtureFolder dir;
    // Of these eight lines, only ada, alan and grace are expected in the result.
    dir.write("etc/passwd",
              "root:x:0:0:root:/root:/bin/bash\n"
              "daemon:x:1:1:daemon:/usr/sbin:/usr/sbin/nologin\n"
              "ada:x:1000:1000:Ada Lovelace,,,:/home/ada:/bin/bash\n"
              "alan:x:1001:27:Alan Turing:/home/alan:/bin/zsh\n"
              "svc:x:1002:1002::/var/svc:/bin/false\n"
              "broken line\n"
              "nobody:x:65534:65534:nobody:/nonexistent:/usr/sbin/nologin\n"
              "grace:x:1003:1003::/home/grace:/bin/bash\n");
    // wheel names ada and grace as members, and both are expected to be administrators.
    dir.write("etc/group", "sudo:x:27:\nwheel:x:10:ada,grace\n");
    // The autologin-user entry in this file is expected to mark alan with autologin.
    dir.write("etc/lightdm/lightdm.conf", "[Seat:*]\nautologin-user=alan\n");
    auto accounts = std::make_shared<system_ops::users::ShadowUsers>(
        cmd_runner::system_runner(),
        system_ops::users::ShadowUsers::Options{.prefix = dir.path(), .self = std::vector<std::string>{"grace"}});
    // The accounts service is current only until scoped is destroyed at the end of the test.
    system_ops::ScopedCurrent<system_ops::users::UsersService> scoped(accounts);
    SystemPlatform platform;
    auto users = platform.local_users();
    ASSERT_TRUE(users) << users.error();
    ASSERT_EQ(users->size(), 3U);
    EXPECT_EQ((*users)[0], (LocalUser{.name = "ada", .full_name = "Ada Lovelace", .admin = true}));
    // Only the groups' member lists make administrators: alan's primary group "sudo" does not.
    EXPECT_EQ((*users)[1], (LocalUser{.name = "alan", .full_name = "Alan Turing", .autologin = true}));
    // grace has an empty comment field, and her expected full name is her login name.
    EXPECT_EQ((*users)[2], (LocalUser{.name = "grace", .full_name = "grace", .admin = true, .signed_in = true}));

    // Without a passwd file, local_users is expected to fail rather than return an empty list.
    std::filesystem::remove(dir.path() / "etc/passwd");
    EXPECT_FALSE(platform.local_users());
}

TEST(SystemPlatform, ListsInstalledApplicationsFromDesktopEntries)
{
    FixtureFolder dir;
    dir.write("a/org.example.Viewer.desktop", "[Desktop Entry]\nType=Application\nName=Viewer\n");
    // The NoDisplay entry, the Link entry and the non-.desktop file are all expected to be absent
    // from the result.
    dir.write("a/org.example.Hidden.desktop", "[Desktop Entry]\nType=Application\nName=Hidden\nNoDisplay=true\n");
    dir.write("a/org.example.Link.desktop", "[Desktop Entry]\nType=Link\nName=Link\n");
    dir.write("a/notes.txt", "not an entry");
    // This entry has the same id as the one in a, and the expected name "Viewer" comes from a's
    // entry.
    dir.write("b/org.example.Viewer.desktop", "[Desktop Entry]\nType=Application\nName=Shadowed\n");
    // The Name under the [Desktop Action x] group must not replace the entry's own Name.
    dir.write("b/so.vorn.osk.desktop",
              "[Desktop Entry]\nType=Application\nName=Keyboard\n[Desktop Action x]\nName=Other\n");
    SystemPlatform::Options options;
    options.application_dirs = {(dir.path() / "a").string(), (dir.path() / "b").string(),
                                (dir.path() / "none").string()};
    SystemPlatform platform(options);
    EXPECT_EQ(platform.installed_apps(),
              (std::vector<AppEntry>{{"so.vorn.osk", "Keyboard"}, {"org.example.Viewer", "Viewer"}}));
}

// Only the system package of the service with a graphical entry point is the on-screen keyboard: a desktop entry of
// that name, an application of that id or a package without a graphical entry point is not.
TEST(SystemPlatform, TheOnScreenKeyboardIsItsSystemPackage)
{
    FixtureFolder dir;
    dir.write("apps/so.vorn.osk.desktop", "[Desktop Entry]\nType=Application\nName=Keyboard\n");
    dir.write("packages/so.vorn.osk/manifest.json",
              R"({"id":"so.vorn.osk","kind":"app","entrypoint":{"gui":"bin/osk"}})");
    dir.write("packages/osk-cli/manifest.json",
              R"({"id":"so.vorn.osk","kind":"service","entrypoint":{"cli":"bin/osk"}})");
    SystemPlatform::Options options;
    options.application_dirs = {(dir.path() / "apps").string()};
    options.package_roots = {(dir.path() / "packages").string()};
    // Only the desktop entry, an app-kind package and a service with a cli entry point exist here,
    // and none of them counts.
    EXPECT_FALSE(SystemPlatform(options).has_on_screen_keyboard());

    dir.write("packages/so.vorn.osk-service/manifest.json",
              R"({"id":"so.vorn.osk","kind":"service","entrypoint":{"gui":"bin/vorn-osk"}})");
    // A fresh SystemPlatform is built for each check, so it reads the package added just before.
    EXPECT_TRUE(SystemPlatform(options).has_on_screen_keyboard());
}

// FakeTools supplies tool() and dir_. The fake tools are placed under dir_/bin, as the later
// removal and PATH setting show.
class ModelManagerOnPath : public system_ops::testing::FakeTools {};

TEST_F(ModelManagerOnPath, LocalModelsAreTheManagersRecommendationAndInstalledModels)
{
    // These package fields are shared by the recommendation and by each model entry. Braces in the
    // formats are doubled for fmt.
    const std::string package = R"("description": "", "source": "", "license": "", "license_url": "",
                                   "download_bytes": 1, "installed_bytes": 2)";
    auto model = [&](const char* id, const char* phase) {
        return fmt::format(R"({{"package": {{"id": "{}", "name": "Model {}", "revision": "r-{}", {}}}, "phase": {}}})",
                           id, id, id, package, phase);
    };
    const std::string snapshot = fmt::format(
        R"({{"hardware": {{"fit": "good", "memory_gib": 32, "accelerator": "none", "reason": ""}},
            "recommendation": {{"id": "qwen", "name": "Qwen 7B", "revision": "r3", {}}},
            "models": [{}, {}, {}, {}, {}]}})",
        package, model("a", R"({"state": "downloading", "downloaded_bytes": 1, "total_bytes": 2})"),
        model("b", R"({"state": "installing", "message": "Verifying"})"),
        model("c", R"({"state": "ready", "running": true})"), model("d", R"({"state": "ready", "running": false})"),
        model("e", R"({"state": "error", "message": "broken"})"));
    tool("vorn-model-manager", {{"snapshot --format json", snapshot}});

    const auto objects = SystemPlatform().local_models();
    // The manager's recommendation becomes the only package.
    EXPECT_EQ(objects.packages, (std::vector<ModelPackage>{{"qwen", "Qwen 7B", "r3"}}));
    // Downloading and installing both map to Installing. Ready maps to Running or Stopped by its
    // running flag, and error maps to Failed.
    EXPECT_EQ(objects.models, (std::vector<LocalModel>{{"a", "Model a", "r-a", LocalModelState::Installing},
                                                       {"b", "Model b", "r-b", LocalModelState::Installing},
                                                       {"c", "Model c", "r-c", LocalModelState::Running},
                                                       {"d", "Model d", "r-d", LocalModelState::Stopped},
                                                       {"e", "Model e", "r-e", LocalModelState::Failed}}));
    EXPECT_TRUE(objects.may_install);

    // A manager that refuses, or none at all, lists nothing.
    tool("vorn-model-manager", {{"*", "", "not running", 1}});
    EXPECT_EQ(SystemPlatform().local_models(), LocalModelSnapshot{});
    // With the fake deleted and PATH limited to dir_/bin, no manager can be found at all.
    std::filesystem::remove(dir_ / "bin" / "vorn-model-manager");
    const test_buses::ScopedEnvironment only_bin({{"PATH", (dir_ / "bin").string()}});
    EXPECT_EQ(SystemPlatform().local_models(), LocalModelSnapshot{});
}

// The Devices & Sync section publishes the workspaces its page lists: the desktop's state file and what this
// device's relay configuration keeps.
TEST(SystemPlatform, ListsTheWorkspacesOfTheStateFileAndTheRelayConfiguration)
{
    FixtureFolder dir;
    // Pointing XDG_CONFIG_HOME into the fixture makes the state file read from
    // config/vorn/state.json.
    const test_buses::ScopedEnvironment env({{"XDG_CONFIG_HOME", (dir.path() / "config").string()}});
    dir.write("config/vorn/state.json", R"({"workspaces": [{"name": "Plans", "id": 6}, {"name": "Notes", "id": 4}]})");
    const auto relay = dir.write("relay.toml", "[[workspaces]]\nworkspace_id = 9\n");
    {
        relay_config::ScopedConfigPath scoped(relay);
        // The expected list is ordered by id. Workspace 9, known only to the relay configuration,
        // gets the label "Workspace 9".
        EXPECT_EQ(SystemPlatform().workspaces(),
                  (std::vector<Workspace>{{4, "Notes"}, {6, "Plans"}, {9, "Workspace 9"}}));
    }
    {
        // A missing relay configuration leaves only the state file's workspaces, with no error.
        relay_config::ScopedConfigPath scoped(dir.path() / "missing.toml");
        EXPECT_EQ(SystemPlatform().workspaces(), (std::vector<Workspace>{{4, "Notes"}, {6, "Plans"}}));
    }
}

// A query asked inside a stop scope (the snapshot's worker, which the application stops when it goes) ends within
// its long list once the scope's token is triggered, with an answer its caller drops: a thousand providers are not
// read to their end, nor the packages' manifests for the on-screen keyboard, nor the applications' kinds. Until then
// it reads them all.
TEST(SystemPlatform, AQueryCalledOffThroughItsStopScopeEndsWithinItsList)
{
    FixtureFolder dir;
    const test_buses::ScopedEnvironment env({{"XDG_CONFIG_HOME", (dir.path() / "config").string()}});
    model_providers::ProviderConfig config;
    for (int i = 0; i < 1'000; ++i) {
        auto provider = model_providers::ProviderProfile::hosted(model_providers::ProviderProtocol::Anthropic);
        provider.label = fmt::format("Provider {}", i);
        config.profiles.push_back(std::move(provider));
    }
    // The profiles are saved while XDG_CONFIG_HOME points into the fixture, so the platform reads
    // this long list.
    ASSERT_TRUE(config.save());
    // Fifty packages with a graphical entry point and one kind each give the kinds query a list to
    // walk.
    for (int i = 0; i < 50; ++i) {
        dir.write(
            fmt::format("packages/org.example.app{}/manifest.json", i),
            fmt::format(R"({{"name": "App {}", "entrypoint": {{"gui": "bin/app"}}, "kinds": ["mime:text/x-{}"]}})", i,
                        i));
    }
    // This service package makes the keyboard query answer true before the stop.
    dir.write("packages/so.vorn.osk-service/manifest.json",
              R"({"id":"so.vorn.osk","kind":"service","entrypoint":{"gui":"bin/vorn-osk"}})");
    SystemPlatform::Options options;
    options.application_dirs = {(dir.path() / "apps").string()};
    options.package_roots = {(dir.path() / "packages").string()};
    SystemPlatform platform(options);

    struct Query {
        std::string_view name;
        std::function<std::size_t()> listed;  // how much of its list the answer holds
    };
    const std::vector<Query> queries{
        {"providers", [&] { return platform.provider_profiles().size(); }},
        {"kinds", [&] { return platform.default_app_kinds().size(); }},
        {"on-screen keyboard", [&] { return std::size_t{platform.has_on_screen_keyboard()}; }},
    };
    std::stop_source stop;
    // The stop token applies to queries made while scope is alive, which is the rest of the test.
    const cmd_runner::StopScope scope(stop.get_token());
    for (const Query& query : queries) {
        // A nonzero answer first shows that the fixtures are read when no stop is requested.
        EXPECT_GT(query.listed(), 0U) << query.name;
    }
    stop.request_stop();
    for (const Query& query : queries) {
        // For the keyboard query, 0 means it answered false, since its bool was converted to a
        // size.
        EXPECT_EQ(query.listed(), 0U) << query.name << " called off";
    }
}

TEST(CurrentPlatform, IsReplacedForAScopeOnly)
{
    auto fake = std::make_shared<FakePlatform>();
    {
        ScopedPlatform scoped(fake);
        // Inside the block, current_platform hands back the very fake that was installed.
        EXPECT_EQ(current_platform(), fake);
    }
    EXPECT_NE(current_platform(), fake);
    // Once the scope ends, the current platform is a SystemPlatform again.
    EXPECT_NE(std::dynamic_pointer_cast<SystemPlatform>(current_platform()), nullptr);
}

}  // namespace
}  // namespace settings::actions::catalogue
