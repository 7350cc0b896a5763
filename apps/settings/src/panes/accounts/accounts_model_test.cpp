// The External Accounts page without its widgets: buttons pressed through the page document, commands from the
// application, the connection check with a probe the test answers, and the stores on disk.

#include "panes/accounts/accounts_model.hpp"
#include "panes/accounts/accounts_texts.hpp"

#include "accounts/removal.hpp"
#include "accounts/test_support.hpp"

#include "page_doc/page_doc.hpp"
#include "page_workers/testing/joined_workers.hpp"
#include "page_workers/testing/manual_threads.hpp"
#include "test_buses/patience.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace settings::panes::accounts {
namespace {

using namespace std::chrono_literals;
using settings::accounts::AccountPaths;
using settings::accounts::testing::Faults;
using settings::accounts::testing::Snapshot;
using settings::accounts::testing::snapshot;
using settings::accounts::testing::TempHome;
using settings::accounts::testing::two_accounts;
using Cmd = operations::AccountPaneCommand;
using Outcome = operations::AccountCommandOutcome;

// A connection check the test answers: each call waits until the test releases it (or it is stopped), and records
// the account and the secret it was given.
class ScriptedProbe final : public settings::accounts::AccountProbe {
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
        // The stop callback is registered before the lock is taken, so that it is deregistered after the lock is
        // released: a stop requested while this call returns would otherwise wait on the mutex this thread holds
        // while this thread waits for the callback to finish.
        std::stop_callback wake(stop, [this] {
            {
                const std::lock_guard inner(mutex_);
            }
            changed_.notify_all();
        });
        std::unique_lock lock(mutex_);
        calls_.push_back(account.id + ":" + std::string(secret));
        const std::size_t call = calls_.size() - 1;
        changed_.notify_all();
        changed_.wait(lock, [&] { return answers_.contains(call) || stop.stop_requested(); });
        if (!answers_.contains(call)) {
            ++stopped_;
            changed_.notify_all();
            return std::unexpected(std::string(cancelled_message));
        }
        return answers_.at(call);
    }

    // Answers the call with this index (0 for the first).
    void answer(std::size_t call, std::expected<std::string, std::string> result)
    {
        const std::lock_guard lock(mutex_);
        answers_.insert_or_assign(call, std::move(result));
        changed_.notify_all();
    }
    // Waits until `count` checks were stopped before they were answered.
    bool wait_for_stops(int count) const
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, test_buses::patience, [&] { return stopped_ >= count; });
    }
    // Waits until `count` calls have started.
    bool wait_for_calls(std::size_t count) const
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, test_buses::patience, [&] { return calls_.size() >= count; });
    }
    [[nodiscard]] std::vector<std::string> calls() const
    {
        const std::lock_guard lock(mutex_);
        return calls_;
    }
    [[nodiscard]] int stopped() const
    {
        const std::lock_guard lock(mutex_);
        return stopped_;
    }

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    mutable std::vector<std::string> calls_;
    mutable int stopped_ = 0;
    std::map<std::size_t, std::expected<std::string, std::string>> answers_;
};

class AccountsModelTest : public ::testing::Test {
protected:
    AccountsModelTest() { seed(paths, two_accounts()); }
    ~AccountsModelTest() override
    {
        for (std::size_t call = 0; call < 8; ++call) {
            probe->answer(call, std::unexpected(std::string("test over")));
        }
    }

    AccountsModel& model()
    {
        if (!model_) {
            model_ = std::make_unique<AccountsModel>(AccountsModelOptions{.paths = paths,
                                                                          .commands = commands,
                                                                          .probe = probe,
                                                                          .clock = [this] { return now; },
                                                                          .start_thread = start_thread});
        }
        return *model_;
    }

    void press(std::string_view key) { doc.put_bool(key, true); }
    [[nodiscard]] std::optional<bool> key(std::string_view name) const { return page_doc::doc_bool(doc, name); }
    void sync() { model().sync(doc); }

    // Syncs until `done` holds; the bound only decides when a broken model has failed, a busy machine never reaches it.
    template <class Done>
    void sync_until(Done done)
    {
        (void)test_buses::wait_until(
            [&] {
                if (done()) {
                    return true;
                }
                sync();
                return false;
            },
            test_buses::patience, 1ms);
    }

    // Syncs until the running check has answered (the worker hands its result over a moment later).
    void sync_until_answered()
    {
        sync_until([&] { return !model().form_check_pending() && !model().reauth_check_pending(); });
    }

