#include "panes/bluetooth/bluetooth_pane.hpp"

#include "actions/catalogue/bindings.hpp"
#include "page_helpers/layout.hpp"
#include "vorn_ui/widgets.hpp"
#include "vorn_ui/widgets/card.hpp"

#include <fmt/format.h>

#include <set>
#include <utility>

namespace settings::panes::bluetooth {

namespace {

namespace ph = page_helpers;
using vorn_ui::Button;
using vorn_ui::Column;
using vorn_ui::Row;
using vorn_ui::Spacer;
using vorn_ui::Text;
using vorn_ui::TextInput;
using vorn_ui::Toggle;

constexpr float kDeviceNameText = 13.0f;

// The ids of the texts the view changes in place: "bluetooth.<part>" for the page, "bluetooth.<part>.<device key>"
// for an entry.
std::string text_id(std::string_view part, std::string_view path = {})
{
    return path.empty() ? fmt::format("bluetooth.{}", part)
                        : fmt::format("bluetooth.{}.{}", part, bluetooth_device_key(path));
}

// The devices the view shows: in list order, the first of two paths with one device key (the model's keys belong
// to it).
std::vector<const BluetoothDevice*> shown_devices(const std::vector<BluetoothDevice>& devices)
{
    std::vector<const BluetoothDevice*> shown;
    std::set<std::string, std::less<>> keys;
    for (const auto& device : devices) {
        if (keys.insert(bluetooth_device_key(device.path)).second) {
            shown.push_back(&device);
        }
    }
    return shown;
}

// The Bluetooth section's actions: the switch sends "bluetooth"; the discovery and refresh buttons write their presses,
// so the actions they stand for must be published for automation.
actions::catalogue::SectionBindings section_bindings()
{
    auto bindings = actions::catalogue::bluetooth_bindings();
    bindings.require("scan");
    bindings.require("refresh");
    return bindings;
}

// A device's buttons write their presses too: its entry requires the actions of the device's resource that they
// stand for, as the published tree offers them in the state it saw the device in ("pair" before it was paired,
// "connect" or "disconnect" and "forget" after). A device the tree has not seen yet requires nothing.
void require_device_actions(const actions::catalogue::SectionBindings& bindings, std::string_view path)
{
    if (const auto* row = bindings.published_child(fmt::format("settings.bluetooth-device:{}", path))) {
        bindings.require_offered(*row, {"pair", "connect", "disconnect"});
        if (row->find_action("forget") != nullptr) {
            bindings.require_published(*row, {"forget"});
        }
    }
}

}  // namespace

BluetoothPane::BluetoothPane(std::shared_ptr<BluetoothBackend> backend, BluetoothWorkers workers)
    : DevicePane({"bluetooth", "Bluetooth", "Pair and manage Bluetooth devices"}),
      model_(std::make_unique<BluetoothModel>(std::move(backend), std::move(workers)))
{}

BluetoothPane::BluetoothPane(std::shared_ptr<BluetoothBackend> backend, BluetoothWorkers workers,
                             BluetoothSnapshot state)
    : DevicePane({"bluetooth", "Bluetooth", "Pair and manage Bluetooth devices"}),
      model_(std::make_unique<BluetoothModel>(std::move(backend), std::move(workers), std::move(state)))
{}

BluetoothPane::~BluetoothPane() = default;

void BluetoothPane::share_operation_cells(operations::OperationRequestCell requests,
                                          operations::OperationStatusCell status)
{
    model_->share_operation_requests(std::move(requests));
    model_->share_operation_status(std::move(status));
}

void BluetoothPane::sync_model(page_doc::Document& doc, vorn_ui::SyncContext& /*ctx*/)
{
    model_->sync(doc);
    (void)model_->take_structure_dirty();  // the view compares its structure key and shows the values itself
    main_focused_ = focused_main_button();
    // The alias being typed in the opened entry: an entry built anew (a rebuild, or scrolled back into view) starts
    // from it.
    const auto& opened = model_->expanded_device();
    alias_typed_ =
        opened ? page_doc::doc_text(doc, bluetooth_device_widget_id(*opened, "alias")).value_or("") : std::string();
}

void BluetoothPane::view_refreshed(bool /*rebuilt*/, std::string_view /*focused_before*/, vorn_ui::SyncContext& ctx)
{
    // A main button that became another verb is another control: the device's new main button takes the focus.
    const std::optional<std::string> main_focused = std::exchange(main_focused_, std::nullopt);
    const auto verb = main_focused ? main_verbs_.find(*main_focused) : main_verbs_.end();
    if (verb == main_verbs_.end()) {
        return;
    }
    const std::string id = main_button_id(verb->first, verb->second);
    if (const auto focused = devices_.focused(); focused && focused->second == id) {
        return;
    }
    if (devices_.focus(bluetooth_device_key(verb->first), id)) {
        ctx.changed = true;
    }
}

std::optional<std::string> BluetoothPane::focused_main_button() const
{
    const auto focused = devices_.focused();
    if (!focused) {
        return std::nullopt;
    }
    for (const auto& [path, verb] : main_verbs_) {
        if (bluetooth_device_key(path) == focused->first && main_button_id(path, verb) == focused->second) {
            return path;
        }
    }
    return std::nullopt;
}

std::string BluetoothPane::structure_key() const
{
    // The devices are rows of a list that follows them by itself (show_values); only whether there are any counts.
    return fmt::format("{}|{}|{}|{}|{}|{}", model_->loading(), model_->status_text().has_value(), model_->powered(),
                       model_->unusable(), model_->devices_read(), shown_devices(model_->devices()).empty());
}

std::unique_ptr<vorn_ui::Widget> BluetoothPane::build_view()
{
    bindings_.emplace(section_bindings());
    const auto& bindings = *bindings_;
    devices_.forget();
    const bool usable = !model_->unusable();
    std::vector<ph::WidgetBox> body;
    body.push_back(Row()
                       .with_spacing(8.0f)
                       .push(Button(std::string(scan_button_id), std::string(discovery_label(model_->scanning())),
                                    std::string(scan_key))
                                 .with_enabled(usable && (model_->powered() || model_->scanning())))
                       .push(Button(std::string(refresh_button_id), "Refresh", std::string(refresh_key)))
                       .push(Spacer::flexible())
                       .boxed());
    if (const auto& status_text = model_->status_text()) {
        body.push_back(ph::caption(*status_text, text_id("status")));
    }
    if (model_->loading()) {
        body.push_back(ph::caption(loading_caption));
    } else if (shown_devices(model_->devices()).empty()) {
        // Only a list that was read is empty; one that could not be read is said by the status above.
        if (usable && model_->devices_read()) {
            body.push_back(ph::caption(empty_list_caption(model_->scanning()), text_id("empty")));
        }
    } else {
        body.push_back(devices_list());
    }

    if (ph::WidgetBox notice = change_notice(power_toggle_widget_id)) {
        body.insert(body.begin(), std::move(notice));
    }
    auto power = Toggle(std::string(power_toggle_id), std::string(enabled_key))
                     .with_id(std::string(power_toggle_widget_id))
                     .with_label("Bluetooth")
                     .with_enabled(!model_->loading() && usable)
                     .on_action(bindings.toggle("bluetooth"))
                     .boxed();
    std::vector<ph::WidgetBox> cards;
    cards.push_back(vorn_ui::card::surface("Bluetooth", std::move(power),
                                           std::make_unique<Column>(ph::compact_stack(std::move(body))))
                        .boxed());
    return std::make_unique<Column>(ph::section_stack(std::move(cards)));
}

void BluetoothPane::take_devices()
{
    device_rows_.clear();
    main_verbs_.clear();
    for (const BluetoothDevice* device : shown_devices(model_->devices())) {
        device_rows_.push_back(*device);
        main_verbs_[device->path] = std::string(main_action(*device, model_->pairing_device()).verb);
    }
}

std::string BluetoothPane::rows_signature() const
{
    // Everything an entry shows that the document does not carry.
    std::string signature = fmt::format("{}|{}|{}|", model_->powered(), model_->expanded_device().value_or(""),
                                        model_->pending_forget().value_or(""));
    for (const BluetoothDevice* device : shown_devices(model_->devices())) {
        signature += fmt::format("{}:{}:{}:{}:{}:{}:{}:{}:{}|", device->path, device->name, device->address,
                                 state_caption(*device), signal_text(*device).value_or(""),
                                 main_action(*device, model_->pairing_device()).verb, device->paired,
                                 is_audio_device(*device), model_->pair_refusal(device->path).value_or(""));
    }
    return signature;
}

std::unique_ptr<vorn_ui::Widget> BluetoothPane::devices_list()
{
    return devices_.build(
        vorn_ui::LazyList("bluetooth.devices",
                          {.count = [this] { return device_rows_.size(); },
                           .id = [this](std::size_t i) { return bluetooth_device_key(device_rows_[i].path); },
                           .make = [this](std::size_t i) { return device_entry(device_rows_[i]); },
                           .update = {},
                           .text = [this](std::size_t i) { return device_rows_[i].name; },
                           .index_of = {}})
            .with_label("Devices")
            .with_row_height(64.0f)
            .with_spacing(ph::kCompactSpacing),
        [this] { take_devices(); }, rows_signature());
}

std::unique_ptr<vorn_ui::Widget> BluetoothPane::device_entry(const BluetoothDevice& device)
{
    const std::string& path = device.path;
    const bool expanded = model_->expanded_device() == path;
    const DeviceAction action = main_action(device, model_->pairing_device());
    if (bindings_) {
        require_device_actions(*bindings_, path);
    }

    std::vector<ph::WidgetBox> parts;
    parts.push_back(Row()
                        .with_spacing(8.0f)
                        .push(Text(device.name).with_size(kDeviceNameText).with_label(text_id("name", path)))
                        .push(Spacer::flexible())
                        // Nothing can be paired, connected or disconnected while the radio is off.
                        .push(Button(main_button_id(path, action.verb), std::string(action.label),
                                     bluetooth_device_widget_id(path, action.verb))
                                  .with_enabled(action.verb == "cancel" || model_->powered()))
                        .push(Button(device_control_id("details", path), std::string(details_label(expanded)),
                                     bluetooth_device_widget_id(path, "details")))
                        .boxed());
    parts.push_back(ph::caption(state_caption(device), text_id("state", path)));
    if (const auto refusal = model_->pair_refusal(path)) {
        // Beside the "Pair" it answers, which a screen reader hears it with.
        parts.push_back(ph::control_notice(*refusal, text_id("notice", path), ph::NoticeKind::Failure,
                                           {main_button_id(path, action.verb)}));
    }

    if (expanded) {
        parts.push_back(ph::value_row("Address", device.address, text_id("address", path)));
        if (const auto signal = signal_text(device)) {
            parts.push_back(ph::value_row("Signal", *signal, text_id("signal", path)));
        }
        if (device.paired) {
            const std::string trust_id = device_control_id("trusted", path);
            parts.push_back(
                ph::setting_row("Trust this device", Toggle(trust_id, bluetooth_device_widget_id(path, "trusted"))
                                                         .with_id(trust_id)
                                                         .with_label("Trust this device")
                                                         .boxed()));
            parts.push_back(ph::caption(trust_caption));
            // The field shows what is already typed (a new build keeps it); the model empties it after a rename.
            const std::string alias_key = bluetooth_device_widget_id(path, "alias");
            const std::string& typed = alias_typed_;
            parts.push_back(TextInput(alias_field_id(path))
                                .with_kind(vorn_ui::text_input_kind::name)
                                .with_placeholder(device.name)
                                .with_label("Device name")
                                .with_initial_value(typed)
                                .with_change_path(alias_key)
                                .boxed());
            parts.push_back(Row()
                                .with_spacing(8.0f)
                                .push(Button(device_control_id("rename", path), "Rename",
                                             bluetooth_device_widget_id(path, "rename")))
                                .push(Button(device_control_id("forget", path),
                                             std::string(forget_label(model_->pending_forget() == path)),
                                             bluetooth_device_widget_id(path, "forget")))
                                .push(Spacer::flexible())
                                .boxed());
        }
        if (is_audio_device(device)) {
            parts.push_back(ph::caption(sound_caption));
        }
    }
    return std::make_unique<Column>(Column().push(std::make_unique<Column>(ph::compact_stack(std::move(parts)))));
}

bool BluetoothPane::show_values()
{
    bool changed = false;
    const std::string_view discovery = discovery_label(model_->scanning());
    if (auto* scan = control<Button>(scan_button_id); scan != nullptr && scan->caption() != discovery) {
        scan->set_caption(std::string(discovery));
        changed = true;
    }
    if (const auto& status_text = model_->status_text()) {
        changed |= show_text(text_id("status"), *status_text);
    }
    changed |= show_text(text_id("empty"), empty_list_caption(model_->scanning()));
    // An entry whose device changed is built anew, the control that had the focus in it focused again.
    changed |= devices_.follow(rows_signature(), [this] { take_devices(); });
    return changed;
}

}  // namespace settings::panes::bluetooth
