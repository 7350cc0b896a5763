#pragma once
// The External Accounts page without its widgets: the accounts by kind with their sync statuses, the add/edit form
// with its validation, the connection check before anything is saved, the journaled save, the credential form that
// replaces a saved password, and the removal with its confirmation. The view (AccountsPane) wraps one model, binds
// its text inputs to the model's cells, builds its cards from the state below and accounts_texts.hpp, and calls
// sync() on every sync of the page.
//
// One sync works, in this order: the application's next form command (operations/account_commands.hpp), the "Add
// account" buttons, the first pressed "Edit", the form's cancel and submit, the form check's poll (and the save on
// success), the "Sign in again" buttons, the credential form's cancel and submit, its check's poll, the removal's
// cancel and confirm, and the "Remove" buttons. A button press is its control id set to true in the page document
// (accounts_texts.hpp, controls); the sync reads it and writes false back.
//
// A sync costs the same however many accounts there are: the rows of each kind are made once per reading
// (rows()), and the rows' buttons are looked for in the page document only when it changed since the last sync.
//
// What the page says of one account (its check or removal under way, a check that could not start, how the last
// check or removal ended) is the account's row note in the command cell, shared with the application: the page
// puts its own removals there too, and takes a note off once what it said no longer holds (the account removed,
// saved again, or given a new password). A failure of the account files is said in the words of the save, the removal
// or the credential's replacement, quoting what the vault, the stores or the file writer said on one line
// (cmd_runner::error_line).
//
// Nothing that reads or writes the account files runs on the UI thread: the accounts, their statuses and the ids of
// the saved credentials are read on workers (until the first reading is in, loaded() is false and the page says
// "Loading…"), and so is the draft a submitted form makes (it reads the store and, for an edit, the vault): each
// answers through a channel the sync looks at without waiting. The save of a checked account, the replacement of a
// credential and a confirmed removal (they change the stores under their lock, waiting for another program's change)
// run on the page's serial executors and answer through its inbox (page_workers/serial_changes.hpp). The page wakes
// when any of them answers. A connection check runs the account probe on a worker thread of its own
// (operations::AccountCheck) with a 10-second deadline on the model's clock; a check nobody waits for any more (the
// form closed, the page went) is stopped. A form opened while a submitted one is on its way (an "Edit" pressed during
// the check) takes that form's place without stopping its submission: the end of a save closes only the form it
// saved, a failure is said on the row of the account that form edited (beside its kind's "Add account" for a new
// one), and the new form's own submit is checked once the one before it has ended. The account stays listed until its removal has ended. Passwords are typed
// into locked buffers (vorn_ui::LockedText) and kept only in wiping memory; the page keeps the ids that have a saved
// credential, never the decrypted vault. The vault is opened only once its key's custody is settled: until then an
// action that needs it says so instead of waiting for the Secret Service.
//
//   AccountsModel model({.paths = paths, .commands = app.account_state(), .probe = app.account_probe()});
//   model.sync(doc);                                 // in the page's sync
//   if (model.take_structure_dirty()) rebuild();     // the view's cards follow the state

#include "accounts/checked_save.hpp"
#include "accounts/drafts.hpp"
#include "accounts/lists.hpp"
#include "accounts/paths.hpp"
#include "accounts/probe.hpp"
#include "accounts/records.hpp"
#include "operations/account_check.hpp"
#include "operations/account_commands.hpp"
#include "page_workers/one_shot.hpp"
#include "page_workers/serial_changes.hpp"
#include "panes/accounts/accounts_texts.hpp"

#include "account_registry/secret.hpp"
#include "vorn_ui/locked_text.hpp"
#include "vorn_ui/state.hpp"

#include <chrono>
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace page_doc {
class Document;
}

