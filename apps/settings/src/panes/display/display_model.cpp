/*
 * Runs the Display page. It turns the page's document, whose keys the controls write, and the
 * operations a runner hands over into brightness changes, saved display preferences, a staged
 * output layout and display transactions written to a shared file, and it gives one outcome per
 * operation. sync is the entry point of each pass: it collects worker answers (brightness,
 * preference save, transaction write, probe), re-reads the display snapshot when it changed, then
 * runs the handlers for a taken or running operation, or only watches the transaction while an
 * attached page is idle. Brightness dispatch, preference saves and transaction writes run on
 * worker threads when the model was created with workers, and at once on the caller's thread
 * otherwise. Served, PrefsSave, TransactionWrite and Awaiting each keep the key of an operation
 * that a later pass still has to answer.
 */
#include "panes/display/display_model.hpp"

#include "actions/payloads/codec.hpp"
#include "cmd_runner/cmd_runner.hpp"
#include "page_helpers/dispatcher.hpp"
#include "page_workers/inbox.hpp"
#include "page_workers/one_shot.hpp"
#include "page_workers/page_workers.hpp"
#include "page_workers/pending_save.hpp"
#include "page_workers/unsaved.hpp"
#include "display_service/service.hpp"
#include "display_labels/display_labels.hpp"
#include "prefs/settings_file.hpp"
#include "system_ops/display.hpp"
#include "vorn_log/log.hpp"
#include "vorn_ui/state.hpp"
#include "vorn_try/vorn_try.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <limits>
#include <mutex>
#include <variant>

#include <sys/stat.h>

namespace settings::panes::display {

namespace labels = display_labels;

namespace {

namespace hw = config_sections::hardware;
using actions::DisplayOperation;
using Op = DisplayOperation;

// The kind that prefixes a display operation's running key, written "<kind>:<payload>": sync tests
// a running key against this prefix and decodes what follows the colon.
constexpr std::string_view kKind = DisplayOperation::kind;

// What the one-shot probe reports: the brightness level read, as a fraction like the document's
// brightness value, and whether an ambient-light sensor is present.
struct ProbeAnswer {
    std::optional<float> level;  // none: the panel has no brightness this page can read
    bool sensor = false;
};
using ApplyAnswer = std::expected<float, std::string>;

// The level is a fraction; lround rounds halves away from zero, so 0.456 gives 46 and 0.125 gives
// 13.
long rounded_percent(float level) { return std::lround(level * 100.0F); }

// Takes a value that is already a percentage, so 37.5 gives "38".
std::string percent_text(float percent) { return fmt::format("{}", std::lround(percent)); }

// Depends on the order of DisplayOperation's alternatives: if that order changes, stage_layout's
// staging sentences follow the wrong operations.
bool is_staged_variant(const DisplayOperation& op)
{
    // SetPrimary (5) to SetColorProfile (17): the per-output variants.
    const auto index = op.value.index();
    // Both bounds are inclusive, so this covers 13 alternatives.
    return index >= 5 && index <= 17;
}

std::string_view on_off(bool on) { return on ? "on" : "off"; }

// The entry a row without one is shown with.
OutputConfig default_shown_entry(std::size_t row) { return {.enabled = true, .primary = row == 0}; }

// Pairs each row's connector and label in row order, so that an index that mirror_from_text or
// placement_from_text returns points back into the same rows vector.
std::vector<labels::NamedOutput> named_rows(const std::vector<OutputRow>& rows)
{
    std::vector<labels::NamedOutput> named;
    named.reserve(rows.size());
    for (const auto& row : rows) {
        named.push_back({row.connector(), row.label});
    }
    return named;
}

// An unset profile, or one the output's label lookup cannot name, shows as the system default;
// write_control_state instead shows an unnamed profile by its raw name.
std::string color_profile_text(const OutputRow& row, const std::optional<std::string>& profile)
{
    if (!profile) {
        return std::string(labels::kSystemDefaultProfile);
    }
    return labels::color_profile_label(row.output, *profile).value_or(std::string(labels::kSystemDefaultProfile));
}

}  // namespace

// ---- Rows and card -------------------------------------------------------------------------------------------------

std::vector<OutputRow> output_rows(const DisplayHardwareSnapshot& snapshot)
{
    // One row per snapshot output, labelled by output_label before sorting.
    std::vector<OutputRow> rows;
    rows.reserve(snapshot.outputs.size());
    for (const auto& output : snapshot.outputs) {
        rows.push_back({labels::output_label(output), output});
    }
    // Built-in outputs come first, then the others by label; the stable sort keeps snapshot order
    // between equal labels. The comparator returns l.built_in when the flags differ, which puts
    // the built-in one on the left.
    std::ranges::stable_sort(rows, [](const OutputRow& l, const OutputRow& r) {
        if (l.output.built_in != r.output.built_in) {
            return l.output.built_in;
        }
        return l.label < r.label;
    });
    return rows;
}

// A snapshot that cannot be loaded gives no rows, so the page then shows no output controls.
std::vector<OutputRow> load_display_snapshot()
{
    auto snapshot = DisplayHardwareSnapshot::load();
    if (!snapshot) {
        return {};
    }
    return output_rows(*snapshot);
}

// For example, ("eDP-1", "scale") gives "display.output.eDP-1.scale"; these are the document keys
// of every per-output control.
std::string output_control_id(std::string_view connector, std::string_view field)
{
    return fmt::format("display.output.{}.{}", connector, field);
}

// Both values are Unix milliseconds and the result is rounded up: a deadline of 10500 at now 1000
// leaves 9500 ms, so (9500 + 999) / 1000 = 10. An absent or past deadline gives 0 before the
// subtraction, so the unsigned value cannot wrap.
std::uint64_t seconds_left(std::optional<std::uint64_t> deadline, std::uint64_t now)
{
    if (!deadline || *deadline <= now) {
        return 0;
    }
    return (*deadline - now + 999) / 1000;
}

// The branches are tried in order and each transaction branch also requires tx, so the 4 used with
// no transaction is never tested. A layout is shown as staged only when no transaction branch
// matched, so a running transaction hides the staged card.
TransactionCard transaction_card(const std::optional<DisplayTransaction>& tx, bool staged, std::uint64_t now)
{
    TransactionCard card;
    const std::uint8_t state = tx ? tx->state : 4;
    // These three states all show as Applying, with the service's message when it gave one.
    if (tx && (state == 0 || state == 2 || state == 3)) {
        card.kind = TransactionCard::Kind::Applying;
        card.title = "Applying display configuration";
        card.caption = tx->message.value_or("The compositor is validating and applying the output plan\u2026");
    } else if (tx && state == 1) {
        card.kind = TransactionCard::Kind::Confirm;
        card.title = "Keep this display configuration?";
        // The countdown uses unix_ms at the time card() is called, so each call shows the seconds
        // left at that moment.
        card.seconds = seconds_left(tx->confirm_deadline_unix_ms, now);
        card.caption = fmt::format(
            "Every display should be visible. Restoring the previous layout in {} seconds "
            "unless you keep this one.",
            card.seconds);
    } else if (tx && state == 6) {
        card.kind = TransactionCard::Kind::Rejected;
        card.title = "Display change was not applied";
        card.caption = tx->message.value_or("The compositor rejected this output plan.");
        // Try again is offered only while a layout is still staged.
        card.try_again = staged;
    } else if (tx && state == static_cast<std::uint8_t>(hw::TransactionState::Withdrawn) && tx->message) {
        // Taken back because nobody served it: the page says so rather than look as if nothing happened.
        card.kind = TransactionCard::Kind::Rejected;
        card.title = "Display change was not applied";
        card.caption = *tx->message;
        card.try_again = staged;
    } else if (staged) {
        card.kind = TransactionCard::Kind::Staged;
        card.title = "Apply display changes";
        card.caption =
            "The layout is staged, not active. Applying it starts a 15-second safety test; closing "
            "Settings cannot cancel the automatic restore.";
    } else {
        card.kind = TransactionCard::Kind::Idle;
        card.title = "Display configuration";
        card.caption = "No unapplied display changes.";
    }
    return card;
}

// ---- Model ---------------------------------------------------------------------------------------------------------

// The page's workers: the probe's one reading, and the brightness changes, applied one after another, with their
// answers (dropped once the page is gone).
struct DisplayModel::Workers {
    // Reset to empty is not done here; probe_open tells whether the channel still has to be read.
    std::shared_ptr<page_workers::Channel<std::optional<ProbeAnswer>>> probe;  // none: the probe ended without one
    // A serial executor, so brightness dispatches run one after another in the order they were
    // queued.
    page_workers::Executor apply = page_workers::serial_executor();
    // Brightness answers come back here and wake the window; sync drains it on each pass.
    std::shared_ptr<page_workers::Inbox<ApplyAnswer>> answers =
        std::make_shared<page_workers::Inbox<ApplyAnswer>>(vorn_ui::WakeHandle::create());
    // Set to false once the probe has answered or could not start; probe_pending reads it, and
    // handle_brightness then stops waiting for a level.
    bool probe_open = true;

