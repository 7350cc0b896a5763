// The Agent Models page in the real application window (headless) on a machine without vorn-model-manager: the page
// says that the local model service is unavailable, and why, instead of showing a hardware summary or models it
// cannot know; and a compatible provider added there through its action is listed with its actions bound and takes
// an API key that the page stores in the vault, the typed key never reaching the accessibility tree.
#include "app/page_window_fixture.hpp"
#include "panes/agent_models/agent_models_pane.hpp"

#include "model_providers/model_providers.hpp"
#include "panes/preference_pane/pages_test_support.hpp"
#include "test_buses/test_buses.hpp"
#include "vorn_model_gateway/vorn_model_gateway.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <optional>

namespace settings::panes::agent_models {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

class AgentModelsWindowTest : public app::testing::PageWindowTest {
protected:
    // No desktop keyring: the vault keeps its key in an owner-only file of the private home.
    AgentModelsWindowTest() : PageWindowTest({{"DBUS_SESSION_BUS_ADDRESS", std::nullopt}}) {}

    void SetUp() override
    {
        if (test_buses::have_program("vorn-model-manager")) {
            GTEST_SKIP() << "this machine has vorn-model-manager; the test is about one without it";
        }
    }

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
};

TEST_F(AgentModelsWindowTest, TheLocalModelServiceIsSaidToBeUnavailable)
{
    open_page();
    const AgentModelsPane& page = *pane();
    ASSERT_FALSE(page.model().service_available());
    ASSERT_TRUE(page.model().unavailable_reason().has_value());
    const auto access = lines();
    EXPECT_THAT(access, Contains("label Local model service unavailable"));
    EXPECT_THAT(access, Contains(StartsWith("label Install or start vorn-model-manager")));
    // What the manager's failure said goes to the log, not on screen.
    EXPECT_THAT(access, Not(Contains("label " + *page.model().unavailable_reason())));
    EXPECT_THAT(*page.model().unavailable_reason(), HasSubstr("vorn-model-manager"));
    // Never what only the service could say.
    for (const std::string_view claim :
         {"label Recommended for this device", "label Hardware fit", "label Models on this device",
          "button Set up on this device", "label Accelerator support"}) {
        EXPECT_THAT(access, Not(Contains(StartsWith(std::string(claim))))) << claim;
    }
    EXPECT_THAT(access, Contains("label Hosted and compatible providers"));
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

}  // namespace
}  // namespace settings::panes::agent_models
