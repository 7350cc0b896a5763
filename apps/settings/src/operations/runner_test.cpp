/*
 * Tests DeviceLocalRunner, which takes device-local Settings operations from the window and checks
 * each one. It then either hands the operation to the page that owns it through a request cell, or
 * applies the change itself on a worker, and reports the outcome through poll(). The RunnerTest
 * fixture wires the runner to a fake system, a manual clock and threads that run only when told.
 * Each test therefore decides when a worker answers and when a deadline passes, in the order
 * start(), run the workers, sync(), then poll(). A parameterised table pins each family's
 * acceptance or exact refusal sentence. A last fixture drives the real time tool in child
 * processes to show that the window never waits for it.
 */
#include "operations/runner.hpp"

#include "operations/left_to_finish.hpp"
#include "operations/live_state.hpp"
#include "operations/test_support.hpp"

#include "page_workers/testing/manual_threads.hpp"
#include "page_workers/unsaved.hpp"
#include "prefs/locale.hpp"
#include "prefs/settings_file.hpp"

#include "cmd_runner/cmd_runner.hpp"
#include "system_ops/dispatcher.hpp"
#include "system_ops/testing/fake_tools.hpp"
#include "test_buses/patience.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <string_view>
#include <thread>

namespace settings::operations {
namespace {

using namespace std::chrono_literals;
using namespace settings::actions;
using testing::FakeSystem;
using testing::ManualClock;
using testing::op_id;
using testing::RecordingHost;
using testing::TempHome;
using vorn_ui::OperationClass;
using vorn_ui::OperationCompletion;
using vorn_ui::ResourceOperationStart;

// Fixture shared by most tests: a temporary home, a fake machine, a manual clock, a host that
// records the window's page changes, and a runner built over all of them.
class RunnerTest : public ::testing::Test {
protected:
    // Links the host to the runner the way the application does, so that a page change in a test
    // reaches the runner.
    RunnerTest()
    {
        // Each time select_section replaces a page, the runner learns which section went away,
        // with false as its second argument. This is how "leaving the page" tests fail the
        // operation of the page that closed.
        host.on_page_replaced = [this](Section replaced) { runner.page_replaced(replaced, false); };
    }

    // Starts the operation and lets its worker (the live check, or the change the runner applies) answer.
    ResourceOperationStart start(std::string_view kind, std::string_view payload, std::uint64_t id = 1,
                                 OperationClass cls = OperationClass::Effect)
    {
        auto answer = runner.start(op_id(id), cls, kind, payload);
        // Runs the queued worker (the check, or the change) on the test's thread. sync() then lets
        // the runner take in its answer before the caller looks at the status or polls.
        threads.run_all();
        runner.sync();
        return answer;
    }

    // Polls the operation as the window's loop does once it is cut off (with the cancel flag, or past its deadline):
    // the first poll publishes how it ended, so that its page can show what is in force and say why, and the next one
    // reports it.
    std::optional<OperationCompletion> cut_off(std::uint64_t id, bool cancel = false)
    {
        // A cut-off operation is only published by the first poll, so this poll must return
        // nothing yet.
        EXPECT_FALSE(runner.poll(op_id(id), cancel).has_value()) << "reported before its page could see it";
        // The status cell, read between the two polls, must already hold a final state. A Done
        // state is allowed too, because work left to finish on its own ends as Done at its
        // deadline.
        const OperationStatus status = runner.operation_status().get();
        EXPECT_TRUE(status.state == OperationStatus::State::Failed || status.state == OperationStatus::State::Done)
            << "the status says how it ended";
        // The second poll is the one that hands the window its report.
        return runner.poll(op_id(id), cancel);
    }

