// The Network page's model over the fake machine: the labels, every operation the application hands over with its
// exact outcome, the switches flipped by the user while other operations run, VPN connections that appear after the
// page opened, and the Wi-Fi password buffer from the open row to the join.
#include "panes/network/network_model.hpp"
#include "panes/network/test_support.hpp"
#include "system_ops/testing/fake_network_backends.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>

namespace settings::panes::network {
namespace {

using operations::OperationStatus;
using operations::PaneOperationRequest;
using system_ops::testing::FakeNetwork;
using testing::FakeMachine;
using testing::immediate_workers;
using testing::ManualWorkers;
using testing::sample_networks;
using Op = NetworkOperation;

TEST(NetworkLabels, ConnectivitySignalAndStatus)
{
    const std::pair<Connectivity, std::string_view> labels[] = {
        {Connectivity::NotChecked, "Connectivity not checked"},
        {Connectivity::Offline, "Offline"},
        {Connectivity::SignInRequired, "Sign-in required"},
        {Connectivity::Limited, "Limited connectivity"},
        {Connectivity::Connected, "Connected to the internet"},
        {static_cast<Connectivity>(9), "Connectivity not checked"},
    };
    for (const auto& [code, label] : labels) {
        EXPECT_EQ(connectivity_label(code), label) << static_cast<int>(code);
    }
    const std::pair<int, int> levels[] = {{0, 0}, {24, 0}, {25, 1}, {50, 2}, {74, 2}, {75, 3}, {100, 3}};
    for (const auto& [signal, level] : levels) {
        EXPECT_EQ(signal_level(WifiNetwork{.signal = static_cast<std::uint8_t>(signal)}), level) << signal;
    }
    // The row in words, for assistive tools (the bars and the padlock are drawn).
    EXPECT_EQ(wifi_row_text({.ssid = "Home", .security = "WPA2", .signal = 90}), "Home, signal strong, secured");
    EXPECT_EQ(wifi_row_text({.ssid = "Café", .signal = 10}), "Café, signal very weak, open");
    EXPECT_EQ(wifi_row_text({.ssid = "Lab", .security = "WPA3", .signal = 30}), "Lab, signal weak, secured");
    EXPECT_EQ(signal_words({.signal = 60}), "Signal fair");

    std::vector<WifiNetwork> two_in_use = {{.ssid = "A"}, {.ssid = "B", .in_use = true}, {.ssid = "C", .in_use = true}};
    EXPECT_EQ(wifi_status_label(true, two_in_use), "Connected to B");
    EXPECT_EQ(wifi_status_label(true, {{.ssid = "A"}}), "Not connected");
    EXPECT_EQ(wifi_status_label(false, two_in_use), "Wi-Fi is off");
}

class NetworkModelTest : public ::testing::Test {
protected:
    NetworkModelTest()
    {
        machine.network->change([](FakeNetwork::State& s) {
            s.wifi_networks = sample_networks();
            s.wired = WiredDevice{.interface = "enp3s0",
                                  .connection = "Wired connection 1",
                                  .ipv4_address = "192.0.2.10",
                                  .enabled = true};
            s.vpns = {{.name = "Work VPN", .uuid = "5f0c", .kind = "vpn", .active = false}};
        });
    }

    // The model reading the fake machine, with the application's cells; loaded and seeded by one sync.
    std::unique_ptr<NetworkModel> open(NetworkWorkers workers = immediate_workers())
    {
        auto model = std::make_unique<NetworkModel>(machine.backend(), std::move(workers));
        model->share_operation_requests(requests);
        model->share_operation_status(status);
        model->sync(doc);
        return model;
    }

