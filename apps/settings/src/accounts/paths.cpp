/*
 * Resolves where the account registry keeps its store, sync statuses, vault and mutation journal
 * (below an explicit root or the user's configuration directory), and wraps their loads and saves
 * with readable errors. AccountChangeLock serialises account changes: a process-wide recursive
 * mutex covers threads, and a file lock covers other programs, taken only by a thread's outermost
 * lock. A change runs as begin_mutation (records the previous store, statuses and raw vault bytes
 * in the journal), then the caller's writes, then commit_account_mutation, which deletes the
 * journal or restores from it. recover_mutation replays a leftover journal.
 * recover_interrupted_mutation does so at start-up under the lock and then sweeps stale temporary
 * files.
 */
#include "accounts/paths.hpp"

#include "accounts/records.hpp"

#include "account_registry/registry.hpp"
#include "cmd_runner/cmd_runner.hpp"
#include "config_sections/config_sections.hpp"
#include "safe_write/safe_write.hpp"
#include "user_dirs/user_dirs.hpp"
#include "vorn_log/log.hpp"
#include "vorn_try/vorn_try.hpp"

#include <fmt/format.h>

#include <cstring>

namespace settings::accounts {
namespace {

constexpr std::string_view no_config_dir = user_dirs::no_config_dir_text;
constexpr std::string_view journal_name = "mutation-journal.json";

// format_text must hold one "{}", which receives the inner error as cmd_runner::error_line renders
// it, for example "could not recover credential vault: {}" with "disk full".
std::unexpected<std::string> fail(std::string_view format_text, const std::string& inner)
{
    return std::unexpected(fmt::format(fmt::runtime(format_text), cmd_runner::error_line(inner)));
}

// The result with its error as cmd_runner::error_line() gives it.
template <class T>
std::expected<T, std::string> quoted(std::expected<T, std::string> result)
{
    if (!result) {
        return std::unexpected(cmd_runner::error_line(result.error()));
    }
    return result;
}

// The effective root passed through `f`, or the root's error.
template <class F>
auto with_root(const std::expected<std::filesystem::path, std::string>& root, F&& f)
    -> std::expected<std::remove_cvref_t<decltype(f(*root))>, std::string>
{
    if (!root) {
        return std::unexpected(root.error());
    }
    return f(*root);
}

// The same for an `f` that has an outcome of its own.
template <class F>
auto then_root(const std::expected<std::filesystem::path, std::string>& root, F&& f) -> decltype(f(*root))
{
    if (!root) {
        return std::unexpected(root.error());
    }
    return f(*root);
}

}  // namespace

// An explicit root always wins; only without one does the registry's default configuration root
// apply, and that may be absent.
std::optional<std::filesystem::path> AccountPaths::config_root() const
{
    if (root) {
        return root;
    }
    return account_registry::config_root();
}

std::expected<std::filesystem::path, std::string> AccountPaths::accounts_root() const
{
    if (auto r = config_root()) {
        return *r;
    }
    return std::unexpected(std::string(no_config_dir));
}

// Identical to accounts_root; the saves go through this name and the loads through accounts_root.
std::expected<std::filesystem::path, std::string> AccountPaths::require_root() const { return accounts_root(); }

// Unlike the other paths, this default follows the settings file's folder and not
// account_registry::config_root, so the two defaults are resolved separately.
std::optional<std::filesystem::path> AccountPaths::config_file(std::string_view name) const
{
    if (root) {
        return *root / name;
    }
    // The settings store's configuration directory: the folder of the settings file.
    auto settings = config_sections::settings_path();
    if (!settings) {
        return std::nullopt;
    }
    return settings->parent_path() / name;
}

std::expected<std::filesystem::path, std::string> AccountPaths::accounts_dir() const
{
    return with_root(accounts_root(), [](const auto& r) { return account_registry::accounts_dir_in(r); });
}

std::expected<std::filesystem::path, std::string> AccountPaths::journal_path() const
{
    return with_root(accounts_dir(), [](const auto& dir) { return dir / journal_name; });
}

std::expected<std::filesystem::path, std::string> AccountPaths::vault_path() const
{
    return with_root(accounts_root(), [](const auto& r) { return account_registry::vault_dir_in(r) / "vault.enc"; });
}

std::expected<std::filesystem::path, std::string> AccountPaths::store_path() const
{
    return with_root(accounts_root(), [](const auto& r) { return account_registry::store_file_in(r); });
}

std::expected<std::filesystem::path, std::string> AccountPaths::statuses_path() const
{
    return with_root(accounts_root(), [](const auto& r) { return account_registry::status_file_in(r); });
}

// Lenient loader: a missing root gives an empty store silently and a load error gives an empty
// store with a warning; try_load_store is the variant that reports the error.
AccountStore AccountPaths::load_store() const
{
    const auto r = config_root();
    if (!r) {
        return {};
    }
    auto store = account_registry::load_store_in(*r);
    if (!store) {
        VORN_WARN("account_store_load", "could not load the account store: {}", store.error());
        return {};
    }
    return std::move(*store);
}

// The error is rendered by error_line; with no configuration directory it is the no_config_dir
// text.
std::expected<AccountStore, std::string> AccountPaths::try_load_store() const
{
    return quoted(then_root(accounts_root(), [](const auto& r) { return account_registry::load_store_in(r); }));
}

std::expected<void, std::string> AccountPaths::save_store(const AccountStore& store) const
{
    return quoted(then_root(require_root(), [&](const auto& r) { return account_registry::save_store_in(r, store); }));
}

AccountSyncStatusStore AccountPaths::load_statuses() const
{
    const auto r = config_root();
    if (!r) {
        return {};
    }
    auto statuses = account_registry::load_statuses_in(*r);
    if (!statuses) {
        VORN_WARN("account_status_load", "could not load the account sync statuses: {}", statuses.error());
        return {};
    }
    return std::move(*statuses);
}

std::expected<AccountSyncStatusStore, std::string> AccountPaths::try_load_statuses() const
{
    return quoted(then_root(accounts_root(), [](const auto& r) { return account_registry::load_statuses_in(r); }));
}

std::expected<void, std::string> AccountPaths::save_statuses(const AccountSyncStatusStore& statuses) const
{
    return quoted(
        then_root(require_root(), [&](const auto& r) { return account_registry::save_statuses_in(r, statuses); }));
}

// With an explicit root the vault opens there; otherwise SecretVault::open resolves its own
// location.
std::expected<account_registry::SecretVault, std::string> AccountPaths::open_vault() const
{
    if (root) {
        return quoted(account_registry::SecretVault::open_in(*root));
    }
    return quoted(account_registry::SecretVault::open());
}

std::expected<account_registry::SecretVault, std::string> AccountPaths::open_vault_ids() const
{
    VORN_TRY(const auto r, accounts_root());
    return quoted(account_registry::SecretVault::open_ids_in(r));
}

namespace {

// A function-local static, so every AccountChangeLock in the process shares one mutex; it is
// recursive so a thread already inside a change can take the lock again without deadlocking.
std::recursive_mutex& account_changes()
{
    static std::recursive_mutex changes;
    return changes;
}

// How many AccountChangeLocks this thread holds: only the outermost takes the stores' file lock.
thread_local int account_changes_held = 0;

}  // namespace

// Every constructed lock counts itself, including nested ones that hold no file lock, so the
// counter equals this thread's live locks.
AccountChangeLock::AccountChangeLock(std::unique_lock<std::recursive_mutex> threads,
                                     std::optional<safe_write::FileLock> programs)
    : threads_(std::move(threads)), programs_(std::move(programs)), counted_(true)
{
    ++account_changes_held;
}

// counted_ moves with the lock so only one object decrements the counter. programs_ is reset
// explicitly because a moved-from std::optional stays engaged.
AccountChangeLock::AccountChangeLock(AccountChangeLock&& other) noexcept
    : threads_(std::move(other.threads_)),
      programs_(std::move(other.programs_)),
      counted_(std::exchange(other.counted_, false))
{
    other.programs_.reset();
}

AccountChangeLock::~AccountChangeLock()
{
    if (counted_) {
        --account_changes_held;
    }
    programs_.reset();  // the file lock goes before the mutex lets another thread in
}

// Order: the thread mutex first (tried once under Wait::None, otherwise waited for), then the file
// lock, but only for the thread's outermost lock. A busy mutex and a busy file lock both give
// account_change_running_message as the error.
std::expected<AccountChangeLock, std::string> AccountChangeLock::take(const AccountPaths& paths, Wait wait)
{
    VORN_TRY(const auto root, paths.accounts_root());
    std::unique_lock threads(account_changes(), std::defer_lock);
    if (wait == Wait::None) {
        if (!threads.try_lock()) {
            return std::unexpected(std::string(account_change_running_message));
        }
    } else {
        threads.lock();
    }
    if (account_changes_held > 0) {
        return AccountChangeLock(std::move(threads), std::nullopt);  // this thread's change holds the file lock
    }
    std::optional<safe_write::LockWaitBound> at_once;
    if (wait == Wait::None) {
        at_once.emplace(std::chrono::milliseconds(0));
    }
    auto programs = account_registry::lock_stores_in(root, std::string(account_change_running_message));
    if (!programs) {
        // The busy message is passed through unwrapped so callers can compare it with
        // account_change_running_message, as recover_interrupted_mutation does; every other
        // failure is prefixed.
        if (programs.error() == account_change_running_message) {
            return std::unexpected(std::move(programs.error()));
        }
        return std::unexpected(
            fmt::format("could not lock your accounts: {}", cmd_runner::error_line(programs.error())));
    }
    return AccountChangeLock(std::move(threads), std::move(*programs));
}

// Does nothing when there is no configuration directory.
void AccountPaths::prepare_vault() const
{
    if (const auto r = config_root()) {
        account_registry::SecretVault::prepare_in(*r);
    }
}

// Reports true when there is no configuration directory, so a missing root never counts as a vault
// still being prepared.
bool AccountPaths::vault_ready() const
{
    const auto r = config_root();
    return !r || account_registry::SecretVault::ready_in(*r);
}

// Any leftover journal is settled first; if that fails, the new change does not start and the old
// journal stays. The store and statuses recorded are the caller's arguments, not what is on disk.
// The vault is recorded as its exact bytes, or as null when the file is absent.
std::expected<void, std::string> AccountPaths::begin_mutation(const AccountStore& store,
                                                              const AccountSyncStatusStore& statuses) const
{
    if (auto settled = recover_mutation(); !settled) {
        return settled;
    }
    VORN_TRY(const auto vault, vault_path());
    auto vault_bytes = account_registry::files::read(vault);
    // A vault that exists but cannot be read stops here, before any journal is written; recording
    // it as null would make a later recovery delete it.
    if (!vault_bytes) {
        return fail("could not read credential vault: {}", vault_bytes.error());
    }

    AccountMutationJournal journal{.previous_store = store, .previous_statuses = statuses};
    if (const auto& previous = *vault_bytes) {
        const std::string& bytes = *previous;
        journal.previous_vault_ciphertext.emplace(bytes.size());
        std::memcpy(journal.previous_vault_ciphertext->data(), bytes.data(), bytes.size());
    }
    const std::string text = encode_record(journal);

    VORN_TRY(const auto path, journal_path());
    // Written with private permissions (0600 in the tests) because it holds the sealed vault
    // bytes.
    if (auto written = account_registry::files::write_private(path, text); !written) {
        return fail("could not persist account transaction intent: {}", written.error());
    }
    return {};
}

// Removing a journal that is not there succeeds, so clearing twice is harmless.
std::expected<void, std::string> AccountPaths::clear_mutation() const
{
    VORN_TRY(const auto path, journal_path());
    if (auto removed = account_registry::files::remove(path); !removed) {
        return fail("could not clear account transaction intent: {}", removed.error());
    }
    return {};
}

// Restores in a fixed order: store, statuses, vault, and clears the journal last. A failure at any
// step returns at once and leaves the journal in place; every step rewrites from the journal, so
// the next run simply starts over. Without a journal it succeeds and writes nothing.
std::expected<void, std::string> AccountPaths::recover_mutation() const
{
    VORN_TRY(const auto path, journal_path());
    auto text = account_registry::files::read(path);
    if (!text) {
        return fail("could not read account transaction intent: {}", text.error());
    }
    const auto& content = *text;
    if (!content) {
        return {};  // no change in flight
    }
    auto journal = decode_record<AccountMutationJournal>(*content);
    // An undecodable journal is kept on disk and blocks every later begin_mutation until someone
    // repairs it.
    if (!journal) {
        return fail("account transaction intent is invalid: {}", journal.error());
    }
    if (auto saved = save_store(journal->previous_store); !saved) {
        return fail("could not recover account metadata: {}", saved.error());
    }
    if (auto saved = save_statuses(journal->previous_statuses); !saved) {
        return fail("could not recover account sync status: {}", saved.error());
    }
    VORN_TRY(const auto vault, vault_path());
    std::expected<void, std::string> restored;
    // Null recorded bytes mean there was no vault before the change, so any vault the change
    // created is removed.
    if (const auto& previous = journal->previous_vault_ciphertext) {
        const auto& bytes = *previous;
        restored = account_registry::files::write_private(
            vault, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    } else {
        restored = account_registry::files::remove(vault);
    }
    if (!restored) {
        return fail("could not recover credential vault: {}", restored.error());
    }
    return clear_mutation();
}

// Meant for start-up. It does nothing without a configuration directory, and it skips quietly when
// another change holds the lock, since that journal belongs to the running change. Other lock
// errors and recovery errors are only logged.
void AccountPaths::recover_interrupted_mutation() const
{
    if (!config_root()) {
        return;
    }
    // While another change runs (of this process or of another program), the journal is that change's own: it is not
    // an interrupted one.
    const auto one_change = AccountChangeLock::take(*this, AccountChangeLock::Wait::None);
    if (!one_change) {
        if (one_change.error() != account_change_running_message) {
            VORN_WARN("account_mutation_recovery", "could not recover interrupted account mutation: {}",
                      one_change.error());
        }
        return;
    }
    if (auto recovered = recover_mutation(); !recovered) {
        VORN_WARN("account_mutation_recovery", "could not recover interrupted account mutation: {}", recovered.error());
        return;
    }
    // Temporary files that a write interrupted by a crash left beside the stores, the journal and the vault (no write
    // of them runs while the lock is held here).
    for (const auto& file : {journal_path(), vault_path(), store_path(), statuses_path()}) {
        if (file) {
            safe_write::remove_stale_temporaries(*file);
        }
    }
}

std::expected<void, std::string> save_vault(account_registry::SecretVault& vault) { return quoted(vault.save()); }

// Puts a clone of the remembered secret back under id, or removes the entry when nothing was
// remembered, then saves the vault.
std::expected<void, std::string> put_back_credential(const AccountPaths& paths, std::string_view id,
                                                     const std::optional<account_registry::SecretString>& remembered)
{
    VORN_TRY(auto vault, paths.open_vault());
    if (remembered) {
        vault.put(std::string(id), remembered->clone());
    } else {
        vault.remove(id);
    }
    return save_vault(vault);
}

// Deleting the journal is what commits the change. If that fails, the journal is replayed so the
// files match the state before the change. The error states whether the rollback worked: for
// example "could not complete account save: …; changes were rolled back", or "…; recovery also
// failed: …" with both errors.
std::expected<void, std::string> commit_account_mutation(const AccountPaths& paths, std::string_view label)
{
    auto cleared = paths.clear_mutation();
    if (cleared) {
        return {};
    }
    if (auto recovered = paths.recover_mutation(); !recovered) {
        return std::unexpected(fmt::format("could not complete {}: {}; recovery also failed: {}", label,
                                           cleared.error(), recovered.error()));
    }
    return std::unexpected(fmt::format("could not complete {}: {}; changes were rolled back", label, cleared.error()));
}

}  // namespace settings::accounts
