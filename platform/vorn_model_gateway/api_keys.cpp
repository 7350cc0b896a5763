// The API key store: an encrypted file of keys per provider id, its key file and their locked, atomic updates.
#include "vorn_model_gateway/vorn_model_gateway.hpp"

#include "vorn_model_gateway/key_envelope.hpp"

#include "json_text/json_text.hpp"
#include "safe_write/file_lock.hpp"
#include "safe_write/safe_write.hpp"
#include "user_dirs/user_dirs.hpp"
#include "vorn_log/log.hpp"
#include "vorn_try/vorn_try.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <sodium.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <system_error>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vorn_model_gateway {
namespace {

using key_envelope::Entry;

using json_text::Json;
using Kind = ClientError::Kind;

constexpr std::size_t store_key_size = key_envelope::store_key_size;
// These are input limits. The sealed file may be at most 4 MiB, a key at most 16 KiB and a
// provider id at most 256 bytes. A larger store file is reported as Damaged and is not read.
constexpr std::size_t max_store_size = 4 * 1024 * 1024;
constexpr std::size_t max_key_size = 16 * 1024;
constexpr std::size_t max_provider_id_size = 256;

std::string reason(int error) { return std::system_category().message(error); }

std::unexpected<ClientError> fail(Kind kind, std::string message)
{
    return std::unexpected(ClientError{.kind = kind, .message = std::move(message)});
}

std::expected<void, ClientError> ensure_sodium()
{
    // sodium_init runs once per process through the static local. It returns -1 on failure and 0
    // or 1 otherwise, so only a failure makes every later call fail.
    static const bool ready = sodium_init() >= 0;
    if (!ready) {
        return fail(Kind::Io, "the cryptography library could not be initialised");
    }
    return {};
}

// Wipes a string's whole buffer (including what lies beyond its size) and empties it.
void wipe(std::string& text)
{
    // Growing to the capacity does not reallocate, so the zeroing covers the very buffer that held
    // the text.
    text.resize(text.capacity());
    sodium_memzero(text.data(), text.size());
    text.clear();
}

// ---- files ----------------------------------------------------------------------------------------------------

// Reads a whole file into a wiped buffer: none when it does not exist. Never blocking: a FIFO or a device in the
// file's place is refused, not waited on.
std::expected<std::optional<SecretText>, ClientError> read_file(const std::filesystem::path& path, std::size_t limit)
{
    // O_CLOEXEC keeps the descriptor out of child processes. A missing file gives an empty
    // optional, which is distinct from an error.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        if (errno == ENOENT) {
            return std::optional<SecretText>();
        }
        return fail(Kind::Io, fmt::format("could not read {}: {}", path.string(), reason(errno)));
    }
    struct stat info{};
    if (::fstat(fd, &info) != 0) {
        const int error = errno;
        ::close(fd);
        return fail(Kind::Io, fmt::format("could not read {}: {}", path.string(), reason(error)));
    }
    if (!S_ISREG(info.st_mode)) {
        ::close(fd);
        return fail(Kind::Io, fmt::format("could not read {}: it is not a regular file", path.string()));
    }
    // The size from fstat bounds the read, so bytes appended after fstat are not read.
    const auto size = static_cast<std::size_t>(info.st_size);
    if (size > limit) {
        ::close(fd);
        return fail(Kind::Damaged,
                    fmt::format("the API key store file {} is too large ({} bytes)", path.string(), size));
    }
    SecretText contents(size);
    std::size_t done = 0;
    while (done < size) {
        // Partial reads continue from `done`, and EINTR is retried.
        const ssize_t n = ::read(fd, contents.data() + done, size - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            const int error = errno;
            ::close(fd);
            return fail(Kind::Io, fmt::format("could not read {}: {}", path.string(), reason(error)));
        }
        if (n == 0) {
            break;  // shrank while we read; what we have is what counts
        }
        done += static_cast<std::size_t>(n);
    }
    ::close(fd);
    // For example, if fstat gave 100 bytes and only 60 could be read, the 60-byte prefix is copied
    // into a new SecretText of exactly that size.
    if (done < size) {
        SecretText shorter = SecretText::copy_of(contents.view().substr(0, done));
        return std::optional<SecretText>(std::move(shorter));
    }
    return std::optional<SecretText>(std::move(contents));
}

