/*
 * Gathers what a privacy page shows: whether a camera exists and a privacy switch blocks it, the
 * default microphone's mute and route state, which programs are capturing sound or video now, and
 * whether disk encryption, Secure Boot and a firewall are in effect. Every probe reads files below
 * probes.root or runs a tool through probes.runner, and a failed probe becomes an empty or absent
 * value or the `unavailable` text rather than an error. get_privacy_status combines
 * camera_present, camera_switch, pipewire_capture and video_device_holders, while
 * get_device_security runs disk_encryption, secure_boot and firewall in that order. pw-dump's JSON
 * is parsed without exceptions and walked through pw_member, which answers nullptr for any missing
 * or non-object step.
 */
#include "system_ops/privacy.hpp"

#include "vorn_log/log.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <system_error>

namespace system_ops::privacy {

namespace {

namespace fs = std::filesystem;

// The EFI global Secure Boot variable's full file name in efivarfs, matched exactly before any
// other "SecureBoot-" entry.
constexpr std::string_view secure_boot_variable = "SecureBoot-8be4df61-93ca-11d2-aa0d-00e098032b8c";

// Reads at most the first 4096 bytes; a longer file is cut there, and an empty file gives an empty
// string rather than nullopt.
std::optional<std::string> read_small_file(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    std::string text;
    text.resize(4096);
    // A file shorter than the buffer sets eof and fail but not bad, so it still succeeds; gcount
    // then gives the real length.
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    if (in.bad()) {
        return std::nullopt;
    }
    text.resize(static_cast<std::size_t>(in.gcount()));
    return text;
}

// Strips spaces, tabs, CR and LF from both ends, e.g. "  crypt\n" gives "crypt"; text of only
// whitespace gives "".
std::string trimmed(std::string_view text)
{
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) {
        return {};
    }
    const auto last = text.find_last_not_of(" \t\r\n");
    return std::string(text.substr(first, last - first + 1));
}

// The entries of a folder, sorted by name (nothing when it cannot be listed).
std::optional<std::vector<fs::path>> sorted_entries(const fs::path& folder)
{
    std::error_code error;
    std::vector<fs::path> entries;
    // The error_code overloads keep an unreadable folder or a failed step from throwing; an error
    // at any step makes the whole listing nullopt.
    for (fs::directory_iterator it(folder, error); !error && it != fs::directory_iterator(); it.increment(error)) {
        entries.push_back(it->path());
    }
    if (error) {
        return std::nullopt;
    }
    std::ranges::sort(entries);
    return entries;
}

bool camera_present(const fs::path& root)
{
    // A missing video4linux class folder means no camera rather than an unknown state.
    const auto entries = sorted_entries(root / "sys/class/video4linux");
    if (!entries) {
        return false;
    }
    // A camera is a capture device; metadata nodes of the same camera name the same device.
    return std::ranges::any_of(*entries,
                               [](const fs::path& entry) { return entry.filename().string().starts_with("video"); });
}

// The device below a mount point: findmnt's SOURCE without the bracketed btrfs subvolume.
std::optional<std::string> mount_source(cmd_runner::Runner& runner, const std::string& mount_point)
{
    // The probe fails or answers nothing for a path that is not a mount point, which makes this
    // nullopt.
    auto source = run_privacy_probe(runner, "findmnt", {"-nvo", "SOURCE", mount_point});
    if (!source || source->empty()) {
        return std::nullopt;
    }
    // Everything from the first '[' on is dropped, e.g. "/dev/sda2[/root]" becomes "/dev/sda2".
    if (const auto bracket = source->find('['); bracket != std::string::npos) {
        source->erase(bracket);
    }
    // One line only: a mount point stacked several times is answered by its last (visible) mount.
    if (const auto newline = source->rfind('\n'); newline != std::string::npos) {
        source->erase(0, newline + 1);
    }
    // Trimming removes the newline and any spaces left before the removed bracket.
    return trimmed(*source);
}

// ---- PipeWire's graph, as pw-dump prints it

using Json = nlohmann::json;

// The most pw-dump may print: each node with its parameters takes some 30 KiB, so this holds several hundred.
constexpr std::size_t pw_dump_limit = std::size_t{32} << 20;

// Returns nullptr when the value is not an object or lacks the key, so lookups can be chained
// without checks at each level.
const Json* pw_member(const Json& object, std::string_view key)
{
    if (!object.is_object()) {
        return nullptr;
    }
    const auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
}

std::string pw_text(const Json* value)
{
    // Any non-string value, including a number, reads as "".
    return value != nullptr && value->is_string() ? value->get<std::string>() : "";
}

// A number pw-dump prints as a number, or as the text of one.
std::optional<std::int64_t> pw_number(const Json* value)
{
    if (value == nullptr) {
        return std::nullopt;
    }
    // A floating-point value is neither an integer nor a string and so gives nullopt.
    if (value->is_number_integer()) {
        return value->get<std::int64_t>();
    }
    if (value->is_string()) {
        const auto& text = value->get_ref<const std::string&>();
        std::int64_t number = 0;
        // The whole text must be the number: "42" gives 42, while "42a", "" or " 42" give nullopt.
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
        if (error == std::errc() && end == text.data() + text.size()) {
            return number;
        }
    }
    return std::nullopt;
}

const Json* pw_props(const Json& object)
{
    const Json* info = pw_member(object, "info");
    const Json* props = info != nullptr ? pw_member(*info, "props") : nullptr;
    // Props that are present but not an object count as absent.
    return props != nullptr && props->is_object() ? props : nullptr;
}

// The parameters of one kind an object lists ("Props", "Route"); empty when it lists none.
const Json& pw_params(const Json& object, std::string_view kind)
{
    // A static empty array lets callers loop over the result whether or not the list exists,
    // without a null check.
    static const Json none = Json::array();
    const Json* info = pw_member(object, "info");
    const Json* params = info != nullptr ? pw_member(*info, "params") : nullptr;
    const Json* list = params != nullptr ? pw_member(*params, kind) : nullptr;
    return list != nullptr && list->is_array() ? *list : none;
}

// The node name of the default input, from the "default" metadata (its value printed as JSON or as its text).
std::string pw_default_source(const Json& objects)
{
    // Only the first "default.audio.source" entry of a "default" metadata object is used; a
    // non-array input yields no objects to loop over.
    for (const Json& object : objects) {
        const Json* props = pw_member(object, "props");
        if (pw_text(pw_member(object, "type")) != "PipeWire:Interface:Metadata" || props == nullptr ||
            pw_text(pw_member(*props, "metadata.name")) != "default") {
            continue;
        }
        const Json* entries = pw_member(object, "metadata");
        if (entries == nullptr || !entries->is_array()) {
            continue;
        }
        for (const Json& entry : *entries) {
            if (pw_text(pw_member(entry, "key")) != "default.audio.source") {
                continue;
            }
            const Json* value = pw_member(entry, "value");
            if (value != nullptr && value->is_string()) {
                // Parsing without exceptions yields a discarded value for malformed text, and
                // pw_member treats that as no object, so the name comes out "".
                return pw_text(pw_member(Json::parse(value->get<std::string>(), nullptr, false), "name"));
            }
            return value != nullptr ? pw_text(pw_member(*value, "name")) : std::string();
        }
    }
    return {};
}

bool is_source_class(std::string_view media_class)
{
    // Duplex nodes can capture, so they count as inputs together with plain and virtual sources.
    return media_class == "Audio/Source" || media_class == "Audio/Source/Virtual" || media_class == "Audio/Duplex";
}

// What the default input node and the route of its sound card say: its mute and whether the route can be used.
void read_default_input(const Json& objects, CaptureReport& report)
{
    // Without a default input the report keeps its defaults for microphone mute and switch.
    const std::string name = pw_default_source(objects);
    if (name.empty()) {
        return;
    }
    const Json* node = nullptr;
    for (const Json& object : objects) {
        const Json* props = pw_props(object);
        // The node must be an input class with the default's node.name; the first match wins.
        if (props != nullptr && pw_text(pw_member(object, "type")) == "PipeWire:Interface:Node" &&
            is_source_class(pw_text(pw_member(*props, "media.class"))) &&
            pw_text(pw_member(*props, "node.name")) == name) {
            node = &object;
            break;
        }
    }
    if (node == nullptr) {
        return;
    }
    std::optional<bool> muted;
    // The node's own Props mute comes first; the route's mute below is only a fallback when Props
    // gave none.
    for (const Json& props : pw_params(*node, "Props")) {
        if (const Json* mute = pw_member(props, "mute"); mute != nullptr && mute->is_boolean()) {
            muted = mute->get<bool>();
            break;
        }
    }
    // The sound card's route the node plays through (ALSA cards): whether it is available, and its mute.
    const Json& props = *pw_props(*node);
    const auto device = pw_number(pw_member(props, "device.id"));
    const auto route_device = pw_number(pw_member(props, "card.profile.device"));
    for (const Json& object : objects) {
        // Without both numbers no device can match and the loop skips every object.
        if (!device || !route_device || pw_number(pw_member(object, "id")) != device ||
            pw_text(pw_member(object, "type")) != "PipeWire:Interface:Device") {
            continue;
        }
        for (const Json& route : pw_params(object, "Route")) {
            if (pw_text(pw_member(route, "direction")) != "Input" ||
                pw_number(pw_member(route, "device")) != route_device) {
                continue;
            }
            const std::string available = pw_text(pw_member(route, "available"));
            // Each matching input route overwrites the switch, so with several the last one listed
            // decides; any other "available" text, such as "unknown", counts as none reported.
            report.microphone_switch = available == "no"    ? KillSwitch::BlockedByHardware
                                       : available == "yes" ? KillSwitch::Available
                                                            : KillSwitch::NoneReported;
            if (const Json* route_props = pw_member(route, "props"); !muted && route_props != nullptr) {
                if (const Json* mute = pw_member(*route_props, "mute"); mute != nullptr && mute->is_boolean()) {
                    muted = mute->get<bool>();
                }
            }
        }
    }
    // An unknown mute leaves report.microphone_mute at its default instead of claiming NotMuted.
    if (muted) {
        report.microphone_mute = *muted ? MicrophoneMute::Muted : MicrophoneMute::NotMuted;
    }
}

std::string shown_application(std::string_view name)
{
    // Application names are cut to 120 characters and trimmed before they are shown.
    return cmd_runner::clean_text(name, {.max_chars = 120, .trim = true});
}

// ---- Video devices

// "video0", "video12": a V4L2 device node's name.
bool is_video_node_name(std::string_view name)
{
    // The prefix alone is rejected, and so are "video0-meta" or "videox", since every following
    // character must be a digit.
    constexpr std::string_view prefix = "video";
    return name.size() > prefix.size() && name.starts_with(prefix) &&
           std::ranges::all_of(name.substr(prefix.size()), [](char c) { return c >= '0' && c <= '9'; });
}

std::optional<int> pid_of(std::string_view name)
{
    // Only a whole positive number is a pid: "self", "0" and "12abc" give nullopt, so /proc's
    // other entries are skipped.
    int pid = 0;
    const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), pid);
    if (error != std::errc() || end != name.data() + name.size() || pid <= 0) {
        return std::nullopt;
    }
    return pid;
}

