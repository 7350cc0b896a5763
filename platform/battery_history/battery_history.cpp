/*
 * Keeps a small, versioned JSON history of battery charge samples and runs a background sampler
 * that adds to it. decode_history and encode_history convert between the file's text and sorted
 * Sample lists, read_history adds a size-capped file read, and recent trims a list to the 30-day
 * window and to max_samples. record_sample is one locked read, trim, append and write step built
 * on these, and load_battery_history is the read-only path for the page. run_sampler loops over
 * record_sample on a thread owned by ThreadSampler, and the two share a SamplerState so that
 * stopping and finishing can each be signalled across threads.
 */
#include "battery_history/battery_history.hpp"

#include "cmd_runner/cmd_runner.hpp"
#include "safe_write/file_lock.hpp"
#include "safe_write/safe_write.hpp"
#include "system_ops/unattended_log.hpp"
#include "system_ops/battery.hpp"
#include "user_dirs/user_dirs.hpp"
#include "vorn_log/log.hpp"
#include "vorn_try/vorn_try.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

namespace battery_history {

namespace {

constexpr std::string_view log_tag = "battery_history";
constexpr int format_version = 1;

// Whole seconds since the epoch; for example start_time gives 1767225600.
std::int64_t unix_seconds(Clock::time_point time)
{
    return std::chrono::duration_cast<std::chrono::seconds>(time.time_since_epoch()).count();
}

// The inverse of unix_seconds for whole seconds, used to turn a stored time back into a time point
// when working out the next due time.
Clock::time_point time_of(std::int64_t seconds)
{
    return Clock::time_point(std::chrono::duration_cast<Clock::duration>(std::chrono::seconds(seconds)));
}

// An entry must be an object with an integer "time" and an unsigned "charge"; a string such as "1"
// fails the type test, and members it does not know are ignored.
std::optional<Sample> decode_sample(const nlohmann::json& entry)
{
    if (!entry.is_object()) {
        return std::nullopt;
    }
    const auto time = entry.find("time");
    const auto charge = entry.find("charge");
    if (time == entry.end() || charge == entry.end() || !time->is_number_integer() || !charge->is_number_unsigned()) {
        return std::nullopt;
    }
    const auto seconds = time->get<std::int64_t>();
    const auto percent = charge->get<std::uint64_t>();
    // A negative time or a charge above 100 is damage; after this check the narrowing cast below
    // cannot lose anything.
    if (seconds < 0 || percent > 100) {
        return std::nullopt;
    }
    return Sample{.time = seconds, .charge = static_cast<std::uint32_t>(percent)};
}

}  // namespace

std::optional<std::filesystem::path> default_history_path()
{
    const auto state = user_dirs::state_dir();
    if (!state) {
        return std::nullopt;
    }
    return *state / "vorn" / "battery-history.json";
}

std::string encode_history(const std::vector<Sample>& samples)
{
    // ordered_json keeps keys in insertion order, so "version" precedes "samples" and "time"
    // precedes "charge"; a test compares the text byte for byte.
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const Sample& sample : samples) {
        list.push_back(nlohmann::ordered_json{{"time", sample.time}, {"charge", sample.charge}});
    }
    nlohmann::ordered_json file{{"version", format_version}, {"samples", std::move(list)}};
    return file.dump() + "\n";
}

std::expected<std::vector<Sample>, std::string> decode_history(std::string_view text)
{
    // With exceptions off, bad JSON gives a discarded value instead of throwing, so every
    // malformed text ends in an error string.
    const auto file = nlohmann::json::parse(text, nullptr, false);
    if (file.is_discarded() || !file.is_object()) {
        return std::unexpected(std::string("the battery history is not a JSON object"));
    }
    const auto version = file.find("version");
    // The version must be the unsigned number 1; missing, negative, 2 or a string all count as
    // unknown.
    if (version == file.end() || !version->is_number_unsigned() || version->get<std::uint64_t>() != format_version) {
        return std::unexpected(std::string("the battery history has no known version"));
    }
    const auto list = file.find("samples");
    if (list == file.end() || !list->is_array()) {
        return std::unexpected(std::string("the battery history has no list of samples"));
    }
    // Checked before anything is reserved or decoded, so a huge list in the file cannot force a
    // large allocation.
    if (list->size() > max_samples) {
        return std::unexpected(fmt::format("the battery history holds more than {} samples", max_samples));
    }
    std::vector<Sample> samples;
    samples.reserve(list->size());
    for (std::size_t i = 0; i < list->size(); ++i) {
        const auto sample = decode_sample((*list)[i]);
        if (!sample) {
            // The first bad entry rejects the whole history; the index is reported from 1, so the
            // second entry is "sample 2".
            return std::unexpected(
                fmt::format("sample {} of the battery history is not a time and a charge from 0 to 100", i + 1));
        }
        samples.push_back(*sample);
    }
    // A stable sort by time, so samples with equal times keep their file order; times 900 then 0
    // come out as 0, 900.
    std::ranges::stable_sort(samples, {}, &Sample::time);
    return samples;
}

