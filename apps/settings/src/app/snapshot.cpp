/*
 * Builds a JSON snapshot of the settings app's visible state. A depth-first walk of the widget
 * tree records the search field's rect, focus, caret and text. It also records the section id of
 * each sidebar row whose label matches a section title. Document heads are read from a clone of
 * the passed document and sorted as hex strings. A ready flag requires both the root rect and the
 * search field's rect to be finite with positive area.
 */
#include "app/snapshot.hpp"

#include "app/settings_app.hpp"
#include "page_doc/page_doc.hpp"

#include <algorithm>
#include <cmath>

namespace settings::app {

namespace {

// NaN or infinite coordinates fail here, as do empty rects; e.g. {0, 0, 10, 0} fails because y1
// equals y0.
bool positive_rect(const vorn_ui::Rect& r)
{
    return std::isfinite(r.x0) && std::isfinite(r.y0) && std::isfinite(r.x1) && std::isfinite(r.y1) && r.x1 > r.x0 &&
           r.y1 > r.y0;
}

bool positive_rect_json(const nlohmann::ordered_json& rect)
{
    // A coordinate that rect_json wrote as null fails is_number, so that rect counts as not
    // positive.
    if (!rect.is_array() || rect.size() != 4 ||
        !std::ranges::all_of(rect, [](const auto& v) { return v.is_number(); })) {
        return false;
    }
    const vorn_ui::Rect r{rect[0].get<double>(), rect[1].get<double>(), rect[2].get<double>(), rect[3].get<double>()};
    return positive_rect(r);
}

nlohmann::ordered_json member_or_null(const std::optional<nlohmann::ordered_json>& field, const char* name)
{
    // Gives null when no search field was found or it lacks the member, so the snapshot keys are
    // always present.
    if (!field || !field->contains(name)) {
        return nullptr;
    }
    return (*field)[name];
}

}  // namespace

nlohmann::ordered_json rect_json(const vorn_ui::Rect& rect)
{
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    for (const double v : {rect.x0, rect.y0, rect.x1, rect.y1}) {
        if (std::isfinite(v)) {
            out.push_back(v);
        } else {
            // JSON cannot hold NaN or infinity, so non-finite coordinates become null.
            out.push_back(nullptr);
        }
    }
    return out;
}

void read_search_field(const vorn_ui::Widget& widget, std::optional<nlohmann::ordered_json>& field,
                       std::vector<std::string>& section_ids)
{
    // If several widgets carry the search label, the last one visited in the walk overwrites
    // field.
    if (widget.label() == std::optional<std::string_view>(kSearchFieldId)) {
        nlohmann::ordered_json state;
        state["rect"] = rect_json(widget.get_rect());
        state["focused"] = widget.is_focused();
        const std::optional<vorn_ui::TextReview> review = widget.text_review();
        // Caret and text are null when the widget exposes no text review.
        state["caret_byte"] = review ? nlohmann::ordered_json(review->caret) : nlohmann::ordered_json(nullptr);
        state["text"] = review ? nlohmann::ordered_json(review->text) : nlohmann::ordered_json(nullptr);
        field = std::move(state);
    }
    if (widget.widget_name() == "SidebarRow") {
        if (const auto label = widget.label()) {
            // Rows whose label matches no section title add nothing, so ids can be shorter than
            // the number of rows.
            for (const Section section : sidebar_order()) {
                if (section.title() == *label) {
                    section_ids.emplace_back(section.id());
                    break;
                }
            }
        }
    }
    widget.for_each_child([&](const vorn_ui::Widget& child) { read_search_field(child, field, section_ids); });
}

std::optional<nlohmann::ordered_json> SettingsApp::state_snapshot(const page_doc::Document& doc) const
{
    std::optional<nlohmann::ordered_json> field;
    std::vector<std::string> ids;
    read_search_field(*this, field, ids);

    // The heads are read from a disposable copy, so the passed document's open transaction stays as it is.
    page_doc::Document copy = doc.clone();
    std::vector<std::string> heads;
    for (const page_doc::ChangeHash& head : copy.get_heads()) {
        heads.push_back(head.to_hex());
    }
    // Sorting makes the heads list independent of the order get_heads returns.
    std::ranges::sort(heads);

    const bool ready = positive_rect(rect_) && field && positive_rect_json((*field)["rect"]);

    nlohmann::ordered_json out;
    out["app"] = "so.vorn.settings";
    out["search_id"] = kSearchFieldId;
    out["ready"] = ready;
    out["local_search_text"] = search_text_.get();
    out["synchronized_search_query"] = search_query_;
    out["search_widget_text"] = member_or_null(field, "text");
    out["search_caret_byte"] = member_or_null(field, "caret_byte");
    out["search_focused"] = member_or_null(field, "focused");
    out["search_rect"] = member_or_null(field, "rect");
    out["root_rect"] = rect_json(rect_);
    out["selected_category"] = selected_.id();
    out["rendered_result_count"] = ids.size();
    out["rendered_category_ids"] = ids;
    out["narrow"] = is_narrow();
    // Counts as open unless the shell is narrow with its nav closed; with no shell it is false.
    out["sidebar_open"] = shell_ != nullptr && !(shell_->is_narrow() && !shell_->nav_open());
    out["document_root"] = page_doc::to_string(page_doc::ROOT);
    out["document_actor"] = doc.actor_id().to_hex_string();
    out["document_witness_kind"] = "effective_heads_on_disposable_clone";
    out["effective_document_heads"] = heads;
    // Read from the original, so it reports the transaction the clone left untouched.
    out["original_pending_ops"] = doc.pending_ops();
    return out;
}

}  // namespace settings::app