// Whether one of the process's open files is a video device node under `dev`.
bool holds_video_node(const fs::path& process, const fs::path& dev)
{
    // A process may end while it is looked at: every step takes its error instead of throwing.
    std::error_code error;
    for (fs::directory_iterator fd(process / "fd", error); !error && fd != fs::directory_iterator();
         fd.increment(error)) {
        std::error_code unreadable;
        // An fd that vanished or whose link cannot be read is skipped; only a link whose folder is
        // exactly `dev` and whose name is a video node counts.
        const fs::path target = fs::read_symlink(fd->path(), unreadable);
        if (!unreadable && target.parent_path() == dev && is_video_node_name(target.filename().string())) {
            return true;
        }
    }
    return false;  // none, or gone, or another user's
}

// The program a process runs: the name of its executable, else its command name.
std::string program_of(const fs::path& process)
{
    std::error_code error;
    // The link names the executable; a deleted binary's link ends in " (deleted)", e.g. "cheese
    // (deleted)" becomes "cheese".
    std::string program = fs::read_symlink(process / "exe", error).filename().string();
    constexpr std::string_view deleted = " (deleted)";
    if (!error && program.ends_with(deleted)) {
        program.erase(program.size() - deleted.size());
    }
    if (error || program.empty()) {
        // When exe cannot be read, the comm file's short name is used, and an unreadable comm
        // gives "".
        program = trimmed(read_small_file(process / "comm").value_or(""));
    }
    return program;
}
}  // namespace

