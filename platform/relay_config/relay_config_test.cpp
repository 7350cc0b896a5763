/*
 * Tests the relay configuration library from the TOML text up to the relay's freshness: parsing
 * every key, defaults for an empty file, refusals that name the key and the source, and load
 * telling a missing file from an unreadable one. They also cover the scoped path override, removal
 * of a workspace binding, room id derivation, workspace choices built from a state file, and the
 * metrics state. Each fixture works in its own temporary folder. The metrics tests take "now" from
 * the file's real modification time, so each five-second window is measured exactly and not
 * against the wall clock.
 */
#include "relay_config/relay_config.hpp"

#include "test_buses/temp_dir.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <sys/stat.h>

#include <chrono>

namespace relay_config {
namespace {

using ::testing::HasSubstr;
namespace fs = std::filesystem;
using std::chrono::system_clock;

TEST(RelayConfigFile, ReadsEveryKeyOfAFullFile)
{
    // The second workspace gives its id as a decimal string because 2^64-1 does not fit a TOML
    // integer. It also leaves out replication, rooms and serve, so their defaults apply. The
    // unknown written_by key must not make the parse fail.
    const auto config = parse(R"(
role = "always-on"
relay_enabled = true
full_content_replication = true
metrics_dir = "/run/relay"
replication_status_file = "/run/relay/replication.json"
written_by = "a newer helper"   # keys not known are ignored

[services]
inbound_relay = true
remote_control_relay = false
app_serving = true
compute = true

[[workspaces]]
workspace_id = 42
replication = "full"
rooms = ["design", "notes"]
serve = true

[[workspaces]]
workspace_id = "18446744073709551615"
)",
                              "relay.toml");
    ASSERT_TRUE(config.has_value()) << config.error().message;
    EXPECT_EQ(config->role, Role::AlwaysOn);
    EXPECT_TRUE(config->relay_enabled);
    EXPECT_TRUE(config->full_content_replication);
    EXPECT_TRUE(config->inbound_relay);
    EXPECT_FALSE(config->remote_control_relay);
    EXPECT_TRUE(config->app_serving);
    EXPECT_TRUE(config->compute);
    EXPECT_EQ(config->metrics_dir, fs::path("/run/relay"));
    EXPECT_EQ(config->replication_status_file, fs::path("/run/relay/replication.json"));
    // The braces follow WorkspaceBinding's field order: policy, rooms, workspace_id, serve.
    const std::vector<WorkspaceBinding> expected{
        {ReplicationPolicy::Full, {"design", "notes"}, 42, true},
        {ReplicationPolicy::OnDemand, {}, 18446744073709551615ULL, false},
    };
    EXPECT_EQ(config->workspaces, expected);
}

TEST(RelayConfigFile, AnEmptyFileIsTheDefaultConfiguration)
{
    const auto config = parse("", "relay.toml");
    ASSERT_TRUE(config.has_value());
    EXPECT_EQ(*config, RelayConfig{});
}

TEST(RelayConfigFile, RefusesWrongTypesAndUnknownWordsNamingTheKey)
{
    const struct {
        const char* text;
        const char* names;
    } cases[] = {
        {"role = \"server\"", "`role` must be one of \"interactive\", \"always-on\", \"hybrid\""},
        {"role = \"Always-on\"", "`role`"},
        {"relay_enabled = \"yes\"", "`relay_enabled` must be true or false"},
        {"services = 3", "`services` must be a table"},
        {"[services]\ncompute = 1", "`services.compute`"},
        {"[[workspaces]]\nreplication = \"full\"", "`workspaces.workspace_id`"},
        {"[[workspaces]]\nworkspace_id = -1", "`workspaces.workspace_id`"},
        {"[[workspaces]]\nworkspace_id = \"12a\"", "`workspaces.workspace_id`"},
        {"[[workspaces]]\nworkspace_id = 1\nreplication = \"mirror\"", "`workspaces.replication`"},
        {"[[workspaces]]\nworkspace_id = 1\nrooms = [1]", "`workspaces.rooms`"},
        {"workspaces = [1, 2]", "`workspaces` must be an array of tables"},
        {"metrics_dir = \"\"", "`metrics_dir` must be a path"},
        {"role = \"hybrid\"\nrole = \"interactive\"", "line 2"},
        {"role = ", "line 1"},
    };
    for (const auto& c : cases) {
        const auto config = parse(c.text, "relay.toml");
        ASSERT_FALSE(config.has_value()) << c.text;
        // Only load of a path that does not exist sets not_found; parse errors never do.
        EXPECT_FALSE(config.error().not_found);
        EXPECT_THAT(config.error().message, HasSubstr(c.names)) << c.text;
        // Every message begins with the source given to parse, so a reader knows which file is
        // wrong.
        EXPECT_THAT(config.error().message, ::testing::StartsWith("relay.toml: ")) << c.text;
    }
}

TEST(RelayConfigFile, TellsAMissingFileFromOneThatCannotBeRead)
{
    test_buses::TempDir dir("relay_config");
    const auto missing = load(dir.path() / "relay.toml");
    ASSERT_FALSE(missing.has_value());
    EXPECT_TRUE(missing.error().not_found);

    // A directory exists, so failing to read it is an error and not "not configured".
    const auto folder = load(dir.path());
    ASSERT_FALSE(folder.has_value());
    EXPECT_FALSE(folder.error().not_found);

    // One byte past the 1 MiB limit of load.
    test_buses::write_file(dir.path() / "big.toml", std::string((1 << 20) + 1, '#'));
    const auto big = load(dir.path() / "big.toml");
    ASSERT_FALSE(big.has_value());
    EXPECT_FALSE(big.error().not_found);

    test_buses::write_file(dir.path() / "relay.toml", "role = \"hybrid\"\n");
    const auto read = load(dir.path() / "relay.toml");
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->role, Role::Hybrid);
}

