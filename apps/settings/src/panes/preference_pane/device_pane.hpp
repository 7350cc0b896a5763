#pragma once
// The pass every device page keeps (Network, Bluetooth, Sound, Displays, Power, Printers, Users, External Accounts,
// Agent Models, Updates, Devices & Sync, Storage): controls first, then the model, then the view.
//
// A device page's model acts on what its controls wrote (a press written at its key, a switch, an alias typed) and
// on what its workers answered. The controls write what the user did since the last pass into the page's working
// document first, so that the model acts on it in this same pass; sync_model() then syncs the model; the view is
// refreshed last (built anew when its rows changed, the values shown, the controls synced with the document the model
// left). A page never syncs its controls itself.
//
// A page whose model puts what is in force into the working document at every pass while its controls reach it only
// as the operations of their actions (Sound, Displays and Power while they take the application's cells; Updates)
// answers false from model_reads_control_changes(): its controls then take the document after the model only, so
// that a change shows from the moment it is made until its operation carries it out, and reaches the model once.
//
// A service the page needs and could not reach is said once, at the top of the page, by the base: the page answers
// service_notice() with the sentence missing_service::recognise made of its backend's failure (which logs the
// failure's own text), keeps that failure out of every other row, and disables the controls that cannot act. The
// notice coming or going builds the view anew; nothing else on the page needs to know of it.
//
//   std::optional<std::string> service_notice() const override { return model_->missing_service(); }
//   // in the model, when a read failed:
//   //   if (auto sentence = missing_service::recognise(missing_service::Service::NetworkManager, error)) ...
//
// When a rebuild takes away the control that had the focus, the control focus_successor() names takes it (a
// removal's confirmation for its "Remove…" button); view_refreshed() is there for a page that needs more.
//
//   class PowerPane final : public preference_pane::DevicePane {
//       page_doc::Document& working_document(page_doc::Document& doc) override { return model_->working_document(doc); }
//       void sync_model(page_doc::Document& doc, vorn_ui::SyncContext& ctx) override { model_->sync(doc); ... }
//   };

#include "panes/preference_pane/pane_base.hpp"

#include <deque>
#include <optional>
#include <string>
#include <string_view>

namespace settings::panes::preference_pane {

class DevicePane : public PreferencePane {
public:
    void sync(page_doc::Document& doc, vorn_ui::SyncContext& ctx) final;
    // The changes the page's controls made, oldest first (see sync()).
    std::optional<vorn_ui::ControlInvocation> take_control_invocation() override;

protected:
    using PreferencePane::PreferencePane;

    // The document the controls write and follow: the toolkit's, or the page's own (while it takes the
    // application's requests, or when its model keeps one).
    [[nodiscard]] virtual page_doc::Document& working_document(page_doc::Document& toolkit) { return toolkit; }
    // Syncs the model with what the controls wrote and the workers answered; `toolkit` is the toolkit's document
    // (working_document() gives the controls' one). Sets ctx.changed when what the page shows changed.
    virtual void sync_model(page_doc::Document& toolkit, vorn_ui::SyncContext& ctx) = 0;
    // Whether the model acts on what the controls write into the working document (their changes are then written
    // before the model syncs).
    [[nodiscard]] virtual bool model_reads_control_changes() const { return true; }
    // The control that takes the focus when the focused control `gone` is not in the rebuilt view (empty: none).
    [[nodiscard]] virtual std::string focus_successor(std::string_view /*gone*/) const { return {}; }
    // After every refresh of the view: `rebuilt` when it was built anew, `focused_before` the control that had the
    // focus before it (empty: none). By default gives the focus to focus_successor() of a control a rebuild took away.
    virtual void view_refreshed(bool rebuilt, std::string_view focused_before, vorn_ui::SyncContext& ctx);

    // The id of the control that has the focus in the view (empty when none has).
    [[nodiscard]] std::string focused_control() const;

private:
    // The changes the controls made that the loop has not taken yet: while the application holds a change or makes
    // one, taken from the controls at the start of each pass, so that the model's writes of what is in force do not
    // show over them before their operations arrive, and handed out by take_control_invocation() in the order made.
    std::deque<vorn_ui::ControlInvocation> untaken_;
};

}  // namespace settings::panes::preference_pane