// `present` matters only for NoneReported, to tell a camera without a reported switch from no
// camera at all.
std::string kill_switch_label(KillSwitch state, bool present)
{
    switch (state) {
    case KillSwitch::NoneReported: return present ? "Present \u00b7 no kill switch reported" : "Not available";
    case KillSwitch::Available: return "Available";
    case KillSwitch::BlockedBySoftware: return "Blocked by software";
    case KillSwitch::BlockedByHardware: return "Blocked by hardware";
    }
    // Reached only for a value outside the named enumerators.
    return "Not available";
}

// Every probe runs with the C locale and a five-second limit; a failed start or a nonzero exit
// gives nullopt.
std::optional<std::string> run_privacy_probe(cmd_runner::Runner& runner, std::string program,
                                             std::vector<std::string> args)
{
    cmd_runner::Command command{.program = std::move(program), .args = std::move(args)};
    command.env.push_back({"LC_ALL", "C"});
    command.time_limit = std::chrono::seconds(5);
    command.output_limit = cmd_runner::default_output_limit;
    const auto result = runner.run(command);
    if (!result || !result->status.success()) {
        return std::nullopt;
    }
    // Newlines are kept so multi-line answers such as lsblk's can be split afterwards.
    return cmd_runner::clean_text(result->stdout_bytes, cmd_runner::CleanOptions{.keep_newline = true, .trim = true});
}

