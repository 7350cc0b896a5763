/*
 * Keeps a vault key as an owner-only file of exactly key_size bytes named vault.key in the vault
 * folder. read returns the key, an empty optional when the file is absent, or a message when it
 * cannot be read, is not a regular file or has the wrong length. create makes a random key and
 * publishes it atomically, returning whichever key ended up in the file. remove hands off to
 * files::remove.
 */
#include "account_registry/local_key.hpp"

#include "account_registry/registry.hpp"
#include "vorn_try/vorn_try.hpp"

#include <sodium.h>
#include <fmt/format.h>

#include <array>
#include <cerrno>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace account_registry::local_key {
namespace {

std::string reason(int error) { return std::system_category().message(error); }

}  // namespace

std::filesystem::path file_in(const std::filesystem::path& vault_dir) { return vault_dir / "vault.key"; }

std::expected<std::optional<SecretBytes>, std::string> read(const std::filesystem::path& path)
{
    // Never blocking: a FIFO or a device in the key file's place is refused, not waited on.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    // O_NOFOLLOW makes a symlink at the path fail here, so it is reported as unreadable rather
    // than followed.
    if (fd < 0) {
        // Only ENOENT means no key; any other failure, such as EACCES, is an error, so a key that
        // exists but cannot be read is never taken as missing.
        if (errno == ENOENT) {
            return std::optional<SecretBytes>{};
        }
        return std::unexpected(fmt::format("its key file {} cannot be read: {}", path.string(), reason(errno)));
    }
    struct stat st{};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return std::unexpected(fmt::format("its key file {} is not a regular file", path.string()));
    }
    // 077 are the group and other bits. A failed fchmod is ignored, and the key is still read.
    if ((st.st_mode & 077) != 0) {
        // An owner-only file is what we write; put it back to that if someone widened it.
        [[maybe_unused]] const int ignored = ::fchmod(fd, 0600);
    }
    SecretBytes key(key_size);
    std::array<std::uint8_t, 1> extra{};
    std::size_t got = 0;
    while (got < key_size) {
        const ssize_t n = ::read(fd, key.data() + got, key_size - got);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        got += static_cast<std::size_t>(n);
    }
    // The one-byte probe after a full read catches a longer file. With key_size 32, a 33-byte file
    // is damaged, and so is a 31-byte one.
    const bool longer = got == key_size && ::read(fd, extra.data(), extra.size()) > 0;
    ::close(fd);
    if (got != key_size || longer) {
        return std::unexpected(fmt::format("its key file {} is damaged", path.string()));
    }
    return std::optional<SecretBytes>(std::move(key));
}

std::expected<SecretBytes, std::string> create(const std::filesystem::path& path)
{
    VORN_TRY_OK(files::run_hook("create key", path));
    VORN_TRY_OK(files::create_private_dirs(path.parent_path()));
    SecretBytes key(key_size);
    randombytes_buf(key.data(), key.size());

    // The temporary file sits in the same folder, so the link below stays within one filesystem.
    std::string temp = (path.parent_path() / ".vault.key.tmp-XXXXXX").string();
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) {
        return std::unexpected(fmt::format("could not create {}: {}", path.string(), reason(errno)));
    }
    const auto fail = [&](int error) {
        ::close(fd);
        ::unlink(temp.c_str());
        return std::unexpected(fmt::format("could not create {}: {}", path.string(), reason(error)));
    };
    if (::fchmod(fd, 0600) != 0) {
        return fail(errno);
    }
    std::size_t written = 0;
    while (written < key.size()) {
        const ssize_t n = ::write(fd, key.data() + written, key.size() - written);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return fail(errno);
        }
        written += static_cast<std::size_t>(n);
    }
    if (::fsync(fd) != 0) {
        return fail(errno);
    }
    ::close(fd);
    // link, unlike rename, never replaces an existing file. If another creator already published a
    // key (EEXIST), that key is read back and returned, so both callers end up with the same key.
    // If that file has vanished again, the EEXIST message is returned.
    const int linked = ::link(temp.c_str(), path.c_str());
    // errno is saved here because the unlink on the next line may overwrite it.
    const int link_error = errno;
    ::unlink(temp.c_str());
    if (linked != 0) {
        if (link_error == EEXIST) {
            VORN_TRY(auto existing, read(path));
            if (existing) {
                return std::move(*existing);
            }
        }
        return std::unexpected(fmt::format("could not create {}: {}", path.string(), reason(link_error)));
    }
    // Syncing the folder makes the new name last through a crash. Failing to open the folder is
    // not treated as an error.
    if (const int dir = ::open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return key;
}

std::expected<void, std::string> remove(const std::filesystem::path& file) { return files::remove(file); }

}  // namespace account_registry::local_key
