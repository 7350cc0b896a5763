#pragma once
// The per-user settings file ("vorn/settings.json" in the configuration directory): one JSON object with a member
// per preference section, "version" (always 1, never read), "locale" (see locale.hpp) and members of other
// components, which are all kept as they are.
//
// A page saves what it changed: the fields in which the values it wants differ from those it showed, written into the
// file as it is when the save runs (read under the file's lock), so that a save never reverts what another page,
// window or program saved meanwhile, in the same section or another:
//
//   const auto shown = settings::prefs::shared_settings_file()->display;
//   auto wanted = shown;
//   wanted.night_light = true;
//   if (auto saved = settings::prefs::save_section_changes(shown, wanted); !saved)
//       VORN_WARN("display_prefs_save", "failed to persist display prefs: {}", saved.error());
//
// Loading never fails: a missing, unreadable or damaged file gives the defaults (a file that exists and cannot be read
// says why in the record's read_error, which the pages that show its values say at their top through
// unreadable_settings_notice), and a field that is missing or does not read gives that field's default while the
// others load (sections.hpp). The file is read only when it is a regular file of at most
// config_sections::max_file_size bytes, and member by member (json_text::ObjectText):
// invalid UTF-8, a number beyond the double range or nesting too deep in one member (or one field of a section)
// costs only that member (or field), a stray character, a comment or a byte-order mark costs only itself, and a file
// cut short keeps the members before the cut. Older forms are migrated on load (the single "natural_scroll" flag, a
// missing list of keyboard layouts).
//
// Saving writes only what it changes and reads nothing else (json_text::ObjectPatch): the file may hold 100,000
// notification rules, and a change of one of them, or of Do Not Disturb beside them, is a scan of the text, not a
// tree of it. Every member and field the change does not touch keeps its text exactly (numbers as they were written,
// fields that could not be read, members of other components); a section the file lacks, or holds as no object (one
// another writer removed, as a reset to defaults does), is written whole as the file reads it there (the defaults, or
// what its positional form holds) with only the changed fields set, so that nothing a page only showed comes back.
// "version" becomes 1. A number that is not finite is never written: that field keeps its value. The file is replaced
// atomically and keeps its mode; text the new file leaves out that could not be read (a stray character, a comment,
// what follows a cut) is first kept as "settings.json.corrupt-<tag>", once. A save that fails answers why in words a
// user understands ("another program is using the settings file", save_failure.hpp); the store's own error, with its
// paths and system calls, goes to the log.

#include "prefs/records.hpp"

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace json_text {
class ObjectPatch;
}

namespace settings::prefs {

struct SettingsFile {
    AudioPrefs audio;
    DisplayPrefs display;
    InputPrefs input;
    PowerPrefs power;
    UpdatePrefs updates;
    AppearancePrefs appearance;
    NotificationPrefs notifications;
    AccessibilityPrefs accessibility;

    // The sections as the loader found them (shared by copies of the record). A record that was not loaded has
    // none, and its save writes every section.
    std::shared_ptr<const SettingsFile> loaded;
    // Why the file, which exists, could not be read (larger than config_sections::max_file_size, not a regular file,
    // not readable): the sections are then the defaults, not the user's. Empty when the file was read or is missing.
    std::string read_error;

