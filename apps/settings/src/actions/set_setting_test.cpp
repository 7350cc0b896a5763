// The set-setting action: key and value -> what the page document holds afterwards, or the refusal; the producing
// builders; the registered decoder; and typed dispatch through the toolkit's action host.

#include "actions/set_setting.hpp"

#include "page_doc/page_doc.hpp"
#include "vorn_actions/application.hpp"
#include "vorn_log/log.hpp"
#include "vorn_ui/actions/action_host.hpp"
#include "vorn_ui/actions/action_records.hpp"

#include "test_support/temp_home.hpp"

#include <gtest/gtest.h>
#include <spdlog/sinks/null_sink.h>

#include <string>
#include <vector>

namespace settings::actions {
namespace {

using nlohmann::ordered_json;
using vorn_actions::EncodedAction;

// The refusal sentence apply_settings_action gives for any key or value the table does not accept;
// the tests append the key, e.g. refusal + "appearance.colour".
const std::string refusal = "settings target is stale, unknown, or has an invalid value: ";

// One row of the key table: a key, a value of one SettingValue kind, and whether it is accepted;
// written is checked against both apply_settings_action and setting_accepts.
struct SetCase {
    std::string key;
    SettingValue value;
    bool written;
};

// The rows sit on the table's bounds: a text of 1024 bytes passes and 1025 fails
// (max_setting_text_bytes), an empty text fails, and a notification rule app id passes at 160
// bytes and fails at 161 (max_rule_app_id_bytes).
std::vector<SetCase> set_cases()
{
    // Exactly max_rule_app_id_bytes long; one more 'a' gives the shortest rejected app id.
    const std::string app160(160, 'a');
    const auto text = [](std::string t) { return SettingValue::Text(std::move(t)); };
    const auto on = SettingValue::Bool(true);
    return {
        // Fixed text keys: 1 to 1024 bytes.
        {"appearance.theme", text("Light"), true},
        {"appearance.theme", text(""), false},
        {"appearance.theme", text(std::string(1024, 'x')), true},
        {"appearance.theme", text(std::string(1025, 'x')), false},
        {"appearance.theme", on, false},
        {"region.first_day", text("Monday"), true},
        {"a11y.reader_voice", text("Default"), true},
        {"notifications.focus.days", text("Mon-Fri"), true},
        // Fixed boolean keys.
        {"a11y.screen_reader", on, true},
        {"a11y.screen_reader", text("true"), false},
        {"shortcuts.vim_mode", on, true},
        {"notifications.focus.enabled", on, true},
        {"text.auto_correct", on, true},
        // No key takes a number.
        {"appearance.text_size", SettingValue::Int(2), false},
        {"a11y.high_contrast", SettingValue::Float(1.0), false},
        {"notifications.app.org.example.Mail.banners", SettingValue::Int(1), false},
        // Shortcut keys: exactly the catalogue's ids.
        {"shortcuts.search", text("Super+K"), true},
        {"shortcuts.search.edit", text("Super+K"), false},
        {"shortcuts.Search", text("Super+K"), false},
        {"shortcuts.next", text("Super+K"), false},
        {"shortcuts.search", on, false},
        // Default applications: any kind without an edit or error suffix.
        {"default_apps.web", text("firefox.desktop"), true},
        {"default_apps.web.edit", text("firefox.desktop"), false},
        {"default_apps.web.error", text("firefox.desktop"), false},
        {"default_apps.web", on, false},
        // Notification rules: split at the last dot; app ids of 1 to 160 bytes of [0-9A-Za-z._-].
        {"notifications.app.org.example.Mail.banners", on, true},
        {"notifications.app.org.example.Mail.priority_contacts", on, true},
        {"notifications.app." + app160 + ".sounds", on, true},
        {"notifications.app." + app160 + "a.sounds", on, false},
        {"notifications.app..sounds", on, false},
        {"notifications.app.org/example.sounds", on, false},
        {"notifications.app.org example.sounds", on, false},
        {"notifications.app.mail.volume", on, false},
        {"notifications.app.mail.mute", text("1 hour"), true},
        {"notifications.app.mail.mute", on, false},
        {"notifications.app.mail.banners", text("on"), false},
        {"notifications.app.banners", on, false},
        // Anything else.
        {"display.brightness", text("1"), false},
        {"appearance", text("Dark"), false},
        {"", text("x"), false},
    };
}

// Each row gets a fresh document, so a refusal shows as the document staying empty and a write can
// be read back under the same key.
TEST(SetSetting, KeyAndValueToDocumentOrRefusal)
{
    for (const SetCase& c : set_cases()) {
        page_doc::Document doc;
        const auto applied = apply_settings_action(SettingsAction::set_setting(c.key, c.value), doc);
        EXPECT_EQ(applied.has_value(), c.written) << c.key;
        // setting_accepts is declared as the same checks without the document, so it must agree
        // with apply_settings_action on every row.
        EXPECT_EQ(setting_accepts(c.key, c.value), c.written) << c.key;
        // A refused row must leave nothing behind: the error names the key and the document holds
        // zero entries.
        if (!c.written) {
            EXPECT_EQ(applied.error().display(), refusal + c.key);
            EXPECT_EQ(doc.size(), 0U) << c.key;
            continue;
        }
        // The value's variant chooses how to read it back: a bool with doc_bool, otherwise the
        // string with doc_string.
        if (const auto* flag = std::get_if<bool>(&c.value.value)) {
            EXPECT_EQ(page_doc::doc_bool(doc, c.key), *flag) << c.key;
        } else {
            EXPECT_EQ(page_doc::doc_string(doc, c.key), std::get<std::string>(c.value.value)) << c.key;
        }
    }
}

// A write is skipped only when the same scalar kind with the same value is already stored; another
// kind under the key (an integer, a Text object) counts as different and is replaced.
TEST(SetSetting, OnlyADifferentValueIsWritten)
{
    page_doc::Document doc;
    doc.put_bool("a11y.large_cursor", true);
    doc.put_str("appearance.theme", "Dark");
    doc.put_int("region.currency", 3);                     // another kind: replaced
    doc.put_text_object("region.date_format");              // a Text object: replaced by a string scalar
    // Committing first lets get_heads capture the state that the two unchanged writes below must
    // not move.
    doc.commit();
    const std::vector<page_doc::ChangeHash> heads = doc.get_heads();

    ASSERT_TRUE(apply_settings_action(bool_entry("a11y.large_cursor", true), doc));
    ASSERT_TRUE(apply_settings_action(string_pair("appearance.theme", "Dark"), doc));
    // Equal values add no pending operations and leave the heads as they were.
    EXPECT_EQ(doc.pending_ops(), 0U);
    EXPECT_EQ(doc.get_heads(), heads);

    ASSERT_TRUE(apply_settings_action(string_pair("region.currency", "EUR"), doc));
    ASSERT_TRUE(apply_settings_action(string_pair("region.date_format", "ISO (2023-03-15)"), doc));
    ASSERT_TRUE(apply_settings_action(bool_entry("a11y.large_cursor", false), doc));
    // Three operations: the integer and the Text object become string scalars, and the boolean
    // goes from true to false.
    EXPECT_EQ(doc.pending_ops(), 3U);
    EXPECT_EQ(page_doc::doc_string(doc, "region.currency"), "EUR");
    EXPECT_EQ(page_doc::doc_string(doc, "region.date_format"), "ISO (2023-03-15)");
    EXPECT_EQ(page_doc::doc_bool(doc, "a11y.large_cursor"), false);
}

// Renders a built action as "kind:payload", or the error's display text in angle brackets when
// building fails, so one string comparison covers both outcomes.
std::string encoded_text(const ActionSpec& spec, const ordered_json& args = ordered_json::object())
{
    const auto action = spec.build_json(args);
    return action ? action->kind + ":" + action->payload : "<" + action.error().display() + ">";
}

TEST(SetSetting, ProducingBuilders)
{
    // current is true, so the title offers turning it off and the payload carries Bool(false).
    const ActionSpec on = setting_action_spec("spell-checking", "text.check_spelling", true, "spell checking");
    EXPECT_EQ(on.title, "Turn off spell checking");
    EXPECT_EQ(encoded_text(on),
              R"(settings.action:{"SetSetting":{"key":"text.check_spelling","value":{"Bool":false}}})");
    const ActionSpec off = setting_action_spec("spell-checking", "text.check_spelling", false, "spell checking");
    EXPECT_EQ(off.title, "Turn on spell checking");
    // The argument {"value": false} leaves the payload as it is: the parameterless spec built with
    // current false still carries Bool(true).
    EXPECT_EQ(encoded_text(off, {{"value", false}}),
              R"(settings.action:{"SetSetting":{"key":"text.check_spelling","value":{"Bool":true}}})");
    EXPECT_EQ(on.effect_class, effect_setting);
    EXPECT_EQ(on.contract.tags, (std::vector<std::string>{"configuration", "system-setting"}));

    const ActionSpec toggle = setting_toggle_spec("high-contrast", "Set high contrast", "a11y.high_contrast");
    // The toggle spec has no operation kind; with no "value" argument its parser sends
    // Bool(false).
    EXPECT_FALSE(toggle.operation_kind.has_value());
    EXPECT_EQ(toggle.params.at(0).title, "Whether this setting is on");
    EXPECT_EQ(toggle.input->hint, "On or off");
    EXPECT_EQ(encoded_text(toggle),
              R"(settings.action:{"SetSetting":{"key":"a11y.high_contrast","value":{"Bool":false}}})");

    const ActionSpec choice =
        setting_choice_spec("theme", "Set theme", "appearance.theme", "Choose a theme", {"Dark", "Light"}, "Dark");
    EXPECT_EQ(choice.params.at(0).choices, (std::vector<std::string>{"Dark", "Light"}));
    // Without a "choice" argument the parser sends the fallback "Dark"; the next call sends the
    // given "Light".
    EXPECT_EQ(encoded_text(choice),
              R"(settings.action:{"SetSetting":{"key":"appearance.theme","value":{"Text":"Dark"}}})");
    EXPECT_EQ(encoded_text(choice, {{"choice", "Light"}}),
              R"(settings.action:{"SetSetting":{"key":"appearance.theme","value":{"Text":"Light"}}})");

    // The shortcut text parser sends the empty text when no chord is given; applying it is then refused.
    const ActionSpec shortcut =
        shortcut_text_spec("search", "Set Open search shortcut", hints::shortcut,
                           {ActionParam("choice", "Shortcut", vorn_actions::ParamType::Text)}, "shortcuts.search");
    // Unlike the three contract-carrying builders, shortcut_text_spec leaves the tags empty for
    // the caller to attach.
    EXPECT_TRUE(shortcut.contract.tags.empty());
    const auto empty = shortcut.build_json(ordered_json::object());
    EXPECT_EQ(empty->payload, R"({"SetSetting":{"key":"shortcuts.search","value":{"Text":""}}})");
    page_doc::Document doc;
    // The payload decodes to a decoded action, and its apply is refused for the empty text with
    // the table's sentence.
    EXPECT_EQ(decode_settings_action(empty->payload).value()->apply(doc).error().display(),
              refusal + "shortcuts.search");
}

TEST(SetSetting, RegisteredDecoder)
{
    vorn_actions::ActionDecoderRegistry registry;
    register_settings_action(registry);
    // A second registration replaces the decoder under the same name, so the registry still holds
    // one.
    register_settings_action(registry);
    EXPECT_EQ(registry.size(), 1U);

    const auto action = registry.decode("settings.action",
                                        R"({"SetSetting":{"key":"appearance.theme","value":{"Text":"Light \"2\""}}})");
    ASSERT_TRUE(action.has_value());
    // The debug text keeps the escaped quotes inside the Text value.
    EXPECT_EQ((*action)->debug_text(), R"(SetSetting { key: "appearance.theme", value: Text("Light \"2\"") })");
    EXPECT_FALSE((*action)->yes_no_query_a());
    EXPECT_TRUE((*action)->yes_no_query_b());
    // A decoded action stores its value the way the Appearance page takes it: "Light \"2\"" is no theme.
    test_support::ConfigHome home;
    page_doc::Document doc;
    // A decoded action stores before it applies (store_and_apply_settings_action); the store
    // refuses this name with its own sentence, so the document gets no theme.
    const auto refused = (*action)->apply(doc);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().display(), "\u201CLight \"2\"\u201D is not a theme name.");
    EXPECT_FALSE(page_doc::doc_string(doc, "appearance.theme"));
    const auto light =
        registry.decode("settings.action", R"({"SetSetting":{"key":"appearance.theme","value":{"Text":"Light"}}})");
    ASSERT_TRUE(light.has_value());
    // A theme the page takes is saved in the settings file under the private home and written to
    // the document.
    ASSERT_TRUE((*light)->apply(doc).has_value());
    EXPECT_EQ(page_doc::doc_string(doc, "appearance.theme"), "Light");
    EXPECT_NE(test_support::read_file(home.path() / "vorn" / "settings.json").find(R"("theme": "Light")"),
              std::string::npos);

    // A SetSetting without a value fails to decode: the error is PayloadDecoding, its subject is
    // the name used for decoding, and its display prefixes the reader's message.
    const auto broken = registry.decode("settings.action", R"({"SetSetting":{"key":"x"}})");
    ASSERT_FALSE(broken.has_value());
    EXPECT_EQ(broken.error().kind(), vorn_actions::ActionError::Kind::PayloadDecoding);
    EXPECT_EQ(broken.error().subject(), "settings.action");
    EXPECT_EQ(broken.error().display(), "could not decode the settings.action payload: " + broken.error().message());
}

