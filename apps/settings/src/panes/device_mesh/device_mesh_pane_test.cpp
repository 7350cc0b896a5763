/*
 * Tests for DeviceMeshPane shown in a headless window. Each test writes relay, workspace-state,
 * settings, roaming or fleet files, publishes the platform's workspaces, then opens the page and
 * checks its accessibility lines, drawn text bounds and widget rectangles. Operations reach the
 * page the way the application delivers them: the test publishes an operation to requests, often
 * after marking it running in status, and the page answers in status. Fake helper programs can be
 * held, released, removed or made to fail, so saving, failing and pairing states can be observed
 * frame by frame. MeshPaneFleet adds certified devices, a revocation and two paired home servers.
 */
#include "panes/device_mesh/device_mesh_pane.hpp"
#include "panes/preference_pane/pane_window_fixture.hpp"
#include "panes/device_mesh/mesh_test_support.hpp"
#include "panes/device_mesh/mesh_text.hpp"

#include "actions/catalogue/platform.hpp"
#include "actions/catalogue/testing/fake_platform.hpp"
#include "device_fleet/fleet_test_support.hpp"
#include "page_workers/testing/joined_workers.hpp"
#include "panes/preference_pane/pages_test_support.hpp"
#include "test_support/held_lock.hpp"
#include "vorn_ui/headless.hpp"
#include "vorn_ui/widgets/text.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace settings::panes::device_mesh {
namespace {

namespace cat = actions::catalogue;
using Op = DeviceMeshOperation;
using testing::FakeHelpers;

// The widget of the view of type W whose control id is `id`, found by a walk.
template <class W>
W* widget_with_id(vorn_ui::Widget& widget, std::string_view id)
{
    // A widget matches only if it is of type W and carries the control id. The walk is depth-first
    // and checks a node before its children, so the first match in child order wins.
    if (auto* found = dynamic_cast<W*>(&widget); found != nullptr && preference_pane::control_id(widget) == id) {
        return found;
    }
    for (vorn_ui::Widget* child : widget.children_mut()) {
        if (W* found = widget_with_id<W>(*child, id)) {
            return found;
        }
    }
    // Returns nullptr when nothing in the subtree matches, and callers assert on that before using
    // the result.
    return nullptr;
}

// The text of the view whose control id is `id` (a line below a control).
const vorn_ui::Text* text_with_id(vorn_ui::Widget& widget, std::string_view id)
{
    return widget_with_id<vorn_ui::Text>(widget, id);
}

// The fixture adds to the shared pane window a fake platform installed for its whole lifetime.
// scoped is declared after platform so that the pointer exists when scoped is initialized.
class MeshPane : public panes::testing::PaneWindowTest<DeviceMeshPane, testing::MeshFixture> {
protected:
    // The section publishes the workspaces the page offers, as the machine's platform does.
    void publish_workspaces(std::vector<cat::Workspace> workspaces)
    {
        // This replaces the whole list. A test calls it before open_pane so the page sees these
        // workspaces when it is built.
        platform->workspace_list = std::move(workspaces);
    }

    // A caller passes env to change the helper programs or the save thread; otherwise the
    // fixture's environment is used. The operation cells are shared before show so that operations
    // published later reach the page. The first frame builds the view.
    void open_pane(vorn_ui::WindowSize size = {1280, 3200}, std::optional<MeshEnvironment> env = std::nullopt)
    {
        auto page = std::make_unique<DeviceMeshPane>(env ? std::move(*env) : environment());
        page->share_operation_cells(requests, status);
        show(std::move(page), size);
        window->frame();
    }
    // The document of the window's page (the model fixture has one of its own, which the page does not use).
    page_doc::Document& window_doc() { return panes::testing::PaneWindow<DeviceMeshPane>::doc; }
    // This is a substring match over every line. A fragment such as "Active for Old laptop."
    // therefore matches inside the longer clipboard sentence.
    [[nodiscard]] bool has_line(std::string_view text) const
    {
        return std::ranges::any_of(lines(), [&](const std::string& l) { return l.find(text) != std::string::npos; });
    }

    void click_control(std::string_view id)
    {
        PaneWindowTest::click_control(id);
        // Two frames follow the click so that the lines show the action's result before the caller
        // checks them.
        window->frame();
        window->frame();
    }