std::optional<bool> v4l2_privacy_control(const fs::path& node)
{
    // Opening a video node neither blocks nor starts a capture; only a character device is asked.
    const int fd = ::open(node.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        return std::nullopt;
    }
    struct stat info{};
    v4l2_control control{.id = V4L2_CID_PRIVACY, .value = 0};
    int asked = -1;
    // The ioctl is sent only to a character device, so a regular file placed under the same name
    // is never asked.
    if (::fstat(fd, &info) == 0 && S_ISCHR(info.st_mode)) {
        // An ioctl interrupted by a signal is retried instead of being read as no control.
        do {
            asked = ::ioctl(fd, VIDIOC_G_CTRL, &control);
        } while (asked < 0 && errno == EINTR);
    }
    ::close(fd);
    if (asked < 0) {
        return std::nullopt;  // EINVAL: the device has no privacy control
    }
    // A nonzero V4L2 privacy control means the switch is blocking the camera.
    return control.value != 0;
}

KillSwitch camera_switch(const Probes& probes)
{
    const auto entries = sorted_entries(probes.root / "dev");
    // Without a privacy probe, or with an unlistable dev folder, nothing is reported.
    if (!entries || !probes.camera_privacy) {
        return KillSwitch::NoneReported;
    }
    KillSwitch state = KillSwitch::NoneReported;
    for (const auto& entry : *entries) {
        if (!is_video_node_name(entry.filename().string())) {
            continue;
        }
        // Nodes that cannot be asked leave the state as it is; std::max keeps the greatest state
        // by the enum's ordering over all nodes answered.
        if (const auto blocked = probes.camera_privacy(entry)) {
            state = std::max(state, *blocked ? KillSwitch::BlockedByHardware : KillSwitch::Available);
        }
    }
    return state;
}

