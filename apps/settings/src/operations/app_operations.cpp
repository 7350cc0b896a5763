/*
 * Routes the settings application's resource operations by kind and class. Device-local effects go
 * to runner_; provider changes are queued and run one at a time on one-shot workers. Account
 * operations become a connection check (at most one, in check_), a removal worker, or a page
 * command sent through the command cell. poll() finds the list that owns an id and reports at most
 * once, dropping the entry when it does, while sync() collects worker answers between polls. Row
 * notes on the accounts page are set and cleared along the way.
 */
#include "operations/app_operations.hpp"

#include "account_probe/network_probe.hpp"
#include "accounts/records.hpp"
#include "accounts/removal.hpp"
#include "actions/payloads/codec.hpp"

#include "model_providers/model_providers.hpp"
#include "vorn_log/log.hpp"
#include "vorn_model_gateway/vorn_model_gateway.hpp"
#include "vorn_try/vorn_try.hpp"

#include <algorithm>
#include <utility>
#include "vorn_visit/overloaded.hpp"

namespace settings::operations {

namespace {

using vorn_ui::OperationClass;
using vorn_ui::OperationCompletion;
using vorn_ui::ResourceOperationAnswer;
using vorn_ui::ResourceOperationStart;
using namespace settings::actions;

using vorn_visit::Overloaded;

// The failure for an operation whose alternative has no page command under the given class.
constexpr std::string_view account_mismatch = "operation kind does not match account operation";

// The page command of an account operation of the given class, or why there is none.
std::expected<AccountPaneCommand, std::string> account_command(OperationClass cls, const AccountOperation& operation)
{
    using Op = AccountOperation;
    using Command = AccountPaneCommand;
    // Starts as the mismatch error, and any alternative not listed for the class keeps it. As an
    // Effect only the two submits become commands; Test and Remove never get here because start()
    // handles them first.
    std::expected<Command, std::string> command = std::unexpected(std::string(account_mismatch));
    if (cls == OperationClass::Effect) {
        std::visit(Overloaded{
                       [&](const Op::SubmitForm&) { command = Command{Command::SubmitForm{}}; },
                       [&](const Op::SubmitReauthentication&) { command = Command{Command::SubmitReauthentication{}}; },
                       [](const auto&) {},
                   },
                   operation.value);
    } else if (cls == OperationClass::Presentation) {
        std::visit(Overloaded{
                       [&](const Op::Add& op) {
                           if (const auto kind = accounts::kind_from_slug(op.kind)) {
                               command = Command{Command::Add{*kind}};
                           } else {
                               command = std::unexpected("unknown account kind");
                           }
                       },
                       [&](const Op::Open& op) { command = Command{Command::Edit{op.id}}; },
                       [&](const Op::Edit& op) { command = Command{Command::Edit{op.id}}; },
                       [&](const Op::Reauthenticate& op) { command = Command{Command::Reauthenticate{op.id}}; },
                       [&](const Op::CancelForm&) { command = Command{Command::CancelForm{}}; },
                       [&](const Op::CancelReauthentication&) { command = Command{Command::CancelReauthentication{}}; },
                       [](const auto&) {},
                   },
                   operation.value);
    }
    return command;
}

// Strips ASCII whitespace at both ends; an all-blank text gives an empty view. Example: "  gpt \n"
// has first 2 and last non-blank 4, so substr(2, 3) gives "gpt".
std::string_view trim(std::string_view text)
{
    constexpr std::string_view blanks = " \t\n\r\f\v";
    const auto first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// Called only inside the change lambda, after check_agent_provider_operation has accepted the
// operation.
model_providers::ProviderProtocol parse_protocol(std::string_view text)
{
    // NOLINTNEXTLINE(bugprone-unchecked-optional-access): checked beforehand (check_agent_provider_operation)
    return *model_providers::protocol_from_id(text);
}

// The providers of a configuration as the operation checks see them.
AgentProviderLiveState provider_live_state(const model_providers::ProviderConfig& config)
{
    // Only the id, the enabled flag and whether a default model is set are passed on to the
    // checks.
    AgentProviderLiveState state;
    for (const auto& profile : config.profiles) {
        state.providers.push_back(
            {.id = profile.id, .enabled = profile.enabled, .has_default_model = profile.default_model.has_value()});
    }
    return state;
}

// Applies one provider change to the stored configuration, on the change's worker: the provider is looked up, the
// change checked and made on the configuration as it is stored, all in one step under the file's lock (a change
// the Agent Models page or another program saves meanwhile is kept). A refusal leaves the file as it was; removing a
// provider saves the configuration before its API key is deleted, and puts the file back when the key cannot be
// deleted.
std::expected<void, std::string> apply_provider_operation(const AgentProviderOperation& operation)
{
    using Op = AgentProviderOperation;
    if (const auto* remove = std::get_if<Op::Remove>(&operation.value)) {
        // The removal checks the provider against a configuration loaded here, outside the update.
        auto config = model_providers::ProviderConfig::load();
        if (config.load_error) {
            // Never base a change on a configuration that could not be read: saving it would drop every provider.
            return std::unexpected("provider settings could not be read: " + *config.load_error);
        }
        VORN_TRY_OK(check_agent_provider_operation(operation, provider_live_state(config)));
        // The removal reads the stored configuration again under the file's lock.
        if (auto removed = vorn_model_gateway::remove_provider(config, remove->id); !removed) {
            return std::unexpected(vorn_model_gateway::removal_sentence(removed.error()));
        }
        return {};
    }
    // Runs inside ProviderConfig::update on the configuration as stored, so the check sees the
    // same providers that the change edits.
    const auto change = [&](model_providers::ProviderConfig& config) -> std::expected<void, std::string> {
        VORN_TRY_OK(check_agent_provider_operation(operation, provider_live_state(config)));
        std::visit(Overloaded{
                       [&](const Op::Add& op) {
                           config.upsert(model_providers::ProviderProfile::hosted(parse_protocol(op.protocol)));
                       },
                       [&](const Op::SetProtocol& op) { config.find(op.id)->protocol = parse_protocol(op.protocol); },
                       [&](const Op::SetEnabled& op) { config.find(op.id)->enabled = op.enabled; },
                       [&](const Op::SetDefault& op) { config.default_provider = op.id; },
                       [&](const Op::SetDetails& op) {
                           auto* profile = config.find(op.id);
                           profile->label = op.label;
                           profile->endpoint = op.endpoint;
                           // A model that is absent or blank after trimming leaves the profile's
                           // selected model as it was.
                           if (op.model) {
                               if (const auto model = trim(*op.model); !model.empty()) {
                                   profile->select_model(model);
                               }
                           }
                       },
                       [](const Op::Remove&) {},
                   },
                   operation.value);
        return {};
    };
    auto updated = model_providers::ProviderConfig::update({}, change);
    if (updated) {
        return {};
    }
    using Step = model_providers::UpdateError::Step;
    // Read failures get their own prefix, while a refusal by the check (Change) passes its
    // sentence on unchanged. Save falls out of the switch to the "were not saved" sentence below.
    switch (updated.error().step) {
    case Step::Read:
        // Never base a change on a configuration that could not be read: saving it would drop every provider.
        return std::unexpected("provider settings could not be read: " + updated.error().detail);
    case Step::Change: return std::unexpected(std::move(updated.error().detail));
    case Step::Save: break;
    }
    return std::unexpected("provider settings were not saved: " + updated.error().detail);
}

}  // namespace

std::span<const std::string_view> ApplicationOperations::handled_action_ids() { return handled_operation_kinds; }

// runner_ is built from options_.runner after options_ has been moved in, which depends on
// options_ being declared before runner_ in the class.
ApplicationOperations::ApplicationOperations(AppOperationsHost& host, AppOperationsOptions options)
    : host_(host), options_(std::move(options)), runner_(host, options_.runner)
{
    // Without a probe in the options, the checks use default_account_probe().
    if (!options_.probe) {
        options_.probe = account_probe::default_account_probe();
    }
    if (options_.prepare_vault_at_start) {
        options_.account_paths.prepare_vault();  // the vault key's custody is looked up on a worker
    }
}

ApplicationOperations::~ApplicationOperations()
{
    // Destroying the check stops its probe. The bounded wait that follows then gives its detached
    // worker check_shutdown_wait to end, and only logs when it has not.
    if (check_) {
        check_.reset();  // stops the probe
    }
    if (!AccountCheck::wait_for_workers(check_shutdown_wait)) {
        VORN_WARN("account_check", "a connection check was still running when the application ended");
    }
}

bool ApplicationOperations::vault_ready() const
{
    // The UI thread never waits for the Secret Service: until the vault key's custody is settled, an operation
    // that needs the vault is refused and the custody is looked up meanwhile.
    if (options_.account_paths.vault_ready()) {
        return true;
    }
    // Each refusal starts the preparation again, so a later attempt can find the vault ready.
    options_.account_paths.prepare_vault();
    return false;
}

std::chrono::steady_clock::time_point ApplicationOperations::now() const
{
    // The runner options' clock, when one is given, also drives check deadlines and try_receive,
    // so tests can move time without waiting.
    return options_.runner.clock ? options_.runner.clock() : std::chrono::steady_clock::now();
}

std::optional<ResourceOperationStart> ApplicationOperations::start(const vorn_ui::OperationId& id, OperationClass cls,
                                                                   std::string_view kind, std::string_view payload)
{
    // The runner only takes the effect class of its kinds; an unknown kind returns none so that
    // another handler may take it.
    if (DeviceLocalRunner::handles_kind(kind) && cls == OperationClass::Effect) {
        return runner_.start(id, cls, kind, payload);
    }
    if (kind == AgentProviderOperation::kind) {
        return start_provider(id, cls, payload);
    }
    if (kind != AccountOperation::kind) {
        return std::nullopt;
    }

    auto operation = decode_payload<AccountOperation>(payload);
    if (!operation) {
        return ResourceOperationStart::failed(std::move(operation.error()));
    }
    // The section is selected for every account operation that decodes, even one that then fails.
    host_.select_section(Section::ExternalAccounts);
    using Op = AccountOperation;
    const auto& value = operation->value;
    if (cls == OperationClass::Effect) {
        // Test and Remove as effects run here in the application; every other account operation
        // goes to the page as a command.
        if (const auto* test = std::get_if<Op::Test>(&value)) {
            return start_account_check(id, test->id);
        }
        if (const auto* remove = std::get_if<Op::Remove>(&value)) {
            return remove_account(id, remove->id);
        }
    }
    auto command = account_command(cls, *operation);
    if (!command) {
        return ResourceOperationStart::failed(std::move(command.error()));
    }
    // The operation is reported once the page has acted on the command (poll()).
    if (!account_commands_.has_reader()) {
        return ResourceOperationStart::failed(std::string(page_not_open_message));
    }
    const auto serial = account_commands_.send(std::move(*command));
    if (!serial) {
        return ResourceOperationStart::failed(std::string(commands_waiting_message));
    }
    // poll_command() finds the serial for the id here.
    commands_.push_back(OutstandingCommand{.id = id, .serial = *serial});
    return ResourceOperationStart::pending();
}

ResourceOperationStart ApplicationOperations::start_account_check(const vorn_ui::OperationId& id,
                                                                  std::string_view account_id)
{
    // A check that cannot start says why on the account's row, where it was asked for.
    const auto refuse = [&](std::string sentence) {
        // The refusal is shown as a failed note on the account's row as well as returned.
        account_commands_.set_row_note(std::string(account_id), {.text = sentence, .failed = true});
        return ResourceOperationStart::failed(std::move(sentence));
    };
    if (check_) {
        // Only one check runs at a time: one still running, or finished but not yet polled,
        // refuses the new one. Only an Ended check gives way.
        if (check_->check.try_receive(now()).state != AccountCheck::State::Ended) {
            if (check_->account == account_id) {
                // Its row says "Checking…" already.
                return ResourceOperationStart::failed(std::string(check_running_message));
            }
            // Asked for another account: that account's row says why nothing happens.
            return refuse(std::string(check_running_message));
        }
        // The previous check ended unpolled (its worker gave up, or its deadline passed): it no longer blocks
        // this one, and a late poll for it still learns how it ended.
        auto ended = check_->check.try_receive(now());
        account_commands_.set_row_note(check_->account, {.text = ended.result.error(), .failed = true});
        // Only the last replaced check is kept; replacing a second one overwrites the report of
        // the first.
        replaced_check_ = OperationCompletion::failed(check_->id, std::string(account_failure_code),
                                                      std::move(ended.result.error()), true);
        check_.reset();
    }
    // Store and vault are read afresh for each check, so an account removed or re-keyed since the
    // page was built is seen here.
    auto store = options_.account_paths.try_load_store();
    if (!store) {
        return refuse(std::move(store.error()));
    }
    const account_registry::Account* account = store->get(account_id);
    if (account == nullptr) {
        return refuse("account no longer exists");
    }
    if (!vault_ready()) {
        return refuse(std::string(accounts::vault_opening_message));
    }
    auto vault = options_.account_paths.open_vault();
    if (!vault) {
        return refuse(std::move(vault.error()));
    }
    const account_registry::SecretString* secret = vault->get(account_id);
    if (secret == nullptr) {
        return refuse("this account has no saved credential; sign in again first");
    }
    // The clone gives the check's worker its own copy of the secret; the deadline is the current
    // clock plus account_check_deadline.
    check_.emplace(OutstandingCheck{
        .id = id,
        .check = AccountCheck(options_.probe, *account, secret->clone(), now() + options_.account_check_deadline),
        .account = std::string(account_id)});
    account_commands_.set_row_note(std::string(account_id), {.text = std::string(checking_note), .busy = true});
    return ResourceOperationStart::pending();
}

ResourceOperationStart ApplicationOperations::remove_account(const vorn_ui::OperationId& id,
                                                             std::string_view account_id)
{
    // A removal that cannot start says why on the account's row.
    const auto refuse = [&](std::string sentence) {
        account_commands_.set_row_note(std::string(account_id), removal_failed_note(sentence));
        return ResourceOperationStart::failed(std::move(sentence));
    };
    auto store = options_.account_paths.try_load_store();
    if (!store) {
        return refuse(std::move(store.error()));
    }
    const account_registry::Account* account = store->get(account_id);
    if (account == nullptr) {
        return refuse("account no longer exists");
    }
    // The stored type id is tried as a type id first, then as a kind slug.
    auto kind = accounts::kind_from_type_id(account->type_id);
    if (!kind) {
        kind = accounts::kind_from_slug(account->type_id);
    }
    if (!kind) {
        return refuse("unsupported account type");
    }
    if (!vault_ready()) {
        return refuse(std::string(accounts::vault_opening_message));
    }
    // The journal, the vault and the stores are written on a worker, after any other account change has ended.
    page_workers::StartThread start_thread = options_.runner.start_thread;
    if (!start_thread) {
        start_thread = page_workers::start_detached_thread;
    }
    // The worker captures the paths, kind and id by value, because it runs after this call has
    // returned; wake_ wakes the loop when it ends.
    auto started = page_workers::start_one_shot<std::expected<void, std::string>>(
        start_thread, "vorn-account-rm", wake_,
        [paths = options_.account_paths, kind = *kind, account_id = std::string(account_id)] {
            return page_workers::guarded([&] { return accounts::remove_account(paths, kind, account_id); });
        });
    if (!started) {
        return refuse("the removal could not start: " + started.error());
    }
    account_commands_.set_row_note(std::string(account_id), {.text = std::string(removing_note), .busy = true});
    removals_.push_back(AccountRemoval{.id = id, .account = std::string(account_id), .worker = std::move(*started)});
    take_removal_answers();  // a worker that ended at once (tests run it on this thread)
    return ResourceOperationStart::pending();
}

void ApplicationOperations::take_removal_answers()
{
    using Outcome = std::expected<void, std::string>;
    bool removed = false;
    // Removals that already have an outcome are skipped, while each of the others is asked for its
    // answer without waiting. One whose worker ended without an answer gets "the removal ended
    // without an answer".
    for (AccountRemoval& removal : removals_) {
        if (removal.outcome) {
            continue;
        }
        auto answer = page_workers::try_receive(removal.worker, [] {
            return Outcome(std::unexpected(std::string("the removal ended without an answer")));
        });
        if (!answer) {
            continue;
        }
        // The worker handle is released as soon as its answer is taken; the outcome stays until
        // poll_removal reports it.
        removal.worker.reset();
        if (*answer) {
            account_commands_.clear_row_note(removal.account);  // the row is gone with its account
        } else {
            account_commands_.set_row_note(removal.account, removal_failed_note(answer->error()));
        }
        removal.outcome = std::move(*answer);
        removed = removed || removal.outcome->has_value();
    }
    // The reload happens once per call, however many removals succeeded in it.
    if (removed) {
        // The resource tree and the page read the accounts again; the page that is open now (whichever it is) is
        // not built anew.
        host_.reload_accounts();
        account_commands_.accounts_changed();
    }
}

std::optional<OperationCompletion> ApplicationOperations::poll_removal(const vorn_ui::OperationId& id)
{
    take_removal_answers();
    // The id is assumed to be present; poll() only calls this after finding it in removals_.
    const auto found = std::ranges::find(removals_, id, &AccountRemoval::id);
    const auto& outcome = found->outcome;
    if (!outcome) {
        // A removal cannot be cancelled, so poll() does not pass cancel on to it.
        return std::nullopt;  // a removal that runs ends as it ends
    }
    auto report = *outcome
                      ? OperationCompletion::completed_with(id, {})
                      : OperationCompletion::failed(id, std::string(removal_failure_code), outcome->error(), false);
    // Reported once: the entry goes with its report.
    removals_.erase(found);
    return report;
}

// Answers at once, with no operation to poll afterwards: an update rollback review and opening a
// pane only select a section, while account operations go to handle_account.
ResourceOperationAnswer ApplicationOperations::handle(OperationClass cls, std::string_view kind,
                                                      std::string_view payload)
{
    if (kind == UpdateOperation::kind) {
        if (cls != OperationClass::Presentation) {
            return ResourceOperationAnswer::not_handled();
        }
        auto operation = decode_payload<UpdateOperation>(payload);
        if (!operation) {
            return ResourceOperationAnswer::failed(std::move(operation.error()));
        }
        // Only ReviewRollback is accepted for the update kind; every other update alternative
        // fails here.
        if (!std::holds_alternative<UpdateOperation::ReviewRollback>(operation->value)) {
            return ResourceOperationAnswer::failed("operation kind does not match update operation");
        }
        host_.select_section(Section::Updates);
        return ResourceOperationAnswer::handled();
    }
    if (kind == AccountOperation::kind) {
        return handle_account(cls, payload);
    }
    if (kind == open_pane_kind && cls == OperationClass::Presentation) {
        auto section_id = decode_open_pane_payload(payload);
        if (!section_id) {
            return ResourceOperationAnswer::failed(std::move(section_id.error()));
        }
        const auto section = Section::from_id(*section_id);
        if (!section) {
            return ResourceOperationAnswer::failed("Settings pane is no longer available");
        }
        host_.select_section(*section);
        return ResourceOperationAnswer::handled();
    }
    return ResourceOperationAnswer::not_handled();
}

// ---- Model providers ------------------------------------------------------------------------------------------------

ResourceOperationStart ApplicationOperations::start_provider(const vorn_ui::OperationId& id, OperationClass cls,
                                                             std::string_view payload)
{
    // Provider changes write files, so they are accepted only as effects.
    if (cls != OperationClass::Effect) {
        return ResourceOperationStart::failed("provider configuration requires an effect operation");
    }
    auto operation = decode_payload<AgentProviderOperation>(payload);
    if (!operation) {
        return ResourceOperationStart::failed(std::move(operation.error()));
    }
    // Changes queue in arrival order and run one after another.
    provider_changes_.push_back(ProviderChange{.id = id, .operation = std::move(*operation)});
    take_provider_answers();  // starts it when no other change runs
    return ResourceOperationStart::pending();
}

void ApplicationOperations::take_provider_answers()
{
    using Outcome = std::expected<void, std::string>;
    // Takes the worker's answer when it has ended; whether it had.
    const auto ended = [this](ProviderChange& change) {
        auto answer = page_workers::try_receive(
            change.worker, [] { return Outcome(std::unexpected(std::string("the change ended without an answer"))); });
        if (!answer) {
            return false;
        }
        change.worker.reset();
        change.outcome = std::move(*answer);
        if (*change.outcome) {
            host_.select_section(Section::AgentModels);
        }
        return true;
    };
    // Goes in queue order and starts the first change that has no worker yet. Example: A ended, B
    // running, C queued: A is skipped, B is asked and, still running, stops the walk, so C waits;
    // once B has ended, the same walk starts C and asks it at once.
    for (ProviderChange& change : provider_changes_) {
        if (change.outcome) {
            continue;
        }
        if (!change.worker) {
            // Its turn: the configuration and the key store are read and written on a worker.
            page_workers::StartThread start_thread = options_.runner.start_thread;
            if (!start_thread) {
                start_thread = page_workers::start_detached_thread;
            }
            auto started = page_workers::start_one_shot<Outcome>(
                start_thread, "vorn-providers", wake_, [operation = change.operation] {
                    return page_workers::guarded([&] { return apply_provider_operation(operation); });
                });
            // A change that cannot start fails by itself, and the walk goes on to the next.
            if (!started) {
                change.outcome = std::unexpected("the change could not start: " + started.error());
                continue;
            }
            change.worker = std::move(*started);
        }
        if (!ended(change)) {
            return;  // still running; the changes after it wait for it
        }
    }
}

std::optional<OperationCompletion> ApplicationOperations::poll_provider(const vorn_ui::OperationId& id, bool cancel)
{
    take_provider_answers();
    const auto found = std::ranges::find(provider_changes_, id, &ProviderChange::id);
    std::optional<OperationCompletion> report;
    // An outcome is reported even when cancel was asked, because a change that has run cannot be
    // undone.
    if (const auto& outcome = found->outcome) {
        report = *outcome
                     ? OperationCompletion::completed_with(id, {})
                     : OperationCompletion::failed(id, std::string(provider_failure_code), outcome->error(), false);
    } else if (cancel && !found->worker) {
        // Still waiting for its turn: withdrawn. One that runs ends as it ends.
        report = OperationCompletion::cancelled(id, std::string(command_cancelled_message));
    }
    // Only a reported change leaves the queue; one that runs stays until it ends.
    if (report) {
        provider_changes_.erase(found);
    }
    return report;
}

// Here the page command is sent and answered for at once; its serial goes into
// unwatched_commands_, so forget_answers_nobody_polls() can drop the page's later answer.
ResourceOperationAnswer ApplicationOperations::handle_account(OperationClass cls, std::string_view payload)
{
    auto operation = decode_payload<AccountOperation>(payload);
    if (!operation) {
        return ResourceOperationAnswer::failed(std::move(operation.error()));
    }
    host_.select_section(Section::ExternalAccounts);
    auto command = account_command(cls, *operation);
    if (!command) {
        return ResourceOperationAnswer::failed(std::move(command.error()));
    }
    // Answered at once: all this path can say is that the page took the command. (The toolkit starts operations,
    // which wait for the page's answer.)
    if (!account_commands_.has_reader()) {
        return ResourceOperationAnswer::failed(std::string(page_not_open_message));
    }
    const auto serial = account_commands_.send(std::move(*command));
    if (!serial) {
        return ResourceOperationAnswer::failed(std::string(commands_waiting_message));
    }
    unwatched_commands_.push_back(*serial);
    return ResourceOperationAnswer::handled();
}

void ApplicationOperations::sync()
{
    // Worker answers are taken on every sync, so a change that ended starts the next one without
    // waiting for a poll.
    runner_.sync();
    take_removal_answers();
    take_provider_answers();
}

bool ApplicationOperations::owns(const vorn_ui::OperationId& id) const
{
    // replaced_check_ counts too, so a late poll for a check that was replaced still comes here
    // for its report.
    return runner_.owns(id) || (check_ && check_->id == id) || (replaced_check_ && replaced_check_->id == id) ||
           std::ranges::any_of(commands_, [&](const OutstandingCommand& c) { return c.id == id; }) ||
           std::ranges::any_of(removals_, [&](const AccountRemoval& r) { return r.id == id; }) ||
           std::ranges::any_of(provider_changes_, [&](const ProviderChange& c) { return c.id == id; });
}

std::optional<OperationCompletion> ApplicationOperations::poll_command(const vorn_ui::OperationId& id, bool cancel)
{
    // The id is assumed to be present; poll() only calls this after finding it in commands_.
    const auto found = std::ranges::find(commands_, id, &OutstandingCommand::id);
    const std::uint64_t serial = found->serial;
    std::optional<OperationCompletion> report;
    // An answer wins over everything else: a success answer is reported as completed even after a
    // cancel. A failure after a cancel is reported as cancelled, since it is the page stopping.
    if (auto answer = account_commands_.take_answer(serial)) {
        if (*answer) {
            report = OperationCompletion::completed_with(
                id, (*answer)->empty() ? vorn_ui::CompletedOperation{}
                                       : vorn_ui::CompletedOperation{{}, std::move(**answer)});
        } else if (found->cancel_requested) {
            report = OperationCompletion::cancelled(id, std::string(command_cancelled_message));
        } else {
            report = OperationCompletion::failed(id, std::string(account_form_failure_code), std::move(answer->error()),
                                                 false);
        }
    } else if (cancel && !found->cancel_requested) {
        found->cancel_requested = true;
        if (account_commands_.cancel(serial)) {
            report = OperationCompletion::cancelled(id, std::string(command_cancelled_message));
        }
        // Taken already: the page stops what it started and answers; that answer is the report.
    } else if (!account_commands_.has_reader()) {
        report = OperationCompletion::failed(id, std::string(account_form_failure_code),
                                             std::string(DeviceLocalRunner::page_closed_message), false);
    }
    if (report) {
        // Once reported, every trace of the serial goes from the cell and from commands_.
        account_commands_.forget(serial);
        commands_.erase(found);
    }
    return report;
}

void ApplicationOperations::forget_answers_nobody_polls()
{
    std::erase_if(unwatched_commands_, [&](std::uint64_t serial) {
        // An answered serial, or any serial once no page is attached, is forgotten, so answers
        // nobody polls for do not pile up in the cell.
        if (account_commands_.take_answer(serial) || !account_commands_.has_reader()) {
            account_commands_.forget(serial);
            return true;
        }
        return false;
    });
}

std::optional<OperationCompletion> ApplicationOperations::poll(const vorn_ui::OperationId& id, bool cancel)
{
    // Runs on every poll, whichever operation is polled.
    forget_answers_nobody_polls();
    if (runner_.owns(id)) {
        return runner_.poll(id, cancel);
    }
    if (std::ranges::any_of(commands_, [&](const OutstandingCommand& c) { return c.id == id; })) {
        return poll_command(id, cancel);
    }
    if (std::ranges::any_of(removals_, [&](const AccountRemoval& r) { return r.id == id; })) {
        return poll_removal(id);
    }
    if (std::ranges::any_of(provider_changes_, [&](const ProviderChange& c) { return c.id == id; })) {
        return poll_provider(id, cancel);
    }
    if (check_ && check_->id == id) {
        if (cancel) {
            // The cancellation is reported at once; resetting check_ destroys the check, which
            // stops its probe, and the row is left with the cancelled note.
            account_commands_.set_row_note(check_->account,
                                           {.text = std::string(check_cancelled_message), .failed = true});
            check_.reset();
            return OperationCompletion::cancelled(id, std::string(check_cancelled_message));
        }
        auto received = check_->check.try_receive(now());
        // Still running and before its deadline: nothing to report yet.
        if (received.state == AccountCheck::State::Running) {
            return std::nullopt;
        }
        // The outcome stays on the account's row until the next check.
        account_commands_.set_row_note(
            check_->account, received.result ? AccountRowNote{.text = *received.result}
                                             : AccountRowNote{.text = received.result.error(), .failed = true});
        check_.reset();
        if (received.result) {
            return OperationCompletion::completed_with(id, vorn_ui::CompletedOperation{{}, *received.result});
        }
        return OperationCompletion::failed(id, std::string(account_failure_code), std::move(received.result.error()),
                                           true);
    }
    if (replaced_check_ && replaced_check_->id == id) {
        // The replaced check's report is given once and then dropped.
        auto report = std::move(*replaced_check_);
        replaced_check_.reset();
        return report;
    }
    return std::nullopt;
}

}  // namespace settings::operations
