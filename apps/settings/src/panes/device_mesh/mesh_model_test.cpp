/*
 * Tests for DeviceMeshModel, the device-mesh settings page model, written against a fixture that
 * writes relay.toml and a workspace state file, opens the model, sends operations through shared
 * cells and fakes the pkexec and helper programs. An operation changes the relay configuration or
 * the Continuity choices on the page at once, is rejected with a reason, or starts an apply. The
 * apply runs the helper through pkexec with the whole configuration as a JSON plan, and the
 * operation is answered only when that apply has ended. Continuity changes are first written to a
 * settings file on a worker and applied only after that save has ended. Other tests cover the
 * status sentence, the workspaces offered, the page document, wake deadlines and the periodic
 * refresh of metrics and the roaming record.
 */
#include "panes/device_mesh/mesh_model.hpp"
#include "panes/device_mesh/mesh_test_support.hpp"
#include "panes/device_mesh/mesh_text.hpp"

#include "cmd_runner/testing/noting_runner.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace settings::panes::device_mesh {
namespace {

using operations::OperationStatus;
using relay_config::ReplicationPolicy;
using relay_config::Role;
using Op = DeviceMeshOperation;
using Json = nlohmann::json;

using testing::FakeHelpers;
using testing::home_peer_control;

// A kept workspace as the tables write it.
struct Kept {
    std::uint64_t id;
    ReplicationPolicy policy;
    bool serve;
    // The defaulted equality compares id, policy and serve together, so expectations below compare
    // whole vectors, order included.
    friend bool operator==(const Kept&, const Kept&) = default;
};

// Copies each binding in the configuration's own order, so a test also checks where a workspace
// sits among those kept, not only that it is there.
std::vector<Kept> kept(const relay_config::RelayConfig& config)
{
    std::vector<Kept> out;
    out.reserve(config.workspaces.size());
    for (const auto& binding : config.workspaces) {
        out.push_back({binding.workspace_id, binding.policy, binding.serve});
    }
    return out;
}

// The fixture supplies what the tests use: the temporary directory, write_relay, write_state,
// open, send, apply_ends, passes_until, the fake programs, the shared request and status cells,
// the page document and the steady clock.
class MeshModel : public testing::MeshFixture {};

// ---- Role and replication ----------------------------------------------------------------------------------------

TEST_F(MeshModel, ARoleChangeSetsTheServicesAndTheKeptWorkspacesAsTheRoleNeeds)
{
    // Every case offers workspaces 1 and 2 from the state file, so a case can show whether a role
    // change adds offered workspaces or only changes those already kept.
    constexpr std::string_view two_workspaces = R"({"workspaces": [{"name": "A", "id": 1}, {"name": "B", "id": 2}]})";
    // One row per transition: the starting relay.toml, the role label sent, the kept workspaces
    // expected afterwards and the three flags the new role should leave set.
    const struct {
        const char* name;
        std::string relay;
        std::string role;
        std::vector<Kept> expected;
        bool relay_enabled;
        bool inbound;
        bool full;
    } cases[] = {
        {"personal device to always-on keeps every offered workspace, full and served",
         "",
         "Always-on server",
         {{1, ReplicationPolicy::Full, true}, {2, ReplicationPolicy::Full, true}},
         true,
         true,
         true},
        {"always-on to personal device keeps the workspaces and stops serving them",
         "role = \"always-on\"\nrelay_enabled = true\nfull_content_replication = true\n[services]\n"
         "inbound_relay = true\n[[workspaces]]\nworkspace_id = 1\nreplication = \"full\"\nserve = true\n",
         "Personal device",
         {{1, ReplicationPolicy::Full, false}},
         false,
         false,
         false},
        {"personal device to available while active serves the kept ones and keeps their policy",
         "[[workspaces]]\nworkspace_id = 2\n",
         "Available while active",
         {{2, ReplicationPolicy::OnDemand, true}},
         true,
         true,
         false},
        {"available while active to always-on makes the kept ones full and adds none",
         "role = \"hybrid\"\n[[workspaces]]\nworkspace_id = 1\nserve = true\n",
         "Always-on server",
         {{1, ReplicationPolicy::Full, true}},
         true,
         true,
         true},
        {"the same role again changes nothing",
         "role = \"hybrid\"\nrelay_enabled = true\n[[workspaces]]\nworkspace_id = 1\nserve = true\n",
         "Available while active",
         {{1, ReplicationPolicy::OnDemand, true}},
         true,
         false,
         false},
    };
    // Each case writes its own files and opens a fresh model, so no case sees the previous case's
    // configuration.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_relay(c.relay);
        write_state(two_workspaces);
        // The model is opened only after both files are written, so it reads this case's
        // relay.toml and workspace state.
        open();
        const std::string key = send(Op::SetRole{c.role});
        // In the last case inbound_relay stays false although the role is the one already set,
        // which shows that choosing the same role again leaves the services as they were.
        EXPECT_EQ(kept(model->relay()), c.expected);
        EXPECT_EQ(model->relay().relay_enabled, c.relay_enabled);
        EXPECT_EQ(model->relay().inbound_relay, c.inbound);
        EXPECT_EQ(model->relay().full_content_replication, c.full);
        // role_label turns the role back into the label sent, so this checks the round trip from
        // label to role and back.
        EXPECT_EQ(role_label(model->relay().role), c.role);
        // Every case, the unchanged role included, starts an apply; the status cell is checked
        // only after that apply has ended.
        ASSERT_TRUE(apply_ends());
        EXPECT_EQ(status.get(), OperationStatus::done(key, std::string(operation_done)))
            << "the same role again is accepted and applied as well";
    }
}

