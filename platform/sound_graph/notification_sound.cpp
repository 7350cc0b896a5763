/*
 * Plays a freedesktop notification sound by event name. sound_backend prefers canberra-gtk-play,
 * which looks the sound up by id. Otherwise it uses pw-play when the PipeWire socket exists, and
 * the file is then found by searching the theme's stereo folders for the event with one of three
 * extensions. Event names are checked before any argument or path is built from them, and every
 * failure comes back as a readable sentence.
 */
#include "sound_graph/notification_sound.hpp"

#include "user_dirs/user_dirs.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>

namespace sound_graph::notification_sound {

namespace fs = std::filesystem;

namespace {

bool plain_event(std::string_view event)
{
    // Allows 1 to 64 ASCII letters, digits or hyphens, not starting with a hyphen. So
    // "message-new-instant" passes, while "../x" or "-v" cannot become a path outside the theme or
    // an option.
    return !event.empty() && event.size() <= 64 && event.front() != '-' && std::ranges::all_of(event, [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
    });
}

std::string env(const char* name)
{
    // An unset variable and an empty one are treated alike.
    const char* value = std::getenv(name);
    return value == nullptr ? std::string() : std::string(value);
}

}  // namespace

bool pipewire_listening()
{
    std::string remote = env("PIPEWIRE_REMOTE");
    if (remote.empty()) {
        remote = "pipewire-0";
    }
    fs::path socket(remote);
    // A relative socket name is looked up under PIPEWIRE_RUNTIME_DIR, then XDG_RUNTIME_DIR. With
    // neither set, PipeWire counts as not listening.
    if (!socket.is_absolute()) {
        std::string folder = env("PIPEWIRE_RUNTIME_DIR");
        if (folder.empty()) {
            folder = env("XDG_RUNTIME_DIR");
        }
        if (folder.empty()) {
            return false;
        }
        socket = fs::path(folder) / remote;
    }
    std::error_code error;
    // The error_code overload makes a missing or unreadable path return false instead of throwing.
    return fs::is_socket(socket, error);
}

SoundBackend sound_backend()
{
    // canberra-gtk-play wins even when PipeWire is not running, and the choice is made again on
    // every call.
    if (cmd_runner::program_available("canberra-gtk-play")) {
        return SoundBackend::SessionTheme;
    }
    if (cmd_runner::program_available("pw-play")) {
        return pipewire_listening() ? SoundBackend::PipeWireRoute : SoundBackend::PipeWireNotRunning;
    }
    return SoundBackend::Unavailable;
}

std::vector<fs::path> theme_dirs() { return user_dirs::data_dirs(fs::path("sounds") / "freedesktop" / "stereo"); }

std::optional<fs::path> theme_sound_file(std::string_view event, const std::vector<fs::path>& dirs)
{
    if (!plain_event(event)) {
        return std::nullopt;
    }
    // The first folder in dirs wins, and within a folder .oga is tried before .ogg, then .wav.
    for (const auto& dir : dirs) {
        for (const std::string_view extension : {".oga", ".ogg", ".wav"}) {
            fs::path file = dir / (std::string(event) + std::string(extension));
            std::error_code error;
            if (fs::is_regular_file(file, error)) {
                return file;
            }
        }
    }
    return std::nullopt;
}

std::expected<void, std::string> play(std::string_view event, cmd_runner::Runner& runner,
                                      const std::vector<fs::path>& dirs)
{
    if (!plain_event(event)) {
        // The rejected name is passed through clean_text before it is echoed in the message.
        return std::unexpected(fmt::format("\"{}\" is not a sound event name", cmd_runner::clean_text(event)));
    }
    cmd_runner::Command command{.time_limit = play_time_limit, .output_limit = 64 * 1024};
    switch (sound_backend()) {
    case SoundBackend::SessionTheme:
        command.program = "canberra-gtk-play";
        command.args = {"--id=" + std::string(event), "--description=Notification"};
        break;
    case SoundBackend::PipeWireRoute: {
        const auto file = theme_sound_file(event, dirs);
        if (!file) {
            return std::unexpected(fmt::format(
                "The freedesktop sound theme has no sound for \"{}\"; install sound-theme-freedesktop", event));
        }
        command.program = "pw-play";
        // The "--" ends pw-play's options, so the file path is never read as one.
        command.args = {"--media-role=Notification", "--", file->string()};
        break;
    }
    case SoundBackend::PipeWireNotRunning:
        return std::unexpected(std::string("No notification sound can be played: PipeWire is not running"));
    case SoundBackend::Unavailable:
        return std::unexpected(
            std::string("No notification sound player: install libcanberra or PipeWire sound tools"));
    }
    const auto out = runner.run(command);
    if (!out) {
        return std::unexpected(fmt::format("{} failed: {}", command.program, out.error().message));
    }
    // A command that runs but exits with a failure status is reported through failure_text.
    if (!out->status.success()) {
        return std::unexpected(cmd_runner::failure_text(*out, command.program));
    }
    return {};
}

std::expected<void, std::string> play(std::string_view event)
{
    // Uses the process-wide runner and the theme's standard folders.
    return play(event, *cmd_runner::system_runner(), theme_dirs());
}

}  // namespace sound_graph::notification_sound
