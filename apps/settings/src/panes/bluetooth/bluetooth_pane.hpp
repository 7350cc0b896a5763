#pragma once
// The Bluetooth page's widget: one card "Bluetooth" with the power switch beside its title, the discovery and
// refresh buttons, the status sentence and one entry per device (name, main button, details, state with battery;
// opened: address, signal, and for a paired device trust, rename and forget).
//
// The view is built once and its values are changed in place (show_values): the status and the discovery button's
// caption follow the model at every sync. The devices are rows of a list that builds only the entries in view
// (vorn_ui::LazyList, one entry per device key, which is the entry's id): an entry whose device changed (its name,
// state, signal, main button's verb, details opened or closed) is built again in place, and the control that had the
// focus in it gets it back, a device's main button under its new verb; a device listed or gone adds or removes its
// entry, the keyboard's place kept. The view is built again only when its other rows appear or go (the status line,
// the first device listed or the last gone, the radio switched, a missing service); the control that had the focus
// gets it back in the new view by its control id, and the alias being typed is kept.
//
// Every control writes its document key (bluetooth_model.hpp); the model acts on it. The power switch is also
// bound to the Bluetooth section's "bluetooth" action of the static resource contract; the discovery and refresh
// buttons require the section's "scan" and "refresh", and a device's buttons the actions of the device's resource
// ("settings.bluetooth-device:<path>") that they stand for. A missing service (or adapter) is said by the status
// under the action row, as every failed reading of the devices is ("Could not refresh devices: …"), and the controls
// that cannot act are disabled.
//
//   auto pane = std::make_unique<BluetoothPane>(std::make_shared<BluezBackend>(), BluetoothWorkers::background());
//   pane->share_operation_cells(app.operation_requests(), app.operation_status());

#include "actions/catalogue/bindings.hpp"
#include "panes/bluetooth/bluetooth_model.hpp"
#include "panes/preference_pane/device_pane.hpp"
#include "panes/preference_pane/followed_list.hpp"

#include "vorn_actions/binding.hpp"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace settings::panes::bluetooth {

inline constexpr std::string_view loading_caption = "Loading…";
inline constexpr std::string_view trust_caption =
    "A trusted device may use previously authorised services without another confirmation. This does not force "
    "reconnection.";
inline constexpr std::string_view sound_caption =
    "Sound exposes profiles and codecs only when PipeWire reports selectable capabilities.";

class BluetoothPane final : public preference_pane::DevicePane {
public:
    VORN_WIDGET_IDENTITY("settings::panes::bluetooth::BluetoothPane", "BluetoothPane")

    // Loads the adapter and devices on the workers; the page shows "Loading…" until they are in.
    BluetoothPane(std::shared_ptr<BluetoothBackend> backend, BluetoothWorkers workers);
    // Starts from a known reading.
    BluetoothPane(std::shared_ptr<BluetoothBackend> backend, BluetoothWorkers workers, BluetoothSnapshot state);
    ~BluetoothPane() override;

    // The application's operation cells in place of the model's own.
    void share_operation_cells(operations::OperationRequestCell requests, operations::OperationStatusCell status);

    [[nodiscard]] const BluetoothModel& model() const { return *model_; }

private:
    void sync_model(page_doc::Document& doc, vorn_ui::SyncContext& ctx) override;
    void view_refreshed(bool rebuilt, std::string_view focused_before, vorn_ui::SyncContext& ctx) override;
    [[nodiscard]] std::string structure_key() const override;
    [[nodiscard]] std::unique_ptr<vorn_ui::Widget> build_view() override;
    bool show_values() override;
    [[nodiscard]] std::unique_ptr<vorn_ui::Widget> device_entry(const BluetoothDevice& device);
    // The list of the devices, built from the model's devices as they are now.
    [[nodiscard]] std::unique_ptr<vorn_ui::Widget> devices_list();
    // Takes the model's devices as the rows of the list.
    void take_devices();
    [[nodiscard]] std::string rows_signature() const;
    // The device whose main button has the focus, if any.
    [[nodiscard]] std::optional<std::string> focused_main_button() const;

    std::unique_ptr<BluetoothModel> model_;
    // The section the view was built with, kept for the device entries the list builds later.
    std::optional<actions::catalogue::SectionBindings> bindings_;
    // The alias typed into the opened entry as of the last sync.
    std::string alias_typed_;
    // The device whose main button had the focus when the view was refreshed.
    std::optional<std::string> main_focused_;
    // The list of the devices, the devices its rows show (one per device key) and the verb of each device's main
    // button, by device path.
    preference_pane::FollowedList devices_;
    std::vector<BluetoothDevice> device_rows_;
    std::map<std::string, std::string, std::less<>> main_verbs_;
};

}  // namespace settings::panes::bluetooth
