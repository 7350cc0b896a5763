#pragma once
// The device-local operation runner: runs one Settings operation of the fourteen device-local kinds
// ("settings.power-operation", ...) at a time.
//
// start() refuses a second operation while one is running, decodes the payload, switches the window to the page
// that owns the operation, and accepts it (Pending). What needs the live system runs on a worker thread, never on
// the UI thread: the check against the machine (nmcli, bluetoothctl, CUPS, pw-dump, the display and battery files)
// and the changes the runner applies itself (input preferences and keyboard sources in the settings file, time
// through timedatectl). When the worker has answered, sync() (each pass of the UI loop; poll() too) either hands
// the request to the owning page through the operation-request cell (the Devices & Sync page through its own cell)
// or publishes the applied change's outcome. Progress goes through the operation-status cell:
//
//   start (handed over)  worker checks ... Running{key} ... page: Done/Failed{key, message} ... poll: reports, Idle
//                        worker refuses ......................................... poll: Failed{the check's sentence}
//   start (applied)      Running{key} ... worker applies ... Done/Failed{key, message} ... poll: reports it, Idle
//
// A request refused by its check reaches no page and publishes nothing into either cell; its sentence is the
// poll's report. Kinds with no live check (updates, users, local models, Devices & Sync) are handed over at once,
// and a refusal of theirs fails the start.
//
// The pages of the kinds the runner applies itself (Mouse & Keyboard, Time & Date) follow the status cell: the
// outcome of an applied change is read again and shown at the page's next sync, in place. The runner never builds
// the page anew for it, so the focus and the scroll position stay where the user left them.
//
// A running operation always ends: a poll with the cancel flag ends it ("operation cancelled"); each operation has
// a deadline after which the poll reports "operation timed out" (a start after the deadline ends the stuck
// operation instead of being refused); and dropping the page that holds it fails it ("the page was closed before
// the operation finished"), also while its check runs. A page the user leaves while its operation runs is not
// dropped: the application keeps it, off screen, until the operation has been reported (page_replaced() with
// `kept`), and it goes on taking its requests. Cancelling, the deadline and a dropped page call off the tool the
// worker waits for (its process group is stopped) and drop its late answer; a tool that hangs ends at its own time
// limit, and the operation fails with that sentence. An operation cut off by a cancel or its deadline is published
// as Failed with that sentence first (Done for work that goes on by itself), so that the page that follows the status
// cell puts what is in force back into its control and says why, and is reported at the next poll. Dropping the page
// also clears a request of that page it never took, so that it is not run when the page is next opened. An operation
// whose work is left to finish on its own (a firmware or model installation, operations/left_to_finish.hpp) and still
// goes on at its deadline, or when its page closes, is reported as going on by itself (Completed with that sentence),
// never as timed out or failed.
//
// The deadline is the runner's own, by kind (deadline_for()): the window's loop waits for a device-local operation
// until the runner reports it, so that a change waiting for a password prompt or an update check is not cut off by
// the loop's general limit.
//
// An operation accepted and not yet ended counts as a change not carried out yet (page_workers/unsaved.hpp) until
// its outcome is in: the program's end, which comes in the same pass as the click or a moment after it, lets the
// check, the page and its worker carry it out first, within its bound.
//
// The object lives on the UI thread and owns its three cells; the application object hands shared references to
// them to the pages it builds.

#include "operations/cells.hpp"

#include "sections/section.hpp"

#include "actions/payloads/checks.hpp"
#include "page_workers/one_shot.hpp"
#include "page_workers/unsaved.hpp"
#include "vorn_ui/resource_ops.hpp"

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <stop_token>
#include <string>
#include <string_view>

namespace system_ops {
class TimeBackend;
}

namespace settings::operations {

// What the runner needs of the application object.
class RunnerHost {
public:
    RunnerHost() = default;
    RunnerHost(const RunnerHost&) = delete;
    RunnerHost& operator=(const RunnerHost&) = delete;
    virtual ~RunnerHost() = default;

