#include "prefs/settings_file.hpp"

#include "prefs/save_failure.hpp"

#include "prefs/sections.hpp"

#include "cmd_runner/cmd_runner.hpp"
#include "config_sections/config_sections.hpp"
#include "config_sections/hardware.hpp"
#include "json_text/object_patch.hpp"
#include "json_text/object_text.hpp"
#include "json_text/record.hpp"
#include "json_text/tree.hpp"
#include "safe_write/file_bytes.hpp"
#include "user_dirs/user_dirs.hpp"
#include "vorn_log/log.hpp"

#include <fmt/format.h>
#include <malloc.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

namespace settings::prefs {
namespace {

const Json* member_of(const Json& root, std::string_view name)
{
    if (!root.is_object()) {
        return nullptr;
    }
    const auto it = root.find(name);
    return it == root.end() ? nullptr : &*it;
}

template <class R>
std::optional<R> decode_member(const Json& root, std::string_view name)
{
    const Json* member = member_of(root, name);
    if (member == nullptr) {
        return std::nullopt;
    }
    // Field by field: one that does not read falls back alone.
    return decode_section<R>(*member);
}

// "input" is decoded only from an object.
std::optional<InputPrefs> decode_input_member(const Json& root)
{
    const Json* stored = member_of(root, "input");
    if (stored == nullptr || !stored->is_object()) {
        return std::nullopt;
    }
    return decode_member<InputPrefs>(root, "input");
}

InputPrefs decode_input_section(const Json& root)
{
    const Json* stored = member_of(root, "input");
    InputPrefs input;
    if (auto decoded = decode_input_member(root)) {
        input = std::move(*decoded);
        // Files from before the per-device keys hold one "natural_scroll" flag for both devices.
        const auto stored_bool = [&](std::string_view key) -> std::optional<bool> {
            const auto it = stored->find(key);
            if (it != stored->end() && it->is_boolean()) {
                return it->get<bool>();
            }
            return std::nullopt;
        };
        const std::optional<bool> legacy = stored_bool("natural_scroll");
        const std::optional<bool> touchpad = stored_bool("touchpad_natural_scroll");
        const std::optional<bool> mouse = stored_bool("mouse_natural_scroll");
        input.natural_scroll = legacy.value_or(false);
        input.touchpad_natural_scroll = touchpad ? *touchpad : legacy.value_or(true);
        input.mouse_natural_scroll = mouse ? *mouse : legacy.value_or(false);
    }
    // Files from before the list of layouts hold only the active one: the list is rebuilt from it.
    const bool has_list = stored != nullptr && stored->is_object() &&
                          (stored->contains("keyboard_layouts") || stored->contains("layouts"));
    if (!has_list) {
        input.keyboard_layouts.clear();
    }
    normalise_input_sources(input);
    return input;
}

// --- numbers that are not finite never reach the file

void keep_finite(double& value, double previous, double fallback, std::string_view field)
{
    if (std::isfinite(value)) {
        return;
    }
    const double kept = std::isfinite(previous) ? previous : fallback;
    VORN_WARN("settings_file_save", "{} is not a finite number ({}); keeping {}", field, value, kept);
    value = kept;
}

void keep_finite(float& value, float previous, float fallback, std::string_view field)
{
    double wide = value;
    keep_finite(wide, previous, fallback, field);
    value = static_cast<float>(wide);
}

void keep_finite(std::optional<double>& value, const std::optional<double>& previous, std::string_view field)
{
    if (!value || std::isfinite(*value)) {
        return;
    }
    const bool previous_finite = previous && std::isfinite(*previous);
    VORN_WARN("settings_file_save", "{} is not a finite number ({}); keeping {}", field, *value,
              previous_finite ? fmt::format("{}", *previous) : std::string("none"));
    value = previous_finite ? previous : std::nullopt;
}

void keep_finite_fields(AudioPrefs& v, const AudioPrefs& previous)
{
    keep_finite(v.balance, previous.balance, AudioPrefs{}.balance, "audio.balance");
}

void keep_finite_fields(DisplayPrefs& v, const DisplayPrefs& previous)
{
    keep_finite(v.scale, previous.scale, DisplayPrefs{}.scale, "display.scale");
}

void keep_finite_fields(InputPrefs& v, const InputPrefs& previous)
{
    const InputPrefs defaults;
    keep_finite(v.pointer_speed, previous.pointer_speed, defaults.pointer_speed, "input.pointer_speed");
    keep_finite(v.touchpad_pointer_speed, previous.touchpad_pointer_speed, "input.touchpad_pointer_speed");
    keep_finite(v.mouse_pointer_speed, previous.mouse_pointer_speed, "input.mouse_pointer_speed");
    keep_finite(v.key_repeat, previous.key_repeat, defaults.key_repeat, "input.key_repeat");
}

void keep_finite_fields(AppearancePrefs& v, const AppearancePrefs& previous)
{
    const AppearancePrefs defaults;
    keep_finite(v.text_scale, previous.text_scale, defaults.text_scale, "appearance.text_scale");
    keep_finite(v.ui_scale, previous.ui_scale, defaults.ui_scale, "appearance.ui_scale");
}

template <class R>
void keep_finite_fields(R&, const R&)
{}

// The values wanted, with every number that is not finite put back to its value in `previous` (or its default when
// that is not finite either): such a number is never written.
template <class R>
R finite(const R& wanted, const R& previous)
{
    R value = wanted;
    keep_finite_fields(value, previous);
    return value;
}

template <class R>
constexpr std::string_view section_name();
template <>
constexpr std::string_view section_name<AudioPrefs>()
{
    return "audio";
}
template <>
constexpr std::string_view section_name<DisplayPrefs>()
{
    return "display";
}
template <>
constexpr std::string_view section_name<InputPrefs>()
{
    return "input";
}
template <>
constexpr std::string_view section_name<PowerPrefs>()
{
    return "power";
}
template <>
constexpr std::string_view section_name<UpdatePrefs>()
{
    return "updates";
}
template <>
constexpr std::string_view section_name<AppearancePrefs>()
{
    return "appearance";
}
template <>
constexpr std::string_view section_name<NotificationPrefs>()
{
    return "notifications";
}
template <>
constexpr std::string_view section_name<AccessibilityPrefs>()
{
    return "accessibility";
}

// The section as parse_settings_file reads it from the file's object `root`.
template <class R>
R read_section(const Json& root)
{
    return decode_member<R>(root, section_name<R>()).value_or(R{});
}

template <>
InputPrefs read_section(const Json& root)
{
    return decode_input_section(root);
}

// Into `patch`: the section's fields in which `value` differs from `shown` (all of them without `shown`). Where the
// file lacks the section or holds no object in its place (another writer removed it, as a reset to defaults does),
// the section is written whole as the file reads it there (the defaults, or what a positional form holds) with only
// those fields changed, as a rule or the focus schedule the file no longer holds is one level down: nothing a page
// only showed comes back.
template <class R>
void add_section(json_text::ObjectPatch& patch, const R* shown, const R& value)
{
    auto& section = patch.within(section_name<R>());
    add_section_changes(section, shown, value);
    patch.within(section_name<R>(), [&section, value](const Json& stored) {
        Json root = Json::object();
        root[std::string(section_name<R>())] = stored;
        const std::string read = json_text::compact(Json(read_section<R>(root)));
        auto made = json_text::parse(json_text::patch_object_text(read, section).text);
        if (!made) {
            // Never: the text is the patch's own writing of an object.
            VORN_ERROR("settings_file_save", "the {} section made anew does not read ({}); writing it whole",
                       section_name<R>(), made.error());
            return Json(value);
        }
        return std::move(*made);
    });
}

// What save_settings_file writes of a whole record.
json_text::ObjectPatch record_patch(const SettingsFile& file)
{
    json_text::ObjectPatch patch;
    patch.set("version", 1);
    const SettingsFile* loaded = file.loaded.get();
    const auto add = [&](auto member) {
        const auto* shown = loaded != nullptr ? &(loaded->*member) : nullptr;
        using R = std::remove_cvref_t<decltype(file.*member)>;
        add_section(patch, shown, finite(file.*member, shown != nullptr ? *shown : R{}));
    };
    add(&SettingsFile::audio);
    add(&SettingsFile::display);
    add(&SettingsFile::input);
    add(&SettingsFile::power);
    add(&SettingsFile::updates);
    add(&SettingsFile::appearance);
    add(&SettingsFile::notifications);
    add(&SettingsFile::accessibility);
    return patch;
}

SettingsFile loaded_defaults()
{
    SettingsFile file;
    file.loaded = std::make_shared<const SettingsFile>();
    return file;
}

}  // namespace

bool operator==(const SettingsFile& a, const SettingsFile& b)
{
    return a.audio == b.audio && a.display == b.display && a.input == b.input && a.power == b.power &&
           a.updates == b.updates && a.appearance == b.appearance && a.notifications == b.notifications &&
           a.accessibility == b.accessibility;
}

void normalise_input_sources(InputPrefs& input)
{
    config_sections::hardware::RichInputConfig config;
    config.keyboard_layout = input.keyboard_layout;
    config.keyboard_layouts = input.keyboard_layouts;
    config.flat_acceleration = input.accel_profile == "flat";
    config.normalise_sources();
    input.keyboard_layout = std::move(config.keyboard_layout);
    input.keyboard_layouts = std::move(config.keyboard_layouts);
}

namespace {

// The small sections of other components that are read alone on the window's thread (text assistance by Mouse &
// Keyboard, the shortcuts and desktop controls by Keyboard Shortcuts, the personal defaults by Apps & Files, the
// continuity policy by Devices & Sync, the locale by Region & Formats and Time & Date): the record's parse reads them
// in the same pass and hands them to config_sections::remember_members, so that those pages never read a large file
// again.
constexpr std::string_view alone_read_sections[] = {"text_assistance", "shortcuts",  "desktop_controls",
                                                    "default_apps",    "continuity", "locale"};

// The value of the one member named `name` (written without escapes) of an object's members; none when no member or
// more than one may carry that name.
std::optional<std::string_view> only_member(std::span<const json_text::MemberText> members, std::string_view name)
{
    std::optional<std::string_view> found;
    for (const auto& member : members) {
        const std::string_view key = member.name;
        if (key.find('\\') != std::string_view::npos) {
            return std::nullopt;  // an escaped name may still be `name`
        }
        if (key.size() == name.size() + 2 && key.substr(1, name.size()) == name) {
            if (found) {
                return std::nullopt;
            }
            found = member.value;
        }
    }
    return found;
}

// Per-application notification rules read one rule at a time, and the settings text without them.
struct RulesReadApart {
    std::string rest;  // the text with "per_app" written {}
    AppRules rules;
};

// Below this size a text's whole tree costs little.
constexpr std::size_t rules_apart_from_bytes = std::size_t{64} << 10;

// A settings file may hold 100,000 applications' rules (28 MB of text): read as one tree they would cost twice that
// again for a moment, so "notifications"'s "per_app" is read one rule at a time instead. Only where that gives what
// the tree gives: a whole object whose rules are each a flat object that reads, under names written without escapes,
// in a "notifications" member and a "per_app" field that each stand once. Anything else (none when the text is
// smaller than `from_bytes`) is left to the tree.
std::optional<RulesReadApart> read_rules_apart(std::string_view text, std::size_t from_bytes)
{
    if (text.size() < from_bytes) {
        return std::nullopt;
    }
    const auto top = json_text::object_members(text);
    const auto notifications = top ? only_member(*top, "notifications") : std::nullopt;
    const auto fields = notifications ? json_text::object_members(*notifications) : std::nullopt;
    const auto per_app = fields ? only_member(*fields, "per_app") : std::nullopt;
    if (!per_app || per_app->size() < from_bytes) {
        return std::nullopt;
    }
    auto members = json_text::object_members(*per_app);
    if (!members) {
        return std::nullopt;
    }
    std::vector<AppRules::value_type> rules;
    rules.reserve(members->size());
    for (const auto& [name, value] : *members) {
        // A nested value (or a bracket in a string) would be read at another depth than in the tree.
        if (name.find('\\') != std::string_view::npos || value.find('[') != std::string_view::npos ||
            value.find('{', 1) != std::string_view::npos) {
            return std::nullopt;
        }
        const auto id = json_text::parse_tree(name);  // refuses what the tree would (bad UTF-8, control characters)
        const auto tree = json_text::parse_tree(value);
        AppNotificationRule rule;
        if (!id || !id->root.is_string() || !tree || !read_value(tree->root, rule)) {
            return std::nullopt;
        }
        rules.emplace_back(name.substr(1, name.size() - 2), rule);
    }
    RulesReadApart apart;
    apart.rules = AppRules(std::move(rules));
    const auto before = static_cast<std::size_t>(per_app->data() - text.data());
    apart.rest.reserve(text.size() - per_app->size() + 2);
    apart.rest.append(text.substr(0, before)).append("{}").append(text.substr(before + per_app->size()));
    return apart;
}

// parse_settings_file; with `alone_read` (an object), the members of alone_read_sections it found are copied there.
// Rules in a text of `rules_apart_from` bytes or more are read apart (see read_rules_apart).
SettingsFile parse_settings_text(std::string_view whole_text, Json* alone_read,
                                 std::size_t rules_apart_from = rules_apart_from_bytes)
{
    std::optional<RulesReadApart> apart = read_rules_apart(whole_text, rules_apart_from);
    const std::string_view text = apart ? std::string_view(apart->rest) : whole_text;
    // Member by member, so that what cannot be read (in a member of another component, or in one field of ours)
    // costs only itself.
    static constexpr std::string_view ours[] = {"audio",   "display",    "input",         "power",
                                                "updates", "appearance", "notifications", "accessibility"};
    static const std::vector<std::string_view> ours_and_alone_read = [] {
        std::vector<std::string_view> names(std::begin(ours), std::end(ours));
        names.insert(names.end(), std::begin(alone_read_sections), std::end(alone_read_sections));
        return names;
    }();
    // The members of other components are not ours: only those read alone elsewhere are read.
    auto object = json_text::ObjectText::read_only(
        text, alone_read != nullptr ? std::span<const std::string_view>(ours_and_alone_read) : std::span(ours));
    static const Json nothing;
    const Json& root = object ? object->readable() : nothing;
    SettingsFile file;
    file.audio = read_section<AudioPrefs>(root);
    file.display = read_section<DisplayPrefs>(root);
    file.input = read_section<InputPrefs>(root);
    file.power = read_section<PowerPrefs>(root);
    file.updates = read_section<UpdatePrefs>(root);
    file.appearance = read_section<AppearancePrefs>(root);
    file.notifications = read_section<NotificationPrefs>(root);
    if (apart) {
        file.notifications.per_app = std::move(apart->rules);
    }
    file.accessibility = read_section<AccessibilityPrefs>(root);
    file.loaded = std::make_shared<const SettingsFile>(file);
    if (alone_read != nullptr && root.is_object()) {
        for (const std::string_view name : alone_read_sections) {
            if (const auto it = root.find(name); it != root.end()) {
                (*alone_read)[std::string(name)] = *it;
            }
        }
    }
    return file;
}

}  // namespace

SettingsFile parse_settings_file(std::string_view text) { return parse_settings_text(text, nullptr); }

SettingsFile parse_settings_file(std::string_view text, RuleReading rules)
{
    switch (rules) {
    case RuleReading::apart_when_large: return parse_settings_text(text, nullptr);
    case RuleReading::apart_always: return parse_settings_text(text, nullptr, 0);
    case RuleReading::as_tree: break;
    }
    return parse_settings_text(text, nullptr, std::numeric_limits<std::size_t>::max());
}

SettingsFile load_settings_file(const std::filesystem::path& path)
{
    const auto text = config_sections::read_text(path);
    if (!text) {
        SettingsFile defaults = loaded_defaults();
        defaults.read_error = text.error();
        return defaults;
    }
    const std::optional<std::string>& content = *text;
    if (!content) {
        return loaded_defaults();
    }
    return parse_settings_file(*content);
}

namespace {

// The shared record, the file it was read from and what that file looked like.
struct SharedSettings {
    std::mutex mutex;
    std::filesystem::path path;
    std::optional<config_sections::FileLook> look;
    bool settled = false;          // the look can be trusted alone
    std::optional<std::size_t> text_hash;  // none: the file gave no text (missing, blank or unreadable)
    std::size_t text_size = 0;
    std::string read_error;  // why the file could not be read, when it could not
    std::shared_ptr<const SettingsFile> record;
    // The sections read alone elsewhere, as the record's parse found them (see alone_read_sections).
    Json alone_read = Json::object();
};

SharedSettings& shared_settings()
{
    static SharedSettings shared;
    return shared;
}

// A parse of a text this large leaves its thread's heap grown by the text and more (the text, the places of its
// members and rules, the sections' JSON trees, all freed once the record is made): that memory goes back to the
// system rather than stay resident for as long as the program runs.
constexpr std::size_t give_back_after_bytes = std::size_t{1} << 20;

// The shared record of the file at `path`, read again when it changed; `parsed_bytes` says how much text was parsed
// (none when the text read was the one parsed before).
std::shared_ptr<const SettingsFile> shared_record(const std::filesystem::path& path, std::size_t& parsed_bytes)
{
    SharedSettings& shared = shared_settings();
    const std::lock_guard lock(shared.mutex);
    const std::optional<config_sections::FileLook> look = config_sections::look_at(path);
    const bool same_file = shared.record && shared.path == path;
    if (same_file && shared.settled && look == shared.look) {
        return shared.record;
    }
    // Only looked through (see safe_write::read_file_bytes).
    const auto read = safe_write::read_file_bytes(path, config_sections::max_file_size);
    // The file's text, none when it could not be read, is missing or is empty.
    std::optional<std::string_view> text;
    if (read) {
        if (const std::optional<safe_write::FileBytes>& content = *read; content && !content->text().empty()) {
            text = content->text();
        }
    }
    const bool has_text = text.has_value();
    const std::optional<std::size_t> hash =
        has_text ? std::optional(std::hash<std::string_view>{}(*text)) : std::nullopt;
    const std::size_t size = has_text ? text->size() : 0;
    std::string read_error = read ? std::string() : read.error();
    if (!(same_file && hash == shared.text_hash && size == shared.text_size && read_error == shared.read_error)) {
        parsed_bytes = size;
        Json alone_read = Json::object();
        SettingsFile record = has_text ? parse_settings_text(*text, &alone_read) : loaded_defaults();
        record.read_error = read_error;
        shared.record = std::make_shared<const SettingsFile>(std::move(record));
        shared.alone_read = std::move(alone_read);
        shared.path = path;
        shared.text_hash = hash;
        shared.text_size = size;
        shared.read_error = std::move(read_error);
    }
    // Again when the same text was read anew: sections handed over while the file's times were too recent to tell a
    // change are confirmed by it once they are not. Never from a file that could not be read: its sections are not
    // missing, and their readers say why.
    if (look && read) {
        config_sections::remember_members(path, *look, has_text ? std::string_view(*text) : std::string_view(),
                                          shared.alone_read, alone_read_sections);
    }
    shared.look = look;
    shared.settled = !look || look->settled_at(config_sections::now_ns());
    return shared.record;
}

}  // namespace

std::shared_ptr<const SettingsFile> shared_settings_file()
{
    const auto path = config_sections::settings_path();
    if (!path) {
        static const std::shared_ptr<const SettingsFile> defaults =
            std::make_shared<const SettingsFile>(loaded_defaults());
        return defaults;
    }
    std::size_t parsed_bytes = 0;
    auto record = shared_record(*path, parsed_bytes);
    // Once the text and the parse's trees are freed (and the lock let go: the window's thread may be waiting on it).
    // Only after a parse: within two seconds of a change every look reads the text again, and giving memory back
    // costs more than that read.
    if (parsed_bytes >= give_back_after_bytes) {
        ::malloc_trim(0);
    }
    return record;
}

SettingsFile load_settings_file() { return *shared_settings_file(); }

std::optional<std::string> unreadable_settings_notice(std::string_view read_error)
{
    if (read_error.empty()) {
        return std::nullopt;
    }
    return fmt::format("The settings file could not be read: {}", cmd_runner::error_line(read_error));
}

AppearancePrefs appearance_of_settings_text(std::string_view text)
{
    static constexpr std::string_view name = "appearance";
    auto object = json_text::ObjectText::read_only(text, std::span(&name, 1));
    if (!object) {
        return {};
    }
    return decode_member<AppearancePrefs>(object->readable(), name).value_or(AppearancePrefs{});
}

AppearancePrefs load_appearance() { return load_appearance(config_sections::settings_path()); }

AppearancePrefs load_appearance(const std::optional<std::filesystem::path>& path)
{
    if (!path) {
        return {};
    }
    {
        SharedSettings& shared = shared_settings();
        const std::unique_lock lock(shared.mutex, std::try_to_lock);
        if (lock && shared.record && shared.path == *path && shared.settled &&
            config_sections::look_at(*path) == shared.look) {
            return shared.record->appearance;
        }
    }
    // Before the window's first frame: the text is only looked through, so it is read into memory taken in one
    // piece (see safe_write::read_file_bytes), not into a string whose pages fault in one by one.
    const auto bytes = safe_write::read_file_bytes(*path, config_sections::max_file_size);
    if (!bytes) {
        return {};
    }
    const std::optional<safe_write::FileBytes>& content = *bytes;
    return content ? appearance_of_settings_text(content->text()) : AppearancePrefs{};
}

std::string write_settings_json(const SettingsFile& file, std::string_view current)
{
    return json_text::patch_object_text(current, record_patch(file)).text;
}

namespace {

// A save of the user's settings file by `save` (given its path); the shared record follows a save that succeeded.
std::expected<std::filesystem::path, std::string> save_to_settings_path(
    const std::function<std::expected<std::filesystem::path, std::string>(const std::filesystem::path&)>& save)
{
    const auto path = config_sections::settings_path();
    if (!path) {
        VORN_WARN("settings_file", "the settings file was not saved: neither XDG_CONFIG_HOME nor HOME is set");
        return std::unexpected(std::string(user_dirs::no_config_dir_text));
    }
    auto saved = save(*path);
    if (saved) {
        // The saving thread (a page's worker) reads the new file into the shared record, so that the window's thread
        // finds it parsed.
        (void)shared_settings_file();
    }
    return saved;
}

}  // namespace

std::expected<std::filesystem::path, std::string> save_settings_file(const SettingsFile& file,
                                                                     const std::filesystem::path& path)
{
    return in_plain_words("settings_file", path, config_sections::patch_json_file(path, record_patch(file)));
}

std::expected<std::filesystem::path, std::string> save_settings_file(const SettingsFile& file)
{
    return save_to_settings_path([&](const std::filesystem::path& path) { return save_settings_file(file, path); });
}

SettingsChanges::SettingsChanges() : patch_(std::make_unique<json_text::ObjectPatch>()) {}
SettingsChanges::~SettingsChanges() = default;
SettingsChanges::SettingsChanges(SettingsChanges&&) noexcept = default;
SettingsChanges& SettingsChanges::operator=(SettingsChanges&&) noexcept = default;

template <class R>
SettingsChanges& SettingsChanges::section(const R& shown, const R& wanted)
{
    const R value = finite(wanted, shown);
    if (value == shown) {
        return *this;
    }
    if (empty_) {
        patch_->set("version", 1);
        empty_ = false;
    }
    add_section(*patch_, &shown, value);
    return *this;
}

template SettingsChanges& SettingsChanges::section(const AudioPrefs&, const AudioPrefs&);
template SettingsChanges& SettingsChanges::section(const DisplayPrefs&, const DisplayPrefs&);
template SettingsChanges& SettingsChanges::section(const InputPrefs&, const InputPrefs&);
template SettingsChanges& SettingsChanges::section(const PowerPrefs&, const PowerPrefs&);
template SettingsChanges& SettingsChanges::section(const UpdatePrefs&, const UpdatePrefs&);
template SettingsChanges& SettingsChanges::section(const AppearancePrefs&, const AppearancePrefs&);
template SettingsChanges& SettingsChanges::section(const NotificationPrefs&, const NotificationPrefs&);
template SettingsChanges& SettingsChanges::section(const AccessibilityPrefs&, const AccessibilityPrefs&);

namespace {

template <class R>
const R& section_of(const SettingsFile& file);
template <>
const AudioPrefs& section_of(const SettingsFile& file)
{
    return file.audio;
}
template <>
const DisplayPrefs& section_of(const SettingsFile& file)
{
    return file.display;
}
template <>
const InputPrefs& section_of(const SettingsFile& file)
{
    return file.input;
}
template <>
const PowerPrefs& section_of(const SettingsFile& file)
{
    return file.power;
}
template <>
const UpdatePrefs& section_of(const SettingsFile& file)
{
    return file.updates;
}
template <>
const AppearancePrefs& section_of(const SettingsFile& file)
{
    return file.appearance;
}
template <>
const NotificationPrefs& section_of(const SettingsFile& file)
{
    return file.notifications;
}
template <>
const AccessibilityPrefs& section_of(const SettingsFile& file)
{
    return file.accessibility;
}

}  // namespace

template <class R>
std::expected<std::filesystem::path, std::string> change_section(const std::function<void(R& section)>& change)
{
    const R shown = section_of<R>(*shared_settings_file());
    R wanted = shown;
    change(wanted);
    SettingsChanges changes;
    changes.section(shown, wanted);
    if (changes.empty()) {
        return save_settings_changes(changes);
    }
    // These pages name the store's own error in their sentence.
    return save_to_settings_path([&](const std::filesystem::path& path) {
        return quoting_store_error("settings_file", path, config_sections::patch_json_file(path, changes.patch()));
    });
}

template std::expected<std::filesystem::path, std::string> change_section(const std::function<void(AudioPrefs&)>&);
template std::expected<std::filesystem::path, std::string> change_section(const std::function<void(DisplayPrefs&)>&);
template std::expected<std::filesystem::path, std::string> change_section(const std::function<void(InputPrefs&)>&);
template std::expected<std::filesystem::path, std::string> change_section(const std::function<void(PowerPrefs&)>&);
template std::expected<std::filesystem::path, std::string> change_section(const std::function<void(UpdatePrefs&)>&);
template std::expected<std::filesystem::path, std::string> change_section(const std::function<void(AppearancePrefs&)>&);
template std::expected<std::filesystem::path, std::string> change_section(
    const std::function<void(NotificationPrefs&)>&);
template std::expected<std::filesystem::path, std::string> change_section(
    const std::function<void(AccessibilityPrefs&)>&);

std::expected<std::filesystem::path, std::string> save_settings_changes(const SettingsChanges& changes,
                                                                        const std::filesystem::path& path)
{
    if (changes.empty()) {
        return path;
    }
    return in_plain_words("settings_file", path, config_sections::patch_json_file(path, changes.patch()));
}

std::expected<std::filesystem::path, std::string> save_settings_changes(const SettingsChanges& changes)
{
    if (changes.empty()) {
        const auto path = config_sections::settings_path();
        if (!path) {
            return std::unexpected(std::string(user_dirs::no_config_dir_text));
        }
        return *path;
    }
    return save_to_settings_path(
        [&](const std::filesystem::path& path) { return save_settings_changes(changes, path); });
}

}  // namespace settings::prefs
