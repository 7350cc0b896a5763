// The interactive controls: Button, Toggle and TextInput. Their fixed answers, and their behaviour in a headless
// window (pointer, keys, focus), with the page document, state cells, shared buffers and bound actions.

#include "vorn_ui/access.hpp"
#include "vorn_ui/clipboard.hpp"
#include "vorn_ui/headless.hpp"
#include "vorn_ui/locked_text.hpp"
#include "vorn_ui/testing/stub_document.hpp"
#include "vorn_ui/utf8.hpp"
#include "vorn_ui/widgets.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vorn_ui {
namespace {

using page_doc::Document;

// A resource with one action of each value kind the controls bind to.
vorn_actions::Resource control_resource()
{
    // The actions all share this handler, which encodes their arguments as JSON text under one
    // operation kind, so any of them can be built from an invocation's arguments.
    const auto handler = [](const vorn_actions::ActionArgs& args)
        -> std::expected<vorn_actions::EncodedAction, vorn_actions::ActionError> {
        return vorn_actions::EncodedAction{"test.operation", args.json().dump()};
    };
    // The actions differ by parameter: wifi takes a boolean, name a text, refresh none, level a
    // number, and band a text called choice; each control binds the one whose type matches its
    // value.
    vorn_actions::ActionSpec toggle("wifi", "Wi-Fi");
    toggle.params.emplace_back("value", "Enabled", vorn_actions::ParamType::Boolean);
    toggle.handler = handler;
    vorn_actions::ActionSpec name("name", "Name");
    name.params.emplace_back("value", "Name", vorn_actions::ParamType::Text);
    name.handler = handler;
    vorn_actions::ActionSpec press("refresh", "Refresh");
    press.handler = handler;
    vorn_actions::ActionSpec level("level", "Level");
    level.params.emplace_back("value", "Level", vorn_actions::ParamType::Number);
    level.handler = handler;
    vorn_actions::ActionSpec band("band", "Band");
    band.params.emplace_back("choice", "Band", vorn_actions::ParamType::Text);
    band.handler = handler;
    return vorn_actions::Resource("settings.section:test", "settings.section", "Test")
        .with_action(std::move(toggle))
        .with_action(std::move(name))
        .with_action(std::move(press))
        .with_action(std::move(level))
        .with_action(std::move(band));
}

// Binds an action so that a control's value v is sent as {"value": v}; the result is an expected,
// which the callers dereference directly.
template <class T>
std::expected<vorn_actions::ActionBinding<T>, vorn_actions::BindingError> settings_binding_for_test(
    const vorn_actions::Resource& resource, std::string_view action_id)
{
    return vorn_actions::ActionBinding<T>::for_action(
        resource, action_id, [](const T& value) { return nlohmann::ordered_json{{"value", value}}; });
}

// Gives the same answer for every action address, so one call makes a control's bound action
// available or unavailable.
class Availability final : public ActionAvailability {
public:
    explicit Availability(bool available) : available_(available) {}
    [[nodiscard]] bool is_available(const vorn_actions::ActionAddress& /*address*/) const override
    {
        return available_;
    }

private:
    bool available_;
};

// One column of controls in a small window with a document.
struct Window {
    // The document the headless window reads keys from and writes them into.
    Document doc;
    // Declared before window, so it is destroyed after the window that is built over it.
    std::unique_ptr<Column> root = std::make_unique<Column>(Column().with_spacing(12.0f).with_padding(16.0f));
    std::unique_ptr<HeadlessWindow> window;

