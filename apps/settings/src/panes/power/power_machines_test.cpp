// The Power page's model on whole machines: the kernel's power-supply class as a folder tree read by the real
// sysfs backend, and power-profiles-daemon as a fake powerprofilesctl printing what the real one prints, or the
// real powerprofilesctl against the daemon's mock on a private system bus.
#include "panes/power/power_cards.hpp"
#include "panes/power/power_model.hpp"

#include "battery_history/battery_history.hpp"
#include "operations/testing/page_cells.hpp"
#include "page_workers/testing/manual_threads.hpp"
#include "system_ops/testing/fake_tools.hpp"
#include "test_buses/temp_dir.hpp"
#include "test_buses/mock_suite.hpp"
#include "test_buses/patience.hpp"
#include "system_ops/testing/fake_battery.hpp"
#include "system_ops/testing/fake_dispatcher.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>

namespace settings::panes::power {
namespace {

using namespace std::chrono_literals;
using operations::OperationStatus;
using operations::testing::done;
using operations::testing::failed;
using page_workers::testing::ManualThreads;
using system_ops::ScopedCurrent;
using system_ops::battery::SysfsBattery;
using system_ops::power::PowerprofilesctlPower;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::VariantWith;
using Op = PowerOperation;

// The profiles backend over the powerprofilesctl first on PATH. The real one is a Python program, whose start alone
// can outlast the 5 s the page gives a read on a busy machine; these tests are not about that limit.
std::shared_ptr<PowerprofilesctlPower> profiles_backend()
{
    // Uses the process's real command runner, so PATH decides whether a fake script or the real
    // tool answers. The read limit is raised to the tests' patience.
    return std::make_shared<PowerprofilesctlPower>(cmd_runner::system_runner(),
                                                   PowerprofilesctlPower::Options{.read_limit = test_buses::patience});
}

// Shaped like the tool's `list` output: each name ends in a colon, indented driver lines follow
// it, and "* " marks the active profile. Performance is printed first, yet the desktop test
// expects the choices in table order.
constexpr const char* three_profiles =
    "  performance:\n    CpuDriver:\tintel_pstate\n    PlatformDriver:\tplatform_profile\n    Degraded:   no\n\n"
    "* balanced:\n    CpuDriver:\tintel_pstate\n    PlatformDriver:\tplatform_profile\n\n"
    "  power-saver:\n    CpuDriver:\tintel_pstate\n    PlatformDriver:\tplatform_profile\n";
// What the tool prints on stderr when no daemon owns the bus name. The tests expect the page to
// keep only the sentence after the last error name, without the code in parentheses.
constexpr const char* absent_daemon =
    "Failed to communicate with power-profiles-daemon: g-dbus-error-quark: "
    "GDBus.Error:org.freedesktop.DBus.Error.ServiceUnknown: The name net.hadess.PowerProfiles was not provided by "
    "any .service files (2)\n";

// A battery with start 75 and stop 80, so the cap reads 80%. Its energy_full over
// energy_full_design, 50600000/57000000 ≈ 0.888, agrees with the 89% health the test expects.
const std::map<std::string, std::string> laptop_battery{{"type", "Battery"},
                                                        {"present", "1"},
                                                        {"status", "Not charging"},
                                                        {"capacity", "79"},
                                                        {"cycle_count", "214"},
                                                        {"energy_now", "40000000"},
                                                        {"energy_full", "50600000"},
                                                        {"energy_full_design", "57000000"},
                                                        {"model_name", "5B10W13975"},
                                                        {"charge_control_start_threshold", "75"},
                                                        {"charge_control_end_threshold", "80"}};

// Card titles in page order, for checking which cards a machine gets.
std::vector<std::string> titles(const std::vector<Card>& cards)
{
    std::vector<std::string> out;
    out.reserve(cards.size());
    for (const auto& card : cards) {
        out.push_back(card.title);
    }
    return out;
}

// The model opens lazily in cards(), so each test shapes its machine under dir_ first, and the
// model reads that tree when it opens.
class PowerMachines : public system_ops::testing::FakeTools {
protected:
    void SetUp() override
    {
        FakeTools::SetUp();
        // Every machine has mains online and a daemon offering three profiles with balanced
        // active. A test overrides this by calling supply, daemon or tool again before cards().
        supply("AC", {{"type", "Mains"}, {"online", "1"}});
        daemon(three_profiles);
    }

