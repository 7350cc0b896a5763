/*
 * Holds the Printers page's state: the queues, jobs, supply levels, scanners and printers found by
 * a search. Worker threads fill this state, and sync() takes in what has arrived on the UI thread.
 * Each sync first takes one operation from automation, then the document's presses, then the
 * workers' results, then the watch notices, and it hands queued changes to the change worker last.
 * A status read fetches queues and jobs. Supplies and scanners follow it as separate detail reads,
 * and any asks made while a read runs fold into one follow-up read. The watch threads only set
 * flags in the shared Notices and wake the loop. structure_dirty_ tells the page to rebuild.
 */
#include "panes/printers/printers_model.hpp"

#include "cmd_runner/cmd_runner.hpp"
#include "text_utf8/text_utf8.hpp"
#include "vorn_log/log.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <exception>
#include <mutex>
#include <utility>
#include "vorn_visit/overloaded.hpp"

namespace settings::panes::printers {

namespace {

constexpr std::string_view log_tag = "printers";

using vorn_visit::Overloaded;

using page_workers::guarded;
using page_workers::start_one_shot;
using page_workers::try_receive;

// What a printer operation is answered with: the completion sentence, or the failure the page shows.
operations::OperationOutcome printer_operation_outcome(const Outcome& outcome)
{
    // A failure keeps its own text. Every success gives the same completed_message, so an
    // operation's answer does not say which change it was.
    if (!outcome) {
        return std::unexpected(outcome.error());
    }
    return std::string(PrintersModel::completed_message);
}

PrinterStatusSnapshot read_status(PrintingBackend& backend)
{
    // The two lists are read one after the other, each on its own. A failed queue read still
    // yields the jobs, and handle_snapshot keeps the last good copy of whichever list failed.
    return PrinterStatusSnapshot{
        .queues = guarded([&] { return backend.queues(); }),
        .jobs = guarded([&] { return backend.jobs(); }),
    };
}

// "Printers: {}" and the like: a list that could not be read, with the read's error.
std::string list_problem(std::string_view list, std::string_view error)
{
    return fmt::format("{}: {}", list, cmd_runner::error_line(error));
}

}  // namespace

// ---- Control ids ---------------------------------------------------------------------------------------------------

std::string sanitize_printer_id(std::string_view text)
{
    // Each code point adds exactly one character. ASCII letters are lowered, ASCII digits are
    // kept, and every other code point becomes '_'. Example: "HP LaserJet-4" gives
    // "hp_laserjet_4". Different names can give the same result ("A b" and "a-b" both give "a_b");
    // ControlIds::assign tells them apart.
    std::string id;
    for (std::size_t i = 0; i < text.size();) {
        const auto [code_point, length] = text_utf8::decode(text, i, text_utf8::Invalid::replace);
        if (code_point >= 'A' && code_point <= 'Z') {
            id += static_cast<char>(code_point - 'A' + 'a');
        } else if ((code_point >= 'a' && code_point <= 'z') || (code_point >= '0' && code_point <= '9')) {
            id += static_cast<char>(code_point);
        } else {
            id += '_';
        }
        // length is the byte length of the decoded sequence. A character of several bytes
        // therefore gives one '_', not one per byte.
        i += length;
    }
    return id;
}

std::string printer_action_id(std::string_view verb, std::string_view queue_id)
{
    // Example: verb "default" and id "office" give "settings.printers.default.office".
    // take_presses looks up these same strings in the document.
    return fmt::format("settings.printers.{}.{}", verb, queue_id);
}

std::string confirm_remove_id(std::string_view queue_id)
{
    return fmt::format("settings.printers.confirm_remove.{}", queue_id);
}

std::string print_job_action_id(std::string_view verb, std::string_view job_id)
{
    return fmt::format("settings.printers.job.{}.{}", verb, job_id);
}

std::string add_printer_id(std::string_view printer_id) { return fmt::format("settings.printers.add.{}", printer_id); }

const std::string& ControlIds::assign(std::string_view key)
{
    // A key keeps the id it got first, so a control's key stays the same across reads even when
    // other names join the list. Entries are only ever added, so an id stays taken after its item
    // disappears.
    if (const auto it = by_key_.find(key); it != by_key_.end()) {
        return it->second;
    }
    const std::string base = sanitize_printer_id(key);
    std::string id = base;
    // Tries base_2, base_3, and so on until one is free. Example: if keys "a_b_2", "A b" and "a-b"
    // arrive in that order, they get "a_b_2", "a_b" and "a_b_3".
    for (unsigned n = 2; used_.contains(id); ++n) {
        id = fmt::format("{}_{}", base, n);
    }
    used_.insert(id);
    return by_key_.emplace(std::string(key), std::move(id)).first->second;
}

const std::string& ControlIds::find(std::string_view key) const
{
    // An unknown key yields a reference to one empty static string rather than failing. The
    // reference never dangles.
    static const std::string none;
    const auto it = by_key_.find(key);
    return it == by_key_.end() ? none : it->second;
}

// ---- Workers -------------------------------------------------------------------------------------------------------

Outcome perform(PrintingBackend& backend, const PrinterAction& action)
{
    using A = PrinterAction;
    // std::visit needs a handler for every alternative. A new kind of PrinterAction must therefore
    // get its backend call here as well.
    return std::visit(
        Overloaded{
            [&](const A::Add& add) { return backend.add_driverless(add.printer); },
            [&](const A::SetDefault& change) { return backend.set_default(change.queue); },
            [&](const A::SetEnabled& change) { return backend.set_enabled(change.queue, change.enabled); },
            [&](const A::Remove& change) { return backend.remove_queue(change.queue); },
            [&](const A::CancelJob& change) { return backend.cancel_job(change.id); },
            [&](const A::RetryJob& change) { return backend.retry_job(change.id); },
        },
        action.value);
}

// ---- The model -----------------------------------------------------------------------------------------------------

// What the watch told, kept until a sync takes it. The watch's thread writes, the UI thread takes; the watch never
// owns it back, so dropping the model's watch ends it.
struct PrintersModel::Notices {
    explicit Notices(vorn_ui::WakeHandle wake_loop) : wake(std::move(wake_loop)) {}

