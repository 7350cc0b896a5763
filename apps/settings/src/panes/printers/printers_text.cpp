/*
 * Turns the printer backend's queue, job and discovered-printer records into the strings and
 * button sets the Printers page shows. Each function maps one record or state to text. No state is
 * shared and no call order is needed. Separators are " · ", and the pause and resume labels come
 * from the header's constants.
 */
#include "panes/printers/printers_text.hpp"

#include "vorn_ui/format.hpp"

#include <fmt/format.h>

namespace settings::panes::printers::text {

std::string_view queue_state_label(QueueState state)
{
    switch (state) {
    case QueueState::Ready: return "Ready";
    case QueueState::Printing: return "Printing";
    case QueueState::Paused: return "Paused";
    case QueueState::Offline: return "Offline";
    }
    // An enumerator value outside the four cases falls back to "Ready" rather than an empty label.
    return "Ready";
}

int queue_state_tone(QueueState state) { return state == QueueState::Paused || state == QueueState::Offline ? 2 : 0; }

std::string_view enabled_label(const PrintQueue& queue)
{
    return queue.state == QueueState::Paused ? resume_label : pause_label;
}

std::string queue_summary(const PrintQueue& queue)
{
    // The plain accepting text is used only when there is neither a message nor a reason.
    // Otherwise the message beats the first reason. front() is reached only when there is no
    // message, so the reasons are then non-empty.
    if (!queue.state_message && queue.state_reasons.empty()) {
        if (!queue.accepting_jobs) {
            return "Not accepting new jobs";
        }
        return queue.is_default ? "Default · accepting jobs" : "Accepting jobs";
    }
    return fmt::format("{} · {}", queue.is_default ? "Default" : "Configured",
                       queue.state_message ? *queue.state_message : queue.state_reasons.front());
}

std::string queue_supplies(const PrintQueue& queue, bool asked)
{
    // The order of the checks matters. Without levels, a dash means "not asked yet". Once asked,
    // live_details tells which explanation applies. A present but empty list means nothing is
    // installed.
    if (!queue.supplies && !asked) {
        return "Supplies: \u2014";
    }
    if (!queue.supplies) {
        return queue.live_details ? "Supply levels not reported by this printer" : "Live IPP details unavailable";
    }
    if (queue.supplies->empty()) {
        return "Supplies: none installed";
    }
    std::string out = "Supplies: ";
    bool first = true;
    for (const auto& supply : *queue.supplies) {
        // A separator goes before every entry except the first. A level prints through an int
        // cast, so level 75 gives "Black Toner 75%". A supply without a level still shows its
        // name.
        out += first ? "" : " · ";
        first = false;
        out += supply.level ? fmt::format("{} {}%", supply.name, static_cast<int>(*supply.level))
                            : fmt::format("{} — level not reported", supply.name);
    }
    return out;
}

std::string_view job_state_label(std::optional<JobState> state)
{
    if (!state) {
        return "State not reported";
    }
    switch (*state) {
    case JobState::Waiting: return "Waiting";
    case JobState::Held: return "Held";
    case JobState::Printing: return "Printing";
    case JobState::Stopped: return "Stopped";
    case JobState::Canceled: return "Canceled";
    case JobState::Failed: return "Failed";
    case JobState::Completed: return "Completed";
    }
    // Reached only for a value outside the enumerators, and treated like an absent state.
    return "State not reported";
}

std::string job_heading(const PrintJob& job) { return fmt::format("{} → {}", job.id, job.printer); }

std::string job_details(const PrintJob& job)
{
    return fmt::format("{} · {} · {}", job.title, vorn_ui::format::bytes_si(job.size), job.owner);
}

std::string job_progress(const PrintJob& job)
{
    std::string progress;
    // A total of zero counts as unknown, so 3 completed with total 0 gives "3 impressions
    // completed". The percent comes from progress_percent() and is 0 when that has none.
    if (job.impressions_completed && job.impressions_total && *job.impressions_total != 0) {
        progress = fmt::format("{} of {} impressions · {}%", *job.impressions_completed, *job.impressions_total,
                               static_cast<int>(job.progress_percent().value_or(0)));
    } else if (job.impressions_completed) {
        progress = fmt::format("{} impressions completed", *job.impressions_completed);
    } else {
        progress = "Page progress not reported";
    }
    std::string line = fmt::format("{} · {}", job_state_label(job.state), progress);
    // The detail is appended only when non-empty, so no trailing separator is left.
    if (!job.state_detail.empty()) {
        line += fmt::format(" · {}", job.state_detail);
    }
    return line;
}

JobButtons job_buttons(std::optional<JobState> state)
{
    if (!state) {
        // A job with no reported state keeps only Cancel, as does the fallback after the switch.
        return {.cancel = true};
    }
    switch (*state) {
    case JobState::Waiting:
    case JobState::Held:
    case JobState::Printing: return {.cancel = true};
    // Only Stopped offers both buttons. Canceled and Failed can only be retried, and Completed
    // gets none.
    case JobState::Stopped: return {.retry = true, .cancel = true};
    case JobState::Canceled:
    case JobState::Failed: return {.retry = true};
    case JobState::Completed: return {};
    }
    return {.cancel = true};
}

std::string_view printer_detail(const DriverlessPrinter& printer)
{
    // The view points into printer.detail, so it stays valid only while the printer record lives.
    return printer.detail ? std::string_view(*printer.detail) : std::string_view("Driverless IPP");
}

}  // namespace settings::panes::printers::text
