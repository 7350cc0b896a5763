#pragma once
// Bluetooth held in memory, for the tests of pages.
//
//   auto bluetooth = std::make_shared<system_ops::testing::FakeBluez>(devices);
//   system_ops::ScopedCurrent<system_ops::bluez::BluezService> guard(bluetooth);

#include "system_ops/bluez.hpp"

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace system_ops::testing {

// Answers from its state and applies every change to it like BlueZ would (a device operation on a path it does not
// hold fails with "Device <address> not available"). Records every change as one line ("connect <path>",
// "set_powered true", ...). Safe to share between threads.
class FakeBluez final : public bluez::BluezService {
public:
    FakeBluez() = default;
    explicit FakeBluez(Result<std::vector<bluez::BluetoothDevice>> devices) : devices_(std::move(devices)) {}

    void set_devices(Result<std::vector<bluez::BluetoothDevice>> devices);
    void set_powered_state(Result<bool> powered);
    // When set, every change fails with this text.
    void set_failure(std::optional<std::string> failure);
    // What pair() answers for a known, unpaired device (PairedConnected by default).
    void set_pair_outcome(bluez::PairOutcome outcome);
    [[nodiscard]] std::vector<std::string> calls() const;
    // Ends a running discovery as its time limit would: scanning stops and the on_discovery_end callback is called.
    void end_discovery();

    Result<std::vector<bluez::BluetoothDevice>> devices() override;
    Result<bool> is_powered() override;
    Result<bool> is_scanning() override;
    Status set_powered(bool powered) override;
    Status start_scan() override;
    Status stop_scan() override;
    bluez::PairOutcome pair(std::string_view device) override;
    Status cancel_pairing(std::string_view device) override;
    Status connect(std::string_view device) override;
    Status disconnect(std::string_view device) override;
    Status set_trusted(std::string_view device, bool trusted) override;
    Status set_alias(std::string_view device, std::string_view alias) override;
    Status forget(std::string_view device) override;
    void on_discovery_end(std::function<void()> ended) override;

private:
    // The held device of that path (or address), or an error; the lock must be held.
    Result<bluez::BluetoothDevice*> find(std::string_view device);
    Status change(std::string call);

    mutable std::mutex mutex_;
    Result<std::vector<bluez::BluetoothDevice>> devices_ = std::vector<bluez::BluetoothDevice>{};
    Result<bool> powered_ = true;
    bool scanning_ = false;
    std::optional<std::string> failure_;
    bluez::PairOutcome pair_outcome_{.kind = bluez::PairResultKind::PairedConnected};
    std::vector<std::string> calls_;
    std::function<void()> discovery_ended_;
};

}  // namespace system_ops::testing
