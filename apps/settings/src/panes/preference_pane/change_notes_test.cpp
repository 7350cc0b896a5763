// What the page's base says beside a control whose change the application holds, makes, or did not make: nothing for a
// moment, then that the change waits or is being applied; why a change was not made, until a newer change of that
// control; and, for a control whose row does not carry notes, the same at the page's top with the control's name.
#include "panes/preference_pane/pane_base.hpp"

#include "actions/catalogue/bindings.hpp"
#include "operations/control_refusal.hpp"
#include "page_doc/page_doc.hpp"
#include "vorn_ui/widgets.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace settings::panes::preference_pane {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view automatic_id = "notes.automatic";
constexpr std::string_view clock_id = "notes.clock";

// Two switches of the Time & Date section: the first in a row built through noted(), the second in a plain row.
class NotedPane final : public PreferencePane {
public:
    VORN_WIDGET_IDENTITY("settings::panes::preference_pane::NotedPane", "NotedPane")

    NotedPane() : PreferencePane({"notes", "Notes", "Switches with notes"}) {}

    void sync(page_doc::Document& doc, vorn_ui::SyncContext& ctx) override { refresh_view(doc, ctx); }

private:
    [[nodiscard]] std::string structure_key() const override { return "switches"; }
    [[nodiscard]] std::unique_ptr<vorn_ui::Widget> build_view() override
    {
        const actions::catalogue::SectionBindings bindings = actions::catalogue::time_date_bindings();
        const auto toggle = [](std::string_view id, std::string_view label, vorn_actions::ActionBinding<bool> action) {
            return vorn_ui::Toggle(std::string(id), std::string(id))
                .with_id(std::string(id))
                .with_label(std::string(label))
                .on_action(std::move(action))
                .boxed();
        };
        return vorn_ui::Column()
            .push(noted(automatic_id,
                        vorn_ui::Row()
                            .push(vorn_ui::Text("Set time automatically"))
                            .push(toggle(automatic_id, "Set time automatically", bindings.toggle("automatic-time")))
                            .boxed()))
            .push(vorn_ui::Row()
                      .push(vorn_ui::Text("24-hour clock"))
                      .push(toggle(clock_id, "24-hour clock", bindings.toggle("24-hour")))
                      .boxed())
            .boxed();
    }
};

// A change of the switch through its action, as the loop takes it.
vorn_actions::ControlInvocation change_of(std::string_view action, bool value)
{
    return vorn_actions::ControlInvocation{
        .resource_id = "settings.section:time_date",
        .action_id = std::string(action),
        .arguments = vorn_actions::ActionArgs(nlohmann::ordered_json{{"value", value}}),
    };
}

struct NotesFixture {
    NotesFixture()
    {
        pane.share_held_changes(held);
        pane.follow_control_refusals(refusals);
        at(0ms);
    }

    // One pass of the page at `elapsed` after the start.
    void at(std::chrono::milliseconds elapsed)
    {
        vorn_ui::SyncContext ctx{.now = start + elapsed};
        pane.sync(doc, ctx);
    }
    // The text of the widget with this id in the page's view, when there is one.
    [[nodiscard]] std::optional<std::string> text_of(std::string_view id) const
    {
        std::optional<std::string> found;
        const auto walk = [&](const auto& self, const vorn_ui::Widget& widget) -> void {
            if (const auto* text = dynamic_cast<const vorn_ui::Text*>(&widget);
                text != nullptr && widget.label() == id) {
                found = std::string(text->text());
            }
            for (const vorn_ui::Widget* child : widget.children()) {
                self(self, *child);
            }
        };
        walk(walk, pane);
        return found;
    }
    // Whether the note with this id stands beside the first switch: in the view's first block, with that switch.
    [[nodiscard]] bool beside_automatic(std::string_view id) const
    {
        const vorn_ui::Widget* view = pane.content();
        if (view == nullptr || view->children().empty()) {
            return false;
        }
        const vorn_ui::Widget& first = *view->children().front();
        return holds(first, id) && holds(first, automatic_id);
    }
    // Whether the note with this id stands at the page's top, above the view's blocks.
    [[nodiscard]] bool at_top(std::string_view id) const
    {
        const vorn_ui::Widget* view = pane.content();
        if (view == nullptr || view->children().empty()) {
            return false;
        }
        const vorn_ui::Widget& first = *view->children().front();
        return holds(first, id) && !holds(first, automatic_id) && !holds(first, clock_id);
    }
    static bool holds(const vorn_ui::Widget& widget, std::string_view id)
    {
        if (widget.label() == id) {
            return true;
        }
        const std::vector<const vorn_ui::Widget*> children = widget.children();
        return std::ranges::any_of(children, [&](const vorn_ui::Widget* child) { return holds(*child, id); });
    }

