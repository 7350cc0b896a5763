/*
 * Keeps signing identities as one folder per identity under a per-user data directory:
 * identity.json holds the id, display name, public key, recovery counts and custody, and the
 * private key lives in the Secret Service, in an owner-only private.key, or in an old-layout
 * signing.key. read_metadata and decode_metadata check each folder against its name, protection_of
 * rates how well its key is kept, and read_key and keep_key move the key in and out of its
 * custody. The unix functions build on these to list, create, activate, remove, migrate and load
 * identities. Key files are shredded only after the key is known to be kept elsewhere, and a
 * removal stops before any file goes when the Secret Service key cannot be cleared.
 */
#include "signing_ids/signing_ids.hpp"

#include "signing_ids/secret_service.hpp"

#include "cmd_runner/cmd_runner.hpp"
#include "safe_write/safe_write.hpp"
#include "user_dirs/user_dirs.hpp"
#include "vorn_log/log.hpp"
#include "vorn_try/vorn_try.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

namespace signing_ids {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view log_tag = "signing_ids";

// File names inside one identity folder, except active_file, which sits in the identities
// directory itself and names the active identity.
constexpr std::string_view metadata_file = "identity.json";
constexpr std::string_view private_key_file = "private.key";
constexpr std::string_view legacy_key_file = "signing.key";
constexpr std::string_view active_file = "active";

// The only custody values decode_metadata accepts; any other value makes the whole identity
// unreadable.
constexpr std::string_view custody_secret_service = "secret-service";
constexpr std::string_view custody_private_file = "private-file";
constexpr std::string_view custody_hardware = "hardware";

constexpr std::size_t max_display_name_bytes = 256;

// identity.json as stored.
struct Metadata {
    std::string id;
    std::string display_name;
    // Filled from the 64 hex digits of "public_key"; the private key must derive to exactly this
    // value before it is used or moved (check_key).
    PublicKey public_key{};
    // Recovery counts default to 1 of 1 when identity.json has no "recovery" object.
    std::uint16_t threshold = 1;
    std::uint16_t shares = 1;
    std::string custody;  // empty: the old layout
};

std::string hex_of(std::span<const std::uint8_t> bytes)
{
    // sodium_bin2hex writes a terminating NUL, so the buffer needs one byte more than the digits;
    // pop_back drops it again, e.g. 8 bytes give a 17-byte buffer and a 16-character result.
    std::string hex(2 * bytes.size() + 1, '\0');
    sodium_bin2hex(hex.data(), hex.size(), bytes.data(), bytes.size());
    hex.pop_back();
    return hex;
}

std::optional<PublicKey> public_key_of_hex(std::string_view hex)
{
    PublicKey key{};
    std::size_t length = 0;
    // Only exactly 64 digits with nothing to skip (ignore set is null) are taken, and the decoded
    // length must fill the whole key, so a short, long or non-hex value all give nullopt.
    if (hex.size() != 64 ||
        sodium_hex2bin(key.data(), key.size(), hex.data(), hex.size(), nullptr, &length, nullptr) != 0 ||
        length != key.size()) {
        return std::nullopt;
    }
    return key;
}

std::expected<std::string, std::string> read_text(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        return std::unexpected(fmt::format("could not read {}: {}", file.string(), std::strerror(errno)));
    }
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::expected<std::uint16_t, std::string> count_of(const nlohmann::json& value, std::string_view name)
{
    // is_number_unsigned rejects negatives, fractions and strings; 0 and anything above 65535
    // (e.g. 70000) are rejected too, so the narrowing cast below cannot lose bits.
    if (!value.is_number_unsigned() || value.get<std::uint64_t>() == 0 || value.get<std::uint64_t>() > 0xFFFF) {
        return std::unexpected(fmt::format("\"{}\" is not a count from 1 to 65535", name));
    }
    return static_cast<std::uint16_t>(value.get<std::uint64_t>());
}

std::expected<Metadata, std::string> decode_metadata(std::string_view text, std::string_view folder_id)
{
    // Parsing without exceptions: bad JSON gives a discarded value, which is rejected just below
    // instead of throwing.
    const auto json = nlohmann::json::parse(text, nullptr, false);
    if (json.is_discarded() || !json.is_object()) {
        return std::unexpected("identity.json is not a JSON object");
    }
    // A missing "format" compares as null against 1, so it fails the same way as an unknown one.
    if (json.value("format", nlohmann::json()) != 1) {
        return std::unexpected("identity.json has an unknown format");
    }
    Metadata meta;
    const auto text_member = [&](std::string_view name) -> std::optional<std::string> {
        const auto it = json.find(name);
        if (it == json.end() || !it->is_string()) {
            return std::nullopt;
        }
        return it->get<std::string>();
    };
    const auto id = text_member("id");
    // The id must equal the folder name, so a folder copied or renamed to another name is refused
    // rather than read as a different identity.
    if (!id || *id != folder_id) {
        return std::unexpected("identity.json names another identity than its folder");
    }
    meta.id = *id;
    // A missing or non-string display name becomes empty; the text is trimmed and capped at 256
    // bytes so control characters in the file never reach a listing.
    meta.display_name = cmd_runner::clean_text(text_member("display_name").value_or(""),
                                               {.max_bytes = max_display_name_bytes, .trim = true});
    const auto key = public_key_of_hex(text_member("public_key").value_or(""));
    if (!key) {
        return std::unexpected("identity.json has no public key of 64 hexadecimal digits");
    }
    meta.public_key = *key;
    // Without "recovery" the defaults 1 of 1 stand; with it both counts must be present and valid,
    // and the threshold may not exceed the shares (2 of 3 passes, 3 of 2 fails).
    if (const auto recovery = json.find("recovery"); recovery != json.end()) {
        if (!recovery->is_object() || !recovery->contains("threshold") || !recovery->contains("shares")) {
            return std::unexpected("identity.json has a recovery without threshold and shares");
        }
        const auto threshold = count_of((*recovery)["threshold"], "threshold");
        const auto shares = count_of((*recovery)["shares"], "shares");
        if (!threshold || !shares) {
            return std::unexpected(!threshold ? threshold.error() : shares.error());
        }
        if (*threshold > *shares) {
            return std::unexpected("identity.json needs more recovery shares than it has");
        }
        meta.threshold = *threshold;
        meta.shares = *shares;
    }
    // A present but non-string custody also fails here, because text_member gives nullopt for it;
    // an absent custody stays empty, which marks the old signing.key layout.
    if (json.contains("custody")) {
        const auto custody = text_member("custody");
        if (!custody ||
            (*custody != custody_secret_service && *custody != custody_private_file && *custody != custody_hardware)) {
            return std::unexpected("identity.json names an unknown key custody");
        }
        meta.custody = *custody;
    }
    return meta;
}

std::string encode_metadata(const Metadata& meta)
{
    // ordered_json keeps this key order in the file; recovery is always written, even at 1 of 1.
    nlohmann::ordered_json json{{"format", 1},
                                {"id", meta.id},
                                {"display_name", meta.display_name},
                                {"public_key", hex_of(meta.public_key)},
                                {"recovery", {{"threshold", meta.threshold}, {"shares", meta.shares}}}};
    // Custody is left out when empty, so an old-layout identity is still old-layout after a
    // rewrite.
    if (!meta.custody.empty()) {
        json["custody"] = meta.custody;
    }
    // dump(2) indents by two spaces and puts a space after each colon, so a line reads "custody":
    // "secret-service".
    return json.dump(2) + "\n";
}

std::expected<Metadata, std::string> read_metadata(const fs::path& folder)
{
    VORN_TRY(const auto text, read_text(folder / metadata_file));
    return decode_metadata(text, folder.filename().string());
}

std::expected<void, std::string> write_metadata(const fs::path& folder, const Metadata& meta)
{
    // identity.json is written owner-only, whichever custody the key has.
    return safe_write::write_file(folder / metadata_file, encode_metadata(meta), {.private_file = true});
}

std::optional<std::string> active_id(const fs::path& dir)
{
    const auto text = read_text(dir / active_file);
    if (!text) {
        return std::nullopt;
    }
    std::string id = *text;
    // Trailing newline, carriage return and spaces are stripped, so "home\n" as written by
    // set_active_identity reads back as "home"; any other stray text makes the id fail the check
    // below.
    while (!id.empty() && (id.back() == '\n' || id.back() == '\r' || id.back() == ' ')) {
        id.pop_back();
    }
    if (!is_identity_id(id)) {
        return std::nullopt;
    }
    return id;
}

enum class KeyFile : std::uint8_t { Missing, Private, Exposed };

// Whether a key file is this user's alone.
KeyFile key_file_state(const fs::path& file)
{
    struct stat info{};
    // lstat does not follow links, so a symbolic link at the key path is not a regular file and
    // counts as Exposed.
    if (::lstat(file.c_str(), &info) != 0) {
        return KeyFile::Missing;
    }
    // Private means a regular file owned by the effective user with no group or other permission
    // bits, e.g. mode 0600; 0644 is Exposed.
    const bool private_file =
        S_ISREG(info.st_mode) && info.st_uid == ::geteuid() && (info.st_mode & (S_IRWXG | S_IRWXO)) == 0;
    return private_file ? KeyFile::Private : KeyFile::Exposed;
}

// The protection of an identity; asks the Secret Service (once, through `service_up`) only when it matters.
Protection protection_of(const fs::path& folder, const Metadata& meta, const std::function<bool()>& service_up)
{
    // A signing.key left beside a newer custody means a copy of the key still sits in the old
    // place, which always calls for migration.
    const bool legacy_left = key_file_state(folder / legacy_key_file) != KeyFile::Missing;
    // The Secret Service is asked only in this branch and only when no legacy file decides first,
    // so a listing without such identities never contacts it.
    if (meta.custody == custody_secret_service) {
        if (legacy_left) {
            return Protection::MigrationRequired;
        }
        return service_up() ? Protection::SecretService : Protection::ProviderUnavailable;
    }
    if (meta.custody == custody_private_file) {
        // private-file custody: an owner-only private.key is fine, a readable one must be
        // migrated, and a missing one leaves nothing to sign with.
        switch (key_file_state(folder / private_key_file)) {
        case KeyFile::Private: return legacy_left ? Protection::MigrationRequired : Protection::PrivateFile;
        case KeyFile::Exposed: return Protection::MigrationRequired;
        case KeyFile::Missing: return Protection::ProviderUnavailable;
        }
    }
    if (meta.custody == custody_hardware) {
        return Protection::ProviderUnavailable;  // no hardware provider in this build can unseal it
    }
    // Empty custody is the old layout: its signing.key is migrated when present; without it the
    // key is gone.
    return legacy_left ? Protection::MigrationRequired : Protection::ProviderUnavailable;
}

// Reads a key file of exactly `expected_size` bytes into locked memory and makes the key of its first 32 bytes.
std::expected<std::shared_ptr<const SecretKey>, std::string> read_key_file(const fs::path& file,
                                                                           std::size_t expected_size)
{
    // O_NOFOLLOW makes the open fail on a symbolic link, so a key is read only from the file
    // itself.
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        return std::unexpected(fmt::format("could not read {}: {}", file.string(), std::strerror(errno)));
    }
    // One byte beyond SecretKey::size is read so that a file longer than expected shows up as a
    // size mismatch instead of being cut short silently.
    auto locked = secret_memory::SecretBuffer::try_zeroed(SecretKey::size + 1);
    if (!locked) {
        ::close(fd);
        return std::unexpected("no locked memory is left for a signing key");
    }
    std::uint8_t* block = locked->data();
    std::size_t total = 0;
    for (;;) {
        // Reads until end of file, an error, or SecretKey::size + 1 bytes; EINTR retries, while
        // any other error ends the loop with whatever was read, which then fails the size check.
        const ssize_t n = ::read(fd, block + total, SecretKey::size + 1 - total);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        total += static_cast<std::size_t>(n);
        if (total == SecretKey::size + 1) {
            break;
        }
    }
    ::close(fd);
    // Only a file of exactly the expected size is accepted: a 32-byte private.key read with
    // seed_size gives a key, a 33-byte one gives "not a signing key file".
    std::expected<std::shared_ptr<const SecretKey>, std::string> key =
        total == expected_size
            ? SecretKey::from_seed(std::span<const std::uint8_t, SecretKey::seed_size>(block, SecretKey::seed_size))
            : std::unexpected(fmt::format("{} is not a signing key file", file.string()));
    // An old signing.key carries the 32 public-key bytes after its seed; they must equal what the
    // seed derives, otherwise the file is reported as damaged.
    if (key && expected_size == SecretKey::size &&
        sodium_memcmp(block + SecretKey::seed_size, (*key)->public_key().data(), 32) != 0) {
        key = std::unexpected(fmt::format("{} holds a damaged signing key", file.string()));
    }
    return key;
}