    template <class W>
    W& add(W widget)
    {
        // The widget moves to the heap and into the column, so the returned reference stays valid
        // for as long as root lives and can still be used after open.
        auto owned = std::make_unique<W>(std::move(widget));
        W& ref = *owned;
        root->push(std::move(owned));
        return ref;
    }
    // Call once the widgets are added: the window is built over the finished column, and the first
    // frame lays it out so that get_rect and the click helpers see real rectangles.
    HeadlessWindow& open(WindowSize size = {480, 360})
    {
        window = std::make_unique<HeadlessWindow>(*root, doc, size);
        window->frame();
        return *window;
    }
    // Midpoint of the widget's last laid-out rectangle; click dereferences window, so it needs
    // open first.
    static Point centre(const Widget& w)
    {
        const Rect r = w.get_rect();
        return {(r.x0 + r.x1) / 2.0, (r.y0 + r.y1) / 2.0};
    }
    void click(const Widget& w)
    {
        const Point p = centre(w);
        window->click(p.x, p.y);
    }
};

// A memory clipboard installed for one test.
struct ScopedClipboard {
    // Members initialise in declaration order, so memory exists before its address is installed;
    // the destructor body reinstalls the previous clipboard before memory is destroyed.
    MemoryClipboard memory;
    Clipboard* previous = install_clipboard(&memory);
    ~ScopedClipboard() { install_clipboard(previous); }
};

// ---- Button -------------------------------------------------------------------------------------------------------

TEST(Button, FixedAnswers)
{
    // Control id, caption and document key, the order the later Button cases also use; label
    // answers with the caption.
    Button button("settings.network.refresh", "Refresh", "network.refresh");
    EXPECT_EQ(button.widget_name(), "Button");
    EXPECT_EQ(button.widget_type_name(), "vorn_ui::widget::button::Button");
    EXPECT_EQ(button.label(), "Refresh");
    EXPECT_TRUE(button.is_focusable());
    EXPECT_TRUE(button.is_enabled());  // no bound action
    EXPECT_FALSE(button.has_action_control_bindings());
    // value_text stays empty until set_value_text gives it one.
    EXPECT_FALSE(button.value_text());
    button.set_value_text("report.pdf");
    EXPECT_EQ(button.value_text(), "report.pdf");

    Button off = Button("Remove").disabled().on_action(
        *vorn_actions::ActionBinding<vorn_actions::Unit>::unit_for(control_resource(), "refresh"));
    EXPECT_TRUE(off.has_action_control_bindings());
    EXPECT_FALSE(off.is_enabled());  // the enabled flag wins over an available action
    off.set_enabled(true);
    EXPECT_TRUE(off.is_enabled());
    // Availability alone can also turn it off: with enabled set, an unavailable action still makes
    // is_enabled false.
    off.refresh_control_action_availability(Availability(false));
    EXPECT_FALSE(off.is_enabled());
}

TEST(Button, AccessibleNameAndDescriptionAreSpokenWhileTheCaptionStaysItsLabel)
{
    // Without an accessible label, the node's name is the caption and there is no description.
    const Button plain("input.source.1.up", "\u2191");
    const AccessNode plain_node = *plain.accessibility();
    EXPECT_EQ(plain_node.label, "\u2191");
    EXPECT_FALSE(plain_node.description);

    const Button named = Button("input.source.1.up", "\u2191")
                             .with_accessible_label("Move input source up")
                             .with_accessible_description("German");
    EXPECT_EQ(named.label(), "\u2191");  // finders and the drawn caption keep the caption
    const nlohmann::ordered_json dumped = access_node_json(*named.accessibility());
    // The accessible label and description change only what is spoken; the node's id is still the
    // control id.
    EXPECT_EQ(dumped["label"], "Move input source up");
    EXPECT_EQ(dumped["description"], "German");
    EXPECT_EQ(dumped["id"], "input.source.1.up");

    // The second call wins; an empty text gives the caption back as the name and drops the description.
    const Button renamed = Button("Remove")
                               .with_accessible_label("Remove source")
                               .with_accessible_label("")
                               .with_accessible_description("French")
                               .with_accessible_description("");
    const AccessNode renamed_node = *renamed.accessibility();
    EXPECT_EQ(renamed_node.label, "Remove");
    EXPECT_FALSE(renamed_node.description);
}

TEST(Button, HitTestIsHalfOpen)
{
    Window w;
    Button& button = w.add(Button("Apply"));
    w.open();
    // x0 and y0 count as inside while x1 and y1 do not, so two touching widgets never both claim a
    // point on their shared edge.
    const Rect r = button.get_rect();
    ASSERT_GT(r.area(), 0.0);
    EXPECT_EQ(button.hit_test({r.x0, r.y0}), hit_code_control);
    EXPECT_FALSE(button.hit_test({r.x1, r.y0}));
    EXPECT_FALSE(button.hit_test({r.x0, r.y1}));
}

TEST(Button, ClickWritesItsKeyAndQueuesItsAction)
{
    Window w;
    int pressed = 0;
    Button& button = w.add(
        Button("settings.test.refresh", "Refresh", "test.refresh")
            .on_press([&] { ++pressed; })
            .on_action(*vorn_actions::ActionBinding<vorn_actions::Unit>::unit_for(control_resource(), "refresh")));
    w.open();
    w.click(button);
    // One click writes true into the key, runs the press callback once and takes the focus the
    // keys below rely on.
    EXPECT_EQ(page_doc::doc_bool(w.doc, "test.refresh"), true);
    EXPECT_EQ(pressed, 1);
    EXPECT_TRUE(button.is_focused());
    // Each press queues one invocation; taking it empties the queue, so the second take finds
    // none.
    auto invocation = button.take_control_invocation();
    ASSERT_TRUE(invocation);
    EXPECT_EQ(invocation->action_id, "refresh");
    EXPECT_FALSE(button.take_control_invocation());

    // Enter and Space on the focused button press it too; a press that ends outside does nothing.
    w.window->key(Key::Enter);
    w.window->key(Key::Space);
    EXPECT_EQ(pressed, 3);
    const Rect r = button.get_rect();
    // Pressed 2 px inside the corner and released 40 px beyond the opposite one, the press is
    // dropped and the count stays at 3.
    w.window->press(r.x0 + 2, r.y0 + 2);
    w.window->release(r.x1 + 40, r.y1 + 40);
    EXPECT_EQ(pressed, 3);
}

// The style codes a page gives its buttons, each drawn its own way in every theme: 0 a raised surface, 1 the accent
// fill of a form's suggested action, 2 a quiet outline without fill beside it, 3 neither fill nor edge, 4 the danger
// tone, kept for a button that removes or erases something: no other code draws its caption in that tone.
TEST(Button, EachStyleCodeHasALookOfItsOwn)
{
    EXPECT_EQ(button_style::standard, 0);
    EXPECT_EQ(button_style::primary, 1);
    EXPECT_EQ(button_style::secondary, 2);
    EXPECT_EQ(button_style::flat, 3);
    EXPECT_EQ(button_style::destructive, 4);

    // Each style code is checked in all three themes, since each theme has its own colours for
    // them.
    for (const Theme& theme : {Theme::dark(), Theme::light(), Theme::high_contrast_theme()}) {
        Document doc;
        // Padding 16 leaves the window's own background at (4, 4), which becomes the reference for
        // styles drawn without a fill.
        Column root = Column().with_spacing(12.0f).with_padding(16.0f);
        std::vector<const Button*> buttons;
        // Codes 0 through destructive, which the asserts above fix at 4, make five buttons, and
        // buttons[code] keeps the pointer for that same code.
        for (std::uint8_t code = 0; code <= button_style::destructive; ++code) {
            auto button = std::make_unique<Button>(Button("Style " + std::to_string(code)).with_style(code));
            buttons.push_back(button.get());
            root.push(std::move(button));
        }
        HeadlessWindow window(root, doc, {480, 360}, {.theme = theme});
        window.frame();
        const Pixel behind = window.pixel(4, 4);  // the window itself, beside every button
        for (std::uint8_t code = 0; code <= button_style::destructive; ++code) {
            SCOPED_TRACE(::testing::Message() << "style " << int(code) << ", background " << behind.to_hex());
            const Button& button = *buttons[code];
            const Rect r = button.get_rect();
            ASSERT_GT(r.area(), 0.0);
            // Sampled 6 px in from the left edge at mid height, where the button's own fill, if
            // any, shows.
            const Pixel fill = window.pixel(r.x0 + 6.0, (r.y0 + r.y1) / 2.0);
            const std::optional<Rect> caption = window.find_text_bounds(button.caption());
            ASSERT_TRUE(caption);
            // A caption counts as danger-toned when more than 0.5% of its bounds lies within
            // tolerance 40 of that tone; only the destructive code may pass.
            const bool danger = window.coverage(*caption, theme.tone(Tone::Danger), 40) > 0.005;
            EXPECT_EQ(danger, code == button_style::destructive);
            switch (code) {
            case button_style::standard: EXPECT_TRUE(fill.near(theme.surface_raised)) << fill.to_hex(); break;
            case button_style::primary: EXPECT_TRUE(fill.near(theme.accent)) << fill.to_hex(); break;
            // The outlined and flat styles both leave the bare background at the sample point, and
            // are told apart by caption colour: text for secondary, accent for flat.
            case button_style::secondary:
                EXPECT_EQ(fill, behind);
                EXPECT_GT(window.coverage(*caption, theme.text, 60), 0.005);
                break;
            case button_style::flat:
                EXPECT_EQ(fill, behind);
                EXPECT_GT(window.coverage(*caption, theme.accent, 60), 0.005);
                break;
            // Whatever its fill is, the destructive style must differ from the background.
            default: EXPECT_NE(fill, behind); break;
            }
        }
    }
}

TEST(Button, BoundHandlerPublishesItsControlResource)
{
    bool ran = false;
    // bind_action gives the button a handler of its own, which it publishes as one resource named
    // after its control id.
    Button button = Button("about.identity-backup.button", "Create encrypted backup…").bind_action([&] { ran = true; });
    Document doc;
    const auto resources = button.resources(doc);
    ASSERT_EQ(resources.size(), 1U);
    EXPECT_EQ(resources[0].id, "vorn.control:about.identity-backup.button");
    EXPECT_TRUE(button.resource_operation_handlers().contains(std::string(control_invoke_kind)));
    // The whole path: activate queues an invocation, the published spec turns its arguments into
    // an action, and invoking that action as an effect runs the handler and completes.
    EXPECT_TRUE(button.activate());
    auto invocation = button.take_control_invocation();
    ASSERT_TRUE(invocation);
    const vorn_actions::ActionSpec* spec = resources[0].find_action(invocation->action_id);
    ASSERT_NE(spec, nullptr);
    auto action = spec->build_json(invocation->arguments.json());
    ASSERT_TRUE(action);
    const ResourceOperationResult result =
        button.invoke_resource_operation_v2(OperationClass::Effect, action->kind, action->payload, doc);
    EXPECT_EQ(result.kind, ResourceOperationResult::Kind::Completed);
    EXPECT_TRUE(ran);
}

// A handler that can fail: its invocation fails with the handler's sentence instead of reading as completed.
TEST(Button, ACheckedHandlerThatFailsFailsItsInvocationWithItsSentence)
{
    struct Case {
        std::expected<void, std::string> outcome;
        ResourceOperationResult expected;
    };
    // A success completes with an empty result, and a failure carries the handler's sentence
    // unchanged into the failed result.
    const Case cases[] = {
        {{}, ResourceOperationResult::completed_with({})},
        {std::unexpected(std::string("Identity backup is not installed.")),
         ResourceOperationResult::failed("Identity backup is not installed.")},
    };
    for (const Case& c : cases) {
        int runs = 0;
        Button button = Button("about.identity-backup.button", "Create encrypted backup…").bind_checked_action([&] {
            ++runs;
            return c.outcome;
        });
        Document doc;
        ASSERT_TRUE(button.activate());
        const auto invocation = button.take_control_invocation();
        ASSERT_TRUE(invocation);
        const auto resources = button.resources(doc);
        ASSERT_EQ(resources.size(), 1U);
        auto action = resources[0].find_action(invocation->action_id)->build_json(invocation->arguments.json());
        ASSERT_TRUE(action);
        EXPECT_EQ(button.invoke_resource_operation_v2(OperationClass::Effect, action->kind, action->payload, doc),
                  c.expected);
        // Each activation runs the handler exactly once, whether it succeeds or fails.
        EXPECT_EQ(runs, 1);
    }
}

// ---- Toggle -------------------------------------------------------------------------------------------------------

TEST(Toggle, LabelsAndAccessibility)
{
    // With no widget id, label answers with the control's own word; with_id replaces it.
    EXPECT_EQ(Toggle().label(), "toggle");
    EXPECT_EQ(Toggle().with_id("time.h24").label(), "time.h24");
    const Toggle on = Toggle("settings.time.h24", "time.h24").with_value(true).with_label("24-hour clock");
    const AccessNode node = *on.accessibility();
    EXPECT_EQ(role_name(node.role), "toggle");
    EXPECT_EQ(node.label, "24-hour clock");
    EXPECT_EQ(node.checked, true);
    // The node's id is the control id, which named prefers over the widget id, and checked mirrors
    // the value given by with_value.
    EXPECT_EQ(node.id, "settings.time.h24");
}

TEST(Toggle, ClickAndKeysChangeTheDocumentKey)
{
    Window w;
    // The key starts false, so the first click must turn both the toggle and the key true.
    w.doc.put_bool("display.auto.edit", false);
    Toggle& toggle = w.add(Toggle("settings.display.auto", "display.auto.edit"));
    w.open();
    EXPECT_FALSE(toggle.value());
    w.click(toggle);
    EXPECT_TRUE(toggle.value());
    EXPECT_EQ(page_doc::doc_bool(w.doc, "display.auto.edit"), true);
    w.window->key(Key::Space);  // focused by the click
    EXPECT_EQ(page_doc::doc_bool(w.doc, "display.auto.edit"), false);

    // The page changes the key: the toggle follows.
    w.doc.put_bool("display.auto.edit", true);
    // A frame syncs the toggle from the document, so a key written by the page shows after the
    // next frame.
    w.window->frame();
    EXPECT_TRUE(toggle.value());

    // Disabled, a click leaves both the value and the key at true.
    toggle.set_enabled(false);
    w.click(toggle);
    EXPECT_TRUE(toggle.value());
}

TEST(Toggle, StateCellAndAction)
{
    LocalState<bool> cell(false);
    Window w;
    Toggle& toggle =
        w.add(Toggle::from_state(cell).on_action(*settings_binding_for_test<bool>(control_resource(), "wifi")));
    w.open();
    w.click(toggle);
    EXPECT_TRUE(cell.get());
    auto invocation = toggle.take_control_invocation();
    ASSERT_TRUE(invocation);
    // flip emits the new value, so the single queued invocation carries value true.
    EXPECT_EQ(invocation->arguments.boolean("value"), true);

    // A value published into the cell from outside shows in the toggle after the next frame, just
    // as a document key does.
    ASSERT_TRUE(cell.publish(false));
    w.window->frame();
    EXPECT_FALSE(toggle.value());
}

// ---- TextInput ----------------------------------------------------------------------------------------------------

TEST(TextInput, FixedAnswers)
{
    // An empty id counts as none, so both unnamed inputs answer text_input.
    EXPECT_EQ(TextInput().label(), "text_input");
    EXPECT_EQ(TextInput("").label(), "text_input");
    EXPECT_EQ(TextInput("settings.search").label(), "settings.search");
    const TextInput search = TextInput("settings.search").with_kind(text_input_kind::search);
    EXPECT_EQ(search.stored_code(), text_input_kind::search);
    EXPECT_TRUE(search.accepts_text_input());
    EXPECT_EQ(search.widget_type_name(), "vorn_ui::widget::text_input::TextInput");
}

TEST(TextInput, FocusAndHitFollowAvailability)
{
    Window w;
    TextInput& field = w.add(
        TextInput("accounts.form.name").on_action(*settings_binding_for_test<std::string>(control_resource(), "name")));
    w.open();
    const Point inside = Window::centre(field);
    EXPECT_EQ(field.hit_test(inside), hit_code_text_field);
    // Availability governs both focus and hits: while unavailable the field neither takes the
    // focus nor answers a hit, and once available again the hit code returns.
    field.refresh_control_action_availability(Availability(false));
    EXPECT_FALSE(field.is_focusable());
    EXPECT_FALSE(field.hit_test(inside));
    field.refresh_control_action_availability(Availability(true));
    EXPECT_EQ(field.hit_test(inside), hit_code_text_field);
    // The enabled flag alone has the same effect on focus, with no bound action at all.
    EXPECT_FALSE(TextInput().with_enabled(false).is_focusable());
}

// Editing keys on a focused field: each row starts from `text` with the caret at the end, applies the keys and
// expects the text and caret.
TEST(TextInput, EditingKeys)
{
    struct Step {
        Key key;
        Modifiers modifiers{};
        char32_t character = 0;
    };
    struct Case {
        std::string name;
        std::string text;
        std::vector<Step> steps;
        std::string typed;  // typed after the steps
        std::string expected;
        std::size_t caret;
    };
    const Modifiers ctrl{.control = true};
    const Modifiers shift{.shift = true};
    // Carets are byte offsets. For example naïve is 6 bytes with the caret at 6; two Lefts step to
    // 5 and then 4, past whole characters, and Backspace removes the two-byte ï, leaving nave with
    // the caret at 2.
    const std::vector<Case> cases{
        {"backspace removes a whole character", "café", {{Key::Backspace}}, "", "caf", 3},
        {"left moves over a whole character", "naïve", {{Key::Left}, {Key::Left}, {Key::Backspace}}, "", "nave", 2},
        {"typing at the caret", "wifi", {{Key::Home}}, "my ", "my wifi", 3},
        {"ctrl+backspace removes a word", "Office VPN", {{Key::Backspace, ctrl}}, "", "Office ", 7},
        {"ctrl+left then delete word", "alpha beta", {{Key::Left, ctrl}, {Key::Delete, ctrl}}, "", "alpha ", 6},
        {"shift selection is replaced",
         "hello world",
         {{Key::Left, ctrl}, {Key::End, shift}},
         "there",
         "hello there",
         11},
        {"select all and delete", "secret", {{Key::Character, ctrl, U'a'}, {Key::Delete}}, "", "", 0},
        {"undo restores the typed word", "base", {}, "ment", "base", 4},
        {"line breaks become spaces", "", {}, "a\nb\tc", "a b c", 5},
        {"invalid UTF-8 becomes a replacement mark", "", {}, "a\xff", "a\xEF\xBF\xBD", 4},
    };
    // In hello world, Ctrl+Left moves the caret from 11 to 6, Shift+End selects world, and typing
    // there replaces the selection, ending at byte 11.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Window w;
        TextInput& field = w.add(TextInput("t").with_initial_value(c.text));
        w.open();
        w.click(field);
        ASSERT_TRUE(field.is_focused());
        // Each case starts with the caret at the end, wherever the click put it.
        w.window->key(Key::End);
        for (const Step& step : c.steps) {
            if (step.key == Key::Character) {
                w.window->key_char(step.character, step.modifiers);
            } else {
                w.window->key(step.key, step.modifiers);
            }
        }
        if (!c.typed.empty()) {
            w.window->type(c.typed);
        }
        // The undo row is chosen by its name: after the typing it presses Ctrl+Z, which removes
        // the typed word and leaves the initial text.
        if (c.name.starts_with("undo")) {
            w.window->key_char(U'z', ctrl);
        }
        EXPECT_EQ(field.text(), c.expected);
        EXPECT_EQ(field.caret(), c.caret);
    }
}

