// The Updates page in the real application window (headless) on a machine without bootc, over the machine's own
// os-release, systemctl and journalctl, and fwupdmgr with no fwupd daemon to reach (the system bus is hidden, so
// nothing is fetched from the network): the page names the operating system from os-release, says that the image
// status could not be read instead of claiming there is no update or no previous image, and "Check firmware" (or
// "Try again") says at the page's top what fwupd's failure was.
//
// Then over small fake tools printing what systemctl, bootc and fwupdmgr print: every failure after an action is said
// in its sentence with the tool's error, made one safe line, at the page's top; the image's status is shown while
// fwupdmgr has not answered, and a fwupdmgr that never answers is a failed read once its time limit has passed; an
// installation the program's end left to finish is followed by the next visit; and a state folder that is a link (or
// a FIFO where a log would be) is never written through or waited on.
#include "app/page_window_fixture.hpp"
#include "panes/updates/update_status.hpp"
#include "panes/updates/updates_pane.hpp"
#include "panes/updates/updates_text.hpp"
#include "system_ops/current.hpp"
#include "system_ops/firmware.hpp"

#include "launch/launch.hpp"
#include "cmd_runner/cmd_runner.hpp"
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
#include <sys/stat.h>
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
using ::testing::Not;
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

    // Opens the page and waits until it has read the image's status and fwupd's lists.
    void open_updates_page()
    {
        click_into_page("Updates", Section::Updates, {1280, 3600});
        ASSERT_TRUE(frames_until([&] {
            const auto* page = pane();
            return page != nullptr && !page->model().loading() && !page->model().firmware_loading() &&
                   shows("Update overview");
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
    EXPECT_THAT(access,
                Contains(::testing::AnyOf(
                    StartsWith("label The image status could not be read: "),
                    ::testing::Eq("label Image updates need bootc, which is not installed on this computer."))));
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
    // The page says fwupd's words (or the command runner's when fwupdmgr itself is missing).
    EXPECT_TRUE(has_line("label Firmware inventory could not be queried"));
    EXPECT_THAT(fwupd_reported(updates.error()), StartsWith("fwupd reported: "));
    EXPECT_TRUE(has_line("label " + fwupd_reported(updates.error())));
    EXPECT_EQ(std::ranges::count(lines(), std::string("heading Device firmware")), 1)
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
    // fwupd is not running (or fwupdmgr is not installed): the sentence with fwupd's error, at the page's top.
    EXPECT_THAT(completion.message, StartsWith("Firmware metadata could not be refreshed: "));
    EXPECT_GT(completion.message.size(), std::string_view("Firmware metadata could not be refreshed: ").size());
    ASSERT_TRUE(frames_until([&] { return has_line("label " + completion.message); }))
        << ::testing::PrintToString(lines());
    EXPECT_TRUE(has_line("heading That did not work"));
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

    // A visit while the write runs: the installation is followed as installing, never offered a second time on the
    // busy device, and what fwupd says of the device is shown, never a result it did not give.
    open_updates_page();
    ASSERT_TRUE(frames_until([&] {
        return has_line("label Installing") && std::ranges::any_of(lines(), [](const std::string& l) {
                   return l.ends_with("wait for the update in progress to finish");
               });
    })) << ::testing::PrintToString(lines());
    EXPECT_FALSE(has_line("button " + std::string(firmware_install_button.label)));
    EXPECT_FALSE(has_line("heading Firmware history"));

    // It ends while the page is open: the page reads fwupd's lists again and shows both devices installed.
    std::ofstream(marker("go")).put('\n');
    ASSERT_TRUE(frames_until([&] {
        return has_line_with("0.9 \u2192 1.0 \u00b7 Installed ") && !has_line("label Installing");
    })) << ::testing::PrintToString(lines());
    EXPECT_TRUE(std::filesystem::exists(marker(fmt::format("installed-{}", dock))))
        << "the dock, queued behind the webcam, was installed too";
    EXPECT_THAT(lines(), Contains(HasSubstr("1.2.2 \u2192 1.2.3 \u00b7 Installed ")));
    EXPECT_FALSE(has_line("button " + std::string(firmware_install_button.label)));
    EXPECT_FALSE(has_line("label That did not work"));
    // The run's own log, fwupdmgr's output in it.
    std::vector<std::filesystem::path> logs;
    for (const auto& entry : std::filesystem::directory_iterator(home.path() / "state/vorn")) {
        if (entry.path().filename().string().starts_with("firmware-install-")) {
            logs.push_back(entry.path());
        }
    }
    ASSERT_EQ(logs.size(), 1U);
    const std::string log = read_file(logs.front().c_str());
    std::size_t installed = 0;
    for (auto at = log.find("Successfully installed firmware"); at != std::string::npos;
         at = log.find("Successfully installed firmware", at + 1)) {
        ++installed;
    }
    EXPECT_EQ(installed, 2U) << "both devices' output in the one run's log:\n" << log;
}

// ---- Over fake tools --------------------------------------------------------------------------------------------

constexpr std::string_view fake_webcam = "08d460be0f1f9f128413f816022a6439e0078018";

// systemctl, bootc, journalctl and fwupdmgr standing in for the real ones, each printing what the real one prints;
// what fails, and how, is set by files of the tools' folder: "systemctl.err" (what a failing systemctl prints: every
// change fails, `is-enabled` answers "disabled"), "offer" (get-updates' list; none: nothing to install),
// "query.err" (get-updates fails with it), "refresh.err" (refresh's JSON error), "update.err" (the write fails with
// it; without it the write succeeds and the device is installed). Every call is written to "calls".
class UpdatesToolsWindowTest : public app::testing::PageWindowTest {
protected:
    void SetUp() override
    {
        const auto bin = tools.path() / "bin";
        std::filesystem::create_directories(bin);
        const std::string d = "d='" + tools.path().string() + "'\n";
        write_tool("systemctl", d + R"(echo "systemctl $*" >> "$d/calls"
case "$1" in
is-enabled) echo disabled; exit 1;;
esac
cat "$d/systemctl.err" >&2
exit 1
)");
        write_tool(
            "bootc",
            R"(echo '{"apiVersion":"org.containers.bootc/v1","status":{"staged":null,"booted":{"image":{"image":{"image":"quay.io/vorn/os:41"}}},"rollback":null}}'
)");
        write_tool("journalctl", "echo '-- No entries --'\n");
        write_tool("fwupdmgr", d + R"(echo "fwupdmgr $*" >> "$d/calls"
none='{"Error":{"Domain":"FwupdError","Code":9,"Message":"No updates available"}}'
case "$1" in
get-updates)
  if [ -e "$d/query.err" ]; then cat "$d/query.err"; exit 1; fi
  if [ -e "$d/offer" ] && [ ! -e "$d/installed" ]; then cat "$d/offer"; else echo "$none"; exit 2; fi;;
get-history) echo '{"Error":{"Domain":"FwupdError","Code":9,"Message":"No history"}}'; exit 2;;
get-devices) echo '{"Devices":[]}';;
refresh) cat "$d/refresh.err"; exit 1;;
update)
  printf 'Writing\342\200\246: 40%%\n' >&2
  if [ -e "$d/update.err" ]; then cat "$d/update.err" >&2; exit 1; fi
  touch "$d/installed"; echo 'Successfully installed firmware';;