    Workers() = default;
    Workers(const Workers&) = delete;
    Workers& operator=(const Workers&) = delete;
    // Each queued brightness task holds its own copy of the answers pointer, so the inbox can
    // outlive the model; closing it here is what stops those tasks' late answers from being
    // delivered.
    ~Workers() { answers->close(); }
};

// The operation this model answers and whether its one outcome has gone out; emit consults
// answered so that a second outcome under the same key is dropped.
struct DisplayModel::Served {
    std::string key;
    DisplayOperation operation;
    bool answered = false;
};

// The one display-preferences save that may be in progress. On success change is applied to
// applied_prefs_ and done is the sentence; on failure put_back rewrites the control to what is in
// force.
struct DisplayModel::PrefsSave {
    std::string key;
    std::string control;  // the control whose change it is: a failure is said beside it
    std::function<void(prefs::DisplayPrefs&)> change;
    std::string done;
    std::function<void(page_doc::Document&)> put_back;
    std::unique_ptr<page_workers::PendingSave<prefs::DisplayPrefs>> saves;  // the save of the change, on a worker
};

// The one transaction write that may be in progress, between write_transaction and
// finish_transaction_write.
struct DisplayModel::TransactionWrite {
    enum class Kind : std::uint8_t { Apply, Keep, Revert, Withdraw };
    Kind kind = Kind::Apply;
    std::string key;       // answered when the write has ended
    std::uint64_t id = 0;  // Keep, Revert, Withdraw: the transaction
    DisplayConfig config;  // Apply: the layout asked for
    // The new transaction's id (Apply), the transaction's (Keep, Revert), or 1 when taken back and 0 when a display
    // service took it first (Withdraw); else why the write failed.
    std::shared_ptr<page_workers::Channel<std::expected<std::uint64_t, std::string>>> channel;

    // The button the request came from.
    [[nodiscard]] std::string_view control() const
    {
        // Withdraw has no button because the page writes it by itself, so transaction_saving
        // reports nothing for it and its failure is tied to no control.
        switch (kind) {
        case Kind::Apply: return kApplyButtonId;
        case Kind::Keep: return kKeepButtonId;
        case Kind::Revert: return kRevertButtonId;
        case Kind::Withdraw: break;
        }
        return {};
    }
};

// A transaction written but not yet ended, whose outcome still has to be given under key;
// requested_at, on the steady clock, times how long a display service has had to take it.
struct DisplayModel::Awaiting {
    std::string key;
    std::uint64_t id = 0;
    std::chrono::steady_clock::time_point requested_at;
    bool requested_here = false;  // this page asked for the transaction (it may be withdrawn)
};

// Binds the backend to the real system calls and clocks; every hook is a lambda, so a test backend
// can replace any of them.
DisplayModel::Backend DisplayModel::system_backend(std::shared_ptr<system_ops::Dispatcher> dispatcher)
{
    return {
        .get_brightness = [] { return system_ops::display::get_brightness(); },
        .has_ambient_light_sensor = [] { return system_ops::display::has_ambient_light_sensor(); },
        .dispatcher = page_helpers::default_dispatcher(std::move(dispatcher)),
        .save_prefs = [](const std::function<void(prefs::DisplayPrefs&)>& change) -> std::expected<void, std::string> {
            VORN_TRY_OK(prefs::change_section(change));
            return {};
        },
        .load_prefs =
            [] {
                // Reads the shared settings file and pairs its display section with the file's
                // read error, which create turns into the settings notice.
                const auto file = prefs::shared_settings_file();
                return prefs::SectionRead<prefs::DisplayPrefs>(file->display, file->read_error);
            },
        .unix_ms = [] { return hw::unix_ms(); },
        .now = [] { return std::chrono::steady_clock::now(); },
        .ensure_display_service =
            [] {
                // A service that could not be started is only logged: handle_transaction later
                // withdraws a request that nobody took.
                if (auto started = display_service::ensure_display_service(); !started) {
                    VORN_INFO("display_pane", "no display service started: {}", started.error());
                }
            },
    };
}

DisplayModel::DisplayModel(Backend backend) : backend_(std::move(backend)) {}
// Defined here, where Workers, Served, PrefsSave, TransactionWrite and Awaiting are complete
// types, because unique_ptr's deleter needs the complete type.
DisplayModel::DisplayModel(DisplayModel&&) noexcept = default;
DisplayModel& DisplayModel::operator=(DisplayModel&&) noexcept = default;
DisplayModel::~DisplayModel() = default;

// Starts the probe, sets up the snapshot watch before reading the snapshot, then reads the rows,
// preferences and active layout and records the snapshot's time of change. With workers false
// there is no probe, no watch and no worker thread, and snapshot_polled_ keeps the value it was
// initialised with.
DisplayModel DisplayModel::create(Backend backend, bool workers)
{
    DisplayModel model(std::move(backend));
    if (workers) {
        model.workers_ = std::make_unique<Workers>();
        auto& w = *model.workers_;
        // The probe captures copies of the two backend functions rather than the model, because
        // create returns the model by value and the thread may outlive that object.
        auto probe = page_workers::start_one_shot<std::optional<ProbeAnswer>>(
            page_workers::start_detached_thread, "vorn-display-probe", vorn_ui::WakeHandle::create(),
            [get = model.backend_.get_brightness, sensor = model.backend_.has_ambient_light_sensor] {
                auto level = get();
                if (!level) {
                    VORN_INFO("display_pane", "no brightness to show: {}", level.error());
                }
                // Wrapped in an optional so that an answer with no level differs from the empty
                // optional that try_receive's fallback gives when the probe ended without
                // answering.
                return std::optional(
                    ProbeAnswer{.level = level ? std::optional(*level) : std::nullopt, .sensor = sensor()});
            });
        // When the probe cannot start, probe_open becomes false, so probe_pending is false and a
        // brightness request with no known level is refused instead of waiting for an answer that
        // never comes.
        if (probe) {
            w.probe = std::move(*probe);
        } else {
            VORN_WARN("display_pane", "the brightness probe could not start: {}", probe.error());
            w.probe_open = false;
        }
    }
    // With a path and workers, a working watch replaces the one-second poll; without a path,
    // nothing sets snapshot_touched_, so watch_snapshot then returns at once on every pass.
    if (auto path = hw::display_snapshot_path(); !path && workers) {
        model.snapshot_polled_ = false;  // no runtime folder: no display service and no file to look at
    } else if (path && workers) {
        // Set up before the file is read, so that no change after the reading is missed.
        auto watch = file_watch::FileWatch::start(
            *path, [touched = model.snapshot_touched_, wake = vorn_ui::WakeHandle::create()] {
                touched->store(true);
                wake.wake();
            });
        if (watch) {
            model.snapshot_watch_ = std::move(*watch);
            model.snapshot_polled_ = false;
        } else {
            VORN_INFO("display_pane", "the display snapshot is looked at every second: {}", watch.error());
        }
    }
    model.rows_ = load_display_snapshot();
    auto read = model.backend_.load_prefs();
    model.loaded_prefs_ = read.values;
    model.settings_notice_ = prefs::unreadable_settings_notice(read.read_error);
    // The layout in force, which stage_layout starts each candidate from and which shown_entry
    // reports.
    model.active_ = DisplayConfig::load();
    // Starts the one-second poll interval from creation, so the first poll comes no earlier than a
    // second later.
    model.snapshot_polled_at_ = model.backend_.now();
    // Records the time of change already read, so the first watch_snapshot look does not reload a
    // snapshot this pass just read; if the file cannot be read, the recorded time stays empty and
    // a file that appears later triggers a reload.
    if (auto path = hw::display_snapshot_path()) {
        std::error_code ec;
        auto modified = std::filesystem::last_write_time(*path, ec);
        if (!ec) {
            model.snapshot_modified_ = modified;
        }
    }
    // applied_prefs_ starts from these fixed values, not from loaded_prefs_: refresh_document is
    // what copies the loaded values over them.
    model.applied_prefs_ = {
        .auto_brightness = false, .night_light = false, .night_light_temperature = 3700, .scale = 1.0};
    return model;
}

// A model with no workers over one built-in 1920x1080 panel at 60000 mHz, with the sensor present
// and the level known, so brightness, automatic brightness and staging all act at once on the
// caller's thread.
DisplayModel DisplayModel::fixture(Backend backend, float level)
{
    DisplayModel model(std::move(backend));
    OutputDescriptor panel;
    panel.connector = "eDP-1";
    panel.name = "eDP-1";
    panel.built_in = true;
    panel.enabled = true;
    panel.modes = {{1920, 1080, 60000}};
    panel.current_mode = {1920, 1080, 60000};
    model.rows_ = {{labels::output_label(panel), panel}};
    model.loaded_prefs_ = {.scale = 1.0};
    model.applied_prefs_ = {.night_light_temperature = 3700, .scale = 1.0};
    model.sensor_ = true;
    model.sensor_known_ = true;
    model.probed_level_ = level;
    model.shown_level_ = level;
    model.brightness_known_ = true;
    model.snapshot_polled_at_ = model.backend_.now();
    return model;
}

// With no level, probed_level_ is 0 but brightness_known_ is false, so brightness() gives none and
// the document's brightness key is left unwritten.
void DisplayModel::set_probe_answer(std::optional<float> level, bool sensor)
{
    sensor_ = sensor;
    sensor_known_ = true;
    brightness_known_ = level.has_value();
    probed_level_ = level.value_or(0.0F);
    shown_level_ = probed_level_;
    view_dirty_ = true;
}

std::optional<float> DisplayModel::brightness() const
{
    return brightness_known_ ? std::optional(shown_level_) : std::nullopt;
}

// rows_.at throws std::out_of_range for a row past the end. A row with no active entry shows as
// enabled, and as primary only when it is row 0.
OutputConfig DisplayModel::shown_entry(std::size_t row) const
{
    const auto it = active_.outputs.find(rows_.at(row).connector());
    return it != active_.outputs.end() ? it->second : default_shown_entry(row);
}

// Empty both when nothing is served and when the served operation has already been answered.
std::string DisplayModel::unanswered_operation() const
{
    return served_ && !served_->answered ? served_->key : std::string();
}

bool DisplayModel::probe_pending() const { return workers_ && workers_->probe_open; }

// Computed afresh on each call from the transaction file and the wall clock.
TransactionCard DisplayModel::card() const
{
    return transaction_card(transaction(), staged_.has_value(), backend_.unix_ms());
}

// None while no write is running and for a Withdraw, which has no button.
std::optional<std::string> DisplayModel::transaction_saving() const
{
    if (!transaction_write_ || transaction_write_->control().empty()) {
        return std::nullopt;
    }
    return std::string(transaction_write_->control());
}

// A const method that refreshes a cached copy: the transaction is re-read only when the file's
// stamp differs from the one seen last time.
const std::optional<DisplayTransaction>& DisplayModel::transaction() const
{
    // The display service replaces the file whole (a new file renamed over the old one), so its identity, size and
    // time of change tell whether it changed; a look at them takes no lock and reads nothing.
    std::optional<FileStamp> stamp;
    if (const auto path = hw::display_transaction_path()) {
        struct stat info{};
        if (::stat(path->c_str(), &info) == 0) {
            stamp = FileStamp{
                .device = static_cast<std::uint64_t>(info.st_dev),
                .inode = static_cast<std::uint64_t>(info.st_ino),
                .size = static_cast<std::int64_t>(info.st_size),
                .modified_ns = static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec};
        }
    }
    // The optional stamps differ when the file appears, disappears or is replaced; because a file
    // renamed over the old one has a new inode, the stamp changes even within one timestamp tick.
    // A missing file clears the cache to none.
    if (transaction_stamp_ != stamp) {
        transaction_stamp_ = stamp;
        transaction_ = stamp ? DisplayTransaction::load() : std::nullopt;
    }
    return transaction_;
}

// Adds an outcome for this pass. Only the served key is limited to one outcome; outcomes under
// another key, including the empty key of a quiet pass or of a request made by an earlier page,
// always pass through. An empty control ties the sentence to no control.
void DisplayModel::emit(const std::string& key, bool failed, std::string sentence, std::string_view control)
{
    if (served_ && served_->key == key && !key.empty()) {
        if (served_->answered) {
            return;  // one outcome per operation
        }
        served_->answered = true;
    }
    outcomes_.push_back({key, failed, std::move(sentence), std::string(control)});
}

// Each test compares with this key, so a brightness change or transaction running for another
// operation does not hold this one; a preferences save holds every key.
bool DisplayModel::pending_for(const std::string& key) const
{
    // A save of the "display" section holds every operation up until it has ended: what is in force is known then.
    return (in_flight_ && brightness_key_ == key) || (awaiting_ && awaiting_->key == key) ||
           auto_brightness_waiting_ == key || prefs_save_ != nullptr ||
           (transaction_write_ && transaction_write_->key == key);
}

// ---- Document ------------------------------------------------------------------------------------------------------

void DisplayModel::write_output_controls(page_doc::Document& doc, const DisplayConfig& config) const
{
    // Writes every per-output control except position and mirror. A row with no entry in config is
    // shown with the default entry.
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        const OutputRow& row = rows_[i];
        const auto it = config.outputs.find(row.connector());
        const OutputConfig entry = it != config.outputs.end() ? it->second : default_shown_entry(i);
        const auto key = [&](std::string_view field) { return output_control_id(row.connector(), field); };
        doc.put_bool(key("enabled"), entry.enabled);
        doc.put_bool(key("primary"), entry.primary);
        doc.put_str(key("scale"), labels::display_scale_label(entry.scale));
        doc.put_str(key("transform"), labels::orientation_label(entry.transform));
        doc.put_bool(key("hdr"), entry.hdr);
        doc.put_bool(key("vrr"), entry.vrr);
        doc.put_str(key("color_profile"), color_profile_text(row, entry.color_profile));
        // An entry with no chosen mode shows the output's current mode.
        doc.put_str(key("mode"), entry.mode.value_or(row.output.current_mode).label());
    }
}

