// The External Accounts page in the real application window (headless), with the application's own connection check
// trusting the tests' CA: a CalDAV account whose server is a real radicale on loopback is refused with a wrong
// password, then checked, saved and listed, and removed again after the page asked; the password never reaches the
// accessibility tree or the log. What the page says of an account is said on its row, beside the buttons, in one
// sentence (a mail account on a real dovecot); a removal that ends while another page is open leaves that page as it
// was; a thousand accounts are listed and their last row acts as the first.
#include "app/looped_window.hpp"
#include "app/page_window_fixture.hpp"
#include "panes/accounts/accounts_pane.hpp"
#include "panes/accounts/accounts_texts.hpp"
#include "panes/accounts/row_notes_test_support.hpp"

#include "account_probe/probe_test_support.hpp"
#include "accounts/test_support.hpp"
#include "actions/action_builders.hpp"
#include "actions/catalogue/bindings.hpp"
#include "operations/account_check.hpp"
#include "panes/preference_pane/pages_test_support.hpp"
#include "panes/preference_pane/testing.hpp"
#include "vorn_ui/actions/invocation_route.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <expected>
#include <filesystem>
#include <future>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>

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
    // The page as it stays: the vault's local-key caption comes once the vault's key is found, and moves the cards
    // below it down; a click before it could land where a card's button no longer is.
    ASSERT_TRUE(frames_until([&] { return shows(texts::no_accounts) && shows(texts::secret_service_unavailable); }));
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

// ---- What the page says of an account, and the page beside the rest of the application ------------------------

namespace acc = settings::accounts;
using A = actions::AccountOperation;

// A connection check that answers at once, always the same.
class AnsweringProbe final : public acc::AccountProbe {
public:
    explicit AnsweringProbe(std::expected<std::string, std::string> answer) : answer_(std::move(answer)) {}
    std::expected<std::string, std::string> probe(const account_registry::Account& /*account*/,
                                                  std::string_view /*secret*/) const override
    {
        return answer_;
    }

private:
    std::expected<std::string, std::string> answer_;
};

// Another change of the accounts (another program's, say), held until release() or until the object goes: the
// changes of the page and of the application wait for it on their workers.
class HeldAccounts {
public:
    explicit HeldAccounts(const acc::AccountPaths& paths)
        : thread_([this, paths, released = released_.get_future()] {
              const auto lock = acc::AccountChangeLock::take(paths);
              held_.set_value();
              released.wait();
          })
    {
        held_.get_future().wait();
    }
    HeldAccounts(const HeldAccounts&) = delete;
    HeldAccounts& operator=(const HeldAccounts&) = delete;
    ~HeldAccounts() { release(); }
    void release()
    {
        if (thread_.joinable()) {
            released_.set_value();
            thread_.join();
        }
    }

private:
    std::promise<void> held_;
    std::promise<void> released_;
    std::thread thread_;
};

// The page in the application's window of the program's size, as a user sees it: inside the application's scroll
// view, beside the other pages.
class AccountsAppWindowTest : public app::testing::PageWindowTest {
protected:
    // No session bus: the vault key stays in the private home, never in a keyring.
    AccountsAppWindowTest() : PageWindowTest({{"DBUS_SESSION_BUS_ADDRESS", std::nullopt}}) {}

