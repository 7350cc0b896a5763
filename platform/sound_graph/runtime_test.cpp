/*
 * Checks the speaker tone, the level reader and the real runtime, which is run against a fake
 * command runner and fake installed tools. The WAV checks read header fields and interleaved
 * samples straight from the bytes. The level reader is fed little-endian samples in pieces that
 * split samples. The runtime tests pin the exact pw-play, pw-record and pw-cli command lines, and
 * check that empty names, unusable sinks and mono fail without running anything. Capabilities are
 * checked against which tools are on PATH.
 */
#include "sound_graph/runtime.hpp"

#include "cmd_runner/testing/fake_runner.hpp"
#include "system_ops/testing/fake_tools.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>

namespace sound_graph::audio {
namespace {

using cmd_runner::testing::FakeRunner;
using ::testing::ElementsAre;

// Reads a little-endian 32-bit field by folding in bytes from the highest (at + 3) down to the
// lowest, so the bytes 01 00 00 00 give 1; the caller must keep at + 3 inside the string.
std::uint32_t read_u32(const std::string& bytes, std::size_t at)
{
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i) {
        value = value << 8 | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
    }
    return value;
}

// Skips the 44-byte header, then 4 bytes per frame (two 16-bit channels), with channel 1 two bytes
// later: frame 2 of channel 1 starts at 44 + 8 + 2 = 54. The cast to int16 restores the sign, so
// 0x00 0x80 reads as -32768.
std::int16_t sample_at(const std::string& wav, std::size_t frame, int channel)
{
    const std::size_t at = 44 + frame * 4 + static_cast<std::size_t>(channel) * 2;
    return static_cast<std::int16_t>(static_cast<unsigned char>(wav[at]) | static_cast<unsigned char>(wav[at + 1])
                                                                               << 8);
}

// The peak of one channel, 0 to 1.
float channel_peak(const std::string& wav, int channel)
{
    int peak = 0;
    // Stops unless the whole frame (up to its fourth byte) is inside the string, so a trailing
    // partial frame is never read.
    for (std::size_t frame = 0; 44 + frame * 4 + 3 < wav.size(); ++frame) {
        peak = std::max(peak, std::abs(static_cast<int>(sample_at(wav, frame, channel))));
    }
    // Dividing by 32768 makes a full-scale -32768 read as exactly 1.0.
    return static_cast<float>(peak) / 32768.0F;
}

TEST(SpeakerToneTest, AShortQuietToneOnOneChannelOnly)
{
    for (const bool left : {true, false}) {
        const std::string wav = speaker_test_wav(left);
        ASSERT_GT(wav.size(), 44U);
        EXPECT_EQ(wav.substr(0, 4), "RIFF");
        EXPECT_EQ(wav.substr(8, 8), "WAVEfmt ");
        // The RIFF size counts everything after its first 8 bytes; the data size at 40 counts only
        // the samples after the 44-byte header.
        EXPECT_EQ(read_u32(wav, 4), wav.size() - 8);
        EXPECT_EQ(read_u32(wav, 24), 48000U);
        EXPECT_EQ(read_u32(wav, 40), wav.size() - 44);
        // Data bytes over 48000 frames of 4 bytes each: 96000 bytes of samples would be 0.5 s.
        const double seconds = static_cast<double>(wav.size() - 44) / (48000.0 * 4);
        EXPECT_GT(seconds, 0.3);
        EXPECT_LT(seconds, 2.0);
        // Channel 0 is left; the silent channel must be exactly zero, not merely quiet.
        const int sounding = left ? 0 : 1;
        EXPECT_EQ(channel_peak(wav, 1 - sounding), 0.0F) << "left " << left;
        EXPECT_GT(channel_peak(wav, sounding), 0.05F);
        EXPECT_LT(channel_peak(wav, sounding), 0.3F);
        // Soft edges: no click at the start or the end.
        EXPECT_EQ(sample_at(wav, 0, sounding), 0);
        // Index of the last whole frame; below 50 of a possible 32767 counts as a soft end.
        const std::size_t last = (wav.size() - 44) / 4 - 1;
        EXPECT_LT(std::abs(sample_at(wav, last, sounding)), 50);
    }
}

// Encodes each value low byte first through uint16, so negatives keep their two's-complement bits:
// -16384 becomes 0x00 0xC0. The whole list is repeated `repeat` times.
std::string samples(std::initializer_list<std::int16_t> values, std::size_t repeat)
{
    std::string bytes;
    for (std::size_t i = 0; i < repeat; ++i) {
        for (const std::int16_t value : values) {
            const auto bits = static_cast<std::uint16_t>(value);
            bytes.push_back(static_cast<char>(bits & 0xFF));
            bytes.push_back(static_cast<char>(bits >> 8));
        }
    }
    return bytes;
}

TEST(LevelReaderTest, ThePeakOfEachTenthOfASecond)
{
    LevelReader reader;
    // 1600 repeats of three samples make exactly one 4800-sample window (9600 bytes), whose peak
    // |-16384| / 32768 is 0.5.
    const std::string loud = samples({100, -16384, 200}, LevelReader::window / 3);
    // Fed in odd-sized pieces, so samples are split between pieces.
    for (std::size_t at = 0; at < loud.size(); at += 7) {
        EXPECT_EQ(reader.level(), 0.0F);  // nothing until the first window is complete
        reader.feed(std::string_view(loud).substr(at, 7));
    }
    EXPECT_FLOAT_EQ(reader.level(), 0.5F);
    // One full-scale sample plus 4799 zeros complete a second window with peak 1.0; the third,
    // all-zero window then reads 0, so the peak starts afresh for each window.
    reader.feed(samples({-32768}, 1));
    reader.feed(samples({0}, LevelReader::window - 1));
    EXPECT_FLOAT_EQ(reader.level(), 1.0F);
    reader.feed(samples({0}, LevelReader::window));
    EXPECT_FLOAT_EQ(reader.level(), 0.0F);  // silence reads as silence again
}

TEST(RealRuntimeTest, ToneAndMeterGoThroughPwPlayAndPwRecord)
{
    // Every command exits 0 at once; pw-record first hands over one window of 8192, so the meter
    // already reads 8192 / 32768 = 0.25 when start returns.
    auto runner = std::make_shared<FakeRunner>([](const cmd_runner::Command& command) {
        if (command.program == "pw-record" && command.on_stdout) {
            command.on_stdout(samples({8192}, LevelReader::window));
        }
        return FakeRunner::exited(0);
    });
    RealAudioRuntime runtime(runner);
    auto test = runtime.start_channel_test("alsa_output.pci-0000_00_1f.3.analog-stereo", false);
    ASSERT_TRUE(test.has_value()) << test.error();
    EXPECT_FALSE((*test)->running());  // the fake player has already finished
    auto meter = runtime.start_microphone_meter("alsa_input.usb-mic", std::chrono::seconds(8));
    ASSERT_TRUE(meter.has_value()) << meter.error();
    EXPECT_FLOAT_EQ((*meter)->level(), 0.25F);

    // One command for the tone and one for the meter.
    const auto calls = runner->calls();
    ASSERT_EQ(calls.size(), 2U);
    EXPECT_EQ(calls[0].program, "pw-play");
    EXPECT_THAT(calls[0].args, ElementsAre("--target", "alsa_output.pci-0000_00_1f.3.analog-stereo", "--media-role",
                                           "Test", "-P", "{ node.name = \"vorn-settings-speaker-test\" }", "-"));
    EXPECT_EQ(calls[0].input, speaker_test_wav(false));  // the tone goes through standard input, no file
    EXPECT_EQ(calls[0].time_limit, RealAudioRuntime::tone_time_limit);
    EXPECT_EQ(calls[1].program, "pw-record");
    EXPECT_THAT(calls[1].args,
                ElementsAre("--target", "alsa_input.usb-mic", "--media-role", "Test", "--rate", "48000", "--channels",
                            "1", "--format", "s16", "-P", "{ node.name = \"vorn-settings-level-meter\" }", "-"));
    // The meter runs for the duration it was asked for, unlike the tone's fixed limit.
    EXPECT_EQ(calls[1].time_limit, std::chrono::seconds(8));

    // Nothing to address, nothing to run.
    EXPECT_EQ(runtime.start_channel_test("", true).error(), "the speaker has no PipeWire name");
    EXPECT_EQ(runtime.start_microphone_meter("", std::chrono::seconds(8)).error(),
              "the microphone has no PipeWire name");
    // The two refusals above ran nothing: the count is still 2.
    EXPECT_EQ(runner->calls().size(), 2U);
    // A balance needs a left and a right channel; nothing in a plain PipeWire session applies mono output. Each says
    // so instead of claiming success.
    EXPECT_EQ(
        runtime
            .set_balance(AudioNode{.id = 40, .volume = 0.5F, .channel_volumes = {0.125F}, .positions = {"MONO"}}, 0.3F)
            .error(),
        "the output has no left and right channels");
    EXPECT_EQ(runtime.start_mono(true).error(), "this desktop session does not apply mono output");
    // Neither the balance nor the mono refusal ran a command.
    EXPECT_EQ(runner->calls().size(), 2U);
}

TEST(RealRuntimeTest, BalanceSetsTheSinksChannelVolumesAndKeepsItsLevel)
{
    auto runner = std::make_shared<FakeRunner>([](const cmd_runner::Command&) { return FakeRunner::exited(0); });
    RealAudioRuntime runtime(runner);
    // Channels in the order right, left: the gains follow the node's own order.
    const AudioNode sink{.id = 48, .volume = 0.5F, .channel_volumes = {0.125F, 0.125F}, .positions = {"FR", "FL"}};
    struct Case {
        float balance;
        std::string gains;  // right, left
    };
    // With equal gains of 0.125 at the centre: 0.25 leaves left at 0.125 and cuts right to
    // 0.015625 (an eighth), 1.0 silences left and 0.0 silences right. The louder side keeps 0.125,
    // and gains are printed with six decimals in the node's own order.
    for (const auto& [balance, gains] : {Case{0.5F, "[ 0.125000, 0.125000 ]"}, Case{0.25F, "[ 0.015625, 0.125000 ]"},
                                         Case{1.0F, "[ 0.125000, 0.000000 ]"}, Case{0.0F, "[ 0.000000, 0.125000 ]"}}) {
        ASSERT_TRUE(runtime.set_balance(sink, balance).has_value()) << balance;
        const auto call = runner->calls().back();
        EXPECT_EQ(call.program, "pw-cli");
        EXPECT_THAT(call.args, ElementsAre("set-param", "48", "Props", "{ channelVolumes: " + gains + " }"));
    }
    // What the sink then reports reads back as the balance that was set.
    for (const float balance : {0.0F, 0.25F, 0.5F, 0.8F, 1.0F}) {
        // Builds the channel volumes for each balance and reads them back through balance();
        // value_or(-1) makes a node with no balance fail the check.
        AudioNode after = sink;
        after.channel_volumes = balanced_channel_volumes(sink, 0.5F, balance);
        EXPECT_NEAR(after.balance().value_or(-1.0F), balance, 1e-4) << balance;
    }

    // pw-cli exiting 1 with its message on standard error makes set_balance return an error.
    auto failing = std::make_shared<FakeRunner>(
        [](const cmd_runner::Command&) { return FakeRunner::exited(1, "", "Error: \"unknown object\"\n"); });
    EXPECT_FALSE(RealAudioRuntime(failing).set_balance(sink, 0.3F).has_value());
}

class RuntimeToolsTest : public system_ops::testing::FakeTools {};

TEST_F(RuntimeToolsTest, CapabilitiesFollowTheInstalledTools)
{
    // With only the fixture's folder on PATH no tool is found, so nothing is offered and the
    // channel test fails by name before running anything.
    set_path((dir_ / "bin").string());  // only the fake tools' folder (put back by the fixture)
    RealAudioRuntime runtime;
    EXPECT_EQ(runtime.capabilities(), AudioCapabilities{});
    EXPECT_EQ(runtime.start_channel_test("speakers", true).error(), "pw-play not found");
    // With only pw-play and pw-record installed, the test and the meter are offered; balance stays
    // off and mono is not offered.
    tool("pw-play", {{.args = "*"}});
    tool("pw-record", {{.args = "*"}});
    EXPECT_EQ(runtime.capabilities(), (AudioCapabilities{.channel_test = true, .microphone_meter = true}));
}

}  // namespace
}  // namespace sound_graph::audio
