#pragma once
// The Power page: the cards of power_cards.hpp as widgets over the PowerModel.
//
// Every control follows its document key in the document the model works on (the page's own while it takes the
// application's requests) and is bound to its action of the Power section; a change from a control reaches the
// model either through that document (without the application's cells) or as the operation its action starts.
// The view is built once; its values change in place (the controls by their document keys, the value rows,
// captions, charge bar and history by show_values()), and it is built anew only when a card, a row or a caption
// appears or goes (a reading arrives, a notice shows), the focused control then found again by its id. A timeout or
// an action being saved says "Saving…" right below its control once the save takes a while, and one that was not
// saved says why there.
//
//   pane->share_operation_cells(app.requests, app.status);

#include "operations/cells.hpp"
#include "panes/power/power_cards.hpp"
#include "panes/power/power_model.hpp"
#include "panes/preference_pane/device_pane.hpp"
#include "vorn_ui/widgets/progress_bar.hpp"
#include "vorn_ui/widgets/sparkline.hpp"

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace settings::panes::power {

class PowerPane final : public preference_pane::DevicePane {
public:
    VORN_WIDGET_IDENTITY("settings::panes::power::PowerPane", "PowerPane")

    // The machine's backends, real workers and the settings file unless the environment says otherwise.
    explicit PowerPane(PowerModel::Environment environment = {});

    // The application's cells in place of the page's own.
    void share_operation_cells(operations::OperationRequestCell requests, operations::OperationStatusCell status);

    [[nodiscard]] const PowerModel& model() const { return *model_; }

private:
    [[nodiscard]] page_doc::Document& working_document(page_doc::Document& toolkit) override;
    void sync_model(page_doc::Document& doc, vorn_ui::SyncContext& ctx) override;
    // With the application's cells, a control's change reaches the model as its operation.
    [[nodiscard]] bool model_reads_control_changes() const override;
    [[nodiscard]] std::optional<std::string> service_notice() const override { return model_->settings_notice(); }
    [[nodiscard]] std::string structure_key() const override;
    [[nodiscard]] std::unique_ptr<vorn_ui::Widget> build_view() override;
    bool show_values() override;

    std::unique_ptr<PowerModel> model_;
    std::vector<Card> cards_;  // what the view shows, from the last sync
    // The battery's bar and charge history in the built view (null when it has none).
    vorn_ui::ProgressBar* bar_ = nullptr;
    vorn_ui::Sparkline* history_ = nullptr;
};

// The page as the pane factory builds it, taking the application's two cells and the dispatcher the page changes the
// power profile through.
[[nodiscard]] std::unique_ptr<vorn_ui::Widget> boxed_power_pane(const operations::OperationRequestCell& requests,
                                                                const operations::OperationStatusCell& status,
                                                                std::shared_ptr<system_ops::Dispatcher> dispatcher);

// Which rows the cards have: titles, the kind of every item, the rows' titles, the controls' ids and choices; no
// value (no value text, caption text, charge, history, placeholder or switch state).
[[nodiscard]] std::string view_structure(const std::vector<Card>& cards);
// The id of the text that shows the value of item `item` of card `card` (a value row's value, a caption).
[[nodiscard]] std::string value_text_id(std::size_t card, std::size_t item);

}  // namespace settings::panes::power