// The lock of the store's files ("api-keys.lock" in its directory).
std::expected<safe_write::FileLock, ClientError> lock_store(const std::filesystem::path& directory)
{
    // The lock is a separate file, so both store files can be replaced while it is held. A failure
    // to acquire it is reported as Io with the lock's own message.
    auto lock = safe_write::FileLock::acquire(directory / "api-keys.lock", "the API key store is busy; try again");
    if (!lock) {
        return fail(Kind::Io, std::move(lock.error()));
    }
    return std::move(*lock);
}

// ---- the store's state ----------------------------------------------------------------------------------------

struct Contents {
    std::vector<Entry> entries;
    std::optional<SecretText> store_key;  // a usable key from the key file
};

// Reads the sealed file and its key file. The key counts as usable only when it is exactly
// store_key_size bytes, and anything over 1024 bytes is refused outright. With no sealed file the
// result holds no entries, but it keeps a usable key so that the next write reuses it. A sealed
// file with a missing or wrong-sized key, or one that does not open, is Damaged.
std::expected<Contents, ClientError> load(const ApiKeyStore& store)
{
    VORN_TRY(auto sealed, read_file(store.keys_file(), max_store_size));
    VORN_TRY(auto key, read_file(store.key_file(), 1024));
    Contents contents;
    const bool key_usable = key && key->size() == store_key_size;
    if (key_usable) {
        contents.store_key = std::move(*key);
    }
    if (!sealed) {
        return contents;  // no keys stored yet
    }
    const auto damaged = [&](std::string_view why) {
        return fail(Kind::Damaged, fmt::format("the API key store {} is damaged: {}", store.keys_file().string(), why));
    };
    if (!key) {
        return damaged(fmt::format("its key file {} is missing", store.key_file().string()));
    }
    if (!key_usable) {
        return damaged(fmt::format("its key file {} is not a key of this store", store.key_file().string()));
    }
    auto entries = key_envelope::open(*sealed, *contents.store_key);
    if (!entries) {
        return damaged(entries.error());
    }
    contents.entries = std::move(*entries);
    return contents;
}

std::expected<void, ClientError> ensure_directory(const std::filesystem::path& dir)
{
    std::error_code ec;
    // create_directories succeeds when the directory already exists. The permissions are replaced
    // with owner_all (0700) each time, including for an existing directory.
    std::filesystem::create_directories(dir, ec);
    if (!ec) {
        std::filesystem::permissions(dir, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace,
                                     ec);
    }
    if (ec) {
        return fail(Kind::Io, fmt::format("could not create {}: {}", dir.string(), ec.message()));
    }
    return {};
}

std::expected<void, ClientError> store_contents(const ApiKeyStore& store, Contents& contents)
{
    // A new key is made only when none is usable. It is written before the sealed file, so the
    // sealed file is written only once its key is on disk.
    if (!contents.store_key) {
        SecretText fresh(store_key_size);
        crypto_aead_xchacha20poly1305_ietf_keygen(fresh.data());
        if (auto written = safe_write::write_file(store.key_file(), fresh.view(), {.private_file = true}); !written) {
            return fail(Kind::Io, written.error());
        }
        contents.store_key = std::move(fresh);
    }
    const std::string text = key_envelope::seal(contents.entries, *contents.store_key);
    if (auto written = safe_write::write_file(store.keys_file(), text, {.private_file = true}); !written) {
        return fail(Kind::Io, written.error());
    }
    return {};
}

