// The model over the program's own environment: real worker threads, the real backend, probe and settings file,
// with systemctl, bootc, journalctl and fwupdmgr on PATH printing what the real tools print on a machine where the
// user may not read bootc's status. Then the page in a headless window over the same, with a bootc or a systemctl
// that never answers: the page leaves "Loading…" after one time limit and says what it could not read.
#include "panes/updates/updates_model.hpp"

#include "panes/preference_pane/pane_window_fixture.hpp"
#include "panes/updates/testing/bootc_samples.hpp"
#include "panes/updates/updates_pane.hpp"
#include "panes/updates/updates_text.hpp"

#include "page_workers/testing/joined_workers.hpp"
#include "prefs/settings_file.hpp"
#include "system_ops/current.hpp"
#include "system_ops/testing/fake_firmware.hpp"
#include "system_ops/testing/fake_tools.hpp"
#include "test_buses/patience.hpp"
#include "test_support/temp_home.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <functional>
#include <thread>

namespace settings::panes::updates {
namespace {

using namespace std::chrono_literals;
using operations::OperationStatus;
using Op = UpdateOperation;

class UpdatesSystemTest : public system_ops::testing::FakeTools {
protected:
    void SetUp() override
    {
        FakeTools::SetUp();
        tool("bootc",
             {{.args = "status --format json", .err = "error: This command requires root privileges\n", .code = 1}});
        tool("journalctl", {{.args = "*", .out = "-- No entries --\n"}});
        tool("systemctl", {{.args = "is-enabled bootc-fetch-apply-updates.timer", .out = "enabled\n"},
                           {.args = "is-enabled vorn-rollback-confirm.timer", .out = "disabled\n", .code = 1},
                           {.args = "start --wait vorn-deployment-update.service"},
                           {.args = "disable --now bootc-fetch-apply-updates.timer",
                            .err = "Failed to disable unit: Access denied\n",
                            .code = 1}});
        tool("fwupdmgr", {{.args = "get-updates --json", .out = R"({"Devices":[]})"},
                          {.args = "get-history --json",
                           .out = R"({"Error":{"Domain":"FwupdError","Code":9,"Message":"No history"}})",
                           .code = 2}});
    }

    // Syncs until `done` holds (the workers are real threads), at most test_buses::patience.
    template <class Done>
    bool sync_until(UpdatesModel& model, Done done)
    {
        const auto deadline = std::chrono::steady_clock::now() + test_buses::patience;
        while (std::chrono::steady_clock::now() < deadline) {
            model.sync();
            if (done()) {
                return true;
            }
            std::this_thread::sleep_for(5ms);
        }
        return false;
    }

    OperationStatus perform(UpdatesModel& model, const UpdateOperation& operation)
    {
        const std::string key = operations::operation_key(operation);
        (void)status.publish(OperationStatus::running(key));
        (void)requests.publish(operations::PendingOperation{operation});
        EXPECT_TRUE(sync_until(model, [&] { return !status.get().is_running(key); })) << key;
        return status.get();
    }

