/*
 * Queries answer from `state_` and each call appends its name to `calls_`. An installation is an
 * InstallEvents channel: start_install or follow_running_install creates it, keeps the sender end
 * in `sender_` and returns the receiving end. The test then feeds events through send() and closes
 * the channel with end_install(). send() has no effect until one of those two calls has created a
 * sender.
 */
#include "system_ops/testing/fake_firmware.hpp"

namespace system_ops::testing {

FakeFirmware::State FakeFirmware::state() const
{
    const std::lock_guard lock(mutex_);
    return state_;
}

void FakeFirmware::change(const std::function<void(State&)>& edit)
{
    const std::lock_guard lock(mutex_);
    edit(state_);
}

std::vector<std::string> FakeFirmware::calls() const
{
    const std::lock_guard lock(mutex_);
    return calls_;
}

void FakeFirmware::send(firmware::InstallEvent event)
{
    const std::lock_guard lock(mutex_);
    // With no installation running there is no sender, and the event is dropped silently.
    if (sender_) {
        sender_->send(std::move(event));
    }
}

void FakeFirmware::end_install()
{
    // The sender is moved out under the lock but destroyed after the lock is released, when
    // `ended` leaves scope, so whatever closing the channel sets off runs outside the mutex.
    std::optional<firmware::InstallEventSender> ended;
    {
        const std::lock_guard lock(mutex_);
        ended.swap(sender_);
    }
}

bool FakeFirmware::installing() const
{
    const std::lock_guard lock(mutex_);
    return sender_.has_value();
}

Result<std::vector<firmware::FirmwareDevice>> FakeFirmware::devices()
{
    const std::lock_guard lock(mutex_);
    calls_.emplace_back("devices");
    return state_.devices;
}

Result<std::vector<firmware::FirmwareUpdate>> FakeFirmware::updates()
{
    const std::lock_guard lock(mutex_);
    calls_.emplace_back("updates");
    return state_.updates;
}

Result<std::vector<firmware::FirmwareHistoryEntry>> FakeFirmware::history()
{
    const std::lock_guard lock(mutex_);
    calls_.emplace_back("history");
    return state_.history;
}

Status FakeFirmware::refresh_metadata()
{
    const std::lock_guard lock(mutex_);
    calls_.emplace_back("refresh");
    return state_.refresh;
}

Result<firmware::InstallEvents> FakeFirmware::start_install(std::vector<firmware::FirmwareUpdate> updates,
                                                            std::function<void()> notify)
{
    const std::lock_guard lock(mutex_);
    // The call is logged before any refusal, so a refused installation still appears; updates for
    // devices "a" and "b" give "install a b", and an empty list gives "install".
    std::string call = "install";
    for (const auto& update : updates) {
        call += " " + update.device_id;
    }
    calls_.push_back(std::move(call));
    // A configured failure is checked before `running_install`, so it wins when both are set.
    if (state_.install_failure) {
        return std::unexpected(*state_.install_failure);
    }
    if (state_.running_install) {
        return std::unexpected(std::string("another installation is still under way"));
    }
    auto [sender, events] = firmware::InstallEvents::channel(std::move(notify));
    // Emplacing replaces and drops any sender still held from an earlier installation.
    sender_.emplace(std::move(sender));
    return std::move(events);
}

std::optional<firmware::InstallEvents> FakeFirmware::follow_running_install(std::function<void()> notify)
{
    const std::lock_guard lock(mutex_);
    calls_.emplace_back("follow");
    // "follow" is logged even when nothing is running, and the caller then gets no channel.
    if (!state_.running_install) {
        return std::nullopt;
    }
    auto [sender, events] = firmware::InstallEvents::channel(std::move(notify));
    sender_.emplace(std::move(sender));
    return std::move(events);
}

}  // namespace system_ops::testing