// Moves a damaged store's files aside ("<file>.damaged-<unix time>") so that a new store can take their place.
std::expected<void, ClientError> set_aside(const ApiKeyStore& store)
{
    const auto now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    // Each file that exists is moved independently; a missing one is skipped.
    for (const auto& file : {store.keys_file(), store.key_file()}) {
        if (!std::filesystem::exists(file)) {
            continue;
        }
        bool moved = false;
        for (int attempt = 1; attempt < 1000 && !moved; ++attempt) {
            const std::string aside = attempt == 1 ? fmt::format("{}.damaged-{}", file.string(), now)
                                                   : fmt::format("{}.damaged-{}-{}", file.string(), now, attempt);
            // link() refuses to replace an earlier copy; the unlink then leaves only the copy.
            if (::link(file.c_str(), aside.c_str()) == 0) {
                ::unlink(file.c_str());
                moved = true;
            } else if (errno != EEXIST) {
                return fail(Kind::Io,
                            fmt::format("could not keep the damaged file {}: {}", file.string(), reason(errno)));
            }
        }
        // This point is reached only when all 999 names are taken.
        if (!moved) {
            return fail(Kind::Io, fmt::format("could not keep the damaged file {}", file.string()));
        }
    }
    return {};
}

// When a file name of the store set aside (after "<file>.damaged-") was made: its unix time and attempt, the first
// attempt being 1; none for a name set_aside() does not make.
std::optional<std::pair<std::uint64_t, std::uint64_t>> set_aside_order(std::string_view suffix)
{
    // from_chars must consume every character, and empty text is refused. So "1x" and "+1" give
    // none.
    const auto number = [](std::string_view digits) -> std::optional<std::uint64_t> {
        std::uint64_t value = 0;
        const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
        if (digits.empty() || error != std::errc() || end != digits.data() + digits.size()) {
            return std::nullopt;
        }
        return value;
    };
    // "42" gives (42, 1); "42-3" gives (42, 3); "42-x" and "-3" give none.
    const auto dash = suffix.find('-');
    const auto time = number(suffix.substr(0, dash));
    const auto attempt =
        dash == std::string_view::npos ? std::optional<std::uint64_t>(1) : number(suffix.substr(dash + 1));
    if (!time || !attempt) {
        return std::nullopt;
    }
    return std::pair(*time, *attempt);
}

std::expected<void, ClientError> check_provider_id(std::string_view id)
{
    if (id.empty()) {
        return fail(Kind::InvalidInput, "the provider id is empty");
    }
    if (id.size() > max_provider_id_size) {
        return fail(Kind::InvalidInput, "the provider id is too long");
    }
    // The bytes are compared as unsigned char, so UTF-8 bytes from 0x80 up pass. Only C0 controls
    // and DEL are refused.
    if (std::any_of(id.begin(), id.end(), [](unsigned char c) { return c < 0x20 || c == 0x7f; })) {
        return fail(Kind::InvalidInput, "the provider id contains control characters");
    }
    return {};
}

// "  abc\n" gives "abc". Text made only of spaces gives empty, which check_key then refuses.
std::string_view trimmed(std::string_view text)
{
    constexpr std::string_view space = " \t\r\n\f\v";
    const auto first = text.find_first_not_of(space);
    if (first == std::string_view::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(space) - first + 1);
}

std::expected<void, ClientError> check_key(std::string_view key)
{
    if (key.empty()) {
        return fail(Kind::InvalidInput, "the API key is empty");
    }
    if (key.size() > max_key_size) {
        return fail(Kind::InvalidInput, "the API key is longer than 16 KiB");
    }
    if (std::any_of(key.begin(), key.end(), [](unsigned char c) { return c < 0x20 || c == 0x7f; })) {
        return fail(Kind::InvalidInput, "the API key contains line breaks or other control characters");
    }
    return {};
}

// lower_bound needs the entries sorted by provider_id. It returns the first entry that is not less
// than `id`, which is also where a new entry must be inserted to keep that order.
std::vector<Entry>::iterator find_entry(std::vector<Entry>& entries, std::string_view id)
{
    return std::lower_bound(entries.begin(), entries.end(), id,
                            [](const Entry& e, std::string_view wanted) { return e.provider_id < wanted; });
}

bool holds(std::vector<Entry>& entries, std::vector<Entry>::iterator it, std::string_view id)
{
    return it != entries.end() && it->provider_id == id;
}