std::vector<ActiveUse> video_device_holders(const Probes& probes)
{
    const fs::path dev = probes.root / "dev";
    // Keyed by pid, so every process appears once and the result comes out in ascending pid order.
    std::map<int, std::string> holders;
    std::error_code error;
    for (fs::directory_iterator process(probes.root / "proc", error); !error && process != fs::directory_iterator();
         process.increment(error)) {
        const auto pid = pid_of(process->path().filename().string());
        if (!pid || !holds_video_node(process->path(), dev)) {
            continue;
        }
        std::string program = program_of(process->path());
        // PipeWire's daemons hold the cameras they capture from for applications; those are its video streams.
        if (program == "pipewire" || program == "wireplumber") {
            continue;
        }
        // A process whose program name cannot be read is shown as, e.g., "Process 1234".
        holders.emplace(*pid, program.empty() ? fmt::format("Process {}", *pid) : std::move(program));
    }
    std::vector<ActiveUse> uses;
    uses.reserve(holders.size());
    for (const auto& [pid, program] : holders) {
        uses.push_back({shown_application(program), PrivacyDevice::Camera});
    }
    return uses;
}

std::expected<CaptureReport, std::string> parse_pipewire_capture(std::string_view pw_dump)
{
    // Parsed without exceptions; any malformed input, or a top-level value that is not an array,
    // gives the error below.
    const Json objects = Json::parse(pw_dump, nullptr, false);
    if (objects.is_discarded() || !objects.is_array()) {
        return std::unexpected(std::string("pw-dump printed no list of objects"));
    }
    CaptureReport report;
    read_default_input(objects, report);
    for (const Json& object : objects) {
        const Json* props = pw_props(object);
        if (props == nullptr || pw_text(pw_member(object, "type")) != "PipeWire:Interface:Node") {
            continue;
        }
        const std::string media_class = pw_text(pw_member(*props, "media.class"));
        const bool audio = media_class == "Stream/Input/Audio";
        // Only capture streams count: audio ones are microphone uses and video ones camera uses.
        if (!audio && media_class != "Stream/Input/Video") {
            continue;
        }
        // Level meters of mixers and tests (the Sound page's own meter) record nobody.
        if (const Json* monitor = pw_member(*props, "stream.monitor");
            (monitor != nullptr && monitor->is_boolean() && monitor->get<bool>()) ||
            pw_text(pw_member(*props, "media.role")) == "Test") {
            continue;
        }
        std::string name = pw_text(pw_member(*props, "application.name"));
        // The name falls back from application.name to the process binary, then the node name,
        // keeping the first one that is not empty.
        for (const char* fallback : {"application.process.binary", "node.name"}) {
            if (name.empty()) {
                name = pw_text(pw_member(*props, fallback));
            }
        }
        if (name.empty()) {
            // With no name and no readable id this reads "Stream 0".
            name = fmt::format("Stream {}", pw_number(pw_member(object, "id")).value_or(0));
        }
        report.uses.push_back({shown_application(name), audio ? PrivacyDevice::Microphone : PrivacyDevice::Camera});
    }
    return report;
}

CaptureReport pipewire_capture(const Probes& probes)
{
    cmd_runner::Command command{.program = "pw-dump", .args = {}};
    command.time_limit = std::chrono::seconds(5);
    command.output_limit = pw_dump_limit;
    const auto result = probes.runner->run(command);
    // A failed start or nonzero exit is logged at info level and answers an empty report;
    // unparsable output further down is logged as a warning.
    if (!result || !result->status.success()) {
        VORN_INFO("privacy_pipewire", "the sound and video graph could not be read: {}",
                  result ? cmd_runner::failure_text(*result, "pw-dump") : result.error().message);
        return {};
    }
    auto report = parse_pipewire_capture(result->stdout_bytes);
    if (!report) {
        VORN_WARN("privacy_pipewire", "the sound and video graph could not be read: {}", report.error());
        return {};
    }
    return std::move(*report);
}

