// The Printers page in the application's window against a real scheduler: the tests' own cupsd with a simulated IPP
// Everywhere printer, reached as a user's session reaches it, through CUPS_SERVER. The page lists the queue with its
// state and a job, and a pause pressed on the page reaches the scheduler (lpstat -p says so).
#include "app/page_window_fixture.hpp"
#include "panes/printers/printers_model.hpp"
#include "panes/printers/printers_pane.hpp"
#include "panes/printers/testing/view_probes.hpp"

#include "cmd_runner/cmd_runner.hpp"
#include "page_workers/testing/environment.hpp"
#include "system_ops/printing.hpp"
#include "system_ops/testing/cups_suite.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <thread>

namespace settings::panes::printers {
namespace {

using namespace std::chrono_literals;
using system_ops::printing::CupsPrinting;
using ::testing::HasSubstr;
using testing::node_centre;

class PrintersWindow : public system_ops::testing::CupsSuite<app::testing::PageWindowTest> {
protected:
    // The application reaches the scheduler as a user's session does.
    PrintersWindow() : CupsSuite({{"CUPS_SERVER", cups_running() ? std::optional(cups().address()) : std::nullopt}}) {}

    void SetUp() override
    {
        CupsSuite::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        printing_.emplace(CupsPrinting::Options{.server = cups().address()});
    }

    void TearDown() override
    {
        PageWindowTest::TearDown();
        if (printing_) {
            if (const auto queues = printing_->queues()) {
                for (const auto& queue : *queues) {
                    (void)printing_->remove_queue(queue.name);
                }
            }
        }
    }

    // A client tool (lp, lpstat) as a user runs it, with CUPS_SERVER from the environment; its standard output.
    std::string client(const std::string& program, std::vector<std::string> args)
    {
        auto out = cmd_runner::run({.program = program,
                                    .args = std::move(args),
                                    .env = {{"CUPS_SERVER", cups().address()}, {"LC_ALL", "C"}},
                                    .time_limit = 30s});
        EXPECT_TRUE(out.has_value()) << program << ": " << (out ? "" : out.error().message);
        if (!out) {
            return {};
        }
        EXPECT_TRUE(out->status.success()) << program << ": " << out->stderr_text();
        return out->stdout_text();
    }

    // Adds the simulated printer as a queue and waits until the scheduler has set it up; its name.
    std::string add_office()
    {
        const std::size_t before = cups().times_available("Office");
        const auto added = printing_->add_driverless(cups().office_uri(), "Office");
        EXPECT_TRUE(added.has_value()) << added.error();
        if (!added) {
            return {};
        }
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (cups().times_available(*added) <= before && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(20ms);
        }
        EXPECT_GT(cups().times_available(*added), before) << "queue " << *added << " was never set up";
        return *added;
    }

    // Submits a held job (it stays listed) and answers its id.
    std::string submit_held(const std::string& queue)
    {
        const auto file = cups().dir() / "page.txt";
        std::ofstream(file) << "Hello from the settings test\n";
        const std::string text = client("lp", {"-d", queue, "-t", "Quarterly report", "-H", "hold", file.string()});
        std::smatch match;
        EXPECT_TRUE(std::regex_search(text, match, std::regex(queue + "-([0-9]+)"))) << text;
        return match.empty() ? "" : match[1].str();
    }

    void open_printers_page()
    {
        open_page(Section::Printers, {1280, 800});
        window->frame();
    }

    // Whether the window draws a text that is `text` (in view or not).
    [[nodiscard]] bool draws(std::string_view text) const
    {
        return std::ranges::any_of(window->drawn_texts(), [&](const auto& drawn) { return drawn.text == text; });
    }

    [[nodiscard]] bool starts_a_line(std::string_view text) const
    {
        return std::ranges::any_of(window->drawn_texts(),
                                   [&](const auto& drawn) { return drawn.text.starts_with(text); });
    }

