/*
 * Tests the preference records' strict decoders against tables of stored JSON texts, checking
 * which decode to which record, which fail, and the exact error texts of some failures. The
 * lenient section reader decode_section is then checked: unlike the strict decoders, it drops bad
 * members one at a time. Further tests cover the encoders' field order and the enumerations'
 * labels and JSON names. Every case goes through the same path: json_text::parse the text, then
 * decode the resulting value.
 */
#include "prefs/records.hpp"
#include "prefs/sections.hpp"
#include "prefs/test_support.hpp"

#include "json_text/json_text.hpp"
#include "json_text/record.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace settings::prefs {
namespace {

// One stored form and what it decodes to (none: the record fails).
template <class R>
struct Case {
    // Raw JSON text of one case; it must parse, or the table stops at that case.
    const char* stored;
    // nullopt means decode must fail; otherwise the decoded record must equal this one by the
    // defaulted operator==, so every field is compared.
    std::optional<R> expected;
};

// ASSERT_* returns from this helper on failure, so a text that does not parse or an unexpected
// decode failure skips the remaining cases of that table.
template <class R>
void expect_decodes(const std::vector<Case<R>>& cases)
{
    // Each case is independent; only the ASSERT lines can stop the loop early.
    for (const auto& c : cases) {
        const auto value = json_text::parse(c.stored);
        ASSERT_TRUE(value) << c.stored;
        const auto decoded = json_text::decode<R>(*value);
        if (c.expected) {
            ASSERT_TRUE(decoded) << c.stored << ": " << decoded.error();
            EXPECT_EQ(*decoded, *c.expected) << c.stored;
        } else {
            EXPECT_FALSE(decoded) << c.stored << " should fail";
        }
    }
}

// Returns the decoder's error text, or "<decoded>" when decoding succeeds, so an unexpected
// success shows up as a string mismatch rather than a crash.
template <class R>
std::string error_of(const char* stored)
{
    // The parse result is dereferenced unchecked, so callers must pass valid JSON.
    auto decoded = json_text::decode<R>(*json_text::parse(stored));
    return decoded ? std::string("<decoded>") : decoded.error();
}

// Only auto_brightness and night_light are required. The table shows several rules: the unknown
// member "extra" is ignored, integer 2 is accepted for the double scale, and arrays of 2 to 4
// elements decode positionally. 3700.0 and -1 are rejected for the u32 temperature, and null is
// rejected for the non-optional scale. Member names are case-sensitive: "Auto_Brightness" counts
// as unknown, so the required member is reported missing.
TEST(PreferenceRecords, DisplayPrefsDecodeTable)
{
    expect_decodes<DisplayPrefs>({
        {R"({"auto_brightness": true, "night_light": false})", DisplayPrefs{.auto_brightness = true}},
        {R"({"scale": 1.25, "night_light": true, "auto_brightness": false, "extra": [1]})",
         DisplayPrefs{.night_light = true, .scale = 1.25}},
        {R"({"auto_brightness": true, "night_light": true, "night_light_temperature": 4500, "scale": 2})",
         DisplayPrefs{.auto_brightness = true, .night_light = true, .night_light_temperature = 4500, .scale = 2.0}},
        {R"([true, false])", DisplayPrefs{.auto_brightness = true}},
        {R"([true, true, 3000, 1.5])",
         DisplayPrefs{.auto_brightness = true, .night_light = true, .night_light_temperature = 3000, .scale = 1.5}},
        {R"({"night_light": false})", std::nullopt},
        {R"({"auto_brightness": true, "night_light": false, "night_light_temperature": 3700.0})", std::nullopt},
        {R"({"auto_brightness": true, "night_light": false, "night_light_temperature": -1})", std::nullopt},
        {R"({"auto_brightness": true, "night_light": false, "scale": null})", std::nullopt},
        {R"({"Auto_Brightness": true, "night_light": false})", std::nullopt},
        {R"([true])", std::nullopt},
        {R"([true, false, 3700, 1.0, 5])", std::nullopt},
        {R"({})", std::nullopt},
        {R"("display")", std::nullopt},
    });
    EXPECT_EQ(error_of<DisplayPrefs>(R"({"night_light": false})"), "missing field `auto_brightness`");
    // The count 4 is the record's full field count, even though two elements already suffice.
    EXPECT_EQ(error_of<DisplayPrefs>("[true]"), "invalid length 1, expected struct DisplayPrefs with 4 elements");
    // Too long an array fails with a different message from too short a one.
    EXPECT_EQ(error_of<DisplayPrefs>("[true, true, 1, 1.0, 1]"), "invalid length 5, expected fewer elements in array");
    EXPECT_EQ(
        error_of<DisplayPrefs>(R"({"auto_brightness": true, "night_light": false, "night_light_temperature": 3700.0})"),
        "invalid type: floating point `3700.0`, expected u32");
    EXPECT_EQ(error_of<DisplayPrefs>("7"), "invalid type: integer `7`, expected struct DisplayPrefs");
}

// Optional device names accept null; integer 1 is accepted for the float balance, and 0.7 is
// stored as 0.7f, which the expected record also uses.
TEST(PreferenceRecords, AudioPrefsDecodeTable)
{
    expect_decodes<AudioPrefs>({
        {R"({"event_sounds": false, "chat_join": true, "chat_leave": false})",
         AudioPrefs{.event_sounds = false, .chat_leave = false}},
        {R"({"event_sounds": true, "chat_join": true, "chat_leave": true, "output_device": "hdmi", "input_device": null,
             "balance": 0.7, "mono_output": true})",
         AudioPrefs{.output_device = "hdmi", .balance = 0.7f, .mono_output = true}},
        {R"({"event_sounds": true, "chat_join": true, "chat_leave": true, "balance": 1})", AudioPrefs{.balance = 1.0f}},
        {R"({"event_sounds": true, "chat_join": true})", std::nullopt},
        {R"({"event_sounds": true, "chat_join": true, "chat_leave": true, "output_device": 5})", std::nullopt},
        {R"([true, true])", std::nullopt},
    });
    // A 32-bit balance is written back widened.
    EXPECT_EQ(json_text::compact(Json(AudioPrefs{.balance = 0.7f})["balance"]), "0.699999988079071");
}

