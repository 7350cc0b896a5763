/*
 * Turns a StorageModel into the Storage page's widgets and keeps them current. sync_model lets the
 * model read the document and raises ctx.changed when the model reports a structural change.
 * structure_key records only what shapes the widget tree: which optional captions, statuses and
 * buttons exist, the labels of listed rows, and the cleanup title; it leaves out sizes and
 * captions. build_view lays out five cards and tags every text that can change with a text_id.
 * show_values later rewrites those texts, the button captions and the Remove button's enabled
 * state in place, using the same ids, so both methods must build ids the same way.
 */
#include "panes/storage/storage_pane.hpp"

#include "actions/catalogue/bindings.hpp"
#include "page_helpers/layout.hpp"
#include "panes/storage/storage_text.hpp"
#include "vorn_ui/widgets.hpp"
#include "vorn_ui/widgets/card.hpp"

#include <fmt/format.h>

#include <functional>
#include <utility>
#include <vector>

namespace settings::panes::storage {

namespace {

namespace ph = page_helpers;
using vorn_ui::Button;
using vorn_ui::Column;
using WidgetBox = ph::WidgetBox;

// The section's actions reach the same flags as the buttons; the page's buttons stand for them, so they must be
// published.
void require_actions()
{
    // Runs at the start of every build_view, so each view built checks that all four ids are
    // present in the storage bindings.
    const auto bindings = actions::catalogue::storage_bindings();
    for (const std::string_view id : {"cleanup-caches", "free-synced-files", "open-disks", "open-backups"}) {
        bindings.require(id);
    }
}

// Builds one card with its body in a compact column. The companion fills the card's header slot
// and is null for the use, largest-items and tools cards, which have no header control.
WidgetBox card(std::string_view title, WidgetBox companion, std::vector<WidgetBox> body)
{
    return vorn_ui::card::surface(title, std::move(companion),
                                  std::make_unique<Column>(ph::compact_stack(std::move(body))))
        .boxed();
}

// Row i gets the id text_id(part, i); for example part "use" with i 2 gives "storage.text.use.2".
// show_rows computes the same ids, so a value written later reaches the row that build_view made.
void add_rows(std::vector<WidgetBox>& body, const std::vector<ValueRow>& rows, std::string_view part)
{
    for (std::size_t i = 0; i < rows.size(); ++i) {
        body.push_back(ph::value_row(rows[i].label, rows[i].value, text_id(part, i)));
    }
}

// Appends "|part:" and then each row's label followed by '\x1f', leaving values out. Labels "A"
// and "B" under "files" add "|files:A\x1fB\x1f". The separator keeps ["AB"] and ["A","B"]
// distinct, so a changed list of labels always changes the key.
void add_key(std::string& key, std::string_view part, const std::vector<ValueRow>& rows)
{
    key += fmt::format("|{}:", part);
    for (const ValueRow& row : rows) {
        key += row.label;
        key += '\x1f';
    }
}

// Reports whether any row's text changed. The |= does not short-circuit, so every row is shown
// even after an earlier row reports a change.
bool show_rows(const std::vector<ValueRow>& rows, std::string_view part,
               const std::function<bool(std::string_view, std::string_view)>& show)
{
    bool changed = false;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        changed |= show(text_id(part, i), rows[i].value);
    }
    return changed;
}

}  // namespace

// For example, "use-note" gives "storage.text.use-note"; the two-argument form adds ".<index>".
std::string text_id(std::string_view part) { return fmt::format("storage.text.{}", part); }
std::string text_id(std::string_view part, std::size_t index) { return fmt::format("storage.text.{}.{}", part, index); }

// DevicePane receives the page's id, title and subtitle. The pane creates the model from the
// environment and owns it for its whole life.
StoragePane::StoragePane(StorageModel::Environment environment)
    : DevicePane({"storage", "Storage", "Apps, data, cache, and synced files"}),
      model_(std::make_unique<StorageModel>(std::move(environment)))
{}

void StoragePane::share_operation_cells(operations::OperationRequestCell requests,
                                        operations::OperationStatusCell status)
{
    // Both cells go straight to the model, which reads requests and writes statuses through them.
    model_->share_operation_requests(std::move(requests));
    model_->share_operation_status(std::move(status));
}