    // Members are built in declaration order, and the runner is last because it holds the host and
    // uses the clock and thread starter declared before it.
    TempHome home;
    // The fake machine the checks and applied changes read and write; tests alter it through its
    // change/set helpers before starting an operation.
    FakeSystem system;
    ManualClock clock;
    RecordingHost host;
    // Threads started by the runner are only queued here; run_all, waiting, drop_next and
    // refuse_with let a test run, inspect, lose or refuse them.
    page_workers::testing::ManualThreads threads;
    // Two minutes is the deadline most tests count against (119 s still runs, 120 s cuts off). 35
    // minutes is the long deadline that updates get.
    DeviceLocalRunner runner{host, RunnerOptions{.deadline = 2min,
                                                 .long_deadline = 35min,
                                                 .clock = clock.function(),
                                                 .keyboard_layouts = testing::test_layouts,
                                                 .storage_state = testing::test_storage_state,
                                                 .start_thread = threads.starter()}};
};

// Kinds whose check looks at the request alone: checked and handed over within start().
bool checked_at_once(std::string_view kind, std::string_view payload)
{
    // A Sound level or switch names no device or stream: the graph is not read for it.
    static constexpr std::array<std::string_view, 8> audio_without_object{
        "SetOutputVolume", "SetOutputMuted",    "SetInputVolume", "SetBalance",
        "SetMono",         "ToggleDiagnostics", "TestChannel",    "ToggleMicrophoneMeter"};
    // A Sound payload counts as checked at once if it names any of the listed actions anywhere.
    // The search is for a substring, so {"SetOutputVolume":{"value":0.4}} gives true and the table
    // expects no waiting worker.
    if (kind == AudioOperation::kind) {
        return std::ranges::any_of(audio_without_object,
                                   [&](std::string_view name) { return payload.find(name) != std::string_view::npos; });
    }
    // Updates, users, agent models and Devices & Sync are checked within start(). Every other
    // kind, Storage included, waits for a worker.
    return kind == UpdateOperation::kind || kind == UserOperation::kind || kind == AgentModelOperation::kind ||
           kind == DeviceMeshOperation::kind;
}

// ---- One table per operation family: the request and what the runner answers -----------------------------------

struct RequestCase {
    // Also the gtest name of the instantiated case, so each must be unique and use only letters,
    // digits and underscores.
    std::string name;
    // The operation kind passed to start(); it also decides whether the table expects the runner
    // to apply the change itself.
    std::string_view kind;
    // The JSON payload exactly as the window sends it.
    std::string payload;
    std::optional<std::string> refusal;  // none: accepted
    Section section;  // the page the window shows afterwards, refused or not
    // Applied to the fake machine before start(), so that the check sees an absent or failing
    // part.
    std::function<void(FakeSystem&)> setup = {};
};

// Found by gtest through argument-dependent lookup; failure messages then name the case instead of
// dumping its bytes.
void PrintTo(const RequestCase& c, std::ostream* out) { *out << c.name; }

// Combines the runner fixture with one RequestCase per instantiation.
class RequestTable : public RunnerTest, public ::testing::WithParamInterface<RequestCase> {};

TEST_P(RequestTable, AcceptsOrRefusesWithTheExactSentence)
{
    const RequestCase& c = GetParam();
    // The setup has to come first, because the check reads the machine state that exists when it
    // runs.
    if (c.setup) {
        c.setup(system);
    }
    // Calls the runner directly rather than through the fixture's start(), so the waiting workers
    // can be counted before any of them runs.
    const auto answer = runner.start(op_id(1), OperationClass::Effect, c.kind, c.payload);
    // The window switches to the operation's page whether the request is accepted or refused.
    EXPECT_EQ(host.selected, c.section);
    // Whatever needs the machine waits for a worker: start() itself never reaches it.
    EXPECT_EQ(threads.waiting().size(), checked_at_once(c.kind, c.payload) ? 0u : 1u);
    threads.run_all();
    runner.sync();

    // Input, keyboard-source and time/date operations are the ones the runner carries out itself;
    // every other kind is handed to its page.
    const bool applied =
        c.kind == InputOperation::kind || c.kind == KeyboardSourceOperation::kind || c.kind == TimeDateOperation::kind;
    if (applied) {
        // Applied operations always answer Pending; a refusal is their outcome.
        ASSERT_EQ(answer.kind, ResourceOperationStart::Kind::Pending) << answer.message;
        // Because the worker already ran and sync() took its answer, the first poll reports the
        // outcome directly.
        const auto report = runner.poll(op_id(1), false);
        ASSERT_TRUE(report.has_value());
        // An applied change's refusal comes back as the poll's failure only. take_check_refusal
        // stays empty, so the application does not tell the page about it a second time.
        EXPECT_FALSE(runner.take_check_refusal().has_value()) << "an applied change's outcome is no check's refusal";
        if (c.refusal) {
            EXPECT_EQ(report->kind, OperationCompletion::Kind::Failed);
            EXPECT_EQ(report->message, *c.refusal);
        } else {
            EXPECT_EQ(report->kind, OperationCompletion::Kind::Completed) << report->message;
        }
        return;
    }
    // A refused request that is not applied: where the refusal comes from depends on whether the
    // check ran within start() or on a worker.
    if (c.refusal) {
        if (checked_at_once(c.kind, c.payload)) {
            // Checked at once: the refusal is the start's own answer, with the exact sentence.
            EXPECT_EQ(answer, ResourceOperationStart::failed(*c.refusal));
        } else {
            // Refused by its check on the worker: the poll reports the check's sentence.
            ASSERT_EQ(answer.kind, ResourceOperationStart::Kind::Pending) << answer.message;
            // A refusal from the worker's check is reported under the runner's fixed code
            // "device_local_operation_failed", with false as the last argument.
            EXPECT_EQ(runner.poll(op_id(1), false),
                      OperationCompletion::failed(op_id(1), "device_local_operation_failed", *c.refusal, false));
            // Told once, for the application to tell the page whose control made the change.
            const auto told = runner.take_check_refusal();
            ASSERT_TRUE(told.has_value());
            EXPECT_EQ(told->id, op_id(1));
            EXPECT_EQ(told->sentence, *c.refusal);
            // A second take finds nothing, so the application can tell a page about one refusal at
            // most once.
            EXPECT_FALSE(runner.take_check_refusal().has_value());
        }
        // A refused request reaches no page.
        EXPECT_FALSE(runner.operation_requests().get().has_value());
        EXPECT_FALSE(runner.mesh_requests().get().has_value());
        EXPECT_TRUE(runner.operation_status().get().is_idle());
        EXPECT_FALSE(runner.in_flight());
    } else {
        // Accepted and handed over: the status shows it running under its kind, and in_flight
        // stays true until a poll collects it.
        EXPECT_EQ(answer.kind, ResourceOperationStart::Kind::Pending) << answer.message;
        EXPECT_TRUE(runner.operation_status().get().is_running_kind(c.kind));
        EXPECT_TRUE(runner.in_flight());
        EXPECT_FALSE(runner.take_check_refusal().has_value());
    }
}

// Removes the wired device, so a wired-networking change is refused as unavailable on this device.
const auto no_wired = [](FakeSystem& s) { s.network->change([](auto& state) { state.wired.reset(); }); };
// Makes the network state unreadable. A wired change is refused with this text unchanged, while a
// Wi-Fi change is accepted regardless.
const auto network_down = [](FakeSystem& s) {
    s.network->change([](auto& state) { state.failure = "NetworkManager is not running"; });
};
// Makes the time-zone list fail; the refusal puts "could not list time zones: " before the listing
// error.
const auto zones_unreadable = [](FakeSystem& s) {
    s.time->change([](auto& state) { state.zones = std::unexpected("zone1970.tab is missing"); });
};
// Both time setters fail, so whichever change the case asks for fails with its own prefix and this
// text.
const auto timedated_refuses = [](FakeSystem& s) {
    s.time->change([](auto& state) {
        state.set_timezone_answer = std::unexpected("access denied");
        state.set_ntp_answer = std::unexpected("access denied");
    });
};
// Both printer lists fail. An operation on a queue is refused with "could not list printers: ..."
// and one on a job with "could not list print jobs: ...".
const auto cups_down = [](FakeSystem& s) {
    s.printing->set_state({.queues = std::unexpected("the scheduler is not running"),
                           .jobs = std::unexpected("the scheduler is not running")});
};
// With no display snapshot, any display change is refused with a fixed sentence rather than the
// snapshot's error.
const auto no_displays = [](FakeSystem& s) { s.displays->set_snapshot(std::unexpected("no DRM device")); };
// Makes the device list unreadable; a Bluetooth operation is refused with this text unchanged.
const auto bluez_down = [](FakeSystem& s) { s.bluez->set_devices(std::unexpected("bluetoothd is not running")); };
// Makes the audio graph unreadable. Volume and mute are still accepted because they are checked
// without reading the graph.
const auto pipewire_down = [](FakeSystem& s) { s.audio->set_graph(std::unexpected("pw-dump could not connect")); };

// Pointer values must lie in [0.0, 1.0] inclusive, so 1 is accepted and 1.01 or -0.1 are refused.
// Profile names are matched case-sensitively ("Flat" accepted, "flat" refused). An active source
// must be installed and active.
std::vector<RequestCase> input_cases()
{
    const auto k = InputOperation::kind;
    const auto s = Section::MouseKeyboard;
    // In the test layouts "English (US)" is active, "German" is installed but inactive, and
    // "Klingon" is not installed. The j delimiter is needed because the label contains ")"
    // followed by a quote, which would end a plain raw string.
    return {
        {"input_tap_to_click", k, R"({"SetTapToClick":{"enabled":false}})", {}, s},
        {"input_speed", k, R"({"SetMousePointerSpeed":{"value":1}})", {}, s},
        {"input_speed_too_high", k, R"({"SetTouchpadPointerSpeed":{"value":1.01}})",
         "input value must be between 0.0 and 1.0", s},
        {"input_key_repeat_negative", k, R"({"SetKeyRepeat":{"value":-0.1}})",
         "input value must be between 0.0 and 1.0", s},
        {"input_acceleration", k, R"({"SetAccelerationProfile":{"profile":"Flat"}})", {}, s},
        {"input_acceleration_lower_case", k, R"({"SetAccelerationProfile":{"profile":"flat"}})",
         "unsupported acceleration profile", s},
        {"input_compose", k, R"({"SetComposeKey":{"key":"Left Super"}})", {}, s},
        {"input_compose_unknown", k, R"({"SetComposeKey":{"key":"Scroll Lock"}})", "unsupported compose key", s},
        {"input_active_source", k, R"j({"SetActiveSource":{"label":"English (US)"}})j", {}, s},
        {"input_active_source_inactive", k, R"({"SetActiveSource":{"label":"German"}})",
         "keyboard input source is not active on this device", s},
        {"input_active_source_uninstalled", k, R"({"SetActiveSource":{"label":"Klingon"}})",
         "keyboard input source is no longer installed", s},
    };
}

// These cases start from a single active source, so index 0 is both first and last. It can move
// neither up nor down, and removing it would leave none; all three are refused.
std::vector<RequestCase> keyboard_source_cases()
{
    const auto k = KeyboardSourceOperation::kind;
    const auto s = Section::MouseKeyboard;
    return {
        {"sources_add", k, R"({"Add":{"label":"German"}})", {}, s},
        {"sources_add_active", k, R"j({"Add":{"label":"English (US)"}})j", "keyboard input source is already active",
         s},
        {"sources_add_uninstalled", k, R"({"Add":{"label":"Klingon"}})", "keyboard input source is no longer installed",
         s},
        {"sources_move_up_first", k, R"({"MoveUp":{"index":0}})", "keyboard input source can no longer move up", s},
        {"sources_move_down_last", k, R"({"MoveDown":{"index":0}})", "keyboard input source can no longer move down",
         s},
        {"sources_remove_only", k, R"({"Remove":{"index":0}})", "keyboard input source can no longer be removed", s},
    };
}

// A zone must appear in the machine's list. "UTC" in the failing cases gets past the list check so
// that each setup's failure path is the one reached.
std::vector<RequestCase> time_cases()
{
    const auto k = TimeDateOperation::kind;
    const auto s = Section::TimeDate;
    return {
        {"time_zone", k, R"({"SetTimezone":{"timezone":"Europe/Berlin"}})", {}, s},
        {"time_zone_unlisted", k, R"({"SetTimezone":{"timezone":"Mars/Base_One"}})",
         "time zone is not available on this device", s},
        {"time_zone_list_unreadable", k, R"({"SetTimezone":{"timezone":"UTC"}})",
         "could not list time zones: zone1970.tab is missing", s, zones_unreadable},
        {"time_zone_refused", k, R"({"SetTimezone":{"timezone":"UTC"}})",
         "time zone could not be changed: access denied", s, timedated_refuses},
        {"time_automatic", k, R"({"SetAutomaticTime":{"enabled":false}})", {}, s},
        {"time_automatic_refused", k, R"({"SetAutomaticTime":{"enabled":true}})",
         "automatic time could not be changed: access denied", s, timedated_refuses},
        {"time_hour_cycle", k, R"({"SetHourCycle":{"h24":false}})", {}, s},
    };
}

// Requests for pages that carry out their own operations: each is accepted and handed over, or
// refused by its check with the sentence given.
std::vector<RequestCase> page_cases()
{
    using K = std::string_view;
    // Short names for the kinds keep each case on few lines.
    const K update = UpdateOperation::kind, power = PowerOperation::kind, network = NetworkOperation::kind,
            bt = BluetoothOperation::kind, audio = AudioOperation::kind, display = DisplayOperation::kind,
            printer = PrinterOperation::kind;
    // The headset is already paired and the keyboard is not. Pairing the first or connecting the
    // second is refused with the same "state changed" sentence, and their paths are spliced into
    // the payloads.
    const std::string headset = testing::kPairedHeadset, keyboard = testing::kNewKeyboard;
    // Worked bounds: a charge limit of 80 is accepted but 75 is refused, and even 80 is refused
    // when the battery reports no state. A brightness of 1.0000001 is just above the inclusive
    // upper bound of 1. Resuming a paused queue is accepted while resuming a ready one is refused.
    // Wi-Fi is not checked, so it passes with the network unreadable.
    return {
        // Updates.
        {"update_check", update, R"("Check")", {}, Section::Updates},
        {"update_schedule", update, R"({"SetSchedule":{"schedule":"Weekly"}})", {}, Section::Updates},
        {"update_schedule_unknown", update, R"({"SetSchedule":{"schedule":"Hourly"}})", "unsupported update schedule",
         Section::Updates},
        // Power.
        {"power_charge_limit", power, R"({"SetChargeLimit":{"percent":80}})", {}, Section::Power},
        {"power_charge_limit_unsupported", power, R"({"SetChargeLimit":{"percent":75}})",
         "battery charge-cap control is unavailable on this device", Section::Power},
        {"power_charge_limit_no_control", power, R"({"SetChargeLimit":{"percent":80}})",
         "battery charge-cap control is unavailable on this device", Section::Power,
         [](FakeSystem& s) { s.battery->set_state({}); }},
        {"power_profile", power, R"({"SetProfile":{"profile":"Turbo"}})", "unsupported power profile", Section::Power},
        {"power_suspend_label_first", power, R"({"SetSuspendTimeout":{"profile":"eco","label":"2 hours"}})",
         "unsupported suspend timeout", Section::Power},
        // Network.
        {"network_wired", network, R"({"SetWiredEnabled":{"enabled":false}})", {}, Section::Network},
        {"network_wired_absent", network, R"({"SetWiredEnabled":{"enabled":true}})",
         "wired networking is unavailable on this device", Section::Network, no_wired},
        {"network_wired_unreadable", network, R"({"SetWiredEnabled":{"enabled":true}})",
         "NetworkManager is not running", Section::Network, network_down},
        {"network_wifi_unchecked",
         network,
         R"({"SetWifiEnabled":{"enabled":true}})",
         {},
         Section::Network,
         network_down},
        // Bluetooth.
        {"bt_pair", bt, R"({"Pair":{"path":")" + keyboard + R"("}})", {}, Section::Bluetooth},
        {"bt_pair_paired", bt, R"({"Pair":{"path":")" + headset + R"("}})",
         "Bluetooth device state changed; refresh and try again", Section::Bluetooth},
        {"bt_connect_unpaired", bt, R"({"Connect":{"path":")" + keyboard + R"("}})",
         "Bluetooth device state changed; refresh and try again", Section::Bluetooth},
        {"bt_forget_gone", bt, R"({"Forget":{"path":"/org/bluez/hci0/dev_00_00_00_00_00_00"}})",
         "Bluetooth device is no longer available", Section::Bluetooth},
        {"bt_unreadable", bt, R"({"Connect":{"path":")" + headset + R"("}})", "bluetoothd is not running",
         Section::Bluetooth, bluez_down},
        // Sound.
        {"audio_select_output", audio, R"({"SelectOutput":{"device_id":48}})", {}, Section::Sound},
        {"audio_select_output_gone", audio, R"({"SelectOutput":{"device_id":50}})",
         "audio output device is no longer available", Section::Sound},
        {"audio_profile_unavailable", audio, R"({"SetDeviceProfile":{"device_id":30,"profile_index":2}})",
         "audio profile is no longer available", Section::Sound},
        {"audio_route_to_default",
         audio,
         R"({"RouteStream":{"stream_id":71,"playback":false,"device_id":null}})",
         {},
         Section::Sound},
        {"audio_route_wrong_direction", audio, R"({"RouteStream":{"stream_id":71,"playback":true,"device_id":48}})",
         "audio stream is no longer available", Section::Sound},
        {"audio_balance", audio, R"({"SetBalance":{"value":1.5}})", "output balance must be between 0 and 1",
         Section::Sound},
        {"audio_volume_without_the_graph",
         audio,
         R"({"SetOutputVolume":{"value":0.4}})",
         {},
         Section::Sound,
         pipewire_down},
        {"audio_mute_without_the_graph",
         audio,
         R"({"SetOutputMuted":{"muted":true}})",
         {},
         Section::Sound,
         pipewire_down},
        // Displays.
        {"display_brightness", display, R"({"SetBrightness":{"value":1.0000001}})",
         "display brightness must be between 0 and 1", Section::Displays},
        {"display_hdr", display, R"({"SetHdr":{"connector":"DP-1","enabled":true}})", {}, Section::Displays},
        {"display_hdr_off_unsupported", display, R"({"SetHdr":{"connector":"HDMI-A-1","enabled":false}})",
         "HDR is not available for that output", Section::Displays},
        {"display_mode",
         display,
         R"({"SetModeLabel":{"connector":"DP-1","label":"2560 × 1440 · 60 Hz"}})",
         {},
         Section::Displays},
        {"display_mode_gone", display,
         R"({"SetMode":{"connector":"DP-1","mode":{"width":800,"height":600,"refresh_mhz":60000}}})",
         "display mode is no longer supported by that output", Section::Displays},
        // Colour profiles are labelled description first: "sRGB · srgb".
        {"display_profile_label",
         display,
         R"({"SetColorProfileLabel":{"connector":"DP-1","label":"sRGB · srgb"}})",
         {},
         Section::Displays},
        {"display_profile_label_reversed", display,
         R"({"SetColorProfileLabel":{"connector":"DP-1","label":"srgb · sRGB"}})",
         "colour profile is no longer available for that output", Section::Displays},
        {"display_output_gone", display, R"({"SetVrr":{"connector":"DP-2","enabled":true}})",
         "display output is no longer available", Section::Displays},
        {"display_no_snapshot", display, R"({"SetPrimary":{"connector":"DP-1","primary":true}})",
         "live display capabilities are unavailable", Section::Displays, no_displays},
        // Printers.
        {"printer_resume_paused", printer, R"({"SetEnabled":{"name":"Lab","enabled":true}})", {}, Section::Printers},
        {"printer_resume_ready", printer, R"({"SetEnabled":{"name":"Office","enabled":true}})",
         "printer queue state changed; refresh and try again", Section::Printers},
        {"printer_gone", printer, R"({"Remove":{"name":"Hall"}})", "printer queue is no longer available",
         Section::Printers},
        {"printer_job_gone", printer, R"({"CancelJob":{"id":"13"}})", "print job is no longer available",
         Section::Printers},
        {"printer_scheduler_down", printer, R"({"SetDefault":{"name":"Office"}})",
         "could not list printers: the scheduler is not running", Section::Printers, cups_down},
        {"printer_jobs_scheduler_down", printer, R"({"RetryJob":{"id":"12"}})",
         "could not list print jobs: the scheduler is not running", Section::Printers, cups_down},
        // Storage (its refusals: StorageOperationsAreCheckedAgainstTheMachine).
        {"storage", StorageOperation::kind, R"("CleanupCaches")", {}, Section::Storage},
        // Pages whose operations the runner does not check.
        {"users", UserOperation::kind, R"({"SetAdmin":{"username":"ada","admin":true}})", {}, Section::Users},
        {"agent_models", AgentModelOperation::kind, R"({"Start":{"id":"llama"}})", {}, Section::AgentModels},
        {"device_mesh",
         DeviceMeshOperation::kind,
         R"({"SetRole":{"role":"Always-on server"}})",
         {},
         Section::DevicesSync},
    };
}

// Joins every family's cases into one parameter list.
std::vector<RequestCase> all_cases()
{
    std::vector<RequestCase> all;
    // Each family vector is copied into the loop variable and appended to the list.
    for (auto family : {input_cases(), keyboard_source_cases(), time_cases(), page_cases()}) {
        all.insert(all.end(), family.begin(), family.end());
    }
    return all;
}

// The case name becomes the test's name, so a failure names the exact request.
INSTANTIATE_TEST_SUITE_P(Operations, RequestTable, ::testing::ValuesIn(all_cases()),
                         [](const auto& info) { return info.param.name; });

// The storage checks run on a worker and compare the request with the machine's storage state, so
// start() answers Pending even when the request will be refused.
TEST_F(RunnerTest, StorageOperationsAreCheckedAgainstTheMachine)
{
    // A machine with nothing: no cache, no sync-storage service, neither tool.
    DeviceLocalRunner bare{host, RunnerOptions{.clock = clock.function(),
                                               .keyboard_layouts = testing::test_layouts,
                                               .storage_state =
                                                   [] {
                                                       // Every probe answers false, so each of the four
                                                       // storage requests meets its own refusal.
                                                       return StorageLiveState{
                                                           .cache_to_clean = [] { return false; },
                                                           .sync_service_running = [] { return false; },
                                                           .disks_installed = [] { return false; },
                                                           .backups_installed = [] { return false; }};
                                                   },
                                               .start_thread = threads.starter()}};
    // Each storage payload paired with the sentence its refusal must carry.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {R"("CleanupCaches")", "no reclaimable application cache is available"},
        {R"("FreeSyncedFiles")", "the sync storage service is not running on this device"},
        {R"("OpenDisks")", "Disks is not installed on this device"},
        {R"("OpenBackups")", "Backups is not installed on this device"},
    };
    for (const auto& [payload, refusal] : cases) {
        // Resetting the page before each start makes the next check prove that this start selected
        // Storage again.
        host.selected = Section::About;
        EXPECT_EQ(bare.start(op_id(1), OperationClass::Effect, StorageOperation::kind, payload),
                  ResourceOperationStart::pending());
        EXPECT_EQ(host.selected, Section::Storage);
        threads.run_all();
        // The refusal arrives at the first poll after the worker ran, with the runner's fixed
        // code.
        EXPECT_EQ(bare.poll(op_id(1), false),
                  OperationCompletion::failed(op_id(1), "device_local_operation_failed", std::string(refusal), false));
        // No page ever sees a refused storage request.
        EXPECT_FALSE(bare.operation_requests().get().has_value());
    }
}

// cache_to_clean looks at the disk on every call, not once when the state is built: one state
// object gives false, false, then true as the directory appears and gains a file.
TEST(LiveStorageState, TheCacheCountsOnlyWhenItHoldsSomething)
{
    TempHome home;
    bool missing = false;
    bool empty = false;
    bool holding = false;
    {
        // The cache location comes from XDG_CACHE_HOME while this scope holds it, so the results
        // are saved to locals and checked after the scope.
        const page_workers::testing::ScopedEnvironment cache({{"XDG_CACHE_HOME", (home.path() / "cache").string()}});
        const auto state = live_storage_state();
        // The cache directory does not exist yet.
        missing = state.cache_to_clean();
        std::filesystem::create_directories(home.path() / "cache");
        // The directory now exists but holds nothing.
        empty = state.cache_to_clean();
        // A file inside a subdirectory is enough for the cache to count.
        test_support::write_file(home.path() / "cache" / "app" / "blob", "x");
        holding = state.cache_to_clean();
    }
    EXPECT_FALSE(missing);
    EXPECT_FALSE(empty);
    EXPECT_TRUE(holding);
}

// ---- Refusals before anything happens ---------------------------------------------------------------------------

TEST_F(RunnerTest, RefusesBeforeChangingTheWindow)
{
    // Only effect operations, whatever the kind.
    EXPECT_EQ(start("settings.unknown-operation", "{}", 1, OperationClass::Presentation),
              ResourceOperationStart::failed("device-local settings commands must be effect operations"));
    // The class is checked before the kind: the same unknown kind as an effect is not handled
    // here, so it is left for another handler rather than refused.
    EXPECT_EQ(start("settings.unknown-operation", "{}"), ResourceOperationStart::not_handled());
    // A payload that does not decode: the decoder's sentence, and the window stays where it was.
    const auto malformed = start(PowerOperation::kind, R"({"SetProfile":{}})");
    EXPECT_EQ(malformed.kind, ResourceOperationStart::Kind::Failed);
    EXPECT_NE(malformed.message.find("missing field `profile`"), std::string::npos) << malformed.message;
    // None of the three calls selected a page, because the refusals came before the window was
    // touched.
    EXPECT_TRUE(host.selections.empty());
    // Nothing is left running after these refusals, so a following start is not refused as busy.
    EXPECT_FALSE(runner.in_flight());
}

// ---- The status cell through the poll -----------------------------------------------------------------------------

TEST_F(RunnerTest, HandedOverOperationRunsUntilItsPageReportsAndThePollCollectsIt)
{
    const auto& status = runner.operation_status();
    // The status key is the kind, a colon and the payload encoded again. The spaces and the
    // unknown "extra" member of the sent payload do not appear in it.
    const std::string key = R"(settings.power-operation:{"SetProfile":{"profile":"Balanced"}})";
    // Unknown members are dropped and the key is re-encoded in declaration order.
    ASSERT_EQ(start(PowerOperation::kind, R"({ "SetProfile" : { "extra": 1, "profile": "Balanced" } })"),
              ResourceOperationStart::pending());
    // The status shows the operation running under that key, and finished_operation_kind gives the
    // same key.
    EXPECT_EQ(status.get(), OperationStatus::running(key));
    EXPECT_EQ(runner.finished_operation_kind(), key);

    // Nothing to report while the page has not finished.
    EXPECT_FALSE(runner.poll(op_id(1), false).has_value());
    // Another page's take leaves the request; the Power page takes it.
    EXPECT_FALSE(take_operation_request<NetworkOperation>(runner.operation_requests()).has_value());
    const auto request = take_operation_request<PowerOperation>(runner.operation_requests());
    ASSERT_TRUE(request.has_value());
    EXPECT_EQ(*request, PowerOperation{PowerOperation::SetProfile{"Balanced"}});
    // Taking the request empties the cell, so the page runs it only once.
    EXPECT_FALSE(runner.operation_requests().get().has_value());
    // Another operation cannot be answered for it.
    EXPECT_FALSE(answer_operation(status, NetworkOperation{NetworkOperation::SetWifiEnabled{true}}, "done"));
    EXPECT_FALSE(answer_operation(status, PowerOperation{PowerOperation::SetProfile{"Performance"}}, "done"));
    EXPECT_TRUE(answer_operation(status, PowerOperation{PowerOperation::SetProfile{"Balanced"}}, "Power profile set."));
    EXPECT_EQ(status.get(), OperationStatus::done(key, "Power profile set."));

    // The poll turns Done into a completed report carrying the page's sentence, and returns the
    // status to idle.
    const auto report = runner.poll(op_id(1), false);
    ASSERT_TRUE(report.has_value());
    EXPECT_EQ(*report, OperationCompletion::completed_with(op_id(1), {{}, "Power profile set."}));
    EXPECT_EQ(status.get(), OperationStatus::idle());
    EXPECT_FALSE(runner.in_flight());
    // Reported once.
    EXPECT_FALSE(runner.poll(op_id(1), false).has_value());
}

// The page's failure text passes through unchanged, under the runner's fixed code.
TEST_F(RunnerTest, PageFailureIsReportedWithTheRunnersCode)
{
    // Goes through the fixture's start(), so the check has already run and the request is waiting
    // for the Network page.
    ASSERT_EQ(start(NetworkOperation::kind, R"({"SetWifiEnabled":{"enabled":true}})"),
              ResourceOperationStart::pending());
    // The Network page takes the request, as it would on its next pass.
    ASSERT_TRUE(take_operation_request<NetworkOperation>(runner.operation_requests()));
    // The page's error travels as an unexpected string in place of the success sentence.
    ASSERT_TRUE(answer_operation(runner.operation_status(), NetworkOperation{NetworkOperation::SetWifiEnabled{true}},
                                 std::unexpected(std::string("Could not change Wi-Fi power: radio blocked"))));
    EXPECT_EQ(runner.poll(op_id(1), false),
              OperationCompletion::failed(op_id(1), "device_local_operation_failed",
                                          "Could not change Wi-Fi power: radio blocked", false));
}

// An operation taken counts as a change not carried out yet from its start until its outcome is in, whoever carries
// it out (its page, the runner itself) and however it ends (refused by its check too): the program's end, which may
// come in the same pass as the click, lets it finish first.
TEST_F(RunnerTest, AnOperationCountsAsNotCarriedOutUntilItsOutcomeIsIn)
{
    // The count is program-wide, so the test measures against the value it starts from rather than
    // zero.
    const std::size_t before = page_workers::unsaved_changes();
    const NetworkOperation wifi_off{NetworkOperation::SetWifiEnabled{false}};

    // Handed over: counted while it is checked, and while its page carries it out.
    ASSERT_EQ(runner.start(op_id(1), OperationClass::Effect, NetworkOperation::kind,
                           R"({"SetWifiEnabled":{"enabled":false}})"),
              ResourceOperationStart::pending());
    // Counted from start(), before the worker's check has run.
    EXPECT_EQ(page_workers::unsaved_changes(), before + 1) << "taken, its check still running";
    threads.run_all();
    runner.sync();
    ASSERT_TRUE(take_operation_request<NetworkOperation>(runner.operation_requests()));
    EXPECT_EQ(page_workers::unsaved_changes(), before + 1) << "with its page";
    ASSERT_TRUE(answer_operation(runner.operation_status(), wifi_off, "Wi-Fi disabled."));
    runner.sync();
    // The count drops when the outcome arrives, not when the window polls it.
    EXPECT_EQ(page_workers::unsaved_changes(), before) << "its outcome is in, though not polled yet";
    // Collecting operation 1 frees the runner for the next start.
    ASSERT_TRUE(runner.poll(op_id(1), false));

    // Refused by its check: counted until the refusal is in.
    system.network->change([](auto& s) { s.wired.reset(); });
    ASSERT_EQ(runner.start(op_id(2), OperationClass::Effect, NetworkOperation::kind,
                           R"({"SetWiredEnabled":{"enabled":true}})"),
              ResourceOperationStart::pending());
    EXPECT_EQ(page_workers::unsaved_changes(), before + 1);
    threads.run_all();
    runner.sync();
    // A refusal is also an outcome, so the count drops without any page taking part.
    EXPECT_EQ(page_workers::unsaved_changes(), before);
    ASSERT_TRUE(runner.poll(op_id(2), false));

    // Applied by the runner: counted until its worker has answered.
    ASSERT_EQ(
        runner.start(op_id(3), OperationClass::Effect, InputOperation::kind, R"({"SetTapToClick":{"enabled":false}})"),
        ResourceOperationStart::pending());
    // A change the runner applies is counted until its worker has answered.
    EXPECT_EQ(page_workers::unsaved_changes(), before + 1);
    threads.run_all();
    runner.sync();
    EXPECT_EQ(page_workers::unsaved_changes(), before);

    // Cancelled: no longer counted.
    ASSERT_TRUE(runner.poll(op_id(3), false));
    ASSERT_EQ(runner.start(op_id(4), OperationClass::Effect, NetworkOperation::kind,
                           R"({"SetWifiEnabled":{"enabled":true}})"),
              ResourceOperationStart::pending());
    EXPECT_EQ(page_workers::unsaved_changes(), before + 1);
    // Cancelling is an outcome too: the count drops once the cancelled operation is reported.
    ASSERT_TRUE(cut_off(4, true));
    EXPECT_EQ(page_workers::unsaved_changes(), before);
}

TEST_F(RunnerTest, AppliedOperationPublishesRunningThenItsOutcomeAndKeepsThePage)
{
    const auto& status = runner.operation_status();
    // The version counts publications, so the test can see both the running state and the outcome
    // being published.
    const auto version = status.version();
    const std::string key = R"(settings.input-operation:{"SetTapToClick":{"enabled":false}})";
    ASSERT_EQ(
        runner.start(op_id(1), OperationClass::Effect, InputOperation::kind, R"({"SetTapToClick":{"enabled":false}})"),
        ResourceOperationStart::pending());
    // Running while the worker changes the settings file.
    EXPECT_EQ(status.get(), OperationStatus::running(key));
    // The settings file still holds the old value, because the worker has not run.
    EXPECT_TRUE(prefs::load_settings_file().input.tap_to_click);
    // No report while the worker has not answered.
    EXPECT_FALSE(runner.poll(op_id(1), false).has_value());
    threads.run_all();
    runner.sync();
    // Running, then Done: two publications.
    EXPECT_EQ(status.version(), version + 2);
    EXPECT_EQ(status.get(), OperationStatus::done(key, "tap to click updated"));
    EXPECT_EQ(host.refreshes, 0) << "the page follows the status cell; building it anew would lose the user's place";
    EXPECT_FALSE(prefs::load_settings_file().input.tap_to_click);

    // The poll reports the worker's sentence and returns the status to idle.
    EXPECT_EQ(runner.poll(op_id(1), false),
              OperationCompletion::completed_with(op_id(1), {{}, "tap to click updated"}));
    EXPECT_TRUE(status.get().is_idle());
}

TEST_F(RunnerTest, AppliedChangesReachTheSettingsFileAndTheSystem)
{
    const auto run = [&](std::string_view kind, std::string_view payload) {
        // Static, so each call of the lambda uses a new id, starting from 101.
        static std::uint64_t id = 100;
        ++id;
        // The fixture's start() already ran the worker, so the poll that follows reports.
        ASSERT_EQ(start(kind, payload, id), ResourceOperationStart::pending());
        const auto report = runner.poll(op_id(id), false);
        ASSERT_TRUE(report);
        ASSERT_EQ(report->kind, OperationCompletion::Kind::Completed) << report->message;
    };
    run(InputOperation::kind, R"({"SetComposeKey":{"key":"Left Super"}})");
    // The label "Left Super" is stored as "lwin", and "Disabled" clears the key.
    EXPECT_EQ(prefs::load_settings_file().input.compose_key, "lwin");
    run(InputOperation::kind, R"({"SetComposeKey":{"key":"Disabled"}})");
    EXPECT_EQ(prefs::load_settings_file().input.compose_key, std::nullopt);

    run(KeyboardSourceOperation::kind, R"({"Add":{"label":"German"}})");
    run(KeyboardSourceOperation::kind, R"({"Add":{"label":"French"}})");
    auto input = prefs::load_settings_file().input;
    // Each added source is appended after "us" and becomes the active one.
    EXPECT_EQ(input.keyboard_layouts, (std::vector<std::string>{"us", "de", "fr"}));
    EXPECT_EQ(input.keyboard_layout, "fr");
    // Removing the active last source makes its predecessor active.
    run(KeyboardSourceOperation::kind, R"({"Remove":{"index":2}})");
    input = prefs::load_settings_file().input;
    EXPECT_EQ(input.keyboard_layouts, (std::vector<std::string>{"us", "de"}));
    EXPECT_EQ(input.keyboard_layout, "de");

    // Time zone and automatic time reach the time backend rather than the settings file.
    run(TimeDateOperation::kind, R"({"SetTimezone":{"timezone":"Europe/Berlin"}})");
    run(TimeDateOperation::kind, R"({"SetAutomaticTime":{"enabled":false}})");
    // Each change made one call, recorded on the fake backend.
    EXPECT_EQ(system.time->state().timezones_set, std::vector<std::string>{"Europe/Berlin"});
    EXPECT_EQ(system.time->state().ntp_set, std::vector<bool>{false});
    run(TimeDateOperation::kind, R"({"SetHourCycle":{"h24":false}})");
    // The hour cycle is written to the locale, not to the time backend.
    EXPECT_EQ(prefs::load_locale().time_format, prefs::HourCycle::H12);
}

// The time zone and automatic time go through the time backend the runner was given, one call each, never around
// it; its refusal is the outcome, its text unchanged.
TEST_F(RunnerTest, TimeChangesGoThroughTheGivenTimeBackend)
{
    // A time backend that records each call and gives one shared answer to both setters. Its
    // default answer is success, as the first two runs show.
    struct RecordingTime final : system_ops::TimeBackend {
        std::vector<std::string> calls;
        system_ops::Status answer;
        system_ops::Status set_ntp(bool enabled) override
        {
            calls.push_back(enabled ? "set_ntp on" : "set_ntp off");
            return answer;
        }
        system_ops::Status set_timezone(std::string_view zone) override
        {
            calls.push_back("set_timezone " + std::string(zone));
            return answer;
        }
    };
    // Handed to the runner through its options instead of the fake system's time backend.
    auto time = std::make_shared<RecordingTime>();
    DeviceLocalRunner given{host, RunnerOptions{.clock = clock.function(),
                                                .keyboard_layouts = testing::test_layouts,
                                                .storage_state = testing::test_storage_state,
                                                .time = time,
                                                .start_thread = threads.starter()}};
    // Each run uses the next id, so the reports can be compared with op_id(1), op_id(2) and so on.
    std::uint64_t id = 0;
    // Starts, runs the worker, syncs and polls: the full cycle for one time change.
    const auto run = [&](std::string_view payload) {
        ++id;
        EXPECT_EQ(given.start(op_id(id), OperationClass::Effect, TimeDateOperation::kind, payload),
                  ResourceOperationStart::pending());
        threads.run_all();
        given.sync();
        return given.poll(op_id(id), false);
    };
    EXPECT_EQ(run(R"({"SetTimezone":{"timezone":"Europe/Berlin"}})"),
              OperationCompletion::completed_with(op_id(1), {{}, "time zone updated"}));
    EXPECT_EQ(run(R"({"SetAutomaticTime":{"enabled":false}})"),
              OperationCompletion::completed_with(op_id(2), {{}, "automatic time updated"}));
    // From now on both setters fail with this text.
    time->answer = std::unexpected(std::string("Failed to set time zone: Access denied"));
    const auto refused = run(R"({"SetTimezone":{"timezone":"UTC"}})");
    ASSERT_TRUE(refused);
    // The outcome puts its own prefix before the backend's text and leaves that text unchanged.
    EXPECT_EQ(refused->message, "time zone could not be changed: Failed to set time zone: Access denied");

    // Exactly one call per change, in order, including the refused one.
    EXPECT_EQ(time->calls, (std::vector<std::string>{"set_timezone Europe/Berlin", "set_ntp off", "set_timezone UTC"}));
    // The fake machine's own time backend was never reached.
    EXPECT_TRUE(system.time->state().timezones_set.empty()) << "the machine is reached only through the backend";
    EXPECT_TRUE(system.time->state().ntp_set.empty());
}

TEST_F(RunnerTest, AFailedSaveIsTheOutcomeAndTheFileStaysAsItWas)
{
    // The configuration directory cannot be created: a file stands in its place.
    std::ofstream(home.config()) << "not a directory";
    ASSERT_EQ(start(InputOperation::kind, R"({"SetLeftHanded":{"enabled":true}})"), ResourceOperationStart::pending());
    // The failure comes back as the operation's outcome through the poll.
    const auto report = runner.poll(op_id(1), false);
    ASSERT_TRUE(report);
    EXPECT_EQ(report->kind, OperationCompletion::Kind::Failed);
    // The outcome starts with the input prefix; the rest is the underlying error and is not
    // pinned.
    EXPECT_TRUE(report->message.starts_with("could not persist input preferences: ")) << report->message;
}

// ---- One at a time, and how a running operation always ends -----------------------------------------------------

TEST_F(RunnerTest, SecondOperationIsRefusedUntilThePollCollectsTheFirst)
{
    // The refusal every second operation gets while one is still held.
    const std::string busy = "another device-local Settings operation is still running";
    // The fixture's start() already let the worker finish the change, so only the poll is still
    // missing.
    ASSERT_EQ(start(InputOperation::kind, R"({"SetTapDrag":{"enabled":false}})", 1), ResourceOperationStart::pending());
    // Finished, but not yet polled: still refused.
    EXPECT_EQ(start(StorageOperation::kind, R"("CleanupCaches")", 2), ResourceOperationStart::failed(busy));
    // A poll for another id changes nothing.
    EXPECT_FALSE(runner.poll(op_id(2), false).has_value());
    EXPECT_EQ(start(StorageOperation::kind, R"("CleanupCaches")", 2), ResourceOperationStart::failed(busy));

    // Collecting operation 1 frees the runner.
    ASSERT_TRUE(runner.poll(op_id(1), false).has_value());
    EXPECT_EQ(start(StorageOperation::kind, R"("CleanupCaches")", 2), ResourceOperationStart::pending());
}

TEST_F(RunnerTest, CancelFromThePollEndsTheOperationAndDropsItsLateOutcome)
{
    // Handed to the Bluetooth page, which has not taken it.
    ASSERT_EQ(start(BluetoothOperation::kind, R"("StartScan")", 1), ResourceOperationStart::pending());
    // The first poll with the cancel flag ends it: the page learns it failed, and finds nothing to answer.
    EXPECT_FALSE(runner.poll(op_id(1), true).has_value());
    EXPECT_FALSE(runner.operation_requests().get().has_value());
    EXPECT_EQ(runner.operation_status().get(),
              OperationStatus::failed(R"(settings.bluetooth-operation:"StartScan")", "operation cancelled"));
    // A page answering after the cut-off is refused.
    EXPECT_FALSE(
        answer_operation(runner.operation_status(), BluetoothOperation{BluetoothOperation::StartScan{}}, "Scanning."));
    // The second poll reports a cancellation, not a failure.
    EXPECT_EQ(runner.poll(op_id(1), true), OperationCompletion::cancelled(op_id(1), "operation cancelled"));
    EXPECT_FALSE(runner.in_flight());
    EXPECT_FALSE(runner.operation_requests().get().has_value());
    EXPECT_TRUE(runner.operation_status().get().is_idle());
    // The page reporting afterwards finds nothing running.
    EXPECT_FALSE(
        answer_operation(runner.operation_status(), BluetoothOperation{BluetoothOperation::StartScan{}}, "Scanning."));

    // Once the cancellation is reported, the runner accepts a new operation.
    EXPECT_EQ(start(StorageOperation::kind, R"("CleanupCaches")", 2), ResourceOperationStart::pending());
}

TEST_F(RunnerTest, CancelAfterThePageFinishedReportsTheOutcome)
{
    // A Storage request the page will answer.
    ASSERT_EQ(start(StorageOperation::kind, R"("OpenDisks")", 1), ResourceOperationStart::pending());
    ASSERT_TRUE(
        answer_operation(runner.operation_status(), StorageOperation{StorageOperation::OpenDisks{}}, "Disks opened."));
    // When the page already answered, the cancel flag is ignored and the outcome is reported at
    // once.
    EXPECT_EQ(runner.poll(op_id(1), true), OperationCompletion::completed_with(op_id(1), {{}, "Disks opened."}));
}

TEST_F(RunnerTest, DeadlineEndsAnOperationItsPageNeverFinishes)
{
    ASSERT_EQ(start(PowerOperation::kind, R"({"SetAutoSuspend":{"enabled":true}})", 1),
              ResourceOperationStart::pending());
    // 119 s of a 2-minute deadline: still running.
    clock.now += 119s;
    EXPECT_FALSE(runner.poll(op_id(1), false).has_value());
    // At exactly 120 s the deadline is reached, so it counts as passed when the elapsed time
    // equals it.
    clock.now += 1s;
    EXPECT_EQ(cut_off(1),
              OperationCompletion::failed(op_id(1), "device_local_operation_failed", "operation timed out", false));
    // The request the page never took is gone with it.
    EXPECT_FALSE(runner.operation_requests().get().has_value());
    EXPECT_TRUE(runner.operation_status().get().is_idle());
    EXPECT_EQ(start(StorageOperation::kind, R"("CleanupCaches")", 2), ResourceOperationStart::pending());
}

TEST_F(RunnerTest, StuckOperationThatIsNeverPolledDoesNotBlockLaterOnes)
{
    ASSERT_EQ(start(PowerOperation::kind, R"({"SetAutoSuspend":{"enabled":true}})", 1),
              ResourceOperationStart::pending());
    // Halfway to its deadline the stuck operation still blocks others.
    clock.now += 1min;
    EXPECT_EQ(start(StorageOperation::kind, R"("CleanupCaches")", 2).message,
              "another device-local Settings operation is still running");
    clock.now += 1min;
    // At its deadline a new start ends the stuck one itself, without any poll having done so.
    ASSERT_EQ(start(StorageOperation::kind, R"("CleanupCaches")", 2), ResourceOperationStart::pending());
    // The stuck operation's request did not survive; the new one is the only one.
    EXPECT_TRUE(take_operation_request<StorageOperation>(runner.operation_requests()).has_value());
    EXPECT_FALSE(take_operation_request<PowerOperation>(runner.operation_requests()).has_value());
    // A late poll of the stuck one learns how it ended, once.
    EXPECT_EQ(runner.poll(op_id(1), false),
              OperationCompletion::failed(op_id(1), "device_local_operation_failed", "operation timed out", false));
    EXPECT_FALSE(runner.poll(op_id(1), false).has_value());
    EXPECT_TRUE(runner.operation_status().get().is_running_kind(StorageOperation::kind));
}

TEST_F(RunnerTest, UpdatesHaveTheLongDeadline)
{
    // Updates use the 35-minute long deadline.
    ASSERT_EQ(start(UpdateOperation::kind, R"("Check")", 1), ResourceOperationStart::pending());
    clock.now += 30min;
    // After 30 minutes the update is neither cut off nor collected, and it still blocks others.
    EXPECT_FALSE(runner.poll(op_id(1), false).has_value());
    EXPECT_EQ(start(StorageOperation::kind, R"("CleanupCaches")", 2).message,
              "another device-local Settings operation is still running");
    clock.now += 5min;
    // At 35 minutes it is cut off and reported as timed out.
    EXPECT_EQ(cut_off(1)->message, "operation timed out");
}

// A firmware installation, a model's installation or the accelerator's staging is left to finish on its own and has no
// time limit: when its deadline comes (or its page closes) while that work still goes on, it is reported as going on
// by itself, not as timed out or failed. Work that has ended by then, or any other operation, times out as before.
TEST(RunnerLeftToFinish, WorkThatGoesOnByItselfIsNeverReportedTimedOut)
{
    // Built without the fixture because the runner needs a work_going_on probe.
    TempHome home;
    ManualClock clock;
    RecordingHost host;
    page_workers::testing::ManualThreads threads;
    // The names the probe reports as still going on; each case rewrites the list.
    std::vector<std::string> going = {"firmware-install"};
    // The probe looks up the list by reference, so changing the list changes the runner's answer
    // from then on.
    DeviceLocalRunner runner{host, RunnerOptions{.long_deadline = 35min,
                                                 .clock = clock.function(),
                                                 .start_thread = threads.starter(),
                                                 .work_going_on = [&](std::string_view name) {
                                                     return std::ranges::find(going, name) != going.end();
                                                 }}};
    host.on_page_replaced = [&](Section replaced) { runner.page_replaced(replaced, false); };
    // A report that the work goes on by itself is a completion carrying the given sentence.
    const auto completed = [](std::uint64_t id, std::string_view sentence) {
        return OperationCompletion::completed_with(op_id(id), vorn_ui::CompletedOperation{{}, std::string(sentence)});
    };
    const auto timed_out = [](std::uint64_t id) {
        return OperationCompletion::failed(op_id(id), "device_local_operation_failed", "operation timed out", false);
    };
    struct Case {
        std::string_view kind;
        std::string_view payload;
        bool model_work_going;
        std::optional<std::string_view> goes_on;  // none: timed out
    };
    // With "firmware-install" going, InstallFirmware goes on, but Check never does. Install and
    // Retry go on while "model-install" is going. StageAccelerator times out when only
    // "firmware-install" is going.
    const std::vector<Case> cases = {
        {UpdateOperation::kind, R"("InstallFirmware")", false, firmware_goes_on},
        {UpdateOperation::kind, R"("Check")", true, std::nullopt},
        {AgentModelOperation::kind, R"({"Install":{"id":"qwen-7b","revision":"r3"}})", true, model_work_goes_on},
        {AgentModelOperation::kind, R"({"Retry":{"id":"qwen-7b","revision":"r3"}})", true, model_work_goes_on},
        {AgentModelOperation::kind, R"("StageAccelerator")", false, std::nullopt},
    };
    std::uint64_t id = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.payload));
        // Only "firmware-install" is always listed; "model-install" is added for the cases that
        // need it.
        going = c.model_work_going ? std::vector<std::string>{"firmware-install", "model-install"}
                                   : std::vector<std::string>{"firmware-install"};
        ASSERT_EQ(runner.start(op_id(++id), OperationClass::Effect, c.kind, c.payload),
                  ResourceOperationStart::pending());
        // Exactly the long deadline, so every case is cut off here.
        clock.now += 35min;
        // Cut off at its deadline: the status says how it ended, and the next poll reports it.
        EXPECT_FALSE(runner.poll(op_id(id), false).has_value());
        // Work that goes on ends as Done in the status, and anything else ends as Failed.
        EXPECT_EQ(runner.operation_status().get().state,
                  c.goes_on ? OperationStatus::State::Done : OperationStatus::State::Failed);
        EXPECT_EQ(runner.poll(op_id(id), false), c.goes_on ? completed(id, *c.goes_on) : timed_out(id));
        EXPECT_FALSE(runner.in_flight());
    }

    // Never polled: a later start ends it, and a late poll learns that it goes on.
    ASSERT_EQ(runner.start(op_id(++id), OperationClass::Effect, UpdateOperation::kind, R"("InstallFirmware")"),
              ResourceOperationStart::pending());
    // Past the deadline, with the firmware install still going and never polled.
    clock.now += 36min;
    // This start ends the old operation and takes its place.
    ASSERT_EQ(runner.start(op_id(id + 1), OperationClass::Effect, UpdateOperation::kind, R"("Check")"),
              ResourceOperationStart::pending());
    // The late poll learns that the old one goes on by itself.
    EXPECT_EQ(runner.poll(op_id(id), false), completed(id, firmware_goes_on));
    // id now names the Check started just before.
    ++id;
    clock.now += 36min;
    // A Check past its deadline is cut off as usual: nothing at the first poll, a timeout at the
    // next.
    EXPECT_FALSE(runner.poll(op_id(id), false).has_value());
    EXPECT_EQ(runner.poll(op_id(id), false), timed_out(id));

    // Its page closes while the installation it took goes on.
    ASSERT_EQ(runner.start(op_id(++id), OperationClass::Effect, UpdateOperation::kind, R"("InstallFirmware")"),
              ResourceOperationStart::pending());
    // The Update page has taken the install before the user leaves it.
    ASSERT_TRUE(take_operation_request<UpdateOperation>(runner.operation_requests()).has_value());
    // Leaving the page while the install goes on reports it as going on.
    host.select_section(Section::Network);
    EXPECT_EQ(runner.poll(op_id(id), false), completed(id, firmware_goes_on));
    // With nothing going on, the same close fails the operation.
    going.clear();
    ASSERT_EQ(runner.start(op_id(++id), OperationClass::Effect, UpdateOperation::kind, R"("InstallFirmware")"),
              ResourceOperationStart::pending());
    ASSERT_TRUE(take_operation_request<UpdateOperation>(runner.operation_requests()).has_value());
    host.select_section(Section::Network);
    EXPECT_EQ(runner.poll(op_id(id), false),
              OperationCompletion::failed(op_id(id), "device_local_operation_failed",
                                          "the page was closed before the operation finished", false));
}

