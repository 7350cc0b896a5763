#include "panes/preference_pane/device_pane.hpp"

#include <vector>

namespace settings::panes::preference_pane {

namespace {

std::string focused_below(const vorn_ui::Widget& widget)
{
    if (widget.is_focused()) {
        if (const auto id = control_id(widget)) {
            return std::string(*id);
        }
    }
    for (const vorn_ui::Widget* child : widget.children()) {
        if (std::string id = focused_below(*child); !id.empty()) {
            return id;
        }
    }
    return {};
}

}  // namespace

std::string DevicePane::focused_control() const
{
    return content() != nullptr ? focused_below(*content()) : std::string();
}

void DevicePane::sync(page_doc::Document& doc, vorn_ui::SyncContext& ctx)
{
    page_doc::Document& working = working_document(doc);
    // The controls first write what the user did, so that the model acts on it in this same pass.
    if (content() != nullptr && model_reads_control_changes()) {
        content()->sync(working, ctx);
    }
    // While a control's change is held or being made, a control whose change has not been carried out yet (not
    // taken by the loop yet, or held for the running operation) goes on showing what the user left it at, whatever
    // the model writes of what is in force meanwhile. (Otherwise the loop takes a change in the pass that made it.)
    if (changes_held()) {
        while (std::optional<vorn_ui::ControlInvocation> change = PreferencePane::take_control_invocation()) {
            untaken_.push_back(std::move(*change));
        }
    }
    const std::vector<HeldValue> held = held_document_values(untaken_);
    sync_model(doc, ctx);
    keep_held_values(working, held);
    const std::string focused = focused_control();
    const std::uint64_t builds = view_builds();
    refresh_view(working, ctx);
    view_refreshed(view_builds() != builds, focused, ctx);
}

std::optional<vorn_ui::ControlInvocation> DevicePane::take_control_invocation()
{
    if (!untaken_.empty()) {
        vorn_ui::ControlInvocation change = std::move(untaken_.front());
        untaken_.pop_front();
        return change;
    }
    return PreferencePane::take_control_invocation();
}

void DevicePane::view_refreshed(bool rebuilt, std::string_view focused_before, vorn_ui::SyncContext& ctx)
{
    if (!rebuilt || focused_before.empty() || !focused_control().empty()) {
        return;
    }
    const std::string successor = focus_successor(focused_before);
    if (successor.empty()) {
        return;
    }
    if (vorn_ui::Widget* next = control<vorn_ui::Widget>(successor)) {
        next->set_focus(true);
        ctx.changed = true;
    }
}

}  // namespace settings::panes::preference_pane
