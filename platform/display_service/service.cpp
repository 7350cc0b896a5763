/*
 * Runs display transactions kept in a shared record: step loads the record and acts on its state,
 * take_request validates and applies a new layout and starts the countdown, and restore puts the
 * recorded previous layout back and ends the transaction. Every state change goes through
 * move_own, which alters the record only while its id and state still match, so a transaction
 * replaced meanwhile is left alone. publish rewrites the snapshot and layout files when they
 * differ from what was last written. run_display_service holds a flock so one service runs per
 * session and polls step until nothing is pending for the linger time; ensure_display_service
 * starts the program when no service holds that lock.
 */
#include "display_service/service.hpp"

#include "cmd_runner/cmd_runner.hpp"
#include "json_text/json_text.hpp"
#include "vorn_log/log.hpp"
#include "vorn_try/vorn_try.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace display_service {
namespace {

namespace hw = config_sections::hardware;
using hw::DisplayTransaction;
using hw::TransactionState;

// States are stored as their underlying number; this converts one for comparison and assignment.
constexpr std::uint8_t state_of(TransactionState state) { return static_cast<std::uint8_t>(state); }

// Changes the transaction `id` under its lock, when it is still in one of the states `from` allows.
void move_own(std::uint64_t id, const std::function<bool(std::uint8_t)>& from,
              const std::function<void(DisplayTransaction&)>& change)
{
    // The check and the change run inside one locked update, so another writer cannot slip in
    // between them.
    auto updated = hw::update_display_transaction([&](std::optional<DisplayTransaction>& current) {
        if (current && current->id == id && from(current->state)) {
            change(*current);
        }
    });
    // A failed update is only logged; callers cannot tell that the change was not made.
    if (!updated) {
        VORN_WARN("display_service", "could not update the display transaction: {}", updated.error());
    }
}

bool is(std::uint8_t state, TransactionState wanted) { return state == state_of(wanted); }

// The layout asked for over the live one: outputs it does not name stay as they are.
hw::DisplayConfig over(const hw::DisplayConfig& live, const hw::DisplayConfig& requested)
{
    // Example: live has eDP-1 and HDMI-1 and requested names only HDMI-1, so eDP-1 keeps its live
    // entry while HDMI-1 takes the requested one whole.
    hw::DisplayConfig merged = live;
    for (const auto& [connector, entry] : requested.outputs) {
        merged.outputs[connector] = entry;
    }
    return merged;
}

// An exclusive flock on the service lock file, not waiting.
class ServiceLock {
public:
    // Returns the lock, nullopt when another process holds it, or an error for any other failure;
    // it never blocks.
    static std::expected<std::optional<ServiceLock>, std::string> try_take()
    {
        VORN_TRY(auto path, hw::display_service_lock_path());
        std::error_code ec;
        // A failure here is not reported on its own; the open below then fails and gives the
        // error.
        std::filesystem::create_directories(path.parent_path(), ec);
        const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0) {
            return std::unexpected(fmt::format("could not open {}: {}", path.string(), std::strerror(errno)));
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int error = errno;
            ::close(fd);
            // EWOULDBLOCK means another holder, the normal sign of a running service, not a
            // failure.
            if (error == EWOULDBLOCK) {
                return std::nullopt;
            }
            return std::unexpected(fmt::format("could not lock {}: {}", path.string(), std::strerror(error)));
        }
        return ServiceLock(fd);
    }
    ServiceLock(ServiceLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    // Swapping hands the old descriptor to other, whose destructor then closes it.
    ServiceLock& operator=(ServiceLock&& other) noexcept
    {
        std::swap(fd_, other.fd_);
        return *this;
    }
    ServiceLock(const ServiceLock&) = delete;
    ServiceLock& operator=(const ServiceLock&) = delete;
    ~ServiceLock()
    {
        if (fd_ >= 0) {
            ::close(fd_);  // closing the only descriptor releases the flock
        }
    }

private:
    explicit ServiceLock(int fd) : fd_(fd) {}
    int fd_ = -1;
};

// Ends a message with a full stop unless it already has one: "no mode" becomes "no mode.".
std::string with_stop(const std::string& sentence) { return sentence.ends_with('.') ? sentence : sentence + "."; }

}  // namespace

TransactionService::TransactionService(std::shared_ptr<LayoutBackend> backend, Options options)
    : backend_(std::move(backend)), options_(std::move(options))
{}

// A clock in the options replaces the wall clock; both give milliseconds since the epoch, the unit
// of the confirmation deadline.
std::uint64_t TransactionService::now() const { return options_.clock ? options_.clock() : hw::unix_ms(); }

// Writes each file only when its compact JSON differs from what this service last wrote; the cache
// changes only after a successful save, so a failed write is retried on the next call.
std::expected<void, std::string> TransactionService::publish()
{
    VORN_TRY(auto snapshot, backend_->snapshot());
    VORN_TRY(auto layout, backend_->layout());
    const std::string snapshot_text = json_text::compact(hw::Json(snapshot));
    if (snapshot_text != written_snapshot_) {
        VORN_TRY(auto path, hw::display_snapshot_path());
        if (auto saved = hw::save_snapshot_file(snapshot, path); !saved) {
            return saved;
        }
        written_snapshot_ = snapshot_text;
    }
    const std::string layout_text = json_text::compact(hw::Json(layout));
    if (layout_text != written_layout_) {
        if (auto saved = layout.save(); !saved) {
            return saved;
        }
        written_layout_ = layout_text;
    }
    return {};
}

