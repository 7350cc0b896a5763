/*
 * Opens, edits and saves the credential vault of a configuration root. open() and open_in() lead
 * to open_with() with secrets, and open_ids_in() leads to it without them. open_with() reads the
 * local key file, takes a snapshot of the key custody and reads vault.enc. It then picks the key
 * whose id the file's header names and hands the file to vault_format::unseal(). The entries live
 * in an ordered map that get(), put(), take() and ids() change in memory only; nothing reaches
 * disk until save(), which makes a key on first use, seals the whole map and replaces the file.
 */
#include "account_registry/vault.hpp"

#include "account_registry/key_custody.hpp"
#include "account_registry/local_key.hpp"
#include "account_registry/registry.hpp"
#include "account_registry/vault_format.hpp"
#include "user_dirs/user_dirs.hpp"

#include <sodium.h>
#include <fmt/format.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace account_registry {
namespace {

// The key read from the local file goes unchanged into the vault_format functions, so both sides
// must agree on its length.
static_assert(local_key::key_size == vault_format::key_size);

// sodium_init() returns 0 on first success and 1 when libsodium is already set up, so only a
// negative result is a failure; calling it on every open and save is harmless.
bool sodium_ready() { return sodium_init() >= 0; }

}  // namespace

std::expected<SecretVault, std::string> SecretVault::open()
{
    const auto root = config_root();
    if (!root) {
        // The error is user_dirs::no_config_dir_text itself, with no vault path in it, since there
        // is no root to name.
        return std::unexpected(std::string(user_dirs::no_config_dir_text));
    }
    return open_in(*root);
}

void SecretVault::prepare_in(const std::filesystem::path& root) { key_custody::prepare(vault_dir_in(root)); }

bool SecretVault::ready_in(const std::filesystem::path& root) { return key_custody::ready(vault_dir_in(root)); }

std::expected<SecretVault, std::string> SecretVault::open_in(const std::filesystem::path& root)
{
    return open_with(root, true);
}

std::expected<SecretVault, std::string> SecretVault::open_ids_in(const std::filesystem::path& root)
{
    return open_with(root, false);
}

std::expected<SecretVault, std::string> SecretVault::open_with(const std::filesystem::path& root, bool secrets)
{
    SecretVault vault;
    // ids_only_ is set before anything can fail, so every vault returned, including one with no
    // file yet, carries the mode it was asked for.
    vault.ids_only_ = !secrets;
    vault.dir_ = vault_dir_in(root);
    vault.file_ = vault.dir_ / "vault.enc";
    const std::string shown = vault.file_.string();
    if (!sodium_ready()) {
        return std::unexpected(fmt::format("credential vault {} cannot be opened: libsodium is unavailable", shown));
    }

    // The local key is read before the custody is asked: a key moving into the Secret Service is published there
    // before its file goes, so it is always found in one of the two places.
    auto read_local = local_key::read(vault.key_file());
    if (!read_local) {
        return std::unexpected(fmt::format("credential vault {} cannot be opened: {}", shown, read_local.error()));
    }
    auto& local = *read_local;
    // The snapshot says whether the Secret Service answered and gives its key if it holds one; a
    // vault opened without the service reports that through secret_service_unavailable().
    key_custody::Custody custody = key_custody::snapshot(vault.dir_);
    vault.secret_service_unavailable_ = !custody.secret_service_usable;

    const auto read_sealed = files::read(vault.file_);
    if (!read_sealed) {
        return std::unexpected(fmt::format("credential vault cannot be read: {}", read_sealed.error()));
    }
    const auto& sealed = *read_sealed;
    // A failed read already returned above, so only a successful read that found no file reaches
    // this branch; a damaged or unreadable file is never taken for a new, empty vault.
    if (!sealed) {
        // No vault yet: the key it will be sealed with, if there is one already.
        if (custody.secret_service_key) {
            // The Secret Service key is preferred; when neither place holds a key, key_ stays
            // empty and save() creates one.
            vault.key_ = std::move(*custody.secret_service_key);
        } else if (local) {
            vault.key_ = std::move(*local);
        }
        return vault;
    }

    const std::string& text = *sealed;
    const auto damaged = [&](std::string_view why) {
        return std::unexpected(fmt::format("credential vault {} is damaged: {}", shown, why));
    };
    // looks_like_vault() must pass before format_of() and sealed_with(), which read header bytes
    // at fixed offsets without checking the length.
    if (!vault_format::looks_like_vault(text)) {
        return damaged("it is not a vault file");
    }
    if (const std::uint8_t format = vault_format::format_of(text); format != vault_format::format_version) {
        return std::unexpected(fmt::format("credential vault {} has format {}, which this version cannot read", shown,
                                           static_cast<int>(format)));
    }
    // The key that sealed the file, wherever it is kept.
    if (custody.secret_service_key && vault_format::sealed_with(text, *custody.secret_service_key)) {
        vault.key_ = std::move(*custody.secret_service_key);
    } else if (local && vault_format::sealed_with(text, *local)) {
        vault.key_ = std::move(*local);
    } else if (!custody.secret_service_key && !local) {
        // Neither place holds a key: the sentence says the Secret Service lacks it when the
        // service could be asked, and otherwise passes on custody.problem, e.g. "no session bus is
        // configured" in the tests.
        return std::unexpected(
            custody.secret_service_usable
                ? fmt::format("credential vault {} cannot be opened: its key is neither in the desktop Secret "
                              "Service nor in its key file {}",
                              shown, vault.key_file().string())
                : fmt::format("credential vault {} cannot be opened: its key file {} is missing and the desktop "
                              "Secret Service cannot be asked ({})",
                              shown, vault.key_file().string(), custody.problem));
    } else {
        // Some key exists but the header names another: the sentence lists each key that was
        // tried, e.g. only the key file path when the Secret Service holds none, or both joined by
        // " or ".
        std::string kept;
        if (custody.secret_service_key) {
            kept = "the key in the desktop Secret Service";
        }
        if (local) {
            kept += (kept.empty() ? "" : " or ") + vault.key_file().string();
        }
        return std::unexpected(fmt::format("credential vault {} was sealed with another key than {}", shown, kept));
    }
    // A matching key id only says which key to try; unseal() still authenticates the whole file,
    // so altered contents under the right header end as "damaged".
    auto entries = vault_format::unseal(text, vault.key_, secrets);
    if (!entries) {
        return damaged(entries.error());
    }
    vault.entries_ = std::move(*entries);
    return vault;
}

