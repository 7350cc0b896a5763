/*
 * Turns settings changes into one kind of action: setting a single key to a Bool or a Text. The
 * parsers and specs build a SettingsAction from action arguments and encode it under
 * settings_action_name, and the registered decoder reads that payload back into a
 * SettingsApplicationAction. setting_accepts checks each key and value against the preference
 * pages' setting tables, fixed key lists, the "default_apps." prefix and the per-app notification
 * rule keys. store_and_apply_settings_action writes an accepted value to the settings store first
 * and only then into the page document, so the document never shows a value the store refused.
 */
#include "actions/set_setting.hpp"

#include "actions/action_payload.hpp"
#include "actions/operation_actions.hpp"
#include "actions/payloads/codec.hpp"
#include "page_doc/page_doc.hpp"
#include "safe_write/file_lock.hpp"
#include "setting_tables/accessibility.hpp"
#include "setting_tables/appearance.hpp"
#include "setting_tables/mouse_keyboard.hpp"
#include "setting_tables/shortcuts.hpp"
#include "setting_tables/store.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <optional>
#include <variant>

namespace settings::actions {

using vorn_actions::ActionArgs;
using vorn_actions::ActionError;
using vorn_actions::EncodedAction;

// ---- Producing side

SettingsAction bool_entry(std::string_view key, bool value)
{
    return SettingsAction::set_setting(std::string(key), SettingValue::Bool(value));
}

SettingsAction string_pair(std::string_view key, std::string_view text)
{
    return SettingsAction::set_setting(std::string(key), SettingValue::Text(std::string(text)));
}

EncodedAction encode_setting_action(const SettingsAction& action)
{
    // from_payload can fail; the fallback then returns an encoded action that has the name but a
    // value-initialised payload.
    auto encoded = EncodedAction::from_payload(settings_action_name, action);
    if (!encoded) {
        return EncodedAction{std::string(settings_action_name), {}};
    }
    return std::move(*encoded);
}

Parser setting_toggle_parser(std::string key)
{
    // The key is moved into the closure. A missing "value" argument sets the key to false.
    return [key = std::move(key)](const ActionArgs& args) {
        return encode_setting_action(bool_entry(key, args.boolean("value").value_or(false)));
    };
}

Parser setting_text_parser(std::string key)
{
    return [key = std::move(key)](const ActionArgs& args) {
        // A missing "choice" becomes the empty string, and setting_accepts refuses an empty Text,
        // so such an action is rejected when it is stored or applied.
        return encode_setting_action(string_pair(key, args.text("choice").value_or(std::string())));
    };
}

Parser setting_choice_parser(std::string key, std::string fallback)
{
    // The fallback is used only when the argument is absent. A choice that is present but empty is
    // passed on unchanged.
    return [key = std::move(key), fallback = std::move(fallback)](const ActionArgs& args) {
        const std::optional<std::string> choice = args.text("choice");
        return encode_setting_action(string_pair(key, choice ? *choice : fallback));
    };
}

ActionSpec setting_toggle_spec(std::string_view id, std::string_view title, std::string_view key)
{
    return new_action_spec(id, title, hints::on_off, effect_setting, std::nullopt,
                           {switch_param(param_titles::setting_on)}, setting_toggle_parser(std::string(key)))
        .with_contract(system_setting_contract());
}

ActionSpec setting_choice_spec(std::string_view id, std::string_view title, std::string_view key, std::string_view hint,
                               std::vector<std::string> choices, std::string fallback)
{
    return new_action_spec(id, title, hint, effect_setting, std::nullopt,
                           {choice_param(std::move(choices), param_titles::new_setting_value)},
                           setting_choice_parser(std::string(key), std::move(fallback)))
        .with_contract(system_setting_contract());
}

ActionSpec setting_action_spec(std::string_view id, std::string_view key, bool current, std::string_view label)
{
    // The spec flips the current state. For example, current=true with label "Dark Mode" gives the
    // title "Turn off Dark Mode" and an action that sets the key to false.
    const std::string title = (current ? "Turn off " : "Turn on ") + std::string(label);
    const SettingsAction action = bool_entry(key, !current);
    // The builder that takes a typed payload can fail. In that case the overload that takes an
    // already encoded action is used, and it goes through encode_setting_action's own fallback.
    auto spec = operation_spec_builder(id, title, effect_setting, settings_action_name, action);
    if (!spec) {
        return operation_spec_builder(id, title, effect_setting, encode_setting_action(action))
            .with_contract(system_setting_contract());
    }
    return std::move(*spec).with_contract(system_setting_contract());
}

ActionSpec shortcut_text_spec(std::string_view id, std::string_view title, std::string_view hint,
                              std::vector<ActionParam> params, std::string_view key)
{
    return new_action_spec(id, title, hint, effect_setting, std::nullopt, std::move(params),
                           setting_text_parser(std::string(key)));
}

ActionSpec notification_mute_spec(std::string_view id, std::string_view title, std::string_view hint,
                                  std::vector<ActionParam> params, std::string_view key, std::string fallback)
{
    // This spec and default_app_spec share the same parser. An absent choice falls back to the
    // given fallback text.
    return new_action_spec(id, title, hint, effect_setting, std::nullopt, std::move(params),
                           setting_choice_parser(std::string(key), std::move(fallback)));
}

ActionSpec default_app_spec(std::string_view id, std::string_view title, std::string_view hint,
                            std::vector<ActionParam> params, std::string_view key, std::string fallback)
{
    return new_action_spec(id, title, hint, effect_setting, std::nullopt, std::move(params),
                           setting_choice_parser(std::string(key), std::move(fallback)));
}

// ---- The key table

namespace {

// Keys of the pages without a setting table of their own here; the preference pages' keys come from their tables.
constexpr std::array<std::string_view, 6> text_keys{
    "region.currency",    "region.date_format",  "region.time_format",
    "region.measurement", "region.number_style", "region.first_day",
};

// These keys take Bool values. The region keys above and the focus keys below take Text values.
constexpr std::array<std::string_view, 7> bool_keys{
    "notifications.do_not_disturb", "notifications.show_banners",        "notifications.show_previews",
    "notifications.play_sounds",    "notifications.show_on_lock_screen", "notifications.show_badges",
    "notifications.focus.enabled",
};

constexpr std::array<std::string_view, 3> focus_text_keys{"notifications.focus.start", "notifications.focus.end",
                                                          "notifications.focus.days"};

// These are the fields of a per-app rule key "notifications.app.<app id>.<field>" that take a
// Bool. Only "mute" takes a Text.
constexpr std::array<std::string_view, 6> rule_bool_fields{"banners", "previews", "sounds",
                                                           "badges",  "priority", "priority_contacts"};

constexpr std::string_view rule_prefix = "notifications.app.";
constexpr std::string_view default_apps_prefix = "default_apps.";

// This is a linear search with exact byte comparison.
template <std::size_t N>
bool listed(const std::array<std::string_view, N>& keys, std::string_view key)
{
    return std::ranges::find(keys, key) != keys.end();
}

enum class ValueKind : std::uint8_t { Bool, Text };

// A key of the preference pages' setting tables (Appearance, Accessibility, Mouse & Keyboard, Keyboard Shortcuts)
// and the value it takes: a switch's Bool, a choice's or shortcut's Text; none for another key.
std::optional<ValueKind> table_key(std::string_view key)
{
    namespace tables = setting_tables;
    // Appearance and Accessibility are checked first. Any of their rows counts, and a switch row
    // maps to Bool while every other row maps to Text.
    if (const auto* row = tables::appearance::find(key)) {
        return row->kind == tables::appearance::Kind::Switch ? ValueKind::Bool : ValueKind::Text;
    }
    if (const auto* row = tables::accessibility::find(key)) {
        return row->kind == tables::accessibility::Kind::Switch ? ValueKind::Bool : ValueKind::Text;
    }
    // Only PageSwitch rows of Mouse & Keyboard count. Its other rows fall through to the later
    // checks.
    if (const auto* row = tables::mouse_keyboard::find(key);
        row != nullptr && row->kind == tables::mouse_keyboard::Kind::PageSwitch) {
        return ValueKind::Bool;
    }
    // The Vim-mode key is tested before the shortcut predicate, so it is a Bool even if that
    // predicate also matches it.
    if (key == tables::shortcuts::vim_mode_key) {
        return ValueKind::Bool;
    }
    if (tables::shortcuts::is_shortcut_key(key)) {
        return ValueKind::Text;
    }
    return std::nullopt;
}

bool is_text(const SettingValue& value)
{
    // A Text must be 1 to max_setting_text_bytes bytes long. Int and Float values are never
    // accepted as Text or Bool.
    const auto* text = std::get_if<std::string>(&value.value);
    return text != nullptr && !text->empty() && text->size() <= max_setting_text_bytes;
}

bool is_bool(const SettingValue& value) { return std::holds_alternative<bool>(value.value); }

// The part after the last "." is "edit" or "error".
bool has_edit_suffix(std::string_view key)
{
    // The last dot is used. For example, "default_apps.browser.edit" gives "edit" and returns
    // true, while a key with no dot returns false.
    const std::size_t dot = key.rfind('.');
    if (dot == std::string_view::npos) {
        return false;
    }
    const std::string_view suffix = key.substr(dot + 1);
    return suffix == "edit" || suffix == "error";
}

bool valid_app_id(std::string_view id)
{
    // An app id must be 1 to max_rule_app_id_bytes bytes long, made of ASCII letters, digits, '-',
    // '.' and '_'.
    return !id.empty() && id.size() <= max_rule_app_id_bytes && std::ranges::all_of(id, [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-' || c == '.' ||
               c == '_';
    });
}

bool valid_rule(std::string_view key, const SettingValue& value)
{
    if (!key.starts_with(rule_prefix)) {
        return false;
    }
    const std::string_view rest = key.substr(rule_prefix.size());
    // The split is at the last dot, so app ids may contain dots. For example,
    // "notifications.app.mail.client.sounds" gives app id "mail.client" and field "sounds", which
    // needs a Bool.
    const std::size_t dot = rest.rfind('.');
    if (dot == std::string_view::npos || !valid_app_id(rest.substr(0, dot))) {
        return false;
    }
    const std::string_view field = rest.substr(dot + 1);
    if (listed(rule_bool_fields, field)) {
        return is_bool(value);
    }
    return field == "mute" && is_text(value);
}

}  // namespace

bool setting_accepts(std::string_view key, const SettingValue& value)
{
    const bool suffixed = has_edit_suffix(key);
    const bool rule = valid_rule(key, value);
    // Table keys take precedence, then the fixed lists, then "default_apps." keys, and finally the
    // per-app rule result. For example, Text("x") is accepted for "default_apps.browser".
    // "default_apps.browser.edit" falls through to the rule check, which fails because it lacks
    // the rule prefix.
    if (const auto kind = table_key(key)) {
        return *kind == ValueKind::Bool ? is_bool(value) : is_text(value);
    }
    if (listed(text_keys, key) || listed(focus_text_keys, key)) {
        return is_text(value);
    }
    if (listed(bool_keys, key)) {
        return is_bool(value);
    }
    if (key.starts_with(default_apps_prefix) && !suffixed) {
        return is_text(value);
    }
    return rule;
}

namespace {

ActionError stale_target(const std::string& key)
{
    return ActionError(ActionError::Kind::Rejected,
                       "settings target is stale, unknown, or has an invalid value: " + key);
}

}  // namespace

std::expected<void, ActionError> store_and_apply_settings_action(const SettingsAction& action, page_doc::Document& doc)
{
    // std::get throws std::bad_variant_access unless the action holds SetSetting.
    const auto& [key, value] = std::get<SettingsAction::SetSetting>(action.value);
    if (!setting_accepts(key, value)) {
        return std::unexpected(stale_target(key));
    }
    // setting_accepts has already limited the value to a Bool or a non-empty Text, so the std::get
    // of the string below cannot throw.
    const auto* on = std::get_if<bool>(&value.value);
    const safe_write::LockWaitBound bounded(store_lock_wait);
    const auto stored = on != nullptr ? setting_tables::store_bool(key, *on)
                                      : setting_tables::store_text(key, std::get<std::string>(value.value));
    // A store failure is returned with the store's own message, and the document is left
    // untouched.
    if (!stored) {
        return std::unexpected(ActionError(ActionError::Kind::Rejected, stored.error()));
    }
    // The document is updated only after the store call has succeeded.
    return apply_settings_action(action, doc);
}

std::expected<void, ActionError> apply_settings_action(const SettingsAction& action, page_doc::Document& doc)
{
    const auto& [key, value] = std::get<SettingsAction::SetSetting>(action.value);
    // The check is repeated here because this function is also callable on its own, without the
    // store step.
    if (!setting_accepts(key, value)) {
        return std::unexpected(stale_target(key));
    }
    const page_doc::Value* stored = doc.get(key);
    if (const auto* on = std::get_if<bool>(&value.value)) {
        // The document is written only when the key is absent, holds another type, or holds a
        // different value. For example, a stored Text "on" with Bool(true) gives a null current,
        // so put_bool runs.
        const auto* current = stored == nullptr ? nullptr : std::get_if<bool>(stored);
        if (current == nullptr || *current != *on) {
            doc.put_bool(key, *on);
        }
        return {};
    }
    const auto& text = std::get<std::string>(value.value);  // the table accepts only Bool and Text
    const auto* current = stored == nullptr ? nullptr : std::get_if<std::string>(stored);
    if (current == nullptr || *current != text) {
        doc.put_str(key, text);
    }
    return {};
}

// ---- Debug text, boxing, decoding, registration

namespace {

std::string debug_quoted(std::string_view text)
{
    std::string out = "\"";
    for (const char c : text) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
                out += fmt::format("\\u{{{:x}}}", static_cast<unsigned char>(c));
            } else {
                out += c;
            }
        }
    }
    return out + "\"";
}

