// The account mutation journal: begin, clear, recover and commit, without crashes (see journal_crash_test.cpp).

#include "accounts/paths.hpp"
#include "accounts/test_support.hpp"

#include "vorn_log/log.hpp"
#include "test_buses/environment.hpp"

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>

namespace settings::accounts {
namespace {

using namespace testing;

// Each test gets a fresh temporary home with AccountPaths rooted in it, so every account file
// lives below home_.root() and no test sees another's files.
class Journal : public ::testing::Test {
protected:
    // With an explicit root these paths always resolve, so dereferencing the expected is fine
    // inside this fixture.
    [[nodiscard]] std::filesystem::path journal() const { return *paths_.journal_path(); }
    [[nodiscard]] std::filesystem::path vault_file() const { return *paths_.vault_path(); }

    // Begins a change from the current state, as a caller does.
    void begin()
    {
        // An ASSERT failure here only returns from begin(); the calling test keeps running.
        const auto store = paths_.try_load_store();
        const auto statuses = paths_.try_load_statuses();
        ASSERT_TRUE(store && statuses);
        // begin_mutation settles any leftover journal first, then writes a new one holding the
        // loaded store and statuses plus the current vault bytes.
        const auto begun = paths_.begin_mutation(*store, *statuses);
        ASSERT_TRUE(begun) << begun.error();
    }

    // Changes all three stores: mail-1 leaves, a new account arrives with its secret.
    void change_everything()
    {
        // Overwrites the files directly through seed and never calls commit, so the journal from
        // begin() stays, as if the program had stopped mid-change.
        Snapshot after = two_accounts();
        after.store.remove("mail-1");
        after.store.upsert(webdav_account("dav-2"));
        after.statuses.remove("mail-1");
        after.secrets.erase("mail-1");
        after.secrets["dav-2"] = "new secret";
        seed(paths_, after);
    }