void StoragePane::sync_model(page_doc::Document& doc, vorn_ui::SyncContext& ctx)
{
    model_->sync(doc);
    // ctx.changed is only ever set here, never cleared, so a change that something else recorded
    // on ctx this pass is kept.
    if (model_->take_structure_dirty()) {
        ctx.changed = true;
    }
}

std::string StoragePane::structure_key() const
{
    const StorageModel& model = *model_;
    // The key records whether the note exists, not its wording, because the note's wording is
    // updated in place by show_values.
    std::string key = fmt::format("use:{}", storage_use_note(model).has_value());

    const SyncedCard synced = synced_card(model);
    // The totals rows are not in the key: they exist exactly when only_caption is absent, and that
    // presence bit is already recorded.
    key += fmt::format("|synced:{}:{}:{}:{}", synced.only_caption.has_value(), synced.status.has_value(),
                       synced.footer.has_value(), synced.button_label.has_value());
    add_key(key, "files", synced.files);

    const LargestItems largest = largest_items(model);
    key += fmt::format("|largest:{}", largest.caption.has_value());
    add_key(key, "items", largest.rows);

    const CleanupCard cleanup = cleanup_card(model);
    // The title is recorded by value because it switches between the plain and the preview title.
    // For the button, only whether it exists is recorded, since its caption is changed in place.
    key +=
        fmt::format("|cleanup:{}:{}:{}", cleanup.title, cleanup.button_label.has_value(), cleanup.status.has_value());
    add_key(key, "cache", cleanup.rows);

    // The control id is part of the key because the failure notice sits under the row of the
    // control that failed, so a failure moving to another tool needs a rebuild.
    key += fmt::format("|tools:{}:{}", model.tools_status().has_value(), model.tools_status_control());
    return key;
}

std::unique_ptr<vorn_ui::Widget> StoragePane::build_view()
{
    require_actions();
    const StorageModel& model = *model_;
    std::vector<WidgetBox> cards;

    {
        std::vector<WidgetBox> body;
        add_rows(body, storage_use_rows(model), "use");
        // The note follows the category rows and exists only while storage_use_note returns a
        // value.
        if (const auto note = storage_use_note(model)) {
            body.push_back(ph::caption(*note, text_id("use-note")));
        }
        cards.push_back(card(storage_use_title, nullptr, std::move(body)));
    }

    {
        const SyncedCard synced = synced_card(model);
        std::vector<WidgetBox> body;
        WidgetBox free;
        // The single caption replaces the whole body. It shares the id "synced-status" with the
        // status caption, because only one of the two is ever built.
        if (synced.only_caption) {
            body.push_back(ph::caption(*synced.only_caption, text_id("synced-status")));
        } else {
            add_rows(body, synced.totals, "synced");
            if (synced.status) {
                body.push_back(ph::caption(*synced.status, text_id("synced-status")));
            }
            add_rows(body, synced.files, "files");
            if (synced.footer) {
                body.push_back(ph::caption(*synced.footer, text_id("synced-footer")));
            }
            if (synced.button_label) {
                // The Free button exists only while synced_card offers a label. Otherwise the
                // header slot stays an empty WidgetBox.
                free = Button(std::string(free_control_id), *synced.button_label, std::string(free_flag))
                           .with_style(vorn_ui::button_style::destructive)
                           .boxed();
            }
        }
        cards.push_back(card(synced_title, std::move(free), std::move(body)));
    }

    {
        const LargestItems largest = largest_items(model);
        std::vector<WidgetBox> body;
        add_rows(body, largest.rows, "items");
        if (largest.caption) {
            body.push_back(ph::caption(*largest.caption, text_id("items-caption")));
        }
        cards.push_back(card(largest_title, nullptr, std::move(body)));
    }

    {
        const CleanupCard cleanup = cleanup_card(model);
        std::vector<WidgetBox> body;
        body.push_back(ph::caption(cleanup.caption, text_id("cache-caption")));
        add_rows(body, cleanup.rows, "cache");
        if (cleanup.status) {
            body.push_back(ph::caption(*cleanup.status, text_id("cache-status")));
        }
        WidgetBox remove;
        if (cleanup.button_label) {
            // While a cleanup runs, the button stays in place but is disabled, and cleanup_card
            // then gives it the removing caption.
            remove = Button(std::string(clean_control_id), *cleanup.button_label, std::string(cleanup_flag))
                         .with_style(vorn_ui::button_style::destructive)
                         .with_enabled(!cleanup.busy)
                         .boxed();
        }
        cards.push_back(card(cleanup.title, std::move(remove), std::move(body)));
    }

    {
        std::vector<WidgetBox> body;
        // Every tool gets a row with its own button. The failure notice is attached only to the
        // row whose control_id matches the control the model recorded for its tools status.
        for (const ToolRow& tool : tool_rows) {
            auto row = ph::setting_row_described(
                tool.title, tool.description,
                Button(std::string(tool.control_id), std::string(tool.button_label), std::string(tool.flag)).boxed());
            // A launch that failed is said right below the button that asked for it.
            if (const auto& status = model.tools_status(); status && model.tools_status_control() == tool.control_id) {
                row = ph::with_notice(std::move(row), *status, text_id("tools-status"), ph::NoticeKind::Failure);
            }
            body.push_back(std::move(row));
        }
        // The closing caption has no id, because it is fixed text that is never updated in place.
        body.push_back(ph::caption(tools_caption));
        cards.push_back(card(tools_title, nullptr, std::move(body)));
    }
    return std::make_unique<Column>(ph::section_stack(std::move(cards)));
}