std::expected<std::vector<Sample>, std::string> read_history(const std::filesystem::path& file)
{
    // Read errors return early through VORN_TRY; links are not followed, so a link at the path is
    // an error rather than an empty history.
    VORN_TRY(auto text, safe_write::read_file(file, max_file_bytes, /*follow_link=*/false));
    if (!text) {
        return std::vector<Sample>{};
    }
    auto samples = decode_history(*text);
    if (!samples) {
        // The path is prefixed so the log line says which file was damaged.
        return std::unexpected(fmt::format("{}: {}", file.string(), samples.error()));
    }
    return samples;
}

// Keeps times in the inclusive window [now - 30 days, now]; with now 1767225600, earliest is
// 1764633600, and both ends are kept.
std::vector<Sample> recent(std::vector<Sample> samples, Clock::time_point now)
{
    const std::int64_t latest = unix_seconds(now);
    const std::int64_t earliest = unix_seconds(now - kept_for);
    std::erase_if(samples, [&](const Sample& s) { return s.time < earliest || s.time > latest; });
    std::ranges::stable_sort(samples, {}, &Sample::time);
    if (samples.size() > max_samples) {
        // Only the newest max_samples survive: the oldest are erased from the front of the sorted
        // list.
        samples.erase(samples.begin(), samples.end() - static_cast<std::ptrdiff_t>(max_samples));
    }
    return samples;
}

// Any error is logged and becomes an empty list, so the page draws nothing rather than failing.
std::vector<std::uint32_t> load_battery_history(const std::filesystem::path& file, Clock::time_point now)
{
    auto samples = read_history(file);
    if (!samples) {
        VORN_WARN(log_tag, "battery history not shown: {}", samples.error());
        return {};
    }
    std::vector<std::uint32_t> charges;
    for (const Sample& sample : recent(std::move(*samples), now)) {
        charges.push_back(sample.charge);
    }
    return charges;
}

// ---- The sampler ---------------------------------------------------------------------------------------------------

std::expected<SampleStep, std::string> record_sample(const SamplerOptions& options)
{
    // The charge is read before anything touches disk, so a machine without a battery never
    // creates folders or the file.
    const auto charge = options.read_charge();
    // The clock is read once and that value drives every decision of this step.
    const Clock::time_point now = options.now();
    if (!charge) {
        return SampleStep{.kind = SampleStep::Kind::NoBattery, .next_due = now + sample_interval};
    }
    std::error_code ec;
    const std::filesystem::path folder = options.file.parent_path();
    // Only the parent of the file's folder is created here; the folder itself is then checked by
    // check_own_folder, which the linked-folder test expects to refuse.
    std::filesystem::create_directories(folder.parent_path(), ec);
    if (ec) {
        return std::unexpected(fmt::format("could not create {}: {}", folder.parent_path().string(), ec.message()));
    }
    // Never a folder that is a link or another user's: nothing is written into it.
    if (auto own = system_ops::check_own_folder(folder); !own) {
        return std::unexpected(fmt::format("{} is not kept: {}", options.file.string(), own.error()));
    }
    // The lock is held until this function returns, so the read, trim and write below are one step
    // even between processes.
    VORN_TRY(auto lock, safe_write::FileLock::acquire_for(options.file));
    safe_write::remove_stale_temporaries(options.file);

    auto stored = read_history(options.file);
    if (!stored) {
        // Damaged (or unreadable): keep it aside for whoever wants to look, and start again. A link is nobody's
        // history: what it names is neither copied nor written, and the history takes the link's place.
        VORN_WARN(log_tag, "battery history started again: {}", stored.error());
        // Only an existing entry that is not a link is copied aside; errors land in ec and make
        // the test false.
        if (!std::filesystem::is_symlink(options.file, ec) && std::filesystem::exists(options.file, ec)) {
            // If the damaged file cannot be kept aside, the step fails and nothing is written.
            VORN_TRY_OK(safe_write::keep_corrupt_copy(options.file));
        }
        stored = std::vector<Sample>{};
    }
    // Trimming before the interval check means a sample from a clock that was ahead (later than
    // now) is dropped and cannot hold every step at TooSoon.
    auto samples = recent(std::move(*stored), now);
    if (!samples.empty()) {
        // With the last sample at T, due is T + 15 min: at T + 14:59 the step is TooSoon with
        // next_due T + 15 min, and at exactly T + 15 min it records.
        const Clock::time_point due = time_of(samples.back().time) + sample_interval;
        if (now < due) {
            return SampleStep{.kind = SampleStep::Kind::TooSoon, .next_due = due};
        }
    }
    // A reading above 100 is stored as 100 so the file always decodes again.
    samples.push_back({.time = unix_seconds(now), .charge = std::min<std::uint32_t>(*charge, 100)});
    // Trimmed again so the appended sample still respects max_samples.
    samples = recent(std::move(samples), now);
    // replace_link makes a link at the path be replaced by the file rather than written through.
    VORN_TRY_OK(safe_write::write_file(options.file, encode_history(samples), {.replace_link = true}));
    return SampleStep{.kind = SampleStep::Kind::Recorded, .next_due = now + sample_interval};
}

