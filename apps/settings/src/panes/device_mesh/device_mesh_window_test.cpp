// The Devices & Sync page in the real application window (headless), over a fixture relay configuration and desktop
// state file, with pkexec and the home-peer helper replaced by fakes (pkexec first on PATH runs the helper it is given,
// as the real one does once the administrator approved): choosing a role in the page's drop-down travels as the
// section's operation through the application to the page, which hands the plan to the helper and answers the operation
// by how the helper ended, with what pkexec said when it did not keep the change. With fixture identity files (a
// signing identity in the private home, this device's key under the identity root, a fleet the test signed), the
// trusted devices card lists the fleet and revokes a device through its buttons with a revocation the identity signed.
#include "app/page_window_fixture.hpp"
#include "panes/device_mesh/fake_helpers.hpp"
#include "panes/device_mesh/mesh_text.hpp"

#include "actions/catalogue/testing/gated_platform.hpp"
#include "device_fleet/fleet_test_support.hpp"

#include "panes/preference_pane/pages_test_support.hpp"
#include "relay_config/relay_config.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <functional>
#include <ostream>

namespace settings::panes::device_mesh {
namespace {

using page_workers::testing::ScopedEnvironment;
using testing::FakeHelpers;

using testing::home_peer_control;

class DeviceMeshWindowTest : public app::testing::PageWindowTest {
protected:
    DeviceMeshWindowTest()
    {
        test_buses::write_file(home.path() / "config" / "vorn" / "state.json",
                               R"({"workspaces": [{"name": "Notes", "id": 4}, {"name": "Plans", "id": 6}]})");
        test_buses::write_file(relay_file, "role = \"interactive\"\n");
    }

    // The application loop's action side, and the page in a window tall enough for the whole page.
    void open_page(app::SettingsAppOptions options = {})
    {
        start_loop();
        PageWindowTest::open_page(Section::DevicesSync, {1280, 5000}, std::move(options));
    }
    // A click on the control, and the frame that follows it.
    void click_control(std::string_view id)
    {
        PageWindowTest::click_control(id);
        window->frame();
    }
    // Chooses a role in the page's drop-down (Home: the first, "Personal device"; End: the last, "Always-on
    // server"), after `meanwhile` ran between the key and Enter, and lets the application run the section's action
    // it sends; answers how the operation ended.
    vorn_ui::OperationCompletion choose_role(vorn_ui::Key key, const std::function<void()>& meanwhile = {})
    {
        click_control(role_id);
        window->key(key);
        if (meanwhile) {
            meanwhile();
        }
        window->key(vorn_ui::Key::Enter);
        window->frame();
        EXPECT_EQ(loop->run_control_invocations(window->root(), doc, std::chrono::steady_clock::now()).invocations, 1U);
        const std::size_t before = loop->recent_completions().size();
        std::optional<vorn_ui::OperationCompletion> completion;
        EXPECT_TRUE(frames_until([&] {
            (void)loop->poll_operations(window->root(), std::chrono::steady_clock::now());
            if (loop->recent_completions().size() > before) {
                completion = loop->recent_completions().back();
            }
            return completion.has_value();
        }));
        return completion.value_or(vorn_ui::OperationCompletion{});
    }

    // Opens the page with the loop pumped, switches Notes on (the helper waits for the administrator's approval of
    // it) and then Plans, with the keyboard: the page's own readings may still move its rows.
    void switch_plans_on_while_the_helper_waits_for_notes()
    {
        open_page();
        pump_loop = true;
        const auto bound = [&](std::uint64_t id) {
            const auto node = control(workspace_id(id));
            return node && node->dump().find("disabled") == std::string::npos;
        };
        ASSERT_TRUE(frames_until([&] { return bound(4) && bound(6); })) << ::testing::PrintToString(lines());
        const auto switch_on = [&](std::uint64_t id) {
            ASSERT_TRUE(panes::testing::focus_control(*window, workspace_id(id)));
            window->key(vorn_ui::Key::Space);
        };
        fakes.set_mode(home_peer_control, "wait");
        switch_on(4);
        ASSERT_TRUE(frames_until([&] { return fakes.calls(home_peer_control) == 1; }));
        fakes.set_mode(home_peer_control, "ok");
        switch_on(6);
    }

