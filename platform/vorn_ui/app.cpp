/*
 * Runs the loop services of App: the invocation pump, polling of pending operations, the commit
 * cycle and the refresh of control availability. run_control_invocations routes up to
 * invocations_per_pass invocations. For each one it records an immediate completion or adds a
 * PendingOperation. poll_operations polls each pending operation until it completes, asks it to
 * cancel after its deadline, and ends it once the cancel grace has passed. next_poll tells the
 * loop when polling is next due. Every completion goes through record, which logs it, keeps the
 * newest 32 and calls on_completion.
 */
#include "vorn_ui/app.hpp"

#include "page_doc/page_doc.hpp"
#include "vorn_actions/context.hpp"
#include "vorn_actions/resource.hpp"
#include "vorn_log/log.hpp"
#include "vorn_ui/actions/invocation_route.hpp"
#include "vorn_ui/widget.hpp"

#include <algorithm>
#include <map>
#include <random>

namespace vorn_ui::app {

namespace {

constexpr std::size_t kRecentCompletions = 32;

// Answers whether an action is still published by the tree (the root's resolve_resource, else any widget's
// resources). Each resource is resolved once per refresh, however many controls are bound to its actions: a
// page's controls mostly share their section, and building a section can read files and the machine's snapshot.
class PublishedActions final : public ActionAvailability {
public:
    PublishedActions(const Widget& root, const page_doc::Document& doc) : root_(root), doc_(doc) {}

