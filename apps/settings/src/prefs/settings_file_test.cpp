#include "prefs/locale.hpp"
#include "prefs/settings_file.hpp"
#include "prefs/test_support.hpp"

#include "cmd_runner/cmd_runner.hpp"
#include "config_sections/config_sections.hpp"
#include "json_text/json_text.hpp"
#include "vorn_log/log.hpp"
#include "test_buses/environment.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <functional>
#include <limits>
#include <regex>

#include <sys/stat.h>
#include <unistd.h>

namespace settings::prefs {
namespace {

using testing::ConfigHome;
using testing::read_file;
using testing::testdata;
using testing::write_file;

std::vector<std::string> member_names(const std::string& text)
{
    std::vector<std::string> names;
    const Json root = Json::parse(text);
    for (const auto& [key, value] : root.items()) {
        names.push_back(key);
    }
    return names;
}

TEST(SettingsFile, FreshFileIsTheGoldenText)
{
    const std::string golden = testdata("fresh_settings.json");
    EXPECT_EQ(write_settings_json(SettingsFile{}, ""), golden);

    ConfigHome home;
    const auto saved = save_settings_file(load_settings_file());
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(*saved, home.settings_file());
    EXPECT_EQ(read_file(home.settings_file()), golden);
    EXPECT_EQ(load_settings_file(), SettingsFile{});
}

TEST(SettingsFile, MergeKeepsForeignMembersAndWritesOnlyChangedFields)
{
    const std::string before = testdata("merge_before.json");
    SettingsFile file = parse_settings_file(before);
    EXPECT_FALSE(file.audio.event_sounds);
    EXPECT_EQ(file.display, DisplayPrefs{.night_light = true});  // the missing required member alone takes its default
    file.appearance.theme = "Dark";

    // Unchanged sections, fields and foreign members keep their text exactly (layout, escapes and numbers as written:
    // "1E2", "1.50"); only the changed field of "appearance" is written; the missing sections are written whole;
    // version becomes 1 in place.
    EXPECT_EQ(write_settings_json(file, before), testdata("merge_after_changed.json"));

    // A record that was not loaded writes every field of every section: members the records do not know keep their
    // places, and so do the fields that were there (new ones follow); the 32-bit balance is widened.
    file = parse_settings_file(before);
    file.loaded.reset();
    EXPECT_EQ(write_settings_json(file, before), testdata("merge_after_unloaded.json"));
}

TEST(SettingsFile, TwoWritersChangingDifferentAppearanceFieldsBothSurvive)
{
    ConfigHome home;
    ASSERT_TRUE(save_settings_file(load_settings_file()));
    SettingsFile theme_writer = load_settings_file();
    SettingsFile scale_writer = load_settings_file();
    theme_writer.appearance.theme = "Light";
    scale_writer.appearance.text_scale = 1.5;
    ASSERT_TRUE(save_settings_file(theme_writer));
    ASSERT_TRUE(save_settings_file(scale_writer));
    const SettingsFile now = load_settings_file();
    EXPECT_EQ(now.appearance.theme, "Light");
    EXPECT_EQ(now.appearance.text_scale, 1.5);
}

// Two windows (or a window and a script) saving different fields of one section: neither reverts the other's, also
// when each holds values the other has changed since.
TEST(SettingsFile, SavesOfDifferentFieldsOfOneSectionKeepEachOther)
{
    ConfigHome home;
    SettingsFile start;
    start.appearance.reduce_motion = true;
    ASSERT_TRUE(save_settings_file(start));
    const AppearancePrefs a_shown = load_settings_file().appearance;  // window A
    const AppearancePrefs b_shown = load_settings_file().appearance;  // window B, opened at the same time

    AppearancePrefs b_wanted = b_shown;
    b_wanted.reduce_motion = false;
    ASSERT_TRUE(save_section_changes(b_shown, b_wanted));
    AppearancePrefs a_wanted = a_shown;
    a_wanted.high_contrast = true;
    ASSERT_TRUE(save_section_changes(a_shown, a_wanted));
    EXPECT_FALSE(load_settings_file().appearance.reduce_motion);
    EXPECT_TRUE(load_settings_file().appearance.high_contrast);

    // A script rewrites a field while a page shows its old value; the page's next change keeps the script's.
    const AccessibilityPrefs page = load_settings_file().accessibility;
    std::string text = read_file(home.settings_file());
    text.replace(text.find("\"sticky_keys\": false"), 20, "\"sticky_keys\": true");
    write_file(home.settings_file(), text);
    AccessibilityPrefs changed = page;
    changed.large_cursor = true;
    ASSERT_TRUE(save_section_changes(page, changed));
    EXPECT_TRUE(load_settings_file().accessibility.sticky_keys);
    EXPECT_TRUE(load_settings_file().accessibility.large_cursor);

    // Nothing changed: nothing is written.
    const auto written = std::filesystem::last_write_time(home.settings_file());
    ASSERT_TRUE(save_section_changes(changed, changed));
    EXPECT_EQ(std::filesystem::last_write_time(home.settings_file()), written);
}

// A rule of one application, or a field beside 100,000 rules, is written alone: the other rules keep their text.
TEST(SettingsFile, ANotificationChangeWritesOnlyWhatItChanged)
{
    ConfigHome home;
    SettingsFile many;
    for (int i = 0; i < 300; ++i) {
        many.notifications.per_app[fmt::format("org.example.App{:03}", i)].sounds = i % 2 == 0;
    }
    ASSERT_TRUE(save_settings_file(many));
    const NotificationPrefs shown = load_settings_file().notifications;
    // Another writer mutes an application meanwhile, and gives rules to two the page has none of.
    NotificationPrefs other = shown;
    other.per_app["org.example.App007"].muted_until = 1'900'000'000;
    other.per_app["org.new.App"].sounds = false;
    other.per_app["org.listed.App"].muted_until = 1'900'000'000;
    ASSERT_TRUE(save_section_changes(shown, other));
    const std::string before = read_file(home.settings_file());

    NotificationPrefs wanted = shown;
    wanted.do_not_disturb = true;
    wanted.per_app["org.example.App100"].banners = false;
    wanted.per_app["org.new.App"].priority = true;  // written into the other writer's rule
    wanted.per_app["org.listed.App"];  // a rule that sets nothing: added only where there is none
    wanted.per_app["org.other.App"];
    ASSERT_TRUE(save_section_changes(shown, wanted));
    const NotificationPrefs now = load_settings_file().notifications;
    EXPECT_TRUE(now.do_not_disturb);
    EXPECT_EQ(now.per_app.at("org.example.App007").muted_until, 1'900'000'000);
    EXPECT_EQ(now.per_app.at("org.example.App100").banners, false);
    EXPECT_TRUE(now.per_app.at("org.new.App").priority);
    EXPECT_EQ(now.per_app.at("org.new.App").sounds, false);
    EXPECT_EQ(now.per_app.at("org.listed.App").muted_until, 1'900'000'000);
    EXPECT_EQ(now.per_app.at("org.other.App"), AppNotificationRule{});
    EXPECT_EQ(now.per_app.size(), 303u);
    // Every other rule keeps its text.
    const std::string after = read_file(home.settings_file());
    const auto rules_from = [](const std::string& text, std::string_view id) {
        const std::size_t at = text.find(fmt::format("\"{}\": {{", id));
        return text.substr(at, text.find('}', at) - at);
    };
    for (const std::string_view id : {"org.example.App000", "org.example.App099", "org.example.App101"}) {
        EXPECT_EQ(rules_from(before, id), rules_from(after, id));
    }
}

TEST(SettingsFile, MembersMissingFromTheFileAreAppendedInSectionOrder)
{
    const std::string after = write_settings_json(SettingsFile{}, R"({"locale": {"currency": "EUR"}, "power": []})");
    EXPECT_EQ(member_names(after),
              (std::vector<std::string>{"locale", "power", "version", "audio", "display", "input", "updates",
                                        "appearance", "notifications", "accessibility"}));
    EXPECT_EQ(Json::parse(after)["locale"], Json::parse(R"({"currency": "EUR"})"));
}

TEST(SettingsFile, TextsThatAreNotAnObjectLoadAsDefaults)
{
    for (const char* text : {"", "[]", "null", "{} {}", "{\"audio\": ", "\"settings\"", "\xff\xfe{}"}) {
        EXPECT_EQ(parse_settings_file(text), SettingsFile{}) << text;
        EXPECT_EQ(member_names(write_settings_json(SettingsFile{}, text)).size(), 9u) << text;
    }
}

// A settings file that exists and cannot be read gives the defaults with why (the record's read_error, and the section
// readers' error), never as if they were the user's values: larger than the store reads (whose first bytes say high
// contrast is on), something that is not a file in its place, a file the user may not read (not as root, who reads
// it). The sentence the pages say names the reason. A missing file, and a text that is no JSON object, give the
// defaults with nothing to say. Reading leaves the file as it is.
TEST(SettingsFile, AFileThatCannotBeReadGivesTheDefaultsWithWhy)
{
    struct Case {
        std::string_view name;
        std::function<void(const std::filesystem::path&)> make;
        std::string_view reason;  // in the error; empty: nothing to say
    };
    const auto too_large = [](const std::filesystem::path& file) {
        write_file(file, R"({"appearance": {"theme": "Nord", "high_contrast": true, "reduce_motion": false,
            "text_scale": 1.0}, "locale": {"currency": "EUR"}})");
        std::filesystem::resize_file(file, config_sections::max_file_size + 1);
    };
    const Case cases[] = {
        {"larger than the store reads", too_large, "larger than"},
        {"a directory", [](const std::filesystem::path& file) { std::filesystem::create_directories(file); },
         "not a regular file"},
        {"a FIFO", [](const std::filesystem::path& file) { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); },
         "not a regular file"},
        {"not readable",
         [](const std::filesystem::path& file) {
             write_file(file, R"({"appearance": {"theme": "Nord", "high_contrast": true}})");
             std::filesystem::permissions(file, std::filesystem::perms::none);
         },
         "Permission denied"},
        {"missing", [](const std::filesystem::path&) {}, ""},
        {"no JSON object", [](const std::filesystem::path& file) { write_file(file, "{\"appearance\": [}"); }, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.name == "not readable" && ::geteuid() == 0) {
            continue;  // root reads a file of mode 000
        }
        ConfigHome home;
        const auto file = home.settings_file();
        // A reading of a file that could be read first: the shared record read again is not taken for it.
        write_file(file, R"({"appearance": {"theme": "Nord", "high_contrast": true}})");
        ASSERT_TRUE(load_settings_file().appearance.high_contrast);
        std::filesystem::remove(file);
        c.make(file);
        const auto before = config_sections::look_at(file);

        const SettingsFile shared = load_settings_file();
        const SettingsFile read_alone = load_settings_file(file);
        std::string locale_error;
        const Locale locale = load_locale(&locale_error);
        const std::string* const errors[] = {&shared.read_error, &read_alone.read_error, &locale_error};
        for (const std::string* error : errors) {
            if (c.reason.empty()) {
                EXPECT_EQ(*error, "");
            } else {
                EXPECT_NE(error->find(c.reason), std::string::npos) << *error;
            }
        }
        EXPECT_EQ(shared, SettingsFile{});
        EXPECT_EQ(read_alone, SettingsFile{});
        EXPECT_EQ(locale, Locale{});
        const auto notice = unreadable_settings_notice(shared.read_error);
        if (c.reason.empty()) {
            EXPECT_FALSE(notice);
        } else {
            ASSERT_TRUE(notice);
            EXPECT_EQ(*notice, "The settings file could not be read: " + cmd_runner::error_line(shared.read_error));
        }
        EXPECT_EQ(config_sections::look_at(file), before) << "the file is left as it is";
        std::error_code ec;
        std::filesystem::permissions(file, std::filesystem::perms::owner_all, ec);
    }
}

TEST(SettingsFile, OneBrokenFieldFallsBackAlone)
{
    const auto file = parse_settings_file(R"({
        "display": {"auto_brightness": true, "night_light": "on"},
        "power": {"auto_suspend": false, "blank_minutes": 3},
        "accessibility": {"magnifier_zoom": 300, "slow_keys": true},
        "updates": {"auto": false, "channel": "Beta", "last_checked": "Yesterday"},
        "Audio": {"event_sounds": false, "chat_join": false, "chat_leave": false}})");
    EXPECT_EQ(file.display, DisplayPrefs{.auto_brightness = true});
    EXPECT_EQ(file.accessibility, AccessibilityPrefs{.slow_keys = true});
    EXPECT_EQ(file.audio, AudioPrefs{});  // member names are case-sensitive
    EXPECT_EQ(file.power, (PowerPrefs{.auto_suspend = false, .blank_minutes = 3}));
    EXPECT_EQ(file.updates.channel, "Beta");
}

