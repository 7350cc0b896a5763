// The External Accounts page in the real application window (headless), with the application's own connection check
// trusting the tests' CA: a CalDAV account whose server is a real radicale on loopback is refused with a wrong
// password, then checked, saved and listed, and removed again after the page asked; the password never reaches the
// accessibility tree or the log.
#include "app/page_window_fixture.hpp"
#include "panes/accounts/accounts_pane.hpp"
#include "panes/accounts/accounts_texts.hpp"

#include "account_probe/probe_test_support.hpp"
#include "actions/action_builders.hpp"
#include "actions/catalogue/bindings.hpp"
#include "panes/preference_pane/pages_test_support.hpp"
#include "panes/preference_pane/testing.hpp"
#include "vorn_ui/actions/invocation_route.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <optional>

namespace settings::panes::accounts {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
namespace probe_testing = account_probe::testing;
namespace servers = settings::test_servers;

class AccountsWindowTest : public probe_testing::ServerSuite<servers::Radicale, app::testing::PageWindowTest> {
protected:
    // No session bus: the vault key stays in the private home, never in a keyring.
    AccountsWindowTest() : ServerSuite({{"DBUS_SESSION_BUS_ADDRESS", std::nullopt}}) {}

    void open_page()
    {
        PageWindowTest::open_page(Section::ExternalAccounts, {1280, 2400},
                                  {.account_paths = paths,
                                   .account_probe = std::make_shared<account_probe::NetworkAccountProbe>(
                                       probe_testing::options_trusting_test_ca())});
    }

    // A click on the control, and the frame that follows it.
    void click_control(std::string_view id)
    {
        PageWindowTest::click_control(id);
        window->frame();
    }
    void type_into(std::string_view id, std::string_view text)
    {
        click_control(id);
        window->type(text);
        window->frame();
    }
    [[nodiscard]] std::vector<account_registry::Account> stored() const
    {
        auto store = paths.try_load_store();
        EXPECT_TRUE(store) << store.error();
        return store ? store->accounts : std::vector<account_registry::Account>{};
    }