    const page_workers::testing::JoinedWorkers joined;  // goes last: the page's workers are joined
    std::shared_ptr<cat::testing::FakePlatform> platform = std::make_shared<cat::testing::FakePlatform>();
    cat::ScopedPlatform scoped{platform};
};

TEST_F(MeshPane, AnAlwaysOnServerShowsItsWorkspacesServicesContinuityAndRoaming)
{
    // inbound_relay is on and only workspace 4 is served. Workspace 6 appears in the state file
    // but not in the relay file, so "Plans" is expected off while "Notes" is on.
    write_relay(
        "role = \"always-on\"\nfull_content_replication = true\n[services]\ninbound_relay = true\n"
        "[[workspaces]]\nworkspace_id = 4\nreplication = \"full\"\nserve = true\n");
    write_state(R"({"workspaces": [{"name": "Notes", "id": 4}, {"name": "Plans", "id": 6}]})");
    publish_workspaces({{4, "Notes"}, {6, "Plans"}});
    // The second audit entry has a null capability, and the test expects it shown as "All
    // Continuity allowed · local record 11".
    test_buses::write_file(settings_file(), R"({"continuity": {"enabled": true, "media": true, "clipboard": true,
        "audit": [{"recorded_at_secs": 10, "capability": "media", "enabled": true},
                  {"recorded_at_secs": 11, "capability": null, "enabled": true}]}})");
    // "Appearance theme" has four differing sources: three are named and the fourth is counted as
    // "1 more". "Clock" has no differing list and shows only "From Desk · revision 2".
    test_buses::write_file(*environment().roaming_path, R"({"format": 1,
        "settings": [{"name": "Appearance theme", "winner": {"source": "Laptop", "revision": 12},
                      "differing": [{"source": "Desk", "revision": 11}, {"source": "Tablet", "revision": 9},
                                    {"source": "Phone", "revision": 8}, {"source": "Old", "revision": 1}]},
                     {"name": "Clock", "winner": {"source": "Desk", "revision": 2}}],
        "wifi_profiles": [{"name": "HomeNet", "kind": "WPA3 Personal",
                           "winner": {"source": "Laptop", "revision": 3}}]})");
    open_pane();

    for (const std::string_view expected : {
             "combo_box Files = Full workspace copy",
             "combo_box This device = Always-on server",
             "Open workspaces, app progress, and full file copies stay synced on this device.",
             "toggle Allow Continuity from this device = on",
             "toggle Clipboard = on",
             "Share copied text and images with the current certified device. Active for No certified target.",
             "toggle Notifications = off",
             "Mirror notification content and actions to the current device. Off on this device.",
             "Resolved to Laptop · revision 12; differs from Desk, Tablet, Phone and 1 more",
             "From Desk · revision 2",
             "Sealed WPA3 Personal profile. From Laptop · revision 3",
             "Media allowed · local record 10",
             "All Continuity allowed · local record 11",
             "The sync service is not currently reachable.",
             "Offline",
             "Open workspaces, app progress, and full file copies stay available from this device.",
             "toggle Notes = on",
             "toggle Plans = off",
             "toggle Collaboration and chat relay = on",
             "toggle Accept distributed jobs = off",
         }) {
        EXPECT_TRUE(has_line(expected)) << expected << "\n" << ::testing::PrintToString(lines());
    }
    // The card titles are checked by their drawn bounds rather than by lines, so each must
    // actually be laid out in the window.
    for (const std::string_view title :
         {"Continue across devices", "Continuity privacy", "Roaming settings & Wi-Fi", "Recent Continuity activity",
          "Device availability", "Synced workspaces", "Device services", "Wi-Fi · HomeNet"}) {
        EXPECT_TRUE(window->find_text_bounds(title).has_value()) << title;
    }
}

TEST_F(MeshPane, APersonalDeviceWithoutWorkspacesShowsNoServicesAndTheRoleSentence)
{
    // The test writes no relay, state or roaming files of its own, so it sees the page's
    // personal-device and empty-list sentences.
    open_pane();
    EXPECT_TRUE(has_line("Download when opened"));
    EXPECT_FALSE(has_line("combo_box Files"));
    EXPECT_TRUE(has_line("combo_box This device = Personal device"));
    EXPECT_TRUE(has_line("Choose Always-on server to make this device your always-on sync home."));
    EXPECT_TRUE(has_line("Your workspaces appear here as soon as they are opened."));
    EXPECT_TRUE(has_line("No roaming settings decision has been published on this device yet."));
    EXPECT_TRUE(has_line("No local Continuity control changes have been recorded yet."));
    EXPECT_FALSE(has_line("Collaboration and chat relay"));
    EXPECT_FALSE(has_line("The sync service is not currently reachable.")) << "no home-peer row";
    EXPECT_FALSE(has_line(not_configured)) << "the status line shows only what concerns a save";
}