TEST(SettingsFile, LegacyInputForms)
{
    struct Case {
        const char* input;
        bool natural;
        bool touchpad;
        bool mouse;
        std::string active;
        std::vector<std::string> layouts;
    };
    const Case cases[] = {
        {R"({"natural_scroll": true})", true, true, true, "us", {"us"}},
        {R"({"natural_scroll": true, "mouse_natural_scroll": false})", true, true, false, "us", {"us"}},
        {R"({"natural_scroll": false, "touchpad_natural_scroll": null})", false, false, false, "us", {"us"}},
        {R"({"touchpad_natural_scroll": false})", false, false, false, "us", {"us"}},
        {R"({})", false, true, false, "us", {"us"}},
        // Before the list of layouts only the active one was stored.
        {R"({"keyboard_layout": "de"})", false, true, false, "de", {"de"}},
        {R"({"keyboard_layout": "de", "layouts": ["fr"]})", false, true, false, "de", {"us", "de"}},
        {R"({"keyboard_layout": "fr", "keyboard_layouts": ["us", "fr", "us", "bad id", "de"]})",
         false,
         true,
         false,
         "fr",
         {"us", "fr", "de"}},
        {R"({"keyboard_layout": "", "keyboard_layouts": ["de:neo", "ch"]})",
         false,
         true,
         false,
         "de:neo",
         {"de:neo", "ch"}},
        {R"({"keyboard_layout": "se", "keyboard_layouts": ["us", "de", "fr", "es", "it"]})",
         false,
         true,
         false,
         "se",
         {"us", "de", "fr", "se"}},
    };
    for (const auto& c : cases) {
        const auto file = parse_settings_file(std::string(R"({"input": )") + c.input + "}");
        EXPECT_EQ(file.input.natural_scroll, c.natural) << c.input;
        EXPECT_EQ(file.input.touchpad_natural_scroll, c.touchpad) << c.input;
        EXPECT_EQ(file.input.mouse_natural_scroll, c.mouse) << c.input;
        EXPECT_EQ(file.input.keyboard_layout, c.active) << c.input;
        EXPECT_EQ(file.input.keyboard_layouts, c.layouts) << c.input;
    }
    // An "input" member that is not an object gives the defaults.
    EXPECT_EQ(parse_settings_file(R"({"input": [true]})").input, InputPrefs{});
}

