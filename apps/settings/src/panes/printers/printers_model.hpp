#pragma once
// The Printers page without its widgets: the lists it shows, the workers that read them, and the changes the user
// or automation asks for.
//
// The printing system is never reached on the UI thread. One-shot workers do it and hand their result back through a
// channel that sync() looks at without waiting:
//   "vorn-printer-status"     reads the scheduler's queues and jobs (one quick request each); started at once, after
//                             every change and on request, and when the printing system tells of a change;
//   "vorn-printer-watch"      sets up the watch of the printing system's changes (QueueUpdates), beside the first
//                             read so that the lists show as soon as the scheduler has answered; once the watch is in
//                             place the queues and jobs are read again, so that no change made meanwhile is missed.
//                             A backend that tells of no change, or whose notices cannot be followed (no
//                             dbus-monitor, no bus), is read again 3 s after each result instead;
//   "vorn-printer-scheduler"  while the scheduler cannot be reached, sets up the watch of its start (its socket
//                             appearing): the page reads again when it may have started, never on a timer; where
//                             nothing can tell (a scheduler on another machine) it asks again every few minutes. When
//                             the scheduler answers again, its changes are followed anew;
//   "vorn-printer-supplies"   asks each IPP printer for its supply levels (seconds for one that does not answer) and
//   "vorn-printer-scanners"   looks for scanners (up to half a minute): each on its own, after a status read the user
//                             or a change asked for (not after a change notice or a periodic read), so that neither
//                             delays the lists. Until the first of each has ended its values are not known: a queue's
//                             supplies are those the scheduler knows (supplies_read() false), the scanners none
//                             (scanners_read() false);
//   "vorn-printer-discovery"  searches the network for driverless printers, on request;
//   "vorn-printer-action"     makes one change (add, default, pause or resume, remove, cancel, retry): the changes
//                             run on the page's serial executor, one after the other in the order asked, and
//                             answer through the page's inbox.
// A worker that outlives the page drops its result.
//
// What went wrong is the page's status text (status_text(), shown in the card "Printer needs attention"), each error
// as the printing system or tool gave it, made one safe line (cmd_runner::error_line()):
//   - the lists that could not be read: "Printers: {}", "Jobs: {}", "Scanners: {}", joined by " · ", until the next
//     read of each ("Could not start printer status worker: {}" when no read could start);
//   - a search that failed: its error alone ("Could not start printer discovery: {}" when it could not start);
//   - a change that failed: its error alone, also the Failed answer of its operation.
// A change or a search that succeeds takes away what a change or a search said; what the reads found wrong stays (or
// comes back) until a read finds it right. A read without problems takes away only what reads said: a change's
// failure stays until the next change or search, not until the read that follows it milliseconds later. A scheduler
// that cannot be reached is such a read: its lists' problems say so in the backend's words ("Printers: the CUPS
// scheduler is not running (…) · Jobs: …"), and the lists keep what was read last.
//
// Every control of the page is a press: a button writes true at its document key (printer_action_id() and the other
// key builders below, with the ids the model gives each listed queue, job and printer), and sync() consumes it. A
// press acts on the lists the page showed when it was made; a press for something no longer listed is cleared.
//
// Operations from automation (PrinterOperation, handed over through the request cell after the runner checked them
// against the live system) act on what they name, with their own values, and each one ends in exactly one Done or
// Failed under its own key: a change when its action has finished, Refresh with the first status read that started
// after it, Discover with the search's result. Remove from automation needs no second confirmation: the action is
// marked destructive and its caller has confirmed it. Presses of the user never answer an operation. Operations
// still waiting when the page closes fail; a change already running answers its operation from its worker. A Failed
// answer carries the text the page shows for it: the change's or the search's error, the problems of the read.
//
//   PrintersModel model;                                // starts the first status read
//   model.share_operation_requests(app.requests);          // the application's cells, when the page shares them
//   model.share_operation_status(app.status);
//   every frame: model.sync(document); if (model.take_structure_dirty()) rebuild the view from model.queues() ...

#include "panes/printers/printers_backend.hpp"

#include "operations/cells.hpp"

#include "page_doc/page_doc.hpp"
#include "vorn_ui/state.hpp"
#include "page_workers/serial_changes.hpp"
#include "page_workers/one_shot.hpp"
#include "page_workers/page_workers.hpp"

#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace settings::panes::printers {

// ---- Control ids and document keys ------------------------------------------------------------------------------

inline constexpr std::string_view refresh_key = "settings.printers.refresh";
inline constexpr std::string_view discover_key = "settings.printers.discover";
// Every press of the page is a key below this prefix.
inline constexpr std::string_view press_prefix = "settings.printers.";