    std::optional<CupsPrinting> printing_;
};

TEST_F(PrintersWindow, TheQueueAndAJobAreListedAndAPauseOnThePageReachesTheScheduler)
{
    const std::string office = add_office();
    ASSERT_FALSE(office.empty());
    const std::string job = submit_held(office);
    ASSERT_FALSE(job.empty());

    open_printers_page();
    ASSERT_TRUE(frames_until([&] { return draws(office) && draws(fmt::format("{} → {}", job, office)); }))
        << "the page never listed the queue and its job";
    EXPECT_TRUE(draws("Ready"));
    EXPECT_TRUE(starts_a_line("Quarterly report · "));
    EXPECT_TRUE(starts_a_line("Held · "));
    EXPECT_TRUE(control(print_job_action_id("cancel", job)).has_value());
    EXPECT_THAT(client("lpstat", {"-p", office}), HasSubstr("enabled"));

    // The queue's Pause button, pressed with the pointer.
    const std::string pause = printer_action_id("enabled", sanitize_printer_id(office));
    const auto button = control(pause);
    ASSERT_TRUE(button.has_value());
    EXPECT_EQ(button->value("label", ""), "Pause");
    const auto centre = node_centre(*button);
    ASSERT_TRUE(centre.has_value());
    window->click(centre->x, centre->y);

    ASSERT_TRUE(frames_until([&] { return draws("Paused"); })) << "the page never showed the queue paused";
    EXPECT_THAT(client("lpstat", {"-p", office}), HasSubstr("disabled"));
    const auto resumed = control(pause);
    ASSERT_TRUE(resumed.has_value());
    EXPECT_EQ(resumed->value("label", ""), "Resume");
    EXPECT_TRUE(testing::has_state(*resumed, "focused"));
}

// A job submitted and a queue paused elsewhere reach the open page as the scheduler tells of them: the page has no
// timer to look again.
TEST_F(PrintersWindow, AJobAndAPauseMadeElsewhereReachThePageWithNoTimer)
{
    const std::string office = add_office();
    ASSERT_FALSE(office.empty());
    open_printers_page();
    ASSERT_TRUE(frames_until([&] { return draws(office) && draws("Ready"); })) << "the page never listed the queue";
    const auto* pane = dynamic_cast<const PrintersPane*>(app::testing::find_widget(
        window->root(), [](const vorn_ui::Widget& w) { return w.widget_name() == "PrintersPane"; }));
    ASSERT_NE(pane, nullptr);
    ASSERT_TRUE(frames_until([&] { return !pane->model().refreshing(); }));
    EXPECT_EQ(pane->model().queue_updates(), QueueUpdates::Followed);
    EXPECT_EQ(pane->next_wake_deadline(), std::nullopt);

    const std::string job = submit_held(office);
    ASSERT_FALSE(job.empty());
    EXPECT_TRUE(frames_until([&] { return draws(fmt::format("{} → {}", job, office)); }))
        << "the page never listed the job";
    client("cupsdisable", {office});
    EXPECT_TRUE(frames_until([&] { return draws("Paused"); })) << "the page never showed the queue paused";
    EXPECT_EQ(pane->model().queue_updates(), QueueUpdates::Followed);
    EXPECT_EQ(pane->next_wake_deadline(), std::nullopt);
}

// Where CUPS's notices cannot be followed (dbus-monitor finds no bus), the open page reads the scheduler again every
// 3 s: a job submitted and a queue paused elsewhere still show.
TEST_F(PrintersWindow, WithoutNoticesAJobAndAPauseMadeElsewhereStillShow)
{
    const std::string office = add_office();
    ASSERT_FALSE(office.empty());
    const auto bin = cups().dir() / "no-bus-bin";
    std::filesystem::create_directories(bin);
    {
        std::ofstream script(bin / "dbus-monitor");
        script << "#!/bin/sh\necho 'Failed to open connection to system bus: Could not connect' >&2\nexit 1\n";
    }
    std::filesystem::permissions(bin / "dbus-monitor", std::filesystem::perms::owner_all);
    const char* path = std::getenv("PATH");
    const page_workers::testing::ScopedEnvironment env(
        {{"PATH", bin.string() + (path != nullptr ? ":" + std::string(path) : std::string())}});

    open_printers_page();
    ASSERT_TRUE(frames_until([&] { return draws(office) && draws("Ready"); })) << "the page never listed the queue";
    const auto* pane = dynamic_cast<const PrintersPane*>(app::testing::find_widget(
        window->root(), [](const vorn_ui::Widget& w) { return w.widget_name() == "PrintersPane"; }));
    ASSERT_NE(pane, nullptr);
    ASSERT_TRUE(frames_until([&] { return pane->model().queue_updates() == QueueUpdates::Polled; }));

    const std::string job = submit_held(office);
    ASSERT_FALSE(job.empty());
    EXPECT_TRUE(frames_until([&] { return draws(fmt::format("{} → {}", job, office)); }))
        << "the page never listed the job";
    client("cupsdisable", {office});
    EXPECT_TRUE(frames_until([&] { return draws("Paused"); })) << "the page never showed the queue paused";
    close_page();  // before PATH is put back
}

// Over the real scheduler, with the tools of the search and of the scanners as this machine may lack them: ippfind
// answering that Avahi does not run, scanimage not installed. Each is the card "Printer needs attention", above the
// others, with the tool's error: the scanners as "Scanners: {}", then the search's error alone.
TEST_F(PrintersWindow, ASearchWithoutAvahiAndScannersWithoutSaneNeedAttention)
{
    const auto bin = cups().dir() / "lacking-bin";
    std::filesystem::create_directories(bin);
    {
        std::ofstream script(bin / "ippfind");
        script << "#!/bin/sh\necho 'ippfind: Unable to use Bonjour: Daemon not running' >&2\nexit 1\n";
    }
    std::filesystem::permissions(bin / "ippfind", std::filesystem::perms::owner_all);
    if (std::filesystem::exists("/usr/bin/dbus-monitor")) {
        std::filesystem::create_symlink("/usr/bin/dbus-monitor", bin / "dbus-monitor");  // the scheduler's notices
    }
    // Only these: no scanimage.
    const page_workers::testing::ScopedEnvironment env({{"PATH", bin.string()}});

    open_page(Section::Printers, {1280, 2400});
    // The first card, with its caption under its title and above the Printers card.
    const auto first_card_says = [&](const std::string& sentence) {
        const auto title = window->find_text_bounds("Printer needs attention");
        const auto said = window->find_text_bounds(sentence);
        const auto printers = window->find_text_bounds("Printers");
        ASSERT_TRUE(title && said && printers) << sentence;
        EXPECT_LT(title->y1, said->y0);
        EXPECT_LT(said->y1, printers->y0);
    };
    const std::string sane = "Scanners: scanner support (SANE's scanimage) is not installed";
    ASSERT_TRUE(frames_until([&] { return draws(sane); })) << "the scanners' tool was never said missing";
    first_card_says(sane);

    const auto button = control(discover_key);
    ASSERT_TRUE(button.has_value());
    const auto centre = node_centre(*button);
    ASSERT_TRUE(centre.has_value());
    window->click(centre->x, centre->y);
    const std::string avahi = "could not search for printers: Unable to use Bonjour: Daemon not running";
    ASSERT_TRUE(frames_until([&] { return draws(avahi); })) << "the search's failure was never said";
    ASSERT_TRUE(frames_until([&] { return draws("Find printers"); }));
    first_card_says(avahi);
    close_page();  // before PATH is put back
}

}  // namespace
}  // namespace settings::panes::printers