namespace settings::panes::accounts {

using settings::accounts::AccountKind;

// The sentences of the page (besides those of the drafts, the save, the removal and the probe).
namespace sentences {
inline constexpr std::string_view checking_account = "Checking the account before saving…";
inline constexpr std::string_view checking_credential = "Checking the replacement credential…";
inline constexpr std::string_view saving_account = "Saving the account…";
inline constexpr std::string_view saving_credential = "Saving the replacement credential…";
inline constexpr std::string_view account_check_stopped = "account check stopped unexpectedly";
inline constexpr std::string_view credential_check_stopped = "credential check stopped unexpectedly";
inline constexpr std::string_view account_check_no_draft = "account check result had no pending draft";
inline constexpr std::string_view credential_check_no_draft = "credential check result had no pending draft";
inline constexpr std::string_view enter_password = "enter a password or app password";
inline constexpr std::string_view no_longer_exists = "account no longer exists";
inline constexpr std::string_view check_cancelled = "connection check cancelled";
// Answers to application commands the page could not act on.
inline constexpr std::string_view no_form_open = "no account form is open";
inline constexpr std::string_view no_credential_form_open = "no credential form is open";
inline constexpr std::string_view form_closed = "the account form was closed before the account was saved";
inline constexpr std::string_view credential_form_closed =
    "the credential form was closed before the credential was replaced";
inline constexpr std::string_view page_closed = "the page was closed before the operation finished";
}  // namespace sentences

struct AccountsModelOptions {
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    settings::accounts::AccountPaths paths;
    // The accounts to show as given (no loading, no legacy import; the statuses start empty); none: loaded.
    std::optional<settings::accounts::AccountLists> lists;
    // The page starts with the add form of this kind open.
    std::optional<AccountKind> add_form;
    // The application's command cell; none: the page's own (nobody sends to it).
    std::optional<operations::AccountCommandCell> commands;
    // The connection check; none: the network probe (account_probe::default_account_probe()).
    std::shared_ptr<const settings::accounts::AccountProbe> probe;
    // steady_clock::now when empty (the checks' deadlines are measured on it).
    Clock clock;
    std::chrono::milliseconds check_deadline{std::chrono::seconds(10)};
    // Starts the workers that read and change the account files; none: a worker thread of its own for each
    // (page_workers::start_detached_thread).
    page_workers::StartThread start_thread;
};

class AccountsModel {
public:
    // Loads the accounts (with the one-time legacy import), the statuses and the ids of the saved credentials.
    explicit AccountsModel(AccountsModelOptions options);
    // Answers the commands it still owed ("the page was closed before the operation finished"), stops its checks
    // and wipes the password cells.
    ~AccountsModel();
    AccountsModel(const AccountsModel&) = delete;
    AccountsModel& operator=(const AccountsModel&) = delete;

    // ---- what the view calls
    void sync(page_doc::Document& doc);
    // While a check runs, the vault is opening or commands wait: the toolkit keeps calling sync().
    [[nodiscard]] bool needs_idle_sync() const;
    // Whether the cards must be rebuilt (cleared by the call).
    bool take_structure_dirty();

    // Reads the accounts, the statuses and the saved credential ids again (on a worker).
    void reload();
    // Empties the display name, email, user name, server URL and password cells.
    void clear_form_fields();
    // Opens the edit form of a listed account with its stored settings (never its password); false when the id is
    // not listed.
    bool open_account_for_edit(std::string_view id);
    // Opens the add form of a kind (the inputs emptied).
    void open_add_form(AccountKind kind);
    // Escape in the add/edit form, the credential form or the removal question: at the next sync, as its Cancel.
    void request_cancel_form() { cancel_form_ = true; }
    void request_cancel_reauthentication() { cancel_reauth_ = true; }
    void request_cancel_removal() { cancel_removal_ = true; }