    // Compares the eight sections only.
    friend bool operator==(const SettingsFile& a, const SettingsFile& b);
};

// The record from the file at config_sections::settings_path() (defaults without a configuration directory): a copy
// of shared_settings_file().
[[nodiscard]] SettingsFile load_settings_file();
// The same record, parsed once and shared while the file stays as it was: the readers of one unchanged file (the
// window's appearance at start, the resource tree, the pages) share one parse. The file is looked at on every call:
// one whose inode, size or times changed, or that changed so recently that its times cannot tell (within two
// seconds of the last look), is read again, and parsed again when its text differs.
[[nodiscard]] std::shared_ptr<const SettingsFile> shared_settings_file();
[[nodiscard]] SettingsFile load_settings_file(const std::filesystem::path& path);
// load_settings_file().appearance, reading that member of the file alone (the shared record's when it is parsed and
// the file unchanged): the window's first frame needs no more of a file that may hold 100,000 notification rules.
[[nodiscard]] AppearancePrefs load_appearance();
// load_appearance() of the settings file at `path` (none: the defaults, as when the user has no settings folder).
// Reads no environment variable.
[[nodiscard]] AppearancePrefs load_appearance(const std::optional<std::filesystem::path>& path);
// The appearance section of a settings text, as parse_settings_file(text).appearance gives it.
[[nodiscard]] AppearancePrefs appearance_of_settings_text(std::string_view text);

// What a page whose values come from the settings file says at its top when the file exists and could not be read
// (`read_error`, the record's or a section reader's): "The settings file could not be read: {}" with the error made
// safe (cmd_runner::error_line). None when there was no error: a missing file is the defaults and nothing is said.
[[nodiscard]] std::optional<std::string> unreadable_settings_notice(std::string_view read_error);

// A section of the settings file as a backend read it for a page, with the record's read_error (a fake backend gives
// the values alone, as from a file that was read).
template <class R>
struct SectionRead {
    SectionRead(R section, std::string error = {})  // implicit: the values alone are a section read whole
        : values(std::move(section)), read_error(std::move(error))
    {}
    R values;
    std::string read_error;
};

// Decodes a settings text section by section; never fails.
[[nodiscard]] SettingsFile parse_settings_file(std::string_view text);
// How the per-application notification rules of a settings text are read: one rule at a time, where that gives what
// the whole tree gives, in a text of 64 KB or more (what parse_settings_file does) or in any text; or as one tree
// however large. For tests and fuzzing that check the ways agree.
enum class RuleReading { apart_when_large, apart_always, as_tree };
[[nodiscard]] SettingsFile parse_settings_file(std::string_view text, RuleReading rules);

// The changes a save writes, section by section: the fields in which the values wanted differ from those shown.
//
//   SettingsChanges changes;
//   changes.section(in_force.appearance, wanted.appearance).section(in_force.accessibility, wanted.accessibility);
class SettingsChanges {
public:
    SettingsChanges();
    ~SettingsChanges();
    SettingsChanges(SettingsChanges&&) noexcept;
    SettingsChanges& operator=(SettingsChanges&&) noexcept;

    // For the eight section records.
    template <class R>
    SettingsChanges& section(const R& shown, const R& wanted);

    // Whether no field changed: nothing is written.
    [[nodiscard]] bool empty() const { return empty_; }
    [[nodiscard]] const json_text::ObjectPatch& patch() const { return *patch_; }

private:
    std::unique_ptr<json_text::ObjectPatch> patch_;
    bool empty_ = true;
};

// Writes the changes into the file at config_sections::settings_path() under its lock (nothing when there are none);
// without a path the error is the store's "no config dir" (user_dirs::no_config_dir_text), which a page without a
// sentence of its own says in plain words (change_not_saved_text); any other failure answers the sentence of its
// problem (save_failure.hpp). A save that succeeded reads the new file
// into shared_settings_file() on the saving thread. Answers the path written, or why nothing was written (the file is
// then unchanged).
[[nodiscard]] std::expected<std::filesystem::path, std::string> save_settings_changes(const SettingsChanges& changes);
[[nodiscard]] std::expected<std::filesystem::path, std::string> save_settings_changes(
    const SettingsChanges& changes, const std::filesystem::path& path);

template <class R>
[[nodiscard]] std::expected<std::filesystem::path, std::string> save_section_changes(const R& shown, const R& wanted)
{
    SettingsChanges changes;
    changes.section(shown, wanted);
    return save_settings_changes(changes);
}

// The section as the settings file holds it now (shared_settings_file()), changed by `change`, saved as the change of
// the fields `change` set: for a store that changes a field or two from what is in force, whatever a page showed.
// Unlike save_settings_changes, a failure answers the store's own error made safe (cmd_runner::error_line), for the
// pages whose sentence names it ("Display preference could not be saved: {}"); it is logged whole as there.
template <class R>
[[nodiscard]] std::expected<std::filesystem::path, std::string> change_section(
    const std::function<void(R& section)>& change);

// A whole record: the fields it changed since it was loaded (every field of a record that was not loaded), and every
// section the file lacks or holds as no object, as the file reads it there with those fields changed; "version" 1
// always. Otherwise as save_settings_changes.
[[nodiscard]] std::expected<std::filesystem::path, std::string> save_settings_file(const SettingsFile& file);
[[nodiscard]] std::expected<std::filesystem::path, std::string> save_settings_file(const SettingsFile& file,
                                                                                   const std::filesystem::path& path);

// The text save_settings_file would write over `current` (a text that is no JSON object counts as {}).
[[nodiscard]] std::string write_settings_json(const SettingsFile& file, std::string_view current);

// Brings keyboard_layout and keyboard_layouts into their normal form (config_sections::hardware::RichInputConfig);
// every other field stays as it is.
void normalise_input_sources(InputPrefs& input);

}  // namespace settings::prefs
