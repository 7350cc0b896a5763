#pragma once
// The Printers page: the configured printers with their state, summary, supplies and buttons, printers found nearby,
// the current print jobs, and scanners. What went wrong (the model's status text: the lists that could not be read,
// a search or a change that failed, each with its error; a scheduler that cannot be reached too) is the card "Printer
// needs attention", above the others, while there is something to say. A list that was never read shows no claim
// that it is empty.
//
// The view is built once and its values are changed in place as the model's lists change (button labels, the
// notice while searching), found by control id. The configured printers, the printers found nearby, the print
// jobs and the scanners are lists that build only the entries in view (vorn_ui::LazyList; an entry's id is its queue's,
// printer's or job's control id, a scanner's its place): an entry that shows something else (state, summary, supplies,
// job progress, its buttons, a removal waiting for confirmation) is built anew in its list, and the control that had
// the focus in it gets it back; entries that come or go are added or removed. The view is built anew only when its
// other rows change: the first entry of a list comes or the last goes, a list is first read, the card "Printer needs
// attention" comes or goes (its text changes in place). Every control and value text has a stable id made from the
// object it shows (the model's control ids), so the focus survives a rebuild; a removal waiting for confirmation takes
// the focus from its "Remove…" button, and gives it back when dismissed.
//
// Every button writes a press under its id, which the model consumes on the same sync. With the application's
// request cell the page keeps a document of its own for its presses, as the model expects.
//
//   auto pane = std::make_unique<PrintersPane>();
//   pane->share_operation_cells(context.operation_requests, context.operation_status);

#include "panes/preference_pane/device_pane.hpp"
#include "panes/preference_pane/followed_list.hpp"
#include "panes/printers/printers_model.hpp"

#include "page_doc/page_doc.hpp"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace settings::panes::printers {

class PrintersPane final : public preference_pane::DevicePane {
public:
    VORN_WIDGET_IDENTITY("settings::panes::printers::PrintersPane", "PrintersPane")

    // Over the machine's printing system.
    PrintersPane() : PrintersPane(PrintersModel::Environment{}) {}
    explicit PrintersPane(PrintersModel::Environment environment);
    ~PrintersPane() override;

    // The application's cells (operations from automation and their answers).
    void share_operation_cells(operations::OperationRequestCell requests, operations::OperationStatusCell status);

    // The next periodic status read.
    [[nodiscard]] std::optional<vorn_ui::Instant> next_wake_deadline() const override;

    [[nodiscard]] const PrintersModel& model() const { return model_; }
    // The document the page's presses go to: its own while it shares the application's requests, else the caller's.
    [[nodiscard]] page_doc::Document& working_document(page_doc::Document& caller) override;

private:
    void sync_model(page_doc::Document& doc, vorn_ui::SyncContext& ctx) override;
    [[nodiscard]] std::string focus_successor(std::string_view gone) const override;
    [[nodiscard]] std::string structure_key() const override;
    [[nodiscard]] std::unique_ptr<vorn_ui::Widget> build_view() override;
    bool show_values() override;
    // Shows a caption on the button with this id; answers whether it changed.
    bool show_caption(std::string_view id, std::string_view caption);

    // The queues, jobs, printers found nearby and scanners as the lists show them (taken from the model when what
    // an entry shows changed), and what that was (the entries' signatures).
    void take_rows();
    [[nodiscard]] std::string queues_signature() const;
    [[nodiscard]] std::string jobs_signature() const;
    [[nodiscard]] std::string nearby_signature() const;
    [[nodiscard]] std::string scanners_signature() const;
    [[nodiscard]] std::unique_ptr<vorn_ui::Widget> queue_entry(const PrintQueue& queue) const;
    [[nodiscard]] std::unique_ptr<vorn_ui::Widget> job_entry(const PrintJob& job) const;
    [[nodiscard]] std::unique_ptr<vorn_ui::Widget> nearby_entry(const DriverlessPrinter& printer) const;
    [[nodiscard]] std::unique_ptr<vorn_ui::Widget> scanner_entry(std::size_t index) const;
    // The list `list` follows from now on: `rows`, entries of `row_height` named `label` for assistive tools.
    [[nodiscard]] std::unique_ptr<vorn_ui::Widget> entry_list(preference_pane::FollowedList& list, std::string id,
                                                              vorn_ui::ListRows rows, std::string_view label,
                                                              float row_height, std::string signature);

    PrintersModel model_;
    page_doc::Document own_document_;
    // The lists of the queues, the jobs, the printers found nearby and the scanners, which build only the entries
    // in view, and the rows they show.
    preference_pane::FollowedList queues_;
    preference_pane::FollowedList jobs_;
    preference_pane::FollowedList nearby_;
    preference_pane::FollowedList scanner_list_;
    std::vector<PrintQueue> queue_rows_;
    std::vector<PrintJob> job_rows_;
    std::vector<DriverlessPrinter> nearby_rows_;
    std::vector<ScannerEntry> scanner_rows_;
    // The model changed or the view was built since the values were last shown.
    bool values_stale_ = true;
};

[[nodiscard]] std::unique_ptr<vorn_ui::Widget> boxed_printers_pane(operations::OperationRequestCell requests,
                                                                   operations::OperationStatusCell status);

}  // namespace settings::panes::printers
