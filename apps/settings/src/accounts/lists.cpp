/*
 * Builds the External Accounts lists from the account registry's store, and runs a one-time import
 * of the legacy WebDAV and Nextcloud lists into that store. load_store_with_legacy_import is the
 * entry point: it tries the change lock without waiting, settles an interrupted journal only when
 * it got the lock, then loads the store. It imports only while holding that lock and only while
 * the marker file is absent. Legacy records are merged by id, the store is saved if it grew, and
 * the marker is then written. The lists are always built from the in-memory store, imported
 * accounts included.
 */
#include "accounts/lists.hpp"

#include "account_registry/registry.hpp"
#include "vorn_log/log.hpp"

#include <algorithm>

#include <sys/stat.h>

namespace settings::accounts {
namespace {

// Only the marker's existence is checked (by stat), never its text, so deleting it makes the next
// load import again.
constexpr std::string_view import_marker_name = "legacy-settings-import-v1";
constexpr std::string_view import_marker_text = "imported\n";

// A legacy list; the empty store (version 0) when the path cannot be formed or the file is missing, unreadable or
// not a valid list.
template <class Store>
Store read_legacy_list(const std::optional<std::filesystem::path>& path)
{
    if (!path) {
        return {};
    }
    const auto text = account_registry::files::read(*path);
    if (!text) {
        return {};
    }
    const auto& content = *text;
    if (!content) {
        return {};
    }
    auto store = decode_record<Store>(*content);
    return store ? std::move(*store) : Store{};
}

// Returns the member only when config is an object and the member is a string: {"server_url": 42}
// or a config that is an array both give "".
std::string text_member(const Json& config, const char* name)
{
    if (config.is_object()) {
        const auto found = config.find(name);
        if (found != config.end() && found->is_string()) {
            return found->get<std::string>();
        }
    }
    return {};
}

}  // namespace

bool AccountLists::is_empty() const
{
    return mail.rows.empty() && caldav.accounts.empty() && webdav.accounts.empty() && nextcloud.accounts.empty();
}

// Each kind keeps the order of store.list for its type id; mail, WebDAV and Nextcloud accounts
// whose config does not decode are left out, while CalDAV accounts are always listed.
AccountLists account_lists_from_store(const AccountStore& store)
{
    AccountLists lists;
    for (const Account* account : store.list(account_type_id(AccountKind::Mail))) {
        if (auto config = decode_config_value<AccountConfig>(account->config)) {
            lists.mail.rows.push_back(
                MailAccountRow{.id = account->id, .config = std::move(*config), .dirty = false, .tint = account->tint});
        }
    }
    // The active index is looked up among the rows that decoded; for example, with rows "mail-1",
    // "mail-2" and active "mail-2", active becomes 1, and an active id whose config failed to
    // decode falls back to 0.
    if (const auto active = store.active_id(account_type_id(AccountKind::Mail))) {
        const auto found = std::ranges::find(lists.mail.rows, *active, &MailAccountRow::id);
        lists.mail.active =
            found == lists.mail.rows.end() ? 0 : static_cast<std::size_t>(found - lists.mail.rows.begin());
    }
    for (const Account* account : store.list(account_type_id(AccountKind::CalDav))) {
        lists.caldav.accounts.push_back(DavAccount{.id = account->id,
                                                   .label = account->display_name,
                                                   .base_url = text_member(account->config, "server_url"),
                                                   .username = text_member(account->config, "username"),
                                                   .enabled = account->enabled,
                                                   .tint = account->tint});
    }
    for (const Account* account : store.list(account_type_id(AccountKind::WebDav))) {
        // The account's own id, display name, enabled flag and tint replace whatever the stored
        // config record holds for those fields.
        if (auto record = decode_config_value<DavAccount>(account->config)) {
            record->id = account->id;
            record->label = account->display_name;
            record->enabled = account->enabled;
            record->tint = account->tint;
            lists.webdav.accounts.push_back(std::move(*record));
        }
    }
    for (const Account* account : store.list(account_type_id(AccountKind::Nextcloud))) {
        if (auto record = decode_config_value<NextcloudAccount>(account->config)) {
            record->id = account->id;
            record->label = account->display_name;
            record->enabled = account->enabled;
            record->tint = account->tint;
            lists.nextcloud.accounts.push_back(std::move(*record));
        }
    }
    return lists;
}

// Existing accounts are never overwritten: a legacy record is skipped when store.get finds its id,
// so an account edited after a first import keeps its registry values.
bool merge_legacy_account(AccountStore& store, const DavStore& webdav, const NextcloudStore& nextcloud)
{
    const std::size_t before = store.accounts.size();
    const auto add = [&](const auto& record, AccountKind kind) {
        if (store.get(record.id) != nullptr) {
            return;
        }
        Account account(record.id, std::string(account_type_id(kind)));
        account.display_name = record.label;
        account.enabled = record.enabled;
        account.tint = record.tint;
        store_serialized_value(account, record);
        store.upsert(std::move(account));
    };
    for (const DavAccount& record : webdav.accounts) {
        add(record, AccountKind::WebDav);
    }
    for (const NextcloudAccount& record : nextcloud.accounts) {
        add(record, AccountKind::Nextcloud);
    }
    // Compares the account count with the count on entry, so the result says whether anything must
    // be saved.
    return store.accounts.size() != before;
}

AccountLists AccountPaths::load_store_with_legacy_import() const
{
    // While another change runs (a removal on its worker, another program's), its journal is no interrupted change and
    // the store is not written: the accounts are only read, and the import waits for the next load.
    const auto one_change = AccountChangeLock::take(*this, AccountChangeLock::Wait::None);
    // Without the lock the journal may belong to a change still running, so recovery is skipped,
    // and so is the import at the check below.
    if (one_change) {
        recover_interrupted_mutation();
    }

    // No configuration directory: no store can be read, so the lists are empty.
    const auto r = config_root();
    if (!r) {
        return account_lists_from_store({});
    }
    auto loaded = try_load_store();
    if (!loaded) {
        // Importing into a store that cannot be read would write a store of the imported accounts alone over it.
        VORN_WARN("account_store_load", "could not load the account store; the legacy import waits: {}",
                  loaded.error());
        return account_lists_from_store({});
    }
    AccountStore store = std::move(*loaded);

    const auto marker = account_registry::accounts_dir_in(*r) / import_marker_name;
    struct stat marker_stat{};
    // Any stat failure counts as "not imported yet"; the import also needs one_change, so it never
    // writes while another change holds the stores.
    if (one_change && ::stat(marker.c_str(), &marker_stat) != 0) {
        const auto webdav = read_legacy_list<DavStore>(config_file("files/accounts.json"));
        const auto nextcloud = read_legacy_list<NextcloudStore>(config_file("nextcloud/accounts.json"));
        // The marker is written even when nothing was merged, so empty or missing legacy lists end
        // the import for good; only a failed save leaves it unmarked.
        bool mark = true;
        if (merge_legacy_account(store, webdav, nextcloud)) {
            if (auto saved = save_store(store); !saved) {
                VORN_WARN("legacy_account_import", "could not persist imported legacy accounts: {}", saved.error());
                mark = false;  // the import runs again at the next load
            }
        }
        if (mark) {
            if (auto written = account_registry::files::write(marker, import_marker_text); !written) {
                VORN_WARN("legacy_account_import", "could not mark legacy account import complete: {}",
                          written.error());
            }
        }
    }
    // Built from the merged store even when saving failed, so the page shows the imported accounts
    // for this load.
    return account_lists_from_store(store);
}

}  // namespace settings::accounts
