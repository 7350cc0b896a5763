#include "panes/accounts/accounts_model.hpp"

#include "panes/accounts/accounts_texts.hpp"

#include "account_probe/network_probe.hpp"
#include "accounts/drafts.hpp"
#include "accounts/removal.hpp"

#include "page_doc/page_doc.hpp"
#include "text_utf8/text_utf8.hpp"
#include "vorn_log/log.hpp"

#include <algorithm>
#include <deque>
#include <iterator>
#include <string_view>
#include "vorn_visit/overloaded.hpp"

namespace settings::panes::accounts {
namespace {

using operations::AccountCheck;
using operations::AccountCommandOutcome;
using operations::AccountPaneCommand;
using settings::accounts::all_account_kinds;

const AccountCommandOutcome done{std::string()};

AccountCommandOutcome failed(std::string_view sentence) { return std::unexpected(std::string(sentence)); }

// What a change of the account files that did not run answers: "{what}: {why}" when no worker could start for it,
// else that it ended without an answer.
std::expected<void, std::string> unrun_change(std::string_view what, std::string_view why)
{
    if (why == page_workers::no_worker_thread_text) {
        return std::unexpected(fmt::format("{}: {}", what, why));
    }
    return std::unexpected(fmt::format("{}: {}", what, page_workers::ended_without_answer_text));
}

// A pressed button: its key holds true. The key is written back to false before the press is acted on.
bool take_press(page_doc::Document& doc, std::string_view key)
{
    if (page_doc::doc_bool(doc, key) != true) {
        return false;
    }
    doc.put_bool(key, false);
    return true;
}

using vorn_visit::Overloaded;

}  // namespace

AccountsModel::AccountsModel(AccountsModelOptions options)
    : paths_(std::move(options.paths)),
      probe_(options.probe ? std::move(options.probe) : account_probe::default_account_probe()),
      clock_(std::move(options.clock)),
      check_deadline_(options.check_deadline),
      start_thread_(options.start_thread ? std::move(options.start_thread)
                                         : page_workers::StartThread(page_workers::start_detached_thread)),
      commands_(options.commands.value_or(operations::AccountCommandCell())),
      reader_(commands_.attach())
{
    accounts_changes_seen_ = commands_.accounts_changes();
    if (options.lists) {
        set_lists(std::move(*options.lists));
        loaded_ = true;
    } else {
        start_reading();
    }
    // The vault key's custody is found on a worker; the credentials are read once it is settled.
    paths_.prepare_vault();
    load_credentials();
    if (options.add_form) {
        open_add_form(*options.add_form);
    }
}

AccountsModel::~AccountsModel()
{
    answer(submit_form_serial_, failed(sentences::page_closed));
    answer(cancel_form_serial_, failed(sentences::page_closed));
    answer(submit_reauth_serial_, failed(sentences::page_closed));
    answer(cancel_reauth_serial_, failed(sentences::page_closed));
    answer_all(form_waiters_, failed(sentences::page_closed));
    answer_all(held_submit_waiters_, failed(sentences::page_closed));
    answer_all(reauth_waiters_, failed(sentences::page_closed));
    password_->clear();
    new_password_->clear();
}

std::chrono::steady_clock::time_point AccountsModel::now() const
{
    return clock_ ? clock_() : std::chrono::steady_clock::now();
}

template <class T, class Work>
std::expected<AccountsModel::ChannelHandle<T>, std::string> AccountsModel::start(std::string_view name, Work work)
{
    return page_workers::start_one_shot<T>(start_thread_, name, wake_, std::move(work));
}

void AccountsModel::start_reading()
{
    if (reading_) {
        read_again_ = true;  // read once more when this reading is in: it may have begun before the change
        return;
    }
    auto started = start<Reading>("vorn-accounts-rd", [paths = paths_] {
        Reading reading;
        reading.lists = paths.load_store_with_legacy_import();
        reading.statuses = paths.load_statuses();
        if (auto store = paths.try_load_store()) {
            reading.store = std::move(*store);
        } else if (paths.config_root()) {
            reading.store_error = std::move(store.error());
        }
        return reading;
    });
    if (!started) {
        store_error_ = "the accounts could not be read: " + started.error();
        VORN_WARN("accounts", "{}", *store_error_);
        loaded_ = true;
        structure_dirty_ = true;
        return;
    }
    reading_ = std::move(*started);
    take_reading();  // a worker that ended at once (tests run it on this thread)
}

void AccountsModel::take_reading()
{
    bool ended = false;
    auto reading = page_workers::try_receive(reading_, [&] {
        ended = true;
        return Reading{};
    });
    if (!reading) {
        return;
    }
    reading_.reset();
    structure_dirty_ = true;
    loaded_ = true;
    if (ended) {
        // What the page shows stays as it was read last: nothing unread is shown as no accounts.
        store_error_ = "the reading of the accounts ended without an answer";
    } else {
        if (reading->lists != accounts_ || rows_version_ == 0) {
            set_lists(std::move(reading->lists));
        }
        store_ = std::move(reading->store);
        statuses_ = std::move(reading->statuses);
        store_error_ = std::move(reading->store_error);
    }
    if (store_error_) {
        VORN_WARN("accounts", "the account store could not be read: {}", *store_error_);
    }
    if (std::exchange(read_again_, false)) {
        start_reading();
    }
}

void AccountsModel::set_lists(settings::accounts::AccountLists lists)
{
    accounts_ = std::move(lists);
    row_at_.clear();
    for (const AccountKind kind : all_account_kinds) {
        auto& rows = rows_.at(static_cast<std::size_t>(kind));
        rows = account_rows(accounts_, kind);
        for (std::size_t i = 0; i < rows.size(); ++i) {
            row_at_.try_emplace(rows[i].id, kind, i);
        }
    }
    ++rows_version_;
}

const AccountSummary* AccountsModel::row(std::string_view id) const
{
    const auto found = row_at_.find(id);
    if (found == row_at_.end()) {
        return nullptr;
    }
    const auto& [kind, index] = found->second;
    return &rows_.at(static_cast<std::size_t>(kind))[index];
}

void AccountsModel::load_credentials()
{
    if (!paths_.vault_ready()) {
        vault_opening_ = true;
        return;
    }
    if (reading_vault_) {
        read_vault_again_ = true;
        return;
    }
    vault_opening_ = true;  // the saved credentials are not known until the reading is in
    auto started = start<Credentials>("vorn-accounts-vt", [paths = paths_] {
        Credentials read;
        auto vault = paths.open_vault_ids();  // the ids alone: no secret is decrypted into memory for a list
        if (!vault) {
            read.error = std::move(vault.error());
            return read;
        }
        read.secret_service_unavailable = vault->secret_service_unavailable();
        for (std::string& id : vault->ids()) {
            read.ids.insert(std::move(id));
        }
        return read;
    });
    if (!started) {
        vault_opening_ = false;
        vault_error_ = "the credential vault could not be read: " + started.error();
        return;
    }
    reading_vault_ = std::move(*started);
    take_credentials();
}

void AccountsModel::take_credentials()
{
    auto read = page_workers::try_receive(reading_vault_, [] {
        return Credentials{.ids = {}, .error = "the reading of the credential vault ended without an answer"};
    });
    if (!read) {
        return;
    }
    reading_vault_.reset();
    vault_opening_ = false;
    structure_dirty_ = true;
    if (read->error) {
        credential_ids_.clear();
        vault_error_ = std::move(read->error);
    } else {
        vault_error_.reset();
        secret_service_unavailable_ = read->secret_service_unavailable;
        credential_ids_ = std::move(read->ids);
    }
    if (std::exchange(read_vault_again_, false)) {
        load_credentials();
    }
}

void AccountsModel::reload()
{
    start_reading();
    load_credentials();
    structure_dirty_ = true;
}

void AccountsModel::clear_form_fields()
{
    (void)display_name_.publish(std::string());
    (void)email_.publish(std::string());
    (void)username_.publish(std::string());
    (void)server_url_.publish(std::string());
    password_->clear();
}

void AccountsModel::form_opened()
{
    // A submission of the form this one replaces goes on; only its own end closes a form, and only its own.
    ++form_opened_;
    close_after_save_ = false;
    drop_held_submit();
}

void AccountsModel::open_add_form(AccountKind kind)
{
    form_opened();
    form_kind_ = kind;
    editing_id_.reset();
    form_status_.reset();
    add_failures_.at(static_cast<std::size_t>(kind)).reset();  // said of a form of this kind that is now open again
    clear_form_fields();
    structure_dirty_ = true;
}

bool AccountsModel::open_account_for_edit(std::string_view id)
{
    const AccountSummary* listed = row(id);
    if (listed == nullptr) {
        return false;
    }
    const std::optional<AccountKind> kind = listed->kind;
    clear_form_fields();
    // The settings as last read (the draft reads the store again when the form is submitted).
    if (const settings::accounts::Account* account = store_.get(id)) {
        const auto text = [&](const char* name) {
            const auto& config = account->config;
            if (config.is_object()) {
                if (const auto found = config.find(name); found != config.end() && found->is_string()) {
                    return found->get<std::string>();
                }
            }
            return std::string();
        };
        (void)display_name_.publish(account->display_name);
        if (*kind == AccountKind::Mail) {
            (void)email_.publish(text("email"));
        }
        (void)username_.publish(text("username"));
        (void)server_url_.publish(text(*kind == AccountKind::WebDav ? "base_url" : "server_url"));
    }
    form_opened();
    form_kind_ = kind;
    editing_id_ = std::string(id);
    form_status_.reset();
    password_->clear();  // the saved password is never shown; an empty one keeps it
    structure_dirty_ = true;
    return true;
}

void AccountsModel::open_reauthentication(std::string id)
{
    reauth_target_ = std::move(id);
    reauth_status_.reset();
    new_password_->clear();
    structure_dirty_ = true;
}

// ---- Commands -----------------------------------------------------------------------------------------------------

void AccountsModel::answer(std::optional<std::uint64_t>& serial, const Outcome& outcome)
{
    if (serial) {
        commands_.answer(*serial, outcome);
        serial.reset();
    }
}

void AccountsModel::answer_all(std::vector<std::uint64_t>& serials, const Outcome& outcome)
{
    for (const std::uint64_t serial : serials) {
        commands_.answer(serial, outcome);
    }
    serials.clear();
}

std::optional<operations::CheckResultText> AccountsModel::take_check_result(std::optional<AccountCheck>& check,
                                                                            const std::vector<std::uint64_t>& waiters,
                                                                            std::string_view disconnected) const
{
    if (!check) {
        return std::nullopt;
    }
    const bool cancelled =
        std::ranges::any_of(waiters, [&](std::uint64_t serial) { return commands_.cancel_requested(serial); });
    if (cancelled) {
        check.reset();  // stops the probe
        return std::unexpected(std::string(sentences::check_cancelled));
    }
    auto received = check->try_receive(now(), disconnected);
    if (received.state == AccountCheck::State::Running) {
        return std::nullopt;
    }
    check.reset();
    return std::move(received.result);
}

void AccountsModel::apply_command(const operations::AccountCommandRequest& request)
{
    using Cmd = AccountPaneCommand;
    std::visit(Overloaded{
                   [&](const Cmd::Add& add) {
                       open_add_form(add.kind);
                       commands_.answer(request.serial, done);
                   },
                   [&](const Cmd::Edit& edit) {
                       commands_.answer(request.serial,
                                        open_account_for_edit(edit.id) ? done : failed(sentences::no_longer_exists));
                   },
                   [&](const Cmd::Reauthenticate& reauth) {
                       open_reauthentication(reauth.id);
                       commands_.answer(request.serial, done);
                   },
                   [&](const Cmd::SubmitForm&) {
                       submit_form_ = true;
                       answer(submit_form_serial_, failed(sentences::no_form_open));  // never two in one sync
                       submit_form_serial_ = request.serial;
                   },
                   [&](const Cmd::CancelForm&) {
                       cancel_form_ = true;
                       answer(cancel_form_serial_, done);
                       cancel_form_serial_ = request.serial;
                   },
                   [&](const Cmd::SubmitReauthentication&) {
                       submit_reauth_ = true;
                       answer(submit_reauth_serial_, failed(sentences::no_credential_form_open));
                       submit_reauth_serial_ = request.serial;
                   },
                   [&](const Cmd::CancelReauthentication&) {
                       cancel_reauth_ = true;
                       answer(cancel_reauth_serial_, done);
                       cancel_reauth_serial_ = request.serial;
                   },
               },
               request.command.command);
}

// ---- The sync -----------------------------------------------------------------------------------------------------

void AccountsModel::sync(page_doc::Document& doc)
{
    // The accounts changed behind the page (an operation removed one): read them again.
    if (const std::uint64_t changes = commands_.accounts_changes(); changes != accounts_changes_seen_) {
        accounts_changes_seen_ = changes;
        reload();
    }
    take_reading();
    if (vault_opening_ && !reading_vault_ && paths_.vault_ready()) {
        load_credentials();
        structure_dirty_ = true;
    }
    take_credentials();

    // The buttons are looked for only in a document that changed since the last look, or when rows came or went.
    const bool pressed = &doc != scanned_doc_ || doc.revision() != scanned_revision_ || rows_version_ != scanned_rows_;

    // 1. The application's next command.
    if (auto request = commands_.take()) {
        apply_command(*request);
    }

    // 2-3. "Add account" of each kind, then the first pressed "Edit" (another one pressed is looked at next time).
    bool look_again = false;
    if (pressed) {
        take_add_presses(doc);
        look_again = take_edit_press(doc);
    }

    // 4-6. The form: cancel, submit, and the check's answer.
    if ((pressed && take_press(doc, controls::form_cancel)) || cancel_form_) {
        cancel_form_ = false;
        cancel_form();
        answer(cancel_form_serial_, done);
    }
    if ((pressed && take_press(doc, controls::form_save)) || submit_form_) {
        submit_form_ = false;
        submit_form();
    }
    take_draft();
    poll_form_check();
    take_save();

    // 7. "Sign in again" opens the credential form of any listed account, with or without a saved credential.
    if (pressed) {
        take_reauth_presses(doc);
    }

    // 8-10. The credential form: cancel, submit, and the check's answer.
    if ((pressed && take_press(doc, controls::reauth_cancel)) || cancel_reauth_) {
        cancel_reauth_ = false;
        cancel_reauthentication();
        answer(cancel_reauth_serial_, done);
    }
    if ((pressed && take_press(doc, controls::reauth_save)) || submit_reauth_) {
        submit_reauth_ = false;
        submit_reauthentication();
    }
    poll_reauth_check();
    take_replacement();

    // 11-13. Removal: its worker's answer, cancel, confirm, and the "Remove" buttons (the last pressed wins).
    take_removal();
    if ((pressed && take_press(doc, controls::remove_cancel)) || cancel_removal_) {
        cancel_removal_ = false;
        if (pending_removal_) {
            pending_removal_.reset();
            structure_dirty_ = true;
        }
    }
    if (pressed) {
        if (take_press(doc, controls::remove_confirm)) {
            confirm_removal();
        }
        take_removal_presses(doc);
    }
    scanned_doc_ = look_again ? nullptr : &doc;
    scanned_revision_ = doc.revision();
    scanned_rows_ = rows_version_;
}

void AccountsModel::take_add_presses(page_doc::Document& doc)
{
    // Every press is consumed; the first opens the form when none is open.
    for (const AccountKind kind : all_account_kinds) {
        if (take_press(doc, controls::add(kind)) && !form_kind_) {
            open_add_form(kind);
        }
    }
}

bool AccountsModel::take_edit_press(page_doc::Document& doc)
{
    // The first pressed "Edit" in kind and list order; a later one waits for the next sync.
    for (const auto& rows : rows_) {
        for (const AccountSummary& listed : rows) {
            if (take_press(doc, controls::edit(listed.id))) {
                open_account_for_edit(listed.id);
                return true;
            }
        }
    }
    return false;
}

void AccountsModel::take_reauth_presses(page_doc::Document& doc)
{
    for (const auto& rows : rows_) {
        for (const AccountSummary& listed : rows) {
            if (take_press(doc, controls::reauth(listed.id))) {
                open_reauthentication(listed.id);
            }
        }
    }
}

void AccountsModel::take_removal_presses(page_doc::Document& doc)
{
    for (const auto& rows : rows_) {
        for (const AccountSummary& listed : rows) {
            if (std::ranges::find(removed_ids_, listed.id) != removed_ids_.end()) {
                continue;  // a press on a row already removed stays as it is
            }
            if (take_press(doc, controls::remove(listed.id))) {
                pending_removal_.emplace(listed.kind, listed.id);
                structure_dirty_ = true;
            }
        }
    }
}

bool AccountsModel::needs_idle_sync() const
{
    return form_check_pending() || reauth_check_pending() || vault_opening_ || reading_ != nullptr ||
           removing_.has_value() || commands_.pending();
}

bool AccountsModel::take_structure_dirty() { return std::exchange(structure_dirty_, false); }

// ---- The add/edit form --------------------------------------------------------------------------------------------

bool AccountsModel::submitting_shown_form() const
{
    return form_kind_.has_value() && submission_.has_value() && submission_->form == form_opened_;
}

void AccountsModel::close_form()
{
    if (submitting_shown_form()) {
        drafting_.reset();  // a late draft is dropped
        drafting_form_.reset();
        pending_form_check_.reset();  // stops the probe; a late answer is lost
        pending_form_draft_.reset();
        submission_.reset();
    }
    drop_held_submit();
    form_kind_.reset();
    form_status_.reset();
    editing_id_.reset();
    clear_form_fields();
    structure_dirty_ = true;
}

void AccountsModel::cancel_form()
{
    if (!form_kind_) {
        return;
    }
    if (submitting_shown_form()) {
        if (saves_.busy()) {
            close_after_save_ = true;  // a save under way is the form's last step: the form closes once it has ended
            return;
        }
        answer_all(form_waiters_, failed(sentences::form_closed));
    }
    close_form();
}

void AccountsModel::drop_held_submit()
{
    submit_held_ = false;
    answer_all(held_submit_waiters_, failed(sentences::form_closed));
}

void AccountsModel::submit_held_form()
{
    if (std::exchange(submit_held_, false) && form_kind_) {
        submit_form();
    }
}

void AccountsModel::submission_failed(std::string sentence)
{
    answer_all(form_waiters_, failed(sentence));
    structure_dirty_ = true;
    if (submitting_shown_form()) {
        form_status_ = std::move(sentence);
    } else if (submission_) {
        // Its form was replaced by another one: said where that form was opened from, the account's row or its
        // kind's "Add account".
        std::string said = form_status_line(sentence, false);
        if (submission_->editing_id && row(*submission_->editing_id) != nullptr) {
            commands_.set_row_note(*submission_->editing_id, {.text = std::move(said), .failed = true});
        } else {
            add_failures_.at(static_cast<std::size_t>(submission_->kind)) = std::move(said);
        }
    }
    submission_.reset();
    submit_held_form();
}

void AccountsModel::submit_form()
{
    if (!form_kind_) {
        answer(submit_form_serial_, failed(sentences::no_form_open));
        return;
    }
    if (form_check_pending() && submitting_shown_form()) {
        // A second submit while the check runs is ignored; a command waits for the running one.
        if (submit_form_serial_) {
            form_waiters_.push_back(*submit_form_serial_);
            submit_form_serial_.reset();
        }
        return;
    }
    structure_dirty_ = true;
    // The commands this submit answers: its own and those that waited with it.
    if (submit_form_serial_) {
        held_submit_waiters_.push_back(*submit_form_serial_);
        submit_form_serial_.reset();
    }
    if (form_check_pending()) {
        // The submission of a form this one replaced is still on its way: this one is checked once it has ended.
        submit_held_ = true;
        form_status_ = std::string(sentences::checking_account);
        return;
    }
    if (!paths_.vault_ready()) {
        form_status_ = std::string(settings::accounts::vault_opening_message);
        answer_all(held_submit_waiters_, failed(*form_status_));
        return;
    }
    const AccountKind kind = *form_kind_;
    auto form = std::make_shared<settings::accounts::CheckedForm>(
        settings::accounts::CheckedForm{.kind = kind,
                                        .editing_id = editing_id_,
                                        .display_name = display_name_.get(),
                                        .email = email_.get(),
                                        .username = username_.get(),
                                        .server_url = server_url_.get()});
    password_->with_text([&](std::string_view text) { form->password = account_registry::SecretString(text); });

    // The draft reads the account store (and, for an edit without a password, the vault) on a worker.
    auto started =
        start<std::expected<settings::accounts::AccountDraft, std::string>>("vorn-account-df", [paths = paths_, form] {
            return page_workers::guarded([&] {
                return settings::accounts::save_account_draft(paths, form->kind, form->editing_id, std::nullopt,
                                                              form->inputs());
            });
        });
    if (!started) {
        form_status_ = "the account could not be checked: " + started.error();
        answer_all(held_submit_waiters_, failed(*form_status_));
        return;
    }
    drafting_ = std::move(*started);
    drafting_form_ = std::move(form);
    submission_ = Submission{.form = form_opened_, .kind = kind, .editing_id = editing_id_};
    form_status_ = std::string(sentences::checking_account);
    std::ranges::move(held_submit_waiters_, std::back_inserter(form_waiters_));
    held_submit_waiters_.clear();
    take_draft();  // a worker that ended at once
}

void AccountsModel::take_draft()
{
    using Draft = std::expected<settings::accounts::AccountDraft, std::string>;
    auto draft = page_workers::try_receive(
        drafting_, [] { return Draft(std::unexpected(std::string(sentences::account_check_stopped))); });
    if (!draft) {
        return;
    }
    drafting_.reset();
    auto form = std::move(drafting_form_);
    structure_dirty_ = true;
    if (!*draft) {
        submission_failed(std::move(draft->error()));
        return;
    }
    form->reserved_id = (*draft)->account.id;
    pending_form_draft_ = std::move(*form);
    pending_form_check_.emplace(probe_, std::move((*draft)->account), std::move((*draft)->secret),
                                now() + check_deadline_);
}

void AccountsModel::stop_form_check(std::string_view status)
{
    pending_form_check_.reset();
    pending_form_draft_.reset();
    submission_failed(std::string(status));
}

void AccountsModel::poll_form_check()
{
    auto result = take_check_result(pending_form_check_, form_waiters_, sentences::account_check_stopped);
    if (!result) {
        return;
    }
    structure_dirty_ = true;
    if (!*result) {
        stop_form_check(result->error());  // the form stays open with its inputs
        return;
    }
    if (!pending_form_draft_) {
        submission_failed(std::string(sentences::account_check_no_draft));
        return;
    }
    // The save changes the stores under their lock, waiting for another program's change: on a worker.
    auto form = std::make_shared<settings::accounts::CheckedForm>(std::move(*pending_form_draft_));
    pending_form_draft_.reset();
    saving_id_ = form->reserved_id;
    if (submitting_shown_form()) {
        form_status_ = std::string(sentences::saving_account);
    }
    saves_.hand_over(
        [paths = paths_, form] {
            return page_workers::guarded([&] { return settings::accounts::save_checked_draft(paths, *form); });
        },
        [](std::string_view why) { return unrun_change("the account could not be saved", why); }, "an account saved");
    take_save();  // a worker that ended at once, or none that could start
}

void AccountsModel::take_save()
{
    std::deque<Done> answers = saves_.take();
    if (answers.empty()) {
        return;
    }
    const std::optional<Done> saved = std::move(answers.back());  // one runs at a time
    structure_dirty_ = true;
    if (!*saved) {
        const bool close = submitting_shown_form() && std::exchange(close_after_save_, false);
        submission_failed(saved->error());
        if (close) {
            close_form();
        }
        return;
    }
    close_after_save_ = false;
    // What was said of an account of this id before (a failed check, a removal) does not hold for the one saved.
    commands_.clear_row_note(saving_id_);
    // The end of a save closes the form it saved, never another one opened meanwhile.
    const bool shown = submitting_shown_form();
    submission_.reset();
    if (shown) {
        close_form();
    }
    accounts_written();
    answer_all(form_waiters_, done);
    submit_held_form();
}

// ---- The credential form ------------------------------------------------------------------------------------------

void AccountsModel::cancel_reauthentication()
{
    if (replacements_.busy()) {
        close_after_replacement_ = true;  // the credential is being saved: the form closes once that has ended
        return;
    }
    answer_all(reauth_waiters_, failed(sentences::credential_form_closed));
    reauth_target_.reset();
    reauth_status_.reset();
    pending_reauth_check_.reset();
    pending_reauth_draft_.reset();
    new_password_->clear();
    structure_dirty_ = true;
}

void AccountsModel::submit_reauthentication()
{
    if (!reauth_target_) {
        answer(submit_reauth_serial_, failed(sentences::no_credential_form_open));
        return;
    }
    if (reauth_check_pending()) {
        if (submit_reauth_serial_) {
            reauth_waiters_.push_back(*submit_reauth_serial_);
            submit_reauth_serial_.reset();
        }
        return;
    }
    structure_dirty_ = true;
    account_registry::SecretString secret;
    new_password_->with_text(
        [&](std::string_view text) { secret = account_registry::SecretString(text_utf8::trim_white_space(text)); });
    if (secret.empty()) {
        reauth_status_ = std::string(sentences::enter_password);
        answer(submit_reauth_serial_, failed(*reauth_status_));
        return;
    }
    // The account as last read; the replacement checks again, under the stores' lock, that it still exists.
    if (store_error_) {
        reauth_status_ = "could not read account store: " + *store_error_;
        answer(submit_reauth_serial_, failed(*reauth_status_));
        return;
    }
    const settings::accounts::Account* account = store_.get(*reauth_target_);
    if (account == nullptr) {
        reauth_status_ = std::string(sentences::no_longer_exists);
        answer(submit_reauth_serial_, failed(*reauth_status_));
        return;
    }
    pending_reauth_check_.emplace(probe_, *account, secret.clone(), now() + check_deadline_);
    pending_reauth_draft_ = CredentialDraft{.id = *reauth_target_, .secret = std::move(secret)};
    reauth_status_ = std::string(sentences::checking_credential);
    if (submit_reauth_serial_) {
        reauth_waiters_.push_back(*submit_reauth_serial_);
        submit_reauth_serial_.reset();
    }
}

void AccountsModel::stop_reauth_check(std::string_view status)
{
    pending_reauth_check_.reset();
    pending_reauth_draft_.reset();
    reauth_status_ = std::string(status);
    answer_all(reauth_waiters_, failed(status));
    structure_dirty_ = true;
}

void AccountsModel::poll_reauth_check()
{
    auto result = take_check_result(pending_reauth_check_, reauth_waiters_, sentences::credential_check_stopped);
    if (!result) {
        return;
    }
    structure_dirty_ = true;
    if (!*result) {
        stop_reauth_check(result->error());
        return;
    }
    if (!pending_reauth_draft_) {
        reauth_status_ = std::string(sentences::credential_check_no_draft);
        answer_all(reauth_waiters_, failed(*reauth_status_));
        return;
    }
    CredentialDraft draft = std::move(*pending_reauth_draft_);
    pending_reauth_draft_.reset();
    if (!paths_.vault_ready()) {
        reauth_status_ = std::string(settings::accounts::vault_opening_message);
        answer_all(reauth_waiters_, failed(*reauth_status_));
        return;
    }
    auto replacement = std::make_shared<CredentialDraft>(std::move(draft));
    replacing_id_ = replacement->id;
    reauth_status_ = std::string(sentences::saving_credential);
    replacements_.hand_over(
        [paths = paths_, replacement] {
            return page_workers::guarded(
                [&] { return settings::accounts::update_credential(paths, replacement->id, replacement->secret); });
        },
        [](std::string_view why) { return unrun_change("the credential could not be saved", why); },
        "an account's credential replaced");
    take_replacement();  // a worker that ended at once, or none that could start
}

void AccountsModel::take_replacement()
{
    std::deque<Done> answers = replacements_.take();
    if (answers.empty()) {
        return;
    }
    const std::optional<Done> replaced = std::move(answers.back());  // one runs at a time
    structure_dirty_ = true;
    if (!*replaced) {
        reauth_status_ = replaced->error();
        answer_all(reauth_waiters_, failed(*reauth_status_));
        if (std::exchange(close_after_replacement_, false)) {
            cancel_reauthentication();
        }
        return;
    }
    close_after_replacement_ = false;
    credential_ids_.insert(replacing_id_);
    commands_.clear_row_note(replacing_id_);  // a check refused with the old password says nothing of the new one
    reauth_target_.reset();
    reauth_status_.reset();
    new_password_->clear();
    answer_all(reauth_waiters_, done);
}

// ---- Removal ------------------------------------------------------------------------------------------------------

void AccountsModel::confirm_removal()
{
    auto removal = std::exchange(pending_removal_, std::nullopt);
    if (!removal) {
        return;
    }
    structure_dirty_ = true;
    const auto& [kind, id] = *removal;
    if (removing_) {
        removal_failed(id, std::string(settings::accounts::account_change_running_message));
        return;
    }
    if (!paths_.vault_ready()) {
        removal_failed(id, std::string(settings::accounts::vault_opening_message));
        return;
    }
    // The row says it until the removal has ended.
    commands_.set_row_note(id, {.text = std::string(operations::removing_note), .busy = true});
    removing_ = id;
    removals_.hand_over(
        [paths = paths_, kind = kind, id = id] {
            return page_workers::guarded([&] { return settings::accounts::remove_account(paths, kind, id); });
        },
        [](std::string_view why) { return unrun_change("the removal could not start", why); }, "an account removed");
    take_removal();  // a worker that ended at once (tests run it on this thread), or none that could start
}

void AccountsModel::removal_failed(std::string_view id, std::string sentence)
{
    commands_.set_row_note(std::string(id), operations::removal_failed_note(sentence));
    removal_error_ = std::move(sentence);
}

void AccountsModel::take_removal()
{
    if (!removing_) {
        return;
    }
    std::deque<Done> answers = removals_.take();
    if (answers.empty()) {
        return;
    }
    const std::optional<Done> answer = std::move(answers.back());  // one runs at a time
    const std::string id = std::move(*removing_);
    removing_.reset();
    structure_dirty_ = true;
    if (!*answer) {
        removal_failed(id, answer->error());
        return;
    }
    removal_error_.reset();
    commands_.clear_row_note(id);  // the row is gone with its account
    removed_ids_.push_back(id);
    accounts_written();
}

void AccountsModel::accounts_written()
{
    // The application's list of accounts (its resource tree) follows; the page reads them again itself.
    commands_.accounts_changed();
    accounts_changes_seen_ = commands_.accounts_changes();
    reload();
}

std::optional<std::string> AccountsModel::removing() const { return removing_; }

}  // namespace settings::panes::accounts
