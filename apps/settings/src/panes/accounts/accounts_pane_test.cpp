// The External Accounts page in the headless window over account stores in a temporary folder: the empty page, the
// accounts by kind in their states, values changed in place with the focus kept, the add form with its validation
// sentences and the check before saving (the password never in the accessibility tree, the document or the log),
// the credential form for every listed account, and removal with its question.
#include "panes/accounts/accounts_pane.hpp"
#include "panes/preference_pane/pane_window_fixture.hpp"
#include "panes/accounts/row_notes_test_support.hpp"

#include "page_workers/testing/manual_threads.hpp"

#include "accounts/drafts.hpp"
#include "accounts/test_support.hpp"
#include "panes/preference_pane/pages_test_support.hpp"
#include "panes/preference_pane/testing.hpp"
#include "page_doc/page_doc.hpp"
#include "vorn_ui/headless.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <condition_variable>
#include <ctime>
#include <mutex>
#include <thread>

namespace settings::panes::accounts {
namespace {

using namespace std::chrono_literals;
using settings::accounts::AccountPaths;
using settings::accounts::testing::TempHome;
using settings::accounts::testing::two_accounts;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr std::string_view typed_password = "Sekr1t-Calendar-Pass";

// Every text and string the document holds, one after another.
std::string document_texts(const page_doc::Document& document)
{
    std::string out;
    for (const auto& key : document.keys()) {
        const page_doc::Value* value = document.get(key);
        if (const auto* text = std::get_if<page_doc::TextObject>(value)) {
            out += document.text(text->id).value_or("") + "\n";
        } else if (const auto* string = std::get_if<std::string>(value)) {
            out += *string + "\n";
        }
    }
    return out;
}

// A connection check held until the test lets it answer (or the page stops it).
class GateProbe final : public settings::accounts::AccountProbe {
public:
    std::expected<std::string, std::string> probe(const account_registry::Account& account,
                                                  std::string_view secret) const override
    {
        return probe_cancellable(account, secret, {});
    }
    std::expected<std::string, std::string> probe_cancellable(const account_registry::Account& account,
                                                              std::string_view secret,
                                                              std::stop_token stop) const override
    {
        std::stop_callback wake(stop, [this] {
            {
                const std::lock_guard inner(mutex_);
            }
            changed_.notify_all();
        });
        std::unique_lock lock(mutex_);
        calls_.push_back(account.id + ":" + std::string(secret));
        changed_.wait(lock, [&] { return answer_.has_value() || stop.stop_requested(); });
        if (!answer_) {
            return std::unexpected(std::string("stopped"));
        }
        return *answer_;
    }
    void answer(std::expected<std::string, std::string> result)
    {
        const std::lock_guard lock(mutex_);
        answer_ = std::move(result);
        changed_.notify_all();
    }
    [[nodiscard]] std::vector<std::string> calls() const
    {
        const std::lock_guard lock(mutex_);
        return calls_;
    }

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    mutable std::vector<std::string> calls_;
    std::optional<std::expected<std::string, std::string>> answer_;
};

class AccountsPaneTest : public panes::testing::PaneWindowTest<AccountsPane> {
protected:
    // A check still under way ends before the page goes.
    void TearDown() override
    {
        probe->answer(std::unexpected(std::string("test over")));
        PaneWindowTest::TearDown();
    }

    void open()
    {
        // A removal runs on the test's thread.
        show(std::make_unique<AccountsPane>(AccountsModelOptions{
                 .paths = paths, .probe = probe, .start_thread = page_workers::testing::run_at_once()}),
             {1040, 2400});
    }

    void click_control(std::string_view id)
    {
        PaneWindowTest::click_control(id);
        window->frame();
    }
    // A WebDAV account's form opened and filled in, the typed password in it.
    void fill_webdav_form()
    {
        click_control(controls::add(AccountKind::WebDav));
        type_into(controls::form_name, "Shared files");
        type_into(controls::form_identity, "sam");
        type_into(controls::form_server, "https://files.example.org/remote.php/dav/files/sam/");
        type_into(controls::form_password, typed_password);
    }
    void secret_never_leaks(std::string_view secret)
    {
        EXPECT_THAT(window->accessibility_json().dump(), Not(HasSubstr(secret)));
        EXPECT_THAT(document_texts(doc), Not(HasSubstr(secret)));
        EXPECT_THAT(log.text(), Not(HasSubstr(secret)));
    }