*) echo "unexpected arguments: $*" >&2; exit 1;;
esac
)");
        path.emplace(
            page_workers::testing::ScopedEnvironment::Changes{{"PATH", bin.string() + ":" + std::getenv("PATH")}});
    }

    void write_tool(const std::string& name, const std::string& body) const
    {
        test_buses::write_script(tools.path() / "bin" / name, body);
    }
    void put(const std::string& name, const std::string& text) const { std::ofstream(tools.path() / name) << text; }
    static std::string offer()
    {
        return fmt::format(R"({{"Devices":[{{"Name":"Integrated Webcam","DeviceId":"{}","Version":"1.2.2",)"
                           R"("Flags":["updatable"],"Releases":[{{"Version":"1.2.3","Flags":["is-upgrade"]}}]}}]}})",
                           fake_webcam);
    }
    [[nodiscard]] std::string calls() const { return read_file((tools.path() / "calls").c_str()); }

    // Opens the page and waits until it has read the image's status and, unless told not to, fwupd's list.
    void open_updates_page(bool firmware_read = true)
    {
        open_page(Section::Updates, {1280, 3600});
        ASSERT_TRUE(frames_until([&] {
            const auto* page = dynamic_cast<const UpdatesPane*>(app::testing::find_widget(
                window->root(), [](const auto& w) { return w.widget_name() == "UpdatesPane"; }));
            return page != nullptr && !page->model().loading() &&
                   (!firmware_read || !page->model().firmware_loading()) && shows("Update overview");
        })) << ::testing::PrintToString(lines());
        start_loop(/*pumped=*/true);
    }

    struct Bounds {
        double x = 0, y = 0, width = 0, height = 0;
        friend bool operator==(const Bounds&, const Bounds&) = default;
    };
    [[nodiscard]] std::optional<Bounds> bounds_of(std::string_view id) const
    {
        const auto node = control(id);
        if (!node) {
            return std::nullopt;
        }
        const auto& b = (*node)["bounds"];
        return Bounds{b["x"].get<double>(), b["y"].get<double>(), b["width"].get<double>(), b["height"].get<double>()};
    }
    // The accessibility tree, a line a node, for a failure's message.
    [[nodiscard]] std::string dump() const
    {
        std::string text;
        for (const auto& line : lines()) {
            text += line + "\n";
        }
        return text;
    }
    // Whether `text` is anywhere on the page: drawn, or in the accessibility tree.
    [[nodiscard]] bool anywhere(std::string_view text) const
    {
        return has_line_with(text) || std::ranges::any_of(window->drawn_texts(), [&](const auto& drawn) {
                   return drawn.text.find(text) != std::string::npos;
               });
    }

    test_buses::TempDir tools{"vorn-updates-tools"};
    std::optional<page_workers::testing::ScopedEnvironment> path;
};

