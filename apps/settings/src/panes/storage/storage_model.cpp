/*
 * Drives the Storage page's data from the UI thread without ever blocking it. The constructor
 * starts the scan and synced-accounting workers. Each sync() pass first turns a pending operation
 * request into the same document flag a button writes, then takes in any worker results, then acts
 * on the four flags. The passes share three things: the workers' channels, which are cleared when
 * an answer arrives, the `structure_dirty_` bit that tells the view to rebuild its cards, and the
 * status cell. Every outcome of an operation is reported to the status cell through
 * `answer_operation`.
 */
#include "panes/storage/storage_model.hpp"

#include "cmd_runner/cmd_runner.hpp"
#include "vorn_log/log.hpp"
#include "vorn_ui/format.hpp"

#include <fmt/format.h>

#include <deque>
#include <utility>
#include "vorn_visit/overloaded.hpp"

namespace settings::panes::storage {

namespace {

constexpr std::string_view log_tag = "storage";

using vorn_visit::Overloaded;

using page_workers::guarded;
using page_workers::start_one_shot;
using page_workers::try_receive;

// Any tool other than Disks is named "Backups"; the names appear in the launch status and the
// warning log.
std::string_view tool_name(Tool tool) { return tool == Tool::Disks ? "Disks" : "Backups"; }

}  // namespace

// ---- Texts ---------------------------------------------------------------------------------------------------------

std::string_view flag_key(const StorageOperation& operation)
{
    using Op = StorageOperation;
    // Each of the four operations maps to exactly one flag key. The button for that action writes
    // the same key, so a request and a press are handled by the same code.
    return std::visit(Overloaded{
                          [](const Op::CleanupCaches&) { return cleanup_flag; },
                          [](const Op::FreeSyncedFiles&) { return free_flag; },
                          [](const Op::OpenDisks&) { return disks_flag; },
                          [](const Op::OpenBackups&) { return backups_flag; },
                      },
                      operation.value);
}

std::string synced_unavailable_text(std::string_view error)
{
    // The error goes through `cmd_runner::error_line` before it is placed in the sentence. This is
    // how the one-line form described in the header is kept.
    return fmt::format("Sync storage service unavailable: {}", cmd_runner::error_line(error));
}

std::string nothing_removed_text(std::string_view error)
{
    return fmt::format("Nothing was removed: {}", cmd_runner::error_line(error));
}

std::string cleanup_failed_text(std::string_view error)
{
    return fmt::format("Could not clean application caches: {}", cmd_runner::error_line(error));
}

std::string eviction_text(const EvictionReport& report)
{
    // The freed bytes are formatted in SI units up front, although the queued-only sentence does
    // not use them.
    const std::string freed = vorn_ui::format::bytes_si(report.freed_bytes);
    // Three sentences are possible. Example: evicted 3 and queued 2 gives "Freed … from 3 synced
    // file(s); 2 more queued …". Queued 2 with evicted 0 gives the queued-only sentence with no
    // freed figure. Queued 0 always takes the last sentence, even when evicted is 0.
    if (report.queued > 0 && report.evicted > 0) {
        return fmt::format("Freed {} from {} synced file(s); {} more queued for verified background reclamation.",
                           freed, report.evicted, report.queued);
    }
    if (report.queued > 0) {
        return fmt::format(
            "{} synced file(s) queued for verified background reclamation; nothing is counted as "
            "free until GC confirms it.",
            report.queued);
    }
    return fmt::format("Freed {} from {} synced files.", freed, report.evicted);
}

std::vector<EvictionSelection> eviction_selection(const SyncedStorageSnapshot& snapshot)
{
    std::vector<EvictionSelection> selection;
    for (const SyncedFileState& file : snapshot.files) {
        // Files with nothing to reclaim are left out, and the snapshot's order is kept. When every
        // file is at zero the selection is empty, and handle_free then reports that there is
        // nothing to free.
        if (file.reclaimable_bytes != 0) {
            selection.push_back(EvictionSelection::from(file));
        }
    }
    return selection;
}

// ---- The model -----------------------------------------------------------------------------------------------------

StorageModel::StorageModel(Environment environment)
    : environment_(std::move(environment)),
      wake_(vorn_ui::WakeHandle::create()),
      evictions_(environment_.start_thread, "vorn-storage-evict", wake_,
                 [](const std::optional<EvictionAnswer>& answer) -> std::optional<std::string> {
                     // Maps an eviction answer to the executor's error string. An empty answer,
                     // meaning the worker ended without a word, gets a fixed sentence. A success
                     // maps to no error, and a failure passes its own message on.
                     if (!answer) {
                         return std::string("the removal ended without an answer");
                     }
                     return *answer ? std::nullopt : std::optional(answer->error());
                 })
{
    // Both readings start at once, so measuring() is true and, with no figures yet, the synced
    // status is the loading text.
    start_reading();
    start_synced_snapshot();
}

// Only the scan worker holds a token from `stop_`, captured in start_local, so only a walk still
// running is asked to stop.
StorageModel::~StorageModel() { stop_.request_stop(); }

void StorageModel::share_operation_requests(operations::OperationRequestCell cell)
{
    requests_ = std::move(cell);
    // Records that the application's cell replaced the model's own default request cell.
    shares_requests_ = true;
}

void StorageModel::share_operation_status(operations::OperationStatusCell cell) { status_cell_ = std::move(cell); }

// Reports and clears in one step, so each change triggers exactly one rebuild.
bool StorageModel::take_structure_dirty() { return std::exchange(structure_dirty_, false); }

bool StorageModel::running(const StorageOperation& operation) const
{
    // An operation counts as running only while the status cell shows that exact operation's key
    // as running.
    return status_cell_.get().is_running(operations::operation_key(operation));
}

// Results are taken before the flags are handled. A handler therefore sees a channel already
// cleared by an answer from this same pass. For example, a waiting FreeSyncedFiles acts on the
// fresh accounting in the pass it arrives, instead of waiting one more pass.
void StorageModel::sync(page_doc::Document& document)
{
    take_request(document);
    receive_synced();
    receive_eviction();
    receive_local();
    handle_cleanup(document);
    handle_free(document);
    handle_tool(document, Tool::Disks);
    handle_tool(document, Tool::Backups);
}

void StorageModel::take_request(page_doc::Document& document)
{
    // A request is consumed from the cell only when it is a storage operation, and it becomes a
    // true flag. The matching handler decides later in the same pass whether it can act now or
    // must wait.
    if (const auto operation = operations::take_operation_request<StorageOperation>(requests_)) {
        document.put_bool(flag_key(*operation), true);
    }
}

// ---- Workers -------------------------------------------------------------------------------------------------------

void StorageModel::start_synced_snapshot()
{
    // The worker's result type allows an empty answer, which receive_synced reads as the service
    // ending unexpectedly.
    auto started = start_one_shot<std::optional<SyncedAnswer>>(
        environment_.start_thread, "vorn-storage-sync", wake_,
        [backend = environment_.backend] { return guarded([&] { return backend->synced_snapshot(); }); });
    // The card changes whether or not the worker starts: it shows either the loading state or the
    // failure.
    structure_dirty_ = true;
    if (!started) {
        // With no worker, the old figures are dropped along with the channel, so the card shows
        // the unavailable sentence and no stale numbers.
        synced_channel_.reset();
        synced_.reset();
        status_ = synced_unavailable_text(fmt::format("could not start a worker: {}", started.error()));
        return;
    }
    // Assigning the new channel drops any older one still awaited, so only the latest accounting
    // is ever taken in.
    synced_channel_ = std::move(*started);
    // The status changes to the loading text only when there are no figures yet. This way a status
    // written next to existing figures, such as an eviction report, stays.
    if (!synced_) {
        status_ = std::string(loading_synced_text);
    }
}

std::optional<std::string> StorageModel::start_local(std::optional<CleanupPreview> cleanup)
{
    // Read before `cleanup` is moved into the worker's lambda.
    const bool cleaning = cleanup.has_value();
    auto started = start_one_shot<LocalResult>(
        environment_.start_thread, "vorn-storage-scan", wake_,
        [backend = environment_.backend, stop = stop_.get_token(), cleanup = std::move(cleanup)] {
            LocalResult result;
            if (cleanup) {
                try {
                    result.cleanup = backend->apply_cleanup(*cleanup, desk_rules::storage::all_items(*cleanup));
                } catch (const std::exception& error) {
                    // A thrown error becomes a failure that removed nothing, so it takes the early
                    // return below.
                    result.cleanup = std::unexpected(CleanupError{.message = error.what(), .removed_items = 0});
                }
                // A failed cleanup that removed nothing skips the rescan and hands back no
                // reading. A cleanup that removed some items and then failed still rescans, so the
                // page shows what is left.
                if (!*result.cleanup && result.cleanup->error().removed_items == 0) {
                    // Nothing changed: the page keeps what it shows.
                    return result;
                }
            }
            try {
                // A thrown scan leaves `reading` empty. receive_local then reports the scan as
                // ended without a result, unless a cleanup is being answered.
                result.reading = backend->read_local(stop);
            } catch (const std::exception& error) {
                VORN_WARN(log_tag, "storage scan failed: {}", error.what());
            }
            return result;
        });
    structure_dirty_ = true;
    if (!started) {
        return fmt::format("could not start a worker: {}", started.error());
    }
    // `cleaning_` is set only once the worker is really running, so a failed start leaves the page
    // out of the cleaning state.
    local_channel_ = std::move(*started);
    cleaning_ = cleaning;
    return std::nullopt;
}

void StorageModel::start_reading()
{
    if (const auto problem = start_local(std::nullopt)) {
        // The channel stays empty here, so measuring() is false and the page shows this problem
        // instead of a spinner.
        local_problem_ = fmt::format("The storage scan could not start: {}", *problem);
    }
}

void StorageModel::adopt(LocalReading reading)
{
    // Every field is replaced, and preview_problem_ may become empty. A reading that arrives also
    // clears any earlier scan problem.
    roots_ = std::move(reading.roots);
    snapshot_ = std::move(reading.snapshot);
    preview_ = std::move(reading.preview);
    preview_problem_ = std::move(reading.preview_error);
    local_problem_.reset();
    structure_dirty_ = true;
}

// ---- Results -------------------------------------------------------------------------------------------------------

void StorageModel::receive_synced()
{
    // When nothing has arrived yet, `arrival` is empty. The fallback supplies an empty answer for
    // a worker that ended without handing one back.
    auto arrival = try_receive(synced_channel_, [] { return std::optional<SyncedAnswer>(); });
    if (!arrival) {
        return;
    }
    // Clearing the channel ends the wait in handle_free for FreeSyncedFiles.
    synced_channel_.reset();
    structure_dirty_ = true;
    if (auto& answer = *arrival) {
        if (*answer) {
            synced_ = std::move(**answer);
            // Only the loading text is cleared. Trace: after an eviction the status holds the
            // eviction report, so the fresh snapshot that follows leaves that report in place.
            if (status_ == loading_synced_text) {
                status_.reset();
            }
        } else {
            // Nothing listening on the service's socket included: the card says why it has no figures.
            synced_.reset();
            status_ = synced_unavailable_text(answer->error());
        }
        return;
    }
    // An empty answer drops the figures, so the card does not show accounting the service never
    // confirmed.
    synced_.reset();
    status_ = std::string(synced_ended_text);
}

void StorageModel::receive_eviction()
{
    // The queue may hold several answers, but only the last is used.
    std::deque<std::optional<EvictionAnswer>> answers = evictions_.take();
    if (answers.empty()) {
        return;
    }
    std::optional<std::optional<EvictionAnswer>> arrival = std::move(answers.back());  // one runs at a time
    // Clearing `evicting_` lets a later FreeSyncedFiles flag be handled again.
    evicting_ = false;
    structure_dirty_ = true;
    const StorageOperation free_files{StorageOperation::FreeSyncedFiles{}};
    if (auto& answer = *arrival) {
        if (*answer) {
            // The restart comes before the status is written. Since figures already exist, it does
            // not set the loading text, and the eviction report is what the card shows.
            start_synced_snapshot();  // fresh accounting
            status_ = eviction_text(**answer);
            (void)operations::answer_operation(status_cell_, free_files, std::string(reclamation_done_text));
        } else {
            std::string text = nothing_removed_text(answer->error());
            status_ = text;
            (void)operations::answer_operation(status_cell_, free_files, std::unexpected(std::move(text)));
        }
        return;
    }
    // An eviction that ended with no answer is reported as a failure, and nothing is assumed
    // freed.
    status_ = std::string(eviction_ended_text);
    (void)operations::answer_operation(status_cell_, free_files, std::unexpected(std::string(synced_ended_text)));
}

void StorageModel::receive_local()
{
    // A worker that ended without a word hands back neither a reading nor a cleanup.
    auto arrival = try_receive(local_channel_, [] { return LocalResult{}; });
    if (!arrival) {
        return;
    }
    // The channel is cleared first, so handle_cleanup in this same pass no longer sees a scan
    // under way.
    local_channel_.reset();
    // Reads and resets the cleaning state together; every branch below relies on the value as it
    // was.
    const bool was_cleaning = std::exchange(cleaning_, false);
    structure_dirty_ = true;
    const StorageOperation cleanup{StorageOperation::CleanupCaches{}};

    LocalResult* result = &*arrival;
    // Both parts are empty only when the worker ended without a word, or when a plain scan threw.
    // A cleanup worker always fills `cleanup` before it returns.
    if (!result->reading && !result->cleanup) {
        if (was_cleaning) {
            std::string text = cleanup_failed_text("the cleanup ended without a result");
            cleanup_status_ = text;
            (void)operations::answer_operation(status_cell_, cleanup, std::unexpected(std::move(text)));
            // After a cleanup of unknown outcome, a fresh plain reading is started so the page
            // shows what remains on disk.
            start_reading();  // show what is left
        } else {
            local_problem_ = std::string(scan_ended_text);
        }
        return;
    }
    if (result->reading) {
        adopt(std::move(*result->reading));
    } else if (!was_cleaning) {
        local_problem_ = std::string(scan_ended_text);
    }
    // A plain reading ends here; only a cleanup has an outcome to report.
    if (!was_cleaning || !result->cleanup) {
        return;
    }
    if (*result->cleanup) {
        // Success clears any earlier cleanup failure shown on the page.
        cleanup_status_.reset();
        (void)operations::answer_operation(status_cell_, cleanup, std::string(caches_cleaned_text));
    } else {
        // The failure also stays in cleanup_status_, so a button press that fails is shown on the
        // page and not only in the status cell.
        std::string text = cleanup_failed_text(result->cleanup->error().text());
        cleanup_status_ = text;
        (void)operations::answer_operation(status_cell_, cleanup, std::unexpected(std::move(text)));
    }
}

// ---- Flags ---------------------------------------------------------------------------------------------------------

void StorageModel::handle_cleanup(page_doc::Document& document)
{
    // An absent flag reads as false.
    if (!page_doc::doc_bool(document, cleanup_flag).value_or(false)) {
        return;
    }
    const StorageOperation cleanup{StorageOperation::CleanupCaches{}};
    // While a scan or cleanup is under way, a flag the status cell shows running is kept for a
    // later pass. Any other flag is dropped, since a button press cannot have caused it.
    if (local_channel_) {
        // A reading or a cleanup is under way. The operation waits for it; a press cannot have come from a button
        // (none is offered meanwhile), and acting on it later would remove what the user has not seen.
        if (running(cleanup)) {
            return;
        }
        page_doc::take_doc_flag(document, cleanup_flag);
        return;
    }
    // The flag is taken before any outcome, so each press or request is acted on at most once.
    page_doc::take_doc_flag(document, cleanup_flag);
    // With no preview, or an empty one, the operation fails at once, and cleanup_status_ is left
    // untouched.
    if (!preview_ || preview_->items.empty()) {
        (void)operations::answer_operation(status_cell_, cleanup, std::unexpected(std::string(no_cache_text)));
        return;
    }
    // The worker gets a copy of the preview as last shown, so only items the user has seen are
    // removed.
    if (const auto problem = start_local(preview_)) {
        std::string text = cleanup_failed_text(*problem);
        cleanup_status_ = text;
        (void)operations::answer_operation(status_cell_, cleanup, std::unexpected(std::move(text)));
    }
}

void StorageModel::handle_free(page_doc::Document& document)
{
    if (!page_doc::doc_bool(document, free_flag).value_or(false)) {
        return;
    }
    const StorageOperation free_files{StorageOperation::FreeSyncedFiles{}};
    // While the accounting loads and no eviction runs, the flag stays set and is handled in a
    // later pass on the fresh figures.
    if (!evicting_ && synced_channel_) {
        return;  // the accounting is loading: decide on the fresh figures
    }
    page_doc::take_doc_flag(document, free_flag);
    // A second free while one is already running is answered as having nothing to free.
    if (evicting_ || !synced_) {
        (void)operations::answer_operation(status_cell_, free_files,
                                           std::unexpected(std::string(no_synced_files_text)));
        return;
    }
    auto selection = eviction_selection(*synced_);
    if (selection.empty()) {
        (void)operations::answer_operation(status_cell_, free_files,
                                           std::unexpected(std::string(no_synced_files_text)));
        return;
    }
    // The fallback turns only the no-worker-thread reason into an error answer. Any other reason
    // becomes an empty answer, which receive_eviction reports with the ended-unexpectedly
    // sentence.
    evictions_.hand_over(
        [backend = environment_.backend, selection = std::move(selection)] {
            return std::optional<EvictionAnswer>(guarded([&] { return backend->evict(selection); }));
        },
        [](std::string_view why) {
            // A thread that ended without a word leaves no answer (nothing is assumed removed).
            return why == page_workers::no_worker_thread_text
                       ? std::optional<EvictionAnswer>(std::unexpected(std::string(why)))
                       : std::nullopt;
        },
        "the removal of local copies of synced files");
    structure_dirty_ = true;
    evicting_ = true;
    // Taking answers right away reports a job that could not start in this same pass, and
    // receive_eviction then clears `evicting_` again.
    receive_eviction();  // one no thread could start for is said in this pass
}

void StorageModel::handle_tool(page_doc::Document& document, Tool tool)
{
    const bool disks = tool == Tool::Disks;
    // Taking the flag both tests it and clears it, so a launch never waits and runs once per
    // press.
    if (!page_doc::take_doc_flag(document, disks ? disks_flag : backups_flag)) {
        return;
    }
    const StorageOperation operation =
        disks ? StorageOperation{StorageOperation::OpenDisks{}} : StorageOperation{StorageOperation::OpenBackups{}};
    const auto opened = guarded([&] { return environment_.backend->open_tool(tool); });
    if (opened) {
        // An earlier failure is cleared only if one was shown, and the cards are marked for
        // rebuild only then.
        if (tools_status_) {
            tools_status_.reset();
            tools_status_control_.clear();
            structure_dirty_ = true;
        }
        (void)operations::answer_operation(status_cell_, operation, fmt::format("Opened {}.", tool_name(tool)));
        return;
    }
    VORN_WARN(log_tag, "could not open {}: {}", tool_name(tool), opened.error());
    tools_status_ = opened.error();
    // The failure is tied to the button it belongs to, so the page can show it below that button.
    tools_status_control_ = disks ? disks_control_id : backups_control_id;
    structure_dirty_ = true;
    (void)operations::answer_operation(status_cell_, operation, std::unexpected(opened.error()));
}

}  // namespace settings::panes::storage