// Called before every write_control_state and on every quiet attached pass, so the document is
// rebuilt from the model's state and a stray edit in it is overwritten before any handler reads
// it.
void DisplayModel::reset_from_state(page_doc::Document& doc)
{
    // A staged layout is what the output controls show until it is applied or dropped.
    write_output_controls(doc, staged_ ? *staged_ : active_);
    if (brightness_known_) {
        doc.put_f64(kBrightnessKey, shown_level_);
    }
    doc.put_bool(kAutoBrightnessKey, applied_prefs_.auto_brightness);
    // Between operations the switches show what is in force: a change reaches the model only as its operation.
    doc.put_bool(kNightLightKey, applied_prefs_.night_light);
    doc.put_str(kWarmthKey, labels::night_light_warmth_label(applied_prefs_.night_light_temperature));
    doc.put_str(kScaleKey, labels::display_scale_label(applied_prefs_.scale));
    // Clearing the three triggers stops an Apply, Keep or Revert left in the document from acting
    // again.
    for (const auto trigger : {kApplyKey, kKeepKey, kRevertKey}) {
        doc.put_bool(trigger, false);
    }
}

// Runs after the snapshot changed. It shows the probed level and the loaded preferences, adds
// active entries for new outputs and writes every output control.
void DisplayModel::refresh_document(page_doc::Document& doc)
{
    if (brightness_known_) {
        doc.put_f64(kBrightnessKey, probed_level_);
    }
    doc.put_bool(kAutoBrightnessKey, loaded_prefs_.auto_brightness);
    doc.put_bool(kNightLightKey, loaded_prefs_.night_light);
    doc.put_str(kWarmthKey, labels::night_light_warmth_label(loaded_prefs_.night_light_temperature));
    doc.put_str(kScaleKey, labels::display_scale_label(loaded_prefs_.scale));
    for (const auto trigger : {kApplyKey, kKeepKey, kRevertKey}) {
        doc.put_bool(trigger, false);
    }
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        const OutputRow& row = rows_[i];
        // try_emplace adds an entry only for a row that has none. New entries are enabled, primary
        // for row 0, and placed side by side 1920 pixels apart, so row 2 starts at x 3840. This
        // changes active_ itself, and stage_layout then starts from it.
        auto [it, inserted] = active_.outputs.try_emplace(row.connector());
        if (inserted) {
            it->second = {.enabled = true, .primary = i == 0, .x = static_cast<std::int32_t>(1920 * i)};
        }
        const OutputConfig& entry = it->second;
        const auto key = [&](std::string_view field) { return output_control_id(row.connector(), field); };
        doc.put_bool(key("enabled"), entry.enabled);
        doc.put_bool(key("primary"), entry.primary);
        doc.put_str(key("scale"), labels::display_scale_label(entry.scale));
        // Position always reads as automatic here: a placement is applied only as a change by
        // stage_row, not read back from the layout.
        doc.put_str(key("position"), labels::kAutomaticPosition);
        // The mirror control names the mirrored output by its row label, as "Mirror <label>"; a
        // target that is no longer present leaves extend-workspace text.
        std::string mirror(labels::kExtendWorkspace);
        if (entry.mirror) {
            const auto target = std::ranges::find(rows_, *entry.mirror, &OutputRow::connector);
            if (target != rows_.end()) {
                mirror = "Mirror " + target->label;
            }
        }
        doc.put_str(key("mirror"), mirror);
        // A mode is written only when the entry chose one, unlike write_output_controls, which
        // falls back to the current mode.
        if (entry.mode) {
            doc.put_str(key("mode"), entry.mode->label());
        }
        doc.put_str(key("transform"), labels::orientation_label(entry.transform));
        doc.put_bool(key("hdr"), entry.hdr);
        doc.put_bool(key("vrr"), entry.vrr);
        doc.put_str(key("color_profile"), color_profile_text(row, entry.color_profile));
    }
    // The only place in this file where loaded_prefs_ become the values in force without a save.
    applied_prefs_ = loaded_prefs_;
    refresh_document_ = false;
}