std::string debug_float(double value)
{
    if (std::isnan(value)) {
        return "NaN";
    }
    if (std::isinf(value)) {
        return value > 0 ? "inf" : "-inf";
    }
    std::string text = fmt::format("{}", value);
    // fmt's shortest form may look like an integer. For example, 2.0 prints as "2" and becomes
    // "2.0", while 1e20 prints as "1e+20" and is kept as it is.
    if (text.find_first_of(".e") == std::string::npos) {
        text += ".0";
    }
    return text;
}

std::string debug_value(const SettingValue& value)
{
    // The last branch covers the remaining alternative, the text, and quotes it with debug_quoted.
    return std::visit(
        [](const auto& v) -> std::string {
            using V = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<V, bool>) {
                return v ? "Bool(true)" : "Bool(false)";
            } else if constexpr (std::is_same_v<V, std::int64_t>) {
                return fmt::format("Int({})", v);
            } else if constexpr (std::is_same_v<V, double>) {
                return "Float(" + debug_float(v) + ")";
            } else {
                return "Text(" + debug_quoted(v) + ")";
            }
        },
        value.value);
}

// The decoder keeps the name it was registered under and passes it into decoding errors.
class SettingsActionDecoder final : public vorn_actions::ActionDecoder {
public:
    explicit SettingsActionDecoder(std::string name) : name_(std::move(name)) {}
    [[nodiscard]] std::string_view name() const override { return name_; }
    [[nodiscard]] std::expected<std::unique_ptr<vorn_actions::ApplicationAction>, ActionError> decode(
        std::string_view payload) const override
    {
        return decode_settings_action(payload, name_);
    }

private:
    std::string name_;
};

}  // namespace

