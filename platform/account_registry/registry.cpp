/*
 * Maps a configuration root to the paths of the account store and the sync-status file, loads and
 * saves those two JSON stores, and provides the file operations that account data goes through.
 * Loading goes through files::read, which strips safe_write's "could not read " prefix so that
 * each loader can add its own wording. A missing file loads as an empty store, while unreadable or
 * undecodable text is an error. Saving goes through files::write_private, which runs the test hook
 * first, then creates missing 0700 directories, then replaces the file through safe_write. The
 * hook is one process-wide std::function that a mutex guards.
 */
#include "account_registry/registry.hpp"

#include "safe_write/file_lock.hpp"
#include "safe_write/safe_write.hpp"
#include "user_dirs/user_dirs.hpp"
#include "vorn_try/vorn_try.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <mutex>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace account_registry {
namespace {

// Turns an errno value into the system's message text for the error strings below.
std::string reason(int error) { return std::system_category().message(error); }

// Guards `hook`, which every thread of the process shares; an empty function means no hook is
// installed.
std::mutex hook_mutex;
files::Hook hook;

}  // namespace

// The registry test shows that a relative XDG_CONFIG_HOME with HOME unset leads here to none.
std::optional<std::filesystem::path> config_root()
{
    auto dir = user_dirs::config_dir();
    if (!dir) {
        return std::nullopt;
    }
    return *dir / "vorn";
}

// These path helpers only join names and never create or check anything: root "/c" gives
// "/c/accounts/accounts.json" and "/c/accounts/sync-status.json".
std::filesystem::path accounts_dir_in(const std::filesystem::path& root) { return root / "accounts"; }
std::filesystem::path vault_dir_in(const std::filesystem::path& root) { return root / "vault"; }
std::filesystem::path store_file_in(const std::filesystem::path& root)
{
    return accounts_dir_in(root) / "accounts.json";
}
std::filesystem::path status_file_in(const std::filesystem::path& root)
{
    return accounts_dir_in(root) / "sync-status.json";
}

std::expected<safe_write::FileLock, std::string> lock_stores_in(const std::filesystem::path& root,
                                                                std::optional<std::string> busy_message)
{
    // The accounts directory is made first so that a lock file beside accounts.json has a
    // directory to be opened in.
    VORN_TRY_OK(files::create_private_dirs(accounts_dir_in(root)));
    const auto store = store_file_in(root);
    // Without a message the lock path and busy text are left to FileLock::acquire_for; with one,
    // the lock is taken on "<accounts.json>.lock" with that text.
    if (!busy_message) {
        return safe_write::FileLock::acquire_for(store);
    }
    return safe_write::FileLock::acquire(store.string() + ".lock", std::move(*busy_message));
}

std::expected<AccountStore, std::string> load_store_in(const std::filesystem::path& root)
{
    const auto path = store_file_in(root);
    // Three outcomes: an error, none for a missing file, or the file's text.
    const auto read = files::read(path);
    if (!read) {
        return std::unexpected(fmt::format("could not read account store {}", read.error()));
    }
    const auto& text = *read;
    // A missing file is a first run, so it loads as a store with no accounts.
    if (!text) {
        return AccountStore{};
    }
    // Text that does not decode is an error and never an empty store, because saving an empty
    // store afterwards would drop every account.
    auto store = decode_store(*text);
    if (!store) {
        return std::unexpected(fmt::format("account store {} is invalid: {}", path.string(), store.error()));
    }
    return store;
}

std::expected<void, std::string> save_store_in(const std::filesystem::path& root, const AccountStore& store)
{
    // The whole store is re-encoded and replaces the file; callers that load, change and save
    // should hold lock_stores_in throughout so that no other writer's change is lost.
    return files::write_private(store_file_in(root), encode_store(store));
}

std::expected<AccountSyncStatusStore, std::string> load_statuses_in(const std::filesystem::path& root)
{
    const auto path = status_file_in(root);
    const auto read = files::read(path);
    if (!read) {
        return std::unexpected(fmt::format("could not read account sync status {}", read.error()));
    }
    const auto& text = *read;
    if (!text) {
        return AccountSyncStatusStore{};
    }
    // As with the account store, damaged status text is reported and never replaced by an empty
    // status store.
    auto statuses = decode_statuses(*text);
    if (!statuses) {
        return std::unexpected(fmt::format("account sync status {} is invalid: {}", path.string(), statuses.error()));
    }
    return statuses;
}

