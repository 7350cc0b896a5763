/*
 * Tests wpctl's text handling on its own, WpctlAudio against scripted wpctl runs, and the free
 * functions forwarding to a fake control. The scripted tests check both the exact argument lines
 * wpctl receives and the error sentences built from its failures.
 */
#include "system_ops/audio.hpp"
#include "system_ops/testing/fake_audio.hpp"
#include "system_ops/testing/fake_tools.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace system_ops::audio {
namespace {

using system_ops::testing::FakeAudio;
using ::testing::ElementsAre;
using ::testing::StartsWith;

// Each case gives wpctl's printed text and the state it should read as, or none when it must be an
// error.
TEST(WpctlTextTest, VolumeLineIsRead)
{
    struct Case {
        std::string text;
        std::optional<VolumeState> state;
    };
    // "nan" is the case that from_chars accepts and only the finiteness check rejects; "1.50"
    // checks the clamp to 1.
    const std::vector<Case> cases = {
        {"Volume: 0.42\n", VolumeState{.volume = 0.42F}},
        {"Volume: 0.42 [MUTED]\n", VolumeState{.volume = 0.42F, .muted = true}},
        {"Volume: 1.50\n", VolumeState{.volume = 1.0F}},  // wpctl allows boosting past 100%
        {"", std::nullopt},                               // get-volume of a missing node prints nothing
        {"Volume: loud\n", std::nullopt},
        {"Volume: nan\n", std::nullopt},
        {"Error: no such node\n", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto parsed = parse_get_volume(c.text);
        EXPECT_EQ(parsed.has_value(), c.state.has_value()) << c.text;
        // Values are compared only when both sides have one; the has_value check above already
        // covers the error cases.
        if (parsed && c.state) {
            EXPECT_EQ(*parsed, *c.state) << c.text;
        }
    }
}

TEST(WpctlTextTest, LevelsHaveTwoDecimalsWithinRange)
{
    // 75 becomes 0.75; 130 and infinity clamp to 100, and -5 and NaN to 0.
    EXPECT_EQ(wpctl_level(75.0F), "0.75");
    EXPECT_EQ(wpctl_level(100.0F), "1.00");
    EXPECT_EQ(wpctl_level(130.0F), "1.00");
    EXPECT_EQ(wpctl_level(-5.0F), "0.00");
    EXPECT_EQ(wpctl_level(std::numeric_limits<float>::quiet_NaN()), "0.00");
    EXPECT_EQ(wpctl_level(std::numeric_limits<float>::infinity()), "1.00");
}

class WpctlTest : public system_ops::testing::FakeTools {
protected:
    // The real system runner, so each call goes through the wpctl that the FakeTools fixture
    // scripts.
    WpctlAudio audio{cmd_runner::system_runner()};
};

TEST_F(WpctlTest, DefaultOutputIsReadAndChanged)
{
    // Each entry is one expected argument line with the output, standard error and exit code that
    // run gives back.
    tool("wpctl", {{.args = "get-volume @DEFAULT_AUDIO_SINK@", .out = "Volume: 0.30 [MUTED]\n"},
                   {.args = "set-volume @DEFAULT_AUDIO_SINK@ 0.42"},
                   {.args = "set-mute @DEFAULT_AUDIO_SINK@ 0"},
                   {.args = "set-mute @DEFAULT_AUDIO_SINK@ toggle"}});
    EXPECT_EQ(audio.get_volume_state(), (VolumeState{.volume = 0.30F, .muted = true}));
    // 42% must reach wpctl as the fraction 0.42.
    EXPECT_TRUE(audio.set_volume(42.0F).has_value());
    EXPECT_TRUE(audio.set_mute(false).has_value());
    EXPECT_TRUE(audio.toggle_mute().has_value());
    // Four calls for four requests: no method runs wpctl more than once.
    EXPECT_EQ(call_lines().size(), 4U);
}

TEST_F(WpctlTest, FailuresNameWhatWentWrong)
{
    tool("wpctl",
         {{.args = "set-mute @DEFAULT_AUDIO_SINK@ 1", .err = "Object '@DEFAULT_AUDIO_SINK@' not found\n", .code = 3},
          {.args = "set-mute @DEFAULT_AUDIO_SINK@ 0", .code = 1}});
    // With standard error present, that cleaned text, without its line feed, is the whole error.
    EXPECT_EQ(audio.set_mute(true).error(), "Object '@DEFAULT_AUDIO_SINK@' not found");
    // With no standard error, the error falls back to naming the exit status.
    EXPECT_EQ(audio.set_mute(false).error(), "wpctl ended with exit status 1");

    // After set_path points at a directory that is not there, wpctl cannot be started, and
    // run_wpctl prefixes the runner's sentence.
    set_path((dir_ / "nowhere").string());
    EXPECT_THAT(audio.get_volume_state().error(), StartsWith("wpctl control failed: wpctl not found"));
}

TEST(FakeAudioTest, RecordsWhatTheDispatcherAsksFor)
{
    auto fake = std::make_shared<FakeAudio>();
    // The guard makes the fake the current control for this test, so the free functions reach it.
    const ScopedCurrent<AudioControl> guard(fake);
    EXPECT_TRUE(set_mute(true).has_value());
    EXPECT_TRUE(set_volume(80.0F).has_value());
    // The fake stores 80% as the level 0.8 and remembers the mute set just before.
    EXPECT_EQ(get_volume_state(), (VolumeState{.volume = 0.8F, .muted = true}));
    auto state = fake->state();
    EXPECT_THAT(state.mutes_set, ElementsAre(true));
    // A failure sentence in the fake's state comes back as the error of the next request.
    state.failure = "PipeWire is not running";
    fake->set_state(state);
    EXPECT_EQ(set_mute(false).error(), "PipeWire is not running");
}

}  // namespace
}  // namespace system_ops::audio