    void fill_calendar_form(std::string_view password = " cal secret ")
    {
        (void)model().display_name_cell().publish("Team calendar");
        (void)model().username_cell().publish("ada");
        (void)model().server_url_cell().publish("https://cal.example.org/");
        model().password_cell()->set(password);
    }

    [[nodiscard]] std::optional<std::string> stored_calendar_id() const
    {
        const auto store = paths.try_load_store();
        for (const auto& account : store->accounts) {
            if (account.type_id == "caldav") {
                return account.id;
            }
        }
        return std::nullopt;
    }

    const page_workers::testing::JoinedWorkers joined_;  // goes last: the models' workers are joined
    TempHome home;
    AccountPaths paths{.root = home.root()};
    std::shared_ptr<ScriptedProbe> probe = std::make_shared<ScriptedProbe>();
    operations::AccountCommandCell commands;
    std::chrono::steady_clock::time_point now{};
    // Removals run on the test's thread unless a test hands its own threads.
    page_workers::StartThread start_thread = page_workers::testing::run_at_once();
    page_doc::Document doc;
    std::unique_ptr<AccountsModel> model_;
};

TEST_F(AccountsModelTest, AnAccountIsSavedOnlyAfterItsServerAcceptedTheSignIn)
{
    EXPECT_EQ(model().accounts().webdav.accounts.size(), 1u);
    EXPECT_TRUE(model().has_credential("mail-1"));
    EXPECT_TRUE(model().secret_service_unavailable());  // no session bus in tests: the local key file

    press(controls::add(AccountKind::CalDav));
    sync();
    EXPECT_EQ(key(controls::add(AccountKind::CalDav)), false);
    ASSERT_EQ(model().form_kind(), AccountKind::CalDav);
    EXPECT_FALSE(model().editing_id());

    fill_calendar_form();
    press(controls::form_save);
    sync();
    EXPECT_EQ(model().form_status(), "Checking the account before saving…");
    EXPECT_TRUE(model().needs_idle_sync());
    ASSERT_TRUE(probe->wait_for_calls(1));
    EXPECT_TRUE(probe->calls()[0].ends_with(":cal secret"));  // checked with the trimmed password
    EXPECT_FALSE(stored_calendar_id());  // nothing stored before the check answered

    probe->answer(0, "DAV sign-in succeeded");
    sync_until_answered();
    EXPECT_FALSE(model().form_kind());
    const auto id = stored_calendar_id();
    ASSERT_TRUE(id);
    EXPECT_EQ(probe->calls()[0], *id + ":cal secret");  // the id the check was made for is the one saved
    EXPECT_EQ(snapshot(paths).secrets.at(*id), "cal secret");
    ASSERT_EQ(model().accounts().caldav.accounts.size(), 1u);
    EXPECT_EQ(model().accounts().caldav.accounts[0].base_url, "https://cal.example.org");
    EXPECT_TRUE(model().has_credential(*id));
    EXPECT_EQ(model().display_name_cell().get(), "");
    EXPECT_TRUE(model().password_cell()->empty());
    EXPECT_FALSE(model().needs_idle_sync());
}

TEST_F(AccountsModelTest, AFailedCheckKeepsTheFormAndSavesNothing)
{
    model().open_add_form(AccountKind::CalDav);
    fill_calendar_form();
    press(controls::form_save);
    sync();
    ASSERT_TRUE(probe->wait_for_calls(1));
    probe->answer(0, std::unexpected(std::string("DAV server rejected the saved credential")));
    sync_until_answered();
    EXPECT_EQ(model().form_kind(), AccountKind::CalDav);
    EXPECT_EQ(model().form_status(), "DAV server rejected the saved credential");
    EXPECT_EQ(model().display_name_cell().get(), "Team calendar");
    EXPECT_EQ(snapshot(paths), two_accounts());

    // A form that does not validate never reaches the probe.
    (void)model().server_url_cell().publish("http://localhost:5232");
    press(controls::form_save);
    sync();
    EXPECT_EQ(model().form_status(), "use an HTTPS server URL (localhost HTTP is allowed in development)");
    EXPECT_EQ(probe->calls().size(), 1u);
    EXPECT_FALSE(model().form_check_pending());
}

