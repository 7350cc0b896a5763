#pragma once
// SnapshotPlatform: what the resource tree knows of the machine, taken by a worker thread so that the UI thread
// never waits for a system tool.
//
// The resource tree is asked for on the UI thread: automation's whole-tree and address requests, the toolkit's
// check of every bound control after a page change and of every control invocation, and the page bindings built
// with a page. Each of those builds sections that query the machine (pw-dump, bluetoothctl, lpstat, the display
// probe, the desktop entries, ...), each query bounded only by the command runner's time limit. The application
// object puts a SnapshotPlatform in place of the catalogue's current platform; it answers every query from the
// latest snapshot, which its worker thread takes from the real platform:
//
//   - at start, again when a request finds the snapshot older than `max_age` (the request is answered at once from
//     the snapshot it has; the next one sees the new state), and when refresh_soon() says that an operation changed
//     the machine;
//   - the settings file (the user's own small file, which a set-setting action has just written) and the keyboard
//     layout catalogue (static data, loaded once per process) are read on the calling thread, as before;
//   - nothing waits for the first snapshot: until it is published every query answers a machine without objects
//     (no displays, audio devices, Bluetooth devices, printers, users, ...), and take_newer_snapshot() tells the
//     application to check its controls again when it arrives;
//   - a snapshot that differs from the previous one is published through a state cell, which wakes the UI loop;
//     part_version() names, for each part a page lists as rows, the version of the snapshot in which that part last
//     changed (0 before the first snapshot), so that a page rebuilds its rows when its part changes, and only then.
//     The parts' versions are published in the same value as the snapshot: the pass a publication wakes sees both,
//     so a page that looks at its part in that pass finds it changed, and no later wake is needed;
//   - request_reading() asks for a reading that begins after the call and answers its number; has_read() tells when
//     it has ended (whether it published or found the machine unchanged), and the UI loop is woken then: a control
//     invocation for an object the snapshot does not hold yet waits for that reading instead of going nowhere.
//
// The contract itself is unchanged: the same builders make the same ids, actions and texts; only where the
// machine's state comes from differs.
//
// Shut-down: stop() (also run by the destructor) ends the worker. An idle worker is joined at once. A worker inside
// its reading ends it at its next step: it asks the machine nothing more and publishes nothing, and the query under
// way ends early too, since it runs inside the worker's cmd_runner::StopScope: the tool it waits for is stopped (its
// process group, within the kill grace) and a long list it reads (thousands of providers, which take seconds on a
// busy machine) is given up within the list. So the worker is joined, and nothing of it reads the machine's backends
// once the program's end has gone past it. Only a query that waits for something else (a read from a hung network
// mount) is given `stop_wait` to finish and is then left to end on its own: it owns everything it still touches (the
// source platform, its state), publishes nothing more, and ends as soon as the query returns; the program's end
// waits for it (cmd_runner::BackgroundWork) and does not run its statics' destructors underneath it.
//
//   auto snapshot = std::make_shared<SnapshotPlatform>(std::make_shared<catalogue::SystemPlatform>());
//   catalogue::replace_current_platform(snapshot);     // the section builders now ask the snapshot
//   ...
//   snapshot->refresh_soon();                          // an operation changed the machine

#include "actions/catalogue/platform.hpp"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <thread>

namespace settings::app {

namespace catalogue = actions::catalogue;

// Everything a snapshot holds: the answers of one CataloguePlatform, but for the settings file and the layout
// catalogue.
struct PlatformState {
    std::expected<config_sections::hardware::DisplayHardwareSnapshot, std::string> displays =
        config_sections::hardware::DisplayHardwareSnapshot{};
    sound_graph::audio::AudioGraph audio;
    std::optional<system_ops::battery::ChargeCapability> charge;
    catalogue::Listed<system_ops::bluez::BluetoothDevice> bluetooth = std::vector<system_ops::bluez::BluetoothDevice>{};
    catalogue::Listed<system_ops::printing::PrintQueue> queues = std::vector<system_ops::printing::PrintQueue>{};
    catalogue::Listed<system_ops::printing::PrintJob> jobs = std::vector<system_ops::printing::PrintJob>{};
    catalogue::Listed<catalogue::LocalUser> users = std::vector<catalogue::LocalUser>{};
    std::vector<catalogue::Workspace> workspaces;
    // Every one of the source's, made once on the worker and handed to the queries without a copy (a settings file
    // may hold rules for 100,000 applications).
    catalogue::AppList notification_apps;
    std::vector<catalogue::AppEntry> installed_apps;
    std::vector<catalogue::DefaultAppKind> default_kinds;
    std::vector<model_providers::ProviderProfile> providers;
    catalogue::LocalModelSnapshot models;
    bool screen_reader_engine = false;
    bool on_screen_keyboard = false;

