#pragma once
// What the External Accounts page and the account operations say when reading or changing the account files
// failed.
//
// The account code's failures quote what lay below them: the credential vault's own words with the vault's path
// ("credential vault /home/ada/.config/vorn/vault/vault.enc is damaged: its contents do not authenticate"), the
// stores' and the file writer's with theirs, the system's reason ("Permission denied"). That text is for the log.
// A user is told, in one sentence without a path, which of their account files failed and how: the failure is
// logged whole and the sentence takes its place. A failure that quotes none of these (a form's sentence, "another
// change of your accounts is still being made; try again in a moment") is said as it is.
//
// Only failures of the account files go through here: a connection check's sentence names the server it asked and
// is said as it is.
//
//   form_status = settings::accounts::shown_failure(draft.error());
//   // "the credential vault's file is damaged" (and the vault's path and reason in the log)

#include <string>
#include <string_view>

namespace settings::accounts {

// The sentences said in place of what the vault, the stores and the file writer said.
namespace failure_sentences {
inline constexpr std::string_view vault_unreadable = "the credential vault's file cannot be read";
inline constexpr std::string_view vault_damaged = "the credential vault's file is damaged";
inline constexpr std::string_view vault_newer = "the credential vault was saved by a newer version of Settings";
inline constexpr std::string_view vault_key_missing = "the key that opens the credential vault is missing";
inline constexpr std::string_view vault_other_key =
    "the credential vault is locked with a key this computer no longer has";
inline constexpr std::string_view vault_key_unreadable = "the key file of the credential vault cannot be read";
inline constexpr std::string_view vault_no_encryption = "the encryption the credential vault needs is not available";
inline constexpr std::string_view vault_not_saved = "the credential vault could not be saved";
inline constexpr std::string_view store_unreadable = "the account list cannot be read";
inline constexpr std::string_view store_damaged = "the account list is damaged";
inline constexpr std::string_view statuses_unreadable = "the accounts' sync status cannot be read";
inline constexpr std::string_view statuses_damaged = "the accounts' sync status is damaged";
inline constexpr std::string_view files_unreadable = "your account files cannot be read";
inline constexpr std::string_view files_not_saved = "your account files could not be saved";
}  // namespace failure_sentences

// The sentence to say for a failure of the account files: the failure itself when it quotes nothing of the files
// below it, else one of failure_sentences, with the failure logged whole.
[[nodiscard]] std::string shown_failure(std::string_view failure);

}  // namespace settings::accounts
