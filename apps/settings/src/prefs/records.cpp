#include "prefs/records.hpp"

#include "json_text/fields.hpp"
#include "json_text/object_patch.hpp"
#include "json_text/record.hpp"
#include "prefs/sections.hpp"

#include <fmt/format.h>

#include <cmath>
#include <functional>
#include <string>
#include <tuple>
#include <type_traits>

namespace settings::prefs {
namespace {

using json_text::Status;
using json_text::value_or_null;

using json_text::defaulted;
using json_text::required;

// Each record's fields, once, in stored order; writing and reading both follow this table.
template <class R>
constexpr auto fields_of();

template <>
constexpr auto fields_of<AudioPrefs>()
{
    return std::tuple{
        required("event_sounds", &AudioPrefs::event_sounds),  required("chat_join", &AudioPrefs::chat_join),
        required("chat_leave", &AudioPrefs::chat_leave),      defaulted("output_device", &AudioPrefs::output_device),
        defaulted("input_device", &AudioPrefs::input_device), defaulted("balance", &AudioPrefs::balance),
        defaulted("mono_output", &AudioPrefs::mono_output),
    };
}

template <>
constexpr auto fields_of<DisplayPrefs>()
{
    return std::tuple{
        required("auto_brightness", &DisplayPrefs::auto_brightness),
        required("night_light", &DisplayPrefs::night_light),
        defaulted("night_light_temperature", &DisplayPrefs::night_light_temperature),
        defaulted("scale", &DisplayPrefs::scale),
    };
}

template <>
constexpr auto fields_of<InputPrefs>()
{
    return std::tuple{
        defaulted("natural_scroll", &InputPrefs::natural_scroll),
        defaulted("touchpad_natural_scroll", &InputPrefs::touchpad_natural_scroll),
        defaulted("mouse_natural_scroll", &InputPrefs::mouse_natural_scroll),
        defaulted("tap_to_click", &InputPrefs::tap_to_click),
        defaulted("pointer_speed", &InputPrefs::pointer_speed),
        defaulted("touchpad_pointer_speed", &InputPrefs::touchpad_pointer_speed),
        defaulted("mouse_pointer_speed", &InputPrefs::mouse_pointer_speed),
        defaulted("key_repeat", &InputPrefs::key_repeat),
        defaulted("key_repeat_delay_ms", &InputPrefs::key_repeat_delay_ms),
        defaulted("key_repeat_rate_hz", &InputPrefs::key_repeat_rate_hz),
        defaulted("keyboard_layout", &InputPrefs::keyboard_layout),
        defaulted("tap_drag", &InputPrefs::tap_drag),
        defaulted("disable_while_typing", &InputPrefs::disable_while_typing),
        defaulted("middle_emulation", &InputPrefs::middle_emulation),
        defaulted("left_handed", &InputPrefs::left_handed),
        defaulted("accel_profile", &InputPrefs::accel_profile),
        defaulted("touchpad_gestures", &InputPrefs::touchpad_gestures),
        defaulted("compose_key", &InputPrefs::compose_key),
        defaulted("keyboard_layouts", &InputPrefs::keyboard_layouts),
        defaulted("pen_output", &InputPrefs::pen_output),
    };
}

template <>
constexpr auto fields_of<PowerPrefs>()
{
    return std::tuple{
        required("auto_suspend", &PowerPrefs::auto_suspend),
        defaulted("suspend_minutes", &PowerPrefs::suspend_minutes),
        defaulted("saver_suspend_minutes", &PowerPrefs::saver_suspend_minutes),
        defaulted("balanced_suspend_minutes", &PowerPrefs::balanced_suspend_minutes),
        defaulted("performance_suspend_minutes", &PowerPrefs::performance_suspend_minutes),
        required("blank_minutes", &PowerPrefs::blank_minutes),
        defaulted("lock_minutes", &PowerPrefs::lock_minutes),
        defaulted("lid_close_action", &PowerPrefs::lid_close_action),
        defaulted("power_key_action", &PowerPrefs::power_key_action),
        defaulted("low_battery_percent", &PowerPrefs::low_battery_percent),
        defaulted("critical_battery_percent", &PowerPrefs::critical_battery_percent),
        defaulted("critical_action", &PowerPrefs::critical_action),
    };
}

template <>
constexpr auto fields_of<UpdatePrefs>()
{
    return std::tuple{
        required("auto", &UpdatePrefs::auto_update),
        required("channel", &UpdatePrefs::channel),
        required("last_checked", &UpdatePrefs::last_checked),
    };
}

template <>
constexpr auto fields_of<AppearancePrefs>()
{
    return std::tuple{
        required("theme", &AppearancePrefs::theme),
        required("high_contrast", &AppearancePrefs::high_contrast),
        required("reduce_motion", &AppearancePrefs::reduce_motion),
        required("text_scale", &AppearancePrefs::text_scale),
        defaulted("ui_scale", &AppearancePrefs::ui_scale),
    };
}

template <>
constexpr auto fields_of<NotificationPrefs>()
{
    return std::tuple{
        defaulted("do_not_disturb", &NotificationPrefs::do_not_disturb),
        defaulted("show_banners", &NotificationPrefs::show_banners),
        defaulted("show_previews", &NotificationPrefs::show_previews),
        defaulted("play_sounds", &NotificationPrefs::play_sounds),
        defaulted("show_on_lock_screen", &NotificationPrefs::show_on_lock_screen),
        defaulted("show_badges", &NotificationPrefs::show_badges),
        defaulted("focus", &NotificationPrefs::focus),
        defaulted("per_app", &NotificationPrefs::per_app),
    };
}

template <>
constexpr auto fields_of<AccessibilityPrefs>()
{
    return std::tuple{
        defaulted("large_cursor", &AccessibilityPrefs::large_cursor),
        defaulted("cursor_size", &AccessibilityPrefs::cursor_size),
        defaulted("screen_reader", &AccessibilityPrefs::screen_reader),
        defaulted("on_screen_keyboard", &AccessibilityPrefs::on_screen_keyboard),
        defaulted("sticky_keys", &AccessibilityPrefs::sticky_keys),
        defaulted("slow_keys", &AccessibilityPrefs::slow_keys),
        defaulted("visual_alerts", &AccessibilityPrefs::visual_alerts),
        defaulted("color_filter", &AccessibilityPrefs::color_filter),
        defaulted("magnifier_zoom", &AccessibilityPrefs::magnifier_zoom),
        defaulted("cursor_crosshair", &AccessibilityPrefs::cursor_crosshair),
        defaulted("thick_text_caret", &AccessibilityPrefs::thick_text_caret),
        defaulted("switch_control", &AccessibilityPrefs::switch_control),
        defaulted("switch_key_pair", &AccessibilityPrefs::switch_key_pair),
        defaulted("switch_scan_ms", &AccessibilityPrefs::switch_scan_ms),
        defaulted("screen_reader_rate", &AccessibilityPrefs::screen_reader_rate),
        defaulted("screen_reader_voice", &AccessibilityPrefs::screen_reader_voice),
    };
}

template <>
constexpr auto fields_of<Locale>()
{
    return std::tuple{
        defaulted("currency", &Locale::currency),         defaulted("date_format", &Locale::date_format),
        defaulted("time_format", &Locale::time_format),   defaulted("measurement", &Locale::measurement),
        defaulted("number_style", &Locale::number_style), defaulted("first_day_of_week", &Locale::first_day_of_week),
    };
}

template <class T>
Json stored(const T& value)
{
    if constexpr (std::is_same_v<T, float>) {
        return static_cast<double>(value);  // the float's own value, not its nearest double printed anew
    } else if constexpr (requires { value.has_value(); }) {
        return value_or_null(value);
    } else {
        return Json(value);  // a std::map keeps its ids in byte order
    }
}

template <class R>
void write_record(Json& j, const R& record)
{
    json_text::write_fields(j, record, fields_of<R>(), [](const auto& value) { return stored(value); });
}

// What a record read whole must also hold beyond its fields' types.
template <class R>
Status check(const R&)
{
    return {};
}

template <>
Status check(const AppearancePrefs& v)
{
    // A scale out of range would leave no usable window (1e308 draws nothing, 0 and -1 collapse the layout).
    for (const auto& [name, scale] : {std::pair{"text_scale", v.text_scale}, std::pair{"ui_scale", v.ui_scale}}) {
        if (!(scale >= min_scale && scale <= max_scale)) {
            return std::unexpected(
                fmt::format("{} {} is out of range, expected {} to {}", name, scale, min_scale, max_scale));
        }
    }
    return {};
}

template <class R>
Status read_record(const Json& j, R& out, const char* type_name)
{
    R v;
    if (auto ok = json_text::read_fields(j, v, type_name, fields_of<R>()); !ok) {
        return ok;
    }
    if (auto ok = check(v); !ok) {
        return ok;
    }
    out = std::move(v);
    return {};
}

}  // namespace

// NOLINTBEGIN(bugprone-macro-parentheses): R is a type
#define VORN_PREFS_RECORD(R)                                  \
    void to_json(Json& j, const R& v) { write_record(j, v); } \
    Status read_value(const Json& j, R& out) { return read_record(j, out, #R); }
// NOLINTEND(bugprone-macro-parentheses)

VORN_PREFS_RECORD(AudioPrefs)
VORN_PREFS_RECORD(DisplayPrefs)
VORN_PREFS_RECORD(InputPrefs)
VORN_PREFS_RECORD(PowerPrefs)
VORN_PREFS_RECORD(UpdatePrefs)
VORN_PREFS_RECORD(AppearancePrefs)
VORN_PREFS_RECORD(NotificationPrefs)
VORN_PREFS_RECORD(AccessibilityPrefs)
VORN_PREFS_RECORD(Locale)

#undef VORN_PREFS_RECORD

namespace {

// Whether a record reads with a candidate in the place a member stands.
using Reads = std::function<bool(const Json& candidate)>;

// How many levels below a section a member that does not read is read in part: a record's field, then a nested
// record's field or one entry of a map ("focus", "per_app"), then that entry's field.
constexpr int read_in_part_levels = 2;

// The members of `value`, an object that stands where `defaults` does in a record's stored form, that read: each is
// tried in the place of its default with the others left at theirs (`reads` says whether the record reads with a
// candidate object in that place). A member that does not read is read in part the same way when it is an object
// where an object belongs (a nested record, or an entry of a map, whose default is empty), else it takes its default.
// Every member missing from `value` takes its default too, required or not.
Json readable_part(const Json& value, const Json& defaults, const Reads& reads, int level)
{
    const bool map = defaults.empty();
    Json kept = Json::object();
    for (const auto& [key, member] : value.items()) {
        Json probe = map ? Json::object() : defaults;
        probe[key] = member;
        if (reads(probe)) {
            kept[key] = member;
            continue;
        }
        const auto fallback = defaults.find(key);
        const Json* inner_defaults = fallback != defaults.end() ? &*fallback : nullptr;
        static const Json no_defaults = Json::object();
        if (inner_defaults == nullptr && map) {
            inner_defaults = &no_defaults;  // an entry of a map: a record whose fields may all be missing
        }
        if (level < read_in_part_levels && member.is_object() && inner_defaults != nullptr &&
            inner_defaults->is_object()) {
            const Reads reads_inner = [&](const Json& candidate) {
                Json outer = map ? Json::object() : defaults;
                outer[key] = candidate;
                return reads(outer);
            };
            Json part = readable_part(member, *inner_defaults, reads_inner, level + 1);
            if (reads_inner(part)) {
                kept[key] = std::move(part);
                continue;
            }
        }
        if (fallback != defaults.end()) {
            kept[key] = *fallback;
        }
    }
    for (const auto& [key, fallback] : defaults.items()) {
        if (!kept.contains(key)) {
            kept[key] = fallback;
        }
    }
    return kept;
}

}  // namespace

template <class R>
std::optional<R> decode_section(const Json& value)
{
    if (auto whole = json_text::decode<R>(value)) {
        return std::move(*whole);
    }
    if (!value.is_object()) {
        return std::nullopt;
    }
    Json defaults;
    to_json(defaults, R{});
    const Reads reads = [](const Json& candidate) { return json_text::decode<R>(candidate).has_value(); };
    auto decoded = json_text::decode<R>(readable_part(value, defaults, reads, 0));
    if (!decoded) {
        return std::nullopt;
    }
    return std::move(*decoded);
}

template std::optional<AudioPrefs> decode_section<AudioPrefs>(const Json&);
template std::optional<DisplayPrefs> decode_section<DisplayPrefs>(const Json&);
template std::optional<InputPrefs> decode_section<InputPrefs>(const Json&);
template std::optional<PowerPrefs> decode_section<PowerPrefs>(const Json&);
template std::optional<UpdatePrefs> decode_section<UpdatePrefs>(const Json&);
template std::optional<AppearancePrefs> decode_section<AppearancePrefs>(const Json&);
template std::optional<NotificationPrefs> decode_section<NotificationPrefs>(const Json&);
template std::optional<AccessibilityPrefs> decode_section<AccessibilityPrefs>(const Json&);

// ---- Changes

namespace {

// What a stored object the file no longer holds (another writer removed it) is written as: `defaults`, the value
// nothing set, with the members in which `wanted` differs from `shown`, so that what the page only showed does not
// come back and the object keeps its whole stored form.
Json changed_onto(const Json& shown, const Json& wanted, const Json& defaults)
{
    if (!shown.is_object() || !wanted.is_object()) {
        return wanted;
    }
    Json made = defaults.is_object() ? defaults : Json::object();
    for (const auto& [key, value] : wanted.items()) {
        const auto before = shown.find(key);
        if (before == shown.end()) {
            made[key] = value;
        } else if (*before != value) {
            const auto fallback = made.find(key);
            made[key] = changed_onto(*before, value, fallback != made.end() ? Json(*fallback) : Json());
        }
    }
    return made;
}

// The change of one field from `shown` to `wanted` (which differ): a value whose stored form is an object is changed
// member by member, so that what another writer changed beside it survives, and where the file no longer holds it,
// it is written as `defaults` with the changed members (changed_onto); any other value is set.
void add_stored_change(json_text::ObjectPatch& patch, std::string_view name, const Json& shown, Json wanted,
                       const Json& defaults)
{
    if (!shown.is_object() || !wanted.is_object()) {
        patch.set(name, std::move(wanted));
        return;
    }
    auto& inner = patch.within(name, [anew = changed_onto(shown, wanted, defaults)](const Json&) { return anew; });
    for (auto& [key, value] : wanted.items()) {
        const auto before = shown.find(key);
        if (before == shown.end() || *before != value) {
            const auto fallback = defaults.is_object() ? defaults.find(key) : defaults.end();
            add_stored_change(inner, key, before == shown.end() ? Json() : *before, std::move(value),
                              defaults.is_object() && fallback != defaults.end() ? Json(*fallback) : Json());
        }
    }
}

template <class T>
void add_field_change(json_text::ObjectPatch& patch, std::string_view name, const T* shown, const T& wanted,
                      const T& defaults)
{
    if (shown == nullptr) {
        add_stored_change(patch, name, Json(), stored(wanted), Json());
    } else if (!(*shown == wanted)) {
        add_stored_change(patch, name, stored(*shown), stored(wanted), stored(defaults));
    }
}

// The rules of many applications: only the rules that differ are read and written, one application at a time.
void add_field_change(json_text::ObjectPatch& patch, std::string_view name, const AppRules* shown,
                      const AppRules& wanted, const AppRules& /*defaults: no rules*/)
{
    if (shown != nullptr && *shown == wanted) {
        return;
    }
    // Where the file holds no rules (another writer removed them), only the rules changed here are written.
    auto& rules = patch.within(name);
    if (shown == nullptr) {
        for (const auto& [id, rule] : wanted) {
            rules.set(id, Json(rule));
        }
        return;
    }
    // A rule `shown` lacks is changed from a rule that sets nothing: where the file holds a rule of that application
    // already (another writer's), only the fields set here are written into it, and a rule that sets nothing (one given
    // to a listed application, of which there may be thousands) is added only where there is none.
    const AppNotificationRule no_rule{};
    const Json no_rule_stored(no_rule);
    const auto add_rule = [&](std::string_view id, const AppNotificationRule* before, const AppNotificationRule& rule) {
        if (before == nullptr && rule == no_rule) {
            rules.within(id, [](const Json&) { return Json(AppNotificationRule{}); });
        } else {
            add_stored_change(rules, id, Json(before != nullptr ? *before : no_rule), Json(rule), no_rule_stored);
        }
    };
    auto was = shown->begin();
    auto now = wanted.begin();
    while (was != shown->end() || now != wanted.end()) {
        if (now == wanted.end() || (was != shown->end() && was->first < now->first)) {
            rules.remove(was->first);
            ++was;
        } else if (was == shown->end() || now->first < was->first) {
            add_rule(now->first, nullptr, now->second);
            ++now;
        } else {
            if (!(was->second == now->second)) {
                add_rule(now->first, &was->second, now->second);
            }
            ++was;
            ++now;
        }
    }
}

}  // namespace

template <class R>
void add_section_changes(json_text::ObjectPatch& section, const R* shown, const R& wanted)
{
    static const R defaults{};
    std::apply(
        [&](const auto&... field) {
            (add_field_change(section, field.name, shown != nullptr ? &(shown->*field.member) : nullptr,
                              wanted.*field.member, defaults.*field.member),
             ...);
        },
        fields_of<R>());
}

template void add_section_changes(json_text::ObjectPatch&, const AudioPrefs*, const AudioPrefs&);
template void add_section_changes(json_text::ObjectPatch&, const DisplayPrefs*, const DisplayPrefs&);
template void add_section_changes(json_text::ObjectPatch&, const InputPrefs*, const InputPrefs&);
template void add_section_changes(json_text::ObjectPatch&, const PowerPrefs*, const PowerPrefs&);
template void add_section_changes(json_text::ObjectPatch&, const UpdatePrefs*, const UpdatePrefs&);
template void add_section_changes(json_text::ObjectPatch&, const AppearancePrefs*, const AppearancePrefs&);
template void add_section_changes(json_text::ObjectPatch&, const NotificationPrefs*, const NotificationPrefs&);
template void add_section_changes(json_text::ObjectPatch&, const AccessibilityPrefs*, const AccessibilityPrefs&);

}  // namespace settings::prefs