// Runs `body` on the store's contents under its lock; a store whose directory does not exist holds no keys.
template <class T, class Body>
std::expected<T, ClientError> read_locked(const ApiKeyStore& store, T absent, Body body)
{
    // The directory is checked without being created, and an error from the check also counts as
    // absent. The lock is held while the files are loaded and `body` runs.
    VORN_TRY_OK(ensure_sodium());
    std::error_code ec;
    if (!std::filesystem::is_directory(store.directory(), ec)) {
        return absent;
    }
    VORN_TRY(auto lock, lock_store(store.directory()));
    VORN_TRY(auto contents, load(store));
    return body(contents);
}

}  // namespace

ApiKeyStore::ApiKeyStore(std::filesystem::path directory) : directory_(std::move(directory)) {}

std::expected<ApiKeyStore, ClientError> ApiKeyStore::for_user()
{
    // The store lives under the user's data directory, in vorn/model-gateway.
    auto dir = user_dirs::data_dir();
    if (!dir) {
        return fail(Kind::Unavailable, "no data directory for the API key store (HOME is not set)");
    }
    return ApiKeyStore(*dir / "vorn" / "model-gateway");
}

std::expected<bool, ClientError> ApiKeyStore::secret_configured(std::string_view provider_id) const
{
    VORN_TRY_OK(check_provider_id(provider_id));
    return read_locked(*this, false, [&](Contents& contents) {
        return holds(contents.entries, find_entry(contents.entries, provider_id), provider_id);
    });
}

std::expected<std::vector<std::string>, ClientError> ApiKeyStore::providers_with_keys() const
{
    return read_locked(*this, std::vector<std::string>(), [&](Contents& contents) {
        std::vector<std::string> ids;
        ids.reserve(contents.entries.size());
        for (const Entry& entry : contents.entries) {
            ids.push_back(entry.provider_id);
        }
        return ids;
    });
}

std::expected<std::optional<SecretText>, ClientError> ApiKeyStore::api_key(std::string_view provider_id) const
{
    VORN_TRY_OK(check_provider_id(provider_id));
    return read_locked(*this, std::optional<SecretText>(), [&](Contents& contents) {
        const auto it = find_entry(contents.entries, provider_id);
        if (!holds(contents.entries, it, provider_id)) {
            return std::optional<SecretText>();
        }
        // The key is moved out of the local contents, which are discarded after this call.
        return std::optional<SecretText>(std::move(it->key));
    });
}

std::expected<std::optional<std::string>, ClientError> ApiKeyStore::kept_aside() const
{
    // The names are compared by the time and attempt they hold, not as text ("...-999" is older than "...-1000").
    const std::string prefix = keys_file().filename().string() + ".damaged-";
    std::optional<std::string> newest;
    std::pair<std::uint64_t, std::uint64_t> newest_order{};
    std::error_code ec;
    // Errors are reported through `ec` instead of being thrown. A missing directory ends the loop
    // and yields none.
    std::filesystem::directory_iterator it(directory_, ec);
    for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
        std::string name = it->path().filename().string();
        if (!name.starts_with(prefix)) {
            continue;
        }
        const auto order = set_aside_order(std::string_view(name).substr(prefix.size()));
        std::error_code type_error;
        // The comparison is on the pair, time first and then attempt. A name that ties the newest
        // so far is skipped, so the first name seen is kept. Entries that are not regular files
        // are ignored.
        if (!order || !it->is_regular_file(type_error) || (newest && *order <= newest_order)) {
            continue;
        }
        newest = std::move(name);
        newest_order = *order;
    }
    if (ec && ec != std::errc::no_such_file_or_directory) {
        return fail(Kind::Io, fmt::format("could not read {}: {}", directory_.string(), ec.message()));
    }
    // This is the file name only, not a full path.
    return newest;
}

std::expected<void, ClientError> ApiKeyStore::set_api_key(std::string_view provider_id, std::string&& key) const
{
    // The caller's string is wiped as soon as its bytes are copied.
    SecretText secret = SecretText::copy_of(key);
    wipe(key);
    return set_api_key(provider_id, std::move(secret));
}