TEST(TextInput, UndoRedoAndLengthLimit)
{
    Window w;
    // At most five characters.
    TextInput& field = w.add(TextInput("t").with_max_length(5));
    w.open();
    w.click(field);
    w.window->type("ab");
    w.window->type("c");
    w.window->type(" de");  // a space starts a new undo step; five characters fit, so "e" is cut
    EXPECT_EQ(field.text(), "abc d");
    // A character that would exceed the limit is dropped whole.
    w.window->type("é");
    EXPECT_EQ(field.text(), "abc d");
    // Undo removes the space-started " d" first, then "abc" as one step, since ab and c were typed
    // with no word break between them.
    w.window->key_char(U'z', {.control = true});
    EXPECT_EQ(field.text(), "abc");
    w.window->key_char(U'z', {.control = true});
    EXPECT_EQ(field.text(), "");
    // Ctrl+Y and Ctrl+Shift+Z both redo, restoring the steps in the order they were undone.
    w.window->key_char(U'y', {.control = true});
    EXPECT_EQ(field.text(), "abc");
    w.window->key_char(U'z', {.shift = true, .control = true});
    EXPECT_EQ(field.text(), "abc d");
}

TEST(TextInput, ClipboardCopyCutPaste)
{
    ScopedClipboard board;
    Window w;
    TextInput& field = w.add(TextInput("t").with_initial_value("Home 5G"));
    w.open();
    w.click(field);
    w.window->key_char(U'a', {.control = true});
    w.window->key_char(U'c', {.control = true});
    EXPECT_EQ(board.memory.text(), "Home 5G");
    w.window->key(Key::End);
    // From the end, Ctrl+Shift+Left selects the last word, 5G, which the cut then moves to the
    // clipboard.
    w.window->key(Key::Left, {.shift = true, .control = true});
    w.window->key_char(U'x', {.control = true});
    EXPECT_EQ(board.memory.text(), "5G");
    EXPECT_EQ(field.text(), "Home ");
    board.memory.set_text("Office\nNetwork");
    // Pasted text is cleaned like typed text, so the newline becomes a space.
    w.window->key_char(U'v', {.control = true});
    EXPECT_EQ(field.text(), "Home Office Network");
}

