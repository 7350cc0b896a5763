// What a user is told of a damaged or unusable account file: each real failure of the vault and the stores, made on
// disk, is said in its own sentence without a path, and its whole text (path and reason) goes to the log.
#include "accounts/shown_failure.hpp"

#include "accounts/test_support.hpp"
#include "vorn_log/log.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>

#include <filesystem>
#include <functional>
#include <sstream>
#include <string>

#include <sys/stat.h>

namespace settings::accounts {
namespace {

namespace fs = std::filesystem;
namespace said = failure_sentences;
using ::testing::HasSubstr;
using ::testing::Not;

// Sends every log line to a string stream while it lives. spdlog's ostream_sink holds a reference
// to that stream, so copying is deleted and the destructor resets the sink while text_ still
// exists.
class Logged {
public:
    Logged() { vorn_log::set_sink(std::make_shared<spdlog::sinks::ostream_sink_mt>(text_)); }
    ~Logged() { vorn_log::set_sink(nullptr); }
    Logged(const Logged&) = delete;
    Logged& operator=(const Logged&) = delete;
    [[nodiscard]] std::string text() const { return text_.str(); }

private:
    std::ostringstream text_;
};

// Public: the cases of the table act on the fixture.
class ShownFailureTest : public ::testing::Test {
public:
    [[nodiscard]] fs::path vault_file() const { return *paths.vault_path(); }
    // The key file is expected next to the vault file, as vault.key.
    [[nodiscard]] fs::path key_file() const { return vault_file().parent_path() / "vault.key"; }
    // Leaves a named pipe at the same path: the file exists, but it is not a regular file to read.
    static void replace_with_fifo(const fs::path& file)
    {
        fs::remove(file);
        ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
    }
    static void overwrite(const fs::path& file, std::string_view text) { testing::write_file(file, std::string(text)); }
    // A vault with one credential (and its key) below the root.
    void save_a_credential() const
    {
        // Opening creates the vault and its key when they are missing, which the "another key"
        // case relies on to make a new key.
        auto vault = paths.open_vault();
        ASSERT_TRUE(vault) << vault.error();
        vault->put("mail-1", account_registry::SecretString("hunter2"));
        ASSERT_TRUE(vault->save());
    }
    // What opening the vault fails with.
    [[nodiscard]] std::string vault_failure() const
    {
        // Returns an empty string when the vault opens after all; the loop then stops at
        // ASSERT_FALSE(failure.empty()).
        auto vault = paths.open_vault();
        EXPECT_FALSE(vault);
        return vault ? std::string() : vault.error();
    }

