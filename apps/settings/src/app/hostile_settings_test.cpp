// The program started over a settings file that holds something hostile: it starts and draws its window at its
// normal size, shows what it could read, and a change made on the Appearance page keeps every section and member the
// text held. Where nothing could be read (not a regular file), the change is refused beside its switch and the file
// stays as it was.
#include "app/settings_app.hpp"

#include "app/test_support.hpp"
#include "page_doc/page_doc.hpp"
#include "prefs/window_appearance.hpp"
#include "vorn_ui/headless.hpp"
#include "test_buses/temp_dir.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

namespace settings::app {
namespace {

namespace fs = std::filesystem;

struct Hostile {
    std::string name;
    std::string member;  // one member of the file, beside the valid ones below; empty: `make` puts what stands there
    std::function<void(const fs::path& file)> make = nullptr;
    bool readable = true;  // the valid members can be read (false: nothing stands where a file could be read)
    std::string kept;      // what a later save must still hold of that member (a member no reader takes: all of it)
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
        std::ofstream(file, std::ios::binary) << settings_text(c.member);
    }
    const std::string before = c.make ? std::string() : read_file(file);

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
    if (c.readable) {
        EXPECT_TRUE(window.find_text_bounds("Nord").has_value()) << "the theme the file holds";
    }

    // A change made on the page.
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
    for (const std::string_view kept :
         {std::string_view("\"blank_minutes\": 3"), std::string_view("\"check_spelling\": true"),
          std::string_view("\"theme\": \"Nord\"")}) {
        EXPECT_NE(after.find(kept), std::string::npos) << kept << "\n" << after;
    }
    EXPECT_NE(after.find(c.kept), std::string::npos) << c.kept << "\n" << after;
    EXPECT_NE(before, after);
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
    std::vector<Hostile> all = {
        // What no reader takes is kept byte for byte.
        {.name = "invalid_utf8_in_a_foreign_member", .member = "\"launcher\": {\"pinned\": [\"caf\xe9\"]}"},
        {.name = "number_beyond_double_range", .member = "\"gauges\": {\"limit\": 1e400}"},
        {.name = "nesting_129_deep", .member = "\"deep\": " + std::string(129, '[') + std::string(129, ']')},
        // A bad field alone falls back; the section's other fields stay.
        {.name = "out_of_range_field_beside_valid_ones",
         .member = R"("display": {"auto_brightness": true, "night_light": true, )"
                   R"("night_light_temperature": 18446744073709551616})",
         .kept = "\"auto_brightness\": true"},
    };
    for (Hostile& c : all) {
        if (c.kept.empty()) {
            c.kept = c.member;
        }
    }
    for (const auto& [name, scale] : {std::pair{"ui_scale_1e308", "1e308"}, std::pair{"ui_scale_minus_one", "-1"},
                                      std::pair{"ui_scale_zero", "0"}}) {
        all.push_back({.name = name,
                       .make = [text = with_ui_scale(scale)](const fs::path& file) { std::ofstream(file) << text; },
                       .kept = "\"dock\": \"left\""});
    }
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
