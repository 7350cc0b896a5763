/*
 * Checks settings operations against fixed label tables and the live state of the device before
 * they are applied, and applies keyboard input source edits to the source list. Each check_*
 * function visits the operation's variant. Each alternative either passes with an empty
 * CheckResult or is refused with a sentence for the user, built by the refuse, require and
 * require_level helpers. Live lists such as time zones, Bluetooth devices, printer queues and jobs
 * are queried when the check runs, and a failed query becomes the refusal. Display operations that
 * carry a connector are first resolved to their output and then checked by check_output. A
 * catch-all `pass` accepts the alternatives that need no check.
 */
#include "actions/payloads/checks.hpp"

#include "setting_tables/labels.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <utility>
#include "vorn_visit/overloaded.hpp"
#include "vorn_try/vorn_try.hpp"

namespace settings::actions {

namespace {

using vorn_visit::Overloaded;

// Linear search by equality, so it works for any range, such as the label tables or the live id
// lists.
template <class Range, class Value>
bool contains(const Range& range, const Value& value)
{
    return std::ranges::find(range, value) != std::ranges::end(range);
}

// Wraps the sentence in an owned std::string, so callers can pass literals or views that need not
// outlive the result.
CheckResult refuse(std::string_view sentence) { return std::unexpected(std::string(sentence)); }

// The base of most checks: an empty (successful) CheckResult when the condition holds, otherwise
// the given sentence as the refusal.
CheckResult require(bool condition, std::string_view sentence) { return condition ? CheckResult{} : refuse(sentence); }

CheckResult require_level(double level, std::string_view sentence) { return require(is_unit_level(level), sentence); }

// Variants without a check.
constexpr auto pass = [](const auto&) { return CheckResult{}; };

}  // namespace

bool is_unit_level(double level)
{
    // Written so that NaN fails too.
    return std::isfinite(level) && level >= 0.0 && level <= 1.0;
}

// ---- Updates -----------------------------------------------------------------------------------------------------

CheckResult check_update_operation(const UpdateOperation& operation)
{
    using Op = UpdateOperation;
    // Only SetSchedule is checked; every other update alternative falls to `pass`.
    return std::visit(
        Overloaded{
            [](const Op::SetSchedule& op) {
                return require(contains(update_schedule_labels, op.schedule), "unsupported update schedule");
            },
            pass,
        },
        operation.value);
}

// ---- Keyboard sources and input preferences ----------------------------------------------------------------------

std::expected<std::string, std::string> apply_keyboard_source_operation(const KeyboardSourceOperation& operation,
                                                                        const KeyboardLayoutCatalogue& catalogue,
                                                                        KeyboardSources& sources)
{
    using Op = KeyboardSourceOperation;
    using Outcome = std::expected<std::string, std::string>;
    // Works on the caller's KeyboardSources in place: a success message means the list, and maybe
    // `active`, has already changed.
    auto& layouts = sources.layouts;
    // Taken once before the visit, so every bound below uses the size before the change.
    const std::size_t count = layouts.size();
    return std::visit(
        Overloaded{
            [&](const Op::Add& op) -> Outcome {
                // The catalogue is a callable queried for each Add, so the installed layouts are
                // read fresh rather than cached.
                const auto entries = catalogue();
                const auto entry = std::ranges::find(entries, op.label, &KeyboardLayout::label);
                if (entry == entries.end()) {
                    return std::unexpected("keyboard input source is no longer installed");
                }
                // The check compares layout ids, not labels, so two labels that map to one id
                // still count as a duplicate.
                if (contains(layouts, entry->id)) {
                    return std::unexpected("keyboard input source is already active");
                }
                // Checked after the installed and duplicate checks, so a source that is already
                // active reports that, even when the list is full.
                if (count >= max_keyboard_sources) {
                    return std::unexpected("the maximum number of keyboard input sources is already active");
                }
                layouts.push_back(entry->id);
                // A newly added source also becomes the active one.
                sources.active = entry->id;
                return "keyboard input source added";
            },
            [&](const Op::MoveUp& op) -> Outcome {
                // Index 0 has nothing above it. With count 3, index 2 swaps slots 1 and 2, and
                // index 3 or more is refused.
                if (op.index == 0 || op.index >= count) {
                    return std::unexpected("keyboard input source can no longer move up");
                }
                std::swap(layouts[op.index - 1], layouts[op.index]);
                return "keyboard input source moved up";
            },
            [&](const Op::MoveDown& op) -> Outcome {
                // Not `index + 1 < count`: that wraps for the largest index.
                if (count < 2 || op.index >= count - 1) {
                    // With count 3, indexes 0 and 1 may move down and 2 is refused. The `count <
                    // 2` test also keeps `count - 1` from wrapping when the list is empty.
                    return std::unexpected("keyboard input source can no longer move down");
                }
                std::swap(layouts[op.index], layouts[op.index + 1]);
                return "keyboard input source moved down";
            },
            [&](const Op::Remove& op) -> Outcome {
                // At least two sources must exist, so removal never leaves the list empty.
                if (count < 2 || op.index >= count) {
                    return std::unexpected("keyboard input source can no longer be removed");
                }
                const auto index = static_cast<std::ptrdiff_t>(op.index);
                // The id is taken out before the erase so it can still be compared with `active`
                // afterwards.
                std::string removed = std::move(layouts[op.index]);
                layouts.erase(layouts.begin() + index);
                if (removed == sources.active) {
                    if (layouts.empty()) {
                        layouts.insert(layouts.begin() + index, std::move(removed));
                        return std::unexpected("no keyboard source remains active");
                    }
                    // The active source moves to whatever now sits at the removed index, or to the
                    // last one if the tail was removed. For example, in [a,b,c] with c active,
                    // removing index 2 leaves [a,b], and min(2,1)=1 makes b active. Removing index
                    // 0 with a active makes b active.
                    sources.active = layouts[std::min<std::size_t>(op.index, layouts.size() - 1)];
                }
                return "keyboard input source removed";
            },
        },
        operation.value);
}

// Maps a profile label shown to the user to its stored value by scanning
// setting_tables::kAccelerationProfiles. An unknown label is an error, not a default.
std::expected<std::string, std::string> acceleration_profile_value(std::string_view label)
{
    for (const auto& profile : setting_tables::kAccelerationProfiles) {
        if (profile.label == label) {
            return std::string(profile.value);
        }
    }
    return std::unexpected("unsupported acceleration profile");
}

// Three outcomes: the disabled label gives an empty optional as a success (no compose key), a
// known label gives its value, and anything else is an error.
std::expected<std::optional<std::string>, std::string> compose_key_value(std::string_view label)
{
    // Tested before the table scan, so the disabled label never needs an entry in kComposeKeys.
    if (label == setting_tables::kComposeKeyDisabled) {
        return std::optional<std::string>{};
    }
    for (const auto& key : setting_tables::kComposeKeys) {
        if (key.label == label) {
            return std::optional<std::string>{std::string(key.value)};
        }
    }
    return std::unexpected("unsupported compose key");
}

// Resolves a label to its layout id only if that layout is both installed and in the active list.
// The two failures have separate sentences.
std::expected<std::string, std::string> active_source_id(std::string_view label,
                                                         const std::vector<KeyboardLayout>& catalogue,
                                                         const std::vector<std::string>& active_layouts)
{
    const auto entry = std::ranges::find(catalogue, label, &KeyboardLayout::label);
    if (entry == catalogue.end()) {
        return std::unexpected("keyboard input source is no longer installed");
    }
    if (!contains(active_layouts, entry->id)) {
        return std::unexpected("keyboard input source is not active on this device");
    }
    return entry->id;
}

// Pointer speeds and key repeat must be unit levels. Acceleration profile, compose key and active
// source go through the same lookups that map their labels. Toggles such as natural scrolling fall
// to `pass`.
CheckResult check_input_operation(const InputOperation& operation, const InputLiveState& state)
{
    using Op = InputOperation;
    // One sentence is shared by all three level checks.
    constexpr std::string_view level_refusal = "input value must be between 0.0 and 1.0";
    return std::visit(Overloaded{
                          [&](const Op::SetTouchpadPointerSpeed& op) { return require_level(op.value, level_refusal); },
                          [&](const Op::SetMousePointerSpeed& op) { return require_level(op.value, level_refusal); },
                          [&](const Op::SetKeyRepeat& op) { return require_level(op.value, level_refusal); },
                          [](const Op::SetAccelerationProfile& op) -> CheckResult {
                              // Only whether the label resolves matters here; the mapped value is
                              // not used.
                              VORN_TRY_OK(acceleration_profile_value(op.profile));
                              return {};
                          },
                          [](const Op::SetComposeKey& op) -> CheckResult {
                              VORN_TRY_OK(compose_key_value(op.key));
                              return {};
                          },
                          [&](const Op::SetActiveSource& op) -> CheckResult {
                              // The catalogue is queried live here, while the active layouts are a
                              // snapshot held in the state.
                              VORN_TRY_OK(active_source_id(op.label, state.catalogue(), state.active_layouts));
                              return {};
                          },
                          pass,
                      },
                      operation.value);
}

std::string_view input_operation_done_message(const InputOperation& operation)
{
    // Entries must follow the order of InputOperation::Variant's alternatives, because the message
    // is picked by the active alternative's index. The array size comes from the variant, so
    // adding an alternative without adding a string here leaves an empty message at that index.
    static constexpr std::array<std::string_view, std::variant_size_v<InputOperation::Variant>> messages{
        "touchpad natural scrolling updated",
        "mouse natural scrolling updated",
        "tap to click updated",
        "touchpad speed updated",
        "mouse speed updated",
        "key repeat updated",
        "tap and drag updated",
        "disable while typing updated",
        "middle-button emulation updated",
        "pointer handedness updated",
        "touchpad gestures updated",
        "pointer acceleration updated",
        "compose key updated",
        "active keyboard source updated",
    };
    return messages[operation.value.index()];
}

// ---- Time and date -----------------------------------------------------------------------------------------------

CheckResult check_time_date_operation(const TimeDateOperation& operation, const TimeDateLiveState& state)
{
    using Op = TimeDateOperation;
    // Only SetTimezone is checked, against the zones the device reports when the check runs.
    return std::visit(
        Overloaded{
            [&](const Op::SetTimezone& op) -> CheckResult {
                const auto zones = state.timezones();
                if (!zones) {
                    // A listing failure is reported with its cause, for example "could not list
                    // time zones: " followed by the error text.
                    return std::unexpected("could not list time zones: " + zones.error());
                }
                return require(contains(*zones, op.timezone), "time zone is not available on this device");
            },
            pass,
        },
        operation.value);
}

// ---- Power -------------------------------------------------------------------------------------------------------

CheckResult check_power_operation(const PowerOperation& operation, const PowerLiveState& state)
{
    using Op = PowerOperation;
    // Charge limits are checked against live state; every other alternative here is checked
    // against fixed label tables.
    return std::visit(
        Overloaded{
            [&](const Op::SetChargeLimit& op) {
                const auto percentages = state.charge_limit_percentages();
                // A device with no charge-limit list and a percentage missing from the list get
                // the same sentence, because both mean the requested cap cannot be set.
                return require(percentages && contains(*percentages, op.percent),
                               "battery charge-cap control is unavailable on this device");
            },
            [](const Op::SetProfile& op) {
                return require(contains(power_profile_labels, op.profile), "unsupported power profile");
            },
            [](const Op::SetBlankTimeout& op) {
                return require(contains(screen_timeout_labels, op.label), "unsupported screen blank timeout");
            },
            [](const Op::SetLockTimeout& op) {
                return require(contains(screen_timeout_labels, op.label), "unsupported automatic lock timeout");
            },
            [](const Op::SetSuspendTimeout& op) -> CheckResult {
                // The label is checked before the profile, so an operation with both wrong reports
                // the label.
                if (!contains(suspend_timeout_labels, op.label)) {
                    return refuse("unsupported suspend timeout");
                }
                return require(contains(suspend_timeout_profiles, op.profile), "unsupported power profile timeout");
            },
            [](const Op::SetLidAction& op) {
                return require(contains(power_action_labels, op.action), "unsupported power action");
            },
            [](const Op::SetPowerKeyAction& op) {
                return require(contains(power_action_labels, op.action), "unsupported power action");
            },
            [](const Op::SetCriticalAction& op) {
                return require(contains(power_action_labels, op.action), "unsupported power action");
            },
            pass,
        },
        operation.value);
}

// ---- Accounts ----------------------------------------------------------------------------------------------------

CheckResult check_account_operation(const AccountOperation& operation)
{
    using Op = AccountOperation;
    // Only adding an account has a check: its kind must be in account_kinds.
    return std::visit(
        Overloaded{
            [](const Op::Add& op) { return require(contains(account_kinds, op.kind), "unknown account kind"); },
            pass,
        },
        operation.value);
}

// ---- Network and Bluetooth ---------------------------------------------------------------------------------------

CheckResult check_network_operation(const NetworkOperation& operation, const NetworkLiveState& state)
{
    using Op = NetworkOperation;
    return std::visit(
        Overloaded{
            [&](const Op::SetWiredEnabled&) -> CheckResult {
                // Availability is asked for at check time, and a failure to learn it fails the
                // check.
                VORN_TRY(auto available, state.wired_available());
                return require(available, "wired networking is unavailable on this device");
            },
            pass,
        },
        operation.value);
}

CheckResult check_bluetooth_operation(const BluetoothOperation& operation, const BluetoothLiveState& state)
{
    using Op = BluetoothOperation;
    // The device at `path` must be in a state that allows the command.
    const auto check_device = [&](const std::string& path, auto allows) -> CheckResult {
        // The device list is fetched once for each checked operation, and the device is matched by
        // its path.
        VORN_TRY(auto devices, state.devices());
        const auto device = std::ranges::find(devices, path, &BluetoothDevice::path);
        if (device == devices.end()) {
            return refuse("Bluetooth device is no longer available");
        }
        // A device that has vanished and a device in the wrong state get different sentences, so
        // the user knows whether refreshing can help.
        return require(allows(*device), "Bluetooth device state changed; refresh and try again");
    };
    return std::visit(Overloaded{
                          [&](const Op::Pair& op) {
                              // Pairing needs an unpaired device, connecting a paired but
                              // unconnected one, disconnecting a connected one, and forgetting a
                              // paired one.
                              return check_device(op.path, [](const BluetoothDevice& d) { return !d.paired; });
                          },
                          [&](const Op::Connect& op) {
                              return check_device(op.path,
                                                  [](const BluetoothDevice& d) { return d.paired && !d.connected; });
                          },
                          [&](const Op::Disconnect& op) {
                              return check_device(op.path, [](const BluetoothDevice& d) { return d.connected; });
                          },
                          [&](const Op::Forget& op) {
                              return check_device(op.path, [](const BluetoothDevice& d) { return d.paired; });
                          },
                          pass,
                      },
                      operation.value);
}

// ---- Sound -------------------------------------------------------------------------------------------------------

CheckResult check_storage_operation(const StorageOperation& operation, const StorageLiveState& state)
{
    using Op = StorageOperation;
    // No `pass` here: each storage alternative has its own handler, so a new alternative without a
    // handler fails to compile.
    return std::visit(Overloaded{
                          [&](const Op::CleanupCaches&) {
                              // Each storage action is refused when there is nothing to act on or
                              // its helper app or service is absent.
                              return require(state.cache_to_clean(), "no reclaimable application cache is available");
                          },
                          [&](const Op::FreeSyncedFiles&) {
                              return require(state.sync_service_running(),
                                             "the sync storage service is not running on this device");
                          },
                          [&](const Op::OpenDisks&) {
                              return require(state.disks_installed(), "Disks is not installed on this device");
                          },
                          [&](const Op::OpenBackups&) {
                              return require(state.backups_installed(), "Backups is not installed on this device");
                          },
                      },
                      operation.value);
}

// Ids are checked against the snapshot lists in AudioLiveState. Mute, mono, diagnostics, channel
// test and microphone meter fall to `pass`.
CheckResult check_audio_operation(const AudioOperation& operation, const AudioLiveState& state)
{
    using Op = AudioOperation;
    // For operations that do not say which direction the stream goes, a stream counts if it is
    // listed for either playback or recording.
    const auto is_stream = [&](std::uint32_t id) {
        return contains(state.playback_streams, id) || contains(state.recording_streams, id);
    };
    return std::visit(
        Overloaded{
            [](const Op::SetOutputVolume& op) {
                return require_level(op.value, "output volume must be between 0 and 1");
            },
            [](const Op::SetInputVolume& op) {
                return require_level(op.value, "input volume must be between 0 and 1");
            },
            [](const Op::SetBalance& op) { return require_level(op.value, "output balance must be between 0 and 1"); },
            [&](const Op::SetDeviceProfile& op) -> CheckResult {
                // Only an available profile with the requested index passes. A profile with a
                // matching index but marked unavailable is refused with the same sentence as a
                // missing one.
                const auto device = std::ranges::find(state.devices, op.device_id, &AudioDevice::id);
                if (device == state.devices.end()) {
                    return refuse("audio hardware is no longer available");
                }
                const bool available = std::ranges::any_of(device->profiles, [&](const AudioProfile& profile) {
                    return profile.index == op.profile_index && profile.available;
                });
                return require(available, "audio profile is no longer available");
            },
            [&](const Op::RouteStream& op) -> CheckResult {
                // The playback flag picks both the stream list and the device list, so a playback
                // stream can only be routed to an output, and a recording stream only from an
                // input.
                const auto& streams = op.playback ? state.playback_streams : state.recording_streams;
                if (!contains(streams, op.stream_id)) {
                    return refuse("audio stream is no longer available");
                }
                const auto& devices = op.playback ? state.outputs : state.inputs;
                // No device means the default device, which is accepted without a lookup.
                return require(!op.device_id || contains(devices, *op.device_id), "audio route is no longer available");
            },
            [&](const Op::SetStreamVolume& op) -> CheckResult {
                // The level is checked before the stream, so a bad value is reported even for a
                // stream that has gone.
                if (!is_unit_level(op.value)) {
                    return refuse("stream volume must be between 0 and 1");
                }
                return require(is_stream(op.stream_id), "audio stream is no longer available");
            },
            [&](const Op::SetStreamMuted& op) {
                return require(is_stream(op.stream_id), "audio stream is no longer available");
            },
            [&](const Op::SelectOutput& op) {
                return require(contains(state.outputs, op.device_id), "audio output device is no longer available");
            },
            [&](const Op::SelectInput& op) {
                return require(contains(state.inputs, op.device_id), "audio input device is no longer available");
            },
            [&](const Op::RoutePlayback& op) -> CheckResult {
                // The stream must exist before the device is looked at, and each refusal names
                // which of the two went missing.
                if (!contains(state.playback_streams, op.stream_id)) {
                    return refuse("playback stream is no longer available");
                }
                return require(contains(state.outputs, op.device_id), "audio output device is no longer available");
            },
            [&](const Op::RouteRecording& op) -> CheckResult {
                if (!contains(state.recording_streams, op.stream_id)) {
                    return refuse("recording stream is no longer available");
                }
                return require(contains(state.inputs, op.device_id), "audio input device is no longer available");
            },
            pass,
        },
        operation.value);
}

// ---- Displays ----------------------------------------------------------------------------------------------------

namespace {

// The checks of the variants that name an output, once the output is known.
CheckResult check_output(const DisplayOperation& operation, const LiveOutput& output)
{
    using Op = DisplayOperation;
    // Each mode sentence is shared by the label and value forms of the mode operation, and each
    // profile sentence likewise.
    const auto mode_refusal = "display mode is no longer supported by that output";
    const auto profile_refusal = "colour profile is no longer available for that output";
    return std::visit(
        Overloaded{
            [](const Op::SetOutputScale& op) {
                return require(contains(display_scale_labels, op.label), "unsupported output scale");
            },
            [](const Op::SetPosition& op) {
                // Position and mirror labels are checked only for length against
                // max_display_label_bytes, not against a table.
                return require(op.label.size() <= max_display_label_bytes, "display position label is too long");
            },
            [](const Op::SetMirror& op) {
                return require(op.label.size() <= max_display_label_bytes, "display mirror label is too long");
            },
            [&](const Op::SetModeLabel& op) {
                // A mode can be named by its label or by its mode value; either must match one of
                // the modes the output lists now.
                return require(std::ranges::any_of(output.modes,
                                                   [&](const LiveOutputMode& mode) { return mode.label == op.label; }),
                               mode_refusal);
            },
            [&](const Op::SetMode& op) {
                return require(
                    std::ranges::any_of(output.modes, [&](const LiveOutputMode& mode) { return mode.mode == op.mode; }),
                    mode_refusal);
            },
            [](const Op::SetTransformLabel& op) {
                return require(contains(orientation_labels, op.label), "unsupported display orientation");
            },
            [&](const Op::SetColorProfileLabel& op) {
                // The system default profile is accepted for any output, even if the output does
                // not list it.
                return require(
                    op.label == system_default_color_profile || contains(output.color_profile_labels, op.label),
                    profile_refusal);
            },
            [&](const Op::SetColorProfile& op) {
                // An empty profile is accepted without a lookup; a given profile must be one of
                // the output's colour profiles.
                return require(!op.profile || contains(output.color_profiles, *op.profile), profile_refusal);
            },
            [&](const Op::SetHdr&) { return require(output.hdr, "HDR is not available for that output"); },
            [&](const Op::SetVrr&) {
                return require(output.vrr, "variable refresh rate is not available for that output");
            },
            pass,  // SetPrimary, SetEnabled, SetTransform: the output must exist only
        },
        operation.value);
}

}  // namespace

// Dispatch is in two stages: alternatives with a `connector` member need a live output and go to
// check_output, and the rest are checked here on their own values.
CheckResult check_display_operation(const DisplayOperation& operation, const DisplayLiveState& state)
{
    using Op = DisplayOperation;
    // Detects the connector at compile time, one alternative at a time. Any alternative given a
    // `connector` member is sent down the output path without changes here.
    const auto connector = std::visit(
        []<class Alt>(const Alt& op) -> const std::string* {
            if constexpr (requires { op.connector; }) {
                return &op.connector;
            } else {
                return nullptr;
            }
        },
        operation.value);
    if (connector != nullptr) {
        // The connector must still name a live output before its own checks run. A lookup failure
        // is the refusal.
        VORN_TRY(auto output, state.find_output(*connector));
        return check_output(operation, output);
    }
    // Alternatives that carry a connector never reach this visit, but `pass` still has to cover
    // them for it to compile.
    return std::visit(Overloaded{
                          [](const Op::SetBrightness& op) {
                              return require_level(op.value, "display brightness must be between 0 and 1");
                          },
                          [](const Op::SetNightLightTemperature& op) {
                              return require(contains(night_light_warmth_labels, op.label),
                                             "unsupported Night Light warmth");
                          },
                          [](const Op::SetScale& op) {
                              return require(contains(display_scale_labels, op.label), "unsupported display scale");
                          },
                          pass,  // SetAutoBrightness, SetNightLight, Apply, Confirm, Revert
                      },
                      operation.value);
}

// ---- Printers ----------------------------------------------------------------------------------------------------

CheckResult check_printer_operation(const PrinterOperation& operation, const PrinterLiveState& state)
{
    using Op = PrinterOperation;
    constexpr std::string_view queue_refusal = "printer queue is no longer available";
    // The named queue must be listed and `allows` it.
    const auto check_queue = [&](const std::string& name, auto allows) -> CheckResult {
        // Queues are listed again for each checked operation, and a listing failure is reported
        // with its cause.
        const auto queues = state.queues();
        if (!queues) {
            return std::unexpected("could not list printers: " + queues.error());
        }
        const auto queue = std::ranges::find(*queues, name, &PrinterQueue::name);
        if (queue == queues->end()) {
            return refuse(queue_refusal);
        }
        return require(allows(*queue), "printer queue state changed; refresh and try again");
    };
    // For setting the default or removing a printer, the queue only has to exist.
    const auto any_state = [](const PrinterQueue&) { return true; };
    // Jobs are matched by id alone. Listing them can fail just as listing queues can.
    const auto check_job = [&](const std::string& id) -> CheckResult {
        const auto jobs = state.job_ids();
        if (!jobs) {
            return std::unexpected("could not list print jobs: " + jobs.error());
        }
        return require(contains(*jobs, id), "print job is no longer available");
    };
    return std::visit(Overloaded{
                          [&](const Op::SetDefault& op) { return check_queue(op.name, any_state); },
                          [&](const Op::Remove& op) { return check_queue(op.name, any_state); },
                          [&](const Op::SetEnabled& op) {
                              // The request must change the state: enabling (enabled true) needs a
                              // paused queue, and disabling needs a queue that is not paused.
                              // Repeating the current state is refused as a stale view.
                              return check_queue(op.name,
                                                 [&](const PrinterQueue& queue) { return queue.paused == op.enabled; });
                          },
                          [&](const Op::CancelJob& op) { return check_job(op.id); },
                          [&](const Op::RetryJob& op) { return check_job(op.id); },
                          pass,
                      },
                      operation.value);
}

// ---- Devices & Sync ----------------------------------------------------------------------------------------------

CheckResult check_device_mesh_operation(const DeviceMeshOperation& operation, const DeviceMeshLiveState& state)
{
    using Op = DeviceMeshOperation;
    // No `pass`: every alternative has a handler.
    return std::visit(
        Overloaded{
            [](const Op::SetRole& op) {
                return require(contains(device_role_labels, op.role), "unsupported device role");
            },
            [](const Op::SetReplication& op) {
                return require(contains(replication_policy_labels, op.replication), "unsupported replication policy");
            },
            [](const Op::SetService& op) -> CheckResult {
                if (contains(device_service_keys, op.service)) {
                    return {};
                }
                // Unknown keys that start with "continuity." get their own sentence, and every
                // other unknown key gets the generic one.
                return refuse(op.service.starts_with("continuity.") ? "unsupported Continuity capability"
                                                                    : "unsupported device service");
            },
            [&](const Op::SetWorkspace& op) {
                // Workspaces are checked against the ids held in the live state.
                return require(contains(state.workspaces, op.id), "workspace is no longer available on this device");
            },
        },
        operation.value);
}

// ---- Agent model providers ---------------------------------------------------------------------------------------

bool endpoint_has_user_info(std::string_view endpoint)
{
    // Lets the unique_ptr free the libcurl URL handle on every return path.
    struct UrlDeleter {
        void operator()(CURLU* url) const { curl_url_cleanup(url); }
    };
    const std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
    // CURLU_NON_SUPPORT_SCHEME lets libcurl parse endpoints whose scheme it does not support, so
    // user info is still found in them.
    if (!url ||
        curl_url_set(url.get(), CURLUPART_URL, std::string(endpoint).c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
        return false;  // not an address at all: the profile's own checks say so
    }
    for (const CURLUPart part : {CURLUPART_USER, CURLUPART_PASSWORD}) {
        char* text = nullptr;
        // libcurl allocates the returned text, so it is freed with curl_free before the early
        // return.
        if (curl_url_get(url.get(), part, &text, 0) == CURLUE_OK && text != nullptr) {
            curl_free(text);
            return true;
        }
    }
    return false;
}

// SetDetails goes through three checks in order: the label and endpoint must not be blank, the
// endpoint must not contain user info, and the provider must exist. The other alternatives check
// the provider's id, its protocol, or whether it can be made the default.
CheckResult check_agent_provider_operation(const AgentProviderOperation& operation, const AgentProviderLiveState& state)
{
    using Op = AgentProviderOperation;
    constexpr std::string_view unknown_provider = "provider is no longer available";
    // The returned pointer points into state.providers and is only used inside this call.
    const auto find = [&](const std::string& id) -> const ProviderState* {
        const auto provider = std::ranges::find(state.providers, id, &ProviderState::id);
        return provider == state.providers.end() ? nullptr : &*provider;
    };
    const auto protocol = [](const std::string& name) {
        return require(contains(provider_protocols, name), "unsupported provider protocol");
    };
    const auto is_blank = [](std::string_view text) {
        // An empty string also counts as blank, because find_first_not_of finds nothing in it.
        return text.find_first_not_of(" \t\n\r\f\v") == std::string_view::npos;
    };
    return std::visit(Overloaded{
                          [&](const Op::Add& op) { return protocol(op.protocol); },
                          [&](const Op::SetProtocol& op) -> CheckResult {
                              if (find(op.id) == nullptr) {
                                  return refuse(unknown_provider);
                              }
                              return protocol(op.protocol);
                          },
                          [&](const Op::SetEnabled& op) { return require(find(op.id) != nullptr, unknown_provider); },
                          [&](const Op::Remove& op) { return require(find(op.id) != nullptr, unknown_provider); },
                          [&](const Op::SetDefault& op) {
                              // A provider can be the default only if it exists, is enabled and
                              // has a default model. All three failures give one sentence.
                              const ProviderState* provider = find(op.id);
                              return require(provider != nullptr && provider->enabled && provider->has_default_model,
                                             "provider cannot currently be selected as default");
                          },
                          [&](const Op::SetDetails& op) -> CheckResult {
                              if (is_blank(op.label) || is_blank(op.endpoint)) {
                                  return refuse("provider name and endpoint are required");
                              }
                              // Endpoints that carry user info are refused, even for a known
                              // provider, because this check runs before the existence check.
                              if (endpoint_has_user_info(op.endpoint)) {
                                  return refuse(endpoint_user_info_refusal);
                              }
                              return require(find(op.id) != nullptr, unknown_provider);
                          },
                      },
                      operation.value);
}

}  // namespace settings::actions
