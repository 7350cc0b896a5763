/*
 * Drives the Bluetooth settings page. BluetoothModel reads presses and toggles from a page
 * document, hands each change to a worker as work on the backend, and applies the answers that
 * come back through an inbox on the page's own thread. sync is the one entry point: it takes
 * answers and returns early while the first reading is loading. Otherwise it seeds device keys,
 * replays operation requests, handles power, discovery, refresh and device actions, then takes
 * answers again. Most worker jobs change BlueZ, reread devices, scanning and power through
 * Reading, and return a closure that sets the status text, answers the shared operation status and
 * marks the structure dirty.
 */
#include "panes/bluetooth/bluetooth_model.hpp"

#include "page_workers/unsaved.hpp"
#include "system_ops/bluez.hpp"

#include "cmd_runner/cmd_runner.hpp"
#include "missing_service/missing_service.hpp"
#include "sections/section.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <type_traits>
#include <utility>

namespace settings::panes::bluetooth {

namespace {

using page_doc::Document;
using Op = BluetoothOperation;

// The per-device presses, in the order the keys of a device are first written.
constexpr std::array<std::string_view, 7> press_verbs = {"pair",    "connect", "cancel", "disconnect",
                                                         "details", "rename",  "forget"};

// Acts on a press once: answers whether it was set, and clears it first.
bool consume(Document& doc, const std::string& key)
{
    // A missing key and a stored false are treated alike: only a stored true counts as a press.
    if (page_doc::doc_bool(doc, key) != true) {
        return false;
    }
    doc.put_bool(key, false);
    return true;
}

}  // namespace

// ---- Keys, labels and ids ----

std::string bluetooth_device_key(std::string_view path)
{
    // The key is the last path segment with each dot turned into an underscore. For example,
    // "/org/bluez/hci0/dev_11_22_33_44_55_66" gives "dev_11_22_33_44_55_66". A path with no slash
    // is used whole.
    const auto slash = path.rfind('/');
    std::string key(slash == std::string_view::npos ? path : path.substr(slash + 1));
    std::ranges::replace(key, '.', '_');
    return key;
}

std::string bluetooth_device_widget_id(std::string_view path, std::string_view verb)
{
    // For example, the pair key of that device is "bluetooth.device.dev_11_22_33_44_55_66.pair".
    return fmt::format("bluetooth.device.{}.{}", bluetooth_device_key(path), verb);
}

// The checks run in priority order. The device being paired shows Cancel pairing whatever its
// state. A paired, connected device shows Disconnect, and a paired one shows Connect. Anything
// else, including an unpaired device that reports itself connected, shows Pair.
DeviceAction main_action(const BluetoothDevice& device, const std::optional<std::string>& pairing_device)
{
    if (pairing_device == device.path) {
        return {"cancel", "Cancel pairing"};
    }
    if (device.paired && device.connected) {
        return {"disconnect", "Disconnect"};
    }
    if (device.paired) {
        return {"connect", "Connect"};
    }
    return {"pair", "Pair"};
}

std::string state_caption(const BluetoothDevice& device)
{
    // Connected wins over Paired. A battery level is added as a whole number: a connected device
    // at 80 gives "Connected · Battery 80%".
    std::string caption = device.connected ? "Connected" : device.paired ? "Paired" : "Nearby";
    if (device.battery) {
        // The cast makes the level print as a number whatever integer type the field has.
        caption += fmt::format(" · Battery {}%", static_cast<int>(*device.battery));
    }
    return caption;
}

std::optional<std::string> signal_text(const BluetoothDevice& device)
{
    if (!device.rssi) {
        return std::nullopt;
    }
    // An RSSI of -60 gives "-60 dBm". With no RSSI there is no text at all.
    return fmt::format("{} dBm", static_cast<int>(*device.rssi));
}

bool is_audio_device(const BluetoothDevice& device) { return device.icon.starts_with("audio-"); }

std::string_view discovery_label(bool scanning) { return scanning ? "Stop discovery" : "Find devices"; }

std::string_view empty_list_caption(bool scanning)
{
    return scanning ? "Looking for nearby devices…"
                    : "No devices found. Put a device in pairing mode, then start discovery.";
}

std::string_view details_label(bool expanded) { return expanded ? "Less" : "Details"; }

std::string_view forget_label(bool confirming) { return confirming ? "Confirm forget" : "Forget…"; }

bool bluetooth_unusable(std::string_view error)
{
    // The page counts Bluetooth as unusable when the error is the backend's no-adapter error, or
    // when missing_service finds a missing service behind the error.
    return error == system_ops::bluez::no_adapter_found || missing_service::cause_of(error).has_value();
}

std::string refresh_failure_text(std::string_view error)
{
    // Only the error_line of the error is shown, not the whole error text.
    return fmt::format("Could not refresh devices: {}", cmd_runner::error_line(error));
}

std::string main_button_id(std::string_view path, std::string_view verb)
{
    // The verb comes last, as in "settings.bluetooth.dev_11_22_33_44_55_66.connect".
    // device_control_id below puts the part before the key instead.
    return fmt::format("settings.bluetooth.{}.{}", bluetooth_device_key(path), verb);
}

std::string device_control_id(std::string_view part, std::string_view path)
{
    return fmt::format("settings.bluetooth.{}.{}", part, bluetooth_device_key(path));
}

std::string alias_field_id(std::string_view path)
{
    return fmt::format("bluetooth.alias.{}", bluetooth_device_key(path));
}

// The devices, then whether the adapter scans and is powered. A reading stops at the first call that bluetoothd did
// not answer in time: the calls after it would wait as long, so they fail at once with that call's error.
struct BluetoothModel::Reading {
    system_ops::Result<std::vector<BluetoothDevice>> devices;
    system_ops::Result<bool> scanning;
    system_ops::Result<bool> powered;