    // With `pumped`, frames_until() runs the controls' actions and polls their operations as the application's loop
    // does; without, a test starts and polls operations itself (start_operation, ended).
    void open_accounts(std::shared_ptr<const acc::AccountProbe> probe = {}, bool pumped = true)
    {
        if (!probe) {
            probe = std::make_shared<AnsweringProbe>(std::string("Server accepted the signed-in DAV request"));
        }
        PageWindowTest::open_page(Section::ExternalAccounts, {1280, 800},
                                  {.account_paths = paths, .account_probe = std::move(probe)});
        start_loop(pumped);
    }
    // Starts an account's operation as automation does; its id.
    vorn_ui::OperationId start_operation(std::string_view resource, std::string_view action, const A& operation)
    {
        auto binding = actions::catalogue::external_account_binding(resource, resource, action, action,
                                                                    actions::effect_operation, operation, false);
        EXPECT_TRUE(binding.has_value()) << action;
        const auto invocation = binding->invoke(vorn_actions::Unit{});
        EXPECT_TRUE(invocation.has_value()) << action;
        const auto id = vorn_ui::OperationId::from_parts(0xacc, ++serial_);
        const auto routed =
            vorn_ui::run_control_invocation(window->root(), doc, loop->action_registry(), *invocation, id);
        EXPECT_TRUE(routed.has_value()) << (routed ? "" : routed.error().display());
        return id;
    }
    // Frames until the operation has ended; how it ended.
    std::optional<vorn_ui::OperationCompletion> ended(const vorn_ui::OperationId& id)
    {
        std::optional<vorn_ui::OperationCompletion> completion;
        EXPECT_TRUE(frames_until([&] {
            completion = window->root().poll_resource_operation(id, false, {});
            return completion.has_value();
        }));
        return completion;
    }
    [[nodiscard]] std::optional<double> top_of(std::string_view id) const
    {
        const auto node = control(id);
        return node ? std::optional((*node)["bounds"]["y"].get<double>()) : std::nullopt;
    }
    // Whether the control shows whole in the window.
    [[nodiscard]] bool in_view(std::string_view id) const
    {
        const auto node = control(id);
        if (!node) {
            return false;
        }
        const double y = (*node)["bounds"]["y"].get<double>();
        const double height = (*node)["bounds"]["height"].get<double>();
        return y >= 0.0 && y + height <= window->size().height;
    }
    // A mail account for alice on `port` of localhost, with `password` saved.
    void seed_mail(std::string_view id, std::uint16_t port, std::string_view password) const
    {
        acc::Account account{std::string(id), "email"};
        account.display_name = "Alice's mail";
        acc::store_serialized_value(account, acc::AccountConfig{.display_name = "Alice's mail",
                                                                .email = std::string(id),
                                                                .imap_host = "localhost",
                                                                .imap_port = port,
                                                                .imap_tls = true,
                                                                .smtp_host = "localhost",
                                                                .smtp_port = 465,
                                                                .smtp_tls = true,
                                                                .username = std::string(servers::alice)});
        auto store = paths.try_load_store();
        ASSERT_TRUE(store) << store.error();
        store->upsert(account);
        ASSERT_TRUE(paths.save_store(*store));
        auto vault = paths.open_vault();
        ASSERT_TRUE(vault) << vault.error();
        vault->put(std::string(id), account_registry::SecretString(password));
        ASSERT_TRUE(vault->save());
    }
    // What the page says of the account, below its row's buttons (none when it says nothing).
    [[nodiscard]] std::optional<std::string> note_of(std::string_view id) const
    {
        return testing::row_note(window->accessibility_json(), id);
    }

    acc::AccountPaths paths{.root = home.path() / "config" / "vorn"};

private:
    std::uint32_t serial_ = 0;
};

// A removal by its operation that ends while another page is open leaves that page as it was (its form, the text
// typed into it and the focus); the External Accounts page, open when another removal ends, drops the row in place.
TEST_F(AccountsAppWindowTest, ARemovalEndingUnderAnOpenPageLeavesThatPageAsItWas)
{
    acc::testing::seed(paths, acc::testing::two_accounts());
    open_accounts({}, /*pumped=*/false);
    ASSERT_TRUE(frames_until([&] { return shows("Files dav-1"); }));

    std::optional<vorn_ui::OperationId> removal;
    {
        HeldAccounts held(paths);  // the removal waits on its worker until the user is on another page
        removal = start_operation("settings.account:dav-1", "remove", A(A::Remove{"dav-1"}));
        ASSERT_TRUE(frames_until([&] { return note_of("dav-1") == operations::removing_note; }));

        settings->select_section(Section::Users);
        ASSERT_TRUE(frames_until([&] { return control("settings.users.add").has_value(); }));
        click_control("settings.users.add");
        ASSERT_TRUE(frames_until([&] { return control("users.form.full_name").has_value(); }));
        click_control("users.form.full_name");
        window->type("Bob Builder");
        window->frame();
        ASSERT_EQ(panes::testing::focused_id(*window), "users.form.full_name");
    }
    const auto removed = ended(*removal);
    ASSERT_TRUE(removed);
    EXPECT_EQ(removed->kind, vorn_ui::OperationCompletion::Kind::Completed) << removed->message;
    for (int i = 0; i < 3; ++i) {
        window->frame();
    }
    EXPECT_EQ(settings->selected(), Section::Users);
    EXPECT_EQ(panes::testing::focused_id(*window), "users.form.full_name");
    EXPECT_TRUE(has_line_with("Bob Builder")) << ::testing::PrintToString(lines());
    EXPECT_EQ(paths.try_load_store()->get("dav-1"), nullptr);

    // Back on External Accounts, with its add form half filled in: the next removal drops the row, and the form, its
    // text and the focus stay.
    settings->select_section(Section::ExternalAccounts);
    ASSERT_TRUE(frames_until(
        [&] { return shows("Mail mail-1") && !shows("Files dav-1") && shows(texts::secret_service_unavailable); }));
    click_control(controls::add(AccountKind::CalDav));
    ASSERT_TRUE(frames_until([&] { return panes::testing::focused_id(*window) == controls::form_name; }));
    window->type("Team calendar");
    window->frame();
    const auto second = start_operation("settings.account:mail-1", "remove", A(A::Remove{"mail-1"}));
    const auto answered = ended(second);
    ASSERT_TRUE(answered);
    EXPECT_EQ(answered->kind, vorn_ui::OperationCompletion::Kind::Completed) << answered->message;
    ASSERT_TRUE(frames_until([&] { return !shows("Mail mail-1"); }));
    EXPECT_TRUE(shows(texts::no_accounts));
    EXPECT_EQ(panes::testing::focused_id(*window), controls::form_name);
    EXPECT_TRUE(has_line_with("Team calendar")) << ::testing::PrintToString(lines());
}

