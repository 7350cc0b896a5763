// The privacy and device security probes on fixture roots shaped as the kernel shows them (a /sys with a camera, a
// /dev with video nodes, a /proc whose processes hold them, efivars), against a pw-dump that prints a real graph with
// a video and an audio capture stream, and against fake findmnt, lsblk, firewall-cmd and nft that print what the
// real tools print, with the tools missing too: a probe that could not answer says "Unavailable", never a "Not …"
// it cannot back.
#include "system_ops/privacy.hpp"

#include "system_ops/testing/fake_tools.hpp"
#include "test_buses/source_dir.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace system_ops::privacy {
namespace {

namespace fs = std::filesystem;
using system_ops::testing::Answer;

void write_file(const fs::path& file, const std::string& bytes)
{
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << bytes;
}

class PrivacyProbeTest : public system_ops::testing::FakeTools {
protected:
    void SetUp() override
    {
        FakeTools::SetUp();
        bin = fake_bin();
        root = bin.parent_path() / "root";
        fs::create_directories(root);
        probes.root = root;
    }

    // Only the fake tools (and what their scripts need) can be found: every real tool is missing.
    void only_fake_tools()
    {
        const fs::path base = bin.parent_path() / "base";
        fs::create_directories(base);
        for (const char* program : {"cat", "wc"}) {
            fs::create_symlink(fs::path("/usr/bin") / program, base / program);
        }
        set_path(bin.string() + ":" + base.string());
    }

    // The fake tools' folder: the first of PATH.
    static fs::path fake_bin()
    {
        const std::string path = std::getenv("PATH");
        return path.substr(0, path.find(':'));
    }

    fs::path bin;
    fs::path root;
    Probes probes;
};

TEST_F(PrivacyProbeTest, DiskEncryptionFollowsTheRootDeviceStack)
{
    struct Case {
        const char* name;
        std::vector<Answer> findmnt;
        std::vector<Answer> lsblk;  // none: lsblk missing
        std::string expected;
    };
    const std::vector<Case> cases{
        {"an encrypted root",
         {{"-nvo SOURCE /", "/dev/mapper/luks-0f3c\n"}},
         {{"-s -n -o TYPE -- /dev/mapper/luks-0f3c", "crypt\npart\ndisk\n"}},
         "Encrypted"},
        {"a plain partition",
         {{"-nvo SOURCE /", "/dev/nvme0n1p3\n"}},
         {{"-s -n -o TYPE -- /dev/nvme0n1p3", "part\ndisk\n"}},
         "Not encrypted"},
        {"a btrfs subvolume on LUKS (findmnt without -v would add [/root])",
         {{"-nvo SOURCE /", "/dev/mapper/luks-7a1e[/root]\n"}},
         {{"-s -n -o TYPE -- /dev/mapper/luks-7a1e", "  crypt\npart\ndisk\n"}},
         "Encrypted"},
        {"a composefs root followed to /sysroot",
         {{"-nvo SOURCE /", "composefs\n"}, {"-nvo SOURCE /sysroot", "/dev/vda4\n"}},
         {{"-s -n -o TYPE -- /dev/vda4", "part\ndisk\n"}},
         "Not encrypted"},
        {"an overlay root with nothing at /sysroot",
         {{"-nvo SOURCE /", "overlay\n"}, {"-nvo SOURCE /sysroot", "", "", 1}},
         {},
         "Unavailable"},
        {"findmnt fails", {{"*", "", "findmnt: can't read /proc/self/mountinfo", 1}}, {}, "Unavailable"},
        {"lsblk cannot read the device",
         {{"-nvo SOURCE /", "/dev/vda\n"}},
         {{"*", "", "lsblk: /dev/vda: not a block device", 32}},
         "Unavailable"},
    };
    only_fake_tools();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(bin / "lsblk");
        tool("findmnt", c.findmnt);
        if (!c.lsblk.empty()) {
            tool("lsblk", c.lsblk);
        }
        EXPECT_EQ(disk_encryption(probes), c.expected);
    }
}

TEST_F(PrivacyProbeTest, DiskEncryptionIsUnavailableWithoutTheTools)
{
    only_fake_tools();
    EXPECT_EQ(disk_encryption(probes), "Unavailable");
}

