/*
 * A combo box: a field shows the chosen value or a placeholder, and when open a list of up to
 * eight rows is painted as an overlay. The list responds to keys, type-ahead, the wheel and the
 * pointer. value_ holds the value, bound to a document key or a local state cell; sync pulls it
 * from the document, and choose writes a user's pick and then fires the bound action and
 * on_change. open_, highlight_ and first_row_ hold the list state. place_list positions the list
 * from the field rect, the viewport and list_width_, which draw_overlay derives from the widest
 * choice. list_place and open_at capture and restore that state.
 */
#include "vorn_ui/widgets/dropdown.hpp"

#include "text_utf8/text_utf8.hpp"
#include "vorn_ui/actions/bound_action.hpp"
#include "vorn_ui/access.hpp"
#include "vorn_ui/icons.hpp"
#include "vorn_ui/paint.hpp"
#include "vorn_ui/text.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>

namespace vorn_ui::widget::dropdown {

namespace {
constexpr float text_size = 13.0f;
constexpr float padding_x = 12.0f;
constexpr float chevron_room = 28.0f;
constexpr float min_height = 34.0f;
constexpr double row_height = 32.0;
// Lists longer than this scroll: first_row_ is the first of the visible rows.
constexpr std::size_t visible_rows = 8;
constexpr double list_padding = 4.0;
}  // namespace

Dropdown::Dropdown(std::string id, std::vector<std::string> choices) : id_(std::move(id)), choices_(std::move(choices))
{}

// The value is tied to a local state cell instead of a document key, and the id stays empty until
// with_id.
Dropdown Dropdown::from_state(LocalState<std::string> cell, std::vector<std::string> choices)
{
    Dropdown dropdown;
    dropdown.choices_ = std::move(choices);
    dropdown.value_.bind_state(std::move(cell));
    return dropdown;
}

Dropdown Dropdown::with_id(std::string id) &&
{
    id_ = std::move(id);
    return std::move(*this);
}

// An empty key leaves the value's binding as it was.
Dropdown Dropdown::with_key(std::string key) &&
{
    if (!key.empty()) {
        value_.bind_key(std::move(key));
    }
    return std::move(*this);
}

Dropdown Dropdown::with_placeholder(std::string placeholder) &&
{
    placeholder_ = std::move(placeholder);
    return std::move(*this);
}

Dropdown Dropdown::with_label(std::string label) &&
{
    label_ = std::move(label);
    return std::move(*this);
}

// Sets the shown value without emitting the action or calling on_change, which only choose does.
Dropdown Dropdown::with_selected(std::string choice) &&
{
    value_.set_quietly(std::move(choice));
    return std::move(*this);
}

Dropdown Dropdown::with_width(float width) &&
{
    width_ = width;
    return std::move(*this);
}

Dropdown Dropdown::with_enabled(bool enabled) &&
{
    enabled_ = enabled;
    return std::move(*this);
}

Dropdown Dropdown::on_action(vorn_actions::ActionBinding<std::string> binding) &&
{
    action_.emplace(std::move(binding));
    return std::move(*this);
}

Dropdown Dropdown::on_change(std::function<void(const std::string&)> callback) &&
{
    on_change_ = std::move(callback);
    return std::move(*this);
}

// Position of the first choice equal to the value; nullopt when the value matches none.
std::optional<std::size_t> Dropdown::selected_index() const
{
    const auto it = std::find(choices_.begin(), choices_.end(), value_.value());
    if (it == choices_.end()) {
        return std::nullopt;
    }
    return static_cast<std::size_t>(it - choices_.begin());
}

namespace {

// Past this many choices only the longest are measured: shaping hundreds of labels (every keyboard layout) the first
// time a page is laid out costs more than a frame, and the widest label is one of the longest.
constexpr std::size_t measured_all_up_to = 32;
constexpr std::size_t longest_measured = 16;

// Counts UTF-8 code points by skipping continuation bytes (10xxxxxx): "Café" is 5 bytes but 4
// characters.
std::size_t characters_in(std::string_view text)
{
    return static_cast<std::size_t>(std::ranges::count_if(text, [](char c) { return (c & 0xC0) != 0x80; }));
}

}  // namespace

// The width is cached per renderer and size until set_choices clears measured_. Past 32 choices,
// nth_element moves the 16 with the most characters to the front and the rest are dropped, so 100
// choices cost 16 measurements.
float Dropdown::widest_choice(TextRenderer& text, float size) const
{
    if (measured_.text != &text || measured_.size != size) {
        std::vector<const std::string*> measured;
        measured.reserve(choices_.size());
        for (const std::string& choice : choices_) {
            measured.push_back(&choice);
        }
        if (measured.size() > measured_all_up_to) {
            const auto longest = measured.begin() + static_cast<std::ptrdiff_t>(longest_measured);
            std::ranges::nth_element(measured, longest, std::ranges::greater{},
                                     [](const std::string* choice) { return characters_in(*choice); });
            measured.erase(longest, measured.end());
        }
        float widest = 0.0f;
        for (const std::string* choice : measured) {
            widest = std::max(widest, text.measure(*choice, size).width);
        }
        measured_ = {&text, size, widest};
    }
    return measured_.width;
}

// The cache is reset so the next measure sees the new labels, and an open list closes because
// highlight_ and first_row_ could index past the new choices.
void Dropdown::set_choices(std::vector<std::string> choices)
{
    choices_ = std::move(choices);
    measured_ = {};
    if (open_) {
        close();
    }
}

// Does nothing when already open, disabled or without choices. The highlight starts on the chosen
// row, else row 0. place_list uses the last known viewport and list width until draw_overlay
// refreshes them.
void Dropdown::open()
{
    if (open_ || !is_enabled() || choices_.empty()) {
        return;
    }
    open_ = true;
    type_ahead_.reset();
    highlight_ = selected_index().value_or(0);
    first_row_ = 0;
    reveal_highlight();
    place_list(viewport_, list_width_);
}

// The highlight is restored by text, only if that choice still exists. first_row_ is clamped so
// eight rows stay filled: with 20 choices a saved 15 becomes 12, and reveal_highlight may move it
// further.
void Dropdown::open_at(const ListPlace& place)
{
    open();
    if (!open_) {
        return;
    }
    highlight_.reset();
    if (place.highlighted) {
        if (const auto found = std::ranges::find(choices_, *place.highlighted); found != choices_.end()) {
            highlight_ = static_cast<std::size_t>(found - choices_.begin());
        }
    }
    type_ahead_ = place.type_ahead;
    first_row_ = std::min(place.first_row, choices_.size() > visible_rows ? choices_.size() - visible_rows : 0);
    reveal_highlight();
}

// Captures the highlight as its text rather than its index, so open_at can find it again after the
// choices change.
std::optional<Dropdown::ListPlace> Dropdown::list_place() const
{
    if (!open_) {
        return std::nullopt;
    }
    ListPlace place{.first_row = first_row_, .type_ahead = type_ahead_};
    if (highlight_ && *highlight_ < choices_.size()) {
        place.highlighted = choices_[*highlight_];
    }
    return place;
}

// first_row_ and type_ahead_ are left as they are; open resets both.
void Dropdown::close()
{
    open_ = false;
    highlight_.reset();
    stored_rect_.reset();
    press_opened_ = false;
}

// The choice is copied before the callbacks run, so it stays valid even if one replaces choices_.
// The action and on_change fire only when set_by_user returns true. Picking the current value
// still closes the list and returns true.
bool Dropdown::choose(std::size_t index)
{
    if (!is_enabled() || index >= choices_.size()) {
        return false;
    }
    const std::string choice = choices_[index];
    close();
    if (value_.set_by_user(choice)) {
        if (action_) {
            (void)action_->emit(choice);
        }
        if (on_change_) {
            on_change_(choice);
        }
    }
    return true;
}

// Scrolls just enough to show the highlight: with first_row_ 0 and highlight 10, first_row_
// becomes 3 so rows 3 to 10 show.
void Dropdown::reveal_highlight()
{
    if (!highlight_) {
        return;
    }
    if (*highlight_ < first_row_) {
        first_row_ = *highlight_;
    } else if (*highlight_ >= first_row_ + visible_rows) {
        first_row_ = *highlight_ + 1 - visible_rows;
    }
}

// A missing highlight counts as row 0. The result is clamped, so Home and End pass the whole count
// to reach the ends: with 5 choices, highlight 3 and delta 8, it lands on 4.
void Dropdown::move_highlight(std::ptrdiff_t delta)
{
    if (choices_.empty()) {
        return;
    }
    const auto last = static_cast<std::ptrdiff_t>(choices_.size()) - 1;
    const auto current = static_cast<std::ptrdiff_t>(highlight_.value_or(0));
    highlight_ = static_cast<std::size_t>(std::clamp<std::ptrdiff_t>(current + delta, 0, last));
    reveal_highlight();
}

// Height is rows × 32 plus 8 padding, scaled: 3 choices at scale 1 give 104. The list is at least
// as wide as the field and shifts left if it passes the right edge. It flips above only when it
// overflows below and fits above. stored_rect_ keeps the result for ime_cursor_rect.
void Dropdown::place_list(const Rect& viewport, double width)
{
    const std::size_t rows = std::min(choices_.size(), visible_rows);
    const double height = static_cast<double>(rows) * row_height * scale_ + 2.0 * list_padding * scale_;
    const double w = std::max(rect_.width(), width);
    double x = rect_.x0;
    if (x + w > viewport.x1) {
        x = std::max(viewport.x0, viewport.x1 - w);
    }
    double y = rect_.y1 + 4.0 * scale_;
    if (y + height > viewport.y1 && rect_.y0 - 4.0 * scale_ - height >= viewport.y0) {
        y = rect_.y0 - 4.0 * scale_ - height;  // above the field when it does not fit below
    }
    list_ = Rect::from_origin_size(x, y, w, height);
    stored_rect_ = list_;
}

// Rows scrolled out of view, or any row of a closed list, get an empty rect, so pointer hit tests
// never match them.
Rect Dropdown::row_rect(std::size_t index) const
{
    if (!open_ || index < first_row_ || index >= first_row_ + visible_rows || index >= choices_.size()) {
        return {};
    }
    const double top = list_.y0 + list_padding * scale_ + static_cast<double>(index - first_row_) * row_height * scale_;
    return {list_.x0 + list_padding * scale_, top, list_.x1 - list_padding * scale_, top + row_height * scale_};
}

// ctx.changed is set only when value_ took a new value from the document.
void Dropdown::sync(page_doc::Document& doc, SyncContext& ctx)
{
    if (value_.sync(doc)) {
        ctx.changed = true;
    }
}

// The scale and window size are kept for placing the list later; without a window size the earlier
// viewport stays.
NodeId Dropdown::build_layout(flex_layout::Tree& tree, const StyleContext& style, NodeWidgetMap& widgets)
{
    scale_ = style.ui_scale();
    if (style.window_width && style.window_height) {
        viewport_ = Rect{0.0, 0.0, *style.window_width, *style.window_height};
    }
    flex_layout::Style s;
    s.flex_shrink = 1.0f;
    if (width_ > 0.0f) {
        s.width = flex_layout::Dimension::points(style.scaled(width_));
    }
    s.min_width = flex_layout::Dimension::points(style.scaled(96.0f));
    const NodeId node = tree.new_measured_leaf(s);
    widgets.insert(node, *this);
    return node;
}

// The width fits the widest of the placeholder ("Choose" when it is empty), the choices and the
// current value, capped at 320, plus padding and chevron room. A widest of 400 at scale 1 gives
// 320 + 40 = 360. The height is the line plus 14, at least 34.
Size Dropdown::measure(flex_layout::KnownSize known, flex_layout::AvailableSize /*available*/, TextRenderer& text) const
{
    const float size = text.renderer_input_style(text_size).size;
    const float scale = text.ui_scale();
    float widest =
        text.measure(placeholder_.empty() ? std::string_view("Choose") : std::string_view(placeholder_), size).width;
    widest = std::max(widest, widest_choice(text, size));
    widest = std::max(widest, text.measure(value_.value(), size).width);
    const float line = text.measure("Ag", size).height;
    return {known.width.value_or(std::ceil(std::min(widest, 320.0f * scale) + (padding_x + chevron_room) * scale)),
            known.height.value_or(std::ceil(std::max(line + 14.0f * scale, min_height * scale)))};
}

// An open list follows the field when layout moves it.
void Dropdown::apply_layout(const flex_layout::Tree& tree, NodeId node, double parent_x, double parent_y)
{
    rect_ = rect_from_layout(tree, node, parent_x, parent_y);
    if (open_) {
        place_list(viewport_, list_width_);
    }
}

// Drawing is skipped without cairo, a text renderer or an area. A chosen value is drawn in full
// ink and the placeholder in the secondary tone, on one ellipsized line clear of the chevron. The
// focus ring shows only while the list is closed.
void Dropdown::draw(DrawContext& ctx) const
{
    cairo_t* cr = ctx.cairo();
    TextRenderer* text = ctx.text();
    if (cr == nullptr || text == nullptr || rect_.area() <= 0.0) {
        return;
    }
    const Theme& theme = ctx.theme();
    const bool enabled = is_enabled();
    const double radius = theme.scaled(theme.control_radius);
    paint::fill_rounded(cr, rect_, radius, enabled ? theme.surface_raised : theme.surface_raised.with_alpha(0.5f));
    if (enabled && (hovered_ || open_)) {
        paint::fill_rounded(cr, rect_, radius, theme.hover);
    }
    paint::stroke_rounded(cr, rect_, radius,
                          open_ ? theme.accent : (theme.high_contrast ? theme.text : theme.outline_strong),
                          open_ ? 1.5 : 1.0);
    const bool chosen = !value_.value().empty();
    const std::string_view shown = chosen ? std::string_view(value_.value()) : std::string_view(placeholder_);
    TextSpec spec;
    spec.size = text->renderer_input_style(text_size).size;
    spec.wrap_width = static_cast<float>(std::max(0.0, rect_.width() - (padding_x + chevron_room) * scale_));
    spec.ellipsize = true;
    spec.max_lines = 1;
    const TextMetrics metrics = text->metrics(shown.empty() ? "Ag" : shown, spec);
    if (!shown.empty()) {
        const Color ink = !enabled ? theme.text_disabled : (chosen ? theme.text : theme.text_secondary);
        text->draw(cr, shown, spec, {rect_.x0 + padding_x * scale_, rect_.y0 + (rect_.height() - metrics.height) / 2.0},
                   ink);
    }
    const double box = 16.0 * scale_;
    icons::draw(
        cr, Icon::ChevronDown,
        Rect::from_origin_size(rect_.x1 - 8.0 * scale_ - box, rect_.y0 + (rect_.height() - box) / 2.0, box, box),
        enabled ? theme.text_secondary : theme.text_disabled, 1.5);
    if (focused_ && !open_) {
        paint::focus_ring(cr, theme, rect_, radius);
    }
}

// The viewport comes from the overlay record. The list width is the widest choice plus padding and
// check room, capped at 420: a widest of 200 at scale 1 gives 256. The list is placed before the
// cairo check, so hit testing uses fresh geometry even when nothing is painted.
void Dropdown::draw_overlay(DrawContext& ctx, OverlayRecord& overlay)
{
    if (!open_) {
        return;
    }
    cairo_t* cr = ctx.cairo();
    TextRenderer* text = ctx.text();
    viewport_ = overlay.viewport;
    const float size = text != nullptr ? text->renderer_input_style(text_size).size : 13.0f;
    if (text != nullptr) {
        const double widest = widest_choice(*text, size);
        list_width_ = std::min(widest + (2.0 * padding_x + 24.0 + 2.0 * list_padding) * scale_, 420.0 * scale_);
    }
    place_list(viewport_, list_width_);
    if (cr == nullptr || text == nullptr) {
        return;
    }
    const Theme& theme = ctx.theme();
    const double radius = theme.scaled(theme.control_radius);
    // High-contrast themes get no shadow, and dark themes use the raised surface unmixed.
    if (!theme.high_contrast) {
        paint::fill_rounded(cr, Rect{list_.x0, list_.y0 + 2.0, list_.x1, list_.y1 + 4.0}, radius + 2.0, theme.shadow);
    }
    paint::fill_rounded(cr, list_, radius, theme.surface_raised.mix(theme.surface, theme.is_dark ? 0.0f : 0.5f));
    paint::stroke_rounded(cr, list_, radius, theme.high_contrast ? theme.text : theme.outline_strong, 1.0);
    const std::optional<std::size_t> chosen = selected_index();
    TextSpec spec;
    spec.size = size;
    for (std::size_t i = first_row_; i < choices_.size() && i < first_row_ + visible_rows; ++i) {
        const Rect row = row_rect(i);
        const bool lit = highlight_ == i;
        if (lit) {
            paint::fill_rounded(cr, row, radius - 2.0, theme.accent.with_alpha(theme.high_contrast ? 1.0f : 0.22f));
        }
        spec.wrap_width = static_cast<float>(std::max(0.0, row.width() - (padding_x + 24.0) * scale_));
        spec.ellipsize = true;
        spec.max_lines = 1;
        const TextMetrics metrics = text->metrics(choices_[i], spec);
        const Color ink = lit && theme.high_contrast ? theme.on_accent : theme.text;
        text->draw(cr, choices_[i], spec, {row.x0 + padding_x * scale_, row.y0 + (row.height() - metrics.height) / 2.0},
                   ink);
        // The check mark marks the chosen value, which can differ from the highlighted row.
        if (chosen == i) {
            const double box = 14.0 * scale_;
            icons::draw(
                cr, Icon::Check,
                Rect::from_origin_size(row.x1 - 8.0 * scale_ - box, row.y0 + (row.height() - box) / 2.0, box, box),
                lit && theme.high_contrast ? theme.on_accent : theme.accent, 1.8);
        }
    }
}

namespace {

// Folds ASCII A–Z only. starts_with_folded folds the text but not the prefix, so the prefix must
// already be lower case, as type() makes it.
char fold(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool starts_with_folded(std::string_view text, std::string_view prefix)
{
    if (text.size() < prefix.size()) {
        return false;
    }
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (fold(text[i]) != prefix[i]) {
            return false;
        }
    }
    return true;
}

}  // namespace

std::optional<std::size_t> TypeAhead::type(const std::vector<std::string>& choices,
                                           std::optional<std::size_t> highlight, char32_t character, Instant now)
{
    return type(
        choices.size(), [&choices](std::size_t i) { return std::string_view(choices[i]); }, highlight, character, now);
}

// The typed buffer is cleared after a pause longer than `pause` since the last key, and each
// letter is folded and appended as UTF-8. A repeated single letter searches just that letter
// starting after the highlight, which cycles. Other input searches the whole buffer starting at
// the highlight itself. With Apple, Apricot, Banana and Apple highlighted, "a" gives Apricot, "aa"
// wraps to Apple, and "ap" stays on Apple.
std::optional<std::size_t> TypeAhead::type(std::size_t count, FunctionRef<std::string_view(std::size_t)> text_at,
                                           std::optional<std::size_t> highlight, char32_t character, Instant now)
{
    if (!last_ || now - *last_ > pause) {
        typed_.clear();
    }
    last_ = now;
    std::string letter;
    text_utf8::append(letter, character < 0x80 ? static_cast<char32_t>(fold(static_cast<char>(character))) : character);
    typed_ += letter;
    if (count == 0) {
        return std::nullopt;
    }
    // One letter, or the same letter again and again: the next choice starting with it, after the highlighted one.
    bool repeated = true;
    // Steps by the letter's byte length, so a multi-byte letter compares whole.
    for (std::size_t i = 0; i < typed_.size(); i += letter.size()) {
        repeated = repeated && typed_.compare(i, letter.size(), letter) == 0;
    }
    const std::string_view wanted = repeated ? std::string_view(letter) : std::string_view(typed_);
    const std::size_t start = highlight ? (*highlight + (repeated ? 1 : 0)) % count : 0;
    for (std::size_t step = 0; step < count; ++step) {
        const std::size_t i = (start + step) % count;
        if (starts_with_folded(text_at(i), wanted)) {
            return i;
        }
    }
    return std::nullopt;
}

// While closed, only Down without Ctrl or Alt+Up is taken, and only if the list really opened. Tab
// closes but returns false so focus still moves. Enter or Space with no highlight just closes.
// Characters with Ctrl, Alt or Super pass through. Any other character is consumed even when
// type-ahead finds nothing.
bool Dropdown::handle_key(const KeyDown& key, Instant now)
{
    const Modifiers m = key.modifiers;
    if (!open_) {
        if ((key.key == Key::Down && !m.control) || (key.key == Key::Up && m.alt)) {
            open();
            return open_;
        }
        return false;
    }
    switch (key.key) {
    case Key::Escape:
    case Key::Tab: close(); return key.key == Key::Escape;
    case Key::Up:
        if (m.alt) {
            close();
        } else {
            move_highlight(-1);
        }
        return true;
    case Key::Down: move_highlight(1); return true;
    case Key::PageUp: move_highlight(-static_cast<std::ptrdiff_t>(visible_rows)); return true;
    case Key::PageDown: move_highlight(static_cast<std::ptrdiff_t>(visible_rows)); return true;
    case Key::Home: move_highlight(-static_cast<std::ptrdiff_t>(choices_.size())); return true;
    case Key::End: move_highlight(static_cast<std::ptrdiff_t>(choices_.size())); return true;
    case Key::Enter:
    case Key::Space:
        if (highlight_) {
            choose(*highlight_);
        } else {
            close();
        }
        return true;
    case Key::Character: {
        if (m.control || m.alt || m.super || key.character == 0) {
            return false;
        }
        if (const auto found = type_ahead_.type(choices_, highlight_, key.character, now)) {
            highlight_ = found;
            reveal_highlight();
        }
        return true;
    }
    default: return false;
    }
}

// While the list is open, pointer events are consumed so the page below does not react. Moves
// light the row under the pointer. The wheel scrolls one row per event by its sign.
void Dropdown::handle_event(const Event& event, DispatchContext& ctx)
{
    const std::optional<Point> pointer = ctx.pointer(event);
    if (event.get<PointerMove>() != nullptr || event.get<PointerLeave>() != nullptr) {
        const bool inside = pointer && rect_.contains(*pointer);
        if (inside != hovered_) {
            hovered_ = inside;
            ctx.changed = true;
        }
        if (open_ && pointer) {
            for (std::size_t i = first_row_; i < choices_.size() && i < first_row_ + visible_rows; ++i) {
                if (row_rect(i).contains(*pointer) && highlight_ != i) {
                    highlight_ = i;
                    ctx.changed = true;
                }
            }
            ctx.handled = true;
        }
        return;
    }
    if (const auto* wheel = event.get<PointerWheel>(); wheel != nullptr && open_) {
        if (pointer && list_.contains(*pointer) && choices_.size() > visible_rows) {
            const std::size_t max_first = choices_.size() - visible_rows;
            if (wheel->delta_y > 0.0) {
                first_row_ = std::min(first_row_ + 1, max_first);
            } else if (wheel->delta_y < 0.0 && first_row_ > 0) {
                --first_row_;
            }
            ctx.changed = true;
        }
        ctx.handled = true;  // the page below does not scroll under an open list
        return;
    }
    if (const auto* button = event.get<PointerButton>()) {
        if (!pointer) {
            return;
        }
        if (open_) {
            ctx.handled = true;
            ctx.changed = true;
            // Only the release can pick a row; a press inside the list but off the field does
            // nothing.
            if (button->pressed) {
                // A click outside closes the list and goes no further, as one on the field does.
                if (!list_.contains(*pointer) || rect_.contains(*pointer)) {
                    close();
                }
                return;
            }
            // The release of the click that opened the list is swallowed, so it does not pick a
            // row that appeared under the pointer.
            if (press_opened_) {
                press_opened_ = false;
                return;
            }
            for (std::size_t i = first_row_; i < choices_.size() && i < first_row_ + visible_rows; ++i) {
                if (row_rect(i).contains(*pointer)) {
                    choose(i);
                    break;
                }
            }
            return;
        }
        if (button->pressed && button->button == MouseButton::Left && rect_.contains(*pointer) && !ctx.handled &&
            is_enabled()) {
            // A left press on the field that no one handled requests this node, marks the event
            // handled and opens the list.
            ctx.request = ctx.node;
            ctx.handled = true;
            ctx.changed = true;
            open();
            press_opened_ = open_;
        }
        return;
    }
    if (const auto* key = event.get<KeyDown>(); key != nullptr && focused_ && is_enabled()) {
        if (handle_key(*key, ctx.now)) {
            ctx.handled = true;
            ctx.changed = true;
        }
    }
}

// Answers the id, or "dropdown" without one; the accessible label lives only in accessibility().
std::optional<std::string_view> Dropdown::label() const
{
    if (!id_.empty()) {
        return std::string_view(id_);
    }
    return std::string_view("dropdown");
}

// Losing focus closes an open list.
void Dropdown::set_focus(bool focused)
{
    focused_ = focused;
    if (!focused && open_) {
        close();
    }
}

// While open, the list's rect is reported; it is nullopt when closed.
std::optional<Rect> Dropdown::ime_cursor_rect() const
{
    if (!open_) {
        return std::nullopt;
    }
    return stored_rect_;
}

// The name is label_, else a non-empty placeholder. The value is left out when empty, and the
// highlight is reported only while open. Expand or Collapse is offered to match the current state.
std::optional<AccessNode> Dropdown::accessibility() const
{
    AccessNode node(access_role::combo_box);
    if (label_) {
        node = std::move(node).with_label(*label_);
    } else if (!placeholder_.empty()) {
        node = std::move(node).with_label(placeholder_);
    }
    if (!id_.empty()) {
        node = std::move(node).with_id(id_);
    }
    if (!value_.value().empty()) {
        node = std::move(node).with_value(value_.value());
    }
    node = std::move(node).with_bounds(rect_);
    node.choices = choices_;
    if (open_) {
        node.highlighted = highlight_;
    }
    node.expanded = open_;
    node.focused = focused_;
    node.disabled = !is_enabled();
    return std::move(node)
        .with_action(Action::Kind::Activate)
        .with_action(open_ ? Action::Kind::Collapse : Action::Kind::Expand)
        .with_action(Action::Kind::SetValue)
        .with_action(Action::Kind::Focus);
}

// A disabled dropdown refuses every action. SetValue accepts only an exact choice and goes through
// choose, so the bound action and on_change fire as for a user pick. Expand fails when open()
// could not open.
bool Dropdown::perform_action(const Action& action, ActionCtx /*ctx*/)
{
    if (!is_enabled()) {
        return false;
    }
    switch (action.kind) {
    case Action::Kind::Activate:
        if (open_) {
            close();
        } else {
            open();
        }
        return true;
    case Action::Kind::Expand: open(); return open_;
    case Action::Kind::Collapse:
    case Action::Kind::Dismiss: close(); return true;
    case Action::Kind::SetValue: {
        const auto it = std::find(choices_.begin(), choices_.end(), action.text);
        if (it == choices_.end()) {
            return false;
        }
        return choose(static_cast<std::size_t>(it - choices_.begin()));
    }
    default: return false;
    }
}

// Control invocations, bindings and availability go through the shared bound-action helpers on
// action_, the binding set by on_action.
std::optional<ControlInvocation> Dropdown::take_control_invocation() { return take_bound_invocation(action_); }

std::vector<ControlActionBinding> Dropdown::control_action_bindings() const { return bound_action_bindings(action_); }

void Dropdown::refresh_control_action_availability(const ActionAvailability& availability)
{
    (void)refresh_bound_availability(action_, availability);
}

}  // namespace vorn_ui::widget::dropdown
