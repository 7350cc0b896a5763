#pragma once
// What the Mouse & Keyboard page shows and keeps, apart from its widgets.
//
// Input preferences (section "input" of the settings file) are changed by the device-local operation runner: the
// page's controls send input and keyboard-source operations, and the page reads the file again (reload_input) when
// the runner reports an operation.
// Only spell checking and auto-correction are kept by the page itself: the page switches of its setting table
// (setting_tables/mouse_keyboard.hpp), stored in the settings store's section "text_assistance" under the document
// keys "text.check_spelling" and "text.auto_correct". A set-setting action from automation stores them before it
// is answered, whether the page is open or not; the page shows what the file holds when it opens.
//
// The page's own switches are saved on a worker (page_workers::PendingSave): a switch shows the change at once; a
// save that fails puts it back to the value in force and keeps the sentence why for that switch ("Your change was
// not saved: another program is using the settings file."); the store's own error goes to the log.

#include "keyboard_layouts/keyboard_layouts.hpp"
#include "page_doc/page_doc.hpp"
#include "page_workers/pending_save.hpp"
#include "prefs/records.hpp"
#include "setting_tables/labels.hpp"
#include "setting_tables/mouse_keyboard.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace settings::panes::mouse_keyboard {

using setting_tables::mouse_keyboard::auto_correct_key;
using setting_tables::mouse_keyboard::check_spelling_key;
using setting_tables::mouse_keyboard::key_repeat_position;
using setting_tables::mouse_keyboard::key_repeat_text;
using setting_tables::mouse_keyboard::text_assistance_section;
using setting_tables::mouse_keyboard::TextAssistance;

inline constexpr std::string_view keyboard_caption =
    "Changes apply to this user session through the compositor. With multiple sources, Alt+Shift switches "
    "temporarily; Super+Space remains global search.";
inline constexpr std::string_view auto_correct_caption =
    "Press Backspace immediately to restore the original word. Passwords are always excluded; other structured "
    "fields require an app to opt in.";
inline constexpr std::string_view source_limit_caption =
    "Up to four input sources can be active at once, matching the interoperable XKB group limit.";
inline constexpr std::string_view pen_caption =
    "Absolute pen and tablet mapping follows the selected display connector. Controls appear only when a tablet is "
    "attached; pressure curves and button mappings are stored per device.";

// One active input source as the "Input sources" card lists it.
struct SourceRow {
    std::size_t index = 0;
    std::string id;
    std::string label;
    bool active = false;      // the source in use now ("Active")
    bool can_move_up = false;
    bool can_move_down = false;
    bool can_remove = false;
};

class MouseKeyboardModel {
public:
    MouseKeyboardModel(prefs::InputPrefs input, TextAssistance text,
                       std::span<const keyboard_layouts::KeyboardLayout> catalog,
                       page_workers::StartThread start_thread = page_workers::start_detached_thread);
    // From the settings file (input sources normalised) and the system's keyboard layout catalogue.
    [[nodiscard]] static MouseKeyboardModel load(
        page_workers::StartThread start_thread = page_workers::start_detached_thread);

    // Seeds the page switches' keys with the stored values on the first call; starts saving a switch the document
    // changed, and takes a save that ended (a failed one puts the switch back). Answers whether what the page shows
    // changed.
    bool sync(page_doc::Document& doc);

    // Reads the input preferences from the settings file again; answers whether they changed (each change
    // advances input_revision).
    bool reload_input();

    [[nodiscard]] const prefs::InputPrefs& input() const { return input_; }
    [[nodiscard]] std::uint64_t input_revision() const { return input_revision_; }
    // What the page's switches show: the user's newest choice, saved or not.
    [[nodiscard]] const TextAssistance& text_assistance() const { return saves_.wanted(); }
    // What the settings file holds as far as the page knows.
    [[nodiscard]] const TextAssistance& text_assistance_in_force() const { return saves_.in_force(); }
    // The key of the switch whose change is being saved, while a save runs.
    [[nodiscard]] std::optional<std::string> saving() const;
    // The key of the switch whose change waits behind that save, while it waits.
    [[nodiscard]] std::optional<std::string> waiting() const;
    // Why the last change of a switch was not saved, for that switch; cleared by the next change.
    [[nodiscard]] const std::optional<page_workers::NotSaved>& not_saved() const { return not_saved_; }
    // What the page says at its top when the settings file exists and could not be read (its values are then the
    // defaults); none when it was read or is missing. Read with the input preferences.
    [[nodiscard]] const std::optional<std::string>& settings_notice() const { return settings_notice_; }

    // The catalogue's label of a layout id, or the id itself.
    [[nodiscard]] std::string layout_label(std::string_view id) const;
    [[nodiscard]] std::vector<std::string> active_source_labels() const;
    [[nodiscard]] std::vector<SourceRow> source_rows() const;
    // The labels of the catalogue's layouts that are not active, in catalogue order; empty when no source can be
    // added (four are active already).
    [[nodiscard]] std::vector<std::string> addable_source_labels() const;

private:
    // Takes a finished save; a failure puts the switches back to the values in force. Answers whether one ended.
    bool take_save(page_doc::Document& doc);

    prefs::InputPrefs input_;
    std::uint64_t input_revision_ = 0;
    std::vector<keyboard_layouts::KeyboardLayout> catalog_;
    page_workers::PendingSave<TextAssistance> saves_;
    bool seeded_ = false;
    std::optional<page_workers::NotSaved> not_saved_;
    std::optional<std::string> settings_notice_;
};

}  // namespace settings::panes::mouse_keyboard
