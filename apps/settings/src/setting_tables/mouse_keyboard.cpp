/*
 * Describes the mouse and keyboard settings as one static table of rows. Switch, level and choice
 * rows read a value from InputPrefs and produce an InputOperation when changed. Two page-switch
 * rows instead name a member of TextAssistance and its key in a separately stored section.
 * settings() and find() expose the table, and TextAssistance::load walks it to read each page
 * switch from the stored section. The key-repeat helpers turn the optional delay and rate into a
 * slider position and a caption.
 */
#include "setting_tables/mouse_keyboard.hpp"

#include "config_sections/config_sections.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <vector>

namespace settings::setting_tables::mouse_keyboard {

using actions::InputOperation;
using prefs::InputPrefs;

namespace {

// Defaults to on: a missing or non-object section, a missing member, and a member that is not a
// boolean all give true, so only an explicit false turns a switch off. For example,
// {"check_spelling": "no"} still gives true.
bool stored_flag(const std::optional<config_sections::Json>& section, std::string_view name)
{
    if (!section || !section->is_object()) {
        return true;
    }
    const auto member = section->find(std::string(name));
    return member == section->end() || !member->is_boolean() || member->get<bool>();
}

// Each builder fills only the fields its kind uses, and designated initialisers value-initialise
// the rest. The field names must keep the declaration order of Setting, or the code does not
// compile.
Setting switch_row(std::string_view id, std::string_view action, std::string_view action_title, std::string_view title,
                   std::string_view description, InputOperation operation, bool (*flag)(const InputPrefs&))
{
    return {.kind = Kind::Switch,
            .id = id,
            .action = action,
            .action_title = action_title,
            .title = title,
            .description = description,
            .operation = std::move(operation),
            .flag = flag};
}

// A level row carries no description; its getter supplies the slider value, e.g.
// key_repeat_position for key repeat.
Setting level_row(std::string_view id, std::string_view action, std::string_view action_title, std::string_view title,
                  InputOperation operation, double (*level)(const InputPrefs&))
{
    return {.kind = Kind::Level,
            .id = id,
            .action = action,
            .action_title = action_title,
            .title = title,
            .operation = std::move(operation),
            .level = level};
}

// make turns the chosen label into an operation, and label reads the current label back from the
// prefs. The hint of these lists is left empty here.
Setting choice_row(std::string_view id, std::string_view action, std::string_view action_title, std::string_view title,
                   ChoiceList choices, InputOperation (*make)(std::string),
                   std::string_view (*label)(const InputPrefs&))
{
    return {.kind = Kind::Choice,
            .id = id,
            .action = action,
            .action_title = action_title,
            .title = title,
            .choices = choices,
            .make = make,
            .label = label};
}

// A page switch has no prefs getter: stored points at a TextAssistance member, stored_name is its
// JSON key, and key becomes the row id.
Setting page_switch_row(std::string_view key, std::string_view action, std::string_view action_label,
                        std::string_view title, std::string_view description, bool TextAssistance::* stored,
                        std::string_view stored_name, std::string_view subject)
{
    return {.kind = Kind::PageSwitch,
            .id = key,
            .action = action,
            .action_title = action_label,
            .title = title,
            .description = description,
            .stored = stored,
            .stored_name = stored_name,
            .subject = subject};
}

const std::vector<Setting>& table()
{
    // Built once, on the first call, as a function-local static, and never rebuilt, so the span
    // from settings() and the pointers from find() stay valid. Per-device rows fall back to the
    // shared value: each natural-scroll row uses natural_scroll and each speed row uses
    // pointer_speed when its own field is unset.
    static const std::vector<Setting> rows{
        switch_row("input.touchpad_natural_scroll", "touchpad-natural-scroll", "Set touchpad natural scrolling",
                   "Touchpad natural scrolling", "Content tracks finger movement",
                   InputOperation::SetTouchpadNaturalScroll{},
                   [](const InputPrefs& p) { return p.touchpad_natural_scroll.value_or(p.natural_scroll); }),
        switch_row("input.mouse_natural_scroll", "mouse-natural-scroll", "Set mouse natural scrolling",
                   "Mouse natural scrolling", "Content moves in the wheel direction",
                   InputOperation::SetMouseNaturalScroll{},
                   [](const InputPrefs& p) { return p.mouse_natural_scroll.value_or(p.natural_scroll); }),
        switch_row("input.tap_click", "tap-to-click", "Set tap to click", "Tap to click",
                   "Tap the touchpad to register a click", InputOperation::SetTapToClick{},
                   [](const InputPrefs& p) { return p.tap_to_click; }),
        switch_row("input.tap_drag", "tap-drag", "Set tap and drag", "Tap-and-drag",
                   "Hold after a tap, then move to drag", InputOperation::SetTapDrag{},
                   [](const InputPrefs& p) { return p.tap_drag; }),
        switch_row("input.disable_while_typing", "disable-while-typing", "Set disable while typing",
                   "Disable while typing", "Prevents accidental palm input", InputOperation::SetDisableWhileTyping{},
                   [](const InputPrefs& p) { return p.disable_while_typing; }),
        switch_row("input.middle_emulation", "middle-emulation", "Set middle-button emulation",
                   "Middle-button emulation", "Press left and right together for middle-click",
                   InputOperation::SetMiddleEmulation{}, [](const InputPrefs& p) { return p.middle_emulation; }),
        switch_row("input.left_handed", "left-handed", "Set left-handed pointer buttons", "Left-handed",
                   "Swap primary and secondary buttons", InputOperation::SetLeftHanded{},
                   [](const InputPrefs& p) { return p.left_handed; }),
        switch_row("input.touchpad_gestures", "touchpad-gestures", "Set touchpad gestures", "Touchpad gestures",
                   "Three-finger navigation; app gestures still receive other gestures",
                   InputOperation::SetTouchpadGestures{}, [](const InputPrefs& p) { return p.touchpad_gestures; }),
        level_row("input.touchpad_pointer_speed", "touchpad-speed", "Set touchpad speed", "Touchpad speed",
                  InputOperation::SetTouchpadPointerSpeed{},
                  [](const InputPrefs& p) { return p.touchpad_pointer_speed.value_or(p.pointer_speed); }),
        level_row("input.mouse_pointer_speed", "mouse-speed", "Set mouse speed", "Mouse speed",
                  InputOperation::SetMousePointerSpeed{},
                  [](const InputPrefs& p) { return p.mouse_pointer_speed.value_or(p.pointer_speed); }),
        level_row("input.key_repeat", "key-repeat", "Set key-repeat rate", "Key repeat speed",
                  InputOperation::SetKeyRepeat{}, key_repeat_position),
        choice_row(
            "input.accel_profile", "acceleration-profile", "Set pointer acceleration profile", "Acceleration",
            {kAccelerationLabels, {}},
            [](std::string label) { return InputOperation(InputOperation::SetAccelerationProfile{std::move(label)}); },
            [](const InputPrefs& p) { return acceleration_label(p.accel_profile); }),
        choice_row(
            "input.compose_key", "compose-key", "Set compose key", "Compose key", {kComposeKeyLabels, {}},
            [](std::string label) { return InputOperation(InputOperation::SetComposeKey{std::move(label)}); },
            [](const InputPrefs& p) { return compose_key_label(p.compose_key); }),
        page_switch_row(check_spelling_key, "spell-checking", "spell checking while typing",
                        "Check spelling while typing", "Underline possible misspellings in natural-language fields",
                        &TextAssistance::check_spelling, "check_spelling", "Spell checking"),
        page_switch_row(auto_correct_key, "auto-correct", "automatic spelling correction",
                        "Auto-correct obvious misspellings",
                        "Apply only high-confidence corrections after Space, punctuation, or Enter",
                        &TextAssistance::auto_correct, "auto_correct", "Auto-correction"),
    };
    return rows;
}

}  // namespace

TextAssistance TextAssistance::load()
{
    // The section is read once for all rows rather than once per switch.
    const auto section = config_sections::load_section(text_assistance_section);
    TextAssistance stored;
    for (const Setting& row : table()) {
        if (row.kind == Kind::PageSwitch) {
            // The member pointer picks which flag this row sets. Flags that no page switch covers
            // keep their default-constructed values.
            stored.*row.stored = stored_flag(section, row.stored_name);
        }
    }
    return stored;
}

// Hands out a view of the static vector in table order; nothing is copied.
std::span<const Setting> settings() { return table(); }

const Setting* find(std::string_view id)
{
    const auto& rows = table();
    // A linear search by id; an unknown id yields nullptr.
    const auto it = std::ranges::find(rows, id, &Setting::id);
    return it == rows.end() ? nullptr : &*it;
}

double key_repeat_position(const InputPrefs& input)
{
    // Only when both delay and rate are set does the rate decide. 10 Hz maps to 0 and 50 Hz to 1,
    // so 30 Hz gives (30 - 10) / 40 = 0.5, and rates outside 10 to 50 are clamped. Otherwise the
    // key_repeat field is returned unchanged.
    if (input.key_repeat_delay_ms && input.key_repeat_rate_hz) {
        return std::clamp((static_cast<double>(*input.key_repeat_rate_hz) - 10.0) / 40.0, 0.0, 1.0);
    }
    return input.key_repeat;
}

std::string key_repeat_text(const InputPrefs& input)
{
    // Uses the same test as key_repeat_position: without both values the caption is a general
    // hint. A rate of 0, which also puts the slider at 0, reads as off. Otherwise, e.g. rate 25
    // and delay 600 give "25 keys per second · starts after 600 ms".
    if (!input.key_repeat_delay_ms || !input.key_repeat_rate_hz) {
        return "Faster repeat starts sooner";
    }
    if (*input.key_repeat_rate_hz == 0) {
        return "Repeat is off \u2014 move the slider to turn it on";
    }
    return fmt::format("{} keys per second \u00B7 starts after {} ms", *input.key_repeat_rate_hz,
                       *input.key_repeat_delay_ms);
}

}  // namespace settings::setting_tables::mouse_keyboard