// Handles one round for the current transaction and returns whether one is still pending
// afterwards, which keeps run_display_service from lingering out.
bool TransactionService::step()
{
    auto tx = DisplayTransaction::load();
    if (!tx) {
        return false;
    }
    const std::uint8_t state = tx->state;
    if (is(state, TransactionState::Requested)) {
        take_request(tx->id);
    } else if (is(state, TransactionState::Validating) || is(state, TransactionState::Applying)) {
        // Only a service that stopped half-way leaves these behind.
        restore(tx->id, "The display service stopped while applying this layout.");
    } else if (is(state, TransactionState::AwaitingConfirmation)) {
        // Keep takes precedence over revert when both are set, and a missing deadline counts as
        // expired.
        if (tx->keep_requested) {
            move_own(
                tx->id, [](std::uint8_t s) { return is(s, TransactionState::AwaitingConfirmation); },
                [](DisplayTransaction& current) {
                    current.state = state_of(TransactionState::Kept);
                    current.confirm_deadline_unix_ms.reset();
                    current.message = "The new display layout was kept.";
                });
        } else if (tx->revert_requested) {
            restore(tx->id, "The previous display layout is back.");
        } else if (!tx->confirm_deadline_unix_ms || now() >= *tx->confirm_deadline_unix_ms) {
            restore(tx->id, "The previous display layout came back because the change was not kept in time.");
        }
    }
    // Reloaded because the handling above may have ended the transaction or a new one may have
    // arrived.
    auto after = DisplayTransaction::load();
    return after && after->pending();
}

void TransactionService::take_request(std::uint64_t id)
{
    // Set only inside the locked update, so when the request was claimed elsewhere or replaced,
    // nothing more happens here.
    bool claimed = false;
    move_own(
        id, [](std::uint8_t s) { return is(s, TransactionState::Requested); },
        [&](DisplayTransaction& current) {
            current.state = state_of(TransactionState::Validating);
            current.message = "Checking the new display layout…";
            claimed = true;
        });
    if (!claimed) {
        return;
    }
    // Reloaded after the claim so the work uses the config as stored at that point.
    auto tx = DisplayTransaction::load();
    if (!tx || tx->id != id) {
        return;
    }
    const auto reject = [&](const std::string& message) {
        VORN_INFO("display_service", "display transaction {} rejected: {}", id, message);
        move_own(
            id, [](std::uint8_t s) { return s <= 3; },
            [&](DisplayTransaction& current) {
                current.state = state_of(TransactionState::Rejected);
                current.confirm_deadline_unix_ms.reset();
                current.message = message;
            });
    };

    auto snapshot = backend_->snapshot();
    if (!snapshot) {
        reject(with_stop("The display service could not read the outputs: " + snapshot.error()));
        return;
    }
    auto live = backend_->layout();
    if (!live) {
        reject(with_stop("The display service could not read the outputs: " + live.error()));
        return;
    }
    std::vector<hw::OutputCapabilities> capabilities;
    for (const auto& output : snapshot->outputs) {
        capabilities.push_back(hw::OutputCapabilities::of(output));
    }
    // Validation runs on the merged layout, so a request naming one output is checked together
    // with the outputs it leaves running.
    const hw::DisplayConfig wanted = over(*live, tx->config);
    if (auto valid = wanted.validate_for(capabilities); !valid) {
        reject(with_stop("The display layout was refused: " + valid.error()));
        return;
    }

    // previous is stored before anything changes, so a service that stops during apply leaves a
    // record that step later restores from.
    move_own(
        id, [](std::uint8_t s) { return is(s, TransactionState::Validating); },
        [&](DisplayTransaction& current) {
            current.state = state_of(TransactionState::Applying);
            current.previous = *live;
            current.message = "Switching the displays…";
        });
    // On failure the live layout is applied again, with both errors in the message when that also
    // fails, and the files are republished to match the screen.
    if (auto applied = backend_->apply(wanted); !applied) {
        std::string message = with_stop("The display layout was refused: " + applied.error());
        if (auto restored = backend_->apply(*live); !restored) {
            message += " " + with_stop("The previous layout could not be restored either: " + restored.error());
        }
        (void)publish();
        reject(message);
        return;
    }
    if (auto published = publish(); !published) {
        VORN_WARN("display_service", "could not write the display files: {}", published.error());
    }
    // Example: now 1000000 and a safety of 15000 ms give a deadline of 1015000.
    const std::uint64_t deadline = now() + static_cast<std::uint64_t>(options_.safety.count());
    move_own(
        id, [](std::uint8_t s) { return is(s, TransactionState::Applying); },
        [&](DisplayTransaction& current) {
            current.state = state_of(TransactionState::AwaitingConfirmation);
            current.confirm_deadline_unix_ms = deadline;
            current.message.reset();
        });
    VORN_INFO("display_service", "display transaction {} applied; kept or restored by {}", id, deadline);
}

