// The device pages bind their controls through their sections: opened in the application while an audit of the
// bindings runs, each page has bound or required every action its section publishes (its open action aside), so a
// control never stays unbound and an action the contract lost stops the program instead.
#include "app/settings_app.hpp"

#include "actions/catalogue/bindings.hpp"
#include "actions/catalogue/catalogue.hpp"
#include "actions/catalogue/testing/fake_platform.hpp"
#include "app/test_support.hpp"
#include "page_doc/page_doc.hpp"
#include "vorn_ui/headless.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace settings::app {
namespace {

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

}  // namespace
}  // namespace settings::app