TEST_F(MeshPane, TheStatusLineFollowsTheApplyInPlace)
{
    // The fake home-peer-control waits until released, which holds the apply open so that the
    // "Saving changes…" state can be seen.
    fakes.set_mode("vorn-home-peer-control", "wait");
    open_pane();
    (void)requests.publish(Op::SetService{"continuity.enabled", true});
    ASSERT_TRUE(panes::testing::frames_until(*window, [&] { return has_line("Saving changes…"); }))
        << ::testing::PrintToString(lines());
    EXPECT_TRUE(has_line("All Continuity allowed · local record 1700000000"));
    EXPECT_TRUE(has_line("toggle Allow Continuity from this device = on"));
    // The build count is taken before release. If it is equal after "Saved" appears, the status
    // sentence was changed without rebuilding the view.
    const auto builds = pane->view_builds();
    fakes.release("vorn-home-peer-control");
    ASSERT_TRUE(panes::testing::frames_until(*window, [&] { return has_line("label Saved"); }))
        << ::testing::PrintToString(lines());
    EXPECT_EQ(pane->view_builds(), builds) << "a new sentence in the status line is changed in place";
}

// Every control id of an accessibility tree, in order.
void collect_control_ids(const nlohmann::ordered_json& node, std::vector<std::string>& ids)
{
    // Visits a node before its children, so the ids come out in tree order; nodes without an id
    // add nothing.
    if (node.contains("id")) {
        ids.push_back(node["id"].get<std::string>());
    }
    if (node.contains("children")) {
        for (const auto& child : node["children"]) {
            collect_control_ids(child, ids);
        }
    }
}

// The desktop's state file may list one workspace twice under one id: each of its switches still has a control id
// of its own (the first keeps the workspace's), and both show the one workspace.
TEST_F(MeshPane, AWorkspaceListedTwiceKeepsItsSwitchesApart)
{
    // Both entries share id 4, so the page must give the second switch an id of its own.
    write_state(R"({"workspaces": [{"name": "Notes", "id": 4}, {"name": "Old notes", "id": 4}]})");
    publish_workspaces({{4, "Notes"}, {4, "Old notes"}});
    open_pane();
    const auto tree = window->accessibility_json();
    std::vector<std::string> ids;
    collect_control_ids(tree, ids);
    std::ranges::sort(ids);
    // After sorting, any repeated id sits next to its twin, so adjacent_find returning end() means
    // every id is unique.
    EXPECT_EQ(std::ranges::adjacent_find(ids), ids.end()) << "a control id is repeated";
    const auto first = panes::testing::node_with_id(tree, workspace_id(4));
    // The second switch's id is the workspace's id with ".2" appended, while the first keeps the
    // plain id.
    const auto second = panes::testing::node_with_id(tree, workspace_id(4) + ".2");
    ASSERT_TRUE(first && second);
    EXPECT_TRUE(has_line("toggle Notes = off"));
    EXPECT_TRUE(has_line("toggle Old notes = off"));
}

// Space on a switch and a role that adds rows keep the focus on the control, and Tab goes on to the next.
TEST_F(MeshPane, FocusSurvivesAChange)
{
    write_state(R"({"workspaces": [{"name": "Notes", "id": 4}]})");
    publish_workspaces({{4, "Notes"}});
    open_pane({1280, 900});
    const std::string clipboard = continuity_id("clipboard");

    ASSERT_TRUE(panes::testing::focus_control(*window, clipboard));
    const std::string after_clipboard = panes::testing::next_in_focus_order(*window, clipboard);
    EXPECT_EQ(after_clipboard, continuity_id("notifications"));
    // Space only makes the switch send its action. The test plays the application by publishing
    // the matching operation itself.
    window->key(vorn_ui::Key::Space);
    // The switch sent its action; the application hands the operation back to the page.
    (void)requests.publish(Op::SetService{"continuity.clipboard", true});
    window->frame();
    window->frame();
    // Both the model and the drawn line show the change, and focus stays on the switch without
    // moving.
    EXPECT_TRUE(pane->model().continuity().allows(continuity::Capability::Clipboard));
    EXPECT_TRUE(has_line("toggle Clipboard = on"));
    EXPECT_EQ(panes::testing::focused_id(*window), clipboard);
    window->tab();
    EXPECT_EQ(panes::testing::focused_id(*window), after_clipboard);

    // Becoming an always-on server adds the Files choice, the home-peer row and the services card.
    ASSERT_TRUE(panes::testing::focus_control(*window, role_id));
    // Becoming a server adds rows, so the view is rebuilt (the count must grow), yet focus still
    // stays on the role control.
    const auto builds = pane->view_builds();
    (void)requests.publish(Op::SetRole{"Always-on server"});
    window->frame();
    window->frame();
    EXPECT_GT(pane->view_builds(), builds);
    EXPECT_TRUE(has_line("combo_box This device = Always-on server"));
    EXPECT_TRUE(has_line("toggle Collaboration and chat relay = on"));
    EXPECT_EQ(panes::testing::focused_id(*window), role_id);
    window->tab();
    // Tab after the role control reaches the Continuity master switch, which proves the focus
    // order survived the rebuild.
    EXPECT_EQ(panes::testing::focused_id(*window), continuity_master_id);
}

