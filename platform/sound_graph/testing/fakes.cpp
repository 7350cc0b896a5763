/*
 * Test fakes, each keeping its state behind its own mutex. Each records a request in order, then
 * answers from what the test set, or with the set failure text. FakeAudioRuntime hands out
 * FakeTest and FakeMeter handles, and each shares a FakeHandle with the runtime's tests() or
 * meters() list. Through that shared handle a test can end a handle, set a meter's level, or see
 * that the page dropped it.
 */
#include "sound_graph/testing/fakes.hpp"

#include <fmt/format.h>

namespace sound_graph::testing {

namespace {

// Its handle is also held in the runtime's list, so the flags outlive this object. The destructor
// marks the handle dropped, which is how a test sees the page let go.
class FakeTest final : public audio::ChannelTest {
public:
    explicit FakeTest(std::shared_ptr<FakeHandle> handle) : handle_(std::move(handle)) {}
    ~FakeTest() override { handle_->dropped = true; }
    bool running() override { return handle_->running; }

private:
    std::shared_ptr<FakeHandle> handle_;
};

// Like FakeTest, and also reads its level from the shared handle, which a test sets.
class FakeMeter final : public audio::MicrophoneMeter {
public:
    explicit FakeMeter(std::shared_ptr<FakeHandle> handle) : handle_(std::move(handle)) {}
    ~FakeMeter() override { handle_->dropped = true; }
    bool running() override { return handle_->running; }
    float level() override { return handle_->level; }

private:
    std::shared_ptr<FakeHandle> handle_;
};

}  // namespace

// ---- FakeAudioEnumerator, FakeGraphControl

void FakeAudioEnumerator::set_graph(Result<audio::AudioGraph> graph)
{
    const std::lock_guard lock(mutex_);
    graph_ = std::move(graph);
}

Result<audio::AudioGraph> FakeAudioEnumerator::try_enumerate()
{
    const std::lock_guard lock(mutex_);
    // Returns a copy of whatever was set, graph or error, every time until set_graph changes it.
    return graph_;
}

std::vector<std::string> FakeGraphControl::calls() const
{
    const std::lock_guard lock(mutex_);
    return calls_;
}

void FakeGraphControl::set_failure(std::optional<std::string> failure)
{
    const std::lock_guard lock(mutex_);
    failure_ = std::move(failure);
}

// Every GraphControl method formats its call as one line and comes here. The call is recorded
// before the failure check, so failing calls also appear in calls().
Status FakeGraphControl::record(std::string call)
{
    const std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
    if (failure_) {
        return std::unexpected(*failure_);
    }
    return {};
}

Status FakeGraphControl::set_default_sink(std::uint32_t node_id)
{
    return record(fmt::format("set_default_sink {}", node_id));
}
Status FakeGraphControl::set_default_source(std::uint32_t node_id)
{
    return record(fmt::format("set_default_source {}", node_id));
}
Status FakeGraphControl::route_stream(std::uint32_t stream_id, std::uint32_t routing_number)
{
    return record(fmt::format("route_stream {} {}", stream_id, routing_number));
}
Status FakeGraphControl::unroute_stream(std::uint32_t stream_id)
{
    return record(fmt::format("unroute_stream {}", stream_id));
}
Status FakeGraphControl::set_node_volume(std::uint32_t node_id, float volume)
{
    // Two decimals: a volume of 0.3 is recorded as "0.30".
    return record(fmt::format("set_node_volume {} {:.2f}", node_id, volume));
}
Status FakeGraphControl::set_node_mute(std::uint32_t node_id, bool muted)
{
    // fmt writes the bool as true or false.
    return record(fmt::format("set_node_mute {} {}", node_id, muted));
}
Status FakeGraphControl::set_device_profile(std::uint32_t device_id, std::uint32_t profile_index)
{
    return record(fmt::format("set_device_profile {} {}", device_id, profile_index));
}

// ---- FakeDefaultDevice

void FakeDefaultDevice::set_devices(Result<audio::DeviceChoices> devices)
{
    const std::lock_guard lock(mutex_);
    devices_ = std::move(devices);
}

void FakeDefaultDevice::set_failure(std::optional<std::string> failure)
{
    const std::lock_guard lock(mutex_);
    failure_ = std::move(failure);
}

std::vector<std::uint32_t> FakeDefaultDevice::defaults_set() const
{
    const std::lock_guard lock(mutex_);
    return defaults_set_;
}

Result<audio::DeviceChoices> FakeDefaultDevice::list_devices()
{
    const std::lock_guard lock(mutex_);
    return devices_;
}

Status FakeDefaultDevice::set_default(std::uint32_t node_id)
{
    const std::lock_guard lock(mutex_);
    // The node id is recorded even when the call then fails.
    defaults_set_.push_back(node_id);
    if (failure_) {
        return std::unexpected(*failure_);
    }
    return {};
}

// ---- FakeSourceVolume

void FakeSourceVolume::set_state(Result<system_ops::audio::VolumeState> state)
{
    const std::lock_guard lock(mutex_);
    state_ = std::move(state);
}

void FakeSourceVolume::set_failure(std::optional<std::string> failure)
{
    const std::lock_guard lock(mutex_);
    failure_ = std::move(failure);
}

std::vector<float> FakeSourceVolume::volumes_set() const
{
    const std::lock_guard lock(mutex_);
    return volumes_set_;
}

Result<system_ops::audio::VolumeState> FakeSourceVolume::get_volume_state()
{
    const std::lock_guard lock(mutex_);
    return state_;
}

// The percent is recorded before the failure check. On success the stored volume becomes the
// percent clamped to 0–100 and scaled to 0–1 (150 gives 1.0, 30 gives 0.3), so get_volume_state
// reads it back. This happens only while the stored state holds a value; an error state stays an
// error.
Status FakeSourceVolume::set_volume(float percent)
{
    const std::lock_guard lock(mutex_);
    volumes_set_.push_back(percent);
    if (failure_) {
        return std::unexpected(*failure_);
    }
    if (state_) {
        state_->volume = std::clamp(percent, 0.0F, 100.0F) / 100.0F;
    }
    return {};
}

// ---- FakeAudioRuntime

FakeAudioRuntime::FakeAudioRuntime(audio::AudioCapabilities capabilities) : capabilities_(capabilities) {}

void FakeAudioRuntime::set_failures(Failures failures)
{
    const std::lock_guard lock(mutex_);
    failures_ = std::move(failures);
}

std::vector<std::string> FakeAudioRuntime::calls() const
{
    const std::lock_guard lock(mutex_);
    return calls_;
}

std::vector<std::shared_ptr<FakeHandle>> FakeAudioRuntime::tests() const
{
    const std::lock_guard lock(mutex_);
    return tests_;
}

std::vector<std::shared_ptr<FakeHandle>> FakeAudioRuntime::meters() const
{
    const std::lock_guard lock(mutex_);
    return meters_;
}

audio::AudioCapabilities FakeAudioRuntime::capabilities()
{
    const std::lock_guard lock(mutex_);
    return capabilities_;
}

Status FakeAudioRuntime::set_balance(const audio::AudioNode& /*sink*/, float balance)
{
    const std::lock_guard lock(mutex_);
    // Only the balance is recorded, to two decimals; the sink is not.
    calls_.push_back(fmt::format("set_balance {:.2f}", balance));
    if (failures_.balance) {
        return std::unexpected(*failures_.balance);
    }
    return {};
}

Status FakeAudioRuntime::start_mono(bool enabled)
{
    const std::lock_guard lock(mutex_);
    calls_.push_back(fmt::format("start_mono {}", enabled));
    if (failures_.mono) {
        return std::unexpected(*failures_.mono);
    }
    return {};
}

Result<std::unique_ptr<audio::ChannelTest>> FakeAudioRuntime::start_channel_test(std::string_view sink_node_name,
                                                                                 bool left)
{
    const std::lock_guard lock(mutex_);
    // Records the sink name and the channel as "left" or "right".
    calls_.push_back(fmt::format("start_channel_test {} {}", sink_node_name, left ? "left" : "right"));
    if (failures_.channel_test) {
        return std::unexpected(*failures_.channel_test);
    }
    // A handle is made only on success, starting as running; it is appended so tests() lists it
    // oldest first, and the returned FakeTest shares it.
    tests_.push_back(std::make_shared<FakeHandle>());
    return std::make_unique<FakeTest>(tests_.back());
}

Result<std::unique_ptr<audio::MicrophoneMeter>> FakeAudioRuntime::start_microphone_meter(
    std::string_view source_node_name, std::chrono::seconds duration)
{
    const std::lock_guard lock(mutex_);
    // The duration is recorded as its whole count of seconds.
    calls_.push_back(fmt::format("start_microphone_meter {} {}", source_node_name, duration.count()));
    if (failures_.meter) {
        return std::unexpected(*failures_.meter);
    }
    meters_.push_back(std::make_shared<FakeHandle>());
    return std::make_unique<FakeMeter>(meters_.back());
}

}  // namespace sound_graph::testing