TEST(RelayConfigFile, AScopedPathStandsInForTheSystemFile)
{
    EXPECT_EQ(config_path(), fs::path("/etc/vorn/relay.toml"));
    {
        ScopedConfigPath scoped("/tmp/fixture/relay.toml");
        EXPECT_EQ(config_path(), fs::path("/tmp/fixture/relay.toml"));
    }
    // Leaving the scope restores the system path, so a test that keeps a ScopedConfigPath alive
    // changes config_path for everything that runs meanwhile.
    EXPECT_EQ(config_path(), fs::path("/etc/vorn/relay.toml"));
}

TEST(RelayConfig, RemovesOneWorkspaceAndKeepsTheOrderOfTheOthers)
{
    RelayConfig config;
    // Designated initializers leave policy, rooms and serve at their defaults.
    config.workspaces = {{.workspace_id = 1}, {.workspace_id = 2}, {.workspace_id = 3}};
    config.remove_workspace(2);
    // Removing an id that is not kept changes nothing and keeps the order.
    config.remove_workspace(9);
    ASSERT_EQ(config.workspaces.size(), 2U);
    EXPECT_EQ(config.workspaces[0].workspace_id, 1U);
    EXPECT_EQ(config.workspaces[1].workspace_id, 3U);
}

TEST(RoomWorkspaceId, IsTheSameForTheSameRoomAndDiffersBetweenRooms)
{
    EXPECT_EQ(room_workspace_id(""), std::nullopt);
    const auto design = room_workspace_id("design");
    ASSERT_TRUE(design.has_value());
    EXPECT_EQ(room_workspace_id("design"), design);
    // The id is a hash of the exact bytes, so case matters.
    EXPECT_NE(room_workspace_id("Design"), design);
    EXPECT_NE(room_workspace_id("notes"), design);
}

// ---- Workspace choices ---------------------------------------------------------------------------------------

class WorkspaceChoices : public ::testing::Test {
protected:
    test_buses::TempDir dir{"workspace_choices"};
    // The path copies the "<config dir>/vorn/state.json" layout but is passed in explicitly, so
    // the desktop's real state file is never read.
    fs::path state = dir.path() / "vorn" / "state.json";
};

TEST_F(WorkspaceChoices, ListTheStateFileThenTheKeptWorkspacesByNameAndId)
{
    const std::uint64_t room_id = *room_workspace_id("design-room");
    test_buses::write_file(state, R"({"workspaces": [
        {"name": "Notes", "id": 9},
        {"name": "Design", "room": "design-room", "id": 3},
        {"name": "Notes", "id": 4},
        {"id": 5},
        {"name": "No id at all"},
        {"name": "Negative", "id": -2},
        {"name": 17, "id": 6},
        {"name": "Room is not text", "room": 12, "id": 7},
        "not an object"
    ], "capabilities": "whatever"})");
    RelayConfig config;
    config.workspaces = {{.workspace_id = 4}, {.workspace_id = 77}, {.workspace_id = room_id}};

    // Traced through the input: "Design" has a room, so room_id replaces its id 3. The entry with
    // only id 5 and the one whose name is 17 become "Workspace". The entries with no id, with id
    // -2, and the bare string are dropped. A room of 12 falls back to id 7. Of the kept ids, only
    // 77 is new and becomes "Workspace 77". The two "Notes" entries sort by id, 4 before 9.
    const std::vector<WorkspaceChoice> expected{
        {"Design", room_id}, {"Notes", 4},     {"Notes", 9},         {"Room is not text", 7},
        {"Workspace", 5},    {"Workspace", 6}, {"Workspace 77", 77},
    };
    EXPECT_EQ(workspace_choices(config, state), expected);
}

TEST_F(WorkspaceChoices, AnUnusableStateFileListsOnlyTheKeptWorkspaces)
{
    RelayConfig config;
    config.workspaces = {{.workspace_id = 12}};
    const std::vector<WorkspaceChoice> kept{{"Workspace 12", 12}};
    // Each text is either not JSON, not an object, or has no "workspaces" array, so the file adds
    // nothing of its own.
    for (const char* text : {"", "not json", "[]", R"({"workspaces": {}})", R"({"other": []})"}) {
        test_buses::write_file(state, text);
        EXPECT_EQ(workspace_choices(config, state), kept) << text;
    }
    fs::remove(state);
    EXPECT_EQ(workspace_choices(config, state), kept);
    // With no state file and nothing kept, the list is empty.
    EXPECT_TRUE(workspace_choices(RelayConfig{}, state).empty());
}