    TempHome home;
    panes::testing::LogCapture log;
    AccountPaths paths{.root = home.root()};
    std::shared_ptr<GateProbe> probe = std::make_shared<GateProbe>();
};

TEST_F(AccountsPaneTest, AnEmptyPageSaysSoAndOffersEveryKind)
{
    open();
    EXPECT_TRUE(shows(texts::introduction));
    EXPECT_TRUE(shows(texts::no_accounts));
    EXPECT_TRUE(shows(texts::secret_service_unavailable));  // no session bus in tests: the owner-only key file
    for (const AccountKind kind : settings::accounts::all_account_kinds) {
        EXPECT_TRUE(shows(settings::accounts::label(kind))) << settings::accounts::label(kind);
        EXPECT_TRUE(shows(empty_kind_caption(kind))) << empty_kind_caption(kind);
        EXPECT_EQ(label_of(controls::add(kind)), texts::add_account);
    }
    EXPECT_TRUE(shows("No calendar (caldav) accounts yet."));
    EXPECT_FALSE(node(controls::form_save));
    EXPECT_FALSE(shows(texts::removal_title));
}

// A store that cannot be read is said in words, without the parser's text or the path (those go to the log), and
// the page does not claim that there are no accounts.
TEST_F(AccountsPaneTest, AnUnreadableStoreIsSaidInWordsNotAsNoAccounts)
{
    settings::test_support::write_file(*paths.store_path(), "{\"accounts\":[");
    open();
    EXPECT_TRUE(shows(texts::store_unreadable));
    EXPECT_FALSE(shows(texts::no_accounts));
    for (const AccountKind kind : settings::accounts::all_account_kinds) {
        EXPECT_FALSE(shows(empty_kind_caption(kind))) << empty_kind_caption(kind);
    }
    const std::string page = window->accessibility_json().dump();
    EXPECT_THAT(page, Not(HasSubstr(paths.store_path()->string())));
    EXPECT_THAT(log.text(), HasSubstr(paths.store_path()->filename().string()));
}

// Until the accounts are read the page says it is loading and claims neither that there are no accounts nor that a
// kind has none; a later reading that cannot be made keeps the accounts read last and says so.
TEST_F(AccountsPaneTest, UntilTheAccountsAreReadThePageSaysLoadingAndAFailedReadingAgainKeepsThem)
{
    settings::accounts::testing::seed(paths, two_accounts());
    page_workers::testing::ManualThreads threads;
    show(std::make_unique<AccountsPane>(
             AccountsModelOptions{.paths = paths, .probe = probe, .start_thread = threads.starter()}),
         {1040, 2400});
    EXPECT_TRUE(shows(texts::loading));
    EXPECT_FALSE(shows(texts::no_accounts));
    for (const AccountKind kind : settings::accounts::all_account_kinds) {
        EXPECT_FALSE(shows(empty_kind_caption(kind))) << empty_kind_caption(kind);
    }

    ASSERT_TRUE(threads.run_next("vorn-accounts-rd"));
    ASSERT_TRUE(frames_until([&] { return shows("Mail mail-1"); }));
    EXPECT_FALSE(shows(texts::loading));
    EXPECT_FALSE(shows(texts::store_unread_again));

    threads.refuse_with = "no thread";
    pane->model().reload();
    ASSERT_TRUE(frames_until([&] { return shows(texts::store_unread_again); }));
    EXPECT_FALSE(shows(texts::store_unreadable));
    EXPECT_TRUE(shows("Mail mail-1"));
    EXPECT_TRUE(shows("Files dav-1"));
    threads.refuse_with.reset();
    threads.run_all();
}

TEST_F(AccountsPaneTest, AccountsAreListedInTheirStatesAndFollowTheStoresInPlace)
{
    auto seeded = two_accounts();
    const auto now = static_cast<std::int64_t>(std::time(nullptr));
    seeded.statuses.statuses["mail-1"].last_success_unix = now - 2 * 3600 - 30;
    seeded.statuses.statuses["dav-1"].message = "server unreachable";
    settings::accounts::testing::seed(paths, seeded);
    open();

    EXPECT_FALSE(shows(texts::no_accounts));
    EXPECT_TRUE(shows("Mail mail-1"));
    EXPECT_TRUE(shows("ada@example.org · imap.example.org:993"));
    EXPECT_TRUE(shows("Up to date"));
    EXPECT_TRUE(shows("Last successful sync: 2 h ago"));
    EXPECT_TRUE(shows("Files dav-1"));
    EXPECT_TRUE(shows("WebDAV · dav.example.org"));
    EXPECT_TRUE(shows("Offline"));
    EXPECT_TRUE(shows("Last successful sync: never completed · server unreachable"));
    EXPECT_TRUE(shows(empty_kind_caption(AccountKind::CalDav)));
    EXPECT_TRUE(shows(empty_kind_caption(AccountKind::Nextcloud)));
    EXPECT_FALSE(shows(empty_kind_caption(AccountKind::Mail)));

    // Every row carries its four buttons, told apart by the account's name.
    for (const auto& [id, check] : {std::pair{"mail-1", "Check server"}, std::pair{"dav-1", "Verify sign-in"}}) {
        EXPECT_EQ(label_of(controls::edit(id)), texts::edit);
        EXPECT_EQ(label_of(controls::reauth(id)), texts::sign_in_again);
        EXPECT_EQ(label_of(controls::test(id)), check);
        EXPECT_EQ(label_of(controls::remove(id)), texts::remove);
    }
    EXPECT_THAT(lines(), Contains(HasSubstr("Files dav-1")));

    // New statuses reach the rows in place; the keyboard user stays where they were.
    ASSERT_TRUE(panes::testing::focus_control(*window, controls::reauth("dav-1")));
    auto statuses = seeded.statuses;
    statuses.statuses["dav-1"] = {.health = account_registry::AccountSyncHealth::NeedsAuthentication};
    statuses.statuses["mail-1"] = {.health = account_registry::AccountSyncHealth::Error,
                                   .last_success_unix = now - 3 * 86400,
                                   .message = "mailbox full"};
    ASSERT_TRUE(paths.save_statuses(statuses));
    const auto builds = pane->view_builds();
    pane->model().reload();
    window->frame();
    EXPECT_EQ(pane->view_builds(), builds);
    EXPECT_TRUE(shows("Sign in again"));
    EXPECT_TRUE(shows("Needs attention"));
    EXPECT_TRUE(shows("Last successful sync: 3 d ago · mailbox full"));
    EXPECT_FALSE(shows("Up to date"));
    EXPECT_EQ(panes::testing::focused_id(*window), controls::reauth("dav-1"));
    window->tab();
    EXPECT_EQ(panes::testing::focused_id(*window), controls::test("dav-1"));
}

TEST_F(AccountsPaneTest, TheFormSaysWhatIsMissingThenChecksAndSavesTheAccount)
{
    open();
    click_control(controls::add(AccountKind::CalDav));
    ASSERT_TRUE(shows("Add Calendar (CalDAV) account"));
    EXPECT_EQ(label_of(controls::form_identity), "Username");
    EXPECT_TRUE(node(controls::form_server));
    EXPECT_FALSE(node(controls::form_username));
    EXPECT_TRUE(shows(texts::form_caption));

    // Each missing or wrong field gets its sentence, in the order of the checks; nothing is checked or saved.
    struct Step {
        std::string_view field;
        std::string_view text;
        std::string_view sentence;
    };
    const Step steps[] = {
        {"", "", settings::accounts::draft_sentences::display_name},
        {controls::form_name, "Team calendar", settings::accounts::draft_sentences::username},
        {controls::form_identity, "ada", settings::accounts::draft_sentences::server_url},
        {controls::form_server, "http://cal.example.org", settings::accounts::draft_sentences::https},
    };
    for (const Step& step : steps) {
        if (!step.field.empty()) {
            type_into(step.field, step.text);
        }
        click_control(controls::form_save);
        window->frame();
        EXPECT_TRUE(shows(fmt::format("Could not save: {}", step.sentence))) << step.sentence;
    }
    // The address is corrected (a new publication replaces the field's text); the password is still missing.
    (void)pane->model().server_url_cell().publish("https://cal.example.org/dav/");
    window->frame();
    EXPECT_EQ(label_of(controls::form_server), texts::server_label);
    click_control(controls::form_save);
    window->frame();
    EXPECT_TRUE(shows("Could not save: enter a password or app password"));
    EXPECT_TRUE(probe->calls().empty());

    type_into(controls::form_password, typed_password);
    secret_never_leaks(typed_password);
    click_control(controls::form_save);
    ASSERT_TRUE(frames_until([&] { return shows("Checking the account before saving…"); }));
    ASSERT_TRUE(frames_until([&] { return !probe->calls().empty(); }));
    EXPECT_TRUE(probe->calls()[0].ends_with(std::string(":") + std::string(typed_password)));
    EXPECT_TRUE(shows(empty_kind_caption(AccountKind::CalDav)));  // nothing saved before the server answered

    probe->answer("DAV sign-in succeeded");
    ASSERT_TRUE(frames_until([&] { return shows("CalDAV · cal.example.org"); }));
    EXPECT_FALSE(node(controls::form_save));
    EXPECT_TRUE(shows("Team calendar"));
    EXPECT_TRUE(shows("Not checked yet"));
    EXPECT_TRUE(shows("No application has reported a sync for this account."));
    EXPECT_FALSE(shows(texts::no_accounts));
    // The form gave the focus back to the button that opened it.
    EXPECT_EQ(panes::testing::focused_id(*window), controls::add(AccountKind::CalDav));
    secret_never_leaks(typed_password);
}

TEST_F(AccountsPaneTest, AFailedCheckIsShownInTheFormAndTheFormCanBeLeft)
{
    open();
    fill_webdav_form();
    click_control(controls::form_save);
    probe->answer(std::unexpected(std::string("server rejected the saved credential")));
    ASSERT_TRUE(frames_until([&] { return shows("Could not save: server rejected the saved credential"); }));
    EXPECT_TRUE(node(controls::form_save));
    EXPECT_TRUE(shows(empty_kind_caption(AccountKind::WebDav)));

    click_control(controls::form_cancel);
    EXPECT_FALSE(node(controls::form_save));
    EXPECT_TRUE(pane->model().password_cell()->empty());
    EXPECT_EQ(panes::testing::focused_id(*window), controls::add(AccountKind::WebDav));
    secret_never_leaks(typed_password);
}

// A save that fails after the check is said in the form, in the save's sentence quoting the store's error on one
// line; the form stays with what was typed.
TEST_F(AccountsPaneTest, AFailedSaveIsSaidInTheForm)
{
    open();
    fill_webdav_form();
    settings::accounts::testing::Faults faults;
    faults.fail("accounts.json", "no space\n\x1b[33mleft\x1b[0m on\tdevice\x07\r\n");
    click_control(controls::form_save);
    probe->answer("DAV sign-in succeeded");
    ASSERT_TRUE(frames_until([&] {
        return shows("Could not save: could not persist account: no space left on device");
    })) << ::testing::PrintToString(lines());
    EXPECT_TRUE(node(controls::form_save));
    EXPECT_TRUE(shows(empty_kind_caption(AccountKind::WebDav)));
    EXPECT_EQ(pane->model().display_name_cell().get(), "Shared files");
    secret_never_leaks(typed_password);
}

// "Edit" pressed while a new account's check runs opens its form in that one's place. When the check then fails, the
// edit form stays as it was typed, and the failure is said below the "Add account" that opened the new account's
// form, heard by a screen reader as it appears and with that button.
TEST_F(AccountsPaneTest, ACheckThatFailsAfterAnEditTookItsFormsPlaceIsSaidBelowAddAccount)
{
    settings::accounts::testing::seed(paths, two_accounts());
    open();
    fill_webdav_form();
    click_control(controls::form_save);
    ASSERT_TRUE(frames_until([&] { return !probe->calls().empty(); }));
    click_control(controls::edit("mail-1"));
    ASSERT_TRUE(shows("Edit Email account"));
    type_into(controls::form_name, " at work");

    probe->answer(std::unexpected(std::string("server rejected the saved credential")));
    const std::string said = "Could not save: server rejected the saved credential";
    ASSERT_TRUE(frames_until([&] { return shows(said); })) << ::testing::PrintToString(lines());
    EXPECT_TRUE(shows("Edit Email account"));
    EXPECT_EQ(pane->model().editing_id(), "mail-1");
    EXPECT_THAT(pane->model().display_name_cell().get(), HasSubstr(" at work"));
    EXPECT_FALSE(pane->model().form_status());
    const auto notice = [&](auto& self, const nlohmann::ordered_json& at) -> std::optional<nlohmann::ordered_json> {
        if (at.value("label", std::string()) == said) {
            return at;
        }
        for (const auto& child : at.value("children", nlohmann::ordered_json::array())) {
            if (auto found = self(self, child)) {
                return found;
            }
        }
        return std::nullopt;
    };
    const auto found = notice(notice, window->accessibility_json());
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->value("live", std::string()), "assertive");
    EXPECT_EQ(found->value("describes", nlohmann::ordered_json::array()),
              nlohmann::ordered_json::array({controls::add(AccountKind::WebDav)}));
    secret_never_leaks(typed_password);
}

TEST_F(AccountsPaneTest, SignInAgainOpensForEveryAccountAndRemovalAsksFirst)
{
    auto seeded = two_accounts();
    seeded.secrets.erase("dav-1");  // an account without a saved credential
    settings::accounts::testing::seed(paths, seeded);
    open();

    click_control(controls::reauth("dav-1"));
    ASSERT_TRUE(shows(texts::reauth_title));
    EXPECT_TRUE(shows(texts::reauth_caption));
    EXPECT_EQ(label_of(controls::reauth_password), texts::reauth_password);
    click_control(controls::reauth_cancel);
    EXPECT_FALSE(shows(texts::reauth_title));

    click_control(controls::remove("dav-1"));
    ASSERT_TRUE(shows(texts::removal_title));
    EXPECT_TRUE(shows(removal_text("Files dav-1")));
    EXPECT_EQ(panes::testing::focused_id(*window), controls::remove_confirm);
    window->tab();
    EXPECT_EQ(panes::testing::focused_id(*window), controls::remove_cancel);
    click_control(controls::remove_cancel);
    EXPECT_FALSE(shows(texts::removal_title));
    EXPECT_TRUE(shows("Files dav-1"));

    click_control(controls::remove("dav-1"));
    click_control(controls::remove_confirm);
    window->frame();
    EXPECT_FALSE(shows(texts::removal_title));
    EXPECT_FALSE(shows("Files dav-1"));
    EXPECT_TRUE(shows(empty_kind_caption(AccountKind::WebDav)));
    EXPECT_TRUE(shows("Mail mail-1"));
    const auto store = paths.try_load_store();
    ASSERT_TRUE(store);
    EXPECT_EQ(store->accounts.size(), 1u);
}

TEST_F(AccountsPaneTest, EditShowsTheStoredSettingsWithoutThePassword)
{
    settings::accounts::testing::seed(paths, two_accounts());
    open();
    click_control(controls::edit("dav-1"));
    ASSERT_TRUE(shows("Edit Files (WebDAV) account"));
    EXPECT_EQ(pane->model().display_name_cell().get(), "Files dav-1");
    EXPECT_EQ(pane->model().username_cell().get(), "sam");
    EXPECT_TRUE(shows("sam"));
    EXPECT_TRUE(pane->model().password_cell()->empty());
    EXPECT_THAT(window->accessibility_json().dump(), Not(HasSubstr("dav secret")));

    // The mail form asks for the address and the login name instead of a server.
    click_control(controls::form_cancel);
    click_control(controls::edit("mail-1"));
    ASSERT_TRUE(shows("Edit Email account"));
    EXPECT_EQ(label_of(controls::form_identity), texts::email_label);
    EXPECT_EQ(label_of(controls::form_username), texts::login_name_label);
    EXPECT_FALSE(node(controls::form_server));
}

// A removal that failed is said below the row's buttons, where the focus went back to, without a form: in the
// removal's sentence, quoting the store's error on one line.
TEST_F(AccountsPaneTest, AFailedRemovalIsSaidBesideItsRow)
{
    settings::accounts::testing::seed(paths, two_accounts());
    open();
    click_control(controls::remove("dav-1"));
    {
        settings::accounts::testing::Faults faults;
        faults.fail("accounts.json", paths.store_path()->string() + ":\n\x1b[1mRead-only\x1b[0m\tfile system\r\n");
        click_control(controls::remove_confirm);
        window->frame();
    }
    EXPECT_FALSE(node(controls::form_save));
    const std::string said =
        "Could not remove the account: could not remove account metadata: " + paths.store_path()->string() +
        ": Read-only file system";
    EXPECT_EQ(testing::row_note(window->accessibility_json(), "dav-1"), said) << ::testing::PrintToString(lines());
    EXPECT_FALSE(testing::row_note(window->accessibility_json(), "mail-1"));
    EXPECT_TRUE(shows("Files dav-1"));
    EXPECT_EQ(panes::testing::focused_id(*window), controls::remove("dav-1"));
}

// A form or the question takes the focus where it opens; Escape in it is its Cancel, and the focus goes back to the
// button that opened it.
TEST_F(AccountsPaneTest, FormsAndTheQuestionTakeTheFocusAndEscapeClosesThem)
{
    settings::accounts::testing::seed(paths, two_accounts());
    open();
    struct Case {
        std::string opener;
        std::string_view takes_focus;
        std::string_view shown;
    };
    const Case cases[] = {
        {controls::add(AccountKind::Nextcloud), controls::form_name, "Add Nextcloud account"},
        {controls::edit("dav-1"), controls::form_name, "Edit Files (WebDAV) account"},
        {controls::reauth("mail-1"), controls::reauth_password, texts::reauth_title},
        {controls::remove("dav-1"), controls::remove_confirm, texts::removal_title},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.opener);
        ASSERT_TRUE(panes::testing::focus_control(*window, c.opener));
        window->key(vorn_ui::Key::Enter);
        window->frame();
        ASSERT_TRUE(shows(c.shown));
        EXPECT_EQ(panes::testing::focused_id(*window), c.takes_focus);
        // Its title is announced to a screen reader as it opens.
        const auto live_of = [&](auto& self, const nlohmann::ordered_json& node) -> std::string {
            if (node.value("role", "") == "heading" && node.value("label", "") == c.shown) {
                return node.value("live", "off");
            }
            for (const auto& child : node.value("children", nlohmann::ordered_json::array())) {
                if (std::string found = self(self, child); !found.empty()) {
                    return found;
                }
            }
            return {};
        };
        EXPECT_EQ(live_of(live_of, window->accessibility_json()), "polite");
        if (c.takes_focus == controls::form_name) {
            window->type("Half typed");
            window->frame();
        }
        window->key(vorn_ui::Key::Escape);
        window->frame();
        EXPECT_FALSE(shows(c.shown));
        EXPECT_EQ(panes::testing::focused_id(*window), c.opener);
    }
    EXPECT_TRUE(shows("Files dav-1"));
    const auto store = paths.try_load_store();
    ASSERT_TRUE(store);
    EXPECT_EQ(store->accounts.size(), 2U);
}