TEST_F(MeshModel, ReplicationSetsEveryKeptWorkspaceAndANewOneStartsOnDemand)
{
    // Workspace 1 has no replication key and workspace 2 is workspace-only, so the first step
    // moves two different policies to Full.
    write_relay(
        "[[workspaces]]\nworkspace_id = 1\n[[workspaces]]\nworkspace_id = 2\nreplication = \"workspace-only\"\n");
    // The state file offers only workspace 3, which is not kept yet, so it can be added below.
    write_state(R"({"workspaces": [{"name": "C", "id": 3}]})");
    open();
    send(Op::SetReplication{"Full workspace copy"});
    EXPECT_EQ(kept(model->relay()),
              (std::vector<Kept>{{1, ReplicationPolicy::Full, false}, {2, ReplicationPolicy::Full, false}}));
    EXPECT_TRUE(model->relay().full_content_replication);
    ASSERT_TRUE(apply_ends());

    // The new workspace starts OnDemand although every other kept workspace is Full; only
    // SetReplication changes the policy of all of them.
    send(Op::SetWorkspace{3, true});
    EXPECT_EQ(kept(model->relay()).back(), (Kept{3, ReplicationPolicy::OnDemand, false}));
    ASSERT_TRUE(apply_ends());
    EXPECT_EQ(current_policy(model->relay()), ReplicationPolicy::Full) << "the first kept workspace's policy";

    // This time all three change, the one added OnDemand included, and full_content_replication
    // goes back to false with them.
    send(Op::SetReplication{"Workspace state"});
    EXPECT_EQ(kept(model->relay()), (std::vector<Kept>{{1, ReplicationPolicy::WorkspaceOnly, false},
                                                       {2, ReplicationPolicy::WorkspaceOnly, false},
                                                       {3, ReplicationPolicy::WorkspaceOnly, false}}));
    EXPECT_FALSE(model->relay().full_content_replication);
    ASSERT_TRUE(apply_ends());

    // Dropping workspace 2 leaves 1 and 3 in their order, with their policies untouched.
    send(Op::SetWorkspace{2, false});
    EXPECT_EQ(kept(model->relay()), (std::vector<Kept>{{1, ReplicationPolicy::WorkspaceOnly, false},
                                                       {3, ReplicationPolicy::WorkspaceOnly, false}}));
    ASSERT_TRUE(apply_ends());
    // Adding workspace 1 again, which is already kept, leaves the list at two rather than
    // appending a duplicate.
    send(Op::SetWorkspace{1, true});
    EXPECT_EQ(model->relay().workspaces.size(), 2U) << "a workspace already kept is not kept twice";
}

TEST_F(MeshModel, AServiceSwitchChangesItsFlagOnly)
{
    // The fixture writes no relay.toml here, so the model starts from the default configuration,
    // whose role is Interactive.
    open();
    send(Op::SetService{"remote_control_relay", true});
    send(Op::SetService{"app_serving", true});
    send(Op::SetService{"compute", true});
    send(Op::SetService{"inbound_relay", true});
    const auto& relay = model->relay();
    // All four service flags are set by name, one operation each.
    EXPECT_TRUE(relay.remote_control_relay && relay.app_serving && relay.compute && relay.inbound_relay);
    // Turning services on changes neither the role nor relay_enabled; only a role change sets
    // those.
    EXPECT_EQ(relay.role, Role::Interactive);
    EXPECT_FALSE(relay.relay_enabled);
}

// ---- Rejections ------------------------------------------------------------------------------------------------

TEST_F(MeshModel, ARejectedOperationFailsWithItsReasonAndChangesNothing)
{
    // The configuration keeps workspace 1 so that a rejection can be seen leaving an existing
    // binding alone.
    write_relay("role = \"hybrid\"\n[[workspaces]]\nworkspace_id = 1\n");
    // Each row pairs an operation with the reason its failure must carry word for word.
    const struct {
        Op operation;
        const char* reason;
    } cases[] = {
        {Op::SetRole{"Personal device "}, "unsupported device role"},
        {Op::SetRole{"personal device"}, "unsupported device role"},
        {Op::SetReplication{"Full"}, "unsupported replication policy"},
        {Op::SetService{"bluetooth", true}, "unsupported device service"},
        {Op::SetService{"continuity.wifi-settings", true}, "unsupported Continuity capability"},
        {Op::SetService{"continuity.", true}, "unsupported Continuity capability"},
        {Op::SetWorkspace{999, true}, "workspace is no longer available on this device"},
    };
    open();
    // The configuration is copied before the loop so that every rejection can be compared with the
    // same starting point.
    const auto before = model->relay();
    for (const auto& c : cases) {
        // Every rejection is answered at once, so the status cell already holds the failure right
        // after send.
        const std::string key = send(c.operation);
        EXPECT_EQ(status.get(), OperationStatus::failed(key, c.reason)) << key;
        EXPECT_EQ(model->relay(), before) << key;
        EXPECT_EQ(model->status(), configuration_loaded) << "the status line keeps its sentence";
        EXPECT_FALSE(model->apply_running());
    }
    // No rejected operation reached the helper, and none added a Continuity audit entry.
    EXPECT_EQ(fakes.calls(home_peer_control), 0);
    EXPECT_TRUE(model->continuity().audit.empty());
}