    FakeMachine machine;
    operations::OperationRequestCell requests{std::nullopt};
    operations::OperationStatusCell status{OperationStatus::idle()};
    page_doc::Document doc;
};

TEST_F(NetworkModelTest, FirstSyncShowsTheMachineWhateverTheDocumentHeld)
{
    doc.put_bool(wifi_key, false);  // left by an earlier visit
    doc.put_bool(wired_key, false);
    auto model = open();
    EXPECT_FALSE(model->loading());
    EXPECT_EQ(page_doc::doc_bool(doc, wifi_key), true);
    EXPECT_EQ(page_doc::doc_bool(doc, wired_key), true);
    EXPECT_EQ(page_doc::doc_bool(doc, airplane_key), false);
    EXPECT_EQ(page_doc::doc_bool(doc, vpn_key("5f0c")), false);
    EXPECT_EQ(model->state().wifi_networks, sample_networks());
    EXPECT_EQ(model->state().connectivity, Connectivity::Connected);
    EXPECT_TRUE(machine.network->state().radio.wifi_enabled) << "opening the page switched nothing";
    EXPECT_TRUE(machine.network->state().wired->enabled);
}

TEST_F(NetworkModelTest, NothingReadableCountsAsAbsentEmptyAndOff)
{
    machine.stop();
    auto model = open();
    EXPECT_FALSE(model->loading());
    EXPECT_TRUE(model->state().wifi_enabled) << "Wi-Fi counts as on when it cannot be read";
    EXPECT_TRUE(model->state().wifi_networks.empty());
    EXPECT_FALSE(model->state().wired.has_value());
    EXPECT_EQ(model->state().connectivity, Connectivity::NotChecked);
    EXPECT_TRUE(model->state().vpns.empty());
    EXPECT_EQ(page_doc::doc_bool(doc, wired_key), false);
    EXPECT_EQ(model->manager_missing(), "Network settings need NetworkManager, which is not running on this computer.");
}

// Every operation taken ends in exactly one outcome, published under its own key; none is left Running.
TEST_F(NetworkModelTest, EveryOperationIsAnsweredWithItsSentence)
{
    struct Case {
        std::string_view name;
        std::function<void(FakeMachine&)> machine;
        NetworkOperation operation;
        OperationStatus::State outcome;
        std::string_view message;
        std::function<bool(const FakeNetwork::State&)> after;
    };
    const auto any = [](const FakeNetwork::State&) { return true; };
    const auto none = [](FakeMachine&) {};
    const Case cases[] = {
        {"wifi off", none, Op::SetWifiEnabled{false}, OperationStatus::State::Done, "Wi-Fi disabled.",
         [](const auto& s) { return !s.radio.wifi_enabled; }},
        {"wifi already on", none, Op::SetWifiEnabled{true}, OperationStatus::State::Done, "Wi-Fi is already on.",
         [](const auto& s) { return s.radio.wifi_enabled; }},
        {"wifi fails", [](FakeMachine& m) { m.network->change([](auto& s) { s.failure = "permission denied"; }); },
         Op::SetWifiEnabled{false}, OperationStatus::State::Failed, "Could not change Wi-Fi power: permission denied",
         any},
        {"wired off", none, Op::SetWiredEnabled{false}, OperationStatus::State::Done, "Wired networking disabled.",
         [](const auto& s) { return !s.wired->enabled; }},
        {"wired already on", none, Op::SetWiredEnabled{true}, OperationStatus::State::Done,
         "Wired networking is already on.", [](const auto& s) { return s.wired->enabled; }},
        {"no wired device", [](FakeMachine& m) { m.network->change([](auto& s) { s.wired.reset(); }); },
         Op::SetWiredEnabled{true}, OperationStatus::State::Failed, "wired networking is unavailable on this device",
         any},
        {"airplane on", none, Op::SetAirplaneMode{true}, OperationStatus::State::Done, "airplane enabled.",
         [](const auto& s) { return s.radio.airplane_mode && !s.radio.wifi_enabled; }},
        {"airplane already off", none, Op::SetAirplaneMode{false}, OperationStatus::State::Done,
         "Airplane mode is already off.", any},
        {"hotspot never set up", none, Op::SetHotspot{true}, OperationStatus::State::Failed,
         "Could not change hotspot state: the hotspot has not been set up yet",
         [](const auto& s) { return !s.radio.hotspot_active; }},
        {"hotspot on", [](FakeMachine& m) { m.network->change([](auto& s) { s.hotspot_configured = true; }); },
         Op::SetHotspot{true}, OperationStatus::State::Done, "hotspot enabled.",
         [](const auto& s) { return s.radio.hotspot_active; }},
        {"hotspot already off", none, Op::SetHotspot{false}, OperationStatus::State::Done,
         "The hotspot is already off.", any},
        {"no modem", none, Op::SetMobileBroadband{true}, OperationStatus::State::Failed,
         "Could not change mobile state: no mobile broadband modem is available", any},
        {"refresh", none, Op::Refresh{}, OperationStatus::State::Done, "Network list refreshed.", any},
        {"refresh fails",
         [](FakeMachine& m) { m.network->change([](auto& s) { s.failure = "NetworkManager is not running"; }); },
         Op::Refresh{}, OperationStatus::State::Failed, "Could not refresh network list: NetworkManager is not running",
         any},
        {"diagnostics", none, Op::RunDiagnostics{}, OperationStatus::State::Done, "Network diagnostics completed.",
         any},
        {"diagnostics fail",
         [](FakeMachine& m) { m.connections->change([](auto& s) { s.failure = "NetworkManager is not running"; }); },
         Op::RunDiagnostics{}, OperationStatus::State::Failed, "Diagnostics unavailable: NetworkManager is not running",
         any},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A machine of its own for each case, as the fixture sets it up.
        FakeMachine m;
        m.network->change([&](FakeNetwork::State& s) { s = machine.network->state(); });
        c.machine(m);
        page_doc::Document case_doc;
        (void)status.publish(OperationStatus::idle());
        auto model = std::make_unique<NetworkModel>(m.backend(), immediate_workers());
        model->share_operation_requests(requests);
        model->share_operation_status(status);
        model->sync(case_doc);
        (void)status.publish(OperationStatus::running(operations::operation_key(c.operation)));
        (void)requests.publish(PaneOperationRequest{c.operation});
        model->sync(case_doc);
        const OperationStatus outcome = status.get();
        EXPECT_EQ(outcome.state, c.outcome);
        EXPECT_EQ(outcome.key, operations::operation_key(c.operation));
        EXPECT_EQ(outcome.message, c.message);
        EXPECT_FALSE(requests.get().has_value()) << "the request was taken";
        EXPECT_EQ(model->work_in_flight(), 0);
        m.network->change([](FakeNetwork::State& s) { s.failure.reset(); });
        EXPECT_TRUE(c.after(m.network->state()));
    }
}

TEST_F(NetworkModelTest, AFailedSwitchGoesBackAndSaysWhy)
{
    auto model = open();
    machine.network->change([](auto& s) { s.failure = "permission denied"; });
    doc.put_bool(airplane_key, true);
    model->sync(doc);
    EXPECT_EQ(page_doc::doc_bool(doc, airplane_key), false);
    // The user's flip has no operation to answer: the status says it.
    EXPECT_EQ(model->status_text(), "Could not change airplane state: permission denied");
    doc.put_bool(wifi_key, false);
    model->sync(doc);
    EXPECT_EQ(page_doc::doc_bool(doc, wifi_key), true);
    EXPECT_EQ(model->status_text(), "Could not change Wi-Fi power: permission denied");
}

TEST_F(NetworkModelTest, AnOperationForAnotherPageStaysInItsCell)
{
    auto model = open();
    const PaneOperationRequest other{actions::PowerOperation{actions::PowerOperation::SetProfile{"Balanced"}}};
    (void)requests.publish(other);
    model->sync(doc);
    EXPECT_EQ(requests.get(), other);
}

// The page opens with its cards, read from the radio and the devices; the VPNs, the connectivity and the saved
// profiles follow, and the networks in range are those of the last scan until a new scan ends.
TEST_F(NetworkModelTest, TheCardsComeFirstAndTheRestFollows)
{
    machine.connections->change([](auto& s) { s.profiles = {{"Home", testing::home_uuid, "802-11-wireless", true}}; });
    ManualWorkers workers;
    auto model = open(workers.workers());
    ASSERT_TRUE(model->loading());
    workers.run_actions();  // the cards
    model->sync(doc);
    ASSERT_FALSE(model->loading());
    EXPECT_EQ(page_doc::doc_bool(doc, wifi_key), true);
    EXPECT_EQ(page_doc::doc_bool(doc, wired_key), true);
    EXPECT_EQ(wifi_status_label(model->state()), "Connected to Home") << "the device's own connection";
    EXPECT_EQ(model->state().wifi_networks, sample_networks());
    EXPECT_TRUE(model->state().vpns.empty()) << "not read yet";

    workers.run_actions();  // the rest
    model->sync(doc);
    EXPECT_EQ(page_doc::doc_bool(doc, vpn_key("5f0c")), false);
    EXPECT_EQ(model->state().profiles.size(), 1U);
    EXPECT_EQ(model->state().connectivity, Connectivity::Connected);
    EXPECT_TRUE(model->scanning()) << "the scan runs on its own";
}

// The wired switch has no action of its own to run through: the user's flip acts whatever operation runs, and an
// operation of another switch is never put back by it.
TEST_F(NetworkModelTest, TheWiredSwitchActsWhateverOperationRuns)
{
    auto model = open();
    struct Case {
        std::string_view name;
        std::optional<NetworkOperation> running;
    };
    const Case cases[] = {
        {"nothing running", std::nullopt},
        {"its own operation running", Op::SetWiredEnabled{false}},
        {"another operation running", Op::SetHotspot{true}},
        {"the opposite wired change running", Op::SetWiredEnabled{true}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        machine.network->change([](auto& s) { s.wired->enabled = true; });
        doc.put_bool(refresh_key, true);
        model->sync(doc);
        ASSERT_EQ(page_doc::doc_bool(doc, wired_key), true);
        (void)status.publish(c.running ? OperationStatus::running(operations::operation_key(*c.running))
                                       : OperationStatus::idle());
        doc.put_bool(wired_key, false);
        model->sync(doc);
        EXPECT_FALSE(machine.network->state().wired->enabled);
        EXPECT_EQ(page_doc::doc_bool(doc, wired_key), false) << "the switch shows the link as it is";
    }
}

// A switch is answered from the radio's own state as soon as its change ends: a scan that takes long (it stays
// queued here) holds up neither the answer nor the next change, and the networks of the last scan show meanwhile.
TEST_F(NetworkModelTest, ASwitchIsAnsweredWhileAScanRuns)
{
    machine.network->change([](auto& s) {
        s.last_scan = std::vector<WifiNetwork>{{.ssid = "Home", .security = "WPA2", .signal = 90, .in_use = true}};
    });
    ManualWorkers workers;
    auto model = open(workers.workers());
    workers.run_actions();
    model->sync(doc);
    ASSERT_FALSE(model->loading());
    EXPECT_EQ(model->state().wifi_networks.size(), 1U) << "the last scan's list, at once";

    const NetworkOperation off = Op::SetWifiEnabled{false};
    (void)status.publish(OperationStatus::running(operations::operation_key(off)));
    (void)requests.publish(PaneOperationRequest{off});
    model->sync(doc);
    workers.run_actions();
    model->sync(doc);
    EXPECT_EQ(status.get().state, OperationStatus::State::Done) << "answered with the first scan still running";
    EXPECT_EQ(status.get().message, "Wi-Fi disabled.");
    EXPECT_FALSE(machine.network->state().radio.wifi_enabled);

    // The user's next flip inside the scan is made, not refused.
    doc.put_bool(wifi_key, true);
    model->sync(doc);
    workers.run_actions();
    model->sync(doc);
    EXPECT_TRUE(machine.network->state().radio.wifi_enabled);
    EXPECT_EQ(page_doc::doc_bool(doc, wifi_key), true);

    // The scans end: the networks in range as the radio found them.
    workers.run_scans();
    model->sync(doc);
    EXPECT_EQ(model->state().wifi_networks, sample_networks());
}

// Every switch: the user flips it, and an operation arrives while that flip runs (or just after it ended). The
// operation is answered exactly once, by the change it asked for; none is left to the runner's deadline.
TEST_F(NetworkModelTest, AnOperationDuringTheUsersFlipIsAnswered)
{
    struct Switch {
        std::string_view key;
        NetworkOperation (*operation)(bool);
        bool (*in_force)(const FakeNetwork::State&);
        std::string_view on, off;  // the answers of a change made
    };
    const Switch switches[] = {
        {wifi_key, [](bool v) { return NetworkOperation(Op::SetWifiEnabled{v}); },
         [](const FakeNetwork::State& s) { return s.radio.wifi_enabled; }, "Wi-Fi enabled.", "Wi-Fi disabled."},
        {wired_key, [](bool v) { return NetworkOperation(Op::SetWiredEnabled{v}); },
         [](const FakeNetwork::State& s) { return s.wired->enabled; }, "Wired networking enabled.",
         "Wired networking disabled."},
        {airplane_key, [](bool v) { return NetworkOperation(Op::SetAirplaneMode{v}); },
         [](const FakeNetwork::State& s) { return s.radio.airplane_mode; }, "airplane enabled.", "airplane disabled."},
        {hotspot_key, [](bool v) { return NetworkOperation(Op::SetHotspot{v}); },
         [](const FakeNetwork::State& s) { return s.radio.hotspot_active; }, "hotspot enabled.", "hotspot disabled."},
        {mobile_key, [](bool v) { return NetworkOperation(Op::SetMobileBroadband{v}); },
         [](const FakeNetwork::State& s) { return s.radio.mobile_broadband; }, "mobile enabled.", "mobile disabled."},
    };
    enum class When : std::uint8_t { DuringTheFlip, AfterTheFlip };
    struct Case {
        std::string_view name;
        When when;
        bool operation_same;   // the operation asks for the value the user flipped to
        bool user_flips_back;  // the user flips the switch back before the flip's change ends
        OperationStatus::State outcome;
        bool ends_flipped;  // the machine ends with the user's value
    };
    const Case cases[] = {
        {"the same value during the flip", When::DuringTheFlip, true, false, OperationStatus::State::Done, true},
        {"the opposite value during the flip", When::DuringTheFlip, false, false, OperationStatus::State::Done, false},
        {"the same value after the flip", When::AfterTheFlip, true, false, OperationStatus::State::Done, true},
        {"the opposite value after the flip", When::AfterTheFlip, false, false, OperationStatus::State::Done, false},
        {"the opposite value, then the user flips again", When::DuringTheFlip, false, true,
         OperationStatus::State::Failed, true},
    };
    for (const auto& sw : switches) {
        for (const auto& c : cases) {
            SCOPED_TRACE(fmt::format("{}: {}", sw.key, c.name));
            FakeMachine m;
            m.network->change([&](FakeNetwork::State& s) {
                s = machine.network->state();
                s.hotspot_configured = true;
                s.radio.mobile_broadband_available = true;
            });
            ManualWorkers workers;
            page_doc::Document d;
            (void)status.publish(OperationStatus::idle());
            NetworkModel model(m.backend(), workers.workers());
            model.share_operation_requests(requests);
            model.share_operation_status(status);
            workers.run_actions();
            model.sync(d);
            ASSERT_FALSE(model.loading());
            const bool was = sw.in_force(m.network->state());
            const bool flipped = !was;

            d.put_bool(sw.key, flipped);  // the user's flip
            model.sync(d);
            if (c.when == When::AfterTheFlip) {
                workers.run_actions();
                model.sync(d);
                ASSERT_EQ(sw.in_force(m.network->state()), flipped);
            }
            const bool asked = c.operation_same ? flipped : was;
            const NetworkOperation operation = sw.operation(asked);
            (void)status.publish(OperationStatus::running(operations::operation_key(operation)));
            (void)requests.publish(PaneOperationRequest{operation});
            model.sync(d);
            if (c.user_flips_back) {
                d.put_bool(sw.key, flipped);
                model.sync(d);
            }
            // The workers run until nothing is left: the answer is there by then, whatever the order.
            for (int round = 0; round < 8 && (workers.run_actions() > 0 || model.work_in_flight() > 0); ++round) {
                model.sync(d);
            }
            model.sync(d);
            const OperationStatus outcome = status.get();
            EXPECT_EQ(outcome.state, c.outcome) << outcome.message;
            EXPECT_EQ(outcome.key, operations::operation_key(operation));
            if (c.outcome == OperationStatus::State::Done) {
                EXPECT_EQ(outcome.message, asked ? sw.on : sw.off);
            }
            EXPECT_EQ(sw.in_force(m.network->state()), c.ends_flipped ? flipped : was);
            EXPECT_EQ(page_doc::doc_bool(d, sw.key), sw.in_force(m.network->state()))
                << "the switch shows what is in force";
        }
    }
}

TEST_F(NetworkModelTest, VpnConnectionsListedLaterGetTheirSwitchAndStayUp)
{
    auto model = open();
    // "Office VPN" is brought up elsewhere after the page opened.
    machine.network->change(
        [](auto& s) { s.vpns.push_back({.name = "Office VPN", .uuid = "77aa", .kind = "wireguard", .active = true}); });
    doc.put_bool(refresh_key, true);
    model->sync(doc);
    model->sync(doc);
    EXPECT_EQ(page_doc::doc_bool(doc, vpn_key("77aa")), true);
    EXPECT_TRUE(machine.network->state().vpns.back().active) << "a new connection is never switched off";

    // The user's switch brings a connection up and down.
    doc.put_bool(vpn_key("5f0c"), true);
    model->sync(doc);
    EXPECT_TRUE(machine.network->state().vpns.front().active);
    // A failure puts the switch back and says why.
    machine.network->change([](auto& s) { s.vpns.erase(s.vpns.begin()); });
    doc.put_bool(vpn_key("77aa"), false);
    machine.network->change([](auto& s) { s.failure = "secrets were required"; });
    model->sync(doc);
    EXPECT_EQ(page_doc::doc_bool(doc, vpn_key("77aa")), true);
    EXPECT_FALSE(model->status_text().has_value()) << "a VPN's failure is said beside its switch";
    EXPECT_EQ(model->vpn_failures(), (std::map<std::string, std::string, std::less<>>{
                                         {"77aa", "Could not disconnect Office VPN: secrets were required"}}));
}

TEST_F(NetworkModelTest, AVpnKeyMissingFromTheDocumentNeverSwitchesItOff)
{
    machine.network->change([](auto& s) { s.vpns.front().active = true; });
    auto model = open();
    (void)doc.remove(vpn_key("5f0c"));
    model->sync(doc);
    EXPECT_TRUE(machine.network->state().vpns.front().active);
}

// Names from the machine never reach another control's key: opening the page switches nothing and opens no tool,
// whatever the connections are called, and each switch and button acts on its own connection only.
TEST_F(NetworkModelTest, VpnNamesNeverCollideInKeys)
{
    struct Case {
        std::string_view name;
        std::vector<VpnConnection> vpns;
        std::string_view flipped;  // the UUID of the connection the user switches off
    };
    const Case cases[] = {
        {"a name that is the tool's own press",
         {{.name = "vessix.open", .uuid = "a1", .kind = "vpn", .active = true}},
         "a1"},
        {"a name that is another's tool press",
         {{.name = "vessix.Work", .uuid = "b1", .kind = "vpn", .active = true},
          {.name = "Work", .uuid = "b2", .kind = "wireguard", .active = true}},
         "b2"},
        {"a name that is another's tool press, the other way",
         {{.name = "vessix.Work", .uuid = "c1", .kind = "vpn", .active = true},
          {.name = "Work", .uuid = "c2", .kind = "wireguard", .active = true}},
         "c1"},
        {"names with dots and the word open",
         {{.name = "open", .uuid = "d1", .kind = "vpn", .active = true},
          {.name = "a.b", .uuid = "d2", .kind = "vpn", .active = true},
          {.name = "a", .uuid = "d3", .kind = "vpn", .active = true}},
         "d2"},
        {"one name twice",
         {{.name = "Twin", .uuid = "e1", .kind = "vpn", .active = true},
          {.name = "Twin", .uuid = "e2", .kind = "vpn", .active = false}},
         "e1"},
        {"ids that are not UUIDs",
         {{.name = "x", .uuid = "open", .kind = "vpn", .active = true},
          {.name = "y", .uuid = "vessix.open", .kind = "vpn", .active = true}},
         "open"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeMachine m;
        m.network->change([&](FakeNetwork::State& s) { s.vpns = c.vpns; });
        page_doc::Document d;
        NetworkModel model(m.backend(), immediate_workers());
        model.sync(d);
        model.sync(d);
        EXPECT_EQ(m.network->state().vpns, c.vpns) << "opening the page switched nothing";
        EXPECT_TRUE(m.vpn_tool_opened->empty()) << "opening the page opened no tool";
        std::set<std::string> keys = {std::string(vpn_tool_open_key)};
        for (const auto& vpn : c.vpns) {
            EXPECT_EQ(page_doc::doc_bool(d, vpn_key(vpn.uuid)), vpn.active) << vpn.name;
            EXPECT_TRUE(keys.insert(vpn_key(vpn.uuid)).second) << vpn.name;
            EXPECT_TRUE(keys.insert(vpn_tool_key(vpn.uuid)).second) << vpn.name;
        }

        // The one connection the user switches off goes down; the rest stay as they are.
        const auto flipped = std::ranges::find(c.vpns, c.flipped, &VpnConnection::uuid);
        ASSERT_NE(flipped, c.vpns.end());
        if (std::ranges::count(c.vpns, flipped->name, &VpnConnection::name) == 1) {
            d.put_bool(vpn_key(flipped->uuid), false);
            model.sync(d);
            for (const auto& vpn : m.network->state().vpns) {
                EXPECT_EQ(vpn.active, vpn.uuid == c.flipped
                                          ? false
                                          : std::ranges::find(c.vpns, vpn.uuid, &VpnConnection::uuid)->active)
                    << vpn.name;
            }
        }
        // Its tool button opens the tool at that connection alone.
        d.put_bool(vpn_tool_key(flipped->uuid), true);
        model.sync(d);
        EXPECT_EQ(*m.vpn_tool_opened, std::vector<std::string>{flipped->name});
    }
}

// A Connect or Join press the page could not act on when it came (the network is not listed, is being joined, or
// the page is still loading) is cleared: it never joins a network later without a new press.
TEST_F(NetworkModelTest, APressThePageCouldNotActOnIsNeverActedOnLater)
{
    ManualWorkers workers;
    auto model = open(workers.workers());
    // Still loading: the press goes.
    doc.put_bool(connect_key("Café"), true);
    model->sync(doc);
    EXPECT_EQ(page_doc::doc_bool(doc, connect_key("Café")), false);
    workers.run_actions();
    model->sync(doc);
    ASSERT_FALSE(model->loading());
    workers.run_joins();
    model->sync(doc);
    EXPECT_TRUE(machine.network->state().joined.empty());

    // Not listed: the press goes, and the network appearing later joins nothing.
    doc.put_bool(connect_key("Library"), true);
    doc.put_bool(join_key("Library"), true);
    model->sync(doc);
    EXPECT_EQ(page_doc::doc_bool(doc, connect_key("Library")), false);
    EXPECT_EQ(page_doc::doc_bool(doc, join_key("Library")), false);
    machine.network->change([](auto& s) { s.wifi_networks.push_back({.ssid = "Library", .signal = 70}); });
    doc.put_bool(refresh_key, true);
    model->sync(doc);
    workers.run_actions();
    workers.run_scans();
    model->sync(doc);
    model->sync(doc);
    ASSERT_TRUE(std::ranges::any_of(model->state().wifi_networks, [](const auto& n) { return n.ssid == "Library"; }));
    workers.run_joins();
    model->sync(doc);
    EXPECT_TRUE(machine.network->state().joined.empty());

    // Being joined: a second press goes, and the one join runs once.
    doc.put_bool(connect_key("Café"), true);
    model->sync(doc);
    ASSERT_TRUE(model->joining("Café"));
    doc.put_bool(connect_key("Café"), true);
    model->sync(doc);
    EXPECT_EQ(page_doc::doc_bool(doc, connect_key("Café")), false);
    workers.run_joins();
    model->sync(doc);
    workers.run_joins();
    model->sync(doc);
    EXPECT_EQ(machine.network->state().joined.size(), 1U);
}

// The password typed in the open row is the one the join sends, and it is wiped as soon as the join has it.
TEST_F(NetworkModelTest, TheOpenRowsBufferIsWhatJoinSendsAndIsWipedAfter)
{
    ManualWorkers workers;
    auto model = open(workers.workers());
    workers.run_actions();
    model->sync(doc);
    ASSERT_FALSE(model->loading());

    // Connect on a secured network that has no saved profile and no password sealed on another device opens its
    // row with an empty buffer.
    machine.continuity->script(vorn_ui::collaboration::broker::NotFound{});
    machine.continuity->script(vorn_ui::collaboration::broker::Sealed{.name = "Office"});
    doc.put_bool(connect_key("Office"), true);
    model->sync(doc);
    EXPECT_FALSE(model->expanded().has_value()) << "the row waits for the continuity service's answer";
    EXPECT_EQ(workers.run_joins(), 1U);
    model->sync(doc);
    EXPECT_EQ(model->expanded(), "Office");
    EXPECT_EQ(page_doc::doc_text(doc, expanded_key), "Office");
    EXPECT_EQ(model->status_text(), "Enter the password for Office.");
    const auto buffer = model->password_buffer("Office");
    ASSERT_NE(buffer, nullptr);
    buffer->set("correct horse");

    doc.put_bool(join_key("Office"), true);
    model->sync(doc);
    EXPECT_TRUE(buffer->empty()) << "the field's buffer is wiped when the join takes its copy";
    EXPECT_FALSE(model->expanded().has_value());
    EXPECT_EQ(model->status_text(), "Connecting to Office…");
    EXPECT_TRUE(model->joining("Office"));
    // Connect or Join of the same network while the first join runs starts nothing.
    doc.put_bool(connect_key("Office"), true);
    doc.put_bool(join_key("Office"), true);
    model->sync(doc);
    EXPECT_FALSE(model->expanded().has_value());
    EXPECT_EQ(workers.run_joins(), 1U);
    model->sync(doc);
    const auto joined = machine.network->state().joined;
    ASSERT_EQ(joined.size(), 1U);
    EXPECT_EQ(joined[0].first, "Office");
    EXPECT_EQ(joined[0].second, "correct horse");
    EXPECT_EQ(model->status_text(), "Connected to Office. Password sealed for your certified devices.");
    EXPECT_FALSE(model->joining("Office"));
}

// The document may name the open row (automation, another view): the page makes its buffer as when it opens the
// row itself, so the field never types into a buffer the join does not read, and the row left is wiped.
TEST_F(NetworkModelTest, TheDocumentMovingTheOpenRowMovesItsBuffer)
{
    auto model = open();
    doc.put_str(expanded_key, "Office");
    model->sync(doc);
    const auto office = model->password_buffer("Office");
    ASSERT_NE(office, nullptr);
    office->set("typed for office");

    doc.put_str(expanded_key, "Office");  // the same row: its text stays
    model->sync(doc);
    EXPECT_EQ(model->password_buffer("Office"), office);
    EXPECT_FALSE(office->empty());

    doc.put_str(expanded_key, "Home");
    model->sync(doc);
    EXPECT_TRUE(office->empty());
    EXPECT_NE(model->password_buffer("Home"), nullptr);
    EXPECT_EQ(model->password_buffer("Office"), nullptr);

    doc.put_str(expanded_key, "");
    const auto home = model->password_buffer("Home");
    home->set("x");
    model->sync(doc);
    EXPECT_TRUE(home->empty());
    EXPECT_FALSE(model->expanded().has_value());
}

TEST_F(NetworkModelTest, OpenAndSavedNetworksJoinWithoutAPasswordAndAFailureIsSaid)
{
    machine.connections->change([](auto& s) {
        s.profiles.push_back({.name = "Office", .uuid = "0b3c1d2e-aaaa", .connection_type = "802-11-wireless"});
    });
    auto model = open();
    doc.put_bool(connect_key("Café"), true);
    doc.put_bool(connect_key("Office"), true);
    model->sync(doc);
    auto joined = machine.network->state().joined;
    ASSERT_EQ(joined.size(), 2U);
    EXPECT_EQ(joined[0], (std::pair<std::string, std::optional<std::string>>{"Café", std::nullopt}));
    EXPECT_EQ(joined[1], (std::pair<std::string, std::optional<std::string>>{"Office", std::nullopt}));
    EXPECT_FALSE(model->expanded().has_value());

    machine.network->change([](auto& s) { s.failure = "Secrets were required, but not provided"; });
    doc.put_bool(connect_key("Café"), true);
    model->sync(doc);
    EXPECT_EQ(model->status_text(), "Could not configure Café: Secrets were required, but not provided");
    EXPECT_FALSE(model->joining("Café")) << "the network can be joined again";
}

TEST_F(NetworkModelTest, TheCaptivePortalOpensInTheBrowserOrSaysWhyNot)
{
    machine.connections->change([](auto& s) { s.connectivity = Connectivity::SignInRequired; });
    auto model = open();
    EXPECT_EQ(model->state().connectivity, Connectivity::SignInRequired);
    doc.put_bool(captive_portal_key, true);
    model->sync(doc);
    EXPECT_EQ(*machine.opened, std::vector<std::string>{"http://check.example/check_network_status.txt"});
    EXPECT_FALSE(model->status_text().has_value());

    *machine.browser_failure = "could not open browser through the desktop portal: no portal";
    doc.put_bool(captive_portal_key, true);
    model->sync(doc);
    EXPECT_EQ(model->status_text(),
              "Could not open network sign-in: could not open browser through the desktop portal: no portal");
}

TEST_F(NetworkModelTest, TheModelsEndWipesTheTypedPassword)
{
    auto model = open();
    doc.put_bool(connect_key("Office"), true);
    model->sync(doc);
    const auto buffer = model->password_buffer("Office");
    ASSERT_NE(buffer, nullptr);
    buffer->set("secret");
    model.reset();
    EXPECT_TRUE(buffer->empty());
}

}  // namespace
}  // namespace settings::panes::network