    FakeHelpers fakes;
    // The page names pkexec and the helpers by their paths (the fakes'); the fakes' folder leads PATH too, so that
    // nothing of the machine's could stand in for them.
    ScopedEnvironment path{
        {{"PATH", fakes.dir().string() + ":" + std::string(std::getenv("PATH") ? std::getenv("PATH") : "")},
         {"VORN_IDENTITY_ROOT", (home.path() / "identity").string()}}};
    ScopedMeshPrograms programs{fakes.programs()};
    std::filesystem::path relay_file = home.path() / "etc" / "relay.toml";
    relay_config::ScopedConfigPath relay{relay_file};
    // Identity files, when a test has them; they go after the application (they restore the session bus).
    std::optional<device_fleet::testing::FleetFixture> fleet_files;
};

// The machine's first reading lands while the role's list is open, after End moved to its last row: the page is
// built anew (its workspace switches are bound once the reading publishes them), and Enter still chooses that row.
TEST_F(DeviceMeshWindowTest, ChangingTheRoleShowsSavedWhenTheHelperSucceedsAndWhyNotWhenApprovalIsRefused)
{
    const auto machine = std::make_shared<actions::catalogue::testing::GatedPlatform>(
        std::make_shared<actions::catalogue::SystemPlatform>());
    machine->close_gate();
    open_page({.catalogue_platform = machine});
    ASSERT_TRUE(machine->wait_until_blocked());
    ASSERT_TRUE(frames_until([&] { return has_line_with("combo_box This device = Personal device"); }));
    EXPECT_TRUE(has_line_with("toggle Notes = off"));
    const auto notes_bound = [&] {
        const auto notes = control(workspace_id(4));
        return notes && notes->dump().find("disabled") == std::string::npos;
    };
    EXPECT_FALSE(notes_bound()) << "before the machine is read";

    const auto saved = choose_role(vorn_ui::Key::End, [&] {  // "Always-on server"
        machine->open_gate();
        ASSERT_TRUE(frames_until(notes_bound));
        const auto role = control(role_id);
        ASSERT_TRUE(role.has_value());
        EXPECT_NE(role->dump().find("\"expanded\""), std::string::npos) << "the list is still open";
    });
    EXPECT_EQ(saved.kind, vorn_ui::OperationCompletion::Kind::Completed) << saved.message;
    EXPECT_EQ(saved.completed.value, std::string(operation_done));
    ASSERT_TRUE(frames_until([&] { return has_line_with("label Saved"); }));
    EXPECT_TRUE(window->find_text_bounds("Saved").has_value());
    EXPECT_TRUE(has_line_with("combo_box This device = Always-on server"));
    EXPECT_TRUE(has_line_with("toggle Notes = on")) << "an always-on server keeps every workspace";
    ASSERT_EQ(fakes.calls(home_peer_control), 1);
    EXPECT_EQ(fakes.args(home_peer_control, 1), std::vector<std::string>{"apply"});
    const auto plan = nlohmann::json::parse(fakes.input(home_peer_control, 1));
    EXPECT_EQ(plan["role"], "always-on");
    EXPECT_EQ(plan["workspace_ids"], nlohmann::json::parse("[4, 6]"));
    EXPECT_EQ(plan["identity_root"], (home.path() / "identity").string());

    fakes.set_mode("pkexec", "dismiss");
    const auto refused = choose_role(vorn_ui::Key::Home);  // "Personal device"
    const std::string sentence = "Not saved: Error executing command as another user: Request dismissed";
    EXPECT_EQ(refused.kind, vorn_ui::OperationCompletion::Kind::Failed);
    EXPECT_EQ(refused.message, sentence);
    ASSERT_TRUE(frames_until([&] { return has_line_with("label " + sentence); }));
    EXPECT_TRUE(window->find_text_bounds(sentence).has_value());
    EXPECT_EQ(fakes.calls(home_peer_control), 1) << "the helper did not run";
}

// A workspace switched on while the helper waits for the administrator's approval of the one before it: the
// application holds the second change until the first has been answered, and the page sends it by the next apply;
// meanwhile its switch stays on, and the page says "Saved" only once that apply has kept both.
TEST_F(DeviceMeshWindowTest, AWorkspaceSwitchedOnWhileTheHelperWaitsIsAppliedNextAndSavedOnlyThen)
{
    ASSERT_NO_FATAL_FAILURE(switch_plans_on_while_the_helper_waits_for_notes());
    for (int pass = 0; pass < 5; ++pass) {
        ASSERT_TRUE(frames_until([] { return true; }));
        EXPECT_TRUE(has_line_with("toggle Plans = on")) << "pass " << pass;
        EXPECT_TRUE(has_line_with("toggle Notes = on")) << "pass " << pass;
    }
    EXPECT_FALSE(has_line("label Saved"));

    fakes.release(home_peer_control);
    bool saved_before_plans = false;
    ASSERT_TRUE(frames_until([&] {
        saved_before_plans = saved_before_plans || (has_line("label Saved") && fakes.calls(home_peer_control) < 2);
        return fakes.calls(home_peer_control) == 2 && has_line("label Saved") && loop->pending_operations().empty();
    })) << ::testing::PrintToString(lines());
    EXPECT_FALSE(saved_before_plans);
    EXPECT_EQ(nlohmann::json::parse(fakes.input(home_peer_control, 1))["workspace_ids"], nlohmann::json::parse("[4]"));
    EXPECT_EQ(nlohmann::json::parse(fakes.input(home_peer_control, 2))["workspace_ids"],
              nlohmann::json::parse("[4, 6]"));
    EXPECT_TRUE(has_line_with("toggle Notes = on"));
    EXPECT_TRUE(has_line_with("toggle Plans = on"));
    for (const auto& completion : loop->recent_completions()) {
        EXPECT_EQ(completion.kind, vorn_ui::OperationCompletion::Kind::Completed) << completion.message;
    }
}

// The same with the user gone to another page while the second change waits: the page is kept off screen until its
// changes have ended, so the held change is still sent by the next apply, and the window stays where the user went.
TEST_F(DeviceMeshWindowTest, AWorkspaceSwitchedOnWhileTheHelperWaitsIsAppliedAfterTheUserLeftThePage)
{
    ASSERT_NO_FATAL_FAILURE(switch_plans_on_while_the_helper_waits_for_notes());
    ASSERT_TRUE(frames_until([&] { return !settings->held_changes().get().waiting.empty(); }));

    const auto appearance = window->find_text_bounds("Appearance");
    ASSERT_TRUE(appearance);
    window->click(appearance->x0 + 2, (appearance->y0 + appearance->y1) / 2);
    ASSERT_EQ(settings->selected(), Section::Appearance);
    EXPECT_TRUE(settings->keeps_page(Section::DevicesSync));

    fakes.release(home_peer_control);
    ASSERT_TRUE(frames_until([&] { return fakes.calls(home_peer_control) == 2 && loop->pending_operations().empty(); }))
        << ::testing::PrintToString(lines());
    EXPECT_EQ(nlohmann::json::parse(fakes.input(home_peer_control, 2))["workspace_ids"],
              nlohmann::json::parse("[4, 6]"));
    EXPECT_EQ(settings->selected(), Section::Appearance) << "a held change never takes the window back";
    for (const auto& completion : loop->recent_completions()) {
        EXPECT_EQ(completion.kind, vorn_ui::OperationCompletion::Kind::Completed) << completion.message;
    }

    // Its changes made, the page goes: the next visit reads what is in force anew.
    EXPECT_TRUE(frames_until([&] { return !settings->keeps_page(Section::DevicesSync); }));
}

TEST_F(DeviceMeshWindowTest, TheTrustedDevicesCardListsTheFleetAndRevokesADeviceWithASignedRevocation)
{
    auto& fleet = fleet_files.emplace(home.path() / "data" / "vorn" / "identities", home.path() / "identity");
    const auto laptop = device_fleet::testing::FleetFixture::new_key();
    fleet.write({fleet.cert(fleet.this_device, "This laptop"), fleet.cert(laptop, "Old laptop")}, {});
    open_page();
    const std::string hex = device_certs::key_hex(laptop);
    const std::string revoke = control_of(personal_device_key(hex, "revoke"));
    ASSERT_TRUE(frames_until([&] { return has_line_with("button Decommission"); }));
    EXPECT_TRUE(has_line_with("Identity fingerprint · " + device_certs::fingerprint(laptop)));
    EXPECT_TRUE(has_line_with("Identity fingerprint · " + device_certs::fingerprint(fleet.this_device)));
    EXPECT_TRUE(window->find_text_bounds("Old laptop").has_value());
    EXPECT_TRUE(window->find_text_bounds("This device").has_value());

    click_control(revoke);
    ASSERT_TRUE(frames_until([&] { return has_line_with("button Revoke access"); }));
    click_control(personal_device_key(hex, "reason"));  // the chooser's id is its key
    window->key(vorn_ui::Key::End);  // "Compromised"
    window->key(vorn_ui::Key::Enter);
    window->frame();
    click_control(revoke);
    ASSERT_TRUE(frames_until([&] { return !fleet.read().revocations.empty() && has_line_with("Revoked"); }));
    const auto entry = fleet.read().revocations.front();
    EXPECT_EQ(entry.revoked_device_public_key, laptop);
    EXPECT_EQ(entry.user_public_key, fleet.active.public_key);
    EXPECT_EQ(entry.reason, device_certs::RevocationReason::Compromised);
    EXPECT_TRUE(device_certs::verify_revocation_entry(entry).has_value());
    EXPECT_FALSE(has_line_with("button Decommission"));
}

// "Apply name" runs the relay administration tool, which may take its whole minute for a server that does not answer:
// the user moving on meanwhile neither stops the tool nor loses the rename. The page is kept off screen until the
// tool has ended, and the field shows the new name, whether the user stays, leaves, or leaves and comes back.
struct RelayRenameCase {
    std::string name;
    bool leaves = false;
    bool returns = false;
};

void PrintTo(const RelayRenameCase& c, std::ostream* out) { *out << c.name; }

class RelayRenameTest : public DeviceMeshWindowTest, public ::testing::WithParamInterface<RelayRenameCase> {
protected:
    static constexpr std::string_view relay_admin = "vorn-relay-admin";