// Actions are read by lower-case name, or as an object holding that name with a null value.
// "Lock", {"lock": 1} and an integer all fail. A five-element array fails because blank_minutes is
// the sixth field and required; adding 7 in sixth place decodes.
TEST(PreferenceRecords, PowerPrefsDecodeTable)
{
    expect_decodes<PowerPrefs>({
        {R"({"auto_suspend": false, "blank_minutes": 5})", PowerPrefs{.auto_suspend = false, .blank_minutes = 5}},
        {R"({"auto_suspend": true, "blank_minutes": 10, "lid_close_action": "lock"})",
         PowerPrefs{.lid_close_action = PowerAction::Lock}},
        {R"({"auto_suspend": true, "blank_minutes": 10, "lid_close_action": {"lock": null},
             "critical_action": "ignore"})",
         PowerPrefs{.lid_close_action = PowerAction::Lock, .critical_action = PowerAction::Ignore}},
        {R"({"auto_suspend": true, "blank_minutes": 10, "lid_close_action": "Lock"})", std::nullopt},
        {R"({"auto_suspend": true, "blank_minutes": 10, "lid_close_action": {"lock": 1}})", std::nullopt},
        {R"({"auto_suspend": true, "blank_minutes": 10, "lid_close_action": 1})", std::nullopt},
        {R"({"auto_suspend": true})", std::nullopt},
        {R"([true, 15, 10, 15, 30])", std::nullopt},
        {R"([true, 15, 10, 15, 30, 7])", PowerPrefs{.blank_minutes = 7}},
    });
    // An unknown action name fails the whole record and the error lists the accepted names.
    EXPECT_EQ(error_of<PowerPrefs>(R"({"auto_suspend": true, "blank_minutes": 10, "power_key_action": "reboot"})"),
              "unknown variant `reboot`, expected one of `suspend`, `lock`, `ignore`");
    // 12 is the full field count of PowerPrefs.
    EXPECT_EQ(error_of<PowerPrefs>("[true]"), "invalid length 1, expected struct PowerPrefs with 12 elements");
}