    // ---- the state the view shows
    // Whether the first reading of the accounts has come in (until then the lists are empty and unknown).
    [[nodiscard]] bool loaded() const { return loaded_; }
    [[nodiscard]] const settings::accounts::AccountLists& accounts() const { return accounts_; }
    // The rows of one kind as the page lists them (made once per reading).
    [[nodiscard]] const std::vector<AccountSummary>& rows(AccountKind kind) const
    {
        return rows_.at(static_cast<std::size_t>(kind));
    }
    // The listed row of an account (null when it is not listed).
    [[nodiscard]] const AccountSummary* row(std::string_view id) const;
    // Grows whenever the listed rows may have changed (a reading came in).
    [[nodiscard]] std::uint64_t rows_version() const { return rows_version_; }
    // The store as last read (the accounts the section publishes are made from it).
    [[nodiscard]] const settings::accounts::AccountStore& store() const { return store_; }
    [[nodiscard]] const settings::accounts::AccountSyncStatusStore& statuses() const { return statuses_; }
    // The account store could not be read (the lists are then empty): why.
    [[nodiscard]] const std::optional<std::string>& store_error() const { return store_error_; }
    // The vault could not be opened: why (the saved credentials are then unknown).
    [[nodiscard]] const std::optional<std::string>& vault_error() const { return vault_error_; }
    // The desktop Secret Service was not usable, so the vault key is the owner-only local file (the page's caption).
    [[nodiscard]] bool secret_service_unavailable() const { return secret_service_unavailable_; }
    // The vault's key custody is still being found: the saved credentials are not known yet.
    [[nodiscard]] bool vault_opening() const { return vault_opening_; }
    [[nodiscard]] bool has_credential(std::string_view id) const { return credential_ids_.contains(id); }

    [[nodiscard]] std::optional<AccountKind> form_kind() const { return form_kind_; }
    [[nodiscard]] const std::optional<std::string>& editing_id() const { return editing_id_; }
    [[nodiscard]] const std::optional<std::string>& form_status() const { return form_status_; }
    // How the submission of a new account of this kind failed after another form had taken its form's place
    // ("Could not save: …", said beside the kind's "Add account"); none once an add form of the kind opens again.
    [[nodiscard]] const std::optional<std::string>& add_failure(AccountKind kind) const
    {
        return add_failures_.at(static_cast<std::size_t>(kind));
    }
    // Whether the submitted form is on its way: its draft, its check or its save runs.
    [[nodiscard]] bool form_check_pending() const
    {
        return drafting_ != nullptr || pending_form_check_.has_value() || saves_.busy();
    }

    [[nodiscard]] const std::optional<std::string>& reauth_target() const { return reauth_target_; }
    [[nodiscard]] const std::optional<std::string>& reauth_status() const { return reauth_status_; }
    // Whether the submitted credential is on its way: its check or its save runs.
    [[nodiscard]] bool reauth_check_pending() const
    {
        return pending_reauth_check_.has_value() || replacements_.busy();
    }

    // The account whose removal waits for confirmation.
    [[nodiscard]] const std::optional<std::pair<AccountKind, std::string>>& pending_removal() const
    {
        return pending_removal_;
    }
    // The last removal failed: its sentence (the account's row says it).
    [[nodiscard]] const std::optional<std::string>& removal_error() const { return removal_error_; }
    // The account whose confirmed removal runs on its worker.
    [[nodiscard]] std::optional<std::string> removing() const;
    [[nodiscard]] const std::vector<std::string>& removed_ids() const { return removed_ids_; }

    // The cells the view's text inputs are bound to.
    [[nodiscard]] const vorn_ui::LocalState<std::string>& display_name_cell() const { return display_name_; }
    [[nodiscard]] const vorn_ui::LocalState<std::string>& email_cell() const { return email_; }
    [[nodiscard]] const vorn_ui::LocalState<std::string>& username_cell() const { return username_; }
    [[nodiscard]] const vorn_ui::LocalState<std::string>& server_url_cell() const { return server_url_; }
    [[nodiscard]] const vorn_ui::SharedLockedText& password_cell() const { return password_; }
    [[nodiscard]] const vorn_ui::SharedLockedText& new_password_cell() const { return new_password_; }
    [[nodiscard]] const operations::AccountCommandCell& commands() const { return commands_; }

private:
    struct CredentialDraft {
        std::string id;
        account_registry::SecretString secret;
    };
    using Outcome = operations::AccountCommandOutcome;

    // What one reading of the account files found.
    struct Reading {
        settings::accounts::AccountLists lists;
        settings::accounts::AccountStore store;
        settings::accounts::AccountSyncStatusStore statuses;
        std::optional<std::string> store_error;
    };
    struct Credentials {
        std::set<std::string, std::less<>> ids;
        std::optional<std::string> error;
        bool secret_service_unavailable = false;
    };
    template <class T>
    using ChannelHandle = std::shared_ptr<page_workers::Channel<T>>;
    using Done = std::expected<void, std::string>;