TEST_F(PrivacyProbeTest, FirewallSaysNotActiveOnlyWhenAProbeAnsweredSo)
{
    struct Case {
        const char* name;
        std::vector<Answer> firewall_cmd;  // none: missing
        std::vector<Answer> nft;           // none: missing
        std::string expected;
    };
    const std::string ruleset =
        "table inet filter {\n\tchain input {\n\t\ttype filter hook input priority 0;\n\t}\n}\n";
    const std::vector<Case> cases{
        {"firewalld running", {{"--state", "running\n"}}, {}, "Active \u00b7 firewalld"},
        {"firewalld stopped, nft rules",
         {{"--state", "not running\n", "", 252}},
         {{"list ruleset", ruleset}},
         "Active \u00b7 nftables"},
        {"firewalld stopped, empty ruleset",
         {{"--state", "not running\n", "", 252}},
         {{"list ruleset", ""}},
         "Not active"},
        {"no firewalld, empty ruleset", {}, {{"list ruleset", ""}}, "Not active"},
        {"nft without the right to read the ruleset",
         {},
         {{"list ruleset", "", "Operation not permitted (you must be root)\n", 1}},
         "Unavailable"},
        {"neither tool", {}, {}, "Unavailable"},
    };
    only_fake_tools();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(bin / "firewall-cmd");
        fs::remove(bin / "nft");
        if (!c.firewall_cmd.empty()) {
            tool("firewall-cmd", c.firewall_cmd);
        }
        if (!c.nft.empty()) {
            tool("nft", c.nft);
        }
        EXPECT_EQ(firewall(probes), c.expected);
    }
}

TEST_F(PrivacyProbeTest, SecureBootReadsTheEfiVariable)
{
    const std::string global = "SecureBoot-8be4df61-93ca-11d2-aa0d-00e098032b8c";
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> files;  // none at all: no efivars folder
        std::string expected;
    };
    const std::vector<Case> cases{
        {"no efivars (a BIOS machine)", {}, "Unavailable"},
        {"enabled", {{global, std::string("\x06\0\0\0\x01", 5)}}, "Enabled"},
        {"disabled", {{global, std::string("\x06\0\0\0\x00", 5)}}, "Disabled"},
        {"attributes only", {{global, std::string("\x06\0\0\0", 4)}}, "Unavailable"},
        {"no variable",
         {{"BootOrder-8be4df61-93ca-11d2-aa0d-00e098032b8c", std::string("\x06\0\0\0\x01\0", 6)}},
         "Disabled"},
        {"the global variable before another vendor's",
         {{"SecureBoot-00000000-0000-0000-0000-000000000000", std::string("\x06\0\0\0\x00", 5)},
          {global, std::string("\x06\0\0\0\x01", 5)}},
         "Enabled"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(root / "sys/firmware");
        if (!c.files.empty()) {
            for (const auto& [name, bytes] : c.files) {
                write_file(root / "sys/firmware/efi/efivars" / name, bytes);
            }
        }
        EXPECT_EQ(secure_boot(probes), c.expected);
    }
}

std::string capture_fixture()
{
    std::ifstream in(test_buses::source_dir() / "platform/system_ops/testdata/pw-dump-capture.json");
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A process of the fixture's /proc: its program, its command name and its open files (fd number → target).
void write_process(const fs::path& root, int pid, const std::string& exe, const std::string& comm,
                   const std::vector<std::pair<int, fs::path>>& fds)
{
    const fs::path process = root / "proc" / std::to_string(pid);
    fs::create_directories(process / "fd");
    if (!exe.empty()) {
        fs::create_symlink(exe, process / "exe");
    }
    write_file(process / "comm", comm + "\n");
    for (const auto& [fd, target] : fds) {
        fs::create_symlink(target, process / "fd" / std::to_string(fd));
    }
}

TEST_F(PrivacyProbeTest, TheCameraSwitchIsTheVideoDevicesPrivacyControl)
{
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::optional<bool>>> nodes;  // /dev entry and its privacy control
        KillSwitch expected;
    };
    const std::vector<Case> cases{
        {"no video device", {{"null", std::nullopt}}, KillSwitch::NoneReported},
        {"a camera without a privacy control",
         {{"video0", std::nullopt}, {"video1", std::nullopt}},
         KillSwitch::NoneReported},
        {"a shutter that lets the camera see", {{"video0", false}, {"video1", std::nullopt}}, KillSwitch::Available},
        {"a closed shutter", {{"video0", true}, {"video1", std::nullopt}}, KillSwitch::BlockedByHardware},
        {"one of two cameras blocked", {{"video0", false}, {"video2", true}}, KillSwitch::BlockedByHardware},
        {"a node that only looks like a video device", {{"videodev", true}}, KillSwitch::NoneReported},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(root / "dev");
        std::map<fs::path, std::optional<bool>> controls;
        for (const auto& [name, control] : c.nodes) {
            write_file(root / "dev" / name, "");
            controls[root / "dev" / name] = control;
        }
        std::vector<fs::path> asked;
        probes.camera_privacy = [&](const fs::path& node) {
            asked.push_back(node);
            return controls.at(node);
        };
        EXPECT_EQ(camera_switch(probes), c.expected);
        for (const auto& node : asked) {
            EXPECT_TRUE(node.filename().string().starts_with("video")) << "only video nodes are asked: " << node;
        }
    }
}

