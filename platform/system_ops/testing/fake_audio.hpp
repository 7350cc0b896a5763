#pragma once
// The output volume held in memory, for the tests of pages: it answers from its state and records every change
// it is asked for. Safe to share between threads.
//
//   auto output = std::make_shared<system_ops::testing::FakeAudio>();
//   system_ops::ScopedCurrent<system_ops::audio::AudioControl> guard(output);

#include "system_ops/audio.hpp"

#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace system_ops::testing {

class FakeAudio final : public audio::AudioControl {
public:
    struct State {
        Result<audio::VolumeState> volume = audio::VolumeState{.volume = 0.5F};
        std::optional<std::string> failure;  // every change fails with this text when set
        std::vector<float> volumes_set;      // percentages, in order
        std::vector<bool> mutes_set;
    };

    FakeAudio() = default;
    explicit FakeAudio(State state) : state_(std::move(state)) {}

    [[nodiscard]] State state() const;
    void set_state(State state);

    Result<audio::VolumeState> get_volume_state() override;
    Status set_volume(float percent) override;
    Status set_mute(bool muted) override;
    Status toggle_mute() override;

private:
    mutable std::mutex mutex_;
    State state_;
};

}  // namespace system_ops::testing
