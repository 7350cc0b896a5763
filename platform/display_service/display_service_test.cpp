// The display service against a real X server with several outputs: Xorg with the dummy video driver
// (testing/xorg_server.hpp), started once for the suite, stopped at the end.
// What the service did is read back with xrandr.

#include "display_service/randr.hpp"
#include "display_service/service.hpp"
#include "display_service/testing/xorg_server.hpp"

#include "cmd_runner/cmd_runner.hpp"
#include "test_buses/patience.hpp"
#include "test_buses/environment.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <thread>

#include <stdlib.h>

namespace display_service {
namespace {

namespace hw = config_sections::hardware;
using ::testing::HasSubstr;

// On failure, records a non-fatal test failure and returns an empty string so the test goes on
// with what it can check.
std::string xrandr(const std::string& display, std::vector<std::string> args)
{
    auto out = testing::xrandr(display, std::move(args));
    if (!out) {
        ADD_FAILURE() << out.error();
        return {};
    }
    return *out;
}

// The tests compare the result with text like "1920x1080+1920+0", and with an empty string for an
// output that is off.
std::string geometry(const std::string& query, const std::string& output)
{
    return testing::output_geometry(query, output);
}

std::filesystem::path make_temp_dir(const char* prefix)
{
    std::string pattern = (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
    // mkdtemp replaces the six X's in place, so the pattern must be a writable buffer; it creates
    // the folder readable only by its owner.
    return ::mkdtemp(pattern.data());
}

// The X server lives in static members shared by the whole suite. Each test gets its own runtime
// folder, a fresh RandrScreen, a new snapshot, and the side-by-side starting layout.
class DisplayServiceTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // A missing dummy driver, or a server that did not start, is only recorded here; SetUp
        // turns the first into a skip and the second into a failure for every test.
        if (auto missing = testing::xorg_dummy_missing()) {
            skip_reason_ = *missing;
            return;
        }
        auto server = testing::Xorg::start();
        if (!server) {
            start_error_ = server.error();
            return;
        }
        server_ = std::move(*server);
        // DUMMY1 is not connected and offers no mode until it is given some.
        for (const char* mode : {"1920x1080", "1280x720"}) {
            // Without these added modes DUMMY1 could not be enabled or listed in the snapshot.
            xrandr(server_->display(), {"--addmode", "DUMMY1", mode});
        }
    }
    static void TearDownTestSuite() { server_.reset(); }

    void SetUp() override
    {
        // The skip check comes before the server check, so a machine without the driver skips
        // instead of failing.
        if (!skip_reason_.empty()) {
            GTEST_SKIP() << skip_reason_;
        }
        ASSERT_TRUE(server_) << start_error_;
        runtime_ = make_temp_dir("vorn-runtime");
        env_.set("XDG_RUNTIME_DIR", runtime_.string());
        auto screen = RandrScreen::open(server_->display());
        ASSERT_TRUE(screen) << screen.error();
        screen_ = std::shared_ptr<RandrScreen>(std::move(*screen));
        // The snapshot must exist before side_by_side is built, because mode_of looks up modes in
        // snapshot_.
        auto snapshot = screen_->snapshot();
        ASSERT_TRUE(snapshot) << snapshot.error();
        snapshot_ = *snapshot;
        ASSERT_TRUE(snapshot_.find("DUMMY0") && snapshot_.find("DUMMY1"));
        ASSERT_TRUE(screen_->apply(side_by_side())) << "the starting layout";
    }
    void TearDown() override
    {
        // The screen is released before the environment is restored. A folder that cannot be
        // removed does not fail the test.
        screen_.reset();
        env_.restore();
        std::error_code ec;
        std::filesystem::remove_all(runtime_, ec);
    }

    // Returns the first mode of that size in the snapshot's order. When none exists it records a
    // failure and returns a default mode. The connector must be in the snapshot, which SetUp
    // asserts for both outputs.
    [[nodiscard]] hw::OutputMode mode_of(const std::string& connector, std::uint32_t width, std::uint32_t height) const
    {
        for (const auto& mode : snapshot_.find(connector)->modes) {
            if (mode.width == width && mode.height == height) {
                return mode;
            }
        }
        ADD_FAILURE() << connector << " offers no " << width << "x" << height;
        return {};
    }