// Rebuilds the document from state, then writes this operation's value into its one control, so
// the handlers that follow see this change as the only difference from what is in force.
void DisplayModel::write_control_state(page_doc::Document& doc, const DisplayOperation& operation, std::string_view key)
{
    reset_from_state(doc);
    const auto output = [](const std::string& connector, std::string_view field) {
        return output_control_id(connector, field);
    };
    // With an empty key the trigger is always written. With a key it is written only on the first
    // pass for that key, so a running Apply rewritten each pass does not fire again.
    const auto trigger = [&](std::string_view name) {
        // A trigger acts once per operation, however often the running operation is written again.
        if (key.empty() || triggers_written_for_ != key) {
            doc.put_bool(name, true);
            triggers_written_for_ = std::string(key);
        }
    };
    std::visit(
        [&](const auto& v) {
            using V = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<V, Op::SetBrightness>) {
                doc.put_f64(kBrightnessKey, v.value);
            } else if constexpr (std::is_same_v<V, Op::SetAutoBrightness>) {
                doc.put_bool(kAutoBrightnessKey, v.enabled);
            } else if constexpr (std::is_same_v<V, Op::SetNightLight>) {
                doc.put_bool(kNightLightKey, v.enabled);
            } else if constexpr (std::is_same_v<V, Op::SetNightLightTemperature>) {
                doc.put_str(kWarmthKey, v.label);
            } else if constexpr (std::is_same_v<V, Op::SetScale>) {
                doc.put_str(kScaleKey, v.label);
            } else if constexpr (std::is_same_v<V, Op::SetPrimary>) {
                doc.put_bool(output(v.connector, "primary"), v.primary);
            } else if constexpr (std::is_same_v<V, Op::SetOutputScale>) {
                doc.put_str(output(v.connector, "scale"), v.label);
            } else if constexpr (std::is_same_v<V, Op::SetPosition>) {
                doc.put_str(output(v.connector, "position"), v.label);
            } else if constexpr (std::is_same_v<V, Op::SetMirror>) {
                doc.put_str(output(v.connector, "mirror"), v.label);
            } else if constexpr (std::is_same_v<V, Op::SetModeLabel>) {
                doc.put_str(output(v.connector, "mode"), v.label);
            } else if constexpr (std::is_same_v<V, Op::SetTransformLabel>) {
                doc.put_str(output(v.connector, "transform"), v.label);
            } else if constexpr (std::is_same_v<V, Op::SetColorProfileLabel>) {
                doc.put_str(output(v.connector, "color_profile"), v.label);
            } else if constexpr (std::is_same_v<V, Op::SetEnabled>) {
                doc.put_bool(output(v.connector, "enabled"), v.enabled);
            } else if constexpr (std::is_same_v<V, Op::SetMode>) {
                // SetMode carries the size and refresh, which are turned into the mode's label
                // text.
                const OutputMode mode{v.mode.width, v.mode.height, v.mode.refresh_mhz};
                doc.put_str(output(v.connector, "mode"), mode.label());
            } else if constexpr (std::is_same_v<V, Op::SetTransform>) {
                // The transform enumeration is passed as its underlying number to the label table.
                doc.put_str(output(v.connector, "transform"),
                            labels::orientation_label(static_cast<std::uint8_t>(v.transform)));
            } else if constexpr (std::is_same_v<V, Op::SetHdr>) {
                doc.put_bool(output(v.connector, "hdr"), v.enabled);
            } else if constexpr (std::is_same_v<V, Op::SetVrr>) {
                doc.put_bool(output(v.connector, "vrr"), v.enabled);
            } else if constexpr (std::is_same_v<V, Op::SetColorProfile>) {
                // A profile with a label is shown by it, one without by its raw name, and none as
                // the system default.
                std::string text(labels::kSystemDefaultProfile);
                if (v.profile) {
                    const auto row = std::ranges::find(rows_, v.connector, &OutputRow::connector);
                    auto label =
                        row != rows_.end() ? labels::color_profile_label(row->output, *v.profile) : std::nullopt;
                    text = label.value_or(*v.profile);
                }
                doc.put_str(output(v.connector, "color_profile"), text);
            } else if constexpr (std::is_same_v<V, Op::Apply>) {
                trigger(kApplyKey);
            } else if constexpr (std::is_same_v<V, Op::Confirm>) {
                trigger(kKeepKey);
            } else if constexpr (std::is_same_v<V, Op::Revert>) {
                trigger(kRevertKey);
            }
        },
        operation.value);
}

// ---- Sync ----------------------------------------------------------------------------------------------------------

std::vector<Outcome> DisplayModel::sync(page_doc::Document& doc, const SyncInput& input)
{
    // Outcomes are collected anew in each pass and handed back by move at the end.
    outcomes_.clear();
    // Only a running key with this page's kind prefix is treated as a display operation; any other
    // running key leaves key empty.
    const bool running_display = input.running_key && input.running_key->starts_with(std::string(kKind) + ":");
    // An operation the runner no longer runs is no longer ours to answer.
    if (served_ && (!input.running_key || *input.running_key != served_->key)) {
        served_.reset();
    }
    // Apply, Keep and Revert carry no value, so a later operation has the same key as an earlier one: a trigger is
    // consumed once per operation taken, not once per key for good.
    if (input.taken || !input.running_key || *input.running_key != triggers_written_for_) {
        // A new taken operation, no running key, or a different running key frees the trigger to
        // be written again.
        triggers_written_for_.clear();
    }

    // Brightness answer.
    for (auto& answer : workers_ ? workers_->answers->take() : std::deque<ApplyAnswer>{}) {
        if (in_flight_) {
            in_flight_ = false;
            if (answer) {
                // The answer is the percentage dispatched divided by 100, so it is the clamped
                // level, not the one asked for.
                shown_level_ = *answer;
                doc.put_f64(kBrightnessKey, shown_level_);
                emit(brightness_key_, false, fmt::format("Brightness set to {}%.", rounded_percent(shown_level_)));
            } else {
                // A failure puts back the level shown before the request, both in the model and in
                // the control.
                shown_level_ = level_before_request_;
                doc.put_f64(kBrightnessKey, shown_level_);
                VORN_WARN("display_pane", "display worker dispatch failed: op=set_brightness error={} level={}",
                          answer.error(), requested_level_);
                emit(brightness_key_, true,
                     fmt::format("Brightness could not be changed: {}", cmd_runner::error_line(answer.error())));
            }
        }
    }

    // Finished saves and writes are taken first, so prefs_save_ and transaction_write_ are cleared
    // before this pass's handlers test them.
    receive_display_prefs(doc);
    receive_transaction_write(doc);

    // Probe answer.
    if (workers_ && workers_->probe_open) {
        // The fallback gives an empty optional when the probe ended without a value; either way
        // the probe is closed. An empty answer leaves sensor_known_ and brightness_known_
        // untouched.
        if (auto answer = page_workers::try_receive(workers_->probe, [] { return std::optional<ProbeAnswer>(); })) {
            workers_->probe_open = false;
            if (*answer) {
                set_probe_answer((*answer)->level, (*answer)->sensor);
                if ((*answer)->level) {
                    doc.put_f64(kBrightnessKey, *(*answer)->level);
                }
            }
        }
    }

    // Reloads rows and the active layout before the controls are written or staged from them.
    watch_snapshot();
    if (refresh_document_) {
        refresh_document(doc);
    }

    // Key under which this sync's work is reported.
    const std::string key = running_display ? *input.running_key : std::string();

    if (input.taken) {
        if (!key.empty()) {
            // Only a display key is served; write_control_state and the handlers still run for any
            // taken operation.
            served_ = std::make_unique<Served>(Served{key, *input.taken});
        }
        // The order matters: the operation's value is written first, then brightness, preferences,
        // layout staging and the transaction each compare the document with what is in force.
        write_control_state(doc, *input.taken, key);
        handle_brightness(doc, key);
        handle_display_prefs(doc, key, true);
        stage_layout(doc, key);
        handle_transaction(doc, key);
    }

    bool applied_running = false;
    // An operation already answered waits for the runner to clear it; it is not performed again.
    const bool answered = served_ && served_->answered;
    // An attached page decodes the running operation from its own key on each pass and writes its
    // value again, so the control shows the operation until it is answered. The payload starts
    // after the kind and its colon.
    if (input.attached && running_display && !answered) {
        auto decoded =
            actions::decode_payload<DisplayOperation>(std::string_view(*input.running_key).substr(kKind.size() + 1));
        if (decoded) {
            // Adopts a running operation this model did not take itself, for example one already
            // running when the page attached.
            if (!served_) {
                served_ = std::make_unique<Served>(Served{*input.running_key, *decoded});
            }
            write_control_state(doc, *decoded, *input.running_key);
            applied_running = true;
        }
    }
    // An attached page with no running display operation shows only what is in force.
    if (input.attached && !applied_running) {
        reset_from_state(doc);
    }
    // Between operations of an attached page nothing is changed: a control's change comes as its operation, and a
    // sync without one never starts a save that another operation's answer would then depend on.
    const bool quiet = input.attached && !applied_running;
    // Handlers run again on each pass while an operation runs, which is how a brightness change
    // waiting for an earlier one, or automatic brightness waiting for the probe, is picked up
    // later. A page that is not attached reads its document here on every pass.
    if (!quiet) {
        handle_brightness(doc, key);
        handle_display_prefs(doc, key, true);
        stage_layout(doc, key);
        handle_transaction(doc, key);
    } else {
        // The transaction goes on without any operation: keep the card and the layout current.
        handle_transaction(doc, std::string());
    }

    // Every operation ends: what asks for what is already in effect is answered so.
    if (served_ && !served_->answered && !pending_for(served_->key)) {
        // Nothing holds the operation and nothing answered it, so it changed nothing: it is
        // answered as already in effect.
        emit(served_->key, false, already_in_effect(served_->operation));
    }
    return std::move(outcomes_);
}

