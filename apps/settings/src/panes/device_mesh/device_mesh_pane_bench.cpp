// The Devices & Sync page in the headless window over fixture files: building, laying out and drawing it for an
// always-on server with a few and with many workspaces and a full Continuity log, and a frame in which nothing
// changed (the page syncs every frame while it is shown, and every 2 s for its refresh).
#include "panes/device_mesh/device_mesh_pane.hpp"

#include "actions/catalogue/platform.hpp"
#include "actions/catalogue/testing/fake_platform.hpp"
#include "test_buses/temp_dir.hpp"
#include "vorn_ui/headless.hpp"

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace settings::panes::device_mesh {
namespace {

namespace cat = actions::catalogue;

struct Fixture {
    explicit Fixture(int workspaces)
    {
        // The relay config starts as an always-on server. Each even index then adds a served
        // [[workspaces]] table, so with 3 workspaces ids 1 and 3 are served and id 2 is not.
        std::string relay = "role = \"always-on\"\nfull_content_replication = true\n";
        nlohmann::json state = {{"workspaces", nlohmann::json::array()}};
        for (int i = 0; i < workspaces; ++i) {
            // Ids are i + 1 here, in the platform list and in the relay tables alike, so all three
            // sources name the same workspaces.
            state["workspaces"].push_back({{"name", fmt::format("Workspace number {}", i)}, {"id", i + 1}});
            platform->workspace_list.push_back(
                {static_cast<std::uint64_t>(i + 1), fmt::format("Workspace number {}", i)});
            if (i % 2 == 0) {
                relay +=
                    fmt::format("[[workspaces]]\nworkspace_id = {}\nreplication = \"full\"\nserve = true\n", i + 1);
            }
        }
        nlohmann::json audit = nlohmann::json::array();
        // There are 24 Continuity audit entries whose enabled flag alternates, starting with true
        // at i = 0, to fill the activity log.
        for (int i = 0; i < 24; ++i) {
            audit.push_back({{"recorded_at_secs", 1700000000 + i}, {"capability", "media"}, {"enabled", i % 2 == 0}});
        }
        test_buses::write_file(dir.path() / "relay.toml", relay);
        test_buses::write_file(dir.path() / "state.json", state.dump());
        test_buses::write_file(
            dir.path() / "settings.json",
            nlohmann::json{{"continuity", {{"enabled", true}, {"media", true}, {"audit", audit}}}}.dump());
    }
    // Paths all point into the temporary directory, and identity_dir captures that path by value
    // in its lambda. The worker runs each job at once on the calling thread, so loading completes
    // inside the call that starts it rather than on another thread.
    [[nodiscard]] MeshEnvironment environment() const
    {
        return {.runner = cmd_runner::system_runner(),
                .relay_config_file = dir.path() / "relay.toml",
                .identity_root = dir.path() / "identity",
                .settings_path = dir.path() / "settings.json",
                .workspace_state_file = dir.path() / "state.json",
                .roaming_path = dir.path() / "roaming-provenance.json",
                .identity_dir = [dir = dir.path()]() -> std::expected<std::filesystem::path, std::string> {
                    return dir / "identities";
                },
                .worker = [](const std::function<void()>& work) { work(); }};
    }

    test_buses::TempDir dir{"vorn_mesh_bench"};
    std::shared_ptr<cat::testing::FakePlatform> platform = std::make_shared<cat::testing::FakePlatform>();
};

// The members are built in the order they are declared. scoped installs the fake platform before
// pane is built from the environment, and document exists before window takes both. On destruction
// the order reverses, so window goes first and scoped goes last. The constructor draws the first
// frame.
struct Page {
    explicit Page(const Fixture& fixture)
        : scoped(fixture.platform), pane(fixture.environment()), window(pane, document, {1280, 8000})
    {
        window.frame();
    }
    cat::ScopedPlatform scoped;
    page_doc::Document document;
    DeviceMeshPane pane;
    vorn_ui::HeadlessWindow window;
};

// Each iteration builds a whole Page, so the time covers building the pane, its first layout and
// its first draw. The fixture files are written once, outside the loop.
void BM_BuildLayOutAndDraw(benchmark::State& state)
{
    const Fixture fixture(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        Page page(fixture);
        benchmark::DoNotOptimize(page.window.last_frame());
    }
}
// Arguments 3 and 60 are the workspace counts. With 60 workspaces, 30 of them get a relay table
// and the Continuity log has 24 entries.
BENCHMARK(BM_BuildLayOutAndDraw)->Arg(3)->Arg(60)->Unit(benchmark::kMillisecond);

void BM_UnchangedFrame(benchmark::State& state)
{
    // The page is built once before the loop, so each iteration measures a frame in which nothing
    // changed since the last.
    const Fixture fixture(static_cast<int>(state.range(0)));
    Page page(fixture);
    for (auto _ : state) {
        benchmark::DoNotOptimize(page.window.frame());
    }
}
BENCHMARK(BM_UnchangedFrame)->Arg(3)->Arg(60)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace settings::panes::device_mesh
