/*
 * Builds and updates the Time & Date page from a TimeDateModel. Each sync first takes any new
 * outcome of this section's operations from the shared status cell, then lets the model advance,
 * copies each new read into the shared LastTimeDateRead, and hands the document to the base pane's
 * refresh_view. build_view records the read and the zone it showed (read_shown_, zone_shown_) and
 * keeps a non-owning pointer to the map. show_values compares against those records to push new
 * reads into the live controls and to keep the drop-down and the map on one zone.
 * awaiting_read_after_ spans the gap between an outcome and the read it asks for, so a view
 * rebuilt in that gap keeps the values the controls already show.
 */
#include "panes/time_date/time_date_pane.hpp"

#include "missing_service/missing_service.hpp"

#include "actions/catalogue/bindings.hpp"
#include "actions/payloads/system.hpp"
#include "page_helpers/layout.hpp"
#include "panes/time_date/time_zone_map.hpp"
#include "vorn_ui/widgets.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

namespace settings::panes::time_date {

namespace {

namespace ph = page_helpers;
namespace cat = actions::catalogue;

// Whether the operation key names an operation of this section.
bool is_time_date_key(std::string_view key)
{
    // The key must be the kind followed directly by a colon. With a kind "K", "K:zone" matches,
    // while "K" alone and "KX:zone" do not.
    constexpr std::string_view kind = actions::TimeDateOperation::kind;
    return key.starts_with(kind) && key.substr(kind.size()).starts_with(':');
}

// The toggle's widget id and its registered id are both `id`, so show_toggle and control<Toggle>
// can find it later by that same id.
ph::WidgetBox toggle_row(std::string_view title, std::string_view id, bool on, vorn_actions::ActionBinding<bool> action)
{
    auto toggle = vorn_ui::Toggle(std::string(id), std::string())
                      .with_id(std::string(id))
                      .with_label(std::string(title))
                      .with_value(on)
                      .on_action(std::move(action));
    return ph::setting_row(title, std::move(toggle).boxed());
}

// A last_known value set by the caller wins; the kept snapshot only fills it when it is empty.
TimeDateModel::Options starting_from(TimeDateModel::Options options, const LastTimeDateRead* last)
{
    if (last != nullptr && !options.last_known) {
        options.last_known = last->snapshot;
    }
    return options;
}

}  // namespace

// model_ reads last_.get(). This works because last_ is declared before model_ in the class and so
// is initialised first; swapping the two members would hand the model a pointer from a shared_ptr
// that is not yet set.
TimeDatePane::TimeDatePane(TimeDateModel::Options options, std::shared_ptr<LastTimeDateRead> last)
    : PreferencePane({"time-date", "Time & date", "Change time and date preferences"}),
      last_(std::move(last)),
      model_(starting_from(std::move(options), last_.get()))
{}

TimeDatePane::~TimeDatePane() = default;

void TimeDatePane::share_operation_status(operations::OperationStatusCell cell)
{
    operation_status_ = std::move(cell);
    // Marking the current version as seen stops follow_outcome from handling this same status a
    // second time. Only a failure is taken here; a Done status leaves notice_ empty, which it
    // already is.
    status_seen_ = operation_status_.version();
    // A page opened right after an operation of its section ended (automation switches to the section) finds the
    // outcome in the cell already.
    const operations::OperationStatus status = operation_status_.get();
    if (is_time_date_key(status.key) && status.state == operations::OperationStatus::State::Failed) {
        notice_ =
            missing_service::recognise(missing_service::Service::TimeService, status.message).value_or(status.message);
    }
}

void TimeDatePane::follow_outcome()
{
    const std::uint64_t version = operation_status_.version();
    // A version counts as consumed even when it belongs to another section, so each outcome is
    // looked at at most once.
    if (version == status_seen_) {
        return;
    }
    status_seen_ = version;
    const operations::OperationStatus status = operation_status_.get();
    if (!is_time_date_key(status.key)) {
        return;
    }
    using State = operations::OperationStatus::State;
    if (status.state == State::Failed) {
        // A missing time service is said in words a user reads; the tool's own are in the log.
        notice_ =
            missing_service::recognise(missing_service::Service::TimeService, status.message).value_or(status.message);
    } else if (status.state == State::Done) {
        notice_.reset();
    } else {
        // Other states, such as one still running, change nothing and request no new read.
        return;
    }
    // What is in force now, whether the change took or not. A reading from before this outcome, kept for a control
    // whose own change waits or runs, is not shown once that change has ended: it may predate it.
    awaiting_read_after_ = model_.reads();
    forget_kept_values();
    model_.refresh();
}

void TimeDatePane::sync(page_doc::Document& doc, vorn_ui::SyncContext& ctx)
{
    // The outcome is taken before the model syncs, so the refresh it requests is already in place
    // when the model next advances.
    follow_outcome();
    if (model_.sync(ctx.now)) {
        ctx.changed = true;
    }
    if (awaiting_read_after_ && model_.reads() != *awaiting_read_after_) {
        awaiting_read_after_.reset();
    }
    // read_kept_ starts at 0, so the first read counted is copied into last_. Later syncs copy
    // again only when the read count changes, for example from 3 to 4.
    if (last_ && model_.reads() != read_kept_) {
        read_kept_ = model_.reads();
        last_->snapshot = model_.snapshot();
    }
    refresh_view(doc, ctx);
}

std::optional<vorn_ui::Instant> TimeDatePane::next_wake_deadline() const
{
    // The earlier of the two deadlines wins. With no base deadline and the model's next minute at
    // 12:01, the result is 12:01.
    std::optional<vorn_ui::Instant> deadline = PreferencePane::next_wake_deadline();
    if (const std::optional<vorn_ui::Instant> minute = model_.next_wake_deadline()) {
        deadline = deadline ? std::min(*deadline, *minute) : *minute;
    }
    return deadline;
}

std::string TimeDatePane::structure_key() const
{
    // The key has four fields: loaded, notice shown, automatic time known, and read failed. For
    // example, "map||auto|" becomes "map|notice|auto|" when a notice appears. Clock texts, zones
    // and toggle values never enter the key.
    return fmt::format("{}|{}|{}|{}", model_.loaded() ? "map" : "loading", shown_notice() ? "notice" : "",
                       model_.auto_time() ? "auto" : "auto unknown", model_.read_failure() ? "unread" : "");
}

std::unique_ptr<vorn_ui::Widget> TimeDatePane::build_view()
{
    const cat::SectionBindings bindings = cat::time_date_bindings();
    const bool loaded = model_.loaded();
    // Between a change's outcome and the read it asked for, the controls already show what the change left: a view
    // built meanwhile keeps that, instead of the read from before the change.
    const auto* shown_toggle = awaiting_read_after_ ? control<vorn_ui::Toggle>(text::kAutoToggleId) : nullptr;
    const std::string zone =
        awaiting_read_after_ && !zone_shown_.empty() ? zone_shown_ : std::string(model_.current_zone());

    // Without the time service there is nothing to change the zone or automatic time through.
    const bool service = !model_.missing_service();
    std::vector<ph::WidgetBox> clock;
    if (const std::optional<bool> automatic = model_.auto_time()) {
        const bool on = shown_toggle != nullptr ? shown_toggle->value() : *automatic;
        clock.push_back(noted(text::kAutoToggleId, toggle_row(text::kAutomaticTime, text::kAutoToggleId, on,
                                                              bindings.toggle("automatic-time"))));
    } else {
        // Not known: no switch that would show a state nobody read.
        bindings.require("automatic-time");
        auto row = ph::value_row(text::kAutomaticTime, kUnavailable, text::kAutoUnknownId);
        if (const auto failure = model_.read_failure()) {
            // Said under the value it leaves unknown.
            row = ph::with_notice(std::move(row), *failure, text::kReadFailureId, ph::NoticeKind::Failure);
        }
        clock.push_back(std::move(row));
    }
    clock.push_back(noted(text::kHour24ToggleId, toggle_row(text::kHour24, text::kHour24ToggleId, model_.clock_h24(),
                                                            bindings.toggle("24-hour"))));
    auto zones = vorn_ui::Dropdown(std::string(text::kZoneDropdownId), model_.zones())
                     .with_label(std::string(text::kTimeZone))
                     .with_placeholder(loaded ? zone : std::string(text::kLoading))
                     .on_action(bindings.choice("timezone"))
                     .with_enabled(service);
    // A zone is selected only once the zones have loaded; before that the placeholder reads
    // "Loading…".
    if (loaded) {
        zones = std::move(zones).with_selected(zone);
    }
    clock.push_back(noted(text::kZoneDropdownId, ph::setting_row_fixed(text::kTimeZone, std::move(zones).boxed())));
    clock.push_back(ph::value_row(text::kCurrentTime, model_.current_time_text(), text::kCurrentTimeId));
    clock.push_back(ph::value_row(text::kCurrentDate, model_.current_date_text(), text::kCurrentDateId));
    if (const auto notice = shown_notice()) {
        clock.push_back(ph::caption(*notice, text::kNoticeId));
    }

    std::vector<ph::WidgetBox> map;
    // map_ is cleared before building, so it never points into a view that is being replaced. It
    // stays null until the zones have loaded. The view tree owns the widget; map_ only borrows it.
    map_ = nullptr;
    if (loaded) {
        auto widget = TimeZoneMap(model_.cities(), zone).with_action(bindings.choice("timezone")).boxed();
        map_ = static_cast<TimeZoneMap*>(widget.get());
        map.push_back(std::move(widget));
        map.push_back(ph::caption(model_.map_caption(), text::kMapCaptionId));
    } else {
        map.push_back(ph::caption(text::kLoading, text::kMapCaptionId));
    }

    auto source =
        ph::widgets(ph::value_row(text::kSynchronization, model_.synchronization(), text::kSynchronizationId),
                    ph::value_row(text::kSource, model_.source(), text::kSourceId), ph::caption(text::kSourceCaption));
    auto display = ph::widgets(ph::value_row(text::kClockFormat, model_.clock_format(), text::kClockFormatId),
                               ph::caption(text::kDisplayCaption));

    // Recording the read this view was built from keeps show_values from pushing that same read
    // into it again.
    read_shown_ = model_.reads();
    zone_shown_ = zone;
    return std::make_unique<vorn_ui::Column>(
        ph::section_stack(ph::widgets(ph::labelled_card(text::kClockCard, ph::compact_stack(std::move(clock))),
                                      ph::labelled_card(text::kMapCard, ph::compact_stack(std::move(map))),
                                      ph::labelled_card(text::kSourceCard, ph::compact_stack(std::move(source))),
                                      ph::labelled_card(text::kDisplayCard, ph::compact_stack(std::move(display))))));
}

std::optional<std::string> TimeDatePane::shown_notice() const
{
    // What the top of the page says already is not said again below the clock.
    if (!notice_ || notice_ == model_.missing_service()) {
        return std::nullopt;
    }
    return notice_;
}

bool TimeDatePane::join_zone_pickers()
{
    auto* list = control<vorn_ui::Dropdown>(text::kZoneDropdownId);
    // Both pickers exist only in a loaded view; until then there is nothing to join.
    if (list == nullptr || map_ == nullptr) {
        return false;
    }
    bool changed = false;
    // The map is checked first. With zone_shown_ "A", the map on "B" and the list on "C", the list
    // is moved to "B". An empty list selection is ignored.
    if (map_->current_zone() != zone_shown_) {
        zone_shown_ = map_->current_zone();
        changed |= show_choice(text::kZoneDropdownId, zone_shown_);
    } else if (!list->selected().empty() && list->selected() != zone_shown_) {
        zone_shown_ = list->selected();
        changed |= map_->show_zone(zone_shown_);
    }
    return changed;
}

bool TimeDatePane::show_values()
{
    bool changed = false;
    // This runs once per new read, so a change the system refused springs back to the value in
    // force.
    if (model_.loaded() && read_shown_ != model_.reads()) {
        // A read arrived: the controls show what is in force, a change the system refused included.
        read_shown_ = model_.reads();
        const std::string zone(model_.current_zone());
        // The automatic-time toggle exists only when its state is known; otherwise the row shows
        // kUnavailable.
        if (const std::optional<bool> automatic = model_.auto_time()) {
            changed |= show_toggle(text::kAutoToggleId, *automatic);
        }
        changed |= show_toggle(text::kHour24ToggleId, model_.clock_h24());
        changed |= show_choices(text::kZoneDropdownId, model_.zones());
        changed |= show_choice(text::kZoneDropdownId, zone);
        if (map_ != nullptr) {
            changed |= map_->set_cities(model_.cities());
            changed |= map_->show_zone(zone);
        }
        zone_shown_ = zone;
    }
    changed |= join_zone_pickers();
    if (last_ && model_.loaded()) {
        // Only an existing snapshot is updated; sync creates it from the model's first read.
        if (auto& snapshot = last_->snapshot) {
            // A page built anew starts from what the user chose last, not from the read before the choice.
            snapshot->current_zone = zone_shown_;
            if (const auto* toggle = control<vorn_ui::Toggle>(text::kAutoToggleId)) {
                snapshot->auto_time = toggle->value();
            }
        }
    }

    changed |= show_text(text::kCurrentTimeId, model_.current_time_text());
    changed |= show_text(text::kCurrentDateId, model_.current_date_text());
    changed |= show_text(text::kSynchronizationId, model_.synchronization());
    changed |= show_text(text::kSourceId, model_.source());
    changed |= show_text(text::kClockFormatId, model_.clock_format());
    // The caption stays "Loading…" until the zones have loaded, matching what build_view placed
    // there.
    changed |= show_text(text::kMapCaptionId, model_.loaded() ? model_.map_caption() : std::string(text::kLoading));
    // These texts are updated only when present. The structure key holds the notice and failure
    // flags, so a view containing these rows is one built while they are present.
    if (const auto notice = shown_notice()) {
        changed |= show_text(text::kNoticeId, *notice);
    }
    if (const auto failure = model_.read_failure()) {
        changed |= show_text(text::kReadFailureId, *failure);
    }
    return changed;
}

std::unique_ptr<vorn_ui::Widget> boxed_time_date_pane(const operations::OperationStatusCell& status)
{
    // The function-local static is shared by every page this factory creates for the life of the
    // program. Reopening the section therefore starts from the last read and the last choices.
    static const auto last = std::make_shared<LastTimeDateRead>();
    auto pane = std::make_unique<TimeDatePane>(TimeDateModel::Options{}, last);
    pane->share_operation_status(status);
    return pane;
}

}  // namespace settings::panes::time_date