void TransactionService::restore(std::uint64_t id, std::string_view why)
{
    auto tx = DisplayTransaction::load();
    if (!tx || tx->id != id) {
        return;
    }
    // Reverted unless the restore fails, or there was no previous layout and the transaction had
    // not yet reached AwaitingConfirmation.
    std::uint8_t outcome = state_of(TransactionState::Reverted);
    std::string message(why);
    if (tx->previous) {
        if (auto restored = backend_->apply(*tx->previous); !restored) {
            outcome = state_of(TransactionState::Rejected);
            message = with_stop("The previous display layout could not be restored: " + restored.error());
        }
    } else if (!is(tx->state, TransactionState::AwaitingConfirmation)) {
        outcome = state_of(TransactionState::Rejected);  // stopped before anything changed
    }
    if (auto published = publish(); !published) {
        VORN_WARN("display_service", "could not write the display files: {}", published.error());
    }
    VORN_INFO("display_service", "display transaction {} ended ({}): {}", id, hw::state_name(outcome), message);
    move_own(
        id, [](std::uint8_t s) { return s <= 3; },
        [&](DisplayTransaction& current) {
            current.state = outcome;
            current.confirm_deadline_unix_ms.reset();
            current.message = message;
        });
}

// ---- The program -------------------------------------------------------------------------------------------------

std::expected<void, std::string> run_display_service(const RunOptions& options)
{
    // When another process holds the lock, this one returns success at once and serves nothing.
    VORN_TRY(auto lock, ServiceLock::try_take());
    if (!lock) {
        VORN_INFO("display_service", "another display service serves this session");
        return {};
    }
    VORN_TRY(auto screen, RandrScreen::open(options.display));
    // Only the safety time is passed, so the service uses the wall clock.
    TransactionService service(std::shared_ptr<LayoutBackend>(std::move(screen)), {.safety = options.safety});
    if (auto published = service.publish(); !published) {
        VORN_WARN("display_service", "could not write the display files: {}", published.error());
    }

    using Clock = std::chrono::steady_clock;
    auto idle_since = Clock::now();
    auto published_at = Clock::now();
    // Without a stop flag the loop ends only through the linger path.
    while (options.stop == nullptr || !options.stop->load()) {
        // Any pending transaction restarts the idle timer.
        if (service.step()) {
            idle_since = Clock::now();
        } else if (Clock::now() - idle_since >= options.linger) {
            // Let go first, then look once more: a request written meanwhile either sees no service and starts
            // one, or is seen here.
            lock.reset();
            // The service ends only when the record still shows nothing pending after the lock was
            // released.
            auto tx = DisplayTransaction::load();
            if (!tx || !tx->pending()) {
                return {};
            }
            auto again = ServiceLock::try_take();
            // Both a failed and a refused retake end this service.
            if (!again || !*again) {
                return {};  // another service took over
            }
            lock = std::move(*again);
            idle_since = Clock::now();
            continue;
        }
        // Republishes about once per second, so changes made outside the service reach the files.
        if (Clock::now() - published_at >= std::chrono::seconds(1)) {
            published_at = Clock::now();
            if (auto published = service.publish(); !published) {
                VORN_WARN("display_service", "could not write the display files: {}", published.error());
            }
        }
        std::this_thread::sleep_for(options.poll);
    }
    return {};
}

// True only when another process holds the lock; an error reads as not running, and a lock taken
// here is released on return.
bool display_service_running()
{
    auto lock = ServiceLock::try_take();
    return lock && !*lock;
}

// Returns false when a service already holds the lock, true after starting one, and an error
// outside an X11 session or when the launch fails.
std::expected<bool, std::string> ensure_display_service(const LaunchOptions& options)
{
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    if (wayland != nullptr && *wayland != '\0') {
        return std::unexpected(std::string("the session's Wayland compositor manages the displays"));
    }
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == '\0') {
        return std::unexpected(std::string("there is no X display to configure"));
    }
    VORN_TRY(auto lock, ServiceLock::try_take());
    if (!lock) {
        return false;
    }
    // Released before launching so the new service can take it; if two starters race, the one that
    // finds the lock held exits.
    lock.reset();  // the service takes it

    std::string program = options.program;
    if (program.empty()) {
        std::error_code ec;
        // Prefers a program beside the running executable, found through /proc/self/exe, and falls
        // back to the bare name.
        const auto beside = std::filesystem::read_symlink("/proc/self/exe", ec).parent_path() / "vorn-display-service";
        program = !ec && std::filesystem::exists(beside, ec) ? beside.string() : "vorn-display-service";
    }
    auto started = cmd_runner::launch_detached({.program = program, .args = options.args});
    if (!started) {
        return std::unexpected(started.error().message);
    }
    VORN_INFO("display_service", "started {} (pid {})", program, *started);
    return true;
}

}  // namespace display_service