    // DUMMY0 is primary at the origin and DUMMY1 sits to its right at x = 1920, so the screen is
    // 1920 + 1920 = 3840 wide and 1080 high.
    [[nodiscard]] hw::DisplayConfig side_by_side() const
    {
        hw::DisplayConfig config;
        config.outputs["DUMMY0"] = {.enabled = true, .primary = true, .mode = mode_of("DUMMY0", 1920, 1080)};
        config.outputs["DUMMY1"] = {.enabled = true, .x = 1920, .mode = mode_of("DUMMY1", 1920, 1080)};
        return config;
    }

    [[nodiscard]] std::string query() const { return xrandr(server_->display(), {"--query"}); }

    static inline std::unique_ptr<testing::Xorg> server_;
    static inline std::string skip_reason_;
    static inline std::string start_error_;
    std::filesystem::path runtime_;
    // The test's runtime folder, and what a test changes beside it; put back after each test.
    test_buses::ScopedEnvironment env_;
    // Shared because the TransactionService in later tests holds the same screen.
    std::shared_ptr<RandrScreen> screen_;
    hw::DisplayHardwareSnapshot snapshot_;
};

TEST_F(DisplayServiceTest, SnapshotListsTheOutputsThatCanShowSomething)
{
    // DUMMY2..DUMMY15 are neither connected nor offer a mode.
    ASSERT_EQ(snapshot_.outputs.size(), 2U);
    const auto& first = *snapshot_.find("DUMMY0");
    // DUMMY0's modes come from the driver, which offers many sizes by default.
    EXPECT_GT(first.modes.size(), 10U);
    EXPECT_FALSE(first.built_in);
    EXPECT_FALSE(first.hdr_supported);
    EXPECT_EQ(first.hdr_reason, "Not available in an X11 session");
    // DUMMY1 offers the modes it was given (the driver may add its own once it runs).
    const auto& second = *snapshot_.find("DUMMY1");
    for (const auto& size : {std::pair(1920U, 1080U), std::pair(1280U, 720U)}) {
        EXPECT_TRUE(std::ranges::any_of(second.modes, [&](const hw::OutputMode& m) {
            // refresh_mhz is in millihertz, so 50'000 means above 50 Hz.
            return m.width == size.first && m.height == size.second && m.refresh_mhz > 50'000;
        }));
    }
    for (const auto* output : {&first, &second}) {
        for (std::size_t i = 0; i < output->modes.size(); ++i) {
            const auto& mode = output->modes[i];
            EXPECT_EQ(std::ranges::count(output->modes, mode), 1) << mode.label();
            if (i > 0) {  // larger before smaller
                // The areas are multiplied in 64 bits so the product cannot wrap.
                EXPECT_GE(std::uint64_t{output->modes[i - 1].width} * output->modes[i - 1].height,
                          std::uint64_t{mode.width} * mode.height);
            }
        }
    }
}

TEST_F(DisplayServiceTest, TwoOutputsSideBySideAndMirrored)
{
    const std::string q = query();
    EXPECT_EQ(geometry(q, "DUMMY0"), "1920x1080+0+0");
    EXPECT_EQ(geometry(q, "DUMMY1"), "1920x1080+1920+0");
    // 3840 is the two 1920-wide outputs side by side.
    EXPECT_THAT(q, HasSubstr("current 3840 x 1080"));
    EXPECT_THAT(q, HasSubstr("DUMMY0 connected primary"));

    auto live = screen_->layout();
    ASSERT_TRUE(live);
    EXPECT_EQ(live->outputs.at("DUMMY1").x, 1920);
    EXPECT_TRUE(live->outputs.at("DUMMY0").primary);
    EXPECT_FALSE(live->outputs.at("DUMMY1").primary);

    // The second output left of the first: the layout is moved to start at (0, 0).
    hw::DisplayConfig left = side_by_side();
    // DUMMY1 at x = -1920 is shifted by 1920, which puts it at 0 and DUMMY0 at 1920, as checked
    // below.
    left.outputs["DUMMY1"].x = -1920;
    left.outputs["DUMMY1"].primary = true;
    left.outputs["DUMMY0"].primary = false;
    ASSERT_TRUE(screen_->apply(left));
    EXPECT_EQ(geometry(query(), "DUMMY1"), "1920x1080+0+0");
    EXPECT_EQ(geometry(query(), "DUMMY0"), "1920x1080+1920+0");
    // Both forms are allowed because DUMMY1 has no connection, only the modes it was given.
    EXPECT_THAT(query(), ::testing::ContainsRegex("DUMMY1 (dis)?connected primary"));

    // Mirroring at a mode of another size: the mirror takes the target's size.
    hw::DisplayConfig mirrored = side_by_side();
    mirrored.outputs["DUMMY0"].mode = mode_of("DUMMY0", 1280, 720);
    // DUMMY1 keeps its 1920x1080 mode in the config, yet ends up 1280x720 at DUMMY0's position.
    mirrored.outputs["DUMMY1"].mirror = "DUMMY0";
    ASSERT_TRUE(screen_->apply(mirrored));
    EXPECT_EQ(geometry(query(), "DUMMY0"), "1280x720+0+0");
    EXPECT_EQ(geometry(query(), "DUMMY1"), "1280x720+0+0");
    live = screen_->layout();
    ASSERT_TRUE(live);
    EXPECT_EQ(live->outputs.at("DUMMY1").mirror, "DUMMY0");

    // One output off: the screen shrinks to the other.
    hw::DisplayConfig single = side_by_side();
    single.outputs["DUMMY1"].enabled = false;
    ASSERT_TRUE(screen_->apply(single));
    // An output that is off shows no geometry, and the screen shrinks from 3840 to 1920 wide.
    EXPECT_EQ(geometry(query(), "DUMMY1"), "");
    EXPECT_THAT(query(), HasSubstr("current 1920 x 1080"));
}

TEST_F(DisplayServiceTest, RefusesWhatRandrCannotDo)
{
    struct Case {
        const char* what;
        std::function<void(hw::DisplayConfig&)> edit;
        const char* reason;
    };
    // Each case edits a fresh side-by-side layout. After each refusal, DUMMY1 must still be where
    // SetUp put it, which shows a refused layout changes nothing. An x of 40000 puts the screen
    // past the server's maximum size.
    const Case cases[] = {
        {"rotation", [](hw::DisplayConfig& c) { c.outputs["DUMMY1"].transform = 1; },
         "DUMMY1 cannot be rotated by this X server"},
        {"scale", [](hw::DisplayConfig& c) { c.outputs["DUMMY1"].scale = 1.5; },
         "DUMMY1 cannot be scaled to 150% in an X11 session"},
        {"too large", [](hw::DisplayConfig& c) { c.outputs["DUMMY1"].x = 40000; }, "this X server allows at most"},
        {"unknown output", [](hw::DisplayConfig& c) { c.outputs["HDMI-9"] = {}; }, "HDMI-9 is not connected"},
    };
    for (const auto& c : cases) {
        hw::DisplayConfig config = side_by_side();
        c.edit(config);
        const auto applied = screen_->apply(config);
        ASSERT_FALSE(applied) << c.what;
        EXPECT_THAT(applied.error(), HasSubstr(c.reason)) << c.what;
        EXPECT_EQ(geometry(query(), "DUMMY1"), "1920x1080+1920+0") << c.what << ": nothing changed";
    }
}

// Unix milliseconds the test moves.
struct TestClock {
    // The counter is shared, so every copy of the returned function sees the test's changes. It
    // starts at 1,000,000 ms.
    std::shared_ptr<std::atomic<std::uint64_t>> now = std::make_shared<std::atomic<std::uint64_t>>(1'000'000);
    [[nodiscard]] std::function<std::uint64_t()> function() const
    {
        return [now = now] { return now->load(); };
    }
};

TEST_F(DisplayServiceTest, TransactionAppliedKeptAndRevertedAtItsDeadline)
{
    TestClock clock;
    // The 15-second safety time makes the confirmation deadline 1,000,000 + 15,000 = 1,015,000 ms.
    TransactionService service(screen_, {.safety = std::chrono::seconds(15), .clock = clock.function()});
    ASSERT_TRUE(service.publish());
    EXPECT_EQ(hw::DisplayConfig::load().outputs.at("DUMMY1").x, 1920);

    // A mode change, applied and kept.
    hw::DisplayConfig smaller;
    smaller.outputs["DUMMY1"] = side_by_side().outputs["DUMMY1"];
    smaller.outputs["DUMMY1"].mode = mode_of("DUMMY1", 1280, 720);
    auto tx = hw::DisplayTransaction::request(smaller);
    ASSERT_TRUE(tx) << tx.error();
    // step returns true while a transaction waits for confirmation (state 1) and false once it is
    // kept (4), reverted (5), refused (6), or there is nothing to do.
    EXPECT_TRUE(service.step());
    auto seen = hw::DisplayTransaction::load();
    ASSERT_TRUE(seen);
    ASSERT_EQ(seen->state, 1) << seen->message.value_or("");
    EXPECT_EQ(seen->confirm_deadline_unix_ms, 1'000'000 + 15'000);
    ASSERT_TRUE(seen->previous);
    EXPECT_EQ(seen->previous->outputs.at("DUMMY1").mode, mode_of("DUMMY1", 1920, 1080));
    EXPECT_EQ(geometry(query(), "DUMMY1"), "1280x720+1920+0");
    EXPECT_EQ(hw::DisplayConfig::load().outputs.at("DUMMY1").mode, mode_of("DUMMY1", 1280, 720));

    ASSERT_TRUE(tx->request_confirmation());
    EXPECT_FALSE(service.step());
    EXPECT_EQ(hw::DisplayTransaction::load()->state, 4);
    clock.now->fetch_add(60'000);
    EXPECT_FALSE(service.step());
    EXPECT_EQ(geometry(query(), "DUMMY1"), "1280x720+1920+0") << "a kept layout stays";

    // Back to 1920 × 1080, not kept: at the deadline the previous layout returns.
    hw::DisplayConfig larger = smaller;
    larger.outputs["DUMMY1"].mode = mode_of("DUMMY1", 1920, 1080);
    ASSERT_TRUE(hw::DisplayTransaction::request(larger));
    EXPECT_TRUE(service.step());
    EXPECT_EQ(geometry(query(), "DUMMY1"), "1920x1080+1920+0");
    // The clock is now 1,060,000, so this second transaction's deadline is 1,075,000. After 14,999
    // ms the clock is 1 ms short and the transaction still waits; one more millisecond reaches the
    // deadline and reverts it.
    clock.now->fetch_add(14'999);
    EXPECT_TRUE(service.step());
    EXPECT_EQ(hw::DisplayTransaction::load()->state, 1);
    clock.now->fetch_add(1);
    EXPECT_FALSE(service.step());
    seen = hw::DisplayTransaction::load();
    EXPECT_EQ(seen->state, 5);
    EXPECT_THAT(seen->message.value_or(""), HasSubstr("not kept in time"));
    EXPECT_EQ(geometry(query(), "DUMMY1"), "1280x720+1920+0");
    // The saved config returns to the previous layout as well as the screen.
    EXPECT_EQ(hw::DisplayConfig::load().outputs.at("DUMMY1").mode, mode_of("DUMMY1", 1280, 720));

    // Reverted by the user before the deadline.
    ASSERT_TRUE(hw::DisplayTransaction::request(larger));
    EXPECT_TRUE(service.step());
    // A revert asked for before the deadline is acted on at the next step, without moving the
    // clock.
    ASSERT_TRUE(hw::DisplayTransaction::load()->request_revert());
    EXPECT_FALSE(service.step());
    EXPECT_EQ(hw::DisplayTransaction::load()->state, 5);
    EXPECT_EQ(geometry(query(), "DUMMY1"), "1280x720+1920+0");
}

TEST_F(DisplayServiceTest, TransactionRejectedWithTheReason)
{
    TestClock clock;
    // Every case fails validation before anything is applied, so the default safety time never
    // matters. Each case leaves state 6 and the message, and DUMMY1 stays put.
    TransactionService service(screen_, {.clock = clock.function()});
    const struct {
        std::function<void(hw::DisplayConfig&)> edit;
        const char* message;
    } cases[] = {
        {[](hw::DisplayConfig& c) { c.outputs["DUMMY1"].transform = 3; },
         "The display layout was refused: DUMMY1 cannot be rotated by this X server."},
        {[](hw::DisplayConfig& c) { c.outputs["DUMMY1"].mode = hw::OutputMode{1024, 768, 1}; },
         "The display layout was refused: 1024 × 768 · 0 Hz is not a mode of DUMMY1."},
        {[](hw::DisplayConfig& c) { c.outputs["DUMMY1"].hdr = true; },
         "The display layout was refused: DUMMY1 does not support HDR."},
        {[](hw::DisplayConfig& c) {
             // With DUMMY0 off and unmarked, and DUMMY1 never primary in side_by_side, no output
             // is primary.
             c.outputs["DUMMY0"].enabled = false;
             c.outputs["DUMMY0"].primary = false;
         },
         "The display layout was refused: one display must be primary."},
    };
    for (const auto& c : cases) {
        hw::DisplayConfig config = side_by_side();
        c.edit(config);
        ASSERT_TRUE(hw::DisplayTransaction::request(config));
        EXPECT_FALSE(service.step());
        const auto seen = hw::DisplayTransaction::load();
        EXPECT_EQ(seen->state, 6);
        EXPECT_EQ(seen->message, c.message);
        EXPECT_EQ(geometry(query(), "DUMMY1"), "1920x1080+1920+0");
    }
}

TEST_F(DisplayServiceTest, ProgramServesOneTransactionAndEnds)
{
    // The build puts every program into one folder.
    const std::string program =
        (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "vorn-display-service").string();
    ASSERT_TRUE(std::filesystem::exists(program)) << program;

    // Wayland sessions and sessions without X are not ours to configure.
    env_.set("WAYLAND_DISPLAY", "wayland-0");
    // A session with WAYLAND_DISPLAY is refused before DISPLAY is looked at. Without either, the
    // service is refused for lack of an X display.
    EXPECT_EQ(ensure_display_service({.program = program}).error(),
              "the session's Wayland compositor manages the displays");
    env_.unset("WAYLAND_DISPLAY");
    env_.unset("DISPLAY");
    EXPECT_EQ(ensure_display_service({.program = program}).error(), "there is no X display to configure");
    env_.set("DISPLAY", server_->display());

    hw::DisplayConfig smaller;
    smaller.outputs["DUMMY1"] = side_by_side().outputs["DUMMY1"];
    smaller.outputs["DUMMY1"].mode = mode_of("DUMMY1", 1280, 720);
    ASSERT_TRUE(hw::DisplayTransaction::request(smaller));

    EXPECT_FALSE(display_service_running());
    // The transaction is never confirmed, so with a 400 ms safety time the service itself restores
    // 1920x1080 and then ends after lingering 200 ms.
    auto started = ensure_display_service({.program = program, .args = {"--safety-ms", "400", "--linger-ms", "200"}});
    ASSERT_TRUE(started) << started.error();
    // started holds whether a new service was started; none was running before.
    EXPECT_TRUE(*started);

    const auto wait_for = [](const std::function<bool()>& done) { return test_buses::wait_until(done); };
    // Applied, then restored at its deadline by the service alone; then it ends.
    EXPECT_TRUE(wait_for([] {
        const auto tx = hw::DisplayTransaction::load();
        return tx && tx->state == 5;
    })) << hw::DisplayTransaction::load()->message.value_or("");
    EXPECT_EQ(geometry(query(), "DUMMY1"), "1920x1080+1920+0");
    // The service leaves a hardware snapshot file at display_snapshot_path.
    EXPECT_TRUE(std::filesystem::exists(*hw::display_snapshot_path()));
    EXPECT_TRUE(wait_for([] { return !display_service_running(); }));
}

}  // namespace
}  // namespace display_service