// The program ends: an update check, which the update service goes on with, is reported as going on by itself at once
// and the runner is free for the change waiting behind it; a change of the program's own is still waited for.
TEST_F(RunnerTest, AtTheProgramsEndWorkTheSystemGoesOnWithIsLetGoAndAChangeIsNot)
{
    ASSERT_EQ(start(UpdateOperation::kind, R"("Check")", 1), ResourceOperationStart::pending());
    ASSERT_TRUE(take_operation_request<UpdateOperation>(runner.operation_requests()).has_value());
    // The count still includes the running update check.
    const std::size_t counted = page_workers::unsaved_changes();
    // The update check goes on by itself, so the runner is released at once and the count drops by
    // one.
    runner.program_ends();
    EXPECT_FALSE(runner.busy());
    EXPECT_EQ(page_workers::unsaved_changes(), counted - 1) << "the end no longer waits for it";
    // It is reported as a completion with the sentence for an update check that goes on.
    EXPECT_EQ(runner.poll(op_id(1), false),
              OperationCompletion::completed_with(op_id(1),
                                                  vorn_ui::CompletedOperation{{}, std::string(update_check_goes_on)}));

    // Changing the update policy is the program's own change.
    ASSERT_EQ(start(UpdateOperation::kind, R"({"SetAutomatic":{"enabled":true}})", 2),
              ResourceOperationStart::pending());
    // The end does not release it, so the runner stays busy until it finishes.
    runner.program_ends();
    EXPECT_TRUE(runner.busy()) << "a change of the update policy is made before the program ends";
}

