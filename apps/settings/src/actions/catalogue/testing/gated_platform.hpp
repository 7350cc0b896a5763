#pragma once
// A machine whose system queries wait while its gate is closed (linked by tests only): it holds a snapshot's worker
// inside its reading until the test lets it go, so that a test sees what the window does before the machine is read
// and after, without waiting for any time to pass. The settings file and the layout catalogue, which are read on the
// calling thread, never wait.
//
//   auto machine = std::make_shared<GatedPlatform>(std::make_shared<SystemPlatform>());
//   machine->close_gate();
//   auto app = SettingsApp::create({.catalogue_platform = machine});   // its snapshot's worker waits at the gate
//   ASSERT_TRUE(machine->wait_until_blocked());
//   ...                                                                 // the window before the first snapshot
//   machine->open_gate();                                               // the snapshot is taken and published

#include "actions/catalogue/platform.hpp"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

namespace settings::actions::catalogue::testing {

class GatedPlatform final : public CataloguePlatform {
public:
    explicit GatedPlatform(std::shared_ptr<CataloguePlatform> machine) : machine_(std::move(machine)) {}

    void close_gate();
    void open_gate();
    // Whether a query waits at the closed gate (one arrives within `bound`; a reading begins at once).
    [[nodiscard]] bool wait_until_blocked(std::chrono::seconds bound = std::chrono::seconds(30));
    // Runs `edit` (a change of the machine behind the gate) while no query reads it.
    void change(const std::function<void()>& edit);
    // How many queries have been let through the gate to the machine.
    [[nodiscard]] int passed();

    std::shared_ptr<const prefs::SettingsFile> settings_file() override { return machine_->settings_file(); }
    std::span<const keyboard_layouts::KeyboardLayout> keyboard_layouts() override
    {
        return machine_->keyboard_layouts();
    }
    std::expected<config_sections::hardware::DisplayHardwareSnapshot, std::string> display_snapshot() override
    {
        return gated([](CataloguePlatform& p) { return p.display_snapshot(); });
    }
    sound_graph::audio::AudioGraph audio_graph() override
    {
        return gated([](CataloguePlatform& p) { return p.audio_graph(); });
    }
    std::optional<system_ops::battery::ChargeCapability> charge_capability() override
    {
        return gated([](CataloguePlatform& p) { return p.charge_capability(); });
    }
    Listed<system_ops::bluez::BluetoothDevice> bluetooth_devices() override
    {
        return gated([](CataloguePlatform& p) { return p.bluetooth_devices(); });
    }
    Listed<system_ops::printing::PrintQueue> print_queues() override
    {
        return gated([](CataloguePlatform& p) { return p.print_queues(); });
    }
    Listed<system_ops::printing::PrintJob> print_jobs() override
    {
        return gated([](CataloguePlatform& p) { return p.print_jobs(); });
    }
    Listed<LocalUser> local_users() override
    {
        return gated([](CataloguePlatform& p) { return p.local_users(); });
    }
    std::vector<Workspace> workspaces() override
    {
        return gated([](CataloguePlatform& p) { return p.workspaces(); });
    }
    AppList notification_apps() override
    {
        return gated([](CataloguePlatform& p) { return p.notification_apps(); });
    }
    std::vector<AppEntry> installed_apps() override
    {
        return gated([](CataloguePlatform& p) { return p.installed_apps(); });
    }
    std::vector<DefaultAppKind> default_app_kinds() override
    {
        return gated([](CataloguePlatform& p) { return p.default_app_kinds(); });
    }
    std::vector<model_providers::ProviderProfile> provider_profiles() override
    {
        return gated([](CataloguePlatform& p) { return p.provider_profiles(); });
    }
    LocalModelSnapshot local_models() override
    {
        return gated([](CataloguePlatform& p) { return p.local_models(); });
    }
    bool has_screen_reader_engine() override
    {
        return gated([](CataloguePlatform& p) { return p.has_screen_reader_engine(); });
    }
    bool has_on_screen_keyboard() override
    {
        return gated([](CataloguePlatform& p) { return p.has_on_screen_keyboard(); });
    }

private:
    template <class Query>
    std::invoke_result_t<Query, CataloguePlatform&> gated(Query query)
    {
        std::unique_lock lock(mutex_);
        ++waiting_;
        changed_.notify_all();
        changed_.wait(lock, [&] { return open_; });
        --waiting_;
        ++passed_;
        return query(*machine_);
    }

    std::shared_ptr<CataloguePlatform> machine_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = true;
    int waiting_ = 0;
    int passed_ = 0;
};

}  // namespace settings::actions::catalogue::testing
