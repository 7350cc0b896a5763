#pragma once
// The changes the Sound and Power pages make to the machine's shared controls: the output volume and mute, and the
// power profile. A Dispatcher holds the very objects the pages read those controls from (the system layer's current
// AudioControl and PowerService, or the ones a test hands it), and each operation is one call to its object: there
// is no other way from a page to the tool.
//
//   const auto output = system_ops::audio::current();
//   system_ops::Dispatcher dispatcher({.audio = output});   // the page reads the volume from `output` too
//   (void)dispatcher.set_volume(40.0F);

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

    // The system layer's current objects.
    Dispatcher();
    explicit Dispatcher(Controls controls);

    // Volume of the default output in percent (0 to 100).
    [[nodiscard]] Status set_volume(float percent) const;
    [[nodiscard]] Status set_mute(bool muted) const;
    [[nodiscard]] Status set_power_profile(PowerProfile profile) const;

private:
    Controls controls_;
};

}  // namespace system_ops