// ---- Metrics freshness -----------------------------------------------------------------------------------------

class MetricsFreshness : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Both files point into the temporary folder, so no system path is read.
        config.metrics_dir = dir.path() / "relay";
        config.replication_status_file = dir.path() / "relay" / "replication.json";
    }
    // Writes metrics.json and answers its modification time.
    system_clock::time_point write_metrics(std::string_view text)
    {
        const auto file = config.metrics_dir / "metrics.json";
        test_buses::write_file(file, text);
        struct stat st{};
        EXPECT_EQ(::stat(file.c_str(), &st), 0);
        // The seconds and nanoseconds of st_mtim become a system_clock time, the same clock
        // metrics_state compares against.
        return system_clock::time_point(std::chrono::duration_cast<system_clock::duration>(
            std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
    }
    static std::uint64_t ms(system_clock::time_point at)
    {
        return static_cast<std::uint64_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count());
    }

    test_buses::TempDir dir{"relay_metrics"};
    RelayConfig config;
};

TEST_F(MetricsFreshness, CountsMetricsAsFreshForFiveSeconds)
{
    // Before any file is written there are no metrics at all.
    EXPECT_EQ(metrics_state(config, system_clock::now()), MetricsState::Offline) << "no metrics file";
    const auto modified = write_metrics(R"({"updated_at_ms": 1, "connected_peers": 2})");
    using std::chrono::milliseconds;
    // Three seconds before the modification time puts the file in the future, which counts as now.
    EXPECT_EQ(metrics_state(config, modified - milliseconds(3000)), MetricsState::Online) << "a time in the future";
    // The 5000 ms bound is inclusive; one millisecond more is Offline.
    EXPECT_EQ(metrics_state(config, modified + milliseconds(5000)), MetricsState::Online);
    EXPECT_EQ(metrics_state(config, modified + milliseconds(5001)), MetricsState::Offline);

    const auto broken = write_metrics("[1, 2]");
    // A fresh file that is a JSON array, not an object, fails to load and counts as no metrics.
    EXPECT_EQ(metrics_state(config, broken), MetricsState::Offline) << "metrics that do not load";
    const auto loaded = load_metrics(config.metrics_dir);
    EXPECT_FALSE(loaded.has_value());
}

TEST_F(MetricsFreshness, AnAlwaysOnDeviceKeepingFullCopiesIsReadyOnlyWithAFreshReadyStatus)
{
    config.role = Role::AlwaysOn;
    config.full_content_replication = true;
    // "{}" loads as metrics with no values and is still fresh; its modification time serves as
    // now.
    const auto now = write_metrics("{}");
    const std::uint64_t now_ms = ms(now);
    const struct {
        std::string status;  // empty: no status file
        MetricsState expected;
    } cases[] = {
        {"", MetricsState::Syncing},
        {"not json", MetricsState::Syncing},
        {fmt::format(R"({{"updated_at_ms": {}, "state": "ready", "full_content_replication": true}})", now_ms),
         MetricsState::Ready},
        {fmt::format(R"({{"updated_at_ms": {}, "state": "ready", "full_content_replication": true}})", now_ms - 5000),
         MetricsState::Ready},
        {fmt::format(R"({{"updated_at_ms": {}, "state": "ready", "full_content_replication": true}})", now_ms - 5001),
         MetricsState::Syncing},
        {fmt::format(R"({{"updated_at_ms": {}, "state": "ready", "full_content_replication": true}})", now_ms + 60000),
         MetricsState::Ready},
        {R"({"state": "ready", "full_content_replication": true})", MetricsState::Syncing},
        {fmt::format(R"({{"updated_at_ms": {}, "state": "copying", "full_content_replication": true}})", now_ms),
         MetricsState::Syncing},
        {fmt::format(R"({{"updated_at_ms": {}, "state": "ready", "full_content_replication": false}})", now_ms),
         MetricsState::Syncing},
    };
    // A missing or unparsable status, or one without updated_at_ms, gives Syncing. So does a state
    // other than "ready", full_content_replication false, or a report older than 5000 ms
    // (now_ms-5001). A report 60 s in the future counts as Ready.
    for (const auto& c : cases) {
        // Removing the file first keeps the previous case's status from leaking into the case that
        // has none.
        fs::remove(config.replication_status_file);
        if (!c.status.empty()) {
            test_buses::write_file(config.replication_status_file, c.status);
        }
        EXPECT_EQ(metrics_state(config, now), c.expected) << c.status;
    }

    config.full_content_replication = false;
    // The last status written has full_content_replication false, but with full copies off it is
    // never read, so fresh metrics alone give Online.
    EXPECT_EQ(metrics_state(config, now), MetricsState::Online) << "without full copies the status is not read";
}

}  // namespace
}  // namespace relay_config