// A check that cannot start says why on its row; the row whose check runs keeps saying so.
TEST_F(AccountsAppWindowTest, ACheckThatCannotStartSaysWhyOnItsRow)
{
    auto accounts = acc::testing::two_accounts();
    accounts.secrets.erase("dav-1");
    acc::testing::seed(paths, accounts);
    // mail-1's check waits until the test lets it answer.
    struct HeldProbe final : acc::AccountProbe {
        std::expected<std::string, std::string> probe(const account_registry::Account& /*account*/,
                                                      std::string_view /*secret*/) const override
        {
            answer.wait();
            return std::string("IMAP sign-in succeeded");
        }
        std::shared_future<void> answer;
    };
    std::promise<void> answer;
    auto probe = std::make_shared<HeldProbe>();
    probe->answer = answer.get_future().share();
    open_accounts(probe);
    ASSERT_TRUE(frames_until([&] { return shows("Files dav-1") && shows(texts::secret_service_unavailable); }));

    const auto check_button = top_of(controls::test("dav-1"));
    click_control(controls::test("dav-1"));
    ASSERT_TRUE(frames_until([&] { return note_of("dav-1").has_value(); })) << ::testing::PrintToString(lines());
    EXPECT_EQ(note_of("dav-1"), "this account has no saved credential; sign in again first");
    EXPECT_EQ(top_of(controls::test("dav-1")), check_button) << "the button stays under the pointer";

    click_control(controls::test("mail-1"));
    ASSERT_TRUE(frames_until([&] { return note_of("mail-1") == operations::checking_note; }));
    click_control(controls::test("dav-1"));
    ASSERT_TRUE(frames_until([&] { return note_of("dav-1") == "an account connection check is already running"; }));
    EXPECT_EQ(note_of("mail-1"), operations::checking_note);
    answer.set_value();
    ASSERT_TRUE(frames_until([&] { return note_of("mail-1") == "IMAP sign-in succeeded"; }));
}

// A thousand accounts: every one is listed (the list builds the rows in view), and the last row, far past what the
// section publishes, acts as the first does. A form opened from far down the page takes the focus where it opens, in
// view, and Escape gives it back to its button.
TEST_F(AccountsAppWindowTest, AThousandAccountsAreListedAndTheLastRowActs)
{
    constexpr int count = 1000;
    acc::AccountStore store;
    for (int i = 0; i < count; ++i) {
        store.accounts.push_back(acc::testing::webdav_account(fmt::format("dav-{:04}", i)));
    }
    ASSERT_TRUE(paths.save_store(store));
    const std::string last = fmt::format("dav-{:04}", count - 1);
    {
        auto vault = paths.open_vault();
        ASSERT_TRUE(vault) << vault.error();
        vault->put(last, account_registry::SecretString("far secret"));
        ASSERT_TRUE(vault->save());
    }
    open_accounts();
    ASSERT_TRUE(frames_until([&] { return control(list_id(AccountKind::WebDav)).has_value(); }))
        << ::testing::PrintToString(lines());
    EXPECT_EQ(control(list_id(AccountKind::WebDav))->value("items", 0), count);

    // To the last row by the keyboard: End in the list.
    ASSERT_TRUE(panes::testing::focus_control(*window, controls::edit("dav-0000")));
    window->key(vorn_ui::Key::End);
    ASSERT_TRUE(frames_until([&] { return in_view(controls::reauth(last)); })) << ::testing::PrintToString(lines());

    // Its check, past the section's published accounts, runs and is answered on its row, which stays in place.
    const auto buttons = top_of(controls::test(last));
    click_control(controls::test(last));
    ASSERT_TRUE(frames_until([&] { return note_of(last) == "Server accepted the signed-in DAV request"; }))
        << note_of(last).value_or("(nothing)");
    EXPECT_EQ(top_of(controls::test(last)), buttons);

    // "Sign in again" opens the credential form of that account at the top of the page: it takes the focus and is
    // scrolled into view; Escape closes it and the focus is back on the row's button, in view.
    click_control(controls::reauth(last));
    ASSERT_TRUE(frames_until([&] { return in_view(controls::reauth_password); })) << ::testing::PrintToString(lines());
    EXPECT_EQ(panes::testing::focused_id(*window), controls::reauth_password);
    EXPECT_TRUE(has_line_with(last));
    window->key(vorn_ui::Key::Escape);
    ASSERT_TRUE(frames_until([&] { return !control(controls::reauth_password) && in_view(controls::reauth(last)); }));
    EXPECT_EQ(panes::testing::focused_id(*window), controls::reauth(last));

    // Removed after the question: one account fewer.
    click_control(controls::remove(last));
    ASSERT_TRUE(frames_until([&] { return in_view(controls::remove_confirm); }));
    click_control(controls::remove_confirm);
    ASSERT_TRUE(frames_until([&] {
        const auto shown = control(list_id(AccountKind::WebDav));
        return shown && shown->value("items", 0) == count - 1;
    }));
    EXPECT_EQ(paths.try_load_store()->get(last), nullptr);
}