TEST(SettingsFile, AnotherWritersSectionSurvivesASave)
{
    ConfigHome home;
    SettingsFile page = load_settings_file();  // loaded before the other writer saved

    SettingsFile runner = load_settings_file();
    runner.input.left_handed = true;
    runner.power.lock_minutes = 1;
    ASSERT_TRUE(save_settings_file(runner));

    page.display.night_light = true;
    ASSERT_TRUE(save_settings_file(page));

    const auto now = load_settings_file();
    EXPECT_TRUE(now.display.night_light);
    EXPECT_TRUE(now.input.left_handed);
    EXPECT_EQ(now.power.lock_minutes, 1u);
}

// Another writer removes a section a page shows (as a reset to defaults does), or puts in its place what reads as
// the defaults or the section's positional form; the page's next change writes the section as the file reads it with
// only the fields the page changed, every field in its stored form: nothing the page only showed comes back, nested
// values and rules included, and no other section is written.
TEST(SettingsFile, ASectionAnotherWriterRemovedGetsBackOnlyTheFieldsAPageChanged)
{
    struct Case {
        std::string_view what;
        std::string_view section;
        std::string shown;  // the section when the page read it
        std::string in_its_place;  // what the other writer left in its place; empty: nothing
        std::function<void(SettingsFile&)> change;
        Json written;  // the section once the page's change is saved
    };
    const Case cases[] = {
        {"audio removed", "audio", R"({"event_sounds": false, "balance": 0.25, "mono_output": true})", "",
         [](SettingsFile& f) { f.audio.chat_join = false; }, Json(AudioPrefs{.chat_join = false})},
        {"display replaced by null", "display", R"({"night_light": true, "night_light_temperature": 4500})", "null",
         [](SettingsFile& f) { f.display.scale = 1.5; }, Json(DisplayPrefs{.scale = 1.5})},
        {"display replaced by its positional form", "display", R"({"night_light": true})", "[true, false, 5000, 1.25]",
         [](SettingsFile& f) { f.display.night_light_temperature = 4000; },
         Json(DisplayPrefs{.auto_brightness = true, .night_light_temperature = 4000, .scale = 1.25})},
        {"input removed", "input",
         R"({"left_handed": true, "keyboard_layout": "de", "keyboard_layouts": ["us", "de"]})", "",
         [](SettingsFile& f) { f.input.tap_to_click = false; }, Json(InputPrefs{.tap_to_click = false})},
        {"power removed", "power", R"({"auto_suspend": false, "lock_minutes": 1, "lid_close_action": "ignore"})", "",
         [](SettingsFile& f) { f.power.blank_minutes = 20; }, Json(PowerPrefs{.blank_minutes = 20})},
        {"updates replaced by a string", "updates", R"({"auto": false, "channel": "Beta", "last_checked": "Never"})",
         R"("Stable")", [](SettingsFile& f) { f.updates.last_checked = "2024-05-01"; },
         Json(UpdatePrefs{.last_checked = "2024-05-01"})},
        {"appearance removed", "appearance",
         R"({"theme": "Light", "high_contrast": true, "reduce_motion": false, "text_scale": 1.25})", "",
         [](SettingsFile& f) { f.appearance.reduce_motion = true; }, Json(AppearancePrefs{.reduce_motion = true})},
        {"notifications removed", "notifications",
         R"({"show_banners": false, "focus": {"enabled": true, "start_minute": 1200},
             "per_app": {"org.example.Mail": {"banners": false}}})",
         "",
         [](SettingsFile& f) {
             f.notifications.focus.weekdays = 31;
             f.notifications.per_app["org.example.Mail"].sounds = false;
         },
         Json(NotificationPrefs{.focus = FocusSchedule{.weekdays = 31},
                                .per_app = AppRules{{"org.example.Mail", AppNotificationRule{.sounds = false}}}})},
        {"accessibility removed", "accessibility", R"({"sticky_keys": true, "cursor_size": 48})", "",
         [](SettingsFile& f) { f.accessibility.large_cursor = true; }, Json(AccessibilityPrefs{.large_cursor = true})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ConfigHome home;
        const auto file_with = [&](std::string_view section) {
            return section.empty() ? std::string(R"({"version": 1, "launcher": 1})")
                                   : fmt::format(R"({{"version": 1, "{}": {}, "launcher": 1}})", c.section, section);
        };
        write_file(home.settings_file(), file_with(c.shown));
        const SettingsFile page = load_settings_file();
        write_file(home.settings_file(), file_with(c.in_its_place));

        SettingsFile wanted = page;
        c.change(wanted);
        SettingsChanges changes;
        changes.section(page.audio, wanted.audio)
            .section(page.display, wanted.display)
            .section(page.input, wanted.input)
            .section(page.power, wanted.power)
            .section(page.updates, wanted.updates)
            .section(page.appearance, wanted.appearance)
            .section(page.notifications, wanted.notifications)
            .section(page.accessibility, wanted.accessibility);
        ASSERT_TRUE(save_settings_changes(changes));
        Json now = Json::parse(read_file(home.settings_file()));
        EXPECT_EQ(now[std::string(c.section)], c.written);
        EXPECT_EQ(now.size(), 3u) << now.dump();
    }
}

