// The Updates page in the real application window (headless) on a machine without bootc, over the machine's own
// os-release, systemctl and journalctl, and fwupdmgr with no fwupd daemon to reach (the system bus is hidden, so
// nothing is fetched from the network): the page names the operating system from os-release, says that the image
// status could not be read instead of claiming there is no update or no previous image, and "Check firmware" (or
// "Try again") reports what fwupd, or its absence, says.
#include "app/page_window_fixture.hpp"
#include "panes/updates/update_status.hpp"
#include "panes/updates/updates_pane.hpp"
#include "panes/updates/updates_text.hpp"

#include "launch/launch.hpp"
#include "test_buses/patience.hpp"
#include "test_buses/temp_dir.hpp"
#include "test_buses/test_buses.hpp"
#include "vorn_ui/app.hpp"
#include "vorn_ui/headless.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

namespace settings::panes::updates {
namespace {

using namespace std::chrono_literals;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::StartsWith;

std::string read_file(const char* path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class UpdatesWindowTest : public app::testing::PageWindowTest {
protected:
    void SetUp() override
    {
        if (test_buses::have_program("bootc")) {
            GTEST_SKIP() << "this machine has bootc; the test is about one without it";
        }
        const auto name = pretty_name_of(read_file("/etc/os-release"));
        if (!name) {
            GTEST_SKIP() << "/etc/os-release names no operating system";
        }
        os_name = *name;
    }

    void open_updates_page()
    {
        click_into_page("Updates", Section::Updates, {1280, 3600});
        ASSERT_TRUE(frames_until([&] {
            const auto* page = pane();
            return page != nullptr && !page->model().loading() && shows("Update overview");
        })) << ::testing::PrintToString(lines());
    }

    [[nodiscard]] const UpdatesPane* pane() const
    {
        return dynamic_cast<const UpdatesPane*>(
            app::testing::find_widget(window->root(), [](const auto& w) { return w.widget_name() == "UpdatesPane"; }));
    }

    test_buses::TempDir bus_dir{"vorn-updates-bus"};
    // No system bus to reach: fwupd is absent, and no firmware metadata is fetched.
    page_workers::testing::ScopedEnvironment system_bus{
        {{"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + (bus_dir.path() / "none").string()}}};
    std::string os_name;
};

TEST_F(UpdatesWindowTest, TheOperatingSystemIsNamedAndWhatCannotBeReadIsSaidSo)
{
    open_updates_page();
    const auto access = lines();
    EXPECT_THAT(access, Contains("label " + os_name)) << "Current version, from os-release";
    EXPECT_THAT(access, Contains("label Image status could not be read"));
    // Without bootc the page says what is missing, never the tool's words.
    EXPECT_THAT(access, Contains(::testing::AnyOf(StartsWith("label The image status could not be read: "),
                                                  ::testing::Eq("label " + std::string(bootc_missing_text)))));
    EXPECT_THAT(access, Not(Contains(::testing::HasSubstr("bootc not found"))));
    EXPECT_THAT(access, Contains(StartsWith("label Whether this machine keeps a previous image is not known here")));
    // Never the claims a machine without bootc cannot back.
    for (const std::string_view claim :
         {"label No staged update", "label Your system is up to date.",
          "label There is no previous image on this machine yet.", "button Roll back", "button Restart & update"}) {
        EXPECT_THAT(access, ::testing::Not(Contains(StartsWith(std::string(claim))))) << claim;
    }
    // The update timer is not on this machine, and the journal holds no update-service history.
    EXPECT_THAT(access, Contains(StartsWith("label Automatic updates")));
    EXPECT_TRUE(has_line("label unavailable on this machine") || has_line("toggle Automatic updates"));
    EXPECT_TRUE(has_line("label No bootc update-service history is available in the system journal.") ||
                has_line("label Rollback health"));
    EXPECT_TRUE(has_line("button Check for updates"));
}

TEST_F(UpdatesWindowTest, CheckFirmwareReportsWhatFwupdSays)
{
    open_updates_page();
    const UpdatesPane& page = *pane();
    const auto& updates = page.model().firmware_updates();
    ASSERT_FALSE(updates.has_value()) << "no fwupd daemon is reachable";
    // The page says why, in fwupd's words (or the command runner's when fwupdmgr itself is missing).
    EXPECT_TRUE(has_line("label Firmware inventory could not be queried"));
    EXPECT_TRUE(has_line("label " + fwupd_reported(updates.error())));
    EXPECT_EQ(std::ranges::count(lines(), std::string("label Device firmware")), 1)
        << "the card's title only: the overview says nothing of a list it could not read";

    // "Try again", as the user clicks it; the loop's pump starts its action and the page answers it.
    vorn_ui::app::App loop("so.vorn.settings");
    launch::register_actions(loop);
    const auto button = window->find_text_bounds(firmware_refresh_label(true, false));
    ASSERT_TRUE(button) << ::testing::PrintToString(lines());
    window->click((button->x0 + button->x1) / 2, (button->y0 + button->y1) / 2);
    EXPECT_EQ(loop.run_control_invocations(window->root(), doc, std::chrono::steady_clock::now()).invocations, 1U);
    ASSERT_TRUE(frames_until([&] {
        (void)loop.poll_operations(window->root(), std::chrono::steady_clock::now());
        return !loop.recent_completions().empty();
    }));
    const auto& completion = loop.recent_completions().back();
    EXPECT_EQ(completion.kind, vorn_ui::OperationCompletion::Kind::Failed) << completion.message;
    if (test_buses::have_program("fwupdmgr")) {
        EXPECT_THAT(completion.message, HasSubstr("Failed to connect to daemon"));
    }
    ASSERT_TRUE(frames_until([&] { return has_line("label That did not work"); }));
    EXPECT_THAT(lines(), Contains(HasSubstr(completion.message.substr(completion.message.find(':') + 1))));
    EXPECT_TRUE(has_line("button Try again")) << "the refresh ended";
}

// fwupdmgr standing in for the real one, over two devices with an upgrade each: `update` records its pid, prints
// progress as the real tool does and marks the device installed; the webcam's write goes on until the test lets it
// finish (the file "go"). get-updates names fwupd's problem "update-in-progress" while a write runs, and get-history
// reports each installed device, as fwupd does.
class FirmwareLeftToFinishTest : public UpdatesWindowTest {
protected:
    static constexpr std::string_view webcam = "08d460be0f1f9f128413f816022a6439e0078018";
    static constexpr std::string_view dock = "4bde70ba4e39b28f9eab1628f9dd6e6244c03027";

    void SetUp() override
    {
        UpdatesWindowTest::SetUp();
        if (IsSkipped()) {
            return;
        }
        const auto dir = tools.path();
        std::filesystem::create_directories(dir / "bin");
        const auto device = [](std::string_view name, std::string_view id, std::string_view from, std::string_view to,
                               std::string_view problems) {
            return fmt::format(R"({{"Name":"{}","DeviceId":"{}","Version":"{}","Flags":["updatable"],"Problems":[{}],)"
                               R"("Releases":[{{"Version":"{}","Flags":["is-upgrade"]}}]}})",
                               name, id, from, problems, to);
        };
        const auto entry = [](std::string_view name, std::string_view id, std::string_view from, std::string_view to,
                              int modified) {
            return fmt::format(R"({{"Name":"{}","DeviceId":"{}","Version":"{}","Modified":{},"UpdateState":2,)"
                               R"("Releases":[{{"Version":"{}"}}]}})",
                               name, id, from, modified, to);
        };
        std::ofstream(dir / "updates.json")
            << "{\"Devices\":[" << device("Integrated Webcam", webcam, "1.2.2", "1.2.3", "") << ","
            << device("Dock", dock, "0.9", "1.0", "") << "]}";
        std::ofstream(dir / "busy.json") << "{\"Devices\":["
                                         << device("Integrated Webcam", webcam, "1.2.2", "1.2.3",
                                                   "\"update-in-progress\"")
                                         << "," << device("Dock", dock, "0.9", "1.0", "") << "]}";
        std::ofstream(dir / "history-webcam.json")
            << "{\"Devices\":[" << entry("Integrated Webcam", webcam, "1.2.2", "1.2.3", 1796979766) << "]}";
        std::ofstream(dir / "history-both.json")
            << "{\"Devices\":[" << entry("Integrated Webcam", webcam, "1.2.2", "1.2.3", 1796979766) << ","
            << entry("Dock", dock, "0.9", "1.0", 1796979800) << "]}";
        const std::string d = dir.string();
        const auto script = dir / "bin" / "fwupdmgr";
        std::ofstream(script) << "#!/bin/sh\n"
                              << "d='" << d << "'\n"
                              << "w=" << webcam << "\nk=" << dock << "\n"
                              << R"(case "$1" in
get-updates)
  if [ -e "$d/installed-$w" ] && [ -e "$d/installed-$k" ]; then
    echo '{"Error":{"Domain":"FwupdError","Code":9,"Message":"No updatable devices"}}'; exit 2
  elif [ -e "$d/update-$w.pid" ] && [ ! -e "$d/installed-$w" ]; then cat "$d/busy.json"
  else cat "$d/updates.json"; fi;;
get-history)
  if [ -e "$d/installed-$k" ]; then cat "$d/history-both.json"
  elif [ -e "$d/installed-$w" ]; then cat "$d/history-webcam.json"
  else echo '{"Error":{"Domain":"FwupdError","Code":9,"Message":"No history"}}'; exit 2; fi;;
get-devices) echo '{"Devices":[]}';;
update)
  for a; do id=$a; done
  echo $$ > "$d/update-$id.pid.tmp" && mv "$d/update-$id.pid.tmp" "$d/update-$id.pid"
  printf 'Decompressing\342\200\246: 0%%\nWriting\342\200\246: 40%%\n' >&2
  if [ "$id" = "$w" ]; then while [ ! -e "$d/go" ]; do sleep 0.05; done; fi
  printf 'Writing\342\200\246: 100%%\n' >&2
  touch "$d/installed-$id"
  echo 'Successfully installed firmware';;
*) echo "unexpected arguments: $*" >&2; exit 1;;
esac
)";
        std::filesystem::permissions(script, std::filesystem::perms::owner_all);
        path.emplace(page_workers::testing::ScopedEnvironment::Changes{
            {"PATH", (dir / "bin").string() + ":" + std::getenv("PATH")}});
    }

