/*
 * Lists firmware devices, available updates and update history by running fwupdmgr with --json and
 * parsing its output. It also installs updates on a detached thread that reports through an event
 * channel. The free functions forward to the current FirmwareService in a process-wide slot whose
 * default is FwupdmgrFirmware. An installation runs one `fwupdmgr update` step per device as an
 * unattended, logged command. A ProgressReader per step turns output lines into Progress events
 * and its last message into a Failed event, and a final device query decides whether Finished asks
 * for a restart. follow_running_install reattaches to an installation whose log is still running
 * and relays its progress until it ends or nobody listens. Sender and receiver share a
 * mutex-guarded queue, and the notify callback runs after each sent event and when the sender
 * closes.
 */
#include "system_ops/firmware.hpp"

#include "cmd_runner/cmd_runner.hpp"
#include "system_ops/tool.hpp"
#include "vorn_log/log.hpp"
#include "vorn_try/vorn_try.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <pthread.h>

#include <algorithm>
#include <array>
#include <ctime>
#include <deque>
#include <system_error>
#include <thread>
#include <utility>

namespace system_ops::firmware {

using Json = nlohmann::json;

// ---- The event channel -----------------------------------------------------------------------------------------

struct InstallEvents::Shared {
    // Guards events and sender_gone. receiver_gone is a stop_source, which can be stopped from any
    // thread without the mutex.
    mutable std::mutex mutex;
    std::deque<InstallEvent> events;
    bool sender_gone = false;
    std::stop_source receiver_gone;
};

std::pair<InstallEventSender, InstallEvents> InstallEvents::channel(std::function<void()> notify)
{
    // Both ends hold this state. The null `presence` pointer exists only for its deleter, which
    // stops receiver_gone once the last holder of it is destroyed.
    auto shared = std::make_shared<Shared>();
    // Gone with the last copy of the receiver.
    std::shared_ptr<void> presence(nullptr, [gone = shared->receiver_gone](void*) mutable { gone.request_stop(); });
    return {InstallEventSender(shared, std::move(notify)), InstallEvents(shared, std::move(presence))};
}

// Never waits: an empty queue answers nullopt even while the sender lives; ended() tells whether
// more can come. Events come out in the order they were sent.
std::optional<InstallEvent> InstallEvents::try_next()
{
    const std::lock_guard lock(shared_->mutex);
    if (shared_->events.empty()) {
        return std::nullopt;
    }
    InstallEvent event = std::move(shared_->events.front());
    shared_->events.pop_front();
    return event;
}

// True only once the sender has closed and every queued event has been taken, so events sent just
// before close are still delivered.
bool InstallEvents::ended() const
{
    const std::lock_guard lock(shared_->mutex);
    return shared_->sender_gone && shared_->events.empty();
}

InstallEventSender::InstallEventSender(std::shared_ptr<InstallEvents::Shared> shared, std::function<void()> notify)
    : shared_(std::move(shared)), notify_(std::move(notify))
{}

// The channel this sender held is closed first, so its receiver sees that channel end instead of
// waiting on it forever.
InstallEventSender& InstallEventSender::operator=(InstallEventSender&& other) noexcept
{
    if (this != &other) {
        close();
        shared_ = std::move(other.shared_);
        notify_ = std::move(other.notify_);
    }
    return *this;
}

InstallEventSender::~InstallEventSender() { close(); }

// A second close finds shared_ reset and does nothing. notify runs after the lock is released, so
// a callback that calls try_next or ended takes the mutex without contention from this thread.
void InstallEventSender::close()
{
    if (!shared_) {
        return;
    }
    {
        const std::lock_guard lock(shared_->mutex);
        shared_->sender_gone = true;
    }
    shared_.reset();
    if (notify_) {
        notify_();
    }
}

// After close, a default stop_token is answered, and it never signals a stop.
std::stop_token InstallEventSender::receiver_gone() const
{
    return shared_ ? shared_->receiver_gone.get_token() : std::stop_token();
}

// The event is queued under the lock and notify runs after it is released, for the same reason as
// in close.
void InstallEventSender::send(InstallEvent event)
{
    {
        const std::lock_guard lock(shared_->mutex);
        shared_->events.push_back(std::move(event));
    }
    if (notify_) {
        notify_();
    }
}

// ---- The current service -------------------------------------------------------------------------------------------

namespace {

// A function-local static, built once on first use with a FwupdmgrFirmware as its service.
CurrentSlot<FirmwareService>& slot()
{
    static CurrentSlot<FirmwareService> instance(
        []() -> std::shared_ptr<FirmwareService> { return std::make_shared<FwupdmgrFirmware>(); });
    return instance;
}

}  // namespace

std::shared_ptr<FirmwareService> current() { return slot().get(); }

std::shared_ptr<FirmwareService> replace_current(std::shared_ptr<FirmwareService> service)
{
    return slot().replace(std::move(service));
}

// Each free function asks current() anew, so a replaced service is used from the next call on.
Result<std::vector<FirmwareDevice>> get_firmware_devices() { return current()->devices(); }
Result<std::vector<FirmwareUpdate>> get_firmware_updates() { return current()->updates(); }
Result<std::vector<FirmwareHistoryEntry>> get_firmware_history() { return current()->history(); }
Status refresh_firmware_metadata() { return current()->refresh_metadata(); }
Result<InstallEvents> start_firmware_install(std::vector<FirmwareUpdate> updates, std::function<void()> notify)
{
    return current()->start_install(std::move(updates), std::move(notify));
}
std::optional<InstallEvents> follow_running_firmware_install(std::function<void()> notify)
{
    return current()->follow_running_install(std::move(notify));
}

// An exact match of the whole flag text.
bool FirmwareDevice::has_flag(std::string_view flag) const
{
    return std::find(flags.begin(), flags.end(), flag) != flags.end();
}

// ---- Reading fwupdmgr's output ---------------------------------------------------------------------------------

namespace {

// Names are limited in bytes, notes in characters, and both are trimmed.
std::string clean_name(std::string_view raw)
{
    return cmd_runner::clean_text(raw, {.max_bytes = max_name_bytes, .trim = true});
}

std::string clean_note(std::string_view raw)
{
    return cmd_runner::clean_text(raw, {.max_chars = max_note_chars, .trim = true});
}

// The text member `key` of an object, cleaned; none when absent, not text or empty once cleaned.
std::optional<std::string> text_member(const Json& object, std::string_view key, bool is_name = false)
{
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string()) {
        return std::nullopt;
    }
    const auto& raw = it->get_ref<const std::string&>();
    std::string text = is_name ? clean_name(raw) : clean_note(raw);
    if (text.empty()) {
        return std::nullopt;
    }
    return text;
}

// A missing or non-array member gives an empty list. Entries that are not text, or are empty once
// cleaned, are dropped.
std::vector<std::string> text_list(const Json& object, std::string_view key)
{
    std::vector<std::string> out;
    const auto it = object.find(key);
    if (it == object.end() || !it->is_array()) {
        return out;
    }
    for (const auto& item : *it) {
        if (item.is_string()) {
            if (std::string text = clean_name(item.get_ref<const std::string&>()); !text.empty()) {
                out.push_back(std::move(text));
            }
        }
    }
    return out;
}

// 0 when missing or not an integer. It then reads as "no date" in history_text, and as an unknown
// state, which falls to the default text.
std::int64_t integer_member(const Json& object, std::string_view key)
{
    const auto it = object.find(key);
    if (it == object.end() || !it->is_number_integer()) {
        return 0;
    }
    return it->get<std::int64_t>();
}

// The message of an {"Error":{...}} document, without the name of a D-Bus error fwupd passed on.
std::optional<std::string> error_message_of(const Json& document)
{
    const auto error = document.find("Error");
    if (error == document.end() || !error->is_object()) {
        return std::nullopt;
    }
    if (auto message = text_member(*error, "Message")) {
        return detail::glib_error_message(*message);
    }
    return std::string("fwupd reported an error without a message");
}

// The "Devices" array of fwupdmgr's JSON output, or why there is none.
Result<std::vector<Json>> device_objects(std::string_view text)
{
    // allow_exceptions is false, so text that is not JSON gives a discarded value instead of
    // throwing.
    const Json document = Json::parse(text.begin(), text.end(), nullptr, false);
    if (document.is_discarded() || !document.is_object()) {
        return std::unexpected(std::string("fwupdmgr printed something that is not JSON"));
    }
    if (auto message = error_message_of(document)) {
        return std::unexpected(std::move(*message));
    }
    const auto devices = document.find("Devices");
    // No "Devices" member is an empty list, not an error; non-object entries in the array are
    // skipped.
    if (devices == document.end()) {
        return std::vector<Json>{};
    }
    if (!devices->is_array()) {
        return std::unexpected(std::string("fwupdmgr's device list is not a list"));
    }
    std::vector<Json> out;
    for (const auto& device : *devices) {
        if (device.is_object()) {
            out.push_back(device);
        }
    }
    return out;
}

// Name first, then the device id, then a fixed text, so a device always has something to show.
std::string device_name(const Json& device)
{
    if (auto name = text_member(device, "Name", true)) {
        return std::move(*name);
    }
    if (auto id = text_member(device, "DeviceId", true)) {
        return std::move(*id);
    }
    return "Unnamed device";
}

// An id that is not hexadecimal of the right length becomes empty, which start_install later
// refuses.
std::string device_id_of(const Json& device)
{
    auto id = text_member(device, "DeviceId", true);
    return id && is_device_id(*id) ? std::move(*id) : std::string();
}

// The release an update installs: the first one marked as an upgrade, else the first listed.
const Json* offered_release(const Json& device)
{
    const auto releases = device.find("Releases");
    if (releases == device.end() || !releases->is_array() || releases->empty()) {
        return nullptr;
    }
    const Json* first = nullptr;
    for (const auto& release : *releases) {
        if (!release.is_object()) {
            continue;
        }
        if (first == nullptr) {
            first = &release;
        }
        const auto flags = release.find("Flags");
        if (flags != release.end() && flags->is_array() &&
            std::find(flags->begin(), flags->end(), Json("is-upgrade")) != flags->end()) {
            return &release;
        }
    }
    return first;
}

// The date in UTC. For example, 86400 seconds gives "1970-01-02"; a time gmtime_r cannot break
// down gives an empty text.
std::string day_of(std::int64_t unix_seconds)
{
    const std::time_t time = static_cast<std::time_t>(unix_seconds);
    std::tm parts{};
    if (gmtime_r(&time, &parts) == nullptr) {
        return {};
    }
    std::array<char, 32> buffer{};
    const std::size_t n = std::strftime(buffer.data(), buffer.size(), "%Y-%m-%d", &parts);
    return std::string(buffer.data(), n);
}

// fwupd's update states: 1 pending, 2 success, 3 failed, 4 needs reboot, 5 failed transiently.
std::string history_text(std::int64_t state, std::int64_t modified)
{
    const std::string day = modified > 0 ? day_of(modified) : std::string();
    const auto dated = [&](std::string_view what) {
        return day.empty() ? std::string(what) : fmt::format("{} {}", what, day);
    };
    switch (state) {
    case 1: return "Pending";
    case 2: return dated("Installed");
    case 3: return dated("Failed");
    case 4: return "Waiting for restart";
    case 5: return dated("Failed, can be tried again");
    default: return "State not reported";
    }
}

}  // namespace

