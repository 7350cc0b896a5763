#pragma once
// What the Device Privacy & Security page reports about this machine: the camera and microphone hardware with
// their kill switches, the microphone's mute, which applications use them now, and the device's security state
// (disk encryption, Secure Boot, the firewall). Everything is read under an injectable root folder ("/" on the
// machine: <root>/sys, <root>/dev and <root>/proc) and every tool runs through the bounded command runner, so the
// probes are slow only up to their time limits: call them on a worker.
//
// What Linux reports, and only that:
//   - the camera's kill switch is the V4L2 privacy control (V4L2_CID_PRIVACY) of a video device that has one: a
//     shutter or switch the device reports, "Blocked by hardware" while it blocks capture; no device with one is
//     "none reported";
//   - the microphone's switch, its mute and the applications recording come from PipeWire (one `pw-dump`): the
//     default input's mute, whether its input route is reported available, and the audio capture streams;
//   - the applications using the camera are PipeWire's video capture streams and the processes that hold a
//     /dev/videoN open (found through /proc/<pid>/fd), named by their program.
//
// A probe that could not answer says "Unavailable"; "Not encrypted", "Disabled" and "Not active" are said only when
// a probe actually answered so.
//
//   system_ops::privacy::Probes probes;  // the machine's own root and tools
//   const auto status = system_ops::privacy::get_privacy_status(probes);
//   const auto security = system_ops::privacy::get_device_security(probes);

#include "cmd_runner/cmd_runner.hpp"

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace system_ops::privacy {

inline constexpr std::string_view unavailable = "Unavailable";

enum class KillSwitch { NoneReported, Available, BlockedBySoftware, BlockedByHardware };
enum class MicrophoneMute { NotMuted, Muted, NotReported };
enum class PrivacyDevice { Camera, Microphone };

struct ActiveUse {
    std::string application;
    PrivacyDevice device = PrivacyDevice::Microphone;

    friend bool operator==(const ActiveUse&, const ActiveUse&) = default;
};

struct PrivacyStatus {
    bool camera_present = false;
    MicrophoneMute microphone_mute = MicrophoneMute::NotReported;
    KillSwitch camera_switch = KillSwitch::NoneReported;
    KillSwitch microphone_switch = KillSwitch::NoneReported;
    std::vector<ActiveUse> active_uses;

    friend bool operator==(const PrivacyStatus&, const PrivacyStatus&) = default;
};

// The three values of the "Device security" card, as the page shows them.
struct DeviceSecurity {
    std::string disk_encryption;  // "Encrypted", "Not encrypted" or "Unavailable"
    std::string secure_boot;      // "Enabled", "Disabled" or "Unavailable"
    std::string firewall;         // "Active · firewalld", "Active · nftables", "Not active" or "Unavailable"

    friend bool operator==(const DeviceSecurity&, const DeviceSecurity&) = default;
};

// The privacy control of a V4L2 device node: true while it blocks capture, false while it lets it through, nothing
// when the node has none (or is not a video device, or cannot be opened). Asks the driver with VIDIOC_G_CTRL.
[[nodiscard]] std::optional<bool> v4l2_privacy_control(const std::filesystem::path& node);

// Where the probes look.
struct Probes {
    std::filesystem::path root = "/";
    std::shared_ptr<cmd_runner::Runner> runner = cmd_runner::system_runner();
    // Reads a video device's privacy control (tests give one of their own: a fixture's /dev holds plain files).
    std::function<std::optional<bool>(const std::filesystem::path&)> camera_privacy = v4l2_privacy_control;
};

// What PipeWire reports of capture: the default input's mute and switch, and the applications capturing audio or
// video, in the graph's order.
struct CaptureReport {
    MicrophoneMute microphone_mute = MicrophoneMute::NotReported;
    KillSwitch microphone_switch = KillSwitch::NoneReported;
    std::vector<ActiveUse> uses;

    friend bool operator==(const CaptureReport&, const CaptureReport&) = default;
};

// Reads what `pw-dump` prints (one JSON array of the graph's objects). Streams that are level meters
// ("stream.monitor") or tests (media role "Test") are nobody's use; an application is named by "application.name",
// else its program, else the stream's node name.
[[nodiscard]] std::expected<CaptureReport, std::string> parse_pipewire_capture(std::string_view pw_dump);
// Runs pw-dump; nothing reported when PipeWire or the tool is not there.
[[nodiscard]] CaptureReport pipewire_capture(const Probes& probes);

// The camera's kill switch from the privacy controls of <root>/dev/videoN: blocked when one blocks, available when
// one is there, none reported otherwise.
[[nodiscard]] KillSwitch camera_switch(const Probes& probes);
// The processes holding a <root>/dev/videoN open, by pid, each once, named by their program; PipeWire's own
// daemons are left out (what they capture for an application is its video stream).
[[nodiscard]] std::vector<ActiveUse> video_device_holders(const Probes& probes);

// The text of a kill switch: "Present · no kill switch reported" / "Not available" when none is reported.
[[nodiscard]] std::string kill_switch_label(KillSwitch state, bool present);

// Runs the tool (5 s, 1 MiB); its standard output, cleaned and trimmed, when it ran and exited with status 0.
[[nodiscard]] std::optional<std::string> run_privacy_probe(cmd_runner::Runner& runner, std::string program,
                                                           std::vector<std::string> args);

[[nodiscard]] PrivacyStatus get_privacy_status(const Probes& probes);

// The disk encryption of the root file system: findmnt for its device (without a btrfs "[/subvolume]" suffix; a
// composefs or overlay root is followed to /sysroot), then lsblk for the device stack below it.
[[nodiscard]] std::string disk_encryption(const Probes& probes);
// Secure Boot from the EFI variable under <root>/sys/firmware/efi/efivars.
[[nodiscard]] std::string secure_boot(const Probes& probes);
// firewalld first, then the nftables ruleset.
[[nodiscard]] std::string firewall(const Probes& probes);
[[nodiscard]] DeviceSecurity get_device_security(const Probes& probes);

}  // namespace system_ops::privacy