TEST(TextInput, DocumentStateCellAndSubmit)
{
    Window w;
    LocalState<std::string> search(std::string{});
    std::string submitted;
    // with_change_path writes each edit into the document key as it is typed.
    TextInput& name = w.add(TextInput("network.hotspot.ssid").with_change_path("network.hotspot.ssid"));
    TextInput& query = w.add(TextInput::from_state(search)
                                 .with_kind(text_input_kind::search)
                                 .with_id("settings.search")
                                 .with_placeholder("Search settings")
                                 .on_submit([&](std::string_view text) { submitted = text; }));
    w.open();
    // The placeholder is drawn while the search field is empty.
    EXPECT_TRUE(w.window->find_text_bounds("Search settings"));

    w.click(name);
    w.window->type("Cafe hotspot");
    EXPECT_EQ(page_doc::doc_text(w.doc, "network.hotspot.ssid"), "Cafe hotspot");
    // The edit stays pending until on_commit is called.
    EXPECT_TRUE(name.needs_commit());
    name.on_commit();
    EXPECT_FALSE(name.needs_commit());
    // The page changes the text: the field follows.
    ASSERT_TRUE(w.doc.update_text(page_doc::seed_text_object(w.doc, "network.hotspot.ssid"), "Hotspot"));
    w.window->frame();
    EXPECT_EQ(name.text(), "Hotspot");

    w.click(query);
    w.window->type("wifi");
    EXPECT_EQ(search.get(), "wifi");
    // Enter hands the current text to the submit callback; Escape then clears the search field,
    // and the clearing reaches the state cell.
    w.window->key(Key::Enter);
    EXPECT_EQ(submitted, "wifi");
    w.window->key(Key::Escape);  // a search field is cleared
    EXPECT_EQ(search.get(), "");
    ASSERT_TRUE(search.publish("blue"));
    w.window->frame();
    EXPECT_EQ(query.text(), "blue");
    EXPECT_EQ(query.get_state(), "blue");
    const AccessNode node = *query.accessibility();
    EXPECT_EQ(role_name(node.role), "search_input");
    // With no with_label, the accessible name comes from the placeholder.
    EXPECT_EQ(node.label, "Search settings");
    EXPECT_EQ(node.value, "blue");
}

TEST(TextInput, PointerPlacesTheCaretAndSelectsWords)
{
    Window w;
    TextInput& field = w.add(TextInput("t").with_initial_value("alpha beta gamma"));
    w.open();
    const Rect r = field.get_rect();
    const double y = (r.y0 + r.y1) / 2.0;
    // A click 12 px inside the left edge lands before the first character.
    w.window->click(r.x0 + 12.0, y);
    EXPECT_EQ(field.caret(), 0U);
    // Dragging from there to 4 px inside the right edge selects the whole text, whichever end
    // holds the caret.
    w.window->drag({r.x0 + 12.0, y}, {r.x1 - 4.0, y});
    EXPECT_EQ(std::min(field.caret(), field.anchor()), 0U);
    EXPECT_EQ(std::max(field.caret(), field.anchor()), field.text().size());
    const Rect beta = *w.window->find_text_bounds("alpha beta gamma");
    // 45% across the drawn text falls near character 7 of the 16 in alpha beta gamma, inside beta
    // (bytes 6 to 10), so the double-click selects that word.
    w.window->double_click(beta.x0 + beta.width() * 0.45, y);
    EXPECT_EQ(field.text().substr(std::min(field.caret(), field.anchor()),
                                  std::max(field.caret(), field.anchor()) - std::min(field.caret(), field.anchor())),
              "beta");
}

