/*
 * Builds, lays out, draws and routes events for a card. An optional title (a bold, size-16 level-2
 * heading) and an optional companion share a header row above an optional body, all inside a
 * padded column. build_layout creates the nodes and keeps their ids. apply_layout must run after
 * the tree is computed, because it uses those ids to place each child. Drawing paints the surface
 * first and then the children in title, companion, body order. Events reach only the companion and
 * the body.
 */
#include "vorn_ui/widgets/card.hpp"

#include "vorn_ui/paint.hpp"

namespace vorn_ui::widget::card {

namespace {

// Style units: the gap between the header row and the body and between title and companion is
// scaled in build_layout, so section_gap 12 at scale 2 gives 24.
constexpr float title_size = 16.0f;
constexpr float section_gap = 12.0f;

}  // namespace

Card surface(std::string_view title, std::unique_ptr<Widget> companion, std::unique_ptr<Widget> body)
{
    return Card(std::move(body)).with_title(std::string(title)).with_companion(std::move(companion));
}

// Only an existing title can be announced, so with_title must come first; called before it, or
// after an empty title, this changes nothing.
Card Card::with_announced_title(std::uint8_t live) &&
{
    if (title_) {
        title_ = std::move(*title_).announced(live);
    }
    return std::move(*this);
}

Card Card::with_title(std::string title) &&
{
    // An empty title clears any earlier one, so the card then gets a header row only if it has a
    // companion.
    if (title.empty()) {
        title_.reset();
    } else {
        title_ = Text(std::move(title)).with_size(title_size).bold().as_heading(2);
    }
    return std::move(*this);
}

Card Card::with_companion(std::unique_ptr<Widget> companion) &&
{
    companion_ = std::move(companion);
    return std::move(*this);
}

Card Card::with_body(std::unique_ptr<Widget> body) &&
{
    body_ = std::move(body);
    return std::move(*this);
}

Card Card::with_padding(float padding) &&
{
    padding_ = padding;
    return std::move(*this);
}

// Absent parts are skipped, so the list holds zero to three widgets in title, companion, body
// order; draw paints in this order.
std::vector<const Widget*> Card::children() const
{
    std::vector<const Widget*> list;
    if (title_) {
        list.push_back(&*title_);
    }
    if (companion_) {
        list.push_back(companion_.get());
    }
    if (body_) {
        list.push_back(body_.get());
    }
    return list;
}

std::vector<Widget*> Card::children_mut()
{
    std::vector<Widget*> list;
    if (title_) {
        list.push_back(&*title_);
    }
    if (companion_) {
        list.push_back(companion_.get());
    }
    if (body_) {
        list.push_back(body_.get());
    }
    return list;
}

// The card keeps no document state of its own; it only forwards sync to each present child.
void Card::sync(page_doc::Document& doc, SyncContext& ctx)
{
    for (Widget* child : children_mut()) {
        child->sync(doc, ctx);
    }
}

NodeId Card::build_layout(flex_layout::Tree& tree, const StyleContext& style, NodeWidgetMap& widgets)
{
    std::vector<NodeId> rows;
    // Every id is cleared first so apply_layout and handle_event see only nodes of this tree; a
    // part that got no node keeps an invalid id and is skipped there.
    header_node_ = {};
    title_node_ = {};
    companion_node_ = {};
    body_node_ = {};
    if (title_ || companion_) {
        std::vector<NodeId> header_children;
        if (title_) {
            title_node_ = title_->build_layout(tree, style, widgets);
            // The title grows into the row's free space, which pushes the companion to the end of
            // the line.
            flex_layout::Style title_style = tree.style(title_node_);
            title_style.flex_grow = 1.0f;
            tree.set_style(title_node_, title_style);
            header_children.push_back(title_node_);
        }
        if (companion_) {
            companion_node_ = companion_->build_layout(tree, style, widgets);
            header_children.push_back(companion_node_);
        }
        flex_layout::Style header;
        header.direction = flex_layout::FlexDirection::Row;
        header.align_items = flex_layout::Align::Center;
        header.gap = style.scaled(section_gap);
        header_node_ = tree.new_with_children(header, header_children);
        rows.push_back(header_node_);
    }
    if (body_) {
        body_node_ = body_->build_layout(tree, style, widgets);
        rows.push_back(body_node_);
    }
    flex_layout::Style card;
    card.direction = flex_layout::FlexDirection::Column;
    card.align_items = flex_layout::Align::Stretch;
    card.padding = flex_layout::Edges::all(style.scaled(padding_));
    card.gap = style.scaled(section_gap);
    node_ = tree.new_with_children(card, rows);
    // Only the outer column maps to this widget; the header row is a bare layout node.
    widgets.insert(node_, *this);
    return node_;
}

// Child layouts are relative to their parent node: title and companion sit in the header row, so
// their origin is the card's corner plus the header's offset, while the body is a direct child of
// the card.
void Card::apply_layout(const flex_layout::Tree& tree, NodeId node, double parent_x, double parent_y)
{
    rect_ = rect_from_layout(tree, node, parent_x, parent_y);
    if (header_node_.valid()) {
        const flex_layout::Layout& header = tree.layout(header_node_);
        const double hx = rect_.x0 + header.x;
        const double hy = rect_.y0 + header.y;
        if (title_ && title_node_.valid()) {
            title_->apply_layout(tree, title_node_, hx, hy);
        }
        if (companion_ && companion_node_.valid()) {
            companion_->apply_layout(tree, companion_node_, hx, hy);
        }
    }
    if (body_ && body_node_.valid()) {
        body_->apply_layout(tree, body_node_, rect_.x0, rect_.y0);
    }
}

void Card::draw(DrawContext& ctx) const
{
    if (ctx.cairo() != nullptr) {
        paint::card_surface(ctx.cairo(), ctx.theme(), rect_);
    }
    for (const Widget* child : children()) {
        child->draw_with_presence(ctx);
    }
}

// ctx.node is switched to each child's node for its call and restored afterwards so the caller
// sees its own node; the body gets the event even when the companion handled it, and the title
// gets none.
void Card::handle_event(const Event& event, DispatchContext& ctx)
{
    const NodeId own = ctx.node;
    if (companion_ && companion_node_.valid()) {
        ctx.node = companion_node_;
        companion_->handle_event(event, ctx);
    }
    if (body_ && body_node_.valid()) {
        ctx.node = body_node_;
        body_->handle_event(event, ctx);
    }
    ctx.node = own;
}

}  // namespace vorn_ui::widget::card