TEST(SettingsFile, NonFiniteNumbersKeepTheirPreviousValue)
{
    ConfigHome home;
    SettingsFile file = load_settings_file();
    file.display.scale = 1.5;
    file.appearance.ui_scale = 1.25;
    ASSERT_TRUE(save_settings_file(file));

    file = load_settings_file();
    file.display.scale = std::numeric_limits<double>::quiet_NaN();
    file.appearance.ui_scale = std::numeric_limits<double>::infinity();
    file.audio.balance = -std::numeric_limits<float>::infinity();
    file.input.mouse_pointer_speed = std::numeric_limits<double>::quiet_NaN();
    file.display.night_light = true;
    ASSERT_TRUE(save_settings_file(file));

    const auto now = load_settings_file();
    EXPECT_TRUE(now.display.night_light);
    EXPECT_EQ(now.display.scale, 1.5);
    EXPECT_EQ(now.appearance.ui_scale, 1.25);
    EXPECT_EQ(now.audio.balance, 0.5f);
    EXPECT_EQ(now.input.mouse_pointer_speed, std::nullopt);

    // Without a previous value in the file, the default stands in.
    SettingsFile fresh;
    fresh.display.scale = std::numeric_limits<double>::infinity();
    EXPECT_EQ(parse_settings_file(write_settings_json(fresh, "")).display.scale, 1.0);
}

TEST(SettingsFile, DamagedFileIsKeptAsideBeforeItIsReplaced)
{
    ConfigHome home;
    std::ostringstream log;
    auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(log);
    vorn_log::set_sink(sink);

    for (const char* damaged : {"{\"audio\": {\"event_sounds\": tru", "[1, 2, 3]"}) {
        std::filesystem::remove_all(home.settings_file().parent_path());
        write_file(home.settings_file(), damaged);
        SettingsFile file = load_settings_file();
        EXPECT_EQ(file, SettingsFile{});
        file.power.auto_suspend = false;
        ASSERT_TRUE(save_settings_file(file));

        std::vector<std::filesystem::path> kept;
        for (const auto& entry : std::filesystem::directory_iterator(home.settings_file().parent_path())) {
            if (std::regex_match(entry.path().filename().string(),
                                 std::regex(R"(settings\.json\.corrupt-[0-9a-f]+)"))) {
                kept.push_back(entry.path());
            }
        }
        ASSERT_EQ(kept.size(), 1u) << damaged;
        EXPECT_EQ(read_file(kept[0]), damaged);
        EXPECT_FALSE(load_settings_file().power.auto_suspend);
    }
    vorn_log::set_sink(nullptr);
    EXPECT_NE(log.str().find("not a JSON object at byte 0"), std::string::npos);
    EXPECT_NE(log.str().find("settings.json.corrupt-"), std::string::npos);
}