// ---- The apply -------------------------------------------------------------------------------------------------

TEST_F(MeshModel, TheHelperGetsTheWholeConfigurationAsAPlanOnItsInput)
{
    // The second id is the largest std::uint64_t; it is written as a quoted string in relay.toml
    // and must reach the plan as a bare JSON number.
    write_relay(
        "role = \"always-on\"\n[services]\ninbound_relay = true\n"
        "[[workspaces]]\nworkspace_id = 42\nreplication = \"full\"\n"
        "[[workspaces]]\nworkspace_id = \"18446744073709551615\"\n");
    open();
    send(Op::SetService{"compute", true});
    ASSERT_TRUE(apply_ends());
    // One service change makes exactly one helper run, whose only argument is apply; the plan goes
    // on its standard input.
    ASSERT_EQ(fakes.calls(home_peer_control), 1);
    EXPECT_EQ(fakes.args(home_peer_control, 1), std::vector<std::string>{"apply"});
    // The identity root lies under the test directory and is dumped through Json so that its
    // quoting and escaping match the plan's.
    const std::string identity_root = (dir.path() / "identity").string();
    // The plan has a fixed key order and carries the whole configuration: role, every kept id, the
    // replication policy and all four services, not just the service that changed.
    EXPECT_EQ(fakes.input(home_peer_control, 1),
              fmt::format(R"({{"identity_root":{},"role":"always-on","workspace_ids":[42,18446744073709551615],)"
                          R"("replication":"full","inbound_relay":true,"remote_control_relay":false,)"
                          R"("app_serving":false,"compute":true}})",
                          Json(identity_root).dump()));

    // An empty relay.toml gives the defaults: no workspaces, on-demand replication and the
    // interactive role.
    write_relay("");
    open();
    send(Op::SetService{"app_serving", true});
    ASSERT_TRUE(apply_ends());
    // The fake counts helper runs across both opens, so the second plan is input number 2.
    const Json plan = Json::parse(fakes.input(home_peer_control, 2));
    EXPECT_EQ(plan["workspace_ids"], Json::array());
    EXPECT_EQ(plan["replication"], "on-demand");
    EXPECT_EQ(plan["role"], "interactive");
}