// auto_update is stored under "auto"; since all three members are required, omitting last_checked
// fails.
TEST(PreferenceRecords, UpdateAndAppearancePrefsDecodeTable)
{
    expect_decodes<UpdatePrefs>({
        {R"({"auto": false, "channel": "Beta", "last_checked": "Today"})",
         UpdatePrefs{.auto_update = false, .channel = "Beta", .last_checked = "Today"}},
        {R"({"auto": true, "channel": "Stable"})", std::nullopt},
        {R"({})", std::nullopt},
    });
    // text_scale is required while ui_scale is not. ui_scale 0 and text_scale 9.5 are well-formed
    // numbers that fail the range check.
    expect_decodes<AppearancePrefs>({
        {R"({"theme": "Light", "high_contrast": true, "reduce_motion": false, "text_scale": 1.25})",
         AppearancePrefs{.theme = "Light", .high_contrast = true, .text_scale = 1.25}},
        {R"({"theme": "Dark", "high_contrast": false, "reduce_motion": false, "text_scale": 1, "ui_scale": 1.5})",
         AppearancePrefs{.ui_scale = 1.5}},
        {R"({"theme": "Dark", "high_contrast": false, "reduce_motion": false, "ui_scale": 1.5})", std::nullopt},
        {R"({"theme": "Dark", "high_contrast": false, "reduce_motion": false, "text_scale": 1, "ui_scale": 0})",
         std::nullopt},
        {R"({"theme": "Dark", "high_contrast": false, "reduce_motion": false, "text_scale": 9.5})", std::nullopt},
        {R"({})", std::nullopt},
    });
    // A two-element array is too short because the first four fields are required.
    EXPECT_EQ(error_of<AppearancePrefs>(R"(["Dark", false])"),
              "invalid length 2, expected struct AppearancePrefs with 5 elements");
}

// An empty object gives the defaults. An explicit null for touchpad_natural_scroll gives nullopt
// rather than its default true, so null and a missing member decode differently.
TEST(PreferenceRecords, InputPrefsDecodeTable)
{
    expect_decodes<InputPrefs>({
        {R"({})", InputPrefs{}},
        {R"({"keyboard_layouts": ["de", "us"], "keyboard_layout": "de", "compose_key": "ralt",
             "key_repeat_delay_ms": 400, "touchpad_natural_scroll": null, "accel_profile": "flat"})",
         InputPrefs{.touchpad_natural_scroll = std::nullopt,
                    .key_repeat_delay_ms = 400,
                    .keyboard_layout = "de",
                    .accel_profile = "flat",
                    .compose_key = "ralt",
                    .keyboard_layouts = {"de", "us"}}},
        {R"({"pointer_speed": 1})", InputPrefs{.pointer_speed = 1.0}},
        {R"({"keyboard_layouts": "us"})", std::nullopt},
        {R"({"key_repeat_rate_hz": -3})", std::nullopt},
    });
}

// The per_app object holds "b" twice; the expected record keeps only the later rule, {"sounds":
// true}, so the earlier rule's priority is lost rather than merged. A negative muted_until is
// accepted.
TEST(PreferenceRecords, NotificationPrefsDecodeTable)
{
    using config_sections::notification_policy::AppNotificationRule;
    using config_sections::notification_policy::FocusSchedule;
    expect_decodes<NotificationPrefs>({
        {R"({})", NotificationPrefs{}},
        {R"({"do_not_disturb": true, "focus": {"enabled": true}})",
         NotificationPrefs{.do_not_disturb = true, .focus = FocusSchedule{.enabled = true}}},
        {R"({"per_app": {"b": {"priority": true}, "a": {"muted_until": -5, "banners": false}, "b": {"sounds": true}}})",
         NotificationPrefs{.per_app = {{"a", AppNotificationRule{.banners = false, .muted_until = -5}},
                                       {"b", AppNotificationRule{.sounds = true}}}}},
        {R"({"focus": {"start_minute": 70000}})", std::nullopt},
        {R"({"per_app": {"a": {"priority": "yes"}}})", std::nullopt},
        {R"({"per_app": []})", std::nullopt},
    });
}

