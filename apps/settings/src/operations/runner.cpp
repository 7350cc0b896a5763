#include "operations/runner.hpp"

#include "operations/applied.hpp"
#include "operations/left_to_finish.hpp"
#include "operations/live_state.hpp"

#include "actions/payloads/codec.hpp"

#include "cmd_runner/cmd_runner.hpp"
#include "config_sections/display_hardware.hpp"
#include "sound_graph/audio.hpp"
#include "system_ops/dispatcher.hpp"
#include "system_ops/unattended_log.hpp"
#include "vorn_log/log.hpp"
#include "vorn_try/vorn_try.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <stop_token>
#include <tuple>
#include <utility>

namespace settings::operations {

namespace {

using vorn_ui::OperationClass;
using vorn_ui::OperationCompletion;
using vorn_ui::ResourceOperationStart;
using namespace settings::actions;

// The kinds the runner takes, in the order they are compared.
constexpr std::array<std::string_view, 14> device_local_kinds{
    InputOperation::kind,      KeyboardSourceOperation::kind, TimeDateOperation::kind,  UpdateOperation::kind,
    PowerOperation::kind,      NetworkOperation::kind,        BluetoothOperation::kind, StorageOperation::kind,
    AudioOperation::kind,      DisplayOperation::kind,        PrinterOperation::kind,   UserOperation::kind,
    AgentModelOperation::kind, DeviceMeshOperation::kind};

// How many operations that ended unpolled are remembered for a late poll.
constexpr std::size_t max_unreported = 8;

ResourceOperationStart fail(std::string message) { return ResourceOperationStart::failed(std::move(message)); }

// Whether the audio operation names a device, a card or a stream of the graph.
bool names_audio_object(const AudioOperation& operation)
{
    using Op = AudioOperation;
    return !(std::holds_alternative<Op::SetOutputVolume>(operation.value) ||
             std::holds_alternative<Op::SetOutputMuted>(operation.value) ||
             std::holds_alternative<Op::SetInputVolume>(operation.value) ||
             std::holds_alternative<Op::SetBalance>(operation.value) ||
             std::holds_alternative<Op::SetMono>(operation.value) ||
             std::holds_alternative<Op::ToggleDiagnostics>(operation.value) ||
             std::holds_alternative<Op::TestChannel>(operation.value) ||
             std::holds_alternative<Op::ToggleMicrophoneMeter>(operation.value));
}

}  // namespace

DeviceLocalRunner::DeviceLocalRunner(RunnerHost& host, RunnerOptions options)
    : host_(host), options_(std::move(options))
{
    if (!options_.keyboard_layouts) {
        options_.keyboard_layouts = system_keyboard_layouts;
    }
    if (!options_.time) {
        options_.time = std::make_shared<system_ops::SystemTimeBackend>();
    }
}

bool DeviceLocalRunner::handles_kind(std::string_view kind)
{
    return std::ranges::find(device_local_kinds, kind) != device_local_kinds.end();
}

std::optional<Section> DeviceLocalRunner::section_of_kind(std::string_view kind)
{
    static constexpr std::array<std::pair<std::string_view, Section>, 14> sections{{
        {InputOperation::kind, Section::MouseKeyboard},
        {KeyboardSourceOperation::kind, Section::MouseKeyboard},
        {TimeDateOperation::kind, Section::TimeDate},
        {UpdateOperation::kind, Section::Updates},
        {PowerOperation::kind, Section::Power},
        {NetworkOperation::kind, Section::Network},
        {BluetoothOperation::kind, Section::Bluetooth},
        {StorageOperation::kind, Section::Storage},
        {AudioOperation::kind, Section::Sound},
        {DisplayOperation::kind, Section::Displays},
        {PrinterOperation::kind, Section::Printers},
        {UserOperation::kind, Section::Users},
        {AgentModelOperation::kind, Section::AgentModels},
        {DeviceMeshOperation::kind, Section::DevicesSync},
    }};
    const auto found = std::ranges::find(sections, kind, &std::pair<std::string_view, Section>::first);
    if (found == sections.end()) {
        return std::nullopt;
    }
    return found->second;
}

std::chrono::milliseconds DeviceLocalRunner::deadline_for(std::string_view kind) const
{
    if (kind == UpdateOperation::kind || kind == AgentModelOperation::kind) {
        return options_.long_deadline;
    }
    if (kind == DeviceMeshOperation::kind) {
        return options_.device_mesh_deadline;
    }
    return options_.deadline;
}

std::optional<Section> DeviceLocalRunner::running_section() const
{
    if (!in_flight_) {
        return std::nullopt;
    }
    const std::string_view key = in_flight_->key;
    return section_of_kind(key.substr(0, key.find(':')));
}

bool DeviceLocalRunner::applies_itself(std::string_view kind)
{
    return kind == InputOperation::kind || kind == KeyboardSourceOperation::kind || kind == TimeDateOperation::kind;
}

std::chrono::steady_clock::time_point DeviceLocalRunner::now() const
{
    return options_.clock ? options_.clock() : std::chrono::steady_clock::now();
}

std::optional<std::string> DeviceLocalRunner::finished_operation_kind() const
{
    if (!in_flight_) {
        return std::nullopt;
    }
    return in_flight_->key;
}

ResourceOperationStart DeviceLocalRunner::start(const vorn_ui::OperationId& id, OperationClass cls,
                                                std::string_view kind, std::string_view payload)
{
    if (cls != OperationClass::Effect) {
        return fail(std::string(effect_only_message));
    }
    sync();
    if (in_flight_) {
        if (now() < in_flight_->deadline) {
            return fail(std::string(busy_message));
        }
        // The running operation is past its deadline and was never polled to its end: it ends here, so that it
        // cannot block this and every later operation. A late poll for it reports the time-out.
        VORN_WARN("device_local_operation", "operation ended at its deadline without a report: {}", in_flight_->key);
        OperationCompletion report = at_deadline(in_flight_->id, in_flight_->key);
        call_off_worker();
        abandon();
        in_flight_.reset();
        remember_unreported(std::move(report));
    }
    if (!handles_kind(kind)) {
        return ResourceOperationStart::not_handled();
    }

    auto accepted = accept(kind, payload);
    if (!accepted) {
        return std::move(accepted.error());
    }
    page_workers::UnsavedChange unsaved("the operation " + accepted->key, deadline_for(kind));
    InFlight flight{.id = id,
                    .key = std::move(accepted->key),
                    .deadline = now() + deadline_for(kind),
                    .handed_over = accepted->handed_over,
                    .hand_over = std::move(accepted->hand_over),
                    .unsaved = std::move(unsaved)};
    if (accepted->work) {
        auto worker = start_worker(std::move(accepted->work));
        if (!worker) {
            VORN_WARN("device_local_operation", "no worker for {}: {}", flight.key, worker.error());
            return fail("the operation could not start: " + worker.error());
        }
        std::tie(flight.worker, flight.stop) = std::move(*worker);
        if (!flight.handed_over) {
            (void)status_.publish(OperationStatus::running(flight.key));
        }
    }
    in_flight_ = std::move(flight);
    return ResourceOperationStart::pending();
}

std::expected<DeviceLocalRunner::Accepted, ResourceOperationStart> DeviceLocalRunner::accept(std::string_view kind,
                                                                                             std::string_view payload)
{
    // Decodes the payload as T, then shows the page of its section (section_of_kind); a decoding error is the
    // failure, before any section change.
    // NOLINTBEGIN(bugprone-macro-parentheses): T is a type and name a declared name, neither an expression
#define VORN_DECODE(T, name)                                   \
    auto name = decode_payload<T>(payload);                    \
    if (!name) {                                               \
        return std::unexpected(fail(std::move(name.error()))); \
    }                                                          \
    if (const auto section = section_of_kind(T::kind)) {       \
        host_.select_section(*section);                        \
    }
    // NOLINTEND(bugprone-macro-parentheses)

    // The three kinds the runner applies itself, on the worker. The key is formed before the change is made, so that
    // a change is never applied and then reported as failed.
    if (kind == InputOperation::kind) {
        VORN_DECODE(InputOperation, operation);
        return Accepted{.key = operation_key(*operation),
                        .work = [operation = std::move(*operation), catalogue = options_.keyboard_layouts] {
                            return apply_input_operation(operation, catalogue);
                        }};
    }
    if (kind == KeyboardSourceOperation::kind) {
        VORN_DECODE(KeyboardSourceOperation, operation);
        return Accepted{.key = operation_key(*operation),
                        .work = [operation = std::move(*operation), catalogue = options_.keyboard_layouts] {
                            return apply_keyboard_source_operation(operation, catalogue);
                        }};
    }
    if (kind == TimeDateOperation::kind) {
        VORN_DECODE(TimeDateOperation, operation);
        return Accepted{.key = operation_key(*operation),
                        .work = [operation = std::move(*operation), time = options_.time] {
                            return apply_time_date_operation(operation, *time);
                        }};
    }

    // The kinds the owning page performs: checked against the machine on the worker first.
    if (kind == PowerOperation::kind) {
        VORN_DECODE(PowerOperation, operation);
        return checked_hand_over(*operation,
                                 [op = *operation] { return check_power_operation(op, live_power_state()); });
    }
    if (kind == NetworkOperation::kind) {
        VORN_DECODE(NetworkOperation, operation);
        return checked_hand_over(*operation,
                                 [op = *operation] { return check_network_operation(op, live_network_state()); });
    }
    if (kind == BluetoothOperation::kind) {
        VORN_DECODE(BluetoothOperation, operation);
        return checked_hand_over(*operation,
                                 [op = *operation] { return check_bluetooth_operation(op, live_bluetooth_state()); });
    }
    if (kind == StorageOperation::kind) {
        VORN_DECODE(StorageOperation, operation);
        return checked_hand_over(*operation, [op = *operation, storage_state = options_.storage_state] {
            return check_storage_operation(op, storage_state ? storage_state() : live_storage_state());
        });
    }
    if (kind == AudioOperation::kind) {
        VORN_DECODE(AudioOperation, operation);
        // A level or a switch of the default devices names no device or stream: its check reads the request alone,
        // and the graph is read (pw-dump, on the worker) only for an operation that names one.
        if (!names_audio_object(*operation)) {
            return hand_over_now(*operation, check_audio_operation(*operation, {}));
        }
        return checked_hand_over(*operation, [op = *operation] {
            return check_audio_operation(op, audio_live_state(sound_graph::audio::enumerate()));
        });
    }
    if (kind == DisplayOperation::kind) {
        VORN_DECODE(DisplayOperation, operation);
        return checked_hand_over(*operation, [op = *operation] {
            return check_display_operation(
                op, display_live_state(config_sections::hardware::DisplayHardwareSnapshot::load()));
        });
    }
    if (kind == PrinterOperation::kind) {
        VORN_DECODE(PrinterOperation, operation);
        return checked_hand_over(*operation,
                                 [op = *operation] { return check_printer_operation(op, live_printer_state()); });
    }

    // Kinds whose checks look at the request alone: handed over at once.
    if (kind == UpdateOperation::kind) {
        VORN_DECODE(UpdateOperation, operation);
        return hand_over_now(*operation, check_update_operation(*operation));
    }
    if (kind == UserOperation::kind) {
        VORN_DECODE(UserOperation, operation);
        return hand_over_now(*operation, CheckResult{});
    }
    if (kind == AgentModelOperation::kind) {
        VORN_DECODE(AgentModelOperation, operation);
        return hand_over_now(*operation, CheckResult{});
    }
    if (kind == DeviceMeshOperation::kind) {
        VORN_DECODE(DeviceMeshOperation, operation);
        return hand_over_now(*operation, CheckResult{});
    }
#undef VORN_DECODE
    return std::unexpected(ResourceOperationStart::not_handled());
}

template <class Operation>
DeviceLocalRunner::Accepted DeviceLocalRunner::checked_hand_over(Operation operation,
                                                                 std::function<CheckResult()> check)
{
    std::string key = operation_key(operation);
    return Accepted{.key = key,
                    .handed_over = true,
                    .work = [check = std::move(check)]() -> Outcome {
                        VORN_TRY_OK(check());
                        return std::string();
                    },
                    .hand_over = [this, operation = std::move(operation), key] { publish_request(operation, key); }};
}

template <class Operation>
std::expected<DeviceLocalRunner::Accepted, ResourceOperationStart> DeviceLocalRunner::hand_over_now(
    const Operation& operation, const CheckResult& checked)
{
    if (!checked) {
        return std::unexpected(fail(checked.error()));
    }
    std::string key = operation_key(operation);
    publish_request(operation, key);
    return Accepted{.key = std::move(key), .handed_over = true};
}

template <class Operation>
void DeviceLocalRunner::publish_request(const Operation& operation, const std::string& key)
{
    if constexpr (std::is_same_v<Operation, DeviceMeshOperation>) {
        (void)mesh_requests_.publish(operation);
    } else {
        (void)requests_.publish(PaneOperationRequest{operation});
    }
    (void)status_.publish(OperationStatus::running(key));
}

std::expected<std::pair<std::shared_ptr<DeviceLocalRunner::OutcomeChannel>, std::shared_ptr<std::stop_source>>,
              std::string>
DeviceLocalRunner::start_worker(std::function<Outcome()> work)
{
    auto stop = std::make_shared<std::stop_source>();
    const page_workers::StartThread& start_thread =
        options_.start_thread ? options_.start_thread : page_workers::StartThread(page_workers::start_detached_thread);
    auto channel = page_workers::start_one_shot<Outcome>(
        start_thread, "vorn-operation", wake_, [work = std::move(work), token = stop->get_token(), stop]() -> Outcome {
            // A stop of the thread's own scope (the program's end, a test joining its workers) reaches the tool too.
            const std::stop_callback forward(cmd_runner::StopScope::current(), [&stop] { stop->request_stop(); });
            const cmd_runner::StopScope scope(token);
            return page_workers::guarded(work);
        });
    if (!channel) {
        return std::unexpected(std::move(channel.error()));
    }
    return std::pair{std::move(*channel), std::move(stop)};
}

void DeviceLocalRunner::call_off_worker()
{
    if (!in_flight_) {
        return;
    }
    if (in_flight_->stop) {
        in_flight_->stop->request_stop();
    }
    in_flight_->stop.reset();
    in_flight_->worker.reset();
}

void DeviceLocalRunner::sync()
{
    take_worker_answer();
    // An operation whose outcome is in, or that its check refused, no longer holds the program's end.
    if (in_flight_ && in_flight_->refused) {
        in_flight_->unsaved.fail(*in_flight_->refused);
    } else if (in_flight_) {
        if (const OperationStatus status = status_.get(); status.is_final_for(in_flight_->key)) {
            if (status.state == OperationStatus::State::Failed) {
                in_flight_->unsaved.fail(status.message);
            } else {
                in_flight_->unsaved.end();
            }
        }
    }
    if (!making() && when_free_) {
        when_free_();
    }
}

void DeviceLocalRunner::take_worker_answer()
{
    if (!in_flight_ || !in_flight_->worker) {
        return;
    }
    auto answer = page_workers::try_receive(in_flight_->worker, [] {
        return Outcome(std::unexpected(std::string("the operation ended without an answer")));
    });
    if (!answer) {
        return;
    }
    in_flight_->worker.reset();
    in_flight_->stop.reset();
    if (in_flight_->handed_over) {
        if (!*answer) {
            check_refusal_ = CheckRefusal{.id = in_flight_->id, .sentence = answer->error()};
            in_flight_->refused = std::move(answer->error());
        } else {
            in_flight_->hand_over();
        }
        return;
    }
    // The page that owns the kind follows the status cell and shows what is in force from it; it is not built anew,
    // so the keyboard user's place and the scroll position stay.
    (void)status_.publish(*answer ? OperationStatus::done(in_flight_->key, std::move(**answer))
                                  : OperationStatus::failed(in_flight_->key, std::move(answer->error())));
}

std::optional<OperationCompletion> DeviceLocalRunner::poll(const vorn_ui::OperationId& id, bool cancel)
{
    const std::uint64_t status_before = status_.version();
    sync();
    if (in_flight_ && in_flight_->id == id) {
        if (in_flight_->refused) {
            std::string message = std::move(*in_flight_->refused);
            in_flight_.reset();
            return OperationCompletion::failed(id, std::string(failure_code), std::move(message), false);
        }
        if (in_flight_->cut) {
            // Cut off at an earlier poll; the pages have had a pass to see it.
            OperationCompletion report = std::move(*in_flight_->cut);
            in_flight_.reset();
            (void)status_.publish(OperationStatus::idle());
            return report;
        }
        const OperationStatus status = status_.get();
        // An outcome this very poll took from the worker is reported at the next one: the page that follows the
        // status cell sees it first (it reads the machine again, and says why a change failed), instead of finding
        // the cell idle at its next pass.
        if (status.is_final_for(in_flight_->key) && status_.version() != status_before && !cancel) {
            return std::nullopt;
        }
        if (status.is_final_for(in_flight_->key)) {
            in_flight_.reset();
            (void)status_.publish(OperationStatus::idle());
            if (status.state == OperationStatus::State::Done) {
                return OperationCompletion::completed_with(id, vorn_ui::CompletedOperation{{}, status.message});
            }
            return OperationCompletion::failed(id, std::string(failure_code), status.message, false);
        }
        // A cut-off operation is reported at the next poll: meanwhile the status cell says how it ended, so that its
        // page shows what is in force and says why.
        if (cancel) {
            cut_off(OperationCompletion::cancelled(id, std::string(cancelled_message)));
            return std::nullopt;
        }
        if (now() >= in_flight_->deadline) {
            VORN_WARN("device_local_operation", "operation reached its deadline: {}", in_flight_->key);
            cut_off(at_deadline(id, in_flight_->key));
            return std::nullopt;
        }
        return std::nullopt;
    }
    const auto unreported = std::ranges::find(unreported_, id, &OperationCompletion::id);
    if (unreported != unreported_.end()) {
        auto report = std::move(*unreported);
        unreported_.erase(unreported);
        return report;
    }
    return std::nullopt;
}

bool DeviceLocalRunner::owns(const vorn_ui::OperationId& id) const
{
    return (in_flight_ && in_flight_->id == id) ||
           std::ranges::find(unreported_, id, &OperationCompletion::id) != unreported_.end();
}

namespace {

// The section of the page a handed-over request waits for.
Section section_of_request(const PaneOperationRequest& request)
{
    return std::visit(
        [](const auto& operation) {
            using Operation = std::decay_t<decltype(operation)>;
            // NOLINTNEXTLINE(bugprone-unchecked-optional-access): every request's kind is device-local
            return *DeviceLocalRunner::section_of_kind(Operation::kind);
        },
        request.operation);
}

}  // namespace

void DeviceLocalRunner::page_replaced(Section section, bool kept)
{
    if (kept) {
        return;  // the page lives on off screen: it takes its requests and answers its operation
    }
    if (const auto request = requests_.get(); request && section_of_request(*request) == section) {
        (void)requests_.publish(std::nullopt);
    }
    if (mesh_requests_.get() && section == Section::DevicesSync) {
        (void)mesh_requests_.publish(std::nullopt);
    }
    if (!in_flight_ || !in_flight_->handed_over || in_flight_->cut || running_section() != section) {
        return;
    }
    if (in_flight_->worker) {
        // Its page went while the request was being checked: it will not reach it.
        call_off_worker();
        in_flight_->refused = std::string(page_closed_message);
    } else if (status_.get().is_running(in_flight_->key)) {
        if (auto going = goes_on_by_itself(in_flight_->key)) {
            (void)status_.publish(OperationStatus::done(in_flight_->key, std::move(*going)));
        } else {
            (void)status_.publish(OperationStatus::failed(in_flight_->key, std::string(page_closed_message)));
        }
    }
}

void DeviceLocalRunner::program_ends()
{
    if (!in_flight_ || in_flight_->cut || in_flight_->refused) {
        return;
    }
    std::optional<std::string> going = goes_on_by_itself(in_flight_->key);
    if (!going) {
        going = carried_on_by_the_system(in_flight_->key).transform([](std::string_view s) { return std::string(s); });
    }
    if (!going) {
        return;
    }
    VORN_INFO("device_local_operation", "the program ends; {} goes on by itself", in_flight_->key);
    OperationCompletion report =
        OperationCompletion::completed_with(in_flight_->id, vorn_ui::CompletedOperation{{}, std::move(going)});
    call_off_worker();
    abandon();
    in_flight_.reset();
    remember_unreported(std::move(report));
    if (when_free_) {
        when_free_();
    }
}

std::optional<std::string> DeviceLocalRunner::goes_on_by_itself(const std::string& key) const
{
    const auto work = left_to_finish(key);
    if (!work) {
        return std::nullopt;
    }
    const bool going = options_.work_going_on ? options_.work_going_on(work->log_name)
                                              : system_ops::unattended_run_going(work->log_name);
    if (!going) {
        return std::nullopt;
    }
    return std::string(work->sentence);
}

OperationCompletion DeviceLocalRunner::at_deadline(const vorn_ui::OperationId& id, const std::string& key) const
{
    if (auto going = goes_on_by_itself(key)) {
        VORN_INFO("device_local_operation", "{} goes on by itself past its deadline", key);
        return OperationCompletion::completed_with(id, vorn_ui::CompletedOperation{{}, std::move(going)});
    }
    return OperationCompletion::failed(id, std::string(failure_code), std::string(timed_out_message), false);
}

void DeviceLocalRunner::abandon()
{
    if (requests_.get()) {
        (void)requests_.publish(std::nullopt);
    }
    if (mesh_requests_.get()) {
        (void)mesh_requests_.publish(std::nullopt);
    }
    // A page that finishes later no longer finds its operation running and drops the outcome.
    (void)status_.publish(OperationStatus::idle());
}

void DeviceLocalRunner::cut_off(OperationCompletion report)
{
    if (!in_flight_) {
        return;
    }
    call_off_worker();
    if (requests_.get()) {
        (void)requests_.publish(std::nullopt);
    }
    if (mesh_requests_.get()) {
        (void)mesh_requests_.publish(std::nullopt);
    }
    // A page that finishes later no longer finds its operation running and drops its outcome; the page that follows
    // the status reads what is in force again.
    if (report.kind == OperationCompletion::Kind::Completed) {
        (void)status_.publish(OperationStatus::done(in_flight_->key, report.completed.value.value_or(std::string())));
    } else {
        (void)status_.publish(OperationStatus::failed(in_flight_->key, report.message));
    }
    in_flight_->unsaved.end();
    in_flight_->cut = std::move(report);
}

void DeviceLocalRunner::remember_unreported(OperationCompletion report)
{
    if (unreported_.size() == max_unreported) {
        unreported_.pop_front();
    }
    unreported_.push_back(std::move(report));
}

}  // namespace settings::operations
