/*
 * Applies the device-local operations the runner carries out itself. The two input functions read
 * the input section of the shared settings file, normalise a working copy, change it and save it
 * against the section as read; both save only after the check or edit has succeeded.
 * apply_time_date_operation sends each alternative to the time backend or to the clock-format
 * store. Each function returns the success sentence, or the error sentence with its cause
 * appended.
 */
#include "operations/applied.hpp"

#include "operations/live_state.hpp"

#include "keyboard_layouts/keyboard_layouts.hpp"
#include "prefs/locale.hpp"
#include "prefs/settings_file.hpp"
#include "system_ops/dispatcher.hpp"

#include <utility>
#include "vorn_visit/overloaded.hpp"
#include "vorn_try/vorn_try.hpp"

namespace settings::operations {

namespace {

using vorn_visit::Overloaded;

}  // namespace

// Copies each catalogue entry's id and label, in catalogue order; reserving first sizes the vector
// in one allocation.
std::vector<actions::KeyboardLayout> system_keyboard_layouts()
{
    const auto& catalogue = keyboard_layouts::keyboard_layout_catalog();
    std::vector<actions::KeyboardLayout> out;
    out.reserve(catalogue.size());
    for (const auto& entry : catalogue) {
        out.push_back({.id = entry.id, .label = entry.label});
    }
    return out;
}

Outcome apply_input_operation(const actions::InputOperation& operation,
                              const actions::KeyboardLayoutCatalogue& catalogue)
{
    using Op = actions::InputOperation;
    // The input section as the file holds it now; only the fields the operation changes are written.
    const prefs::InputPrefs shown = prefs::shared_settings_file()->input;
    // `shown` stays exactly as read so save_section_changes can compare it with `input`.
    // Normalising before the check means the check sees the active layouts in the same form the
    // change and the save use.
    prefs::InputPrefs input = shown;
    prefs::normalise_input_sources(input);

    // The check reads the catalogue once at most; the change below uses the same copy.
    std::optional<std::vector<actions::KeyboardLayout>> layouts;
    // The returned reference points into `layouts`, which lives until the function returns, so it
    // stays valid for the check's callable and for the SetActiveSource branch.
    const auto read_catalogue = [&]() -> const std::vector<actions::KeyboardLayout>& {
        if (!layouts) {
            layouts = catalogue();
        }
        return *layouts;
    };
    // The check gets the catalogue as a callable, so the catalogue is read only if the check asks
    // for it.
    const actions::InputLiveState state{.catalogue = [&] { return read_catalogue(); },
                                        .active_layouts = input.keyboard_layouts};
    // A refusal from the check leaves here, before `input` is changed or anything is saved.
    VORN_TRY_OK(actions::check_input_operation(operation, state));

    std::visit(Overloaded{
                   [&](const Op::SetTouchpadNaturalScroll& op) { input.touchpad_natural_scroll = op.enabled; },
                   [&](const Op::SetMouseNaturalScroll& op) { input.mouse_natural_scroll = op.enabled; },
                   [&](const Op::SetTapToClick& op) { input.tap_to_click = op.enabled; },
                   [&](const Op::SetTouchpadPointerSpeed& op) { input.touchpad_pointer_speed = op.value; },
                   [&](const Op::SetMousePointerSpeed& op) { input.mouse_pointer_speed = op.value; },
                   [&](const Op::SetKeyRepeat& op) {
                       // Setting the repeat value clears the explicit delay and rate, so
                       // afterwards the section holds only the new value and no older delay/rate
                       // pair.
                       input.key_repeat = op.value;
                       input.key_repeat_delay_ms.reset();
                       input.key_repeat_rate_hz.reset();
                   },
                   [&](const Op::SetTapDrag& op) { input.tap_drag = op.enabled; },
                   [&](const Op::SetDisableWhileTyping& op) { input.disable_while_typing = op.enabled; },
                   [&](const Op::SetMiddleEmulation& op) { input.middle_emulation = op.enabled; },
                   [&](const Op::SetLeftHanded& op) { input.left_handed = op.enabled; },
                   [&](const Op::SetTouchpadGestures& op) { input.touchpad_gestures = op.enabled; },
                   [&](const Op::SetAccelerationProfile& op) {
                       // The optional is dereferenced without a test, so the check above must
                       // already have refused any profile that has no value; the same holds for
                       // the compose key and the active source below.
                       input.accel_profile = *actions::acceleration_profile_value(op.profile);
                   },
                   [&](const Op::SetComposeKey& op) { input.compose_key = *actions::compose_key_value(op.key); },
                   [&](const Op::SetActiveSource& op) {
                       // The label is resolved against the cached catalogue and the layouts
                       // currently active in the working copy.
                       input.keyboard_layout =
                           *actions::active_source_id(op.label, read_catalogue(), input.keyboard_layouts);
                   },
               },
               operation.value);
    // The sources are normalised again so that what is saved is in normal form, whichever field
    // the branch set.
    prefs::normalise_input_sources(input);
    if (auto saved = prefs::save_section_changes(shown, input); !saved) {
        return std::unexpected("could not persist input preferences: " + saved.error());
    }
    return std::string(actions::input_operation_done_message(operation));
}

Outcome apply_keyboard_source_operation(const actions::KeyboardSourceOperation& operation,
                                        const actions::KeyboardLayoutCatalogue& catalogue)
{
    // Positions in the operation refer to the normalised list, so the copy is normalised before
    // `sources` is built from it.
    const prefs::InputPrefs shown = prefs::shared_settings_file()->input;
    prefs::InputPrefs input = shown;
    prefs::normalise_input_sources(input);
    // `sources` is built from copies of the list and the active layout;
    // actions::apply_keyboard_source_operation edits them in place.
    actions::KeyboardSources sources{.layouts = input.keyboard_layouts, .active = input.keyboard_layout};
    auto outcome = actions::apply_keyboard_source_operation(operation, catalogue, sources);
    // A refused or failed edit is returned as it stands, and nothing is saved.
    if (!outcome) {
        return outcome;
    }
    // The edited values are moved back into the working copy, which is normalised once more before
    // saving.
    input.keyboard_layouts = std::move(sources.layouts);
    input.keyboard_layout = std::move(sources.active);
    prefs::normalise_input_sources(input);
    if (auto saved = prefs::save_section_changes(shown, input); !saved) {
        return std::unexpected("could not persist keyboard input sources: " + saved.error());
    }
    return outcome;
}

Outcome apply_time_date_operation(const actions::TimeDateOperation& operation, system_ops::TimeBackend& time)
{
    using Op = actions::TimeDateOperation;
    return std::visit(
        Overloaded{
            [&](const Op::SetTimezone& op) -> Outcome {
                // Only SetTimezone runs the live check, which must find the zone listed; automatic
                // time and the hour cycle skip it.
                VORN_TRY_OK(actions::check_time_date_operation(operation, live_time_state()));
                if (auto set = time.set_timezone(op.timezone); !set) {
                    return std::unexpected("time zone could not be changed: " + set.error());
                }
                return "time zone updated";
            },
            [&](const Op::SetAutomaticTime& op) -> Outcome {
                if (auto set = time.set_ntp(op.enabled); !set) {
                    return std::unexpected("automatic time could not be changed: " + set.error());
                }
                return "automatic time updated";
            },
            [](const Op::SetHourCycle& op) -> Outcome {
                // h24 true maps to HourCycle::H24 and false to H12. This branch captures nothing
                // because it uses neither `time` nor `operation`.
                if (auto saved = prefs::save_time_format(op.h24 ? prefs::HourCycle::H24 : prefs::HourCycle::H12);
                    !saved) {
                    return std::unexpected("could not persist clock format: " + saved.error());
                }
                return "clock format updated";
            },
        },
        operation.value);
}

}  // namespace settings::operations