    [[nodiscard]] std::chrono::steady_clock::time_point now() const;
    // Starts `work` on a worker; the reason when none could start.
    template <class T, class Work>
    [[nodiscard]] std::expected<ChannelHandle<T>, std::string> start(std::string_view name, Work work);
    void start_reading();
    void take_reading();
    // The lists shown from now on, and their rows.
    void set_lists(settings::accounts::AccountLists lists);
    // Acts on the buttons the document holds pressed: "Add account", "Edit", "Sign in again", the forms' and the
    // question's buttons, "Remove" (the steps of one sync, in their order).
    void take_add_presses(page_doc::Document& doc);
    // Whether an "Edit" was pressed (another one may wait).
    bool take_edit_press(page_doc::Document& doc);
    void take_reauth_presses(page_doc::Document& doc);
    void take_removal_presses(page_doc::Document& doc);
    // An account was saved or removed: the application and the page read the accounts again.
    void accounts_written();
    // A failed removal: its sentence, also on the account's row.
    void removal_failed(std::string_view id, std::string sentence);
    void load_credentials();
    void take_credentials();
    void take_draft();
    void take_save();
    void take_replacement();
    void apply_command(const operations::AccountCommandRequest& request);
    void open_reauthentication(std::string id);
    // A form opens in place of the one shown (whose submission, under way, goes on).
    void form_opened();
    // Whether the submission under way is the one of the form shown.
    [[nodiscard]] bool submitting_shown_form() const;
    void close_form();
    void cancel_form();
    void submit_form();
    // The submit of the form shown that waited for the submission of a form it replaced: dropped (its commands
    // answered that the form closed), or carried out now that that one has ended.
    void drop_held_submit();
    void submit_held_form();
    // The submission ended without saving: its sentence to its commands and in its form, or, when another form took
    // that one's place, on the row of the account it edited or beside its kind's "Add account".
    void submission_failed(std::string sentence);
    void poll_form_check();
    void cancel_reauthentication();
    void submit_reauthentication();
    void poll_reauth_check();
    void confirm_removal();
    // Takes the answer of the removal's worker once it has ended.
    void take_removal();
    void stop_form_check(std::string_view status);
    void stop_reauth_check(std::string_view status);
    void answer(std::optional<std::uint64_t>& serial, const Outcome& outcome);
    void answer_all(std::vector<std::uint64_t>& serials, const Outcome& outcome);
    // The answer of a running check, which it then drops: the probe's result, its failure, or "connection check
    // cancelled" when the application gave up on a command waiting for it; none while it runs.
    [[nodiscard]] std::optional<operations::CheckResultText> take_check_result(
        std::optional<operations::AccountCheck>& check, const std::vector<std::uint64_t>& waiters,
        std::string_view disconnected) const;

    settings::accounts::AccountPaths paths_;
    std::shared_ptr<const settings::accounts::AccountProbe> probe_;
    AccountsModelOptions::Clock clock_;
    std::chrono::milliseconds check_deadline_;

    bool loaded_ = false;
    ChannelHandle<Reading> reading_;
    bool read_again_ = false;  // asked for while a reading ran
    settings::accounts::AccountLists accounts_;
    std::array<std::vector<AccountSummary>, settings::accounts::all_account_kinds.size()> rows_;
    std::map<std::string, std::pair<AccountKind, std::size_t>, std::less<>> row_at_;  // by account id
    std::uint64_t rows_version_ = 0;
    // The document as the buttons were last looked for in it (its revision after the sync's own writes) and the
    // rows then: nothing was pressed while both are the same.
    const page_doc::Document* scanned_doc_ = nullptr;
    std::uint64_t scanned_revision_ = 0;
    std::uint64_t scanned_rows_ = 0;
    std::uint64_t accounts_changes_seen_ = 0;  // the command cell's accounts_changes() as last followed
    settings::accounts::AccountStore store_;  // as last read: the edit form's settings, the credential form's account
    settings::accounts::AccountSyncStatusStore statuses_;
    std::optional<std::string> store_error_;
    ChannelHandle<Credentials> reading_vault_;
    bool read_vault_again_ = false;
    std::set<std::string, std::less<>> credential_ids_;
    std::optional<std::string> vault_error_;
    bool secret_service_unavailable_ = false;
    bool vault_opening_ = false;
    std::vector<std::string> removed_ids_;

