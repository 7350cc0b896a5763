/*
 * Takes the account change lock, rebuilds the draft from the checked form, then brackets the vault
 * and store writes in one mutation journal. The vault is written first with the replaced
 * credential kept in memory. The store is written second, and when that fails the kept credential
 * is put back before the journal is cleared. update_credential takes the same lock but only checks
 * that the account is still in the store before writing the vault.
 */
#include "accounts/checked_save.hpp"

#include "text_utf8/text_utf8.hpp"
#include "vorn_log/log.hpp"
#include "vorn_try/vorn_try.hpp"

#include <fmt/format.h>

namespace settings::accounts {

DraftInputs CheckedForm::inputs() const
{
    // identity is a view into this form's email or username, so the returned inputs must not
    // outlive the form.
    return DraftInputs{.display_name = display_name,
                       .identity = kind == AccountKind::Mail ? std::string_view(email) : std::string_view(username),
                       .username = username,
                       .server_url = server_url,
                       .password = password.view()};
}

std::expected<void, std::string> save_checked_draft(const AccountPaths& paths, const CheckedForm& form)
{
    // one_change lives until the function returns, so the draft, the journal and both writes all
    // run under the lock.
    VORN_TRY(const auto one_change, AccountChangeLock::take(paths));
    VORN_TRY(auto draft, save_account_draft(paths, form.kind, form.editing_id, form.reserved_id, form.inputs()));
    const std::string id = draft.account.id;  // the account itself moves into the store below

    auto store = paths.try_load_store();
    if (!store) {
        return std::unexpected(fmt::format("could not read account store: {}", store.error()));
    }
    auto statuses = paths.try_load_statuses();
    if (!statuses) {
        return std::unexpected(fmt::format("could not read account sync status: {}", statuses.error()));
    }
    // From here on, every early return either clears the journal or leaves it for recovery.
    if (auto begun = paths.begin_mutation(*store, *statuses); !begun) {
        return begun;
    }

    // The credential first, remembering what it replaces; an edit with an empty password keeps the saved one.
    const bool credential_put = !text_utf8::trim_white_space(form.password.view()).empty();
    std::optional<account_registry::SecretString> remembered;
    if (credential_put) {
        auto vault = paths.open_vault();
        if (!vault) {
            (void)paths.clear_mutation();
            return std::unexpected(fmt::format("could not open credential vault: {}", vault.error()));
        }
        // take() removes the credential the id had and keeps it for the rollback below.
        remembered = vault->take(id);
        // A clone, so draft.secret stays intact.
        vault->put(id, draft.secret.clone());
        if (auto saved = save_vault(*vault); !saved) {
            (void)paths.clear_mutation();
            return std::unexpected(fmt::format("could not save credential: {}", saved.error()));
        }
    }

    // The store is changed on a copy, so *store keeps what was read.
    AccountStore changed = *store;
    changed.upsert(std::move(draft.account));
    auto saved = paths.save_store(changed);
    if (saved) {
        // The result is the commit's: the test case "journal not cleared" expects a failed clear
        // there to roll everything back.
        return commit_account_mutation(paths, "account save");
    }
    const std::string message = fmt::format("could not persist account: {}", saved.error());
    // The vault is put back only when it was written; an edit with a blank password never touched
    // it.
    if (credential_put) {
        if (auto restored = put_back_credential(paths, id, remembered); !restored) {
            // The journal stays: the next start (or change) puts the vault back as it was.
            return std::unexpected(fmt::format("{}; credential rollback also failed: {}", message, restored.error()));
        }
    }
    (void)paths.clear_mutation();
    VORN_WARN("account_store_save", "failed to persist account metadata: {}", saved.error());
    return std::unexpected(message);
}

std::expected<void, std::string> update_credential(const AccountPaths& paths, std::string_view id,
                                                   const account_registry::SecretString& secret)
{
    // No journal here: the vault write is the only change.
    VORN_TRY(const auto one_change, AccountChangeLock::take(paths));
    // The account may have been removed while its new credential was being checked: a credential is never kept
    // without its account.
    auto store = paths.try_load_store();
    if (!store) {
        return std::unexpected(fmt::format("could not read account store: {}", store.error()));
    }
    if (store->get(id) == nullptr) {
        return std::unexpected(std::string(draft_sentences::no_longer_exists));
    }
    auto vault = paths.open_vault();
    if (!vault) {
        return std::unexpected(fmt::format("could not open credential vault: {}", vault.error()));
    }
    // put() sets the credential under the id, replacing any credential it already had.
    vault->put(std::string(id), secret.clone());
    return save_vault(*vault);
}

}  // namespace settings::accounts