// What the page says of an account, action by action, on a real dovecot: beside the account's row, below its
// buttons (which stay where they were), in one sentence on one line (a damaged vault in the vault's own words), and
// gone once it no longer holds.
class AccountsNotesWindowTest : public probe_testing::ServerSuite<servers::Dovecot, AccountsAppWindowTest> {};

TEST_F(AccountsNotesWindowTest, EachActionIsAnsweredBesideItsRowUntilItNoLongerHolds)
{
    const std::string id = "alice@localhost";
    seed_mail(id, server().port(), "wrong");
    open_accounts(std::make_shared<account_probe::NetworkAccountProbe>(probe_testing::options_trusting_test_ca()));
    // The page as it stays: the account listed and the vault's local-key caption above it.
    ASSERT_TRUE(frames_until([&] { return shows("Alice's mail") && shows(texts::secret_service_unavailable); }));

    struct Step {
        std::string_view action;
        std::function<void()> act;
        // What the row says once the action has ended (none: nothing).
        std::function<std::optional<std::string>()> said;
    };
    const auto saying = [](const std::optional<std::string>& text) { return [text] { return text; }; };
    // What the vault says of itself once it is damaged.
    const auto damaged_vault = [&] {
        const auto vault = paths.open_vault();
        EXPECT_FALSE(vault);
        return vault ? std::string() : vault.error();
    };
    const Step steps[] = {
        {"a check the server refuses", [&] { click_control(controls::test(id)); },
         saying("IMAP server rejected the saved credential")},
        {"the password replaced, checked by the server and saved",
         [&] {
             click_control(controls::reauth(id));
             ASSERT_TRUE(
                 frames_until([&] { return panes::testing::focused_id(*window) == controls::reauth_password; }));
             window->type(servers::alice_password);
             click_control(controls::reauth_save);
             ASSERT_TRUE(frames_until([&] { return !control(controls::reauth_save).has_value(); })) << server().log();
         },
         saying(std::nullopt)},
        {"a check the server accepts", [&] { click_control(controls::test(id)); }, saying("IMAP sign-in succeeded")},
        {"the vault damaged, then a check",
         [&] {
             test_support::write_file(*paths.vault_path(), "not a vault");
             click_control(controls::test(id));
         },
         [&] { return std::optional(damaged_vault()); }},
        {"a removal the damaged vault refuses",
         [&] {
             click_control(controls::remove(id));
             ASSERT_TRUE(frames_until([&] { return control(controls::remove_confirm).has_value(); }));
             click_control(controls::remove_confirm);
         },
         [&] {
             return std::optional("Could not remove the account: could not open credential vault: " + damaged_vault());
         }},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.action);
        const auto buttons = top_of(controls::test(id));
        step.act();
        if (const std::optional<std::string> said = step.said()) {
            ASSERT_TRUE(frames_until([&] { return note_of(id) == said; })) << note_of(id).value_or("(nothing)") << "\n"
                                                                           << server().log();
            EXPECT_THAT(*said, Not(HasSubstr("\n")));
        } else {
            ASSERT_TRUE(frames_until([&] { return !note_of(id); })) << note_of(id).value_or("");
        }
        EXPECT_EQ(top_of(controls::test(id)), buttons);
    }

    // With a vault that opens again, a removal says "Removing…" while it runs, then the row goes with what was said
    // of it: the account added again at the same address starts with nothing said.
    std::filesystem::remove(*paths.vault_path());
    std::filesystem::remove(paths.vault_path()->parent_path() / "vault.key");
    {
        HeldAccounts held(paths);
        click_control(controls::remove(id));
        ASSERT_TRUE(frames_until([&] { return control(controls::remove_confirm).has_value(); }));
        click_control(controls::remove_confirm);
        ASSERT_TRUE(frames_until([&] { return note_of(id) == operations::removing_note; }));
    }
    ASSERT_TRUE(frames_until([&] { return !shows("Alice's mail"); }));
    seed_mail(id, server().port(), servers::alice_password);
    settings->select_section(Section::About);
    window->frame();
    settings->select_section(Section::ExternalAccounts);
    ASSERT_TRUE(frames_until([&] { return shows("Alice's mail"); }));
    EXPECT_FALSE(note_of(id));
}