// Overwrites a key file with zeros, flushes it, then removes it.
std::expected<void, std::string> shred(const fs::path& file)
{
    // Write-only with O_NOFOLLOW; if the open fails, or the path is not a regular file, nothing is
    // overwritten but the removal below is still tried.
    const int fd = ::open(file.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd >= 0) {
        struct stat info{};
        if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
            const std::array<std::uint8_t, 256> zeros{};
            // Zeros go out in chunks of up to 256 bytes until st_size is covered (a 64-byte file
            // takes one write); a failed or empty write stops the loop.
            for (off_t left = info.st_size; left > 0;) {
                const ssize_t n =
                    ::write(fd, zeros.data(), static_cast<std::size_t>(std::min<off_t>(left, zeros.size())));
                if (n <= 0) {
                    break;
                }
                left -= n;
            }
            ::fsync(fd);
        }
        ::close(fd);
    }
    return safe_write::remove_file(file);
}

// The key of an identity, from wherever it is kept.
std::expected<std::shared_ptr<const SecretKey>, std::string> read_key(const fs::path& folder, const Metadata& meta)
{
    // Dispatches on custody; empty custody reads the old signing.key, which must hold the full
    // SecretKey::size bytes, not only the seed.
    if (meta.custody == custody_secret_service) {
        return secret_service()->lookup(meta.id);
    }
    if (meta.custody == custody_private_file) {
        return read_key_file(folder / private_key_file, SecretKey::seed_size);
    }
    if (meta.custody == custody_hardware) {
        return std::unexpected("the hardware key provider of this identity is not available");
    }
    return read_key_file(folder / legacy_key_file, SecretKey::size);
}

