// The application while another program holds the lock of a file it writes (a second Settings window, a settings
// sync): the window's thread never waits for it. A change is shown at once and, when the other program keeps the
// file, put back with its sentence beside the control; the window draws on meanwhile.
#include "app/settings_app.hpp"

#include "accounts/paths.hpp"
#include "actions/payloads/accounts.hpp"
#include "actions/payloads/agents.hpp"
#include "actions/set_setting.hpp"
#include "app/test_support.hpp"
#include "page_doc/page_doc.hpp"
#include "panes/preference_pane/pages_test_support.hpp"
#include "test_support/held_lock.hpp"
#include "vorn_ui/app.hpp"
#include "model_providers/model_providers.hpp"
#include "vorn_ui/headless.hpp"
#include "test_buses/no_session_bus.hpp"
#include "test_buses/temp_dir.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <thread>

namespace settings::app {
namespace {

using test_buses::read_file;

// The window's loop as the program configures it: control invocations run their actions (a page's set-setting
// action is stored before it is applied).
struct Loop {
    explicit Loop(vorn_ui::HeadlessWindow& window, page_doc::Document& doc) : window(window), doc(doc)
    {
        actions::register_settings_action(app.action_registry_mut());
        app.runs_control_invocations = true;
        app.refreshes_control_availability = true;
    }
    // One pass: a frame, then the invocation pump and the operations' polls.
    void pass()
    {
        window.frame();
        const auto now = std::chrono::steady_clock::now();
        (void)app.run_control_invocations(window.root(), doc, now);
        (void)app.poll_operations(window.root(), now);
    }
    vorn_ui::HeadlessWindow& window;
    page_doc::Document& doc;
    vorn_ui::app::App app{"so.vorn.settings"};
};

// A switch of the Accessibility page: its set-setting action goes through the loop's pump, which stores it on the
// window's thread (the toolkit answers the action at once), and the page saves it on its worker. The pump gives up
// after a short wait and the window keeps drawing while the page's save waits for the lock.
TEST(BusySettingsFile, AnAccessibilitySwitchGoesBackWithItsSentenceWhileTheWindowDrawsOn)
{
    const testing::PrivateHome home;
    const auto settings_file = home.path() / "config" / "vorn" / "settings.json";
    std::filesystem::create_directories(settings_file.parent_path());
    std::ofstream(settings_file) << "{}";
    test_support::HeldLock held(settings_file, home.path());
    if (!held.available()) {
        GTEST_SKIP() << held.why();
    }
    ASSERT_TRUE(held.holding()) << held.why();

    auto app = SettingsApp::create();
    page_doc::Document doc;
    vorn_ui::HeadlessWindow window(*app, doc, {1280, 1600});
    Loop loop(window, doc);
    loop.pass();
    app->select_section(Section::Accessibility);
    loop.pass();
    loop.app.refresh_control_availability(window.root(), doc);
    ASSERT_TRUE(panes::testing::focus_control(window, "a11y.sticky_keys"));
    window.key(vorn_ui::Key::Space);
    loop.pass();  // the page starts its save; the pump runs the switch's action

    const auto frames = window.frame_count();
    const std::string sentence = "Your change was not saved: another program is using the settings file.";
    ASSERT_TRUE(panes::testing::frames_until(window, [&] {
        loop.pass();
        return window.find_text_bounds(sentence).has_value();
    }));
    EXPECT_GT(window.frame_count(), frames + 20) << "the window kept drawing while the save waited";
    const auto lines = panes::testing::access_lines(window.accessibility_json());
    EXPECT_TRUE(std::ranges::any_of(lines, [](const std::string& l) {
        return l.starts_with("toggle Sticky keys = off");
    })) << ::testing::PrintToString(lines);
    EXPECT_EQ(read_file(settings_file), "{}");
}

// A model-provider change from automation while another program holds the provider configuration's lock: the change
// is accepted at once and carried out on a worker; the window draws on until its report says why it failed.
TEST(BusyProviderConfiguration, AProviderChangeIsReportedLaterWhileTheWindowDrawsOn)
{
    const testing::PrivateHome home;
    const auto config_file = *model_providers::ProviderConfig::default_path();
    test_support::HeldLock held(config_file, home.path());
    if (!held.available()) {
        GTEST_SKIP() << held.why();
    }
    ASSERT_TRUE(held.holding()) << held.why();

    auto app = SettingsApp::create();
    page_doc::Document doc;
    vorn_ui::HeadlessWindow window(*app, doc, {1280, 800});
    window.frame();
    const auto id = vorn_ui::OperationId::from_parts(0x70, 1);
    const auto started = app->start_resource_operation_with_document(id, vorn_ui::OperationClass::Effect,
                                                                     actions::AgentProviderOperation::kind,
                                                                     R"({"Add":{"protocol":"anthropic"}})", doc);
    ASSERT_EQ(started.kind, vorn_ui::ResourceOperationStart::Kind::Pending) << started.message;

    const auto frames = window.frame_count();
    std::optional<vorn_ui::OperationCompletion> report;
    ASSERT_TRUE(panes::testing::frames_until(window, [&] {
        report = app->poll_resource_operation(id, false, {});
        return report.has_value();
    }));
    EXPECT_GT(window.frame_count(), frames + 20) << "the window kept drawing while the change waited";
    EXPECT_EQ(report->kind, vorn_ui::OperationCompletion::Kind::Failed);
    EXPECT_TRUE(report->message.starts_with("provider settings were not saved: ")) << report->message;
    EXPECT_FALSE(std::filesystem::exists(config_file));
}

// An account removal from automation while another change of the accounts is still being made: the removal is
// accepted at once and waits its turn on a worker; the window draws on, and the removal is reported once it has run.
TEST(BusyAccounts, AnAccountRemovalWaitsOnItsWorkerWhileTheWindowDrawsOn)
{
    const test_buses::NoSessionBus no_session_bus;  // the vault key stays in the private home
    const testing::PrivateHome home;
    const accounts::AccountPaths paths{.root = home.path() / "config" / "vorn"};
    {
        auto store = paths.try_load_store();
        ASSERT_TRUE(store) << store.error();
        store->upsert(account_registry::Account("dav-1", "webdav"));
        ASSERT_TRUE(paths.save_store(*store));
        auto vault = paths.open_vault();
        ASSERT_TRUE(vault) << vault.error();
        vault->put("dav-1", account_registry::SecretString("s3cret"));
        ASSERT_TRUE(vault->save());
    }
    auto app = SettingsApp::create({.account_paths = paths});
    page_doc::Document doc;
    vorn_ui::HeadlessWindow window(*app, doc, {1280, 800});
    ASSERT_TRUE(panes::testing::frames_until(window, [&] { return paths.vault_ready(); }));

    // Another change holds the accounts until the window has drawn a while.
    std::promise<void> release;
    std::promise<void> holding;
    std::thread other([&, released = release.get_future()] {
        const auto lock = accounts::AccountChangeLock::take(paths);
        holding.set_value();
        released.wait_for(test_buses::patience);
    });
    holding.get_future().wait();
    const auto id = vorn_ui::OperationId::from_parts(0xacc, 1);
    const auto started = app->start_resource_operation_with_document(
        id, vorn_ui::OperationClass::Effect, actions::AccountOperation::kind, R"({"Remove":{"id":"dav-1"}})", doc);
    const auto frames = window.frame_count();
    for (int i = 0; i < 30; ++i) {
        window.frame();
        EXPECT_FALSE(app->poll_resource_operation(id, false, {}).has_value()) << "it waits its turn";
    }
    release.set_value();
    other.join();
    ASSERT_EQ(started.kind, vorn_ui::ResourceOperationStart::Kind::Pending) << started.message;
    EXPECT_GE(window.frame_count(), frames + 30);

    std::optional<vorn_ui::OperationCompletion> report;
    ASSERT_TRUE(panes::testing::frames_until(window, [&] {
        report = app->poll_resource_operation(id, false, {});
        return report.has_value();
    }));
    EXPECT_EQ(report->kind, vorn_ui::OperationCompletion::Kind::Completed) << report->message;
    EXPECT_EQ(paths.try_load_store()->get("dav-1"), nullptr);
}

}  // namespace
}  // namespace settings::app
