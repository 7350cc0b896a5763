/*
 * Keeps the Keyboard Shortcuts page's chords and vim switch in step with the page document and
 * hands every accepted change to a PendingSave, whose worker runs save_shortcut_values. Each sync
 * seeds the document once, then takes any save that ended, then reconciles the vim switch and each
 * catalogue entry into a copy of the wanted values. If that copy differs from the wanted values,
 * it is passed to want(). Refusals found on the page and refusals found by the save both end in
 * refusals_, indexed by catalogue action. Other failed saves end in not_saved_ for the control
 * that changed.
 */
#include "panes/keyboard_shortcuts/shortcut_model.hpp"

#include "config_sections/config_sections.hpp"
#include "panes/preference_pane/setting_sync.hpp"
#include "prefs/save_failure.hpp"
#include "prefs/settings_file.hpp"
#include "setting_tables/shortcuts.hpp"
#include "setting_tables/store.hpp"

namespace settings::panes::keyboard_shortcuts {

namespace pp = preference_pane;
namespace catalogue = setting_tables::shortcuts;

// refusals_ is sized by action_count but indexed by catalogue actions, so the two counts must
// agree.
static_assert(catalogue::kShortcutCount == ShortcutConfig::action_count);

std::string chord_text(const ShortcutConfig& config, std::size_t action)
{
    // An unbound chord tests false here, which gives the empty text the document uses for
    // "unbound".
    const auto& chord = config.chord(action);
    return chord ? chord->display() : std::string();
}

// Used by saving(), waiting() and a failed save to name one control: the first entry in catalogue
// order whose chord differs wins, even when several differ.
std::optional<std::string> first_changed_key(const ShortcutValues& a, const ShortcutValues& b)
{
    for (const auto& entry : catalogue::shortcut_catalogue()) {
        if (a.shortcuts.chord(entry.action) != b.shortcuts.chord(entry.action)) {
            return std::string(entry.id);
        }
    }
    if (a.vim_navigation != b.vim_navigation) {
        return std::string(vim_mode_key);
    }
    return std::nullopt;
}

namespace {

// Writes what changed (the chords of the shortcut section, the vim switch), and only that, so that another window's
// or program's change of another shortcut stays; on the save's worker. A chord the file gives another shortcut now
// is refused with nothing written.
std::expected<void, ShortcutSaveFailure> save_shortcut_values(const ShortcutValues& in_force,
                                                              const ShortcutValues& wanted)
{
    // Each section is written only when it changed, so a change of the vim switch alone leaves the
    // shortcut section untouched.
    if (wanted.shortcuts != in_force.shortcuts) {
        // The chords in force go along with the wanted ones. A refusal from this call carries the
        // action whose chord the file, as read at save time, already gives to another shortcut.
        if (auto saved = wanted.shortcuts.save(in_force.shortcuts); !saved) {
            if (const auto& refused = saved.error().refused) {
                ShortcutSaveFailure failure(setting_tables::shortcut_refusal_sentence(
                    refused->refusal, wanted.shortcuts.chord(refused->action)));
                failure.refused_action = refused->action;
                return std::unexpected(std::move(failure));
            }
            // A failure without a refusal becomes the generic sentence, and the vim switch is then
            // not written either.
            return std::unexpected(prefs::save_failure_sentence("shortcuts_save", std::move(saved.error().error)));
        }
    }
    if (wanted.vim_navigation != in_force.vim_navigation) {
        // A fresh DesktopControlsConfig with only vim_navigation set from the page's values.
        DesktopControlsConfig controls;
        controls.vim_navigation = wanted.vim_navigation;
        if (auto saved = controls.save(); !saved) {
            return std::unexpected(prefs::save_failure_sentence("desktop_controls_save", std::move(saved.error())));
        }
    }
    return {};
}

}  // namespace

// The values read at construction are the first in-force values. The save function and thread
// starter stay with the PendingSave for every later save.
ShortcutModel::ShortcutModel(ShortcutConfig config, DesktopControlsConfig controls,
                             page_workers::StartThread start_thread)
    : saves_(ShortcutValues{.shortcuts = std::move(config), .vim_navigation = controls.vim_navigation},
             save_shortcut_values, std::move(start_thread))
{}

ShortcutModel ShortcutModel::load(page_workers::StartThread start_thread)
{
    std::string read_error;
    ShortcutConfig shortcuts = ShortcutConfig::load(&read_error);
    ShortcutModel model(std::move(shortcuts), DesktopControlsConfig::load(), std::move(start_thread));
    // read_error is filled by the load, and the notice is derived from it.
    model.settings_notice_ = prefs::unreadable_settings_notice(read_error);
    return model;
}

const std::optional<std::string>& ShortcutModel::refusal(std::size_t action) const
{
    static const std::optional<std::string> none;
    // An out-of-range action gets a function-local static empty optional, so the returned
    // reference stays valid after the call.
    return action < refusals_.size() ? refusals_[action] : none;
}

std::optional<std::string> ShortcutModel::saving() const { return saves_.saving_key(first_changed_key); }

std::optional<std::string> ShortcutModel::waiting() const { return saves_.waiting_key(first_changed_key); }

bool ShortcutModel::take_save(page_doc::Document& doc)
{
    auto ended = saves_.poll();
    // Two early exits: no save ended answers false, and a successful save answers true with
    // nothing to undo.
    if (!ended || *ended) {
        return ended.has_value();
    }
    // A failed save: every control shows what is in force again, and the page says why beside the one that changed.
    const auto& failed = ended->error();
    const ShortcutSaveFailure& why = failed.error;
    const auto* refused = why.refused_action ? catalogue::shortcut_at(*why.refused_action) : nullptr;
    // A refused chord names its own entry. Otherwise the key is the first control that differs
    // between what the failed save wanted and what is in force. The key can be none, and then no
    // sentence is kept.
    std::optional<std::string> key =
        refused != nullptr ? std::string(refused->id) : first_changed_key(failed.wanted, saves_.in_force());
    show_in_force(doc, saves_.in_force(), key);
    if (refused != nullptr) {
        // Refused as the page refuses a chord in use: the sentence below the recorder, nothing written.
        refusals_[refused->action] = why.sentence;
    } else if (key) {
        not_saved_ =
            page_workers::NotSaved{.key = std::move(*key), .sentence = prefs::change_not_saved_text(why.sentence)};
    }
    return true;
}

void ShortcutModel::show_in_force(page_doc::Document& doc, const ShortcutValues& in_force,
                                  const std::optional<std::string>& key)
{
    for (const auto& entry : catalogue::shortcut_catalogue()) {
        const std::string text = chord_text(in_force.shortcuts, entry.action);
        if (page_doc::doc_text(doc, entry.id) != text) {
            // Publishing goes through host_ and is done only when the document's value differs, so
            // an unchanged entry sends nothing.
            pp::publish_text(host_, doc, entry.id, text);
        }
        pp::put_text_if_changed(doc, pp::edit_key(entry.id), text);
        if (key == entry.id) {
            // Only the failed entry's error key is set here. Other entries' error keys keep
            // whatever value they already had.
            pp::put_bool_if_changed(doc, pp::error_key(entry.id), true);
        }
    }
    if (page_doc::doc_bool(doc, vim_mode_key) != in_force.vim_navigation) {
        pp::publish_bool(host_, doc, vim_mode_key, in_force.vim_navigation);
    }
    pp::put_bool_if_changed(doc, pp::edit_key(vim_mode_key), in_force.vim_navigation);
}

void ShortcutModel::sync_vim(page_doc::Document& doc, ShortcutValues& next)
{
    const std::string edit = pp::edit_key(vim_mode_key);
    const bool current = next.vim_navigation;
    // A missing key falls back to the current value, and a missing edit key falls back to the
    // setting, so absent keys read as "no change".
    const bool setting = page_doc::doc_bool(doc, vim_mode_key).value_or(current);
    const bool shown = page_doc::doc_bool(doc, edit).value_or(setting);
    // When both keys changed in one sync, the set-setting value wins and overwrites the switch.
    if (setting != current) {
        // Changed through a set-setting action.
        pp::put_bool_if_changed(doc, edit, setting);
        next.vim_navigation = setting;
    } else if (shown != setting) {
        // The switch was used.
        next.vim_navigation = shown;
        pp::publish_bool(host_, doc, vim_mode_key, shown);
    }
}

void ShortcutModel::sync_entries(page_doc::Document& doc, ShortcutValues& next)
{
    for (const auto& entry : catalogue::shortcut_catalogue()) {
        const std::size_t i = entry.action;
        const auto setting = page_doc::doc_text(doc, entry.id);
        // An entry whose key is not in the document is skipped.
        if (!setting) {
            continue;
        }
        const std::string edit = pp::edit_key(entry.id);
        const std::string error = pp::error_key(entry.id);
        // next already holds every chord accepted earlier in this pass, so a later entry's
        // conflict check sees them.
        const std::string current = chord_text(next.shortcuts, i);
        const bool from_setting = *setting != current;  // changed through a set-setting action
        const std::string wanted = from_setting ? *setting : page_doc::doc_text(doc, edit).value_or(*setting);
        // Neither the key nor the recorder moved, so there is nothing to do.
        if (!from_setting && wanted == *setting) {
            continue;
        }
        // Refused as a set-setting action refuses it.
        ShortcutConfig changed = next.shortcuts;
        if (auto set = setting_tables::set_shortcut(changed, i, wanted); !set) {
            if (from_setting) {
                pp::publish_text(host_, doc, entry.id, current);  // an unbound shortcut's "" is written directly
            }
            pp::put_text_if_changed(doc, edit, current);
            pp::put_bool_if_changed(doc, error, true);
            refusals_[i] = std::move(set.error());
            continue;
        }
        next.shortcuts = std::move(changed);
        // The configuration's own text: "super+t" is shown and published as "Super+T".
        const std::string text = chord_text(next.shortcuts, i);
        // A chord recorded in the edit box is always published. A set-setting value is published
        // again only when the configuration's text differs from what the action wrote: "super+t"
        // is sent back as "Super+T", while "Super+T" is not sent.
        if (!from_setting || text != *setting) {
            pp::publish_text(host_, doc, entry.id, text);
        }
        pp::put_text_if_changed(doc, edit, text);
        pp::put_bool_if_changed(doc, error, false);
        refusals_[i].reset();
    }
}

bool ShortcutModel::sync(page_doc::Document& doc)
{
    // Seeding uses the put-if-changed calls and no publish calls, so no action is sent and nothing
    // is saved.
    if (!seeded_) {
        const ShortcutValues& values = saves_.in_force();
        for (const auto& entry : catalogue::shortcut_catalogue()) {
            const std::string text = chord_text(values.shortcuts, entry.action);
            pp::put_text_if_changed(doc, entry.id, text);
            pp::put_text_if_changed(doc, pp::edit_key(entry.id), text);
        }
        pp::put_bool_if_changed(doc, vim_mode_key, values.vim_navigation);
        pp::put_bool_if_changed(doc, pp::edit_key(vim_mode_key), values.vim_navigation);
        seeded_ = true;
    }
    // An ended save is taken before reconciling, so a failure restores the document before
    // sync_vim and sync_entries read it.
    bool changed = take_save(doc);

    // Starting from the wanted values rather than those in force means a new chord is checked
    // against what the page shows, including chords still being saved.
    ShortcutValues next = saves_.wanted();
    sync_vim(doc, next);
    sync_entries(doc, next);
    if (next != saves_.wanted()) {
        // Any new change clears the last "not saved" sentence.
        not_saved_.reset();
        saves_.want(std::move(next));
        changed = true;
        // A save that ended at once (no thread of its own in tests) is taken in the same sync.
        take_save(doc);
    }
    return changed;
}

}  // namespace settings::panes::keyboard_shortcuts