// The copies a save kept aside of a file that held something unreadable.
std::vector<std::filesystem::path> kept_aside(const std::filesystem::path& settings)
{
    std::vector<std::filesystem::path> kept;
    for (const auto& entry : std::filesystem::directory_iterator(settings.parent_path())) {
        if (entry.path().filename().string().starts_with("settings.json.corrupt-")) {
            kept.push_back(entry.path());
        }
    }
    return kept;
}

TEST(SettingsFile, HostileTextsCostOnlyWhatCannotBeRead)
{
    // Each text holds valid sections, another component's valid member and something hostile. Loading reads every
    // field that can be read; a later save of another section (Appearance, here) writes only its change: every member
    // it does not touch keeps its text byte for byte, hostile or not. Only what the new text leaves out (a stray
    // character or a comment between members, what follows a cut) is kept aside, once.
    struct Case {
        const char* what;
        std::string member;  // the hostile member, where the text has one
        bool kept_aside;  // the save leaves out text that could not be read
        std::function<void(const SettingsFile&)> check = nullptr;  // what else the load must show
        std::string text = {};  // the whole text, where it is not the usual one around `member`
    };
    const std::string deep = std::string(129, '[') + std::string(129, ']');
    const std::string power = R"("power": {"auto_suspend": false, "blank_minutes": 3})";
    const std::string updates = R"("updates": {"auto": false, "channel": "Beta", "last_checked": "Never"})";
    const std::string text_assistance = R"("text_assistance": {"check_spelling": true})";
    const auto around = [&](std::string_view before, std::string_view member) {
        return fmt::format("{}{{\n  \"version\": 1,\n  {},\n  {},\n  {},\n  {}\n}}", before, power, member, updates,
                           text_assistance);
    };
    const Case cases[] = {
        {"invalid UTF-8 in a foreign member", "\"launcher\": {\"pinned\": [\"caf\xe9\"]}", false},
        {"1e400 in a foreign member", "\"gauges\": {\"limit\": 1e400}", false},
        {"depth 129 in a foreign member", "\"deep\": " + deep, false},
        {"1e400 in a field of ours", R"("display": {"auto_brightness": true, "night_light": true, "scale": 1e400})",
         false, [](const SettingsFile& f) { EXPECT_TRUE(f.display.night_light); }},
        {"invalid UTF-8 in a field of ours", "\"accessibility\": {\"screen_reader\": true, \"label\": \"\xc3\x28\"}",
         false, [](const SettingsFile& f) { EXPECT_TRUE(f.accessibility.screen_reader); }},
        {"an out-of-range field beside valid ones",
         R"("display": {"auto_brightness": true, "night_light": true, "night_light_temperature": 18446744073709551616})",
         false, [](const SettingsFile& f) { EXPECT_TRUE(f.display.night_light); }},
        {"a required field missing",
         R"("display": {"night_light": true, "night_light_temperature": 4000, "scale": 1.25})", false,
         [](const SettingsFile& f) {
             EXPECT_EQ(f.display, (DisplayPrefs{.night_light = true, .night_light_temperature = 4000, .scale = 1.25}));
         }},
        {"a stray byte inside a section", R"("display": {"night_light": true, ; "night_light_temperature": 4000})",
         false,
         [](const SettingsFile& f) {
             EXPECT_TRUE(f.display.night_light);
             EXPECT_EQ(f.display.night_light_temperature, 4000u);
         }},
        {"a stray byte between members", R"("gauges": 1, x)", true},
        {"a note line", "// written by hand\n  \"gauges\": 1", true},
        {"a byte-order mark", R"("gauges": 1)", false, nullptr, around("\xEF\xBB\xBF", R"("gauges": 1)")},
        {"a cut inside appearance after a whole field", R"("appearance": {"theme": "Light", "high_con)", true,
         [](const SettingsFile& f) { EXPECT_EQ(f.appearance, AppearancePrefs{.theme = "Light"}); },
         fmt::format("{{\n  \"version\": 1,\n  {},\n  {},\n  {},\n  \"appearance\": {{\"theme\": \"Light\", \"high_con",
                     power, updates, text_assistance)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ConfigHome home;
        const std::string text = c.text.empty() ? around("", c.member) : c.text;
        write_file(home.settings_file(), text);

        SettingsFile file = load_settings_file();
        EXPECT_EQ(file.power.blank_minutes, 3u);
        EXPECT_FALSE(file.power.auto_suspend);
        EXPECT_EQ(file.updates.channel, "Beta");
        if (c.check) {
            c.check(file);
        }

        AppearancePrefs wanted = file.appearance;
        wanted.reduce_motion = true;
        ASSERT_TRUE(save_section_changes(file.appearance, wanted));
        const std::string saved = read_file(home.settings_file());
        for (const std::string& untouched : {power, updates, text_assistance}) {
            EXPECT_NE(saved.find(untouched), std::string::npos) << saved;
        }
        if (!c.kept_aside && !c.member.starts_with("\"appearance\"")) {
            EXPECT_NE(saved.find(c.member), std::string::npos) << saved;
        }
        const SettingsFile again = load_settings_file();
        EXPECT_TRUE(again.appearance.reduce_motion);
        EXPECT_EQ(again.power, file.power);
        EXPECT_EQ(again.updates, file.updates);
        EXPECT_EQ(again.display, file.display);
        EXPECT_EQ(again.accessibility, file.accessibility);
        EXPECT_EQ(again.appearance.theme, file.appearance.theme);

        const auto kept = kept_aside(home.settings_file());
        if (c.kept_aside) {
            ASSERT_EQ(kept.size(), 1u);
            EXPECT_EQ(read_file(kept[0]), text);
        } else {
            EXPECT_TRUE(kept.empty());
        }
        // Nothing is kept aside again by later saves.
        file = load_settings_file();
        file.power.lock_minutes = 2;
        ASSERT_TRUE(save_settings_file(file));
        EXPECT_EQ(kept_aside(home.settings_file()).size(), kept.size());
    }
}

