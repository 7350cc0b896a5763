#pragma once
// The application object's part in the toolkit's resource-operation protocol: the operation kinds it handles,
// starting operations that finish later (device-local operations through the runner, the account connection check,
// the account form commands the External Accounts page acts on, account removal, model-provider configuration),
// operations that finish at once (opening a page, the rollback review), and the poll for a started operation.
//
// Removing an account (AccountOperation::Remove) is refused at once when the account is gone, of an unsupported
// type or the vault is still opening; otherwise start() answers Pending and the removal (the journal, the vault, the
// stores) runs on a worker. The poll reports it once it has ended: Completed, after the application has reloaded its
// accounts and rebuilt the page, or Failed with the removal's sentence.
//
// A model-provider change (kind "settings.agent-provider-operation") reads and writes the provider configuration and
// the API key store, so it runs on a worker: start() answers Pending (or Failed at once for a payload that does not
// decode, or a class other than effect), the changes run one after another in the order started, and the poll
// reports each once it has ended: Completed (the Agent Models page is then opened) or Failed with its sentence
// ("provider is no longer available"). Cancelling one that waits for its turn withdraws it; one already running ends
// as it ends.
//
// SettingsApp forwards its Widget operations here:
//   handled_action_ids                     -> handled_action_ids()
//   start_resource_operation_with_document -> start(); none: the default route through the widget tree
//   handle_resource_operation              -> handle()
//   poll_resource_operation                -> poll() when owns(id), else the shell's default poll
// and calls page_replaced() whenever it replaces the visible page and sync() on every sync.
//
// An account form command (Add, Open, Edit, Reauthenticate, SubmitForm, CancelForm, SubmitReauthentication,
// CancelReauthentication) goes to the page through the account command cell and is reported when the page has
// answered it: a submit once its connection check and save have ended. Without an External Accounts page to act
// on it the command fails at once ("the External Accounts page is not open"); a page that goes without answering
// fails it.

#include "operations/account_check.hpp"
#include "operations/cells.hpp"
#include "operations/runner.hpp"

#include "accounts/paths.hpp"
#include "accounts/probe.hpp"
#include "actions/payloads/agents.hpp"
#include "page_workers/one_shot.hpp"

#include "vorn_ui/resource_ops.hpp"

#include <array>
#include <chrono>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace settings::operations {

class AppOperationsHost : public RunnerHost {
public:
    // Reloads the account list the application object keeps (after an account was removed).
    virtual void reload_accounts() = 0;
    // Rebuilds the sidebar and the page, so that the visible page shows the account list without the removed one.
    virtual void refresh_page() = 0;
};

struct AppOperationsOptions {
    accounts::AccountPaths account_paths;
    // The shared connection check; account_probe::default_account_probe() when empty.
    std::shared_ptr<const accounts::AccountProbe> probe;
    // How long a connection check may take before it is reported as timed out (and no longer blocks the next).
    std::chrono::milliseconds account_check_deadline{std::chrono::seconds(90)};
    RunnerOptions runner;
    // The vault key's custody is looked up on a worker from the start; false: only once prepare_vault() is called or
    // an operation needs the vault (the program asks after its first frame, since the Secret Service may first have
    // to be started).
    bool prepare_vault_at_start = true;
};

class ApplicationOperations {
public:
    static constexpr std::string_view check_running_message = "an account connection check is already running";
    static constexpr std::string_view check_cancelled_message = "connection check cancelled";
    static constexpr std::string_view account_failure_code = "account_connection_failed";
    // Account form commands (SubmitForm, Add, ...) are reported once the External Accounts page has acted on them.
    static constexpr std::string_view account_form_failure_code = "account_form_failed";
    static constexpr std::string_view page_not_open_message = "the External Accounts page is not open";
    static constexpr std::string_view commands_waiting_message =
        "too many account commands are waiting for the External Accounts page";
    static constexpr std::string_view command_cancelled_message = "operation cancelled";
    // The code of a failed model-provider change in a poll report.
    static constexpr std::string_view provider_failure_code = "agent_provider_change_failed";
    // The code of a failed account removal in a poll report.
    static constexpr std::string_view removal_failure_code = "account_removal_failed";

    // How long the application waits, when it goes, for a cancelled connection check to end.
    static constexpr std::chrono::seconds check_shutdown_wait{3};

    ApplicationOperations(AppOperationsHost& host, AppOperationsOptions options);
    // Cancels a running connection check and waits (at most check_shutdown_wait) until no check worker is left,
    // so that the program does not end underneath one.
    ~ApplicationOperations();
    ApplicationOperations(const ApplicationOperations&) = delete;
    ApplicationOperations& operator=(const ApplicationOperations&) = delete;

    // The 17 operation kinds the application object handles, in order.
    [[nodiscard]] static std::span<const std::string_view> handled_action_ids();