TEST(TextInput, MaskedFieldNeverGivesItsTextAway)
{
    ScopedClipboard board;
    board.memory.set_text("clipboard");
    const SharedLockedText buffer = LockedText::create();
    Window w;
    TextInput& field = w.add(TextInput("network.hotspot.password")
                                 .with_kind(text_input_kind::password)
                                 .with_external_buffer(buffer)
                                 .with_change_path("network.hotspot.password")
                                 .with_placeholder("Password"));
    w.open();
    w.click(field);
    // The typed text goes into the external buffer, which the next lines read back.
    w.window->type("hunter2");
    EXPECT_TRUE(field.is_masked());
    buffer->with_text([](std::string_view secret) { EXPECT_EQ(secret, "hunter2"); });

    // The review shows one bullet per character, seven for the seven typed, with the caret after
    // the last.
    const TextReview review = *field.text_review();
    EXPECT_EQ(review.text, "•••••••");
    EXPECT_EQ(review.caret, review.text.size());
    // No state, value text, accessible value, accessibility dump, snapshot, document key or drawn
    // text may hold the typed text.
    EXPECT_FALSE(field.get_state());
    EXPECT_FALSE(field.value_text());
    const AccessNode node = *field.accessibility();
    EXPECT_EQ(role_name(node.role), "password_input");
    EXPECT_FALSE(node.value);
    const std::string dump = w.window->accessibility_json().dump();
    EXPECT_EQ(dump.find("hunter2"), std::string::npos);
    EXPECT_EQ(field.state_snapshot(w.doc)->dump().find("hunter2"), std::string::npos);
    EXPECT_FALSE(w.doc.contains("network.hotspot.password"));  // never in the document
    for (const DrawnText& drawn : w.window->drawn_texts()) {
        EXPECT_EQ(drawn.text.find("hunter"), std::string::npos);
    }

    // Copy and cut do nothing, undo keeps nothing; paste works.
    w.window->key_char(U'a', {.control = true});
    // After select all, copy and cut leave the clipboard and the text as they were, and with no
    // undo history the paste replaces the whole selection.
    w.window->key_char(U'c', {.control = true});
    w.window->key_char(U'x', {.control = true});
    EXPECT_EQ(board.memory.text(), "clipboard");
    EXPECT_EQ(field.text(), "hunter2");
    EXPECT_FALSE(field.can_undo());
    w.window->key_char(U'v', {.control = true});
    EXPECT_EQ(field.text(), "clipboard");

    // The page uses the secret and wipes the buffer: the field empties.
    buffer->clear();
    // Clearing the buffer from outside empties the field after the next frame.
    w.window->frame();
    EXPECT_EQ(field.text(), "");
}

TEST(LockedText, KeepsVersionsAndCopiesInLockedMemory)
{
    const SharedLockedText buffer = LockedText::create("1234");
    const std::uint64_t start = buffer->version();
    // Setting the same text keeps the version; a different text raises it by one.
    buffer->set("1234");
    EXPECT_EQ(buffer->version(), start);
    buffer->set("98765");
    EXPECT_EQ(buffer->version(), start + 1);
    SecretBytes copy = buffer->copy();
    EXPECT_EQ(copy.view(), "98765");
    buffer->clear();
    EXPECT_TRUE(buffer->empty());
    EXPECT_EQ(copy.view(), "98765");  // a copy outlives the wipe of the buffer
    // replace(1, 3, "x") swaps the three bytes 876 at offset 1 for x, so 98765 becomes 9x5.
    copy.replace(1, 3, "x");
    EXPECT_EQ(copy.view(), "9x5");
    // A 5000-byte assign makes the copy grow well past its earlier size.
    std::string big(5000, 'k');
    copy.assign(big);
    EXPECT_EQ(copy.size(), 5000U);
    copy.clear();
    EXPECT_TRUE(copy.empty());
}