TEST(SettingsFile, OnlyARegularFileOfBoundedSizeIsRead)
{
    // None of these may block the load or fill memory; a save refuses to replace what it could not read.
    struct Case {
        const char* what;
        std::function<void(const std::filesystem::path&)> make;
        const char* error;
    };
    const Case cases[] = {
        {"a FIFO", [](const std::filesystem::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
         "something that is not a file is in the settings file's place"},
        {"a link to /dev/zero", [](const std::filesystem::path& p) { std::filesystem::create_symlink("/dev/zero", p); },
         "something that is not a file is in the settings file's place"},
        {"a file beyond the size cap",
         [](const std::filesystem::path& p) {
             write_file(p, "{}");
             std::filesystem::resize_file(p, config_sections::max_file_size + 1);  // sparse: costs no disk
         },
         "the settings file is too large to be read"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ConfigHome home;
        std::filesystem::create_directories(home.settings_file().parent_path());
        c.make(home.settings_file());
        EXPECT_EQ(load_settings_file(), SettingsFile{});
        SettingsFile file = load_settings_file();
        file.display.night_light = true;
        const auto saved = save_settings_file(file);
        ASSERT_FALSE(saved);
        EXPECT_NE(saved.error().find(c.error), std::string::npos) << saved.error();
        EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(home.settings_file())));
    }
}

TEST(SettingsFile, FileThatCannotBeReadRefusesTheSave)
{
    ConfigHome home;
    std::filesystem::create_directories(home.settings_file());  // exists, but cannot be read as a file
    const auto saved = save_settings_file(load_settings_file());
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), "something that is not a file is in the settings file's place");
    EXPECT_TRUE(std::filesystem::is_directory(home.settings_file()));

    if (::geteuid() != 0) {  // root reads any file
        std::filesystem::remove(home.settings_file());
        write_file(home.settings_file(), R"({"display": {"auto_brightness": true, "night_light": true}})");
        std::filesystem::permissions(home.settings_file(), std::filesystem::perms::none);
        EXPECT_FALSE(save_settings_file(SettingsFile{}));
        std::filesystem::permissions(home.settings_file(), std::filesystem::perms::owner_read);
        EXPECT_TRUE(load_settings_file().display.night_light);
    }
}

TEST(SettingsFile, SaveKeepsTheFileModeAndSkipsUnchangedText)
{
    ConfigHome home;
    ASSERT_TRUE(save_settings_file(load_settings_file()));
    ::chmod(home.settings_file().c_str(), 0640);
    SettingsFile file = load_settings_file();
    file.accessibility.large_cursor = true;
    ASSERT_TRUE(save_settings_file(file));
    struct stat st{};
    ASSERT_EQ(::stat(home.settings_file().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_TRUE(load_settings_file().accessibility.large_cursor);

    const auto before = std::filesystem::last_write_time(home.settings_file());
    const ino_t inode = st.st_ino;
    ASSERT_TRUE(save_settings_file(load_settings_file()));
    ASSERT_EQ(::stat(home.settings_file().c_str(), &st), 0);
    EXPECT_EQ(st.st_ino, inode) << "an unchanged text is not written again";
    EXPECT_EQ(std::filesystem::last_write_time(home.settings_file()), before);
}

TEST(SettingsFile, WithoutConfigDirectoryLoadGivesDefaultsAndSaveFails)
{
    const test_buses::ScopedEnvironment env({{"XDG_CONFIG_HOME", std::nullopt}, {"HOME", std::nullopt}});
    EXPECT_EQ(load_settings_file(), SettingsFile{});
    const auto saved = save_settings_file(SettingsFile{});
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), "no config dir");
    EXPECT_EQ(load_locale(), Locale{});
    EXPECT_EQ(save_locale(Locale{}).error(), "no config dir");
}

TEST(LocaleStore, SaveKeepsEveryOtherMemberAndLoadFallsBack)
{
    ConfigHome home;
    EXPECT_EQ(load_locale(), Locale{});

    SettingsFile file = load_settings_file();
    file.display.night_light = true;
    ASSERT_TRUE(save_settings_file(file));
    const Locale locale{.currency = Currency::EUR, .time_format = HourCycle::H12};
    ASSERT_TRUE(save_locale(locale));
    EXPECT_EQ(load_locale(), locale);
    EXPECT_TRUE(load_settings_file().display.night_light);
    EXPECT_EQ(member_names(read_file(home.settings_file())).back(), "locale");

    // A settings save leaves "locale" alone.
    file = load_settings_file();
    file.power.lock_minutes = 2;
    ASSERT_TRUE(save_settings_file(file));
    EXPECT_EQ(load_locale(), locale);

    // A member that does not decode takes its default alone.
    write_file(home.settings_file(), R"({"locale": {"currency": "GBP", "first_day_of_week": "Tuesday"}})");
    EXPECT_EQ(load_locale(), Locale{.currency = Currency::GBP});
    write_file(home.settings_file(), R"({"locale": {"currency": "GBP"}})");
    EXPECT_EQ(load_locale().currency, Currency::GBP);
}