    const page_workers::testing::JoinedWorkers joined;  // goes last: the models' workers are joined
    test_support::ConfigHome home{"vorn-updates"};
    operations::OperationRequestCell requests{std::nullopt};
    operations::OperationStatusCell status{OperationStatus::idle()};
};

TEST_F(UpdatesSystemTest, AMachineWhereBootcCannotBeReadSaysSoAndTheOperationsWork)
{
    UpdatesModel model(UpdatesEnvironment::system());
    model.share_operation_requests(requests);
    model.share_operation_status(status);
    ASSERT_TRUE(
        sync_until(model, [&] { return !model.loading() && !model.firmware_loading() && !model.history_loading(); }));

    EXPECT_FALSE(model.os_info().name.empty());
    EXPECT_EQ(model.os_info().image_error, "error: This command requires root privileges");
    EXPECT_EQ(model.rollback_image(), RollbackStatus(std::unexpected("error: This command requires root privileges")));
    EXPECT_EQ(model.timer_state(), true);
    EXPECT_EQ(model.service_status().protection, "Rollback protection state is not reported");
    EXPECT_TRUE(model.service_status().journal_lines.empty());
    ASSERT_TRUE(model.firmware_updates().has_value());
    EXPECT_TRUE(model.firmware_updates()->empty());
    ASSERT_TRUE(model.firmware_history().has_value());
    EXPECT_TRUE(model.firmware_history()->empty());

    EXPECT_EQ(perform(model, Op{Op::Check{}}),
              OperationStatus::done(operations::operation_key(Op{Op::Check{}}), "update check finished"));
    // Saved on a worker of its own.
    EXPECT_TRUE(sync_until(
        model, [&] { return prefs::load_settings_file().updates.last_checked == model.prefs().last_checked; }));
    EXPECT_NE(prefs::load_settings_file().updates.last_checked, "Never");

    EXPECT_EQ(perform(model, Op{Op::SetAutomatic{false}}),
              OperationStatus::failed(operations::operation_key(Op{Op::SetAutomatic{false}}),
                                      "Automatic updates could not be changed: Failed to disable unit: Access denied"));
    EXPECT_TRUE(model.prefs().auto_update);
}

// ---- Tools that never answer ---------------------------------------------------------------------------------------

// The page as the application shows it, over the program's own environment with its queries' time limit shortened for
// these tests of the limit. A tool made to hang writes its process id, then never answers. The firmware is held in
// memory: only the image's tools run, one after another, so that the calls they record are theirs alone.
class UpdatesHangingToolTest : public UpdatesSystemTest {
protected:
    static constexpr std::chrono::seconds query_limit{3};

    void TearDown() override
    {
        page.close();
        UpdatesSystemTest::TearDown();
    }

    void open_page()
    {
        auto pane = std::make_unique<UpdatesPane>(UpdatesEnvironment::system(query_limit));
        pane->share_operation_cells(requests, status);
        page.show(std::move(pane), {1280, 3600});
    }

    // `name` answers as the real tool does, but never answers `args`.
    void hang(const std::string& name, const std::string& args, std::vector<system_ops::testing::Answer> others)
    {
        others.insert(others.begin(),
                      {.args = args, .shell = fmt::format("echo $$ > '{}'; exec sleep 3600", pid_file().string())});
        tool(name, others);
    }
    [[nodiscard]] std::filesystem::path pid_file() const { return dir_ / "hung.pid"; }

    // Whether the tool made to hang is gone (stopped and reaped, not left behind).
    [[nodiscard]] bool hung_tool_gone() const
    {
        std::ifstream in(pid_file());
        pid_t pid = -1;
        in >> pid;
        return pid > 0 && ::kill(pid, 0) == -1 && errno == ESRCH;
    }

    // Frames until the page has read what it could and says `sentence` at its top.
    void wait_for_the_failed_read(const std::string& sentence)
    {
        ASSERT_TRUE(page.frames_until([&] {
            return !page.pane->model().loading() && !page.pane->model().firmware_loading() &&
                   page.has_line("label " + sentence);
        })) << ::testing::PrintToString(page.lines());
    }

