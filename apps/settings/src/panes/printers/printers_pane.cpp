/*
 * Builds and refreshes the Printers settings pane: an attention card when the model reports a
 * status, then cards for print queues, nearby driverless printers, print jobs and scanners.
 * sync_model brings the PrintersModel up to date against a document and marks the values stale
 * when the model reports a structural change. build_view lays out the cards, and show_values later
 * pushes changed captions and button labels into the built view and lets each followed list
 * rebuild the rows whose signature changed. The lists read row snapshots that take_rows copies out
 * of the model, and each such copy also requires the matching automation actions. Focus passes
 * between a queue's remove button and its confirmation through counterpart.
 */
#include "panes/printers/printers_pane.hpp"

#include "actions/catalogue/bindings.hpp"
#include "page_helpers/layout.hpp"
#include "panes/printers/printers_text.hpp"
#include "vorn_ui/widgets.hpp"

#include <fmt/format.h>

#include <utility>

namespace settings::panes::printers {

namespace ph = page_helpers;
using vorn_ui::Badge;
using vorn_ui::Button;
using vorn_ui::Text;

namespace {

// Text sizes for an entry's name and its detail lines, and the gaps inside an entry (between its
// lines) and inside its header row (between name, badge and buttons).
constexpr float name_size = 13.0f;
constexpr float detail_size = 11.0f;
constexpr float entry_spacing = 4.0f;
constexpr float header_spacing = 8.0f;

Text name_text(std::string_view text) { return Text(std::string(text)).with_size(name_size); }

// Detail and caption texts are marked as captions and differ only in size; caption_text uses the
// page helpers' shared caption size.
Text detail_text(std::string_view text) { return Text(std::string(text)).with_size(detail_size).caption(); }

Text caption_text(std::string_view text) { return Text(std::string(text)).with_size(ph::kCaptionText).caption(); }

// The Printers section's actions: the page's buttons write their presses, so the actions they stand for must be
// published for automation: the section's own, and those of every queue and job the section publishes (a queue the
// page lists before the published tree has seen it has nothing to require yet). Pausing or resuming a queue is
// published by the state the tree saw: whichever of the two it publishes is required.
void require_printer_actions(const std::vector<PrintQueue>& queues, const std::vector<PrintJob>& jobs)
{
    // The section's own refresh and discover actions are required unconditionally, before any
    // queue or job rows are looked at.
    const auto bindings = actions::catalogue::printers_bindings();
    bindings.require("refresh");
    bindings.require("discover");
    for (const auto& queue : queues) {
        if (const auto* row = bindings.published_child("settings.printer:" + queue.name)) {
            bindings.require_published(*row, {"set-default", "remove"});
            // The queue's switch stands for pausing and resuming, published for the state the tree saw it in.
            bindings.require_offered(*row, {"pause", "enable"});
        }
    }
    for (const auto& job : jobs) {
        // Jobs are matched by their job id, while queues above are matched by their queue name.
        if (const auto* row = bindings.published_child("settings.print-job:" + job.id)) {
            bindings.require_published(*row, {"cancel", "retry"});
        }
    }
}

// A button whose press is written under its id.
Button press_button(const std::string& id, std::string_view label, std::string_view subject)
{
    // The id is passed twice, as the control id and as the key the press is written under. The
    // subject, a row's name or heading, becomes the accessible description, so same-labelled
    // buttons on different rows can be told apart.
    return Button(id, std::string(label), id).with_accessible_description(std::string(subject));
}

vorn_ui::Tone state_tone(QueueState state)
{
    // The text module picks a tone kind for the state; it is passed as a byte to the badge widget,
    // which turns it into a tone.
    return vorn_ui::widget::badge::tone_of_kind(static_cast<std::uint8_t>(text::queue_state_tone(state)));
}

std::string_view refresh_label(const PrintersModel& model)
{
    // The label follows the model's refreshing flag, so show_values can swap it on the existing
    // button through show_caption without a rebuild.
    return model.refreshing() ? text::refreshing_label : text::refresh_label;
}

std::string_view discover_label(const PrintersModel& model)
{
    return model.discovering() ? text::discovering_label : text::discover_label;
}

std::string_view nearby_notice(const PrintersModel& model)
{
    // While discovery runs the empty nearby list shows the searching notice; otherwise it shows
    // the notice about driverless printers only.
    return model.discovering() ? text::searching : text::driverless_only;
}

// The id of a value text: "settings.printers.{kind}.{object id}".
std::string value_id(std::string_view kind, std::string_view id)
{
    // For example, value_id("queues", "reading") gives "settings.printers.queues.reading".
    return fmt::format("settings.printers.{}.{}", kind, id);
}

Text labelled(Text text, std::string_view kind, std::string_view id)
{
    // The label is the value id, which is how show_text and the followed lists find this text
    // again.
    return std::move(text).with_label(value_id(kind, id));
}

// The id of the text of the card "Printer needs attention".
constexpr std::string_view attention_id = "settings.printers.attention.text";

// The card above the others while something needs attention: its caption, which assistive tools hear as it appears.
ph::WidgetBox attention_card(const std::string& status)
{
    return ph::labelled_card(
        text::attention_title,
        ph::compact_stack(ph::widgets(
            caption_text(status).with_label(std::string(attention_id)).announced(vorn_ui::access_live::assertive))));
}

// The control that takes the focus when the one that had it is gone from the new view: a removal's confirmation
// for its "Remove…" button, and back when the removal was dismissed or confirmed.
std::string counterpart(std::string_view id)
{
    // Both prefixes are built by calling the id builders with an empty object id. The mapping
    // therefore holds only while each id is its prefix followed by the queue id, because the
    // suffix is cut off and passed to the other builder.
    const std::string remove_prefix = printer_action_id("remove", "");
    const std::string confirm_prefix = confirm_remove_id("");
    if (id.starts_with(remove_prefix)) {
        // A remove button's id maps to the confirmation id of the same queue.
        return confirm_remove_id(id.substr(remove_prefix.size()));
    }
    if (id.starts_with(confirm_prefix)) {
        // A confirmation's id maps back to that queue's remove button.
        return printer_action_id("remove", id.substr(confirm_prefix.size()));
    }
    // Any other id has no counterpart and gets an empty string.
    return {};
}

}  // namespace

PrintersPane::PrintersPane(PrintersModel::Environment environment)
    : DevicePane({"printers", "Printers", "Change printer settings"}), model_(std::move(environment))
{}

PrintersPane::~PrintersPane() = default;

void PrintersPane::share_operation_cells(operations::OperationRequestCell requests,
                                         operations::OperationStatusCell status)
{
    model_.share_operation_requests(std::move(requests));
    model_.share_operation_status(std::move(status));
}

page_doc::Document& PrintersPane::working_document(page_doc::Document& caller)
{
    // While the model shares operation requests, it syncs against the pane's own document instead
    // of the caller's.
    return model_.shares_requests() ? own_document_ : caller;
}

void PrintersPane::sync_model(page_doc::Document& doc, vorn_ui::SyncContext& ctx)
{
    model_.sync(working_document(doc));
    // take_structure_dirty consumes the model's flag, so a single structural change marks the
    // values stale and reports a change only once.
    if (model_.take_structure_dirty()) {
        values_stale_ = true;
        ctx.changed = true;
    }
}

std::string PrintersPane::focus_successor(std::string_view gone) const { return counterpart(gone); }

// The pane wakes when the model's next refresh falls due.
std::optional<vorn_ui::Instant> PrintersPane::next_wake_deadline() const { return model_.next_refresh_due(); }

std::string PrintersPane::structure_key() const
{
    // The queues and the jobs are rows of lists that follow them by themselves (show_values): only whether there
    // are any counts.
    std::string key = model_.status_text() ? "attention" : "-";
    key += fmt::format("|{}/{}|queues:{}:{}|jobs:{}:{}", model_.read_once(), model_.service_missing(),
                       model_.queues_known(), model_.queues().empty(), model_.jobs_known(), model_.jobs().empty());
    key += fmt::format("|nearby:{}|scanners:{}:{}:{}", model_.discovered().empty(), model_.scanners_read(),
                       model_.scanners_known(), model_.scanners().empty());
    return key;
}

std::string PrintersPane::queues_signature() const
{
    // The pending removal is part of the signature, so asking for or dismissing a confirmation
    // changes it even when no queue changed.
    std::string signature = model_.pending_remove().value_or("") + "|";
    for (const auto& queue : model_.queues()) {
        // Each queue adds its id and every text its entry shows, separated by '/' and ended by
        // '|'. A change in any of them changes the signature.
        signature += fmt::format("{}/{}/{}/{}/{}/{}|", model_.queue_id(queue.name), queue.is_default,
                                 text::queue_state_label(queue.state), text::enabled_label(queue),
                                 text::queue_summary(queue), text::queue_supplies(queue, model_.supplies_read()));
    }
    return signature;
}

std::string PrintersPane::jobs_signature() const
{
    std::string signature;
    for (const auto& job : model_.jobs()) {
        const auto buttons = text::job_buttons(job.state);
        signature += fmt::format("{}/{}/{}/{}/{}/{}|", model_.job_id(job.id), text::job_heading(job), buttons.retry,
                                 buttons.cancel, text::job_details(job), text::job_progress(job));
    }
    return signature;
}

std::string PrintersPane::nearby_signature() const
{
    std::string signature;
    for (const auto& printer : model_.discovered()) {
        signature +=
            fmt::format("{}/{}/{}|", model_.printer_id(printer.id), printer.name, text::printer_detail(printer));
    }
    return signature;
}

std::string PrintersPane::scanners_signature() const
{
    std::string signature;
    for (const auto& scanner : model_.scanners()) {
        // Scanners have no model id, so their signature holds only the two texts their entry
        // shows.
        signature += fmt::format("{}/{}|", scanner.description, scanner.device);
    }
    return signature;
}

void PrintersPane::take_rows()
{
    // The lists' row callbacks index these copies, not the model, so a row count and the rows it
    // counts come from the same take.
    queue_rows_ = model_.queues();
    job_rows_ = model_.jobs();
    nearby_rows_ = model_.discovered();
    scanner_rows_ = model_.scanners();
    // Actions are required on every take, so the required set tracks the rows the lists are about
    // to show.
    require_printer_actions(queue_rows_, job_rows_);
}

std::unique_ptr<vorn_ui::Widget> PrintersPane::queue_entry(const PrintQueue& queue) const
{
    const std::string& id = model_.queue_id(queue.name);
    auto header = vorn_ui::Row().with_spacing(header_spacing);
    header.push(name_text(queue.name));
    header.push(vorn_ui::Spacer::flexible());
    header.push(Badge(std::string(text::queue_state_label(queue.state)), state_tone(queue.state)));
    // The default queue gets no make-default button.
    if (!queue.is_default) {
        header.push(press_button(printer_action_id("default", id), text::make_default_label, queue.name));
    }
    header.push(press_button(printer_action_id("enabled", id), text::enabled_label(queue), queue.name));
    // pending_remove holds a queue name, while the button ids use the model's queue id. While a
    // removal awaits confirmation, the destructive confirm button replaces "Remove…" for that
    // queue.
    if (model_.pending_remove() == queue.name) {
        header.push(press_button(confirm_remove_id(id), text::confirm_remove_label, queue.name)
                        .with_style(vorn_ui::button_style::destructive));
    } else {
        header.push(press_button(printer_action_id("remove", id), text::remove_label, queue.name));
    }
    return vorn_ui::Column()
        .with_spacing(entry_spacing)
        .push(std::move(header))
        .push(labelled(detail_text(text::queue_summary(queue)), "summary", id))
        .push(labelled(detail_text(text::queue_supplies(queue, model_.supplies_read())), "supplies", id))
        .boxed();
}

std::unique_ptr<vorn_ui::Widget> PrintersPane::job_entry(const PrintJob& job) const
{
    const std::string& id = model_.job_id(job.id);
    const std::string heading = text::job_heading(job);
    auto header = vorn_ui::Row().with_spacing(header_spacing);
    header.push(name_text(heading));
    header.push(vorn_ui::Spacer::flexible());
    // The job's state decides which of retry and cancel are offered; either, both or neither may
    // appear.
    const auto buttons = text::job_buttons(job.state);
    if (buttons.retry) {
        header.push(press_button(print_job_action_id("retry", id), text::retry_label, heading));
    }
    if (buttons.cancel) {
        header.push(press_button(print_job_action_id("cancel", id), text::cancel_label, heading));
    }
    return vorn_ui::Column()
        .with_spacing(entry_spacing)
        .push(std::move(header))
        .push(labelled(detail_text(text::job_details(job)), "job.details", id))
        .push(labelled(detail_text(text::job_progress(job)), "job.progress", id))
        .boxed();
}

std::unique_ptr<vorn_ui::Widget> PrintersPane::nearby_entry(const DriverlessPrinter& printer) const
{
    const std::string& id = model_.printer_id(printer.id);
    return vorn_ui::Column()
        .with_spacing(entry_spacing)
        .push(vorn_ui::Row()
                  .with_spacing(header_spacing)
                  .push(name_text(printer.name))
                  .push(vorn_ui::Spacer::flexible())
                  .push(press_button(add_printer_id(id), text::add_label, printer.name)))
        .push(labelled(detail_text(text::printer_detail(printer)), "detail", id))
        .boxed();
}

std::unique_ptr<vorn_ui::Widget> PrintersPane::scanner_entry(std::size_t index) const
{
    // The scanner's position doubles as its id number, so reordering the scanners changes the ids
    // of their texts.
    const ScannerEntry& scanner = scanner_rows_[index];
    const std::string number = std::to_string(index);
    return vorn_ui::Column()
        .with_spacing(entry_spacing)
        .push(labelled(name_text(scanner.description), "scanner", number))
        .push(labelled(detail_text(scanner.device), "scanner.device", number))
        .boxed();
}

std::unique_ptr<vorn_ui::Widget> PrintersPane::entry_list(preference_pane::FollowedList& list, std::string id,
                                                          vorn_ui::ListRows rows, std::string_view label,
                                                          float row_height, std::string signature)
{
    // The followed list gets take_rows as the callback to refresh its snapshots, and the signature
    // it starts from, so later follow calls compare against it.
    return list.build(
        vorn_ui::LazyList(std::move(id), std::move(rows))
            .with_label(std::string(label))
            .with_row_height(row_height)
            .with_spacing(ph::kCompactSpacing),
        [this] { take_rows(); }, std::move(signature));
}

std::unique_ptr<vorn_ui::Widget> PrintersPane::build_view()
{
    // A fresh view has no values shown yet, so the next show_values must push them all.
    values_stale_ = true;
    std::vector<ph::WidgetBox> cards;

    // What needs attention (a scheduler that cannot be reached too) is the first card.
    take_rows();
    // All four followers are told to forget, including those whose list is left out of the new
    // view.
    queues_.forget();
    jobs_.forget();
    nearby_.forget();
    scanner_list_.forget();
    if (const auto& status = model_.status_text()) {
        cards.push_back(attention_card(*status));
    }
    std::vector<ph::WidgetBox> queues;
    if (!model_.queues().empty()) {
        queues.push_back(entry_list(queues_, "printers.queues",
                                    {.count = [this] { return queue_rows_.size(); },
                                     .id = [this](std::size_t i) { return model_.queue_id(queue_rows_[i].name); },
                                     .make = [this](std::size_t i) { return queue_entry(queue_rows_[i]); },
                                     .update = {},
                                     .text = [this](std::size_t i) { return queue_rows_[i].name; },
                                     .index_of = {}},
                                    text::printers_title, 64.0f, queues_signature()));
    }
    // Until the model has read once, a reading caption is shown; its value id lets it be found
    // later.
    if (!model_.read_once()) {
        queues.push_back(ph::caption(text::reading_printers, value_id("queues", "reading")));
    } else if (queues.empty() && model_.queues_known()) {
        queues.push_back(ph::caption(text::no_printers));  // read: there are none
    }
    cards.push_back(
        vorn_ui::card::surface(
            text::printers_title,
            Button(std::string(refresh_key), std::string(refresh_label(model_)), std::string(refresh_key)).boxed(),
            ph::compact_stack(std::move(queues)).boxed())
            .boxed());

    std::vector<ph::WidgetBox> nearby;
    if (!model_.discovered().empty()) {
        nearby.push_back(entry_list(nearby_, "printers.nearby",
                                    {.count = [this] { return nearby_rows_.size(); },
                                     .id = [this](std::size_t i) { return model_.printer_id(nearby_rows_[i].id); },
                                     .make = [this](std::size_t i) { return nearby_entry(nearby_rows_[i]); },
                                     .update = {},
                                     .text = [this](std::size_t i) { return nearby_rows_[i].name; },
                                     .index_of = {}},
                                    text::nearby_title, 48.0f, nearby_signature()));
    }
    // The notice is labelled so show_values can switch between searching and driverless-only
    // without a rebuild.
    if (model_.discovered().empty()) {
        nearby.push_back(labelled(caption_text(nearby_notice(model_)), "nearby", "notice").boxed());
    }
    cards.push_back(
        vorn_ui::card::surface(
            text::nearby_title,
            Button(std::string(discover_key), std::string(discover_label(model_)), std::string(discover_key)).boxed(),
            ph::compact_stack(std::move(nearby)).boxed())
            .boxed());

    std::vector<ph::WidgetBox> jobs;
    if (!model_.jobs().empty()) {
        jobs.push_back(entry_list(jobs_, "printers.jobs",
                                  {.count = [this] { return job_rows_.size(); },
                                   .id = [this](std::size_t i) { return model_.job_id(job_rows_[i].id); },
                                   .make = [this](std::size_t i) { return job_entry(job_rows_[i]); },
                                   .update = {},
                                   .text = [this](std::size_t i) { return text::job_heading(job_rows_[i]); },
                                   .index_of = {}},
                                  text::activity_title, 56.0f, jobs_signature()));
    }
    // Unlike queues, an empty job list shows its caption only once the jobs are known.
    if (jobs.empty() && model_.jobs_known()) {
        jobs.push_back(ph::caption(text::no_jobs));  // read: there are none
    }
    cards.push_back(ph::labelled_card(text::activity_title, ph::compact_stack(std::move(jobs))));

    std::vector<ph::WidgetBox> scanners;
    if (!model_.scanners().empty()) {
        scanners.push_back(entry_list(scanner_list_, "printers.scanners",
                                      {.count = [this] { return scanner_rows_.size(); },
                                       .id = [](std::size_t i) { return value_id("scanner.entry", std::to_string(i)); },
                                       .make = [this](std::size_t i) { return scanner_entry(i); },
                                       .update = {},
                                       .text = [this](std::size_t i) { return scanner_rows_[i].description; },
                                       .index_of = {}},
                                      text::scanners_title, 40.0f, scanners_signature()));
    }
    // Not read is told apart from read and empty: the first gets the not-read caption, the second
    // the no-scanners caption once known.
    if (scanners.empty() && !model_.scanners_read()) {
        scanners.push_back(ph::caption(text::scanners_not_read));
    } else if (scanners.empty() && model_.scanners_known()) {
        scanners.push_back(ph::caption(text::no_scanners));  // looked: there are none
    }
    cards.push_back(ph::labelled_card(text::scanners_title, ph::compact_stack(std::move(scanners))));

    return ph::section_stack(std::move(cards)).boxed();
}

bool PrintersPane::show_values()
{
    // std::exchange clears the flag while testing it, so the values are pushed once per stale mark
    // and later calls return false at once.
    if (!std::exchange(values_stale_, false)) {
        return false;
    }
    bool changed = false;
    // The attention text is updated only while a status exists; the card itself comes and goes
    // through the structure key.
    if (const auto& status = model_.status_text()) {
        changed |= show_text(attention_id, *status);
    }
    changed |= show_caption(refresh_key, refresh_label(model_));
    changed |= show_caption(discover_key, discover_label(model_));
    changed |= show_text(value_id("nearby", "notice"), nearby_notice(model_));

    // A queue or job whose entry shows something else is built anew; the focus stays on its control (a removal's
    // "Remove…" and its confirmation take it from each other).
    changed |= queues_.follow(queues_signature(), [this] { take_rows(); }, counterpart);
    changed |= jobs_.follow(jobs_signature(), [this] { take_rows(); });
    changed |= nearby_.follow(nearby_signature(), [this] { take_rows(); });
    changed |= scanner_list_.follow(scanners_signature(), [this] { take_rows(); });
    return changed;
}

bool PrintersPane::show_caption(std::string_view id, std::string_view caption)
{
    auto* button = control<Button>(id);
    // A missing button or an unchanged caption counts as no change.
    if (button == nullptr || button->caption() == caption) {
        return false;
    }
    button->set_caption(std::string(caption));
    return true;
}

std::unique_ptr<vorn_ui::Widget> boxed_printers_pane(operations::OperationRequestCell requests,
                                                     operations::OperationStatusCell status)
{
    // The operation cells are shared right away, so the pane works on its own document from its
    // first sync.
    auto pane = std::make_unique<PrintersPane>();
    pane->share_operation_cells(std::move(requests), std::move(status));
    return pane;
}

}  // namespace settings::panes::printers