PrivacyStatus get_privacy_status(const Probes& probes)
{
    PrivacyStatus status;
    status.camera_present = camera_present(probes.root);
    status.camera_switch = camera_switch(probes);
    CaptureReport capture = pipewire_capture(probes);
    status.microphone_mute = capture.microphone_mute;
    status.microphone_switch = capture.microphone_switch;
    // PipeWire's streams come first, then programs holding a video node directly.
    status.active_uses = std::move(capture.uses);
    std::ranges::move(video_device_holders(probes), std::back_inserter(status.active_uses));
    return status;
}

std::string disk_encryption(const Probes& probes)
{
    auto source = mount_source(*probes.runner, "/");
    // A root whose source is not a device node is looked up again at /sysroot.
    if (source && !source->starts_with("/dev/")) {
        // composefs, overlay: the deployment's real file system is mounted at /sysroot.
        source = mount_source(*probes.runner, "/sysroot");
    }
    if (!source || !source->starts_with("/dev/")) {
        return std::string(unavailable);
    }
    // lsblk -s lists the device and the devices below it, so a crypt layer anywhere in that chain
    // counts; "--" keeps the source from being read as an option.
    const auto types = run_privacy_probe(*probes.runner, "lsblk", {"-s", "-n", "-o", "TYPE", "--", *source});
    if (!types || types->empty()) {
        return std::string(unavailable);
    }
    std::istringstream lines(*types);
    for (std::string line; std::getline(lines, line);) {
        if (trimmed(line) == "crypt") {
            return "Encrypted";
        }
    }
    return "Not encrypted";
}

std::string secure_boot(const Probes& probes)
{
    const fs::path folder = probes.root / "sys/firmware/efi/efivars";
    const auto entries = sorted_entries(folder);
    // Without an efivars folder (no EFI boot, or not mounted) the state is unknown rather than
    // disabled.
    if (!entries) {
        return std::string(unavailable);
    }
    // The EFI global variable by its full name; another vendor's "SecureBoot-…" only when that one is absent.
    auto chosen =
        std::ranges::find_if(*entries, [](const fs::path& p) { return p.filename() == secure_boot_variable; });
    if (chosen == entries->end()) {
        chosen = std::ranges::find_if(
            *entries, [](const fs::path& p) { return p.filename().string().starts_with("SecureBoot-"); });
    }
    if (chosen == entries->end()) {
        return "Disabled";
    }
    // An efivars file begins with four bytes of attributes, so byte 4 is the variable's first data
    // byte, where 1 means enabled.
    const auto bytes = read_small_file(*chosen);
    if (!bytes || bytes->size() <= 4) {
        return std::string(unavailable);
    }
    return (*bytes)[4] == 1 ? "Enabled" : "Disabled";
}

std::string firewall(const Probes& probes)
{
    // firewall-cmd exits 252 with "not running" when firewalld is stopped: that is an answer too.
    cmd_runner::Command state{.program = "firewall-cmd", .args = {"--state"}};
    state.env.push_back({"LC_ALL", "C"});
    state.time_limit = std::chrono::seconds(5);
    const auto firewalld = probes.runner->run(state);
    if (firewalld && firewalld->status.success() &&
        cmd_runner::clean_text(firewalld->stdout_bytes, {.trim = true}) == "running") {
        return "Active \u00b7 firewalld";
    }
    const auto ruleset = run_privacy_probe(*probes.runner, "nft", {"list", "ruleset"});
    if (!ruleset) {
        // nft is missing or may not read the ruleset (it needs CAP_NET_ADMIN): nothing is known.
        return std::string(unavailable);
    }
    // A readable but empty ruleset means no rules are loaded.
    return ruleset->empty() ? "Not active" : "Active \u00b7 nftables";
}

DeviceSecurity get_device_security(const Probes& probes)
{
    // The three probes are independent; each answers its own text, including `unavailable`.
    return DeviceSecurity{
        .disk_encryption = disk_encryption(probes), .secure_boot = secure_boot(probes), .firewall = firewall(probes)};
}

}  // namespace system_ops::privacy
