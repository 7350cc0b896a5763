// A failed save of the settings file answers a sentence a user understands and logs the store's own error.
#include "prefs/save_failure.hpp"
#include "prefs/settings_file.hpp"
#include "prefs/test_support.hpp"

#include "config_sections/config_sections.hpp"
#include "safe_write/file_lock.hpp"
#include "vorn_log/log.hpp"
#include "test_buses/environment.hpp"

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>

#include <cstdlib>
#include <functional>
#include <optional>
#include <sstream>

#include <sys/stat.h>

namespace settings::prefs {
namespace {

using testing::ConfigHome;
using testing::write_file;

TEST(SaveFailure, AnotherWriterHoldingTheLockReadsAsAnotherProgramUsingTheFile)
{
    ConfigHome home;
    std::ostringstream log;
    vorn_log::set_sink(std::make_shared<spdlog::sinks::ostream_sink_mt>(log));
    std::filesystem::create_directories(home.settings_file().parent_path());
    auto held = safe_write::FileLock::acquire_for(home.settings_file());  // another writer, as far as the save sees
    ASSERT_TRUE(held) << held.error();

    SettingsFile file = load_settings_file();
    file.display.night_light = true;
    const auto saved = save_settings_file(file);  // waits for the lock as long as the store does, then gives up
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), "another program is using the settings file");
    EXPECT_EQ(std::string("Your change was not saved: ") + saved.error() + ".",
              "Your change was not saved: another program is using the settings file.");
    // The technical detail is in the log, not in the sentence.
    EXPECT_NE(log.str().find("still locked by another writer"), std::string::npos) << log.str();
    EXPECT_EQ(saved.error().find(home.settings_file().string()), std::string::npos);
    vorn_log::set_sink(nullptr);
}

TEST(SaveFailure, WhatStandsInTheWayIsFoundOnTheMachine)
{
    struct Case {
        const char* what;
        std::function<void(const std::filesystem::path& file)> make;
        std::string_view error;  // the store's error text
        SaveProblem problem;
    };
    const Case cases[] = {
        {"a lock another open file holds", [](const std::filesystem::path&) {}, "could not write", SaveProblem::Busy},
        {"the store's own word for a lock that timed out", [](const std::filesystem::path&) {},
         "/x/settings.json is still locked by another writer; try again", SaveProblem::Busy},
        {"a folder in the file's place", [](const std::filesystem::path& p) { std::filesystem::create_directories(p); },
         "could not read", SaveProblem::NotAFile},
        {"a link that leads nowhere",
         [](const std::filesystem::path& p) { std::filesystem::create_symlink("/nonexistent/settings.json", p); },
         "could not read", SaveProblem::NotAFile},
        {"a file beyond the size cap",
         [](const std::filesystem::path& p) {
             write_file(p, "{}");
             std::filesystem::resize_file(p, config_sections::max_file_size + 1);  // sparse: costs no disk
         },
         "larger than", SaveProblem::TooLarge},
        {"a change that would make the file too large to read",
         [](const std::filesystem::path& p) { write_file(p, "{}"); },
         "the new text of /x/settings.json would be 33554500 bytes, 68 bytes larger than the store reads; the file "
         "was left unchanged",
         SaveProblem::TooMuch},
        {"nothing to be seen", [](const std::filesystem::path& p) { write_file(p, "{}"); }, "rename failed",
         SaveProblem::Other},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ConfigHome home;
        std::filesystem::create_directories(home.settings_file().parent_path());
        c.make(home.settings_file());
        std::optional<safe_write::FileLock> held;
        if (c.problem == SaveProblem::Busy && c.error == "could not write") {
            auto lock = safe_write::FileLock::acquire_for(home.settings_file());
            ASSERT_TRUE(lock);
            held.emplace(std::move(*lock));
        }
        EXPECT_EQ(diagnose_save_failure(home.settings_file(), c.error), c.problem);
    }
}

TEST(SaveFailure, EverySentenceIsPlainWords)
{
    for (const SaveProblem problem : {SaveProblem::NoHome, SaveProblem::Busy, SaveProblem::NoPermission,
                                      SaveProblem::ReadOnly, SaveProblem::DiskFull, SaveProblem::NotAFile,
                                      SaveProblem::TooLarge, SaveProblem::TooMuch, SaveProblem::Other}) {
        const std::string_view text = save_problem_text(problem);
        EXPECT_FALSE(text.empty());
        // No paths, no system-call words, no error numbers; lower case, to follow "… could not be saved: ".
        EXPECT_EQ(text.find('/'), std::string_view::npos) << text;
        EXPECT_EQ(text.find("lock"), std::string_view::npos) << text;
        EXPECT_EQ(text.find("errno"), std::string_view::npos) << text;
        EXPECT_TRUE(text.front() >= 'a' && text.front() <= 'z') << text;
        EXPECT_NE(text.back(), '.') << text;
    }
}