    // Switches the window to the section. When the section changes the page is rebuilt, and the application calls
    // DeviceLocalRunner::page_replaced().
    virtual void select_section(Section section) = 0;
};

struct RunnerOptions {
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    // How long an operation may run before it is reported as timed out.
    std::chrono::milliseconds deadline{std::chrono::minutes(2)};
    // The same for image updates and local model packages, which download.
    std::chrono::milliseconds long_deadline{std::chrono::minutes(35)};
    // The same for Devices & Sync, whose operations end when the privileged helper has applied them: an apply may
    // take up to 2 minutes, and a change that arrives meanwhile waits for it and then for its own.
    std::chrono::milliseconds device_mesh_deadline{std::chrono::minutes(5)};
    // steady_clock::now when empty.
    Clock clock;
    // The installed keyboard input sources; the system's layout catalogue when empty.
    actions::KeyboardLayoutCatalogue keyboard_layouts;
    // What the storage checks look at; the machine's (live_storage_state) when empty. Called on the worker.
    std::function<actions::StorageLiveState()> storage_state;
    // What the time zone and automatic time are changed through; the machine's (system_ops::SystemTimeBackend) when
    // empty. Called on the worker.
    std::shared_ptr<system_ops::TimeBackend> time;
    // Starts the worker of a check or an applied change; page_workers::start_detached_thread when empty (tests
    // hand page_workers::testing::ManualThreads, which run it when the test says so).
    page_workers::StartThread start_thread;
    // Whether a run of work left to finish on its own (named by its logs) still goes on:
    // system_ops::unattended_run_going when empty.
    std::function<bool(std::string_view log_name)> work_going_on;
};

class DeviceLocalRunner {
public:
    static constexpr std::string_view effect_only_message = "device-local settings commands must be effect operations";
    static constexpr std::string_view busy_message = "another device-local Settings operation is still running";
    static constexpr std::string_view timed_out_message = "operation timed out";
    static constexpr std::string_view cancelled_message = "operation cancelled";
    static constexpr std::string_view page_closed_message = "the page was closed before the operation finished";
    // The code of a failed device-local operation in a poll report.
    static constexpr std::string_view failure_code = "device_local_operation_failed";

    explicit DeviceLocalRunner(RunnerHost& host, RunnerOptions options = {});
    DeviceLocalRunner(const DeviceLocalRunner&) = delete;
    DeviceLocalRunner& operator=(const DeviceLocalRunner&) = delete;

    // The cells the pages share.
    [[nodiscard]] const OperationRequestCell& operation_requests() const { return requests_; }
    [[nodiscard]] const OperationStatusCell& operation_status() const { return status_; }
    [[nodiscard]] const DeviceMeshRequestCell& mesh_requests() const { return mesh_requests_; }

    // Whether the kind is one of the fourteen device-local kinds.
    [[nodiscard]] static bool handles_kind(std::string_view kind);
    // The section whose page an operation of this kind belongs to (none for a kind that is not device-local).
    [[nodiscard]] static std::optional<Section> section_of_kind(std::string_view kind);
    // How long an operation of this kind may run before it is reported as timed out.
    [[nodiscard]] std::chrono::milliseconds deadline_for(std::string_view kind) const;
    // Whether the runner makes a change of this kind itself (input, keyboard sources, time), with no page to hand it
    // to.
    [[nodiscard]] static bool applies_itself(std::string_view kind);

    // Starts one operation: Pending (accepted; its outcome comes through poll() under `id`), Failed {message} or
    // NotHandled (a kind that is not device-local). Never Completed. Never waits on the machine.
    [[nodiscard]] vorn_ui::ResourceOperationStart start(const vorn_ui::OperationId& id, vorn_ui::OperationClass cls,
                                                        std::string_view kind, std::string_view payload);

    // Takes what the worker of the running operation answered, if it has: hands a checked request to its page, keeps
    // a refusal for the poll, or publishes an applied change's outcome. Called on every sync
    // of the UI thread (the worker wakes the loop when it answers) and by poll().
    void sync();

    // Whether a poll for `id` is the runner's to answer.
    [[nodiscard]] bool owns(const vorn_ui::OperationId& id) const;
    // The report for `id` once the operation has ended, absent before (and for ids the runner does not own).
    [[nodiscard]] std::optional<vorn_ui::OperationCompletion> poll(const vorn_ui::OperationId& id, bool cancel);

    // A handed-over operation that its live check refused, and the check's sentence.
    struct CheckRefusal {
        vorn_ui::OperationId id;
        std::string sentence;
    };
    // The last refusal of a live check since the last call, once (the poll reports it too).
    [[nodiscard]] std::optional<CheckRefusal> take_check_refusal()
    {
        return std::exchange(check_refusal_, std::nullopt);
    }

    // Whether an accepted operation has not yet been reported.
    [[nodiscard]] bool in_flight() const { return in_flight_.has_value(); }
    // Whether an accepted operation is still being made (its outcome is not in yet, though it may be reported later).
    [[nodiscard]] bool making() const { return in_flight_ && in_flight_->unsaved.counted(); }
    // Whether start() would refuse another operation now (busy_message): one accepted before has not been reported
    // and its deadline has not passed.
    [[nodiscard]] bool busy() const { return in_flight_ && now() < in_flight_->deadline; }
    // The key of that operation.
    [[nodiscard]] std::optional<std::string> finished_operation_kind() const;
    // The section of the operation accepted and not yet reported, if any; the same for that operation's id.
    [[nodiscard]] std::optional<Section> running_section() const;
    [[nodiscard]] std::optional<Section> running_section(const vorn_ui::OperationId& id) const
    {
        return in_flight_ && in_flight_->id == id ? running_section() : std::nullopt;
    }