    [[nodiscard]] std::filesystem::path marker(std::string_view name) const { return tools.path() / name; }

    [[nodiscard]] pid_t pid_of_update(std::string_view id) const
    {
        std::ifstream in(marker(fmt::format("update-{}.pid", id)));
        pid_t pid = -1;
        in >> pid;
        return pid;
    }

    // Clicks "Install firmware upgrades" as the user does, and waits until the webcam's write has begun.
    void install_and_wait_for_the_write()
    {
        vorn_ui::app::App loop("so.vorn.settings");
        launch::register_actions(loop);
        const auto button = window->find_text_bounds(firmware_install_button.label);
        ASSERT_TRUE(button) << ::testing::PrintToString(lines());
        window->click((button->x0 + button->x1) / 2, (button->y0 + button->y1) / 2);
        EXPECT_EQ(loop.run_control_invocations(window->root(), doc, std::chrono::steady_clock::now()).invocations, 1U);
        ASSERT_TRUE(frames_until([&] {
            (void)loop.poll_operations(window->root(), std::chrono::steady_clock::now());
            return std::filesystem::exists(marker(fmt::format("update-{}.pid", webcam))) &&
                   has_line("label Installing");
        })) << ::testing::PrintToString(lines());
    }

    test_buses::TempDir tools{"vorn-fake-fwupd"};
    std::optional<page_workers::testing::ScopedEnvironment> path;
};