const SecretString* SecretVault::get(std::string_view id) const
{
    // A vault opened by open_ids_in() holds only empty secrets, so it answers none rather than an
    // empty secret.
    if (ids_only_) {
        return nullptr;
    }
    const auto found = entries_.find(id);
    return found == entries_.end() ? nullptr : &found->second;
}

void SecretVault::put(std::string id, SecretString secret)
{
    // Only memory changes here; the file changes at the next save().
    entries_.insert_or_assign(std::move(id), std::move(secret));
}

std::optional<SecretString> SecretVault::take(std::string_view id)
{
    const auto found = entries_.find(id);
    if (found == entries_.end()) {
        return std::nullopt;
    }
    // The secret is moved out before erase(), so its block goes to the caller instead of being
    // released with the map entry.
    SecretString secret = std::move(found->second);
    entries_.erase(found);
    return secret;
}

std::vector<std::string> SecretVault::ids() const
{
    // entries_ is a std::map, so the ids come out sorted, e.g. "dav-1" before "mail-1".
    std::vector<std::string> out;
    out.reserve(entries_.size());
    for (const auto& [id, secret] : entries_) {
        out.push_back(id);
    }
    return out;
}

std::filesystem::path SecretVault::key_file() const { return local_key::file_in(dir_); }

std::expected<void, std::string> SecretVault::save()
{
    const std::string shown = file_.string();
    if (ids_only_) {
        // Its secrets were never read: saving would write them over as empty.
        return std::unexpected(
            fmt::format("could not save the credential vault {}: it was opened without its secrets", shown));
    }
    if (!sodium_ready()) {
        return std::unexpected(fmt::format("could not save the credential vault {}: libsodium is unavailable", shown));
    }
    bool new_key = false;
    // key_ is empty only when open_with() found neither a vault file nor a key, so no existing
    // file depends on a key made here.
    if (key_.empty()) {
        // The first key is made in the owner-only file and handed to the Secret Service afterwards (when it is
        // usable), so that saving never waits on the service.
        auto key = local_key::create(key_file());
        if (!key) {
            return std::unexpected(fmt::format("could not save the credential vault {}: {}", shown, key.error()));
        }
        key_ = std::move(*key);
        new_key = true;
    }

    const std::string sealed = vault_format::seal(entries_, key_);

    // When the write fails, save() returns here, before any new key is handed to the Secret
    // Service.
    if (auto ok = files::write_private(file_, sealed); !ok) {
        return std::unexpected(fmt::format("could not save the credential vault: {}", ok.error()));
    }
    if (new_key) {
        key_custody::adopt_local_key(dir_);
    }
    return {};
}

}  // namespace account_registry
