#pragma once
// What the Network page's tests run on: workers the test runs by hand or at once, and a machine of fakes (the
// network, connection and modem services, the continuity broker, a browser that records the addresses it was asked
// to open, a file chooser that answers what the test put there, and a VPN tool that records how it was opened).
// Tests only.

#include "page_workers/testing/manual_threads.hpp"
#include "panes/network/network_backend.hpp"
#include "panes/preference_pane/pages_test_support.hpp"
#include "system_ops/testing/fake_dispatcher.hpp"
#include "system_ops/testing/fake_network_backends.hpp"

#include <nlohmann/json.hpp>

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace settings::panes::network::testing {

// Ids the tests give their saved connection profiles.
inline constexpr const char* home_uuid = "a1b2c3d4-0000-4000-8000-000000000001";
inline constexpr const char* cafe_uuid = "a1b2c3d4-0000-4000-8000-000000000002";
inline constexpr const char* desk_uuid = "b1b2c3d4-0000-4000-8000-000000000003";

// Keeps the work handed over until the test runs it, so a test can look at the page while a join is under way.
class ManualWorkers {
public:
    [[nodiscard]] NetworkWorkers workers()
    {
        return {.actions = actions_.executor(), .joins = joins_.executor(), .scans = scans_.executor()};
    }
    std::size_t run_actions() { return actions_.run_all(); }
    std::size_t run_joins() { return joins_.run_all(); }
    // A scan stays here, as one that takes long on the radio does, until the test runs it.
    std::size_t run_scans() { return scans_.run_all(); }

private:
    page_workers::testing::ManualExecutor actions_;
    page_workers::testing::ManualExecutor joins_;
    page_workers::testing::ManualExecutor scans_;
};

// Workers that do the work at once, on the calling thread: a press and its answer in one sync.
[[nodiscard]] inline NetworkWorkers immediate_workers()
{
    return {.actions = page_workers::testing::run_here(),
            .joins = page_workers::testing::run_here(),
            .scans = page_workers::testing::run_here()};
}

// Home (in use, WPA2), Café (open) and Office (WPA2, weak) in range, a wired device without a link.
[[nodiscard]] inline std::vector<WifiNetwork> sample_networks()
{
    return {{.ssid = "Home", .security = "WPA2", .signal = 90, .in_use = true},
            {.ssid = "Café", .security = "", .signal = 55},
            {.ssid = "Office", .security = "WPA1 WPA2", .signal = 20}};
}

struct FakeMachine {
    FakeMachine()
    {
        // No password was sealed for any network on another device.
        continuity->otherwise(vorn_ui::collaboration::broker::NotFound{});
    }

    std::shared_ptr<system_ops::testing::FakeNetwork> network = std::make_shared<system_ops::testing::FakeNetwork>();
    // The page's one route to the network's switches, VPN connections and joins, reaching the fake network above.
    std::shared_ptr<system_ops::testing::FakeDispatcher> dispatcher =
        std::make_shared<system_ops::testing::FakeDispatcher>(
            system_ops::testing::FakeDispatcher::Targets{.network = network});
    std::shared_ptr<system_ops::testing::FakeConnections> connections =
        std::make_shared<system_ops::testing::FakeConnections>();
    std::shared_ptr<system_ops::testing::FakeModem> modem = std::make_shared<system_ops::testing::FakeModem>();
    std::shared_ptr<system_ops::testing::ScriptedWifiContinuity> continuity =
        std::make_shared<system_ops::testing::ScriptedWifiContinuity>();
    std::shared_ptr<std::vector<std::string>> opened = std::make_shared<std::vector<std::string>>();
    // When set, opening an address fails with this text.
    std::shared_ptr<std::optional<std::string>> browser_failure = std::make_shared<std::optional<std::string>>();
    // What the file chooser answers: a path, nothing chosen, or a failure.
    std::shared_ptr<system_ops::Result<std::optional<std::string>>> chooser_answer =
        std::make_shared<system_ops::Result<std::optional<std::string>>>(std::optional<std::string>{});
    // The titles the chooser was opened with.
    std::shared_ptr<std::vector<std::string>> chooser_titles = std::make_shared<std::vector<std::string>>();
    // How the VPN tool was opened: the profile, or "" for its start page.
    std::shared_ptr<std::vector<std::string>> vpn_tool_opened = std::make_shared<std::vector<std::string>>();
    // When set, opening the VPN tool fails with this sentence (the tool is not installed).
    std::shared_ptr<std::optional<std::string>> vpn_tool_failure = std::make_shared<std::optional<std::string>>();
    // Whether "Wi-Fi & settings" is on under Continuity.
    std::shared_ptr<std::atomic<bool>> wifi_sharing = std::make_shared<std::atomic<bool>>(true);

    [[nodiscard]] NetworkBackend backend() const
    {
        return {.network = network,
                .dispatcher = dispatcher,
                .connections = connections,
                .modem = modem,
                .continuity = continuity,
                .open_uri = [opened = opened, failure = browser_failure](std::string_view uri) -> system_ops::Status {
                    if (*failure) {
                        return std::unexpected(**failure);
                    }
                    opened->emplace_back(uri);
                    return {};
                },
                .choose_file = [answer = chooser_answer, titles = chooser_titles](
                                   std::string_view title) -> system_ops::Result<std::optional<std::string>> {
                    titles->emplace_back(title);
                    return *answer;
                },
                .open_vpn_tool = [opened = vpn_tool_opened, failure = vpn_tool_failure](
                                     std::optional<std::string_view> profile) -> system_ops::Status {
                    if (*failure) {
                        return std::unexpected(**failure);
                    }
                    opened->emplace_back(profile.value_or(""));
                    return {};
                },
                .wifi_sharing_on = [sharing = wifi_sharing] { return sharing->load(); }};
    }
    // NetworkManager not running: every call fails.
    void stop(const std::string& why = "NetworkManager is not running")
    {
        network->change([&](auto& s) { s.failure = why; });
        connections->change([&](auto& s) { s.failure = why; });
    }
};

// The node of an accessibility dump with this id (none when there is none).
using ::settings::panes::testing::node_with_id;

}  // namespace settings::panes::network::testing
