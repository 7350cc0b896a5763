// Removing an account from the vault, the store and the statuses, and every way that can fail.

#include "accounts/checked_save.hpp"
#include "accounts/lists.hpp"
#include "accounts/removal.hpp"
#include "accounts/test_support.hpp"

#include "test_buses/patience.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

namespace settings::accounts {
namespace {

using namespace testing;

// Every test starts from the same state: the constructor writes two_accounts() into a fresh root,
// with mail-1 as the active mail account and dav-1 as a WebDav account, each with a credential and
// a status.
class Removal : public ::testing::Test {
protected:
    // seed writes the store, the statuses and the vault but no journal, so nothing is pending when
    // a test begins.
    Removal() { seed(paths_, two_accounts()); }

    // The journal file stays after a removal only when the change or its write-back did not end,
    // so a missing journal shows that the removal ended either way.
    [[nodiscard]] bool journal_exists() const { return std::filesystem::exists(*paths_.journal_path()); }
    // The vault's raw bytes are compared before and after a removal to show that the vault file
    // kept its content.
    [[nodiscard]] std::string vault_bytes() const { return read_file(*paths_.vault_path()); }

    // The expected snapshot after removing `id`: the id gone from the store, the statuses and the
    // secrets, with everything else unchanged.
    static Snapshot without(Snapshot s, const std::string& id)
    {
        s.store.remove(id);
        s.statuses.remove(id);
        s.secrets.erase(id);
        return s;
    }

