/*
 * Turns action arguments into encoded operations. Each public factory returns a Parser closure
 * that captures what is fixed when the action is built, such as a connector, a stream id, choice
 * records or a template operation. On every call the closure reads one or a few arguments, builds
 * the operation variant and encodes it through operation_action. Boolean and text reads fall back
 * to false or a default string, so those parsers never refuse. Only parsers built on
 * number_parser_of refuse, and they do so when "value" is missing or not finite. Some factories
 * call unreachable when given a selector or template outside their family, so the failure happens
 * at build time instead of producing a parser.
 */
#include "actions/parsers.hpp"

#include "actions/action_payload.hpp"
#include "actions/contract.hpp"
#include "vorn_try/vorn_try.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <expected>
#include <memory>
#include <type_traits>
#include <utility>

namespace settings::actions {

using vorn_actions::ActionArgs;
using vorn_actions::EncodedAction;

namespace {

// A missing "value", or one that is not a boolean, reads as false. For example, "yes" gives false.
bool read_bool(const ActionArgs& args) { return args.boolean("value").value_or(false); }
// The number "value"; absent, null and non-finite numbers are refused rather than read as 0.
std::expected<double, vorn_actions::ActionError> read_number(const ActionArgs& args)
{
    // Anything that is not a number is also rejected here; the string "0.5" is refused just as a
    // missing value is.
    const auto number = args.number("value");
    if (!number || !std::isfinite(*number)) {
        return std::unexpected(vorn_actions::ActionError(vorn_actions::ActionError::Kind::InvalidArguments,
                                                         "\"value\" must be a finite number"));
    }
    return *number;
}
// Without a fallback, a missing argument reads as the empty string. An absent "choice" therefore
// yields the label "".
std::string read_text(const ActionArgs& args, std::string_view name, std::string_view fallback = {})
{
    auto text = args.text(name);
    return text ? std::move(*text) : std::string(fallback);
}
std::string read_choice(const ActionArgs& args) { return read_text(args, "choice"); }

// Clamped with explicit comparisons so that a NaN passes through unchanged.
double clamp_unit(double value)
{
    // With these comparisons, 1.7 gives 1.0 and -0.2 gives 0.0.
    if (value < 0.0) {
        return 0.0;
    }
    if (value > 1.0) {
        return 1.0;
    }
    return value;
}

std::optional<std::uint32_t> find_label(const std::vector<ChoiceRecord>& records, std::string_view label)
{
    // The comparison is exact and case-sensitive, and the first matching record wins. With two
    // records labelled "Headphones", 42 and 43, the result is 42, and "speakers" matches nothing.
    const auto it = std::ranges::find(records, label, &ChoiceRecord::label);
    return it == records.end() ? std::nullopt : std::optional(it->value);
}

// A parser that builds operation Op from the arguments with `build`.
template <class Op, class Build>
Parser parser_of(Build build)
{
    // The closure owns build. Its result is converted into Op and encoded, and this path never
    // produces a refusal.
    return [build = std::move(build)](const ActionArgs& args) -> EncodedAction {
        return operation_action(Op(build(args)));
    };
}

// A parser that builds operation Op from the number "value" with `build`, or refuses a missing number.
template <class Op, class Build>
Parser number_parser_of(Build build)
{
    return
        [build = std::move(build)](const ActionArgs& args) -> std::expected<EncodedAction, vorn_actions::ActionError> {
            // A refused number returns before build runs, so no operation is built from an
            // invented value.
            VORN_TRY(const auto number, read_number(args));
            return operation_action(Op(build(number)));
        };
}

template <class Op, class Variant>
Parser bool_parser()
{
    // Each of these three helpers aggregate-initialises Variant from the single value it read: a
    // bool, a double or the choice text.
    return parser_of<Op>([](const ActionArgs& args) { return Variant{read_bool(args)}; });
}

template <class Op, class Variant>
Parser number_parser()
{
    return number_parser_of<Op>([](double value) { return Variant{value}; });
}

template <class Op, class Variant>
Parser choice_parser()
{
    return parser_of<Op>([](const ActionArgs& args) { return Variant{read_choice(args)}; });
}

using SharedRecords = std::shared_ptr<const std::vector<ChoiceRecord>>;
SharedRecords share(std::vector<ChoiceRecord> records)
{
    // The records sit behind a shared pointer to const, so every copy of a parser shares one list
    // instead of copying it.
    return std::make_shared<const std::vector<ChoiceRecord>>(std::move(records));
}

}  // namespace

// ---- Power

Parser power_auto_suspend_parser() { return bool_parser<PowerOperation, PowerOperation::SetAutoSuspend>(); }

Parser power_action_parser(std::string_view selector)
{
    if (selector == "lid") {
        return choice_parser<PowerOperation, PowerOperation::SetLidAction>();
    }
    if (selector == "power-key") {
        return choice_parser<PowerOperation, PowerOperation::SetPowerKeyAction>();
    }
    // Any selector other than "lid" or "power-key" falls through to the critical-battery action;
    // "other" gives SetCriticalAction.
    return choice_parser<PowerOperation, PowerOperation::SetCriticalAction>();
}

Parser power_choice_parser(std::string_view selector)
{
    if (selector == "active") {
        return choice_parser<PowerOperation, PowerOperation::SetProfile>();
    }
    if (selector == "blank") {
        return choice_parser<PowerOperation, PowerOperation::SetBlankTimeout>();
    }
    if (selector == "lock") {
        return choice_parser<PowerOperation, PowerOperation::SetLockTimeout>();
    }
    // Any remaining selector is taken as the profile name for the suspend timeout. It is copied
    // because selector is only a view; for example, "default" with "15 minutes" gives {"default",
    // "15 minutes"}.
    return parser_of<PowerOperation>([profile = std::string(selector)](const ActionArgs& args) {
        return PowerOperation::SetSuspendTimeout{profile, read_choice(args)};
    });
}

std::optional<std::uint32_t> parse_charge_percent(std::string_view text)
{
    // Every trailing '%' is stripped, so both "80%" and "80%%" become "80".
    while (text.ends_with('%')) {
        text.remove_suffix(1);
    }
    // Only one leading '+' is removed, so "++8" still fails the digit check below.
    if (text.starts_with('+')) {
        text.remove_prefix(1);
    }
    // The text must be non-empty and digits only. "%" and "+" are empty once stripped, and " 80",
    // "80 %", "8O" and "-0" contain a non-digit.
    if (text.empty() || !std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    std::uint32_t percent = 0;
    // Digits alone can still overflow uint32_t. "4294967295" fits, but "4294967296" makes
    // from_chars report an error, so it yields nullopt.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), percent);
    if (error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return percent;
}

Parser charge_limit_parser(std::uint32_t default_percent)
{
    return parser_of<PowerOperation>([default_percent](const ActionArgs& args) {
        const std::optional<std::string> text = args.text("percent");
        // A missing or unreadable "percent" gives the captured default. With a default of 90,
        // "eighty" becomes 90.
        const std::optional<std::uint32_t> percent = text ? parse_charge_percent(*text) : std::nullopt;
        return PowerOperation::SetChargeLimit{percent.value_or(default_percent)};
    });
}

// ---- Sound

Parser output_muted_parser() { return bool_parser<AudioOperation, AudioOperation::SetOutputMuted>(); }
Parser mono_parser() { return bool_parser<AudioOperation, AudioOperation::SetMono>(); }
Parser output_volume_parser() { return number_parser<AudioOperation, AudioOperation::SetOutputVolume>(); }
Parser input_volume_parser() { return number_parser<AudioOperation, AudioOperation::SetInputVolume>(); }
Parser balance_parser() { return number_parser<AudioOperation, AudioOperation::SetBalance>(); }

Parser output_device_parser(std::vector<ChoiceRecord> outputs)
{
    return audio_device_choice_parser("output-device", std::move(outputs));
}

Parser input_device_parser(std::vector<ChoiceRecord> inputs)
{
    return audio_device_choice_parser("input-device", std::move(inputs));
}

Parser audio_device_choice_parser(std::string_view selector, std::vector<ChoiceRecord> devices)
{
    SharedRecords records = share(std::move(devices));
    // Any selector other than "output-device" builds a SelectInput parser; "input" behaves like
    // "input-device".
    if (selector == "output-device") {
        return parser_of<AudioOperation>([records](const ActionArgs& args) {
            // A label not among the records becomes no_device instead of refusing the action.
            return AudioOperation::SelectOutput{find_label(*records, read_choice(args)).value_or(no_device)};
        });
    }
    return parser_of<AudioOperation>([records](const ActionArgs& args) {
        return AudioOperation::SelectInput{find_label(*records, read_choice(args)).value_or(no_device)};
    });
}

Parser device_profile_parser(std::uint32_t device_id, std::vector<ChoiceRecord> profiles)
{
    return parser_of<AudioOperation>([device_id, records = share(std::move(profiles))](const ActionArgs& args) {
        // The captured device id is kept, and the profile index comes from the label, or no_device
        // when the label is unknown.
        return AudioOperation::SetDeviceProfile{device_id, find_label(*records, read_choice(args)).value_or(no_device)};
    });
}

Parser stream_route_parser(std::uint32_t stream_id, bool playback, std::vector<ChoiceRecord> devices)
{
    return parser_of<AudioOperation>([stream_id, playback,
                                      records = share(std::move(devices))](const ActionArgs& args) {
        const std::string choice = read_choice(args);
        // "Default" is checked before the lookup, so it yields no device even when a record
        // carries that label. Unknown labels also yield no device here, unlike the selectors
        // above, which use no_device.
        const std::optional<std::uint32_t> device = choice == "Default" ? std::nullopt : find_label(*records, choice);
        return AudioOperation::RouteStream{stream_id, playback, device};
    });
}

Parser stream_volume_parser(std::uint32_t stream_id)
{
    return number_parser_of<AudioOperation>(
        [stream_id](double value) { return AudioOperation::SetStreamVolume{stream_id, value}; });
}

Parser stream_muted_parser(std::uint32_t stream_id)
{
    return parser_of<AudioOperation>(
        [stream_id](const ActionArgs& args) { return AudioOperation::SetStreamMuted{stream_id, read_bool(args)}; });
}

// ---- Network, Bluetooth, Updates

Parser wifi_parser() { return bool_parser<NetworkOperation, NetworkOperation::SetWifiEnabled>(); }
Parser bluetooth_power_parser() { return bool_parser<BluetoothOperation, BluetoothOperation::SetPowered>(); }
Parser update_automatic_parser() { return bool_parser<UpdateOperation, UpdateOperation::SetAutomatic>(); }
Parser update_metered_parser() { return bool_parser<UpdateOperation, UpdateOperation::SetMetered>(); }
Parser update_schedule_parser() { return choice_parser<UpdateOperation, UpdateOperation::SetSchedule>(); }

// ---- Displays

Parser auto_brightness_parser() { return bool_parser<DisplayOperation, DisplayOperation::SetAutoBrightness>(); }
Parser night_light_parser() { return bool_parser<DisplayOperation, DisplayOperation::SetNightLight>(); }
Parser night_light_temperature_parser()
{
    return choice_parser<DisplayOperation, DisplayOperation::SetNightLightTemperature>();
}
Parser display_scale_parser() { return choice_parser<DisplayOperation, DisplayOperation::SetScale>(); }
Parser brightness_parser() { return number_parser<DisplayOperation, DisplayOperation::SetBrightness>(); }

Parser output_switch_parser(std::string connector, OutputSwitch which)
{
    // The connector is moved into the closure, so each call copies it into the operation it
    // builds.
    return parser_of<DisplayOperation>([connector = std::move(connector), which](const ActionArgs& args) {
        const bool on = read_bool(args);
        switch (which) {
        case OutputSwitch::Enabled: return DisplayOperation(DisplayOperation::SetEnabled{connector, on});
        case OutputSwitch::Primary: return DisplayOperation(DisplayOperation::SetPrimary{connector, on});
        case OutputSwitch::Hdr: return DisplayOperation(DisplayOperation::SetHdr{connector, on});
        // Vrr breaks out to the return below the switch, which also serves any value outside the
        // four enumerators.
        case OutputSwitch::Vrr: break;
        }
        return DisplayOperation(DisplayOperation::SetVrr{connector, on});
    });
}

namespace {

template <class Variant>
Parser output_label_parser(std::string connector)
{
    // The variant is built from the captured connector and the chosen label, which is "" when
    // "choice" is absent.
    return parser_of<DisplayOperation>(
        [connector = std::move(connector)](const ActionArgs& args) { return Variant{connector, read_choice(args)}; });
}

}  // namespace

Parser output_choice_parser(std::string connector, std::string_view selector)
{
    if (selector == "scale") {
        return output_label_parser<DisplayOperation::SetOutputScale>(std::move(connector));
    }
    if (selector == "position") {
        return output_label_parser<DisplayOperation::SetPosition>(std::move(connector));
    }
    if (selector == "mirror") {
        return output_label_parser<DisplayOperation::SetMirror>(std::move(connector));
    }
    if (selector == "mode") {
        return output_label_parser<DisplayOperation::SetModeLabel>(std::move(connector));
    }
    if (selector == "transform") {
        return output_label_parser<DisplayOperation::SetTransformLabel>(std::move(connector));
    }
    if (selector == "color-profile") {
        return output_label_parser<DisplayOperation::SetColorProfileLabel>(std::move(connector));
    }
    // An unknown selector stops the program while the parser is being built; "brightness" is one
    // such selector.
    unreachable("action id is validated before constructing the closure");
}

// ---- Mouse & Keyboard

namespace {

// The eight switches carry one `bool enabled`; the three levels one `double value`.
template <class V>
constexpr bool is_input_switch = requires(V v) {
    { v.enabled } -> std::same_as<bool&>;
} && std::tuple_size_v<decltype(V::fields())> == 1;

// Like is_input_switch, this requires exactly one field, here a double named value. A variant with
// extra fields is excluded, so the value-initialised variant built below holds nothing else.
template <class V>
constexpr bool is_input_level = requires(V v) {
    { v.value } -> std::same_as<double&>;
} && std::tuple_size_v<decltype(V::fields())> == 1;

}  // namespace

Parser input_switch_parser(const InputOperation& template_operation)
{
    // Only the active alternative of the template is checked, and this happens once when the
    // parser is built, not on every call.
    const bool is_switch =
        std::visit([](const auto& v) { return is_input_switch<std::decay_t<decltype(v)>>; }, template_operation.value);
    if (!is_switch) {
        unreachable("input bool resources only contain boolean operations");
    }
    // The closure keeps the whole template only so it knows which alternative to rebuild.
    return parser_of<InputOperation>([template_operation](const ActionArgs& args) {
        const bool on = read_bool(args);
        return std::visit(
            [on](const auto& v) -> InputOperation {
                using V = std::decay_t<decltype(v)>;
                if constexpr (is_input_switch<V>) {
                    // A fresh variant is value-initialised, so the template's own flag is not
                    // carried over. SetLeftHanded{true} with value false gives false.
                    V made{};
                    made.enabled = on;
                    return made;
                } else {
                    return v;  // not reached: the template was checked when the parser was built
                }
            },
            template_operation.value);
    });
}

Parser input_level_parser(const InputOperation& template_operation)
{
    const bool is_level =
        std::visit([](const auto& v) { return is_input_level<std::decay_t<decltype(v)>>; }, template_operation.value);
    if (!is_level) {
        unreachable("input number resources only contain numeric operations");
    }
    return number_parser_of<InputOperation>([template_operation](double value) {
        // A finite number is clamped after read_number has already refused a missing or non-finite
        // one. 1.7 becomes 1.0, and -0.2 becomes 0.0.
        const double level = clamp_unit(value);
        return std::visit(
            [level](const auto& v) -> InputOperation {
                using V = std::decay_t<decltype(v)>;
                if constexpr (is_input_level<V>) {
                    V made{};
                    made.value = level;
                    return made;
                } else {
                    return v;  // not reached: the template was checked when the parser was built
                }
            },
            template_operation.value);
    });
}

InputOperation make_acceleration_profile(std::string choice)
{
    return InputOperation::SetAccelerationProfile{std::move(choice)};
}
InputOperation make_compose_key(std::string choice) { return InputOperation::SetComposeKey{std::move(choice)}; }
InputOperation make_active_source(std::string choice) { return InputOperation::SetActiveSource{std::move(choice)}; }

// Unlike read_choice, a missing "choice" here gives the captured fallback. With "Adaptive", an
// empty argument set yields the profile "Adaptive".
Parser input_choice_parser(InputChoiceConstructor make, std::string fallback)
{
    return parser_of<InputOperation>([make, fallback = std::move(fallback)](const ActionArgs& args) {
        return make(read_text(args, "choice", fallback));
    });
}

Parser add_source_parser(std::string fallback_label)
{
    // The operation is built from the "label" argument, not "choice". When it is absent, the
    // fallback label is used.
    return parser_of<KeyboardSourceOperation>([fallback = std::move(fallback_label)](const ActionArgs& args) {
        return KeyboardSourceOperation::Add{read_text(args, "label", fallback)};
    });
}

// ---- Time & Date

Parser time_switch_parser(const TimeDateOperation& template_operation)
{
    // Only these two alternatives are accepted; any other template, such as SetTimezone, stops the
    // program.
    if (std::holds_alternative<TimeDateOperation::SetHourCycle>(template_operation.value)) {
        return bool_parser<TimeDateOperation, TimeDateOperation::SetHourCycle>();
    }
    if (std::holds_alternative<TimeDateOperation::SetAutomaticTime>(template_operation.value)) {
        return bool_parser<TimeDateOperation, TimeDateOperation::SetAutomaticTime>();
    }
    unreachable("time boolean resource must be boolean");
}

Parser timezone_parser()
{
    // A missing "choice" becomes the timezone "UTC".
    return parser_of<TimeDateOperation>(
        [](const ActionArgs& args) { return TimeDateOperation::SetTimezone{read_text(args, "choice", "UTC")}; });
}

// ---- Devices & Sync

DeviceMeshOperation make_mesh_role(std::string choice) { return DeviceMeshOperation::SetRole{std::move(choice)}; }
DeviceMeshOperation make_mesh_replication(std::string choice)
{
    return DeviceMeshOperation::SetReplication{std::move(choice)};
}

Parser mesh_choice_parser(MeshChoiceConstructor make)
{
    // The choice is passed to make unchanged; a missing "choice" gives the empty string.
    return parser_of<DeviceMeshOperation>([make](const ActionArgs& args) { return make(read_choice(args)); });
}

Parser mesh_service_parser(std::string service)
{
    return parser_of<DeviceMeshOperation>([service = std::move(service)](const ActionArgs& args) {
        // The service name is fixed when the parser is built, and only the enabled flag comes from
        // the arguments.
        return DeviceMeshOperation::SetService{service, read_bool(args)};
    });
}

Parser workspace_available_parser(std::uint64_t workspace_id)
{
    return parser_of<DeviceMeshOperation>([workspace_id](const ActionArgs& args) {
        // The full 64-bit workspace id is carried through unchanged.
        return DeviceMeshOperation::SetWorkspace{workspace_id, read_bool(args)};
    });
}

// ---- Agent Models

Parser provider_details_parser(std::string provider_id)
{
    return parser_of<AgentProviderOperation>([id = std::move(provider_id)](const ActionArgs& args) {
        // A missing label or endpoint reads as "". The model is passed as an optional, so a
        // missing model stays absent instead of becoming "".
        return AgentProviderOperation::SetDetails{id, read_text(args, "label"), read_text(args, "endpoint"),
                                                  args.text("model")};
    });
}

}  // namespace settings::actions