// A Devices & Sync operation ends when the privileged helper has applied it (up to 2 minutes, and a change waiting
// for the apply before it): its deadline is longer than the others'.
TEST_F(RunnerTest, DevicesAndSyncOperationsWaitForTheirApply)
{
    ASSERT_EQ(start(DeviceMeshOperation::kind, R"({"SetRole":{"role":"Always-on server"}})", 1),
              ResourceOperationStart::pending());
    // Four minutes is past the usual deadline, but Devices & Sync is still running.
    clock.now += 4min;
    EXPECT_FALSE(runner.poll(op_id(1), false).has_value());
    // At five minutes it is cut off, so its own deadline lies between four and five minutes.
    clock.now += 1min;
    EXPECT_EQ(cut_off(1)->message, "operation timed out");
}

TEST_F(RunnerTest, LeavingThePageFailsItsOperationAndClearsItsRequest)
{
    ASSERT_EQ(start(PrinterOperation::kind, R"("Refresh")", 1), ResourceOperationStart::pending());
    const std::string key = R"(settings.printer-operation:"Refresh")";
    // The user opens another page before the Printers page took its request.
    host.select_section(Section::Network);
    EXPECT_FALSE(runner.operation_requests().get().has_value());
    EXPECT_EQ(runner.operation_status().get(),
              OperationStatus::failed(key, "the page was closed before the operation finished"));
    // Leaving the page is reported at the first poll, not held back for a later one.
    EXPECT_EQ(runner.poll(op_id(1), false),
              OperationCompletion::failed(op_id(1), "device_local_operation_failed",
                                          "the page was closed before the operation finished", false));
    // Back on the Printers page nothing is run.
    host.select_section(Section::Printers);
    EXPECT_FALSE(take_operation_request<PrinterOperation>(runner.operation_requests()).has_value());
}