TEST_F(PrivacyProbeTest, TheDriversOwnAnswerIsNoControlForWhatIsNotAVideoDevice)
{
    write_file(root / "dev" / "video0", "");
    EXPECT_EQ(v4l2_privacy_control(root / "dev" / "video0"), std::nullopt) << "a plain file";
    EXPECT_EQ(v4l2_privacy_control("/dev/null"), std::nullopt) << "a character device that is no camera";
    EXPECT_EQ(v4l2_privacy_control(root / "dev" / "video9"), std::nullopt) << "a node that is not there";
    EXPECT_EQ(camera_switch(probes), KillSwitch::NoneReported);
}

TEST_F(PrivacyProbeTest, ProcessesHoldingAVideoDeviceUseTheCamera)
{
    const fs::path dev = root / "dev";
    write_file(dev / "video0", "");
    write_file(dev / "video2", "");
    write_process(root, 4242, "/usr/bin/cheese", "cheese", {{0, "/dev/null"}, {19, dev / "video0"}});
    // Two descriptors of one camera, and a program whose file was replaced while it runs.
    write_process(root, 900, "/opt/obs/bin/obs (deleted)", "obs", {{7, dev / "video2"}, {8, dev / "video0"}});
    // No executable to read (a kernel thread shows none): named by its command name.
    write_process(root, 77, "", "v4l2-probe", {{3, dev / "video2"}});
    // PipeWire captures for applications, whose streams name them; a recorder holds the sound card, not a camera;
    // a video node of another /dev is not one of this machine's.
    write_process(root, 50, "/usr/bin/pipewire", "pipewire", {{31, dev / "video0"}});
    write_process(root, 51, "/usr/bin/wireplumber", "wireplumber", {{12, dev / "video0"}});
    write_process(root, 5120, "/usr/bin/arecord", "arecord", {{4, dev / "snd" / "pcmC0D0c"}});
    write_process(root, 6000, "/usr/bin/other", "other", {{4, "/elsewhere/dev/video0"}});
    fs::create_directories(root / "proc" / "self");
    write_file(root / "proc" / "uptime", "12.0 10.0\n");
    // A process that went away while the walk ran, or whose descriptors are another user's.
    fs::create_directories(root / "proc" / "31337");

    EXPECT_THAT(video_device_holders(probes), ::testing::ElementsAre(ActiveUse{"v4l2-probe", PrivacyDevice::Camera},
                                                                     ActiveUse{"obs", PrivacyDevice::Camera},
                                                                     ActiveUse{"cheese", PrivacyDevice::Camera}))
        << "in the order of their process ids, each once";
}

TEST(PipeWireCapture, ReadsTheDefaultInputAndTheCaptureStreamsOfARealGraph)
{
    const auto report = parse_pipewire_capture(capture_fixture());
    ASSERT_TRUE(report) << report.error();
    EXPECT_EQ(report->microphone_mute, MicrophoneMute::Muted) << "the default input's own mute";
    EXPECT_EQ(report->microphone_switch, KillSwitch::Available) << "its card reports the input route available";
    EXPECT_THAT(report->uses, ::testing::ElementsAre(ActiveUse{"Meeting", PrivacyDevice::Camera},
                                                     ActiveUse{"arecord", PrivacyDevice::Microphone}))
        << "the level meter, the Settings' own test and a playback are nobody's use";
}