std::expected<void, std::string> save_statuses_in(const std::filesystem::path& root,
                                                  const AccountSyncStatusStore& statuses)
{
    return files::write_private(status_file_in(root), encode_statuses(statuses));
}

namespace files {

std::expected<std::optional<std::string>, std::string> read(const std::filesystem::path& path)
{
    // The read is bounded by max_file_size, which is 64 << 20 = 67,108,864 bytes.
    auto text = safe_write::read_file(path, max_file_size);
    if (!text) {
        // safe_write words it "could not read <path>: <reason>"; the registry's callers add their own "could not read".
        constexpr std::string_view said = "could not read ";
        std::string error = std::move(text.error());
        // Without this the prefixes would double: "could not read /r/a.json: <reason>" becomes
        // "/r/a.json: <reason>", which load_store_in turns into "could not read account store
        // /r/a.json: <reason>".
        if (error.starts_with(said)) {
            error.erase(0, said.size());
        }
        return std::unexpected(std::move(error));
    }
    return std::move(*text);
}

std::expected<void, std::string> create_private_dirs(const std::filesystem::path& dir)
{
    // The recursion ends here, because the parent of a bare relative name is empty; "/" ends at
    // the stat below, since it exists.
    if (dir.empty()) {
        return {};
    }
    struct stat st{};
    // An existing directory is accepted whatever its mode, so only directories made here get 0700;
    // an existing non-directory is reported as ENOTDIR.
    if (::stat(dir.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) {
            return {};
        }
        return std::unexpected(fmt::format("{}: {}", dir.string(), reason(ENOTDIR)));
    }
    // Parents are made first, recursively, so the mkdir below never fails for a missing parent.
    if (auto parent = create_private_dirs(dir.parent_path()); !parent) {
        return parent;
    }
    // EEXIST is accepted because another process may create the same directory between the stat
    // and this mkdir.
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        return std::unexpected(fmt::format("could not create {}: {}", dir.string(), reason(errno)));
    }
    return {};
}

std::expected<void, std::string> write_private(const std::filesystem::path& path, std::string_view contents)
{
    // The hook runs before any directory is made or any byte is written, so a refusing hook leaves
    // the disk as it was.
    if (auto ok = run_hook("write", path); !ok) {
        return ok;
    }
    if (auto ok = create_private_dirs(path.parent_path()); !ok) {
        return ok;
    }
    return safe_write::write_file(path, contents, {.private_file = true});
}

std::expected<void, std::string> write(const std::filesystem::path& path, std::string_view contents)
{
    if (auto ok = run_hook("write", path); !ok) {
        return ok;
    }
    if (auto ok = create_private_dirs(path.parent_path()); !ok) {
        return ok;
    }
    return safe_write::write_file(path, contents);
}

std::expected<void, std::string> remove(const std::filesystem::path& path)
{
    struct stat st{};
    // lstat counts a symlink as present, so the link itself is unlinked and not its target; a
    // missing path returns before the hook, so the hook sees only real removals.
    if (::lstat(path.c_str(), &st) != 0 && errno == ENOENT) {
        return {};  // nothing to remove, and nothing to sync
    }
    if (auto ok = run_hook("remove", path); !ok) {
        return ok;
    }
    if (::unlink(path.c_str()) != 0) {
        // The file vanished between the lstat and the unlink, for example because another process
        // removed it, so the removal is treated as done.
        if (errno == ENOENT) {
            return {};
        }
        return std::unexpected(fmt::format("could not remove {}: {}", path.string(), reason(errno)));
    }
    // Make the removal durable; a directory that cannot be synced does not undo it, so that is not reported.
    auto dir = path.parent_path();
    // A bare file name has an empty parent, so the current directory is synced instead.
    if (dir.empty()) {
        dir = ".";
    }
    // An fsync on the directory makes the removed entry durable; failing to open or sync it is
    // ignored.
    if (const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
    return {};
}

void set_hook_for_testing(Hook new_hook)
{
    const std::lock_guard lock(hook_mutex);
    hook = std::move(new_hook);
}

std::expected<void, std::string> run_hook(std::string_view action, const std::filesystem::path& path)
{
    // The hook is copied under the lock and called outside it, so a hook that itself calls
    // set_hook_for_testing does not deadlock on hook_mutex.
    Hook current;
    {
        const std::lock_guard lock(hook_mutex);
        if (!hook) {
            return {};
        }
        current = hook;
    }
    return current(action, path);
}

}  // namespace files

}  // namespace account_registry