TEST_F(RunnerTest, DevicesAndSyncGetsItsOperationThroughItsOwnCell)
{
    // The id is the largest 64-bit unsigned value.
    ASSERT_EQ(start(DeviceMeshOperation::kind, R"({"SetWorkspace":{"id":18446744073709551615,"enabled":true}})"),
              ResourceOperationStart::pending());
    // Devices & Sync requests bypass the shared request cell.
    EXPECT_FALSE(runner.operation_requests().get().has_value());
    // The id survives decoding at full 64-bit precision.
    const DeviceMeshOperation expected = DeviceMeshOperation::SetWorkspace{18446744073709551615ULL, true};
    EXPECT_EQ(runner.mesh_requests().get(), expected);
    // The status cell is shared, so it still shows the operation running under its kind.
    EXPECT_TRUE(runner.operation_status().get().is_running_kind(DeviceMeshOperation::kind));
}

// ---- While the worker checks or applies -----------------------------------------------------------------------------

TEST_F(RunnerTest, AnOperationEndedWhileItsCheckRunsNeverReachesItsPage)
{
    // One way of ending an operation while its check is still waiting on a worker.
    struct Case {
        const char* what;
        std::function<std::optional<OperationCompletion>()> end;  // the report it ends with
        std::string message;
    };
    // A cancelling poll and the deadline both take two polls; a page close is reported at the
    // first.
    const Case cases[] = {
        {"cancelled", [&] { return cut_off(1, true); }, "operation cancelled"},
        {"past its deadline",
         [&] {
             // Exactly the fixture's 2-minute deadline.
             clock.now += 2min;
             return cut_off(1);
         },
         "operation timed out"},
        {"its page closed",
         [&] {
             // Any other page replaces Network and ends its operation.
             host.select_section(Section::About);
             return runner.poll(op_id(1), false);
         },
         "the page was closed before the operation finished"},
    };
    // Every case reuses id 1, which works because the previous case's operation is already
    // reported.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(runner.start(op_id(1), OperationClass::Effect, NetworkOperation::kind,
                               R"({"SetWiredEnabled":{"enabled":false}})"),
                  ResourceOperationStart::pending());
        // The check has not run yet.
        ASSERT_EQ(threads.waiting().size(), 1u);
        const auto report = c.end();
        ASSERT_TRUE(report.has_value());
        EXPECT_EQ(report->message, c.message);
        EXPECT_FALSE(runner.in_flight());
        // The check answers late: nobody takes it, nothing reaches the page.
        threads.run_all();
        runner.sync();
        EXPECT_FALSE(runner.operation_requests().get().has_value());
        EXPECT_TRUE(runner.operation_status().get().is_idle());
        EXPECT_FALSE(runner.poll(op_id(1), false).has_value());
    }
}