TEST_F(AccountsModelTest, ACheckWithoutAnswerTimesOutAfterTenSecondsAndItsLateAnswerIsDropped)
{
    model().open_add_form(AccountKind::CalDav);
    fill_calendar_form();
    press(controls::form_save);
    sync();
    ASSERT_TRUE(probe->wait_for_calls(1));

    now += 9999ms;
    sync();
    EXPECT_TRUE(model().form_check_pending());
    now += 1ms;
    sync();
    EXPECT_FALSE(model().form_check_pending());
    EXPECT_EQ(model().form_status(), "connection check timed out");
    EXPECT_TRUE(probe->wait_for_stops(1));  // nobody waits for it any more: it is stopped

    // The first check's late success saves nothing; a new submit is accepted and its own answer counts.
    probe->answer(0, "DAV sign-in succeeded");
    sync();
    EXPECT_FALSE(stored_calendar_id());
    press(controls::form_save);
    sync();
    ASSERT_TRUE(probe->wait_for_calls(2));
    EXPECT_EQ(model().form_status(), "Checking the account before saving…");
    probe->answer(1, "DAV sign-in succeeded");
    sync_until_answered();
    EXPECT_TRUE(stored_calendar_id());
}

TEST_F(AccountsModelTest, CancelClosesTheFormAtOnceAndAResultAfterwardsSavesNothing)
{
    model().open_add_form(AccountKind::CalDav);
    fill_calendar_form();
    auto typed = model().password_cell();  // what the view's password field shares
    press(controls::form_save);
    sync();
    ASSERT_TRUE(probe->wait_for_calls(1));

    press(controls::form_cancel);
    sync();
    EXPECT_FALSE(model().form_kind());
    EXPECT_FALSE(model().form_check_pending());
    EXPECT_TRUE(typed->empty());  // wiped
    EXPECT_TRUE(probe->wait_for_stops(1));
    EXPECT_EQ(model().server_url_cell().get(), "");
    probe->answer(0, "DAV sign-in succeeded");
    for (int i = 0; i < 20; ++i) {
        sync();
    }
    EXPECT_FALSE(stored_calendar_id());
    EXPECT_EQ(snapshot(paths), two_accounts());
}

TEST_F(AccountsModelTest, SubmittingAgainWhileTheCheckRunsStartsNoSecondCheck)
{
    model().open_add_form(AccountKind::CalDav);
    fill_calendar_form();
    press(controls::form_save);
    sync();
    ASSERT_TRUE(probe->wait_for_calls(1));
    press(controls::form_save);
    sync();
    EXPECT_EQ(key(controls::form_save), false);
    press(controls::form_save);
    sync();
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(probe->calls().size(), 1u);
    probe->answer(0, "DAV sign-in succeeded");
    sync_until_answered();
    EXPECT_TRUE(stored_calendar_id());
    EXPECT_EQ(probe->calls().size(), 1u);
}

TEST_F(AccountsModelTest, AStoreThatCannotBeWrittenAfterTheCheckIsRolledBackAndSaid)
{
    model().open_add_form(AccountKind::CalDav);
    fill_calendar_form();
    press(controls::form_save);
    sync();
    ASSERT_TRUE(probe->wait_for_calls(1));
    Faults faults;
    faults.fail("accounts.json", "no space left on device");
    probe->answer(0, "DAV sign-in succeeded");
    sync_until_answered();
    EXPECT_EQ(model().form_kind(), AccountKind::CalDav);
    EXPECT_EQ(model().form_status(), "could not persist account: no space left on device");
    EXPECT_EQ(snapshot(paths), two_accounts());  // the new credential was taken back out of the vault
    EXPECT_FALSE(std::filesystem::exists(*paths.journal_path()));
}