// What a page shows beside the control whose change was not saved, for situations made on this machine: one plain
// sentence, never a path or a system call.
TEST(SaveFailure, WhatThePageShowsBesideTheControlInEachSituation)
{
    struct Case {
        const char* what;
        // Makes the situation for the settings file `file`, changing the environment through `env`.
        std::function<void(const std::filesystem::path& file, test_buses::ScopedEnvironment& env)> make;
        const char* shown;
    };
    const Case cases[] = {
        {"no home folder",
         [](const std::filesystem::path&, test_buses::ScopedEnvironment& env) {
             env.unset("XDG_CONFIG_HOME");
             env.unset("HOME");
         },
         "Your change was not saved: there is no home folder to keep settings in."},
        {"a folder in the file's place",
         [](const std::filesystem::path& p, test_buses::ScopedEnvironment&) { std::filesystem::create_directories(p); },
         "Your change was not saved: something that is not a file is in the settings file's place."},
        {"a FIFO in the file's place",
         [](const std::filesystem::path& p, test_buses::ScopedEnvironment&) {
             std::filesystem::create_directories(p.parent_path());
             ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0);
         },
         "Your change was not saved: something that is not a file is in the settings file's place."},
        {"a file beyond the size cap",
         [](const std::filesystem::path& p, test_buses::ScopedEnvironment&) {
             write_file(p, "{}");
             std::filesystem::resize_file(p, config_sections::max_file_size + 1);  // sparse: costs no disk
         },
         "Your change was not saved: the settings file is too large to be read."},
        {"a file where the settings folder belongs",
         [](const std::filesystem::path& p, test_buses::ScopedEnvironment&) {
             write_file(p.parent_path(), "in the way");
         },
         "Your change was not saved: the settings file could not be written."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ConfigHome home;
        test_buses::ScopedEnvironment env;
        std::filesystem::create_directories(home.settings_file().parent_path().parent_path());
        c.make(home.settings_file(), env);
        SettingsFile file;
        file.display.night_light = true;
        const auto saved = save_settings_file(file);
        ASSERT_FALSE(saved);
        EXPECT_EQ(change_not_saved_text(saved.error()), c.shown);
    }
}

// A section changed through change_section (the Sound, Displays and Power pages, whose sentences name the store's
// error) answers the store's own error made safe: one line, no control or bidirectional characters, at most 512
// characters; the whole error goes to the log as for every save.
TEST(SaveFailure, AChangedSectionAnswersTheStoresOwnErrorMadeSafe)
{
    ConfigHome home;
    const std::string long_name = std::string(200, 'a') + "/" + std::string(200, 'b') + "/" + std::string(200, 'c');
    struct Case {
        const char* what;
        std::string config_folder;  // the configuration folder, below the home; a file stands where "vorn" belongs
        std::string error;          // what the page is given
    };
    const Case cases[] = {
        {"a file where the settings folder belongs", "plain",
         "could not create " + (home.path() / "plain/vorn").string() + ": Not a directory"},
        {"a folder whose name holds a line break, an escape and a bidi override",
         "line\nbreak\x1b[31m\u202e here\u202c",
         "could not create " + (home.path() / "line break here/vorn").string() + ": Not a directory"},
        {"a path longer than a sentence takes", long_name,
         ("could not create " + (home.path() / long_name / "vorn").string()).substr(0, 512)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::filesystem::path folder = home.path() / c.config_folder;
        std::filesystem::create_directories(folder);
        write_file(folder / "vorn", "in the way");
        test_buses::ScopedEnvironment env({{"XDG_CONFIG_HOME", folder.string()}});
        std::ostringstream log;
        vorn_log::set_sink(std::make_shared<spdlog::sinks::ostream_sink_mt>(log));
        const auto saved = change_section<PowerPrefs>([](PowerPrefs& power) { power.lock_minutes = 30; });
        vorn_log::set_sink(nullptr);
        ASSERT_FALSE(saved);
        EXPECT_EQ(saved.error(), c.error);
        EXPECT_NE(log.str().find((folder / "vorn").string()), std::string::npos) << "the whole error is logged";
        EXPECT_EQ(load_settings_file().power.lock_minutes, 5U);
        // The other saves still answer in plain words.
        SettingsFile file;
        file.power.lock_minutes = 30;
        EXPECT_EQ(save_settings_file(file).error(), "the settings file could not be written");
    }

    // Without a configuration folder the store's error is its own "no config dir", which these sentences quote; a
    // page without a sentence of its own says it in plain words.
    const test_buses::ScopedEnvironment env({{"XDG_CONFIG_HOME", std::nullopt}, {"HOME", std::nullopt}});
    const auto saved = change_section<PowerPrefs>([](PowerPrefs& power) { power.lock_minutes = 30; });
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), "no config dir");
    EXPECT_EQ(change_not_saved_text(saved.error()),
              "Your change was not saved: there is no home folder to keep settings in.");
}

}  // namespace
}  // namespace settings::prefs
