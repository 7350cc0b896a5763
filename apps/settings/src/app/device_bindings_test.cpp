// The device pages bind their controls through their sections: opened in the application while an audit of the
// bindings runs, each page has bound or required every action its section publishes (its open action aside), of the
// section and of each object of the machine it lists, so a control never stays unbound and an action the contract
// lost stops the program instead.
#include "app/settings_app.hpp"

#include "actions/catalogue/bindings.hpp"
#include "actions/catalogue/catalogue.hpp"
#include "actions/catalogue/testing/fake_platform.hpp"
#include "accounts/test_support.hpp"
#include "app/platform_snapshot.hpp"
#include "app/test_support.hpp"
#include "cmd_runner/cmd_runner.hpp"
#include "system_ops/bluez.hpp"
#include "system_ops/current.hpp"
#include "system_ops/printing.hpp"
#include "system_ops/testing/account_prefix.hpp"
#include "system_ops/testing/fake_bluez.hpp"
#include "system_ops/testing/fake_printing.hpp"
#include "system_ops/users.hpp"
#include "test_buses/temp_dir.hpp"
#include "page_doc/page_doc.hpp"
#include "prefs/settings_file.hpp"
#include "vorn_ui/headless.hpp"

#include <fmt/format.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace settings::app {
namespace {

// The actions of a section and of its objects ("<resource id>#<action id>"), their open actions aside.
std::vector<std::string> published_actions(const actions::catalogue::Resource& section)
{
    std::vector<std::string> out;
    const auto add = [&](const actions::catalogue::Resource& resource) {
        for (const auto& action : resource.actions) {
            if (action.id != "open") {
                out.push_back(resource.id + "#" + action.id);
            }
        }
    };
    add(section);
    for (const auto& child : section.children) {
        add(child);
    }
    return out;
}

std::vector<std::string> not_asked(const std::vector<std::string>& expected, const std::vector<std::string>& asked)
{
    std::vector<std::string> missing;
    std::ranges::copy_if(expected, std::back_inserter(missing),
                         [&](const std::string& action) { return std::ranges::find(asked, action) == asked.end(); });
    return missing;
}

TEST(DevicePageBindings, EveryPageAsksForEveryActionItsSectionPublishes)
{
    const testing::PrivateHome home;
    for (const Section section :
         {Section::Network, Section::Bluetooth, Section::Sound, Section::Displays, Section::Power, Section::Printers,
          Section::Storage, Section::Updates, Section::DevicesSync}) {
        SCOPED_TRACE(section.id());
        const actions::catalogue::BindingAudit audit;
        SettingsAppOptions options;
        options.catalogue_platform = std::make_shared<actions::catalogue::testing::FakePlatform>();
        auto app = SettingsApp::create(std::move(options));
        page_doc::Document doc;
        vorn_ui::HeadlessWindow window(*app, doc, {1280, 800});
        (void)app->section_requests().publish(section);
        window.frame();
        ASSERT_EQ(app->selected(), section);

        const auto published = actions::catalogue::section_resource(section);
        std::vector<std::string> expected;
        for (const auto& action : published.actions) {
            if (action.id != "open") {
                expected.push_back(published.id + "#" + action.id);
            }
        }
        ASSERT_FALSE(expected.empty());
        const std::vector<std::string> asked = audit.asked();
        std::vector<std::string> missing;
        std::ranges::copy_if(expected, std::back_inserter(missing), [&](const std::string& action) {
            return std::ranges::find(asked, action) == asked.end();
        });
        EXPECT_THAT(missing, ::testing::IsEmpty());
    }
}

// A machine with one object of each kind the device pages list, given alike to the resource tree (the fake platform)
// and to the pages' own readings (their backends' fakes, the desktop's files): every page, opened once the tree's
// snapshot has landed, asks for every action its section publishes, of the section and of each object. An object the
// page lists that the tree does not publish (the user "ada", the headset) asks for nothing and stops nothing.
TEST(DevicePageBindings, EveryPageAsksForTheActionsOfEachObjectItLists)
{
    namespace cat = actions::catalogue;
    const testing::PrivateHome home({{"DBUS_SESSION_BUS_ADDRESS", std::nullopt}});
    auto users = system_ops::testing::AccountPrefix::create();
    if (!users) {
        GTEST_SKIP() << "the shadow tools cannot run here: " << users.error();
    }
    const system_ops::ScopedCurrent<system_ops::users::UsersService> scoped_users(
        std::make_shared<system_ops::users::ShadowUsers>(cmd_runner::system_runner(), (*users)->options({})));

    system_ops::bluez::BluetoothDevice mouse{.path = "/org/bluez/hci0/dev_5C_F3_70_11_22_33",
                                             .address = "5C:F3:70:11:22:33",
                                             .name = "MX Master 3",
                                             .icon = "input-mouse",
                                             .paired = true};
    system_ops::bluez::BluetoothDevice headset{.path = "/org/bluez/hci0/dev_00_1B_66_AA_BB_CC",
                                               .address = "00:1B:66:AA:BB:CC",
                                               .name = "Headphones",
                                               .icon = "audio-headset"};
    auto bluez = std::make_shared<system_ops::testing::FakeBluez>(
        std::vector<system_ops::bluez::BluetoothDevice>{mouse, headset});
    bluez->set_powered_state(true);
    const system_ops::ScopedCurrent<system_ops::bluez::BluezService> scoped_bluez(bluez);

    const system_ops::printing::PrintQueue queue{.name = "Office", .accepting_jobs = true};
    const system_ops::printing::PrintJob job{.id = "7",
                                             .title = "report.pdf",
                                             .owner = "ada",
                                             .printer = "Office",
                                             .state = system_ops::printing::JobState::Waiting};
    const system_ops::ScopedCurrent<system_ops::printing::PrintingService> scoped_printing(
        std::make_shared<system_ops::testing::FakePrinting>(
            system_ops::testing::FakePrinting::State{.queues = std::vector{queue}, .jobs = std::vector{job}}));

    test_buses::write_file(home.path() / "config" / "vorn" / "state.json",
                           R"({"workspaces": [{"name": "Notes", "id": 4}]})");

    auto machine = std::make_shared<cat::testing::FakePlatform>();
    machine->bluetooth = std::vector{mouse};
    machine->queues = std::vector{queue};
    machine->jobs = std::vector{job};
    machine->users = std::vector<cat::LocalUser>{{.name = "grace", .full_name = "grace"}};
    machine->workspace_list = {{.id = 4, .name = "Notes"}};

    struct Row {
        Section section;
        std::string_view object;  // a resource id among the section's objects; empty: the section has none here
    };
    const Row rows[] = {
        {Section::Network, {}},
        {Section::Bluetooth, "settings.bluetooth-device:/org/bluez/hci0/dev_5C_F3_70_11_22_33"},
        {Section::Sound, {}},
        {Section::Displays, {}},
        {Section::Power, {}},
        {Section::Printers, "settings.print-job:7"},
        {Section::Users, "settings.user:grace"},
        {Section::ExternalAccounts, {}},
        {Section::AgentModels, {}},
        {Section::Updates, {}},
        {Section::DevicesSync, "settings.device-mesh-workspace:4"},
        {Section::Storage, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.section.id());
        const cat::BindingAudit audit;
        SettingsAppOptions options;
        options.catalogue_platform = machine;
        auto app = SettingsApp::create(std::move(options));
        page_doc::Document doc;
        vorn_ui::HeadlessWindow window(*app, doc, {1280, 800});
        ASSERT_TRUE(testing::frames_until(window, [&] { return app->platform_snapshot().version() > 0; }));
        (void)app->section_requests().publish(row.section);
        window.frame();
        ASSERT_EQ(app->selected(), row.section);

        const auto published = published_actions(cat::section_resource(row.section));
        ASSERT_FALSE(published.empty());
        if (!row.object.empty()) {
            EXPECT_THAT(published, ::testing::Contains(::testing::StartsWith(std::string(row.object) + "#")));
        }
        // The pages read the machine on their workers, then ask for what the section publishes of it.
        EXPECT_TRUE(testing::frames_until(window, [&] { return not_asked(published, audit.asked()).empty(); }))
            << ::testing::PrintToString(not_asked(published, audit.asked()));
        EXPECT_THAT(audit.asked(), ::testing::Not(::testing::Contains(::testing::HasSubstr(headset.path))));
        EXPECT_THAT(audit.asked(), ::testing::Not(::testing::Contains(::testing::HasSubstr("settings.user:ada"))));
        app.reset();
    }
}

// External Accounts asks for the section's actions, which its "Add account", form and credential buttons write
// their presses for, and for every account the section publishes: "edit", "reauthenticate" and "remove" (written
// presses) and "test" (bound). An account the section does not publish (past its 256) asks for nothing and stops
// nothing.
TEST(DevicePageBindings, ExternalAccountsAsksForTheSectionsAndEveryPublishedAccountsActions)
{
    namespace acc = settings::accounts;
    struct Row {
        std::string_view what;
        std::function<acc::AccountStore()> store;
    };
    const Row rows[] = {
        {"no accounts", [] { return acc::AccountStore{}; }},
        {"an account of every kind and one the page does not list",
         [] {
             acc::AccountStore store;
             store.accounts = {acc::testing::mail_account("ada@example.org", "ada@example.org"),
                               acc::testing::webdav_account("webdav-1"), acc::Account("caldav-1", "caldav"),
                               acc::Account("exchange-1", "exchange")};
             acc::Account cloud("nextcloud-1", "nextcloud");
             acc::store_serialized_value(cloud, acc::NextcloudAccount{.id = "nextcloud-1",
                                                                      .label = "Cloud",
                                                                      .server_url = "https://cloud.example.org",
                                                                      .username = "ada"});
             store.accounts.push_back(std::move(cloud));
             return store;
         }},
        {"more accounts than the section publishes",
         [] {
             acc::AccountStore store;
             for (int i = 0; i < 300; ++i) {
                 store.accounts.push_back(acc::testing::webdav_account(fmt::format("webdav-{:03}", i)));
             }
             return store;
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // No session bus: the vault's key stays in the private home.
        const testing::PrivateHome home({{"DBUS_SESSION_BUS_ADDRESS", std::nullopt}});
        const acc::AccountPaths paths{.root = home.path() / "config" / "vorn"};
        const acc::AccountStore store = row.store();
        ASSERT_TRUE(paths.save_store(store));

        const actions::catalogue::BindingAudit audit;
        SettingsAppOptions options;
        options.catalogue_platform = std::make_shared<actions::catalogue::testing::FakePlatform>();
        auto app = SettingsApp::create(std::move(options));
        page_doc::Document doc;
        vorn_ui::HeadlessWindow window(*app, doc, {1280, 800});
        (void)app->section_requests().publish(Section::ExternalAccounts);
        window.frame();
        ASSERT_EQ(app->selected(), Section::ExternalAccounts);

        const page_doc::Document no_values;
        const auto published = published_actions(actions::catalogue::section_resource(
            Section::ExternalAccounts, no_values, prefs::SettingsFile{}, store.accounts));
        ASSERT_FALSE(published.empty());
        // The page reads the accounts on its worker, then asks for what the section publishes of them.
        EXPECT_TRUE(testing::frames_until(window, [&] { return not_asked(published, audit.asked()).empty(); }))
            << ::testing::PrintToString(not_asked(published, audit.asked()));
        app.reset();
    }
}

}  // namespace
}  // namespace settings::app