bool StoragePane::show_values()
{
    const StorageModel& model = *model_;
    // Wraps the member show_text so that show_rows can call it with the same ids that add_rows
    // assigned.
    const auto show = [this](std::string_view id, std::string_view text) { return show_text(id, text); };
    bool changed = show_rows(storage_use_rows(model), "use", show);
    if (const auto note = storage_use_note(model)) {
        changed |= show_text(text_id("use-note"), *note);
    }

    const SyncedCard synced = synced_card(model);
    // Follows the same branches as build_view, so each id is written only in the layout that
    // created it.
    if (synced.only_caption) {
        changed |= show_text(text_id("synced-status"), *synced.only_caption);
    } else {
        changed |= show_rows(synced.totals, "synced", show);
        if (synced.status) {
            changed |= show_text(text_id("synced-status"), *synced.status);
        }
        changed |= show_rows(synced.files, "files", show);
        if (synced.footer) {
            changed |= show_text(text_id("synced-footer"), *synced.footer);
        }
    }
    // Only the caption is updated here, because the button's presence is part of structure_key.
    // For example, if safe_to_free drops from 1.5 MB to 1.0 MB, the caption becomes "Free 1.0 MB"
    // with no rebuild.
    if (auto* free = control<Button>(free_control_id);
        free != nullptr && synced.button_label && free->caption() != *synced.button_label) {
        free->set_caption(*synced.button_label);
        changed = true;
    }

    const LargestItems largest = largest_items(model);
    changed |= show_rows(largest.rows, "items", show);
    if (largest.caption) {
        changed |= show_text(text_id("items-caption"), *largest.caption);
    }

    const CleanupCard cleanup = cleanup_card(model);
    changed |= show_text(text_id("cache-caption"), cleanup.caption);
    changed |= show_rows(cleanup.rows, "cache", show);
    if (cleanup.status) {
        changed |= show_text(text_id("cache-status"), *cleanup.status);
    }
    if (auto* remove = control<Button>(clean_control_id); remove != nullptr && cleanup.button_label) {
        if (remove->caption() != *cleanup.button_label) {
            remove->set_caption(*cleanup.button_label);
            changed = true;
        }
        // is_enabled() equal to busy means the state is wrong: either enabled during a cleanup or
        // disabled after one. In both cases the button is set to !busy.
        if (remove->is_enabled() == cleanup.busy) {
            remove->set_enabled(!cleanup.busy);
            changed = true;
        }
    }

    // The tools status text is written only while it exists. Its presence and its control id are
    // already tracked by structure_key.
    if (const auto& status = model.tools_status()) {
        changed |= show_text(text_id("tools-status"), *status);
    }
    return changed;
}

std::unique_ptr<vorn_ui::Widget> boxed_storage_pane(const operations::OperationRequestCell& requests,
                                                    const operations::OperationStatusCell& status)
{
    // The pane is built with a default Environment, then given the application's cells in place of
    // its own.
    auto pane = std::make_unique<StoragePane>();
    pane->share_operation_cells(requests, status);
    return pane;
}

}  // namespace settings::panes::storage