// "Save account" and "Update credential" are the forms' suggested actions (style 1); "Add account" and both
// "Cancel" are quiet secondary buttons (style 2), never in the danger tone.
TEST_F(AccountsPaneTest, TheFormsSuggestedActionsStandOutAndAddAndCancelAreQuiet)
{
    settings::accounts::testing::seed(paths, two_accounts());
    open();
    click_control(controls::add(AccountKind::Mail));
    click_control(controls::reauth("dav-1"));
    ASSERT_TRUE(node(controls::reauth_save));
    const auto style_of = [&](std::string_view id) {
        const vorn_ui::Button* found = nullptr;
        const auto walk = [&](const auto& self, const vorn_ui::Widget& widget) -> void {
            const auto* button = dynamic_cast<const vorn_ui::Button*>(&widget);
            if (button != nullptr && button->id() == id) {
                found = button;
            }
            for (const vorn_ui::Widget* child : widget.children()) {
                self(self, *child);
            }
        };
        walk(walk, *pane);
        return found != nullptr ? std::optional<int>(found->style()) : std::nullopt;
    };
    EXPECT_EQ(style_of(controls::form_save), 1);
    EXPECT_EQ(style_of(controls::reauth_save), 1);
    EXPECT_EQ(style_of(controls::form_cancel), 2);
    EXPECT_EQ(style_of(controls::reauth_cancel), 2);
    for (const AccountKind kind : settings::accounts::all_account_kinds) {
        EXPECT_EQ(style_of(controls::add(kind)), 2) << settings::accounts::slug(kind);
    }
    EXPECT_EQ(vorn_ui::button_style::secondary, 2);
    EXPECT_EQ(vorn_ui::button_style::primary, 1);
}

}  // namespace
}  // namespace settings::panes::accounts
