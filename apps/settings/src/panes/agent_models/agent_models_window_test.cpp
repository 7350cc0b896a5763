// The Agent Models page in the real application window (headless):
// - on a machine without vorn-model-manager the page says, in its card, that the local model service is unavailable
//   and what to do, instead of showing a hardware summary or models it cannot know; and a compatible provider added
//   there through its action is listed with its actions bound and takes an API key that the page stores in the
//   vault, the typed key never reaching the accessibility tree; and with a damaged key store, "Save key" on one
//   provider keeps the store aside and every provider still without a key names the file that kept it, in this
//   window and the next, until a key is saved for it;
// - with a model manager of the test's own that holds an installation or the accelerator's setup until the test lets
//   it go, the card the request came from says it runs and its buttons wait, the page reads the manager's progress
//   meanwhile, and another model's request is carried out while the installation runs;
// - with 1,000 providers every one is listed (built as it comes into view) and acted on, and the program's end comes
//   at once while 8,000 are being listed.
#include "app/page_window_fixture.hpp"
#include "panes/agent_models/agent_models_pane.hpp"

#include "launch/launch.hpp"
#include "model_providers/model_providers.hpp"
#include "panes/preference_pane/pages_test_support.hpp"
#include "test_buses/patience.hpp"
#include "test_buses/temp_dir.hpp"
#include "test_buses/test_buses.hpp"
#include "vorn_model_gateway/vorn_model_gateway.hpp"
#include "vorn_ui/launch.hpp"
#include "vorn_ui/widgets.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

namespace settings::panes::agent_models {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// The page in the application's window; no desktop keyring (the vault keeps its key in an owner-only file of the
// private home).
class AgentModelsPageWindow : public app::testing::PageWindowTest {
protected:
    // `environment`: the variables the test changes, with DBUS_SESSION_BUS_ADDRESS unset among them.
    explicit AgentModelsPageWindow(std::initializer_list<page_workers::testing::ScopedEnvironment::Change> environment)
        : PageWindowTest(environment)
    {}

    // Opens the page from the sidebar, with the loop's pumps run by every frame, and waits until it has read the
    // service and the providers.
    void open_page()
    {
        start_loop(true);
        click_into_page("Agent Models", Section::AgentModels, {1280, 3600});
        ASSERT_TRUE(frames_until([&] {
            const auto* page = pane();
            return page != nullptr && page->model().loaded() && page->model().providers_loaded();
        })) << ::testing::PrintToString(lines());
    }

    [[nodiscard]] const AgentModelsPane* pane() const
    {
        return dynamic_cast<const AgentModelsPane*>(app::testing::find_widget(
            window->root(), [](const auto& w) { return w.widget_name() == "AgentModelsPane"; }));
    }

    void click(std::string_view text)
    {
        const auto bounds = window->find_text_bounds(text);
        ASSERT_TRUE(bounds) << text << ::testing::PrintToString(lines());
        window->click((bounds->x0 + bounds->x1) / 2, (bounds->y0 + bounds->y1) / 2);
    }

    // Whether the control shows and is disabled.
    [[nodiscard]] bool disabled(std::string_view id) const
    {
        const auto node = control(id);
        return node && std::ranges::count(node->value("states", nlohmann::ordered_json::array()), "disabled") > 0;
    }
};

class AgentModelsWindowTest : public AgentModelsPageWindow {
protected:
    AgentModelsWindowTest() : AgentModelsPageWindow({{"DBUS_SESSION_BUS_ADDRESS", std::nullopt}}) {}