// Not JSON or no Error object gives nullopt, so failure_of falls back to the standard error text.
std::optional<std::string> json_error_message(std::string_view text)
{
    const Json document = Json::parse(text.begin(), text.end(), nullptr, false);
    if (document.is_discarded() || !document.is_object()) {
        return std::nullopt;
    }
    return error_message_of(document);
}

// One device per object, in fwupdmgr's order. Vendor and plugin become empty text when missing,
// while the version stays optional.
Result<std::vector<FirmwareDevice>> parse_devices(std::string_view json)
{
    VORN_TRY(auto objects, device_objects(json));
    std::vector<FirmwareDevice> devices;
    devices.reserve(objects.size());
    for (const auto& object : objects) {
        devices.push_back(FirmwareDevice{
            .id = device_id_of(object),
            .name = device_name(object),
            .version = text_member(object, "Version", true),
            .vendor = text_member(object, "Vendor", true).value_or(""),
            .plugin = text_member(object, "Plugin", true).value_or(""),
            .flags = text_list(object, "Flags"),
        });
    }
    return devices;
}

// Devices without an offered release are skipped, so only devices that have one appear.
Result<std::vector<FirmwareUpdate>> parse_updates(std::string_view json)
{
    VORN_TRY(auto objects, device_objects(json));
    std::vector<FirmwareUpdate> updates;
    for (const auto& object : objects) {
        const Json* release = offered_release(object);
        if (release == nullptr) {
            continue;
        }
        // The note's sources in order: the release's UpdateMessage, then the device's, then the
        // release's Description stripped of markup.
        std::optional<std::string> note = text_member(*release, "UpdateMessage");
        if (!note) {
            note = text_member(object, "UpdateMessage");
        }
        if (!note) {
            if (const auto it = release->find("Description"); it != release->end() && it->is_string()) {
                if (std::string text = description_text(it->get_ref<const std::string&>()); !text.empty()) {
                    note = std::move(text);
                }
            }
        }
        std::vector<std::string> prerequisites;
        // Known problems become instructions, problems the user cannot act on are dropped, and
        // others are kept under their own cleaned name.
        for (const auto& problem : text_list(object, "Problems")) {
            if (auto phrase = problem_phrase(problem)) {
                prerequisites.push_back(std::move(*phrase));
            }
        }
        updates.push_back(FirmwareUpdate{
            .device_id = device_id_of(object),
            .device = device_name(object),
            .current_version = text_member(object, "Version", true),
            .new_version = text_member(*release, "Version", true),
            .note = std::move(note),
            .prerequisites = std::move(prerequisites),
        });
    }
    return updates;
}

