#pragma once
// The Mouse & Keyboard page's setting table: one row per control with its control id, the section's action id and
// title, the row's title and description, its choices, and what it changes. The page
// builds its rows and shows their values from it, the model seeds, reconciles and saves the page's own switches
// from it, the resource contract builds the Mouse & Keyboard section's actions from it, and the set-setting action
// accepts and stores the page's own keys through it.
//
// Two kinds of setting:
//   - input preferences (section "input" of the settings file), changed by the device-local operation runner: the
//     control is bound to its action, which carries the row's InputOperation with the new value;
//   - spell checking and auto-correction, kept by the page in the settings store's section "text_assistance"
//     ({"check_spelling": bool, "auto_correct": bool}; a missing value reads as on) under the document and
//     set-setting keys "text.check_spelling" and "text.auto_correct"; their actions are a parameterless
//     "Turn on ..."/"Turn off ...".
// The input sources (the active one, adding one, and each source's buttons) depend on the machine's keyboard
// layouts; the page and the section build them from the layout catalogue.
//
//   const Setting* row = find("input.tap_click");
//   row->action            -> "tap-to-click"
//   row->flag(input)       -> input.tap_to_click
//   find("text.auto_correct")->kind -> Kind::PageSwitch

#include "actions/payloads/input.hpp"
#include "prefs/records.hpp"
#include "setting_tables/labels.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace settings::setting_tables::mouse_keyboard {

enum class Kind : std::uint8_t {
    Switch,      // an input preference: InputOperation { enabled }
    Level,       // an input preference on a slider: InputOperation { value from 0 to 1 }
    Choice,      // an input preference from a fixed list: InputOperation { label }
    PageSwitch,  // kept by the page in "text_assistance"
};

// The page's own switches, as stored.
struct TextAssistance {
    bool check_spelling = true;
    bool auto_correct = true;

    // The stored section; a missing section, member or non-boolean value reads as on.
    [[nodiscard]] static TextAssistance load();
    friend bool operator==(const TextAssistance&, const TextAssistance&) = default;
};

struct Setting {
    Kind kind;
    std::string_view id;      // the control's id; a page switch's document and set-setting key too
    std::string_view action;  // the section's action id: "tap-to-click"
    // Input preferences: the action's title ("Set tap to click"); page switches: what "Turn on ..."/"Turn off ..."
    // name ("spell checking while typing").
    std::string_view action_title;
    std::string_view title;        // the row's title and the control's accessible name
    std::string_view description;  // below a switch's title
    std::optional<actions::InputOperation> operation;  // Switch and Level: the operation (its value set then)
    ChoiceList choices{};                 // Choice
    actions::InputOperation (*make)(std::string label) = nullptr;  // Choice: the operation for a label
    bool (*flag)(const prefs::InputPrefs&) = nullptr;              // Switch: the value in force
    double (*level)(const prefs::InputPrefs&) = nullptr;           // Level: the slider's position in force
    std::string_view (*label)(const prefs::InputPrefs&) = nullptr;  // Choice: the label in force
    bool TextAssistance::* stored = nullptr;                         // PageSwitch: the stored member
    std::string_view stored_name;                                   // PageSwitch: its name in "text_assistance"
    std::string_view subject;  // PageSwitch: what a failed save names ("Spell checking could not be saved: ...")
};

inline constexpr std::string_view text_assistance_section = "text_assistance";
inline constexpr std::string_view check_spelling_key = "text.check_spelling";
inline constexpr std::string_view auto_correct_key = "text.auto_correct";

// The input sources: the active source's drop-down and its action, the drop-down and action that add a source, and
// the actions of each source's child resource "settings.input-source:<layout id>".
inline constexpr std::string_view active_source_id = "input.layout";
inline constexpr std::string_view active_source_action = "active-source";
inline constexpr std::string_view active_source_title = "Active input source";
inline constexpr std::string_view active_source_action_title = "Set active keyboard input source";
inline constexpr std::string_view add_source_id = "input.source.add_picker";
inline constexpr std::string_view add_source_action = "add-source";
inline constexpr std::string_view add_source_title = "Add a language or layout";
inline constexpr std::string_view add_source_action_title = "Add keyboard input source";
inline constexpr std::string_view source_resource_prefix = "settings.input-source:";

// In the order the section publishes their actions: the switches, the levels, the choices, the page's switches.
[[nodiscard]] std::span<const Setting> settings();
// By control id (a page switch also by its key); none for another id.
[[nodiscard]] const Setting* find(std::string_view id);

// The slider position of the key repeat: (rate - 10) / 40 within [0, 1] when delay and rate are both stored, else
// the stored slider value.
[[nodiscard]] double key_repeat_position(const prefs::InputPrefs& input);
// "30 keys per second · starts after 250 ms", "Repeat is off — move the slider to turn it on", or "Faster repeat
// starts sooner" when delay or rate is not stored.
[[nodiscard]] std::string key_repeat_text(const prefs::InputPrefs& input);

}  // namespace settings::setting_tables::mouse_keyboard
