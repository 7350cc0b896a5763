#include "app/platform_snapshot.hpp"

#include "cmd_runner/cmd_runner.hpp"
#include "vorn_log/log.hpp"
#include "vorn_ui/state.hpp"

#include <pthread.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <limits>
#include <mutex>
#include <optional>
#include <stop_token>
#include <utility>

namespace settings::app {

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::uint64_t kNothingServed = std::numeric_limits<std::uint64_t>::max();

const std::shared_ptr<const PlatformState>& empty_state()
{
    static const auto empty = std::make_shared<const PlatformState>();
    return empty;
}

// The rows a page lists from the default-application kinds: each kind with its candidates, not the handler the
// policy names now (a value shown in the row).
bool same_kind_rows(const std::vector<catalogue::DefaultAppKind>& a, const std::vector<catalogue::DefaultAppKind>& b)
{
    return std::ranges::equal(a, b, [](const catalogue::DefaultAppKind& x, const catalogue::DefaultAppKind& y) {
        return x.id == y.id && x.display_label == y.display_label && x.candidates == y.candidates;
    });
}

// Whether `part` answers differently in the two snapshots.
bool part_differs(catalogue::MachinePart part, const PlatformState& a, const PlatformState& b)
{
    using catalogue::MachinePart;
    switch (part) {
    case MachinePart::NotificationApps: return a.notification_apps != b.notification_apps;
    case MachinePart::DefaultApps: return !same_kind_rows(a.default_kinds, b.default_kinds);
    case MachinePart::Providers: return a.providers != b.providers;
    case MachinePart::Workspaces: return a.workspaces != b.workspaces;
    }
    return true;
}

}  // namespace

std::optional<PlatformState> PlatformState::take(catalogue::CataloguePlatform& source, const std::stop_token& stop)
{
    PlatformState state;
    const std::array<std::function<void()>, 15> steps{
        [&] { state.bluetooth = source.bluetooth_devices(); },
        [&] { state.workspaces = source.workspaces(); },
        [&] { state.audio = source.audio_graph(); },
        [&] { state.displays = source.display_snapshot(); },
        [&] { state.queues = source.print_queues(); },
        [&] { state.jobs = source.print_jobs(); },
        [&] { state.screen_reader_engine = source.has_screen_reader_engine(); },
        [&] { state.on_screen_keyboard = source.has_on_screen_keyboard(); },
        [&] { state.notification_apps = source.notification_apps(); },
        [&] { state.installed_apps = source.installed_apps(); },
        [&] { state.default_kinds = source.default_app_kinds(); },
        [&] { state.charge = source.charge_capability(); },
        [&] { state.users = source.local_users(); },
        [&] { state.providers = source.provider_profiles(); },
        [&] { state.models = source.local_models(); },
    };
    // One part of the machine at a time: none is read once the reading is called off, and a reading whose last part
    // was cut short by it is not kept either.
    for (const auto& step : steps) {
        if (stop.stop_requested()) {
            return std::nullopt;
        }
        step();
    }
    if (stop.stop_requested()) {
        return std::nullopt;
    }
    return state;
}

// One published snapshot: the machine's state, and for each part the version of the snapshot in which it last
// changed. Both are published as one value, so that the pass the publication wakes finds the state and the parts'
// versions together: a page that compares a part's version in that pass sees the new one.
struct PublishedSnapshot {
    PlatformState state;
    std::array<std::uint64_t, catalogue::kMachinePartCount> parts{};
};

struct SnapshotPlatform::Shared {
    Shared(std::shared_ptr<catalogue::CataloguePlatform> platform, Options opts)
        : source(std::move(platform)), options(opts)
    {}

    std::shared_ptr<catalogue::CataloguePlatform> source;
    const Options options;
    // The latest snapshot; none before the first. Its wake handle wakes the UI loop on each publication. Only the
    // worker publishes (outside `mutex`).
    vorn_ui::LocalState<std::shared_ptr<const PublishedSnapshot>> cell{nullptr};
    // The oldest version a query was answered from since the application last looked (kNothingServed: none).
    std::atomic<std::uint64_t> served{kNothingServed};

    // Calls off the tool the worker waits for inside a query (cmd_runner::StopScope): its process group is stopped.
    std::stop_source stop_source;

    std::mutex mutex;
    std::condition_variable changed;  // a request, a snapshot, the stop, the worker's end
    bool refresh_requested = true;  // the first snapshot is taken at once (once released, when held)
    bool held = options.held;
    bool busy = false;  // the worker is inside the source's queries
    bool stopping = false;
    bool exited = false;
    std::optional<Clock::time_point> taken_at;  // when the latest snapshot was taken (published or not)
    std::uint64_t readings_begun = 0;  // readings the worker has begun
    std::uint64_t readings_ended = 0;  // ... and ended, published or not
    std::uint64_t reading_wanted = 0;  // the highest number request_reading() answered
};