    void SetUp() override
    {
        if (test_buses::have_program("vorn-model-manager")) {
            GTEST_SKIP() << "this machine has vorn-model-manager; the test is about one without it";
        }
    }
};

TEST_F(AgentModelsWindowTest, TheLocalModelServiceIsSaidToBeUnavailable)
{
    open_page();
    const AgentModelsPane& page = *pane();
    ASSERT_FALSE(page.model().service_available());
    ASSERT_TRUE(page.model().unavailable_reason().has_value());
    const auto access = lines();
    // Said once, in its card: what to do, and that the hosted providers remain; nothing at the page's top.
    EXPECT_EQ(std::ranges::count(access, std::string("heading Local model service unavailable")), 1);
    EXPECT_THAT(access, Contains("label Install or start vorn-model-manager to inspect hardware, install models, or "
                                 "manage local model lifecycle. Existing hosted providers remain available below."));
    EXPECT_THAT(access, Not(Contains(StartsWith("label Local models need the Vorn model manager"))));
    // What the manager's failure said goes to the log, not on screen.
    EXPECT_THAT(access, Not(Contains("label " + *page.model().unavailable_reason())));
    EXPECT_THAT(*page.model().unavailable_reason(), HasSubstr("vorn-model-manager"));
    // Never what only the service could say.
    for (const std::string_view claim :
         {"heading Recommended for this device", "label Hardware fit", "heading Models on this device",
          "button Set up on this device", "heading Accelerator support"}) {
        EXPECT_THAT(access, Not(Contains(StartsWith(std::string(claim))))) << claim;
    }
    EXPECT_THAT(access, Contains("heading Hosted and compatible providers"));
    EXPECT_THAT(access, Contains("button Add compatible API"));
}

TEST_F(AgentModelsWindowTest, ACompatibleProviderAddedHereKeepsItsKeyInTheVault)
{
    open_page();

    // "Add compatible API", as the user clicks it: the application adds the provider, the page lists it.
    click("Add compatible API");
    ASSERT_TRUE(frames_until([&] { return pane()->model().providers().providers.size() == 1; }))
        << ::testing::PrintToString(lines());
    const std::string id = pane()->model().providers().providers.front().profile.id;
    EXPECT_THAT(id, StartsWith("openai-compatible-"));
    ASSERT_TRUE(frames_until([&] { return has_line("button Save key"); })) << ::testing::PrintToString(lines());
    EXPECT_TRUE(has_line("label No API key stored."));
    // Its action buttons are bound once the section publishes the new provider.
    EXPECT_TRUE(frames_until([&] {
        const auto access = lines();
        return std::ranges::count(access, std::string("button Remove provider")) == 1 &&
               std::ranges::count(access, std::string("button Use Anthropic")) == 1;
    })) << ::testing::PrintToString(lines());

    constexpr std::string_view secret = "sk-window-0b7d51c2";
    ASSERT_TRUE(panes::testing::focus_control(*window, provider_control_id("api-key", id)));
    window->type(secret);
    window->frame();
    EXPECT_THAT(window->accessibility_json().dump(), Not(HasSubstr(secret)));

    click("Save key");
    ASSERT_TRUE(frames_until([&] { return has_line("label API key saved in the Vorn vault."); }))
        << ::testing::PrintToString(lines());
    EXPECT_TRUE(has_line("label API key is stored in the Vorn vault."));
    EXPECT_TRUE(has_line("button Replace key"));
    EXPECT_THAT(window->accessibility_json().dump(), Not(HasSubstr(secret)));

    const auto keys = vorn_model_gateway::ApiKeyStore::for_user();
    ASSERT_TRUE(keys.has_value()) << keys.error().message;
    const auto stored = keys->api_key(id);
    ASSERT_TRUE(stored.has_value()) << stored.error().message;
    ASSERT_TRUE(stored->has_value());
    EXPECT_EQ(stored->value().view(), secret);
    EXPECT_EQ(model_providers::ProviderConfig::load().profiles.size(), 1U);
}

// Two providers with keys in a store that can no longer be read; "Save key" on the first starts a new store and keeps
// the damaged one aside. The second's key may be in that file, unread: its row names the file instead of saying that
// no key is stored, in this window and in the next one, until a key is saved for it.
TEST_F(AgentModelsWindowTest, AProviderWhoseKeyWasKeptAsideNamesTheFileUntilAKeyIsSavedForIt)
{
    model_providers::ProviderConfig config;
    std::vector<std::string> ids;
    for (const auto protocol :
         {model_providers::ProviderProtocol::Anthropic, model_providers::ProviderProtocol::OpenAiCompatible}) {
        auto provider = model_providers::ProviderProfile::hosted(protocol);
        ids.push_back(provider.id);
        config.profiles.push_back(std::move(provider));
    }
    ASSERT_TRUE(config.save());
    const auto keys = vorn_model_gateway::ApiKeyStore::for_user();
    ASSERT_TRUE(keys.has_value()) << keys.error().message;
    ASSERT_TRUE(keys->set_api_key(ids[0], std::string("sk-first-7c1e")));
    ASSERT_TRUE(keys->set_api_key(ids[1], std::string("sk-second-93ad")));
    std::ofstream(keys->key_file(), std::ios::trunc) << std::string(32, 'x');  // no longer the store's key

    // What a provider's row says of its key; a screen reader hears it too.
    const auto caption = [&](const std::string& id) {
        const auto* text = dynamic_cast<const vorn_ui::Text*>(
            app::testing::find_widget(window->root(), [key = text_id("provider.key", id)](const vorn_ui::Widget& w) {
                return w.label() == std::optional<std::string_view>(key);
            }));
        if (text == nullptr) {
            return std::string("(not shown)");
        }
        return has_line("label " + text->text()) ? text->text() : "(not in the accessibility tree) " + text->text();
    };
    const auto saves_key = [&](const std::string& id, std::string_view secret) {
        ASSERT_TRUE(panes::testing::focus_control(*window, provider_control_id("api-key", id)));
        window->type(secret);
        click_control(provider_control_id("set-api-key", id));
        ASSERT_TRUE(frames_until([&] { return caption(id) == "API key is stored in the Vorn vault."; }))
            << ::testing::PrintToString(lines());
        EXPECT_THAT(window->accessibility_json().dump(), Not(HasSubstr(secret)));
    };
    constexpr std::string_view unreadable = "The API key store could not be read.";
    open_page();
    ASSERT_TRUE(frames_until([&] { return caption(ids[0]) == unreadable && caption(ids[1]) == unreadable; }))
        << ::testing::PrintToString(lines());

    saves_key(ids[0], "sk-first-new-5b20");
    // The file the save kept the damaged store in, as the folder holds it.
    std::vector<std::string> kept;
    for (const auto& entry : std::filesystem::directory_iterator(keys->directory())) {
        if (const auto name = entry.path().filename().string(); name.starts_with("api-keys.enc.damaged-")) {
            kept.push_back(name);
        }
    }
    ASSERT_EQ(kept.size(), 1U) << ::testing::PrintToString(kept);
    const std::string kept_aside = "The stored API key could not be read and was kept aside in " + kept[0] + ".";
    ASSERT_TRUE(frames_until([&] { return caption(ids[1]) == kept_aside; })) << ::testing::PrintToString(lines());
    EXPECT_FALSE(has_line("label No API key stored."));

    // A new window reads the same from the folder.
    close_page();
    open_page();
    ASSERT_TRUE(frames_until([&] { return caption(ids[1]) == kept_aside; })) << ::testing::PrintToString(lines());
    EXPECT_EQ(caption(ids[0]), "API key is stored in the Vorn vault.");
    EXPECT_FALSE(has_line("label No API key stored."));

    // Once a key is saved for it, the row says what it says of any stored key.
    saves_key(ids[1], "sk-second-new-e4f1");
    EXPECT_FALSE(has_line_with("kept aside")) << ::testing::PrintToString(lines());
    const auto second = keys->api_key(ids[1]);
    ASSERT_TRUE(second.has_value()) << second.error().message;
    ASSERT_TRUE(second->has_value());
    EXPECT_EQ(second->value().view(), "sk-second-new-e4f1");
}

// ---- A model manager that takes its time -------------------------------------------------------------------------

using Json = nlohmann::json;

Json snapshot_package(const std::string& id, const std::string& name, const std::string& revision)
{
    return {{"id", id},
            {"name", name},
            {"description", name + " for this device."},
            {"source", "https://models.vorn.example/" + id},
            {"revision", revision},
            {"license", "Apache-2.0"},
            {"license_url", "https://www.apache.org/licenses/LICENSE-2.0"},
            {"download_bytes", 4831838208ULL},
            {"installed_bytes", 5368709120ULL}};
}

Json installed_model(const Json& package, Json phase) { return {{"package", package}, {"phase", std::move(phase)}}; }

const Json ready_stopped = {{"state", "ready"}, {"running", false}};
const Json ready_running = {{"state", "ready"}, {"running", true}};

// A device recommending Qwen 7B with these models, and the accelerator setup when given.
// The models as a list of their own: a braced list of one JSON value is an array to g++ but a copy to clang.
Json device_with(Json::array_t models, std::optional<Json> accelerator = std::nullopt)
{
    Json snapshot = {
        {"hardware", {{"fit", "good"}, {"memory_gib", 32}, {"accelerator", "Radeon 780M"}, {"reason", "Balanced."}}},
        {"recommendation", snapshot_package("qwen-7b", "Qwen 7B", "r3")},
        {"models", Json(std::move(models))}};
    if (accelerator) {
        snapshot["accelerator_setup"] = std::move(*accelerator);
    }
    return snapshot;
}

// A vorn-model-manager of the test's own, first on PATH. "snapshot" prints what the test shows; "install" and
// "stage-accelerator" show what the manager shows while it works (`working`), then wait, however long it takes,
// until the test lets them go, and show what they leave (`done`); "start", "stop" and "remove" show what they leave
// at once. Each waits on a FIFO of its own: nothing sleeps.
class SlowManager {
public:
    SlowManager()
    {
        const auto& dir = dir_.path();
        std::filesystem::create_directories(dir / "bin");
        const auto script = dir / "bin" / "vorn-model-manager";
        {
            std::ofstream out(script);
            out << "#!/bin/sh\nd='" << dir.string() << R"('
echo "$*" >> "$d/calls"
show() { if [ -e "$d/$1" ]; then cp "$d/$1" "$d/next.$$" && mv "$d/next.$$" "$d/snapshot.json"; fi; }
case "$1" in
snapshot) cat "$d/snapshot.json";;
install|stage-accelerator)
  show "$1.working.json"
  : > "$d/$1.held"
  read go < "$d/$1.release"
  show "$1.done.json";;
start|stop|remove) show "$1.done.json";;
*) exit 2;;
esac
)";
        }
        std::filesystem::permissions(script, std::filesystem::perms::owner_all);
        for (const char* command : held_commands) {
            ::mkfifo(release_path(command).c_str(), 0600);
        }
    }
    ~SlowManager() { release_all(); }
    SlowManager(const SlowManager&) = delete;
    SlowManager& operator=(const SlowManager&) = delete;

    // PATH with the manager first.
    [[nodiscard]] std::string path() const
    {
        const char* path = std::getenv("PATH");
        return (dir_.path() / "bin").string() + (path != nullptr ? ":" + std::string(path) : std::string());
    }
    void show(const Json& snapshot) const { write("snapshot.json", snapshot); }
    void working(std::string_view command, const Json& snapshot) const
    {
        write(std::string(command) + ".working.json", snapshot);
    }
    void done(std::string_view command, const Json& snapshot) const
    {
        write(std::string(command) + ".done.json", snapshot);
    }

    // Waits until the command has begun and waits for the test.
    [[nodiscard]] bool wait_until_held(std::string_view command) const
    {
        return test_buses::wait_until(
            [&] { return std::filesystem::exists(dir_.path() / (std::string(command) + ".held")); });
    }
    // Lets the command go on. The FIFO stays open for writing, so that the line waits for a command that has not
    // opened it yet.
    void release(std::string_view command)
    {
        const int fd = ::open(release_path(command).c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, "go\n", 3), 3);
        open_.push_back(fd);
    }
    // Lets every command go on, and none wait again.
    void release_all()
    {
        for (const char* command : held_commands) {
            if (const int fd = ::open(release_path(command).c_str(), O_RDWR | O_CLOEXEC); fd >= 0) {
                (void)::write(fd, "go\ngo\n", 6);
                open_.push_back(fd);
            }
            ::unlink(release_path(command).c_str());
        }
        for (const int fd : std::exchange(open_, {})) {
            ::close(fd);
        }
    }
    [[nodiscard]] std::vector<std::string> calls() const
    {
        std::vector<std::string> lines;
        std::ifstream in(dir_.path() / "calls");
        for (std::string line; std::getline(in, line);) {
            lines.push_back(line);
        }
        return lines;
    }

