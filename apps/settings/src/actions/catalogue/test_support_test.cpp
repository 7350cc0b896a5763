// The dump and example helpers live in a test source so the library does not carry them; test_support.hpp declares
// them for every test file of this target.
#include "actions/catalogue/test_support.hpp"

#include <fmt/format.h>

namespace settings::actions::catalogue::testing {

namespace {

// Puts ", " between items, so {"a", "b"} gives "a, b". An empty vector gives an empty string.
std::string join(const std::vector<std::string>& items)
{
    std::string out;
    for (const auto& item : items) {
        if (!out.empty()) {
            out += ", ";
        }
        out += item;
    }
    return out;
}

// Maps each ParamType to the word the dump prints. "?" is returned only for a value that matches
// none of the three enumerators.
std::string_view type_name(vorn_actions::ParamType type)
{
    switch (type) {
    case vorn_actions::ParamType::Text: return "text";
    case vorn_actions::ParamType::Number: return "number";
    case vorn_actions::ParamType::Boolean: return "boolean";
    }
    return "?";
}

// Appends one resource and its whole subtree to `out`, line by line. The resource line comes
// first. Each action then gets its header, contract line, optional hint and params, and a last
// line showing what build_json does with no arguments. Children follow, one level deeper.
void dump(const vorn_actions::Resource& resource, int depth, std::string& out)
{
    // Two spaces per level, so depth 2 gives four spaces, and nested lines add two more on top of
    // that.
    const std::string indent(static_cast<std::size_t>(depth) * 2, ' ');
    out += fmt::format("{}resource {} [{}] \"{}\"\n", indent, resource.id, resource.kind, resource.title);
    for (const auto& action : resource.actions) {
        std::vector<std::string> flags;
        if (action.is_privileged) {
            flags.emplace_back("privileged");
        }
        if (action.is_destructive) {
            flags.emplace_back("destructive");
        }
        // A missing operation_kind prints as "-". The flags suffix appears only when a flag is
        // set, e.g. " (privileged, destructive)".
        out += fmt::format("{}  action {} \"{}\" class {} kind {}{}\n", indent, action.id, action.title,
                           action.effect_class, action.operation_kind.value_or("-"),
                           flags.empty() ? "" : " (" + join(flags) + ")");
        // The result schema and the navigation marker are appended only when present, so an action
        // with neither prints just its tags.
        out += fmt::format("{}    contract tags [{}]{}{}\n", indent, join(action.contract.tags),
                           action.contract.result_schema ? " result " + action.contract.result_schema->dump() : "",
                           action.contract.effects == vorn_actions::EffectSetting::Navigation ? " navigation" : "");
        if (action.input) {
            out += fmt::format("{}    hint \"{}\"\n", indent, action.input->hint);
        }
        for (const auto& param : action.params) {
            out += fmt::format("{}    param {} {} \"{}\"{}\n", indent, param.name, type_name(param.type), param.title,
                               param.schema ? " " + param.schema->dump() : "");
            if (!param.choices.empty()) {
                out += fmt::format("{}      choices [{}]\n", indent, join(param.choices));
            }
        }
        // Building from an empty object shows in the dump whether an action works without
        // arguments. Success prints the kind and payload; a refusal prints the error's display
        // text, so refusals are recorded too.
        auto result = action.build_json(nlohmann::ordered_json::object());
        if (result) {
            out += fmt::format("{}    without arguments: {} {}\n", indent, result->kind, result->payload);
        } else {
            out += fmt::format("{}    without arguments: refused: {}\n", indent, result.error().display());
        }
    }
    // Children are dumped at depth + 1 into the same string, in the order for_each_child yields
    // them.
    resource.for_each_child([&](const vorn_actions::Resource& child) { dump(child, depth + 1, out); });
}

}  // namespace

// The whole tree from depth 0 as one string.
std::string dump_tree(const vorn_actions::Resource& root)
{
    std::string out;
    dump(root, 0, out);
    return out;
}

// One value per param: true for booleans, 0.5 for numbers, and for text the first choice or
// "example". ordered_json keeps params order. If two params share a name, the later one's value
// overwrites the earlier.
nlohmann::ordered_json example_arguments(const vorn_actions::ActionSpec& spec)
{
    auto args = nlohmann::ordered_json::object();
    for (const auto& param : spec.params) {
        switch (param.type) {
        case vorn_actions::ParamType::Boolean: args[param.name] = true; break;
        case vorn_actions::ParamType::Number: args[param.name] = 0.5; break;
        case vorn_actions::ParamType::Text:
            // When choices are given, the first one is used, so the value is always one the param
            // accepts.
            args[param.name] = param.choices.empty() ? std::string("example") : param.choices.front();
            break;
        }
    }
    return args;
}

}  // namespace settings::actions::catalogue::testing
