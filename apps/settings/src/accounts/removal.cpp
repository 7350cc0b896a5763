/*
 * Removes one account of a given kind as a journaled change. Under the account change lock it
 * records the store and statuses in the mutation journal, then removes the credential from the
 * vault, the record from the store and the entry from the statuses, in that order. When a later
 * step fails, it writes the earlier steps' snapshots back and clears the journal only if that
 * write-back succeeded.
 */
#include "accounts/removal.hpp"

#include "vorn_try/vorn_try.hpp"

#include <fmt/format.h>

#include <optional>

namespace settings::accounts {

std::expected<void, std::string> remove_account(const AccountPaths& paths, AccountKind kind, std::string_view id)
{
    // Held until return, so every step below, including the rollbacks and the commit, runs while
    // no other change can begin.
    VORN_TRY(const auto one_change, AccountChangeLock::take(paths));
    auto store = paths.try_load_store();
    if (!store) {
        return std::unexpected(fmt::format("could not read account store: {}", store.error()));
    }
    // An id that now names a different kind is refused before anything changes; an id missing from
    // the store goes on, so a leftover credential or status is still removed.
    if (const Account* account = store->get(id); account != nullptr && account->type_id != account_type_id(kind)) {
        return std::unexpected(std::string("account type changed before removal; refresh Settings and try again"));
    }
    auto statuses = paths.try_load_statuses();
    if (!statuses) {
        return std::unexpected(fmt::format("could not read account sync status: {}", statuses.error()));
    }
    // The journal records the same snapshots that the rollbacks below write back.
    if (auto begun = paths.begin_mutation(*store, *statuses); !begun) {
        return begun;
    }

    auto vault = paths.open_vault();
    if (!vault) {
        // Nothing was changed: the journal can go, and a vault that cannot be opened is never written over.
        (void)paths.clear_mutation();
        return std::unexpected(fmt::format("could not open credential vault: {}", vault.error()));
    }
    // The secret is kept so a later failure can put it back; without a credential there is nothing
    // to save or restore.
    std::optional<account_registry::SecretString> remembered = vault->take(id);
    const bool credential_removed = remembered.has_value();
    if (credential_removed) {
        // On failure the store and statuses are still untouched, so clearing the journal is the
        // only cleanup.
        if (auto saved = save_vault(*vault); !saved) {
            (void)paths.clear_mutation();
            return std::unexpected(fmt::format("could not remove saved credential: {}", saved.error()));
        }
    }

    AccountStore changed_store = *store;
    changed_store.remove(id);
    // First rollback point: only the credential has changed, so only it is put back.
    if (auto saved = paths.save_store(changed_store); !saved) {
        std::optional<std::string> rollback_error;
        if (credential_removed) {
            if (auto restored = put_back_credential(paths, id, remembered); !restored) {
                rollback_error = restored.error();
            }
        }
        std::string message = fmt::format("could not remove account metadata: {}", saved.error());
        if (rollback_error) {
            // The journal stays: the next start (or change) puts the credential back.
            return std::unexpected(fmt::format("{}; rollback also failed: {}", message, *rollback_error));
        }
        (void)paths.clear_mutation();
        return std::unexpected(std::move(message));
    }

    AccountSyncStatusStore changed_statuses = *statuses;
    changed_statuses.remove(id);
    // Second rollback point: the store is written back from its snapshot and the credential
    // restored, with each failure kept separately so the message can name both.
    if (auto saved = paths.save_statuses(changed_statuses); !saved) {
        std::optional<std::string> store_error;
        std::optional<std::string> vault_error;
        if (auto restored = paths.save_store(*store); !restored) {
            store_error = restored.error();
        }
        if (credential_removed) {
            if (auto restored = put_back_credential(paths, id, remembered); !restored) {
                vault_error = restored.error();
            }
        }
        std::string message = fmt::format("could not remove account sync status: {}", saved.error());
        // Any rollback failure returns without clearing the journal, which leaves the snapshots
        // for a later recovery.
        if (store_error && vault_error) {
            return std::unexpected(
                fmt::format("{}; rollback also failed: {}; {}", message, *store_error, *vault_error));
        }
        if (store_error || vault_error) {
            return std::unexpected(
                fmt::format("{}; rollback also failed: {}", message, store_error ? *store_error : *vault_error));
        }
        (void)paths.clear_mutation();
        return std::unexpected(std::move(message));
    }

    // Removes the journal; if that fails, the journal's state is put back and the removal is
    // reported as rolled back.
    return commit_account_mutation(paths, "account removal");
}

}  // namespace settings::accounts
