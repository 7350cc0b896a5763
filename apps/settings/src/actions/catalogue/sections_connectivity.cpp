// Network, Bluetooth and Printers.

#include "actions/catalogue/platform.hpp"
#include "actions/catalogue/sections.hpp"
#include "actions/catalogue/support.hpp"

#include <array>

namespace settings::actions::catalogue {

Resource network_resource()
{
    Resource section = bare_section_resource(Section::Network);
    // The Wi-Fi action is the only one in this section that takes a value: a single on/off switch,
    // read by wifi_parser. It is also the only one tagged "hardware".
    section.actions.push_back(new_action_spec("wifi", "Set Wi-Fi power", hints::on_off_device, effect_operation,
                                              NetworkOperation::kind, {switch_param()}, wifi_parser())
                                  .with_contract(tags({"device-local", "network", "hardware"})));
    // Each row ties an action id and title to a preset NetworkOperation that takes no parameter.
    // The enable and disable ids of one feature differ only in the bool given to the same
    // operation.
    struct Row {
        std::string_view id;
        std::string_view title;
        NetworkOperation operation;
    };
    using N = NetworkOperation;
    // The array size must match the number of rows listed. Every row here is used exactly once by
    // the loop below.
    const std::array<Row, 10> rows{{
        {"refresh", "Refresh network list", N(N::Refresh{})},
        {"run-diagnostics", "Run network diagnostics", N(N::RunDiagnostics{})},
        {"enable-wired", "Enable wired networking", N(N::SetWiredEnabled{true})},
        {"disable-wired", "Disable wired networking", N(N::SetWiredEnabled{false})},
        {"enable-airplane-mode", "Enable airplane mode", N(N::SetAirplaneMode{true})},
        {"disable-airplane-mode", "Disable airplane mode", N(N::SetAirplaneMode{false})},
        {"enable-hotspot", "Enable hotspot", N(N::SetHotspot{true})},
        {"disable-hotspot", "Disable hotspot", N(N::SetHotspot{false})},
        {"enable-mobile-broadband", "Enable mobile broadband", N(N::SetMobileBroadband{true})},
        {"disable-mobile-broadband", "Disable mobile broadband", N(N::SetMobileBroadband{false})},
    }};
    // Each preset action carries the same two tags, so a new row needs only an id, a title and an
    // operation.
    for (const auto& row : rows) {
        add_action(section, fixed_action(row.id, row.title, row.operation, tags({"device-local", "network"})));
    }
    return section;
}

// Builds the Bluetooth section in two stages. The power, scan and refresh actions are always
// added. The platform's device list then adds one child resource per device.
Resource bluetooth_resource()
{
    using B = BluetoothOperation;
    Resource section = bare_section_resource(Section::Bluetooth);
    section.actions.push_back(new_action_spec("bluetooth", "Set Bluetooth power", hints::on_off_device,
                                              effect_operation, B::kind, {switch_param()}, bluetooth_power_parser())
                                  .with_contract(tags({"device-local", "bluetooth", "hardware"})));
    add_action(section, fixed_action("scan", "Scan for Bluetooth devices", B(B::StartScan{}),
                                     tags({"device-local", "bluetooth"})));
    add_action(section, fixed_action("refresh", "Refresh Bluetooth devices", B(B::Refresh{}),
                                     tags({"device-local", "bluetooth"})));

    // A failure to list devices is logged at info level and returns the section with its three
    // fixed actions only. Nothing is raised.
    auto devices = current_platform()->bluetooth_devices();
    if (!devices) {
        VORN_INFO(kLogTag, "no Bluetooth devices published: {}", devices.error());
        return section;
    }
    const auto shown = capped(*devices, kObjectLimit, "Bluetooth devices");
    std::vector<std::string> titles;
    for (const auto& device : shown) {
        // The title falls back to the device address, or to its path when the address is empty.
        // Example: an unnamed device with no address is titled by its path.
        titles.push_back(clean_label(device.name, device.address.empty() ? device.path : device.address));
    }
    // titles[i] is read below for every i of shown, even for skipped duplicates. The titles must
    // therefore stay one per shown device, in the same order.
    titles = distinct_labels(std::move(titles));
    PublishedKeys published("a Bluetooth device");
    for (std::size_t i = 0; i < shown.size(); ++i) {
        const auto& device = shown[i];
        // The device path is both the dedupe key and the suffix of the resource id. A list that
        // repeats a path yields one resource for it, the first.
        if (!published.admit(device.path)) {
            continue;
        }
        Resource resource("settings.bluetooth-device:" + device.path, "settings.bluetooth-device", titles[i]);
        const auto live = tags({"device-local", "bluetooth", "live-device"});
        // The actions follow the device state. An unpaired device gets only Pair. A paired,
        // connected one gets Disconnect and Forget. A paired, unconnected one gets Connect and
        // Forget.
        if (!device.paired) {
            add_action(resource, fixed_action("pair", "Pair", B(B::Pair{device.path}), live));
        } else {
            if (device.connected) {
                add_action(resource, fixed_action("disconnect", "Disconnect", B(B::Disconnect{device.path}), live));
            } else {
                add_action(resource, fixed_action("connect", "Connect", B(B::Connect{device.path}), live));
            }
            auto forget = fixed_action("forget", "Forget device", B(B::Forget{device.path}),
                                       tags({"device-local", "bluetooth", "destructive", "live-device"}));
            // Forget is the only Bluetooth action marked destructive, and it is added only when
            // fixed_action yields a spec.
            if (forget) {
                add_action(resource, std::move(*forget).destructive());
            }
        }
        section = std::move(section).with_child(std::move(resource));
    }
    return section;
}

// Builds the Printers section: refresh and discover always, then one child per print queue and one
// per print job. Queues and jobs are fetched and checked separately, so a failure listing one
// still publishes the other.
Resource printers_resource()
{
    using P = PrinterOperation;
    Resource section = bare_section_resource(Section::Printers);
    add_action(section,
               fixed_action("refresh", "Refresh printers", P(P::Refresh{}), tags({"device-local", "printers"})));
    add_action(section,
               fixed_action("discover", "Find network printers", P(P::Discover{}), tags({"device-local", "printers"})));

    auto platform = current_platform();
    if (auto queues = platform->print_queues()) {
        PublishedKeys published("a print queue");
        // The queue name serves as dedupe key, resource id suffix and title source.
        for (const auto& queue : capped(*queues, kObjectLimit, "print queues")) {
            if (!published.admit(queue.name)) {
                continue;
            }
            const auto live = tags({"device-local", "printers", "live-queue"});
            Resource resource("settings.printer:" + queue.name, "settings.printer", clean_label(queue.name));
            add_action(resource,
                       fixed_action("set-default", "Set as default printer", P(P::SetDefault{queue.name}), live));
            // A paused queue offers Enable (SetEnabled true), and any other state offers Pause
            // (SetEnabled false). Each queue gets exactly one of the two.
            if (queue.state == system_ops::printing::QueueState::Paused) {
                add_action(resource,
                           fixed_action("enable", "Enable printer", P(P::SetEnabled{queue.name, true}), live));
            } else {
                add_action(resource, fixed_action("pause", "Pause printer", P(P::SetEnabled{queue.name, false}), live));
            }
            // Removing a queue is marked destructive. Setting the default printer and pausing or
            // enabling it are not.
            if (auto remove = fixed_action("remove", "Remove printer", P(P::Remove{queue.name}), live)) {
                add_action(resource, std::move(*remove).destructive());
            }
            section = std::move(section).with_child(std::move(resource));
        }
    } else {
        VORN_INFO(kLogTag, "no print queues published: {}", queues.error());
    }
    if (auto jobs = platform->print_jobs()) {
        PublishedKeys published("a print job");
        // Every job gets both Cancel and Retry whatever its state. The job id is its key, resource
        // id suffix and title.
        for (const auto& job : capped(*jobs, kObjectLimit, "print jobs")) {
            if (!published.admit(job.id)) {
                continue;
            }
            const auto live = tags({"device-local", "printers", "live-job"});
            Resource resource("settings.print-job:" + job.id, "settings.print-job", clean_label(job.id));
            add_action(resource, fixed_action("cancel", "Cancel print job", P(P::CancelJob{job.id}), live));
            add_action(resource, fixed_action("retry", "Retry print job", P(P::RetryJob{job.id}), live));
            section = std::move(section).with_child(std::move(resource));
        }
    } else {
        VORN_INFO(kLogTag, "no print jobs published: {}", jobs.error());
    }
    return section;
}

}  // namespace settings::actions::catalogue