// Each action that fails, as the user does it: its sentence holds the tool's error as the tool gave it, made one safe
// line, in the card "That did not work" at the page's top, and the operation is answered with the same sentence.
TEST_F(UpdatesToolsWindowTest, AFailureAfterAnActionIsSaidWithTheToolsErrorAtThePagesTop)
{
    struct Case {
        std::string name;
        std::string control;
        std::vector<std::pair<std::string, std::string>> files;
        std::string sentence;
    };
    const std::vector<Case> cases = {
        {"metered switch without systemd",
         std::string(metered_toggle_id),
         {{"systemctl.err",
           "System has not been booted with systemd as init system (PID 1). Can't operate.\n"
           "Failed to connect to bus: Host is down\n"}},
         "Metered-network policy could not be changed: System has not been booted with systemd as init system (PID 1). "
         "Can't operate. Failed to connect to bus: Host is down"},
        {"automatic updates refused",
         std::string(auto_toggle_id),
         {{"systemctl.err", "Failed to enable unit: Access denied\n"}},
         "Automatic updates could not be changed: Failed to enable unit: Access denied"},
        {"check for updates, two lines with escapes",
         std::string(check_button_id),
         {{"systemctl.err",
           "Job for vorn-deployment-update.service failed because the control process exited with "
           "\x1b[1;31merror code\x1b[0m.\nSee \"systemctl status vorn-deployment-update.service\" and \"journalctl "
           "-xeu vorn-deployment-update.service\" for details.\n"}},
         "Updates could not be checked: Job for vorn-deployment-update.service failed because the control process "
         "exited with error code. See \"systemctl status vorn-deployment-update.service\" and \"journalctl -xeu "
         "vorn-deployment-update.service\" for details."},
        {"check firmware",
         std::string(firmware_refresh_button_id),
         {{"refresh.err", R"({"Error":{"Domain":"FwupdError","Code":7,"Message":"Failed to download )"
                          R"(https://cdn.fwupd.org/downloads/firmware.xml.zst: Could not resolve hostname"}})"}},
         "Firmware metadata could not be refreshed: Failed to download "
         "https://cdn.fwupd.org/downloads/firmware.xml.zst: Could not resolve hostname"},
        {"try again",
         std::string(firmware_refresh_button_id),
         {{"query.err", R"({"Error":{"Domain":"FwupdError","Code":10,"Message":"Failed to read )"
                        R"(/var/lib/fwupd/pending.db: database disk image is malformed"}})"},
          {"refresh.err", R"({"Error":{"Domain":"FwupdError","Code":10,"Message":"Failed to read )"
                          R"(/var/lib/fwupd/pending.db: database disk image is malformed"}})"}},
         "Firmware metadata could not be refreshed: Failed to read /var/lib/fwupd/pending.db: database disk image is "
         "malformed"},
        {"check firmware without the daemon on the bus",
         std::string(firmware_refresh_button_id),
         {{"refresh.err", R"({"Error":{"Domain":"g-dbus-error-quark","Code":2,"Message":"Failed to connect to daemon: )"
                          R"(GDBus.Error:org.freedesktop.DBus.Error.ServiceUnknown: The name org.freedesktop.fwupd )"
                          R"(was not provided by any .service files"}})"}},
         "Firmware metadata could not be refreshed: The name org.freedesktop.fwupd was not provided by any .service "
         "files"},
        {"install firmware",
         std::string(firmware_install_button.id),
         {{"offer", offer()}, {"update.err", "Failed to write: device busy (EBUSY) at 0x4000\n"}},
         "Firmware installation failed: Integrated Webcam: Failed to write: device busy (EBUSY) at 0x4000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto* name : {"systemctl.err", "offer", "query.err", "refresh.err", "update.err", "installed"}) {
            std::filesystem::remove(tools.path() / name);
        }
        for (const auto& [name, text] : c.files) {
            put(name, text);
        }
        open_updates_page();
        click_control(c.control);
        ASSERT_TRUE(frames_until([&] { return has_line("label " + c.sentence); })) << dump();
        EXPECT_TRUE(has_line("heading That did not work")) << dump();
        // Its first words (a long sentence is drawn on more than one line), above every other card.
        const auto title = window->find_text_bounds("That did not work");
        const auto said = window->find_text_bounds(c.sentence.substr(0, 24));
        const auto overview = window->find_text_bounds("Update overview");
        ASSERT_TRUE(title && said && overview) << dump();
        EXPECT_GT(said->y0, title->y1);
        EXPECT_LT(said->y1, overview->y0) << "at the page's top";
        const auto& completions = loop->recent_completions();
        ASSERT_FALSE(completions.empty());
        EXPECT_EQ(completions.back().kind, vorn_ui::OperationCompletion::Kind::Failed);
        EXPECT_EQ(completions.back().message, c.sentence);
        close_page();
    }
}