// The bounds of the accessibility node with this id.
std::optional<vorn_ui::Rect> node_bounds(const nlohmann::ordered_json& tree, std::string_view id)
{
    const auto node = panes::testing::node_with_id(tree, id);
    if (!node) {
        return std::nullopt;
    }
    const auto& b = (*node)["bounds"];
    const double x = b["x"].get<double>();
    const double y = b["y"].get<double>();
    // Rect takes corners: x=10, y=20, width=100, height=30 gives {10, 20, 110, 50}.
    return vorn_ui::Rect{x, y, x + b["width"].get<double>(), y + b["height"].get<double>()};
}

// Another program holds the settings file's lock while a Continuity switch is saved: the window keeps drawing and
// "Continue across devices" says "Saving changes…"; when the store gives up, the switch goes back and "Continuity
// privacy" ends with the store's own error, and only then is the operation answered.
TEST_F(MeshPane, WhileAnotherProgramHoldsTheSettingsFileAContinuitySwitchGoesBackWithTheStoresError)
{
    // The settings file starts as "{}", so the final check can prove that the failed save wrote
    // nothing.
    test_buses::write_file(settings_file(), "{}");
    // Another holder takes the settings file's lock. The test is skipped where such a lock cannot
    // be taken at all.
    test_support::HeldLock held(settings_file(), dir.path());
    if (!held.available()) {
        GTEST_SKIP() << held.why();
    }
    ASSERT_TRUE(held.holding()) << held.why();
    auto env = environment();
    // Saving on a detached thread means waiting for the lock does not block frames, which the
    // frame-count check below depends on.
    env.start_save = page_workers::start_detached_thread;
    open_pane({1280, 900}, std::move(env));
    const std::string clipboard = continuity_id("clipboard");
    ASSERT_TRUE(panes::testing::focus_control(*window, clipboard));
    window->key(vorn_ui::Key::Space);
    // The switch sent its action; the application hands the operation back to the page.
    const Op change{Op::SetService{"continuity.clipboard", true}};
    // running is published before the request, as the application does. The page must replace it
    // only when the save ends.
    const std::string key = operations::operation_key(change);
    (void)status.publish(operations::OperationStatus::running(key));
    (void)requests.publish(change);
    // The frame count is taken here, and more than ten frames must pass before the error shows,
    // proving the window kept drawing.
    const auto frames = window->frame_count();
    ASSERT_TRUE(panes::testing::frames_until(*window, [&] { return has_line("label Saving changes\u2026"); }))
        << ::testing::PrintToString(lines());
    EXPECT_TRUE(has_line("toggle Clipboard = on"));
    EXPECT_EQ(status.get(), operations::OperationStatus::running(key)) << "no answer while the save waits";

    const std::string sentence = "Continuity choices were not saved: " + settings_file().string() +
                                 " is still locked by another writer; try again";
    ASSERT_TRUE(panes::testing::frames_until(*window, [&] { return has_line("label " + sentence); }))
        << ::testing::PrintToString(lines());
    EXPECT_GT(window->frame_count(), frames + 10) << "the window kept drawing while the save waited";
    EXPECT_TRUE(has_line("toggle Clipboard = off")) << ::testing::PrintToString(lines());
    EXPECT_FALSE(has_line("Saving changes\u2026")) << "nothing is being saved any more";
    // The operation is answered with failed and exactly the sentence shown, and only after the
    // store gave up.
    EXPECT_EQ(status.get(), operations::OperationStatus::failed(key, sentence));
    const auto tree = window->accessibility_json();
    const vorn_ui::Text* said_text = text_with_id(*pane, text_id("continuity_error"));
    ASSERT_NE(said_text, nullptr);
    const std::optional<vorn_ui::Rect> said = said_text->get_rect();
    // app_continuations is the last switch in "Continuity privacy". The error's top must lie below
    // that switch's bottom.
    const auto last_switch = node_bounds(tree, continuity_id("app_continuations"));
    ASSERT_TRUE(last_switch.has_value());
    EXPECT_GT(said->y0, last_switch->y1) << "at the end of \"Continuity privacy\"";
    EXPECT_EQ(panes::testing::focused_id(*window), clipboard);
    EXPECT_FALSE(pane->model().apply_running()) << "nothing that was not saved is applied";
    // The home-peer helper was never called and the file still holds "{}", so the failed
    // Continuity change reached nothing.
    EXPECT_EQ(fakes.calls(testing::home_peer_control), 0);
    EXPECT_EQ(test_buses::read_file(settings_file()), "{}");
}