// Reads the values in force at the time of answering. Every per-output variant, and any other
// variant not named here, gets the staging sentence.
std::string DisplayModel::already_in_effect(const DisplayOperation& operation) const
{
    return std::visit(
        [&](const auto& v) -> std::string {
            using V = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<V, Op::SetBrightness>) {
                return fmt::format("Brightness is already {}%.", rounded_percent(shown_level_));
            } else if constexpr (std::is_same_v<V, Op::SetAutoBrightness>) {
                return fmt::format("Automatic brightness is already {}.", on_off(applied_prefs_.auto_brightness));
            } else if constexpr (std::is_same_v<V, Op::SetNightLight>) {
                return fmt::format("Night Light is already {}.", on_off(applied_prefs_.night_light));
            } else if constexpr (std::is_same_v<V, Op::SetNightLightTemperature>) {
                return fmt::format("Night Light warmth is already {}.",
                                   labels::night_light_warmth_label(applied_prefs_.night_light_temperature));
            } else if constexpr (std::is_same_v<V, Op::SetScale>) {
                return fmt::format("Display scale is already {}.", labels::display_scale_label(applied_prefs_.scale));
            } else if constexpr (std::is_same_v<V, Op::Apply> || std::is_same_v<V, Op::Confirm> ||
                                 std::is_same_v<V, Op::Revert>) {
                return "Display configuration ended without a result.";
            } else {
                return "No display changes to stage.";
            }
        },
        operation.value);
}

void DisplayModel::watch_snapshot()
{
    // With a watch, the pass looks at the file only after the watch touched the flag, and exchange
    // clears the flag in the same step.
    if (!snapshot_polled_) {
        if (!snapshot_touched_->exchange(false)) {
            return;
        }
    } else {
        // Without a watch, the file is looked at no more than once a second by the steady clock.
        const auto now = backend_.now();
        if (now - snapshot_polled_at_ < std::chrono::seconds(1)) {
            return;
        }
        snapshot_polled_at_ = now;
    }
    std::optional<std::filesystem::file_time_type> modified;
    if (auto path = hw::display_snapshot_path()) {
        std::error_code ec;
        auto time = std::filesystem::last_write_time(*path, ec);
        if (!ec) {
            modified = time;
        }
    }
    // An unreadable file on both looks compares equal, so it triggers no reload.
    if (modified == snapshot_modified_) {
        return;
    }
    snapshot_modified_ = modified;
    // Rows and layout are reloaded together and the document is refreshed on this same pass, in
    // sync.
    rows_ = load_display_snapshot();
    active_ = DisplayConfig::load();
    refresh_document_ = true;
    view_dirty_ = true;
}

// ---- Handlers ------------------------------------------------------------------------------------------------------

void DisplayModel::handle_brightness(page_doc::Document& doc, const std::string& key)
{
    // A document with no brightness value asks for nothing.
    const auto value = page_doc::doc_f64(doc, kBrightnessKey);
    if (!value) {
        return;
    }
    // Without a read level and with no probe left to answer, the change is refused; with no key
    // there is no operation to answer, so nothing is said.
    if (!brightness_known_ && !probe_pending()) {
        // Nothing was read, so there is nothing to set: no level is made up.
        if (!key.empty()) {
            emit(key, true, std::string(kNoBrightnessSentence));
        }
        return;
    }
    const auto requested = static_cast<float>(*value);
    // The negated comparison also returns for NaN, since every comparison with NaN is false; a
    // difference of 0.001 or less counts as no change, so 0.5 against 0.5005 is ignored. While a
    // change is in flight, a new request waits for a later pass.
    if (!(std::abs(requested - shown_level_) > 0.001F) || in_flight_) {
        return;
    }
    // Out-of-range requests are clamped: 1.2 becomes 1.0, so 100 percent is dispatched.
    const float clamped = std::clamp(requested, 0.0F, 1.0F);
    const float percent = clamped * 100.0F;
    if (workers_) {
        // The task captures copies of the dispatcher and the inbox, so it can run after the model
        // is gone and report into a closed inbox.
        workers_->apply([dispatcher = backend_.dispatcher, answers = workers_->answers, percent,
                         change = page_workers::change_taken("the display's brightness")] {
            auto done = dispatcher->set_brightness(percent);
            change->end_by(done);
            (void)answers->put(done ? ApplyAnswer(percent / 100.0F) : ApplyAnswer(std::unexpected(done.error())));
        });
        // These are recorded so sync can restore the earlier level on failure and answer under
        // this key.
        level_before_request_ = shown_level_;
        requested_level_ = requested;
        in_flight_ = true;
        brightness_key_ = key;
        return;
    }
    // Without workers the dispatch happens on this thread and is answered in this same pass.
    if (auto done = backend_.dispatcher->set_brightness(percent); done) {
        // The level the panel got, not the one asked for.
        shown_level_ = clamped;
        doc.put_f64(kBrightnessKey, shown_level_);
        // percent_text rounds the dispatched percentage, so a level of 0.456 reads "Brightness set
        // to 46%.".
        emit(key, false, fmt::format("Brightness set to {}%.", percent_text(percent)));
    } else {
        // On failure the control is rewritten to the level still shown.
        doc.put_f64(kBrightnessKey, shown_level_);
        VORN_WARN("display_pane", "display pane dispatch failed: op=set_brightness error={}", done.error());
        emit(key, true, fmt::format("Brightness could not be changed: {}", cmd_runner::error_line(done.error())));
    }
}

// Starts one save of the display section. key and control say where its outcome goes, change is
// the edit, done is the success sentence, and put_back restores the control on failure.
void DisplayModel::save_display_prefs(page_doc::Document& doc, const std::string& key, std::string_view control,
                                      std::function<void(prefs::DisplayPrefs&)> change, std::string done,
                                      std::function<void(page_doc::Document&)> put_back)
{
    // The settings file's lock may be held by another program for seconds: the window never waits for it (a model
    // without workers saves at once, on its own thread).
    page_workers::StartThread start = page_workers::start_detached_thread;
    if (!workers_) {
        // Runs the save at once on the calling thread, so a model without workers has its outcome
        // within this pass.
        start = [](std::string_view, const std::function<void()>& work) -> std::expected<void, std::string> {
            work();
            return {};
        };
    }
    // The wanted values are the ones in force with this one change applied on top.
    prefs::DisplayPrefs wanted = applied_prefs_;
    change(wanted);
    // The writer ignores both value arguments and calls save_prefs with the change itself, so only
    // this field of the file's display section is rewritten.
    auto saves = std::make_unique<page_workers::PendingSave<prefs::DisplayPrefs>>(
        applied_prefs_,
        [write = backend_.save_prefs, change](const prefs::DisplayPrefs&, const prefs::DisplayPrefs&) {
            return write(change);
        },
        std::move(start), vorn_ui::WakeHandle::create(), "vorn-display-save");
    saves->want(wanted);
    prefs_save_ = std::make_unique<PrefsSave>(PrefsSave{.key = key,
                                                        .control = std::string(control),
                                                        .change = std::move(change),
                                                        .done = std::move(done),
                                                        .put_back = std::move(put_back),
                                                        .saves = std::move(saves)});
    receive_display_prefs(doc);  // a save made at once has ended already
}

void DisplayModel::finish_display_prefs(page_doc::Document& doc, const PrefsSave& save,
                                        const std::expected<void, std::string>& saved)
{
    // Only a successful save changes applied_prefs_, so the values in force follow what was
    // written.
    if (saved) {
        save.change(applied_prefs_);
        emit(save.key, false, save.done);
        return;
    }
    VORN_WARN("display_pane", "failed to persist display prefs: op=display_prefs_save error={}", saved.error());
    // Nothing changed: the control shows what is in effect, and says why beside it.
    save.put_back(doc);
    emit(save.key, true,
         fmt::format("Display preference could not be saved: {}", cmd_runner::error_line(saved.error())), save.control);
}