// ---- The page in the window's loop ------------------------------------------------------------------------------

// A connection check that answers only once the test lets it (or the page stops it).
class ReleasedProbe final : public acc::AccountProbe {
public:
    explicit ReleasedProbe(std::expected<std::string, std::string> answer) : answer_(std::move(answer)) {}
    std::expected<std::string, std::string> probe(const account_registry::Account& account,
                                                  std::string_view secret) const override
    {
        return probe_cancellable(account, secret, {});
    }
    std::expected<std::string, std::string> probe_cancellable(const account_registry::Account& /*account*/,
                                                              std::string_view /*secret*/,
                                                              std::stop_token stop) const override
    {
        const std::stop_callback stopped(stop, [this] {
            {
                const std::lock_guard inner(mutex_);
            }
            changed_.notify_all();
        });
        std::unique_lock lock(mutex_);
        asked_ = true;
        changed_.notify_all();
        changed_.wait(lock, [&] { return released_ || stop.stop_requested(); });
        return answer_;
    }
    // Whether the page asked for a check (one comes within `bound`).
    [[nodiscard]] bool wait_until_asked(std::chrono::seconds bound) const
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, bound, [&] { return asked_; });
    }
    void release()
    {
        const std::lock_guard lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }

private:
    std::expected<std::string, std::string> answer_;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    mutable bool asked_ = false;
    bool released_ = false;
};

// The page in the window's loop, which runs a pass for input and for what wakes it, and for nothing else: its clock
// stands still, so no timer of the page comes due.
class AccountsLoopWindowTest : public ::testing::Test {
protected:
    // No session bus: the vault key stays in the private home, never in a keyring.
    app::testing::PrivateHome home{{{"DBUS_SESSION_BUS_ADDRESS", std::nullopt}}};
    acc::AccountPaths paths{.root = home.path() / "config" / "vorn"};
};

// A connection check's outcome is shown by the wake its worker gives when it answers: a replacement password the
// server refuses is said on the form with no input after the answer.
TEST_F(AccountsLoopWindowTest, ACheckThatAnswersWakesTheWindowWithItsOutcome)
{
    acc::testing::seed(paths, acc::testing::two_accounts());
    const std::string refusal = "server rejected the new password";
    const auto probe = std::make_shared<ReleasedProbe>(std::unexpected(refusal));
    app::testing::LoopedWindow looped({1280, 1400}, {.account_paths = paths, .account_probe = probe});
    looped.open(Section::ExternalAccounts);
    ASSERT_TRUE(looped.on_wakes_until([&] { return looped.node(controls::reauth("dav-1")).has_value(); }));
    looped.click(*looped.node(controls::reauth("dav-1")));
    ASSERT_TRUE(looped.on_wakes_until([&] { return looped.node(controls::reauth_password).has_value(); }));
    looped.click(*looped.node(controls::reauth_password));
    looped.send(vorn_ui::TextEntered{"new secret"});
    looped.click(*looped.node(controls::reauth_save));
    ASSERT_TRUE(probe->wait_until_asked(std::chrono::seconds(30)));
    EXPECT_TRUE(looped.window().find_text_bounds(sentences::checking_credential).has_value());

    probe->release();
    ASSERT_TRUE(operations::AccountCheck::wait_for_workers(std::chrono::seconds(30)));
    // No input: a pass for each wake the loop was given since.
    while (looped.runtime().wait(std::chrono::milliseconds(0))) {
        (void)looped.runtime().step();
    }
    EXPECT_TRUE(looped.window().find_text_bounds(reauth_status_line(refusal, false)).has_value())
        << ::testing::PrintToString(panes::testing::access_lines(looped.window().accessibility_json()));
}

}  // namespace
}  // namespace settings::panes::accounts
