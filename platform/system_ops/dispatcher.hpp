#pragma once
// The changes the Sound and Power pages make to the default output's volume and mute and to the power profile. A
// Dispatcher calls the objects it was given (the system layer's current AudioControl and PowerService, or the ones a
// test hands it), one call per operation.
//
//   system_ops::Dispatcher dispatcher({.audio = system_ops::audio::current(), .power = nullptr});
//   (void)dispatcher.set_volume(40.0F);
//   dispatcher.set_power_profile(profile)   -> "power profile control is not available on this system"

#include "system_ops/audio.hpp"
#include "system_ops/power.hpp"
#include "system_ops/result.hpp"

#include <memory>

namespace system_ops {

class Dispatcher {
public:
    // The objects the operations call; an absent one answers "<control> is not available on this system".
    struct Controls {
        std::shared_ptr<audio::AudioControl> audio = audio::current();
        std::shared_ptr<power::PowerService> power = power::current();
    };

    explicit Dispatcher(Controls controls);

    // Volume of the default output in percent (0 to 100).
    [[nodiscard]] Status set_volume(float percent) const;
    [[nodiscard]] Status set_mute(bool muted) const;
    [[nodiscard]] Status set_power_profile(PowerProfile profile) const;

private:
    Controls controls_;
};

}  // namespace system_ops