    void supply(const std::string& name, const std::map<std::string, std::string>& attributes)
    {
        for (const auto& [attribute, value] : attributes) {
            // One file per attribute with a trailing newline, as sysfs prints them.
            write(dir_ / "sys/class/power_supply" / name / attribute, value + "\n");
        }
    }

    // powerprofilesctl as power-profiles-daemon 0.12 answers, with `list` printing `listed`.
    void daemon(const std::string& listed, const std::string& active = "balanced")
    {
        // Only these five argument lists are scripted: get, list, and a set for each profile.
        tool("powerprofilesctl", {{.args = "get", .out = active + "\n"},
                                  {.args = "list", .out = listed},
                                  {.args = "set power-saver"},
                                  {.args = "set balanced"},
                                  {.args = "set performance"}});
    }

    void history(const std::vector<std::uint32_t>& charges)
    {
        std::vector<battery_history::Sample> samples;
        // Samples are one hour apart, the newest an hour old; for {81, 80, 79} they are 3 h, 2 h
        // and 1 h old.
        auto time = battery_history::Clock::now() - std::chrono::hours(charges.size());
        for (const auto charge : charges) {
            samples.push_back(
                {.time = std::chrono::duration_cast<std::chrono::seconds>(time.time_since_epoch()).count(),
                 .charge = charge});
            time += 1h;
        }
        write(history_file(), battery_history::encode_history(samples));
    }

    [[nodiscard]] std::filesystem::path history_file() const { return dir_ / "state/vorn/battery-history.json"; }

    PowerModel& open()
    {
        const auto file = history_file();
        // The dispatcher's power target is the same backend the page reads with, so a profile
        // change runs the fake tool and shows up in call_lines().
        model = std::make_unique<PowerModel>(PowerModel::Environment{
            .backends = {.profiles = profiles,
                         .dispatcher = std::make_shared<system_ops::testing::FakeDispatcher>(
                             system_ops::testing::FakeDispatcher::Targets{.power = profiles}),
                         .battery = std::make_shared<SysfsBattery>(dir_ / "sys"),
                         .history =
                             [file] {
                                 return battery_history::load_battery_history(file, battery_history::Clock::now());
                             }},
            .start_thread = threads.starter(),
            .load_prefs = [] { return prefs::PowerPrefs{}; },
            .save_prefs = [](const std::function<void(prefs::PowerPrefs&)>&) -> std::expected<void, std::string> {
                return {};
            },
            .last_readings = std::make_shared<LastReadings>()});
        model->share_operation_requests(requests);
        model->share_operation_status(status);
        // Work started on the manual threads waits for run_all(), which cards() and ask() call.
        model->sync(doc);
        return *model;
    }

    // The cards once every reading is in.
    std::vector<Card> cards()
    {
        if (!model) {
            open();
        }
        // Running the workers and then syncing brings their results into the model. Without the
        // sync, the cards would still show the loading line.
        threads.run_all();
        model->sync(doc);
        return power_cards(*model);
    }

    OperationStatus ask(const Op& operation)
    {
        operations::testing::hand_over(requests, status, operation);
        // The first sync takes the request and starts its worker, run_all performs it, and the
        // second sync publishes the outcome to status.
        model->sync(doc);
        threads.run_all();
        model->sync(doc);
        return status.get();
    }

