/*
 * Replaces whole files atomically: write_file resolves the path to the file it replaces, refuses
 * anything but a regular file, writes the contents to a mkostemp temporary in the same directory
 * with the chosen mode and owner, flushes it, renames it over the target and flushes the
 * directory. Temporaries are named ".<name>.tmp-" plus six characters, the pattern
 * remove_stale_temporaries deletes. remove_file unlinks and syncs the directory the same way, and
 * write_all is the shared loop for partial and interrupted writes.
 */
#include "safe_write/safe_write.hpp"

#include "safe_write/write_all.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace safe_write {
namespace {

// Built from the target's name, so a write through a link leaves its temporary beside the target,
// where remove_stale_temporaries looks.
std::string temp_prefix(const std::filesystem::path& target) { return "." + target.filename().string() + ".tmp-"; }

std::string reason(int error) { return std::system_category().message(error); }

// An empty `what` gives "could not write <path>: <reason>"; otherwise it goes between path and
// reason.
std::unexpected<std::string> failure(const std::filesystem::path& path, std::string_view what, int error)
{
    if (what.empty()) {
        return std::unexpected(fmt::format("could not write {}: {}", path.string(), reason(error)));
    }
    return std::unexpected(fmt::format("could not write {}: {}: {}", path.string(), what, reason(error)));
}

mode_t process_umask()
{
    // umask() can only be read by changing it, which races with other threads; the kernel reports it here.
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with("Umask:")) {
            // The field is octal text such as "\t0022"; stoul skips the whitespace and base 8
            // gives 022.
            return static_cast<mode_t>(std::stoul(line.substr(6), nullptr, 8));
        }
    }
    // Used when /proc cannot be read or has no Umask line.
    return 022;
}

// The file that a write of `path` replaces: a symlink is followed to its final target.
std::filesystem::path resolve_target(const std::filesystem::path& path)
{
    std::filesystem::path current = path;
    // At most 32 hops, so a loop of links ends at whichever link was reached; a relative target
    // joins the link's own directory, "real.json" from "/d/link.json" giving "/d/real.json".
    for (int hops = 0; hops < 32; ++hops) {
        std::error_code ec;
        // A path that is not a link, or cannot be looked at, is taken as the target; a dangling
        // link's missing target becomes the file to create.
        if (!std::filesystem::is_symlink(current, ec)) {
            return current;
        }
        auto next = std::filesystem::read_symlink(current, ec);
        if (ec) {
            return current;
        }
        current = next.is_absolute() ? next : current.parent_path() / next;
    }
    return current;
}

std::filesystem::path directory_of(const std::filesystem::path& path)
{
    auto dir = path.parent_path();
    // A bare filename lives in the current directory, which open() and fsync need named.
    return dir.empty() ? std::filesystem::path(".") : dir;
}

int sync_directory(const std::filesystem::path& dir)
{
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return errno;
    }
    int error = 0;
    if (::fsync(fd) != 0 && errno != EINVAL) {  // some file systems cannot sync directories
        error = errno;
    }
    ::close(fd);
    return error;
}

}  // namespace