    testing::TempHome home;
    AccountPaths paths{.root = home.root()};
};

// Each case damages real files on disk and passes the account code's real error text to
// shown_failure, so the checks cover the vault's, the stores' and the file writer's own wording.
TEST_F(ShownFailureTest, EachDamagedStoreIsSaidInItsOwnSentenceWithItsPathInTheLog)
{
    using Self = ShownFailureTest;
    struct Case {
        std::string_view what;
        // Damages the files and answers what the account code then fails with.
        std::function<std::string(Self&)> failure;
        std::string_view sentence;
    };
    // Turns a damage step into a Case::failure that then opens the vault; read_store_after and
    // read_statuses_after do the same for the two stores.
    const auto open_vault_after = [](std::function<void(Self&)> damage) {
        return [damage = std::move(damage)](Self& t) {
            damage(t);
            return t.vault_failure();
        };
    };
    const auto read_store_after = [](std::function<void(Self&)> damage) {
        return [damage = std::move(damage)](Self& t) {
            damage(t);
            auto store = t.paths.try_load_store();
            return store ? std::string() : store.error();
        };
    };
    const auto read_statuses_after = [](std::function<void(Self&)> damage) {
        return [damage = std::move(damage)](Self& t) {
            damage(t);
            auto statuses = t.paths.try_load_statuses();
            return statuses ? std::string() : statuses.error();
        };
    };
    const Case cases[] = {
        {"a vault that is a FIFO", open_vault_after([](Self& t) { replace_with_fifo(t.vault_file()); }),
         said::vault_unreadable},
        {"a vault that is a folder", open_vault_after([](Self& t) {
             fs::remove(t.vault_file());
             fs::create_directory(t.vault_file());
         }),
         said::vault_unreadable},
        {"a vault of other bytes", open_vault_after([](Self& t) { overwrite(t.vault_file(), "not a vault at all"); }),
         said::vault_damaged},
        {"a vault whose sealed part changed", open_vault_after([](Self& t) {
             std::string bytes = testing::read_file(t.vault_file());
             // XOR with 0x55 always changes the last byte, which lies in the vault's sealed part.
             bytes.back() = static_cast<char>(bytes.back() ^ 0x55);
             overwrite(t.vault_file(), bytes);
         }),
         said::vault_damaged},
        {"a vault of a newer format", open_vault_after([](Self& t) {
             std::string bytes = testing::read_file(t.vault_file());
             bytes[8] = 9;
             overwrite(t.vault_file(), bytes);
         }),
         said::vault_newer},
        {"a vault without its key", open_vault_after([](Self& t) { fs::remove(t.key_file()); }),
         said::vault_key_missing},
        {"a damaged key file", open_vault_after([](Self& t) { overwrite(t.key_file(), "short"); }),
         said::vault_key_unreadable},
        {"a key file that is a FIFO", open_vault_after([](Self& t) { replace_with_fifo(t.key_file()); }),
         said::vault_key_unreadable},
        {"a vault sealed with another key", open_vault_after([](Self& t) {
             const std::string other = testing::read_file(t.vault_file());
             fs::remove(t.vault_file());
             fs::remove(t.key_file());
             t.save_a_credential();  // with a new key
             overwrite(t.vault_file(), other);
         }),
         said::vault_other_key},
        {"a vault that cannot be saved",
         [](Self& t) {
             auto vault = t.paths.open_vault();
             EXPECT_TRUE(vault) << vault.error();
             fs::remove(t.vault_file());
             fs::create_directory(t.vault_file());  // nothing replaces a folder
             auto saved = vault->save();
             return saved ? std::string() : saved.error();
         },
         said::vault_not_saved},
        {"an account list that is a FIFO", read_store_after([](Self& t) { replace_with_fifo(*t.paths.store_path()); }),
         said::store_unreadable},
        {"an account list cut short",
         read_store_after([](Self& t) { overwrite(*t.paths.store_path(), "{\"accounts\":["); }), said::store_damaged},
        {"a sync status that is a folder",
         read_statuses_after([](Self& t) { fs::create_directories(*t.paths.statuses_path()); }),
         said::statuses_unreadable},
        {"a sync status of other bytes",
         read_statuses_after([](Self& t) { overwrite(*t.paths.statuses_path(), "[1,"); }), said::statuses_damaged},
        {"an account list that cannot be written",
         [](Self& t) {
             // A folder at the store's path cannot be replaced by a file, so saving even an empty
             // store fails with the file writer's error.
             fs::create_directories(*t.paths.store_path());
             auto saved = t.paths.save_store({});
             return saved ? std::string() : saved.error();
         },
         said::files_not_saved},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets its own root, removed at the end of its iteration, so one case's damage
        // does not reach the next.
        const testing::TempHome case_home;  // a fresh root for each case
        paths = AccountPaths{.root = case_home.root()};
        save_a_credential();
        // The store's folder is created so that the store and status cases have a place to put
        // their damaged files.
        fs::create_directories(paths.store_path()->parent_path());
        const std::string failure = c.failure(*this);
        ASSERT_FALSE(failure.empty());
        // Made only after the failure is produced, so the log holds only what shown_failure wrote.
        const Logged log;
        const std::string shown = shown_failure(failure);
        EXPECT_EQ(shown, c.sentence) << failure;
        // The sentence shown to the user never holds the case's root path.
        EXPECT_THAT(shown, Not(HasSubstr(case_home.root().string())));
        EXPECT_THAT(log.text(), HasSubstr(failure));
        // The failure as the account code quotes it, with its own words around it, is said the same way.
        EXPECT_EQ(shown_failure("could not open credential vault: " + failure), c.sentence);
    }
}

// A failure that quotes nothing from below is said as it is, and its undoing's raw text is left to the log.
TEST_F(ShownFailureTest, APlainSentenceStaysAndARawRollbackIsLeftToTheLog)
{
    const Logged log;
    for (const std::string_view plain :
         {"another change of your accounts is still being made; try again in a moment", "enter a display name",
          "could not remove account metadata: read-only file system"}) {
        // The first plain text splits at "; " into "another change of your accounts is still being
        // made" and "; try again in a moment"; neither matches a phrase nor holds a '/', so it
        // comes back whole. The third holds no '/' either.
        EXPECT_EQ(shown_failure(plain), plain);
    }
    // Texts returned unchanged are not logged.
    EXPECT_TRUE(log.text().empty());

    // The first part matches nothing, but the rest quotes the vault and its path, so the first
    // part is said and the whole text, path included, goes to the log.
    const std::string rollback =
        "could not remove account metadata: read-only file system; rollback also failed: "
        "could not save the credential vault " +
        vault_file().string() + ": No space left on device";
    EXPECT_EQ(shown_failure(rollback), "could not remove account metadata: read-only file system");
    EXPECT_THAT(log.text(), HasSubstr(vault_file().string()));
}

}  // namespace
}  // namespace settings::accounts