// 256 overflows the u8 magnifier_zoom and 65536 the u16 screen_reader_rate. Accessibility
// enumerations use snake_case names, so "Grayscale" fails.
TEST(PreferenceRecords, AccessibilityPrefsAndLocaleDecodeTable)
{
    expect_decodes<AccessibilityPrefs>({
        {R"({})", AccessibilityPrefs{}},
        {R"({"color_filter": "grayscale_inverted", "magnifier_zoom": 4, "switch_key_pair": "digits12",
             "screen_reader_voice": "english_gb", "switch_scan_ms": 800})",
         AccessibilityPrefs{.color_filter = ColorFilter::GrayscaleInverted,
                            .magnifier_zoom = 4,
                            .switch_key_pair = SwitchKeyPair::Digits12,
                            .switch_scan_ms = 800,
                            .screen_reader_voice = ScreenReaderVoice::EnglishGb}},
        {R"({"magnifier_zoom": 256})", std::nullopt},
        {R"({"screen_reader_rate": 65536})", std::nullopt},
        {R"({"color_filter": "Grayscale"})", std::nullopt},
    });
    // Locale enumerations use capitalised names, so "metric" fails. "Tuesday" fails because
    // Weekday holds only three values (see the label test below).
    expect_decodes<Locale>({
        {R"({})", Locale{}},
        {R"({"currency": "JPY", "date_format": "Long", "time_format": "H12", "measurement": "Imperial",
             "number_style": "DecimalComma", "first_day_of_week": "Saturday"})",
         Locale{Currency::JPY, DateFormat::Long, HourCycle::H12, Measurement::Imperial, NumberStyle::DecimalComma,
                Weekday::Saturday}},
        {R"({"first_day_of_week": "Tuesday"})", std::nullopt},
        {R"({"measurement": "metric"})", std::nullopt},
    });
}

// A section of the settings file is read member by member: a bad member alone falls back to its default.
TEST(PreferenceRecords, ASectionMemberThatDoesNotReadFallsBackAlone)
{
    // Dereferences the parse result unchecked; every text below must be valid JSON.
    const auto section = [](const char* text) { return *json_text::parse(text); };
    // 18446744073709551616 is 2^64, beyond u32, so only night_light_temperature falls back to 3700
    // while both flags are kept.
    EXPECT_EQ(
        decode_section<DisplayPrefs>(section(
            R"({"auto_brightness": true, "night_light": true, "night_light_temperature": 18446744073709551616})")),
        (DisplayPrefs{.auto_brightness = true, .night_light = true}));
    // Each value fails for ui_scale alone: four by range, "big" and null by type. Each time the
    // other members, including the non-default theme, survive.
    for (const char* scale : {"1e308", "0", "-1", "0.1", "\"big\"", "null"}) {
        const std::string text = std::string(R"({"theme": "Nord", "high_contrast": true, "reduce_motion": false,
            "text_scale": 1.15, "ui_scale": )") +
                                 scale + "}";
        EXPECT_EQ(decode_section<AppearancePrefs>(section(text.c_str())),
                  (AppearancePrefs{.theme = "Nord", .high_contrast = true, .text_scale = 1.15}))
            << scale;
    }
    // The color_filter name "protanopia" and the cursor_size -4 both fail. They fall back to None
    // and 24 while sticky_keys is kept.
    EXPECT_EQ(decode_section<AccessibilityPrefs>(
                  section(R"({"color_filter": "protanopia", "sticky_keys": true, "cursor_size": -4})")),
              (AccessibilityPrefs{.sticky_keys = true}));
    // A missing member falls back alone too, required or not.
    EXPECT_EQ(decode_section<AppearancePrefs>(section(R"({"high_contrast": true, "reduce_motion": true,
        "text_scale": 1.15})")),
              (AppearancePrefs{.high_contrast = true, .reduce_motion = true, .text_scale = 1.15}));
    // The strict decoder rejects this text; the section reader gives auto_brightness its default
    // false instead.
    EXPECT_EQ(decode_section<DisplayPrefs>(section(R"({"night_light": true})")), (DisplayPrefs{.night_light = true}));
    // A nested record and the applications' rules keep what reads of them, rule by rule.
    const auto notifications = decode_section<NotificationPrefs>(section(R"({"do_not_disturb": true,
        "focus": {"enabled": true, "start_minute": 70000},
        "per_app": {"org.a": {"priority": true}, "org.b": {"sounds": "loud", "badges": false}, "org.c": 3}})"));
    // decode_section still yields an empty result for a non-object, so check before dereferencing.
    ASSERT_TRUE(notifications);
    EXPECT_TRUE(notifications->do_not_disturb);
    // The nested schedule is read member by member too: enabled is kept while start_minute 70000
    // takes its default.
    EXPECT_EQ(notifications->focus, (FocusSchedule{.enabled = true}));
    // Within a rule, a bad member drops alone: org.b loses "loud" but keeps badges. org.c, which
    // is not an object, is dropped entirely.
    EXPECT_EQ(notifications->per_app, (AppRules{{"org.a", AppNotificationRule{.priority = true}},
                                                {"org.b", AppNotificationRule{.badges = false}}}));
    // Still whole: no object.
    EXPECT_FALSE(decode_section<AppearancePrefs>(section(R"("Nord")")));
    // The positional form stays strict.
    EXPECT_FALSE(decode_section<DisplayPrefs>(section(R"([true, false, -1])")));
}