    std::shared_ptr<PowerprofilesctlPower> profiles = profiles_backend();
    ManualThreads threads;
    operations::OperationRequestCell requests{std::nullopt};
    operations::OperationStatusCell status{OperationStatus::idle()};
    page_doc::Document doc;
    std::unique_ptr<PowerModel> model;
};

TEST_F(PowerMachines, ADesktopOnMainsPower)
{
    // Only the AC supply exists, so the first card is "Power source" and there is no battery or
    // device card.
    const auto shown = cards();
    EXPECT_THAT(titles(shown),
                ElementsAre("Power source", "Power profile", "Automatic power saving", "Power behaviour"));
    EXPECT_EQ(shown[0],
              (Card{.title = "Power source",
                    .items = {ValueItem{"Source", "AC power"}, CaptionItem{std::string(no_battery_caption)}}}));
    // The placeholder follows `get` printing balanced. The choices come in table order, not in the
    // order `list` printed them.
    EXPECT_EQ(shown[1].items[0], CardItem(ChoiceItem{.title = "Profile",
                                                     .id = "power.profile",
                                                     .action_id = "profile",
                                                     .choices = {"Power Saver", "Balanced", "Performance"},
                                                     .placeholder = "Balanced"}));
    EXPECT_EQ(model->profile_notice(), std::nullopt);
    // 15 and 5 are the defaults of PowerPrefs, since load_prefs returns a default-constructed
    // value.
    EXPECT_EQ(shown[3].items.back(), CardItem(CaptionItem{"You'll be warned at 15% and this action runs at 5%."}));
}

TEST_F(PowerMachines, ALaptopWithOneBatteryAndAStopThreshold)
{
    supply("BAT0", laptop_battery);
    history({81, 80, 79});
    const auto shown = cards();
    EXPECT_THAT(titles(shown), ElementsAre("Battery", "Power profile", "Automatic power saving", "Power behaviour"))
        << "one power device gives no device list";
    // 0.79F is capacity 79 over 100, and "Not charging" reads "Plugged in, not charging". The cap
    // offers 50 to 100 in steps of ten with 80 in force, and the start/stop pair selects the
    // caption that mentions adjusting the start.
    EXPECT_THAT(
        shown[0].items,
        ElementsAre(
            CardItem(ProgressItem{0.79F}), CardItem(ValueItem{"Charge", "79%"}),
            CardItem(ValueItem{"Status", "Plugged in, not charging"}), CardItem(ValueItem{"Charge cycles", "214"}),
            CardItem(ValueItem{"Battery health", "89%"}),
            CardItem(CaptionItem{"A full charge holds 89% of the energy this battery held when it was new."}),
            CardItem(SparklineItem{{81, 80, 79}}), CardItem(CaptionItem{std::string(history_caption)}),
            CardItem(ChoiceItem{.title = "Charge cap",
                                .id = "power.charge_limit",
                                .action_id = "set-charge-cap",
                                .choices = {"50%", "60%", "70%", "80%", "90%", "100%"},
                                .placeholder = "80%"}),
            CardItem(CaptionItem{"The kernel exposes start and stop thresholds; Vorn adjusts the start only when "
                                 "required by a lower cap."})));
    // The document holds the label in force under the cap's key, the same text as the placeholder.
    EXPECT_EQ(page_doc::doc_text(model->document(), charge_limit_key), "80%");
}

TEST_F(PowerMachines, TwoPowerDevicesAreListed)
{
    supply("BAT0", laptop_battery);
    supply("ups", {{"type", "UPS"}, {"capacity", "100"}, {"status", "Full"}, {"model_name", "Back-UPS ES 700"}});
    history({79});  // one sample draws no line
    const auto shown = cards();
    EXPECT_THAT(titles(shown),
                ElementsAre("Battery", "Power devices", "Power profile", "Automatic power saving", "Power behaviour"));
    EXPECT_THAT(shown[1].items,
                ElementsAre(CardItem(ValueItem{"5B10W13975", "Battery \u00b7 79% \u00b7 Plugged in, not charging"}),
                            CardItem(ValueItem{"Back-UPS ES 700", "UPS \u00b7 100% \u00b7 Fully charged"})));
    EXPECT_THAT(shown[0].items, ::testing::Not(::testing::Contains(VariantWith<SparklineItem>(::testing::_))));
}

TEST_F(PowerMachines, ABatteryWithoutChargeControlOrDesignCapacity)
{
    supply("BAT1", {{"type", "Battery"}, {"capacity", "42"}, {"status", "Discharging"}});
    const auto shown = cards();
    ASSERT_EQ(shown[0].title, "Battery");
    // With no cycle count, energy figures, history or thresholds, those rows drop out, while
    // health and cap keep their rows with fixed texts.
    EXPECT_THAT(shown[0].items, ElementsAre(CardItem(ProgressItem{0.42F}), CardItem(ValueItem{"Charge", "42%"}),
                                            CardItem(ValueItem{"Status", "On battery"}),
                                            CardItem(ValueItem{"Battery health", "Not reported by this device"}),
                                            CardItem(ValueItem{"Charge cap", "Not supported by this hardware"})));

    // The runner's check has passed, yet the hardware has no control: the request ends with the runner's words.
    EXPECT_EQ(ask(Op{Op::SetChargeLimit{80}}),
              failed(Op{Op::SetChargeLimit{80}}, "battery charge-cap control is unavailable on this device"));
}

TEST_F(PowerMachines, TheProfileServiceIsUnavailable)
{
    // The profile card closes with the service's sentence, in the daemon's own words without GLib's wrapping, for
    // each of the two calls (the list's after "capabilities: ").
    const struct {
        std::string printed;
        std::string sentence;
    } cases[] = {
        {absent_daemon,
         "Power-profile service is unavailable: The name net.hadess.PowerProfiles was not provided by any .service "
         "files; capabilities: The name net.hadess.PowerProfiles was not provided by any .service files."},
        {"Failed to communicate with power-profiles-daemon: g-io-error-quark: Could not connect: No such file or "
         "directory (1)\n",
         "Power-profile service is unavailable: Could not connect: No such file or directory; capabilities: Could not "
         "connect: No such file or directory."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.printed);
        // Dropping the model makes cards() open a new one, so each case is read with its own tool.
        model.reset();
        // The "*" pattern answers every call with this error and exit code 1, so both get and list
        // fail.
        tool("powerprofilesctl", {{.args = "*", .err = c.printed, .code = 1}});
        const auto shown = cards();
        EXPECT_THAT(shown[1].items, ElementsAre(CardItem(ValueItem{"Profile", "Power-profile service unavailable"}),
                                                CardItem(CaptionItem{std::string(profile_caption)}),
                                                CardItem(CaptionItem{c.sentence})));
        // The notice and the card's closing caption are the same sentence.
        EXPECT_EQ(model->profile_notice(), c.sentence);
        // A profile asked for meanwhile is answered with it.
        EXPECT_EQ(ask(Op{Op::SetProfile{"Performance"}}), failed(Op{Op::SetProfile{"Performance"}}, c.sentence));
    }
}

TEST_F(PowerMachines, AMachineWithoutPerformanceOffersWhatItHas)
{
    // Only balanced and power-saver are listed, balanced active.
    daemon("* balanced:\n    CpuDriver:\tamd_pstate\n\n  power-saver:\n    CpuDriver:\tamd_pstate\n");
    const auto shown = cards();
    EXPECT_THAT(std::get<ChoiceItem>(shown[1].items[0]).choices, ElementsAre("Power Saver", "Balanced"));
    // The request is refused without any call, as the last check confirms: no `set performance`
    // was run.
    EXPECT_EQ(ask(Op{Op::SetProfile{"Performance"}}),
              failed(Op{Op::SetProfile{"Performance"}}, "Power profile is not supported by this device."));
    EXPECT_EQ(ask(Op{Op::SetProfile{"Power Saver"}}),
              done(Op{Op::SetProfile{"Power Saver"}}, "Power Saver is now active."));
    EXPECT_THAT(call_lines(), ::testing::Contains("powerprofilesctl set power-saver"));
    EXPECT_THAT(call_lines(), ::testing::Not(::testing::Contains("powerprofilesctl set performance")));
}

TEST_F(PowerMachines, TheHardwareConfirmsALowerCap)
{
    supply("BAT0", laptop_battery);
    (void)cards();
    const Op cap{Op::SetChargeLimit{60}};
    EXPECT_EQ(ask(cap), done(cap, "hardware confirmed a 60% charge cap"));
    EXPECT_EQ(test_buses::read_file(dir_ / "sys/class/power_supply/BAT0/charge_control_end_threshold"), "60\n");
    // The old start of 75 lies above a 60 cap, and the test expects it lowered to 50.
    EXPECT_EQ(test_buses::read_file(dir_ / "sys/class/power_supply/BAT0/charge_control_start_threshold"), "50\n");
    // The notice is the outcome's words as a sentence, and the rebuilt card's cap placeholder
    // follows the new 60.
    EXPECT_EQ(model->charge_cap_notice(), "Hardware confirmed a 60% charge cap.");
    const auto battery_card = power_cards(*model)[0];
    const auto cap_row = std::ranges::find_if(battery_card.items, [](const CardItem& item) {
        return std::holds_alternative<ChoiceItem>(item) && std::get<ChoiceItem>(item).id == "power.charge_limit";
    });
    ASSERT_NE(cap_row, battery_card.items.end());
    EXPECT_EQ(std::get<ChoiceItem>(*cap_row).placeholder, "60%");
}

TEST(PowerCardTexts, TheChargeCapCaptionFollowsTheHardwaresControl)
{
    using Kind = ChargeControlKind;
    EXPECT_EQ(charge_cap_caption({.kind = Kind::StopThreshold, .adjusts_start = false}),
              "The kernel exposes a hardware stop threshold. A lower cap can reduce long-term battery wear.");
    EXPECT_EQ(charge_cap_caption({.kind = Kind::ConservationMode}),
              "This laptop exposes a discrete conservation mode, so only its real hardware choices are offered.");
    EXPECT_EQ(charge_cap_caption({.kind = Kind::PairedThresholds}),
              "The platform uses paired start/end thresholds; Vorn preserves a safe charging window.");
}

// ---- The real powerprofilesctl and the daemon's mock ----------------------------------------------------------------

class PowerProfilesDaemon : public test_buses::MockSuite {
protected:
    // One mock daemon for the whole suite owns the profiles bus name, so each test leaves it at
    // Balanced.
    static void SetUpTestSuite()
    {
        start_suite("powerprofilesctl",
                    {.template_name = "power_profiles_daemon", .bus_name = "net.hadess.PowerProfiles"});
    }
    static void TearDownTestSuite() { stop_suite(); }

