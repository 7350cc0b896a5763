// Two programs changing the same accounts at the same time (two settings windows, or a window and another tool of
// the desktop): each change is made whole under the stores' lock, so neither loses the other's accounts or
// credentials, and neither takes the other's change in flight for an interrupted one.

#include "accounts/checked_save.hpp"
#include "accounts/paths.hpp"
#include "accounts/removal.hpp"
#include "accounts/test_support.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <array>
#include <set>

#include <sys/wait.h>
#include <unistd.h>

namespace settings::accounts {
namespace {

using namespace testing;

constexpr int saves_per_program = 20;
constexpr int max_retries = 20;

CheckedForm files_form(const std::string& id)
{
    return CheckedForm{.reserved_id = id,
                       .kind = AccountKind::WebDav,
                       .display_name = "Files " + id,
                       .username = "ada",
                       .server_url = "https://dav.example.org/" + id,
                       .password = account_registry::SecretString("secret of " + id)};
}

// Starts a program (a child process) that waits at `gate` and then runs `work`; its exit status is 0 when every
// step succeeded, else the number of the first step that failed.
pid_t start_program(int gate, const std::function<int()>& work)
{
    const pid_t child = ::fork();
    if (child == 0) {
        char go = 0;
        if (::read(gate, &go, 1) != 1) {
            ::_exit(120);
        }
        ::_exit(work());
    }
    return child;
}

int wait_for(pid_t child)
{
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Each program saves its own twenty accounts while the other saves its own; then one removes an account the other
// saved, once the other has told it that account is saved (the two programs keep no order of their own). Every save
// answers success (a save refused because the other held the accounts too long is made again), and every one of them
// is there with its credential afterwards.
TEST(TwoPrograms, SavingAtTheSameTimeKeepsEveryAccountWithItsCredential)
{
    TempHome home;
    const AccountPaths paths{.root = home.root()};
    seed(paths, two_accounts());

    std::array<int, 2> gate{};
    ASSERT_EQ(::pipe(gate.data()), 0);
    // Program 0 writes a byte here once "dav-p0-0" is saved; program 1 removes that account only after reading it.
    std::array<int, 2> first_saved{};
    ASSERT_EQ(::pipe(first_saved.data()), 0);
    std::array<pid_t, 2> programs{};
    for (int program = 0; program < 2; ++program) {
        programs[program] = start_program(gate[0], [&, program] {
            // Each keeps only its own end, so that program 1 reads the end of the pipe if program 0 ends without
            // writing.
            ::close(first_saved[program == 0 ? 0 : 1]);
            for (int i = 0; i < saves_per_program; ++i) {
                const std::string id = fmt::format("dav-p{}-{}", program, i);
                // A save the other program kept waiting past the lock's bound is refused with "try again in a
                // moment", having changed nothing; the program tries again, as the person would (on a busy machine
                // the other program's saves can take the lock time after time).
                auto saved = save_checked_draft(paths, files_form(id));
                for (int retry = 0; !saved && saved.error() == account_change_running_message && retry < max_retries;
                     ++retry) {
                    saved = save_checked_draft(paths, files_form(id));
                }
                if (!saved) {
                    std::fprintf(stderr, "program %d, save %d: %s\n", program, i, saved.error().c_str());
                    return i + 1;
                }
                if (program == 0 && i == 0 && ::write(first_saved[1], "s", 1) != 1) {
                    return 101;
                }
                // Now and then a start-up recovery, as a window opening meanwhile makes.
                paths.recover_interrupted_mutation();
            }
            if (program == 1) {
                char saved = 0;
                if (::read(first_saved[0], &saved, 1) != 1) {
                    return 102;
                }
                return remove_account(paths, AccountKind::WebDav, "dav-p0-0") ? 0 : 100;
            }
            return 0;
        });
        ASSERT_GT(programs[program], 0);
    }
    ::close(first_saved[0]);
    ::close(first_saved[1]);
    ASSERT_EQ(::write(gate[1], "gg", 2), 2);
    ::close(gate[0]);
    ::close(gate[1]);
    for (const pid_t program : programs) {
        EXPECT_EQ(wait_for(program), 0);
    }

    const Snapshot now = snapshot(paths);
    std::set<std::string> expected{"mail-1", "dav-1"};
    for (int program = 0; program < 2; ++program) {
        for (int i = 0; i < saves_per_program; ++i) {
            expected.insert(fmt::format("dav-p{}-{}", program, i));
        }
    }
    expected.erase("dav-p0-0");
    std::set<std::string> stored;
    for (const Account& account : now.store.accounts) {
        stored.insert(account.id);
    }
    EXPECT_EQ(stored, expected);
    std::set<std::string> credentials;
    for (const auto& [id, secret] : now.secrets) {
        credentials.insert(id);
        if (id.starts_with("dav-p")) {
            EXPECT_EQ(secret, "secret of " + id);
        }
    }
    EXPECT_EQ(credentials, expected) << "every account has its credential and no credential is left without one";
    EXPECT_EQ(now.statuses, two_accounts().statuses);
    EXPECT_FALSE(std::filesystem::exists(*paths.journal_path()));
}

}  // namespace
}  // namespace settings::accounts
