// The Device Privacy & Security page in the real application window (headless) on this machine: the probes run
// against the machine's own /sys, /dev, /proc, findmnt, lsblk, firewall-cmd or nft and PipeWire (or their absence),
// and every value the page shows is a real answer or "Unavailable", never a guess. Its one button, pressed as a user
// does, says below itself why the workspace's access settings did not open, and the press is answered as failed.
#include "app/page_window_fixture.hpp"
#include "panes/permissions/permissions_pane.hpp"

#include "test_buses/temp_dir.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>

namespace settings::panes::permissions {
namespace {

using ::testing::AnyOf;
using ::testing::Contains;
using ::testing::Eq;
using ::testing::Not;

class PermissionsWindowTest : public app::testing::PageWindowTest {
protected:
    [[nodiscard]] const PermissionsPane* pane() const
    {
        return dynamic_cast<const PermissionsPane*>(app::testing::find_widget(
            window->root(), [](const auto& w) { return w.widget_name() == "PermissionsPane"; }));
    }
};

TEST_F(PermissionsWindowTest, EveryProbeShowsARealAnswerOrUnavailable)
{
    // The desktop's access record beside the settings file of the private home.
    const auto record = workspace_access::record_path();
    ASSERT_TRUE(record);
    std::filesystem::create_directories(record->parent_path());
    std::ofstream(*record) << R"({"workspaces":[{"name":"Studio","capabilities":[
        {"subject":{"Principal":{"App":"so.vorn.meet"}},"scope":{"Device":"microphone"},"effect":"Grant","verb":"Read"}]}]})";

    open_page(Section::Permissions, {1280, 3000});
    ASSERT_TRUE(frames_until([&] { return pane() != nullptr; })) << "the page replaces its placeholder";
    ASSERT_TRUE(frames_until([&] { return !pane()->checking(); })) << ::testing::PrintToString(lines());
    window->frame();

    const auto& report = *pane()->report();
    const auto& security = report.security;
    EXPECT_THAT(security.disk_encryption, AnyOf(Eq("Encrypted"), Eq("Not encrypted"), Eq("Unavailable")));
    EXPECT_THAT(security.secure_boot, AnyOf(Eq("Enabled"), Eq("Disabled"), Eq("Unavailable")));
    EXPECT_THAT(security.firewall, AnyOf(Eq("Active \u00b7 firewalld"), Eq("Active \u00b7 nftables"), Eq("Not active"),
                                         Eq("Unavailable")));

    const auto access = lines();
    EXPECT_THAT(access, Not(Contains("label Checking\u2026")));
    for (const std::string& value : {security.disk_encryption, security.secure_boot, security.firewall}) {
        EXPECT_THAT(access, Contains("label " + value)) << value;
    }
    for (const char* label : {"heading Device Privacy & Security", "heading Privacy hardware", "label Camera",
                              "label Microphone", "label Microphone mute", "heading Active privacy use",
                              "heading Device security", "button Open current workspace access",
                              "heading Where enforcement happens", "label 1 grant across 1 workspace", "heading Studio",
                              "label so.vorn.meet", "label Capture audio", "status Microphone"}) {
        EXPECT_THAT(access, Contains(label)) << label;
    }
    // Without a sound session the mute is not reported, and the page says so rather than guessing.
    if (report.status.microphone_mute == system_ops::privacy::MicrophoneMute::NotReported) {
        EXPECT_THAT(access, Contains("label Unavailable"));
    }
}

// The page with only a folder of the test's on PATH, where the workspace's settings tool is not installed at first.
class PermissionsButtonWindowTest : public PermissionsWindowTest {
protected:
    // The rectangle of the node with this id.
    [[nodiscard]] std::optional<vorn_ui::Rect> bounds(std::string_view id) const
    {
        const auto node = control(id);
        if (!node) {
            return std::nullopt;
        }
        const auto& b = (*node)["bounds"];
        return vorn_ui::Rect::from_origin_size(b["x"].get<double>(), b["y"].get<double>(), b["width"].get<double>(),
                                               b["height"].get<double>());
    }

    test_buses::TempDir bin{"vorn_privacy_bin"};
    page_workers::testing::ScopedEnvironment path{{{"PATH", bin.path().string()}}};
};

TEST_F(PermissionsButtonWindowTest, AToolThatCannotOpenIsSaidBelowTheButtonAndThePressFails)
{
    start_loop(/*pumped=*/true);
    open_page(Section::Permissions, {1280, 3000});
    // The cards above the button have their answers: nothing comes above it any more.
    ASSERT_TRUE(frames_until(
        [&] { return pane() != nullptr && !pane()->checking() && bounds(workspace_button_id).has_value(); }));
    const vorn_ui::Rect button = *bounds(workspace_button_id);
    const std::string sentence = "Workspace access is not installed on this computer.";

    click_control(workspace_button_id);
    ASSERT_TRUE(frames_until([&] { return shows(sentence); })) << ::testing::PrintToString(lines());
    ASSERT_FALSE(loop->recent_completions().empty());
    EXPECT_EQ(loop->recent_completions().back().kind, vorn_ui::OperationCompletion::Kind::Failed)
        << "never answered as done";
    EXPECT_EQ(loop->recent_completions().back().message, sentence);
    EXPECT_EQ(*bounds(workspace_button_id), button) << "the button did not move";
    EXPECT_TRUE(has_line("label " + sentence)) << "a screen reader hears it too";
    const auto note = window->find_text_bounds(sentence);
    ASSERT_TRUE(note.has_value());
    EXPECT_GE(note->y0, button.y1);
    EXPECT_LT(note->y0 - button.y1, 40.0) << "right below the button";

    // Once the tool is there, a press opens it and the sentence goes.
    test_buses::write_file(bin.path() / "vorn-workspace-settings", "#!/bin/sh\nexit 0\n");
    std::filesystem::permissions(bin.path() / "vorn-workspace-settings", std::filesystem::perms::owner_all);
    const std::size_t before = loop->recent_completions().size();
    click_control(workspace_button_id);
    ASSERT_TRUE(frames_until([&] { return loop->recent_completions().size() > before && !shows(sentence); }));
    EXPECT_EQ(loop->recent_completions().back().kind, vorn_ui::OperationCompletion::Kind::Completed);
    EXPECT_FALSE(pane()->workspace_note().has_value());
}

}  // namespace
}  // namespace settings::panes::permissions