    // Asks every query of `source` once, in the order of the sidebar's sections; none once `stop` is triggered
    // (no further query is asked, and a reading whose last query it cut short is not kept).
    [[nodiscard]] static std::optional<PlatformState> take(catalogue::CataloguePlatform& source,
                                                           const std::stop_token& stop = {});
    friend bool operator==(const PlatformState&, const PlatformState&) = default;
};

class SnapshotPlatform final : public catalogue::CataloguePlatform {
public:
    struct Options {
        std::chrono::milliseconds max_age = std::chrono::seconds(3);
        // A query that a busy machine makes slow usually ends within this; only a hanging tool is left behind.
        std::chrono::milliseconds stop_wait = std::chrono::seconds(2);
        // The worker waits for release() before its first reading (the program's window holds it until its first
        // frame is on screen, so that no tool runs beside that frame); until then the queries answer a machine
        // without objects, as before any snapshot.
        bool held = false;
    };

    // Starts the worker, which takes the first snapshot at once.
    explicit SnapshotPlatform(std::shared_ptr<catalogue::CataloguePlatform> source)
        : SnapshotPlatform(std::move(source), Options{})
    {}
    SnapshotPlatform(std::shared_ptr<catalogue::CataloguePlatform> source, Options options);
    ~SnapshotPlatform() override;
    SnapshotPlatform(const SnapshotPlatform&) = delete;
    SnapshotPlatform& operator=(const SnapshotPlatform&) = delete;

    // Asks the worker for a new snapshot (the machine changed); never blocks.
    void refresh_soon();
    // Lets a held worker take its first snapshot (and every one asked for meanwhile); nothing when it is not held.
    void release();
    // Ends the worker (see Shut-down above); later queries answer from the last snapshot. Idempotent.
    void stop();

    // The number of snapshots published so far (a snapshot equal to the previous one is not published).
    [[nodiscard]] std::uint64_t version() const;
    // Asks for a reading of the machine that begins after this call (as refresh_soon()) and answers its number.
    [[nodiscard]] std::uint64_t request_reading();
    // Whether reading `number` has ended, published or not; also true once the worker is stopped (none will come).
    [[nodiscard]] bool has_read(std::uint64_t number) const;
    // Whether a query was answered from an older snapshot (or from none) than the latest one since the last call:
    // what was built from it, such as the availability of the page's controls, should be checked again.
    [[nodiscard]] bool take_newer_snapshot();
    [[nodiscard]] const std::shared_ptr<catalogue::CataloguePlatform>& source() const { return source_; }

    // ---- CataloguePlatform ----
    [[nodiscard]] std::uint64_t part_version(catalogue::MachinePart part) const override;
    std::shared_ptr<const prefs::SettingsFile> settings_file() override;
    std::expected<config_sections::hardware::DisplayHardwareSnapshot, std::string> display_snapshot() override;
    sound_graph::audio::AudioGraph audio_graph() override;
    std::optional<system_ops::battery::ChargeCapability> charge_capability() override;
    catalogue::Listed<system_ops::bluez::BluetoothDevice> bluetooth_devices() override;
    catalogue::Listed<system_ops::printing::PrintQueue> print_queues() override;
    catalogue::Listed<system_ops::printing::PrintJob> print_jobs() override;
    std::span<const keyboard_layouts::KeyboardLayout> keyboard_layouts() override;
    catalogue::Listed<catalogue::LocalUser> local_users() override;
    std::vector<catalogue::Workspace> workspaces() override;
    catalogue::AppList notification_apps() override;
    std::vector<catalogue::AppEntry> installed_apps() override;
    std::vector<catalogue::DefaultAppKind> default_app_kinds() override;
    std::vector<model_providers::ProviderProfile> provider_profiles() override;
    catalogue::LocalModelSnapshot local_models() override;
    bool has_screen_reader_engine() override;
    bool has_on_screen_keyboard() override;

    struct Shared;  // what the worker and the queries share; the worker co-owns it

private:
    // The latest snapshot (an empty machine before the first), noting which one answered.
    [[nodiscard]] std::shared_ptr<const PlatformState> latest();

    std::shared_ptr<catalogue::CataloguePlatform> source_;
    std::shared_ptr<Shared> shared_;
    std::thread worker_;
};

}  // namespace settings::app
