#pragma once
// The catalogue's machine for tests (linked by tests only): fixed answers to every query, and the sample machine of
// the golden dump.
//
//   ScopedPlatform scoped(std::make_shared<testing::FakePlatform>(testing::FakePlatform::sample()));
//   auto tree = build_root_resource(doc, accounts);

#include "actions/catalogue/platform.hpp"

#include <algorithm>
#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace settings::actions::catalogue::testing {

// Fixed answers, set field by field.
class FakePlatform final : public CataloguePlatform {
public:
    prefs::SettingsFile settings;
    std::expected<config_sections::hardware::DisplayHardwareSnapshot, std::string> displays =
        config_sections::hardware::DisplayHardwareSnapshot{};
    sound_graph::audio::AudioGraph audio;
    std::optional<system_ops::battery::ChargeCapability> charge;
    Listed<system_ops::bluez::BluetoothDevice> bluetooth = std::vector<system_ops::bluez::BluetoothDevice>{};
    Listed<system_ops::printing::PrintQueue> queues = std::vector<system_ops::printing::PrintQueue>{};
    Listed<system_ops::printing::PrintJob> jobs = std::vector<system_ops::printing::PrintJob>{};
    std::vector<keyboard_layouts::KeyboardLayout> layouts;
    Listed<LocalUser> users = std::vector<LocalUser>{};
    std::vector<Workspace> workspace_list;
    std::vector<AppEntry> notification_app_list;
    std::vector<AppEntry> installed_app_list;
    std::vector<DefaultAppKind> default_kinds;
    std::vector<model_providers::ProviderProfile> providers;
    LocalModelSnapshot models;
    bool screen_reader_engine = false;
    bool on_screen_keyboard = false;

    // A laptop with a second monitor, two identical headsets, a Bluetooth mouse and speaker, two printers with a
    // job, two users besides the signed-in one, accounts of every kind, providers and local models: every object
    // kind and every conditional action of the tree appears at least once.
    [[nodiscard]] static FakePlatform sample();

    // Called on every fetch of the settings file (a test sees who fetches it).
    std::function<void()> on_settings_file;

    std::shared_ptr<const prefs::SettingsFile> settings_file() override
    {
        if (on_settings_file) {
            on_settings_file();
        }
        return std::make_shared<const prefs::SettingsFile>(settings);
    }
    std::expected<config_sections::hardware::DisplayHardwareSnapshot, std::string> display_snapshot() override
    {
        return displays;
    }
    sound_graph::audio::AudioGraph audio_graph() override { return audio; }
    std::optional<system_ops::battery::ChargeCapability> charge_capability() override { return charge; }
    Listed<system_ops::bluez::BluetoothDevice> bluetooth_devices() override { return bluetooth; }
    Listed<system_ops::printing::PrintQueue> print_queues() override { return queues; }
    Listed<system_ops::printing::PrintJob> print_jobs() override { return jobs; }
    std::span<const keyboard_layouts::KeyboardLayout> keyboard_layouts() override { return layouts; }
    Listed<LocalUser> local_users() override { return users; }
    std::vector<Workspace> workspaces() override { return workspace_list; }
    // The same list while notification_app_list stays the same, as a snapshot hands out its list.
    AppList notification_apps() override
    {
        const std::lock_guard lock(listed_.mutex);
        if (!std::ranges::equal(listed_.list, notification_app_list)) {
            listed_.list = AppList(notification_app_list);
        }
        return listed_.list;
    }
    std::vector<AppEntry> installed_apps() override { return installed_app_list; }
    std::vector<DefaultAppKind> default_app_kinds() override { return default_kinds; }
    std::vector<model_providers::ProviderProfile> provider_profiles() override { return providers; }
    LocalModelSnapshot local_models() override { return models; }
    bool has_screen_reader_engine() override { return screen_reader_engine; }
    bool has_on_screen_keyboard() override { return on_screen_keyboard; }

private:
    // The list last handed out; a copy of the platform starts without one.
    struct HandedOut {
        HandedOut() = default;
        HandedOut(const HandedOut& /*other*/) {}
        HandedOut& operator=(const HandedOut& /*other*/)
        {
            const std::lock_guard lock(mutex);
            list = {};
            return *this;
        }
        ~HandedOut() = default;
        std::mutex mutex;
        AppList list;
    };
    HandedOut listed_;
};

}  // namespace settings::actions::catalogue::testing