// Every reader of an unchanged file shares one parse; a change of any kind is read, however soon it follows.
TEST(SettingsFile, TheSharedRecordFollowsTheFile)
{
    ConfigHome home;
    std::filesystem::create_directories(home.settings_file().parent_path());
    SettingsFile record;
    record.power.auto_suspend = false;
    std::string off = write_settings_json(record, R"({"foreign": 1})");
    record.power.auto_suspend = true;
    std::string on = write_settings_json(record, R"({"foreign": 1})");
    // Texts of one size ("true" is shorter than "false": white space after the object makes up for it).
    on.resize(std::max(on.size(), off.size()), ' ');
    off.resize(on.size(), ' ');
    std::ofstream(home.settings_file()) << off;
    const auto first = shared_settings_file();
    EXPECT_FALSE(first->power.auto_suspend);
    EXPECT_EQ(shared_settings_file(), first) << "the same file gives the same record";
    EXPECT_EQ(load_settings_file(), *first);

    // Written again in place at once, with a text of the same size: its times may not tell, its text does.
    std::ofstream(home.settings_file()) << on;
    EXPECT_TRUE(shared_settings_file()->power.auto_suspend);
    EXPECT_TRUE(load_settings_file().power.auto_suspend);

    // A save, which replaces the file.
    SettingsFile file = load_settings_file();
    file.power.auto_suspend = false;
    ASSERT_TRUE(save_settings_file(file));
    EXPECT_FALSE(shared_settings_file()->power.auto_suspend);
    EXPECT_NE(read_file(home.settings_file()).find("\"foreign\": 1"), std::string::npos);

    // Gone: the defaults; back, and then another home without one: the defaults again.
    std::filesystem::remove(home.settings_file());
    EXPECT_EQ(*shared_settings_file(), SettingsFile{});
    std::ofstream(home.settings_file()) << off;
    EXPECT_FALSE(shared_settings_file()->power.auto_suspend);
    const ConfigHome other;
    EXPECT_EQ(*shared_settings_file(), SettingsFile{});
}

// The window's first frame reads the appearance alone; it is what the whole reading of the file gives, however the
// member stands, and the file's other members are not read for it.
TEST(SettingsFile, TheAppearanceAloneIsWhatTheWholeFileGives)
{
    const std::string big_rules = [] {
        SettingsFile many;
        for (int i = 0; i < 2'000; ++i) {
            many.notifications.per_app[fmt::format("org.example.App{:04}", i)].sounds = i % 3 == 0;
        }
        return write_settings_json(many, "{}");
    }();
    const std::string texts[] = {
        R"({"appearance": {"theme": "Light", "high_contrast": true, "reduce_motion": false, "text_scale": 1.5}})",
        R"({"appearance": {"theme": "Light", "high_contrast": true, "reduce_motion": false, "text_scale": 1e400}})",
        R"({"appearance": {"theme": "Light", "high_contrast": true, "reduce_motion": false}})",  // a required one missing
        // NOLINTNEXTLINE(bugprone-suspicious-missing-comma): one text split over two lines
        R"({"appearance": {"theme": "Light"}, "appearance": {"theme": "Dark", "high_contrast": true,)"
        R"( "reduce_motion": true, "text_scale": 2.0, "ui_scale": 9}})",
        R"({"appe\u0061rance": {"theme": "Light", "high_contrast": false, "reduce_motion": true, "text_scale": 1.0}})",
        "{\"bad\": \"caf\xe9\", \"appearance\": {\"theme\": \"Light\", \"high_contrast\": false, \"reduce_motion\": "
        "true, \"text_scale\": 1.25}, \"cut\": [1, ",
        R"({"version": 1})",
        "[]",
        big_rules.substr(0, big_rules.rfind('}')) +
            R"(, "appearance": {"theme": "Light", "high_contrast": true, "reduce_motion": true, "text_scale": 1.1}})",
    };
    for (const std::string& text : texts) {
        SCOPED_TRACE(text.substr(0, 200));
        EXPECT_EQ(appearance_of_settings_text(text), parse_settings_file(text).appearance);
    }

    ConfigHome home;
    write_file(home.settings_file(), texts[0]);
    EXPECT_EQ(load_appearance().theme, "Light");
    EXPECT_EQ(load_appearance(), shared_settings_file()->appearance);
}