    // The home servers the identity root lists: the Attic, under `label`.
    void write_home_peers(std::string_view label) const
    {
        const nlohmann::json peers = nlohmann::json::array({{{"device_node_id", attic},
                                                             {"relay_service_node_id", service},
                                                             {"label", label},
                                                             {"user_public_key", "identity"},
                                                             {"relay_workspace_ids", nlohmann::json::array()}}});
        test_buses::write_file(home.path() / "identity" / "home-peers.json", peers.dump());
    }
    // The call of the relay tool that renames the Attic (0: none yet).
    [[nodiscard]] int rename_call() const
    {
        for (int call = 1; call <= fakes.calls(relay_admin); ++call) {
            if (const auto args = fakes.args(relay_admin, call); !args.empty() && args[0] == "home-peer-rename") {
                return call;
            }
        }
        return 0;
    }
    [[nodiscard]] bool name_shows(std::string_view name) const
    {
        const auto node = control(home_peer_key(attic, "name"));
        return node && node->dump().find(name) != std::string::npos;
    }

    std::string attic = device_certs::key_hex(device_fleet::testing::FleetFixture::new_key());
    std::string service = device_certs::key_hex(device_fleet::testing::FleetFixture::new_key());
};

TEST_P(RelayRenameTest, ARenameTheToolStillMakesIsMadeWhereverTheUserGoes)
{
    const RelayRenameCase& c = GetParam();
    write_home_peers("Attic");
    fakes.set_stdout(relay_admin, R"({"files_ready": true})");
    fakes.set_mode(relay_admin, "wait");
    open_page();
    pump_loop = true;
    const std::string name_key = home_peer_key(attic, "name");
    ASSERT_TRUE(frames_until([&] { return name_shows("Attic"); })) << ::testing::PrintToString(lines());

    // The user types the new name over the old one and applies it; the tool answers only once released.
    ASSERT_TRUE(panes::testing::focus_control(*window, name_key));
    window->key(vorn_ui::Key::Home);
    window->key(vorn_ui::Key::End, {.shift = true});
    window->key(vorn_ui::Key::Backspace);
    window->type("Garden shed");
    window->frame();
    ASSERT_TRUE(panes::testing::focus_control(*window, control_of(home_peer_key(attic, "rename"))));
    window->key(vorn_ui::Key::Space);
    ASSERT_TRUE(frames_until([&] { return rename_call() != 0; }));
    const int call = rename_call();
    EXPECT_THAT(fakes.args(relay_admin, call), ::testing::Contains("Garden shed"));
    fakes.set_mode(relay_admin, "ok");  // the status polls that follow answer at once

    if (c.leaves) {
        (void)settings->section_requests().publish(Section::Appearance);
        ASSERT_TRUE(frames_until([&] { return settings->selected() == Section::Appearance; }));
        EXPECT_TRUE(settings->keeps_page(Section::DevicesSync)) << "its tool still runs";
    }
    // The tool renames the server, as the real one records it, and ends.
    write_home_peers("Garden shed");
    fakes.release(relay_admin);
    ASSERT_TRUE(frames_until([&] { return fakes.finished(relay_admin, call); })) << "the tool was not stopped";
    if (c.leaves) {
        EXPECT_EQ(settings->selected(), Section::Appearance);
        ASSERT_TRUE(frames_until([&] { return !settings->keeps_page(Section::DevicesSync); }))
            << "let go once the tool has ended";
    }
    if (c.returns) {
        (void)settings->section_requests().publish(Section::DevicesSync);
        ASSERT_TRUE(frames_until([&] { return settings->selected() == Section::DevicesSync; }));
    }
    if (!c.leaves || c.returns) {
        EXPECT_TRUE(frames_until([&] { return name_shows("Garden shed"); })) << ::testing::PrintToString(lines());
    }
}

INSTANTIATE_TEST_SUITE_P(DeviceMeshWindowTest, RelayRenameTest,
                         ::testing::Values(RelayRenameCase{"Stays"}, RelayRenameCase{"Leaves", true},
                                           RelayRenameCase{"LeavesAndComesBack", true, true}),
                         [](const ::testing::TestParamInfo<RelayRenameCase>& info) { return info.param.name; });

}  // namespace
}  // namespace settings::panes::device_mesh
