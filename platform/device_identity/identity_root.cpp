/*
 * Finds the folder that holds this device's identity files and reads the device's public key from
 * it. identity_root reads the environment variable and the user's data folder, and
 * identity_root_from picks the root from them. IdentityFiles::under turns a root into fixed file
 * paths, which load_device_key tries in order: certificate, then public key file, then key pair
 * file. Only the key pair goes through public_half, which reads the file with raw system calls
 * into locked memory.
 */
#include "device_identity/identity_root.hpp"

#include "safe_write/file_lock.hpp"
#include "secret_memory/secret_buffer.hpp"
#include "user_dirs/user_dirs.hpp"
#include "vorn_try/vorn_try.hpp"

#include <fmt/format.h>
#include <sodium.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <cstdlib>
#include <string>
#include <system_error>

namespace device_identity {

std::filesystem::path identity_root_from(const RootSources& sources)
{
    if (sources.variable && !sources.variable->empty()) {
        // The root reaches the helpers' command lines: one that begins with "-" must not read as an option there.
        const std::string_view given = *sources.variable;
        return std::filesystem::path(given.starts_with('-') ? "./" + std::string(given) : std::string(given));
    }
    // Any error from the directory test counts as no directory, so the choice falls to the data
    // folder. A regular file named device does not count either.
    std::error_code ignored;
    if (std::filesystem::is_directory(sources.system_root / "device", ignored)) {
        return sources.system_root;
    }
    return sources.data_dir.value_or(std::filesystem::path(".local/share")) / "vorn";
}

std::filesystem::path identity_root()
{
    // The name is copied into a std::string because getenv needs a NUL-terminated string.
    // system_root keeps its default.
    const char* variable = std::getenv(std::string(identity_root_variable).c_str());
    return identity_root_from(
        {.variable = variable != nullptr ? std::optional<std::string_view>(variable) : std::nullopt,
         .data_dir = user_dirs::data_dir()});
}

IdentityFiles IdentityFiles::under(const std::filesystem::path& root)
{
    return {.user_public_key = root / "user-identity" / "pubkey.bin",
            .user_private_key = root / "user-identity" / "privkey.bin",
            .device_key_pair = root / "device-private" / "keypair.bin",
            .device_certificate = root / "device" / "cert.bin",
            .device_public_key = root / "device" / "pubkey.bin"};
}

namespace {

constexpr std::size_t max_certificate_size = 64 * 1024;

// The public half of a libsodium key pair file (the 32-byte seed, then the public key), checked against the key
// the seed makes. The file's bytes and the derived private key live in locked memory, wiped at once.
std::expected<device_certs::Key, std::string> public_half(const std::filesystem::path& file)
{
    // O_NOFOLLOW makes the open fail when the last part of the path is a symbolic link.
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        return std::unexpected(fmt::format("could not read the device key: {}", std::strerror(errno)));
    }
    constexpr std::size_t pair_size = crypto_sign_SEEDBYTES + crypto_sign_PUBLICKEYBYTES;
    // One 129-byte block: 64 bytes for the file, one spare byte that catches a longer file, and 64
    // for the secret key the seed derives.
    auto block = secret_memory::SecretBuffer::try_zeroed(pair_size + 1 + crypto_sign_SECRETKEYBYTES);
    if (!block) {
        ::close(fd);
        return std::unexpected(std::string("could not read the device key: no locked memory"));
    }
    unsigned char* locked = block->data();
    std::size_t total = 0;
    // Reads at most 65 bytes. A read cut by a signal is retried; end of file or any other error
    // stops the loop.
    while (total < pair_size + 1) {
        const ssize_t n = ::read(fd, locked + total, pair_size + 1 - total);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        total += static_cast<std::size_t>(n);
    }
    ::close(fd);
    std::expected<device_certs::Key, std::string> key =
        std::unexpected(std::string("the device key file is malformed"));
    // Only exactly 64 bytes pass. A 63- or 65-byte file, or a failed read, keeps the
    // malformed-file error.
    if (total == pair_size) {
        device_certs::Key derived{};
        unsigned char* secret = locked + pair_size + 1;
        // Derives the pair from the seed in bytes 0 to 31 and compares the derived public key with
        // bytes 32 to 63 in constant time.
        crypto_sign_seed_keypair(derived.data(), secret, locked);
        if (sodium_memcmp(derived.data(), locked + crypto_sign_SEEDBYTES, derived.size()) == 0) {
            key = derived;
        }
    }
    return key;
}

}  // namespace

std::expected<device_certs::Key, std::string> load_device_key(const std::filesystem::path& root)
{
    // A positive return only means libsodium was already initialised.
    if (sodium_init() < 0) {
        return std::unexpected(std::string("libsodium could not be initialised"));
    }
    const auto files = IdentityFiles::under(root);
    VORN_TRY(auto certificate, safe_write::read_file(files.device_certificate, max_certificate_size));
    if (certificate) {
        // A certificate that fails to decode ends the call with its error; the later files are not
        // tried.
        VORN_TRY(auto cert, device_certs::decode_cert_file(*certificate));
        return cert.device_public_key;
    }
    VORN_TRY(auto public_file, safe_write::read_file(files.device_public_key, 64));
    if (public_file) {
        if (public_file->size() != 32) {
            return std::unexpected(std::string("the device's public key file is malformed"));
        }
        device_certs::Key key{};
        std::copy(public_file->begin(), public_file->end(), key.begin());
        return key;
    }
    std::error_code ec;
    // An error from the existence test counts as a missing file. The message names the
    // certificate, the first source looked for.
    if (!std::filesystem::exists(files.device_key_pair, ec)) {
        return std::unexpected(
            fmt::format("this device has no identity yet ({} does not exist)", files.device_certificate.string()));
    }
    return public_half(files.device_key_pair);
}

}  // namespace device_identity