// A write that fails is said in the save's own sentence, quoting the vault's or the store's error on one line and
// never in other words: in the form, and as the answer of the submit command that asked for the save.
TEST_F(AccountsModelTest, AFailedSaveIsSaidInItsOwnSentenceInTheFormAndToTheCommand)
{
    struct Case {
        std::string_view what;
        std::function<void(Faults&)> fault;
        std::string sentence;
    };
    const std::string store_path = paths.store_path()->string();
    const Case cases[] = {
        {"the credential not saved", [](Faults& f) { f.fail("vault.enc", "disk full"); },
         "could not save credential: could not save the credential vault: disk full"},
        {"the account not saved", [](Faults& f) { f.fail("accounts.json", "disk full"); },
         "could not persist account: disk full"},
        {"the account not saved, in words naming the file",
         [&](Faults& f) { f.fail("accounts.json", store_path + ": Read-only file system"); },
         "could not persist account: " + store_path + ": Read-only file system"},
        {"the account not saved, nor the credential put back",
         [](Faults& f) { f.fail("accounts.json", "disk full").fail("vault.enc", "vault gone", 1); },
         "could not persist account: disk full; credential rollback also failed: could not save the credential vault: "
         "vault gone"},
        {"a multi-line error with control characters",
         [](Faults& f) { f.fail("accounts.json", "disk\n\x1b[1mfull\x1b[0m\r\nquota\x07\texceeded\u202E\n"); },
         "could not persist account: disk full quota exceeded"},
    };
    const auto send = [&](Cmd command) { return *commands.send(std::move(command)); };
    std::size_t call = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        model().open_add_form(AccountKind::CalDav);
        fill_calendar_form();
        const auto submit = send(Cmd{Cmd::SubmitForm{}});
        sync();
        ASSERT_TRUE(probe->wait_for_calls(call + 1));
        {
            Faults faults;
            c.fault(faults);
            probe->answer(call++, "DAV sign-in succeeded");
            sync_until_answered();
        }
        EXPECT_EQ(model().form_kind(), AccountKind::CalDav);
        EXPECT_EQ(model().form_status(), c.sentence);
        EXPECT_EQ(form_status_line(*model().form_status(), model().form_check_pending()),
                  "Could not save: " + c.sentence);
        EXPECT_EQ(commands.take_answer(submit), Outcome(std::unexpect, c.sentence));
        paths.recover_interrupted_mutation();  // the journal a failed rollback left
        EXPECT_EQ(snapshot(paths), two_accounts());
    }
}

TEST_F(AccountsModelTest, EditingFillsTheFormWithoutThePasswordAndAnEmptyPasswordKeepsIt)
{
    press(controls::edit("dav-1"));
    press(controls::edit("mail-1"));  // mail comes first: it wins, the other waits
    sync();
    EXPECT_EQ(model().editing_id(), "mail-1");
    EXPECT_EQ(key(controls::edit("dav-1")), true);
    sync();
    ASSERT_EQ(model().editing_id(), "dav-1");
    EXPECT_EQ(model().form_kind(), AccountKind::WebDav);
    EXPECT_EQ(model().display_name_cell().get(), "Files dav-1");
    EXPECT_EQ(model().username_cell().get(), "sam");
    EXPECT_EQ(model().server_url_cell().get(), "https://dav.example.org/remote.php/dav");
    EXPECT_TRUE(model().password_cell()->empty());

    (void)model().server_url_cell().publish("https://files.example.org/dav/");
    press(controls::form_save);
    sync();
    ASSERT_TRUE(probe->wait_for_calls(1));
    EXPECT_EQ(probe->calls()[0], "dav-1:dav secret");  // checked with the saved credential
    probe->answer(0, "DAV sign-in succeeded");
    sync_until_answered();
    const Snapshot saved = snapshot(paths);
    EXPECT_EQ(saved.store.get("dav-1")->config["base_url"], "https://files.example.org/dav");
    EXPECT_EQ(saved.secrets, two_accounts().secrets);
    EXPECT_FALSE(model().open_account_for_edit("nobody"));
}

// An "Edit" pressed while another form's account is checked opens a form of its own: that check goes on and saves its
// account, and its end closes only the form it saved. The form opened meanwhile stays with what was typed into it,
// says nothing of the other one's check, and its own Save, pressed while that runs, is checked once it has ended.
TEST_F(AccountsModelTest, TheEndOfASaveClosesOnlyTheFormItSaved)
{
    model().open_add_form(AccountKind::CalDav);
    fill_calendar_form();
    press(controls::form_save);
    sync();
    ASSERT_TRUE(probe->wait_for_calls(1));

    press(controls::edit("dav-1"));
    sync();
    ASSERT_EQ(model().editing_id(), "dav-1");
    EXPECT_FALSE(model().form_status());
    (void)model().display_name_cell().publish("Team files");
    model().password_cell()->set("files secret 2");
    press(controls::form_save);
    sync();
    EXPECT_EQ(model().form_status(), "Checking the account before saving…");

    probe->answer(0, "DAV sign-in succeeded");
    sync_until([&] { return probe->calls().size() == 2; });
    ASSERT_EQ(probe->calls().size(), 2u) << "the second check starts once the first save has ended";
    EXPECT_TRUE(stored_calendar_id()) << "the first form's account is saved";
    EXPECT_EQ(model().accounts().caldav.accounts.size(), 1u);
    EXPECT_EQ(model().form_kind(), AccountKind::WebDav);
    EXPECT_EQ(model().editing_id(), "dav-1");
    EXPECT_EQ(model().display_name_cell().get(), "Team files");
    EXPECT_EQ(probe->calls()[1], "dav-1:files secret 2");
    EXPECT_EQ(model().form_status(), "Checking the account before saving…");

    probe->answer(1, "DAV sign-in succeeded");
    sync_until_answered();
    EXPECT_FALSE(model().form_kind());
    const Snapshot saved = snapshot(paths);
    EXPECT_EQ(saved.store.get("dav-1")->display_name, "Team files");
    EXPECT_EQ(saved.secrets.at("dav-1"), "files secret 2");
}