std::expected<void, std::string> write_file(const std::filesystem::path& path, std::string_view contents,
                                            Options options)
{
    // With replace_link the link itself is the target, never what it names.
    const std::filesystem::path target = options.replace_link ? path : resolve_target(path);
    const std::filesystem::path dir = directory_of(target);

    struct stat existing{};
    // lstat under replace_link inspects the link itself; stat otherwise reports the final target.
    bool exists = (options.replace_link ? ::lstat(target.c_str(), &existing) : ::stat(target.c_str(), &existing)) == 0;
    // Any failure but a missing file stops here; a missing one is written as new.
    if (!exists && errno != ENOENT) {
        return failure(path, "", errno);
    }
    // Only lstat can report a link, so this is the replace_link case: the new-file mode applies
    // and the rename replaces the link.
    if (exists && S_ISLNK(existing.st_mode)) {
        exists = false;  // the link goes; what it names is not looked at
    }
    if (exists && !S_ISREG(existing.st_mode)) {
        // Renaming over it would replace a device node, a FIFO or whatever a link points to with a plain file.
        if (target == path) {
            return std::unexpected(fmt::format("could not write {}: it is not a regular file", path.string()));
        }
        return std::unexpected(fmt::format("could not write {}: it links to {}, which is not a regular file",
                                           path.string(), target.string()));
    }
    mode_t mode = 0600;
    if (!options.private_file) {
        // A new file under umask 027 gets 0666 & ~027 = 0640.
        mode = exists ? (existing.st_mode & 07777) : (0666 & ~process_umask());
    }

    // The temporary sits in the target's directory so the rename stays on one file system.
    std::string temp = (dir / temp_prefix(target)).string() + "XXXXXX";
    std::vector<char> temp_buf(temp.begin(), temp.end());
    temp_buf.push_back('\0');
    // mkostemp rewrites the X's in place, hence the writable, NUL-ended copy, read back into temp
    // just after.
    const int fd = ::mkostemp(temp_buf.data(), O_CLOEXEC);
    if (fd < 0) {
        return failure(path, "", errno);
    }
    temp.assign(temp_buf.data());

    const auto abandon = [&](std::string_view what, int error) {
        ::close(fd);
        ::unlink(temp.c_str());
        return failure(path, what, error);
    };
    // Set before writing, replacing mkostemp's 0600 with the mode chosen above.
    if (::fchmod(fd, mode) != 0) {
        return abandon("", errno);
    }
    // The chown's failure is ignored: the write goes on with the file owned by this process.
    if (exists && (existing.st_uid != ::geteuid() || existing.st_gid != ::getegid())) {
        // Keep the owner where we may (as root); otherwise the file becomes ours, which is all we can do.
        [[maybe_unused]] const int ignored = ::fchown(fd, existing.st_uid, existing.st_gid);
    }
    if (!detail::write_all(fd, contents)) {
        return abandon("", errno);
    }
    // Flushed before the rename so the name never points at contents not yet on disk.
    if (::fsync(fd) != 0) {
        return abandon("", errno);
    }
    if (::close(fd) != 0) {
        const int error = errno;
        ::unlink(temp.c_str());
        return failure(path, "", error);
    }
    // The rename swaps the whole file in one step: readers see either the old inode or the new
    // one.
    if (::rename(temp.c_str(), target.c_str()) != 0) {
        const int error = errno;
        ::unlink(temp.c_str());
        return failure(path, "", error);
    }
    // By now the new contents are in place; a failed directory sync is still reported.
    if (const int error = sync_directory(dir); error != 0) {
        return failure(path, "the directory could not be synced", error);
    }
    return {};
}

std::expected<void, std::string> remove_file(const std::filesystem::path& path)
{
    // A missing file counts as removed, without a directory sync.
    if (::unlink(path.c_str()) != 0) {
        if (errno == ENOENT) {
            return {};
        }
        return std::unexpected(fmt::format("could not remove {}: {}", path.string(), reason(errno)));
    }
    if (const int error = sync_directory(directory_of(path)); error != 0) {
        return std::unexpected(
            fmt::format("could not remove {}: the directory could not be synced: {}", path.string(), reason(error)));
    }
    return {};
}

void remove_stale_temporaries(const std::filesystem::path& path)
{
    const std::filesystem::path target = resolve_target(path);
    const std::string prefix = temp_prefix(target);
    std::error_code ec;
    // The error_code form ends the loop quietly when the directory cannot be read.
    for (const auto& entry : std::filesystem::directory_iterator(directory_of(target), ec)) {
        const std::string name = entry.path().filename().string();
        // Exactly six characters after the prefix, as mkostemp's XXXXXX, so
        // ".vault.enc.tmp-Ab12Cd" goes while other files' temporaries stay.
        if (name.starts_with(prefix) && name.size() == prefix.size() + 6) {
            std::filesystem::remove(entry.path(), ec);
        }
    }
}

namespace detail {

bool write_all(int fd, std::string_view data)
{
    while (!data.empty()) {
        // A write may take fewer bytes than asked; the view is advanced past them and the rest
        // written again.
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            // errno is left as write set it, for the caller's message.
            return false;
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

}  // namespace detail
}  // namespace safe_write