std::expected<void, std::string> check_key(const SecretKey& key, const Metadata& meta)
{
    // sodium_memcmp compares in constant time; the key derived from the stored secret must equal
    // the public key in identity.json.
    if (sodium_memcmp(key.public_key().data(), meta.public_key.data(), meta.public_key.size()) != 0) {
        return std::unexpected("the identity's private key does not match its public key");
    }
    return {};
}

// Keeps the key where new keys go: the Secret Service when it can be reached, an owner-only private.key otherwise.
// Answers the custody used.
std::expected<std::string_view, std::string> keep_key(const fs::path& folder, const Metadata& meta,
                                                      const SecretKey& key)
{
    auto& service = *secret_service();
    if (service.available()) {
        // The label shows the display name when there is one and the id otherwise.
        const std::string label = meta.display_name.empty() ? fmt::format("Vorn identity {}", meta.id)
                                                            : fmt::format("Vorn identity {}", meta.display_name);
        VORN_TRY_OK(service.store(meta.id, label, key));
        // Read back before anything else is removed: a key that cannot be had back must not replace its file.
        const auto kept = service.lookup(meta.id);
        // The stored key must come back with the same seed, otherwise the caller keeps its old
        // files and gets an error.
        if (!kept || sodium_memcmp((*kept)->seed().data(), key.seed().data(), SecretKey::seed_size) != 0) {
            return std::unexpected("the Secret Service did not keep the key");
        }
        // The returned views point at the namespace constants, so they stay valid after return.
        return custody_secret_service;
    }
    // private.key holds only the 32-byte seed; the rest of the key is derived again when it is
    // read.
    const std::string_view seed(reinterpret_cast<const char*>(key.seed().data()), SecretKey::seed_size);
    VORN_TRY_OK(safe_write::write_file(folder / private_key_file, seed, {.private_file = true}));
    return custody_private_file;
}