// A page's setting change travels through the toolkit's action host; a refused change comes back to the page.
TEST(SetSetting, TypedDispatchThroughTheActionHost)
{
    // Logging goes to a null sink for the two dispatches and is reset to nullptr after them.
    vorn_log::set_sink(std::make_shared<spdlog::sinks::null_sink_mt>());
    page_doc::Document doc;
    vorn_ui::ActionHost host;
    const SettingsAction light = string_pair("appearance.theme", "Light");
    const auto context = vorn_ui::action_context_from_args(settings_app_id, settings_app_name, light);
    EXPECT_EQ(context.label, "Set setting");

    // A typed dispatch builds an Origin::Page action, which only writes the document and stores
    // nothing; the host keeps the encoded form as its last action.
    ASSERT_TRUE(host.dispatch_with_context(doc, "settings.action", light, context).has_value());
    EXPECT_EQ(page_doc::doc_string(doc, "appearance.theme"), "Light");
    EXPECT_EQ(host.last_action(), encode_setting_action(light));

    // An unknown key is refused with the table's sentence, and last_action still holds the earlier
    // encoded action afterwards.
    const auto refused =
        host.dispatch_with_context(doc, "settings.action", string_pair("appearance.colour", "Blue"), context);
    vorn_log::set_sink(nullptr);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().display(), refusal + "appearance.colour");
    EXPECT_EQ(host.last_action(), encode_setting_action(light));
}

}  // namespace
}  // namespace settings::actions
