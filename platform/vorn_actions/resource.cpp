/*
 * Records that describe a tree of resources and their actions, with builder steps, child look-up
 * and argument checking. ActionSpec, Resource and ActionParam are built by chained rvalue steps
 * that each set one member and move the record on. A Resource's children are the held `children`
 * followed by those a ChildSource makes on demand; the source keeps each child it hands out by id
 * so that the pointer stays valid. derive_input turns a parameter list into a JSON schema.
 * build_json checks one invocation's arguments against the parameters before passing them to the
 * handler.
 */
#include "vorn_actions/resource.hpp"

#include <algorithm>
#include <cmath>

namespace vorn_actions {

// Each builder step can be called only on an rvalue (`&&`), sets one member and moves the whole
// record out. A chain such as ActionSpec(...).privileged().destructive() therefore passes one
// object along without copying it.
ActionSpec ActionSpec::privileged() &&
{
    is_privileged = true;
    return std::move(*this);
}

ActionSpec ActionSpec::destructive() &&
{
    is_destructive = true;
    return std::move(*this);
}

ActionSpec ActionSpec::with_contract(ActionContract new_contract) &&
{
    contract = std::move(new_contract);
    return std::move(*this);
}

Resource Resource::with_child(Resource child) &&
{
    children.push_back(std::move(child));
    return std::move(*this);
}

Resource Resource::with_action(ActionSpec action) &&
{
    actions.push_back(std::move(action));
    return std::move(*this);
}

// Made children are counted through the source's size() without making any of them, so a source
// with a hundred thousand children costs nothing here.
std::size_t Resource::child_count() const { return children.size() + (made_children ? made_children->size() : 0); }

// Held children come first, then made ones in index order. Each made child is a temporary from
// make(i) that exists only for its visit, so `visit` must not keep a reference to it.
void Resource::for_each_child(const std::function<void(const Resource&)>& visit) const
{
    for (const Resource& child : children) {
        visit(child);
    }
    if (made_children) {
        for (std::size_t i = 0; i < made_children->size(); ++i) {
            visit(made_children->make(i));
        }
    }
}

// Held children are scanned first, so a held child hides a made one with the same id. Only then is
// the source asked, and it locates the id through index_of instead of making every child.
const Resource* Resource::find_child(std::string_view child_id) const
{
    const auto held = std::ranges::find(children, child_id, &Resource::id);
    if (held != children.end()) {
        return &*held;
    }
    return made_children ? made_children->find(child_id) : nullptr;
}

// index_of runs before the lock is taken; only the cache look-up and make() are under mutex_. The
// map holds each made child in its own heap block, so a returned pointer stays valid while other
// children are added.
const Resource* ChildSource::find(std::string_view id) const
{
    const std::optional<std::size_t> index = index_of(id);
    if (!index) {
        return nullptr;
    }
    const std::lock_guard lock(mutex_);
    auto& kept = kept_[*index];
    // Only the first request for an index makes the child; later requests for the same id return
    // the same pointer.
    if (!kept) {
        kept = std::make_unique<const Resource>(make(*index));
    }
    return kept.get();
}

const ActionSpec* Resource::find_action(std::string_view action_id) const
{
    const auto it = std::ranges::find(actions, action_id, &ActionSpec::id);
    return it == actions.end() ? nullptr : &*it;
}

}  // namespace vorn_actions