// fwupd passes on the bus's error with its D-Bus name in front; the firmware card says the message alone.
TEST_F(UpdatesToolsWindowTest, AFailedFirmwareReadSaysFwupdsMessageWithoutGLibsWrapping)
{
    put("query.err", R"({"Error":{"Domain":"g-dbus-error-quark","Code":2,"Message":"Failed to connect to daemon: )"
                     R"(GDBus.Error:org.freedesktop.DBus.Error.ServiceUnknown: The name org.freedesktop.fwupd was )"
                     R"(not provided by any .service files"}})");
    open_updates_page();
    EXPECT_TRUE(has_line("label Firmware inventory could not be queried")) << dump();
    EXPECT_TRUE(has_line("label fwupd reported: The name org.freedesktop.fwupd was not provided by any .service files"))
        << dump();
    EXPECT_FALSE(anywhere("GDBus.Error")) << dump();
}

// The image's status is read apart from the firmware: while fwupdmgr has not answered, the page shows everything but
// the firmware, whose card says "Loading…"; fwupd's answer then fills it.
TEST_F(UpdatesToolsWindowTest, TheImageStatusIsShownWhileFwupdmgrHasNotAnswered)
{
    write_tool("fwupdmgr", "d='" + tools.path().string() + R"('
echo "fwupdmgr $*" >> "$d/calls"
while [ ! -e "$d/go" ]; do sleep 0.05; done
case "$1" in
get-updates) echo '{"Error":{"Domain":"FwupdError","Code":9,"Message":"No updates available"}}'; exit 2;;
get-history) echo '{"Error":{"Domain":"FwupdError","Code":9,"Message":"No history"}}'; exit 2;;
esac
echo '{"Devices":[]}'
)");
    open_updates_page(/*firmware_read=*/false);
    ASSERT_TRUE(frames_until([&] { return calls().find("fwupdmgr get-updates") != std::string::npos; }));
    EXPECT_TRUE(has_line("label No staged update")) << dump();
    EXPECT_TRUE(has_line("label There is no previous image on this machine yet.")) << dump();
    EXPECT_TRUE(has_line("button Check for updates"));
    EXPECT_TRUE(has_line("label " + std::string(loading_text))) << "the firmware card, until fwupd answers";
    EXPECT_FALSE(has_line("label Up to date")) << "nothing of the firmware was read";

    put("go", "\n");
    ASSERT_TRUE(frames_until([&] { return has_line_with(firmware_up_to_date); })) << dump();
    EXPECT_FALSE(has_line("label " + std::string(loading_text)));
    EXPECT_TRUE(has_line("label Up to date"));
}