namespace {

// The worker: one snapshot per request, until stopped. It holds `shared` (and through it the source) for as long
// as it runs, so it may outlive the SnapshotPlatform that started it.
void run_worker(const std::shared_ptr<SnapshotPlatform::Shared>& shared)
{
    ::pthread_setname_np(::pthread_self(), "catalogue-snap");
    const std::stop_token stop = shared->stop_source.get_token();
    const cmd_runner::StopScope scope(stop);
    std::unique_lock lock(shared->mutex);
    bool warmed = false;
    for (;;) {
        shared->changed.wait(lock, [&] { return shared->stopping || (shared->refresh_requested && !shared->held); });
        if (shared->stopping) {
            break;
        }
        shared->refresh_requested = false;
        shared->busy = true;
        ++shared->readings_begun;
        lock.unlock();

        std::optional<PlatformState> state;
        try {
            if (!warmed) {
                // The layout catalogue is read on the calling thread; loading it here first keeps that load off
                // the UI thread.
                (void)shared->source->keyboard_layouts();
                warmed = true;
            }
            state = PlatformState::take(*shared->source, stop);
        } catch (const std::exception& error) {
            VORN_WARN("catalogue_snapshot", "the machine's state could not be read: {}", error.what());
        } catch (...) {
            VORN_WARN("catalogue_snapshot", "the machine's state could not be read");
        }
        // A reading called off answers none: nothing is compared or published.
        const Clock::time_point now = Clock::now();
        const std::shared_ptr<const PublishedSnapshot> current = shared->cell.get();
        const bool differs = state && (!current || current->state != *state);
        // Published before the reading counts as ended (has_read() then finds it in place), and outside the lock:
        // no query of the UI thread waits while the publication wakes the loop. Refused only once the UI loop has
        // shut down; the queries then keep the last snapshot.
        if (differs && !shared->stop_source.stop_requested()) {
            auto next = std::make_shared<PublishedSnapshot>(PublishedSnapshot{.state = std::move(*state)});
            // The version this publication gets (only this worker publishes). The first snapshot is news for every
            // part: it has been read.
            const std::uint64_t version = shared->cell.version() + 1;
            for (std::size_t i = 0; i < next->parts.size(); ++i) {
                const bool changed =
                    !current || part_differs(static_cast<catalogue::MachinePart>(i), current->state, next->state);
                next->parts.at(i) = changed ? version : current->parts.at(i);
            }
            (void)shared->cell.publish(std::move(next));
        }

        lock.lock();
        shared->busy = false;
        if (shared->stopping) {
            break;
        }
        shared->taken_at = now;
        const bool awaited = shared->reading_wanted > shared->readings_ended;
        shared->readings_ended = shared->readings_begun;
        shared->changed.notify_all();
        if (awaited) {
            // Someone waits for this reading to have ended: the loop is woken now that has_read() says so (a pass
            // woken by the publication may have looked before).
            lock.unlock();
            shared->cell.wake_handle().wake();
            lock.lock();
        }
    }
    shared->exited = true;
    shared->changed.notify_all();
}

}  // namespace

SnapshotPlatform::SnapshotPlatform(std::shared_ptr<catalogue::CataloguePlatform> source, Options options)
    : source_(std::move(source)), shared_(std::make_shared<Shared>(source_, options))
{
    worker_ = std::thread([shared = shared_, mark = cmd_runner::BackgroundWork()] { run_worker(shared); });
}

SnapshotPlatform::~SnapshotPlatform() { stop(); }

void SnapshotPlatform::refresh_soon()
{
    const std::lock_guard lock(shared_->mutex);
    if (!shared_->stopping) {
        shared_->refresh_requested = true;
        shared_->changed.notify_all();
    }
}

void SnapshotPlatform::release()
{
    const std::lock_guard lock(shared_->mutex);
    if (std::exchange(shared_->held, false)) {
        shared_->changed.notify_all();
    }
}

void SnapshotPlatform::stop()
{
    if (!worker_.joinable()) {
        return;
    }
    bool exited = false;
    {
        std::unique_lock lock(shared_->mutex);
        shared_->stopping = true;
        shared_->changed.notify_all();
        // A tool the worker waits for is stopped (SIGTERM, then SIGKILL after the kill grace), so the query returns.
        shared_->stop_source.request_stop();
        exited = shared_->changed.wait_for(lock, shared_->options.stop_wait, [&] { return shared_->exited; });
    }
    if (exited) {
        worker_.join();
    } else {
        // Inside a query that waits for something other than a tool (its tools are stopped); it ends when that
        // returns.
        VORN_INFO("catalogue_snapshot", "leaving the snapshot worker to finish its current query");
        worker_.detach();
    }
}

