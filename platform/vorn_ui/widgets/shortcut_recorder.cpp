/*
 * Turns key presses into shortcut text and runs a control that captures one. A click toggles
 * capture and the Activate action starts it; while capturing, keys sent to the focused recorder
 * end in record, which stores the text, calls on_change and, when there is an edit key, marks it
 * pending. The next sync writes a pending text into the page document; other syncs adopt whatever
 * text the document holds. measure sizes the box to the wider of the prompt and the shown text,
 * and draw and accessibility report the same state.
 */
#include "vorn_ui/widgets/shortcut_recorder.hpp"

#include "vorn_ui/access.hpp"
#include "vorn_ui/paint.hpp"
#include "vorn_ui/text.hpp"

#include <page_doc/page_doc.hpp>

#include <algorithm>
#include <cmath>

namespace vorn_ui::widget::shortcut_recorder {

namespace {

// Sizes at scale 1; padding and minimums are multiplied by the ui scale where used.
constexpr float text_size = 13.0f;
constexpr float padding_x = 12.0f;
constexpr float min_width = 150.0f;
constexpr float min_height = 34.0f;
// The prompt is measured even when not shown, so the box keeps its width when capture starts.
constexpr std::string_view capture_prompt = "Press a shortcut…";
constexpr std::string_view unbound_text = "Disabled";

std::optional<std::string> key_name(const KeyDown& key)
{
    switch (key.key) {
    case Key::Character: {
        const char32_t c = key.character;
        // Letters are shown in upper case: 'a' becomes 'A'.
        if (c >= U'a' && c <= U'z') {
            return std::string(1, static_cast<char>(c - U'a' + U'A'));
        }
        // Other printable ASCII is kept as typed; space (0x20) is named through Key::Space, and
        // control or non-ASCII characters get no name.
        if (c > 0x20 && c < 0x7F) {
            return std::string(1, static_cast<char>(c));
        }
        return std::nullopt;
    }
    case Key::Space: return "Space";
    case Key::Enter: return "Enter";
    case Key::Tab: return "Tab";
    case Key::Backspace: return "Backspace";
    case Key::Delete: return "Delete";
    case Key::Insert: return "Insert";
    case Key::Escape: return "Escape";
    case Key::Left: return "Left";
    case Key::Right: return "Right";
    case Key::Up: return "Up";
    case Key::Down: return "Down";
    case Key::Home: return "Home";
    case Key::End: return "End";
    case Key::PageUp: return "PageUp";
    case Key::PageDown: return "PageDown";
    case Key::PrintScreen: return "Print";
    case Key::Menu: return "Menu";
    case Key::MediaPlayPause: return "MediaPlayPause";
    case Key::MediaNext: return "MediaNext";
    case Key::MediaPrevious: return "MediaPrevious";
    case Key::VolumeUp: return "VolumeUp";
    case Key::VolumeDown: return "VolumeDown";
    case Key::VolumeMute: return "VolumeMute";
    case Key::BrightnessUp: return "BrightnessUp";
    case Key::BrightnessDown: return "BrightnessDown";
    default: break;
    }
    // Relies on F1 to F12 being consecutive in Key: F7 sits 6 after F1 and gives "F7".
    if (key.key >= Key::F1 && key.key <= Key::F12) {
        return "F" + std::to_string(static_cast<int>(key.key) - static_cast<int>(Key::F1) + 1);
    }
    return std::nullopt;
}

// Keys that make a shortcut on their own.
bool stands_alone(Key key)
{
    return (key >= Key::F1 && key <= Key::F12) || key == Key::PrintScreen || key == Key::MediaPlayPause ||
           key == Key::MediaNext || key == Key::MediaPrevious || key == Key::VolumeUp || key == Key::VolumeDown ||
           key == Key::VolumeMute || key == Key::BrightnessUp || key == Key::BrightnessDown;
}

}  // namespace

std::optional<std::string> chord_text(const KeyDown& key)
{
    const std::optional<std::string> name = key_name(key);
    if (!name) {
        return std::nullopt;  // lone modifiers and keys without a name
    }
    const Modifiers m = key.modifiers;
    // Shift alone makes no shortcut: Shift+A gives none, while Shift+F5 gives "Shift+F5".
    if (!m.control && !m.alt && !m.super && !stands_alone(key.key)) {
        return std::nullopt;
    }
    std::string text;
    // The order is fixed whatever order keys were pressed in: Control+Shift with 't' gives
    // "Ctrl+Shift+T".
    if (m.super) {
        text += "Super+";
    }
    if (m.control) {
        text += "Ctrl+";
    }
    if (m.alt) {
        text += "Alt+";
    }
    if (m.shift) {
        text += "Shift+";
    }
    return text + *name;
}

ShortcutRecorder::ShortcutRecorder(std::string id, std::string edit_key, std::string current, std::string default_chord)
    : id_(std::move(id)), chord_(std::move(current)), default_(std::move(default_chord))
{
    // An empty edit key leaves edit_key_ unset, and sync then does nothing.
    if (!edit_key.empty()) {
        edit_key_ = std::move(edit_key);
    }
}

ShortcutRecorder ShortcutRecorder::with_label(std::string name) &&
{
    name_ = std::move(name);
    return std::move(*this);
}

ShortcutRecorder ShortcutRecorder::with_unavailable(bool unavailable) &&
{
    unavailable_ = unavailable;
    return std::move(*this);
}

ShortcutRecorder ShortcutRecorder::on_change(std::function<void(const std::string&)> callback) &&
{
    on_change_ = std::move(callback);
    return std::move(*this);
}

// Unlike a click, this only starts capture, never stops it.
void ShortcutRecorder::start_capture() { capturing_ = true; }

void ShortcutRecorder::record(std::string chord)
{
    // Capture ends even when the same chord is pressed again; then nothing is written or reported.
    capturing_ = false;
    if (chord == chord_) {
        return;
    }
    chord_ = std::move(chord);
    // Pending only with an edit key; without one the text lives only in this widget and the
    // callback.
    pending_ = edit_key_.has_value();
    if (on_change_) {
        on_change_(chord_);
    }
}

void ShortcutRecorder::sync(page_doc::Document& doc, SyncContext& ctx)
{
    if (!edit_key_) {
        return;
    }
    // A pending text is written and that sync skips reading back, so the document's older text
    // cannot replace the new chord.
    if (pending_) {
        doc.put_str(*edit_key_, chord_);
        pending_ = false;
        return;
    }
    // Otherwise a differing document text replaces the shown chord and asks for a redraw; a
    // missing key leaves the chord as it is.
    if (std::optional<std::string> stored = page_doc::doc_text(doc, *edit_key_); stored && *stored != chord_) {
        chord_ = std::move(*stored);
        ctx.changed = true;
    }
}

NodeId ShortcutRecorder::build_layout(flex_layout::Tree& tree, const StyleContext& style, NodeWidgetMap& widgets)
{
    scale_ = style.ui_scale();
    flex_layout::Style s;
    s.flex_shrink = 0.0f;
    // Never narrower than 150 scaled points and never shrunk by the flex layout; the rest of the
    // size comes from measure.
    s.min_width = flex_layout::Dimension::points(style.scaled(min_width));
    const NodeId node = tree.new_measured_leaf(s);
    widgets.insert(node, *this);
    return node;
}

std::string ShortcutRecorder::shown_text() const
{
    if (capturing_) {
        return std::string(capture_prompt);
    }
    if (unavailable_) {
        return "Unavailable";
    }
    return chord_.empty() ? std::string(unbound_text) : chord_;
}

Size ShortcutRecorder::measure(flex_layout::KnownSize known, flex_layout::AvailableSize /*available*/,
                               TextRenderer& text) const
{
    const float size = text.renderer_input_style(text_size).size;
    const float scale = text.ui_scale();
    float widest = text.measure(capture_prompt, size, TextStyle::Medium).width;
    widest = std::max(widest, text.measure(shown_text(), size, TextStyle::Medium).width);
    const float line = text.measure("Ag", size).height;
    // Known sizes win; otherwise height is the line plus 14 scaled, at least 34: a 17-px line at
    // scale 1 gives max(31, 34) = 34.
    return {known.width.value_or(std::ceil(widest + 2.0f * padding_x * scale)),
            known.height.value_or(std::ceil(std::max(line + 14.0f * scale, min_height * scale)))};
}

void ShortcutRecorder::draw(DrawContext& ctx) const
{
    cairo_t* cr = ctx.cairo();
    TextRenderer* text = ctx.text();
    // Nothing is painted without a cairo context, a text renderer or an area.
    if (cr == nullptr || text == nullptr || rect_.area() <= 0.0) {
        return;
    }
    const Theme& theme = ctx.theme();
    const double radius = theme.scaled(theme.control_radius);
    // Capture shows an accent tint and a 1.5 px accent border; otherwise the raised surface gets a
    // hover or pressed overlay, pressed winning.
    if (capturing_) {
        paint::fill_rounded(cr, rect_, radius, theme.accent.with_alpha(0.16f));
        paint::stroke_rounded(cr, rect_, radius, theme.accent, 1.5);
    } else {
        paint::fill_rounded(cr, rect_, radius, theme.surface_raised);
        if (hovered_ || pressed_) {
            paint::fill_rounded(cr, rect_, radius, pressed_ ? theme.pressed : theme.hover);
        }
        paint::stroke_rounded(cr, rect_, radius, theme.high_contrast ? theme.text : theme.outline_strong, 1.0);
    }
    const std::string shown = shown_text();
    TextSpec spec;
    spec.size = text->renderer_input_style(text_size).size;
    spec.style = TextStyle::Medium;
    // Text is confined to the width less both paddings, cut to one ellipsized line and centred in
    // that span.
    spec.wrap_width = static_cast<float>(std::max(0.0, rect_.width() - 2.0 * padding_x * scale_));
    spec.align = TextAlign::Center;
    spec.ellipsize = true;
    spec.max_lines = 1;
    const TextMetrics metrics = text->metrics(shown, spec);
    Color ink = theme.text;
    if (capturing_) {
        ink = theme.accent;
    } else if (unavailable_ || chord_.empty()) {
        ink = theme.text_secondary;
    }
    // Centred vertically by the measured text height.
    text->draw(cr, shown, spec, {rect_.x0 + padding_x * scale_, rect_.y0 + (rect_.height() - metrics.height) / 2.0},
               ink);
    if (focused_) {
        paint::focus_ring(cr, theme, rect_, radius);
    }
}

void ShortcutRecorder::handle_event(const Event& event, DispatchContext& ctx)
{
    // A click toggles capture, so a second click cancels it; pointer events that handle_pointer
    // consumed end here.
    switch (handle_pointer(event, ctx, true)) {
    case PointerOutcome::clicked: capturing_ = !capturing_; return;
    case PointerOutcome::handled: return;
    case PointerOutcome::not_pointer: break;
    }
    const auto* key = event.get<KeyDown>();
    // Keys count only while focused and capturing; otherwise they pass on untouched.
    if (key == nullptr || !focused_ || !capturing_) {
        if (event.get<TextEntered>() != nullptr && focused_ && capturing_) {
            ctx.handled = true;  // typed text while capturing reaches nothing else
        }
        return;
    }
    // Every key during capture is consumed, including ones that make no shortcut (a plain letter),
    // which leave capture running.
    ctx.handled = true;
    ctx.changed = true;
    // Only an unmodified Escape or Backspace is special; with modifiers they go through
    // chord_text.
    if (!key->modifiers.any() && key->key == Key::Escape) {
        capturing_ = false;
        return;
    }
    if (!key->modifiers.any() && key->key == Key::Backspace) {
        // An empty chord means no shortcut and is shown as "Disabled".
        record({});
        return;
    }
    if (std::optional<std::string> chord = chord_text(*key)) {
        record(std::move(*chord));
    }
}

std::optional<std::uint8_t> ShortcutRecorder::hit_test(Point point) const
{
    if (rect_.contains(point)) {
        return hit_code_control;
    }
    return std::nullopt;
}

std::optional<std::string_view> ShortcutRecorder::value_text() const
{
    // Only the unavailable state has a value text.
    if (unavailable_) {
        return std::string_view("Shortcut unavailable");
    }
    return std::nullopt;
}

void ShortcutRecorder::set_focus(bool focused)
{
    // Losing the focus cancels capture and keeps the old chord.
    Pressable::set_focus(focused);
    if (!focused) {
        capturing_ = false;
    }
}

std::optional<AccessNode> ShortcutRecorder::accessibility() const
{
    // The accessible name falls back to id_ when with_label was not used.
    AccessNode node = AccessNode(access_role::key_capture).with_label(name_ ? *name_ : id_).with_id(id_);
    if (unavailable_) {
        node = std::move(node).with_value("Shortcut unavailable");
    } else {
        node = std::move(node).with_value(chord_.empty() ? std::string(unbound_text) : chord_);
    }
    if (!default_.empty()) {
        node = std::move(node).with_description("Default: " + default_);
    }
    node = std::move(node).with_bounds(rect_);
    node.focused = focused_;
    // Capturing is reported as selected.
    node.selected = capturing_;
    return std::move(node).with_action(Action::Kind::Activate).with_action(Action::Kind::Focus);
}

bool ShortcutRecorder::perform_action(const Action& action, ActionCtx /*ctx*/)
{
    // Only Activate is handled, and it always starts capture rather than toggling it like a click.
    if (action.kind != Action::Kind::Activate) {
        return false;
    }
    capturing_ = true;
    return true;
}

void ShortcutRecorder::set_interaction_flag(std::uint8_t flag)
{
    interaction_flag_ = flag;
    env_.bytes[0] = flag == 0 ? 1 : 0;
}

}  // namespace vorn_ui::widget::shortcut_recorder