std::string settings_action_debug_text(const SettingsAction& action)
{
    const auto& set = std::get<SettingsAction::SetSetting>(action.value);
    // For example, this produces SetSetting { key: "region.currency", value: Text("EUR") }.
    return "SetSetting { key: " + debug_quoted(set.key) + ", value: " + debug_value(set.value) + " }";
}

std::expected<std::string, std::string> SettingsApplicationAction::write_payload() const
{
    // The compact style is used, the same form as the fuzz target's operation key.
    return encode_payload(action_, JsonStyle::Compact);
}

std::unique_ptr<vorn_actions::ApplicationAction> to_application_action(const SettingsAction& action)
{
    return std::make_unique<SettingsApplicationAction>(action);
}

std::expected<std::unique_ptr<vorn_actions::ApplicationAction>, ActionError> decode_settings_action(
    std::string_view payload, std::string_view name)
{
    auto action = decode_payload<SettingsAction>(payload);
    // A refused payload becomes a PayloadDecoding error that carries the decoder's message and the
    // action name.
    if (!action) {
        return std::unexpected(
            ActionError(ActionError::Kind::PayloadDecoding, std::move(action.error()), std::string(name)));
    }
    // Decoded actions are marked Origin::Decoded. Actions built by to_application_action use the
    // constructor that takes only the action.
    return std::make_unique<SettingsApplicationAction>(std::move(*action), SettingsApplicationAction::Origin::Decoded);
}

void register_action_decoder(vorn_actions::ActionDecoderRegistry& registry, std::string_view name)
{
    // The decoder is inserted under the given name and keeps its own copy of that name.
    registry.insert(std::string(name), std::make_unique<SettingsActionDecoder>(std::string(name)));
}

void register_settings_action(vorn_actions::ActionDecoderRegistry& registry)
{
    register_action_decoder(registry, settings_action_name);
}

}  // namespace settings::actions