// A submission that fails after another form took its form's place is said where that form was opened from: on the
// row of the account it edited, or below its kind's "Add account" for a new account; the form shown stays as it was
// typed, and the application's submit is answered with the failure as before.
TEST_F(AccountsModelTest, AFailureOfAFormAnotherOneReplacedIsSaidWhereThatFormWasOpened)
{
    struct Case {
        std::string_view name;
        std::function<void()> open_and_fill;
        std::function<std::optional<std::string>()> said;
    };
    const Case cases[] = {
        {"an edit",
         [&] {
             press(controls::edit("mail-1"));
             sync();
             model().password_cell()->set("mail secret 2");
         },
         [&]() -> std::optional<std::string> {
             const auto note = commands.row_note("mail-1");
             return note && note->failed ? std::optional(note->text) : std::nullopt;
         }},
        {"a new account",
         [&] {
             model().open_add_form(AccountKind::CalDav);
             fill_calendar_form();
         },
         [&] { return model().add_failure(AccountKind::CalDav); }},
    };
    std::size_t call = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.open_and_fill();
        const auto submit = *commands.send(Cmd{Cmd::SubmitForm{}});
        sync();
        ASSERT_TRUE(probe->wait_for_calls(call + 1));
        press(controls::edit("dav-1"));
        sync();
        ASSERT_EQ(model().editing_id(), "dav-1");
        (void)model().display_name_cell().publish("Team files");

        probe->answer(call++, std::unexpected(std::string("DAV server rejected the saved credential")));
        sync_until_answered();
        EXPECT_EQ(c.said(), "Could not save: DAV server rejected the saved credential");
        EXPECT_EQ(commands.take_answer(submit), Outcome(std::unexpect, "DAV server rejected the saved credential"));
        EXPECT_EQ(model().editing_id(), "dav-1");
        EXPECT_FALSE(model().form_status());
        EXPECT_EQ(model().display_name_cell().get(), "Team files");
        EXPECT_EQ(snapshot(paths), two_accounts());
        press(controls::form_cancel);
        sync();
        ASSERT_FALSE(model().form_kind());
    }
    // Opening an add form of the kind again takes what was said of the last one away.
    model().open_add_form(AccountKind::CalDav);
    EXPECT_FALSE(model().add_failure(AccountKind::CalDav));
}

TEST_F(AccountsModelTest, SignInAgainOpensForEveryListedAccountAndReplacesOnlyAnExistingAccountsCredential)
{
    // An account without a saved credential (brought in by the legacy import, say).
    Snapshot s = two_accounts();
    s.secrets.erase("dav-1");
    seed(paths, s);
    ASSERT_FALSE(model().has_credential("dav-1"));

    press(controls::reauth("dav-1"));
    sync();
    EXPECT_EQ(key(controls::reauth("dav-1")), false);
    ASSERT_EQ(model().reauth_target(), "dav-1");

    press(controls::reauth_save);
    sync();
    EXPECT_EQ(model().reauth_status(), "enter a password or app password");

    const std::string store = settings::test_support::read_file(*paths.store_path());
    model().new_password_cell()->set("  fresh  ");
    press(controls::reauth_save);
    sync();
    EXPECT_EQ(model().reauth_status(), "Checking the replacement credential…");
    ASSERT_TRUE(probe->wait_for_calls(1));
    EXPECT_EQ(probe->calls()[0], "dav-1:fresh");
    probe->answer(0, "DAV sign-in succeeded");
    sync_until_answered();
    EXPECT_FALSE(model().reauth_target());
    EXPECT_TRUE(model().has_credential("dav-1"));
    EXPECT_EQ(snapshot(paths).secrets.at("dav-1"), "fresh");
    EXPECT_EQ(settings::test_support::read_file(*paths.store_path()), store);  // byte for byte
    EXPECT_TRUE(model().new_password_cell()->empty());

    // The account goes while its new password is checked: no credential is kept without it.
    press(controls::reauth("mail-1"));
    sync();
    model().new_password_cell()->set("late");
    press(controls::reauth_save);
    sync();
    ASSERT_TRUE(probe->wait_for_calls(2));
    ASSERT_TRUE(settings::accounts::remove_account(paths, AccountKind::Mail, "mail-1"));
    probe->answer(1, "IMAP sign-in succeeded");
    sync_until_answered();
    EXPECT_EQ(model().reauth_status(), "account no longer exists");
    EXPECT_FALSE(snapshot(paths).secrets.contains("mail-1"));
}