// Each character of the text mapped: an ASCII letter to its lower case, an ASCII digit to itself, anything else
// (a blank, punctuation, any non-ASCII character, a byte that is not UTF-8) to one "_".
[[nodiscard]] std::string sanitize_printer_id(std::string_view text);
// "settings.printers.{verb}.{queue id}" with the verb "default", "enabled" or "remove".
[[nodiscard]] std::string printer_action_id(std::string_view verb, std::string_view queue_id);
// "settings.printers.confirm_remove.{queue id}".
[[nodiscard]] std::string confirm_remove_id(std::string_view queue_id);
// "settings.printers.job.{verb}.{job id}" with the verb "cancel" or "retry".
[[nodiscard]] std::string print_job_action_id(std::string_view verb, std::string_view job_id);
// "settings.printers.add.{printer id}".
[[nodiscard]] std::string add_printer_id(std::string_view printer_id);

// The control ids of one kind of listed object (queues by name, jobs by id, printers by address). An object's id is
// its sanitized key; when an object seen earlier already has that id (two names that differ only in case or
// punctuation), "_2", "_3", ... is added. Ids never change while the page lives, so a press can never reach
// another object than the one it was made for.
class ControlIds {
public:
    // The id of `key`, given on first sight.
    const std::string& assign(std::string_view key);
    // The id given to `key`, or empty when it has none.
    [[nodiscard]] const std::string& find(std::string_view key) const;

private:
    std::map<std::string, std::string, std::less<>> by_key_;
    std::set<std::string, std::less<>> used_;
};

// ---- Workers ------------------------------------------------------------------------------------------------------

// How the page learns that the queues or jobs changed.
enum class QueueUpdates : std::uint8_t {
    Followed,  // the printing system tells of each change: read again then
    Polled,  // a backend that tells of no change, or whose notices could not start or stopped (said in the log): read
    // again 3 s after each result
};

// Starts `work` on a detached thread named `name` (page_workers/one_shot.hpp).
using page_workers::start_detached_thread;
using page_workers::StartThread;

// One pass of the status worker.
struct PrinterStatusSnapshot {
    Listed<PrintQueue> queues;
    Listed<PrintJob> jobs;
};

// One change of the printing system.
struct PrinterAction {
    struct Add {
        DriverlessPrinter printer;
        friend bool operator==(const Add&, const Add&) = default;
    };
    struct SetDefault {
        std::string queue;
        friend bool operator==(const SetDefault&, const SetDefault&) = default;
    };
    struct SetEnabled {
        std::string queue;
        bool enabled = false;
        friend bool operator==(const SetEnabled&, const SetEnabled&) = default;
    };
    struct Remove {
        std::string queue;
        friend bool operator==(const Remove&, const Remove&) = default;
    };
    struct CancelJob {
        std::string id;
        friend bool operator==(const CancelJob&, const CancelJob&) = default;
    };
    struct RetryJob {
        std::string id;
        friend bool operator==(const RetryJob&, const RetryJob&) = default;
    };
    std::variant<Add, SetDefault, SetEnabled, Remove, CancelJob, RetryJob> value;

    friend bool operator==(const PrinterAction&, const PrinterAction&) = default;
};

// Makes the change through the backend.
[[nodiscard]] Outcome perform(PrintingBackend& backend, const PrinterAction& action);

// ---- The model ----------------------------------------------------------------------------------------------------

class PrintersModel {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    // How soon a backend that tells of no change is read again.
    static constexpr std::chrono::seconds refresh_interval{3};
    // How soon a scheduler that cannot be reached, and whose start nothing can tell, is asked again.
    static constexpr std::chrono::minutes missing_retry_interval{2};
    // After its socket appeared, a scheduler that does not answer yet is asked again this soon, a few times.
    static constexpr std::chrono::seconds appear_retry_interval{1};
    static constexpr int appear_retries = 3;
    // The Done sentence of every printer operation.
    static constexpr std::string_view completed_message = "Printer operation completed.";
    // The Failed sentence of an operation still waiting when the page closes.
    static constexpr std::string_view closed_message = "the Printers page closed before the operation was carried out";

    struct Environment {
        std::shared_ptr<PrintingBackend> backend = std::make_shared<SystemPrintingBackend>();
        StartThread start_thread = start_detached_thread;
        Clock clock = [] { return std::chrono::steady_clock::now(); };
    };

    // Starts the first status read at once.
    PrintersModel() : PrintersModel(Environment{}) {}
    explicit PrintersModel(Environment environment);
    ~PrintersModel();
    PrintersModel(const PrintersModel&) = delete;
    PrintersModel& operator=(const PrintersModel&) = delete;

