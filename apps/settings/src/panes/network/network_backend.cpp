/*
 * Builds the real backend and workers for the Network page. current() gathers the process's
 * network, connection and modem services, the dispatcher (the one given, or page_helpers'
 * default), a new Wi-Fi continuity broker, and closures over the desktop portals, the tool-intent
 * launcher and the Continuity policy. background() pairs one serial executor for actions with
 * detached executors for joins and scans.
 */
#include "panes/network/network_backend.hpp"

#include "cmd_runner/cmd_runner.hpp"
#include "config_sections/config_sections.hpp"
#include "continuity/continuity.hpp"
#include "page_helpers/dispatcher.hpp"
#include "portal_client/portal_client.hpp"
#include "system_ops/tool_intent.hpp"

#include <fmt/format.h>

#include <utility>

namespace settings::panes::network {

NetworkBackend NetworkBackend::current(std::shared_ptr<system_ops::Dispatcher> dispatcher)
{
    return {.network = system_ops::network::current(),
            .dispatcher = page_helpers::default_dispatcher(std::move(dispatcher)),
            .connections = system_ops::network::current_connections(),
            .modem = system_ops::modem::current(),
            .continuity = std::make_shared<vorn_ui::collaboration::broker::BrokerWifiContinuity>(),
            .open_uri = [](std::string_view uri) -> system_ops::Status {
                // A portal failure becomes a sentence that names the desktop portal and ends with
                // the portal error's own text.
                if (auto opened = portal_client::OpenUri::open(uri); !opened) {
                    return std::unexpected(
                        fmt::format("could not open browser through the desktop portal: {}", opened.error().text()));
                }
                return {};
            },
            .choose_file = [](std::string_view title) -> system_ops::Result<std::optional<std::string>> {
                // The worker's stop (the program ending) closes the chooser's request.
                auto files = portal_client::FileChooser::open(title, {.stop = cmd_runner::StopScope::current()});
                if (!files) {
                    return std::unexpected(files.error().text());
                }
                // When the user cancels, no files come back: the result is an empty optional with
                // no error, which is not a failure.
                if (files->empty()) {
                    return std::optional<std::string>{};
                }
                // Only the first chosen file counts, and a file without a local path also comes
                // back as none.
                const auto path = files->front().local_path();
                return path ? std::optional<std::string>(path->string()) : std::nullopt;
            },
            .open_vpn_tool = [](std::optional<std::string_view> profile) -> system_ops::Status {
                namespace tools = system_ops::tool_intent;
                // With a profile name the tool opens at that profile; otherwise it opens at its
                // general start.
                return tools::open_tool(profile ? tools::VpnIntent::for_profile(std::string(*profile))
                                                : tools::VpnIntent::general());
            },
            .wifi_sharing_on =
                [] {
                    // The policy is read again on every call, so a change to the settings file
                    // counts at the next check; sharing is on only when the Wi-Fi settings
                    // capability is Active.
                    const auto policy = continuity::load_policy(config_sections::settings_path());
                    return continuity::capability_state(policy, continuity::Capability::WifiSettings) ==
                           continuity::CapabilityState::Active;
                }};
}

NetworkWorkers NetworkWorkers::background()
{
    return {.actions = page_workers::serial_executor(),
            .joins = page_workers::detached_executor(),
            .scans = page_workers::detached_executor()};
}

}  // namespace settings::panes::network