TEST_F(AccountsModelTest, RemovalAsksFirstAndAFailureIsShownOnThePage)
{
    press(controls::remove("mail-1"));
    sync();
    ASSERT_EQ(model().pending_removal(), (std::pair{AccountKind::Mail, std::string("mail-1")}));
    press(controls::remove_cancel);
    sync();
    EXPECT_FALSE(model().pending_removal());

    press(controls::remove("dav-1"));
    sync();
    {
        Faults faults;
        faults.fail("accounts.json", "read-only file system");
        press(controls::remove_confirm);
        sync();
    }
    EXPECT_FALSE(model().form_kind());
    EXPECT_EQ(model().removal_error(), "could not remove account metadata: read-only file system");
    EXPECT_EQ(snapshot(paths), two_accounts());

    press(controls::remove("dav-1"));
    sync();
    press(controls::remove_confirm);
    sync();
    EXPECT_FALSE(model().removal_error());
    EXPECT_EQ(model().removed_ids(), std::vector<std::string>{"dav-1"});
    EXPECT_TRUE(model().accounts().webdav.accounts.empty());
    EXPECT_FALSE(model().has_credential("dav-1"));

    // A press on the removed row is left alone.
    press(controls::remove("dav-1"));
    sync();
    EXPECT_FALSE(model().pending_removal());
    EXPECT_EQ(key(controls::remove("dav-1")), true);
}

