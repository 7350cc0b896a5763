/*
 * Parses and formats keyboard chords, and holds the desktop's shortcut bindings and desktop
 * controls, which it reads from and writes to sections of the settings file. KeyChord::parse
 * splits text on "+" into modifiers and one key and normalizes each part through the tables below;
 * display() writes the canonical text that the store keeps. ShortcutConfig holds one optional
 * chord per action index, ordered like stored_names and default_chords. load starts from the
 * defaults and lays the stored members over them, and set checks one change against the chords
 * held in memory. save repeats the conflict check against the file's current section and then
 * writes only the changed members.
 */
#include "config_sections/shortcuts.hpp"

#include "config_sections/config_sections.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <vector>

namespace config_sections::hardware {
namespace {

// Each byte goes through unsigned char, so bytes above 0x7F never reach std::tolower as negative
// values.
std::string lower(std::string_view text)
{
    std::string out(text);
    std::ranges::transform(out, out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

// Only spaces and tabs are trimmed; text made only of blanks gives an empty view.
std::string_view trim(std::string_view text)
{
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) {
        return {};
    }
    const auto last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

struct NamedKey {
    std::string_view canonical;
    std::string_view alias;  // a second accepted spelling (lower case), or empty
};

constexpr std::array<NamedKey, 26> named_keys{{
    {"Space", ""},
    {"Tab", ""},
    {"Enter", "return"},
    {"Escape", "esc"},
    {"Backspace", ""},
    {"Delete", "del"},
    {"Insert", "ins"},
    {"Home", ""},
    {"End", ""},
    {"PageUp", "page_up"},
    {"PageDown", "page_down"},
    {"Left", ""},
    {"Right", ""},
    {"Up", ""},
    {"Down", ""},
    {"Print", ""},
    {"Menu", ""},
    {"Plus", ""},
    {"MediaPlayPause", ""},
    {"MediaNext", ""},
    {"MediaPrevious", ""},
    {"VolumeUp", ""},
    {"VolumeDown", ""},
    {"VolumeMute", ""},
    {"BrightnessUp", ""},
    {"BrightnessDown", ""},
}};

// Turns one key part into its canonical name. A single printable ASCII character other than space
// is upper-cased, so "t" gives "T" and "/" stays "/". Longer text is matched without case against
// the names and aliases, so "return" gives "Enter". Failing that, it is tried as F1 to F24.
std::optional<std::string> canonical_key(std::string_view part)
{
    if (part.size() == 1) {
        const auto c = static_cast<unsigned char>(part[0]);
        if (c > 0x20 && c < 0x7F) {
            return std::string(1, static_cast<char>(std::toupper(c)));
        }
        return std::nullopt;
    }
    const std::string name = lower(part);
    for (const NamedKey& key : named_keys) {
        if (name == lower(key.canonical) || (!key.alias.empty() && name == key.alias)) {
            return std::string(key.canonical);
        }
    }
    // A function key is "f" plus one or two digits that do not start with 0. So "f05" and "f0" are
    // refused here, while "f25" passes this test and then fails the range check.
    if (name.size() >= 2 && name.size() <= 3 && name[0] == 'f' &&
        std::all_of(name.begin() + 1, name.end(), [](char c) { return c >= '0' && c <= '9'; }) && name[1] != '0') {
        const int number = std::stoi(name.substr(1));
        if (number >= 1 && number <= 24) {
            return fmt::format("F{}", number);
        }
    }
    return std::nullopt;
}

// Maps a modifier spelling, in any case, to its KeyChord bit; any other text is not a modifier.
std::optional<std::uint8_t> modifier_mask(std::string_view part)
{
    const std::string name = lower(part);
    if (name == "super" || name == "meta" || name == "logo" || name == "win") {
        return KeyChord::super_mask;
    }
    if (name == "ctrl" || name == "control") {
        return KeyChord::ctrl_mask;
    }
    if (name == "alt") {
        return KeyChord::alt_mask;
    }
    if (name == "shift") {
        return KeyChord::shift_mask;
    }
    return std::nullopt;
}

// A name's position is the action index used by chord() and set() and for the member the chord is
// stored under. default_chords follows the same order.
constexpr std::array<std::string_view, ShortcutConfig::action_count> stored_names{
    "search",
    "overview",
    "lock",
    "quick_settings",
    "help",
    "focus_previous_window",
    "focus_next_window",
    "previous_tab",
    "next_tab",
    "previous_strip",
    "next_strip",
    "previous_workspace",
    "next_workspace",
    "toggle_maximize",
    "detach_tab",
    "attach_tab_left",
    "attach_tab_right",
    "move_group_left",
    "move_group_right",
    "resize_narrower",
    "resize_wider",
};

constexpr std::array<std::string_view, ShortcutConfig::action_count> default_chords{
    "Super+Space",       "Super+O",  "Super+L",          "Super+S",        "Super+Shift+/",   "Super+Left",
    "Super+Right",       "Super+[",  "Super+]",          "Super+PageUp",   "Super+PageDown",  "Super+Ctrl+Up",
    "Super+Ctrl+Down",   "Super+Up", "Super+Shift+Down", "Super+Alt+Left", "Super+Alt+Right", "Super+Shift+Left",
    "Super+Shift+Right", "Super+-",  "Super+=",
};

}  // namespace

std::optional<KeyChord> KeyChord::parse(std::string_view text)
{
    text = trim(text);
    if (text.empty()) {
        return std::nullopt;
    }
    // A trailing "++" names the plus key itself ("Super++").
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    // Splits on each "+" and keeps empty parts. "Super+" and "Super++Shift" therefore yield an
    // empty part, which is refused below.
    while (start <= text.size()) {
        std::size_t plus = text.find('+', start);
        // A "+" that is the last character and follows at least one part is the plus key itself:
        // "Super++" gives the parts "Super" and "+". A lone "+" does not take this path and is
        // refused.
        if (plus == start && plus + 1 == text.size() && !parts.empty()) {
            parts.push_back("+");
            start = text.size() + 1;
            break;
        }
        if (plus == std::string_view::npos) {
            parts.push_back(trim(text.substr(start)));
            break;
        }
        parts.push_back(trim(text.substr(start, plus - start)));
        start = plus + 1;
    }
    if (parts.empty()) {
        return std::nullopt;
    }
    std::uint8_t modifiers = 0;
    // Every part but the last must be a distinct modifier; "Ctrl+ctrl+A" is refused because the
    // Ctrl bit is already set.
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        const auto mask = modifier_mask(parts[i]);
        if (!mask || (modifiers & *mask) != 0) {
            return std::nullopt;
        }
        modifiers = static_cast<std::uint8_t>(modifiers | *mask);
    }
    // The last part must be a key, so "Super+Shift", which has no key, is refused.
    if (parts.back().empty() || modifier_mask(parts.back())) {
        return std::nullopt;
    }
    // The "+" part from a trailing "++" becomes Plus, the same key that the text "Plus" gives.
    auto key = parts.back() == "+" ? std::optional<std::string>("Plus") : canonical_key(parts.back());
    if (!key) {
        return std::nullopt;
    }
    return KeyChord(modifiers, std::move(*key));
}

// The order comes from the bits, not from the parsed text. This is the text save() writes, and
// parse() reads it back to an equal chord.
std::string KeyChord::display() const
{
    std::string text;
    if ((modifiers_ & super_mask) != 0) {
        text += "Super+";
    }
    if ((modifiers_ & ctrl_mask) != 0) {
        text += "Ctrl+";
    }
    if ((modifiers_ & alt_mask) != 0) {
        text += "Alt+";
    }
    if ((modifiers_ & shift_mask) != 0) {
        text += "Shift+";
    }
    return text + key_;
}

// Only canonical names reach here, so a key of two or three characters that starts with "F" and a
// digit from 1 to 9 can only be F1 to F24. The single letter "F" fails the size test.
bool KeyChord::stands_alone() const
{
    const bool function_key =
        key_.size() >= 2 && key_.size() <= 3 && key_[0] == 'F' && key_[1] >= '1' && key_[1] <= '9';
    return function_key || key_ == "Print" || key_.starts_with("Media") || key_.starts_with("Volume") ||
           key_.starts_with("Brightness");
}

std::span<const std::string_view, ShortcutConfig::action_count> ShortcutConfig::action_names() { return stored_names; }

ShortcutConfig ShortcutConfig::defaults()
{
    ShortcutConfig config;
    for (std::size_t i = 0; i < action_count; ++i) {
        config.chords_[i] = KeyChord::parse(default_chords[i]);
    }
    return config;
}

namespace {

// The chord a stored member gives its action: none for null, `fallback` for a member that is missing or no chord.
std::optional<KeyChord> stored_chord(const Json& section, std::string_view name,
                                     const std::optional<KeyChord>& fallback)
{
    // For example, a member holding "Super+Shift+/" gives that chord, null gives none, and a
    // number or "Super+" gives `fallback`.
    const auto member = section.find(std::string(name));
    if (member == section.end()) {
        return fallback;
    }
    if (member->is_null()) {
        return std::nullopt;
    }
    if (member->is_string()) {
        if (auto chord = KeyChord::parse(member->get<std::string>())) {
            return chord;
        }
    }
    return fallback;
}

}  // namespace

ShortcutConfig ShortcutConfig::load(std::string* read_error)
{
    ShortcutConfig config = defaults();
    // A read failure is reported only through read_error; the configuration then stays the
    // defaults, as for a missing section.
    auto read = load_section_checked(section_name);
    if (!read && read_error != nullptr) {
        *read_error = std::move(read.error());
    }
    const std::optional<Json> section = read ? std::move(*read) : std::nullopt;
    if (!section || !section->is_object()) {
        return config;
    }
    for (std::size_t i = 0; i < action_count; ++i) {
        // The default already in chords_[i] serves as the fallback for a missing or unreadable
        // member.
        config.chords_[i] = stored_chord(*section, stored_names[i], config.chords_[i]);
    }
    return config;
}

const std::optional<KeyChord>& ShortcutConfig::chord(std::size_t action) const
{
    // Any out-of-range index gets a reference to this static empty value, so the returned
    // reference is valid for any index.
    static const std::optional<KeyChord> none;
    return action < action_count ? chords_[action] : none;
}

std::optional<std::size_t> ShortcutConfig::action_using(const KeyChord& chord, std::optional<std::size_t> except) const
{
    for (std::size_t i = 0; i < action_count; ++i) {
        // With `except` empty, this comparison is always true, so every action is searched; the
        // lowest matching index wins.
        if (i != except && chords_[i] == chord) {
            return i;
        }
    }
    return std::nullopt;
}

std::expected<void, ShortcutRefusal> ShortcutConfig::set(std::size_t action, std::optional<KeyChord> chord)
{
    using Reason = ShortcutRefusal::Reason;
    if (action >= action_count) {
        return std::unexpected(ShortcutRefusal{Reason::UnknownAction, 0, fmt::format("no shortcut {}", action)});
    }
    if (chord) {
        // Shift alone does not count. "Shift+A" is refused, while a bare "Print" or "F5" passes
        // because such keys stand alone.
        constexpr std::uint8_t command_mask = KeyChord::super_mask | KeyChord::ctrl_mask | KeyChord::alt_mask;
        if ((chord->modifiers() & command_mask) == 0 && !chord->stands_alone()) {
            return std::unexpected(ShortcutRefusal{
                Reason::NeedsModifier, 0,
                fmt::format("{} needs Super, Ctrl or Alt so that it does not take over typing", chord->display())});
        }
        // A bare F1 passes the modifier rule because it stands alone, so it is caught here.
        // "Shift+F1" has a modifier and is allowed.
        if (chord->modifiers() == 0 && chord->key() == "F1") {
            return std::unexpected(ShortcutRefusal{Reason::Reserved, 0, "F1 always opens the desktop guide"});
        }
        // Passing the action itself as `except` lets an action be set again to the chord it
        // already holds.
        if (const auto other = action_using(*chord, action)) {
            return std::unexpected(
                ShortcutRefusal{Reason::Conflict, *other,
                                fmt::format("{} is already used by {}", chord->display(), stored_names[*other])});
        }
    }
    // Reached only when every check has passed, so a refusal leaves chords_ unchanged. Unbinding
    // skips the checks.
    chords_[action] = std::move(chord);
    return {};
}

std::expected<std::filesystem::path, ShortcutSaveError> ShortcutConfig::save(const ShortcutConfig& shown) const
{
    std::optional<ShortcutSaveError::Refused> refused;
    auto saved = update_section_if(section_name, [&](Json& section) {
        // The chords in force once this change is made: the file's, as read under the lock, with the changed ones.
        const ShortcutConfig fallback = defaults();
        // `after` is what the section would hold once written: this configuration's chord for each
        // changed action, and for the rest the file's member, read as load() reads it.
        ShortcutConfig after;
        for (std::size_t i = 0; i < action_count; ++i) {
            after.chords_[i] = chords_[i] != shown.chords_[i]
                                   ? chords_[i]
                                   : stored_chord(section, stored_names[i], fallback.chords_[i]);
        }
        // Only chords that changed here and are bound get checked against `after`; conflicts among
        // unchanged members stay as the file has them.
        for (std::size_t i = 0; i < action_count; ++i) {
            if (chords_[i] == shown.chords_[i] || !chords_[i]) {
                continue;
            }
            if (const auto other = after.action_using(*chords_[i], i)) {
                refused = ShortcutSaveError::Refused{
                    i, ShortcutRefusal{
                           ShortcutRefusal::Reason::Conflict, *other,
                           fmt::format("{} is already used by {}", chords_[i]->display(), stored_names[*other])}};
                // Returning false with `refused` set means nothing is written; the lowest
                // conflicting action index is the one reported.
                return false;
            }
        }
        for (std::size_t i = 0; i < action_count; ++i) {
            if (chords_[i] != shown.chords_[i]) {
                // Only changed members are written, as the chord's display text or null for an
                // unbound action; the other members are not touched here.
                section[std::string(stored_names[i])] = chords_[i] ? Json(chords_[i]->display()) : Json(nullptr);
            }
        }
        return true;
    });
    // A store error is checked first; `refused` is looked at only when the update itself reported
    // no error.
    if (!saved) {
        return std::unexpected(ShortcutSaveError{.error = std::move(saved.error())});
    }
    if (refused) {
        return std::unexpected(ShortcutSaveError{.refused = std::move(refused)});
    }
    return std::move(*saved);
}

DesktopControlsConfig DesktopControlsConfig::load()
{
    DesktopControlsConfig config;
    if (const std::optional<Json> section = load_section(section_name); section && section->is_object()) {
        if (const auto member = section->find("vim_navigation"); member != section->end() && member->is_boolean()) {
            config.vim_navigation = member->get<bool>();
        }
    }
    return config;
}

std::expected<std::filesystem::path, std::string> DesktopControlsConfig::save() const
{
    return update_section(section_name, [this](Json& section) { section["vim_navigation"] = vim_navigation; });
}

}  // namespace config_sections::hardware
