// The accessible tree of the sample window with every toolkit widget, read and driven through ATK as atk-bridge
// does (ATK's own calls, and the global event listeners through which it hears the signals), without a bus: roles,
// names, ids and states; actions, values, text and selections carried out on the controls; the events that tell a
// screen reader what changed.

#include "vorn_ui/atspi/accessible_tree.hpp"

#include "vorn_ui/access.hpp"
#include "vorn_ui/atspi/atk_objects.hpp"
#include "vorn_ui/headless.hpp"
#include "vorn_ui/testing/all_widgets_page.hpp"
#include "vorn_ui/widgets.hpp"

#include <atk/atk.h>
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace vorn_ui::atspi {
namespace {

using ::testing::ElementsAre;

// An ATK object's reference, released at the end of its scope.
struct Ref {
    AtkObject* object = nullptr;
    explicit Ref(AtkObject* taken = nullptr) : object(taken) {}
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;
    Ref(Ref&& other) noexcept : object(std::exchange(other.object, nullptr)) {}
    ~Ref()
    {
        if (object != nullptr) {
            g_object_unref(object);
        }
    }
    AtkObject* operator->() const { return object; }
    explicit operator bool() const { return object != nullptr; }
};

// A document key's value, none when it holds something else.
template <class T>
std::optional<T> held(const page_doc::Document& doc, std::string_view key)
{
    const page_doc::Value* value = doc.get(key);
    if (value == nullptr || !std::holds_alternative<T>(*value)) {
        return std::nullopt;
    }
    return std::get<T>(*value);
}

std::string name_of(AtkObject* object)
{
    const char* name = atk_object_get_name(object);
    return name != nullptr ? name : "";
}

bool has_state(AtkObject* object, AtkStateType state)
{
    AtkStateSet* set = atk_object_ref_state_set(object);
    const bool has = atk_state_set_contains_state(set, state) != FALSE;
    g_object_unref(set);
    return has;
}

std::string attribute(AtkObject* object, std::string_view name)
{
    std::string value;
    AtkAttributeSet* set = atk_object_get_attributes(object);
    for (GSList* item = set; item != nullptr; item = item->next) {
        const auto* entry = static_cast<const AtkAttribute*>(item->data);
        if (name == entry->name) {
            value = entry->value;
        }
    }
    atk_attribute_set_free(set);
    return value;
}

// Every object below `root` (itself included), depth first, as a client walks them: by index, through ATK.
void walk(AtkObject* root, const std::function<void(AtkObject*)>& visit)
{
    visit(root);
    const gint count = atk_object_get_n_accessible_children(root);
    for (gint i = 0; i < count; ++i) {
        Ref child(atk_object_ref_accessible_child(root, i));
        EXPECT_TRUE(child);
        if (child) {
            EXPECT_EQ(atk_object_get_index_in_parent(child.object), i);
            EXPECT_EQ(atk_object_get_parent(child.object), root);
            walk(child.object, visit);
        }
    }
}

// What a screen reader would hear, as atk-bridge's listeners see it.
struct Heard {
    std::string signal;  // "state-change:checked", "children-changed::add", "property-change:accessible-value", ...
    std::string name;    // the object's name
    std::string detail;  // a state's new value, a text, ...
};

std::vector<Heard>* hearing = nullptr;

gboolean hear(GSignalInvocationHint* hint, guint count, const GValue* values, gpointer /*data*/)
{
    if (hearing == nullptr || count == 0) {
        return TRUE;
    }
    GSignalQuery query;
    g_signal_query(hint->signal_id, &query);
    auto* object = ATK_OBJECT(g_value_get_object(&values[0]));
    Heard heard{query.signal_name, name_of(object), {}};
    const std::string signal = query.signal_name;
    if (signal == "state-change") {
        heard.signal += std::string(":") + g_value_get_string(&values[1]);
        heard.detail = g_value_get_boolean(&values[2]) != FALSE ? "true" : "false";
    } else if (signal == "property-change") {
        const auto* change = static_cast<const AtkPropertyValues*>(g_value_get_pointer(&values[1]));
        heard.signal += std::string(":") + change->property_name;
    } else if (signal == "children-changed") {
        heard.signal += std::string("::") + g_quark_to_string(hint->detail);
        heard.detail = name_of(ATK_OBJECT(g_value_get_pointer(&values[2])));
    } else if (signal == "text-insert" || signal == "text-remove") {
        heard.detail = g_value_get_string(&values[3]);
    } else if (signal == "announcement" || signal == "notification") {
        heard.detail = g_value_get_string(&values[1]);
    }
    hearing->push_back(std::move(heard));
    return TRUE;
}

struct SampleTree : ::testing::Test {
    page_doc::Document doc;
    SharedLockedText password = LockedText::create();
    std::unique_ptr<AppShell> shell;
    std::unique_ptr<HeadlessWindow> window;
    std::unique_ptr<AccessibleTree> tree;
    int passes_asked = 0;
    std::vector<Heard> heard;
    std::vector<guint> listeners;

    SampleTree()
    {
        testing::seed_controls_document(doc);
        shell = testing::all_widgets_window(password);
        window = std::make_unique<HeadlessWindow>(*shell, doc, WindowSize{1280, 800});
        window->frame();
        tree = std::make_unique<AccessibleTree>(launch::BridgeHost{.root = *shell,
                                                                   .driver = window->driver(),
                                                                   .wake = [] {},
                                                                   .request_pass = [this] { ++passes_asked; },
                                                                   .window_origin = [] { return Point{100.0, 50.0}; },
                                                                   .window_focused = [] { return true; }},
                                                "Settings");
        install_atk_util(tree->application());
        tree->refresh();
        for (const char* event :
             {"Gtk:AtkObject:state-change", "Gtk:AtkObject:property-change", "Gtk:AtkObject:children-changed",
              "Gtk:AtkText:text-insert", "Gtk:AtkText:text-remove", "Gtk:AtkSelection:selection-changed",
              "Atk:AtkWindow:activate"}) {
            const guint id = atk_add_global_event_listener(hear, event);
            EXPECT_NE(id, 0U) << event;
            listeners.push_back(id);
        }
        hearing = &heard;
    }

    ~SampleTree() override
    {
        hearing = nullptr;
        for (const guint id : listeners) {
            atk_remove_global_event_listener(id);
        }
        install_atk_util(nullptr);
    }

    // One pass of the window, and the tree brought up to date, as the loop does.
    void pass()
    {
        window->frame();
        tree->refresh();
    }

    AtkObject* control(std::string_view id)
    {
        AtkObject* found = tree->find_by_id(id);
        EXPECT_NE(found, nullptr) << id;
        return found;
    }

    [[nodiscard]] bool heard_of(std::string_view signal, std::string_view name, std::string_view detail = {}) const
    {
        return std::ranges::any_of(heard, [&](const Heard& h) {
            return h.signal == signal && h.name == name && (detail.empty() || h.detail == detail);
        });
    }
};

TEST_F(SampleTree, ShowsTheApplicationItsWindowAndEveryControlWithRoleNameAndId)
{
    AtkObject* application = atk_get_root();
    ASSERT_EQ(application, tree->application());
    EXPECT_EQ(atk_object_get_role(application), ATK_ROLE_APPLICATION);
    EXPECT_EQ(name_of(application), "Settings");
    ASSERT_EQ(atk_object_get_n_accessible_children(application), 1);
    Ref frame(atk_object_ref_accessible_child(application, 0));
    EXPECT_EQ(atk_object_get_role(frame.object), ATK_ROLE_FRAME);
    EXPECT_TRUE(ATK_IS_WINDOW(frame.object));
    EXPECT_TRUE(has_state(frame.object, ATK_STATE_ACTIVE));

    struct Expected {
        std::string_view id;
        AtkRole role;
        std::string_view name;
    };
    for (const Expected& expected : {
             Expected{"settings.sample.wifi", ATK_ROLE_TOGGLE_BUTTON, "Wi-Fi"},
             Expected{"settings.sample.brightness", ATK_ROLE_SLIDER, "Brightness"},
             Expected{"sample.band", ATK_ROLE_COMBO_BOX, "Band"},
             Expected{"sample.name", ATK_ROLE_ENTRY, "Network name"},
             Expected{"sample.password", ATK_ROLE_PASSWORD_TEXT, "Enter password"},
             Expected{"sample.terminal", ATK_ROLE_PUSH_BUTTON, "Open terminal"},
             Expected{"settings.sample.apply", ATK_ROLE_PUSH_BUTTON, "Apply"},
             Expected{"settings.search", ATK_ROLE_ENTRY, "Search settings"},
         }) {
        AtkObject* object = control(expected.id);
        ASSERT_NE(object, nullptr);
        EXPECT_EQ(atk_object_get_role(object), expected.role) << expected.id;
        EXPECT_EQ(name_of(object), expected.name) << expected.id;
        EXPECT_EQ(attribute(object, "id"), expected.id);
        EXPECT_STREQ(atk_object_get_accessible_id(object), std::string(expected.id).c_str());
        EXPECT_TRUE(has_state(object, ATK_STATE_FOCUSABLE)) << expected.id;
        EXPECT_TRUE(has_state(object, ATK_STATE_SHOWING)) << expected.id;
        EXPECT_TRUE(has_state(object, ATK_STATE_ENABLED)) << expected.id;
    }
    EXPECT_TRUE(has_state(control("settings.sample.wifi"), ATK_STATE_CHECKED));
    EXPECT_TRUE(has_state(control("sample.band"), ATK_STATE_EXPANDABLE));
    EXPECT_FALSE(has_state(control("sample.band"), ATK_STATE_EXPANDED));
    EXPECT_TRUE(has_state(control("sample.name"), ATK_STATE_EDITABLE));
    // The card's title is a heading a screen reader can jump to, with its level.
    std::vector<std::pair<std::string, std::string>> headings;
    walk(frame.object, [&headings](AtkObject* object) {
        if (atk_object_get_role(object) == ATK_ROLE_HEADING) {
            headings.emplace_back(name_of(object), attribute(object, "level"));
        }
    });
    EXPECT_THAT(headings, ::testing::Contains(std::pair<std::string, std::string>{"Controls", "2"}));

    // Every focusable object has a name; the window's parts lie inside it, on screen where the window is.
    walk(frame.object, [](AtkObject* object) {
        if (has_state(object, ATK_STATE_FOCUSABLE) && atk_object_get_role(object) != ATK_ROLE_MENU_ITEM) {
            EXPECT_FALSE(name_of(object).empty()) << atk_role_get_name(atk_object_get_role(object));
        }
    });
    gint x = 0;
    gint y = 0;
    gint width = 0;
    gint height = 0;
    atk_component_get_extents(ATK_COMPONENT(control("settings.sample.wifi")), &x, &y, &width, &height, ATK_XY_SCREEN);
    gint wx = 0;
    gint wy = 0;
    atk_component_get_extents(ATK_COMPONENT(control("settings.sample.wifi")), &wx, &wy, nullptr, nullptr,
                              ATK_XY_WINDOW);
    EXPECT_EQ(x, wx + 100);
    EXPECT_EQ(y, wy + 50);
    EXPECT_GT(width, 0);
    EXPECT_GT(height, 0);
    Ref hit(atk_component_ref_accessible_at_point(ATK_COMPONENT(frame.object), x + width / 2, y + height / 2,
                                                  ATK_XY_SCREEN));
    EXPECT_EQ(hit.object, control("settings.sample.wifi"));
}

TEST_F(SampleTree, ActionsValuesAndChoicesChangeTheControlsAsInputWould)
{
    // The switch's action flips it, as a click does: the document key follows after the pass it asks for.
    AtkObject* wifi = control("settings.sample.wifi");
    ASSERT_TRUE(ATK_IS_ACTION(wifi));
    ASSERT_EQ(atk_action_get_n_actions(ATK_ACTION(wifi)), 1);
    EXPECT_STREQ(atk_action_get_name(ATK_ACTION(wifi), 0), "toggle");
    EXPECT_TRUE(atk_action_do_action(ATK_ACTION(wifi), 0));
    EXPECT_EQ(passes_asked, 1);
    pass();
    EXPECT_EQ(held<bool>(doc, "sample.wifi"), false);
    EXPECT_FALSE(has_state(wifi, ATK_STATE_CHECKED));
    EXPECT_TRUE(heard_of("state-change:checked", "Wi-Fi", "false"));

    // The slider takes a number, as a drag to it would, within its range.
    AtkObject* brightness = control("settings.sample.brightness");
    ASSERT_TRUE(ATK_IS_VALUE(brightness));
    AtkRange* range = atk_value_get_range(ATK_VALUE(brightness));
    ASSERT_NE(range, nullptr);
    EXPECT_EQ(atk_range_get_lower_limit(range), 0.0);
    EXPECT_EQ(atk_range_get_upper_limit(range), 1.0);
    atk_range_free(range);
    GValue current = G_VALUE_INIT;
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    atk_value_get_current_value(ATK_VALUE(brightness), &current);  // the number atk-bridge reads
    G_GNUC_END_IGNORE_DEPRECATIONS
    EXPECT_DOUBLE_EQ(g_value_get_double(&current), 0.6);
    g_value_unset(&current);
    // Never a text handed out through get_value_and_text, which atk-bridge does not free.
    EXPECT_EQ(ATK_VALUE_GET_IFACE(brightness)->get_value_and_text, nullptr);
    EXPECT_EQ(attribute(brightness, "valuetext"), "60%");  // what the slider shows, said instead of "0.60"
    atk_value_set_value(ATK_VALUE(brightness), 0.25);
    pass();
    EXPECT_DOUBLE_EQ(held<double>(doc, "sample.brightness").value_or(-1.0), 0.25);
    EXPECT_EQ(attribute(brightness, "valuetext"), "25%");
    EXPECT_TRUE(heard_of("property-change:accessible-value", "Brightness"));
    atk_value_set_value(ATK_VALUE(brightness), 7.0);  // clamped, as a drag past the end is
    pass();
    EXPECT_DOUBLE_EQ(held<double>(doc, "sample.brightness").value_or(-1.0), 1.0);

    // The drop-down's choices are its menu's items; selecting one chooses it.
    AtkObject* band = control("sample.band");
    ASSERT_TRUE(ATK_IS_SELECTION(band));
    Ref chosen(atk_selection_ref_selection(ATK_SELECTION(band), 0));
    ASSERT_TRUE(chosen);
    EXPECT_EQ(name_of(chosen.object), "5 GHz");
    EXPECT_EQ(atk_object_get_role(chosen.object), ATK_ROLE_MENU_ITEM);
    EXPECT_EQ(attribute(chosen.object, "posinset"), "3");
    EXPECT_EQ(attribute(chosen.object, "setsize"), "3");
    EXPECT_TRUE(atk_selection_add_selection(ATK_SELECTION(band), 0));
    pass();
    EXPECT_EQ(held<std::string>(doc, "sample.band"), "Automatic");
    EXPECT_TRUE(atk_selection_is_child_selected(ATK_SELECTION(band), 0));
    EXPECT_TRUE(heard_of("selection-changed", "Band"));

    // Its one action opens the list; the focus then follows the highlighted choice.
    ASSERT_TRUE(ATK_IS_ACTION(band));
    EXPECT_STREQ(atk_action_get_name(ATK_ACTION(band), 0), "press");
    EXPECT_TRUE(atk_component_grab_focus(ATK_COMPONENT(band)));
    pass();
    EXPECT_EQ(tree->focused(), band);
    EXPECT_TRUE(atk_action_do_action(ATK_ACTION(band), 0));
    pass();
    EXPECT_TRUE(has_state(band, ATK_STATE_EXPANDED));
    ASSERT_NE(tree->focused(), nullptr);
    EXPECT_EQ(name_of(tree->focused()), "Automatic");
    EXPECT_TRUE(heard_of("state-change:focused", "Automatic", "true"));
    EXPECT_TRUE(heard_of("state-change:expanded", "Band", "true"));
}

TEST_F(SampleTree, EntriesShowTheirTextButAPasswordFieldOnlyItsBullets)
{
    AtkObject* name = control("sample.name");
    ASSERT_TRUE(ATK_IS_TEXT(name));
    EXPECT_EQ(atk_text_get_character_count(ATK_TEXT(name)), 7);
    gchar* whole = atk_text_get_text(ATK_TEXT(name), 0, -1);
    EXPECT_STREQ(whole, "Home 5G");
    g_free(whole);
    gint start = 0;
    gint end = 0;
    gchar* word = atk_text_get_string_at_offset(ATK_TEXT(name), 1, ATK_TEXT_GRANULARITY_WORD, &start, &end);
    EXPECT_STREQ(word, "Home");
    EXPECT_EQ(start, 0);
    EXPECT_EQ(end, 4);
    g_free(word);

    // Editing through EditableText is the field's own change, as typing is.
    ASSERT_TRUE(ATK_IS_EDITABLE_TEXT(name));
    gint position = 4;
    atk_editable_text_insert_text(ATK_EDITABLE_TEXT(name), " café", -1, &position);
    EXPECT_EQ(position, 9);
    pass();
    gchar* edited = atk_text_get_text(ATK_TEXT(name), 0, -1);
    EXPECT_STREQ(edited, "Home café 5G");
    g_free(edited);
    // Told as what was put in between what stayed ("Home " and " 5G" here, so "café " after "Home ").
    EXPECT_TRUE(heard_of("text-insert", "Network name", "café "));
    atk_editable_text_delete_text(ATK_EDITABLE_TEXT(name), 0, 5);
    pass();
    gchar* shortened = atk_text_get_text(ATK_TEXT(name), 0, -1);
    EXPECT_STREQ(shortened, "café 5G");
    g_free(shortened);
    EXPECT_TRUE(heard_of("text-remove", "Network name", "Home "));

    // A password typed into its field: its length and bullets, never its characters, in text, events or values.
    AtkObject* secret = control("sample.password");
    ASSERT_TRUE(atk_component_grab_focus(ATK_COMPONENT(secret)));
    pass();
    window->type("s3cret");
    tree->refresh();
    password->with_text([](std::string_view typed) { EXPECT_EQ(typed, "s3cret"); });
    ASSERT_TRUE(ATK_IS_TEXT(secret));
    EXPECT_EQ(atk_text_get_character_count(ATK_TEXT(secret)), 6);
    gchar* shown = atk_text_get_text(ATK_TEXT(secret), 0, -1);
    EXPECT_STREQ(shown, "••••••");
    g_free(shown);
    EXPECT_EQ(atk_text_get_character_at_offset(ATK_TEXT(secret), 0), g_utf8_get_char("•"));
    bool told_typing = false;
    for (const Heard& h : heard) {
        EXPECT_EQ(h.detail.find("s3"), std::string::npos) << h.signal;
        EXPECT_EQ(h.name.find("s3"), std::string::npos) << h.signal;
        if (h.signal == "text-insert" && h.name == "Enter password") {
            told_typing = true;
            EXPECT_EQ(h.detail.find_first_not_of("•"), std::string::npos) << h.detail;
        }
    }
    EXPECT_TRUE(told_typing);
    EXPECT_EQ(std::string(atk_object_get_description(secret) != nullptr ? atk_object_get_description(secret) : "")
                  .find("s3cret"),
              std::string::npos);
    // Its characters cannot be edited piecemeal through the bullets; the whole field can be emptied.
    gint at = 2;
    atk_editable_text_insert_text(ATK_EDITABLE_TEXT(secret), "x", -1, &at);
    pass();
    password->with_text([](std::string_view typed) { EXPECT_EQ(typed, "s3cret"); });
    atk_editable_text_delete_text(ATK_EDITABLE_TEXT(secret), 0, -1);
    pass();
    password->with_text([](std::string_view typed) { EXPECT_EQ(typed, ""); });
}

TEST_F(SampleTree, TabMovesTheFocusAndTellsIt)
{
    ASSERT_TRUE(atk_component_grab_focus(ATK_COMPONENT(control("settings.sample.wifi"))));
    pass();
    EXPECT_EQ(tree->focused(), control("settings.sample.wifi"));
    heard.clear();
    window->tab();
    tree->refresh();
    EXPECT_EQ(tree->focused(), control("settings.sample.brightness"));
    EXPECT_TRUE(heard_of("state-change:focused", "Wi-Fi", "false"));
    EXPECT_TRUE(heard_of("state-change:focused", "Brightness", "true"));
    EXPECT_TRUE(has_state(control("settings.sample.brightness"), ATK_STATE_FOCUSED));

    // The window losing and regaining the keyboard focus is told on the frame.
    heard.clear();
    tree->set_window_active(false);
    tree->set_window_active(true);
    EXPECT_TRUE(heard_of("state-change:active", "Settings", "false"));
    EXPECT_TRUE(heard_of("activate", "Settings"));
}

// Tab into a page still loading stops at the page's view: a screen reader is told the focus is there, on a pane
// named by the page's title, and then that it moved on to the page's first control once that is there.
TEST(AccessibleTreeFocus, AViewHoldingTabsPlaceHasTheFocusNamedByItsTitleThenHandsItOn)
{
    auto page = std::make_unique<Column>(Column().push(Text("Network")).push(Text("Loading…")));
    Column* content = page.get();
    Column root;
    root.push(Button("search", "Search").boxed()).push(Scrollable::with_child(std::move(page)).holding_place().boxed());
    HeadlessWindow window(root, {400, 300});
    window.frame();
    AccessibleTree tree(launch::BridgeHost{.root = root, .driver = window.driver()}, "Test");
    tree.refresh();
    install_atk_util(tree.application());
    std::vector<Heard> heard;
    hearing = &heard;
    const guint listener = atk_add_global_event_listener(hear, "Gtk:AtkObject:state-change");
    const auto told_focused = [&heard](const std::string& name) {
        return std::ranges::any_of(heard, [&name](const Heard& h) {
            return h.signal == "state-change:focused" && h.name == name && h.detail == "true";
        });
    };

    window.tab();
    window.tab();
    tree.refresh();
    AtkObject* view = tree.focused();
    ASSERT_NE(view, nullptr) << "Tab into the loading page left the screen reader without a focused object";
    EXPECT_EQ(atk_object_get_role(view), ATK_ROLE_SCROLL_PANE);
    EXPECT_EQ(name_of(view), "Network");
    EXPECT_TRUE(has_state(view, ATK_STATE_FOCUSED));
    EXPECT_TRUE(told_focused("Network"));

    heard.clear();
    content->push_child(Button("page.apply", "Apply").boxed());
    window.frame();
    tree.refresh();
    EXPECT_EQ(tree.focused(), tree.find_by_id("page.apply"));
    EXPECT_TRUE(told_focused("Apply"));
    EXPECT_FALSE(has_state(view, ATK_STATE_FOCUSED));
    hearing = nullptr;
    atk_remove_global_event_listener(listener);
    install_atk_util(nullptr);
}

// Rows that appear and vanish: children-changed, with the objects of the rows that stay kept.
TEST(AccessibleTreeChildren, RowsThatAppearAndVanishAreTold)
{
    Column column;
    column.push(Button("first", "First").boxed());
    column.push(Button("second", "Second").boxed());
    HeadlessWindow window(column, {400, 300});
    window.frame();
    AccessibleTree tree(launch::BridgeHost{.root = column, .driver = window.driver()}, "Test");
    tree.refresh();
    install_atk_util(tree.application());
    std::vector<Heard> heard;
    hearing = &heard;
    const guint listener = atk_add_global_event_listener(hear, "Gtk:AtkObject:children-changed");

    AtkObject* kept = tree.find_by_id("second");
    ASSERT_NE(kept, nullptr);
    g_object_ref(kept);
    column.clear_children();
    column.push(Button("second", "Second").boxed());
    column.push(Button("third", "Third").boxed());
    window.frame();
    tree.refresh();

    std::vector<std::string> told;
    told.reserve(heard.size());
    for (const Heard& h : heard) {
        told.push_back(h.signal + " " + h.detail);
    }
    EXPECT_THAT(told, ElementsAre("children-changed::remove First", "children-changed::add Third"));
    EXPECT_EQ(tree.find_by_id("second"), kept);  // the same object: a tool holding it still holds the row
    EXPECT_EQ(atk_object_get_n_accessible_children(tree.frame()), 2);
    g_object_unref(kept);
    hearing = nullptr;
    atk_remove_global_event_listener(listener);
    install_atk_util(nullptr);
}

// An object a tool still holds after its row vanished answers as defunct, and nothing through it reaches a widget.
TEST(AccessibleTreeChildren, AVanishedRowIsDefunct)
{
    Column column;
    column.push(Button("gone", "Gone").boxed());
    HeadlessWindow window(column, {400, 300});
    window.frame();
    AccessibleTree tree(launch::BridgeHost{.root = column, .driver = window.driver()}, "Test");
    tree.refresh();
    Ref held(ATK_OBJECT(g_object_ref(tree.find_by_id("gone"))));
    column.clear_children();
    window.frame();
    tree.refresh();
    EXPECT_TRUE(has_state(held.object, ATK_STATE_DEFUNCT));
    EXPECT_EQ(atk_object_get_parent(held.object), nullptr);
    EXPECT_FALSE(atk_action_do_action(ATK_ACTION(held.object), 0));
    EXPECT_FALSE(atk_component_grab_focus(ATK_COMPONENT(held.object)));
}

// A live text (the sentence beside a control whose change failed) is announced once when it appears or says
// something new, with its politeness among its attributes; a view built anew around the same sentence, or a pass
// that changes nothing, says nothing more.
TEST(AccessibleTreeAnnouncements, ALiveTextIsSpokenOnceWhenItAppearsOrChanges)
{
    Column column;
    column.push(Button("switch", "Wi-Fi").boxed());
    HeadlessWindow window(column, {400, 300});
    window.frame();
    AccessibleTree tree(launch::BridgeHost{.root = column, .driver = window.driver()}, "Test");
    tree.refresh();
    install_atk_util(tree.application());
    std::vector<Heard> heard;
    hearing = &heard;
    std::vector<guint> listeners;
    for (const auto& [signal, event] : {std::pair{"announcement", "Gtk:AtkObject:announcement"},
                                        std::pair{"notification", "Gtk:AtkObject:notification"}}) {
        if (g_signal_lookup(signal, ATK_TYPE_OBJECT) != 0) {
            listeners.push_back(atk_add_global_event_listener(hear, event));
        }
    }
    ASSERT_FALSE(listeners.empty()) << "this ATK can announce nothing";
    const auto spoken = [&heard] {
        std::vector<std::string> texts;
        texts.reserve(heard.size());
        for (const Heard& h : heard) {
            texts.push_back(h.detail);
        }
        heard.clear();
        return texts;
    };
    const auto show = [&](std::vector<std::string> notes, std::uint8_t live) {
        column.clear_children();
        column.push(Button("switch", "Wi-Fi").boxed());
        for (std::string& note : notes) {
            column.push(Text(std::move(note)).announced(live).boxed());
        }
        window.frame();
        tree.refresh();
    };

    const std::string refused = "Wi-Fi was not turned on: the radio is blocked.";
    show({refused}, access_live::assertive);
    EXPECT_THAT(spoken(), ElementsAre(refused));
    bool found = false;
    walk(tree.frame(), [&](AtkObject* object) {
        if (name_of(object) == refused) {
            found = true;
            EXPECT_EQ(attribute(object, "live"), "assertive");
        }
    });
    EXPECT_TRUE(found);

    show({refused}, access_live::assertive);  // the view built anew: the same sentence is not said again
    tree.refresh();
    EXPECT_THAT(spoken(), ElementsAre());
    show({"Checking\u2026"}, access_live::polite);
    show({"Checking\u2026", "Connected."}, access_live::polite);
    EXPECT_THAT(spoken(), ElementsAre("Checking\u2026", "Connected."));
    show({}, access_live::polite);
    show({refused}, access_live::assertive);  // the failure again, after it was gone: a new failure, said
    EXPECT_THAT(spoken(), ElementsAre(refused));
    show({"Plain text"}, access_live::off);
    EXPECT_THAT(spoken(), ElementsAre());

    hearing = nullptr;
    for (const guint id : listeners) {
        atk_remove_global_event_listener(id);
    }
    install_atk_util(nullptr);
}

// Where ATK has no "notification" signal (before 2.50), screen readers of its time (Orca 43) do not speak
// "announcement": each announced text also shows as a notification, a child of the application that a screen reader
// hears showing, with the text as its name. The latest eight stay, so that a screen reader that reads one a moment
// after it showed still finds it when the next texts have come meanwhile; the older ones go.
TEST(AccessibleTreeAnnouncements, WithoutTheNotificationSignalAnAnnouncedTextShowsAsANotification)
{
    if (g_signal_lookup("notification", ATK_TYPE_OBJECT) != 0) {
        GTEST_SKIP() << "this ATK announces with its politeness: screen readers hear that";
    }
    Column column;
    column.push(Button("switch", "Wi-Fi").boxed());
    HeadlessWindow window(column, {400, 300});
    window.frame();
    AccessibleTree tree(launch::BridgeHost{.root = column, .driver = window.driver()}, "Test");
    tree.refresh();
    install_atk_util(tree.application());
    std::vector<Heard> heard;
    hearing = &heard;
    const guint listener = atk_add_global_event_listener(hear, "Gtk:AtkObject:state-change");
    const auto shown_notifications = [&heard] {
        std::vector<std::string> names;
        for (const Heard& h : heard) {
            if (h.signal == "state-change:showing" && h.detail == "true") {
                names.push_back(h.name);
            }
        }
        heard.clear();
        return names;
    };
    const auto notifications = [&tree] {
        std::vector<std::string> names;
        for (gint i = 1; i < atk_object_get_n_accessible_children(tree.application()); ++i) {
            Ref child(atk_object_ref_accessible_child(tree.application(), i));
            EXPECT_EQ(atk_object_get_role(child.object), ATK_ROLE_NOTIFICATION);
            EXPECT_TRUE(has_state(child.object, ATK_STATE_SHOWING));
            names.push_back(name_of(child.object));
        }
        return names;
    };
    const auto show = [&](const std::vector<std::string>& notes) {
        column.clear_children();
        column.push(Button("switch", "Wi-Fi").boxed());
        for (const std::string& note : notes) {
            column.push(Text(note).announced(access_live::polite).boxed());
        }
        window.frame();
        tree.refresh();
    };

    EXPECT_THAT(notifications(), ElementsAre()) << "nothing was announced yet";
    show({"Checking\u2026"});
    EXPECT_THAT(shown_notifications(), ElementsAre("Checking\u2026"));
    EXPECT_THAT(notifications(), ElementsAre("Checking\u2026"));
    Ref earlier(atk_object_ref_accessible_child(tree.application(), 1));

    show({"Checking\u2026", "Connected."});  // only the new text is said
    EXPECT_THAT(shown_notifications(), ElementsAre("Connected."));
    EXPECT_THAT(notifications(), ElementsAre("Checking\u2026", "Connected."));
    EXPECT_FALSE(has_state(earlier.object, ATK_STATE_DEFUNCT)) << "the notice shown before is still there to read";

    show({"Checking\u2026", "Connected."});  // nothing new: nothing shown again
    EXPECT_THAT(shown_notifications(), ElementsAre());

    // Seven more texts, two at once: the latest eight notices stay, the oldest two go.
    show({"Step 1", "Step 2"});
    for (int step = 3; step <= 7; ++step) {
        show({fmt::format("Step {}", step)});
    }
    EXPECT_THAT(shown_notifications(),
                ElementsAre("Step 1", "Step 2", "Step 3", "Step 4", "Step 5", "Step 6", "Step 7"));
    EXPECT_THAT(notifications(),
                ElementsAre("Connected.", "Step 1", "Step 2", "Step 3", "Step 4", "Step 5", "Step 6", "Step 7"));
    EXPECT_TRUE(has_state(earlier.object, ATK_STATE_DEFUNCT));
    show({"Step 8"});
    EXPECT_THAT(notifications(),
                ElementsAre("Step 1", "Step 2", "Step 3", "Step 4", "Step 5", "Step 6", "Step 7", "Step 8"));
    Ref frame(atk_object_ref_accessible_child(tree.application(), 0));
    EXPECT_EQ(frame.object, tree.frame()) << "the window stays the application's first child";
    hearing = nullptr;
    atk_remove_global_event_listener(listener);
    install_atk_util(nullptr);
}

// The sentence said about a control (a refused change beside its switch) is part of that control's description and
// related to it both ways; it is announced once, except to a user on that very control, who hears the description
// change instead; when it goes, the description is the control's own again.
TEST(AccessibleTreeAnnouncements, ATextSaidAboutAControlIsItsDescriptionAndDescribesIt)
{
    const std::string refused = "Wi-Fi was not turned on: the radio is blocked.";
    Column column;
    column.push(Button("wifi", "Wi-Fi").boxed());
    column.push(Button("other", "Other").boxed());
    auto owned_notes = std::make_unique<Column>();
    Column& notes = *owned_notes;
    column.push(std::move(owned_notes));
    HeadlessWindow window(column, {400, 300});
    const auto show = [&](bool note) {
        notes.clear_children();
        if (note) {
            notes.push(Text(refused).announced(access_live::assertive).describing({"wifi"}).boxed());
        }
    };
    window.frame();
    AccessibleTree tree(launch::BridgeHost{.root = column, .driver = window.driver()}, "Test");
    tree.refresh();
    install_atk_util(tree.application());
    std::vector<Heard> heard;
    hearing = &heard;
    std::vector<guint> listeners{atk_add_global_event_listener(hear, "Gtk:AtkObject:property-change")};
    for (const auto& [signal, event] : {std::pair{"announcement", "Gtk:AtkObject:announcement"},
                                        std::pair{"notification", "Gtk:AtkObject:notification"}}) {
        if (g_signal_lookup(signal, ATK_TYPE_OBJECT) != 0) {
            listeners.push_back(atk_add_global_event_listener(hear, event));
        }
    }
    const auto pass = [&](const std::function<void()>& change) {
        heard.clear();
        change();
        window.frame();
        tree.refresh();
    };
    const auto said = [&heard] {
        std::vector<std::string> texts;
        for (const Heard& h : heard) {
            if (h.signal == "announcement" || h.signal == "notification") {
                texts.push_back(h.detail);
            }
        }
        return texts;
    };
    const auto redescribed = [&heard](std::string_view name) {
        return std::ranges::any_of(heard, [&](const Heard& h) {
            return h.signal == "property-change:accessible-description" && h.name == name;
        });
    };
    const auto description = [&](std::string_view id) {
        const char* text = atk_object_get_description(tree.find_by_id(id));
        return std::string(text != nullptr ? text : "");
    };
    const auto related = [&](std::string_view id, AtkRelationType type) {
        std::vector<std::string> names;
        AtkRelationSet* set = atk_object_ref_relation_set(tree.find_by_id(id));
        if (AtkRelation* relation = atk_relation_set_get_relation_by_type(set, type)) {
            GPtrArray* targets = atk_relation_get_target(relation);
            for (guint i = 0; i < targets->len; ++i) {
                names.push_back(name_of(ATK_OBJECT(g_ptr_array_index(targets, i))));
            }
        }
        g_object_unref(set);
        return names;
    };
    const auto note_object = [&]() -> AtkObject* {
        AtkObject* found = nullptr;
        walk(tree.frame(), [&](AtkObject* object) {
            if (name_of(object) == refused) {
                found = object;
            }
        });
        return found;
    };

    ASSERT_NE(tree.find_by_id("wifi"), nullptr);
    EXPECT_EQ(description("wifi"), "");
    pass([&] { show(true); });
    EXPECT_EQ(description("wifi"), refused);
    EXPECT_EQ(description("other"), "") << "only the control it is said about";
    EXPECT_TRUE(redescribed("Wi-Fi"));
    EXPECT_THAT(said(), ElementsAre(refused)) << "the user is elsewhere: it is announced";
    EXPECT_THAT(related("wifi", ATK_RELATION_DESCRIBED_BY), ElementsAre(refused));
    AtkObject* note = note_object();
    ASSERT_NE(note, nullptr);
    AtkRelationSet* set = atk_object_ref_relation_set(note);
    AtkRelation* relation = atk_relation_set_get_relation_by_type(set, ATK_RELATION_DESCRIPTION_FOR);
    ASSERT_NE(relation, nullptr);
    EXPECT_EQ(g_ptr_array_index(atk_relation_get_target(relation), 0), tree.find_by_id("wifi"));
    g_object_unref(set);

    pass([&] { show(true); });  // the view built anew around the same sentence: nothing told again
    EXPECT_THAT(said(), ElementsAre());
    EXPECT_FALSE(redescribed("Wi-Fi"));

    pass([&] { show(false); });
    EXPECT_EQ(description("wifi"), "");
    EXPECT_TRUE(redescribed("Wi-Fi"));
    EXPECT_THAT(related("wifi", ATK_RELATION_DESCRIBED_BY), ElementsAre());

    // On the control itself: the new description says it, once.
    pass([&] { window.tab(); });
    ASSERT_EQ(tree.focused(), tree.find_by_id("wifi"));
    pass([&] { show(true); });
    EXPECT_TRUE(redescribed("Wi-Fi"));
    EXPECT_THAT(said(), ElementsAre());

    hearing = nullptr;
    for (const guint id : listeners) {
        atk_remove_global_event_listener(id);
    }
    install_atk_util(nullptr);
}

// A control whose value no interface carries (as the time-zone map's zone), marked live; the arrows move it.
class Dial final : public Widget {
public:
    VORN_WIDGET_IDENTITY("vorn_ui::atspi::Dial", "Dial")

    std::vector<std::string> stops{"Europe/Berlin", "Africa/Lagos", "Asia/Tokyo"};
    std::size_t at = 0;

    void sync(page_doc::Document& /*doc*/, SyncContext& /*ctx*/) override {}
    NodeId build_layout(flex_layout::Tree& tree, const StyleContext& style, NodeWidgetMap& widgets) override
    {
        flex_layout::Style s;
        s.width = flex_layout::Dimension::points(style.scaled(200.0f));
        s.height = flex_layout::Dimension::points(style.scaled(100.0f));
        const NodeId node = tree.new_leaf(s);
        widgets.insert(node, *this);
        return node;
    }
    void apply_layout(const flex_layout::Tree& tree, NodeId node, double parent_x, double parent_y) override
    {
        rect_ = rect_from_layout(tree, node, parent_x, parent_y);
    }
    void draw(DrawContext& /*ctx*/) const override {}
    void handle_event(const Event& event, DispatchContext& ctx) override
    {
        if (const auto* key = event.get<KeyDown>(); key != nullptr && focused_ && key->key == Key::Right) {
            at = (at + 1) % stops.size();
            ctx.handled = true;
            ctx.changed = true;
        }
    }
    [[nodiscard]] Rect get_rect() const override { return rect_; }
    [[nodiscard]] bool is_focusable() const override { return true; }
    void set_focus(bool focused) override { focused_ = focused; }
    [[nodiscard]] bool is_focused() const override { return focused_; }
    [[nodiscard]] std::optional<AccessNode> accessibility() const override
    {
        AccessNode node = AccessNode(access_role::image)
                              .with_label("Time-zone map")
                              .with_description("A long sentence on how to use the map, which is said once.")
                              .with_id("dial")
                              .with_value(stops[at])
                              .with_bounds(rect_);
        node.focused = focused_;
        node.live = access_live::polite;
        return node;
    }

private:
    bool focused_ = false;
    Rect rect_{};
};

// A live control says its new value alone when it moves, and its value when it takes the focus; its description
// stays as it is, so that a screen reader does not say it again on every move.
TEST(AccessibleTreeAnnouncements, ALiveControlSaysItsNewValueAloneAndKeepsItsDescription)
{
    Column column;
    column.push(Button("before", "Before").boxed());
    auto owned = std::make_unique<Dial>();
    Dial& dial = *owned;
    column.push(std::move(owned));
    HeadlessWindow window(column, {400, 300});
    window.frame();
    AccessibleTree tree(launch::BridgeHost{.root = column, .driver = window.driver()}, "Test");
    tree.refresh();
    install_atk_util(tree.application());
    std::vector<Heard> heard;
    hearing = &heard;
    std::vector<guint> listeners{atk_add_global_event_listener(hear, "Gtk:AtkObject:property-change")};
    for (const auto& [signal, event] : {std::pair{"announcement", "Gtk:AtkObject:announcement"},
                                        std::pair{"notification", "Gtk:AtkObject:notification"}}) {
        if (g_signal_lookup(signal, ATK_TYPE_OBJECT) != 0) {
            listeners.push_back(atk_add_global_event_listener(hear, event));
        }
    }
    const auto said = [&heard] {
        std::vector<std::string> texts;
        for (const Heard& h : heard) {
            if (h.signal == "announcement" || h.signal == "notification") {
                texts.push_back(h.detail);
            }
        }
        return texts;
    };
    const auto described = [&heard] {
        return std::ranges::any_of(heard,
                                   [](const Heard& h) { return h.signal == "property-change:accessible-description"; });
    };
    const auto key = [&](Key pressed) {
        heard.clear();
        window.key(pressed);
        window.frame();
        tree.refresh();
    };

    AtkObject* map = tree.find_by_id("dial");
    ASSERT_NE(map, nullptr);
    const std::string description = atk_object_get_description(map);
    EXPECT_EQ(description, "A long sentence on how to use the map, which is said once.")
        << "the value is not folded into the description";
    EXPECT_THAT(said(), ElementsAre()) << "nothing said before the control has the focus";

    key(Key::Tab);
    EXPECT_THAT(said(), ElementsAre()) << "the button before it has the focus";
    key(Key::Tab);
    ASSERT_TRUE(dial.is_focused());
    EXPECT_THAT(said(), ElementsAre("Europe/Berlin")) << "its value, as it takes the focus";
    key(Key::Right);
    EXPECT_THAT(said(), ElementsAre("Africa/Lagos"));
    EXPECT_FALSE(described());
    key(Key::Right);
    EXPECT_THAT(said(), ElementsAre("Asia/Tokyo"));
    EXPECT_FALSE(described());
    EXPECT_EQ(atk_object_get_description(map), description);
    key(Key::Tab);
    EXPECT_THAT(said(), ElementsAre()) << "leaving it says nothing";

    hearing = nullptr;
    for (const guint id : listeners) {
        atk_remove_global_event_listener(id);
    }
    install_atk_util(nullptr);
}

}  // namespace
}  // namespace vorn_ui::atspi
