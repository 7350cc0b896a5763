/*
 * Implements UsersModel and the live check. On the UI thread, sync() collects worker answers,
 * turns a pending operation and the document's button presses into changes, and hands those
 * changes to post(). post() queues each change on the worker together with a fresh reading. The
 * worker returns an Answer through the shared inbox, and apply() folds it back into the page's
 * state. in_flight_ goes up once per queued job and down once per answer applied. structure_dirty_
 * is set wherever the visible state changes.
 */
#include "panes/users/users_model.hpp"

#include "panes/users/users_text.hpp"

#include "page_workers/unsaved.hpp"
#include "system_ops/users.hpp"

#include "text_utf8/text_utf8.hpp"

#include <algorithm>
#include <type_traits>
#include <utility>

namespace settings::panes::users {

namespace {

using page_doc::Document;

// A button's press, taken once.
bool pressed(Document& document, std::string_view key) { return page_doc::take_doc_flag(document, key); }

// A missing key, or a value that is not text, reads as an empty string.
std::string form_text(const Document& document, std::string_view key)
{
    return page_doc::doc_text(document, key).value_or(std::string());
}

// A key that is not there is left alone.
void empty_text(Document& document, std::string_view key)
{
    const auto* value = document.get(key);
    if (value == nullptr) {
        return;
    }
    // A text object keeps its entry and its id and is only emptied. Any other value at the key is
    // removed.
    if (const auto* text = std::get_if<page_doc::TextObject>(value)) {
        (void)document.update_text(text->id, "");
    } else {
        document.remove(key);
    }
}

}  // namespace

void clear_add_user_form(Document& document)
{
    empty_text(document, form_full_name_key);
    empty_text(document, form_username_key);
}

// ---- The live check -----------------------------------------------------------------------------------------------------

AccountChange AccountChange::of(const UserOperation& operation)
{
    // SetAdmin and SetAutologin map to their own kinds. Every other alternative of the operation
    // becomes Remove, carrying its remove_files flag.
    return std::visit(
        [](const auto& op) -> AccountChange {
            using Op = std::decay_t<decltype(op)>;
            if constexpr (std::is_same_v<Op, UserOperation::SetAdmin>) {
                return {op.username, Kind::SetAdmin, op.admin};
            } else if constexpr (std::is_same_v<Op, UserOperation::SetAutologin>) {
                return {op.username, Kind::SetAutologin, op.enabled};
            } else {
                return {op.username, Kind::Remove, op.remove_files};
            }
        },
        operation.value);
}

Outcome apply_account_change(UserAdminBackend& admin, const std::vector<LocalUser>& fresh, const AccountChange& change)
{
    // A signed-in account is treated the same as a missing one. For the sample users, any change
    // to "ada" is refused with the unavailable message.
    const auto user = std::ranges::find_if(
        fresh, [&](const LocalUser& listed) { return listed.login == change.login && !listed.signed_in; });
    if (user == fresh.end()) {
        return std::unexpected(std::string(unavailable_message));
    }
    switch (change.kind) {
    case AccountChange::Kind::SetAdmin:
        // The value is compared with the fresh listing rather than with what the page showed. For
        // example, asking for admin on "grace", who is already an administrator, succeeds without
        // calling the backend.
        return user->admin == change.value ? Outcome{} : admin.set_role(change.login, change.value);
    case AccountChange::Kind::SetAutologin:
        return user->automatic_login == change.value ? Outcome{}
                                                     : admin.set_automatic_login(change.login, change.value);
    // Removal always calls the backend, because an account that is still listed is never already
    // removed.
    case AccountChange::Kind::Remove: return admin.delete_user(change.login, change.value);
    }
    // Reached only if kind holds a value outside the enum. It is refused the same way as a missing
    // account.
    return std::unexpected(std::string(unavailable_message));
}

// ---- Answers of the worker ------------------------------------------------------------------------------------------

struct UsersModel::Answer {
    std::optional<std::string> operation_key;  // the operation this change carries out
    Outcome outcome;
    UsersReading reading;
    bool initial = false;  // the first reading, not a change
    bool create = false;  // the add form's account
};

namespace {

// Hands an answer of the worker to the page. Once the page has closed, an operation's outcome is published here
// instead, so that the operation still ends with its own answer.
template <class Answer>
void deliver(page_workers::Inbox<Answer>& inbox, std::type_identity_t<Answer> answer,
             const operations::OperationStatusCell& status)
{
    // The inbox returns the answer only when it no longer accepts answers. Only answers that carry
    // an operation key are published.
    auto late = inbox.put(std::move(answer));
    if (late && late->operation_key) {
        // A success is reported as the fixed updated message, whatever the change was.
        const auto outcome = late->outcome ? std::expected<std::string, std::string>(std::string(updated_message))
                                           : std::unexpected(late->outcome.error());
        (void)operations::answer_operation(status, *late->operation_key, outcome);
    }
}

}  // namespace

// ---- The model --------------------------------------------------------------------------------------------------------

UsersModel::UsersModel(Environment environment)
    : environment_(std::move(environment)),
      inbox_(std::make_shared<page_workers::Inbox<Answer>>(vorn_ui::WakeHandle::create())),
      requests_(std::nullopt),
      status_(operations::OperationStatus::idle())
{
    // The first reading counts as work in flight until apply() takes its answer.
    ++in_flight_;
    // The lambda captures copies of the sources and shared_ptrs to the inbox and status, never
    // `this`, so the job stays valid after the model is destroyed.
    environment_.worker([sources = environment_.sources, inbox = inbox_, status = status_] {
        deliver(*inbox, {.outcome = {}, .reading = UsersReading::take(sources), .initial = true}, status);
    });
}

UsersModel::~UsersModel()
{
    // Closing the inbox sends later worker answers to deliver's fallback path, and the model is
    // not touched.
    inbox_->close();
    password_->clear();
}

void UsersModel::share_operation_requests(operations::OperationRequestCell cell)
{
    // The model's own request cell is replaced. From then on, operations come from the
    // application.
    requests_ = std::move(cell);
    shares_requests_ = true;
}

void UsersModel::share_operation_status(operations::OperationStatusCell cell) { status_ = std::move(cell); }

bool UsersModel::take_structure_dirty() { return std::exchange(structure_dirty_, false); }

void UsersModel::sync(Document& document)
{
    // Answers are taken first, so that presses act on the latest lists.
    take_answers();
    take_operation();
    take_form_presses(document);
    take_account_presses(document);
    take_identity_presses(document);
    // A worker that answered at once is heard in this same pass.
    take_answers();
}

// The change and the reading that follows it run in one worker job. Their answer therefore always
// pairs an outcome with the state that comes after it.
void UsersModel::post(std::function<Outcome()> change, std::optional<std::string> operation_key, bool create)
{
    ++in_flight_;
    // Counted as a change not made yet from here; once its turn has come, within the time a privileged tool may wait
    // for the administrator's password.
    auto counted = page_workers::change_queued(create ? "a new user account" : "a change of the user accounts");
    environment_.worker([change = std::move(change), key = std::move(operation_key), create,
                         sources = environment_.sources, inbox = inbox_, status = status_,
                         counted = std::move(counted)]() mutable {
        // The time limit starts only when the job begins. It is the privileged tool's limit plus
        // the default change limit.
        counted->started(system_ops::users::ShadowUsers::Options{}.privileged_limit +
                         page_workers::default_change_limit);
        Outcome outcome = change();
        // The pending-change record ends with success or failure, following the outcome.
        counted->end_by(outcome);
        deliver(*inbox,
                {.operation_key = std::move(key),
                 .outcome = std::move(outcome),
                 .reading = UsersReading::take(sources),
                 .create = create},
                status);
    });
}

void UsersModel::take_answers()
{
    // Answers are applied in the order the inbox hands them over.
    for (auto& answer : inbox_->take()) {
        apply(std::move(answer));
    }
}

void UsersModel::apply(Answer answer)
{
    // Every answer, including the initial one, balances exactly one increment made in the
    // constructor or in post().
    --in_flight_;
    structure_dirty_ = true;
    // The initial reading has no outcome and no operation to report, so it only ends loading.
    if (answer.initial) {
        loading_ = false;
        apply_reading(std::move(answer.reading));
        return;
    }
    if (answer.operation_key) {
        const auto outcome = answer.outcome ? std::expected<std::string, std::string>(std::string(updated_message))
                                            : std::unexpected(answer.outcome.error());
        (void)operations::answer_operation(status_, *answer.operation_key, outcome);
    }
    // A success clears an earlier problem sentence, and a failure replaces it.
    status_text_ = answer.outcome ? std::nullopt : std::optional(answer.outcome.error());
    if (answer.create) {
        creating_ = false;
        // On failure the form stays open. Its fields and password were already emptied when Save
        // was pressed.
        if (answer.outcome) {
            form_open_ = false;
        }
    }
    apply_reading(std::move(answer.reading));
}

// Users are always replaced. Identities are replaced only when the reading found a directory.
void UsersModel::apply_reading(UsersReading reading)
{
    users_ = std::move(reading.users);
    if (!reading.identity_dir) {
        return;  // without a directory the identities stay as they were
    }
    identities_ = std::move(reading.identities);
    // The backend is created once, from the first directory seen. Later readings keep it even if
    // the directory changes.
    if (!identity_backend_) {
        identity_backend_ = environment_.sources.identity_backend(*reading.identity_dir);
    }
}

void UsersModel::take_operation()
{
    auto operation = operations::take_operation_request<UserOperation>(requests_);
    if (!operation) {
        return;
    }
    std::string key = operations::operation_key(*operation);
    // Here the status cell is read, never written. The request has already been taken, so a stale
    // one is dropped for good.
    if (!status_.get().is_running(key)) {
        status_text_ = std::string(stale_message);
        structure_dirty_ = true;
        return;
    }
    // The operation key travels with the change, so the answer can be published under that key.
    post_account_change(AccountChange::of(*operation), std::move(key));
}

void UsersModel::post_account_change(AccountChange change, std::optional<std::string> operation_key)
{
    post([admin = environment_.admin, users = environment_.sources.users,
          change = std::move(change)] { return apply_account_change(*admin, users(), change); },
         std::move(operation_key));
}

void UsersModel::take_form_presses(Document& document)
{
    // Seeding creates the text fields before the view binds its inputs to them.
    if (pressed(document, add_key)) {
        form_open_ = true;
        (void)page_doc::seed_text_object(document, form_full_name_key);
        (void)page_doc::seed_text_object(document, form_username_key);
        structure_dirty_ = true;
    }
    if (pressed(document, form_cancel_key)) {
        form_open_ = false;
        clear_add_user_form(document);
        password_->clear();
        structure_dirty_ = true;
    }
    if (pressed(document, form_save_key)) {
        // The Save press has already been taken, so a second press while an account is being
        // created is lost rather than kept for later. Save is the last press handled here, so the
        // early return skips nothing.
        if (creating_) {
            return;  // the account asked for is still being made
        }
        // Both fields are trimmed at both ends, so " bob " becomes "bob".
        const std::string full_name(text_utf8::trim_white_space(form_text(document, form_full_name_key)));
        const std::string login(text_utf8::trim_white_space(form_text(document, form_username_key)));
        // Out of the buffer into locked memory of the worker's own; the buffer is wiped at once.
        auto password = std::make_shared<vorn_ui::SecretBytes>(password_->copy());
        // The buffer and the form fields are wiped before the job is queued, whatever the outcome
        // turns out to be.
        password_->clear();
        clear_add_user_form(document);
        creating_ = true;
        structure_dirty_ = true;
        // Unlike account changes, creation goes through no live check. create marks the answer, so
        // that apply() resets creating_ and can close the form.
        post(
            [admin = environment_.admin, login, full_name, password] {
                // The password copy is wiped in the worker as soon as create_user returns, whether
                // it succeeded or failed.
                auto outcome = admin->create_user(login, full_name, password->view());
                password->clear();
                return outcome;
            },
            std::nullopt, true);
    }
}

void UsersModel::take_account_presses(Document& document)
{
    using Kind = AccountChange::Kind;
    // The list may change while presses are handled; each press acts on the user as it was listed.
    const auto listed = users_;
    for (const auto& user : listed) {
        // Presses are taken only for logins in the list. A key for a login that is not listed
        // keeps its flag in the document.
        if (pressed(document, role_key(user.login))) {
            post_account_change({user.login, Kind::SetAdmin, !user.admin});
        }
        if (pressed(document, autologin_key(user.login))) {
            post_account_change({user.login, Kind::SetAutologin, !user.automatic_login});
        }
        if (pressed(document, remove_key(user.login))) {
            // A later remove press in the same pass replaces the login that is waiting for
            // confirmation.
            pending_removal_ = user.login;
            structure_dirty_ = true;
        }
        // Either confirmation clears the waiting removal, whichever login it was for, and queues
        // the change through the live check.
        if (pressed(document, confirm_remove_key(user.login))) {
            pending_removal_.reset();
            post_account_change({user.login, Kind::Remove, true});
        }
        if (pressed(document, confirm_remove_keep_key(user.login))) {
            pending_removal_.reset();
            post_account_change({user.login, Kind::Remove, false});
        }
    }
}

void UsersModel::take_identity_presses(Document& document)
{
    const auto listed = identities_;
    for (const auto& identity : listed) {
        if (pressed(document, identity_activate_key(identity.id))) {
            // Each press is its own worker job, so two presses in one pass run in list order.
            post_identity_change(identity.id, &IdentityBackend::set_active_identity);
        }
        if (pressed(document, identity_remove_key(identity.id))) {
            pending_identity_removal_ = identity.id;
            structure_dirty_ = true;
        }
        if (pressed(document, identity_confirm_remove_key(identity.id))) {
            pending_identity_removal_.reset();
            post_identity_change(identity.id, &IdentityBackend::remove_identity);
        }
        if (pressed(document, identity_protect_key(identity.id))) {
            post_identity_change(identity.id, &IdentityBackend::secure_identity);
        }
    }
}

void UsersModel::post_identity_change(std::string id, Outcome (IdentityBackend::*change)(std::string_view))
{
    post(
        [backend = identity_backend_, id = std::move(id), change]() -> Outcome {
            // Without an identity directory the change fails on the worker, and the no-store
            // message becomes the page's problem sentence.
            if (!backend) {
                return std::unexpected(std::string(no_identity_store_message));
            }
            // The member pointer picks which of the three identity actions runs, so all of them
            // share this one path.
            return ((*backend).*change)(id);
        },
        std::nullopt);
}

}  // namespace settings::panes::users
