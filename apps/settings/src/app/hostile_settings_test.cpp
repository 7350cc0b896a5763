// The program started over a settings file that holds something hostile: it starts and draws its window at its
// normal size, shows what it could read, and a change made on the Appearance page keeps every section and member the
// text held, as it was written. What the new text leaves out (a stray character or a comment between members, what
// follows a cut) is kept aside once. Where nothing could be read (not a regular file), the change is refused beside
// its switch and the file stays as it was.
#include "app/settings_app.hpp"

#include "app/test_support.hpp"
#include "page_doc/page_doc.hpp"
#include "prefs/window_appearance.hpp"
#include "vorn_ui/headless.hpp"
#include "json_text/json_text.hpp"
#include "test_buses/temp_dir.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace settings::app {
namespace {

namespace fs = std::filesystem;

struct Hostile {
    std::string name;
    std::string text;  // the whole file; empty: `make` puts what stands there
    std::function<void(const fs::path& file)> make = nullptr;
    bool readable = true;     // the valid members can be read (false: nothing stands where a file could be read)
    bool theme_read = true;   // the page shows the theme the file holds
    bool damaged = false;     // the new text leaves out something that could not be read: the old is kept aside once
    bool mended = false;      // what was written reads whole (only the structure between members was unreadable)
    std::vector<std::string> kept;  // texts a later save must still hold exactly, besides the common ones
    std::vector<std::string> common = {"\"version\": 1",
                                       "\"theme\": \"Nord\"",
                                       "\"high_contrast\": false",
                                       "\"text_scale\": 1.0",
                                       "\"power\": {\"auto_suspend\": false, \"blank_minutes\": 3}",
                                       "\"text_assistance\": {\"check_spelling\": true}"};
};

void PrintTo(const Hostile& c, std::ostream* out) { *out << c.name; }

using test_buses::read_file;

// What every text holds besides its hostile member: a theme, a power section and another component's member.
std::string settings_text(const std::string& member)
{
    return "{\n  \"version\": 1,\n"
           "  \"appearance\": {\"theme\": \"Nord\", \"high_contrast\": false, \"reduce_motion\": false, "
           "\"text_scale\": 1.0},\n"
           "  \"power\": {\"auto_suspend\": false, \"blank_minutes\": 3},\n  " +
           member + ",\n  \"text_assistance\": {\"check_spelling\": true}\n}\n";
}

// The settings file's copies kept aside ("settings.json.corrupt-*"), with what they hold.
std::vector<std::string> kept_aside(const fs::path& file)
{
    std::vector<std::string> texts;
    for (const auto& entry : fs::directory_iterator(file.parent_path())) {
        if (entry.path().filename().string().starts_with("settings.json.corrupt-")) {
            EXPECT_FALSE(fs::is_symlink(entry.path())) << "a copy, not a link to the rewritten file";
            texts.push_back(read_file(entry.path()));
        }
    }
    return texts;
}

class HostileSettingsFile : public ::testing::TestWithParam<Hostile> {};

TEST_P(HostileSettingsFile, TheProgramStartsShowsWhatItCouldReadAndAChangeKeepsTheRest)
{
    const Hostile& c = GetParam();
    const testing::PrivateHome home;
    const fs::path file = home.path() / "config" / "vorn" / "settings.json";
    fs::create_directories(file.parent_path());
    if (c.make) {
        c.make(file);
    } else {
        std::ofstream(file, std::ios::binary) << c.text;
    }
    const std::string before = c.readable ? read_file(file) : std::string();
    const bool linked = fs::is_symlink(file);

    auto app = SettingsApp::create();
    page_doc::Document doc;
    vorn_ui::HeadlessWindow window(*app, doc, {1280, 800});
    window.frame();
    // The window is drawn at its normal size: the sidebar's rows are there and legible.
    const auto row = window.find_text_bounds("Appearance");
    ASSERT_TRUE(row.has_value()) << "the sidebar is drawn";
    EXPECT_GT(row->height(), 8.0);
    EXPECT_LT(row->y1, 800.0);
    EXPECT_LT(row->x1, 400.0);

    window.click(row->x0 + 2, (row->y0 + row->y1) / 2);
    ASSERT_EQ(app->selected(), Section::Appearance) << "the page that could mend it can be reached";
    window.frame();
    EXPECT_TRUE(window.find_text_bounds("UI scale").has_value());
    if (c.readable && c.theme_read) {
        EXPECT_TRUE(window.find_text_bounds("Nord").has_value()) << "the theme the file holds";
    }

    // One change made on the page.
    doc.put_bool("appearance.reduce_motion.edit", true);
    if (!c.readable) {
        const std::string sentence =
            "Your change was not saved: something that is not a file is in the settings file's place.";
        ASSERT_TRUE(testing::frames_until(window, [&] { return window.find_text_bounds(sentence).has_value(); }));
        EXPECT_TRUE(fs::exists(fs::symlink_status(file))) << "what stands there is left alone";
        return;
    }
    ASSERT_TRUE(testing::frames_until(window, [&] {
        return read_file(file).find("\"reduce_motion\": true") != std::string::npos;
    })) << read_file(file);
    const std::string after = read_file(file);
    EXPECT_EQ(fs::is_symlink(file), linked) << "a link stays a link";
    // Every other member, and every other field of the changed section, keeps its text exactly.
    for (const std::vector<std::string>* texts : {&c.common, &c.kept}) {
        for (const std::string& kept : *texts) {
            EXPECT_NE(after.find(kept), std::string::npos) << kept << "\n" << after;
        }
    }
    if (c.mended) {
        EXPECT_TRUE(json_text::parse(after).has_value()) << "what was written reads whole:\n" << after;
    }
    if (c.damaged) {
        EXPECT_EQ(kept_aside(file), std::vector<std::string>{before}) << "the damaged bytes, kept aside once";
    } else {
        EXPECT_TRUE(kept_aside(file).empty());
    }
    prefs::set_window_appearance({});
}

// ui_scale out of range in the appearance section itself, beside a valid theme.
std::string with_ui_scale(std::string_view scale)
{
    std::string text = settings_text(R"("shell": {"dock": "left"})");
    const std::string theme = "\"theme\": \"Nord\"";
    text.replace(text.find(theme), theme.size(), theme + ", \"ui_scale\": " + std::string(scale));
    return text;
}

std::vector<Hostile> all_cases()
{
    std::vector<Hostile> all;
    // What no reader takes is kept byte for byte, and so is what every reader takes but this program does not own.
    struct Foreign {
        const char* name;
        std::string member;
    };
    const Foreign foreign[] = {
        {"invalid_utf8_in_a_foreign_member", "\"launcher\": {\"pinned\": [\"caf\xe9\"]}"},
        {"number_beyond_double_range", "\"gauges\": {\"limit\": 1e400}"},
        {"nesting_129_deep", "\"deep\": " + std::string(129, '[') + std::string(129, ']')},
        {"numbers_as_they_were_written",
         "\"gauges\": {\"limit\": 123456789012345678901234567890, \"scale\": 1E2, \"step\": 0.50}"},
        // A section of ours that lacks a required field, or holds a stray byte: its other fields read, and it keeps
        // its text while nothing changes it.
        {"a_required_field_missing", R"("display": {"night_light": true, "night_light_temperature": 4000})"},
        {"a_stray_byte_inside_a_section", R"("display": {"night_light": true, ; "night_light_temperature": 4000})"},
    };
    for (const Foreign& f : foreign) {
        all.push_back({.name = f.name, .text = settings_text(f.member), .kept = {f.member}});
    }
    // Between members: what the new text leaves out is kept aside, and the members after it are kept.
    const std::string shell = R"("shell": {"dock": "left"})";
    all.push_back({.name = "a_stray_byte_between_members",
                   .text = settings_text(shell + ", x"),
                   .damaged = true,
                   .mended = true,
                   .kept = {shell}});
    all.push_back({.name = "a_note_line",
                   .text = settings_text("// moved the dock\n  " + shell),
                   .damaged = true,
                   .mended = true,
                   .kept = {shell}});
    all.push_back(
        {.name = "a_byte_order_mark", .text = "\xEF\xBB\xBF" + settings_text(shell), .mended = true, .kept = {shell}});
    // A cut inside the appearance section right after a whole field keeps that field: the theme stays Nord.
    all.push_back({.name = "cut_inside_appearance",
                   .text = "{\n  \"version\": 1,\n  \"power\": {\"auto_suspend\": false, \"blank_minutes\": 3},\n"
                           "  \"text_assistance\": {\"check_spelling\": true},\n"
                           "  \"appearance\": {\"theme\": \"Nord\", \"high_con",
                   .damaged = true,
                   .mended = true,
                   .common = {"\"version\": 1", "\"theme\": \"Nord\"",
                              "\"power\": {\"auto_suspend\": false, \"blank_minutes\": 3}",
                              "\"text_assistance\": {\"check_spelling\": true}"}});
    // A bad field falls back alone; the section's other fields stay.
    all.push_back({.name = "out_of_range_field_beside_valid_ones",
                   .text = settings_text(R"("display": {"auto_brightness": true, "night_light": true, )"
                                         R"("night_light_temperature": 18446744073709551616})"),
                   .kept = {"\"display\": {\"auto_brightness\": true"}});
    {
        // Invalid UTF-8 in the theme costs the theme alone: the other fields of the section keep their values, and
        // the theme's text stays where it was until a theme is chosen.
        std::string text = settings_text(R"("shell": {"dock": "left"})");
        text.replace(text.find("\"Nord\""), 6, "\"N\xe9rd\"");
        text.replace(text.find("\"high_contrast\": false"), 22, "\"high_contrast\": true");
        all.push_back({.name = "invalid_utf8_in_the_theme",
                       .text = text,
                       .theme_read = false,
                       .kept = {"\"theme\": \"N\xe9rd\"", "\"high_contrast\": true", "\"shell\": {\"dock\": \"left\"}"},
                       .common = {"\"version\": 1", "\"text_scale\": 1.0",
                                  "\"power\": {\"auto_suspend\": false, \"blank_minutes\": 3}",
                                  "\"text_assistance\": {\"check_spelling\": true}"}});
    }
    {
        // A file cut short keeps what stands before the cut: the complete members, and the complete fields of the
        // member it cut.
        std::string text = settings_text(R"("shell": {"dock": "left", "size": 48, "autohide": true})");
        text.resize(text.find("autohide\""));
        all.push_back(
            {.name = "cut_short",
             .text = text,
             .damaged = true,
             .mended = true,
             .kept = {"\"dock\": \"left\"", "\"size\": 48"},
             .common = {"\"version\": 1", "\"theme\": \"Nord\"", "\"high_contrast\": false", "\"text_scale\": 1.0",
                        "\"power\": {\"auto_suspend\": false, \"blank_minutes\": 3}"}});
    }
    for (const auto& [name, scale] : {std::pair{"ui_scale_1e308", "1e308"}, std::pair{"ui_scale_minus_one", "-1"},
                                      std::pair{"ui_scale_zero", "0"}}) {
        all.push_back({.name = name, .text = with_ui_scale(scale), .kept = {"\"dock\": \"left\""}});
    }
    // A dotfile manager's link: the file it names is written and the link stays.
    all.push_back({.name = "a_link_into_a_dotfile_folder",
                   .make =
                       [](const fs::path& file) {
                           const fs::path real =
                               file.parent_path().parent_path().parent_path() / "dotfiles" / "settings.json";
                           fs::create_directories(real.parent_path());
                           std::ofstream(real, std::ios::binary)
                               << settings_text("\"launcher\": {\"pinned\": [\"caf\xe9\"]}");
                           fs::create_symlink(real, file);
                       },
                   .kept = {"\"launcher\": {\"pinned\": [\"caf\xe9\"]}"}});
    all.push_back({.name = "a_fifo",
                   .make = [](const fs::path& file) { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); },
                   .readable = false});
    all.push_back({.name = "a_link_to_dev_zero",
                   .make = [](const fs::path& file) { fs::create_symlink("/dev/zero", file); },
                   .readable = false});
    return all;
}

INSTANTIATE_TEST_SUITE_P(Texts, HostileSettingsFile, ::testing::ValuesIn(all_cases()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace settings::app
