// A Dispatcher's operations reach the objects it holds, and nothing else.

#include "system_ops/dispatcher.hpp"
#include "system_ops/testing/fake_audio.hpp"
#include "system_ops/testing/fake_power.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace system_ops {
namespace {

TEST(Dispatcher, EachOperationIsOneCallToTheObjectItHolds)
{
    auto audio = std::make_shared<testing::FakeAudio>();
    auto power = std::make_shared<testing::FakePower>();
    const Dispatcher dispatcher({.audio = audio, .power = power});
    EXPECT_TRUE(dispatcher.set_volume(35.0F).has_value());
    EXPECT_TRUE(dispatcher.set_mute(true).has_value());
    EXPECT_TRUE(dispatcher.set_power_profile(PowerProfile::Performance).has_value());
    EXPECT_EQ(audio->state().volumes_set, std::vector<float>{35.0F});
    EXPECT_EQ(audio->state().mutes_set, std::vector<bool>{true});
    EXPECT_EQ(power->state().active, PowerProfile::Performance);

    // Without its object an operation says so; the system layer's current objects are not asked instead.
    const ScopedCurrent<power::PowerService> other(std::make_shared<testing::FakePower>());
    const Dispatcher without({.audio = nullptr, .power = nullptr});
    EXPECT_EQ(without.set_volume(10.0F),
              std::unexpected(std::string("volume control is not available on this system")));
    EXPECT_EQ(without.set_power_profile(PowerProfile::Balanced),
              std::unexpected(std::string("power profile control is not available on this system")));
}

}  // namespace
}  // namespace system_ops