// An operation is answered when the apply that carries it has ended: Done only when it ended well, Failed with
// "Not saved: …" otherwise. What pkexec or the helper said on its standard error is the reason, its first 512
// characters with the control characters (line feeds and tabs too) removed; the fallbacks stand in only when nothing
// was said. Each operation asks for one apply, and none more once it has ended.
TEST_F(MeshModel, AnOperationIsAnsweredByHowItsApplyEndedWithWhatTheHelperSaid)
{
    // Several lines, a tab, a colour sequence, a bidirectional override and a DEL.
    const std::string words =
        "  Request dismissed\n\tby the user \x1b[31m/etc/vorn/relay.toml\x1b[0m: \u202ePermission\x7f denied\n";
    // 300 a, a line feed and 300 b make 601 characters; the first 512 are 300 a, the line feed and
    // 211 b, and removing the line feed leaves the 511 expected below, which shows the cut comes
    // before the removal.
    const std::string long_words = std::string(300, 'a') + "\n" + std::string(300, 'b');
    // Each row sets how the fake pkexec and the fake helper behave, what the helper prints on its
    // standard error and the status sentence expected; an empty status stands for the timeout
    // case, whose sentence is built in the loop.
    const struct {
        const char* name;
        const char* pkexec;
        const char* helper;
        std::string stderr_text;
        std::string status;
        // How often the helper ran; none where pkexec meets a short limit, which may stop it before the helper has
        // counted its call on a busy machine.
        std::optional<int> helper_calls;
    } cases[] = {
        {"success", "approve", "ok", "", "Saved", 1},
        {"the approval dismissed", "dismiss", "ok", "",
         "Not saved: Error executing command as another user: Request dismissed", 0},
        {"the approval refused, in two lines", "deny", "ok", "",
         "Not saved: Error executing command as another user: Not authorizedThis incident has been reported.", 0},
        {"the helper refusing with several lines and control characters", "approve", "refuse", words,
         "Not saved: Request dismissedby the user /etc/vorn/relay.toml: Permission denied", 1},
        {"the helper failing with a long message", "approve", "fail", long_words,
         "Not saved: " + std::string(300, 'a') + std::string(211, 'b'), 1},
        {"the helper failing without a word", "approve", "fail", "",
         "Not saved: administrator approval was not granted", 1},
        {"the helper killed without a word", "approve", "crash", "",
         "Not saved: system setup stopped before it finished", 1},
        {"the helper past its time limit (the runner's error names the case's pkexec)", "approve", "hang", "", "",
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case has its own fake programs, so modes and call counts do not carry over between
        // cases.
        FakeHelpers helpers;
        helpers.set_mode("pkexec", c.pkexec);
        helpers.set_mode(home_peer_control, c.helper, c.stderr_text);
        auto environment = this->environment();
        // The noting runner keeps every command line the model asks it to run, so the test can
        // check that pkexec is given the helper.
        const auto asked = std::make_shared<cmd_runner::testing::NotingRunner>();
        environment.runner = asked;
        environment.programs = helpers.programs();
        // Only the helper that hangs meets a short limit; the others answer in the program's time.
        environment.time_limits.apply =
            c.helper == std::string_view("hang") ? std::chrono::seconds(2) : MeshTimeLimits{}.apply;
        // A fresh model is built from this case's environment; the shared cells are attached again
        // before the first send.
        model = std::make_unique<DeviceMeshModel>(environment);
        model->share_mesh_requests(requests);
        model->share_operation_status(status);
        const std::string key = send(Op::SetRole{"Always-on server"});
        // Right after send the apply is still running and the operation is not answered yet.
        EXPECT_TRUE(model->apply_running());
        EXPECT_EQ(model->status(), saving_changes);
        EXPECT_TRUE(status.get().is_running(key)) << "not answered while the helper runs";
        ASSERT_TRUE(apply_ends());
        // For the hanging helper the reason is the runner's timeout message, which names the
        // pkexec path and the 2 s limit set above.
        const std::string sentence =
            c.status.empty() ? "Not saved: " + helpers.programs().pkexec + " timed out after 2 s" : c.status;
        EXPECT_EQ(model->status(), sentence);
        // Done comes only when the status line reads Saved; every other ending fails the operation
        // with the same sentence the status line shows.
        EXPECT_EQ(status.get(), c.status == saved ? OperationStatus::done(key, std::string(operation_done))
                                                  : OperationStatus::failed(key, sentence));
        // Exactly one command is run per operation, even when it failed, which is the rule that no
        // further apply is asked for once one has ended.
        EXPECT_EQ(asked->command_lines(),
                  (std::vector<std::vector<std::string>>{
                      {helpers.programs().pkexec, helpers.programs().home_peer_control, "apply"}}));
        if (c.helper_calls) {
            EXPECT_EQ(helpers.calls(home_peer_control), *c.helper_calls);
        }
        // A failed apply does not roll the page back, so the change stays there for the next apply
        // to send.
        EXPECT_EQ(model->relay().role, Role::AlwaysOn) << "the page keeps the change to send it again";
    }
}

TEST_F(MeshModel, AHelperThatCannotStartFailsTheOperationAtOnce)
{
    auto environment = this->environment();
    // pkexec itself cannot be started, so the runner fails before any process runs.
    environment.programs.pkexec = (dir.path() / "no-such-pkexec").string();
    model = std::make_unique<DeviceMeshModel>(environment);
    model->share_mesh_requests(requests);
    model->share_operation_status(status);
    const std::string key = send(Op::SetRole{"Always-on server"});
    // No apply stays running and the operation fails right away with the start error appended to
    // the fixed prefix.
    EXPECT_FALSE(model->apply_running());
    EXPECT_THAT(model->status(), ::testing::StartsWith("Not saved: could not start system setup: "));
    EXPECT_EQ(status.get(), OperationStatus::failed(key, model->status()));
}

// pkexec ends with 127 when the helper it was to run is not there, and says so: that is the reason given.
TEST_F(MeshModel, AMissingHelperIsSaidInPkexecsWords)
{
    // Removing the helper's fake leaves pkexec to run a program that is not there.
    fakes.remove(home_peer_control);
    open();
    const std::string key = send(Op::SetRole{"Always-on server"});
    ASSERT_TRUE(apply_ends());
    // The sentence quotes the helper's full path as pkexec reports it.
    const std::string sentence =
        fmt::format("Not saved: Error accessing {}: No such file or directory", fakes.programs().home_peer_control);
    EXPECT_EQ(model->status(), sentence);
    EXPECT_EQ(status.get(), OperationStatus::failed(key, sentence));
}

TEST_F(MeshModel, AChangeWhileTheHelperRunsIsSentByOneMoreApply)
{
    // In wait mode the helper blocks until the test releases it, so a second change surely arrives
    // while the first apply runs.
    fakes.set_mode(home_peer_control, "wait");
    open();
    const std::string first = send(Op::SetRole{"Always-on server"});
    // The second change is sent only once the helper has been entered, so it cannot be folded into
    // the first plan.
    ASSERT_TRUE(passes_until([&] { return fakes.calls(home_peer_control) == 1; }));
    const std::string second = send(Op::SetRole{"Available while active"});
    // The status line and resave_pending show that one more apply has been queued behind the
    // running one.
    EXPECT_EQ(model->status(), saving_latest_changes);
    EXPECT_TRUE(model->resave_pending());

    fakes.release(home_peer_control);
    ASSERT_TRUE(passes_until([&] { return fakes.calls(home_peer_control) == 2; }));
    // When the first apply succeeds with a change still waiting, the model starts the queued apply
    // at once instead of reporting success.
    EXPECT_EQ(model->status(), saving_changes) << "the first success does not show Saved";
    EXPECT_TRUE(status.get().is_running(second)) << "the second change is not applied yet";
    // The plans show the two applies carried different roles, the second taken from the page as it
    // stood when that apply began.
    EXPECT_EQ(Json::parse(fakes.input(home_peer_control, 1))["role"], "always-on");
    EXPECT_EQ(Json::parse(fakes.input(home_peer_control, 2))["role"], "hybrid");

    fakes.release(home_peer_control);
    ASSERT_TRUE(apply_ends());
    EXPECT_EQ(model->status(), saved);
    // The status cell now holds the second operation, answered by the apply that carried it.
    EXPECT_EQ(status.get(), OperationStatus::done(second, std::string(operation_done)));
    // Two changes made two helper runs in all: the second change did not start an apply of its own
    // while the first was running.
    EXPECT_EQ(fakes.calls(home_peer_control), 2);
    EXPECT_NE(first, second);
}

TEST_F(MeshModel, AFailedApplyFailsTheChangeWaitingForTheNextOneToo)
{
    fakes.set_mode(home_peer_control, "wait");
    open();
    send(Op::SetRole{"Always-on server"});
    ASSERT_TRUE(passes_until([&] { return fakes.calls(home_peer_control) == 1; }));
    // The second change is queued behind the running apply, just as in the test above.
    const std::string second = send(Op::SetService{"compute", true});
    EXPECT_EQ(model->status(), saving_latest_changes);
    // The helper is switched to refuse only for the run that follows the release.
    fakes.set_mode(home_peer_control, "refuse", "Not authorized");
    fakes.release(home_peer_control);  // the waiting call reads its mode again only for the release; it answers ok
    ASSERT_TRUE(passes_until([&] { return fakes.calls(home_peer_control) == 2; }));
    ASSERT_TRUE(apply_ends());
    const std::string refused = "Not saved: Not authorized";
    EXPECT_EQ(model->status(), refused);
    // The refusal of the queued apply fails the operation that was waiting for it, with the
    // helper's words.
    EXPECT_EQ(status.get(), OperationStatus::failed(second, refused));
    // After a failure nothing is left queued, so no further apply starts on its own.
    EXPECT_FALSE(model->resave_pending());
}

TEST_F(MeshModel, WithoutTheApplicationsCellsOperationsStillChangeThePage)
{
    // The status cell is never shared with this model, only the requests cell.
    model = std::make_unique<DeviceMeshModel>(environment());
    model->share_mesh_requests(requests);
    // The model reads requests from the shared cell during sync, so the published operation takes
    // effect on the next sync.
    model->sync(doc);
    (void)requests.publish(Op::SetRole{"Always-on server"});
    model->sync(doc);
    EXPECT_EQ(model->relay().role, Role::AlwaysOn);
    EXPECT_FALSE(requests.get().has_value()) << "the request was taken";
    ASSERT_TRUE(apply_ends());
    EXPECT_EQ(model->status(), saved);
    // With no status cell shared, the operation is carried out but the test's cell is never
    // written.
    EXPECT_TRUE(status.get().is_idle());
}

// ---- Continuity ----------------------------------------------------------------------------------------------

TEST_F(MeshModel, AContinuitySwitchIsLoggedSavedAndApplied)
{
    // The settings file already allows media and holds a key, debug, that the Continuity choices
    // do not use.
    test_buses::write_file(settings_file(), R"({"version": 1, "continuity": {"media": true, "debug": 1}})");
    open();
    EXPECT_TRUE(model->continuity().allows(continuity::Capability::Media));
    // The capability is written with an underscore here; the rejection test above shows that a
    // hyphen is refused.
    const std::string key = send(Op::SetService{"continuity.wifi_settings", true});
    EXPECT_TRUE(model->continuity().allows(continuity::Capability::WifiSettings));
    const Json file = Json::parse(test_buses::read_file(settings_file()));
    // Writing the new choice keeps the other entries of the file, the unknown debug key among
    // them.
    EXPECT_EQ(file["continuity"]["wifi_settings"], true);
    EXPECT_EQ(file["continuity"]["media"], true);
    EXPECT_EQ(file["continuity"]["debug"], 1);
    // The change is logged with its capability and new value; the timestamp is the one the
    // fixture's environment supplies.
    EXPECT_EQ(file["continuity"]["audit"], Json::parse(R"([{"recorded_at_secs": 1700000000,
        "capability": "wifi_settings", "enabled": true}])"));
    EXPECT_TRUE(model->apply_running()) << "a Continuity change is made effective like any other";
    ASSERT_TRUE(apply_ends());
    EXPECT_EQ(status.get(), OperationStatus::done(key, std::string(operation_done)));

    // Turning the master switch off is logged as a change of its own, which makes two audit
    // entries.
    send(Op::SetService{"continuity.enabled", false});
    ASSERT_TRUE(apply_ends());
    // The individual capability keeps its value under the master switch, so turning the master
    // back on would restore it.
    EXPECT_TRUE(model->continuity().allows(continuity::Capability::WifiSettings))
        << "the master switch forgets nothing";
    EXPECT_EQ(model->continuity().audit.size(), 2U);
}