    // The application's request and status cells, in place of the model's own.
    void share_operation_requests(operations::OperationRequestCell cell);
    void share_operation_status(operations::OperationStatusCell cell);
    // Whether the requests come from the application's cell (the page then keeps its own document).
    [[nodiscard]] bool shares_requests() const { return shares_requests_; }
    [[nodiscard]] const operations::OperationRequestCell& operation_requests() const { return operation_requests_; }
    [[nodiscard]] const operations::OperationStatusCell& operation_status() const { return operation_status_; }

    // One pass on the UI thread; never waits. Takes a printer operation from the request cell, carries out the
    // presses in `document` (and clears presses for what is no longer listed), takes in the workers' results,
    // starts the periodic status read when it is due and the next change when none runs.
    void sync(page_doc::Document& document);

    // When the next status read is due without a change being told: for a backend that tells of no change, and for
    // a scheduler that cannot be reached when nothing tells of its start (or shortly after it was told); none while
    // a read runs (its result wakes the loop).
    [[nodiscard]] std::optional<std::chrono::steady_clock::time_point> next_refresh_due() const;
    [[nodiscard]] QueueUpdates queue_updates() const { return updates_; }

    // ---- What the view shows
    [[nodiscard]] const std::vector<PrintQueue>& queues() const { return queues_; }
    [[nodiscard]] const std::vector<PrintJob>& jobs() const { return jobs_; }
    [[nodiscard]] const std::vector<DriverlessPrinter>& discovered() const { return discovered_; }
    [[nodiscard]] const std::vector<ScannerEntry>& scanners() const { return scanners_; }
    // Whether a look for scanners has ended (until then the scanners are not known, not none).
    [[nodiscard]] bool scanners_read() const { return scanners_read_; }
    // Whether the lists hold what a read found (a list never read, or cleared with a scheduler that went away, is
    // not known: not empty).
    [[nodiscard]] bool queues_known() const { return queues_known_; }
    [[nodiscard]] bool jobs_known() const { return jobs_known_; }
    [[nodiscard]] bool scanners_known() const { return scanners_known_; }
    // Whether the printers have been asked for their supply levels (until then a queue shows what the scheduler
    // knows of them, when it knows any).
    [[nodiscard]] bool supplies_read() const { return supplies_read_; }
    // The queue whose removal waits for confirmation.
    [[nodiscard]] const std::optional<std::string>& pending_remove() const { return pending_remove_; }
    // What needs attention (see the top of this file); none when nothing does.
    [[nodiscard]] const std::optional<std::string>& status_text() const { return status_text_; }
    // Whether the first status read has come in: until then the lists are not known (not empty).
    [[nodiscard]] bool read_once() const { return read_once_; }
    // Whether the last status read found no print scheduler to ask (its lists' problems say so).
    [[nodiscard]] bool service_missing() const { return service_missing_; }
    // Whether the page waits for the scheduler's start to be told (instead of asking again on a timer).
    [[nodiscard]] bool watching_for_scheduler() const { return scheduler_watch_ != nullptr; }
    [[nodiscard]] bool refreshing() const { return status_slot_ != nullptr; }
    [[nodiscard]] bool discovering() const { return discovery_slot_ != nullptr; }
    // Whether a change is being made or waits its turn.
    [[nodiscard]] bool changing() const { return !changes_in_flight_.empty(); }
    // The control ids of listed objects (empty for one not listed).
    [[nodiscard]] const std::string& queue_id(std::string_view name) const { return queue_ids_.find(name); }
    [[nodiscard]] const std::string& job_id(std::string_view id) const { return job_ids_.find(id); }
    [[nodiscard]] const std::string& printer_id(std::string_view address) const { return printer_ids_.find(address); }

    // Whether the view must be rebuilt since the last call (lists, labels or a note changed).
    bool take_structure_dirty();

private:
    // A change handed to the serial executor, until its answer is taken.
    struct Queued {
        PrinterAction action;
        std::optional<std::string> answer_key;  // the operation it carries out
    };
    // A change that ended: what it was and how.
    struct ChangeEnded {
        PrinterAction action;
        Outcome outcome;
    };
    // A watch of the printing system's changes or of the scheduler's start, or why there is none.
    using Watching = std::expected<std::shared_ptr<PrintingWatch>, std::string>;
    struct Notices;

