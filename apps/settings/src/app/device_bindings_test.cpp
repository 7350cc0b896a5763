// The device pages bind their controls through their sections: opened in the application while an audit of the
// bindings runs, each page has bound or required every action its section publishes (its open action aside), so a
// control never stays unbound and an action the contract lost stops the program instead.
#include "app/settings_app.hpp"

#include "actions/catalogue/bindings.hpp"
#include "actions/catalogue/catalogue.hpp"
#include "actions/catalogue/testing/fake_platform.hpp"
#include "accounts/test_support.hpp"
#include "app/test_support.hpp"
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