// Encoders write every field in declaration order, with no spaces in compact form. Absent optional
// values appear as null, never omitted.
TEST(PreferenceRecords, ConfigSectionRecordsWriteEveryFieldInOrder)
{
    using config_sections::notification_policy::AppNotificationRule;
    using config_sections::notification_policy::FocusSchedule;
    // priority_contacts is written as false rather than null, so it is a plain bool, unlike the
    // surrounding optionals.
    EXPECT_EQ(json_text::compact(Json(AppNotificationRule{.priority = true})),
              R"({"banners":null,"sounds":null,"badges":null,"previews":null,"lock_screen":null,)"
              R"("cross_device":null,"priority":true,"priority_contacts":false,"muted_until":null})");
    EXPECT_EQ(json_text::compact(Json(FocusSchedule{})),
              R"({"enabled":false,"start_minute":1320,"end_minute":420,"weekdays":0,"allow_priority":true})");
    // Locale names match the capitalised spellings its decoder accepts.
    EXPECT_EQ(json_text::compact(Json(Locale{})),
              R"({"currency":"USD","date_format":"ISO","time_format":"H24","measurement":"Metric",)"
              R"("number_style":"DecimalPoint","first_day_of_week":"Monday"})");
}

// label gives display text and json_name gives stored names. from_label and from_json_name match
// exactly: "grayscale" is neither a label nor accepted here.
TEST(PreferenceRecords, EnumerationLabelsAndNames)
{
    EXPECT_EQ(label(ColorFilter::None), "Off");
    EXPECT_EQ(label(ColorFilter::GrayscaleInverted), "Grayscale + inverted");
    EXPECT_EQ(from_label<ColorFilter>("Grayscale + inverted"), ColorFilter::GrayscaleInverted);
    EXPECT_EQ(from_label<ColorFilter>("Off"), ColorFilter::None);
    EXPECT_EQ(from_label<ColorFilter>("grayscale"), std::nullopt);
    EXPECT_EQ(label(DateFormat::EU), "European (15/03/2023)");
    EXPECT_EQ(label(PowerAction::Ignore), "Do nothing");
    EXPECT_EQ(label(Measurement::Imperial), "Imperial (°F, mi, lb)");
    EXPECT_EQ(label(Currency::CHF), "CHF");
    EXPECT_EQ(json_name(ScreenReaderVoice::EnglishUs), "english_us");
    EXPECT_EQ(from_json_name<SwitchKeyPair>("f9_f10"), SwitchKeyPair::F9F10);
    // all_values returns the enumeration's values in order; Weekday has three, the last being
    // Saturday.
    const auto weekdays = all_values<Weekday>();
    ASSERT_EQ(weekdays.size(), 3u);
    EXPECT_EQ(label(weekdays[2]), "Saturday");
}

}  // namespace
}  // namespace settings::prefs