namespace {

// What the sampler's thread and its handle share; the thread keeps it alive when it is left to end on its own.
struct SamplerState {
    std::mutex mutex;
    std::condition_variable changed;
    // Set by the handle's destructor; the loop waits on it between steps.
    bool stop = false;
    // Set by the thread after run_sampler returns, so the destructor knows whether a join will
    // come soon.
    bool finished = false;
};

// Waits between steps for the time until the next sample is due, bounded below by one second and
// above by recheck; an error waits the full recheck. For example, with recheck at 15 min and the
// next sample due in 200 ms, the wait is 1000 ms.
void run_sampler(const SamplerOptions& options, std::chrono::milliseconds recheck, SamplerState& state)
{
    for (;;) {
        std::chrono::milliseconds wait = recheck;
        // Exceptions are caught, since one escaping a std::thread's function would call
        // std::terminate.
        try {
            if (auto step = record_sample(options)) {
                const auto until_due =
                    std::chrono::duration_cast<std::chrono::milliseconds>(step->next_due - options.now());
                wait = std::min(recheck, std::max(until_due, std::chrono::milliseconds(1000)));
            } else {
                VORN_WARN(log_tag, "battery charge not sampled: {}", step.error());
            }
        } catch (const std::exception& error) {
            VORN_WARN(log_tag, "battery charge not sampled: {}", error.what());
        }
        std::unique_lock lock(state.mutex);
        // The predicate is checked before sleeping, so a stop set while a step ran is not missed,
        // and the wait returns true only for a stop.
        if (state.changed.wait_for(lock, wait, [&] { return state.stop; })) {
            return;
        }
    }
}

class ThreadSampler final : public RunningSampler {
public:
    // The thread's function owns the moved options and a copy of the shared state, so a detached
    // thread keeps both alive after the handle is gone.
    ThreadSampler(SamplerOptions options, std::chrono::milliseconds recheck, std::chrono::milliseconds stop_wait)
        : state_(std::make_shared<SamplerState>()), stop_wait_(stop_wait)
    {
        thread_ =
            std::thread([options = std::move(options), recheck, state = state_, mark = cmd_runner::BackgroundWork()] {
                run_sampler(options, recheck, *state);
                // finished is set under the mutex and notified so the destructor's timed wait
                // wakes at once.
                const std::lock_guard lock(state->mutex);
                state->finished = true;
                state->changed.notify_all();
            });
    }

    // Asks the thread to stop, then waits up to stop_wait for it to finish; the mutex is released
    // before joining or detaching so the thread's remaining steps, which take it, never wait on
    // this destructor.
    ~ThreadSampler() override
    {
        std::unique_lock lock(state_->mutex);
        state_->stop = true;
        state_->changed.notify_all();
        const bool finished = state_->changed.wait_for(lock, stop_wait_, [&] { return state_->finished; });
        lock.unlock();
        if (finished) {
            thread_.join();
        } else {
            thread_.detach();  // inside a slow read of the battery; it ends after it
        }
    }

    ThreadSampler(const ThreadSampler&) = delete;
    ThreadSampler& operator=(const ThreadSampler&) = delete;

private:
    // Shared with the thread's function; it lives until both are done with it.
    std::shared_ptr<SamplerState> state_;
    std::chrono::milliseconds stop_wait_;
    std::thread thread_;
};

}  // namespace

// std::thread's constructor throws std::system_error when no thread can be made; that case gives a
// null handle instead of an exception.
std::unique_ptr<RunningSampler> start_sampler(SamplerOptions options, std::chrono::milliseconds recheck,
                                              std::chrono::milliseconds stop_wait)
{
    try {
        return std::make_unique<ThreadSampler>(std::move(options), recheck, stop_wait);
    } catch (const std::system_error& error) {
        VORN_WARN(log_tag, "the battery sampler could not start: {}", error.what());
        return nullptr;
    }
}

std::optional<SamplerOptions> system_sampler()
{
    auto file = default_history_path();
    if (!file) {
        return std::nullopt;
    }
    // The charge is read from the system on each call, and a missing battery gives none, so
    // record_sample reports NoBattery; now keeps its default of the system clock.
    return SamplerOptions{.file = std::move(*file), .read_charge = []() -> std::optional<std::uint32_t> {
                              const auto battery = system_ops::battery::BatteryInfo::from_system();
                              if (!battery.present) {
                                  return std::nullopt;
                              }
                              return battery.percent;
                          }};
}

}  // namespace battery_history
