/*
 * Resolves a control invocation to a resource and builds its action. It then either applies the
 * action to the document or starts it as a resource operation on the root. Lookup asks the root's
 * resolve_resource first, then walks the widget tree. find_in_tree searches one widget's published
 * resources and then calls find_published_below on its children, so the two functions recurse
 * depth first together.
 */
#include "vorn_ui/actions/invocation_route.hpp"

#include "page_doc/page_doc.hpp"
#include "vorn_actions/executor.hpp"
#include "vorn_ui/widget.hpp"
#include "vorn_try/vorn_try.hpp"

namespace vorn_ui {
namespace {

// Pre-order: the resource itself, then each child subtree in order, then the on-demand children.
const vorn_actions::Resource* find_in(const vorn_actions::Resource& resource, std::string_view id)
{
    if (resource.id == id) {
        return &resource;
    }
    for (const vorn_actions::Resource& child : resource.children) {
        if (const vorn_actions::Resource* found = find_in(child, id)) {
            return found;
        }
    }
    // Children made on demand are found by their own id, without making the others.
    return resource.made_children ? resource.made_children->find(id) : nullptr;
}

// Returns a copy of the first match; the widget's resources(doc) are built anew on each call.
std::optional<vorn_actions::Resource> find_in_tree(const Widget& widget, const page_doc::Document& doc,
                                                   std::string_view id)
{
    for (const vorn_actions::Resource& resource : widget.resources(doc)) {
        if (const vorn_actions::Resource* found = find_in(resource, id)) {
            return *found;
        }
    }
    return find_published_below(widget, doc, id);
}

vorn_actions::ActionError unknown(std::string message)
{
    return vorn_actions::ActionError(vorn_actions::ActionError::Kind::UnknownAction, std::move(message));
}

}  // namespace

std::optional<vorn_actions::Resource> find_published_below(const Widget& widget, const page_doc::Document& doc,
                                                           std::string_view resource_id)
{
    for (const Widget* child : widget.children()) {
        if (auto found = find_in_tree(*child, doc, resource_id)) {
            return found;
        }
    }
    return std::nullopt;
}

std::optional<vorn_actions::Resource> find_published_resource(const Widget& root, const page_doc::Document& doc,
                                                              std::string_view resource_id)
{
    if (auto resolved = root.resolve_resource(doc, resource_id)) {
        return resolved;
    }
    return find_in_tree(root, doc, resource_id);
}

std::expected<InvocationRoute, vorn_actions::ActionError> run_control_invocation(
    Widget& root, page_doc::Document& doc, const vorn_actions::ActionDecoderRegistry& registry,
    const vorn_actions::ControlInvocation& invocation, OperationId id)
{
    const std::optional<vorn_actions::Resource> resource = find_published_resource(root, doc, invocation.resource_id);
    if (!resource) {
        // A missing resource is reported with its id; a missing action is reported with the
        // encoded address.
        return std::unexpected(unknown("no resource " + invocation.resource_id));
    }
    const vorn_actions::ActionSpec* spec = resource->find_action(invocation.action_id);
    if (spec == nullptr) {
        return std::unexpected(unknown(invocation.address().encode()));
    }
    // Arguments the spec refuses end the route here with the spec's error.
    VORN_TRY(auto built, spec->build_json(invocation.arguments.json()));
    InvocationRoute route{std::move(built), std::nullopt};

    // Registered kinds are applied here and start stays nullopt, which tells the pump there is no
    // operation to track.
    if (registry.contains(route.action.kind)) {
        VORN_TRY(auto action, registry.decode(route.action.kind, route.action.payload));
        // The document's actor id bytes are copied into a vector for dispatch_by.
        const auto& actor_bytes = doc.actor_id().bytes;
        const std::vector<std::uint8_t> actor(actor_bytes.begin(), actor_bytes.end());
        vorn_actions::LocalTransport transport;
        VORN_TRY_OK(vorn_actions::executor::dispatch_by(doc, *action, route.action, transport, actor));
        return route;
    }
    // The effect class set by control_action_spec (1 or 2 when a flag was given) becomes the
    // operation class.
    route.start = root.start_resource_operation_with_document(id, static_cast<OperationClass>(spec->effect_class),
                                                              route.action.kind, route.action.payload, doc);
    return route;
}

}  // namespace vorn_ui
