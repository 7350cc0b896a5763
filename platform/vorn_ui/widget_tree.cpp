// Child access, broadcasts, the first-answer query, and the tree collectors and finders.

#include "vorn_ui/walks.hpp"
#include "vorn_ui/widget.hpp"

namespace vorn_ui {

// The base widget has no children, so every walk below ends at a leaf: broadcasts do nothing,
// collectors return an empty list, and finders return false or nullopt.
std::vector<const Widget*> Widget::children() const { return {}; }
std::vector<Widget*> Widget::children_mut() { return {}; }

void Widget::for_each_child(FunctionRef<void(const Widget&)> visit) const
{
    // The loop runs over this local copy of the list rather than over the widget's own storage.
    const std::vector<const Widget*> list = children();
    for (const Widget* child : list) {
        visit(*child);
    }
}

// ---- Broadcasts: the argument reaches every child unchanged; the widget itself does nothing ------------------------

void Widget::visit_descendants(WordPair arg) const
{
    // The recursion goes through the virtual call on each child, so an override that does not call
    // this base version cuts its subtree off from the broadcast.
    walks::each(*this, [arg](const Widget& child) { child.visit_descendants(arg); });
}

void Widget::visit_descendants_mut(WordPair arg)
{
    walks::each_mut(*this, [arg](Widget& child) { child.visit_descendants_mut(arg); });
}

void Widget::set_interaction_flag(std::uint8_t flag)
{
    walks::each_mut(*this, [flag](Widget& child) { child.set_interaction_flag(flag); });
}

void Widget::set_interaction_environment(InteractionEnv env)
{
    walks::each_mut(*this, [env](Widget& child) { child.set_interaction_environment(env); });
}

void Widget::notify_descendants(WordPair arg)
{
    walks::each_mut(*this, [arg](Widget& child) { child.notify_descendants(arg); });
}

void Widget::propagate_code(std::uint32_t code)
{
    walks::each_mut(*this, [code](Widget& child) { child.propagate_code(code); });
}

// This is a depth-first walk in which the first answer from any descendant ends the walk and later
// siblings are never asked. The record is shared by reference, so a child can mark it finished
// while returning nothing. From then on every level returns nullopt without asking further
// children.
std::optional<QueryAnswer> Widget::query_descendants(QueryRecord& query)
{
    const std::vector<Widget*> list = children_mut();
    for (Widget* child : list) {
        if (query.finished()) {  // re-read before each child: an earlier child may have finished it
            return std::nullopt;
        }
        // A child's answer may come from anywhere in its subtree, because the child runs this same
        // walk.
        std::optional<QueryAnswer> answer = child->query_descendants(query);
        if (answer) {
            return answer;
        }
    }
    return std::nullopt;
}

// ---- Collectors: every child's list, joined in child order --------------------------------------------------------

std::vector<TextPairEntry> Widget::collect_text_entries(std::uintptr_t context) const
{
    // Lists are joined in child order, and context reaches every level unchanged. A child with an
    // empty list adds nothing but does not stop the walk.
    return walks::join(*this, [context](const Widget& child) { return child.collect_text_entries(context); });
}

std::vector<std::string> Widget::take_texts()
{
    // This and the take_ walks below use the same joining, over the mutable child list.
    return walks::join_mut(*this, [](Widget& child) { return child.take_texts(); });
}

std::vector<ViewEntry> Widget::take_view_entries()
{
    return walks::join_mut(*this, [](Widget& child) { return child.take_view_entries(); });
}

std::vector<ViewEntry> Widget::take_view_entries_2()
{
    return walks::join_mut(*this, [](Widget& child) { return child.take_view_entries_2(); });
}

std::vector<ViewEntry> Widget::take_view_entries_3()
{
    return walks::join_mut(*this, [](Widget& child) { return child.take_view_entries_3(); });
}

// ---- Searches and first answers -----------------------------------------------------------------------------------

bool Widget::subtree_flag() const
{
    // The walk stops at the first child whose subtree reports true. For example, with A2 and B
    // both true, B is never asked.
    return walks::first_true(*this, [](const Widget& child) { return child.subtree_flag(); });
}

bool Widget::offer_request(std::uint32_t request, std::uintptr_t first, std::uintptr_t second)
{
    // The lambda captures by reference, so the three arguments reach every level unchanged.
    return walks::first_true_mut(*this, [&](Widget& child) { return child.offer_request(request, first, second); });
}

bool Widget::offer_code(std::uint8_t code)
{
    return walks::first_true_mut(*this, [code](Widget& child) { return child.offer_code(code); });
}

std::optional<TextPair> Widget::take_text_pair()
{
    // Returns the first engaged optional in depth-first order and asks no later children.
    return walks::first_mut(*this, [](Widget& child) { return child.take_text_pair(); });
}

bool Widget::reveal_descendant(const Widget* target)
{
    // Only children are compared, so the widget itself never matches. A direct child matches
    // without being asked. For target A2 from R, R asks A, and A matches A2 after asking A1, so A2
    // itself is never asked.
    return walks::first_true_mut(
        *this, [target](Widget& child) { return &child == target || child.reveal_descendant(target); });
}

}  // namespace vorn_ui