    void take_operation();
    void take_presses(page_doc::Document& document);
    void receive_results();
    void handle_snapshot(PrinterStatusSnapshot snapshot);
    // Reads again when the printing system told of a change or the scheduler may have started; reads on demand from
    // then on when its notices stopped.
    void take_notices();
    void poll_instead(const std::string& why);
    // The watches of the printing system's changes and of the scheduler's start, set up on workers.
    void start_change_watch();
    void handle_change_watch(Watching watching);
    void start_scheduler_watch();
    void handle_scheduler_watch(Watching watching);
    // The scheduler went away or came back.
    void scheduler_lost();
    void scheduler_back();
    void handle_discovery(Listed<DriverlessPrinter> found);
    // After every change: says its failure (or takes away what the last change or search said) and reads again.
    void finish(const Outcome& outcome);
    // A status read that starts now, or right after the one that runs (whose result may predate the request);
    // followed by a read of the supplies and scanners unless told of a change of the queues.
    void request_read(bool with_details = true);
    void start_status_read(bool with_details = true);
    // The reads of the supply levels and of the scanners, each unless it runs already (then once more after it).
    void start_detail_reads();
    void start_supplies_read();
    void start_scanners_read();
    void handle_supplies(Listed<PrintQueue> live);
    void handle_scanners(Listed<ScannerEntry> found);
    // Puts the supply levels the printers told into the listed queues.
    void apply_supplies();
    // The status text: what the reads found wrong, joined (or none) unless a change or search said something since.
    void show_read_problems();
    // What a change or a search ended with: its error, or none to go back to what the reads found wrong.
    void say_outcome(std::optional<std::string> error);
    void set_status_text(std::optional<std::string> text);
    void start_discovery();
    void enqueue(PrinterAction action, std::optional<std::string> answer_key = std::nullopt);
    // Hands the changes asked for in this pass to the serial executor, in order.
    void start_changes();
    [[nodiscard]] std::chrono::steady_clock::time_point now() const { return environment_.clock(); }

    Environment environment_;
    vorn_ui::WakeHandle wake_;
    operations::OperationStatusCell operation_status_{operations::OperationStatus::idle()};
    operations::OperationRequestCell operation_requests_{std::nullopt};
    bool shares_requests_ = false;

    std::vector<PrintQueue> queues_;
    std::vector<PrintJob> jobs_;
    std::vector<DriverlessPrinter> discovered_;
    std::vector<ScannerEntry> scanners_;
    bool scanners_read_ = false;
    bool queues_known_ = false;
    bool jobs_known_ = false;
    bool scanners_known_ = false;
    // The supply levels the printers told, by queue name, and whether each printer answered.
    std::map<std::string, std::pair<std::optional<std::vector<PrinterSupply>>, bool>, std::less<>> supplies_;
    bool supplies_read_ = false;
    ControlIds queue_ids_;
    ControlIds job_ids_;
    ControlIds printer_ids_;
    std::optional<std::string> pending_remove_;
    std::optional<std::string> status_text_;
    // What the last status read found wrong ("Printers: {} · Jobs: {}", or why it could not start), and the last look
    // for scanners ("Scanners: {}").
    std::optional<std::string> status_read_problem_;
    std::optional<std::string> scanners_problem_;
    // Whether the status text says what the reads found wrong (or nothing), rather than what a change or search said.
    bool status_from_reads_ = true;
    bool read_once_ = false;
    bool service_missing_ = false;
    bool structure_dirty_ = false;

    std::shared_ptr<page_workers::Channel<PrinterStatusSnapshot>> status_slot_;
    std::chrono::steady_clock::time_point last_refresh_;
    std::uint64_t reads_started_ = 0;
    bool read_again_ = false;
    bool details_again_ = false;  // the read to come is followed by the reads of supplies and scanners
    bool details_wanted_ = true;  // the read that runs is followed by them
    std::shared_ptr<page_workers::Channel<Listed<PrintQueue>>> supplies_slot_;
    bool supplies_again_ = false;
    std::shared_ptr<page_workers::Channel<Listed<ScannerEntry>>> scanners_slot_;
    bool scanners_again_ = false;
    QueueUpdates updates_ = QueueUpdates::Polled;
    std::shared_ptr<Notices> notices_;  // what the watches told, until a sync takes it
    std::shared_ptr<page_workers::Channel<Watching>> watch_slot_;
    std::shared_ptr<PrintingWatch> watch_;
    std::shared_ptr<page_workers::Channel<Watching>> scheduler_slot_;
    std::shared_ptr<PrintingWatch> scheduler_watch_;
    bool scheduler_unwatched_ = false;  // nothing can tell of the scheduler's start: asked again now and then
    int appear_retries_left_ = 0;
    struct RefreshAnswer {
        std::string key;
        std::uint64_t read = 0;  // answered by the result of this read or a later one
    };
    std::optional<RefreshAnswer> refresh_answer_;

    std::shared_ptr<page_workers::Channel<Listed<DriverlessPrinter>>> discovery_slot_;
    std::optional<std::string> discovery_answer_;

    // The changes handed over and not answered yet, oldest (the one that runs) first; those of this pass not handed
    // over yet; the executor they run on, and where they answer.
    std::deque<Queued> changes_in_flight_;
    std::vector<Queued> changes_to_start_;
    page_workers::SerialChanges<ChangeEnded> changes_;
};

}  // namespace settings::panes::printers
