/*
 * Runs the Updates page's state. Workers started through the environment read the image status,
 * the preferences, the update policy and fwupd's lists, and their answers come back through slots
 * that sync() drains on the page's thread. sync() then seeds or replays the page document from the
 * shared operation request or from the running operation, and run_handlers() turns the document's
 * keys into work. That work is one-shot workers for checks and firmware refreshes, a queue of
 * change commands in changes_ whose answers are closures applied to the model, and a firmware
 * installation followed event by event. Operations are answered through status_, the destructor
 * answers those still under way, and preference changes are answered only after the save that
 * carries them ends.
 */
#include "panes/updates/updates_model.hpp"

#include "panes/updates/updates_text.hpp"

#include "operations/left_to_finish.hpp"
#include "page_workers/page_workers.hpp"
#include "prefs/save_failure.hpp"
#include "prefs/settings_file.hpp"

#include "vorn_log/log.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <exception>
#include <filesystem>
#include <mutex>
#include "vorn_try/vorn_try.hpp"
#include "vorn_visit/overloaded.hpp"

namespace settings::panes::updates {

namespace firmware = system_ops::firmware;

namespace {

constexpr std::string_view log_tag = "updates";

using vorn_visit::Overloaded;

using page_workers::start_one_shot;
using page_workers::try_receive;

std::string_view on_off(bool value) { return value ? "on" : "off"; }

// The sentence at the page's top when the image's status could not be read, with why.
constexpr std::string_view status_unread = "The update status could not be read";

// What the progress of an installation started earlier, which the page only follows, says until it tells more.
constexpr std::string_view following_text = "An installation started earlier is still under way\u2026";

// A firmware list the page could not read: fwupd's words go to the log, once, when they arrive.
template <class T>
void log_query_failure(const Result<T>& list, std::string_view what)
{
    if (!list) {
        VORN_WARN(log_tag, "{} could not be read: {}", what, list.error());
    }
}

}  // namespace

// ---- Threads and the environment -----------------------------------------------------------------------------------

UpdatesEnvironment UpdatesEnvironment::system(std::chrono::seconds query_limit)
{
    // One runner is shared by the probe and the backend, and query_limit is passed to both.
    auto runner = cmd_runner::system_runner();
    auto probe = std::make_shared<StatusProbe>(runner, "/etc/os-release", query_limit);
    return UpdatesEnvironment{
        .backend =
            std::make_shared<SystemUpdateBackend>(runner, std::filesystem::path(update_policy_path), query_limit),
        .reboot = std::make_shared<SystemRebootControl>(),
        .os_info_source = [probe] { return probe->os_pretty_name(); },
        .status_source = [probe](const RollbackStatus& rollback) { return probe->update_service_status(rollback); },
        .clock_source = clock_text,
        .load_prefs =
            [] {
                const auto file = prefs::shared_settings_file();
                // The read error travels with the values, so the page can show the values it has
                // together with a notice, instead of failing.
                return prefs::SectionRead<prefs::UpdatePrefs>(file->updates, file->read_error);
            },
        // On the page's save worker: the settings file's lock may be held by another program for seconds, and the
        // page never waits for it.
        .save_prefs = [](const prefs::UpdatePrefs& in_force, const prefs::UpdatePrefs& wanted) -> system_ops::Status {
            // Any error from saving is returned as the Status.
            VORN_TRY_OK(prefs::save_section_changes(in_force, wanted));
            return {};
        },
        .start_thread = page_workers::start_detached_thread,
    };
}

// ---- The model -------------------------------------------------------------------------------------------------------

UpdatesModel::UpdatesModel(UpdatesEnvironment environment)
    : environment_(std::move(environment)),
      wake_(vorn_ui::WakeHandle::create()),
      requests_(std::nullopt),
      status_(operations::OperationStatus::idle()),
      changes_(environment_.start_thread, "vorn-update-change", wake_)
{
    // Both loads start at once in separate workers. A worker that cannot start is handled right
    // away, without waiting for sync().
    start_loading();
    start_firmware_loading();
}

// The workers keep their slots; what they send goes nowhere once the model is gone. An operation the page was still
// carrying out is answered, so that the application does not wait for it (and refuse every other operation) until
// the page is opened again.
UpdatesModel::~UpdatesModel()
{
    try {
        answer_unfinished_operations();
    } catch (const std::exception& error) {
        // Nothing may leave a destructor: it would end the program.
        try {
            VORN_ERROR("updates_close", "operations of the closed page left unanswered: {}", error.what());
        } catch (...) {  // NOLINT(bugprone-empty-catch): the log itself failed, and nothing may leave a destructor
        }
    }
}

void UpdatesModel::answer_unfinished_operations()
{
    // Answers that have arrived give their own outcome.
    receive_answers();
    receive_install_events();
    const std::string closed(closed_message);
    // A slot that is still set means its worker has not answered, so its operation gets the closed
    // message.
    if (check_slot_) {
        (void)operations::answer_operation(status_, UpdateOperation{UpdateOperation::Check{}}, std::unexpected(closed));
    }
    if (refresh_slot_) {
        (void)operations::answer_operation(status_, UpdateOperation{UpdateOperation::RefreshFirmware{}},
                                           std::unexpected(closed));
    }
    // Only an installation this page started is answered here; one the page merely followed was
    // never requested from it.
    if (install_events_ && own_install_) {
        // The installation is never stopped halfway: it goes on by itself, and the next visit shows how it ended.
        (void)operations::answer_operation(status_, UpdateOperation{UpdateOperation::InstallFirmware{}},
                                           std::string(operations::firmware_goes_on));
    }
    // The command that runs is left to end; those waiting their turn never run. Both are answered as closed.
    (void)changes_.close(closed);
    // std::exchange empties the list while each entry is answered, so no operation is answered
    // twice.
    for (const UpdateOperation& operation : std::exchange(changes_in_flight_, {})) {
        (void)operations::answer_operation(status_, operation, std::unexpected(closed));
    }
    // Saves that ended were answered by receive_saves and left save_answers_. Those still waiting
    // are answered as closed.
    receive_saves();
    for (const auto& answer : save_answers_) {
        (void)operations::answer_operation(status_, answer.operation, std::unexpected(closed));
    }
}

void UpdatesModel::share_operation_requests(operations::OperationRequestCell cell)
{
    requests_ = std::move(cell);
    shares_requests_ = true;
}

void UpdatesModel::share_operation_status(operations::OperationStatusCell cell)
{
    status_ = std::move(cell);
    shares_status_ = true;
}

// The page is redrawn while any worker or save is outstanding, so progress and arrivals show
// without another event.
bool UpdatesModel::needs_redraw() const { return work_under_way(); }

bool UpdatesModel::work_under_way() const
{
    // loading_, any slot, an install, a busy change queue or a save waiting for its answer each
    // keep the page busy.
    return loading_ || firmware_slot_ || history_slot_ || check_slot_ || refresh_slot_ || reread_slot_ ||
           install_events_ || changes_.busy() || !save_answers_.empty();
}

std::optional<std::string> UpdatesModel::saving() const
{
    // Only a pending automatic-update save is reported, by the key of its switch.
    const bool automatic = std::ranges::any_of(save_answers_, [](const SaveAnswer& answer) {
        return std::holds_alternative<UpdateOperation::SetAutomatic>(answer.operation.value);
    });
    return automatic ? std::optional<std::string>(auto_key) : std::nullopt;
}

bool UpdatesModel::firmware_busy() const
{
    return firmware_slot_ || history_slot_ || refresh_slot_ || reread_slot_ || install_events_;
}

bool UpdatesModel::firmware_request_waits() const
{
    // A firmware request waits only while the first firmware lists or history are still being
    // read.
    if (!firmware_slot_ && !history_slot_) {
        return false;
    }
    const auto pending = requests_.get();
    if (!pending) {
        return false;
    }
    // The request may hold something other than an UpdateOperation; only a firmware refresh or
    // install waits.
    const auto* operation = std::get_if<UpdateOperation>(&pending->operation);
    return operation != nullptr && (std::holds_alternative<UpdateOperation::RefreshFirmware>(operation->value) ||
                                    std::holds_alternative<UpdateOperation::InstallFirmware>(operation->value));
}

// ---- Loading ---------------------------------------------------------------------------------------------------------

void UpdatesModel::start_loading()
{
    // The image's status and the update policy, in the order a page that read everything while it was built read
    // them; the firmware is read beside them (start_firmware_loading). A command that does not answer in its time
    // limit ends the waiting: those after it fail at once with its error, and the page says what it could not read.
    auto started = start_one_shot<Result<LoadResult>>(
        environment_.start_thread, "vorn-updates-load", wake_,
        [backend = environment_.backend, os_info_source = environment_.os_info_source,
         status_source = environment_.status_source, load_prefs = environment_.load_prefs] {
            // Inside this scope, the first command that does not answer stops the rest, and its
            // message ends up in result.stopped.
            const ReadingScope reading;
            LoadResult result;
            result.os_info = os_info_source();
            auto read = load_prefs();
            result.prefs = std::move(read.values);
            result.settings_read_error = std::move(read.read_error);
            // The timer's real state, when it can be read, overrides the stored preference, so the
            // switch shows what the system does.
            result.timer = backend->automatic_updates_enabled();
            if (result.timer) {
                result.prefs.auto_update = *result.timer;
            }
            // The rollback status is read before the service status because the protection
            // sentence needs it.
            result.rollback = backend->rollback_status();
            result.service = status_source(result.rollback);
            result.schedule = backend->update_schedule();
            result.metered = backend->metered_updates_allowed();
            result.stopped = reading.stopped();
            return result;
        });
    // A worker that cannot start leads straight to load_failed, which shows the fallbacks and a
    // failure sentence.
    if (started) {
        load_slot_ = std::move(*started);
        return;
    }
    VORN_WARN(log_tag, "the update status worker could not start: {}", started.error());
    load_failed("worker could not start");
}

// fwupd's two lists are read side by side: a fwupdmgr that never answers costs one time limit, not one per list.
void UpdatesModel::start_firmware_loading()
{
    auto started = start_one_shot<FirmwareLoad>(environment_.start_thread, "vorn-firmware-load", wake_, [wake = wake_] {
        FirmwareLoad load;
        // A running installation started by another program is picked up first. Its callback wakes
        // the page for each event.
        load.running_install = firmware::follow_running_firmware_install([wake] { wake.wake(); });
        load.updates = firmware::get_firmware_updates();
        return load;
    });
    // Without a worker the list holds an error, so the page shows it as unreadable rather than
    // empty.
    if (!started) {
        VORN_WARN(log_tag, "the firmware could not be read: {}", started.error());
        firmware_updates_ = std::unexpected(std::string("worker could not start"));
    } else {
        firmware_slot_ = std::move(*started);
    }
    auto history = start_one_shot<Result<std::vector<FirmwareHistoryEntry>>>(
        environment_.start_thread, "vorn-firmware-history", wake_, [] { return firmware::get_firmware_history(); });
    if (!history) {
        VORN_WARN(log_tag, "the firmware history could not be read: {}", history.error());
        firmware_history_ = std::unexpected(std::string("worker could not start"));
    } else {
        history_slot_ = std::move(*history);
    }
}

void UpdatesModel::load_failed(const std::string& reason)
{
    // The preferences are read on the calling thread here, since no worker ran.
    auto read = environment_.load_prefs();
    // With the rollback status an error and the timer taken as off, the sentence becomes "Rollback
    // protection state is not reported", and both parts of the service status are marked unread.
    apply_load(LoadResult{
        .os_info = OsInfo{.name = std::string(fallback_os_name), .staged = std::nullopt, .image_error = reason},
        .prefs = std::move(read.values),
        .settings_read_error = std::move(read.read_error),
        .rollback = std::unexpected(reason),
        .service = UpdateServiceStatus{.protection = protection_sentence(false, std::unexpected(reason)),
                                       .release_notes_read = false,
                                       .journal_read = false},
    });
    // Nothing is known of the timer and the policy: their controls are shown as unavailable.
    schedule_.reset();
    metered_allowed_.reset();
    // The status is set after apply_load, so this failure sentence is what the page shows.
    set_status(failure_sentence(status_unread, reason), true);
}

void UpdatesModel::apply_load(LoadResult result)
{
    // Clearing loading_ lets sync() take operations. seed_pending_ makes the next sync() write the
    // loaded state into the document.
    loading_ = false;
    os_info_ = std::move(result.os_info);
    prefs_ = std::move(result.prefs);
    settings_notice_ = prefs::unreadable_settings_notice(result.settings_read_error);
    timer_state_ = result.timer;
    rollback_image_ = std::move(result.rollback);
    service_status_ = std::move(result.service);
    schedule_ = std::move(result.schedule);
    metered_allowed_ = result.metered;
    // Reset to defaults until seed() copies prefs_ into it.
    applied_prefs_ = prefs::UpdatePrefs{};
    seed_pending_ = true;
    structure_dirty_ = true;
    // The saves start from what the settings file held when the page opened.
    saves_.emplace(prefs_, environment_.save_prefs, environment_.start_thread, wake_);
    // A stopped reading still applies what was read; the fallbacks fill the rest and the status
    // says why.
    if (result.stopped) {
        VORN_WARN(log_tag, "the update status could not be read: {}", *result.stopped);
        set_status(failure_sentence(status_unread, *result.stopped), true);
    }
}

void UpdatesModel::apply_firmware_load(FirmwareLoad load)
{
    firmware_updates_ = std::move(load.updates);
    log_query_failure(firmware_updates_, "the firmware upgrades");
    // An installation found at load is followed but not owned, so closing the page does not answer
    // an install operation for it.
    if (load.running_install) {
        follow_install(std::move(*load.running_install));
    }
    structure_dirty_ = true;
}

// ---- Sync ------------------------------------------------------------------------------------------------------------

namespace {

// Whether the operation sets a value a control shows (automatic updates, the schedule, metered downloads), rather than
// pressing a button.
bool changes_a_value(const UpdateOperation& operation)
{
    return std::holds_alternative<UpdateOperation::SetAutomatic>(operation.value) ||
           std::holds_alternative<UpdateOperation::SetSchedule>(operation.value) ||
           std::holds_alternative<UpdateOperation::SetMetered>(operation.value);
}

}  // namespace

void UpdatesModel::sync()
{
    // Answers are taken before anything else so the handlers see current state. receive_saves
    // comes last because a check's answer may queue a save.
    receive_answers();
    receive_install_events();
    receive_saves();
    if (loading_) {
        return;  // operations wait in their cell until the page knows the system's state
    }
    // seed() runs once after the first load and sets both the document and applied_prefs_.
    if (seed_pending_) {
        seed();
    }
    // A firmware operation waits in its cell until the page knows what fwupd lists.
    if (auto taken =
            firmware_request_waits() ? std::nullopt : operations::take_operation_request<UpdateOperation>(requests_)) {
        // replay writes the request into the document, and run_handlers then acts on the keys it
        // set.
        replay(*taken);
        run_handlers();
    }
    // The running operation, when the page has nothing of its own under way, is performed here (a page built while
    // it was running did not take its request); otherwise the document goes back to the page's state.
    const auto status = status_.get();
    std::optional<UpdateOperation> running;
    // A running update operation's status key is the kind, a colon, then the encoded operation;
    // keys of other kinds are ignored.
    const std::string prefix = std::string(UpdateOperation::kind) + ":";
    if (status.state == operations::OperationStatus::State::Running && status.key.starts_with(prefix)) {
        if (auto decoded =
                actions::decode_payload<UpdateOperation>(std::string_view(status.key).substr(prefix.size()))) {
            running = std::move(*decoded);
        }
    }
    // With no work of its own under way, the page carries out the running operation itself.
    if (running && !work_under_way()) {
        replay(*running);
        run_handlers();
    } else if (running && changes_a_value(*running)) {
        // A switch or choice whose change is being made, or waits for the page's work to end, shows the value asked
        // for until the change's outcome is in, never the stored one meanwhile.
        replay(*running);
    } else {
        // The SetAutomatic carries prefs_'s value, so this replay leaves the document just as
        // write_state made it.
        replay(UpdateOperation{UpdateOperation::SetAutomatic{.enabled = prefs_.auto_update}});
    }
}

void UpdatesModel::seed()
{
    write_state();
    applied_prefs_ = prefs_;
    seed_pending_ = false;
}

void UpdatesModel::write_state()
{
    for (const auto key :
         {check_key, restart_key, rollback_key, rollback_confirm_key, firmware_refresh_key, firmware_install_key}) {
        // Every button flag is cleared first, so a flag set by an earlier replay does not fire
        // again.
        document_.put_bool(key, false);
    }
    document_.put_bool(auto_key, prefs_.auto_update);
    // The schedule and metered keys are written only when their values are known; otherwise these
    // keys are not touched.
    if (schedule_) {
        document_.put_str(schedule_key, *schedule_);
    }
    if (metered_allowed_) {
        document_.put_bool(metered_key, *metered_allowed_);
    }
}

void UpdatesModel::replay(const UpdateOperation& operation)
{
    // write_state resets every flag first, so the replayed operation's key is the only one set.
    write_state();
    using Op = UpdateOperation;
    std::visit(Overloaded{
                   [&](const Op::Check&) { document_.put_bool(check_key, true); },
                   [&](const Op::Restart&) { document_.put_bool(restart_key, true); },
                   [&](const Op::ReviewRollback&) { document_.put_bool(rollback_key, true); },
                   [&](const Op::Rollback&) { document_.put_bool(rollback_confirm_key, true); },
                   [&](const Op::RefreshFirmware&) { document_.put_bool(firmware_refresh_key, true); },
                   [&](const Op::InstallFirmware&) { document_.put_bool(firmware_install_key, true); },
                   [&](const Op::SetAutomatic& op) { document_.put_bool(auto_key, op.enabled); },
                   [&](const Op::SetSchedule& op) { document_.put_str(schedule_key, op.schedule); },
                   [&](const Op::SetMetered& op) { document_.put_bool(metered_key, op.allowed); },
               },
               operation.value);
}

void UpdatesModel::run_handlers()
{
    start_update_check();
    start_firmware_refresh();
    install_firmware();
    handle_restart();
    // auto_key is always present after write_state, so this handler runs on every pass. It acts
    // only when the value differs from applied_prefs_.
    handle_set_automatic();
    handle_set_schedule();
    handle_set_metered();
    handle_rollback();
}

void UpdatesModel::receive_answers()
{
    // try_receive's second argument is what is received when the worker ended without sending; the
    // load then fails with that message.
    if (auto load = try_receive(load_slot_, [] { return Result<LoadResult>(std::unexpected("worker stopped")); })) {
        load_slot_.reset();
        if (*load) {
            apply_load(std::move(**load));
        } else {
            load_failed(load->error());
        }
    }
    if (auto load = try_receive(firmware_slot_, [] {
            return FirmwareLoad{.updates = std::unexpected(std::string("firmware worker stopped"))};
        })) {
        firmware_slot_.reset();
        apply_firmware_load(std::move(*load));
    }
    if (auto history = try_receive(history_slot_, [] {
            return Result<std::vector<FirmwareHistoryEntry>>(std::unexpected("firmware worker stopped"));
        })) {
        history_slot_.reset();
        structure_dirty_ = true;
        firmware_history_ = std::move(*history);
        log_query_failure(firmware_history_, "the firmware history");
    }

    // The slot carries an optional. An empty one means the worker ended without an answer, which
    // is told apart from a check that failed.
    if (auto arrival = try_receive(check_slot_, [] { return std::optional<Result<CheckReport>>(); })) {
        check_slot_.reset();
        structure_dirty_ = true;
        const UpdateOperation op{UpdateOperation::Check{}};
        auto& check = *arrival;  // none: the worker ended without an answer
        if (!check) {
            set_status("Updates could not be checked: worker stopped", true);
            (void)operations::answer_operation(status_, op, std::unexpected("update check worker stopped"));
        } else if (!*check) {
            VORN_WARN(log_tag, "the update check failed: {}", check->error());
            fail_with(op, failure_sentence("Updates could not be checked", check->error()));
        } else {
            CheckReport& report = **check;
            os_info_ = std::move(report.os_info);
            rollback_image_ = std::move(report.rollback);
            service_status_ = std::move(report.service);
            // The check's time goes into both prefs_ and applied_prefs_, so it counts as applied,
            // and the save writes it.
            const std::string now = environment_.clock_source();
            prefs_.last_checked = now;
            applied_prefs_.last_checked = now;
            if (report.stopped) {
                // The update service ran; what it left could not all be read.
                VORN_WARN(log_tag, "the update status could not be read after the check: {}", *report.stopped);
                std::string sentence = failure_sentence(status_unread, *report.stopped);
                set_status(sentence, true);
                // A check whose results could not all be read is still saved with its time; its
                // failure is answered once the save ends.
                save_prefs(op, std::unexpected(std::move(sentence)));
            } else {
                clear_status();
                save_prefs(op, "update check finished");
            }
        }
    }

    if (auto refresh = try_receive(refresh_slot_, [] {
            return RefreshAnswer{.refreshed = std::unexpected(std::string("firmware refresh worker stopped"))};
        })) {
        refresh_slot_.reset();
        structure_dirty_ = true;
        const UpdateOperation op{UpdateOperation::RefreshFirmware{}};
        // What fwupd lists now, whether or not the metadata could be refreshed: a refresh that failed (no network,
        // say) does not make the lists read before untrue.
        if (refresh->lists) {
            firmware_updates_ = std::move(refresh->lists->updates);
            firmware_history_ = std::move(refresh->lists->history);
            log_query_failure(firmware_updates_, "the firmware upgrades");
            log_query_failure(firmware_history_, "the firmware history");
        }
        if (refresh->refreshed) {
            clear_status();
            (void)operations::answer_operation(status_, op, "firmware metadata refreshed");
        } else {
            VORN_WARN(log_tag, "the firmware metadata could not be refreshed: {}", refresh->refreshed.error());
            fail_with(op, failure_sentence("Firmware metadata could not be refreshed", refresh->refreshed.error()));
        }
    }

    // A reread that ended without an answer marks both lists unreadable.
    if (auto reread = try_receive(reread_slot_, [] {
            const std::string gone = "firmware lists could not be read again";
            return FirmwareRead{.updates = std::unexpected(gone), .history = std::unexpected(gone)};
        })) {
        reread_slot_.reset();
        structure_dirty_ = true;
        firmware_updates_ = std::move(reread->updates);
        firmware_history_ = std::move(reread->history);
        log_query_failure(firmware_updates_, "the firmware upgrades");
        log_query_failure(firmware_history_, "the firmware history");
    }

    take_change_answers();
}

void UpdatesModel::take_change_answers()
{
    // Each answer is a closure run on the model. changes_in_flight_ is popped in step, so
    // afterwards it lists the operations whose commands have not answered.
    for (Apply& apply : changes_.take()) {
        if (!changes_in_flight_.empty()) {
            changes_in_flight_.pop_front();  // the commands end in the order they were handed over
        }
        structure_dirty_ = true;
        apply(*this);
    }
}

void UpdatesModel::receive_install_events()
{
    if (!install_events_) {
        return;
    }
    const UpdateOperation op{UpdateOperation::InstallFirmware{}};
    using Event = firmware::InstallEvent;
    // Events are drained until none is waiting. Each ending event resets install_events_, which
    // also ends the loop.
    while (install_events_) {
        auto event = install_events_->try_next();
        if (!event) {
            // No event and an ended stream means the thread stopped without Finished or Failed.
            if (install_events_->ended()) {
                // The installation's thread went without saying how it ended.
                install_events_.reset();
                install_progress_ = {};
                structure_dirty_ = true;
                fail_with(op, "Firmware installation failed: firmware installation ended without a result");
                start_firmware_reread();
            }
            return;
        }
        structure_dirty_ = true;
        std::visit(
            Overloaded{
                [&](const Event::Preparing& preparing) {
                    install_progress_ = {FirmwareInstallProgress::Progress{
                        .text = fmt::format("Preparing {} update(s)\u2026", preparing.updates), .percent = 0}};
                },
                [&](const Event::Progress& progress) {
                    // Progress is capped at 100 and never goes back. A 0 keeps the previous
                    // percent; any other value takes the larger. For example, with a previous 40:
                    // an event of 30 gives 40, 0 gives 40, and 150 gives 100.
                    unsigned percent = std::min(progress.percent, 100U);
                    if (const auto* previous =
                            std::get_if<FirmwareInstallProgress::Progress>(&install_progress_.value)) {
                        percent = progress.percent == 0 ? previous->percent : std::max(previous->percent, percent);
                    }
                    install_progress_ = {FirmwareInstallProgress::Progress{.text = progress.text, .percent = percent}};
                },
                [&](const Event::Finished& finished) {
                    install_events_.reset();
                    install_progress_ = {
                        FirmwareInstallProgress::Finished{.restart_required = finished.restart_required}};
                    set_status(finished.restart_required
                                   ? "Firmware installation finished. Restart to activate the update."
                                   : "Firmware installation finished successfully.",
                               false);
                    // The lists are read again after every ending, since an installation changes
                    // them.
                    start_firmware_reread();
                    (void)operations::answer_operation(status_, op, "firmware installation finished");
                },
                [&](const Event::Failed& failed) {
                    install_events_.reset();
                    install_progress_ = {};
                    VORN_WARN(log_tag, "the firmware installation failed: {}", failed.message);
                    fail_with(op, failure_sentence("Firmware installation failed", failed.message));
                    start_firmware_reread();
                },
                [&](const Event::Ended&) {
                    // An installation started earlier has ended: how each device ended is in fwupd's lists.
                    install_events_.reset();
                    install_progress_ = {};
                    start_firmware_reread();
                },
            },
            event->value);
    }
}

// ---- Image updates -------------------------------------------------------------------------------------------------

void UpdatesModel::start_update_check()
{
    if (!page_doc::take_doc_flag(document_, check_key)) {
        return;
    }
    const UpdateOperation op{UpdateOperation::Check{}};
    // A second check while one runs is refused, not queued.
    if (check_slot_) {
        (void)operations::answer_operation(status_, op, std::unexpected("an update check is already running"));
        return;
    }
    auto started = start_one_shot<std::optional<Result<CheckReport>>>(
        environment_.start_thread, "vorn-update-check", wake_,
        [backend = environment_.backend, os_info_source = environment_.os_info_source,
         status_source = environment_.status_source]() -> Result<CheckReport> {
            // A failed start_update returns its error and nothing is read; the worker's Result
            // becomes the optional's value.
            VORN_TRY_OK(backend->start_update());
            // What the update left, read as the page reads it when it opens: one time limit at most.
            const ReadingScope reading;
            CheckReport report;
            report.os_info = os_info_source();
            report.rollback = backend->rollback_status();
            report.service = status_source(report.rollback);
            report.stopped = reading.stopped();
            return report;
        });
    if (!started) {
        VORN_WARN(log_tag, "the update check worker could not start: {}", started.error());
        set_status("Updates could not be checked: worker could not start", true);
        (void)operations::answer_operation(status_, op, std::unexpected("update check worker could not start"));
        return;
    }
    check_slot_ = std::move(*started);
    structure_dirty_ = true;
}

void UpdatesModel::handle_restart()
{
    if (!page_doc::take_doc_flag(document_, restart_key)) {
        return;
    }
    const UpdateOperation op{UpdateOperation::Restart{}};
    if (restart_attempted_) {
        // One attempt per page; the operation still gets its answer, so that nothing waits for it.
        set_status("A restart was already attempted from this page; restart from the system menu", true);
        (void)operations::answer_operation(
            status_, op, std::unexpected("a restart was already attempted; restart from the system menu"));
        return;
    }
    // Set before the command runs, so even a failed restart blocks another attempt from this page.
    restart_attempted_ = true;
    structure_dirty_ = true;
    post_action(op, [](UpdateBackend&, RebootControl& reboot) -> Apply {
        auto restarted = reboot.restart();
        return [restarted = std::move(restarted)](UpdatesModel& model) {
            const UpdateOperation op{UpdateOperation::Restart{}};
            if (restarted) {
                (void)operations::answer_operation(model.status_, op, "restart command accepted by the system");
                return;
            }
            VORN_WARN("reboot", "restart & update failed: {}", restarted.error());
            model.fail_with(op, failure_sentence("Restarting into the staged update failed", restarted.error()));
        };
    });
}

void UpdatesModel::handle_set_automatic()
{
    const auto wanted = page_doc::doc_bool(document_, auto_key);
    if (!wanted) {
        return;
    }
    const bool v = *wanted;
    const UpdateOperation op{UpdateOperation::SetAutomatic{.enabled = v}};
    not_saved_.reset();  // what was said about the last change goes with the next one
    // Compared with applied_prefs_, the value last handed to the system, rather than prefs_.
    if (v == applied_prefs_.auto_update) {
        (void)operations::answer_operation(status_, op, "automatic-update timer was already selected");
        return;
    }
    // Marked applied before the command runs, so the same value seen on later passes is not posted
    // again.
    applied_prefs_.auto_update = v;
    post_action(op, [v](UpdateBackend& backend, RebootControl&) -> Apply {
        auto changed = backend.set_automatic_updates(v);
        // The timer is read back in the worker whether or not the change succeeded.
        const auto timer = backend.automatic_updates_enabled();
        return [v, changed = std::move(changed), timer](UpdatesModel& model) {
            const UpdateOperation op{UpdateOperation::SetAutomatic{.enabled = v}};
            model.timer_state_ = timer;
            if (!changed) {
                VORN_WARN("set_update_timer", "automatic updates could not be changed: {}", changed.error());
                // On failure the switch takes the timer's real state, or the stored preference
                // when the timer cannot be read.
                const bool actual = timer.value_or(model.prefs_.auto_update);
                model.prefs_.auto_update = actual;
                model.applied_prefs_.auto_update = actual;
                model.document_.put_bool(auto_key, actual);
                model.fail_with(op, failure_sentence("Automatic updates could not be changed", changed.error()));
                return;
            }
            const bool actual = timer.value_or(v);
            model.prefs_.auto_update = actual;
            // What the system now runs is what the page has applied, so asking for the same change again is tried
            // again rather than taken as already done.
            model.applied_prefs_.auto_update = actual;
            if (actual != v) {
                model.set_status(fmt::format("Automatic updates are still {}. The system did not accept the change.",
                                             on_off(actual)),
                                 true);
            } else {
                model.clear_status();
            }
            // prefs_ now holds the new value, so the save carries it; the operation is answered
            // when that save ends.
            model.save_prefs(op, actual != v ? operations::OperationOutcome(std::unexpected(
                                                   "the system did not accept the automatic-update timer change"))
                                             : operations::OperationOutcome("automatic-update timer changed"));
        };
    });
}

void UpdatesModel::handle_set_schedule()
{
    const auto wanted = page_doc::doc_text(document_, schedule_key);
    if (!wanted) {
        return;
    }
    const UpdateOperation op{UpdateOperation::SetSchedule{.schedule = *wanted}};
    // Without a known schedule the control is unavailable and the request is refused.
    if (!schedule_) {
        (void)operations::answer_operation(status_, op,
                                           std::unexpected("the download schedule is not available on this machine"));
        return;
    }
    if (*wanted == *schedule_) {
        (void)operations::answer_operation(status_, op, "update schedule was already selected");
        return;
    }
    // The label check comes after the equality test, so re-selecting the current value is accepted
    // as it stands.
    if (!is_schedule_label(*wanted)) {
        (void)operations::answer_operation(status_, op, std::unexpected("unsupported update schedule"));
        return;
    }
    post_action(op, [label = *wanted](UpdateBackend& backend, RebootControl&) -> Apply {
        auto changed = backend.set_update_schedule(label);
        // Read back either way: a change that timed out may still have been applied.
        std::string now = backend.update_schedule();
        return [label, changed = std::move(changed), now = std::move(now)](UpdatesModel& model) {
            const UpdateOperation op{UpdateOperation::SetSchedule{.schedule = label}};
            // The document shows the value read back, whether or not the change succeeded.
            model.schedule_ = now;
            model.document_.put_str(schedule_key, now);
            if (!changed) {
                VORN_WARN(log_tag, "the download schedule could not be changed: {}", changed.error());
                model.fail_with(op, failure_sentence("Download schedule could not be changed", changed.error()));
                return;
            }
            model.clear_status();
            (void)operations::answer_operation(model.status_, op, "update schedule changed");
        };
    });
}

void UpdatesModel::handle_set_metered()
{
    const auto wanted = page_doc::doc_bool(document_, metered_key);
    if (!wanted) {
        return;
    }
    const bool v = *wanted;
    const UpdateOperation op{UpdateOperation::SetMetered{.allowed = v}};
    if (!metered_allowed_) {
        (void)operations::answer_operation(
            status_, op, std::unexpected("the metered-network policy is not available on this machine"));
        return;
    }
    if (v == *metered_allowed_) {
        (void)operations::answer_operation(status_, op, "metered-network policy was already selected");
        return;
    }
    post_action(op, [v](UpdateBackend& backend, RebootControl&) -> Apply {
        auto changed = backend.set_metered_updates(v);
        // Read back either way, as with the schedule.
        const bool now = backend.metered_updates_allowed();
        return [v, changed = std::move(changed), now](UpdatesModel& model) {
            const UpdateOperation op{UpdateOperation::SetMetered{.allowed = v}};
            model.metered_allowed_ = now;
            model.document_.put_bool(metered_key, now);
            if (!changed) {
                VORN_WARN(log_tag, "the metered-network policy could not be changed: {}", changed.error());
                model.fail_with(op, failure_sentence("Metered-network policy could not be changed", changed.error()));
                return;
            }
            model.clear_status();
            (void)operations::answer_operation(model.status_, op, "metered-network policy changed");
        };
    });
}

void UpdatesModel::handle_rollback()
{
    // Opening the review only shows the details; the rollback itself needs the separate confirm
    // flag.
    if (page_doc::take_doc_flag(document_, rollback_key)) {
        review_open_ = true;
        clear_status();
        structure_dirty_ = true;
        (void)operations::answer_operation(status_, UpdateOperation{UpdateOperation::ReviewRollback{}},
                                           "rollback details opened");
    }
    if (!page_doc::take_doc_flag(document_, rollback_confirm_key)) {
        return;
    }
    post_action(UpdateOperation{UpdateOperation::Rollback{}}, [](UpdateBackend& backend, RebootControl&) -> Apply {
        auto rolled_back = backend.rollback();
        std::optional<RollbackStatus> now;
        // The status is read again only after a successful rollback; otherwise now stays empty and
        // is not used.
        if (rolled_back) {
            now = backend.rollback_status();
        }
        return [rolled_back = std::move(rolled_back), now = std::move(now)](UpdatesModel& model) {
            const UpdateOperation op{UpdateOperation::Rollback{}};
            if (!rolled_back) {
                VORN_WARN("rollback", "rollback failed: {}", rolled_back.error());
                model.fail_with(op, failure_sentence("Rolling back failed", rolled_back.error()));
                return;
            }
            model.review_open_ = false;
            model.set_status(
                "Done. The previous image is what this machine will boot next. Restart when you are "
                "ready \u2014 nothing has been removed, so this is reversible.",
                false);
            // now holds a value here because rolled_back succeeded.
            model.rollback_image_ = *now;
            (void)operations::answer_operation(model.status_, op, "previous system image selected for next boot");
        };
    });
}

void UpdatesModel::post_action(const UpdateOperation& operation,
                               std::function<Apply(UpdateBackend&, RebootControl&)> work)
{
    // Pushed before hand_over, because a command that cannot start answers at once, and
    // take_change_answers pops one entry for each answer.
    changes_in_flight_.push_back(operation);
    changes_.hand_over([backend = environment_.backend, reboot = environment_.reboot,
                        work = std::move(work)] { return work(*backend, *reboot); },
                       [operation](std::string_view why) -> Apply {
                           // Comparing with no_worker_thread_text tells a worker that never
                           // started from one that stopped.
                           const bool not_started = why == page_workers::no_worker_thread_text;
                           VORN_WARN(log_tag, "the update change was not made: {}", why);
                           return [operation, not_started](UpdatesModel& model) {
                               model.set_status(not_started ? "The change could not be made: worker could not start"
                                                            : "The change could not be made: worker stopped",
                                                true);
                               (void)operations::answer_operation(
                                   model.status_, operation,
                                   std::unexpected(not_started ? "update change worker could not start"
                                                               : "update change worker stopped"));
                           };
                       },
                       "the update change " + operations::operation_key(operation));
    structure_dirty_ = true;
    // A command no worker could start for has answered at once: said in this pass.
    take_change_answers();
}

// ---- Firmware --------------------------------------------------------------------------------------------------------

void UpdatesModel::start_firmware_refresh()
{
    if (!page_doc::take_doc_flag(document_, firmware_refresh_key)) {
        return;
    }
    const UpdateOperation op{UpdateOperation::RefreshFirmware{}};
    // Refused while any firmware work runs, the first load included.
    if (firmware_busy()) {
        (void)operations::answer_operation(status_, op, std::unexpected("firmware work is already in progress"));
        return;
    }
    auto started = start_one_shot<RefreshAnswer>(
        environment_.start_thread, "vorn-firmware-refresh", wake_, [backend = environment_.backend] {
            auto lists = backend->refresh_firmware();
            // A failed refresh still reads the lists, so the page keeps showing what fwupd lists
            // now.
            if (lists) {
                return RefreshAnswer{
                    .refreshed = {},
                    .lists = FirmwareRead{.updates = std::move(lists->updates), .history = std::move(lists->history)}};
            }
            return RefreshAnswer{.refreshed = std::unexpected(std::move(lists.error())),
                                 .lists = FirmwareRead{.updates = firmware::get_firmware_updates(),
                                                       .history = firmware::get_firmware_history()}};
        });
    if (!started) {
        VORN_WARN(log_tag, "the firmware refresh worker could not start: {}", started.error());
        set_status("Firmware metadata could not be refreshed: worker could not start", true);
        (void)operations::answer_operation(status_, op, std::unexpected("firmware refresh worker could not start"));
        return;
    }
    refresh_slot_ = std::move(*started);
    structure_dirty_ = true;
}

void UpdatesModel::install_firmware()
{
    if (!page_doc::take_doc_flag(document_, firmware_install_key)) {
        return;
    }
    const UpdateOperation op{UpdateOperation::InstallFirmware{}};
    if (firmware_busy()) {
        set_status("Firmware work is already in progress", true);
        (void)operations::answer_operation(status_, op, std::unexpected("firmware work is already in progress"));
        return;
    }
    structure_dirty_ = true;
    // Installing needs the list of upgrades; an unreadable list fails the operation with its
    // reason.
    if (!firmware_updates_) {
        fail_with(op, failure_sentence("Firmware upgrades could not be installed", firmware_updates_.error()));
        return;
    }
    auto events = firmware::start_firmware_install(*firmware_updates_, [wake = wake_] { wake.wake(); });
    if (!events) {
        // One started meanwhile by another program (the page did not know of it when it opened) is followed.
        if (auto running = firmware::follow_running_firmware_install([wake = wake_] { wake.wake(); })) {
            follow_install(std::move(*running));
        }
        fail_with(op, failure_sentence("Firmware upgrades could not be installed", events.error()));
        return;
    }
    // own_install_ marks an installation this page started; if the page closes, it is answered as
    // going on.
    install_events_.emplace(std::move(*events));
    own_install_ = true;
    install_progress_ = {
        FirmwareInstallProgress::Progress{.text = "Preparing firmware transaction\u2026", .percent = 0}};
    clear_status();
}

void UpdatesModel::follow_install(firmware::InstallEvents events)
{
    install_events_.emplace(std::move(events));
    // A followed installation is not this page's own, so closing the page leaves it unanswered.
    own_install_ = false;
    install_progress_ = {FirmwareInstallProgress::Progress{.text = std::string(following_text), .percent = 0}};
    structure_dirty_ = true;
}

void UpdatesModel::start_firmware_reread()
{
    auto started = start_one_shot<FirmwareRead>(environment_.start_thread, "vorn-firmware-refresh", wake_, [] {
        return FirmwareRead{.updates = firmware::get_firmware_updates(), .history = firmware::get_firmware_history()};
    });
    // A worker that cannot start leaves the old lists in place and is only logged.
    if (!started) {
        VORN_WARN(log_tag, "the firmware lists could not be read again: {}", started.error());
        return;
    }
    reread_slot_ = std::move(*started);
}

// ---- Status and outcomes ---------------------------------------------------------------------------------------------

void UpdatesModel::set_status(std::string text, bool failure)
{
    status_line_ = std::move(text);
    status_failed_ = failure;
    structure_dirty_ = true;
}

void UpdatesModel::fail_with(const UpdateOperation& operation, std::string sentence)
{
    // The same sentence is shown and sent as the operation's error.
    set_status(sentence, true);
    (void)operations::answer_operation(status_, operation, std::unexpected(std::move(sentence)));
}

void UpdatesModel::clear_status()
{
    // The page is marked dirty only when a line was showing.
    if (status_line_) {
        structure_dirty_ = true;
    }
    status_line_.reset();
    status_failed_ = false;
}

void UpdatesModel::save_prefs(UpdateOperation operation, operations::OperationOutcome outcome)
{
    // The answer waits in save_answers_ until receive_saves sees the save end.
    save_answers_.push_back({std::move(operation), std::move(outcome)});
    structure_dirty_ = true;
    // NOLINTNEXTLINE(bugprone-unchecked-optional-access): the load, which ends before anything is saved, sets it
    saves_->want(prefs_);
}

void UpdatesModel::receive_saves()
{
    if (!saves_) {
        return;
    }
    const auto ended = saves_->poll();
    // A successful save while another is still pending waits, because the pending one carries
    // later changes; a failed save is handled at once.
    if (!ended || (*ended && saves_->pending())) {
        return;  // the operations wait for the save that carries their change
    }
    structure_dirty_ = true;
    std::vector<SaveAnswer> answers = std::exchange(save_answers_, {});
    // On success each operation gets the outcome stored with it.
    if (*ended) {
        for (const auto& answer : answers) {
            (void)operations::answer_operation(status_, answer.operation, answer.outcome);
        }
        return;
    }
    VORN_WARN("update_prefs_save", "failed to persist update prefs: {}", ended->error().error);
    const std::string sentence = prefs::change_not_saved_text(ended->error().error);
    // What the settings file holds after the failed save.
    const bool in_force = saves_->in_force().auto_update;
    for (const auto& answer : answers) {
        if (!std::holds_alternative<UpdateOperation::SetAutomatic>(answer.operation.value)) {
            // The check itself finished: only the time it was made is not kept.
            (void)operations::answer_operation(status_, answer.operation, answer.outcome);
            continue;
        }
        // The change is not in force: the timer, the switch and the flag go back, and the page says why beside it.
        if (prefs_.auto_update != in_force) {
            const auto started =
                environment_.start_thread("vorn-update-change", [backend = environment_.backend, in_force] {
                    if (auto put_back = backend->set_automatic_updates(in_force); !put_back) {
                        VORN_WARN("set_update_timer", "automatic updates could not be put back: {}", put_back.error());
                    }
                });
            if (!started) {
                VORN_WARN("set_update_timer", "automatic updates could not be put back: {}", started.error());
            }
            timer_state_ = in_force;
        }
        prefs_.auto_update = in_force;
        applied_prefs_.auto_update = in_force;
        document_.put_bool(auto_key, in_force);
        // not_saved_ puts the sentence beside the switch; handle_set_automatic clears it on the
        // next change.
        not_saved_ = page_workers::NotSaved{.key = std::string(auto_key), .sentence = sentence};
        (void)operations::answer_operation(status_, answer.operation, std::unexpected(sentence));
    }
}

}  // namespace settings::panes::updates