    system_ops::ScopedCurrent<system_ops::firmware::FirmwareService> firmware{
        std::make_shared<system_ops::testing::FakeFirmware>()};
    panes::testing::PaneWindow<UpdatesPane> page;
};

// The first command that does not answer ends the page's reading: none after it is made, "Loading…" goes after one
// time limit, the page says why at its top in "That did not work", keeps what the commands before it answered, and
// shows nothing it did not read.
TEST_F(UpdatesHangingToolTest, ABootcOrSystemctlThatNeverAnswersEndsTheReadingAtItsFirstTimeOut)
{
    struct Case {
        std::string name;
        std::function<void()> tools;
        std::vector<std::string> asked;
        std::string sentence;
        std::vector<std::string> shown;  // accessibility lines, by their start
        std::vector<std::string> absent;
    };
    const std::string bootc_status = "bootc status --format json";
    const std::string timer_state = "systemctl is-enabled bootc-fetch-apply-updates.timer";
    const std::vector<Case> cases = {
        {"bootc",
         [&] { hang("bootc", "status --format json", {}); },
         {bootc_status},
         "The update status could not be read: bootc command failed: bootc timed out after 3 s",
         {"label Image status could not be read", "label Whether an update is staged is not known.",
          "label Whether this machine keeps a previous image is not known here",
          "label Rollback protection state is not reported", "label \u2014"},
         {"label No staged update", "label Your system is up to date.",
          "label There is no previous image on this machine yet.",
          "label The image does not publish a documentation URL"}},
        {"systemctl",
         [&] {
             tool("bootc", {{.args = "status --format json", .out = testing::bootc_status({})}});
             hang("systemctl", "is-enabled bootc-fetch-apply-updates.timer", {});
         },
         {bootc_status, timer_state},
         "The update status could not be read: systemctl command failed: systemctl timed out after 3 s",
         // bootc answered before systemctl did not: what it said stands (no previous image, no release notes).
         {"label No staged update", "label Your system is up to date.",
          "label There is no previous image on this machine yet.",
          "label The image does not publish a documentation URL"},
         {"label Whether this machine keeps a previous image is not known here", "label The image status could not",
          "button Roll back"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(dir_ / "calls.log");
        std::filesystem::remove(pid_file());
        c.tools();
        open_page();
        wait_for_the_failed_read(c.sentence);
        EXPECT_EQ(call_lines(), c.asked) << "nothing asked after the time-out";
        EXPECT_TRUE(hung_tool_gone()) << "the tool that did not answer was stopped";
        EXPECT_TRUE(page.has_line("heading That did not work"));
        EXPECT_FALSE(page.has_line("label " + std::string(loading_text)));
        // The timer was not read: the row says so in its own words, with no switch.
        EXPECT_TRUE(page.has_line("label unavailable on this machine"));
        EXPECT_FALSE(page.has_line("toggle Automatic updates"));
        // The journal was not read: no claim that it holds nothing.
        EXPECT_FALSE(page.has_line("label No bootc update-service history is available"));
        for (const auto& line : c.shown) {
            EXPECT_TRUE(page.has_line(line)) << line << "\n" << ::testing::PrintToString(page.lines());
        }
        for (const auto& line : c.absent) {
            EXPECT_FALSE(page.has_line(line)) << line;
        }
        EXPECT_TRUE(page.has_line("button Check for updates")) << "the page can read again";
        page.close();
        EXPECT_TRUE(cmd_runner::wait_until_idle(test_buses::patience)) << "nothing is left running";
    }
}

// A check reads the image's status again after the update service ran, within the same bound: a bootc that no longer
// answers ends that reading at its first time-out, and the check is answered with why.
TEST_F(UpdatesHangingToolTest, TheReadingAfterACheckEndsAtItsFirstTimeOut)
{
    tool("bootc", {{.args = "status --format json", .out = testing::bootc_status({.rollback = true})}});
    open_page();
    ASSERT_TRUE(page.frames_until([&] {
        return !page.pane->model().loading() && !page.pane->model().firmware_loading() &&
               page.has_line("label Previous image: quay.io/vorn/os:41");
    })) << ::testing::PrintToString(page.lines());
    EXPECT_FALSE(page.has_line("heading That did not work"));

    hang("bootc", "status --format json", {});
    std::filesystem::remove(dir_ / "calls.log");
    const Op check{Op::Check{}};
    const std::string key = operations::operation_key(check);
    (void)status.publish(OperationStatus::running(key));
    (void)requests.publish(operations::PendingOperation{check});
    const std::string sentence = "The update status could not be read: bootc command failed: bootc timed out after 3 s";
    ASSERT_TRUE(page.frames_until([&] { return !status.get().is_running(key); }));
    EXPECT_EQ(status.get(), OperationStatus::failed(key, sentence));
    EXPECT_TRUE(page.has_line("label " + sentence)) << ::testing::PrintToString(page.lines());
    EXPECT_EQ(call_lines(), (std::vector<std::string>{"systemctl start --wait vorn-deployment-update.service",
                                                      "bootc status --format json"}))
        << "nothing asked after the time-out";
    EXPECT_TRUE(hung_tool_gone());
    // What bootc said before is not shown as if it still held.
    EXPECT_TRUE(page.has_line("label Image status could not be read"));
    EXPECT_FALSE(page.has_line("label Previous image: quay.io/vorn/os:41"));
    EXPECT_TRUE(page.has_line("label \u2014"));
    EXPECT_TRUE(page.has_line("button Check for updates"));
}

}  // namespace
}  // namespace settings::panes::updates