    // Declared before paths_ because members are built in declaration order and paths_ takes its
    // root from home_.
    TempHome home_;
    AccountPaths paths_{.root = home_.root()};
};

// Both accounts are removed one after the other; with both gone the three stores equal an empty
// Snapshot.
TEST_F(Removal, RemovesCredentialRecordAndStatus)
{
    ASSERT_TRUE(remove_account(paths_, AccountKind::Mail, "mail-1"));
    const Snapshot now = snapshot(paths_);
    EXPECT_EQ(now, without(two_accounts(), "mail-1"));
    EXPECT_EQ(now.store.active_id("email"), std::nullopt);  // the active mail account went with it
    EXPECT_FALSE(journal_exists());
    // The rewritten vault keeps mode 0600, owner read and write only.
    EXPECT_EQ(mode_of(*paths_.vault_path()), 0600u);

    ASSERT_TRUE(remove_account(paths_, AccountKind::WebDav, "dav-1"));
    EXPECT_EQ(snapshot(paths_), Snapshot{});
}

// dav-1 is stored as a WebDav account, so a CalDav removal is refused before anything is written:
// the vault's bytes stay the same and no journal is made.
TEST_F(Removal, AccountOfAnotherKindIsRefused)
{
    const std::string before = vault_bytes();
    const auto removed = remove_account(paths_, AccountKind::CalDav, "dav-1");
    ASSERT_FALSE(removed);
    EXPECT_EQ(removed.error(), "account type changed before removal; refresh Settings and try again");
    EXPECT_EQ(snapshot(paths_), two_accounts());
    EXPECT_EQ(vault_bytes(), before);
    EXPECT_FALSE(journal_exists());
}

// An id stored nowhere counts as removed; with nothing to change, even the vault is not written
// again.
TEST_F(Removal, UnknownIdSucceedsAndChangesNothing)
{
    const std::string before = vault_bytes();
    ASSERT_TRUE(remove_account(paths_, AccountKind::Nextcloud, "nobody"));
    EXPECT_EQ(snapshot(paths_), two_accounts());
    EXPECT_EQ(vault_bytes(), before);  // not even rewritten
    EXPECT_FALSE(journal_exists());
}

// Faults makes every write of vault.enc fail, so success here proves that no vault write happened
// for an account without a credential.
TEST_F(Removal, AccountWithoutCredentialNeverWritesTheVault)
{
    Snapshot s = two_accounts();
    s.secrets.erase("dav-1");
    seed(paths_, s);
    Faults faults;
    faults.fail("vault.enc", "the vault must not be written");
    ASSERT_TRUE(remove_account(paths_, AccountKind::WebDav, "dav-1"));
    EXPECT_EQ(snapshot(paths_), without(s, "dav-1"));
}

// The vault is written first, so its failure leaves the store and the statuses untouched, and the
// journal is gone afterwards.
TEST_F(Removal, VaultSaveFailureChangesNothing)
{
    Faults faults;
    faults.fail("vault.enc", "no space left on device");
    EXPECT_EQ(remove_account(paths_, AccountKind::Mail, "mail-1").error(),
              "could not remove saved credential: could not save the credential vault: no space left on device");
    EXPECT_EQ(snapshot(paths_), two_accounts());
    EXPECT_FALSE(journal_exists());
}

// The store is written after the vault; its failure makes the removal write the credential back.
TEST_F(Removal, StoreFailurePutsTheCredentialBack)
{
    {
        Faults faults;
        faults.fail("accounts.json", "no space left on device");
        EXPECT_EQ(remove_account(paths_, AccountKind::Mail, "mail-1").error(),
                  "could not remove account metadata: no space left on device");
    }
    EXPECT_EQ(snapshot(paths_), two_accounts());
    EXPECT_FALSE(journal_exists());

    // When the credential cannot be put back either, the journal stays and the next start restores it.
    {
        Faults faults;
        // With pass 1 the removal's own vault write succeeds and the second one, the write-back,
        // fails, so the credential stays missing until the journal is replayed.
        faults.fail("accounts.json", "no space left on device").fail("vault.enc", "read-only", 1);
        EXPECT_EQ(remove_account(paths_, AccountKind::Mail, "mail-1").error(),
                  "could not remove account metadata: no space left on device; rollback also failed: "
                  "could not save the credential vault: read-only");
    }
    EXPECT_TRUE(journal_exists());
    EXPECT_EQ(snapshot(paths_).secrets.count("mail-1"), 0u);
    // Replaying the journal restores all three stores and removes it, as a program start would.
    paths_.recover_interrupted_mutation();
    EXPECT_EQ(snapshot(paths_), two_accounts());
    EXPECT_FALSE(journal_exists());
}

// The statuses are written last, so their failure needs both the store and the credential written
// back.
TEST_F(Removal, StatusFailurePutsStoreAndCredentialBack)
{
    {
        Faults faults;
        faults.fail("sync-status.json", "input/output error");
        EXPECT_EQ(remove_account(paths_, AccountKind::Mail, "mail-1").error(),
                  "could not remove account sync status: input/output error");
    }
    EXPECT_EQ(snapshot(paths_), two_accounts());
    EXPECT_FALSE(journal_exists());

    // The store's write-back fails too: both sentences, and the journal remains for the recovery.
    {
        Faults faults;
        // Only the store's write-back fails here: its error is quoted bare as "read-only", and the
        // vault's write-back still succeeds.
        faults.fail("sync-status.json", "input/output error").fail("accounts.json", "read-only", 1);
        EXPECT_EQ(remove_account(paths_, AccountKind::Mail, "mail-1").error(),
                  "could not remove account sync status: input/output error; rollback also failed: read-only");
    }
    EXPECT_TRUE(journal_exists());
    // Each block must start from two_accounts again, so the journal is replayed before the next
    // block.
    paths_.recover_interrupted_mutation();
    EXPECT_EQ(snapshot(paths_), two_accounts());

    // ... and with the credential's write-back failing as well, "{}; {}".
    {
        // All three writes fail in turn, and the two write-back errors are joined with "; ", the
        // store's first, then the vault's.
        Faults faults;
        faults.fail("sync-status.json", "input/output error")
            .fail("accounts.json", "read-only", 1)
            .fail("vault.enc", "quota", 1);
        EXPECT_EQ(remove_account(paths_, AccountKind::Mail, "mail-1").error(),
                  "could not remove account sync status: input/output error; rollback also failed: read-only; "
                  "could not save the credential vault: quota");
    }
    EXPECT_TRUE(journal_exists());
    paths_.recover_interrupted_mutation();
    EXPECT_EQ(snapshot(paths_), two_accounts());
}

// Starting the journal is the first write, so its failure stops the removal before the vault or
// the store is touched.
TEST_F(Removal, JournalThatCannotBeginChangesNothing)
{
    Faults faults;
    faults.fail("mutation-journal.json", "quota exceeded");
    EXPECT_EQ(remove_account(paths_, AccountKind::Mail, "mail-1").error(),
              "could not persist account transaction intent: quota exceeded");
    EXPECT_EQ(snapshot(paths_), two_accounts());
}

// Only the first removal of the journal file fails, which fails the commit; the changes are then
// rolled back, and a later removal of the journal succeeds, as the last check shows.
TEST_F(Removal, CommitFailureRollsBack)
{
    int removals = 0;
    account_registry::files::set_hook_for_testing(
        [&](std::string_view what, const std::filesystem::path& path) -> std::expected<void, std::string> {
            if (what == "remove" && path.filename() == "mutation-journal.json" && removals++ == 0) {
                return std::unexpected(std::string("device busy"));
            }
            return {};
        });
    EXPECT_EQ(remove_account(paths_, AccountKind::Mail, "mail-1").error(),
              "could not complete account removal: could not clear account transaction intent: device busy; "
              "changes were rolled back");
    // The hook is cleared before the checks so that they read the files unhooked; TempHome's
    // destructor would clear it as well.
    account_registry::files::set_hook_for_testing(nullptr);
    EXPECT_EQ(snapshot(paths_), two_accounts());
    EXPECT_FALSE(journal_exists());
}

TEST_F(Removal, DamagedVaultGivesAClearErrorAndLosesNothing)
{
    std::string damaged = vault_bytes();
    // XOR with 0x01 flips the lowest bit of the middle byte, for example 0x61 becomes 0x60, so the
    // sealed contents no longer authenticate.
    damaged[damaged.size() / 2] = static_cast<char>(damaged[damaged.size() / 2] ^ 0x01);
    write_file(*paths_.vault_path(), damaged);
    const std::string store_text = read_file(*paths_.store_path());
    const std::string status_text = read_file(*paths_.statuses_path());

    // Opening the vault fails before the journal starts, so none of the three files is written.
    const auto removed = remove_account(paths_, AccountKind::Mail, "mail-1");
    ASSERT_FALSE(removed);
    EXPECT_EQ(removed.error(), "could not open credential vault: credential vault " + paths_.vault_path()->string() +
                                   " is damaged: its contents do not authenticate");
    EXPECT_EQ(read_file(*paths_.vault_path()), damaged);
    EXPECT_EQ(read_file(*paths_.store_path()), store_text);
    EXPECT_EQ(read_file(*paths_.statuses_path()), status_text);
    EXPECT_FALSE(journal_exists());
}

// The store lacks `type_id`, so reading it fails; the removal then stops rather than treating the
// store as empty and saving that.
TEST_F(Removal, UnreadableStoreOrStatusesAreNeverReplacedByEmptyOnes)
{
    write_file(*paths_.store_path(), R"({"accounts":[{"id":"x"}]})");
    const std::string before = vault_bytes();
    const auto removed = remove_account(paths_, AccountKind::Mail, "mail-1");
    ASSERT_FALSE(removed);
    EXPECT_EQ(removed.error(), "could not read account store: account store " + paths_.store_path()->string() +
                                   " is invalid: missing field `type_id`");
    EXPECT_EQ(read_file(*paths_.store_path()), R"({"accounts":[{"id":"x"}]})");
    EXPECT_EQ(vault_bytes(), before);

    // The valid files are written again before the second half damages the statuses instead.
    seed(paths_, two_accounts());
    const std::string sealed = vault_bytes();
    write_file(*paths_.statuses_path(), "{\"statuses\":");
    const auto blocked = remove_account(paths_, AccountKind::Mail, "mail-1");
    ASSERT_FALSE(blocked);
    EXPECT_TRUE(blocked.error().starts_with("could not read account sync status: ")) << blocked.error();
    EXPECT_EQ(read_file(*paths_.statuses_path()), "{\"statuses\":");
    // The store kept both accounts: the statuses are read before anything is written.
    EXPECT_EQ(paths_.try_load_store(), two_accounts().store);
    EXPECT_EQ(vault_bytes(), sealed);
    EXPECT_FALSE(journal_exists());
}

// Account changes are made one at a time: while one runs (here: held by another thread), a removal, a save and a
// replaced credential each wait for it on their worker, and then each lands.
TEST_F(Removal, ChangesAreMadeOneAtATime)
{
    // `holding` tells the main thread that the lock is held; `release` lets the other thread end,
    // or it gives up after test_buses::patience.
    std::promise<void> release;
    std::promise<void> holding;
    std::thread other([&, released = release.get_future()] {
        const auto lock = AccountChangeLock::take(paths_);
        ASSERT_TRUE(lock) << lock.error();
        holding.set_value();
        released.wait_for(test_buses::patience);
    });
    // Waiting here makes sure that the three calls below find the lock already taken.
    holding.get_future().wait();

    auto credential = std::async(
        std::launch::async, [&] { return update_credential(paths_, "dav-1", account_registry::SecretString("new")); });
    auto saved = std::async(std::launch::async, [&] {
        return save_checked_draft(paths_, CheckedForm{.reserved_id = "dav-2",
                                                      .kind = AccountKind::WebDav,
                                                      .display_name = "Files",
                                                      .username = "ada",
                                                      .server_url = "https://dav.example.org/",
                                                      .password = account_registry::SecretString("pw")});
    });
    auto removal = std::async(std::launch::async, [&] { return remove_account(paths_, AccountKind::Mail, "mail-1"); });
    // Each call still pending after 100 ms shows it is waiting for the lock rather than failing at
    // once.
    for (auto* waiting : {&credential, &saved, &removal}) {
        EXPECT_EQ(waiting->wait_for(std::chrono::milliseconds(100)), std::future_status::timeout)
            << "it waits its turn";
    }
    EXPECT_EQ(snapshot(paths_), two_accounts()) << "nothing was changed meanwhile";
    // Releasing lets the holding thread end; the three waiting calls then go ahead in whatever
    // order they get the lock.
    release.set_value();
    other.join();
    for (auto* done : {&credential, &saved, &removal}) {
        const auto answer = done->get();
        EXPECT_TRUE(answer) << answer.error();
    }
    // Each of the three changes must have landed whatever their order: mail-1 gone, dav-2 saved
    // with its password and dav-1's credential replaced.
    const auto after = snapshot(paths_);
    EXPECT_EQ(after.store.get("mail-1"), nullptr);
    ASSERT_NE(after.store.get("dav-2"), nullptr);
    EXPECT_EQ(after.secrets.at("dav-1"), "new");
    EXPECT_EQ(after.secrets.at("dav-2"), "pw");
}

// The page reads the accounts again while a removal runs on its worker: the removal's journal is no interrupted
// change, so the reading neither rolls it back nor writes the store, and the removal stands once it has ended.
TEST_F(Removal, AReadingWhileARemovalRunsLeavesItsJournalAlone)
{
    std::promise<void> release;
    std::promise<void> halfway;
    // The thread carries out a removal by hand and stops between saving the store and committing,
    // so its journal is present while the lock is held.
    std::thread removal([&, released = release.get_future()] {
        const auto lock = AccountChangeLock::take(paths_);
        auto store = *paths_.try_load_store();
        ASSERT_TRUE(paths_.begin_mutation(store, *paths_.try_load_statuses()));
        store.remove("mail-1");
        ASSERT_TRUE(paths_.save_store(store));
        halfway.set_value();
        released.wait_for(test_buses::patience);
        ASSERT_TRUE(commit_account_mutation(paths_, "account removal"));
    });
    halfway.get_future().wait();
    // The page's reading happens while that change is halfway done.
    const AccountLists lists = paths_.load_store_with_legacy_import();
    // The journal belongs to a change still holding the lock, so recovery must neither roll it
    // back nor rewrite the store.
    paths_.recover_interrupted_mutation();
    EXPECT_TRUE(journal_exists()) << "the running change's journal stays";
    EXPECT_EQ(paths_.try_load_store()->get("mail-1"), nullptr);
    // The reading sees the store as written halfway, with mail-1 already removed.
    EXPECT_TRUE(lists.mail.rows.empty());
    release.set_value();
    removal.join();
    // The commit after the release removes the journal.
    EXPECT_FALSE(journal_exists());
    EXPECT_EQ(paths_.try_load_store()->get("mail-1"), nullptr);
}

}  // namespace
}  // namespace settings::accounts
