// A settings file that exists and cannot be read is not shown as the user's values without a word: every page whose
// values come from it says once, at its top, that it could not be read and why (the error made safe), and neither the
// pages nor a change made on one write the file or move it aside.
#include "app/page_window_fixture.hpp"

#include "actions/catalogue/testing/fake_platform.hpp"
#include "config_sections/config_sections.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace settings::app {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view not_read = "The settings file could not be read: ";

// The file larger than the store reads; its first bytes say that high contrast is on.
void make_too_large(const fs::path& file)
{
    std::ofstream(file) << R"({"appearance": {"theme": "Nord", "high_contrast": true, "reduce_motion": false,)"
                        << R"( "text_scale": 1.0}})";
    fs::resize_file(file, config_sections::max_file_size + 1);
}

struct Unreadable {
    std::string_view name;
    std::function<void(const fs::path& file)> make;
    std::string_view reason;  // what the sentence says of it
};

class UnreadableSettingsWindowTest : public testing::PageWindowTest {
protected:
    [[nodiscard]] fs::path file() const { return home.path() / "config" / "vorn" / "settings.json"; }

    // The page `section` in the application over a machine of fakes.
    void open(Section section)
    {
        SettingsAppOptions options;
        options.catalogue_platform = std::make_shared<actions::catalogue::testing::FakePlatform>();
        open_page(section, {1280, 900}, std::move(options));
    }

    // The lines of the accessibility tree that say the file could not be read.
    [[nodiscard]] std::vector<std::string> notices() const
    {
        std::vector<std::string> said;
        std::ranges::copy_if(lines(), std::back_inserter(said),
                             [](const std::string& line) { return line.find(not_read) != std::string::npos; });
        return said;
    }

    // The copies of the settings file kept aside.
    [[nodiscard]] std::vector<fs::path> kept_aside() const
    {
        std::vector<fs::path> copies;
        for (const auto& entry : fs::directory_iterator(file().parent_path())) {
            if (entry.path().filename().string().starts_with("settings.json.corrupt-")) {
                copies.push_back(entry.path());
            }
        }
        return copies;
    }
};

// Each reason the file cannot be read, on the Appearance page (whose high contrast the too-large file says is on): the
// sentence names it once, at the top; a change the user makes is not saved, and the file is left as it was.
TEST_F(UnreadableSettingsWindowTest, TheReasonIsSaidOnceAtThePagesTopAndTheFileIsLeftAlone)
{
    const Unreadable reasons[] = {
        {"larger than the store reads", make_too_large, "it is larger than"},
        {"a directory", [](const fs::path& file) { fs::create_directories(file); }, "it is not a regular file"},
        {"a FIFO", [](const fs::path& file) { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); },
         "it is not a regular file"},
        {"not readable",
         [](const fs::path& file) {
             std::ofstream(file) << R"({"appearance": {"high_contrast": true}})";
             fs::permissions(file, fs::perms::none);
         },
         "Permission denied"},
    };
    for (const Unreadable& reason : reasons) {
        SCOPED_TRACE(reason.name);
        if (reason.name == "not readable" && ::geteuid() == 0) {
            continue;  // root reads a file of mode 000
        }
        fs::create_directories(file().parent_path());
        reason.make(file());
        const auto before = config_sections::look_at(file());

        open(Section::Appearance);
        ASSERT_TRUE(frames_until([&] { return !notices().empty(); }));
        const std::vector<std::string> said = notices();
        ASSERT_EQ(said.size(), 1u) << "said once";
        EXPECT_NE(said.front().find(std::string(not_read) + "could not read " + file().string() + ": " +
                                    std::string(reason.reason)),
                  std::string::npos)
            << said.front();
        // Above the page's own rows.
        const auto notice_at = window->find_text_bounds(not_read);
        const auto first_row = window->find_text_bounds("High contrast");
        ASSERT_TRUE(notice_at && first_row);
        EXPECT_LT(notice_at->y0, first_row->y0);

        doc.put_bool("appearance.reduce_motion.edit", true);
        ASSERT_TRUE(frames_until([&] { return has_line_with("Your change was not saved"); }));
        EXPECT_EQ(notices().size(), 1u);
        EXPECT_EQ(config_sections::look_at(file()), before) << "the file is left as it was";
        EXPECT_TRUE(kept_aside().empty()) << "nothing is moved aside";

        close_page();
        std::error_code ec;
        fs::permissions(file(), fs::perms::owner_all, ec);
        fs::remove_all(file());
    }
}

// Every page whose values come from the settings file says it once.
TEST_F(UnreadableSettingsWindowTest, EveryPageWhoseValuesComeFromTheFileSaysItOnce)
{
    fs::create_directories(file().parent_path());
    make_too_large(file());
    const auto before = config_sections::look_at(file());
    for (const Section section :
         {Section::Appearance, Section::Accessibility, Section::MouseKeyboard, Section::KeyboardShortcuts,
          Section::Notifications, Section::RegionFormats, Section::TimeDate, Section::DefaultApps, Section::Sound,
          Section::Displays, Section::Power, Section::Updates, Section::DevicesSync}) {
        SCOPED_TRACE(section.id());
        open(section);
        ASSERT_TRUE(frames_until([&] { return !notices().empty(); }));
        const std::vector<std::string> said = notices();
        ASSERT_EQ(said.size(), 1u) << "said once";
        EXPECT_NE(said.front().find("is larger than"), std::string::npos) << said.front();
        close_page();
    }
    EXPECT_EQ(config_sections::look_at(file()), before) << "the file is left as it was";
    EXPECT_TRUE(kept_aside().empty()) << "nothing is moved aside";
}

}  // namespace
}  // namespace settings::app