    [[nodiscard]] DeviceLocalRunner& runner() { return runner_; }
    [[nodiscard]] const DeviceLocalRunner& runner() const { return runner_; }
    [[nodiscard]] const AccountCommandCell& account_commands() const { return account_commands_; }
    [[nodiscard]] const accounts::AccountPaths& account_paths() const { return options_.account_paths; }
    [[nodiscard]] const std::shared_ptr<const accounts::AccountProbe>& probe() const { return options_.probe; }

    // Device-local kinds with class 1 go to the runner; account operations and model-provider changes are run here.
    // Every other operation answers none: the caller sends it on through the widget tree (whose last handler is
    // handle()).
    [[nodiscard]] std::optional<vorn_ui::ResourceOperationStart> start(const vorn_ui::OperationId& id,
                                                                       vorn_ui::OperationClass cls,
                                                                       std::string_view kind, std::string_view payload);

    // The operations that finish at once.
    [[nodiscard]] vorn_ui::ResourceOperationAnswer handle(vorn_ui::OperationClass cls, std::string_view kind,
                                                          std::string_view payload);

    // Whether a poll for `id` is answered here (the device-local operation, the connection check, an account form
    // command, an account removal or a model-provider change).
    [[nodiscard]] bool owns(const vorn_ui::OperationId& id) const;
    [[nodiscard]] std::optional<vorn_ui::OperationCompletion> poll(const vorn_ui::OperationId& id, bool cancel);

    // Whether a connection check has not been reported yet.
    [[nodiscard]] bool account_check_outstanding() const { return check_.has_value(); }

    // The page of `section` was replaced; `kept`: the application keeps it off screen until its work has ended.
    void page_replaced(Section section, bool kept) { runner_.page_replaced(section, kept); }
    // Takes what the runner's worker, the removals' and the provider changes' workers answered
    // (DeviceLocalRunner::sync); on every sync of the UI thread.
    void sync();

private:
    vorn_ui::ResourceOperationStart start_account_check(const vorn_ui::OperationId& id, std::string_view account_id);
    vorn_ui::ResourceOperationStart remove_account(const vorn_ui::OperationId& id, std::string_view account_id);
    // Takes the answers of removals whose workers ended (the accounts are then reloaded and the page rebuilt).
    void take_removal_answers();
    std::optional<vorn_ui::OperationCompletion> poll_removal(const vorn_ui::OperationId& id);
    vorn_ui::ResourceOperationAnswer handle_account(vorn_ui::OperationClass cls, std::string_view payload);
    vorn_ui::ResourceOperationStart start_provider(const vorn_ui::OperationId& id, vorn_ui::OperationClass cls,
                                                   std::string_view payload);
    // Takes the answer of the provider change whose worker ended and starts the next one waiting for its turn.
    void take_provider_answers();
    std::optional<vorn_ui::OperationCompletion> poll_provider(const vorn_ui::OperationId& id, bool cancel);
    std::optional<vorn_ui::OperationCompletion> poll_command(const vorn_ui::OperationId& id, bool cancel);
    void forget_answers_nobody_polls();
    [[nodiscard]] std::chrono::steady_clock::time_point now() const;
    [[nodiscard]] bool vault_ready() const;

    struct OutstandingCheck {
        vorn_ui::OperationId id;
        AccountCheck check;
        std::string account;  // the account's id: its row shows the check
    };
    // A model-provider change from its start to its report: waiting for its turn, running on its worker (which
    // answers through `worker`), or ended (`outcome`).
    struct ProviderChange {
        vorn_ui::OperationId id;
        actions::AgentProviderOperation operation;
        std::shared_ptr<page_workers::Channel<std::expected<void, std::string>>> worker;
        std::optional<std::expected<void, std::string>> outcome;
    };
    // An account removal from its start to its report: running on its worker, or ended (`outcome`).
    struct AccountRemoval {
        vorn_ui::OperationId id;
        std::string account;  // the account's id: its row says "Removing…"
        std::shared_ptr<page_workers::Channel<std::expected<void, std::string>>> worker;
        std::optional<std::expected<void, std::string>> outcome;
    };
    // An account form command the page has not answered yet.
    struct OutstandingCommand {
        vorn_ui::OperationId id;
        std::uint64_t serial = 0;
        bool cancel_requested = false;
    };

    AppOperationsHost& host_;
    AppOperationsOptions options_;
    DeviceLocalRunner runner_;
    AccountCommandCell account_commands_;
    std::vector<OutstandingCommand> commands_;
    std::vector<std::uint64_t> unwatched_commands_;  // sent by handle(): their answers are dropped
    std::optional<OutstandingCheck> check_;
    // A check that a new one replaced after its deadline, reported once to a late poll of its id.
    std::optional<vorn_ui::OperationCompletion> replaced_check_;
    std::vector<AccountRemoval> removals_;
    // Provider changes in the order started; at most one runs.
    std::deque<ProviderChange> provider_changes_;
    vorn_ui::WakeHandle wake_ = vorn_ui::WakeHandle::create();
};

}  // namespace settings::operations