    PowerModel open()
    {
        // The machine's own dispatcher, which reaches the daemon through the system layer's current backend.
        return PowerModel({.backends = {.profiles = profiles_backend(),
                                        .dispatcher = std::make_shared<system_ops::RealDispatcher>(),
                                        .battery = std::make_shared<system_ops::testing::FakeBattery>(),
                                        .history = [] { return std::vector<std::uint32_t>{}; }},
                           .start_thread = threads.starter(),
                           .load_prefs = [] { return prefs::PowerPrefs{}; },
                           .last_readings = std::make_shared<LastReadings>()});
    }

    // Makes this backend the system layer's current power service for the test's lifetime, which
    // is how RealDispatcher reaches the mock.
    ScopedCurrent<system_ops::power::PowerService> dispatched{profiles_backend()};
    ManualThreads threads;
    operations::OperationRequestCell requests{std::nullopt};
    operations::OperationStatusCell status{OperationStatus::idle()};
    page_doc::Document doc;
};

TEST_F(PowerProfilesDaemon, AProfileRequestReachesTheDaemon)
{
    PowerModel model = open();
    model.share_operation_requests(requests);
    model.share_operation_status(status);
    // Workers first, then sync, as cards() does, so the mock's three profiles are in the model.
    threads.run_all();
    model.sync(doc);
    ASSERT_TRUE(model.profiles().has_value());
    EXPECT_EQ(model.profiles()->available.size(), 3U);

    const Op saver{Op::SetProfile{"Power Saver"}};
    operations::testing::hand_over(requests, status, saver);
    model.sync(doc);
    threads.run_all();
    model.sync(doc);
    EXPECT_EQ(status.get(), done(saver, "Power Saver is now active."));
    // Reads ActiveProfile from the mock itself rather than trusting the page's status.
    const auto active = mock().call("/net/hadess/PowerProfiles", "org.freedesktop.DBus.Properties.Get",
                                    {"net.hadess.PowerProfiles", "ActiveProfile"});
    ASSERT_TRUE(active) << active.error();
    EXPECT_THAT(*active, HasSubstr("'power-saver'"));
    // Restores Balanced on the shared mock for the suite's next test.
    ASSERT_TRUE(profiles_backend()->set_power_profile(PowerProfile::Balanced));
}

TEST_F(PowerProfilesDaemon, WithoutTheDaemonThePageSaysTheServiceIsUnavailable)
{
    auto empty = test_buses::PrivateBuses::start();  // a bus without the daemon, for this test
    ASSERT_TRUE(empty) << empty.error();
    PowerModel model = open();
    threads.run_all();
    model.sync(doc);
    ASSERT_TRUE(model.profile_notice().has_value());
    // The real tool's two failures reduce to the same sentence as the fake absent_daemon case, the
    // list's after "capabilities: ".
    EXPECT_EQ(
        *model.profile_notice(),
        "Power-profile service is unavailable: The name net.hadess.PowerProfiles was not provided by any .service "
        "files; capabilities: The name net.hadess.PowerProfiles was not provided by any .service files.");
    const auto card = power_cards(model)[1];
    EXPECT_EQ(card.items.front(), CardItem(ValueItem{"Profile", "Power-profile service unavailable"}));
    EXPECT_EQ(card.items.back(), CardItem(CaptionItem{*model.profile_notice()})) << "closing the Power profile card";
}

}  // namespace
}  // namespace settings::panes::power