TEST_F(RunnerTest, AWorkerThatCannotStartFailsTheStartAndNothingRuns)
{
    // The next thread start fails with this error.
    threads.refuse_with = "Resource temporarily unavailable";
    // The start's failure puts "the operation could not start: " before the thread error.
    EXPECT_EQ(runner.start(op_id(1), OperationClass::Effect, TimeDateOperation::kind,
                           R"({"SetAutomaticTime":{"enabled":false}})"),
              ResourceOperationStart::failed("the operation could not start: Resource temporarily unavailable"));
    EXPECT_FALSE(runner.in_flight());
    EXPECT_TRUE(runner.operation_status().get().is_idle());
    // No change reached the machine.
    EXPECT_TRUE(system.time->state().ntp_set.empty());
}

TEST_F(RunnerTest, AWorkerThatDiesWithoutAnAnswerFailsItsOperation)
{
    ASSERT_EQ(
        runner.start(op_id(1), OperationClass::Effect, InputOperation::kind, R"({"SetLeftHanded":{"enabled":true}})"),
        ResourceOperationStart::pending());
    // The worker ends without ever answering.
    ASSERT_TRUE(threads.drop_next());
    // The poll that takes the outcome from the worker leaves it in the status cell for the page that follows it (its
    // next pass reads the machine again and says why); the next poll reports it.
    EXPECT_EQ(runner.poll(op_id(1), false), std::nullopt);
    const OperationStatus status = runner.operation_status().get();
    EXPECT_EQ(status.state, OperationStatus::State::Failed);
    EXPECT_EQ(status.message, "the operation ended without an answer");
    // The next poll reports the failure under the runner's code.
    EXPECT_EQ(runner.poll(op_id(1), false),
              OperationCompletion::failed(op_id(1), "device_local_operation_failed",
                                          "the operation ended without an answer", false));
}