private:
    static constexpr std::array<const char*, 2> held_commands{"install", "stage-accelerator"};

    [[nodiscard]] std::filesystem::path release_path(std::string_view command) const
    {
        return dir_.path() / (std::string(command) + ".release");
    }
    void write(const std::string& name, const Json& snapshot) const
    {
        const auto temporary = dir_.path() / (name + ".tmp");
        std::ofstream(temporary) << snapshot.dump();
        std::filesystem::rename(temporary, dir_.path() / name);
    }

    test_buses::TempDir dir_{"vorn-slow-manager"};
    std::vector<int> open_;
};

struct WithSlowManager {
    SlowManager manager;
};

// The manager's folder is made before the application's home, which puts it first on PATH.
class AgentModelsWindowSlowManagerTest : protected WithSlowManager, public AgentModelsPageWindow {
protected:
    AgentModelsWindowSlowManagerTest()
        : AgentModelsPageWindow({{"DBUS_SESSION_BUS_ADDRESS", std::nullopt}, {"PATH", manager.path()}})
    {}
    // Whatever a test left held goes on before the application and its workers go.
    void TearDown() override
    {
        manager.release_all();
        AgentModelsPageWindow::TearDown();
    }
};

TEST_F(AgentModelsWindowSlowManagerTest, AnInstallationSaysItRunsShowsItsProgressAndHoldsNoOtherModel)
{
    const Json phi = snapshot_package("phi-3", "Phi 3", "r2");
    const Json qwen = snapshot_package("qwen-7b", "Qwen 7B", "r3");
    const Json downloading = {{"state", "downloading"}, {"downloaded_bytes", 1ULL << 30}, {"total_bytes", 4ULL << 30}};
    manager.show(device_with({installed_model(phi, ready_stopped)}));
    // The manager answers the installation only once it is done; meanwhile its snapshot shows the download.
    manager.working("install", device_with({installed_model(phi, ready_stopped), installed_model(qwen, downloading)}));
    manager.done("start", device_with({installed_model(phi, ready_running), installed_model(qwen, downloading)}));
    manager.done("install", device_with({installed_model(phi, ready_running), installed_model(qwen, ready_stopped)}));
    open_page();
    ASSERT_TRUE(frames_until([&] { return has_line("button Set up on this device"); }))
        << ::testing::PrintToString(lines());
    click_control("agent-models-setup-local");
    ASSERT_TRUE(frames_until([&] { return has_line("button Accept license & download"); }))
        << ::testing::PrintToString(lines());

    const std::string busy = "label " + std::string(model_busy_caption);
    click_control("agent-models-confirm-install");
    // In the pass that took the press: the card says the request runs, and its button waits.
    EXPECT_TRUE(has_line(busy)) << ::testing::PrintToString(lines());
    EXPECT_TRUE(disabled("agent-models-setup-local"));
    ASSERT_TRUE(manager.wait_until_held("install"));
    // The page reads the manager while the request runs, though nothing it showed was on its way.
    ASSERT_TRUE(frames_until([&] { return has_line_with("1.0 GiB of 4.0 GiB downloaded"); }))
        << ::testing::PrintToString(lines());
    EXPECT_TRUE(has_line_with("Downloading Qwen 7B"));
    EXPECT_TRUE(has_line(busy));
    EXPECT_TRUE(disabled("agent-models-setup-local"));
    // A press on the waiting button is taken by nothing.
    click_control("agent-models-setup-local");
    EXPECT_FALSE(has_line("button Accept license & download"));

    // Another model's request is carried out while the installation runs.
    click_control(local_model_button_id("phi-3", LocalModelAction::Start));
    ASSERT_TRUE(frames_until([&] { return has_line("button Stop"); })) << ::testing::PrintToString(lines());
    EXPECT_TRUE(has_line(busy)) << "the installation still runs";
    EXPECT_TRUE(disabled("agent-models-setup-local"));

    manager.release("install");
    ASSERT_TRUE(frames_until([&] { return !has_line(busy); })) << ::testing::PrintToString(lines());
    ASSERT_TRUE(frames_until([&] { return has_line("button Start"); })) << ::testing::PrintToString(lines());
    EXPECT_FALSE(disabled("agent-models-setup-local"));
    const auto calls = manager.calls();
    EXPECT_EQ(std::ranges::count(calls, "install --model qwen-7b --revision r3 --accept-license"), 1);
    EXPECT_EQ(std::ranges::count(calls, "start --model phi-3"), 1);
}

