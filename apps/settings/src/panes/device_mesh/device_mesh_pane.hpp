#pragma once
// The Devices & Sync page's widget, ten cards: "Continue across devices" (the replication policy and this device's
// role, with the status line of the last save), "Continuity privacy" (the master switch and one switch per
// capability), "Current Continuity route", "Roaming settings & Wi-Fi", "Recent Continuity activity", "Add a personal
// device", "Your trusted devices", "Device availability", "Synced workspaces" and "Home server or NAS"; then one card
// per paired home server, and, for a device that is not a personal device, "Device services".
//
// The switches and drop-downs of the first half are bound to their actions of the Devices & Sync section: a change
// travels as a DeviceMeshOperation through the application, which hands it back to the page (mesh_model.hpp); they
// show the values in force through their document keys. How the latest change was saved, whichever control it came
// from, is the caption of "Continue across devices" below its Files row: "Saving changes…", then "Saved" or "Not
// saved: …" with what the helper said (in the danger colour), as are a configuration that could not be read and a
// pairing that could not start; "Continuity privacy" ends with "Continuity choices were not saved: …" after a failed
// save of its switches. Assistive tools hear each as it appears and as it changes. The pairing sentences show below
// the pairing button of the kind of device being paired. The buttons of the second half write their document keys.
// A home server's name that "Apply name" did not take is said below its name field, in the danger colour, as the
// field's description too, until the name changes or a rename is asked for.
// Descriptions, captions, button captions and badges are changed in place. The view is built again only when rows
// appear or go (the role crosses personal device, a workspace is kept for the first time, a caption comes, goes or
// turns to a failure, the log or the roaming record grows, a device or home server is listed, gone or being
// confirmed); the control that had the focus keeps it, and an open list its highlighted row.
//
//   auto pane = std::make_unique<DeviceMeshPane>(MeshEnvironment::system());
//   pane->share_operation_cells(context.mesh_state, context.operation_status);

#include "panes/device_mesh/mesh_model.hpp"
#include "panes/preference_pane/device_pane.hpp"

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace vorn_ui::widget::badge {
class Badge;
}

namespace settings::panes::device_mesh {

class DeviceMeshPane final : public preference_pane::DevicePane {
public:
    VORN_WIDGET_IDENTITY("settings::panes::device_mesh::DeviceMeshPane", "DeviceMeshPane")

    explicit DeviceMeshPane(MeshEnvironment environment);
    DeviceMeshPane() : DeviceMeshPane(MeshEnvironment::system()) {}
    ~DeviceMeshPane() override;

    void share_operation_cells(operations::DeviceMeshRequestCell requests, operations::OperationStatusCell status)
    {
        model_.share_mesh_requests(std::move(requests));
        model_.share_operation_status(std::move(status));
    }

    [[nodiscard]] std::optional<vorn_ui::Instant> next_wake_deadline() const override;

    [[nodiscard]] const DeviceMeshModel& model() const { return model_; }

private:
    void sync_model(page_doc::Document& doc, vorn_ui::SyncContext& ctx) override;
    using Texts = std::vector<std::pair<std::string, std::string>>;

    [[nodiscard]] std::optional<std::string> service_notice() const override { return model_.settings_notice(); }
    // Its status says that changes wait or are being saved ("Saving latest changes…").
    [[nodiscard]] bool says_own_waits() const override { return true; }
    [[nodiscard]] std::string structure_key() const override;
    [[nodiscard]] std::unique_ptr<vorn_ui::Widget> build_view() override;
    bool show_values() override;
    // The texts the view changes in place, by id.
    [[nodiscard]] Texts texts() const;
    // The status sentence of the latest save; while a change made with a control of the page waits for the running
    // one, the save of that change is still to come ("Saving latest changes…", never "Saved").
    [[nodiscard]] std::string shown_status() const;

    DeviceMeshModel model_;
    std::map<std::string, vorn_ui::widget::badge::Badge*, std::less<>> badges_;
};

[[nodiscard]] std::unique_ptr<vorn_ui::Widget> boxed_device_mesh_pane(operations::DeviceMeshRequestCell requests,
                                                                      operations::OperationStatusCell status);

}  // namespace settings::panes::device_mesh