// A write that fails during a removal is said in the removal's own sentence, quoting the vault's or the store's error
// on one line and never in other words, on the account's row; the account stays as it was.
TEST_F(AccountsModelTest, AFailedRemovalIsSaidInItsOwnSentenceOnItsRow)
{
    struct Case {
        std::string_view what;
        std::function<void(Faults&)> fault;
        std::string sentence;
    };
    const std::string vault_path = paths.vault_path()->string();
    const Case cases[] = {
        {"the credential not removed", [](Faults& f) { f.fail("vault.enc", "disk full"); },
         "could not remove saved credential: could not save the credential vault: disk full"},
        {"the credential not removed, in words naming the file",
         [&](Faults& f) { f.fail("vault.enc", vault_path + ": Permission denied"); },
         "could not remove saved credential: could not save the credential vault: " + vault_path +
             ": Permission denied"},
        {"the record not removed", [](Faults& f) { f.fail("accounts.json", "read-only file system"); },
         "could not remove account metadata: read-only file system"},
        {"the record not removed, nor the credential put back",
         [](Faults& f) { f.fail("accounts.json", "read-only file system").fail("vault.enc", "quota", 1); },
         "could not remove account metadata: read-only file system; rollback also failed: could not save the "
         "credential vault: quota"},
        {"the sync status not removed", [](Faults& f) { f.fail("sync-status.json", "input/output error"); },
         "could not remove account sync status: input/output error"},
        {"the sync status not removed, nor the record put back",
         [](Faults& f) { f.fail("sync-status.json", "input/output error").fail("accounts.json", "read-only", 1); },
         "could not remove account sync status: input/output error; rollback also failed: read-only"},
        {"a multi-line error with control characters",
         [](Faults& f) { f.fail("accounts.json", "read-only\n\x1b[31mfile\x1b[0m\tsystem\x07\r\n\u2066here\u2069"); },
         "could not remove account metadata: read-only file system here"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        press(controls::remove("mail-1"));
        sync();
        {
            Faults faults;
            c.fault(faults);
            press(controls::remove_confirm);
            sync();
        }
        EXPECT_EQ(model().removal_error(), c.sentence);
        EXPECT_EQ(commands.row_note("mail-1"), operations::removal_failed_note(c.sentence));
        EXPECT_EQ(commands.row_note("mail-1")->text, "Could not remove the account: " + c.sentence);
        paths.recover_interrupted_mutation();  // the journal a failed rollback left
        EXPECT_EQ(snapshot(paths), two_accounts());
        EXPECT_TRUE(model().row("mail-1"));
    }
}

// The accounts are read on a worker: until the reading is in, the page knows no accounts (and says it is loading);
// a confirmed removal runs on a worker: the account stays listed until it has ended, a second removal confirmed
// meanwhile is refused with its sentence, and the page takes the answer, and reads the accounts again, when the
// workers have ended.
TEST_F(AccountsModelTest, ReadingsAndARemovalRunOnWorkersAndThePageTakesTheirAnswers)
{
    page_workers::testing::ManualThreads threads;
    start_thread = threads.starter();
    sync();
    EXPECT_FALSE(model().loaded());
    EXPECT_TRUE(model().accounts().is_empty());
    ASSERT_TRUE(threads.run_next("vorn-accounts-rd"));
    sync();
    EXPECT_TRUE(model().loaded());
    EXPECT_FALSE(model().accounts().webdav.accounts.empty());

    press(controls::remove("dav-1"));
    sync();
    press(controls::remove_confirm);
    sync();
    EXPECT_EQ(model().removing(), "dav-1");
    EXPECT_EQ(std::ranges::count(threads.waiting(), "vorn-account-rm"), 1);
    EXPECT_EQ(snapshot(paths), two_accounts()) << "nothing was removed on the page's thread";
    EXPECT_FALSE(model().accounts().webdav.accounts.empty());
    EXPECT_TRUE(model().needs_idle_sync());

    press(controls::remove("mail-1"));
    sync();
    press(controls::remove_confirm);
    sync();
    EXPECT_EQ(model().removal_error(), settings::accounts::account_change_running_message);
    EXPECT_EQ(std::ranges::count(threads.waiting(), "vorn-account-rm"), 1);

    ASSERT_TRUE(threads.run_next("vorn-account-rm"));
    sync();
    EXPECT_EQ(model().removing(), std::nullopt);
    EXPECT_FALSE(model().removal_error());
    EXPECT_EQ(model().removed_ids(), std::vector<std::string>{"dav-1"});
    EXPECT_FALSE(snapshot(paths).store.get("dav-1"));
    threads.run_all();  // the readings the removal asked for
    sync();
    EXPECT_TRUE(model().accounts().webdav.accounts.empty());
    EXPECT_FALSE(model().has_credential("dav-1"));
}

// A submitted form's draft (it reads the stores) and the save of the checked account (it changes them under their
// lock) run on workers; a cancel while the save runs closes the form once the save has ended.
TEST_F(AccountsModelTest, TheDraftAndTheSaveRunOnWorkersAndACancelDuringTheSaveWaitsForIt)
{
    page_workers::testing::ManualThreads threads;
    start_thread = threads.starter();
    sync();
    threads.run_all();  // the readings
    sync();
    model().open_add_form(AccountKind::CalDav);
    fill_calendar_form();
    press(controls::form_save);
    sync();
    EXPECT_TRUE(model().form_check_pending());
    EXPECT_EQ(model().form_status(), "Checking the account before saving…");
    EXPECT_TRUE(probe->calls().empty()) << "the draft is made first, on its worker";
    ASSERT_TRUE(threads.run_next("vorn-account-df"));
    sync();
    ASSERT_TRUE(probe->wait_for_calls(1));
    probe->answer(0, "DAV sign-in succeeded");
    const auto save_waits = [&] { return std::ranges::count(threads.waiting(), "vorn-account-sv") == 1; };
    sync_until(save_waits);
    ASSERT_TRUE(save_waits());
    EXPECT_EQ(model().form_status(), "Saving the account…");
    EXPECT_FALSE(stored_calendar_id()) << "nothing is saved on the page's thread";

    press(controls::form_cancel);
    sync();
    EXPECT_TRUE(model().form_kind()) << "the form waits for its save";
    ASSERT_TRUE(threads.run_next("vorn-account-sv"));
    sync();
    EXPECT_FALSE(model().form_kind());
    EXPECT_TRUE(stored_calendar_id());
}

TEST_F(AccountsModelTest, AddButtonsAreAllConsumedAndOnlyTheFirstOpensAForm)
{
    press(controls::add(AccountKind::WebDav));
    press(controls::add(AccountKind::Nextcloud));
    sync();
    EXPECT_EQ(model().form_kind(), AccountKind::WebDav);
    EXPECT_EQ(key(controls::add(AccountKind::Nextcloud)), false);
    press(controls::add(AccountKind::Mail));
    sync();
    EXPECT_EQ(model().form_kind(), AccountKind::WebDav);  // a form is open
}

TEST_F(AccountsModelTest, ApplicationCommandsAreAnsweredOnceThePageHasActed)
{
    const auto send = [&](Cmd command) { return *commands.send(std::move(command)); };
    model();
    ASSERT_TRUE(commands.has_reader());  // the page reads the application's cell

    const auto submit_without_form = send(Cmd{Cmd::SubmitForm{}});
    sync();
    EXPECT_EQ(commands.take_answer(submit_without_form), Outcome(std::unexpect, "no account form is open"));

    const auto edit_gone = send(Cmd{Cmd::Edit{"nobody"}});
    sync();
    EXPECT_EQ(commands.take_answer(edit_gone), Outcome(std::unexpect, "account no longer exists"));

    const auto add = send(Cmd{Cmd::Add{AccountKind::CalDav}});
    const auto invalid = send(Cmd{Cmd::SubmitForm{}});
    EXPECT_TRUE(model().needs_idle_sync());  // commands wait
    sync();
    EXPECT_EQ(commands.take_answer(add), Outcome(""));
    EXPECT_EQ(model().form_kind(), AccountKind::CalDav);
    sync();
    EXPECT_EQ(commands.take_answer(invalid), Outcome(std::unexpect, "enter a display name"));

    fill_calendar_form();
    const auto submit = send(Cmd{Cmd::SubmitForm{}});
    sync();
    ASSERT_TRUE(probe->wait_for_calls(1));
    const auto joined = send(Cmd{Cmd::SubmitForm{}});  // a second submit waits for the running check
    sync();
    EXPECT_FALSE(commands.take_answer(submit));
    probe->answer(0, "DAV sign-in succeeded");
    sync_until_answered();
    EXPECT_EQ(commands.take_answer(submit), Outcome(""));
    EXPECT_EQ(commands.take_answer(joined), Outcome(""));
    EXPECT_TRUE(stored_calendar_id());

    // A submit the application gives up on stops its check; the form stays.
    send(Cmd{Cmd::Add{AccountKind::WebDav}});
    sync();
    (void)model().display_name_cell().publish("Files");
    (void)model().username_cell().publish("sam");
    (void)model().server_url_cell().publish("https://files.example.org");
    model().password_cell()->set("pw");
    const auto cancelled = send(Cmd{Cmd::SubmitForm{}});
    sync();
    ASSERT_TRUE(probe->wait_for_calls(2));
    EXPECT_FALSE(commands.cancel(cancelled));  // taken: the page is asked to stop
    sync();
    EXPECT_EQ(commands.take_answer(cancelled), Outcome(std::unexpect, "connection check cancelled"));
    EXPECT_EQ(model().form_kind(), AccountKind::WebDav);
    EXPECT_EQ(model().form_status(), "connection check cancelled");

    // What the page still owes when it goes is answered.
    const auto pending = send(Cmd{Cmd::SubmitForm{}});
    sync();
    model_.reset();
    EXPECT_EQ(commands.take_answer(pending),
              Outcome(std::unexpect, "the page was closed before the operation finished"));
    EXPECT_FALSE(commands.has_reader());
}

TEST_F(AccountsModelTest, ThePasswordCellsAreWipedWhenThePageGoes)
{
    model().open_add_form(AccountKind::Mail);
    auto password = model().password_cell();
    auto new_password = model().new_password_cell();
    password->set("typed secret");
    new_password->set("another");
    model_.reset();
    EXPECT_TRUE(password->empty());
    EXPECT_TRUE(new_password->empty());
}

TEST_F(AccountsModelTest, AGivenListIsShownAsItIsAndAnAddFormCanBeOpenAtStart)
{
    settings::accounts::AccountLists lists;
    lists.nextcloud.accounts.push_back({.id = "n1", .label = "Cloud", .server_url = "https://cloud.example.org"});
    AccountsModel given({.paths = paths, .lists = lists, .add_form = AccountKind::Nextcloud, .probe = probe});
    EXPECT_EQ(given.accounts(), lists);
    EXPECT_TRUE(given.statuses().statuses.empty());
    EXPECT_EQ(given.form_kind(), AccountKind::Nextcloud);
}

TEST_F(AccountsModelTest, AnUnreadableStoreIsSaidNotShownAsEmpty)
{
    settings::test_support::write_file(*paths.store_path(), "{\"accounts\":[");
    EXPECT_TRUE(model().accounts().is_empty());
    ASSERT_TRUE(model().store_error());
    EXPECT_TRUE(model().store_error()->starts_with("account store ")) << *model().store_error();
}

}  // namespace
}  // namespace settings::panes::accounts
