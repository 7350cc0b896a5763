// The About page's cards, built from known machine data and laid out headless.
#include "panes/about/about_page.hpp"

#include "page_doc/page_doc.hpp"
#include "system_ops/testing/fake_tools.hpp"
#include "vorn_log/log.hpp"
#include "vorn_ui/app.hpp"
#include "vorn_ui/headless.hpp"
#include "vorn_ui/widgets/button.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>

#include <sstream>

namespace settings::panes::about {
namespace {

// Known text for every field the cards show, so each one can be found on screen by its exact
// string; the identity fields stay empty.
SystemInfo sample()
{
    SystemInfo info;
    info.os_name = "Debian GNU/Linux 12 (bookworm)";
    info.kernel = "6.1.0-18-amd64";
    info.uptime = "1d 1h 1m";
    info.hostname = "workstation";
    info.processor = "AMD Ryzen 7 7840U";
    info.memory = "31.1 GiB";
    return info;
}

// Built with no identity, so the identity card must fall back to "Not connected" for the person
// and "Not set up" for the fingerprint.
TEST(AboutPage, CardsShowTheMachineAndAMissingIdentityAsNotSetUp)
{
    page_doc::Document doc;
    auto view = build_view(sample());
    vorn_ui::HeadlessWindow window(*view, doc, {900, 1000});
    // One frame lays out the cards; text bounds are looked up only after it.
    window.frame();
    for (std::string_view text :
         {"workstation", "Debian GNU/Linux 12 (bookworm)", "Workspace identity", "Not connected", "Not set up",
          "Identity backup", "System", "6.1.0-18-amd64", "1d 1h 1m", "Hardware", "AMD Ryzen 7 7840U", "31.1 GiB"}) {
        EXPECT_TRUE(window.find_text_bounds(text).has_value()) << text;
    }
    // Each value sits on the line of its label, to the right of it.
    const auto label = window.find_text_bounds("Kernel");
    const auto value = window.find_text_bounds("6.1.0-18-amd64");
    ASSERT_TRUE(label && value);
    // The value starts past the label's right edge, and their vertical centres lie within 2 units
    // of each other.
    EXPECT_GT(value->x0, label->x1);
    EXPECT_NEAR((value->y0 + value->y1) / 2, (label->y0 + label->y1) / 2, 2.0);
}

TEST(AboutPage, AnIdentityShowsItsNameAndFingerprint)
{
    SystemInfo info = sample();
    info.identity_name = "Ada";
    // Only the first eight of the 32 bytes are set and the rest stay zero; the fingerprint reads
    // only those eight.
    info.identity_key = std::array<std::uint8_t, 32>{0x1f, 0x2e, 0x3d, 0x4c, 0x5b, 0x6a, 0x79, 0x88};
    page_doc::Document doc;
    auto view = build_view(info);
    vorn_ui::HeadlessWindow window(*view, doc, {900, 1000});
    window.frame();
    EXPECT_TRUE(window.find_text_bounds("Ada").has_value());
    // The eight bytes in pairs joined by U+00B7, as identity_fingerprint formats them.
    EXPECT_TRUE(window.find_text_bounds("1f2e\u00B73d4c\u00B75b6a\u00B77988").has_value());
    EXPECT_FALSE(window.find_text_bounds("Not set up").has_value());
}

// The first accessibility node with this id.
std::optional<nlohmann::ordered_json> access_node(const nlohmann::ordered_json& node, std::string_view id)
{
    // Depth-first, with each parent before its children, so the first match in document order
    // wins; a node without "id" or "children" reads as empty.
    if (node.value("id", std::string()) == id) {
        return node;
    }
    for (const auto& child : node.value("children", nlohmann::ordered_json::array())) {
        if (auto found = access_node(child, id)) {
            return found;
        }
    }
    return std::nullopt;
}

vorn_ui::Button* find_button(vorn_ui::Widget& widget, std::string_view id)
{
    // Matches only a Button with this id; any other widget is passed over, and its children are
    // still searched.
    if (auto* button = dynamic_cast<vorn_ui::Button*>(&widget); button != nullptr && button->id() == id) {
        return button;
    }
    for (vorn_ui::Widget* child : widget.children_mut()) {
        if (auto* found = find_button(*child, id)) {
            return found;
        }
    }
    return nullptr;
}

// The backup button against a fake backup tool on PATH.
class AboutBackupButton : public system_ops::testing::FakeTools {};

TEST_F(AboutBackupButton, AClickAndAnAccessibilityActivationEachOpenTheBackupTool)
{
    // Puts a fake backup tool on PATH that accepts any arguments and records each call.
    tool("vorn-identity-backup", {{.args = "*"}});
    page_doc::Document doc;
    auto view = build_view(sample());
    vorn_ui::HeadlessWindow window(*view, doc, {900, 1000});
    window.frame();
    vorn_ui::app::App app("so.vorn.settings");
    // Without this the app does not run the queued invocations, and the button's handler is never
    // called.
    app.runs_control_invocations = true;

    const auto node = access_node(window.accessibility_json(), "about.identity-backup.button");
    ASSERT_TRUE(node.has_value());
    EXPECT_EQ(node->value("role", std::string()), "button");
    EXPECT_EQ(node->value("label", std::string()), "Create encrypted backup\u2026");
    vorn_ui::Button* button = find_button(*view, "about.identity-backup.button");
    ASSERT_NE(button, nullptr);
    const vorn_ui::Rect rect = button->get_rect();
    // The button keeps the fixed size from texts::kBackupButtonWidth and
    // texts::kBackupButtonHeight.
    EXPECT_DOUBLE_EQ(rect.width(), 236.0);
    EXPECT_DOUBLE_EQ(rect.height(), 40.0);
    // Below the card's caption.
    const auto caption = window.find_text_bounds("Create an encrypted portable copy of your identity.");
    ASSERT_TRUE(caption.has_value());
    EXPECT_GT(rect.y0, caption->y0);

    window.click((rect.x0 + rect.x1) / 2, (rect.y0 + rect.y1) / 2);
    // The click only queues the button's invocation; running the invocations here starts the tool,
    // exactly once.
    EXPECT_EQ(app.run_control_invocations(window.root(), doc, std::chrono::steady_clock::now()).invocations, 1U);
    // Waits until the fake tool has recorded its call, rather than checking the call list at once.
    ASSERT_TRUE(wait_for_calls(1));

    // The accessibility activate action must reach the same handler as a pointer click.
    EXPECT_TRUE(button->perform_action(vorn_ui::Action::activate(), {}));
    window.frame();
    EXPECT_EQ(app.run_control_invocations(window.root(), doc, std::chrono::steady_clock::now()).invocations, 1U);
    ASSERT_TRUE(wait_for_calls(2));
    EXPECT_THAT(call_lines(), ::testing::ElementsAre("vorn-identity-backup", "vorn-identity-backup"));
    // The page shows no message either way.
    EXPECT_EQ(app.recent_completions().size(), 2U);
}

// Without the tool the page says so right below the button, the button's invocation fails with that sentence (it is
// not reported as done), and the log keeps it too. Once the tool is there, the sentence goes.
TEST_F(AboutBackupButton, AMissingToolIsSaidBelowTheButtonAndItsInvocationFails)
{
    const std::string sentence = "Identity backup is not installed on this computer.";
    page_doc::Document doc;
    // Uses the pane rather than build_view, since only the pane keeps the note across frames.
    AboutPane pane(sample());
    vorn_ui::HeadlessWindow window(pane, doc, {900, 1000});
    window.frame();
    vorn_ui::app::App app("so.vorn.settings");
    app.runs_control_invocations = true;
    // PATH holds only the fake tools' folder, so no backup tool outside it can be found.
    set_path((dir_ / "bin").string());  // only the fake tools' folder, which has no backup tool yet

    std::ostringstream log;
    // Captures the log, so the warning that open_backup_tool writes can be checked.
    vorn_log::set_sink(std::make_shared<spdlog::sinks::ostream_sink_mt>(log));
    const auto press = [&] {
        // Focuses the button found in the driver's focus order, then presses Enter: the keyboard
        // path to the same invocation.
        for (vorn_ui::Widget* widget : window.driver().focus_order()) {
            const auto* button = dynamic_cast<vorn_ui::Button*>(widget);
            if (button != nullptr && button->id() == "about.identity-backup.button") {
                window.driver().focus(widget);
            }
        }
        window.frame();
        window.key(vorn_ui::Key::Enter);
        EXPECT_EQ(app.run_control_invocations(window.root(), doc, std::chrono::steady_clock::now()).invocations, 1U);
        window.frame();
    };
    press();
    // The sink is dropped before `log` goes out of scope, so later logging never writes to a
    // destroyed stream.
    vorn_log::set_sink(nullptr);

    ASSERT_EQ(app.recent_completions().size(), 1U);
    // The failure is the invocation's result, and it carries the same sentence as the note.
    EXPECT_EQ(app.recent_completions().back().kind, vorn_ui::OperationCompletion::Kind::Failed);
    EXPECT_EQ(app.recent_completions().back().message, sentence);
    EXPECT_THAT(log.str(), ::testing::HasSubstr(sentence));
    const auto note = window.find_text_bounds(sentence);
    ASSERT_TRUE(note.has_value());
    const vorn_ui::Button* button = find_button(*pane.content(), "about.identity-backup.button");
    ASSERT_NE(button, nullptr);
    EXPECT_GE(note->y0, button->get_rect().y1);
    // The note sits right below the button: its top is at or below the button's bottom, and less
    // than 40 units lower.
    EXPECT_LT(note->y0 - button->get_rect().y1, 40.0);
    EXPECT_TRUE(button->is_focused()) << "the keyboard user stays on the button";

    // With the tool installed, the next press succeeds.
    tool("vorn-identity-backup", {{.args = "*"}});
    press();
    EXPECT_EQ(app.recent_completions().back().kind, vorn_ui::OperationCompletion::Kind::Completed);
    EXPECT_FALSE(window.find_text_bounds(sentence).has_value());
    // A successful open clears the note both on screen and in the pane's state.
    EXPECT_FALSE(pane.backup_note().has_value());
}

}  // namespace
}  // namespace settings::panes::about