std::uint64_t SnapshotPlatform::version() const { return shared_->cell.version(); }

std::uint64_t SnapshotPlatform::request_reading()
{
    const std::lock_guard lock(shared_->mutex);
    if (shared_->stopping) {
        return 0;
    }
    shared_->refresh_requested = true;
    shared_->changed.notify_all();
    // The reading under way (if any) began before this call: the next one is the first to begin after it.
    const std::uint64_t number = shared_->readings_begun + 1;
    shared_->reading_wanted = std::max(shared_->reading_wanted, number);
    return number;
}

bool SnapshotPlatform::has_read(std::uint64_t number) const
{
    const std::lock_guard lock(shared_->mutex);
    return shared_->readings_ended >= number || shared_->stopping || shared_->exited;
}

std::uint64_t SnapshotPlatform::part_version(catalogue::MachinePart part) const
{
    const std::shared_ptr<const PublishedSnapshot> snapshot = shared_->cell.get();
    return snapshot ? snapshot->parts.at(static_cast<std::size_t>(part)) : 0;
}

bool SnapshotPlatform::take_newer_snapshot()
{
    std::uint64_t served = shared_->served.load();
    if (served == kNothingServed || served >= version()) {
        return false;
    }
    (void)shared_->served.compare_exchange_strong(served, kNothingServed);
    return true;
}

std::shared_ptr<const PlatformState> SnapshotPlatform::latest()
{
    Shared& shared = *shared_;
    const std::uint64_t version = shared.cell.version();
    const std::shared_ptr<const PublishedSnapshot> snapshot = shared.cell.get();
    const Clock::time_point now = Clock::now();
    {
        const std::lock_guard lock(shared.mutex);
        const bool stale = shared.taken_at && now - *shared.taken_at > shared.options.max_age;
        if (stale && !shared.busy && !shared.refresh_requested && !shared.stopping) {
            shared.refresh_requested = true;
            shared.changed.notify_all();
        }
    }
    std::uint64_t served = shared.served.load();
    while (version < served && !shared.served.compare_exchange_weak(served, version)) {
    }
    return snapshot ? std::shared_ptr<const PlatformState>(snapshot, &snapshot->state) : empty_state();
}

// ---- CataloguePlatform -------------------------------------------------------------------------------------------

std::shared_ptr<const prefs::SettingsFile> SnapshotPlatform::settings_file() { return source_->settings_file(); }

std::span<const keyboard_layouts::KeyboardLayout> SnapshotPlatform::keyboard_layouts()
{
    return source_->keyboard_layouts();
}

std::expected<config_sections::hardware::DisplayHardwareSnapshot, std::string> SnapshotPlatform::display_snapshot()
{
    return latest()->displays;
}

sound_graph::audio::AudioGraph SnapshotPlatform::audio_graph() { return latest()->audio; }

std::optional<system_ops::battery::ChargeCapability> SnapshotPlatform::charge_capability() { return latest()->charge; }

catalogue::Listed<system_ops::bluez::BluetoothDevice> SnapshotPlatform::bluetooth_devices()
{
    return latest()->bluetooth;
}

catalogue::Listed<system_ops::printing::PrintQueue> SnapshotPlatform::print_queues() { return latest()->queues; }

catalogue::Listed<system_ops::printing::PrintJob> SnapshotPlatform::print_jobs() { return latest()->jobs; }

catalogue::Listed<catalogue::LocalUser> SnapshotPlatform::local_users() { return latest()->users; }

std::vector<catalogue::Workspace> SnapshotPlatform::workspaces() { return latest()->workspaces; }

catalogue::AppList SnapshotPlatform::notification_apps() { return latest()->notification_apps; }

std::vector<catalogue::AppEntry> SnapshotPlatform::installed_apps() { return latest()->installed_apps; }

std::vector<catalogue::DefaultAppKind> SnapshotPlatform::default_app_kinds() { return latest()->default_kinds; }

std::vector<model_providers::ProviderProfile> SnapshotPlatform::provider_profiles() { return latest()->providers; }

catalogue::LocalModelSnapshot SnapshotPlatform::local_models() { return latest()->models; }

bool SnapshotPlatform::has_screen_reader_engine() { return latest()->screen_reader_engine; }

bool SnapshotPlatform::has_on_screen_keyboard() { return latest()->on_screen_keyboard; }

}  // namespace settings::app
