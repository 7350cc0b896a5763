/*
 * Builds the live views of the machine that the operation checks compare a request against: wired
 * network, Bluetooth devices, battery charge limits, printer queues and jobs, time zones, storage,
 * audio and displays. Most builders return a struct of lambdas, so nothing reads the machine until
 * a check calls one, which the runner does inside the work it runs on its worker. The audio and
 * display builders instead reshape a graph or hardware snapshot that was already read. VORN_TRY
 * returns a failed system read from the lambda as its error text.
 */
#include "operations/live_state.hpp"

#include "desk_rules/storage.hpp"
#include "synced_files/storage_client.hpp"
#include "system_ops/battery.hpp"
#include "system_ops/bluez.hpp"
#include "system_ops/network.hpp"
#include "system_ops/printing.hpp"
#include "system_ops/time.hpp"
#include "system_ops/tool_intent.hpp"
#include "vorn_try/vorn_try.hpp"

#include <algorithm>
#include <filesystem>
#include <memory>
#include <utility>

namespace settings::operations {

namespace hw = config_sections::hardware;

actions::NetworkLiveState live_network_state()
{
    return {.wired_available = []() -> std::expected<bool, std::string> {
        // A failed read returns its error; a read that finds no wired connection gives false, not
        // an error.
        VORN_TRY(auto wired, system_ops::network::get_wired());
        return wired.has_value();
    }};
}

actions::BluetoothLiveState live_bluetooth_state()
{
    return {.devices = []() -> std::expected<std::vector<actions::BluetoothDevice>, std::string> {
        VORN_TRY(auto devices, system_ops::bluez::devices());
        std::vector<actions::BluetoothDevice> out;
        out.reserve(devices.size());
        for (auto& device : devices) {
            // Only the path and the paired and connected flags are kept; the path can be moved
            // because `devices` is a local copy.
            out.push_back({.path = std::move(device.path), .paired = device.paired, .connected = device.connected});
        }
        return out;
    }};
}

actions::PowerLiveState live_power_state()
{
    return {.charge_limit_percentages = []() -> std::optional<std::vector<std::uint32_t>> {
        auto capability = system_ops::battery::charge_capability();
        // No charge capability gives nullopt rather than an empty list of percentages.
        if (!capability) {
            return std::nullopt;
        }
        return std::move(capability->supported_percentages);
    }};
}

actions::PrinterLiveState live_printer_state()
{
    return {
        .queues = []() -> std::expected<std::vector<actions::PrinterQueue>, std::string> {
            VORN_TRY(auto queues, system_ops::printing::queues());
            std::vector<actions::PrinterQueue> out;
            out.reserve(queues.size());
            for (auto& queue : queues) {
                // Only the Paused state counts as paused; any other queue state gives false.
                out.push_back(
                    {.name = std::move(queue.name), .paused = queue.state == system_ops::printing::QueueState::Paused});
            }
            return out;
        },
        .job_ids = []() -> std::expected<std::vector<std::string>, std::string> {
            VORN_TRY(auto jobs, system_ops::printing::jobs());
            std::vector<std::string> out;
            out.reserve(jobs.size());
            for (auto& job : jobs) {
                out.push_back(std::move(job.id));
            }
            return out;
        },
    };
}

actions::TimeDateLiveState live_time_state()
{
    return {.timezones = [] { return system_ops::time::list_timezones(); }};
}

actions::StorageLiveState live_storage_state()
{
    using system_ops::tool_intent::Tool;
    return {
        .cache_to_clean =
            [] {
                // The roots are discovered at each call, not when the state is built.
                const auto cache = desk_rules::storage::StorageRoots::discover().cache_root;
                std::error_code error;
                // True only when a cache root exists and lists at least one entry; an unreadable
                // directory sets `error` and yields the end iterator, so it counts as nothing to
                // clean.
                return cache &&
                       std::filesystem::directory_iterator(*cache, error) != std::filesystem::directory_iterator();
            },
        .sync_service_running = [] { return synced_files::storage::service_socket_present(); },
        .disks_installed = [] { return system_ops::tool_intent::is_installed(Tool::Disks); },
        .backups_installed = [] { return system_ops::tool_intent::is_installed(Tool::Backups); },
    };
}

actions::AudioLiveState audio_live_state(const sound_graph::audio::AudioGraph& graph)
{
    actions::AudioLiveState state;
    // One generic lambda serves all four graph lists, taking only each item's id in order.
    const auto ids = [](const auto& items) {
        std::vector<std::uint32_t> out;
        out.reserve(items.size());
        for (const auto& item : items) {
            out.push_back(item.id);
        }
        return out;
    };
    state.outputs = ids(graph.sinks);
    state.inputs = ids(graph.sources);
    state.playback_streams = ids(graph.playback_streams);
    state.recording_streams = ids(graph.recording_streams);
    for (const auto& device : graph.devices) {
        // Profiles start empty and get each device profile's index and availability.
        actions::AudioDevice entry{.id = device.id, .profiles = {}};
        for (const auto& profile : device.profiles) {
            entry.profiles.push_back({.index = profile.index, .available = profile.available});
        }
        state.devices.push_back(std::move(entry));
    }
    return state;
}

actions::LiveOutput live_output(const hw::OutputDescriptor& output)
{
    actions::LiveOutput live;
    for (const auto& mode : output.modes) {
        live.modes.push_back({.mode = {.width = mode.width, .height = mode.height, .refresh_mhz = mode.refresh_mhz},
                              .label = mode.label()});
    }
    live.color_profiles = output.color_profiles;
    // Every profile the catalogue describes, as the Displays page labels it and reads it back.
    for (const auto& [id, description] : output.color_profile_catalogue) {
        // A catalogue entry with no label is skipped, so there can be fewer labels than catalogue
        // entries; the description is not used.
        if (auto label = output.color_profile_label(id)) {
            live.color_profile_labels.push_back(std::move(*label));
        }
    }
    live.hdr = output.hdr_supported;
    live.vrr = output.vrr_supported;
    return live;
}

std::expected<actions::LiveOutput, std::string> find_live_output(
    const std::expected<hw::DisplayHardwareSnapshot, std::string>& snapshot, std::string_view connector)
{
    if (!snapshot) {
        // A snapshot that failed to load makes every lookup fail with this sentence rather than
        // the load's own error.
        return std::unexpected("live display capabilities are unavailable");
    }
    const hw::OutputDescriptor* output = snapshot->find(connector);
    if (output == nullptr) {
        // The connector was not found in the snapshot, as when that display is gone.
        return std::unexpected("display output is no longer available");
    }
    return live_output(*output);
}

actions::DisplayLiveState display_live_state(std::expected<hw::DisplayHardwareSnapshot, std::string> snapshot)
{
    // The snapshot, or its load error, is loaded once and held by a shared pointer to const, so
    // copies of `find_output` all read that one snapshot instead of loading it again.
    auto shared = std::make_shared<const std::expected<hw::DisplayHardwareSnapshot, std::string>>(std::move(snapshot));
    return {.find_output = [shared](std::string_view connector) { return find_live_output(*shared, connector); }};
}

}  // namespace settings::operations