TEST(PipeWireCapture, WhatTheGraphDoesNotSayIsNotReported)
{
    nlohmann::json graph = nlohmann::json::parse(capture_fixture());
    const auto change = [&](const std::function<void(nlohmann::json&)>& edit) {
        nlohmann::json changed = graph;
        edit(changed);
        return parse_pipewire_capture(changed.dump());
    };
    const auto object = [](nlohmann::json& objects, int id) -> nlohmann::json& {
        for (auto& o : objects) {
            if (o["id"] == id) {
                return o;
            }
        }
        throw std::runtime_error("no such object");
    };

    // The sound card says the microphone cannot be used (its switch cut it off).
    auto cut = change([&](nlohmann::json& g) { object(g, 42)["info"]["params"]["Route"][1]["available"] = "no"; });
    ASSERT_TRUE(cut);
    EXPECT_EQ(cut->microphone_switch, KillSwitch::BlockedByHardware);
    // A card that does not know (no jack detection) reports no switch; the mute is still the node's.
    auto unknown =
        change([&](nlohmann::json& g) { object(g, 42)["info"]["params"]["Route"][1]["available"] = "unknown"; });
    ASSERT_TRUE(unknown);
    EXPECT_EQ(unknown->microphone_switch, KillSwitch::NoneReported);
    EXPECT_EQ(unknown->microphone_mute, MicrophoneMute::Muted);
    // A virtual input (no card) without a mute of its own: nothing reported, the route's mute not taken for it.
    auto virtual_input = change([&](nlohmann::json& g) {
        auto& props = object(g, 50)["info"]["props"];
        props.erase("device.id");
        props.erase("card.profile.device");
        object(g, 50)["info"]["params"].erase("Props");
    });
    ASSERT_TRUE(virtual_input);
    EXPECT_EQ(virtual_input->microphone_switch, KillSwitch::NoneReported);
    EXPECT_EQ(virtual_input->microphone_mute, MicrophoneMute::NotReported);
    // No default input chosen (no microphone at all).
    auto none = change([&](nlohmann::json& g) { object(g, 33)["metadata"].erase(1); });
    ASSERT_TRUE(none);
    EXPECT_EQ(none->microphone_mute, MicrophoneMute::NotReported);
    EXPECT_EQ(none->microphone_switch, KillSwitch::NoneReported);
    EXPECT_EQ(none->uses.size(), 2U) << "the streams are there all the same";
    // The default named as pw-dump prints a metadata value it could not parse: as its text.
    auto quoted = change([&](nlohmann::json& g) {
        object(g, 33)["metadata"][1]["value"] = R"({"name":"alsa_input.pci-0000_00_1f.3.analog-stereo"})";
    });
    ASSERT_TRUE(quoted);
    EXPECT_EQ(quoted->microphone_mute, MicrophoneMute::Muted);

    for (const char* text : {"", "not json", "{\"id\": 1}", "[1, 2"}) {
        EXPECT_FALSE(parse_pipewire_capture(text)) << text;
    }
    const auto empty = parse_pipewire_capture("[]");
    ASSERT_TRUE(empty);
    EXPECT_EQ(*empty, CaptureReport{});
}

TEST_F(PrivacyProbeTest, TheStatusJoinsWhatTheKernelAndPipeWireReport)
{
    only_fake_tools();
    // No /sys, /dev or /proc at all, and no pw-dump: nothing is there and nothing is reported.
    {
        const auto status = get_privacy_status(probes);
        EXPECT_FALSE(status.camera_present);
        EXPECT_EQ(status.camera_switch, KillSwitch::NoneReported);
        EXPECT_EQ(status.microphone_switch, KillSwitch::NoneReported);
        EXPECT_EQ(status.microphone_mute, MicrophoneMute::NotReported);
        EXPECT_TRUE(status.active_uses.empty());
    }
    write_file(root / "sys/class/video4linux/video0/name", "Integrated Camera: Integrated C\n");
    write_file(root / "dev/video0", "");
    write_process(root, 4242, "/usr/bin/cheese", "cheese", {{19, root / "dev/video0"}});
    probes.camera_privacy = [](const fs::path&) { return std::optional<bool>(true); };
    tool("pw-dump", {{"", capture_fixture()}});
    const auto status = get_privacy_status(probes);
    EXPECT_TRUE(status.camera_present);
    EXPECT_EQ(status.camera_switch, KillSwitch::BlockedByHardware);
    EXPECT_EQ(status.microphone_switch, KillSwitch::Available);
    EXPECT_EQ(status.microphone_mute, MicrophoneMute::Muted);
    EXPECT_THAT(status.active_uses, ::testing::ElementsAre(ActiveUse{"Meeting", PrivacyDevice::Camera},
                                                           ActiveUse{"arecord", PrivacyDevice::Microphone},
                                                           ActiveUse{"cheese", PrivacyDevice::Camera}));

    // PipeWire not running: the sound layer reports nothing, the processes holding a camera are still seen.
    tool("pw-dump", {{"", "", "can't connect: Host is down\n", 1}});
    const auto without = get_privacy_status(probes);
    EXPECT_EQ(without.microphone_mute, MicrophoneMute::NotReported);
    EXPECT_EQ(without.microphone_switch, KillSwitch::NoneReported);
    EXPECT_THAT(without.active_uses, ::testing::ElementsAre(ActiveUse{"cheese", PrivacyDevice::Camera}));
}

TEST(PrivacyLabels, KillSwitchTexts)
{
    EXPECT_EQ(kill_switch_label(KillSwitch::NoneReported, true), "Present \u00b7 no kill switch reported");
    EXPECT_EQ(kill_switch_label(KillSwitch::NoneReported, false), "Not available");
    EXPECT_EQ(kill_switch_label(KillSwitch::Available, false), "Available");
    EXPECT_EQ(kill_switch_label(KillSwitch::BlockedBySoftware, true), "Blocked by software");
    EXPECT_EQ(kill_switch_label(KillSwitch::BlockedByHardware, true), "Blocked by hardware");
}

}  // namespace
}  // namespace system_ops::privacy
