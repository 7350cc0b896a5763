// What the account code says of a damaged or unusable account file: each real failure of the vault and the stores,
// made on disk, in the vault's and the stores' own words with the file they name, on one line; and how a text from
// below is quoted.
#include "accounts/paths.hpp"
#include "accounts/test_support.hpp"
#include "cmd_runner/cmd_runner.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include <sys/stat.h>

namespace settings::accounts {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// Public: the cases of the table act on the fixture.
class ErrorTextTest : public ::testing::Test {
public:
    [[nodiscard]] fs::path vault_file() const { return *paths.vault_path(); }
    [[nodiscard]] fs::path key_file() const { return vault_file().parent_path() / "vault.key"; }
    static void replace_with_fifo(const fs::path& file)
    {
        fs::remove(file);
        ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
    }
    static void overwrite(const fs::path& file, std::string_view text) { testing::write_file(file, std::string(text)); }
    // A vault with one credential (and its key) below the root.
    void save_a_credential() const
    {
        auto vault = paths.open_vault();
        ASSERT_TRUE(vault) << vault.error();
        vault->put("mail-1", account_registry::SecretString("hunter2"));
        ASSERT_TRUE(vault->save());
    }
    // What opening the vault fails with.
    [[nodiscard]] std::string vault_failure() const
    {
        auto vault = paths.open_vault();
        EXPECT_FALSE(vault);
        return vault ? std::string() : vault.error();
    }

    testing::TempHome home;
    AccountPaths paths{.root = home.root()};
};

TEST_F(ErrorTextTest, EachDamagedStoreIsSaidInTheWordsOfTheVaultOrTheStoreOnOneLine)
{
    using Self = ErrorTextTest;
    struct Case {
        std::string_view what;
        // Damages the files and answers what the account code then fails with.
        std::function<std::string(Self&)> failure;
        // Words of the vault's or the store's own failure.
        std::string_view words;
    };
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
         "credential vault cannot be read"},
        {"a vault that is a folder", open_vault_after([](Self& t) {
             fs::remove(t.vault_file());
             fs::create_directory(t.vault_file());
         }),
         "credential vault cannot be read"},
        {"a vault of other bytes", open_vault_after([](Self& t) { overwrite(t.vault_file(), "not a vault at all"); }),
         "is damaged"},
        {"a vault whose sealed part changed", open_vault_after([](Self& t) {
             std::string bytes = testing::read_file(t.vault_file());
             bytes.back() = static_cast<char>(bytes.back() ^ 0x55);
             overwrite(t.vault_file(), bytes);
         }),
         "is damaged"},
        {"a vault of a newer format", open_vault_after([](Self& t) {
             std::string bytes = testing::read_file(t.vault_file());
             bytes[8] = 9;
             overwrite(t.vault_file(), bytes);
         }),
         "has format 9, which this version cannot read"},
        {"a vault without its key", open_vault_after([](Self& t) { fs::remove(t.key_file()); }),
         "is missing and the desktop"},
        {"a damaged key file", open_vault_after([](Self& t) { overwrite(t.key_file(), "short"); }), "its key file "},
        {"a key file that is a FIFO", open_vault_after([](Self& t) { replace_with_fifo(t.key_file()); }),
         "its key file "},
        {"a vault sealed with another key", open_vault_after([](Self& t) {
             const std::string other = testing::read_file(t.vault_file());
             fs::remove(t.vault_file());
             fs::remove(t.key_file());
             t.save_a_credential();  // with a new key
             overwrite(t.vault_file(), other);
         }),
         "was sealed with another key"},
        {"a vault that cannot be saved",
         [](Self& t) {
             auto vault = t.paths.open_vault();
             EXPECT_TRUE(vault) << vault.error();
             fs::remove(t.vault_file());
             fs::create_directory(t.vault_file());  // nothing replaces a folder
             auto saved = vault->save();
             return saved ? std::string() : saved.error();
         },
         "could not save the credential vault"},
        {"an account list that is a FIFO", read_store_after([](Self& t) { replace_with_fifo(*t.paths.store_path()); }),
         "could not read account store"},
        {"an account list cut short",
         read_store_after([](Self& t) { overwrite(*t.paths.store_path(), "{\"accounts\":["); }), "is invalid"},
        {"a sync status that is a folder",
         read_statuses_after([](Self& t) { fs::create_directories(*t.paths.statuses_path()); }),
         "could not read account sync status"},
        {"a sync status of other bytes",
         read_statuses_after([](Self& t) { overwrite(*t.paths.statuses_path(), "[1,"); }), "is invalid"},
        {"an account list that cannot be written",
         [](Self& t) {
             fs::create_directories(*t.paths.store_path());
             auto saved = t.paths.save_store({});
             return saved ? std::string() : saved.error();
         },
         "accounts.json"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const testing::TempHome case_home;  // a fresh root for each case
        paths = AccountPaths{.root = case_home.root()};
        save_a_credential();
        fs::create_directories(paths.store_path()->parent_path());
        const std::string failure = c.failure(*this);
        ASSERT_FALSE(failure.empty());
        // Said as it is: the failure names its file and says what is wrong with it, nothing of it re-worded.
        EXPECT_THAT(failure, HasSubstr(c.words));
        EXPECT_THAT(failure, HasSubstr(case_home.root().string()));
        EXPECT_EQ(cmd_runner::error_line(failure), failure) << "already one clean line";
    }
}

// A text from below is quoted on one line: escape sequences, control and bidirectional characters gone, line breaks
// and tabs as spaces, trimmed, at most 512 characters; and a write that fails with such a text says it so.
TEST_F(ErrorTextTest, ATextFromBelowIsQuotedOnOneLineOfAtMost512Characters)
{
    const std::string multi_line =
        "could not write\n\x1b[31mvault.enc\x1b[0m:\tNo space\r\nleft\x07 on \u202Edevice\u202C\n";
    const struct {
        std::string text;
        std::string quoted;
    } cases[] = {
        {"read-only file system", "read-only file system"},
        {multi_line, "could not write vault.enc: No space left on device"},
        {"  padded\n\n", "padded"},
        {std::string(600, 'x'), std::string(512, 'x')},
        {std::string(511, 'x') + "\u00e9\u00e9", std::string(511, 'x') + "\u00e9"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(cmd_runner::error_line(c.text), c.quoted);
    }

    testing::Faults faults;
    faults.fail("accounts.json", multi_line);
    const auto saved = paths.save_store({});
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), "could not write vault.enc: No space left on device");
}

}  // namespace
}  // namespace settings::accounts
