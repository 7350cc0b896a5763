/*
 * A Widget subclass for tests that writes each overridden call as "<name>.<op>" into a CallLog. A
 * parent shares that log with every child it creates through add. Each call then returns the
 * answer set in one of the public fields, or, when that field is empty, forwards to the Widget
 * base implementation. Several answers are used up on first use (texts, text_pair, descriptor,
 * invocations, structure_dirty, report), so a second walk sees a different answer. calls_of
 * reduces a finished log to the probe names of one operation, in call order.
 */
#pragma once
// A configurable test widget for the Widget defaults: every operation it overrides writes "<name>.<op>" (with the
// arguments it received where they matter) to a shared call log, then answers what the test configured or, when
// nothing is configured, runs the default (Widget::<op>). A tree of probes shows each walk's order, stop rule and
// pass-through.

#include "vorn_actions/context.hpp"
#include "vorn_actions/resource.hpp"
#include "vorn_ui/widget.hpp"

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vorn_ui::testing {

using CallLog = std::vector<std::string>;

// Logging is optional: with a null log every note is dropped, but the configured answers still
// apply. value_text, accessibility, handled_action_ids and adjust_layout_style return their fields
// without logging.
class ProbeWidget : public Widget {
public:
    VORN_WIDGET_IDENTITY("vorn_ui::testing::ProbeWidget", "ProbeWidget")

    explicit ProbeWidget(std::string probe_name, CallLog* call_log = nullptr)
        : name(std::move(probe_name)), log(call_log)
    {}

    // Adds a child probe sharing this probe's log; answers it for configuration.
    ProbeWidget& add(std::string child_name)
    {
        // The child gets the parent's log pointer, so a whole tree writes into one vector in call
        // order; a probe built without a log makes children that log nothing.
        kids.push_back(std::make_unique<ProbeWidget>(std::move(child_name), log));
        // The cast holds because the element was just created as a ProbeWidget. The reference
        // stays valid across later push_backs, since only the unique_ptr moves and not the child.
        return static_cast<ProbeWidget&>(*kids.back());
    }

    // Prefix of every log entry; calls_of splits entries at the first '.', so a name containing
    // '.' is split wrongly.
    std::string name;
    // Not owned; when non-null it must outlive this probe and every child made by add.
    CallLog* log;
    // Owned children, in the order add created them; children() and children_mut() walk them in
    // that order.
    std::vector<std::unique_ptr<Widget>> kids;
    // Written only by apply_layout and returned by get_rect; stays all zero until a layout has
    // run.
    Rect rect{};

    // Configured answers; empty means "run the default".
    std::optional<bool> animation, redraw, layout_dirty, measure_needed, signal, commit, flag;
    // After the first answer the optional stays engaged and holds false, so later calls never
    // reach the base default.
    std::optional<bool> structure_dirty;  // take-and-clear: answered once, then false
    std::optional<Instant> deadline;
    std::optional<RegionWords> region;
    std::optional<std::vector<std::string>> texts;
    std::optional<TextPair> text_pair;
    std::optional<QueryAnswer> query_answer;
    bool finish_query = false;
    // Handed out front first, one per take_control_invocation call; once the queue is empty the
    // default runs.
    std::deque<ControlInvocation> invocations;
    std::optional<vorn_actions::ActionContext> descriptor;
    std::optional<AccessNode> node;
    std::vector<std::string_view> kinds;
    // Receives only the class and kind; payload and document go to the base implementation only
    // when no handler is set.
    std::function<ResourceOperationAnswer(OperationClass, std::string_view kind)> handler;
    std::optional<ResourceOperationStart> route_answer;
    // A poll for any other id leaves the report in place and runs the default.
    std::optional<OperationCompletion> report;  // answered to a poll with the report's id, once
    std::optional<std::string_view> value;
    std::function<bool(const Action&)> on_action;
    std::function<void(OverlayRecord&)> overlay_hook;
    std::optional<bool> adjust_answer;

    // ---- the seven required operations ----
    void sync(page_doc::Document& /*doc*/, SyncContext& /*ctx*/) override { note("sync"); }
    // Children are built first (post-order), so their nodes exist before this probe's node is
    // created over them; building is not logged.
    NodeId build_layout(flex_layout::Tree& tree, const StyleContext& style, NodeWidgetMap& widgets) override
    {
        std::vector<NodeId> child_nodes;
        for (Widget* child : children_mut()) {
            child_nodes.push_back(child->build_layout(tree, style, widgets));
        }
        // A childless probe becomes a measured leaf, others a container: a probe with two kids
        // yields two leaves, then one node holding both, all with the default style.
        const NodeId own = child_nodes.empty() ? tree.new_measured_leaf({}) : tree.new_with_children({}, child_nodes);
        // Registering the node lets the measure function and later lookups map the node back to
        // this probe.
        widgets.insert(own, *this);
        return own;
    }
    // rect_from_layout places the node's box relative to parent_x/parent_y; the result is what
    // get_rect answers.
    void apply_layout(const flex_layout::Tree& tree, NodeId node_id, double parent_x, double parent_y) override
    {
        rect = rect_from_layout(tree, node_id, parent_x, parent_y);
    }
    void draw(DrawContext& /*ctx*/) const override { note("draw"); }
    void handle_event(const Event& /*event*/, DispatchContext& /*ctx*/) override { note("event"); }
    [[nodiscard]] Rect get_rect() const override { return rect; }

    // ---- children ----
    [[nodiscard]] std::vector<const Widget*> children() const override { return child_list(kids); }
    [[nodiscard]] std::vector<Widget*> children_mut() override { return child_list_mut(kids); }

    // ---- broadcasts ----
    void visit_descendants(WordPair arg) const override
    {
        // Both words are logged so a test can check that the argument reached every probe
        // unchanged; the base call then runs its own walk.
        note("visit:" + std::to_string(arg.first) + "/" + std::to_string(arg.second));
        Widget::visit_descendants(arg);
    }
    void visit_descendants_mut(WordPair arg) override
    {
        note("visit_mut:" + std::to_string(arg.first) + "/" + std::to_string(arg.second));
        Widget::visit_descendants_mut(arg);
    }
    void set_interaction_flag(std::uint8_t f) override
    {
        note("flag:" + std::to_string(f));
        Widget::set_interaction_flag(f);
    }
    void set_interaction_environment(InteractionEnv env) override
    {
        // Only flags and the fourth byte of the environment are logged; the base call still
        // receives the whole env.
        note("env:" + std::to_string(env.flags) + "/" + std::to_string(env.bytes[3]));
        Widget::set_interaction_environment(env);
    }
    void notify_descendants(WordPair arg) override
    {
        note("notify:" + std::to_string(arg.first) + "/" + std::to_string(arg.second));
        Widget::notify_descendants(arg);
    }
    void propagate_code(std::uint32_t code) override
    {
        note("code:" + std::to_string(code));
        Widget::propagate_code(code);
    }
    std::optional<QueryAnswer> query_descendants(QueryRecord& query) override
    {
        note("query");
        // The record is marked before either answer, so the base walk and the caller see value and
        // flags set to 1 even when query_answer is configured.
        if (finish_query) {
            query.value = 1;
            query.flags = 1;
        }
        // A configured answer skips the base call, so this probe does not pass the query on to its
        // children.
        if (query_answer) {
            return query_answer;
        }
        return Widget::query_descendants(query);
    }

    // ---- collectors and finders ----
    [[nodiscard]] std::vector<TextPairEntry> collect_text_entries(std::uintptr_t context) const override
    {
        note("entries:" + std::to_string(context));
        // Each text becomes a pair of itself twice. texts is only read here, unlike take_texts and
        // take_view_entries_2, so repeated collections give the same entries.
        if (texts) {
            std::vector<TextPairEntry> own;
            for (const auto& t : *texts) {
                own.push_back(TextPairEntry{.pair = {t, t}, .source = {}, .detail = {}});
            }
            return own;
        }
        return Widget::collect_text_entries(context);
    }
    [[nodiscard]] std::vector<std::string> take_texts() override
    {
        note("texts");
        if (texts) {
            // exchange empties the vector but leaves the optional engaged, so a second call
            // returns an empty list rather than the default.
            return std::exchange(*texts, {});
        }
        return Widget::take_texts();
    }
    [[nodiscard]] std::vector<ViewEntry> take_view_entries_2() override
    {
        note("views2");
        if (texts) {
            std::vector<ViewEntry> own;
            // Shares texts with take_texts: whichever of the two runs first empties the list. Each
            // text becomes a ViewEntry id, with every other field left empty.
            for (auto& t : std::exchange(*texts, {})) {
                own.push_back(ViewEntry{.detail = {},
                                        .id = std::move(t),
                                        .title = {},
                                        .subtitle = {},
                                        .icon = {},
                                        .store = {},
                                        .records = {}});
            }
            return own;
        }
        return Widget::take_view_entries_2();
    }
    [[nodiscard]] bool subtree_flag() const override
    {
        note("subtree_flag");
        // The same configured flag answers offer_request and offer_code as well, so one setting
        // controls all three.
        return flag ? *flag : Widget::subtree_flag();
    }
    bool offer_request(std::uint32_t request, std::uintptr_t first, std::uintptr_t second) override
    {
        // All three arguments are logged, so a test can tell which request reached which probe.
        note("offer_request:" + std::to_string(request) + "/" + std::to_string(first) + "/" + std::to_string(second));
        return flag ? *flag : Widget::offer_request(request, first, second);
    }
    bool offer_code(std::uint8_t code) override
    {
        note("offer_code:" + std::to_string(code));
        return flag ? *flag : Widget::offer_code(code);
    }
    [[nodiscard]] std::optional<TextPair> take_text_pair() override
    {
        note("text_pair");
        if (text_pair) {
            // Cleared on use, so only the first call returns the configured pair.
            return std::exchange(text_pair, std::nullopt);
        }
        return Widget::take_text_pair();
    }
    bool reveal_descendant(const Widget* target) override
    {
        note("reveal");
        return Widget::reveal_descendant(target);
    }

    // ---- frame queries ----
    [[nodiscard]] bool needs_animation_frame() const override
    {
        note("animation");
        return animation ? *animation : Widget::needs_animation_frame();
    }
    [[nodiscard]] std::optional<Instant> next_wake_deadline() const override
    {
        note("deadline");
        // Both branches are optionals, so an engaged deadline is answered as is.
        return deadline ? deadline : Widget::next_wake_deadline();
    }
    [[nodiscard]] std::optional<RegionWords> first_descendant_region() const override
    {
        note("region");
        return region ? region : Widget::first_descendant_region();
    }
    bool take_structure_dirty() override
    {
        note("structure");
        if (structure_dirty) {
            return std::exchange(*structure_dirty, false);
        }
        return Widget::take_structure_dirty();
    }
    [[nodiscard]] bool any_descendant_signal() const override
    {
        note("signal");
        return signal ? *signal : Widget::any_descendant_signal();
    }
    [[nodiscard]] bool needs_redraw() const override
    {
        note("redraw");
        return redraw ? *redraw : Widget::needs_redraw();
    }
    [[nodiscard]] bool is_layout_dirty() const override
    {
        note("layout_dirty");
        return layout_dirty ? *layout_dirty : Widget::is_layout_dirty();
    }
    [[nodiscard]] bool layout_needs_measure() const override
    {
        note("needs_measure");
        return measure_needed ? *measure_needed : Widget::layout_needs_measure();
    }
    void mark_drawn() override
    {
        note("mark_drawn");
        Widget::mark_drawn();
    }
    void release_scene_cache() override
    {
        note("release");
        Widget::release_scene_cache();
    }
    void draw_overlay(DrawContext& ctx, OverlayRecord& overlay) override
    {
        // The layer is logged so tests can check overlay order.
        note("overlay:" + std::to_string(overlay.layer));
        // The hook replaces the base call entirely and never sees ctx.
        if (overlay_hook) {
            overlay_hook(overlay);
            return;
        }
        Widget::draw_overlay(ctx, overlay);
    }
    bool adjust_layout_style(flex_layout::Style& style, const StyleContext& ctx) const override
    {
        return adjust_answer ? *adjust_answer : Widget::adjust_layout_style(style, ctx);
    }

    // ---- input ----
    [[nodiscard]] std::optional<std::string_view> value_text() const override { return value; }
    bool perform_action(const Action& action, ActionCtx ctx) override
    {
        // The action kind is logged as its integer value, together with ctx.first.
        note("action:" + std::to_string(static_cast<int>(action.kind)) + "/" + std::to_string(ctx.first));
        // on_action sees only the action; its result is the answer, and the base call is skipped.
        return on_action ? on_action(action) : Widget::perform_action(action, ctx);
    }
    // No default: an empty node field answers nullopt, and nothing is logged.
    [[nodiscard]] std::optional<AccessNode> accessibility() const override { return node; }

    // ---- commit and bindings ----
    [[nodiscard]] bool needs_commit() const override
    {
        note("commit?");
        return commit ? *commit : Widget::needs_commit();
    }
    std::optional<vorn_actions::ActionContext> pane_descriptor() override
    {
        note("descriptor");
        if (descriptor) {
            // Used up on the first call; later calls run the default.
            return std::exchange(descriptor, std::nullopt);
        }
        return Widget::pane_descriptor();
    }
    std::optional<ControlInvocation> take_control_invocation() override
    {
        note("invocation");
        if (!invocations.empty()) {
            // Moved out before pop_front, which would otherwise destroy it.
            ControlInvocation front = std::move(invocations.front());
            invocations.pop_front();
            return front;
        }
        return Widget::take_control_invocation();
    }
    void refresh_control_action_availability(const ActionAvailability& availability) override
    {
        note("refresh");
        Widget::refresh_control_action_availability(availability);
    }
    void on_commit() override
    {
        note("on_commit");
        Widget::on_commit();
    }

    // ---- resource operations ----
    [[nodiscard]] std::vector<std::string_view> handled_action_ids() const override { return kinds; }
    ResourceOperationAnswer handle_resource_operation(OperationClass op_class, std::string_view kind,
                                                      std::string_view payload, page_doc::Document& doc) override
    {
        note("handle");
        return handler ? handler(op_class, kind) : Widget::handle_resource_operation(op_class, kind, payload, doc);
    }
    ResourceOperationStart route_resource_operation(OperationId id, OperationClass op_class, std::string_view kind,
                                                    std::string_view payload, page_doc::Document& doc) override
    {
        note("route");
        if (route_answer) {
            // Not consumed: every route answers the same start, and the base routing never runs
            // for this probe.
            return *route_answer;
        }
        return Widget::route_resource_operation(id, op_class, kind, payload, doc);
    }
    ResourceOperationStart start_resource_operation_with_document(OperationId id, OperationClass op_class,
                                                                  std::string_view kind, std::string_view payload,
                                                                  page_doc::Document& doc) override
    {
        note("start");
        // Always defers to the base implementation; the override only adds the log entry.
        return Widget::start_resource_operation_with_document(id, op_class, kind, payload, doc);
    }
    std::optional<OperationCompletion> poll_resource_operation(OperationId id, bool cancel, WordPair extra) override
    {
        // A cancelling poll logs as "poll:cancel", which calls_of(log, "poll") does not match.
        note(std::string("poll") + (cancel ? ":cancel" : ""));
        // Matched by id, then cleared, so the report is delivered at most once.
        if (report && report->id == id) {
            return std::exchange(report, std::nullopt);
        }
        return Widget::poll_resource_operation(id, cancel, extra);
    }

private:
    // Declared const so the const overrides can log; the vector behind the pointer is still
    // writable.
    void note(const std::string& what) const
    {
        if (log != nullptr) {
            log->push_back(name + "." + what);
        }
    }
};

// The calls of the log whose operation is `op` ("A.handle" for op "handle"), in order, as probe names.
inline std::vector<std::string> calls_of(const CallLog& log, std::string_view op)
{
    std::vector<std::string> names;
    for (const std::string& entry : log) {
        // Splits at the first '.', so the probe name ends there; entries without a dot are
        // skipped.
        const std::size_t dot = entry.find('.');
        // The op must match the whole rest of the entry: for {"A.handle", "B.route", "C.handle"}
        // and op "handle" the answer is {"A", "C"}, while "visit:1/2" entries need the full text.
        if (dot != std::string::npos && std::string_view(entry).substr(dot + 1) == op) {
            names.push_back(entry.substr(0, dot));
        }
    }
    return names;
}

}  // namespace vorn_ui::testing