    // The lookup result is cached by resource id even when it is nullopt, so a missing resource is
    // also searched only once per PublishedActions object.
    [[nodiscard]] bool is_available(const vorn_actions::ActionAddress& address) const override
    {
        auto found = resolved_.find(address.resource_id);
        if (found == resolved_.end()) {
            found =
                resolved_.emplace(address.resource_id, find_published_resource(root_, doc_, address.resource_id)).first;
        }
        const std::optional<vorn_actions::Resource>& resource = found->second;
        return resource && resource->find_action(address.action_id) != nullptr;
    }

private:
    const Widget& root_;
    const page_doc::Document& doc_;
    // Mutable because is_available is const but fills the cache.
    mutable std::map<std::string, std::optional<vorn_actions::Resource>, std::less<>> resolved_;
};

std::string describe(const OperationCompletion& completion)
{
    switch (completion.kind) {
    case OperationCompletion::Kind::Completed: return "completed";
    case OperationCompletion::Kind::Failed: return "failed: " + completion.message;
    case OperationCompletion::Kind::Cancelled: return "cancelled: " + completion.message;
    }
    // Reached only for a kind value outside the three listed.
    return "ended";
}

}  // namespace

App::App(std::string application_id) : application_id_(std::move(application_id))
{
    std::random_device random;
    // The first draw fills the high 32 bits and the second is XORed in. Uniqueness within the
    // process comes from the counter; the salt makes ids from different runs differ.
    id_salt_ = (static_cast<std::uint64_t>(random()) << 32) ^ random();
}

// The counter starts at 1 and grows by one per call.
OperationId App::next_operation_id() { return OperationId::from_parts(id_salt_, next_id_++); }

void App::record(OperationCompletion completion)
{
    VORN_INFO("operation", "operation {}", describe(completion));
    completions_.push_back(std::move(completion));
    // Drops the oldest entries beyond 32; on_completion then receives the stored copy, not the
    // moved-from argument.
    while (completions_.size() > kRecentCompletions) {
        completions_.pop_front();
    }
    if (on_completion) {
        on_completion(completions_.back());
    }
}

PumpReport App::run_control_invocations(Widget& root, page_doc::Document& doc, Instant now)
{
    PumpReport report;
    if (!runs_control_invocations) {
        return report;
    }
    // Caps one pass: with 100 queued invocations, 64 are taken now and 36 on the next pass.
    // Invocations that fail to route still count toward the cap.
    while (report.invocations < invocations_per_pass) {
        std::optional<ControlInvocation> invocation = root.take_control_invocation();
        if (!invocation) {
            break;
        }
        ++report.invocations;
        const OperationId id = next_operation_id();
        auto routed = run_control_invocation(root, doc, registry_, *invocation, id);
        if (!routed) {
            VORN_WARN("control_invocation", "control invocation went nowhere address={} error={}",
                      invocation->address().encode(), routed.error().display());
            // A routing failure is only logged; no completion is recorded for its id.
            continue;
        }
        const std::optional<ResourceOperationStart>& started = routed->start;
        if (!started) {
            continue;  // applied to the document
        }
        const ResourceOperationStart& start = *started;
        switch (start.kind) {
        case ResourceOperationStart::Kind::Pending:
            // The deadline is the start's own limit, or operation_deadline. For example, starting
            // at T with defaults gives a deadline of T+30s and a first poll at T+50ms.
            pending_.push_back({id, routed->action.kind, now, now + start.deadline.value_or(operation_deadline),
                                std::nullopt, now + poll_interval});
            ++report.started_pending;
            break;
        case ResourceOperationStart::Kind::Completed:
            record(OperationCompletion::completed_with(id, start.completed));
            ++report.completions;
            break;
        case ResourceOperationStart::Kind::Failed:
            record(OperationCompletion::failed(id, "failed", start.message, false));
            ++report.completions;
            break;
        case ResourceOperationStart::Kind::NotHandled:
            // NotHandled is only logged: it is neither recorded nor kept pending.
            VORN_WARN("control_invocation", "no widget handles the operation kind={}", routed->action.kind);
            break;
        }
    }
    return report;
}

PumpReport App::poll_operations(Widget& root, Instant now)
{
    PumpReport report;
    std::vector<PendingOperation> still;
    // Polling may start nothing new (polls never add to pending_), so the list is walked as it is.
    for (PendingOperation& op : pending_) {
        // Every pending operation is polled on each call, whatever its next_poll; next_poll is
        // only reset here for next_poll() to read.
        op.next_poll = now + poll_interval;
        const bool overdue = now >= op.deadline;
        // Passing overdue asks the widget to cancel; it is passed on every poll after the
        // deadline.
        std::optional<OperationCompletion> done = root.poll_resource_operation(op.id, overdue, WordPair{});
        // An answer for a different id is ignored and this operation stays pending.
        if (done && done->id == op.id) {
            record(std::move(*done));
            ++report.completions;
            continue;
        }
        if (done) {
            VORN_WARN("operation", "a poll answered for another operation; ignored kind={}", op.kind);
        }
        if (overdue) {
            if (!op.cancel_ends_at) {
                VORN_WARN("operation", "operation passed its deadline; cancelling kind={}", op.kind);
                // The first overdue poll starts the grace. With defaults and a poll at T+30s, the
                // loop ends the operation at the first poll at or after T+32s, unless it completes
                // before then.
                op.cancel_ends_at = now + cancel_grace;
            } else if (now >= *op.cancel_ends_at) {
                // The widget did not end it on cancel: the loop stops waiting for it.
                record(OperationCompletion::cancelled(op.id, "the operation did not finish in time and was cancelled"));
                ++report.completions;
                continue;
            }
        }
        still.push_back(std::move(op));
    }
    // Only operations that neither completed nor were ended remain.
    pending_ = std::move(still);
    return report;
}

std::optional<Instant> App::next_poll(Instant now) const
{
    if (pending_.empty()) {
        return std::nullopt;
    }
    std::optional<Instant> next;
    for (const PendingOperation& op : pending_) {
        // Due at the earlier of the next poll and the cancel end, or the deadline when no cancel
        // has started.
        const Instant due = std::min(op.next_poll, op.cancel_ends_at ? *op.cancel_ends_at : op.deadline);
        next = next ? std::min(*next, due) : due;
    }
    // A due instant already in the past is returned as now.
    return std::max(next.value_or(now), now);
}

bool App::run_commit_cycle(Widget& root, page_doc::Document& doc)
{
    // Without a pending commit, neither the tree nor the document is touched.
    if (!root.needs_commit()) {
        return false;
    }
    (void)root.pane_descriptor();  // once: pages clear their change flags here
    (void)doc.commit();
    // on_commit runs only after the document commit.
    root.on_commit();
    return true;
}

void App::refresh_control_availability(Widget& root, const page_doc::Document& doc)
{
    if (!refreshes_control_availability) {
        return;
    }
    // A new PublishedActions for each refresh makes its cache reflect the current tree and the
    // document; it is discarded afterwards.
    const PublishedActions published(root, doc);
    root.refresh_control_action_availability(published);
}

}  // namespace vorn_ui::app
