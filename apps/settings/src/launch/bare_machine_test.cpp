// Every page on a bare machine, in the program's own window setup (the launch configuration, its root and the
// window's loop): no session or system bus, no sockets, no system tools on PATH. Whatever a page cannot read, it
// says in words a user reads; no library or tool text reaches the screen but in the sentences whose place for an
// error is fixed (error_sentences). Each page is opened from a fresh start
// and looked at once its workers have nothing left to do.
#include "launch/launch.hpp"

#include "app/settings_app.hpp"
#include "app/test_support.hpp"
#include "cmd_runner/cmd_runner.hpp"
#include "page_workers/testing/environment.hpp"
#include "page_workers/worker_threads.hpp"
#include "panes/preference_pane/pages_test_support.hpp"
#include "sections/section.hpp"
#include "test_support/settled_threads.hpp"
#include "vorn_ui/launch.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace settings::launch {
namespace {

using namespace std::chrono_literals;

[[maybe_unused]] const auto& threads_at_start = test_support::threads_before_the_program();

// What only a library, a tool or the system's own plumbing says; a user never needs to read any of it. The command
// runner's "<program> not found" and a tool step's "command failed" are among them.
constexpr std::array<std::string_view, 9> raw_marks = {
    "quark", "errno", "No such file", "/run/", "/usr/", "Host is down", "PID 1", " not found", "command failed"};

// The sentences a page gives for a failed read whose "{}" is the tool's own error, made safe: a line that starts with
// one of them on its page says what the page is to say there.
struct ErrorSentence {
    Section section;
    std::string_view start;
};
constexpr std::array<ErrorSentence, 3> error_sentences = {{
    {Section::Updates, "label fwupd reported: "},
    {Section::Power, "label Power-profile service is unavailable: "},
    {Section::Storage, "label Sync storage service unavailable: "},
}};

bool holds_its_error(Section section, std::string_view line)
{
    return std::ranges::any_of(error_sentences, [&](const ErrorSentence& sentence) {
        return sentence.section == section && line.starts_with(sentence.start);
    });
}

// A machine with nothing running: the buses and the printing socket point at files that do not exist, the runtime
// folder is empty and PATH holds one empty folder.
class BareMachine {
public:
    BareMachine() : env_(variables(dir_.path())) {}

private:
    static page_workers::testing::ScopedEnvironment::Changes variables(const std::filesystem::path& dir)
    {
        for (const char* folder : {"bin", "runtime"}) {
            std::filesystem::create_directories(dir / folder);
        }
        std::filesystem::permissions(dir / "runtime", std::filesystem::perms::owner_all);
        const std::string nowhere = (dir / "nothing-here").string();
        return {{"PATH", (dir / "bin").string()},
                {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + nowhere + "/session-bus"},
                {"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + nowhere + "/system-bus"},
                {"DBUS_STARTER_BUS_TYPE", std::nullopt},
                {"DBUS_STARTER_ADDRESS", std::nullopt},
                {"XDG_RUNTIME_DIR", (dir / "runtime").string()},
                {"CUPS_SERVER", nowhere + "/cups.sock"},
                {"VORN_IDENTITY_ROOT", (dir / "identity").string()}};
    }

    test_buses::TempDir dir_{"vorn-bare-machine"};
    page_workers::testing::ScopedEnvironment env_;
};

// The program's window setup with the loop's own clock, the page of `section` opened. The root is the program's
// without the battery sampler, whose thread wakes on a timer of its own to keep the battery's history and has no
// part in what a page shows.
struct OpenPage {
    std::unique_ptr<vorn_ui::launch::Runtime> runtime;
    app::SettingsApp* app = nullptr;

    explicit OpenPage(Section section)
    {
        vorn_ui::launch::LaunchConfig config = launch_config();
        config.root_factory = [] { return std::unique_ptr<vorn_ui::Widget>(app::SettingsApp::create()); };
        runtime = std::make_unique<vorn_ui::launch::Runtime>(config);
        app = dynamic_cast<app::SettingsApp*>(&runtime->root());
        runtime->step();
        if (app != nullptr) {
            (void)app->section_requests().publish(section);
        }
    }
    ~OpenPage()
    {
        runtime->shut_down();
        page_workers::join_all();
    }
    OpenPage(const OpenPage&) = delete;
    OpenPage& operator=(const OpenPage&) = delete;

    // Runs the loop on what the page's workers hand over until no worker is inside its work, no command runs, every
    // thread is blocked and no wake is pending; false when that did not come within the tests' patience.
    bool settle()
    {
        const auto end = std::chrono::steady_clock::now() + test_buses::patience;
        while (std::chrono::steady_clock::now() < end) {
            runtime->step();
            // A command still running is work not done yet.
            const bool busy = page_workers::running_workers() > 0 || cmd_runner::running_children() > 0 ||
                              !test_support::threads_not_blocked().empty();
            if (!busy && !runtime->wait(50ms)) {
                runtime->step();
                return true;
            }
            if (busy) {
                std::this_thread::sleep_for(10ms);
            }
        }
        return false;
    }

    // Every text of the page as its accessibility tree gives it, one line per node.
    [[nodiscard]] std::vector<std::string> lines() const
    {
        return panes::testing::access_lines(runtime->window().accessibility_json());
    }
};

struct PageCase {
    Section section;
};

class BareMachinePage : public ::testing::TestWithParam<PageCase> {};

TEST_P(BareMachinePage, ShowsNoLibraryOrToolText)
{
    const PageCase& c = GetParam();
    const app::testing::PrivateHome home;
    const BareMachine machine;
    std::vector<std::string> raw;
    {
        OpenPage page(c.section);
        ASSERT_NE(page.app, nullptr);
        ASSERT_TRUE(page.settle()) << ::testing::PrintToString(test_support::threads_not_blocked()) << ", "
                                   << cmd_runner::running_children() << " commands running";
        ASSERT_EQ(page.app->selected(), c.section);
        for (const std::string& line : page.lines()) {
            if (holds_its_error(c.section, line)) {
                continue;
            }
            for (const std::string_view mark : raw_marks) {
                if (line.find(mark) != std::string::npos) {
                    raw.push_back(line);
                    break;
                }
            }
        }
    }
    EXPECT_EQ(raw, std::vector<std::string>()) << c.section.id();
}

std::string page_name(const ::testing::TestParamInfo<PageCase>& info)
{
    std::string name(info.param.section.id());
    for (char& ch : name) {
        if (ch == '-') {
            ch = '_';
        }
    }
    return name;
}

INSTANTIATE_TEST_SUITE_P(
    EveryPage, BareMachinePage,
    ::testing::Values(PageCase{Section::Network}, PageCase{Section::Bluetooth}, PageCase{Section::DevicesSync},
                      PageCase{Section::Sound}, PageCase{Section::Displays}, PageCase{Section::MouseKeyboard},
                      PageCase{Section::KeyboardShortcuts}, PageCase{Section::TimeDate}, PageCase{Section::Users},
                      PageCase{Section::Printers}, PageCase{Section::Power}, PageCase{Section::Appearance},
                      PageCase{Section::Accessibility}, PageCase{Section::Notifications},
                      PageCase{Section::DefaultApps}, PageCase{Section::Storage}, PageCase{Section::ExternalAccounts},
                      PageCase{Section::AgentModels}, PageCase{Section::RegionFormats}, PageCase{Section::Permissions},
                      PageCase{Section::Updates}, PageCase{Section::About}),
    page_name);

}  // namespace
}  // namespace settings::launch
