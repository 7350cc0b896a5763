/*
 * Measures how much space the user's folders take and removes chosen items of the cache folder.
 * UserFolders reads the home and base folders from the environment and StorageRoots turns them
 * into categorised roots; scan_storage walks every root with one Walk that shares its entry and
 * depth bounds, counts a hard-linked file once, and leaves out mount points and roots lying inside
 * other roots. preview_cache_cleanup lists the cache folder's top-level files and folders with
 * their size and identity, and apply_cleanup later removes only items whose device, inode and kind
 * still match that preview. Every folder below a root is opened relative to its parent's
 * descriptor through open_folder_beneath, so links and mounts are never followed.
 */
#include "desk_rules/storage.hpp"

#include "cmd_runner/cmd_runner.hpp"
#include "vorn_log/log.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <set>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace desk_rules::storage {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view log_tag = "storage";

// How deep apply_cleanup goes below an item (each level holds one descriptor open).
constexpr std::size_t max_removal_depth = 256;
// How often a walk looks at its stop token.
constexpr std::uint64_t stop_check_interval = 256;

// ---- Small helpers -------------------------------------------------------------------------------------------------

class Fd {
public:
    // Move-only owner of one descriptor, -1 meaning none; release() hands the descriptor over
    // without closing it, which is how a Folder takes over a descriptor opened here.
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&& other) noexcept
    {
        if (this != &other) {
            reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }

    [[nodiscard]] int get() const { return fd_; }
    [[nodiscard]] bool valid() const { return fd_ >= 0; }
    int release() { return std::exchange(fd_, -1); }
    void reset()
    {
        if (fd_ >= 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }

private:
    int fd_ = -1;
};

// An open folder being read. Owns its descriptor.
class Folder {
public:
    // Takes `fd`; on failure the descriptor is closed and valid() is false.
    explicit Folder(int fd) : dir_(fd >= 0 ? ::fdopendir(fd) : nullptr)
    {
        // fdopendir owns the descriptor only when it succeeds; on failure it is still this
        // object's to close, or it would leak.
        if (dir_ == nullptr && fd >= 0) {
            ::close(fd);
        }
    }
    // Moving is needed to push folders onto the walk and removal stacks; the source is left with a
    // null DIR, so its destructor closes nothing.
    Folder(Folder&& other) noexcept : dir_(std::exchange(other.dir_, nullptr)) {}
    Folder& operator=(Folder&&) = delete;
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;
    ~Folder()
    {
        if (dir_ != nullptr) {
            ::closedir(dir_);
        }
    }

    [[nodiscard]] bool valid() const { return dir_ != nullptr; }
    // The descriptor belongs to the DIR; callers use it for *at calls relative to this folder and
    // must not close it. Call only when valid().
    [[nodiscard]] int fd() const { return ::dirfd(dir_); }

    // The next name other than "." and "..", none at the end; `failed` is set when reading stopped on an error.
    std::optional<std::string_view> next(bool& failed)
    {
        for (;;) {
            // readdir returns null both at the end and on an error; clearing errno first is the
            // only way to tell the two apart.
            errno = 0;
            const dirent* entry = ::readdir(dir_);
            if (entry == nullptr) {
                failed = errno != 0;
                return std::nullopt;
            }
            // The view points into the DIR's buffer and lives only until the next readdir, which
            // is why callers copy it into a std::string before going on.
            const std::string_view name = entry->d_name;
            if (name != "." && name != "..") {
                return name;
            }
        }
    }

private:
    DIR* dir_ = nullptr;
};

// Device plus inode identifies a file; the ordering lets it be kept in std::set for the root list
// and hard-link memory.
struct FileId {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    friend auto operator<=>(const FileId&, const FileId&) = default;
};

FileId id_of(const struct stat& st)
{
    return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

// Path text for messages and logs, passed through clean_text and capped at 512 bytes.
std::string shown(const fs::path& path) { return cmd_runner::clean_text(path.native(), {.max_bytes = 512}); }

std::string error_text(int error) { return std::strerror(error); }

// Set once the kernel answers ENOSYS, so later calls go straight to the fallback; relaxed ordering
// is enough because the flag only chooses which path to take.
std::atomic<bool> openat2_missing{false};

// Opens the folder `name` of `parent` without following a link and without entering a mount point (EXDEV for a
// mount point, ELOOP or ENOTDIR for a link or a file). Answers the descriptor or -1 with errno set.
int open_folder_beneath(int parent, const char* name)
{
    if (!openat2_missing.load(std::memory_order_relaxed)) {
        open_how how{};
        how.flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
        // RESOLVE_BENEATH keeps `name` from leaving `parent`, RESOLVE_NO_SYMLINKS refuses any link
        // and RESOLVE_NO_XDEV refuses a mount crossing with EXDEV, bind mounts included.
        how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS | RESOLVE_NO_XDEV;
        const long fd = ::syscall(SYS_openat2, parent, name, &how, sizeof how);
        if (fd >= 0) {
            return static_cast<int>(fd);
        }
        // Any failure other than ENOSYS (EXDEV, ELOOP, ENOENT...) is the real answer and goes back
        // to the caller; only ENOSYS switches to the fallback.
        if (errno != ENOSYS) {
            return -1;
        }
        openat2_missing.store(true, std::memory_order_relaxed);
    }
    // Kernels before 5.6: a link is refused by O_NOFOLLOW; another file system is recognised by its device (a
    // bind mount of the same file system is not).
    Fd fd(::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.valid()) {
        return -1;
    }
    struct stat inner{};
    struct stat outer{};
    // On these early returns the Fd destructor closes the opened descriptor; only the release at
    // the end hands it to the caller.
    if (::fstat(fd.get(), &inner) != 0 || ::fstat(parent, &outer) != 0) {
        return -1;
    }
    // EXDEV is set by hand so callers treat a mount found here the same way as one refused by
    // openat2.
    if (inner.st_dev != outer.st_dev) {
        errno = EXDEV;
        return -1;
    }
    return fd.release();
}

// The path without "." and ".." steps and without a trailing separator.
fs::path tidy(const fs::path& path)
{
    // lexically_normal keeps a trailing separator as an empty filename: "/home/u/./.cache/"
    // becomes "/home/u/.cache/", and parent_path then gives "/home/u/.cache". "/" has no relative
    // path and stays as it is.
    fs::path result = path.lexically_normal();
    if (result.has_relative_path() && !result.has_filename()) {
        result = result.parent_path();
    }
    return result;
}

bool single_name(const fs::path& name)
{
    const std::string& text = name.native();
    // Refuses empty text, "." and ".." and anything with a separator, so the name can only mean
    // one entry of its folder.
    return !text.empty() && text != "." && text != ".." && text.find('/') == std::string::npos;
}

// a == b, or b lies inside a (both absolute and normal).
bool contains(const fs::path& outer, const fs::path& inner)
{
    // Compares component by component: outer "/home/u" holds "/home/u/.cache" but not
    // "/home/user", and not "/home", because there inner runs out first.
    auto o = outer.begin();
    auto i = inner.begin();
    for (; o != outer.end(); ++o, ++i) {
        if (o->empty()) {
            continue;  // a trailing separator
        }
        if (i == inner.end() || *o != *i) {
            return false;
        }
    }
    return true;
}

fs::path normal(const fs::path& path)
{
    std::error_code error;
    // weakly_canonical resolves links in the part of the path that exists; if it fails the path is
    // used as given, still tidied.
    fs::path resolved = fs::weakly_canonical(path, error);
    if (error) {
        resolved = path;
    }
    return tidy(resolved);
}

std::optional<fs::path> absolute_env(const char* name)
{
    const char* value = std::getenv(name);
    // Unset, empty and relative values are all ignored, so a relative base folder never becomes a
    // root.
    if (value == nullptr || value[0] != '/') {
        return std::nullopt;
    }
    return fs::path(value);
}

// ---- The walk ------------------------------------------------------------------------------------------------------

// Measures trees, sharing its bounds, counters and hard-link memory over everything it measures.
class Walk {
public:
    // `skip` holds the ids of all roots, so a root lying inside another is left out of the outer
    // walk and measured only under its own category.
    Walk(const WalkLimits& limits, std::stop_token stop, std::set<FileId> skip)
        : limits_(limits), stop_(std::move(stop)), skip_(std::move(skip))
    {}

    // Whether a bound or the stop token ended the walk.
    [[nodiscard]] bool ended() const { return truncated_ || stopped_; }
    [[nodiscard]] bool truncated() const { return truncated_; }
    [[nodiscard]] bool stopped() const { return stopped_; }
    [[nodiscard]] std::uint64_t unreadable() const { return unreadable_; }
    [[nodiscard]] std::uint64_t skipped() const { return skipped_; }

    // Counts one entry against the bound and looks at the stop token now and then; false when the walk must end.
    bool admit()
    {
        // Once a bound or the stop token has ended the walk, every later call refuses at once,
        // across all roots.
        if (ended()) {
            return false;
        }
        // The bound is checked before the stop token: with max_entries 1000 the 1001st entry sets
        // truncated_ and the walk ends.
        if (++entries_ > limits_.max_entries) {
            truncated_ = true;
            return false;
        }
        // The token is read on the first entry and then on every 256th, not on every entry.
        if ((entries_ == 1 || entries_ % stop_check_interval == 0) && stop_.stop_requested()) {
            stopped_ = true;
            return false;
        }
        return true;
    }

    // Whether `st` is a folder the walk leaves out (another root, measured on its own).
    [[nodiscard]] bool skips(const struct stat& st) const { return S_ISDIR(st.st_mode) && skip_.contains(id_of(st)); }

    // Calls `visit(name, stat)` for each entry of a root's folder, within the walk's bounds and leaving out other
    // roots. False when reading the folder failed.
    template <class Visit>
    bool each_entry(Folder& folder, Visit visit)
    {
        bool failed = false;
        while (const auto name = folder.next(failed)) {
            // Returns true, not a read failure, when admit ends the walk; callers learn of that
            // from ended().
            if (!admit()) {
                return true;
            }
            // Copied because the name view dies at the next readdir, and `visit` may read further
            // folders.
            const std::string entry(*name);
            struct stat st{};
            // AT_SYMLINK_NOFOLLOW makes a link count as the link itself, never as what it points
            // at.
            if (::fstatat(folder.fd(), entry.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || skips(st)) {
                continue;  // gone meanwhile, or measured as a root of its own
            }
            visit(entry, st);
        }
        return !failed;
    }

    // The space a file takes; a file with several names counts once.
    std::uint64_t own_size(const struct stat& st)
    {
        // The first name of a multiply linked file records its id and counts; any later name of
        // it, in any tree this walk measures, counts 0. Folders are excluded because their link
        // count reflects subfolders, not shared data.
        if (!S_ISDIR(st.st_mode) && st.st_nlink > 1 && !linked_.insert(id_of(st)).second) {
            return 0;
        }
        // st_blocks is counted in 512-byte units, so this is the space allocated on disk, not the
        // file's length.
        return static_cast<std::uint64_t>(st.st_blocks) * 512U;
    }

    struct Measured {
        std::uint64_t bytes = 0;
        bool mount_point = false;  // a folder on another mount: not entered, not counted
        bool holds_data = false;   // a file taking space, or a folder with such a file below it

        // Mount points, empty files and folders without any space-taking file below are not shown
        // as entries.
        [[nodiscard]] bool listed() const { return !mount_point && holds_data; }
    };

    // The space the entry `name` of the folder `parent` takes, with everything in it when it is a folder.
    Measured measure(int parent, const char* name, const struct stat& st, std::uint64_t parent_device)
    {
        // A folder on another device than its parent is a mount point: not entered and not
        // counted.
        if (S_ISDIR(st.st_mode) && static_cast<std::uint64_t>(st.st_dev) != parent_device) {
            ++skipped_;
            return {.bytes = 0, .mount_point = true};
        }
        Measured measured{.bytes = own_size(st)};
        if (!S_ISDIR(st.st_mode)) {
            measured.holds_data = measured.bytes > 0;
            return measured;
        }
        // With max_depth 0 a folder counts only its own blocks; its contents are not entered.
        if (limits_.max_depth < 1) {
            ++skipped_;
            return measured;
        }
        // holds_data compares the count of space-taking files before and after the walk, so a
        // folder holding only empty files or empty subfolders is not listed.
        const std::uint64_t files_before = files_;
        const int fd = open_folder_beneath(parent, name);
        if (fd < 0) {
            // This EXDEV covers a mount the device comparison above did not reveal, such as a bind
            // mount of the same file system reported by openat2.
            if (errno == EXDEV) {
                ++skipped_;
                return {.bytes = 0, .mount_point = true};
            }
            // ENOENT means the folder went away meanwhile, which is not counted as unreadable.
            if (errno != ENOENT) {
                ++unreadable_;
            }
            return measured;
        }
        // The folder's own device is passed down so that mounts below it can be spotted.
        const std::uint64_t inside = contents(Folder(fd), static_cast<std::uint64_t>(st.st_dev));
        measured.bytes += inside;
        measured.holds_data = files_ > files_before;
        return measured;
    }

private:
    // Everything below an open folder at depth 1, walked with an explicit stack (one descriptor per level).
    std::uint64_t contents(Folder top, std::uint64_t device)
    {
        struct Frame {
            Folder folder;
            std::size_t depth;
        };
        std::vector<Frame> stack;
        if (!top.valid()) {
            ++unreadable_;
            return 0;
        }
        // The measured folder's direct entries are at depth 1 and a subfolder's entries at depth +
        // 1. With max_depth 1, subfolders of the item count only their own blocks and each one
        // adds to skipped_.
        stack.push_back({std::move(top), 1});
        std::uint64_t total = 0;
        while (!stack.empty()) {
            bool failed = false;
            const auto name = stack.back().folder.next(failed);
            // At the end of a folder, or on a read error, the pop destroys the Folder and closes
            // that level's descriptor.
            if (!name) {
                if (failed) {
                    ++unreadable_;
                }
                stack.pop_back();
                continue;
            }
            // When the walk ends, the remaining frames close as the stack is destroyed, and the
            // bytes counted so far are returned.
            if (!admit()) {
                break;
            }
            // Descriptor and depth are copied out before any push, since push_back may reallocate
            // the stack and invalidate back().
            const int fd = stack.back().folder.fd();
            const std::size_t depth = stack.back().depth;
            const std::string entry(*name);
            struct stat st{};
            if (::fstatat(fd, entry.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || skips(st)) {
                continue;  // gone meanwhile, or measured as a root of its own
            }
            if (!S_ISDIR(st.st_mode)) {
                const std::uint64_t size = own_size(st);
                total += size;
                // files_ feeds measure's holds_data check; only files taking space count.
                files_ += size > 0 ? 1 : 0;
                continue;
            }
            if (static_cast<std::uint64_t>(st.st_dev) != device) {
                ++skipped_;
                continue;
            }
            // A subfolder's own blocks count even when the depth bound keeps it from being
            // entered.
            total += own_size(st);
            if (depth + 1 > limits_.max_depth) {
                ++skipped_;
                continue;
            }
            // Opened relative to the current level's descriptor, so the path is never resolved
            // again from a root.
            const int child = open_folder_beneath(fd, entry.c_str());
            if (child < 0) {
                if (errno == EXDEV) {
                    ++skipped_;
                } else if (errno != ENOENT) {
                    ++unreadable_;
                }
                continue;
            }
            Folder folder(child);
            if (!folder.valid()) {
                ++unreadable_;
                continue;
            }
            stack.push_back({std::move(folder), depth + 1});
        }
        return total;
    }

    // All fields last for the whole Walk: entries_ bounds every root together, and linked_ makes a
    // file linked from two roots count once overall.
    WalkLimits limits_;
    std::stop_token stop_;
    std::set<FileId> skip_;
    std::set<FileId> linked_;
    std::uint64_t entries_ = 0;
    std::uint64_t files_ = 0;  // files taking space, seen so far
    std::uint64_t unreadable_ = 0;
    std::uint64_t skipped_ = 0;
    bool truncated_ = false;
    bool stopped_ = false;
};

// ---- Removal -------------------------------------------------------------------------------------------------------

class Removal {
public:
    // Every failure message in the order met; each is also logged as a warning.
    [[nodiscard]] const std::vector<std::string>& problems() const { return problems_; }

    // Removes the item `name` of the root folder `root_fd`, which must still be what the preview saw. Answers
    // whether it is gone.
    bool remove_item(int root_fd, const CacheItem& item)
    {
        // The item is looked up by its single name relative to the root descriptor apply_cleanup
        // opened and checked, never by its full path.
        const std::string name = item.path.filename().native();
        struct stat st{};
        if (::fstatat(root_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            // An item already gone counts as removed.
            if (errno == ENOENT) {
                return true;
            }
            problem(fmt::format("could not look at {}: {}", shown(item.path), error_text(errno)));
            return false;
        }
        const FileId now = id_of(st);
        // The kind counts as much as the number: a link made where a file was may get the file's inode number.
        const bool same_kind = item.folder ? S_ISDIR(st.st_mode) : S_ISREG(st.st_mode);
        if (now.device != item.device || now.inode != item.inode || !same_kind) {
            problem(fmt::format("{} changed since the preview and was left in place", shown(item.path)));
            return false;
        }
        if (!item.folder) {
            // Flags 0 removes a non-folder name; AT_REMOVEDIR is used for folders.
            return unlink(root_fd, name, 0, item.path);
        }
        return remove_folder(root_fd, name, st, item.path);
    }

private:
    void problem(std::string text)
    {
        VORN_WARN(log_tag, "cache cleanup: {}", text);
        problems_.push_back(std::move(text));
    }

    bool unlink(int parent, const std::string& name, int flags, const fs::path& path)
    {
        // ENOENT counts as success: the name is gone either way.
        if (::unlinkat(parent, name.c_str(), flags) == 0 || errno == ENOENT) {
            return true;
        }
        problem(fmt::format("could not remove {}: {}", shown(path), error_text(errno)));
        return false;
    }

    // Opens the folder `name` of `parent`, which must be the one `seen` describes.
    std::optional<Folder> open_checked(int parent, const std::string& name, const struct stat& seen,
                                       const fs::path& path)
    {
        // ELOOP or ENOTDIR mean the name now leads to a link or a file; EXDEV means a mount point;
        // ENOENT means it vanished and is reported as nothing.
        const int fd = open_folder_beneath(parent, name.c_str());
        if (fd < 0) {
            if (errno == EXDEV) {
                problem(fmt::format("{} is a mount point and was left in place", shown(path)));
            } else if (errno == ELOOP || errno == ENOTDIR) {
                problem(fmt::format("{} changed while it was being removed and was left in place", shown(path)));
            } else if (errno != ENOENT) {
                problem(fmt::format("could not open {}: {}", shown(path), error_text(errno)));
            }
            return std::nullopt;
        }
        Folder folder(fd);
        struct stat opened{};
        if (!folder.valid() || ::fstat(folder.fd(), &opened) != 0) {
            problem(fmt::format("could not open {}: {}", shown(path), error_text(errno)));
            return std::nullopt;
        }
        // Comparing the opened folder with the stat taken before opening catches a folder swapped
        // for another between the two calls.
        if (id_of(opened) != id_of(seen)) {
            problem(fmt::format("{} changed while it was being removed and was left in place", shown(path)));
            return std::nullopt;
        }
        return folder;
    }

    // Removes the folder and everything below it, depth first, each name relative to its open parent.
    bool remove_folder(int parent, const std::string& name, const struct stat& seen, const fs::path& path)
    {
        // Each level's names are read in full when it is pushed, so removing them afterwards never
        // disturbs a readdir in progress.
        struct Frame {
            Folder folder;
            std::string name;  // in the folder above
            fs::path path;
            std::vector<std::string> entries;
            std::size_t next = 0;
            // Set when anything inside was left; then the folder itself is not removed and its
            // parent is marked in turn.
            bool kept_something = false;
        };
        std::vector<Frame> stack;
        const auto push = [&](int at, const std::string& entry, const struct stat& st, const fs::path& where) {
            auto folder = open_checked(at, entry, st, where);
            if (!folder) {
                return false;
            }
            Frame frame{.folder = std::move(*folder), .name = entry, .path = where, .entries = {}};
            bool failed = false;
            while (const auto next = frame.folder.next(failed)) {
                frame.entries.emplace_back(*next);
            }
            // A folder that could not be read in full is not pushed; the caller marks the level
            // above as keeping something.
            if (failed) {
                problem(fmt::format("could not read {}: {}", shown(where), error_text(errno)));
                return false;
            }
            stack.push_back(std::move(frame));
            return true;
        };
        if (!push(parent, name, seen, path)) {
            return false;
        }
        bool removed = false;
        while (!stack.empty()) {
            Frame& frame = stack.back();
            // All names handled: the level is popped and removed from the level above it, or from
            // the root descriptor when it is the item itself.
            if (frame.next == frame.entries.size()) {
                const bool kept = frame.kept_something;
                // Copies are taken before pop_back because `frame` refers to the element that
                // pop_back destroys.
                const std::string done_name = frame.name;
                const fs::path done_path = frame.path;
                stack.pop_back();
                const int holder = stack.empty() ? parent : stack.back().folder.fd();
                // A folder that kept something is not removed, and `gone` stays false.
                const bool gone = !kept && unlink(holder, done_name, AT_REMOVEDIR, done_path);
                if (stack.empty()) {
                    // The bottom frame is the item itself, so its outcome is the method's answer;
                    // a subfolder left behind marks its parent, up to the item.
                    removed = gone;
                } else if (!gone) {
                    stack.back().kept_something = true;
                }
                continue;
            }
            // The index is advanced before any push, because a push can reallocate the stack and
            // invalidate `frame`.
            const std::string entry = frame.entries[frame.next++];
            const fs::path where = frame.path / entry;
            const int fd = frame.folder.fd();
            struct stat st{};
            if (::fstatat(fd, entry.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
                // ENOENT means the entry vanished meanwhile; nothing is left, so nothing is
                // marked.
                if (errno != ENOENT) {
                    problem(fmt::format("could not look at {}: {}", shown(where), error_text(errno)));
                    frame.kept_something = true;
                }
                continue;
            }
            if (!S_ISDIR(st.st_mode)) {
                // A file, a link (removed as the link it is, never followed), a socket...
                if (!unlink(fd, entry, 0, where)) {
                    frame.kept_something = true;
                }
                continue;
            }
            // stack.size() counts the open levels; at 256 the folder is left in place, which
            // bounds the descriptors held open.
            if (stack.size() >= max_removal_depth) {
                problem(fmt::format("{} is nested too deeply to remove", shown(where)));
                frame.kept_something = true;
                continue;
            }
            if (!push(fd, entry, st, where)) {
                stack.back().kept_something = true;  // `frame` may have moved
            }
        }
        return removed;
    }

    std::vector<std::string> problems_;
};

}  // namespace

// ---- Roots ---------------------------------------------------------------------------------------------------------

UserFolders UserFolders::from_environment()
{
    UserFolders folders;
    folders.home = absolute_env("HOME");
    // The variable when it is absolute, else home plus the default: with XDG_CACHE_HOME unset and
    // HOME=/home/u the cache is /home/u/.cache; with neither, none.
    const auto under_home = [&](const char* variable, const char* fallback) -> std::optional<fs::path> {
        if (auto value = absolute_env(variable)) {
            return value;
        }
        if (folders.home) {
            return *folders.home / fallback;
        }
        return std::nullopt;
    };
    folders.data = under_home("XDG_DATA_HOME", ".local/share");
    folders.config = under_home("XDG_CONFIG_HOME", ".config");
    folders.state = under_home("XDG_STATE_HOME", ".local/state");
    folders.cache = under_home("XDG_CACHE_HOME", ".cache");
    return folders;
}

StorageRoots StorageRoots::for_folders(const UserFolders& folders)
{
    StorageRoots roots;
    // Missing and relative paths are skipped; a path equal to one already added is dropped, so the
    // first category added for it keeps it.
    const auto add = [&](StorageCategory category, const std::optional<fs::path>& path) {
        if (!path || !path->is_absolute()) {
            return;
        }
        fs::path resolved = normal(*path);
        if (std::ranges::any_of(roots.roots, [&](const StorageRoot& root) { return root.path == resolved; })) {
            return;
        }
        roots.roots.push_back({category, std::move(resolved)});
    };

    if (folders.cache && folders.cache->is_absolute()) {
        const fs::path cache = normal(*folders.cache);
        // The cache is refused as a root when it is "/" or holds the home, data, config or state
        // folder: with HOME=/home/u and XDG_CACHE_HOME=/home/u, contains() is true and cache_root
        // stays empty.
        bool safe = cache.has_relative_path();  // not "/"
        for (const auto& other : {folders.home, folders.data, folders.config, folders.state}) {
            if (other && other->is_absolute() && contains(cache, normal(*other))) {
                safe = false;
            }
        }
        if (safe) {
            roots.cache_root = cache;
        } else {
            VORN_WARN(log_tag,
                      "the cache folder {} holds the home or another base folder; it is neither measured "
                      "nor cleaned",
                      shown(cache));
        }
    }

    if (folders.data) {
        add(StorageCategory::InstalledApps, *folders.data / "vorn" / "apps");
    }
    // Only a cache folder accepted above is added, so a refused one is neither measured nor
    // offered for cleanup.
    if (roots.cache_root) {
        add(StorageCategory::Cache, roots.cache_root);
    }
    add(StorageCategory::AppData, folders.data);
    add(StorageCategory::AppData, folders.config);
    add(StorageCategory::AppData, folders.state);
    // Keep the order of the categories, then the order above, so that a walk goes category by category.
    std::ranges::stable_sort(roots.roots, {}, &StorageRoot::category);
    return roots;
}

// ---- Scan ----------------------------------------------------------------------------------------------------------

std::uint64_t StorageSnapshot::total(StorageCategory category) const
{
    // A category absent from the totals reads as 0.
    const auto found = totals.find(category);
    return found == totals.end() ? 0 : found->second;
}

bool StorageSnapshot::measured(StorageCategory category) const
{
    return std::ranges::find(unmeasured, category) == unmeasured.end();
}

StorageSnapshot scan_storage(const StorageRoots& roots, std::stop_token stop, const WalkLimits& limits)
{
    // stat follows links here, so a root reached through another root is still recognised and left
    // out of that root's walk; the installed-apps folder inside the data folder is thus counted
    // once, under its own category.
    std::set<FileId> root_ids;
    for (const StorageRoot& root : roots.roots) {
        struct stat st{};
        if (::stat(root.path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
            root_ids.insert(id_of(st));
        }
    }

    StorageSnapshot snapshot;
    Walk walk(limits, stop, root_ids);
    std::set<StorageCategory> read;
    std::vector<StorageEntry> entries;
    for (const StorageRoot& root : roots.roots) {
        // Once a bound or the stop token ends the walk, later roots are not opened; their
        // categories then count as unmeasured unless another root of theirs was read.
        if (walk.ended()) {
            break;
        }
        Fd fd(::open(root.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        struct stat root_stat{};
        if (!fd.valid() || ::fstat(fd.get(), &root_stat) != 0) {
            const int error = errno;
            // A missing root counts its category as measured, with 0 bytes.
            if (error == ENOENT) {
                read.insert(root.category);  // nothing stored there yet
                snapshot.totals.try_emplace(root.category, 0);
            } else {
                ++snapshot.unreadable_folders;
                VORN_INFO(log_tag, "could not read {}: {}", shown(root.path), error_text(error));
            }
            continue;
        }
        Folder folder(fd.release());
        if (!folder.valid()) {
            ++snapshot.unreadable_folders;
            continue;
        }
        read.insert(root.category);
        // A reference into the totals, kept while the walk adds to it; adding other categories
        // does not move it.
        std::uint64_t& total = snapshot.totals[root.category];
        const bool read_whole = walk.each_entry(folder, [&](const std::string& entry, const struct stat& st) {
            // The root's own device is passed, so a top-level folder that is a mount point is left
            // out and adds nothing.
            const auto measured = walk.measure(folder.fd(), entry.c_str(), st, id_of(root_stat).device);
            if (measured.mount_point) {
                return;
            }
            total += measured.bytes;
            if (measured.listed()) {
                entries.push_back({.name = cmd_runner::clean_text(entry, {.max_bytes = 255}),
                                   .path = root.path / entry,
                                   .bytes = measured.bytes,
                                   .category = root.category});
            }
        });
        if (!read_whole) {
            ++snapshot.unreadable_folders;
        }
    }

    // A category with no readable root is reported as unmeasured and any total for it is erased; a
    // category read only in part keeps its partial total, shown by complete being false.
    for (StorageCategory category : storage_categories) {
        if (!read.contains(category)) {
            snapshot.unmeasured.push_back(category);
            snapshot.totals.erase(category);
        }
    }
    // Largest first, then by category order, then by name.
    std::ranges::stable_sort(entries, [](const StorageEntry& a, const StorageEntry& b) {
        if (a.bytes != b.bytes) {
            return a.bytes > b.bytes;
        }
        if (a.category != b.category) {
            return a.category < b.category;
        }
        return a.name < b.name;
    });
    // Cut after sorting, so the max_listed largest entries are the ones kept.
    if (entries.size() > limits.max_listed) {
        entries.resize(limits.max_listed);
    }
    snapshot.entries = std::move(entries);
    snapshot.unreadable_folders += walk.unreadable();
    snapshot.skipped_folders = walk.skipped();
    snapshot.complete = !walk.ended();
    snapshot.stopped = walk.stopped();
    return snapshot;
}

// ---- Cleanup -------------------------------------------------------------------------------------------------------

std::expected<CleanupPreview, std::string> preview_cache_cleanup(const fs::path& cache_root, std::stop_token stop,
                                                                 const WalkLimits& limits)
{
    CleanupPreview preview;
    // Tidied because apply_cleanup checks each item's parent against this path.
    preview.root = tidy(cache_root);
    // O_NOFOLLOW makes a cache folder that is itself a link fail with ELOOP instead of being
    // entered.
    Fd fd(::open(cache_root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.valid()) {
        const int error = errno;
        if (error == ENOENT) {
            return preview;
        }
        if (error == ELOOP || error == ENOTDIR) {
            std::error_code ignored;
            // ELOOP and ENOTDIR only say the last step is not a plain folder; is_symlink picks
            // which message to give.
            const bool link = fs::is_symlink(cache_root, ignored);
            return std::unexpected(fmt::format("the cache folder {} {}", shown(cache_root),
                                               link ? "is a symbolic link" : "is not a folder"));
        }
        return std::unexpected(
            fmt::format("could not open the cache folder {}: {}", shown(cache_root), error_text(error)));
    }
    struct stat root_stat{};
    if (::fstat(fd.get(), &root_stat) != 0) {
        return std::unexpected(
            fmt::format("could not open the cache folder {}: {}", shown(cache_root), error_text(errno)));
    }
    // A cache folder owned by another user is refused.
    if (root_stat.st_uid != ::geteuid()) {
        return std::unexpected(fmt::format("the cache folder {} belongs to another user", shown(cache_root)));
    }
    // The root's identity is stored so apply_cleanup can check it is still the same folder.
    preview.root_device = id_of(root_stat).device;
    preview.root_inode = id_of(root_stat).inode;

    Folder folder(fd.release());
    if (!folder.valid()) {
        return std::unexpected(
            fmt::format("could not read the cache folder {}: {}", shown(cache_root), error_text(errno)));
    }
    // No roots to skip: only the cache folder is walked.
    Walk walk(limits, std::move(stop), {});
    const bool read_whole = walk.each_entry(folder, [&](const std::string& entry, const struct stat& st) {
        if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
            return;  // links, sockets, pipes and devices are not cache content
        }
        const auto measured = walk.measure(folder.fd(), entry.c_str(), st, preview.root_device);
        // Mount points, empty files and folders holding no data are not listed, so they are never
        // offered for removal.
        if (!measured.listed()) {
            return;
        }
        // Device, inode and kind are kept so remove_item can check the item is still what was
        // measured.
        preview.items.push_back({.path = preview.root / entry,
                                 .bytes = measured.bytes,
                                 .device = id_of(st).device,
                                 .inode = id_of(st).inode,
                                 .folder = S_ISDIR(st.st_mode)});
        preview.total_bytes += measured.bytes;
    });
    if (!read_whole) {
        return std::unexpected(
            fmt::format("could not read the cache folder {}: {}", shown(cache_root), error_text(errno)));
    }
    // Largest first; equal sizes by path, so the order does not depend on directory order.
    std::ranges::stable_sort(preview.items, [](const CacheItem& a, const CacheItem& b) {
        return a.bytes != b.bytes ? a.bytes > b.bytes : a.path < b.path;
    });
    preview.complete = !walk.ended();
    preview.unreadable_folders = walk.unreadable();
    return preview;
}

std::expected<CleanupReport, CleanupError> apply_cleanup(const CleanupPreview& preview,
                                                         std::span<const std::size_t> indices)
{
    // A refusal reports 0 items removed.
    const auto refuse = [](std::string text) { return std::unexpected(CleanupError{std::move(text), 0}); };
    std::set<std::size_t> chosen;
    // Every index is checked before anything is touched, so a single bad index removes nothing.
    for (const std::size_t index : indices) {
        if (index >= preview.items.size()) {
            return refuse(fmt::format("the preview has no cache item {}; nothing was removed", index));
        }
        const CacheItem& item = preview.items[index];
        // Only a direct child of the root passes: "/home/u/.cache/../x" has parent
        // "/home/u/.cache/..", which differs from the tidied root, and is refused.
        if (item.path.parent_path() != tidy(preview.root) || !single_name(item.path.filename())) {
            return refuse(fmt::format("{} is not an item of the cache folder; nothing was removed", shown(item.path)));
        }
        // A set removes repeated indices, so an item is removed and counted only once, and items
        // go in index order.
        chosen.insert(index);
    }
    if (chosen.empty()) {
        return CleanupReport{};
    }

    Fd root(::open(preview.root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat root_stat{};
    if (!root.valid() || ::fstat(root.get(), &root_stat) != 0) {
        // With the cache folder gone, each chosen item is gone too and is reported with its
        // previewed size.
        if (errno == ENOENT) {
            // The whole cache folder went away: so did every item.
            CleanupReport report;
            for (const std::size_t index : chosen) {
                ++report.removed_items;
                report.removed_bytes += preview.items[index].bytes;
            }
            return report;
        }
        if (errno == ELOOP || errno == ENOTDIR) {
            return refuse(
                fmt::format("the cache folder {} changed since the preview; nothing was removed", shown(preview.root)));
        }
        return refuse(fmt::format("could not open the cache folder {}: {}", shown(preview.root), error_text(errno)));
    }
    // A different device or inode means the folder was replaced since the preview, and nothing is
    // removed.
    if (id_of(root_stat).device != preview.root_device || id_of(root_stat).inode != preview.root_inode) {
        return refuse(
            fmt::format("the cache folder {} changed since the preview; nothing was removed", shown(preview.root)));
    }

    Removal removal;
    CleanupReport report;
    // Each item is tried on its own; one that fails does not stop the others.
    for (const std::size_t index : chosen) {
        const CacheItem& item = preview.items[index];
        if (removal.remove_item(root.get(), item)) {
            ++report.removed_items;
            report.removed_bytes += item.bytes;
        }
    }
    const auto& problems = removal.problems();
    if (problems.empty()) {
        return report;
    }
    // The first problem plus a count: three problems read "<first> (and 2 more problems)", two
    // read "(and 1 more problem)". The error still carries how many items went.
    std::string message = problems.front();
    if (problems.size() > 1) {
        message += fmt::format(" (and {} more {})", problems.size() - 1, problems.size() == 2 ? "problem" : "problems");
    }
    return std::unexpected(CleanupError{std::move(message), report.removed_items});
}

std::vector<std::size_t> all_items(const CleanupPreview& preview)
{
    // Every index 0..n-1, for removing all previewed items; an empty preview gives an empty list.
    std::vector<std::size_t> indices(preview.items.size());
    for (std::size_t i = 0; i < indices.size(); ++i) {
        indices[i] = i;
    }
    return indices;
}

}  // namespace desk_rules::storage
