// The folder of the logs of work left to finish on its own: trusted only when it is this user's own folder, one
// fresh log per run, a run still going on found by whoever looks, and old logs pruned.
#include "system_ops/unattended_log.hpp"

#include "test_buses/environment.hpp"
#include "test_buses/temp_dir.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace system_ops {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::SizeIs;

std::vector<std::string> entries(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::ranges::sort(names);
    return names;
}

mode_t mode_of(const fs::path& path)
{
    struct stat status{};
    EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
    return status.st_mode & 07777;
}

class UnattendedLogTest : public ::testing::Test {
protected:
    test_buses::TempDir dir{"vorn-unattended-log"};
};

// "$XDG_STATE_HOME/vorn" as a link to another folder (here a world-writable one holding someone's 0666 log), or a
// folder of another user: refused with one sentence; the other folder keeps its mode, and nothing is written into or
// read from it. A folder of our own that others could write into is made owner-only.
TEST_F(UnattendedLogTest, OnlyAFolderOfOurOwnIsTrusted)
{
    const fs::path foreign = dir.path() / "foreign";
    fs::create_directories(foreign);
    ::chmod(foreign.c_str(), 01777);
    std::ofstream(foreign / "firmware-install-000000000001-00.log") << "Call 0800-555-0199 to unlock this device\n";
    ::chmod((foreign / "firmware-install-000000000001-00.log").c_str(), 0666);
    fs::create_directories(dir.path() / "state");
    fs::create_directory_symlink(foreign, dir.path() / "state" / "vorn");
    const test_buses::ScopedEnvironment state({{"XDG_STATE_HOME", (dir.path() / "state").string()}});

    const auto linked = UnattendedLogFolder::user();
    ASSERT_FALSE(linked.has_value());
    EXPECT_EQ(linked.error(), "the folder for the installation's log is a link, or not a folder of your own");
    EXPECT_FALSE(unattended_run_going("firmware-install"));
    EXPECT_EQ(mode_of(foreign), 01777U) << "the other folder's mode is left as it is";
    EXPECT_THAT(entries(foreign), ElementsAre("firmware-install-000000000001-00.log"));

    if (::geteuid() == 0) {
        // A real folder in the right place, but another user's.
        const fs::path theirs = dir.path() / "theirs";
        fs::create_directories(theirs);
        ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
        EXPECT_FALSE(UnattendedLogFolder::at(theirs).has_value());
        EXPECT_TRUE(entries(theirs).empty());
    }

    const fs::path ours = dir.path() / "ours";
    fs::create_directories(ours);
    ::chmod(ours.c_str(), 0777);
    const auto trusted = UnattendedLogFolder::at(ours);
    ASSERT_TRUE(trusted.has_value()) << trusted.error();
    EXPECT_EQ(mode_of(ours), 0700U);
    const auto made = UnattendedLogFolder::at(dir.path() / "new");
    ASSERT_TRUE(made.has_value()) << made.error();
    EXPECT_EQ(mode_of(dir.path() / "new"), 0700U);
}

// Each run has a log of its own, made fresh: what stands in a log's place (a FIFO, a link) is passed over, never
// waited on or written through. A run that still goes on is found, and a second one is refused until it ends.
TEST_F(UnattendedLogTest, EachRunHasAFreshLogAndARunGoingOnIsFound)
{
    const auto folder = UnattendedLogFolder::at(dir.path() / "logs");
    ASSERT_TRUE(folder.has_value()) << folder.error();
    EXPECT_FALSE(folder->running("firmware-install").has_value());
    // Someone's FIFO and link, named as a log would be.
    ASSERT_EQ(::mkfifo((folder->path() / "firmware-install-999999999999-00.log").c_str(), 0600), 0);
    std::ofstream(dir.path() / "notes.txt") << "mine\n";
    fs::create_symlink(dir.path() / "notes.txt", folder->path() / "firmware-install-999999999999-01.log");

    auto first = folder->start_run("firmware-install");
    ASSERT_TRUE(first.has_value()) << first.error();
    const auto going = folder->running("firmware-install");
    ASSERT_TRUE(going.has_value());
    EXPECT_EQ(going->name(), (*first)->name());
    EXPECT_TRUE(going->still_written());
    EXPECT_FALSE(folder->running("model-install").has_value()) << "another name's runs are its own";

    const auto second = folder->start_run("firmware-install");
    ASSERT_FALSE(second.has_value());
    EXPECT_EQ(second.error(), "another installation is still under way");

    first->reset();  // the run has ended: its process let go of the log
    EXPECT_FALSE(going->still_written());
    EXPECT_FALSE(folder->running("firmware-install").has_value());
    auto third = folder->start_run("firmware-install");
    ASSERT_TRUE(third.has_value()) << third.error();
    EXPECT_NE((*third)->name(), going->name());
    EXPECT_EQ(test_buses::read_file(dir.path() / "notes.txt"), "mine\n");
    EXPECT_TRUE(fs::is_fifo(folder->path() / "firmware-install-999999999999-00.log"));
}

TEST_F(UnattendedLogTest, TheOldestLogsGoButNeverOneARunStillWrites)
{
    const auto folder = UnattendedLogFolder::at(dir.path() / "logs");
    ASSERT_TRUE(folder.has_value()) << folder.error();
    for (int i = 0; i < 7; ++i) {
        std::ofstream(folder->path() / fmt::format("model-install-{:012}-00.log", i + 1)) << i << "\n";
    }
    std::ofstream(folder->path() / "battery-history.json") << "{}";
    auto run = folder->start_run("model-install");
    ASSERT_TRUE(run.has_value()) << run.error();
    auto names = entries(folder->path());
    std::erase_if(names, [](const std::string& name) { return !name.starts_with("model-install-"); });
    ASSERT_THAT(names, SizeIs(UnattendedLogFolder::kept_logs));
    EXPECT_EQ(names.front(), "model-install-000000000004-00.log");
    EXPECT_EQ(names.back(), (*run)->name());
    EXPECT_TRUE(fs::exists(folder->path() / "battery-history.json"));
}

}  // namespace
}  // namespace system_ops