// A change that was not kept is said in the caption of "Continue across devices", whichever control it came from,
// with what pkexec or the helper said made one safe line, and nowhere else: not below the control. The operation is
// answered with the same sentence, and a screen reader hears it. A Continuity change the settings file could not take
// is said at the end of "Continuity privacy" with the store's error, and "Continue across devices" says nothing.
TEST_F(MeshPane, AFailureIsSaidInItsCardWithWhatTheHelperOrTheStoreSaid)
{
    // Each change pairs the control id a user would act on with the operation the application
    // would publish for it.
    struct Change {
        std::string control;
        Op operation;
    };
    const std::vector<Change> changes{
        {std::string(role_id), Op{Op::SetRole{"Available while active"}}},
        {continuity_id("clipboard"), Op{Op::SetService{"continuity.clipboard", true}}},
        {workspace_id(6), Op{Op::SetWorkspace{6, true}}},
        {std::string(compute_id), Op{Op::SetService{"compute", true}}},
    };
    struct Failure {
        const char* name;
        std::function<void(const FakeHelpers&)> arrange;
        std::function<std::string(const FakeHelpers&)> sentence;
        bool settings_file = false;  // the store's failure: Continuity changes only, said in their card
    };
    const std::vector<Failure> failures{
        {"the approval dismissed", [](const FakeHelpers& f) { f.set_mode("pkexec", "dismiss"); },
         [](const FakeHelpers&) {
             return std::string("Not saved: Error executing command as another user: Request dismissed");
         }},
        {"the helper not installed", [](const FakeHelpers& f) { f.remove(testing::home_peer_control); },
         [](const FakeHelpers& f) {
             return "Not saved: Error accessing " + f.programs().home_peer_control + ": No such file or directory";
         }},
        {"the helper failing in several lines with control characters",
         [](const FakeHelpers& f) {
             // The helper's output has a newline, a tab, escape sequences, a bidirectional mark
             // and CRLF. The expected sentence keeps only the printable text, joined on one line
             // as "relay.toml:Permission denied (os error 13)".
             f.set_mode(testing::home_peer_control, "fail",
                        "relay.toml:\n\tPermission denied \x1b[1m(os error 13)\x1b[0m\u202e\r\n");
         },
         [](const FakeHelpers&) { return std::string("Not saved: relay.toml:Permission denied (os error 13)"); }},
        {"the settings file not writable",
         [&](const FakeHelpers&) { std::filesystem::create_directories(settings_file()); },
         [&](const FakeHelpers&) {
             return "Continuity choices were not saved: could not read " + settings_file().string() +
                    ": it is not a regular file; the file was left unchanged";
         },
         true},
    };
    write_relay(
        "role = \"always-on\"\nfull_content_replication = true\n[services]\ninbound_relay = true\n"
        "[[workspaces]]\nworkspace_id = 4\nreplication = \"full\"\nserve = true\n");
    write_state(R"({"workspaces": [{"name": "Notes", "id": 4}, {"name": "Plans", "id": 6}]})");
    publish_workspaces({{4, "Notes"}, {6, "Plans"}});
    for (const auto& failure : failures) {
        SCOPED_TRACE(failure.name);
        FakeHelpers helpers;
        // The settings path is cleared before each failure so the directory made by the store case
        // cannot affect the others.
        std::filesystem::remove_all(settings_file());
        failure.arrange(helpers);
        const std::string sentence = failure.sentence(helpers);
        // Store failures are expected in the Continuity error line and every other failure in the
        // status line.
        const std::string place = text_id(failure.settings_file ? "continuity_error" : "status");
        // A fresh window and page are built for each failure, so each one starts with that
        // failure's helper programs and no earlier sentence.
        window.reset();
        pane.reset();
        auto env = environment();
        env.programs = helpers.programs();
        open_pane({1280, 3200}, std::move(env));
        for (const auto& change : changes) {
            const bool continuity = change.control.starts_with("device_mesh.continuity.");
            // A store failure can only come from a Continuity change, so the other changes are
            // skipped for it.
            if (failure.settings_file && !continuity) {
                continue;
            }
            SCOPED_TRACE(change.control);
            const std::string key = operations::operation_key(change.operation);
            (void)status.publish(operations::OperationStatus::running(key));
            (void)requests.publish(change.operation);
            // The test waits until the page answers by replacing running. Then the answer must be
            // failed with the exact sentence.
            ASSERT_TRUE(panes::testing::frames_until(
                *window, [&] { return status.get() != operations::OperationStatus::running(key); }));
            EXPECT_EQ(status.get(), operations::OperationStatus::failed(key, sentence));
            window->frame();
            const vorn_ui::Text* said = text_with_id(*pane, place);
            ASSERT_NE(said, nullptr) << ::testing::PrintToString(lines());
            EXPECT_EQ(said->text(), sentence);
            EXPECT_TRUE(window->find_text_bounds(sentence).has_value()) << "drawn, in view";
            // The sentence must appear in exactly one line: once in its card and never repeated
            // below the control that caused it.
            EXPECT_EQ(std::ranges::count_if(
                          lines(), [&](const std::string& l) { return l.find(sentence) != std::string::npos; }),
                      1)
                << "a screen reader hears it, once: nothing is said below the control\n"
                << ::testing::PrintToString(lines());
            const auto tree = window->accessibility_json();
            const std::optional<vorn_ui::Rect> at = said->get_rect();
            if (failure.settings_file) {
                EXPECT_EQ(text_with_id(*pane, text_id("status")), nullptr) << "nothing is being saved any more";
                // The store's error comes after the last Continuity switch. Every other failure
                // sits between Files and This device.
                EXPECT_GT(at->y0, node_bounds(tree, continuity_id("app_continuations"))->y1)
                    << "at the end of \"Continuity privacy\"";
            } else {
                EXPECT_GT(at->y0, node_bounds(tree, replication_id)->y1) << "below Files";
                EXPECT_LT(at->y1, node_bounds(tree, role_id)->y0) << "above This device";
            }
        }
    }
}