    // `call` is called whenever the runner has no operation being made (after each look at the running one, and when
    // the program's end lets one go), so that a change waiting for the runner learns at once that its turn has come,
    // whichever call found the outcome in. It may ask the runner, not start or end anything with it.
    void when_free(std::function<void()> call) { when_free_ = std::move(call); }

    // The program ends (its window has gone): an operation whose work goes on without the program (an update check,
    // which the update service runs, or work left to finish on its own) is reported as going on by itself now instead
    // of being waited for, so that the runner is free at once for a change that waits behind it.
    void program_ends();

    // The application replaced the page of `section` (a section change or a rebuild). Unless the application `kept`
    // it (off screen, still taking its requests), a request of that page it did not take is cleared, and an
    // operation of that page it was running fails.
    void page_replaced(Section section, bool kept);

private:
    using Outcome = std::expected<std::string, std::string>;
    using OutcomeChannel = page_workers::Channel<Outcome>;

    // What decoding and selecting the page made of a request, before anything reaches the machine.
    struct Accepted {
        std::string key;
        bool handed_over = false;
        // The check (handed-over kinds: an empty text when it passed, else its sentence) or the change (applied
        // kinds: the outcome), run on the worker. None: nothing to do there (handed over at once).
        std::function<Outcome()> work;
        // Publishes the checked request for its page (handed-over kinds).
        std::function<void()> hand_over;
    };

    struct InFlight {
        vorn_ui::OperationId id;
        std::string key;
        std::chrono::steady_clock::time_point deadline;
        bool handed_over = false;
        // While the worker runs: its answer, and the stop that calls off the tool it waits for.
        std::shared_ptr<OutcomeChannel> worker;
        std::shared_ptr<std::stop_source> stop;
        std::function<void()> hand_over;
        // A handed-over request that ended before it reached its page (refused by its check, or the page closed
        // while it ran): the poll reports this sentence; nothing was published.
        std::optional<std::string> refused;
        // The change is counted from its start until its outcome is in, so that the program's end carries it out
        // first (page_workers/unsaved.hpp).
        page_workers::UnsavedChange unsaved;
        // Cut off by a cancel or at its deadline: published in the status cell, reported at the next poll.
        std::optional<vorn_ui::OperationCompletion> cut;
    };

    std::expected<Accepted, vorn_ui::ResourceOperationStart> accept(std::string_view kind, std::string_view payload);
    template <class Operation>
    [[nodiscard]] Accepted checked_hand_over(Operation operation, std::function<actions::CheckResult()> check);
    template <class Operation>
    std::expected<Accepted, vorn_ui::ResourceOperationStart> hand_over_now(const Operation& operation,
                                                                           const actions::CheckResult& checked);
    template <class Operation>
    void publish_request(const Operation& operation, const std::string& key);
    // Runs `work` on a worker inside a stop scope; the channel and the stop, or why no worker could start.
    std::expected<std::pair<std::shared_ptr<OutcomeChannel>, std::shared_ptr<std::stop_source>>, std::string>
    start_worker(std::function<Outcome()> work);
    // Calls off the worker of the running operation (its tool is stopped) and drops its late answer.
    void call_off_worker();
    // Takes the answer of the running operation's worker, if it has answered (see sync()).
    void take_worker_answer();

    // Ends the running operation without its page: clears the request cells and sets the status to Idle.
    void abandon();
    // Cuts the running operation off with `report` (a cancel, its deadline): its tool is called off, a request its
    // page did not take is cleared, and the status says the outcome until the next poll reports it.
    void cut_off(vorn_ui::OperationCompletion report);
    void remember_unreported(vorn_ui::OperationCompletion report);
    // The sentence of an operation whose work, left to finish on its own, still goes on; none otherwise.
    [[nodiscard]] std::optional<std::string> goes_on_by_itself(const std::string& key) const;
    // How the running operation ends at its deadline: going on by itself, or timed out.
    [[nodiscard]] vorn_ui::OperationCompletion at_deadline(const vorn_ui::OperationId& id,
                                                           const std::string& key) const;
    [[nodiscard]] std::chrono::steady_clock::time_point now() const;

    RunnerHost& host_;
    RunnerOptions options_;
    vorn_ui::WakeHandle wake_ = vorn_ui::WakeHandle::create();
    OperationRequestCell requests_{std::nullopt};
    OperationStatusCell status_{OperationStatus::idle()};
    DeviceMeshRequestCell mesh_requests_{std::nullopt};
    std::optional<InFlight> in_flight_;
    // Operations that ended while nobody polled them (a later start ended them at their deadline); each is
    // reported once to a later poll of its id.
    std::deque<vorn_ui::OperationCompletion> unreported_;
    std::optional<CheckRefusal> check_refusal_;
    std::function<void()> when_free_;
};

}  // namespace settings::operations
