/*
 * Reads and changes the default output's volume and mute by running wpctl against its
 * @DEFAULT_AUDIO_SINK@ name. The free functions look up the current AudioControl on each call and
 * forward to it, so a control put in with replace_current serves every later call. WpctlAudio
 * builds one argument list per request. run_wpctl runs that list through the held runner and turns
 * a failed start or a non-zero exit into an error sentence. parse_get_volume turns get-volume's
 * text into a VolumeState.
 */
#include "system_ops/audio.hpp"

#include "system_ops/tool.hpp"
#include "vorn_try/vorn_try.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>

namespace system_ops::audio {

namespace {

// One slot for the whole process, made on first use; its lambda builds a WpctlAudio with the
// default system runner.
CurrentSlot<AudioControl>& slot()
{
    static CurrentSlot<AudioControl> instance(
        []() -> std::shared_ptr<AudioControl> { return std::make_shared<WpctlAudio>(); });
    return instance;
}

// wpctl's own name for whichever sink is the default, so no node id has to be looked up first.
constexpr const char* default_sink = "@DEFAULT_AUDIO_SINK@";

}  // namespace

std::shared_ptr<AudioControl> current() { return slot().get(); }

std::shared_ptr<AudioControl> replace_current(std::shared_ptr<AudioControl> control)
{
    return slot().replace(std::move(control));
}

Result<VolumeState> get_volume_state() { return current()->get_volume_state(); }
Status set_volume(float percent) { return current()->set_volume(percent); }
Status set_mute(bool muted) { return current()->set_mute(muted); }
Status toggle_mute() { return current()->toggle_mute(); }

Result<VolumeState> parse_get_volume(std::string_view text, std::string_view device)
{
    const auto lines = detail::split_lines(text);
    // Only the first line counts; empty output gives an empty line here, which the prefix test
    // then turns into an error.
    const std::string_view line = lines.empty() ? std::string_view{} : detail::trim(lines.front());
    constexpr std::string_view prefix = "Volume:";
    if (!line.starts_with(prefix)) {
        return std::unexpected(fmt::format("wpctl reported no volume for {}", device));
    }
    std::string_view rest = detail::trim(line.substr(prefix.size()));
    // The level is the first word; anything after it, such as [MUTED], is looked for separately
    // below.
    const auto word_end = rest.find_first_of(" \t");
    const std::string_view number = rest.substr(0, word_end);
    double value = 0;
    const auto [ptr, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
    // The whole word must be a finite number: "loud" fails the parse, and "nan" parses but is not
    // finite.
    if (ec != std::errc{} || ptr != number.data() + number.size() || !std::isfinite(value)) {
        return std::unexpected(
            fmt::format("wpctl reported an unreadable volume \"{}\"", cmd_runner::clean_text(line, {.max_chars = 64})));
    }
    // Boosted levels above 1 read as 1, so "Volume: 1.50" gives 1.0; [MUTED] anywhere after the
    // prefix marks the output muted.
    return VolumeState{.volume = static_cast<float>(std::clamp(value, 0.0, 1.0)),
                       .muted = rest.find("[MUTED]") != std::string_view::npos};
}

std::string wpctl_level(float percent)
{
    // NaN would pass through std::clamp unchanged, so it is mapped to 0 first; infinity clamps to
    // 100 and prints as "1.00".
    const float clamped = std::isnan(percent) ? 0.0F : std::clamp(percent, 0.0F, 100.0F);
    return fmt::format("{:.2f}", std::clamp(clamped / 100.0F, 0.0F, 1.0F));
}

Result<std::string> run_wpctl(cmd_runner::Runner& runner, std::vector<std::string> args)
{
    // LC_ALL=C keeps wpctl's output in the C locale, so the level is printed with the '.' decimal
    // point that from_chars reads.
    const auto out = runner.run(
        {.program = "wpctl", .args = std::move(args), .env = {{"LC_ALL", "C"}}, .time_limit = WpctlAudio::time_limit});
    if (!out) {
        return std::unexpected(fmt::format("wpctl control failed: {}", out.error().message));
    }
    if (!out->status.success()) {
        return std::unexpected(cmd_runner::failure_text(*out, "wpctl"));
    }
    return out->stdout_bytes;
}

// ---- WpctlAudio ------------------------------------------------------------------------------------------------

WpctlAudio::WpctlAudio(std::shared_ptr<cmd_runner::Runner> runner) : runner_(std::move(runner)) {}

Result<VolumeState> WpctlAudio::get_volume_state()
{
    VORN_TRY(const auto out, run_wpctl(*runner_, {"get-volume", default_sink}));
    return parse_get_volume(out);
}

Status WpctlAudio::set_volume(float percent)
{
    return detail::done(run_wpctl(*runner_, {"set-volume", default_sink, wpctl_level(percent)}));
}

Status WpctlAudio::set_mute(bool muted)
{
    return detail::done(run_wpctl(*runner_, {"set-mute", default_sink, muted ? "1" : "0"}));
}

Status WpctlAudio::toggle_mute() { return detail::done(run_wpctl(*runner_, {"set-mute", default_sink, "toggle"})); }

}  // namespace system_ops::audio