void DisplayModel::receive_display_prefs(page_doc::Document& doc)
{
    if (!prefs_save_) {
        return;
    }
    // poll gives none while the save is still running.
    const auto ended = prefs_save_->saves->poll();
    if (!ended) {
        return;
    }
    // Moved out before finishing, so prefs_save_ is already null and pending_for no longer holds
    // every operation when the outcome is emitted.
    const std::unique_ptr<PrefsSave> save = std::move(prefs_save_);
    finish_display_prefs(doc, *save,
                         *ended ? std::expected<void, std::string>()
                                : std::expected<void, std::string>(std::unexpected(ended->error().error)));
}

// Starts at most one save per pass, in the order automatic brightness, night light, warmth, scale,
// and returns after starting one; a remaining difference is picked up on a later pass once that
// save has ended. Every call in this file passes full as true.
void DisplayModel::handle_display_prefs(page_doc::Document& doc, const std::string& key, bool full)
{
    // While a save runs, the document's other differences wait, because each save starts from
    // applied_prefs_.
    if (prefs_save_) {
        return;  // a change made while another is saved waits for it
    }
    if (full) {
        if (auto wanted = page_doc::doc_bool(doc, kAutoBrightnessKey);
            wanted && *wanted != applied_prefs_.auto_brightness) {
            // Turning it on before the probe answered records the key, and pending_for then holds
            // the operation until a later pass can decide.
            if (*wanted && !sensor_known_) {
                // The probe has not answered yet: the request waits for it.
                if (!key.empty()) {
                    auto_brightness_waiting_ = key;
                }
            } else if (*wanted && !sensor_) {
                auto_brightness_waiting_.reset();
                doc.put_bool(kAutoBrightnessKey, false);
                emit(key, true, "Automatic brightness is unavailable because this device has no ambient-light sensor.");
            } else {
                auto_brightness_waiting_.reset();
                const bool on = *wanted;
                save_display_prefs(
                    doc, key, kAutoBrightnessKey, [on](prefs::DisplayPrefs& p) { p.auto_brightness = on; },
                    on ? "Automatic brightness enabled." : "Automatic brightness disabled.",
                    [this](page_doc::Document& d) { d.put_bool(kAutoBrightnessKey, applied_prefs_.auto_brightness); });
                return;
            }
        } else if (wanted && auto_brightness_waiting_ == key) {
            auto_brightness_waiting_.reset();
        }
    }

    if (auto wanted = page_doc::doc_bool(doc, kNightLightKey); wanted && *wanted != applied_prefs_.night_light) {
        const bool on = *wanted;
        save_display_prefs(
            doc, key, kNightLightKey, [on](prefs::DisplayPrefs& p) { p.night_light = on; },
            on ? "Night Light turned on." : "Night Light turned off.",
            [this](page_doc::Document& d) { d.put_bool(kNightLightKey, applied_prefs_.night_light); });
        return;
    }

    if (auto text = page_doc::doc_text(doc, kWarmthKey)) {
        // A warmth text that names no value, or names the value in force, is ignored.
        const auto kelvin = labels::night_light_warmth_from_label(*text);
        if (kelvin && *kelvin != applied_prefs_.night_light_temperature) {
            save_display_prefs(
                doc, key, kWarmthKey,
                [kelvin = *kelvin](prefs::DisplayPrefs& p) { p.night_light_temperature = kelvin; },
                fmt::format("Night Light warmth set to {}.", *text),
                [this](page_doc::Document& d) {
                    d.put_str(kWarmthKey, labels::night_light_warmth_label(applied_prefs_.night_light_temperature));
                });
            return;
        }
    }

    if (full) {
        if (auto text = page_doc::doc_text(doc, kScaleKey)) {
            const auto factor = labels::display_scale_from_label(*text);
            // Scales within one double epsilon of each other count as equal, so a label that
            // parses back to the same factor starts no save.
            if (factor && std::abs(*factor - applied_prefs_.scale) > std::numeric_limits<double>::epsilon()) {
                save_display_prefs(
                    doc, key, kScaleKey, [factor = *factor](prefs::DisplayPrefs& p) { p.scale = factor; },
                    fmt::format("Display scale set to {}.", *text),
                    [this](page_doc::Document& d) {
                        d.put_str(kScaleKey, labels::display_scale_label(applied_prefs_.scale));
                    });
            }
        }
    }
}

namespace {

// Takes the controls of the output in row `i` into its entry of `candidate`; true when the entry changed.
bool stage_row(const page_doc::Document& doc, const std::vector<OutputRow>& rows, std::size_t i,
               const std::vector<labels::NamedOutput>& named, DisplayConfig& candidate)
{
    // Each control is read against the candidate entry; an absent, unparseable or equal value
    // leaves the field as it was.
    bool changed = false;
    const OutputRow& row = rows[i];
    const std::string& connector = row.connector();
    const auto found = candidate.outputs.find(connector);
    // An output not yet in the candidate starts from a default entry.
    OutputConfig entry = found != candidate.outputs.end() ? found->second : OutputConfig{};
    const auto field = [&](std::string_view name) { return output_control_id(connector, name); };
    // Assigns and marks a change only when the value differs.
    const auto set = [&](auto& target, auto value) {
        if (target != value) {
            target = std::move(value);
            changed = true;
        }
    };

    // Turning an output off also clears its primary flag, so a disabled output is never left
    // primary.
    if (auto enabled = page_doc::doc_bool(doc, field("enabled")); enabled && *enabled != entry.enabled) {
        set(entry.enabled, *enabled);
        if (!*enabled) {
            set(entry.primary, false);
        }
    }
    // Choosing this output as primary clears the flag on every other entry already in the
    // candidate; entries of later rows are added as they are staged.
    if (auto primary = page_doc::doc_bool(doc, field("primary")); primary && *primary != entry.primary) {
        if (*primary) {
            for (auto& [other, other_entry] : candidate.outputs) {
                if (other != connector && other_entry.primary) {
                    other_entry.primary = false;
                    changed = true;
                }
            }
        }
        set(entry.primary, *primary);
    }
    if (auto text = page_doc::doc_text(doc, field("scale"))) {
        if (auto factor = labels::display_scale_from_label(*text);
            factor && std::abs(*factor - entry.scale) > std::numeric_limits<double>::epsilon()) {
            set(entry.scale, *factor);
        }
    }
    if (auto text = page_doc::doc_text(doc, field("mode"))) {
        if (auto mode = labels::mode_from_label(row.output, *text)) {
            set(entry.mode, mode);
        }
    }
    if (auto text = page_doc::doc_text(doc, field("transform"))) {
        if (auto rotation = labels::orientation_from_label(*text)) {
            set(entry.transform, *rotation);
        }
    }
    // HDR and VRR controls are read only for outputs that support them, so an unsupported output's
    // entry keeps its value.
    if (row.output.hdr_supported) {
        if (auto hdr = page_doc::doc_bool(doc, field("hdr"))) {
            set(entry.hdr, *hdr);
        }
    }
    if (row.output.vrr_supported) {
        if (auto vrr = page_doc::doc_bool(doc, field("vrr"))) {
            set(entry.vrr, *vrr);
        }
    }
    // Whatever color_profile_from_label gives, including none, becomes the entry's profile.
    if (auto text = page_doc::doc_text(doc, field("color_profile"))) {
        set(entry.color_profile, labels::color_profile_from_label(row.output, *text));
    }
    // A text that names no row gives none, which clears any mirror.
    if (auto text = page_doc::doc_text(doc, field("mirror"))) {
        std::optional<std::string> mirror;
        if (auto index = labels::mirror_from_text(*text, named)) {
            mirror = rows[*index].connector();
        }
        // Choosing the output itself as its own mirror target is ignored.
        if (mirror != connector) {  // an output never mirrors itself
            set(entry.mirror, mirror);
        }
    }
    if (auto text = page_doc::doc_text(doc, field("position"))) {
        // Placement is relative to the reference row's entry in the candidate, which rows before
        // this one may already have changed in this pass. A reference at x 0 with width 1920 gives
        // x 1920 for Right; Left with this output 2560 wide gives x -2560.
        if (auto placement = labels::placement_from_text(*text, named); placement && placement->reference != i) {
            const OutputRow& reference = rows[placement->reference];
            const auto ref_found = candidate.outputs.find(reference.connector());
            const OutputConfig ref = ref_found != candidate.outputs.end() ? ref_found->second : OutputConfig{};
            std::int64_t x = ref.x;
            std::int64_t y = ref.y;
            if (placement->direction == "Left") {
                x -= row.output.current_mode.width;
            } else if (placement->direction == "Right") {
                x += reference.output.current_mode.width;
            } else if (placement->direction == "Above") {
                y -= row.output.current_mode.height;
            } else {
                y += reference.output.current_mode.height;
            }
            // The sum is computed in 64 bits; a result outside the 32-bit range leaves the
            // position unchanged.
            const auto fits = [](std::int64_t v) {
                return v >= std::numeric_limits<std::int32_t>::min() && v <= std::numeric_limits<std::int32_t>::max();
            };
            if (fits(x) && fits(y)) {
                set(entry.x, static_cast<std::int32_t>(x));
                set(entry.y, static_cast<std::int32_t>(y));
            }
        }
    }
    // Written back even when unchanged, so every row has an entry in the candidate after this
    // call.
    candidate.outputs[connector] = entry;
    return changed;
}

// One primary output: the one the user just chose, else the one that was, else the first that is on; the
// controls show it. True when an entry changed.
bool stage_primary(page_doc::Document& doc, const std::vector<OutputRow>& rows, const DisplayConfig& active,
                   DisplayConfig& candidate)
{
    // First a row whose control says primary, that was not primary in the active layout and is
    // enabled: the user's new choice. Then the first enabled row already primary in the candidate.
    // Then the first enabled row. With no enabled row nothing changes and the controls are left as
    // they are.
    bool changed = false;
    std::optional<std::string> chosen;
    for (const auto& row : rows) {
        const auto doc_primary = page_doc::doc_bool(doc, output_control_id(row.connector(), "primary"));
        const auto active_entry = active.outputs.find(row.connector());
        const bool was_primary = active_entry != active.outputs.end() && active_entry->second.primary;
        if (doc_primary.value_or(false) && !was_primary && candidate.outputs[row.connector()].enabled) {
            chosen = row.connector();
            break;
        }
    }
    for (const auto& row : rows) {
        if (chosen) {
            break;
        }
        const auto& entry = candidate.outputs[row.connector()];
        if (entry.enabled && entry.primary) {
            chosen = row.connector();
        }
    }
    for (const auto& row : rows) {
        if (chosen) {
            break;
        }
        if (candidate.outputs[row.connector()].enabled) {
            chosen = row.connector();
        }
    }
    if (chosen) {
        for (const auto& row : rows) {
            auto& entry = candidate.outputs[row.connector()];
            const bool primary = row.connector() == *chosen;
            if (entry.primary != primary) {
                entry.primary = primary;
                changed = true;
            }
            // Every row's primary control is rewritten, so the document shows the one primary
            // chosen here.
            doc.put_bool(output_control_id(row.connector(), "primary"), primary);
        }
    }
    return changed;
}

// Mirrored outputs run the largest size both offer, each at its own fastest rate of that size. True when an
// entry changed.
bool stage_mirror_modes(const std::vector<OutputRow>& rows, DisplayConfig& candidate)
{
    // For example, an output offering 2560x1440 and 1920x1080 mirrored onto one offering 1920x1080
    // and 1280x720 gets 1920x1080. Equal areas are decided by width, then height.
    bool changed = false;
    for (auto& [connector, entry] : candidate.outputs) {
        if (!entry.mirror) {
            continue;
        }
        const auto own = std::ranges::find(rows, connector, &OutputRow::connector);
        const auto other = std::ranges::find(rows, *entry.mirror, &OutputRow::connector);
        if (own == rows.end() || other == rows.end()) {
            continue;
        }
        std::optional<std::pair<std::uint32_t, std::uint32_t>> best;
        for (const auto& mode : own->output.modes) {
            const bool shared = std::ranges::any_of(other->output.modes, [&](const OutputMode& m) {
                return m.width == mode.width && m.height == mode.height;
            });
            const auto size = std::pair(mode.width, mode.height);
            const auto area = [](const std::pair<std::uint32_t, std::uint32_t>& s) {
                return std::tuple(std::uint64_t{s.first} * s.second, s.first, s.second);
            };
            if (shared && (!best || area(size) > area(*best))) {
                best = size;
            }
        }
        if (!best) {
            continue;
        }
        // Among the modes of the chosen size, the one with the highest refresh wins; each output
        // is picked on its own, so their rates may differ.
        const auto fastest = [&](const OutputRow& row) {
            std::optional<OutputMode> pick;
            for (const auto& mode : row.output.modes) {
                if (mode.width == best->first && mode.height == best->second &&
                    (!pick || mode.refresh_mhz > pick->refresh_mhz)) {
                    pick = mode;
                }
            }
            return pick;
        };
        // Sets the mode of both the mirroring output and its target; both rows are present, so
        // operator[] finds entries stage_row already made.
        for (auto [row, target] : {std::pair(&*own, &entry), std::pair(&*other, &candidate.outputs[*entry.mirror])}) {
            const auto mode = fastest(*row);
            if (mode && target->mode != mode) {
                target->mode = mode;
                changed = true;
            }
        }
    }
    return changed;
}

}  // namespace