// The program ends (its window and application object gone, then its background work ended as at a close or
// SIGTERM) while fwupdmgr still writes the webcam's firmware and the dock waits its turn: the write is not stopped,
// the dock is installed after it, and the next visit of Updates shows both from fwupd's history.
TEST_F(FirmwareLeftToFinishTest, AnInstallationRunningWhenTheProgramEndsFinishesAndShowsOnTheNextVisit)
{
    EXPECT_EXIT(
        {
            open_updates_page();
            install_and_wait_for_the_write();
            window.reset();
            settings.reset();
            std::_Exit(!::testing::Test::HasFailure() && launch::end_background_work() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
    const pid_t writer = pid_of_update(webcam);
    ASSERT_GT(writer, 0);
    EXPECT_EQ(::kill(writer, 0), 0) << "the firmware write outlived the program";
    EXPECT_FALSE(std::filesystem::exists(marker(fmt::format("installed-{}", webcam))));

    // A visit while the write runs: what fwupd says of the device, never a result it did not give.
    open_updates_page();
    ASSERT_TRUE(frames_until([&] {
        return std::ranges::any_of(
            lines(), [](const std::string& l) { return l.ends_with("wait for the update in progress to finish"); });
    })) << ::testing::PrintToString(lines());
    EXPECT_FALSE(has_line("label Firmware history"));
    window.reset();
    settings.reset();

    std::ofstream(marker("go")).put('\n');
    ASSERT_TRUE(test_buses::wait_until([&] {
        return std::filesystem::exists(marker(fmt::format("installed-{}", dock)));
    })) << "the dock, queued behind the webcam, was installed too";
    open_updates_page();
    ASSERT_TRUE(frames_until([&] { return has_line("label Firmware history"); })) << ::testing::PrintToString(lines());
    EXPECT_THAT(lines(), Contains(HasSubstr("1.2.2 \u2192 1.2.3 \u00b7 Installed ")));
    EXPECT_THAT(lines(), Contains(HasSubstr("0.9 \u2192 1.0 \u00b7 Installed ")));
    EXPECT_FALSE(has_line("button " + std::string(firmware_install_button.label)));
    const std::string log = read_file((home.path() / "state/vorn/firmware-install.log").c_str());
    EXPECT_THAT(log, HasSubstr("Successfully installed firmware")) << "fwupdmgr's output went to the log";
}

}  // namespace
}  // namespace settings::panes::updates