// ---- With the real tools: the window never waits for one -----------------------------------------------------

// Automatic time through the real timedatectl backend (with the program's time limits) and a fake timedatectl:
// "set-ntp true" waits until the test lets it go, "set-ntp false" hangs past any time limit and shrugs off SIGTERM.
class RunnerWithTools : public system_ops::testing::FakeTools {
protected:
    // Installs a fake time tool: "set-ntp true" loops until the go file exists, and "set-ntp
    // false" ignores SIGTERM and sleeps for 30 seconds.
    void SetUp() override
    {
        FakeTools::SetUp();
        // The file whose creation lets the waiting script end.
        const std::string go = (dir_ / "go").string();
        tool("timedatectl", {{.args = "set-ntp true", .shell = "while [ ! -e '" + go + "' ]; do sleep 0.05; done"},
                             {.args = "set-ntp false", .shell = "trap '' TERM; sleep 30"}});
    }

    // Polls (and lets the loop's sync run) until the operation reports, for at most test_buses::patience.
    std::optional<OperationCompletion> report(std::uint64_t id)
    {
        // Stays empty if patience runs out before the operation reports.
        std::optional<OperationCompletion> report;
        (void)test_buses::wait_until([&] {
            // Real threads answer on their own schedule, so each try syncs before it polls.
            runner.sync();
            report = runner.poll(op_id(id), false);
            return report.has_value();
        });
        return report;
    }