// The theme of the window's first frame, read from the file itself: what the whole reading of the file gives, for a
// small file and for one large enough to be read into memory of its own, whatever stands before or after the member.
TEST(SettingsFile, TheWindowsAppearanceReadFromTheFileIsWhatTheWholeFileGives)
{
    const std::string rules = [] {  // a member "notifications" of 40,000 rules
        std::string text = R"("notifications": {"per_app": {)";
        for (int i = 0; i < 40'000; ++i) {
            text += fmt::format(R"({}"org.example.App{:05}": {{"sounds": {}, "badges": null}})", i == 0 ? "" : ",\n", i,
                                i % 3 == 0);
        }
        return text + "}}";
    }();
    ASSERT_GT(rules.size(), std::size_t{2} << 20);
    const std::string light =
        R"("appearance": {"theme": "Light", "high_contrast": true, "reduce_motion": false, "text_scale": 1.5})";
    const AppearancePrefs lit{.theme = "Light", .high_contrast = true, .text_scale = 1.5};
    const AppearancePrefs unread{};
    struct Case {
        std::string name;
        std::string text;
        AppearancePrefs appearance;
    };
    const Case cases[] = {
        {"small", "{" + light + "}", lit},
        {"large, the member first", "{" + light + "," + rules + "}", lit},
        {"large, the member last", "{" + rules + "," + light + "}", lit},
        {"large, broken after the member", "{" + light + "," + rules + R"(, "cut": [1, )", lit},
        {"large, a stray character after the member", "{" + light + ", # " + rules + "}", lit},
        {"large, no member", "{" + rules + "}", unread},
        {"large, the member not an object", "{" + rules + R"(, "appearance": "Light"})", unread},
        {"large, the member read twice",
         "{" + light + "," + rules +
             R"(, "appearance": {"theme": "Dark", "high_contrast": false, "reduce_motion": true, "text_scale": 1.0}})",
         AppearancePrefs{.reduce_motion = true}},
        {"not an object", "[" + light + "]", unread},
        {"empty", "", unread},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ConfigHome home;
        write_file(home.settings_file(), c.text);
        const AppearancePrefs read = load_appearance();
        EXPECT_EQ(read, c.appearance);
        EXPECT_EQ(read, parse_settings_file(c.text).appearance);
        EXPECT_EQ(read, appearance_of_settings_text(c.text));
        EXPECT_EQ(shared_settings_file()->appearance, read);
    }
}

// A file with many notification rules has them read one rule at a time rather than as one tree (which would cost
// twice the text again): the record is what the tree gives, whatever the text holds.
TEST(SettingsFile, ManyRulesReadOneAtATimeGiveWhatTheWholeTreeGives)
{
    const auto text_with = [](std::string_view first_rules, std::string_view notifications_rest = "",
                              std::string_view top_rest = "") {
        std::string text =
            fmt::format("{{\n  {}\"notifications\": {{\n    \"do_not_disturb\": true,\n    {}\"per_app\": {{\n{}",
                        top_rest, notifications_rest, first_rules);
        for (int i = 0; i < 1'000; ++i) {
            text += fmt::format(R"(      "org.example.App{:04}": {{"banners": {}, "sounds": null, "badges": null, )"
                                R"("previews": null, "lock_screen": null, "cross_device": null, "priority": {}, )"
                                R"("priority_contacts": false, "muted_until": {}}}{})"
                                "\n",
                                i, i % 2 == 0, i % 10 == 0, i % 7 == 0 ? "1900000000" : "null", i < 999 ? "," : "");
        }
        return text + "    }\n  },\n  \"version\": 1\n}\n";
    };
    struct Case {
        std::string what;
        std::string text;
        std::optional<std::size_t> rules;  // how many the record holds, where it matters
    };
    const std::string plain = text_with("");
    const Case cases[] = {
        {"plain", plain, 1'000},
        {"a repeated id",
         text_with(R"(      "org.example.App0005": {"banners": true},)"
                   "\n"),
         1'000},
        {"an escaped id",
         text_with(R"(      "org.example.\u0041pp": {},)"
                   "\n"),
         1'001},
        {"a nested value",
         text_with(R"(      "org.example.Nested": {"extra": {"deep": [1]}},)"
                   "\n"),
         std::nullopt},
        {"a brace in a string",
         text_with(R"(      "org.example.Brace": {"extra": "{["},)"
                   "\n"),
         std::nullopt},
        {"a rule that does not read",
         text_with(R"(      "org.example.Bad": {"priority": "yes", "sounds": false},)"
                   "\n"),
         1'001},
        {"an id that is not UTF-8", text_with("      \"org.example.caf\xe9\": {},\n"), std::nullopt},
        {"a control character in an id", text_with("      \"org.\x01\": {},\n"), std::nullopt},
        {"a number beyond double",
         text_with(R"(      "org.example.Big": {"muted_until": 1e400},)"
                   "\n"),
         std::nullopt},
        {"per_app twice",
         text_with("", R"("per_app": {"org.example.Other": {}},)"
                       "\n    "),
         1'000},
        {"notifications twice",
         text_with("", "",
                   R"("notifications": {"show_banners": false},)"
                   "\n  "),
         1'000},
        {"another field that does not read",
         text_with("", R"("show_banners": "sometimes",)"
                       "\n    "),
         1'000},
        {"a file cut short", plain.substr(0, plain.size() / 2), std::nullopt},
        {"text after the object", plain + "x", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const SettingsFile apart = parse_settings_file(c.text);
        EXPECT_EQ(apart, parse_settings_file(c.text, RuleReading::as_tree));
        // Small texts of the same kinds too (below the size where it pays).
        const std::string small = std::regex_replace(
            c.text, std::regex(R"re(      "org\.example\.App0(1\d\d|[2-8]\d\d|9[0-8]\d|99[0-8])".*\n)re"), "");
        if (c.what == "plain") {
            EXPECT_EQ(parse_settings_file(small, RuleReading::apart_always).notifications.per_app.size(),
                      101u);  // 0-99, 999
        }
        EXPECT_EQ(parse_settings_file(small, RuleReading::apart_always),
                  parse_settings_file(small, RuleReading::as_tree));
        if (c.rules) {
            EXPECT_EQ(apart.notifications.per_app.size(), *c.rules);
        }
    }
    const SettingsFile read = parse_settings_file(plain);
    EXPECT_TRUE(read.notifications.do_not_disturb);
    EXPECT_EQ(read.notifications.per_app.at("org.example.App0070"),
              (AppNotificationRule{.banners = true, .priority = true, .muted_until = 1'900'000'000}));
}

}  // namespace
}  // namespace settings::prefs
