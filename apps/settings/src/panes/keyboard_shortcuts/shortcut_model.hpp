#pragma once
// What the Keyboard Shortcuts page keeps and decides, apart from its widgets: the chords of the shortcut
// configuration and the vim switch of the desktop controls (the rows of the Keyboard Shortcuts setting table,
// setting_tables/shortcuts.hpp), kept in step with the page document in both directions, why the last change of
// a shortcut was refused, and the saves.
//
// Document keys, for each catalogue entry K ("shortcuts.next_tab"): K, the chord's display text (empty when the
// shortcut is unbound; written by set-setting actions and by the page), K + ".edit" (the recorder's text) and
// K + ".error" (true while the last change of the entry failed). The vim switch: "shortcuts.vim_mode" and
// "shortcuts.vim_mode.edit".
//
// A chord is refused when it is no key combination, lacks Super, Ctrl or Alt, is the desktop guide's F1, or is
// already another shortcut's; the document then shows the chord in force again and the entry keeps a sentence
// ("Super+L is already used by Lock the screen.") until its next successful change. An empty recorder text
// unbinds the shortcut.
//
// A chord or the switch that is taken is shown at once and saved on a worker (page_workers::PendingSave), which
// writes only the chords and the switch the page changed: another window's or program's change of another shortcut
// stays in the file. A chord that the file, as the save reads it under its lock, gives another shortcut (another
// window or program bound it meanwhile) is refused there, nothing is written, and the entry gets the refusal's
// sentence as if the page had refused the chord itself. A save that fails otherwise puts every recorder and the switch
// back to the values in force, marks the entry's error key, and keeps the sentence why for that control ("Your change
// was not saved: another program is using the settings file."); the store's own error goes to the log.

#include "config_sections/shortcuts.hpp"
#include "page_doc/page_doc.hpp"
#include "page_workers/pending_save.hpp"
#include "setting_tables/shortcuts.hpp"
#include "vorn_ui/actions/action_host.hpp"

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace settings::panes::keyboard_shortcuts {

using config_sections::hardware::DesktopControlsConfig;
using config_sections::hardware::KeyChord;
using config_sections::hardware::ShortcutConfig;

using setting_tables::shortcuts::vim_mode_key;

// The display text of a configuration's chord, empty when unbound.
[[nodiscard]] std::string chord_text(const ShortcutConfig& config, std::size_t action);

// What the page saves: the shortcut configuration and the vim switch.
struct ShortcutValues {
    ShortcutConfig shortcuts;
    bool vim_navigation = false;
    friend bool operator==(const ShortcutValues&, const ShortcutValues&) = default;
};

// Why a save of those failed: the sentence, and for a chord the file gives another shortcut, the shortcut whose chord
// was refused (the sentence is then the refusal's, "Ctrl+Alt+L is already used by Lock the screen.").
struct ShortcutSaveFailure {
    // A save that failed with a sentence alone (also one that could not run).
    ShortcutSaveFailure(std::string why) : sentence(std::move(why)) {}

    std::string sentence;
    std::optional<std::size_t> refused_action;
};

class ShortcutModel {
public:
    ShortcutModel(ShortcutConfig config, DesktopControlsConfig controls,
                  page_workers::StartThread start_thread = page_workers::start_detached_thread);
    // The stored configurations.
    [[nodiscard]] static ShortcutModel load(
        page_workers::StartThread start_thread = page_workers::start_detached_thread);

    // Seeds the document on the first call, takes a save that ended, then reconciles every key and starts saving
    // what changed. Answers whether what the page shows changed.
    bool sync(page_doc::Document& doc);

    // What the page shows: the user's newest choices, saved or not.
    [[nodiscard]] const ShortcutConfig& config() const { return saves_.wanted().shortcuts; }
    [[nodiscard]] bool vim_navigation() const { return saves_.wanted().vim_navigation; }
    // What the settings file holds as far as the page knows.
    [[nodiscard]] const ShortcutValues& in_force() const { return saves_.in_force(); }
    // Why the last change of the entry at `action` was refused; none after a success.
    [[nodiscard]] const std::optional<std::string>& refusal(std::size_t action) const;
    // The key of the control whose change is being saved (an entry's id or the vim switch's), while a save runs.
    [[nodiscard]] std::optional<std::string> saving() const;
    // The key of the control whose change waits behind that save, while it waits.
    [[nodiscard]] std::optional<std::string> waiting() const;
    // Why the last change was not saved, for its control; cleared by the next change.
    [[nodiscard]] const std::optional<page_workers::NotSaved>& not_saved() const { return not_saved_; }
    // What the page says at its top when the settings file exists and could not be read (its chords are then the
    // defaults); none when it was read or is missing.
    [[nodiscard]] const std::optional<std::string>& settings_notice() const { return settings_notice_; }
    [[nodiscard]] vorn_ui::ActionHost& host() { return host_; }

private:
    // Takes a finished save; a failure puts the keys back to the values in force. Answers whether one ended.
    bool take_save(page_doc::Document& doc);
    // Every control shows `in_force`; the entry `key` names is marked as the one whose change failed.
    void show_in_force(page_doc::Document& doc, const ShortcutValues& in_force, const std::optional<std::string>& key);
    void sync_vim(page_doc::Document& doc, ShortcutValues& next);
    void sync_entries(page_doc::Document& doc, ShortcutValues& next);

    page_workers::PendingSave<ShortcutValues, ShortcutSaveFailure> saves_;
    std::array<std::optional<std::string>, ShortcutConfig::action_count> refusals_{};
    std::optional<page_workers::NotSaved> not_saved_;
    std::optional<std::string> settings_notice_;
    vorn_ui::ActionHost host_;
    bool seeded_ = false;
};

// The key of the first control whose value differs between the two: an entry's id in catalogue order, then the vim
// switch's; none when they are equal.
[[nodiscard]] std::optional<std::string> first_changed_key(const ShortcutValues& a, const ShortcutValues& b);

}  // namespace settings::panes::keyboard_shortcuts