std::expected<fs::path, std::string> identity_folder(const fs::path& dir, std::string_view id)
{
    // Checking the id before joining it to dir keeps names such as "../home" from reaching a path
    // outside the identities directory.
    if (!is_identity_id(id)) {
        return std::unexpected(fmt::format("there is no identity {}", id));
    }
    fs::path folder = dir / std::string(id);
    std::error_code ec;
    // A folder counts as an identity only when identity.json in it is a regular file.
    if (!fs::is_regular_file(folder / metadata_file, ec)) {
        return std::unexpected(fmt::format("there is no identity {}", id));
    }
    return folder;
}

std::expected<void, std::string> make_private_dir(const fs::path& dir)
{
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) {
        return std::unexpected(fmt::format("could not make {}: {}", dir.string(), ec.message()));
    }
    ::chmod(dir.c_str(), 0700);
    return {};
}

}  // namespace

// ---- SigningIdentity -------------------------------------------------------------------------------------------------

std::expected<Signature, std::string> SigningIdentity::sign(std::span<const std::uint8_t, 32> digest) const
{
    // secret_ is empty for identities built by unix::load, which reads only the public half.
    if (!secret_) {
        return std::unexpected("this identity was loaded without its private key");
    }
    Signature signature{};
    // crypto_sign_detached signs the 32-byte digest with the secret key's full byte form.
    if (crypto_sign_detached(signature.data(), nullptr, digest.data(), digest.size(), secret_->bytes().data()) != 0) {
        return std::unexpected("the digest could not be signed");
    }
    return signature;
}