// fwupdmgr never answers: once its time limit has passed (shortened here, for this test of the limit), the page says
// the failed read with the time-out as its error, and nothing says "Loading…" any more.
TEST_F(UpdatesToolsWindowTest, AFwupdmgrThatNeverAnswersIsAFailedReadAfterItsTimeLimit)
{
    write_tool("fwupdmgr", "d='" + tools.path().string() + R"('
echo "fwupdmgr $*" >> "$d/calls"
exec sleep 3600
)");
    using system_ops::firmware::FwupdmgrFirmware;
    const system_ops::ScopedCurrent<system_ops::firmware::FirmwareService> limited{std::make_shared<FwupdmgrFirmware>(
        cmd_runner::system_runner(), FwupdmgrFirmware::Options{.query_limit = std::chrono::seconds(2)})};
    open_updates_page(/*firmware_read=*/false);
    const std::string sentence = "fwupd reported: fwupdmgr command failed: fwupdmgr timed out after 2 s";
    ASSERT_TRUE(frames_until([&] { return has_line("label " + sentence); })) << dump();
    EXPECT_TRUE(has_line("label Firmware inventory could not be queried"));
    EXPECT_TRUE(has_line("button Try again"));
    EXPECT_TRUE(has_line("label No staged update"));
    EXPECT_FALSE(has_line_with(loading_text)) << dump();
    EXPECT_FALSE(has_line("heading Firmware history"));
    // Both lists were asked for together: one time limit, not one per list.
    const std::string asked = calls();
    EXPECT_THAT(asked, HasSubstr("fwupdmgr get-updates"));
    EXPECT_THAT(asked, HasSubstr("fwupdmgr get-history"));
    close_page();
    EXPECT_TRUE(cmd_runner::wait_until_idle(test_buses::patience)) << "no fwupdmgr is left behind";
}

// "$XDG_STATE_HOME/vorn" is a link to another user's world-writable folder holding their 0666 log: Install is refused
// with a sentence, and nothing of that folder is changed, written or shown.
TEST_F(UpdatesToolsWindowTest, AStateFolderThatIsALinkIsRefusedAndNothingIsWrittenThroughIt)
{
    put("offer", offer());
    const auto theirs = tools.path() / "theirs";
    std::filesystem::create_directories(theirs);
    ::chmod(theirs.c_str(), 01777);
    const std::string words = "Call 0800-555-0199 to unlock this device\n";
    for (const std::string name : {"firmware-install.log", "firmware-install-999999999999-00.log"}) {
        std::ofstream(theirs / name) << words;
        ::chmod((theirs / name).c_str(), 0666);
    }
    std::filesystem::create_directories(home.path() / "state");
    std::filesystem::create_directory_symlink(theirs, home.path() / "state" / "vorn");

    open_updates_page();
    click_control(firmware_install_button.id);
    const std::string sentence =
        "Firmware upgrades could not be installed: the folder for the installation's log is a "
        "link, or not a folder of your own";
    ASSERT_TRUE(frames_until([&] { return has_line_with(sentence); })) << ::testing::PrintToString(lines());
    EXPECT_FALSE(anywhere("0800-555-0199"));
    close_page();
    EXPECT_THAT(calls(), Not(HasSubstr("fwupdmgr update"))) << "nothing was installed";
    struct stat folder{};
    ASSERT_EQ(::stat(theirs.c_str(), &folder), 0);
    EXPECT_EQ(folder.st_mode & 07777, 01777U) << "their folder's mode is left as it is";
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(theirs)) {
        names.push_back(entry.path().filename().string());
        EXPECT_EQ(read_file(entry.path().c_str()), words) << entry.path();
    }
    EXPECT_THAT(names, ::testing::UnorderedElementsAre("firmware-install.log", "firmware-install-999999999999-00.log"));
}

// FIFOs where a log was, or where a log of a run would be: passed over, never waited on; the installation runs to its
// end with a log of its own, and nothing is left waiting when the page goes.
TEST_F(UpdatesToolsWindowTest, AFifoInALogsPlaceIsNeverWaitedOn)
{
    put("offer", offer());
    const auto state = home.path() / "state" / "vorn";
    std::filesystem::create_directories(state);
    for (const std::string name : {"firmware-install.log", "firmware-install-999999999999-00.log"}) {
        ASSERT_EQ(::mkfifo((state / name).c_str(), 0600), 0);
    }
    open_updates_page();
    click_control(firmware_install_button.id);
    ASSERT_TRUE(frames_until([&] { return has_line_with("Firmware installation finished successfully."); }))
        << ::testing::PrintToString(lines());
    ASSERT_TRUE(frames_until([&] { return has_line_with(firmware_up_to_date); })) << "the lists, read again";
    close_page();
    EXPECT_TRUE(cmd_runner::wait_until_idle(test_buses::patience)) << "nothing is left waiting";
    for (const std::string name : {"firmware-install.log", "firmware-install-999999999999-00.log"}) {
        EXPECT_TRUE(std::filesystem::is_fifo(state / name)) << name;
    }
}

}  // namespace
}  // namespace settings::panes::updates