    page_doc::Document doc;
    operations::HeldChangesCell held{operations::HeldChanges{}};
    operations::ControlRefusalCell refusals{std::nullopt};
    NotedPane pane;
    vorn_ui::Instant start = vorn_ui::Instant::clock::now();
};

TEST(ChangeNotes, AWaitingOrRunningChangeIsSaidBesideItsControlAfterAMoment)
{
    NotesFixture page;
    const std::string note = std::string(automatic_id) + ".note";
    (void)page.held.publish(operations::HeldChanges{.waiting = {change_of("automatic-time", false)}});
    page.at(10ms);
    page.at(409ms);
    EXPECT_EQ(page.text_of(note), std::nullopt) << "a change that ends at once says nothing";
    EXPECT_EQ(page.pane.next_wake_deadline(), page.start + 10ms + PreferencePane::saving_note_delay);
    page.at(410ms);
    EXPECT_EQ(page.text_of(note), std::string(PreferencePane::waiting_note_text));
    EXPECT_TRUE(page.beside_automatic(note));

    // Handed over: being applied is a new state, said after its own moment.
    (void)page.held.publish(operations::HeldChanges{.running = change_of("automatic-time", false)});
    page.at(500ms);
    EXPECT_EQ(page.text_of(note), std::nullopt);
    page.at(900ms);
    EXPECT_EQ(page.text_of(note), std::string(PreferencePane::applying_note_text));

    (void)page.held.publish(operations::HeldChanges{});
    page.at(950ms);
    EXPECT_EQ(page.text_of(note), std::nullopt) << "made: nothing more to say";
}

TEST(ChangeNotes, AChangeNotMadeIsSaidUntilANewerChangeOfThatControl)
{
    NotesFixture page;
    const std::string note = std::string(automatic_id) + ".note";
    struct Case {
        const char* what;
        operations::ControlRefusal refusal;
        std::string said;
    };
    const std::vector<Case> cases = {
        {"cut off at its deadline",
         {.resource_id = "settings.section:time_date",
          .action_id = "automatic-time",
          .reason = "operation timed out",
          .cut = true},
         "The change was not made: operation timed out"},
        {"failed where the runner made it, the reason on one line",
         {.resource_id = "settings.section:time_date",
          .action_id = "automatic-time",
          .reason = "could not persist input preferences:\nread-only file system"},
         "The change was not made: could not persist input preferences: read-only file system"},
        {"refused by its check, in the check's words",
         {.resource_id = "settings.section:time_date",
          .action_id = "automatic-time",
          .reason = "The stream has ended.",
          .by_check = true},
         "The stream has ended."},
    };
    auto elapsed = 0ms;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        (void)page.refusals.publish(c.refusal);
        page.at(elapsed += 10ms);
        EXPECT_EQ(page.text_of(note), c.said);
        EXPECT_TRUE(page.beside_automatic(note));
        page.at(elapsed += 1s);
        EXPECT_EQ(page.text_of(note), c.said) << "it stays";

        // Another control's change leaves it; a newer change of its own control ends it.
        (void)page.held.publish(operations::HeldChanges{.waiting = {change_of("24-hour", true)}});
        page.at(elapsed += 10ms);
        EXPECT_EQ(page.text_of(note), c.said);
        (void)page.held.publish(operations::HeldChanges{.waiting = {change_of("automatic-time", true)}});
        page.at(elapsed += 10ms);
        EXPECT_EQ(page.text_of(note), std::nullopt);
        (void)page.held.publish(operations::HeldChanges{});
        page.at(elapsed += 10ms);
    }
}

TEST(ChangeNotes, ANoteItsRowDoesNotCarryIsSaidAtThePagesTopWithTheControlsName)
{
    NotesFixture page;
    const std::string note = std::string(clock_id) + ".note";
    (void)page.held.publish(operations::HeldChanges{.waiting = {change_of("24-hour", true)}});
    page.at(10ms);
    page.at(500ms);
    EXPECT_EQ(page.text_of(note), "24-hour clock: " + std::string(PreferencePane::waiting_note_text));
    EXPECT_TRUE(page.at_top(note));
}

}  // namespace
}  // namespace settings::panes::preference_pane