    // home_ is declared before paths_, so it is built first and paths_ can use its root.
    TempHome home_;
    AccountPaths paths_{.root = home_.root()};
};

TEST_F(Journal, PathsBelowTheRoot)
{
    EXPECT_EQ(paths_.journal_path(), home_.root() / "accounts" / "mutation-journal.json");
    EXPECT_EQ(paths_.vault_path(), home_.root() / "vault" / "vault.enc");
    EXPECT_EQ(paths_.store_path(), home_.root() / "accounts" / "accounts.json");
    EXPECT_EQ(paths_.config_file("files/accounts.json"), home_.root() / "files" / "accounts.json");

    // Without a root of its own the paths follow the configuration directory, like the settings store does.
    const AccountPaths defaults;
    // The default root and config_file are resolved by different routes, config_root by the
    // registry and config_file by the settings file's folder, yet both land under home_.path() /
    // "vorn".
    EXPECT_EQ(defaults.config_root(), home_.path() / "vorn");
    EXPECT_EQ(defaults.journal_path(), home_.path() / "vorn" / "accounts" / "mutation-journal.json");
    EXPECT_EQ(defaults.config_file("nextcloud/accounts.json"), home_.path() / "vorn" / "nextcloud" / "accounts.json");
}

// The full cycle: record the state, change all three stores, recover, and compare with the
// recorded state byte for byte.
TEST_F(Journal, InterruptedChangeIsRolledBackCompletely)
{
    const Snapshot before = two_accounts();
    seed(paths_, before);
    const std::string vault_bytes = read_file(vault_file());
    begin();

    // The journal: compact, owner-only, with the exact vault bytes.
    const std::string text = read_file(journal());
    EXPECT_EQ(mode_of(journal()), 0600u);
    // No newline and no ": " means the journal is written without pretty-printing.
    EXPECT_EQ(text.find('\n'), std::string::npos);
    EXPECT_EQ(text.find(": "), std::string::npos);
    const auto recorded = decode_record<AccountMutationJournal>(text);
    ASSERT_TRUE(recorded) << recorded.error();
    EXPECT_EQ(recorded->previous_store, before.store);
    EXPECT_EQ(recorded->previous_statuses, before.statuses);
    ASSERT_TRUE(recorded->previous_vault_ciphertext);
    EXPECT_EQ(std::string(recorded->previous_vault_ciphertext->begin(), recorded->previous_vault_ciphertext->end()),
              vault_bytes);
    EXPECT_EQ(text.find("mail secret"), std::string::npos);  // the journal keeps the sealed file, not secrets

    change_everything();
    ASSERT_NE(snapshot(paths_), before);
    // No lock is held by the test, so the recovery takes the change lock itself and replays the
    // journal.
    paths_.recover_interrupted_mutation();
    EXPECT_EQ(snapshot(paths_), before);
    EXPECT_EQ(read_file(vault_file()), vault_bytes);
    EXPECT_EQ(mode_of(vault_file()), 0600u);
    EXPECT_FALSE(std::filesystem::exists(journal()));
}

// A write cut short leaves its temporary beside the file it was replacing: every one of the account files' is gone
// at the next start, and nothing else is touched.
TEST_F(Journal, TheNextStartRemovesTheTemporariesOfInterruptedWrites)
{
    seed(paths_, two_accounts());
    std::vector<std::filesystem::path> temporaries;
    for (const auto& file : {journal(), vault_file(), *paths_.store_path(), *paths_.statuses_path()}) {
        std::filesystem::create_directories(file.parent_path());
        // Temporaries are named "." + file name + ".tmp-" + a suffix, in the same folder as their
        // target.
        temporaries.push_back(file.parent_path() / ("." + file.filename().string() + ".tmp-Ab12Cd"));
        write_file(temporaries.back(), "half a write");
    }
    // Shares the naming pattern and folder but belongs to no account file, so it must survive the
    // sweep.
    const auto unrelated = journal().parent_path() / ".notes.tmp-Ab12Cd";
    write_file(unrelated, "someone else's");

    paths_.recover_interrupted_mutation();
    for (const auto& temporary : temporaries) {
        EXPECT_FALSE(std::filesystem::exists(temporary)) << temporary;
    }
    EXPECT_TRUE(std::filesystem::exists(unrelated));
    // The store is still readable after the sweep, so the real files were not removed along with
    // the temporaries.
    EXPECT_EQ(paths_.try_load_store()->accounts.size(), two_accounts().store.accounts.size());
}

TEST_F(Journal, RecoveryWithoutAJournalChangesNothing)
{
    seed(paths_, two_accounts());
    const std::string store_text = read_file(*paths_.store_path());
    // With no journal the read finds nothing and recovery returns success before any save, so the
    // store file keeps its exact text.
    ASSERT_TRUE(paths_.recover_mutation());
    EXPECT_EQ(read_file(*paths_.store_path()), store_text);
    EXPECT_EQ(snapshot(paths_), two_accounts());
}

TEST_F(Journal, NullVaultBytesRemoveTheVaultFile)
{
    // Before the change there was no vault; the change made one.
    begin();
    EXPECT_NE(read_file(journal()).find(R"("previous_vault_ciphertext":null)"), std::string::npos);
    change_everything();
    ASSERT_TRUE(std::filesystem::exists(vault_file()));
    ASSERT_TRUE(paths_.recover_mutation());
    EXPECT_FALSE(std::filesystem::exists(vault_file()));
    // The journal held empty stores, so recovery writes empty ones back.
    EXPECT_EQ(snapshot(paths_), Snapshot{});

    // With no vault file at all the recovery succeeds all the same.
    write_file(journal(), R"({"previous_store":{},"previous_statuses":{},"previous_vault_ciphertext":null})");
    ASSERT_TRUE(paths_.recover_mutation());
    EXPECT_FALSE(std::filesystem::exists(journal()));
}

TEST_F(Journal, VaultBytesAreWrittenBackExactlyCreatingTheDirectory)
{
    // The bytes are given as numbers and written back unchanged, 255 included, into a vault folder
    // that recovery must create (with mode 0700).
    write_file(journal(), R"({"previous_store":{},"previous_statuses":{},"previous_vault_ciphertext":[1,2,255]})");
    ASSERT_FALSE(std::filesystem::exists(vault_file().parent_path()));
    ASSERT_TRUE(paths_.recover_mutation());
    EXPECT_EQ(read_file(vault_file()), "\x01\x02\xff");
    EXPECT_EQ(mode_of(vault_file()), 0600u);
    EXPECT_EQ(mode_of(vault_file().parent_path()), 0700u);
}

TEST_F(Journal, InvalidJournalBlocksEveryLaterChange)
{
    seed(paths_, two_accounts());
    // "{}" lacks previous_store, so decoding fails and every call that needs the journal settled
    // reports the same error.
    write_file(journal(), "{}");
    const std::string expected = "account transaction intent is invalid: missing field `previous_store`";
    EXPECT_EQ(paths_.recover_mutation().error(), expected);
    // begin_mutation calls recover_mutation first, so an invalid journal blocks every new change.
    EXPECT_EQ(paths_.begin_mutation({}, {}).error(), expected);
    EXPECT_EQ(read_file(journal()), "{}");  // kept for repair by hand
    EXPECT_EQ(snapshot(paths_), two_accounts());

    std::ostringstream log;
    // The log sink is replaced only around the call to capture the warning that
    // recover_interrupted_mutation logs.
    vorn_log::set_sink(std::make_shared<spdlog::sinks::ostream_sink_mt>(log));
    paths_.recover_interrupted_mutation();
    vorn_log::set_sink(nullptr);
    EXPECT_NE(log.str().find("could not recover interrupted account mutation: " + expected), std::string::npos)
        << log.str();
}

TEST_F(Journal, BeginSettlesAnOldJournalFirst)
{
    const Snapshot before = two_accounts();
    seed(paths_, before);
    begin();
    change_everything();  // ... and the program ended here

    // The next change starts from the state before the interrupted one.
    const Snapshot changed = snapshot(paths_);
    // Passes the changed state, so the journal written here must hold those arguments, while the
    // files go back to before.
    ASSERT_TRUE(paths_.begin_mutation(changed.store, changed.statuses));
    EXPECT_EQ(snapshot(paths_), before);
    const auto recorded = decode_record<AccountMutationJournal>(read_file(journal()));
    ASSERT_TRUE(recorded);
    EXPECT_EQ(recorded->previous_store, changed.store);  // the new journal holds what the caller gave

    // When the old journal cannot be settled, the new change does not start.
    write_file(journal(), R"({"previous_store":{},"previous_statuses":{}})");
    {
        Faults faults;
        faults.fail("accounts.json", "read-only file system");
        EXPECT_EQ(paths_.begin_mutation({}, {}).error(), "could not recover account metadata: read-only file system");
    }
    // The failed settle leaves the old journal in place, so the next start can try again.
    EXPECT_EQ(read_file(journal()), R"({"previous_store":{},"previous_statuses":{}})");
}

TEST_F(Journal, RecoveryStopsAtTheFirstFailureAndRunsAgainLater)
{
    const Snapshot before = two_accounts();
    seed(paths_, before);
    begin();
    change_everything();
    {
        Faults faults;
        // The store and statuses are restored before the vault fails, and the journal is kept.
        faults.fail("vault.enc", "disk full");
        EXPECT_EQ(paths_.recover_mutation().error(), "could not recover credential vault: disk full");
    }
    EXPECT_TRUE(std::filesystem::exists(journal()));
    {
        Faults faults;
        // The second attempt rewrites the store again and now fails one step earlier, on the
        // statuses.
        faults.fail("sync-status.json", "disk full");
        EXPECT_EQ(paths_.recover_mutation().error(), "could not recover account sync status: disk full");
    }
    // With no faults left, the same journal restores everything and is removed.
    ASSERT_TRUE(paths_.recover_mutation());
    EXPECT_EQ(snapshot(paths_), before);
}

TEST_F(Journal, ClearTwiceAndRefusals)
{
    begin();
    ASSERT_TRUE(paths_.clear_mutation());
    EXPECT_FALSE(std::filesystem::exists(journal()));
    {
        // The fault would fail any removal of the journal, so the success shows the second clear
        // removes nothing.
        Faults faults;  // a second clear does not even try to remove anything
        faults.fail("mutation-journal.json", "must not be called", 0, "remove");
        EXPECT_TRUE(paths_.clear_mutation());
    }

    begin();
    {
        Faults faults;
        faults.fail("mutation-journal.json", "device busy", 0, "remove");
        // A failed removal keeps the journal; the next clear, without the fault, removes it.
        EXPECT_EQ(paths_.clear_mutation().error(), "could not clear account transaction intent: device busy");
    }
    ASSERT_TRUE(paths_.clear_mutation());

    Faults faults;
    // This fault applies to the journal's write, so begin_mutation fails when it tries to persist
    // the journal.
    faults.fail("mutation-journal.json", "quota exceeded");
    EXPECT_EQ(paths_.begin_mutation({}, {}).error(), "could not persist account transaction intent: quota exceeded");
}

TEST_F(Journal, UnreadableVaultIsNeverRecordedAsAbsent)
{
    seed(paths_, two_accounts());
    std::filesystem::remove(vault_file());
    // A directory in the vault's place makes files::read fail instead of reporting the file as
    // absent.
    std::filesystem::create_directory(vault_file());  // exists, cannot be read as a file
    const auto begun = paths_.begin_mutation({}, {});
    ASSERT_FALSE(begun);
    EXPECT_TRUE(begun.error().starts_with("could not read credential vault: ")) << begun.error();
    // No journal was written, so no later recovery can read this vault as absent and delete it.
    EXPECT_FALSE(std::filesystem::exists(journal()));
}

TEST_F(Journal, CommitRollsBackWhenTheJournalCannotBeRemoved)
{
    const Snapshot before = two_accounts();
    seed(paths_, before);
    begin();
    change_everything();
    {
        Faults faults;  // the commit's removal fails, and so does the recovery's
        // The commit's clear and the recovery's final clear both fail; the earlier recovery steps
        // still run.
        faults.fail("mutation-journal.json", "device busy", 0, "remove");
        EXPECT_EQ(commit_account_mutation(paths_, "account save").error(),
                  "could not complete account save: could not clear account transaction intent: device busy; "
                  "recovery also failed: could not clear account transaction intent: device busy");
    }
    // Recovery clears the journal last, so the files are already restored when that clear fails,
    // and the journal stays.
    EXPECT_EQ(snapshot(paths_), before);  // the recovery put everything back before its own clear failed
    EXPECT_TRUE(std::filesystem::exists(journal()));

    // The journal from the first begin() is still there, so this commit rolls back to the same
    // state.
    change_everything();
    {
        // Only the commit's own removal fails; the recovery's works.
        int removals = 0;
        account_registry::files::set_hook_for_testing(
            [&](std::string_view what, const std::filesystem::path& path) -> std::expected<void, std::string> {
                // Only the first removal of the journal fails, the commit's own; the recovery's
                // removal, the second, succeeds.
                if (what == "remove" && path.filename() == "mutation-journal.json" && removals++ == 0) {
                    return std::unexpected(std::string("device busy"));
                }
                return {};
            });
        EXPECT_EQ(commit_account_mutation(paths_, "account save").error(),
                  "could not complete account save: could not clear account transaction intent: device busy; "
                  "changes were rolled back");
        // The hook is removed before the block ends so later tests run without it.
        account_registry::files::set_hook_for_testing(nullptr);
    }
    EXPECT_EQ(snapshot(paths_), before);
    EXPECT_FALSE(std::filesystem::exists(journal()));
}

TEST(JournalWithoutRoot, EverythingSaysThereIsNoConfigDir)
{
    TempHome home;
    // A relative XDG_CONFIG_HOME is ignored under the XDG base directory rules, and HOME is unset,
    // so no configuration directory can be found.
    const test_buses::ScopedEnvironment env({{"XDG_CONFIG_HOME", "relative"}, {"HOME", std::nullopt}});
    const AccountPaths paths;
    EXPECT_EQ(paths.config_root(), std::nullopt);
    const std::string no_config_dir = "no config dir";
    EXPECT_EQ(paths.accounts_root().error(), no_config_dir);
    EXPECT_EQ(paths.begin_mutation({}, {}).error(), no_config_dir);
    EXPECT_EQ(paths.clear_mutation().error(), no_config_dir);
    EXPECT_EQ(paths.recover_mutation().error(), no_config_dir);
    EXPECT_EQ(paths.save_store({}).error(), no_config_dir);
    EXPECT_EQ(paths.save_statuses({}).error(), no_config_dir);
    EXPECT_EQ(paths.open_vault().error(), no_config_dir);
    EXPECT_EQ(paths.config_file("files/accounts.json"), std::nullopt);
    // The lenient loaders return empty stores instead of the error.
    EXPECT_EQ(paths.load_store(), AccountStore{});
    EXPECT_EQ(paths.load_statuses(), AccountSyncStatusStore{});
    // It returns at once because config_root is empty, before trying any lock.
    paths.recover_interrupted_mutation();  // does nothing
}

}  // namespace
}  // namespace settings::accounts