    std::mutex mutex;
    bool changed = false;
    bool appeared = false;  // the scheduler may have started
    std::optional<std::string> ended;
    vorn_ui::WakeHandle wake;

    // The callback holds its own shared_ptr, so Notices stays alive for as long as the scheduler
    // watch keeps the callback. The flag is set under the lock, and the loop is woken after the
    // lock is released.
    static std::function<void()> tell_appeared(const std::shared_ptr<Notices>& notices)
    {
        return [notices] {
            {
                const std::lock_guard lock(notices->mutex);
                notices->appeared = true;
            }
            notices->wake.wake();
        };
    }

    static PrintingNotices tell(const std::shared_ptr<Notices>& notices)
    {
        // Several notices before one sync collapse into a single flag, so a burst of changes
        // causes one read. A later end replaces the reason of an earlier one.
        return {.changed =
                    [notices] {
                        {
                            const std::lock_guard lock(notices->mutex);
                            notices->changed = true;
                        }
                        notices->wake.wake();
                    },
                .ended =
                    [notices](std::string why) {
                        {
                            const std::lock_guard lock(notices->mutex);
                            notices->ended = std::move(why);
                        }
                        notices->wake.wake();
                    }};
    }
};

// updates_ is decided here from the backend: Followed when it tells of its changes, Polled
// otherwise. poll_instead, scheduler_lost and scheduler_back change it later.
PrintersModel::PrintersModel(Environment environment)
    : environment_(std::move(environment)),
      wake_(vorn_ui::WakeHandle::create()),
      last_refresh_(now()),
      updates_(environment_.backend->tells_of_changes() ? QueueUpdates::Followed : QueueUpdates::Polled),
      notices_(std::make_shared<Notices>(wake_)),
      changes_(environment_.start_thread, "vorn-printer-action", wake_,
               [](const ChangeEnded& ended) -> std::optional<std::string> {
                   // A finished change maps to no text when it succeeded and to its error when it
                   // failed.
                   return ended.outcome ? std::nullopt : std::optional(ended.outcome.error());
               })
{
    start_status_read();
    // Beside the first read, not before it: the lists show as soon as the scheduler has answered.
    if (updates_ == QueueUpdates::Followed) {
        start_change_watch();
    }
}

// The workers keep their channels; their results go nowhere once the model is gone. A change that runs answers its
// operation itself; the operations still waiting can no longer be carried out.
PrintersModel::~PrintersModel()
{
    // Each operation still open is answered with closed_message. Without this, an operation
    // waiting on a read, a search or a queued change would never be answered.
    const Outcome closed = std::unexpected(std::string(closed_message));
    // The change that runs answers its operation itself; those behind it are given up, and answer as they go.
    (void)changes_.close(closed_message);
    // These changes arrived since the last sync and were never handed to the worker. Only the ones
    // that came from an operation carry an answer key.
    for (const Queued& queued : changes_to_start_) {
        if (queued.answer_key) {
            (void)operations::answer_operation(operation_status_, *queued.answer_key,
                                               printer_operation_outcome(closed));
        }
    }
    // The read or search that would answer these can no longer deliver its result, so they are
    // answered here.
    if (refresh_answer_) {
        (void)operations::answer_operation(operation_status_, refresh_answer_->key, printer_operation_outcome(closed));
    }
    if (discovery_answer_) {
        (void)operations::answer_operation(operation_status_, *discovery_answer_, printer_operation_outcome(closed));
    }
}

void PrintersModel::share_operation_requests(operations::OperationRequestCell cell)
{
    operation_requests_ = std::move(cell);
    shares_requests_ = true;
}

void PrintersModel::share_operation_status(operations::OperationStatusCell cell)
{
    operation_status_ = std::move(cell);
}

void PrintersModel::sync(page_doc::Document& document)
{
    // Taking the operation first means the read or search it asks for starts within this sync, and
    // any change it queues is handed over at the end of this same sync.
    take_operation();
    // Presses before results: a press acts on the lists the page showed when it was made.
    take_presses(document);
    // Results come after presses and before notices. A finished change asks for a read, and a
    // notice that arrives in the same sync then finds that read running and only sets read_again_.
    receive_results();
    take_notices();
    // A read without a notice looks at the queues and jobs only: scanners change with no print queue.
    if (const auto due = next_refresh_due(); due && now() >= *due) {
        if (service_missing_ && appear_retries_left_ > 0) {
            --appear_retries_left_;
        }
        start_status_read(false);
    }
    // Changes are handed over last, after every step that can queue one has run.
    start_changes();
}

// The interval counts from the last answered read, because handle_snapshot sets last_refresh_. A
// slow read therefore does not bring the next one closer. While following, notices drive the reads
// instead of a timer.
std::optional<std::chrono::steady_clock::time_point> PrintersModel::next_refresh_due() const
{
    if (status_slot_) {
        return std::nullopt;
    }
    if (service_missing_) {
        // Its start is told: asked again only shortly after it was, while it does not answer yet.
        if (appear_retries_left_ > 0) {
            return last_refresh_ + appear_retry_interval;
        }
        if (scheduler_unwatched_) {
            return last_refresh_ + missing_retry_interval;
        }
        return std::nullopt;
    }
    if (updates_ != QueueUpdates::Polled) {
        return std::nullopt;
    }
    return last_refresh_ + refresh_interval;
}

// The flags are swapped out under the lock and acted on after it is released. A watch thread is
// never held up while a read is being started.
void PrintersModel::take_notices()
{
    bool changed = false;
    bool appeared = false;
    std::optional<std::string> ended;
    {
        const std::lock_guard lock(notices_->mutex);
        changed = std::exchange(notices_->changed, false);
        appeared = std::exchange(notices_->appeared, false);
        ended = std::exchange(notices_->ended, std::nullopt);
    }
    // An appearance counts only while a scheduler watch is held; one that arrives after
    // scheduler_back dropped the watch is ignored. It grants appear_retries quick retries on the
    // appear_retry_interval.
    if (appeared && scheduler_watch_) {
        appear_retries_left_ = appear_retries;
        request_read();
    }
    // Change notices matter only while following. A late notice after the switch to polling is
    // dropped, and the timer covers it.
    if (updates_ != QueueUpdates::Followed) {
        return;
    }
    // An end outweighs a change in the same sync. The page polls from then on, until
    // scheduler_back turns following on again after the scheduler has been lost and found.
    if (ended) {
        poll_instead(*ended);
        request_read(false);  // what changed since the watch stopped was not told
    } else if (changed) {
        request_read(false);
    }
}

// Every way of losing the change watch ends here: a failed setup, a setup worker that could not
// start or gave no result, and the watch's own end. So each of them leads to timed reads.
void PrintersModel::poll_instead(const std::string& why)
{
    VORN_WARN(log_tag, "the Printers page reads the print queues every {} s: {}", refresh_interval.count(), why);
    updates_ = QueueUpdates::Polled;
    watch_.reset();
}

void PrintersModel::start_change_watch()
{
    // There is never more than one watch: none is set up while one is being set up or already
    // held.
    if (watch_slot_ || watch_) {
        return;
    }
    auto started = start_one_shot<Watching>(
        environment_.start_thread, "vorn-printer-watch", wake_,
        [backend = environment_.backend, notices = notices_]() -> Watching {
            auto watch = guarded([&] { return backend->watch_changes(Notices::tell(notices)); });
            if (!watch) {
                return std::unexpected(std::move(watch.error()));
            }
            return std::shared_ptr<PrintingWatch>(std::move(*watch));
        });
    // If the setup worker cannot even start, the page falls back to polling at once.
    if (!started) {
        poll_instead(fmt::format("could not start the watch of the printing system: {}", started.error()));
        return;
    }
    watch_slot_ = std::move(*started);
}

void PrintersModel::handle_change_watch(Watching watching)
{
    watch_slot_.reset();
    if (!watching) {
        poll_instead(watching.error());
        return;
    }
    // A watch that arrives after polling took over, or after the scheduler went away, is not kept.
    // Letting it go out of scope ends it.
    if (updates_ != QueueUpdates::Followed || service_missing_) {
        return;  // the scheduler went away meanwhile: its changes are followed anew once it is back
    }
    watch_ = std::move(*watching);
    // What changed between the first read and the watch's start was not told.
    request_read(false);
}

// Only scheduler_lost calls this. When no worker can start, the case is handled like a backend
// that cannot watch: the scheduler is marked unwatched, so the long timer keeps asking.
void PrintersModel::start_scheduler_watch()
{
    if (scheduler_slot_ || scheduler_watch_) {
        return;
    }
    auto started = start_one_shot<Watching>(
        environment_.start_thread, "vorn-printer-scheduler", wake_,
        [backend = environment_.backend, appeared = Notices::tell_appeared(notices_)]() -> Watching {
            auto watch = guarded([&] { return backend->watch_scheduler(appeared); });
            if (!watch) {
                return std::unexpected(std::move(watch.error()));
            }
            return std::shared_ptr<PrintingWatch>(std::move(*watch));
        });
    if (!started) {
        handle_scheduler_watch(std::unexpected(started.error()));
        return;
    }
    // The flag is cleared here and set again by handle_scheduler_watch if the watch fails. The
    // long timer therefore runs only while nothing watches.
    scheduler_unwatched_ = false;
    scheduler_slot_ = std::move(*started);
}

void PrintersModel::handle_scheduler_watch(Watching watching)
{
    scheduler_slot_.reset();
    if (!watching) {
        VORN_INFO(log_tag, "the print scheduler is asked again every {} min: {}", missing_retry_interval.count(),
                  watching.error());
        scheduler_unwatched_ = true;
        return;
    }
    if (!service_missing_) {
        return;  // it answered meanwhile
    }
    scheduler_watch_ = std::move(*watching);
    // It may have started while the watch was set up.
    request_read();
}

// Only a backend that follows changes is switched to polling; a backend that polled already stays
// that way. While the scheduler is missing, next_refresh_due uses its missing branch, not
// refresh_interval.
void PrintersModel::scheduler_lost()
{
    // Its notices end with it; they are followed anew once it is back.
    watch_.reset();
    if (environment_.backend->tells_of_changes()) {
        updates_ = QueueUpdates::Polled;
    }
    start_scheduler_watch();
}

// Clearing appear_retries_left_ stops the quick retries. Following starts again only for a backend
// that tells of changes and only when no watch is held. This also undoes an earlier poll_instead.
void PrintersModel::scheduler_back()
{
    scheduler_watch_.reset();
    scheduler_unwatched_ = false;
    appear_retries_left_ = 0;
    if (environment_.backend->tells_of_changes() && !watch_) {
        updates_ = QueueUpdates::Followed;
        start_change_watch();
    }
}

// Reading the flag also clears it, so each rebuild request is seen once.
bool PrintersModel::take_structure_dirty() { return std::exchange(structure_dirty_, false); }

// At most one operation is taken per sync.
void PrintersModel::take_operation()
{
    auto operation = operations::take_operation_request<actions::PrinterOperation>(operation_requests_);
    if (!operation) {
        return;
    }
    std::string key = operations::operation_key(*operation);
    using Op = actions::PrinterOperation;
    using A = PrinterAction;
    std::visit(Overloaded{
                   [&](const Op::Refresh&) {
                       // The read that starts now, or the one after the read that runs already.
                       refresh_answer_ = RefreshAnswer{.key = key, .read = reads_started_ + 1};
                       // Example: a read runs with reads_started_ at 3, so read is 4. That read's
                       // snapshot sees 4 > 3 and does not answer. request_read sets read_again_,
                       // the follow-up read raises reads_started_ to 4, and its snapshot answers.
                       request_read();
                   },
                   [&](const Op::Discover&) {
                       // A search that runs already answers it.
                       discovery_answer_ = key;
                       start_discovery();
                   },
                   [&](const Op::SetDefault& op) { enqueue({A::SetDefault{op.name}}, key); },
                   [&](const Op::SetEnabled& op) { enqueue({A::SetEnabled{op.name, op.enabled}}, key); },
                   [&](const Op::Remove& op) {
                       // A remove from automation for the queue awaiting confirmation closes that
                       // confirmation, the same way the confirm press does.
                       if (pending_remove_ == op.name) {
                           pending_remove_.reset();
                           structure_dirty_ = true;
                       }
                       enqueue({A::Remove{op.name}}, key);
                   },
                   [&](const Op::CancelJob& op) { enqueue({A::CancelJob{op.id}}, key); },
                   [&](const Op::RetryJob& op) { enqueue({A::RetryJob{op.id}}, key); },
               },
               operation->value);
}

// Presses are matched against the lists as last shown, through each item's control id.
void PrintersModel::take_presses(page_doc::Document& document)
{
    using A = PrinterAction;
    const auto pressed = [&](const std::string& key) { return page_doc::take_doc_flag(document, key); };
    if (pressed(std::string(refresh_key))) {
        request_read();
    }
    if (pressed(std::string(discover_key))) {
        start_discovery();  // a press while a search runs is ignored
    }
    for (const auto& printer : discovered_) {
        if (pressed(add_printer_id(printer_ids_.find(printer.id)))) {
            enqueue({A::Add{printer}});
        }
    }
    for (const auto& queue : queues_) {
        const std::string& id = queue_ids_.find(queue.name);
        if (pressed(printer_action_id("default", id))) {
            enqueue({A::SetDefault{queue.name}});
        }
        if (pressed(printer_action_id("enabled", id))) {
            // The button said "Resume" for a paused queue and "Pause" for any other.
            enqueue({A::SetEnabled{queue.name, queue.state == QueueState::Paused}});
        }
        // The remove button only asks for confirmation. pending_remove_ names the queue, and the
        // rebuild shows its confirm button. A remove press on another queue moves the confirmation
        // there.
        if (pressed(printer_action_id("remove", id))) {
            pending_remove_ = queue.name;
            structure_dirty_ = true;
        }
        // Confirming clears any pending confirmation and then queues this queue's removal.
        if (pressed(confirm_remove_id(id))) {
            pending_remove_.reset();
            structure_dirty_ = true;
            enqueue({A::Remove{queue.name}});
        }
    }
    for (const auto& job : jobs_) {
        const std::string& id = job_ids_.find(job.id);
        if (pressed(print_job_action_id("cancel", id))) {
            enqueue({A::CancelJob{job.id}});
        }
        if (pressed(print_job_action_id("retry", id))) {
            enqueue({A::RetryJob{job.id}});
        }
    }
    // A press still set names something that is no longer listed; it must not act when a namesake appears later.
    for (const auto& key : document.keys()) {
        // Only keys under press_prefix that still read true are written back to false.
        if (key.starts_with(press_prefix) && page_doc::doc_bool(document, key) == true) {
            VORN_INFO(log_tag, "press for an item that is no longer listed cleared: {}", key);
            document.put_bool(key, false);
        }
    }
}

void PrintersModel::receive_results()
{
    // changes_in_flight_ mirrors what was handed over, and enqueue's duplicate check reads it.
    // Each ended change shows its outcome and asks for a fresh read.
    for (ChangeEnded& ended : changes_.take()) {
        if (!changes_in_flight_.empty()) {
            changes_in_flight_.pop_front();  // the changes end in the order they were handed over
        }
        finish(ended.outcome);
    }
    // The lambda gives the result used when the worker ended without one. In that case both lists
    // fail with the same text.
    if (auto snapshot = try_receive(status_slot_, [] {
            const std::string ended = "the status read ended without a result";
            return PrinterStatusSnapshot{std::unexpected(ended), std::unexpected(ended)};
        })) {
        handle_snapshot(std::move(*snapshot));
    }
    if (auto watching = try_receive(watch_slot_, [] {
            return Watching(std::unexpected(std::string("the watch of the printing system ended without a result")));
        })) {
        handle_change_watch(std::move(*watching));
    }
    if (auto watching = try_receive(scheduler_slot_, [] {
            return Watching(std::unexpected(std::string("the watch of the scheduler ended without a result")));
        })) {
        handle_scheduler_watch(std::move(*watching));
    }
    if (auto live = try_receive(supplies_slot_, [] {
            return Listed<PrintQueue>(std::unexpected(std::string("the supplies read ended without a result")));
        })) {
        handle_supplies(std::move(*live));
    }
    if (auto found = try_receive(scanners_slot_, [] {
            return Listed<ScannerEntry>(std::unexpected(std::string("the look for scanners ended without a result")));
        })) {
        handle_scanners(std::move(*found));
    }
    if (auto found = try_receive(discovery_slot_, [] {
            return Listed<DriverlessPrinter>(std::unexpected(std::string("the search ended without a result")));
        })) {
        handle_discovery(std::move(*found));
    }
}

void PrintersModel::handle_snapshot(PrinterStatusSnapshot snapshot)
{
    status_slot_.reset();
    last_refresh_ = now();
    read_once_ = true;
    // A scheduler that cannot be reached is a failed read like any other (its error says so); the page then waits
    // for it to start instead of asking on a timer.
    const bool was_missing = service_missing_;
    // Only a queue read that failed with an error the printing layer counts as unreachable marks
    // the scheduler missing. A failed jobs read alone never does. Example: queues unreachable but
    // jobs read means missing, yet jobs_ is still updated.
    service_missing_ = !snapshot.queues && system_ops::printing::scheduler_unreachable(snapshot.queues.error());
    // This is logged once, on the switch from reachable to missing, and not on every retry.
    if (service_missing_ && !was_missing) {
        VORN_WARN(log_tag, "the print scheduler cannot be reached: {}", snapshot.queues.error());
    }
    // A list that could not be read keeps what was read last.
    std::vector<std::string> problems;
    if (snapshot.queues) {
        queues_ = std::move(*snapshot.queues);
        queues_known_ = true;
        for (const auto& queue : queues_) {
            // Every listed name gets its control id before the page builds controls from queues_.
            queue_ids_.assign(queue.name);
        }
    } else {
        problems.push_back(list_problem("Printers", snapshot.queues.error()));
    }
    if (snapshot.jobs) {
        jobs_ = std::move(*snapshot.jobs);
        jobs_known_ = true;
        for (const auto& job : jobs_) {
            job_ids_.assign(job.id);
        }
    } else {
        problems.push_back(list_problem("Jobs", snapshot.jobs.error()));
    }
    // Supply levels from the last slow read are laid over the fresh queues, so a quick read keeps
    // the levels the printers reported.
    apply_supplies();
    std::optional<std::string> problem;
    if (!problems.empty()) {
        // Example: both lists failed, giving "Printers: e1 · Jobs: e2".
        problem = fmt::format("{}", fmt::join(problems, " · "));
    }
    // The assignment also runs when nothing failed, so a good read clears an earlier problem.
    status_read_problem_ = problem;
    show_read_problems();
    structure_dirty_ = true;
    if (service_missing_ && !was_missing) {
        scheduler_lost();
    } else if (!service_missing_ && was_missing) {
        scheduler_back();
    }

    if (refresh_answer_ && refresh_answer_->read <= reads_started_) {
        (void)operations::answer_operation(
            operation_status_, refresh_answer_->key,
            printer_operation_outcome(problem ? Outcome(std::unexpected(*problem)) : Outcome{}));
        refresh_answer_.reset();
    }
    // The slow reads follow the lists they complete, on their own.
    if (std::exchange(details_wanted_, false)) {
        start_detail_reads();
    }
    // A read asked for while this one ran starts now, once. It reads details if any of those asks
    // wanted them.
    if (std::exchange(read_again_, false)) {
        start_status_read(std::exchange(details_again_, false));
    }
}

void PrintersModel::start_detail_reads()
{
    start_supplies_read();
    start_scanners_read();
}

// A second ask while a read runs becomes one more read after it. supplies_read_ is set even when
// the worker cannot start, as it is after a finished read.
void PrintersModel::start_supplies_read()
{
    if (supplies_slot_) {
        supplies_again_ = true;
    } else {
        auto started = start_one_shot<Listed<PrintQueue>>(
            environment_.start_thread, "vorn-printer-supplies", wake_,
            [backend = environment_.backend] { return guarded([&] { return backend->queues_with_supplies(); }); });
        if (started) {
            supplies_slot_ = std::move(*started);
        } else {
            VORN_WARN(log_tag, "could not start the read of the printers' supplies: {}", started.error());
            supplies_read_ = true;
        }
    }
}

void PrintersModel::start_scanners_read()
{
    if (scanners_slot_) {
        scanners_again_ = true;
    } else {
        auto started = start_one_shot<Listed<ScannerEntry>>(
            environment_.start_thread, "vorn-printer-scanners", wake_,
            [backend = environment_.backend] { return guarded([&] { return backend->scanners(); }); });
        if (started) {
            scanners_slot_ = std::move(*started);
        } else {
            // Unlike a supplies read, a scanner read that cannot start shows its reason in the
            // status line, through the same path as a failed look.
            handle_scanners(std::unexpected(fmt::format("could not start the look for scanners: {}", started.error())));
        }
    }
}

// A successful read rebuilds supplies_ from scratch, so a queue that is no longer reported loses
// its entry. A failed read keeps the old map.
void PrintersModel::handle_supplies(Listed<PrintQueue> live)
{
    supplies_slot_.reset();
    supplies_read_ = true;
    if (live) {
        supplies_.clear();
        for (auto& queue : *live) {
            // If a name appears twice in the list, the later entry wins.
            supplies_.insert_or_assign(queue.name, std::pair(std::move(queue.supplies), queue.live_details));
        }
        apply_supplies();
    } else {
        // The queues keep what the scheduler knows of their supplies; the list itself is the status read's.
        VORN_WARN(log_tag, "the printers' supply levels were not read: {}", live.error());
    }
    structure_dirty_ = true;
    if (std::exchange(supplies_again_, false)) {
        start_supplies_read();
    }
}

// A queue with no entry keeps whatever the status read gave it.
void PrintersModel::apply_supplies()
{
    for (auto& queue : queues_) {
        if (const auto found = supplies_.find(queue.name); found != supplies_.end()) {
            queue.supplies = found->second.first;
            queue.live_details = found->second.second;
        }
    }
}

void PrintersModel::handle_scanners(Listed<ScannerEntry> found)
{
    scanners_slot_.reset();
    scanners_read_ = true;
    // A failed look keeps the last list, and says what was wrong.
    if (found) {
        scanners_ = std::move(*found);
        scanners_known_ = true;
        scanners_problem_.reset();
    } else {
        scanners_problem_ = list_problem("Scanners", found.error());
    }
    show_read_problems();
    structure_dirty_ = true;
    if (std::exchange(scanners_again_, false)) {
        start_scanners_read();
    }
}

// A failed search keeps the last list found and shows its error. A success clears an earlier error
// from a search or change through say_outcome. printer_ids_ keeps the ids of printers that are no
// longer found.
void PrintersModel::handle_discovery(Listed<DriverlessPrinter> found)
{
    discovery_slot_.reset();
    std::optional<std::string> error;
    if (found) {
        discovered_ = std::move(*found);
        for (const auto& printer : discovered_) {
            printer_ids_.assign(printer.id);
        }
    } else {
        error = cmd_runner::error_line(found.error());
    }
    say_outcome(error);
    structure_dirty_ = true;
    if (discovery_answer_) {
        (void)operations::answer_operation(
            operation_status_, *discovery_answer_,
            printer_operation_outcome(error ? Outcome(std::unexpected(*error)) : Outcome{}));
        discovery_answer_.reset();
    }
}

// The change's outcome takes the status line, and a fresh read follows.
void PrintersModel::finish(const Outcome& outcome)
{
    say_outcome(outcome ? std::nullopt : std::optional<std::string>(outcome.error()));
    structure_dirty_ = true;
    request_read();  // every change is followed by a fresh read
}

// status_from_reads_ is cleared only by an outcome error, so that error stays shown until a new
// read problem or a successful outcome replaces it. Example: a failed change shows "X", and a
// clean read leaves "X"; a read failing with "Jobs: e" then replaces it.
void PrintersModel::show_read_problems()
{
    std::vector<std::string_view> problems;
    for (const auto& problem : {&status_read_problem_, &scanners_problem_}) {
        if (*problem) {
            problems.push_back(**problem);
        }
    }
    if (!problems.empty()) {
        status_from_reads_ = true;
        set_status_text(fmt::format("{}", fmt::join(problems, " · ")));
    } else if (status_from_reads_) {
        set_status_text(std::nullopt);
    }
}

void PrintersModel::say_outcome(std::optional<std::string> error)
{
    // An error from a change or search replaces the read problems in the status line. A success
    // hands the line back to the read problems, or clears it when there are none.
    if (error) {
        status_from_reads_ = false;
        set_status_text(std::move(error));
        return;
    }
    status_from_reads_ = true;
    show_read_problems();
}

void PrintersModel::set_status_text(std::optional<std::string> text)
{
    // The page is marked dirty only on a real change, so a problem repeated word for word does not
    // rebuild it.
    if (status_text_ != text) {
        status_text_ = std::move(text);
        structure_dirty_ = true;
    }
}

// Asks made while a read runs fold into one follow-up read. Their details wishes are or-ed, so a
// single ask for details is enough.
void PrintersModel::request_read(bool with_details)
{
    if (status_slot_) {
        read_again_ = true;
        details_again_ = details_again_ || with_details;
    } else {
        start_status_read(with_details);
    }
}

void PrintersModel::start_status_read(bool with_details)
{
    if (status_slot_) {
        return;
    }
    auto started =
        start_one_shot<PrinterStatusSnapshot>(environment_.start_thread, "vorn-printer-status", wake_,
                                              [backend = environment_.backend] { return read_status(*backend); });
    if (!started) {
        // Said until a read starts and answers.
        std::string text =
            fmt::format("Could not start printer status worker: {}", cmd_runner::error_line(started.error()));
        status_read_problem_ = text;
        show_read_problems();
        if (refresh_answer_) {
            (void)operations::answer_operation(operation_status_, refresh_answer_->key, std::unexpected(text));
            refresh_answer_.reset();
        }
        return;
    }
    status_slot_ = std::move(*started);
    // details_wanted_ is replaced, not or-ed, because it belongs to this read alone. Asks made
    // during the read go to details_again_.
    details_wanted_ = with_details;
    // Only reads that actually started are counted, and refresh answers are compared against this
    // count.
    ++reads_started_;
    structure_dirty_ = true;  // the refresh button says "Refreshing…"
}

void PrintersModel::start_discovery()
{
    if (discovery_slot_) {
        return;
    }
    auto started = start_one_shot<Listed<DriverlessPrinter>>(
        environment_.start_thread, "vorn-printer-discovery", wake_,
        [backend = environment_.backend] { return guarded([&] { return backend->discover_driverless(); }); });
    if (!started) {
        std::string text =
            fmt::format("Could not start printer discovery: {}", cmd_runner::error_line(started.error()));
        // A search that cannot start is treated like a failed one: its error replaces the status
        // text.
        say_outcome(text);
        if (discovery_answer_) {
            (void)operations::answer_operation(operation_status_, *discovery_answer_, std::unexpected(text));
            discovery_answer_.reset();
        }
        return;
    }
    discovery_slot_ = std::move(*started);
    structure_dirty_ = true;  // "Searching…"
}

void PrintersModel::enqueue(PrinterAction action, std::optional<std::string> answer_key)
{
    // Only presses, which carry no answer key, are checked for duplicates, and the whole action is
    // compared. Example: two presses of Cancel on one job before its change ends queue it once. An
    // operation always queues, because each needs its own answer.
    if (!answer_key) {
        // A second press on the same button while its change waits or runs.
        const auto same = [&](const Queued& queued) { return queued.action == action; };
        if (std::ranges::any_of(changes_in_flight_, same) || std::ranges::any_of(changes_to_start_, same)) {
            return;
        }
    }
    changes_to_start_.push_back({.action = std::move(action), .answer_key = std::move(answer_key)});
    structure_dirty_ = true;
}

void PrintersModel::start_changes()
{
    // The queue is swapped out empty first, so it is clear whatever hand_over does with each item.
    for (Queued& queued : std::exchange(changes_to_start_, {})) {
        // The change joins changes_in_flight_ before it is handed over. receive_results removes
        // entries from the front as the changes end.
        changes_in_flight_.push_back(queued);
        // The worker answers the operation it carries out, so that the answer comes even when the page has gone;
        // a change that does not run answers it as it goes.
        const auto answered = [queued, status = operation_status_](Outcome outcome) {
            if (queued.answer_key) {
                (void)operations::answer_operation(status, *queued.answer_key, printer_operation_outcome(outcome));
            }
            return ChangeEnded{.action = queued.action, .outcome = std::move(outcome)};
        };
        changes_.hand_over(
            [answered, backend = environment_.backend, action = queued.action] {
                Outcome outcome = guarded([&] { return perform(*backend, action); });
                if (!outcome) {
                    // The page and the operation say the same error, made safe.
                    outcome = std::unexpected(cmd_runner::error_line(outcome.error()));
                }
                return answered(std::move(outcome));
            },
            [answered](std::string_view why) {
                // closed_message comes from the destructor's close, so only other reasons are
                // logged. Every change still answers its operation.
                if (why != closed_message) {
                    VORN_WARN(log_tag, "could not start the printer change: {}", why);
                }
                return answered(std::unexpected(cmd_runner::error_line(why)));
            },
            "a printer change");
    }
}

}  // namespace settings::panes::printers