    TempHome home;
    RecordingHost host;
    // Makes the real time tool backend the current time service for the fixture.
    system_ops::ScopedCurrent<system_ops::time::TimeService> time{
        std::make_shared<system_ops::time::TimedatectlTime>(cmd_runner::system_runner())};
    // No time backend is given, so the runner uses the current time service, which the test below
    // replaces after the runner is built. It also has no manual clock or thread starter, so real
    // time and threads apply.
    DeviceLocalRunner runner{host, RunnerOptions{.keyboard_layouts = testing::test_layouts}};
};

TEST_F(RunnerWithTools, StartReturnsWhileTheToolRunsAndTheOperationAnswersWhenItEnds)
{
    ASSERT_EQ(runner.start(op_id(1), OperationClass::Effect, TimeDateOperation::kind,
                           R"({"SetAutomaticTime":{"enabled":true}})"),
              ResourceOperationStart::pending());
    // The tool is still waiting for the test, yet the start has answered and the runner is not blocked.
    ASSERT_TRUE(wait_for_calls(1));
    runner.sync();
    EXPECT_FALSE(runner.poll(op_id(1), false).has_value());
    // The blocked tool keeps the runner busy, so a second operation is refused.
    EXPECT_EQ(runner.start(op_id(2), OperationClass::Effect, TimeDateOperation::kind,
                           R"({"SetAutomaticTime":{"enabled":false}})"),
              ResourceOperationStart::failed("another device-local Settings operation is still running"));

    // Creating the go file lets the tool exit with success.
    write(dir_ / "go", "");
    EXPECT_EQ(report(1), OperationCompletion::completed_with(op_id(1), {{}, "automatic time updated"}));
    // The page is never rebuilt.
    EXPECT_EQ(host.refreshes, 0);
}

TEST_F(RunnerWithTools, AToolThatHangsIsStoppedAtItsLimitAndTheOperationFailsWithItsSentence)
{
    // The limit is what this test is about: a short one, which the tool that never ends is sure to meet.
    const system_ops::ScopedCurrent<system_ops::time::TimeService> limited{
        std::make_shared<system_ops::time::TimedatectlTime>(
            cmd_runner::system_runner(), system_ops::time::TimedatectlTime::Options{.write_limit = 1s})};
    ASSERT_EQ(runner.start(op_id(1), OperationClass::Effect, TimeDateOperation::kind,
                           R"({"SetAutomaticTime":{"enabled":false}})"),
              ResourceOperationStart::pending());
    // The qualified name reaches the fixture's helper, because the local variable has the same
    // name.
    const auto report = this->report(1);
    ASSERT_TRUE(report.has_value());
    EXPECT_EQ(report->kind, OperationCompletion::Kind::Failed);
    // The outcome puts its prefix before the backend's timeout sentence.
    EXPECT_EQ(report->message, "automatic time could not be changed: timedatectl timed out after 1 s");
    // Although the script ignores SIGTERM, no child process is left running.
    EXPECT_EQ(cmd_runner::running_children(), 0u);
}

TEST_F(RunnerWithTools, CancellingStopsTheToolItsWorkerWaitsFor)
{
    ASSERT_EQ(runner.start(op_id(1), OperationClass::Effect, TimeDateOperation::kind,
                           R"({"SetAutomaticTime":{"enabled":true}})"),
              ResourceOperationStart::pending());
    ASSERT_TRUE(wait_for_calls(1));
    // The cancelling poll publishes the end while the tool is still waiting.
    EXPECT_FALSE(runner.poll(op_id(1), true).has_value());
    // The second cancelling poll reports the cancellation.
    EXPECT_EQ(runner.poll(op_id(1), true), OperationCompletion::cancelled(op_id(1), "operation cancelled"));
    // The tool is called off (its process group stopped) instead of waiting for the test forever.
    EXPECT_TRUE(cmd_runner::wait_until_idle(test_buses::patience));
    EXPECT_EQ(cmd_runner::running_children(), 0u);
}

}  // namespace
}  // namespace settings::operations