// A Continuity change the settings file could not take fails with the store's own error, made one safe line: a
// folder in the file's place, also under a folder whose name holds a line feed and a colour sequence.
TEST_F(MeshModel, AContinuityChangeThatCouldNotBeSavedFailsWithTheStoresError)
{
    // Each row puts a folder where the settings file should be and gives the path as the failure
    // sentence must show it.
    const struct {
        const char* name;
        std::filesystem::path settings;
        std::string shown;  // the settings file's path as the sentence shows it
    } cases[] = {
        {"a folder in the file's place", settings_file(), settings_file().string()},
        {"the same under a folder with a line feed and a colour sequence in its name",
         dir.path() / "con\nfig\x1b[31m" / "settings.json", (dir.path() / "con fig" / "settings.json").string()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A directory at the settings path makes reading the file fail before anything is written.
        std::filesystem::create_directories(c.settings);  // a folder where the settings file should be
        auto environment = this->environment();
        environment.settings_path = c.settings;
        model = std::make_unique<DeviceMeshModel>(environment);
        model->share_mesh_requests(requests);
        model->share_operation_status(status);
        // sync puts the current values into the page document before the first operation is sent.
        model->sync(doc);
        const std::string key = send(Op::SetService{"continuity.clipboard", true});
        const std::string sentence = fmt::format(
            "Continuity choices were not saved: could not read {}: it is not a regular file; the file was "
            "left unchanged",
            c.shown);
        // The failure is kept as continuity_save_error and is also the operation's reason and the
        // status line.
        EXPECT_EQ(model->continuity_save_error(), sentence);
        EXPECT_EQ(status.get(), OperationStatus::failed(key, sentence));
        EXPECT_EQ(model->status(), sentence) << "nothing is being saved any more";
        // Nothing that failed to save is applied.
        EXPECT_FALSE(model->apply_running());
        EXPECT_FALSE(model->continuity().allows(continuity::Capability::Clipboard))
            << "the switch goes back to the value in force";
        // The page document shows the switch off again, matching the value still in force.
        EXPECT_EQ(page_doc::doc_bool(doc, continuity_id("clipboard")), false);
        EXPECT_TRUE(model->continuity().audit.empty()) << "a change that was not saved is not in the log either";

        // Removing the folder lets the next save succeed.
        std::filesystem::remove(c.settings);
        send(Op::SetService{"continuity.clipboard", false});
        EXPECT_FALSE(model->continuity_save_error().has_value()) << "the next save that works clears the error";
        // That successful save is applied like any other change and ends Saved.
        ASSERT_TRUE(apply_ends());
        EXPECT_EQ(model->status(), saved);
    }
}

// The settings file's lock may be held for seconds: a Continuity change is saved on a worker. The switch shows it at
// once; the operation stays running and nothing is applied until the save has ended; a change made meanwhile waits
// behind it and is saved and applied after it.
TEST_F(MeshModel, AContinuityChangeIsSavedOnAWorkerAndAnsweredOnceSavedAndApplied)
{
    // ManualThreads keeps each started save waiting until the test runs it, so the test decides
    // when every save ends.
    page_workers::testing::ManualThreads threads;
    auto env = environment();
    env.start_save = threads.starter();
    model = std::make_unique<DeviceMeshModel>(env);
    model->share_mesh_requests(requests);
    model->share_operation_status(status);
    model->sync(doc);
    // The first apply runs until the test lets it end, so that the second change surely finds it running.
    fakes.set_mode(home_peer_control, "wait");

    const std::string key = send(Op::SetService{"continuity.clipboard", true});
    EXPECT_TRUE(model->continuity().allows(continuity::Capability::Clipboard));
    // continuity() already has the new choice while continuity_in_force() still has the saved one,
    // until the worker has finished.
    EXPECT_FALSE(model->continuity_in_force().allows(continuity::Capability::Clipboard));
    EXPECT_EQ(page_doc::doc_bool(doc, continuity_id("clipboard")), true);
    EXPECT_TRUE(model->continuity_saving());
    EXPECT_EQ(model->status(), saving_changes);
    // No settings file exists yet, which shows the write is left to the worker.
    EXPECT_FALSE(std::filesystem::exists(settings_file())) << "nothing was written on the page's thread";
    EXPECT_FALSE(model->apply_running()) << "nothing is applied before the save has ended";
    EXPECT_EQ(status.get(), OperationStatus::running(key));

    // A change made while the save runs waits behind it.
    const std::string second = send(Op::SetService{"continuity.enabled", true});
    EXPECT_EQ(model->status(), saving_changes);
    // Only one save is waiting; the second change has not been handed to a worker yet and will be
    // once the first save has ended.
    EXPECT_EQ(threads.waiting().size(), 1U);

    ASSERT_TRUE(threads.run_next());
    // The finished save is taken up on the next sync, which puts the first choice in force and
    // starts its apply.
    model->sync(doc);
    EXPECT_TRUE(model->continuity_in_force().allows(continuity::Capability::Clipboard));
    // Only the first change is in force so far; the master switch stays off until the second save
    // has run.
    EXPECT_FALSE(model->continuity_in_force().enabled);
    EXPECT_TRUE(model->apply_running()) << "the saved change is made effective";
    // The second save runs while the first apply is still waiting, so its apply is queued behind
    // that one.
    ASSERT_TRUE(threads.run_next());
    model->sync(doc);
    EXPECT_FALSE(model->continuity_saving());
    EXPECT_TRUE(model->continuity_in_force().enabled);
    EXPECT_TRUE(model->resave_pending()) << "the second change is applied after the first";
    fakes.set_mode(home_peer_control, "ok");  // the second apply answers at once
    fakes.release(home_peer_control);
    ASSERT_TRUE(apply_ends());
    // The second operation is answered only after its own apply has ended.
    EXPECT_EQ(status.get(), OperationStatus::done(second, std::string(operation_done)));
    const Json file = Json::parse(test_buses::read_file(settings_file()));
    EXPECT_EQ(file["continuity"]["clipboard"], true);
    EXPECT_EQ(file["continuity"]["enabled"], true);
    // Both saves reached the file, each adding one audit entry.
    EXPECT_EQ(file["continuity"]["audit"].size(), 2U);
}

// A save that fails on its worker puts the switch back and says why; the operation is answered Failed only then, and
// a change made on top of the failed one is dropped and fails with it.
TEST_F(MeshModel, AContinuitySaveThatFailsOnItsWorkerPutsTheSwitchBackBeforeTheOperationFails)
{
    page_workers::testing::ManualThreads threads;
    auto env = environment();
    env.start_save = threads.starter();
    model = std::make_unique<DeviceMeshModel>(env);
    model->share_mesh_requests(requests);
    model->share_operation_status(status);
    model->sync(doc);
    // A directory at the settings path makes the worker's save fail.
    std::filesystem::create_directories(settings_file());  // nothing can be written

    send(Op::SetService{"continuity.media", true});
    // The second change is made while the first is still unsaved, so it builds on a choice that
    // will be refused.
    const std::string on_top = send(Op::SetService{"continuity.enabled", true});
    model->sync(doc);
    EXPECT_EQ(status.get(), OperationStatus::running(on_top)) << "no answer while the save runs";
    EXPECT_EQ(page_doc::doc_bool(doc, continuity_id("media")), true);

    // Running every waiting save runs only the first; the second was never handed to a worker.
    threads.run_all();
    model->sync(doc);
    EXPECT_TRUE(threads.waiting().empty()) << "the change made on top of the failed one is not saved";
    // After the failure the shown choices equal the ones in force, so both the media switch and
    // the master switch are off again.
    EXPECT_EQ(model->continuity(), model->continuity_in_force());
    EXPECT_EQ(page_doc::doc_bool(doc, continuity_id("media")), false);
    EXPECT_EQ(page_doc::doc_bool(doc, continuity_master_id), false);
    ASSERT_TRUE(model->continuity_save_error().has_value());
    EXPECT_EQ(model->status(), *model->continuity_save_error());
    // The failure answers the last operation sent, with the save error as its reason.
    EXPECT_EQ(status.get(), OperationStatus::failed(on_top, *model->continuity_save_error()));
    EXPECT_FALSE(model->apply_running());
}

TEST_F(MeshModel, ALongLogIsCutToTheNewest24WhenThePageOpens)
{
    // Thirty entries with timestamps 1 to 30, all for media.
    Json audit = Json::array();
    for (int i = 1; i <= 30; ++i) {
        audit.push_back({{"recorded_at_secs", i}, {"capability", "media"}, {"enabled", true}});
    }
    test_buses::write_file(settings_file(), Json{{"continuity", {{"audit", audit}}}}.dump());
    open();
    // Opening keeps the newest 24: 30 minus 24 leaves entries 7 to 30.
    ASSERT_EQ(model->continuity().audit.size(), 24U);
    EXPECT_EQ(model->continuity().audit.front().recorded_at_secs, 7U);
    // Media is already allowed, yet the change is still logged: 25 entries are cut to 24, so entry
    // 7 is dropped and 8 comes first.
    send(Op::SetService{"continuity.media", true});
    ASSERT_EQ(model->continuity().audit.size(), 24U);
    EXPECT_EQ(model->continuity().audit.front().recorded_at_secs, 8U);
    EXPECT_EQ(model->continuity().audit.back().recorded_at_secs, 1700000000U) << "a switch set to its value is logged";
}

// ---- Construction, values and wake-ups -----------------------------------------------------------------------

TEST_F(MeshModel, TheStatusSaysHowTheConfigurationWasRead)
{
    open();
    // Without relay.toml the status says the device is not configured.
    EXPECT_EQ(model->status(), not_configured);
    // A role outside the three accepted values makes the file unreadable; the message names the
    // file and the key.
    write_relay("role = \"server\"\n");
    open();
    EXPECT_EQ(model->status(),
              "Configuration could not be read: relay.toml: `role` must be one of \"interactive\", \"always-on\", "
              "\"hybrid\"");
    // On a read error the page falls back to the default configuration rather than to partial
    // values.
    EXPECT_EQ(model->relay(), relay_config::RelayConfig{}) << "the page works on the default configuration";
    write_relay("role = \"hybrid\"\n");
    open();
    EXPECT_EQ(model->status(), configuration_loaded);
}

TEST_F(MeshModel, TheWorkspacesOfferedComeFromTheStateFileAndTheConfiguration)
{
    // Workspace 5 is kept but not offered in the state file, so its choice gets a generated name.
    write_relay("[[workspaces]]\nworkspace_id = 5\n");
    // The second workspace has no id, only a room, so its id is derived from the room name.
    write_state(R"({"workspaces": [{"name": "Notes", "id": 9}, {"name": "Design", "room": "design-room"}]})");
    open();
    const auto design = *relay_config::room_workspace_id("design-room");
    // The choices are sorted by name, joining the offered workspaces with the kept ones.
    EXPECT_EQ(model->workspace_choices(),
              (std::vector<relay_config::WorkspaceChoice>{{"Design", design}, {"Notes", 9}, {"Workspace 5", 5}}));
    // An id derived from a room is accepted like any other offered workspace.
    const std::string key = send(Op::SetWorkspace{design, true});
    EXPECT_TRUE(model->relay().keeps(design));
    ASSERT_TRUE(apply_ends());
    EXPECT_EQ(status.get(), OperationStatus::done(key, std::string(operation_done)));
}

TEST_F(MeshModel, TheDocumentHoldsTheValuesInForceAndAControlNoOperationFollowedGoesBack)
{
    write_relay("role = \"hybrid\"\n[services]\ncompute = true\n[[workspaces]]\nworkspace_id = 4\n");
    write_state(R"({"workspaces": [{"name": "Notes", "id": 4}, {"name": "Plans", "id": 6}]})");
    open();
    // The document shows the role and replication as their labels and the switches as booleans,
    // all taken from the configuration that was read.
    EXPECT_EQ(page_doc::doc_text(doc, role_id), "Available while active");
    EXPECT_EQ(page_doc::doc_text(doc, replication_id), "On demand");
    EXPECT_EQ(page_doc::doc_bool(doc, compute_id), true);
    EXPECT_EQ(page_doc::doc_bool(doc, workspace_id(4)), true);
    EXPECT_EQ(page_doc::doc_bool(doc, workspace_id(6)), false);
    EXPECT_EQ(page_doc::doc_bool(doc, continuity_master_id), false);

    // A switch flipped whose operation never came (the section refused it) shows the value in force again.
    doc.put_bool(compute_id, false);
    model->sync(doc);
    // The first sync after the flip leaves it, since the operation may still arrive.
    EXPECT_EQ(page_doc::doc_bool(doc, compute_id), false) << "its operation may still come";
    model->sync(doc);
    // A second sync with no operation puts the value in force back.
    EXPECT_EQ(page_doc::doc_bool(doc, compute_id), true);

    // One whose operation comes keeps the new value.
    doc.put_bool(workspace_id(6), true);
    // Here the flip is followed by its operation, so the new value stays through the next sync.
    send(Op::SetWorkspace{6, true});
    EXPECT_EQ(page_doc::doc_bool(doc, workspace_id(6)), true);
    model->sync(doc);
    EXPECT_EQ(page_doc::doc_bool(doc, workspace_id(6)), true);
}

TEST_F(MeshModel, WakesWhileTheHelperRunsAndForTheRefreshOfAServingDevice)
{
    fakes.set_mode(home_peer_control, "wait");
    open();
    // Interactive with no apply running has no deadline.
    EXPECT_EQ(model->next_wake_deadline(), std::nullopt) << "a personal device waits for nothing";
    send(Op::SetRole{"Always-on server"});
    // While the helper runs the model asks to be woken every 100 ms to check on it.
    EXPECT_EQ(model->next_wake_deadline(), steady + std::chrono::milliseconds(100));
    fakes.release(home_peer_control);
    ASSERT_TRUE(apply_ends());
    // After the apply ends the role is always-on, so the refresh that ran at once schedules the
    // next one 2 s later.
    EXPECT_EQ(model->next_wake_deadline(), steady + std::chrono::seconds(2))
        << "the role change made a refresh due at once, which then set the next one";
}

TEST_F(MeshModel, TheRefreshFollowsTheMetricsAndTheRoamingRecord)
{
    // metrics_dir points into the test directory, where the metrics file says one peer is
    // connected.
    write_relay(fmt::format("role = \"always-on\"\nmetrics_dir = \"{}\"\n", (dir.path() / "relay").string()));
    test_buses::write_file(dir.path() / "relay" / "metrics.json", R"({"connected_peers": 1})");
    open();
    EXPECT_EQ(model->metrics_state(), relay_config::MetricsState::Online);
    EXPECT_FALSE(model->roaming().has_value());
    EXPECT_FALSE(model->roaming_error().has_value());
    (void)model->take_structure_dirty();

    // Removing the metrics file and writing a roaming record changes nothing until the refresh is
    // due.
    std::filesystem::remove(dir.path() / "relay" / "metrics.json");
    const auto roaming = *environment().roaming_path;
    test_buses::write_file(roaming, R"({"format": 1, "settings": [{"name": "Clock",
        "winner": {"source": "Laptop", "revision": 2}}]})");
    model->sync(doc);
    EXPECT_EQ(model->metrics_state(), relay_config::MetricsState::Online) << "not yet due";
    // Moving the steady clock 2 s makes the refresh due on the next sync.
    steady += std::chrono::seconds(2);
    model->sync(doc);
    EXPECT_EQ(model->metrics_state(), relay_config::MetricsState::Offline);
    ASSERT_TRUE(model->roaming().has_value());
    EXPECT_EQ(model->roaming()->settings.front().name, "Clock");
    // A new roaming record changes the page's structure, not just its values.
    EXPECT_TRUE(model->take_structure_dirty());

    test_buses::write_file(roaming, "{}");
    // The write time is moved 5 s ahead, so the rewritten record differs from the one read before
    // in its time as well as its content.
    std::filesystem::last_write_time(roaming, std::filesystem::last_write_time(roaming) + std::chrono::seconds(5));
    steady += std::chrono::seconds(2);
    model->sync(doc);
    EXPECT_FALSE(model->roaming().has_value());
    // A record without format is refused with a reason, and no roaming data is shown.
    EXPECT_EQ(model->roaming_error(),
              "Roaming provenance is unavailable; no conflict decision is shown: the record has no \"format\"");
}

}  // namespace
}  // namespace settings::panes::device_mesh
