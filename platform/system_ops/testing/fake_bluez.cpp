/*
 * Simulates a Bluetooth adapter in memory, with devices, power and scanning state kept behind one
 * mutex; tests set these and the pairing outcome directly. Every changing call first goes through
 * change(), which records a text such as "connect <device>" for calls() and fails with the
 * configured failure. The change then looks the device up with find() and edits it in place.
 * end_discovery() lets a test finish a scan and runs the registered callback.
 */
#include "system_ops/testing/fake_bluez.hpp"

#include "vorn_try/vorn_try.hpp"

#include <fmt/format.h>

namespace system_ops::testing {

void FakeBluez::set_devices(Result<std::vector<bluez::BluetoothDevice>> devices)
{
    const std::lock_guard lock(mutex_);
    devices_ = std::move(devices);
}

void FakeBluez::set_powered_state(Result<bool> powered)
{
    const std::lock_guard lock(mutex_);
    powered_ = std::move(powered);
}

void FakeBluez::set_failure(std::optional<std::string> failure)
{
    const std::lock_guard lock(mutex_);
    failure_ = std::move(failure);
}

void FakeBluez::set_pair_outcome(bluez::PairOutcome outcome)
{
    const std::lock_guard lock(mutex_);
    pair_outcome_ = std::move(outcome);
}

std::vector<std::string> FakeBluez::calls() const
{
    const std::lock_guard lock(mutex_);
    return calls_;
}

Result<std::vector<bluez::BluetoothDevice>> FakeBluez::devices()
{
    const std::lock_guard lock(mutex_);
    return devices_;
}

Result<bool> FakeBluez::is_powered()
{
    const std::lock_guard lock(mutex_);
    return powered_;
}

Result<bool> FakeBluez::is_scanning()
{
    const std::lock_guard lock(mutex_);
    // A power-state error is returned as the scanning error too.
    if (!powered_) {
        return std::unexpected(powered_.error());
    }
    return scanning_;
}

// Takes no lock, because it is only called by methods that already hold mutex_. The returned
// pointer points into devices_ and is valid only until that vector changes. A device matches by
// its path, its address, or the address derived from its path.
Result<bluez::BluetoothDevice*> FakeBluez::find(std::string_view device)
{
    if (!devices_) {
        return std::unexpected(devices_.error());
    }
    const auto address = bluez::device_address(device);
    if (!address) {
        return std::unexpected(fmt::format("\"{}\" is not a Bluetooth device", device));
    }
    for (auto& d : *devices_) {
        if (d.path == device || d.address == *address || bluez::address_of_path(d.path) == *address) {
            return &d;
        }
    }
    return std::unexpected(fmt::format("Device {} not available", *address));
}

// Also called with mutex_ held. The call is recorded before the failure check, so a failed call
// still shows up in calls().
Status FakeBluez::change(std::string call)
{
    calls_.push_back(std::move(call));
    if (failure_) {
        return std::unexpected(*failure_);
    }
    return {};
}

Status FakeBluez::set_powered(bool powered)
{
    const std::lock_guard lock(mutex_);
    if (auto done = change(fmt::format("set_powered {}", powered)); !done) {
        return done;
    }
    powered_ = powered;
    // Powering off also ends any scan.
    if (!powered) {
        scanning_ = false;
    }
    return {};
}

Status FakeBluez::start_scan()
{
    const std::lock_guard lock(mutex_);
    if (auto done = change("start_scan"); !done) {
        return done;
    }
    // Compares the Result with true, so both an error and false refuse the scan; the attempt has
    // already been recorded.
    if (powered_ != true) {
        return std::unexpected(std::string("Failed to start discovery: org.bluez.Error.NotReady"));
    }
    scanning_ = true;
    return {};
}

void FakeBluez::on_discovery_end(std::function<void()> ended)
{
    const std::lock_guard lock(mutex_);
    discovery_ended_ = std::move(ended);
}

// The callback is copied under the lock and run after the lock is released, so it can call back
// into this object without deadlocking on the non-recursive mutex; when no scan is running,
// nothing is called.
void FakeBluez::end_discovery()
{
    std::function<void()> ended;
    {
        const std::lock_guard lock(mutex_);
        if (!scanning_) {
            return;
        }
        scanning_ = false;
        ended = discovery_ended_;
    }
    if (ended) {
        ended();
    }
}

Status FakeBluez::stop_scan()
{
    const std::lock_guard lock(mutex_);
    if (auto done = change("stop_scan"); !done) {
        return done;
    }
    scanning_ = false;
    return {};
}

bluez::PairOutcome FakeBluez::pair(std::string_view device)
{
    const std::lock_guard lock(mutex_);
    if (auto done = change(fmt::format("pair {}", device)); !done) {
        return {.kind = bluez::PairResultKind::PairFailed, .error = done.error()};
    }
    auto found = find(device);
    if (!found) {
        return {.kind = bluez::PairResultKind::PairFailed, .error = found.error()};
    }
    // A device that is already paired fails without the configured outcome being applied.
    if ((*found)->paired) {
        return {.kind = bluez::PairResultKind::PairFailed, .error = "Failed to pair: org.bluez.Error.AlreadyExists"};
    }
    // Any outcome other than PairFailed marks the device paired, and connected only for
    // PairedConnected; the configured outcome is returned either way.
    if (pair_outcome_.kind != bluez::PairResultKind::PairFailed) {
        (*found)->paired = true;
        (*found)->connected = pair_outcome_.kind == bluez::PairResultKind::PairedConnected;
    }
    return pair_outcome_;
}

Status FakeBluez::cancel_pairing(std::string_view device)
{
    const std::lock_guard lock(mutex_);
    if (auto done = change(fmt::format("cancel_pairing {}", device)); !done) {
        return done;
    }
    // The lookup comes after the call is recorded, so an unknown device still appears in calls().
    VORN_TRY_OK(find(device));
    return {};
}

Status FakeBluez::connect(std::string_view device)
{
    const std::lock_guard lock(mutex_);
    if (auto done = change(fmt::format("connect {}", device)); !done) {
        return done;
    }
    VORN_TRY(auto found, find(device));
    // Connecting needs a paired device; disconnect below needs a connected one.
    if (!(found)->paired) {
        return std::unexpected(
            std::string("Failed to connect: org.bluez.Error.Failed br-connection-profile-unavailable"));
    }
    (found)->connected = true;
    return {};
}

Status FakeBluez::disconnect(std::string_view device)
{
    const std::lock_guard lock(mutex_);
    if (auto done = change(fmt::format("disconnect {}", device)); !done) {
        return done;
    }
    VORN_TRY(auto found, find(device));
    if (!(found)->connected) {
        return std::unexpected(std::string("Failed to disconnect: org.bluez.Error.NotConnected"));
    }
    (found)->connected = false;
    return {};
}

Status FakeBluez::set_trusted(std::string_view device, bool trusted)
{
    const std::lock_guard lock(mutex_);
    if (auto done = change(fmt::format("set_trusted {} {}", device, trusted)); !done) {
        return done;
    }
    VORN_TRY(auto found, find(device));
    (found)->trusted = trusted;
    return {};
}

Status FakeBluez::set_alias(std::string_view device, std::string_view alias)
{
    const std::lock_guard lock(mutex_);
    if (auto done = change(fmt::format("set_alias {} {}", device, alias)); !done) {
        return done;
    }
    // After the lookup, an empty alias falls back to the device's address as its name.
    VORN_TRY(auto found, find(device));
    (found)->name = alias.empty() ? (found)->address : std::string(alias);
    return {};
}

Status FakeBluez::forget(std::string_view device)
{
    const std::lock_guard lock(mutex_);
    if (auto done = change(fmt::format("forget {}", device)); !done) {
        return done;
    }
    VORN_TRY(auto found, find(device));
    // Removal is by identity, so only the entry find returned is erased, even when another entry
    // shares its name.
    const bluez::BluetoothDevice* gone = found;
    std::erase_if(*devices_, [&](const bluez::BluetoothDevice& d) { return &d == gone; });
    return {};
}

}  // namespace system_ops::testing