namespace vorn_actions {

ActionParam ActionParam::with_choices(std::vector<std::string> texts) &&
{
    choices = std::move(texts);
    return std::move(*this);
}

// Each view is copied into an owned std::string, so the texts need not outlive the call.
ActionParam ActionParam::with_choice_texts(std::span<const std::string_view> texts) &&
{
    choices.assign(texts.begin(), texts.end());
    return std::move(*this);
}

ActionParam ActionParam::with_choice_texts(std::initializer_list<std::string_view> texts) &&
{
    choices.assign(texts.begin(), texts.end());
    return std::move(*this);
}

ActionParam ActionParam::with_schema(nlohmann::ordered_json schema_object) &&
{
    schema = std::move(schema_object);
    return std::move(*this);
}

namespace {

// A value outside the three enumerators can only come from a cast; it falls back to "string".
std::string_view json_type_name(ParamType type)
{
    switch (type) {
    case ParamType::Text: return "string";
    case ParamType::Number: return "number";
    case ParamType::Boolean: return "boolean";
    }
    return "string";
}

bool has_type(const nlohmann::ordered_json& value, ParamType type)
{
    switch (type) {
    case ParamType::Text: return value.is_string();
    case ParamType::Number: return value.is_number();
    case ParamType::Boolean: return value.is_boolean();
    }
    return false;
}

}  // namespace

InputDescription derive_input(const std::vector<ActionParam>& params, std::string_view hint)
{
    // ordered_json keeps insertion order, so the properties appear in parameter order.
    nlohmann::ordered_json properties = nlohmann::ordered_json::object();
    for (const ActionParam& param : params) {
        nlohmann::ordered_json property = {{"type", json_type_name(param.type)}, {"title", param.title}};
        if (!param.choices.empty()) {
            property["enum"] = param.choices;
        }
        // Schema members are written after type, title and enum, so a schema's own "type" or
        // "enum" replaces the derived one. A schema that is not an object is ignored.
        if (param.schema && param.schema->is_object()) {
            for (const auto& [key, value] : param.schema->items()) {
                property[key] = value;
            }
        }
        // If two parameters share a name, the later one replaces the earlier property.
        properties[param.name] = std::move(property);
    }
    nlohmann::ordered_json schema = {{"type", "object"}, {"properties", std::move(properties)}};
    return InputDescription{std::string(hint), std::move(schema)};
}

std::expected<EncodedAction, ActionError> enforce_operation_type(EncodedAction action, std::string_view expected_kind)
{
    // The kinds must match exactly as strings.
    if (action.kind != expected_kind) {
        return std::unexpected(ActionError(ActionError::Kind::KindMismatch,
                                           "expected " + std::string(expected_kind) + ", got " + action.kind));
    }
    return action;
}

std::expected<EncodedAction, ActionError> ActionSpec::build_json(const nlohmann::ordered_json& arguments) const
{
    if (!arguments.is_object()) {
        return std::unexpected(
            ActionError(ActionError::Kind::InvalidArguments, "the arguments of " + id + " must be a JSON object"));
    }
    // The checks run in a fixed order. A Number that is missing or null is refused first, then a
    // non-finite float, then a wrong JSON type. A missing or null argument of any other type
    // passes. For example, {"percent": "50"} for a Number parameter fails the type check with
    // "must be a number".
    for (const ActionParam& param : params) {
        const auto it = arguments.find(param.name);
        // A number is never made up: an absent or null number (a non-finite one is sent as null) is refused rather
        // than read as 0 further down.
        if (param.type == ParamType::Number && (it == arguments.end() || it->is_null())) {
            return std::unexpected(ActionError(ActionError::Kind::InvalidArguments,
                                               id + " needs a number for " + param.name + ", and none was given"));
        }
        // `it` is valid here because the check above has already returned when the argument is
        // absent or null.
        if (param.type == ParamType::Number && it->is_number_float() && !std::isfinite(it->get<double>())) {
            return std::unexpected(ActionError(ActionError::Kind::InvalidArguments,
                                               "argument " + param.name + " of " + id + " must be a finite number"));
        }
        if (it == arguments.end() || it->is_null() || has_type(*it, param.type)) {
            continue;
        }
        return std::unexpected(ActionError(
            ActionError::Kind::InvalidArguments,
            "argument " + param.name + " of " + id + " must be a " + std::string(json_type_name(param.type))));
    }
    // The handler is checked only after the arguments, so bad arguments report InvalidArguments
    // even when there is no handler.
    if (!handler) {
        return std::unexpected(ActionError(ActionError::Kind::UnknownAction, id + " has no handler"));
    }
    // The whole object is passed, including members that no parameter names.
    return handler(ActionArgs(arguments));
}

}  // namespace vorn_actions