    // The submitted form on its way (its draft, check or save): which form it was, and what it adds or edits.
    struct Submission {
        std::uint64_t form = 0;
        AccountKind kind = AccountKind::Mail;
        std::optional<std::string> editing_id;
    };

    std::optional<AccountKind> form_kind_;
    std::optional<std::string> editing_id_;
    std::optional<std::string> form_status_;
    std::uint64_t form_opened_ = 0;  // grows with every form opened: the form shown
    std::optional<Submission> submission_;
    bool submit_held_ = false;  // the form shown was submitted while the submission of the one it replaced ran
    std::vector<std::uint64_t> held_submit_waiters_;  // commands answered when the held submit ends
    std::array<std::optional<std::string>, settings::accounts::all_account_kinds.size()> add_failures_;
    ChannelHandle<std::expected<settings::accounts::AccountDraft, std::string>> drafting_;
    std::shared_ptr<settings::accounts::CheckedForm> drafting_form_;  // the submitted form, while its draft is made
    std::optional<operations::AccountCheck> pending_form_check_;
    std::optional<settings::accounts::CheckedForm> pending_form_draft_;
    std::string saving_id_;  // the account the running save stores
    bool close_after_save_ = false;  // the form was cancelled while its save ran
    std::vector<std::uint64_t> form_waiters_;  // commands answered when the form's submit ends

    std::optional<std::string> reauth_target_;
    std::optional<std::string> reauth_status_;
    std::optional<operations::AccountCheck> pending_reauth_check_;
    std::optional<CredentialDraft> pending_reauth_draft_;
    bool close_after_replacement_ = false;  // the credential form was cancelled while its save ran
    std::string replacing_id_;
    std::vector<std::uint64_t> reauth_waiters_;

    std::optional<std::pair<AccountKind, std::string>> pending_removal_;
    std::optional<std::string> removal_error_;
    // The account a confirmed removal removes, while it runs.
    std::optional<std::string> removing_;
    page_workers::StartThread start_thread_;
    vorn_ui::WakeHandle wake_ = vorn_ui::WakeHandle::create();
    // The changes of the account files, on the page's serial executors (one of each at a time: the page offers no
    // second while one runs): a checked form's save, a credential's replacement and a removal.
    page_workers::SerialChanges<Done> saves_{start_thread_, "vorn-account-sv", wake_};
    page_workers::SerialChanges<Done> replacements_{start_thread_, "vorn-account-cr", wake_};
    page_workers::SerialChanges<Done> removals_{start_thread_, "vorn-account-rm", wake_};

    vorn_ui::LocalState<std::string> display_name_{std::string()};
    vorn_ui::LocalState<std::string> email_{std::string()};
    vorn_ui::LocalState<std::string> username_{std::string()};
    vorn_ui::LocalState<std::string> server_url_{std::string()};
    vorn_ui::SharedLockedText password_ = vorn_ui::LockedText::create();
    vorn_ui::SharedLockedText new_password_ = vorn_ui::LockedText::create();

    operations::AccountCommandCell commands_;
    std::shared_ptr<const void> reader_;
    // Set by commands, consumed by the steps of the same sync, with the serial to answer.
    bool submit_form_ = false;
    bool cancel_form_ = false;
    bool submit_reauth_ = false;
    bool cancel_reauth_ = false;
    bool cancel_removal_ = false;  // Escape in the removal question
    std::optional<std::uint64_t> submit_form_serial_;
    std::optional<std::uint64_t> cancel_form_serial_;
    std::optional<std::uint64_t> submit_reauth_serial_;
    std::optional<std::uint64_t> cancel_reauth_serial_;

    bool structure_dirty_ = true;
};

}  // namespace settings::panes::accounts