TEST_F(AgentModelsWindowSlowManagerTest, TheAcceleratorSetupSaysItRunsAndItsButtonWaits)
{
    const Json available = {{"boot_pack_id", "amd-rdna3-2026.12"}, {"status", {{"state", "available"}}}};
    Json staging = available;
    staging["status"]["state"] = "staging";
    Json restart = available;
    restart["status"]["state"] = "restart_required";
    manager.show(device_with({}, available));
    manager.working("stage-accelerator", device_with({}, staging));
    manager.done("stage-accelerator", device_with({}, restart));
    open_page();
    ASSERT_TRUE(frames_until([&] { return has_line("button Set up accelerator"); }))
        << ::testing::PrintToString(lines());

    const std::string busy = "label " + std::string(model_busy_caption);
    click_control("agent-models-accelerator-setup");
    EXPECT_TRUE(has_line(busy)) << ::testing::PrintToString(lines());
    EXPECT_TRUE(disabled("agent-models-accelerator-setup"));
    ASSERT_TRUE(manager.wait_until_held("stage-accelerator"));
    ASSERT_TRUE(frames_until([&] { return has_line("status Staging"); })) << ::testing::PrintToString(lines());
    EXPECT_TRUE(has_line_with("Staging accelerator support"));
    EXPECT_TRUE(has_line(busy));

    manager.release("stage-accelerator");
    ASSERT_TRUE(frames_until([&] { return has_line("status Restart required") && !has_line(busy); }))
        << ::testing::PrintToString(lines());
    EXPECT_EQ(std::ranges::count(manager.calls(), "stage-accelerator"), 1);
}