// The second half with a fleet of four devices and two home servers.
class MeshPaneFleet : public MeshPane {
protected:
    MeshPaneFleet()
    {
        // The fleet has four certificates: the server one is a host and the phone one is revoked.
        // It also has two home peers, Attic and Cellar, whose label ends in a bidirectional mark.
        fleet.write({fleet.cert(fleet.this_device, "This laptop"), fleet.cert(laptop, "Old laptop"),
                     fleet.cert(server, "Basement NAS", /*host=*/true), fleet.cert(phone, "Lost phone")},
                    {fleet.revocation(phone)});
        nlohmann::json peers = nlohmann::json::array();
        // NOLINTNEXTLINE(misc-misleading-bidirectional): a peer's label with a stray bidirectional mark is the subject
        for (const auto& [device, label] : {std::pair{attic, "Attic"}, std::pair{cellar, "Cellar\u202e"}}) {
            peers.push_back(
                {{"device_node_id", device},
                 {"relay_service_node_id", device_certs::key_hex(device_fleet::testing::FleetFixture::new_key())},
                 {"label", label},
                 {"user_public_key", "identity"},
                 {"relay_workspace_ids", nlohmann::json::array()}});
        }
        test_buses::write_file(identity_root() / "home-peers.json", peers.dump());
        // Only Cellar has a health entry, five minutes (5 × 60'000 ms) before 1700000000000, and
        // the test expects "Offline · Last seen 5 min ago" and "Checking…".
        test_buses::write_file(identity_root() / "home-peer-health.json",
                               nlohmann::json{{cellar, 1700000000000 - 5 * 60'000}}.dump());
        // Continuity and clipboard are on, so the clipboard sentence names the certified target,
        // expected here as "Old laptop".
        test_buses::write_file(settings_file(), R"({"continuity": {"enabled": true, "clipboard": true}})");
    }

    device_fleet::testing::FleetFixture fleet{identity_dir(), identity_root()};
    device_fleet::Key laptop = device_fleet::testing::FleetFixture::new_key();
    device_fleet::Key server = device_fleet::testing::FleetFixture::new_key();
    device_fleet::Key phone = device_fleet::testing::FleetFixture::new_key();
    std::string attic = device_certs::key_hex(device_fleet::testing::FleetFixture::new_key());
    std::string cellar = device_certs::key_hex(device_fleet::testing::FleetFixture::new_key());
};

TEST_F(MeshPaneFleet, ListsTheTrustedDevicesTheRouteAndTheHomeServers)
{
    open_pane();
    const std::string laptop_fingerprint = device_certs::fingerprint(laptop);
    for (const std::string& expected : std::vector<std::string>{
             "Share copied text and images with the current certified device. Active for Old laptop.",
             "label Old laptop",
             "Certified by your Vorn identity · fingerprint " + laptop_fingerprint +
                 ". Private keys and pairing credentials never appear here.",
             "This laptop · certified fingerprint " + device_certs::fingerprint(fleet.this_device),
             "button Add device",
             "Identity fingerprint · " + laptop_fingerprint,
             "button Decommission",
             "This device",
             "Home server",
             "Revoked",
             "This device appears here after identity setup completes.",
             "button Pair home server",
             "Paired home servers",
             "text_input Name",
             "button Apply name",
             "Checking…",
             "Offline · Last seen 5 min ago",
             "button Remove server",
         }) {
        EXPECT_TRUE(has_line(expected)) << expected << "\n" << ::testing::PrintToString(lines());
    }
    EXPECT_FALSE(has_line("No capability can become active")) << "there is a certified target";
    EXPECT_TRUE(window->find_text_bounds("Attic").has_value());
    // Finding "Cellar" in the drawn text and no line containing the mark shows the label is drawn
    // and read without it.
    EXPECT_TRUE(window->find_text_bounds("Cellar").has_value()) << "the label is shown without its bidirectional mark";
    EXPECT_FALSE(has_line("\u202e"));  // NOLINT(misc-misleading-bidirectional): the mark the page must drop
}

// "Apply name" with a name the check refuses, pressed with the pointer, with the keyboard or activated as automation
// does: the server keeps its name and no rename reaches the relay tool; the sentence below the name field says why,
// drawn and heard as the field's description, and goes once the name is changed, the typing going on where it was.
// A name the check takes is sent.
TEST_F(MeshPaneFleet, ANameTheCheckRefusesIsSaidBesideTheNameFieldAndSentNowhere)
{
    open_pane();
    // name_key is the document key of Attic's name field, and apply is the control id of its
    // "Apply name" button.
    const std::string name_key = home_peer_key(attic, "name");
    const std::string apply = control_of(home_peer_key(attic, "rename"));
    // Scans every recorded call of the fake vorn-relay-admin, counting from 1, and keeps only
    // those whose first argument is home-peer-rename.
    const auto renames_sent = [&] {
        std::vector<std::vector<std::string>> renames;
        for (int call = 1; call <= fakes.calls("vorn-relay-admin"); ++call) {
            if (auto args = fakes.args("vorn-relay-admin", call); !args.empty() && args[0] == "home-peer-rename") {
                renames.push_back(std::move(args));
            }
        }
        return renames;
    };
    // Selects what the field holds and types over it, as a user does.
    const auto type_name = [&](std::string_view name) {
        ASSERT_TRUE(panes::testing::focus_control(*window, name_key));
        window->key(vorn_ui::Key::Home);
        window->key(vorn_ui::Key::End, {.shift = true});
        window->key(vorn_ui::Key::Backspace);
        window->type(name);
        window->frame();
        window->frame();
    };
    // Counts the lines containing the sentence, so 0 means it has gone and 1 means it is said
    // once.
    const auto said = [&](const std::string& sentence) {
        return std::ranges::count_if(lines(),
                                     [&](const std::string& l) { return l.find(sentence) != std::string::npos; });
    };
    enum class Press : std::uint8_t { Pointer, Keyboard, Automation };
    const std::string control_or_direction = "The name must not contain control or direction characters.";
    // Each refused name is paired with a way of pressing the button. The control-character name
    // cannot be typed, so it is written straight into the document.
    const struct {
        const char* what;
        std::string name;
        bool typed;  // else written into the page document, as the field cannot take it
        Press press;
        std::string sentence;
    } cases[] = {
        {"empty", "", true, Press::Pointer, "The name must not be empty."},
        {"a leading dash", "-x", true, Press::Keyboard, "The name must not start with “-”."},
        {"65 characters", std::string(65, 'n'), true, Press::Automation, "The name can be at most 64 characters."},
        {"a control character", "NAS\x01", false, Press::Pointer, control_or_direction},
        // NOLINTNEXTLINE(misc-misleading-bidirectional): a name that hides its end behind a bidirectional mark
        {"a bidirectional mark", "NAS\u202Egnp.exe", true, Press::Keyboard, control_or_direction},
    };
    // Holds the previous case's sentence. After the next name is entered, that sentence must
    // already be gone.
    std::optional<std::string> shown;  // the sentence of the case before
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.typed) {
            type_name(c.name);
        } else {
            window_doc().put_str(name_key, c.name);
            window->frame();
            window->frame();
        }
        if (shown) {
            EXPECT_EQ(said(*shown), 0) << "the name changed\n" << ::testing::PrintToString(lines());
        }
        switch (c.press) {
        case Press::Pointer: click_control(apply); break;
        case Press::Keyboard:
            ASSERT_TRUE(panes::testing::focus_control(*window, apply));
            window->key(vorn_ui::Key::Space);
            break;
        case Press::Automation: {
            // Automation finds the Button by walking the pane's widgets and activates it directly;
            // true means the button handled the action.
            auto* button = widget_with_id<vorn_ui::Button>(*pane, apply);
            ASSERT_NE(button, nullptr);
            EXPECT_TRUE(button->perform_action(vorn_ui::Action::activate(), {}));
            break;
        }
        }
        ASSERT_TRUE(panes::testing::frames_until(*window, [&] { return said(c.sentence) != 0; }))
            << ::testing::PrintToString(lines());
        shown = c.sentence;
        EXPECT_THAT(lines(), ::testing::Contains("label " + c.sentence));
        EXPECT_EQ(said(c.sentence), 1) << "once, in the card of the server it is about";
        const auto tree = window->accessibility_json();
        // The sentence must describe exactly one node, the name field, so a screen reader hears it
        // with that field.
        EXPECT_EQ(panes::testing::described_by(tree, c.sentence), std::vector<std::string>{name_key});
        const vorn_ui::Text* notice = text_with_id(*pane, text_id("rename." + attic));
        ASSERT_NE(notice, nullptr);
        EXPECT_EQ(notice->text(), c.sentence);
        EXPECT_TRUE(window->find_text_bounds(c.sentence).has_value()) << "drawn";
        const auto field = node_bounds(tree, name_key);
        const auto button = node_bounds(tree, apply);
        ASSERT_TRUE(field && button);
        EXPECT_GT(notice->get_rect().y0, field->y1) << "below the name field";
        EXPECT_LT(notice->get_rect().y1, button->y0) << "above Apply name";
        // No rename was sent, no relay-admin run is active, and both peers remain with Attic's
        // label unchanged.
        EXPECT_EQ(renames_sent(), std::vector<std::vector<std::string>>{});
        EXPECT_FALSE(pane->model().relay_admin_running());
        ASSERT_EQ(pane->model().home_peers().size(), 2U);
        EXPECT_EQ(pane->model().home_peers()[0].label, "Attic");
    }

    // Typing in the field takes the sentence away, and what is typed next goes on after it.
    ASSERT_TRUE(panes::testing::focus_control(*window, name_key));
    window->key(vorn_ui::Key::End);
    window->type("x");
    ASSERT_TRUE(panes::testing::frames_until(*window, [&] { return said(control_or_direction) == 0; }));
    window->type("y");
    window->frame();
    window->frame();
    EXPECT_EQ(page_doc::doc_text(window_doc(), name_key),
              "NAS\u202Egnp.exexy");  // NOLINT(misc-misleading-bidirectional)
    EXPECT_EQ(panes::testing::focused_id(*window), name_key);

    // An accepted name is sent. The rename call's arguments end with "--label" and "Garage" after
    // six other arguments.
    type_name("Garage");
    click_control(apply);
    ASSERT_TRUE(panes::testing::frames_until(*window, [&] { return !renames_sent().empty(); }));
    EXPECT_THAT(renames_sent().front(),
                ::testing::ElementsAre("home-peer-rename", ::testing::_, ::testing::_, ::testing::_, ::testing::_,
                                       ::testing::_, ::testing::_, "--label", "Garage"));
    EXPECT_EQ(text_with_id(*pane, text_id("rename." + attic)), nullptr);
}

TEST_F(MeshPaneFleet, DecommissionOpensTheReasonChooserAndKeepsTheFocus)
{
    open_pane({1280, 1400});
    // This is the Decommission button of the laptop's personal-device row, whose key comes from
    // the laptop's hex key.
    const std::string revoke = control_of(personal_device_key(device_certs::key_hex(laptop), "revoke"));
    ASSERT_TRUE(panes::testing::focus_control(*window, revoke));
    // The first Space opens the reason chooser, and "Revoke access" takes Decommission's place, so
    // focus stays on the same control id.
    window->key(vorn_ui::Key::Space);
    window->frame();
    window->frame();
    EXPECT_TRUE(has_line("button Revoke access"));
    EXPECT_TRUE(has_line("combo_box Why is access ending? = Retired"));
    EXPECT_TRUE(has_line("button Cancel"));
    EXPECT_TRUE(has_line("Access ends permanently"));
    EXPECT_EQ(panes::testing::focused_id(*window), revoke) << "Revoke access takes the place of Decommission";

    // A second Space on the same control revokes. The newest revocation entry must verify and name
    // the laptop's key.
    window->key(vorn_ui::Key::Space);
    window->frame();
    window->frame();
    EXPECT_TRUE(device_certs::verify_revocation_entry(fleet.read().revocations.back()).has_value());
    EXPECT_EQ(fleet.read().revocations.back().revoked_device_public_key, laptop);
    EXPECT_FALSE(has_line("button Decommission")) << "no device is left to decommission";
    // With the laptop revoked, the Continuity target moves to the next certified device, Basement
    // NAS.
    EXPECT_TRUE(has_line("Active for Basement NAS.")) << "the next certified device is the Continuity target";
}

TEST_F(MeshPaneFleet, ThePairingButtonSaysWhatItsNextPressDoes)
{
    // The fake enroll tool prints a candidate and waits. While it waits, the button and caption
    // show that pairing is in progress.
    fakes.set_stdout("vorn-enroll", nlohmann::json{{"device_node_id", attic},
                                                   {"relay_service_node_id", cellar},
                                                   {"label", "Ana's phone"},
                                                   {"verification_code", "042917"}}
                                        .dump());
    fakes.set_mode("vorn-enroll", "wait");
    open_pane();
    click_control(approve_personal_id);
    EXPECT_TRUE(has_line("button Pairing…"));
    EXPECT_TRUE(has_line("Looking for your new device…"));
    fakes.release("vorn-enroll");
    // After release, the button offers to approve the named candidate with its code, and the
    // candidate counts as a personal device.
    ASSERT_TRUE(panes::testing::frames_until(*window, [&] { return has_line("button Approve Ana's phone · 042917"); }));
    EXPECT_TRUE(has_line("Found Ana's phone. Confirm code 042917 on both devices, then approve."));
    EXPECT_TRUE(has_line("button Pair home server")) << "the candidate is a personal device";
}

}  // namespace
}  // namespace settings::panes::device_mesh