// Builds a candidate from the active layout and the document's controls and keeps it as the staged
// layout when it changed and is valid. It answers the served operation only when that operation is
// a per-output variant.
void DisplayModel::stage_layout(page_doc::Document& doc, const std::string& key)
{
    // The active layout of the outputs present: an entry of a display unplugged since is left to the compositor.
    DisplayConfig candidate;
    // The candidate starts from the active entries of the outputs present now.
    for (const auto& row : rows_) {
        if (const auto it = active_.outputs.find(row.connector()); it != active_.outputs.end()) {
            candidate.outputs.insert(*it);
        }
    }
    bool changed = false;
    const auto named = named_rows(rows_);

    for (std::size_t i = 0; i < rows_.size(); ++i) {
        // changed comes after the call, so each row is always staged and the || does not skip the
        // call once changed is true.
        changed = stage_row(doc, rows_, i, named, candidate) || changed;
    }
    changed = stage_primary(doc, rows_, active_, candidate) || changed;
    changed = stage_mirror_modes(rows_, candidate) || changed;

    const bool staging_operation = served_ && served_->key == key && is_staged_variant(served_->operation);
    // With no change, a staged layout is dropped, because every control is back at the layout in
    // force.
    if (!changed) {
        // Every control back at the layout in force: nothing is left to apply.
        if (staged_) {
            staged_.reset();
            view_dirty_ = true;
            if (staging_operation) {
                emit(key, false, "Staged display changes dropped; the layout in force stays.");
            }
        }
        return;
    }
    // The capabilities use row labels as names, so a validation error names outputs as the page
    // does.
    std::vector<hw::OutputCapabilities> capabilities;
    for (const auto& row : rows_) {
        auto caps = hw::OutputCapabilities::of(row.output);
        caps.name = row.label;
        capabilities.push_back(std::move(caps));
    }
    // An invalid candidate is not staged, and the previous staged layout, if any, stays.
    if (auto valid = candidate.validate_for(capabilities); !valid) {
        VORN_WARN("display_pane", "rejected invalid display configuration: {}", valid.error());
        if (staging_operation) {
            emit(key, true, fmt::format("Display configuration is not valid: {}", valid.error()));
        }
        return;
    }
    // The view is marked dirty only when the staged layout is new, not on every pass that restages
    // the same one.
    const bool new_layout = candidate != staged_;
    staged_ = std::move(candidate);
    view_dirty_ = view_dirty_ || new_layout;
    if (staging_operation) {
        emit(key, false, "Display change staged. Apply it to preview the new configuration.");
    }
}

// A finished or withdrawn transaction leaves the layout as the service reports it: active_ is
// reloaded, staging is dropped and the output controls show what is in force.
void DisplayModel::end_transaction_view(page_doc::Document& doc)
{
    active_ = DisplayConfig::load();
    staged_.reset();
    write_output_controls(doc, active_);
    view_dirty_ = true;
}

void DisplayModel::write_transaction(page_doc::Document& doc, TransactionWrite write)
{
    using Kind = TransactionWrite::Kind;
    // The closure captures values only, so it can run on a detached thread after the model has
    // moved.
    auto run = [kind = write.kind, id = write.id,
                config = write.config]() -> std::expected<std::uint64_t, std::string> {
        DisplayTransaction own;
        own.id = id;
        switch (kind) {
        case Kind::Apply: {
            VORN_TRY(auto requested, DisplayTransaction::request(config));
            return requested.id;
        }
        case Kind::Keep: VORN_TRY_OK(own.request_confirmation()); return id;
        case Kind::Revert: VORN_TRY_OK(own.request_revert()); return id;
        case Kind::Withdraw: break;
        }
        VORN_TRY(auto withdrawn, own.withdraw(kNoServiceSentence));
        // 1 means this page took the request back; 0 means a display service took it first.
        return withdrawn ? 1 : 0;
    };
    // Without workers the write happens at once and is finished in this same call.
    if (!workers_) {
        finish_transaction_write(doc, write, run());
        return;
    }
    // The display service may hold the file's lock for seconds: the window never waits for it.
    auto channel = page_workers::start_one_shot<std::expected<std::uint64_t, std::string>>(
        page_workers::start_detached_thread, "vorn-display-tx", vorn_ui::WakeHandle::create(),
        [run = std::move(run)] { return page_workers::guarded(run); });
    if (!channel) {
        // A worker that cannot start is reported like a failed write.
        finish_transaction_write(doc, write, std::unexpected("could not start a worker: " + channel.error()));
        return;
    }
    write.channel = std::move(*channel);
    // Kept while it runs, so handle_transaction refuses a second request and pending_for holds its
    // key.
    transaction_write_ = std::make_unique<TransactionWrite>(std::move(write));
    view_dirty_ = true;
}