// Unlike updates, every device object yields an entry, even without a release, whose new version
// is then none.
Result<std::vector<FirmwareHistoryEntry>> parse_history(std::string_view json)
{
    VORN_TRY(auto objects, device_objects(json));
    std::vector<FirmwareHistoryEntry> entries;
    for (const auto& object : objects) {
        const Json* release = offered_release(object);
        const std::int64_t modified = integer_member(object, "Modified");
        entries.push_back(FirmwareHistoryEntry{
            .device_id = device_id_of(object),
            .device = device_name(object),
            .text = history_text(integer_member(object, "UpdateState"), modified),
            .previous_version = text_member(object, "Version", true),
            .new_version = release != nullptr ? text_member(*release, "Version", true) : std::nullopt,
            .error = text_member(object, "UpdateError"),
            .modified = modified,
        });
    }
    // Newest first. stable_sort keeps fwupdmgr's order among equal times, and entries without a
    // time (0) come last.
    std::stable_sort(entries.begin(), entries.end(), [](const FirmwareHistoryEntry& a, const FirmwareHistoryEntry& b) {
        return a.modified > b.modified;
    });
    return entries;
}

// Each tag becomes a space and the five standard entities become their characters. For example,
// "<p>A &amp; B</p><p>C</p>" comes out as "A & B C" once the spaces are collapsed and the note
// cleaning trims the ends.
std::string description_text(std::string_view markup)
{
    std::string plain;
    plain.reserve(markup.size());
    for (std::size_t i = 0; i < markup.size();) {
        if (markup[i] == '<') {
            const auto end = markup.find('>', i);
            if (end == std::string_view::npos) {
                // A '<' without a closing '>' drops the rest of the text.
                break;
            }
            plain += ' ';  // an element boundary separates words
            i = end + 1;
            continue;
        }
        if (markup[i] == '&') {
            static constexpr std::array<std::pair<std::string_view, char>, 5> entities = {
                {{"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}}};
            bool replaced = false;
            for (const auto& [entity, character] : entities) {
                if (markup.substr(i, entity.size()) == entity) {
                    plain += character;
                    i += entity.size();
                    replaced = true;
                    break;
                }
            }
            // An '&' that starts none of the five entities falls through and is kept as it is.
            if (replaced) {
                continue;
            }
        }
        plain += markup[i++];
    }
    // One space between words, whatever the markup's layout was.
    std::string cleaned = cmd_runner::clean_text(plain);
    std::string collapsed;
    for (const char c : cleaned) {
        // Leading spaces and every space after a space are skipped, leaving at most one trailing
        // space for the trim.
        if (c == ' ' && (collapsed.empty() || collapsed.back() == ' ')) {
            continue;
        }
        collapsed += c;
    }
    return clean_note(collapsed);
}

// The table is searched by exact equality, so the order of its entries does not matter.
std::optional<std::string> problem_phrase(std::string_view problem)
{
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 11> phrases = {{
        {"system-power-too-low", "charge the computer's battery"},
        {"unreachable", "bring the device within reach and turn it on"},
        {"power-too-low", "charge the device"},
        {"update-pending", "restart to finish the update that is already pending"},
        {"require-ac-power", "connect the AC adapter"},
        {"lid-is-closed", "open the lid"},
        {"missing-license", "get the vendor's licence for this device"},
        {"system-inhibit", "wait until the program holding off updates allows them"},
        {"update-in-progress", "wait for the update in progress to finish"},
        {"in-use", "stop using the device"},
        {"display-required", "connect a display"},
    }};
    for (const auto& [name, phrase] : phrases) {
        if (name == problem) {
            return std::string(phrase);
        }
    }
    // Problems the user cannot act on.
    if (problem == "is-emulated" || problem == "lower-priority" || problem == "none") {
        return std::nullopt;
    }
    return clean_name(problem);
}

// 8 to 64 characters, all hexadecimal digits in either case; "abc" is too short and "zzzzzzzz" is
// not hexadecimal.
bool is_device_id(std::string_view id)
{
    if (id.size() < 8 || id.size() > 64) {
        return false;
    }
    return std::all_of(id.begin(), id.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    });
}

std::optional<ProgressLine> parse_progress_line(std::string_view line)
{
    // "<status>: <n>%", the status usually ending in "…".
    if (line.empty() || line.back() != '%') {
        return std::nullopt;
    }
    // rfind, so a status that contains ": " itself keeps it. "Writing…: 42%" splits into the
    // status "Writing…" and the digits "42".
    const auto colon = line.rfind(": ");
    if (colon == std::string_view::npos || colon == 0) {
        return std::nullopt;
    }
    // The length leaves out ": " and the '%': for "Writing…: 42%" that is size minus the colon's
    // position minus 3.
    const std::string_view digits = line.substr(colon + 2, line.size() - colon - 3);
    // At most three digits, so "0042%" is rejected, and the value computed below fits easily.
    if (digits.empty() || digits.size() > 3 ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    unsigned percent = 0;
    for (const char c : digits) {
        percent = percent * 10 + static_cast<unsigned>(c - '0');
    }
    // "101%" is rejected, while 0 to 100 are accepted.
    if (percent > 100) {
        return std::nullopt;
    }
    std::string status = clean_name(line.substr(0, colon));
    if (status.empty()) {
        return std::nullopt;
    }
    return ProgressLine{.status = std::move(status), .percent = percent};
}

// ---- The real backend ----------------------------------------------------------------------------------------------

namespace {

constexpr std::string_view program = "fwupdmgr";
// fwupdmgr's exit status for "nothing to do" (no updates, no history, already up to date).
constexpr int nothing_to_do = 2;
// Untranslated texts in UTF-8, so the progress lines read the same on every machine.
const cmd_runner::EnvVar plain_language{"LC_ALL", "C.UTF-8"};

// For when fwupdmgr could not be run or waited for at all, as opposed to running and failing.
std::string runner_failure(const cmd_runner::Error& error)
{
    return fmt::format("{} command failed: {}", program, error.text());
}

// The last line of `text` that is not a progress line, cleaned; empty when there is none.
std::string last_message_line(std::string_view text)
{
    // Both \r and \n end a line, so progress redrawn with carriage returns splits into separate
    // lines.
    std::string last;
    std::size_t start = 0;
    // `<=` also takes the piece after the last line end; once end reaches the size, start passes
    // it and the loop stops.
    while (start <= text.size()) {
        auto end = text.find_first_of("\r\n", start);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        const std::string_view line = text.substr(start, end - start);
        if (!parse_progress_line(line)) {
            if (std::string cleaned = clean_note(line); !cleaned.empty()) {
                last = std::move(cleaned);
            }
        }
        start = end + 1;
    }
    return last;
}

// Why fwupdmgr failed: its JSON error, else the last message it printed, else its exit status.
std::string failure_of(const cmd_runner::Output& output)
{
    // A JSON error printed on standard output takes precedence over anything on standard error.
    if (auto message = json_error_message(output.stdout_bytes)) {
        return std::move(*message);
    }
    if (std::string line = last_message_line(output.stderr_bytes); !line.empty()) {
        return detail::glib_error_message(line);
    }
    return cmd_runner::failure_text(output, program);
}

// Collects fwupdmgr's progress output as it arrives and turns whole lines into events. Without a device (a run
// started earlier and only followed, whose lines cannot be told apart by device), each event says what is being done
// and how far, and leaves the page's percentage as it is.
class ProgressReader {
public:
    // Holds the sender by reference, so the sender must outlive the reader; in both threads they
    // live in the same work lambda.
    ProgressReader(InstallEventSender& sender, std::string device, std::size_t index, std::size_t count)
        : sender_(sender), device_(std::move(device)), index_(index), count_(count)
    {}

    // Pieces may split lines anywhere, and the unfinished tail waits in pending_. "Writing…: 4"
    // followed by "2%\n" gives one line, "Writing…: 42%".
    void take(std::string_view piece)
    {
        pending_.append(piece);
        std::size_t start = 0;
        for (;;) {
            const auto end = pending_.find_first_of("\r\n", start);
            if (end == std::string::npos) {
                break;
            }
            line(std::string_view(pending_).substr(start, end - start));
            start = end + 1;
        }
        pending_.erase(0, start);
        // A line without an end that keeps growing is not progress; keep only its tail for the message.
        if (pending_.size() > 4096) {
            pending_.erase(0, pending_.size() - 4096);
        }
    }

    // The last message line (not progress) fwupdmgr printed on standard error.
    [[nodiscard]] std::string message()
    {
        // A last line without a line end is taken first, so it can still be the message; call this
        // only once the step's output is over.
        if (!pending_.empty()) {
            line(pending_);
            pending_.clear();
        }
        return detail::glib_error_message(last_message_);
    }

private:
    void line(std::string_view text)
    {
        if (auto progress = parse_progress_line(text)) {
            if (progress->status.starts_with("Idle")) {
                return;  // before the work starts and after it ends
            }
            // A followed run has no device, and sends a Progress event with percent 0 and the
            // step's percent written in its text.
            if (device_.empty()) {
                sender_.send(InstallEvent{InstallEvent::Progress{
                    .text = fmt::format("{} {}%", progress->status, progress->percent), .percent = 0}});
                return;
            }
            // Step index 1 of 3 at 50 percent gives (100 + 50) / 3 = 50 overall. The last step at
            // 100 percent gives exactly 100.
            const auto overall = static_cast<unsigned>((index_ * 100 + progress->percent) / count_);
            sender_.send(InstallEvent{InstallEvent::Progress{
                .text = fmt::format("{}: {}", device_, progress->status),
                .percent = std::min(overall, 100U),
            }});
            return;
        }
        // Only the most recent non-progress line is kept.
        if (std::string cleaned = clean_note(text); !cleaned.empty()) {
            last_message_ = std::move(cleaned);
        }
    }

    InstallEventSender& sender_;
    std::string device_;
    // index_ is the step's position among count_ steps; count_ is the divisor for the overall
    // percentage, so it must not be 0.
    std::size_t index_;
    std::size_t count_;
    std::string pending_;
    std::string last_message_;
};

}  // namespace

FwupdmgrFirmware::FwupdmgrFirmware(std::shared_ptr<cmd_runner::Runner> runner)
    : FwupdmgrFirmware(std::move(runner), Options{})
{}

FwupdmgrFirmware::FwupdmgrFirmware(std::shared_ptr<cmd_runner::Runner> runner, Options options)
    : runner_(std::move(runner)), options_(std::move(options))
{}

// args are taken by value so that --json is appended to this call's own copy. An exit status of 2
// gives an empty optional, which callers treat as an empty list.
Result<std::optional<std::string>> FwupdmgrFirmware::query(std::vector<std::string> args,
                                                           std::chrono::milliseconds limit)
{
    args.emplace_back("--json");
    const auto out = runner_->run(
        {.program = std::string(program), .args = std::move(args), .env = {plain_language}, .time_limit = limit});
    if (!out) {
        return std::unexpected(runner_failure(out.error()));
    }
    if (out->status.code == nothing_to_do) {
        return std::optional<std::string>();
    }
    if (!out->status.success()) {
        return std::unexpected(failure_of(*out));
    }
    return std::optional<std::string>(out->stdout_text());
}

Result<std::vector<FirmwareDevice>> FwupdmgrFirmware::devices()
{
    // An empty result (nothing to do) gives an empty list, not an error; updates and history
    // follow the same rule.
    VORN_TRY(auto out, query({"get-devices"}, options_.query_limit));
    const std::optional<std::string>& text = out;
    return text ? parse_devices(*text) : std::vector<FirmwareDevice>{};
}

Result<std::vector<FirmwareUpdate>> FwupdmgrFirmware::updates()
{
    VORN_TRY(auto out, query({"get-updates"}, options_.query_limit));
    const std::optional<std::string>& text = out;
    return text ? parse_updates(*text) : std::vector<FirmwareUpdate>{};
}

Result<std::vector<FirmwareHistoryEntry>> FwupdmgrFirmware::history()
{
    VORN_TRY(auto out, query({"get-history"}, options_.query_limit));
    const std::optional<std::string>& text = out;
    return text ? parse_history(*text) : std::vector<FirmwareHistoryEntry>{};
}

Status FwupdmgrFirmware::refresh_metadata()
{
    // --force: refresh even when the metadata is recent (the user asked for it).
    VORN_TRY_OK(query({"refresh", "--force"}, options_.refresh_limit));
    return {};
}

Result<InstallEvents> FwupdmgrFirmware::start_install(std::vector<FirmwareUpdate> updates, std::function<void()> notify)
{
    // Everything is checked before any log or thread exists: an empty list, then every device id,
    // then the log. A refusal starts nothing.
    if (updates.empty()) {
        return std::unexpected(std::string("there are no firmware upgrades to install"));
    }
    for (const auto& update : updates) {
        if (!is_device_id(update.device_id)) {
            return std::unexpected(fmt::format("{} has no device id fwupd can install to", update.device));
        }
    }
    VORN_TRY(auto folder, log_folder());
    auto log = folder.start_run(install_log_name);
    if (!log) {
        return std::unexpected(std::move(log.error()));
    }
    auto [sender, events] = InstallEvents::channel(std::move(notify));
    // The work captures copies of runner_ and options_ rather than this, so it does not depend on
    // this object living on after the call.
    auto work = [runner = runner_, options = options_, log = std::move(*log), updates = std::move(updates),
                 sender = std::move(sender)]() mutable {
        const std::size_t count = updates.size();
        // Preparing is always the first event of a started installation.
        sender.send(InstallEvent{InstallEvent::Preparing{.updates = count}});
        std::vector<ProgressReader> readers;
        readers.reserve(count);
        cmd_runner::UnattendedCommand command{.log = std::move(log), .go_on_codes = {0, nothing_to_do}};
        for (std::size_t i = 0; i < count; ++i) {
            readers.emplace_back(sender, updates[i].device, i, count);
            // No question may wait for an answer: yes to the installation, no reboot prompt, no report upload
            // prompt, no metadata refresh prompt (standard input is empty anyway).
            command.steps.push_back({
                .program = std::string(program),
                .args = {"update", "--assume-yes", "--no-reboot-check", "--no-unreported-check", "--no-metadata-check",
                         updates[i].device_id},
                .env = {plain_language},
            });
        }
        bool failed = false;
        // Output is routed by step index to that step's reader; an index beyond the readers is
        // ignored.
        command.on_output = [&readers](std::size_t step, std::string_view text) {
            if (step < readers.size()) {
                readers[step].take(text);
            }
        };
        // Exit status 2: nothing to do, the device runs that version already.
        command.on_step_end = [&](std::size_t step, const cmd_runner::ExitStatus& status) {
            // Success and exit status 2 report nothing. A failure sends Failed with the reader's
            // last message, or the exit status text, and marks the run so no Finished follows.
            if (step >= readers.size() || status.success() || status.code == nothing_to_do) {
                return;
            }
            std::string message = readers[step].message();
            if (message.empty()) {
                message = cmd_runner::failure_text(cmd_runner::Output{.status = status}, program);
            }
            sender.send(InstallEvent{
                InstallEvent::Failed{fmt::format("{}: {}", updates[step].device, message), updates[step].device}});
            failed = true;
        };
        // The call returns only when the steps are over or the run was cancelled; the readers and
        // the callbacks' references live until then.
        const auto statuses = runner->run_unattended(command);
        // The run is over (or goes on without us): its log is let go of at once, so that a page that follows it,
        // or starts the next installation, finds it ended.
        command.log.reset();
        if (!statuses) {
            // On cancellation no event is sent. The sender is destroyed with the work, and its
            // close lets the receiver see the channel end.
            if (statuses.error().kind == cmd_runner::ErrorKind::Cancelled) {
                // The program ends: fwupd finishes what was started, and the page reads its history next time.
                VORN_INFO("firmware", "the firmware installation goes on after the program's end");
                return;
            }
            sender.send(InstallEvent{InstallEvent::Failed{runner_failure(statuses.error())}});
            return;
        }
        // After a failed step, or when fewer statuses came back than there were steps, the work
        // ends without Finished.
        if (failed || statuses->size() < count) {
            return;
        }
        // A device that applies its new firmware when the machine restarts says so by its flags.
        bool restart_required = false;
        // A fresh instance built from the same runner and options asks fwupd for the devices'
        // flags after the installation.
        FwupdmgrFirmware fwupd(runner, options);
        if (auto devices = fwupd.devices()) {
            for (const auto& device : *devices) {
                // Only devices whose id matches one of the installed updates can ask for a
                // restart.
                const bool installed = std::any_of(updates.begin(), updates.end(), [&](const FirmwareUpdate& update) {
                    return update.device_id == device.id;
                });
                if (installed && (device.has_flag("needs-reboot") || device.has_flag("needs-shutdown"))) {
                    restart_required = true;
                }
            }
        } else {
            // A failed query still ends with Finished, with restart_required left false.
            VORN_WARN("firmware", "could not ask fwupd whether a restart is needed: {}", devices.error());
        }
        sender.send(InstallEvent{InstallEvent::Finished{.restart_required = restart_required}});
    };
    try {
        std::thread([work = std::move(work), mark = cmd_runner::BackgroundWork()]() mutable {
            ::pthread_setname_np(::pthread_self(), "vorn-fw-install");
            work();
        }).detach();
    } catch (const std::system_error& error) {
        return std::unexpected(fmt::format("the firmware installation could not start: {}", error.what()));
    }
    return std::move(events);
}

Result<UnattendedLogFolder> FwupdmgrFirmware::log_folder() const
{
    // An empty log_folder option means the user's own log folder.
    return options_.log_folder.empty() ? UnattendedLogFolder::user() : UnattendedLogFolder::at(options_.log_folder);
}

std::optional<InstallEvents> FwupdmgrFirmware::follow_running_install(std::function<void()> notify)
{
    // Without a folder or a running installation log there is nothing to follow, and the answer is
    // nullopt rather than an error.
    auto folder = log_folder();
    if (!folder) {
        VORN_WARN("firmware", "no installation can be looked for: {}", folder.error());
        return std::nullopt;
    }
    auto log = folder->running(install_log_name);
    if (!log) {
        return std::nullopt;
    }
    auto [sender, events] = InstallEvents::channel(std::move(notify));
    auto work = [log = std::move(*log), sender = std::move(sender)]() mutable {
        // No device name, index 0 of 1: the events describe the run without splitting it by
        // device.
        ProgressReader reader(sender, {}, 0, 1);
        const auto followed = cmd_runner::follow_unattended_log(
            log, [&reader](std::string_view piece) { reader.take(piece); }, sender.receiver_gone());
        if (!followed && followed.error().kind == cmd_runner::ErrorKind::Cancelled) {
            return;  // nobody listens any more, or the program ends: the run goes on without us
        }
        if (!followed) {
            VORN_WARN("firmware", "the installation could not be followed: {}", followed.error().message);
        }
        // Ended is sent whether following finished normally or failed for a reason other than
        // cancellation.
        sender.send(InstallEvent{InstallEvent::Ended{}});
    };
    try {
        std::thread([work = std::move(work), mark = cmd_runner::BackgroundWork()]() mutable {
            ::pthread_setname_np(::pthread_self(), "vorn-fw-follow");
            work();
        }).detach();
    } catch (const std::system_error& error) {
        VORN_WARN("firmware", "the running installation cannot be followed: {}", error.what());
        return std::nullopt;
    }
    return std::move(events);
}

}  // namespace system_ops::firmware