    // The three reads always run in this order. For example, if devices() times out, scanning and
    // powered each carry that same error and the backend is not called for them.
    static Reading take(BluetoothBackend& backend)
    {
        Reading reading;
        std::optional<std::string> stopped;
        reading.devices = read_unless_stopped(stopped, [&] { return backend.devices(); });
        reading.scanning = read_unless_stopped(stopped, [&] { return backend.is_scanning(); });
        reading.powered = read_unless_stopped(stopped, [&] { return backend.is_powered(); });
        return reading;
    }

private:
    template <class Call>
    static auto read_unless_stopped(std::optional<std::string>& stopped, const Call& call) -> decltype(call())
    {
        // stopped holds the error of the first call that timed out. An error that is not a timeout
        // does not stop the calls after it.
        if (stopped) {
            return std::unexpected(*stopped);
        }
        auto read = call();
        if (!read && system_ops::bluez::timed_out(read.error())) {
            stopped = read.error();
        }
        return read;
    }
};

// ---- The model ----

namespace {

// How long a change of BlueZ may take once its turn has come on the page's worker (the backend's own time limits,
// and a reading of the devices after it): a quick change, connecting or disconnecting, and pairing.
using BluezLimits = system_ops::bluez::BusctlBluez::Options;
// The quick limit allows twice the backend's time limit, plus the default for the change.
// Connecting allows the connect limit plus that default. Pairing adds the connect limit to the
// pair limit, because a pair job may also connect the device.
constexpr std::chrono::milliseconds quick_change_limit =
    BluezLimits{}.time_limit * 2 + page_workers::default_change_limit;
constexpr std::chrono::milliseconds connect_change_limit =
    BluezLimits{}.connect_limit + page_workers::default_change_limit;
constexpr std::chrono::milliseconds pair_change_limit =
    BluezLimits{}.pair_limit + BluezLimits{}.connect_limit + page_workers::default_change_limit;

}  // namespace

// Starts from an empty snapshot, then queues a first reading on the action worker. Until that
// reading is answered, loading_ makes sync take answers and return, so presses wait in the
// document.
BluetoothModel::BluetoothModel(std::shared_ptr<BluetoothBackend> backend, BluetoothWorkers workers)
    : BluetoothModel(std::move(backend), std::move(workers), BluetoothSnapshot{})
{
    loading_ = true;
    devices_read_ = false;
    post(workers_.actions, [](BluetoothBackend& backend) -> Answer {
        auto reading = Reading::take(backend);
        return [reading = std::move(reading)](BluetoothModel& model, Document&) {
            // A first reading that fails is said as a refresh that failed: the page shows no list it did not read.
            model.note_devices_read(reading, true);
            // Each part that failed falls back to an empty list, not scanning and not powered.
            model.devices_ = reading.devices.value_or(std::vector<BluetoothDevice>{});
            model.scanning_ = reading.scanning.value_or(false);
            model.powered_ = reading.powered.value_or(false);
            model.loading_ = false;
            model.list_changed_ = true;
        };
    });
}

// Takes the snapshot's devices, power and scanning as they are, without queuing a reading.
// requests_ starts empty and status_ starts idle until cells are shared.
BluetoothModel::BluetoothModel(std::shared_ptr<BluetoothBackend> backend, BluetoothWorkers workers,
                               BluetoothSnapshot state)
    : backend_(std::move(backend)),
      workers_(std::move(workers)),
      inbox_(std::make_shared<page_workers::Inbox<Answer>>(vorn_ui::WakeHandle::create())),
      devices_(std::move(state.devices)),
      powered_(state.powered),
      scanning_(state.scanning),
      requests_(std::nullopt),
      status_(operations::OperationStatus::idle())
{
    // Registered once per model. A discovery that ends by itself then reaches the page through the
    // same inbox as worker answers.
    listen_for_discovery_end();
}

void BluetoothModel::listen_for_discovery_end()
{
    // Called on the backend's thread when a discovery ends by itself; the page hears of it in its next sync.
    backend_->on_discovery_end([inbox = std::weak_ptr(inbox_)] {
        // The weak reference keeps the backend's callback from holding the inbox alive. Once no
        // owner of the inbox remains, the callback returns without queuing anything.
        const auto box = inbox.lock();
        if (!box) {
            return;
        }
        (void)box->put([](BluetoothModel& model, Document&) {
            // A start or stop handed over since then says what holds once it is answered.
            if (model.discovery_changes_ == 0 && model.scanning_) {
                model.scanning_ = false;
                model.status_text_ = std::string(discovery_ended_text);
                model.structure_dirty_ = true;
            }
        });
    });
}

BluetoothModel::~BluetoothModel() = default;

void BluetoothModel::share_operation_requests(operations::OperationRequestCell cell)
{
    // With shared cells, requests come from the application and answers go back to it.
    requests_ = std::move(cell);
    shares_requests_ = true;
}

void BluetoothModel::share_operation_status(operations::OperationStatusCell cell)
{
    status_ = std::move(cell);
    // From here on, apply_power changes the radio only while the application's SetPowered
    // operation is running.
    shares_status_ = true;
}

// Returns whether the structure changed since the last call, and clears the flag.
bool BluetoothModel::take_structure_dirty() { return std::exchange(structure_dirty_, false); }

void BluetoothModel::post(const Executor& executor, std::function<Answer(BluetoothBackend&)> work)
{
    // in_flight_ rises here on the page thread and falls only when the answer is applied. It
    // therefore counts the jobs whose answers are still out.
    ++in_flight_;
    // The job holds its own references to the backend and inbox, and it touches only the backend
    // on the executor's thread. The model itself is changed only by the answer, which take_answers
    // runs on the page thread.
    executor([backend = backend_, inbox = inbox_, work = std::move(work)] {
        Answer answer = work(*backend);
        (void)inbox->put([answer = std::move(answer)](BluetoothModel& model, Document& doc) {
            --model.in_flight_;
            answer(model, doc);
            // Every applied answer marks the page for a rebuild, whatever else it changed.
            model.structure_dirty_ = true;
        });
    });
}

void BluetoothModel::take_answers(Document& doc)
{
    // Drains what the inbox holds and applies the answers in the order they were put.
    for (auto& answer : inbox_->take()) {
        answer(*this, doc);
    }
}

// The order matters. Seeding runs before the handlers, so the keys they read exist. replay runs
// before them too, so a replayed press is handled in this same pass.
void BluetoothModel::sync(Document& doc)
{
    take_answers(doc);
    if (loading_) {
        return;
    }
    seed_devices(doc);
    replay(doc);
    apply_power(doc);
    set_discovery(doc);
    refresh_devices(doc);
    run_device_action(doc);
    // A worker that answered at once (or quickly) is heard in this same pass.
    take_answers(doc);
    // Answers taken just above may have replaced the list, so new devices get their keys before
    // the page reads the document.
    seed_devices(doc);
}

void BluetoothModel::seed_devices(Document& doc)
{
    // Runs once, after the first reading: the power toggle starts at the radio's real state.
    if (needs_seed_) {
        doc.put_bool(enabled_key, powered_);
        // A press made while the page was loading is kept.
        for (const auto key : {scan_key, refresh_key}) {
            if (!doc.contains(key)) {
                doc.put_bool(key, false);
            }
        }
        needs_seed_ = false;
    }
    // The device keys are only revisited after an answer has replaced the list.
    if (!std::exchange(list_changed_, false)) {
        return;
    }
    std::set<std::string, std::less<>> listed;
    for (const auto& device : devices_) {
        std::string key = bluetooth_device_key(device.path);
        // Two paths with one key (the same device on two adapters): the first listed owns the keys.
        if (listed.contains(key)) {
            continue;
        }
        // Keys are written only for a device not seeded before. A device that stays listed keeps
        // its pending presses, its trust toggle and its typed alias.
        if (!seeded_.contains(key)) {
            for (const auto verb : press_verbs) {
                doc.put_bool(bluetooth_device_widget_id(device.path, verb), false);
            }
            doc.put_bool(bluetooth_device_widget_id(device.path, "trusted"), device.trusted);
            // Creates the alias text field if needed and empties it, so a returning device starts
            // with no typed name.
            const auto alias = page_doc::seed_text_object(doc, bluetooth_device_widget_id(device.path, "alias"));
            (void)doc.update_text(alias, "");
        }
        listed.insert(std::move(key));
    }
    // A device no longer listed loses its place: if it comes back, its keys are written afresh.
    seeded_ = std::move(listed);
}

const BluetoothDevice* BluetoothModel::find(std::string_view path) const
{
    // A linear search by path. With duplicate paths, the first one listed is found.
    const auto found = std::ranges::find(devices_, path, &BluetoothDevice::path);
    return found == devices_.end() ? nullptr : &*found;
}

std::optional<std::string> BluetoothModel::pair_refusal(std::string_view path) const
{
    const auto found = pair_refusals_.find(path);
    return found != pair_refusals_.end() ? std::optional(found->second) : std::nullopt;
}

std::string BluetoothModel::name_of(std::string_view path) const
{
    const BluetoothDevice* device = find(path);
    // Falls back to "Device" when the path is no longer listed, for example after it was
    // forgotten.
    return device != nullptr ? device->name : "Device";
}

void BluetoothModel::note_devices_read(const Reading& reading, bool says_failure)
{
    // unusable_ is recomputed on every reading, and only a change marks the structure dirty.
    const bool unusable = !reading.devices && bluetooth_unusable(reading.devices.error());
    if (unusable != unusable_) {
        unusable_ = unusable;
        structure_dirty_ = true;
    }
    if (!reading.devices) {
        // When asked to say so, a failed read sets the status and remembers that sentence in
        // read_failure_. Otherwise the status is left alone.
        if (says_failure) {
            status_text_ = refresh_failure_text(reading.devices.error());
            read_failure_ = status_text_;
            structure_dirty_ = true;
        }
        return;
    }
    devices_read_ = true;
    // The devices were read after all: a sentence saying they could not be is no longer true.
    if (read_failure_ && status_text_ == read_failure_) {
        status_text_.reset();
        structure_dirty_ = true;
    }
    read_failure_.reset();
}

void BluetoothModel::apply_reading(Document& doc, const Reading& reading, bool says_failure)
{
    // A reading that fails keeps the list, and says so when it follows an action that reloads the devices.
    note_devices_read(reading, says_failure);
    // Each part is applied only if it was read. A part that failed keeps the model's previous
    // value.
    if (reading.devices) {
        devices_ = *reading.devices;
        list_changed_ = true;
    }
    if (reading.scanning) {
        scanning_ = *reading.scanning;
    }
    // power_asked_ holds the value asked for while a power change is pending.
    if (reading.powered && *reading.powered != powered_) {
        powered_ = *reading.powered;
        // The radio was switched elsewhere: the toggle shows it, rather than asking to switch it back.
        if (!power_asked_) {
            doc.put_bool(enabled_key, powered_);
        }
    }
    structure_dirty_ = true;
}

// ---- Operations ----

void BluetoothModel::replay(Document& doc)
{
    // Takes at most one request per sync. Each request becomes the same document write a user's
    // press or toggle would make, so the handlers later in sync act on it.
    auto operation = operations::take_operation_request<BluetoothOperation>(requests_);
    if (!operation) {
        return;
    }
    const auto press_device = [&](const std::string& path, std::string_view verb) {
        // The device has left the list: the request is answered with an error and no press is
        // written.
        if (find(path) == nullptr) {
            (void)operations::answer_operation(status_, *operation,
                                               std::unexpected("Bluetooth device is no longer available"));
            return;
        }
        doc.put_bool(bluetooth_device_widget_id(path, verb), true);
    };
    std::visit(
        [&](const auto& op) {
            using T = std::decay_t<decltype(op)>;
            if constexpr (std::is_same_v<T, Op::SetPowered>) {
                // Asking for the state the radio is already in, with no change pending, is
                // answered at once. The toggle written below then equals powered_, so apply_power
                // does nothing more.
                if (op.enabled == powered_ && !power_asked_) {
                    (void)operations::answer_operation(
                        status_, *operation, op.enabled ? "Bluetooth is already on." : "Bluetooth is already off.");
                }
                doc.put_bool(enabled_key, op.enabled);
            } else if constexpr (std::is_same_v<T, Op::StartScan>) {
                doc.put_bool(scan_key, true);
            } else if constexpr (std::is_same_v<T, Op::Refresh>) {
                doc.put_bool(refresh_key, true);
            } else if constexpr (std::is_same_v<T, Op::Pair>) {
                press_device(op.path, "pair");
            } else if constexpr (std::is_same_v<T, Op::Connect>) {
                press_device(op.path, "connect");
            } else if constexpr (std::is_same_v<T, Op::Disconnect>) {
                press_device(op.path, "disconnect");
            } else {
                // A new alternative in BluetoothOperation that is not handled here fails to
                // compile.
                static_assert(std::is_same_v<T, Op::Forget>);
                press_device(op.path, "forget");
            }
        },
        operation->value);
}

// ---- Adapter handlers ----

void BluetoothModel::apply_power(Document& doc)
{
    const auto requested = page_doc::doc_bool(doc, enabled_key);
    // One change at a time: a different request is looked at again once the answer is in.
    if (!requested || *requested == powered_ || power_asked_) {
        return;
    }
    const bool enabled = *requested;
    const BluetoothOperation operation = Op::SetPowered{enabled};
    // The toggle is bound to the section's action: with the application's cells, the radio changes only through
    // that action's running operation.
    if (shares_status_ && !status_.get().is_running(operations::operation_key(operation))) {
        doc.put_bool(enabled_key, powered_);
        return;
    }
    power_asked_ = enabled;
    post(workers_.actions,
         [enabled, operation,
          change = page_workers::change_queued(enabled ? "Bluetooth switched on" : "Bluetooth switched off")](
             BluetoothBackend& backend) -> Answer {
             change->started(quick_change_limit);
             auto changed = backend.set_powered(enabled);
             change->end_by(changed);
             auto reading = Reading::take(backend);
             return [=](BluetoothModel& model, Document& doc) {
                 // Cleared before anything else, so the next sync can look at the toggle again.
                 model.power_asked_.reset();
                 if (changed) {
                     model.powered_ = enabled;
                     model.status_text_ = enabled ? "Bluetooth is on." : "Bluetooth is off.";
                     (void)operations::answer_operation(model.status_, operation,
                                                        enabled ? "Bluetooth enabled." : "Bluetooth disabled.");
                 } else {
                     const std::string message =
                         fmt::format("Could not change Bluetooth power: {}", cmd_runner::error_line(changed.error()));
                     model.status_text_ = message;
                     // On failure the toggle goes back to the radio's state, so the request is not
                     // retried.
                     doc.put_bool(enabled_key, model.powered_);
                     (void)operations::answer_operation(model.status_, operation, std::unexpected(message));
                 }
                 // A failed reading is not said here, so it does not replace the power message
                 // above.
                 model.apply_reading(doc, reading, false);
             };
         });
}

void BluetoothModel::set_discovery(Document& doc)
{
    if (!consume(doc, std::string(scan_key))) {
        return;
    }
    // Each press turns around the state the changes already handed over lead to.
    const bool was_scanning = discovery_changes_ > 0 ? discovery_target_ : scanning_;
    discovery_target_ = !was_scanning;
    ++discovery_changes_;
    post(workers_.actions,
         [was_scanning, change = page_workers::change_queued(was_scanning ? "Bluetooth discovery stopped"
                                                                          : "Bluetooth discovery started")](
             BluetoothBackend& backend) -> Answer {
             change->started(quick_change_limit);
             auto changed = was_scanning ? backend.stop_scan() : backend.start_scan();
             change->end_by(changed);
             auto reading = Reading::take(backend);
             return [=](BluetoothModel& model, Document& doc) {
                 // This answer no longer counts as a change in progress. Once the count is 0, a
                 // discovery that ends by itself may clear scanning_ again.
                 --model.discovery_changes_;
                 const BluetoothOperation operation = Op::StartScan{};
                 if (changed) {
                     // The state the change led to. apply_reading below may then replace it with
                     // what was read.
                     model.scanning_ = !was_scanning;
                     model.status_text_ =
                         was_scanning ? "Discovery stopped." : "Discovery started. Use Refresh as devices wake up.";
                     (void)operations::answer_operation(
                         model.status_, operation,
                         was_scanning ? "Bluetooth discovery stopped." : "Bluetooth discovery started.");
                 } else {
                     const std::string error = cmd_runner::error_line(changed.error());
                     model.status_text_ = fmt::format("Could not change discovery: {}", error);
                     (void)operations::answer_operation(
                         model.status_, operation,
                         std::unexpected(fmt::format("Could not change Bluetooth discovery: {}", error)));
                 }
                 model.apply_reading(doc, reading, true);
             };
         });
}

void BluetoothModel::refresh_devices(Document& doc)
{
    if (!consume(doc, std::string(refresh_key))) {
        return;
    }
    // Queues a reading without changing anything in BlueZ.
    post(workers_.actions, [](BluetoothBackend& backend) -> Answer {
        auto reading = Reading::take(backend);
        return [reading = std::move(reading)](BluetoothModel& model, Document& doc) {
            const BluetoothOperation operation = Op::Refresh{};
            // On a failed read, apply_reading is skipped, so the list, scanning state and power
            // state all stay as they were.
            if (!reading.devices) {
                // The list stays as it was read last.
                model.note_devices_read(reading, true);
                (void)operations::answer_operation(
                    model.status_, operation,
                    std::unexpected(fmt::format("Could not refresh Bluetooth devices: {}",
                                                cmd_runner::error_line(reading.devices.error()))));
                return;
            }
            model.apply_reading(doc, reading, true);
            (void)operations::answer_operation(model.status_, operation, "Bluetooth devices refreshed.");
        };
    });
}

// ---- Device handlers ----

void BluetoothModel::run_device_action(Document& doc)
{
    // A change of the list made by an answer taken meanwhile does not change the devices visited here.
    const std::vector<BluetoothDevice> devices = devices_;
    // Each device's presses are consumed in a fixed order: pair, cancel, connect, disconnect,
    // details, trusted, rename, forget. Presses for a path that is not in the list stay in the
    // document.
    for (const auto& device : devices) {
        const std::string& path = device.path;
        const auto key = [&](std::string_view verb) { return bluetooth_device_widget_id(path, verb); };

        if (consume(doc, key("pair"))) {
            start_pairing(device);
        }
        if (consume(doc, key("cancel"))) {
            post(workers_.actions,
                 [path, name = device.name,
                  change = page_workers::change_queued("the pairing of " + device.name + " cancelled")](
                     BluetoothBackend& backend) -> Answer {
                     change->started(quick_change_limit);
                     auto cancelled = backend.cancel_pairing(path);
                     change->end_by(cancelled);
                     // A cancel answer sets only the status text. It rereads nothing and answers
                     // no operation.
                     return [=](BluetoothModel& model, Document&) {
                         model.status_text_ = cancelled ? fmt::format("Cancelled pairing {}.", name)
                                                        : fmt::format("Could not cancel pairing: {}",
                                                                      cmd_runner::error_line(cancelled.error()));
                     };
                 });
        }
        // Connect and disconnect can both be pressed before one sync. Each then posts its own job,
        // connect first.
        for (const std::string_view verb : {"connect", "disconnect"}) {
            if (!consume(doc, key(verb))) {
                continue;
            }
            const bool connect = verb == "connect";
            post(workers_.actions,
                 [path, connect, name = device.name,
                  change = page_workers::change_queued((connect ? "connecting " : "disconnecting ") + device.name)](
                     BluetoothBackend& backend) -> Answer {
                     change->started(connect_change_limit);
                     auto done = connect ? backend.connect(path) : backend.disconnect(path);
                     change->end_by(done);
                     auto reading = Reading::take(backend);
                     return [=](BluetoothModel& model, Document& doc) {
                         const std::string message =
                             done ? fmt::format("{} {}.", connect ? "Connected" : "Disconnected", name)
                                  : fmt::format("Could not {} {}: {} Check that it is awake and in range, then retry.",
                                                connect ? "connect" : "disconnect", name,
                                                cmd_runner::error_line(done.error()));
                         model.status_text_ = message;
                         (void)operations::answer_operation(
                             model.status_,
                             connect ? BluetoothOperation(Op::Connect{path}) : BluetoothOperation(Op::Disconnect{path}),
                             !done ? operations::OperationOutcome(std::unexpected(message))
                                   : operations::OperationOutcome(message));
                         model.apply_reading(doc, reading, true);
                     };
                 });
        }
        if (consume(doc, key("details"))) {
            // The same press collapses the expanded device and expands any other. At most one
            // device is expanded at a time.
            if (expanded_device_ == path) {
                expanded_device_.reset();
            } else {
                expanded_device_ = path;
            }
            structure_dirty_ = true;
        }
        // Trust is a toggle, not a press: the document's value is compared with the device's.
        // trust_asked_ keeps a second job from starting for the same device while one is pending.
        if (const auto wanted = page_doc::doc_bool(doc, key("trusted"));
            wanted && *wanted != device.trusted && !trust_asked_.contains(path)) {
            trust_asked_.emplace(path, *wanted);
            post(workers_.actions,
                 [path, trusted = *wanted, before = device.trusted, name = device.name,
                  change =
                      page_workers::change_queued("the trust of " + device.name)](BluetoothBackend& backend) -> Answer {
                     change->started(quick_change_limit);
                     auto changed = backend.set_trusted(path, trusted);
                     change->end_by(changed);
                     auto reading = Reading::take(backend);
                     return [=](BluetoothModel& model, Document& doc) {
                         model.trust_asked_.erase(path);
                         if (changed) {
                             model.status_text_ = trusted ? fmt::format("{} is now trusted.", name)
                                                          : fmt::format("{} now requires service authorisation.", name);
                         } else {
                             model.status_text_ = fmt::format("Could not change device trust: {}",
                                                              cmd_runner::error_line(changed.error()));
                         }
                         model.apply_reading(doc, reading, true);
                         // On failure the toggle shows the reread trust, or the value from before
                         // the press if the device is no longer listed.
                         if (!changed) {
                             const BluetoothDevice* now = model.find(path);
                             doc.put_bool(bluetooth_device_widget_id(path, "trusted"),
                                          now != nullptr ? now->trusted : before);
                         }
                     };
                 });
        }
        if (consume(doc, key("rename"))) {
            rename(doc, device);
        }
        if (consume(doc, key("forget"))) {
            forget(device);
        }
    }
}

void BluetoothModel::start_pairing(const BluetoothDevice& device)
{
    if (pairing_device_) {
        // One pairing at a time. An operation asking for another answers at once (the running pairing answers
        // one for its own device), and the device's row says the same until the running pairing has ended.
        if (*pairing_device_ != device.path) {
            // The refusal is answered at once and kept per device, so the device's row can show it
            // until the running pairing ends.
            std::string refusal = fmt::format("Could not pair {}: another device is being paired.", device.name);
            (void)operations::answer_operation(status_, BluetoothOperation(Op::Pair{device.path}),
                                               std::unexpected(refusal));
            pair_refusals_.insert_or_assign(device.path, std::move(refusal));
            structure_dirty_ = true;
        }
        return;
    }
    // Set before posting, so a second Pair press in the same sync is refused.
    pairing_device_ = device.path;
    status_text_ = fmt::format("Pairing {}… Security prompts appear in system UI.", device.name);
    structure_dirty_ = true;
    // Posted to the pairing executor, not the action one, so a pairing runs while actions are
    // queued.
    post(workers_.pairing,
         [path = device.path,
          change = page_workers::change_queued("the pairing of " + device.name)](BluetoothBackend& backend) -> Answer {
             change->started(pair_change_limit);
             PairingResult result{.path = path, .outcome = backend.pair(path)};
             // Only PairedConnected ends the change as a success. Both other outcomes fail it with
             // the outcome's error.
             if (result.outcome.kind == PairResultKind::PairedConnected) {
                 change->end();
             } else {
                 change->fail(result.outcome.error);  // also paired but not connected: the page says so
             }
             auto reading = Reading::take(backend);
             return [result = std::move(result), reading = std::move(reading)](BluetoothModel& model, Document& doc) {
                 model.handle_pairing_result(doc, result);
                 model.apply_reading(doc, reading, true);
             };
         });
}

void BluetoothModel::handle_pairing_result(Document&, const PairingResult& result)
{
    // The name comes from the list as it was before this answer's reading is applied.
    const std::string name = name_of(result.path);
    std::string message;
    switch (result.outcome.kind) {
    case PairResultKind::PairFailed:
        message = fmt::format("Could not pair {}: {} Check that it is awake and in pairing mode, then retry.", name,
                              cmd_runner::error_line(result.outcome.error));
        break;
    case PairResultKind::PairedConnectFailed:
        message = fmt::format("{} paired, but did not connect: {} Use Connect to retry.", name,
                              cmd_runner::error_line(result.outcome.error));
        break;
    case PairResultKind::PairedConnected: message = fmt::format("{} is paired and connected.", name); break;
    }
    status_text_ = message;
    (void)operations::answer_operation(status_, BluetoothOperation(Op::Pair{result.path}),
                                       result.outcome.kind == PairResultKind::PairFailed
                                           ? operations::OperationOutcome(std::unexpected(message))
                                           : operations::OperationOutcome(message));
    pairing_device_.reset();
    pair_refusals_.clear();  // no other device is being paired now
}

void BluetoothModel::rename(Document& doc, const BluetoothDevice& device)
{
    // A field that is missing reads as empty. The typed text is passed through trim_query before
    // it is checked.
    const std::string typed = page_doc::doc_text(doc, bluetooth_device_widget_id(device.path, "alias")).value_or("");
    // BlueZ would take an empty name as "go back to the device's own name": a rename never asks for that.
    std::string alias(trim_query(typed));
    if (alias.empty()) {
        // No job is posted, and the typed text stays in the field.
        status_text_ = fmt::format("Could not rename {}: type a new name first.", device.name);
        structure_dirty_ = true;
        return;
    }
    post(workers_.actions,
         [path = device.path, alias = std::move(alias), name = device.name,
          change = page_workers::change_queued("the name of " + device.name)](BluetoothBackend& backend) -> Answer {
             change->started(quick_change_limit);
             auto renamed = backend.set_alias(path, alias);
             change->end_by(renamed);
             auto reading = Reading::take(backend);
             return [=](BluetoothModel& model, Document& doc) {
                 if (renamed) {
                     model.status_text_ = fmt::format("Renamed device to {}.", alias);
                     // The field starts empty again, and so does what the next Rename would send.
                     const auto field = page_doc::seed_text_object(doc, bluetooth_device_widget_id(path, "alias"));
                     (void)doc.update_text(field, "");
                 } else {
                     // On failure the field keeps the typed name, so the next Rename sends it
                     // again.
                     model.status_text_ =
                         fmt::format("Could not rename {}: {}", name, cmd_runner::error_line(renamed.error()));
                 }
                 model.apply_reading(doc, reading, true);
             };
         });
}

void BluetoothModel::forget(const BluetoothDevice& device)
{
    const BluetoothOperation operation = Op::Forget{device.path};
    // The operation's caller has confirmed the removal already.
    const bool confirmed =
        pending_forget_ == device.path || status_.get().is_running(operations::operation_key(operation));
    if (!confirmed) {
        // Only one path is pending at a time: pressing Forget on another device moves the question
        // to it.
        pending_forget_ = device.path;
        status_text_ = fmt::format("Forget {}? This removes its bond and keys.", device.name);
        structure_dirty_ = true;
        return;
    }
    post(workers_.actions,
         [path = device.path, name = device.name, operation,
          change = page_workers::change_queued("forgetting " + device.name)](BluetoothBackend& backend) -> Answer {
             change->started(quick_change_limit);
             auto forgotten = backend.forget(path);
             change->end_by(forgotten);
             auto reading = Reading::take(backend);
             return [=](BluetoothModel& model, Document& doc) {
                 if (forgotten) {
                     model.status_text_ = fmt::format("Forgot {}. Pair it again to reconnect.", name);
                     // Another device may have become the pending one while this job ran; it keeps
                     // its question. After a failure the device stays pending.
                     if (model.pending_forget_ == path) {
                         model.pending_forget_.reset();
                     }
                     (void)operations::answer_operation(model.status_, operation, fmt::format("Forgot {}.", name));
                 } else {
                     const std::string message =
                         fmt::format("Could not forget {}: {}", name, cmd_runner::error_line(forgotten.error()));
                     model.status_text_ = message;
                     (void)operations::answer_operation(model.status_, operation, std::unexpected(message));
                 }
                 model.apply_reading(doc, reading, true);
             };
         });
}

}  // namespace settings::panes::bluetooth
