#pragma once
// The per-user settings file ("vorn/settings.json" in the configuration directory): one JSON object with a member
// per preference section, "version" (always 1, never read), "locale" (see locale.hpp) and members of other
// components, which are all kept as they are.
//
// Use it as: load the whole record, change your section, save it.
//
//   auto file = settings::prefs::load_settings_file();
//   file.display.night_light = true;
//   if (auto saved = settings::prefs::save_settings_file(file); !saved)
//       VORN_WARN("display_prefs_save", "failed to persist display prefs: {}", saved.error());
//
// Loading never fails: a missing, unreadable or damaged file gives the defaults, and a section that is missing or
// does not decode gives that section's default while the others load. The file is read only when it is a regular
// file of at most config_sections::max_file_size bytes, and member by member (json_text::ObjectText): invalid UTF-8,
// a number beyond the double range or nesting too deep in one member (or one field of a section) costs only that
// member (or field, which takes its default alone), and a file cut short keeps the members before the cut. Older
// forms are migrated on load (the single "natural_scroll" flag, a missing list of keyboard layouts).
//
// Saving reads the file again under its lock and writes back only the sections this record changed since it was
// loaded (and the sections the file lacks or cannot decode), so a save never reverts what another page or process saved in the
// meantime; every other member keeps its text exactly, whatever it holds (numbers as they were written). "appearance"
// is merged field by field: its other fields keep their text, one that could not be read included. A
// number that is not finite is never written: that field keeps its previous value. The file is replaced atomically
// and keeps its mode; a file that held anything unreadable is first kept as "settings.json.corrupt-<tag>", once.
// A save that fails answers why in words a user understands ("another program is using the settings file",
// save_failure.hpp); the store's own error, with its paths and system calls, goes to the log.

#include "prefs/records.hpp"

#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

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
// The appearance section of a settings text, as parse_settings_file(text).appearance gives it.
[[nodiscard]] AppearancePrefs appearance_of_settings_text(std::string_view text);

// Decodes a settings text section by section; never fails.
[[nodiscard]] SettingsFile parse_settings_file(std::string_view text);
// How the per-application notification rules of a settings text are read: one rule at a time, where that gives what
// the whole tree gives, in a text of 64 KB or more (what parse_settings_file does) or in any text; or as one tree
// however large. For tests and fuzzing that check the ways agree.
enum class RuleReading { apart_when_large, apart_always, as_tree };
[[nodiscard]] SettingsFile parse_settings_file(std::string_view text, RuleReading rules);

// Saves to config_sections::settings_path(); without one the error is "there is no home folder to keep settings in".
// A save that succeeded reads the new file into shared_settings_file() on the saving thread.
// Answers the path written, or why nothing was written (the file is then unchanged).
[[nodiscard]] std::expected<std::filesystem::path, std::string> save_settings_file(const SettingsFile& file);
[[nodiscard]] std::expected<std::filesystem::path, std::string> save_settings_file(const SettingsFile& file,
                                                                                   const std::filesystem::path& path);

// The text a save would write over `current`: `current` (when it is a JSON object; otherwise {}) with the record
// merged into it as described above, printed with two-space indentation.
[[nodiscard]] std::string write_settings_json(const SettingsFile& file, std::string_view current);

// Brings keyboard_layout and keyboard_layouts into their normal form (config_sections::hardware::RichInputConfig);
// every other field stays as it is.
void normalise_input_sources(InputPrefs& input);

}  // namespace settings::prefs