std::expected<void, ClientError> ApiKeyStore::set_api_key(std::string_view provider_id, SecretText key) const
{
    // The trimmed copy is made before the input is wiped. The wipe comes before any check, so the
    // caller's key is wiped even when it is refused.
    SecretText secret = SecretText::copy_of(trimmed(key.view()));
    key.wipe();
    if (auto ok = check_provider_id(provider_id); !ok) {
        return ok;
    }
    if (auto ok = check_key(secret.view()); !ok) {
        return ok;
    }
    if (auto ready = ensure_sodium(); !ready) {
        return ready;
    }
    if (auto made = ensure_directory(directory_); !made) {
        return made;
    }
    VORN_TRY(auto lock, lock_store(directory_));
    // Temporaries left behind by earlier writes are removed while the lock is held.
    safe_write::remove_stale_temporaries(keys_file());
    safe_write::remove_stale_temporaries(key_file());

    auto contents = load(*this);
    // A damaged store is set aside and a new, empty one is started; any other load error is
    // returned. The fresh Contents has no store key, so store_contents makes and writes a new one.
    if (!contents && contents.error().kind == Kind::Damaged) {
        if (auto moved = set_aside(*this); !moved) {
            return moved;
        }
        VORN_WARN("api_keys", "{}; it was kept as {}.damaged-* and a new store was started", contents.error().message,
                  keys_file().string());
        contents = Contents{};
    }
    if (!contents) {
        return std::unexpected(std::move(contents.error()));
    }
    auto& entries = contents->entries;
    const auto it = find_entry(entries, provider_id);
    // An existing entry has its key replaced. Otherwise the entry is inserted at the lower_bound
    // position, which keeps the sorted order that find_entry relies on.
    if (holds(entries, it, provider_id)) {
        it->key = std::move(secret);
    } else {
        entries.insert(it, Entry{.provider_id = std::string(provider_id), .key = std::move(secret)});
    }
    if (auto stored = store_contents(*this, *contents); !stored) {
        return stored;
    }
    VORN_INFO("api_keys", "API key stored for provider {}", provider_id);
    return {};
}

// When the directory is missing, the call succeeds without creating anything. Unlike set_api_key,
// a damaged store is returned as an error and is not set aside.
std::expected<void, ClientError> ApiKeyStore::remove_api_key(std::string_view provider_id) const
{
    if (auto ok = check_provider_id(provider_id); !ok) {
        return ok;
    }
    if (auto ready = ensure_sodium(); !ready) {
        return ready;
    }
    std::error_code ec;
    if (!std::filesystem::is_directory(directory_, ec)) {
        return {};
    }
    VORN_TRY(auto lock, lock_store(directory_));
    safe_write::remove_stale_temporaries(keys_file());
    safe_write::remove_stale_temporaries(key_file());
    VORN_TRY(auto contents, load(*this));
    auto& entries = contents.entries;
    const auto it = find_entry(entries, provider_id);
    // When there is no such entry, the call succeeds without rewriting the files.
    if (!holds(entries, it, provider_id)) {
        return {};
    }
    // Removing the last entry still writes a sealed file that holds no entries.
    entries.erase(it);
    if (auto stored = store_contents(*this, contents); !stored) {
        return stored;
    }
    VORN_INFO("api_keys", "API key removed for provider {}", provider_id);
    return {};
}

std::expected<bool, ClientError> secret_configured(std::string_view provider_id)
{
    VORN_TRY(auto store, ApiKeyStore::for_user());
    return store.secret_configured(provider_id);
}

std::expected<std::optional<SecretText>, ClientError> api_key(std::string_view provider_id)
{
    VORN_TRY(auto store, ApiKeyStore::for_user());
    return store.api_key(provider_id);
}

std::expected<void, ClientError> set_api_key(std::string_view provider_id, std::string&& key)
{
    auto store = ApiKeyStore::for_user();
    if (!store) {
        // The key is wiped on this failure path too.
        wipe(key);
        return std::unexpected(std::move(store.error()));
    }
    return store->set_api_key(provider_id, std::move(key));
}

std::expected<void, ClientError> remove_api_key(std::string_view provider_id)
{
    VORN_TRY(auto store, ApiKeyStore::for_user());
    return store.remove_api_key(provider_id);
}

}  // namespace vorn_model_gateway
