/*
 * Reports batteries and other power supplies from the kernel's power_supply class under a sysfs
 * root, and reads and sets the battery's charge limit. read_supplies takes one Supply snapshot per
 * directory, sorted by kernel name, and battery_info, power_devices and charge_capability each
 * filter and combine a fresh snapshot. A charge limit comes from a battery's end threshold
 * attribute or, failing that, from an ideapad_acpi conservation mode switch.
 * set_charge_limit_checked checks the request against charge_capability, writes it, then reads the
 * capability back to confirm. The free functions forward to the current BatteryService, a
 * SysfsBattery unless replaced.
 */
#include "system_ops/battery.hpp"

#include "system_ops/tool.hpp"
#include "sysfs/sysfs.hpp"
#include "vorn_try/vorn_try.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>

namespace system_ops::battery {

namespace {

using detail::sysfs_number;

// One slot for the process, made on first use; its lambda builds a SysfsBattery with its default
// root.
CurrentSlot<BatteryService>& slot()
{
    static CurrentSlot<BatteryService> instance(
        []() -> std::shared_ptr<BatteryService> { return std::make_shared<SysfsBattery>(); });
    return instance;
}

// Clamps before narrowing, so a kernel value of 130 gives 100 and -5 gives 0 rather than wrapping.
std::uint32_t percent_of(std::int64_t value)
{
    return static_cast<std::uint32_t>(std::clamp<std::int64_t>(value, 0, 100));
}

// One power supply directory as far as these functions read it.
struct Supply {
    // The defaults stand for attributes the kernel does not provide: a supply without scope counts
    // as system, one without present as present, and one without status as Unknown.
    std::string kernel_name;
    std::string type;  // "Battery", "UPS", "Mains", "USB", ...
    bool system = true;  // not a peripheral (scope "Device")
    bool present = true;
    std::optional<std::int64_t> capacity;
    std::string status = "Unknown";
    std::optional<std::int64_t> cycle_count;
    std::optional<std::int64_t> now;
    std::optional<std::int64_t> full;
    std::optional<std::int64_t> design;
    std::optional<std::string> model;
    std::filesystem::path dir;
};

Supply read_supply(const std::filesystem::path& dir)
{
    Supply s;
    s.dir = dir;
    s.kernel_name = dir.filename().string();
    // A missing type gives an empty string, which matches neither Battery nor UPS, so such a
    // supply is skipped everywhere.
    s.type = sysfs::attribute(dir / "type").value_or("");
    s.system = sysfs::attribute(dir / "scope").value_or("System") != "Device";
    // Only an explicit 0 marks an empty bay; a missing present file counts as present.
    s.present = sysfs_number(dir / "present").value_or(1) != 0;
    s.capacity = sysfs_number(dir / "capacity");
    // An empty status keeps the Unknown default.
    if (auto status = sysfs::attribute(dir / "status"); status && !status->empty()) {
        s.status = std::move(*status);
    }
    s.cycle_count = sysfs_number(dir / "cycle_count");
    // Capacities come either in energy (µWh) or in charge (µAh); a battery reports one kind consistently.
    if (sysfs_number(dir / "energy_full")) {
        // A readable energy_full picks all three energy values; otherwise all three come from the
        // charge attributes, so now, full and design never mix units.
        s.now = sysfs_number(dir / "energy_now");
        s.full = sysfs_number(dir / "energy_full");
        s.design = sysfs_number(dir / "energy_full_design");
    } else {
        s.now = sysfs_number(dir / "charge_now");
        s.full = sysfs_number(dir / "charge_full");
        s.design = sysfs_number(dir / "charge_full_design");
    }
    if (auto model = sysfs::attribute(dir / "model_name"); model && !model->empty()) {
        // The model name is cleaned and cut to 64 characters before it can be shown as a device
        // name.
        s.model = cmd_runner::clean_text(*model, {.max_chars = 64, .trim = true});
    }
    return s;
}

std::vector<Supply> read_supplies(const std::filesystem::path& root, std::error_code& ec)
{
    std::vector<Supply> supplies;
    // A root without a power_supply directory sets ec and yields no entries; each caller decides
    // whether that is an error.
    for (const auto& entry : std::filesystem::directory_iterator(root / "class" / "power_supply", ec)) {
        supplies.push_back(read_supply(entry.path()));
    }
    // Sorting by kernel name fixes the order (BAT0 before BAT1) that battery_info and
    // charge_capability rely on when they take the first match.
    std::ranges::sort(supplies, {}, &Supply::kernel_name);
    return supplies;
}

std::uint32_t supply_percent(const Supply& s)
{
    // The kernel's capacity percentage wins; otherwise it is computed, so now 30000 and full 40000
    // give 75; with neither, the result is 0.
    if (s.capacity) {
        return percent_of(*s.capacity);
    }
    if (s.now && s.full && *s.full > 0) {
        return percent_of(std::llround(100.0 * static_cast<double>(*s.now) / static_cast<double>(*s.full)));
    }
    return 0;
}

// Maps the kernel's status words to display text; any other word, including Unknown, gives
// Unknown.
std::string status_summary(std::string_view status)
{
    if (status == "Charging") {
        return "Charging";
    }
    if (status == "Discharging") {
        return "On battery";
    }
    if (status == "Full") {
        return "Fully charged";
    }
    if (status == "Not charging") {
        return "Plugged in, not charging";
    }
    return "Unknown";
}

}  // namespace

std::shared_ptr<BatteryService> current() { return slot().get(); }

std::shared_ptr<BatteryService> replace_current(std::shared_ptr<BatteryService> service)
{
    return slot().replace(std::move(service));
}

Result<std::vector<PowerDevice>> power_devices() { return current()->power_devices(); }

Result<ChargeCapability> set_charge_limit_checked(std::uint32_t percent)
{
    return current()->set_charge_limit_checked(percent);
}

std::optional<ChargeCapability> charge_capability() { return current()->charge_capability(); }

// ---- BatteryInfo -----------------------------------------------------------------------------------------------

BatteryInfo BatteryInfo::from_system() { return current()->battery_info(); }

std::string BatteryInfo::summary() const
{
    if (!present) {
        return "No battery";
    }
    return status_summary(status);
}

std::optional<std::uint32_t> BatteryInfo::health_percent() const
{
    // Needs both capacities and a positive design: full 45 and design 50 give 90, and a full above
    // design clamps to 100.
    if (!present || !full_capacity || !design_capacity || *design_capacity <= 0 || *full_capacity < 0) {
        return std::nullopt;
    }
    return percent_of(std::llround(100.0 * *full_capacity / *design_capacity));
}

std::string BatteryInfo::health_explanation() const
{
    const auto health = health_percent();
    if (!health) {
        return "This battery does not report its design capacity.";
    }
    return fmt::format("A full charge holds {}% of the energy this battery held when it was new.", *health);
}

// ---- SysfsBattery ----------------------------------------------------------------------------------------------

SysfsBattery::SysfsBattery(std::filesystem::path sysfs_root) : root_(std::move(sysfs_root)) {}

BatteryInfo SysfsBattery::battery_info()
{
    std::error_code ec;
    std::vector<Supply> batteries;
    for (auto& s : read_supplies(root_, ec)) {
        // Only present system batteries count; device-scope batteries and empty bays are left out.
        if (s.type == "Battery" && s.system && s.present) {
            batteries.push_back(std::move(s));
        }
    }
    BatteryInfo info;
    if (batteries.empty()) {
        // With no battery the info keeps its defaults and the charge limit lookup below is skipped
        // as well.
        return info;
    }
    info.present = true;

    // Several batteries (some laptops have two) count by what they hold, when they all say so.
    const bool weighable =
        std::ranges::all_of(batteries, [](const Supply& s) { return s.now && s.full && *s.full > 0; });
    // Weighting by charge needs every battery's now and full: 10 of 20 and 40 of 40 give 50 of 60,
    // 83%, where averaging 50% and 100% would give 75%. A single battery always takes the other
    // path.
    if (batteries.size() > 1 && weighable) {
        double now = 0;
        double full = 0;
        for (const auto& s : batteries) {  // each has both, as `weighable` says
            now += static_cast<double>(s.now.value_or(0));
            full += static_cast<double>(s.full.value_or(0));
        }
        info.percent = percent_of(std::llround(100.0 * now / full));
    } else {
        std::uint64_t sum = 0;
        for (const auto& s : batteries) {
            sum += supply_percent(s);
        }
        // Otherwise the percentages are averaged with integer division, so 51 and 50 give 50.
        info.percent = static_cast<std::uint32_t>(sum / batteries.size());
    }

    const auto any = [&](std::string_view status) {
        return std::ranges::any_of(batteries, [&](const Supply& s) { return s.status == status; });
    };
    // Charging wins over Discharging when batteries disagree; Full needs every battery full; with
    // none of these the status stays as BatteryInfo left it.
    if (any("Charging")) {
        info.status = "Charging";
    } else if (any("Discharging")) {
        info.status = "Discharging";
    } else if (std::ranges::all_of(batteries, [](const Supply& s) { return s.status == "Full"; })) {
        info.status = "Full";
    } else if (any("Not charging")) {
        info.status = "Not charging";
    }

    for (const auto& s : batteries) {
        // The first positive count in kernel-name order is taken, capped to fit 32 bits.
        if (s.cycle_count && *s.cycle_count > 0) {  // 0 is what batteries without a counter report
            info.cycle_count = static_cast<std::uint32_t>(std::min<std::int64_t>(*s.cycle_count, UINT32_MAX));
            break;
        }
    }
    // Capacities are summed only when every battery reports both, so health compares the same set
    // of batteries.
    if (std::ranges::all_of(batteries, [](const Supply& s) { return s.full && s.design; })) {
        double full = 0;
        double design = 0;
        for (const auto& s : batteries) {  // each has both, as the test above says
            full += static_cast<double>(s.full.value_or(0));
            design += static_cast<double>(s.design.value_or(0));
        }
        info.full_capacity = full;
        info.design_capacity = design;
    }
    // This resolves to this backend's own charge_capability; a limit of 100 is treated as no
    // limit.
    if (const auto capability = charge_capability(); capability && capability->current_percent < 100) {
        info.charge_limited = true;
        info.charge_limit_percent = capability->current_percent;
    }
    return info;
}

Result<std::vector<PowerDevice>> SysfsBattery::power_devices()
{
    std::error_code ec;
    const auto supplies = read_supplies(root_, ec);
    // No power_supply directory at all means no devices; any other directory error is reported.
    if (ec && ec != std::errc::no_such_file_or_directory) {
        return std::unexpected(fmt::format("could not read the power supplies: {}", ec.message()));
    }
    std::vector<PowerDevice> devices;
    for (const auto& s : supplies) {
        // Unlike battery_info, device-scope batteries and UPSes are listed too; supplies such as
        // Mains are not.
        if ((s.type != "Battery" && s.type != "UPS") || !s.present) {
            continue;
        }
        // The cleaned model name is shown when there is one, else the kernel name such as BAT0.
        devices.push_back({.name = s.model.value_or(s.kernel_name),
                           .state = status_summary(s.status),
                           .model = s.model,
                           .percent = supply_percent(s),
                           .kind = s.type == "UPS" ? PowerDeviceKind::Ups : PowerDeviceKind::Battery});
    }
    return devices;
}

std::optional<ChargeCapability> SysfsBattery::charge_capability()
{
    std::error_code ec;
    for (const auto& s : read_supplies(root_, ec)) {
        // The first system battery in name order with a usable end threshold decides; a threshold
        // outside 1..100 is passed over.
        if (s.type != "Battery" || !s.system) {
            continue;
        }
        const auto end = sysfs_number(s.dir / "charge_control_end_threshold");
        if (!end || *end < 1 || *end > 100) {
            continue;
        }
        ChargeCapability capability{.current_percent = percent_of(*end),
                                    .kind = ChargeControlKind::StopThreshold,
                                    .adjusts_start = std::filesystem::exists(s.dir / "charge_control_start_threshold")};
        // The standard choices are offered, with the current value added and sorted in when the
        // firmware holds one outside them, so it stays selectable.
        capability.supported_percentages.assign(std::begin(stop_threshold_choices), std::end(stop_threshold_choices));
        if (std::ranges::find(capability.supported_percentages, capability.current_percent) ==
            capability.supported_percentages.end()) {
            capability.supported_percentages.push_back(capability.current_percent);
            std::ranges::sort(capability.supported_percentages);
        }
        return capability;
    }
    // Lenovo IdeaPads switch a fixed conservation level on or off instead.
    for (const auto& entry :
         std::filesystem::directory_iterator(root_ / "bus" / "platform" / "drivers" / "ideapad_acpi", ec)) {
        // Only a mode of 0 or 1 counts; 1 means the charge is capped at conservation_percent.
        const auto mode = sysfs_number(entry.path() / "conservation_mode");
        if (!mode || (*mode != 0 && *mode != 1)) {
            continue;
        }
        return ChargeCapability{.supported_percentages = {conservation_percent, 100},
                                .current_percent = *mode == 1 ? conservation_percent : 100,
                                .kind = ChargeControlKind::ConservationMode};
    }
    return std::nullopt;
}

namespace {

// Writes one sysfs attribute; an error sentence naming it when the kernel refuses.
Status write_attribute(const std::filesystem::path& file, std::uint32_t value)
{
    // Truncating and ending with a line feed gives the kernel one whole value to parse.
    std::ofstream out(file, std::ios::trunc);
    if (out) {
        out << value << '\n';
        // Flushing here makes a refused write show on the stream before errno is read.
        out.flush();
    }
    if (!out) {
        // errno is read at once, before anything else can change it; when it is 0 a generic
        // sentence is used instead.
        const int error = errno;
        return std::unexpected(fmt::format("could not write {}: {}", file.filename().string(),
                                           error != 0 ? std::strerror(error) : "write error"));
    }
    return {};
}

}  // namespace

Result<ChargeCapability> SysfsBattery::set_charge_limit_checked(std::uint32_t percent)
{
    const auto before = charge_capability();
    if (!before) {
        return std::unexpected(std::string("this battery has no charge limit control"));
    }
    // Only a value from supported_percentages is written, so the firmware never sees an arbitrary
    // percentage.
    if (std::ranges::find(before->supported_percentages, percent) == before->supported_percentages.end()) {
        return std::unexpected(fmt::format("a {}% charge limit is not supported by this battery", percent));
    }
    std::error_code ec;
    if (before->kind == ChargeControlKind::ConservationMode) {
        for (const auto& entry :
             std::filesystem::directory_iterator(root_ / "bus" / "platform" / "drivers" / "ideapad_acpi", ec)) {
            if (!std::filesystem::exists(entry.path() / "conservation_mode")) {
                continue;
            }
            // Any limit below 100 switches conservation on, 100 switches it off; only the first
            // driver entry that has the file is written.
            VORN_TRY_OK(write_attribute(entry.path() / "conservation_mode", percent < 100 ? 1 : 0));
            break;
        }
    } else {
        // Every system battery with an end threshold is written, not only the one
        // charge_capability reported.
        for (const auto& s : read_supplies(root_, ec)) {
            if (s.type != "Battery" || !s.system || !sysfs_number(s.dir / "charge_control_end_threshold")) {
                continue;
            }
            // The firmware refuses a start threshold at or above the end one: lower the start first when the cap
            // goes down, and write the end first when it goes up.
            const auto start = sysfs_number(s.dir / "charge_control_start_threshold");
            const bool move_start = start && *start >= static_cast<std::int64_t>(percent);
            // Going from 80 to 60 with a start of 75 writes start 50 before end 60; going up to 80
            // with a start of 50 writes only the end. A limit of 10 or less moves the start to 0.
            const std::uint32_t new_start = percent > 10 ? percent - 10 : 0;
            if (move_start) {
                VORN_TRY_OK(write_attribute(s.dir / "charge_control_start_threshold", new_start));
            }
            VORN_TRY_OK(write_attribute(s.dir / "charge_control_end_threshold", percent));
        }
    }
    // Reading back catches firmware that accepted the write but kept another value, which the
    // error then names.
    const auto after = charge_capability();
    if (!after) {
        return std::unexpected(std::string("the charge limit control went away"));
    }
    if (after->current_percent != percent) {
        return std::unexpected(fmt::format("the battery kept a {}% charge limit", after->current_percent));
    }
    return *after;
}

}  // namespace system_ops::battery