void DisplayModel::receive_transaction_write(page_doc::Document& doc)
{
    if (!transaction_write_) {
        return;
    }
    using Answer = std::expected<std::uint64_t, std::string>;
    // A worker that ends without answering is treated as a failed write.
    auto answer = page_workers::try_receive(transaction_write_->channel, [] {
        return Answer(std::unexpected(std::string("the write ended without an answer")));
    });
    if (!answer) {
        return;
    }
    // Moved out first so transaction_write_ is null, and pending_for released, by the time the
    // outcome is emitted.
    const std::unique_ptr<TransactionWrite> write = std::move(transaction_write_);
    view_dirty_ = true;
    finish_transaction_write(doc, *write, *answer);
}

void DisplayModel::finish_transaction_write(page_doc::Document& doc, const TransactionWrite& write,
                                            const std::expected<std::uint64_t, std::string>& written)
{
    using Kind = TransactionWrite::Kind;
    // A failed write changes nothing in the model, so the staged layout stays for a later try.
    if (!written) {
        // The store's own error, made safe, below the button the request came from; whole in the log.
        const std::string why = cmd_runner::error_line(written.error());
        switch (write.kind) {
        case Kind::Apply:
            VORN_WARN("display_pane", "failed to stage display configuration: {}", written.error());
            emit(write.key, true, fmt::format("Display configuration could not be staged: {}", why), write.control());
            break;
        case Kind::Keep:
            VORN_WARN("display_pane", "failed to confirm display configuration: {}", written.error());
            emit(write.key, true, fmt::format("Display configuration could not be kept: {}", why), write.control());
            break;
        case Kind::Revert:
            VORN_WARN("display_pane", "failed to revert display configuration: {}", written.error());
            emit(write.key, true, fmt::format("Display configuration could not be reverted: {}", why), write.control());
            break;
        case Kind::Withdraw:
            // Taken back at a later look, while it is still overdue.
            VORN_WARN("display_pane", "failed to withdraw a display request nobody took: {}", written.error());
            break;
        }
        return;
    }
    switch (write.kind) {
    case Kind::Apply:
        // Only an Apply is marked requested_here, so only a request this page made can be
        // withdrawn by its own timer.
        awaiting_ = std::make_unique<Awaiting>(Awaiting{write.key, *written, backend_.now(), true});
        view_dirty_ = true;
        // Starts a display service if there is none, so the request has something to take it.
        if (backend_.ensure_display_service) {
            backend_.ensure_display_service();
        }
        break;
    case Kind::Keep:
    case Kind::Revert:
        // Keep and Revert wait for the transaction's end under their own key.
        awaiting_ = std::make_unique<Awaiting>(Awaiting{write.key, *written, backend_.now(), false});
        break;
    case Kind::Withdraw:
        // 0 means a display service took the request first; nothing is done and the watch carries
        // on with it.
        if (*written == 1) {
            // No display service took the request: nothing changed, and the page says so.
            const bool mine = awaiting_ && awaiting_->requested_here && awaiting_->id == write.id;
            const std::string waiting_key = mine ? awaiting_->key : std::string();
            if (awaiting_ && awaiting_->id == write.id) {
                awaiting_.reset();
            }
            // Recorded as seen, so the watch does not handle this transaction again on later
            // passes.
            last_transaction_ = std::pair(write.id, static_cast<std::uint8_t>(hw::TransactionState::Withdrawn));
            end_transaction_view(doc);
            // The outcome goes to the Apply that asked only when this page made the request;
            // otherwise it goes under the empty key.
            emit(waiting_key, true, std::string(kNoServiceSentence));
        }
        break;
    }
}

// Acts on the three triggers, then watches the shared transaction: it withdraws a request no
// service took, answers Apply once the layout runs, and answers and ends the view once the
// transaction is over.
void DisplayModel::handle_transaction(page_doc::Document& doc, const std::string& key)
{
    using Kind = TransactionWrite::Kind;
    // One request is written at a time; one asked for meanwhile is refused.
    const auto busy = [&](std::string_view control) {
        emit(key, true, "Another display change is still being written; try again.", control);
    };
    // Each trigger is cleared before it acts, so it fires once even if this handler runs again on
    // this pass.
    if (page_doc::doc_bool(doc, kApplyKey).value_or(false)) {
        doc.put_bool(kApplyKey, false);
        if (!staged_) {
            emit(key, true, "There are no staged display changes to apply.");
        } else if (transaction_write_) {
            busy(kApplyButtonId);
        } else {
            write_transaction(doc, TransactionWrite{.kind = Kind::Apply, .key = key, .config = *staged_});
        }
    }
    if (page_doc::doc_bool(doc, kKeepKey).value_or(false)) {
        doc.put_bool(kKeepKey, false);
        if (const auto& tx = transaction(); !tx) {
            emit(key, true, "There is no display transaction to keep.");
        } else if (transaction_write_) {
            busy(kKeepButtonId);
        } else {
            write_transaction(doc, TransactionWrite{.kind = Kind::Keep, .key = key, .id = tx->id});
        }
    }
    if (page_doc::doc_bool(doc, kRevertKey).value_or(false)) {
        doc.put_bool(kRevertKey, false);
        if (const auto& tx = transaction(); !tx) {
            emit(key, true, "There is no display transaction to revert.");
        } else if (transaction_write_) {
            busy(kRevertButtonId);
        } else {
            write_transaction(doc, TransactionWrite{.kind = Kind::Revert, .key = key, .id = tx->id});
        }
    }

    // Watch.
    const auto& tx = transaction();
    if (!tx) {
        return;
    }
    // A request this page made waits service_answer_time on the page's clock; one an earlier page left behind
    // (Settings closed while nobody served it) counts from the time it was made.
    const bool requested = tx->state == static_cast<std::uint8_t>(hw::TransactionState::Requested);
    const bool mine = awaiting_ && awaiting_->requested_here && awaiting_->id == tx->id;
    const auto answer_ms = static_cast<std::uint64_t>(backend_.service_answer_time.count());
    // For example, with a request made at 10000 Unix ms and an answer time of 5000 ms, a request
    // from an earlier page is overdue from 15000. While this page awaits any transaction, it
    // withdraws no one else's.
    const bool overdue = mine ? backend_.now() - awaiting_->requested_at >= backend_.service_answer_time
                              : !awaiting_ && backend_.unix_ms() >= tx->requested_unix_ms + answer_ms;
    // No withdrawal while another write runs; the next pass looks again.
    if (requested && overdue && !transaction_write_) {
        // No compositor took the request: take it back rather than show "Applying…" for ever.
        const std::uint64_t id = tx->id;
        write_transaction(doc, TransactionWrite{.kind = Kind::Withdraw, .id = id});
        if (last_transaction_ == std::pair(id, static_cast<std::uint8_t>(hw::TransactionState::Withdrawn))) {
            return;  // taken back at once (no workers)
        }
    }
    // Read again, because the withdrawal may have ended the transaction or changed the file.
    if (!transaction()) {
        return;
    }
    const auto seen = std::pair(tx->id, tx->state);
    // Each pair of id and state is handled once, so repeated passes do not emit again.
    if (last_transaction_ == seen) {
        return;
    }
    last_transaction_ = seen;
    view_dirty_ = true;
    // An Apply made here is answered once the layout runs and waits for confirmation; awaiting_ is
    // cleared, so the later end is not answered under its key.
    if (tx->state == static_cast<std::uint8_t>(hw::TransactionState::AwaitingConfirmation) && awaiting_ &&
        awaiting_->requested_here && awaiting_->id == tx->id) {
        // Apply ends once the layout runs: Keep and Revert are operations of their own, and the runner takes no
        // other device-local operation while one runs.
        emit(awaiting_->key, false,
             fmt::format("Display changes applied. Keep them, or the previous layout comes back in {} seconds.",
                         seconds_left(tx->confirm_deadline_unix_ms, backend_.unix_ms())));
        awaiting_.reset();
    }
    // Still in progress: the view stays until the transaction ends.
    if (tx->pending()) {
        return;
    }
    std::string answer_key;
    // Only a transaction this model awaits is answered under a key; one that someone else started
    // ends under the empty key.
    if (awaiting_ && awaiting_->id == tx->id) {
        answer_key = awaiting_->key;
        awaiting_.reset();
    }
    end_transaction_view(doc);
    // States 4 and 5 are answered as success and state 6 as a failure carrying the service's
    // message; any other ended state is a failure with no result.
    switch (tx->state) {
    case 4: emit(answer_key, false, "Display changes kept."); break;
    case 5: emit(answer_key, false, "Display changes reverted."); break;
    case 6: emit(answer_key, true, tx->message.value_or("Display configuration was rejected.")); break;
    default: emit(answer_key, true, "Display configuration ended without a result."); break;
    }
}

}  // namespace settings::panes::display