std::expected<SigningIdentity, std::string> SigningIdentity::from_seed(std::span<const std::uint8_t, 32> seed)
{
    // from_seed derives the key pair, so public_key always matches the secret that signs.
    VORN_TRY(auto key, SecretKey::from_seed(seed));
    SigningIdentity identity;
    identity.public_key = key->public_key();
    identity.secret_ = std::move(key);
    return identity;
}

bool is_identity_id(std::string_view id)
{
    // Allowed ids are 1 to 64 characters of lowercase letters, digits and '-', not starting with
    // '-' and not "fleets"; so "work" passes, while "Upper", "../home" and "-x" fail.
    return !id.empty() && id.size() <= 64 && id != "fleets" && id.front() != '-' &&
           std::ranges::all_of(id, [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; });
}

namespace unix {

std::expected<fs::path, std::string> identity_dir_from_env()
{
    const auto data = user_dirs::data_dir();
    if (!data) {
        return std::unexpected("no data folder is known for this user (neither XDG_DATA_HOME nor HOME is set)");
    }
    // Identities live under <data dir>/vorn/identities.
    return *data / "vorn" / "identities";
}

std::expected<std::vector<IdentitySummary>, std::string> list_identities(const fs::path& dir)
{
    std::error_code ec;
    // A directory that does not exist yet means no identities, not an error.
    if (!fs::exists(dir, ec)) {
        return std::vector<IdentitySummary>{};
    }
    std::vector<fs::path> folders;
    for (const auto& entry : fs::directory_iterator(dir, ec)) {
        // Only directories with valid identity names are kept; stray files and names such as
        // "fleets" or "Upper" are skipped.
        if (entry.is_directory(ec) && is_identity_id(entry.path().filename().string())) {
            folders.push_back(entry.path());
        }
    }
    if (ec) {
        return std::unexpected(fmt::format("could not read {}: {}", dir.string(), ec.message()));
    }
    // Sorting by path gives a stable order by id, whatever order the directory yields.
    std::ranges::sort(folders);
    const auto active = active_id(dir);
    // Caches the Secret Service answer, so one listing asks the service at most once however many
    // identities use it.
    std::optional<bool> service_up;
    const std::function<bool()> ask_service = [&] {
        if (!service_up) {
            service_up = secret_service()->available();
        }
        return *service_up;
    };
    std::vector<IdentitySummary> identities;
    for (const auto& folder : folders) {
        // An identity whose metadata cannot be read is logged and left out, so one broken folder
        // does not hide the others.
        auto meta = read_metadata(folder);
        if (!meta) {
            VORN_WARN(log_tag, "identity {} left out: {}", folder.filename().string(), meta.error());
            continue;
        }
        identities.push_back({.id = meta->id,
                              .display_name = meta->display_name,
                              .public_key = meta->public_key,
                              .recovery_threshold = meta->threshold,
                              .recovery_shares = meta->shares,
                              .active = active == meta->id,
                              .protection = protection_of(folder, *meta, ask_service)});
    }
    return identities;
}

std::expected<void, std::string> set_active_identity(const fs::path& dir, std::string_view id)
{
    VORN_TRY(const auto folder, identity_folder(dir, id));
    // The metadata must decode before the identity can become active, so active never names a
    // folder that cannot be loaded.
    if (auto meta = read_metadata(folder); !meta) {
        return std::unexpected(fmt::format("identity {} cannot be used: {}", id, meta.error()));
    }
    return safe_write::write_file(dir / active_file, std::string(id) + "\n", {.private_file = true});
}

std::expected<void, std::string> remove_identity(const fs::path& dir, std::string_view id)
{
    VORN_TRY(const auto folder, identity_folder(dir, id));
    // Comparing an optional with the id is false when no active identity is set, so removal then
    // goes ahead.
    if (active_id(dir) == id) {
        return std::unexpected("the active identity cannot be removed; make another identity active first");
    }
    const auto meta = read_metadata(folder);
    // The Secret Service key is cleared first: if that fails the function returns before any file
    // is touched, so the identity stays listed with its key still reachable. With unreadable
    // metadata no clear is tried.
    if (meta && meta->custody == custody_secret_service) {
        VORN_TRY_OK(secret_service()->clear(id));
    }
    // Both possible key files are shredded before the folder goes, so no key bytes are left in the
    // freed file contents.
    for (const auto file : {private_key_file, legacy_key_file}) {
        if (key_file_state(folder / file) != KeyFile::Missing) {
            VORN_TRY_OK(shred(folder / file));
        }
    }
    std::error_code ec;
    fs::remove_all(folder, ec);
    if (ec) {
        return std::unexpected(fmt::format("could not remove {}: {}", folder.string(), ec.message()));
    }
    return {};
}

std::expected<void, std::string> secure_identity(const fs::path& dir, std::string_view id)
{
    VORN_TRY(const auto folder, identity_folder(dir, id));
    auto meta = read_metadata(folder);
    if (!meta) {
        return std::unexpected(fmt::format("identity {} cannot be read: {}", id, meta.error()));
    }
    // The service is queried directly here; no caching is needed for one identity.
    const auto protection = protection_of(folder, *meta, [] { return secret_service()->available(); });
    if (protection == Protection::ProviderUnavailable) {
        return std::unexpected("the protection provider of this identity is unavailable");
    }
    // SecretService and PrivateFile are already as good as they get, so nothing is done and
    // success is returned.
    if (protection != Protection::MigrationRequired) {
        return {};
    }
    // The key as it is kept now: the custody's own place, or the old file when that is all there is.
    VORN_TRY(auto key, meta->custody.empty() || key_file_state(folder / legacy_key_file) == KeyFile::Missing
                           ? read_key(folder, *meta)
                           : read_key_file(folder / legacy_key_file, SecretKey::size));
    // A key that does not match the stored public key is left in place and nothing is moved.
    if (auto matches = check_key(*key, *meta); !matches) {
        return matches;
    }
    // When the service is down this rewrites private.key owner-only, which is how an exposed
    // private.key becomes private again.
    VORN_TRY(const auto custody, keep_key(folder, *meta, *key));
    meta->custody = std::string(custody);
    // The new custody is recorded before any old copy is shredded, so a failure here still leaves
    // the key readable in its old place.
    if (auto written = write_metadata(folder, *meta); !written) {
        return written;
    }
    // Only now that the key is kept in its new place do the old copies go.
    std::vector<std::string_view> leftovers{legacy_key_file};
    // private.key is shredded only when the key moved to the Secret Service; under private-file
    // custody it is the new home.
    if (custody == custody_secret_service) {
        leftovers.push_back(private_key_file);
    }
    for (const auto file : leftovers) {
        if (key_file_state(folder / file) != KeyFile::Missing) {
            if (auto shredded = shred(folder / file); !shredded) {
                return shredded;
            }
        }
    }
    return {};
}

std::optional<fs::path> resolve_active_identity(const fs::path& dir)
{
    const auto id = active_id(dir);
    if (!id) {
        return std::nullopt;
    }
    // An active file naming a folder that no longer exists resolves to nullopt, just as a missing
    // active file does.
    auto folder = identity_folder(dir, *id);
    if (!folder) {
        return std::nullopt;
    }
    return std::move(*folder);
}

std::expected<SigningIdentity, std::string> load_from_path(const fs::path& path)
{
    VORN_TRY(const auto meta, read_metadata(path));
    VORN_TRY(auto key, read_key(path, meta));
    VORN_TRY_OK(check_key(*key, meta));
    // The identity is rebuilt from the seed rather than reusing key, so it carries its own copy of
    // the secret.
    auto identity = SigningIdentity::from_seed(key->seed());
    if (!identity) {
        return identity;
    }
    identity->id = meta.id;
    identity->name = meta.display_name;
    return identity;
}

std::expected<std::string, std::string> create_identity(const fs::path& dir, const NewIdentity& identity)
{
    // Rejects 0 of n and any threshold above the share count, e.g. 3 of 2.
    if (identity.recovery_threshold == 0 || identity.recovery_threshold > identity.recovery_shares) {
        return std::unexpected("a recovery needs at least one share and no more than it has");
    }
    VORN_TRY_OK(make_private_dir(dir));
    VORN_TRY(const auto key, SecretKey::generate());
    Metadata meta;
    meta.public_key = key->public_key();
    std::array<std::uint8_t, 8> digest{};
    // The id is the 8-byte BLAKE2b hash of the public key in hex: 16 lowercase hex digits, which
    // always pass is_identity_id.
    crypto_generichash(digest.data(), digest.size(), meta.public_key.data(), meta.public_key.size(), nullptr, 0);
    meta.id = hex_of(digest);
    meta.display_name =
        cmd_runner::clean_text(identity.display_name, {.max_bytes = max_display_name_bytes, .trim = true});
    meta.threshold = identity.recovery_threshold;
    meta.shares = identity.recovery_shares;
    const fs::path folder = dir / meta.id;
    std::error_code ec;
    // The folder name follows from the key, so an existing folder means this key already has an
    // identity.
    if (fs::exists(folder, ec)) {
        return std::unexpected("an identity with this key exists already");
    }
    VORN_TRY_OK(make_private_dir(folder));
    const auto custody = keep_key(folder, meta, *key);
    if (!custody) {
        // A key that could not be kept removes the just-made folder, so no identity without a key
        // is left behind.
        fs::remove_all(folder, ec);
        return std::unexpected(custody.error());
    }
    meta.custody = std::string(*custody);
    // identity.json is written only once the custody is known, so the folder never names a custody
    // that holds no key.
    VORN_TRY_OK(write_metadata(folder, meta));
    if (identity.activate) {
        VORN_TRY_OK(set_active_identity(dir, meta.id));
    }
    return meta.id;
}

std::expected<SigningIdentity, std::string> load()
{
    VORN_TRY(const auto dir, identity_dir_from_env());
    const auto folder = resolve_active_identity(dir);
    if (!folder) {
        return std::unexpected("no signing identity is set up for this user");
    }
    // Only the metadata is read: the result has id, name and public key but no secret, so it
    // cannot sign.
    VORN_TRY(const auto meta, read_metadata(*folder));
    SigningIdentity identity;
    identity.id = meta.id;
    identity.name = meta.display_name;
    identity.public_key = meta.public_key;
    return identity;
}

}  // namespace unix
}  // namespace signing_ids