// ---- Many providers ----------------------------------------------------------------------------------------------

// `count` hosted providers, in order, with a default model each.
std::vector<std::string> save_providers(std::size_t count)
{
    model_providers::ProviderConfig config;
    std::vector<std::string> ids;
    for (std::size_t i = 0; i < count; ++i) {
        auto provider = model_providers::ProviderProfile::hosted(model_providers::ProviderProtocol::Anthropic);
        provider.label = "Provider " + std::to_string(i);
        provider.select_model("claude-sonnet-4");
        ids.push_back(provider.id);
        config.profiles.push_back(std::move(provider));
    }
    EXPECT_TRUE(config.save());
    return ids;
}

// The list node of the page's providers in the accessibility tree.
std::optional<nlohmann::ordered_json> list_node(const nlohmann::ordered_json& root, std::string_view id)
{
    return panes::testing::node_with_id(root, id);
}

TEST_F(AgentModelsWindowTest, AThousandProvidersAreAllListedBuiltAsTheyComeIntoViewAndActedOn)
{
    const std::vector<std::string> ids = save_providers(1000);
    open_page();
    ASSERT_TRUE(frames_until([&] { return pane()->model().providers().providers.size() == 1000; }));
    const auto list = list_node(window->accessibility_json(), "agent-models.providers");
    ASSERT_TRUE(list.has_value()) << ::testing::PrintToString(lines());
    EXPECT_EQ(list->value("items", 0), 1000);
    auto* lazy = const_cast<vorn_ui::LazyList*>(
        dynamic_cast<const vorn_ui::LazyList*>(app::testing::find_widget(window->root(), [](const auto& w) {
            return w.label() == std::optional<std::string_view>("agent-models.providers");
        })));
    ASSERT_NE(lazy, nullptr);
    EXPECT_LT(lazy->built_count(), 100U) << "only the entries in view are built";

    // The last provider, reached from the keyboard: its entry is built, its buttons bound once the application's
    // tree has it, and its Disable is carried out.
    const std::string& last = ids.back();
    const std::string disable = provider_control_id("enabled", last);
    ASSERT_TRUE(lazy->focus_row(last));
    ASSERT_TRUE(frames_until([&] { return control(disable).has_value() && !disabled(disable); }))
        << ::testing::PrintToString(lines());
    EXPECT_TRUE(has_line("label Provider 999"));
    ASSERT_TRUE(panes::testing::focus_control(*window, disable));
    window->key(vorn_ui::Key::Space);
    ASSERT_TRUE(frames_until([&] {
        const auto stored = model_providers::ProviderConfig::load();
        const auto* profile = stored.find(last);
        return profile != nullptr && !profile->enabled;
    }));
    ASSERT_TRUE(frames_until([&] {
        const auto node = control(disable);
        return node && node->value("label", "") == "Enable";
    })) << ::testing::PrintToString(lines());
    EXPECT_TRUE(model_providers::ProviderConfig::load().find(ids.front())->enabled);
    EXPECT_LT(lazy->built_count(), 100U);
}