    panes::testing::LogCapture log;
    settings::accounts::AccountPaths paths{.root = home.path() / "config" / "vorn"};
};

TEST_F(AccountsWindowTest, ACalDavAccountIsCheckedAgainstItsServerSavedListedAndRemoved)
{
    open_page();
    ASSERT_TRUE(frames_until([&] { return shows(texts::no_accounts); }));
    EXPECT_FALSE(shows(app::kPageNotAvailable));

    click_control(controls::add(AccountKind::CalDav));
    ASSERT_TRUE(frames_until([&] { return control(controls::form_server).has_value(); }));
    const std::string address = "https://localhost:" + std::to_string(server().port()) + "/alice/";
    type_into(controls::form_name, "Team calendar");
    type_into(controls::form_identity, servers::alice);
    type_into(controls::form_server, address);

    // A wrong password: the server refuses it and nothing is saved.
    type_into(controls::form_password, "wrong");
    click_control(controls::form_save);
    ASSERT_TRUE(frames_until([&] { return shows("Could not save: server rejected the saved credential"); }))
        << ::testing::PrintToString(panes::testing::access_lines(window->accessibility_json())) << server().log();
    EXPECT_TRUE(stored().empty());

    click_control(controls::form_password);
    for (int i = 0; i < 5; ++i) {
        window->key(vorn_ui::Key::Backspace);
    }
    window->type(servers::alice_password);
    window->frame();
    EXPECT_THAT(window->accessibility_json().dump(), Not(HasSubstr(servers::alice_password)));
    click_control(controls::form_save);
    ASSERT_TRUE(frames_until([&] { return !control(controls::form_save).has_value(); })) << server().log();
    ASSERT_TRUE(frames_until([&] { return shows("Team calendar"); }));
    EXPECT_TRUE(shows("Not checked yet"));
    EXPECT_FALSE(shows(texts::no_accounts));
    const auto accounts = stored();
    ASSERT_EQ(accounts.size(), 1u);
    const std::string id = accounts[0].id;
    EXPECT_EQ(accounts[0].type_id, "caldav");
    {
        auto vault = paths.open_vault();
        ASSERT_TRUE(vault) << vault.error();
        ASSERT_TRUE(vault->get(id));
        EXPECT_EQ(vault->get(id)->view(), servers::alice_password);
    }
    EXPECT_EQ(control(controls::test(id))->value("label", std::string()), "Verify sign-in");

    // The check's outcome shows on the account's row, and stays there. The loop's pump starts the button's action
    // and polls it, as the application's loop does.
    start_loop();
    click_control(controls::test(id));
    EXPECT_EQ(loop->run_control_invocations(window->root(), doc, std::chrono::steady_clock::now()).invocations, 1U);
    ASSERT_TRUE(frames_until([&] {
        (void)loop->poll_operations(window->root(), std::chrono::steady_clock::now());
        return shows("Server accepted the signed-in DAV request");
    })) << ::testing::PrintToString(panes::testing::access_lines(window->accessibility_json()))
        << server().log();
    const auto outcome = window->find_text_bounds("Server accepted the signed-in DAV request");
    const auto button = control(controls::test(id));
    ASSERT_TRUE(outcome && button);
    EXPECT_GT(outcome->y0, (*button)["bounds"]["y"].get<double>()) << "below the account's buttons";
    for (int i = 0; i < 3; ++i) {
        window->frame();
    }
    EXPECT_TRUE(shows("Server accepted the signed-in DAV request"));

    click_control(controls::remove(id));
    ASSERT_TRUE(frames_until([&] { return shows(texts::removal_title); }));
    EXPECT_TRUE(shows(removal_text("Team calendar")));
    click_control(controls::remove_confirm);
    ASSERT_TRUE(frames_until([&] { return !shows("Team calendar"); }));
    EXPECT_FALSE(shows(texts::removal_title));
    EXPECT_TRUE(shows(texts::no_accounts));
    EXPECT_TRUE(stored().empty());
    {
        auto vault = paths.open_vault();
        ASSERT_TRUE(vault) << vault.error();
        EXPECT_FALSE(vault->get(id));
    }
    EXPECT_THAT(window->accessibility_json().dump(), Not(HasSubstr(servers::alice_password)));
    EXPECT_THAT(log.text(), Not(HasSubstr(servers::alice_password)));
}

// Automation opens and cancels the add form through the section's actions: the application hands each command to
// the page, and the operation ends only once the page has acted on it.
TEST_F(AccountsWindowTest, TheSectionsFormCommandsAreCarriedOutByThePage)
{
    open_page();
    ASSERT_TRUE(frames_until([&] { return shows(texts::no_accounts); }));
    start_loop();
    using A = actions::AccountOperation;
    std::uint32_t serial = 0;
    const auto run = [&](std::string_view action, const A& operation, std::uint8_t effect) {
        auto binding = actions::catalogue::external_account_binding(
            "settings.section:external_accounts", "External Accounts", action, action, effect, operation, false);
        EXPECT_TRUE(binding.has_value()) << action;
        const auto invocation = binding->invoke(vorn_actions::Unit{});
        EXPECT_TRUE(invocation.has_value()) << action;
        const auto id = vorn_ui::OperationId::from_parts(0xacc, ++serial);
        const auto routed =
            vorn_ui::run_control_invocation(window->root(), doc, loop->action_registry(), *invocation, id);
        EXPECT_TRUE(routed.has_value()) << (routed ? "" : routed.error().display());
        std::optional<vorn_ui::OperationCompletion> completion;
        EXPECT_TRUE(frames_until([&] {
            completion = window->root().poll_resource_operation(id, false, {});
            return completion.has_value();
        })) << action;
        return completion;
    };

    const auto opened = run("add-caldav", A(A::Add{"caldav"}), actions::effect_navigation);
    ASSERT_TRUE(opened.has_value());
    EXPECT_EQ(opened->kind, vorn_ui::OperationCompletion::Kind::Completed) << opened->message;
    EXPECT_TRUE(shows("Add Calendar (CalDAV) account"));
    EXPECT_TRUE(control(controls::form_server).has_value());

    const auto cancelled = run("cancel-form", A(A::CancelForm{}), actions::effect_navigation);
    ASSERT_TRUE(cancelled.has_value());
    EXPECT_EQ(cancelled->kind, vorn_ui::OperationCompletion::Kind::Completed) << cancelled->message;
    EXPECT_FALSE(control(controls::form_save).has_value());

    // With no form open, a submit is refused with its sentence.
    const auto refused = run("save-form", A(A::SubmitForm{}), actions::effect_operation);
    ASSERT_TRUE(refused.has_value());
    EXPECT_EQ(refused->kind, vorn_ui::OperationCompletion::Kind::Failed);
    EXPECT_THAT(refused->message, HasSubstr(sentences::no_form_open));
}

}  // namespace
}  // namespace settings::panes::accounts