TEST(Utf8, BoundariesWordsAndCleaning)
{
    // € takes bytes 1 to 3, so stepping moves between byte 1 and byte 4, byte 2 floors to 1, and
    // the seven bytes count as five characters.
    const std::string_view text = "a€b c";
    EXPECT_EQ(utf8::next_char(text, 1), 4U);
    EXPECT_EQ(utf8::prev_char(text, 4), 1U);
    EXPECT_EQ(utf8::floor_boundary(text, 2), 1U);
    EXPECT_EQ(utf8::char_count(text), 5U);
    EXPECT_EQ(utf8::take_chars(text, 2), "a€");
    // On one two: from byte 3 the next word end is 7, from byte 4 the previous word start is 0,
    // and byte 5 lies in the word spanning 4 to 7.
    EXPECT_EQ(utf8::next_word_end("one two", 3), 7U);
    EXPECT_EQ(utf8::prev_word_start("one two", 4), 0U);
    EXPECT_EQ(utf8::word_at("one two", 5), (std::pair<std::size_t, std::size_t>{4, 7}));
    // clean_line turns the line break into one space and drops the control characters, keeping the
    // printable ones in order.
    EXPECT_EQ(utf8::clean_line("x\r\ny\x7f\x01z\xC2\x85!"), "x yz!");
    // Each byte of an overlong sequence is replaced on its own, three replacements in all.
    EXPECT_EQ(utf8::clean_line("\xE0\x80\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");  // overlong
}

// ---- Slider -------------------------------------------------------------------------------------------------------

TEST(Slider, KeysAndDragChangeTheDocumentKey)
{
    Window w;
    w.doc.put_f64("display.brightness.edit", 0.5);
    Slider& slider = w.add(Slider("settings.display.brightness", "display.brightness.edit")
                               .with_label("Brightness")
                               .on_action(*settings_binding_for_test<double>(control_resource(), "level")));
    w.open();
    EXPECT_DOUBLE_EQ(slider.value(), 0.5);
    // label answers with the widget word, not the accessible label Brightness, while the
    // accessible value reads 0.5 as a percentage.
    EXPECT_EQ(slider.label(), "slider");
    EXPECT_EQ(slider.accessibility()->value, "50%");

    // A click on the track moves the handle there and takes the focus; the keys step from there.
    const Rect track = slider.track_rect();
    // A click a quarter along the track sets about 0.25 in both the value and the key.
    w.window->click(track.x0 + track.width() * 0.25, (track.y0 + track.y1) / 2.0);
    EXPECT_NEAR(slider.value(), 0.25, 0.01);
    EXPECT_TRUE(slider.is_focused());
    EXPECT_NEAR(*page_doc::doc_f64(w.doc, "display.brightness.edit"), 0.25, 0.01);
    EXPECT_TRUE(slider.take_control_invocation());  // the press-and-release is one change
    EXPECT_FALSE(slider.take_control_invocation());

    // End goes to 1.0; each Left steps 0.01 and PageDown 0.1, so 1.0 becomes 0.99 and then 0.89;
    // Home then Left stays at the lower end, 0.
    w.window->key(Key::End);
    EXPECT_DOUBLE_EQ(*page_doc::doc_f64(w.doc, "display.brightness.edit"), 1.0);
    w.window->key(Key::Left);
    EXPECT_NEAR(slider.value(), 0.99, 1e-9);
    w.window->key(Key::PageDown);
    EXPECT_NEAR(slider.value(), 0.89, 1e-9);
    w.window->key(Key::Home);
    w.window->key(Key::Left);  // clamped at the end of the range
    EXPECT_DOUBLE_EQ(slider.value(), 0.0);
    // Invocations queue in order, so the first one after the click's was taken is End's, carrying
    // 1.0; the loop drains the rest.
    auto key_change = slider.take_control_invocation();
    ASSERT_TRUE(key_change);
    EXPECT_EQ(key_change->arguments.number("value"), 1.0);
    while (slider.take_control_invocation()) {
    }

    // A drag captures the pointer beyond the track and sends one invocation when let go.
    w.window->drag(slider.handle_centre(), {track.x1 + 200.0, track.y0});
    // The pointer ended 200 px beyond the track, so the value clamps to 1.0, and the capture is
    // released once the drag ends.
    EXPECT_DOUBLE_EQ(slider.value(), 1.0);
    EXPECT_FALSE(slider.wants_pointer_capture());
    auto drag = slider.take_control_invocation();
    ASSERT_TRUE(drag);
    EXPECT_EQ(drag->arguments.number("value"), 1.0);
    EXPECT_FALSE(slider.take_control_invocation());
}

// A press on the knob takes hold of it where it is: a click there (at the whole pixel the pointer is on) changes
// nothing, and a drag moves the value by as much as the pointer moved, not to where the pointer is.
TEST(Slider, AClickOnTheKnobKeepsTheValueAndADragMovesItFromWhereItIs)
{
    Window w;
    w.doc.put_f64("display.brightness.edit", 0.5);
    Slider& slider = w.add(Slider("settings.display.brightness", "display.brightness.edit")
                               .with_label("Brightness")
                               .on_action(*settings_binding_for_test<double>(control_resource(), "level")));
    w.open();
    const Rect track = slider.track_rect();
    const Point knob = slider.handle_centre();
    // Clicks at the knob's centre and 4 px either side, each rounded to a whole pixel, grab the
    // knob where it is, leave 0.5 and queue nothing.
    for (const double dx : {0.0, -4.0, 4.0}) {
        w.window->click(std::round(knob.x + dx), std::round(knob.y));
        EXPECT_DOUBLE_EQ(slider.value(), 0.5) << dx;
        EXPECT_FALSE(slider.take_control_invocation()) << "nothing changed, nothing is sent";
    }
    EXPECT_TRUE(slider.is_focused());
    EXPECT_DOUBLE_EQ(*page_doc::doc_f64(w.doc, "display.brightness.edit"), 0.5);

    // Taken 4 px right of its centre and moved a fifth of the track: the value moves a fifth.
    const Point from{knob.x + 4.0, knob.y};
    // The pointer moves a fifth of the track width, so 0.5 becomes 0.7 whatever the 4 px offset of
    // the grab.
    w.window->drag(from, {from.x + track.width() * 0.2, from.y});
    EXPECT_NEAR(slider.value(), 0.7, 1e-9);
    auto drag = slider.take_control_invocation();
    ASSERT_TRUE(drag);
    EXPECT_NEAR(*drag->arguments.number("value"), 0.7, 1e-9);

    // A press beside the knob still moves it there.
    w.window->click(track.x0 + track.width() * 0.1, knob.y);
    // A click a tenth along the track, away from the knob, jumps the value to about 0.1.
    EXPECT_NEAR(slider.value(), 0.1, 0.01);
}

TEST(Slider, RangeStepStateCellAndNonFiniteValues)
{
    LocalState<double> volume(40.0);
    // Range 0 to 150 in steps of 5, starting from the cell's 40.
    Slider slider = Slider::from_state(volume).with_range(0.0, 150.0).with_step(5.0);
    EXPECT_DOUBLE_EQ(slider.value(), 40.0);
    // Increment adds one step, 40 to 45, and writes it into the cell.
    EXPECT_TRUE(slider.perform_action(Action{Action::Kind::Increment, {}, 0.0}, {}));
    EXPECT_DOUBLE_EQ(volume.get(), 45.0);
    // A NaN target is refused; 400 is accepted and clamped to the top of the range, 150.
    EXPECT_FALSE(slider.perform_action(Action{Action::Kind::SetNumericValue, {}, std::nan("")}, {}));
    EXPECT_TRUE(slider.perform_action(Action{Action::Kind::SetNumericValue, {}, 400.0}, {}));
    EXPECT_DOUBLE_EQ(volume.get(), 150.0);
    // An infinite value set by the program reads back as 0.0.
    slider.set_value(std::numeric_limits<double>::infinity());
    EXPECT_DOUBLE_EQ(slider.value(), 0.0);
}

// ---- Dropdown -----------------------------------------------------------------------------------------------------

TEST(Dropdown, FixedAnswers)
{
    Dropdown closed("network.hotspot.band", {"Automatic", "2.4 GHz", "5 GHz"});
    EXPECT_EQ(closed.label(), "network.hotspot.band");
    EXPECT_EQ(Dropdown().label(), "dropdown");
    EXPECT_EQ(closed.stored_code(), 0);
    // Closed, the dropdown neither captures the pointer nor offers an input-method cursor
    // rectangle; open, it does both, and closing withdraws the rectangle.
    EXPECT_FALSE(closed.wants_pointer_capture());
    EXPECT_FALSE(closed.ime_cursor_rect());
    closed.open();
    EXPECT_TRUE(closed.wants_pointer_capture());
    EXPECT_TRUE(closed.ime_cursor_rect());
    closed.close();
    EXPECT_FALSE(closed.ime_cursor_rect());
}

TEST(Dropdown, ListInTheOverlayChoosesIntoTheDocument)
{
    Window w;
    int below_pressed = 0;
    // Keyed so choices are written into the document, and bound to the band action, which receives
    // the chosen text under choice.
    Dropdown& band = w.add(Dropdown("network.hotspot.band", {"Automatic", "2.4 GHz", "5 GHz"})
                               .with_key("network.hotspot.band")
                               .with_placeholder("Automatic")
                               .on_action(*vorn_actions::ActionBinding<std::string>::for_action(
                                   control_resource(), "band",
                                   [](const std::string& c) { return nlohmann::ordered_json{{"choice", c}}; })));
    Button& below = w.add(Button("Below").on_press([&] { ++below_pressed; }));
    w.open();
    EXPECT_TRUE(w.window->find_text_bounds("Automatic"));  // the placeholder

    w.click(band);
    ASSERT_TRUE(band.is_open());
    const Rect list = band.list_rect();
    // The list opens below the field, allowing one pixel of overlap, and reaches over the button
    // below it.
    EXPECT_GT(list.y0, band.get_rect().y1 - 1.0);
    // Drawn above the button below it: the list's surface covers the button's centre.
    const Point under = Window::centre(below);
    ASSERT_TRUE(list.contains(under));
    EXPECT_TRUE(w.window->find_text_bounds("5 GHz"));
    const Rect first = band.row_rect(0);  // highlighted: nothing was chosen yet
    EXPECT_FALSE(w.window->pixel(first.x0 + 3.0, (first.y0 + first.y1) / 2.0).near(w.window->theme().background));
    const nlohmann::ordered_json tree = w.window->accessibility_json();
    // The open list shows in the accessibility tree as an expanded field.
    EXPECT_NE(tree.dump().find("\"expanded\""), std::string::npos);

    const Rect row = band.row_rect(2);
    w.window->click((row.x0 + row.x1) / 2.0, (row.y0 + row.y1) / 2.0);
    EXPECT_FALSE(band.is_open());
    EXPECT_EQ(band.selected(), "5 GHz");
    EXPECT_EQ(page_doc::doc_text(w.doc, "network.hotspot.band"), "5 GHz");
    EXPECT_EQ(below_pressed, 0);  // the click on the list did not reach the button below
    auto invocation = band.take_control_invocation();
    ASSERT_TRUE(invocation);
    EXPECT_EQ(invocation->arguments.text("choice"), "5 GHz");

    // A click outside the open list closes it and reaches nothing else.
    w.click(band);
    ASSERT_TRUE(band.is_open());
    // The point lies outside the field and its list, so the click only closes the list.
    w.window->click(460, 350);
    EXPECT_FALSE(band.is_open());
    EXPECT_EQ(band.selected(), "5 GHz");

    // Keys: Down opens, Up moves, Enter chooses; Escape closes without choosing.
    w.window->key(Key::Down);
    // Down opens the list with the highlight on the selected choice, index 2; Up moves it to 1 and
    // Enter chooses 2.4 GHz.
    ASSERT_TRUE(band.is_open());
    EXPECT_EQ(band.highlighted(), 2U);
    w.window->key(Key::Up);
    w.window->key(Key::Enter);
    EXPECT_EQ(page_doc::doc_text(w.doc, "network.hotspot.band"), "2.4 GHz");
    // Space reopens the list and typing a goes to Automatic at index 0; Escape then closes it and
    // keeps 2.4 GHz.
    w.window->key(Key::Space);
    w.window->key_char(U'a');
    EXPECT_EQ(band.highlighted(), 0U);
    w.window->key(Key::Escape);
    EXPECT_FALSE(band.is_open());
    EXPECT_EQ(band.selected(), "2.4 GHz");

    // The page changes the key: the field follows.
    w.doc.put_str("network.hotspot.band", "Automatic");
    w.window->frame();
    EXPECT_EQ(band.selected(), "Automatic");
}

TEST(Dropdown, LongListsScrollAndOpenAboveNearTheBottom)
{
    std::vector<std::string> zones;
    zones.reserve(30);
    for (int i = 0; i < 30; ++i) {
        zones.push_back("Zone " + std::to_string(i));
    }
    Window w;
    // A 300 px spacer puts the field near the bottom of the 400 px window, leaving too little room
    // for the list below it.
    w.add(Spacer::fixed(300.0f));
    Dropdown& zone = w.add(Dropdown("time.zone", zones).with_selected("Zone 20"));
    w.open({480, 400});
    w.click(zone);
    ASSERT_TRUE(zone.is_open());
    EXPECT_LT(zone.list_rect().y1, zone.get_rect().y0 + 1.0);  // no room below: above the field
    // The open list scrolls to show the selected row 20, which leaves row 0 with no visible area;
    // End then scrolls to the last row, 29.
    EXPECT_GT(zone.row_rect(20).area(), 0.0);                  // the chosen row is shown
    EXPECT_EQ(zone.row_rect(0).area(), 0.0);
    w.window->key(Key::End);
    EXPECT_GT(zone.row_rect(29).area(), 0.0);
}

// A long list (every keyboard layout) is measured by its longest choices alone, and is as wide as the widest.
TEST(Dropdown, AListOfManyChoicesIsAsWideAsItsLongest)
{
    const std::string longest = "English (US, international with dead keys)";
    std::vector<std::string> layouts;
    layouts.reserve(300);
    for (int i = 0; i < 300; ++i) {
        // The longest name sits in the middle, at index 150, so the width cannot come from the
        // first or last choices alone.
        layouts.push_back(i == 150 ? longest : "Layout " + std::to_string(i));
    }
    Window w;
    w.open({640, 400});
    const auto width = [&](std::vector<std::string> choices) {
        const Dropdown field("input.layout", std::move(choices));
        return field.measure({}, {}, w.window->text()).width;
    };
    EXPECT_LT(width({"Layout 1"}) + 50.0f, width({longest})) << "the longest is much wider";
    // All 300 choices measure exactly as wide as the longest one by itself.
    EXPECT_EQ(width(layouts), width({longest}));
}

TEST(Dropdown, TypeAheadAddsUpTheLettersTypedWithinAPause)
{
    using namespace std::chrono_literals;
    const std::vector<std::string> sources{"Albanian", "English (US)", "Georgian",  "German",  "German (Austria)",
                                           "Greek",    "Macedonian",   "Mongolian", "Russian", "\u010Ce\u0161tina"};
    struct Keystroke {
        char32_t character;
        std::chrono::milliseconds after;  // since the keystroke before
    };
    struct Case {
        std::string_view name;
        std::optional<std::size_t> highlight;  // where the open list starts
        std::vector<Keystroke> keys;
        std::optional<std::size_t> lands_on;   // after the last key; none: no match
    };
    // Indices into sources: 0 Albanian, 1 English (US), 2 Georgian, 3 German, 4 German (Austria),
    // 5 Greek, 6 Macedonian, 7 Mongolian, 8 Russian, 9 the entry starting outside ASCII. For germ
    // from 1: g finds Georgian (2), ge stays there, ger moves to German (3) and germ keeps it.
    const std::vector<Case> cases{
        {"germ lands on German, not on Macedonian", 1, {{U'g', 0ms}, {U'e', 200ms}, {U'r', 300ms}, {U'm', 400ms}}, 3},
        {"case does not count", 1, {{U'G', 0ms}, {U'E', 100ms}, {U'R', 100ms}, {U'M', 100ms}, {U'A', 100ms}}, 3},
        {"a longer prefix picks the longer name",
         1,
         {{U'g', 0ms}, {U'e', 90ms}, {U'r', 90ms}, {U'm', 90ms}, {U'a', 90ms}, {U'n', 90ms}, {U' ', 90ms}},
         4},
        {"the highlighted choice itself still matches a longer prefix", 1, {{U'g', 0ms}, {U'e', 100ms}}, 2},
        {"a pause longer than a second starts afresh", 1, {{U'g', 0ms}, {U'e', 100ms}, {U'm', 1100ms}}, 6},
        {"a pause of exactly a second still adds up", 1, {{U'g', 0ms}, {U'r', 1000ms}}, 5},
        {"one letter goes on to the next choice starting with it", 2, {{U'g', 0ms}}, 3},
        {"the same letter again and again cycles", 1, {{U'g', 0ms}, {U'g', 100ms}, {U'g', 100ms}}, 4},
        {"cycling wraps round", 5, {{U'g', 0ms}}, 2},
        {"no match keeps the highlight", 1, {{U'x', 0ms}}, std::nullopt},
        {"a prefix that stops matching keeps the highlight", 1, {{U'g', 0ms}, {U'q', 100ms}}, std::nullopt},
        {"letters outside ASCII match as they are", 0, {{U'\u010C', 0ms}, {U'e', 100ms}}, 9},
        {"nothing highlighted: from the top", std::nullopt, {{U'm', 0ms}}, 6},
    };
    // Cycling: a repeated g from 1 steps to 2, 3 and 4, and from 5 a single g wraps past 9 to
    // Georgian at 2. After a pause over a second, m alone from Georgian lands on Macedonian (6),
    // while at exactly 1000 ms gr still adds up to Greek (5).
    for (const Case& c : cases) {
        // A fresh TypeAhead for each case, with time starting at a zero Instant and advancing by
        // each gap.
        widget::dropdown::TypeAhead type_ahead;
        Instant at{};
        std::optional<std::size_t> highlight = c.highlight;
        std::optional<std::size_t> last;
        for (const Keystroke& k : c.keys) {
            at += k.after;
            // Each keystroke searches from the current highlight; the highlight moves only on a
            // match, so a failed search leaves it in place for the next key.
            last = type_ahead.type(sources, highlight, k.character, at);
            if (last) {
                highlight = last;
            }
        }
        EXPECT_EQ(last, c.lands_on) << c.name;
    }
}

TEST(Dropdown, TypeAheadInTheOpenListFollowsTheEventsClock)
{
    using namespace std::chrono_literals;
    Window w;
    Dropdown& list = w.add(Dropdown("input.source", {"English (US)", "Georgian", "German", "Greek", "Macedonian"})
                               .with_selected("English (US)"));
    w.open();
    w.click(list);
    ASSERT_TRUE(list.is_open());
    const Instant start = std::chrono::steady_clock::now();
    // Keys are dispatched with explicit timestamps, so the one-second pause rule runs on the
    // events' clock and not the wall clock.
    const auto type = [&](char32_t c, std::chrono::milliseconds at) {
        (void)w.window->driver().dispatch(KeyDown{Key::Character, c, {}, false}, start + at);
        w.window->frame();
    };
    type(U'g', 0ms);
    type(U'e', 300ms);
    type(U'r', 600ms);
    type(U'm', 900ms);
    // Indices here: 0 English (US), 1 Georgian, 2 German, 3 Greek, 4 Macedonian; with 300 ms gaps,
    // g, e, r and m add up to German.
    EXPECT_EQ(list.highlighted(), 2U) << "German";
    type(U'm', 2500ms);  // after a pause: a new search
    EXPECT_EQ(list.highlighted(), 4U) << "Macedonian";
    w.window->key(Key::Escape);
    w.click(list);
    // Reopened, the list puts the highlight back on the selected row, 0.
    ASSERT_EQ(list.highlighted(), 0U);
    type(U'g', 2600ms);  // the list opened afresh: no "m" left over from before ("mg" would match nothing)
    EXPECT_EQ(list.highlighted(), 1U) << "Georgian";
}

// ---- ShortcutRecorder ---------------------------------------------------------------------------------------------

TEST(ShortcutRecorder, ChordTexts)
{
    // Modifiers are written in a fixed order, Ctrl before Alt and Super before Shift; a plain or
    // shifted letter, or a modifier key on its own, gives no chord.
    const std::vector<std::pair<KeyDown, std::optional<std::string>>> table{
        {KeyDown{Key::Character, U't', {.control = true, .alt = true}}, "Ctrl+Alt+T"},
        {KeyDown{Key::Left, 0, {.shift = true, .super = true}}, "Super+Shift+Left"},
        {KeyDown{Key::F11, 0, {}}, "F11"},
        {KeyDown{Key::VolumeUp, 0, {}}, "VolumeUp"},
        {KeyDown{Key::Character, U'q', {}}, std::nullopt},
        {KeyDown{Key::Character, U'q', {.shift = true}}, std::nullopt},
        {KeyDown{Key::Control, 0, {.control = true}}, std::nullopt},
    };
    for (const auto& [key, text] : table) {
        EXPECT_EQ(widget::shortcut_recorder::chord_text(key), text);
    }
}

TEST(ShortcutRecorder, CapturesIntoItsEditKey)
{
    Window w;
    ShortcutRecorder& recorder =
        w.add(ShortcutRecorder("shortcuts.terminal", "shortcuts.terminal.edit", "Ctrl+Alt+T", "Ctrl+Alt+T")
                  .with_label("Terminal"));
    Button& other = w.add(Button("Other"));
    w.open();
    // label answers with the widget id, not the accessible label Terminal, and value_text stays
    // empty while the recorder is available.
    EXPECT_EQ(recorder.label(), "shortcuts.terminal");
    EXPECT_TRUE(w.window->find_text_bounds("Ctrl+Alt+T"));
    EXPECT_FALSE(recorder.value_text());

    w.click(recorder);
    ASSERT_TRUE(recorder.is_capturing());
    EXPECT_TRUE(w.window->find_text_bounds("Press a shortcut…"));
    w.window->key_char(U'q');  // not a shortcut: still capturing
    EXPECT_TRUE(recorder.is_capturing());
    // A chord ends the capture and is written into the edit key as text.
    w.window->key_char(U'k', {.shift = true, .super = true});
    EXPECT_FALSE(recorder.is_capturing());
    EXPECT_EQ(page_doc::doc_text(w.doc, "shortcuts.terminal.edit"), "Super+Shift+K");

    // Escape keeps the old one; Backspace clears it; losing the focus stops capturing.
    EXPECT_TRUE(recorder.perform_action(Action::activate(), {}));
    w.window->key(Key::Escape);
    EXPECT_FALSE(recorder.is_capturing());
    EXPECT_EQ(recorder.chord(), "Super+Shift+K");
    recorder.perform_action(Action::activate(), {});
    w.window->key(Key::Backspace);
    EXPECT_EQ(page_doc::doc_text(w.doc, "shortcuts.terminal.edit"), "");
    recorder.perform_action(Action::activate(), {});
    w.click(other);
    EXPECT_FALSE(recorder.is_capturing());
    // Increment is not an action the recorder performs, so it answers false.
    EXPECT_FALSE(recorder.perform_action(Action{Action::Kind::Increment, {}, 0.0}, {}));

    // The page writes the old text back: the recorder shows it.
    w.doc.put_str("shortcuts.terminal.edit", "Ctrl+Alt+T");
    w.window->frame();
    EXPECT_EQ(recorder.chord(), "Ctrl+Alt+T");

    // Marked unavailable, the recorder reports a fixed value text.
    recorder.set_unavailable(true);
    EXPECT_EQ(recorder.value_text(), "Shortcut unavailable");
    recorder.set_interaction_flag(0);
    EXPECT_EQ(recorder.interaction_environment().bytes[0], 1);
    recorder.set_interaction_flag(3);
    EXPECT_EQ(recorder.interaction_environment().bytes[0], 0);
}

}  // namespace
}  // namespace vorn_ui