// The program's end, as SIGTERM asks for it, while the page lists 8,000 providers: the window closes at once and the
// work left ends within the end's bound (run in a child process, which the end leaves unable to start anything).
TEST(AgentModelsWindowEnd, TheEndComesWithinItsBoundWhileALongProviderListIsRead)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto run_and_end = [] {
        const std::filesystem::path dir =
            std::filesystem::temp_directory_path() / ("vorn-agent-models-end-" + std::to_string(::getpid()));
        const auto leave = [&](int code, const char* why) {
            std::error_code ignored;
            std::filesystem::remove_all(dir, ignored);
            if (why != nullptr) {
                std::fputs(why, stderr);
            }
            std::exit(code);
        };
        std::filesystem::create_directories(dir);
        ::setenv("HOME", dir.c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
        ::setenv("XDG_STATE_HOME", (dir / "state").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
        ::setenv("XDG_CACHE_HOME", (dir / "cache").c_str(), 1);
        ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
        launch::keep_session_bus_from_autolaunching();
        if (save_providers(8000).size() != 8000) {
            leave(2, "the providers were not saved\n");
        }
        {
            vorn_ui::launch::Runtime runtime(launch::launch_config());
            (void)runtime.step();
            auto* settings_app = dynamic_cast<app::SettingsApp*>(const_cast<vorn_ui::Widget*>(app::testing::find_widget(
                runtime.root(), [](const auto& w) { return w.widget_name() == "SettingsApp"; })));
            if (settings_app == nullptr) {
                leave(2, "no application\n");
            }
            (void)settings_app->section_requests().publish(Section::AgentModels);
            const auto page = [&] {
                return app::testing::find_widget(runtime.root(),
                                                 [](const auto& w) { return w.widget_name() == "AgentModelsPane"; });
            };
            const bool opened = test_buses::wait_until([&] {
                (void)runtime.step();
                return page() != nullptr;
            });
            if (!opened) {
                leave(2, "the page did not open\n");
            }
            // The end is asked for while the page reads and lists the providers.
            runtime.app().request_quit();
            (void)runtime.step();
        }  // the window closes: the application goes with its pages
        if (!launch::end_background_work()) {
            // As the program does: the work left still runs, so the statics must not go underneath it.
            std::error_code ignored;
            std::filesystem::remove_all(dir, ignored);
            std::fputs("the work left did not end within the bound\n", stderr);
            std::fflush(stderr);
            std::_Exit(3);
        }
        leave(0, nullptr);
    };
    EXPECT_EXIT(run_and_end(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace settings::panes::agent_models
