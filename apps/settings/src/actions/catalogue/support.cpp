/*
 * Turns strings read from the system into publishable labels, keys and choice lists, and wraps
 * action handlers with extra refusals. clean_label, usable_key and plain_choices all rely on
 * cmd_runner::clean_text. PublishedKeys::admit adds a duplicate check on top of usable_key. The
 * audio label builders clean each entry and then pass the whole list through distinct_labels.
 * guard_encoding and requiring_number keep the old handler in a shared const Guard that the new
 * lambda captures. The new lambda decides whether to call the old handler at all, or how to treat
 * its result.
 */
#include "actions/catalogue/support.hpp"

#include "cmd_runner/cmd_runner.hpp"

#include <fmt/format.h>

#include <map>
#include <memory>
#include <set>

namespace settings::actions::catalogue {

std::string clean_label(std::string_view text, std::string_view fallback)
{
    // The fallback is returned as given, not cleaned, so callers that pass system text clean it
    // themselves first. Text that is only white space or control characters ends up empty and
    // yields the fallback.
    std::string cleaned = cmd_runner::clean_text(text, {.max_chars = kLabelLimit, .trim = true});
    if (cleaned.empty()) {
        return std::string(fallback);
    }
    return cleaned;
}

bool usable_key(std::string_view key, std::string_view what)
{
    // A key counts as plain only if cleaning leaves it byte for byte unchanged, so a key is never
    // published under an altered form.
    const bool usable = !key.empty() && key.size() <= kKeyLimit && cmd_runner::clean_text(key) == key;
    if (!usable) {
        VORN_WARN(kLogTag, "{} not published: its key is empty, longer than {} bytes or not plain text", what,
                  kKeyLimit);
    }
    return usable;
}

bool PublishedKeys::admit(std::string_view key)
{
    // Unusable keys are refused before insertion, so they never occupy a slot in keys_.
    if (!usable_key(key, what_)) {
        return false;
    }
    // The first object with a key wins, and every later one with the same key is refused.
    if (!keys_.emplace(key).second) {
        VORN_WARN(kLogTag, "{} not published: another one has the same key", what_);
        return false;
    }
    return true;
}

std::vector<std::string> distinct_labels(std::vector<std::string> labels)
{
    // used holds every label kept so far, generated ones included. next_number records, per base
    // label, where the next suffix search resumes.
    std::set<std::string, std::less<>> used;
    std::map<std::string, std::size_t, std::less<>> next_number;
    for (auto& label : labels) {
        if (used.insert(label).second) {
            continue;
        }
        auto& number = next_number[label];
        // The first repeat starts at 2, and the loop skips numbers already taken. For example,
        // "A", "A (2)", "A" gives "A", "A (2)", "A (3)", and "A", "A", "A (2)" gives "A", "A (2)",
        // "A (2) (2)".
        number = std::max<std::size_t>(number, 2);
        std::string candidate;
        do {
            candidate = fmt::format("{} ({})", label, number++);
        } while (!used.insert(candidate).second);
        label = std::move(candidate);
    }
    return labels;
}

std::vector<std::string> audio_device_labels(std::span<const sound_graph::audio::AudioNode> nodes)
{
    std::vector<std::string> labels;
    labels.reserve(nodes.size());
    for (const auto& node : nodes) {
        // The order of preference is the display name, then the cleaned node name, then "Device
        // <id>" when the node has no name.
        labels.push_back(clean_label(node.display_name, node.node_name.empty() ? fmt::format("Device {}", node.id)
                                                                               : clean_label(node.node_name)));
    }
    // distinct_labels only rewrites repeats of earlier entries, so each label depends only on the
    // nodes before it.
    return distinct_labels(std::move(labels));
}

std::vector<std::string> audio_profile_labels(std::span<const sound_graph::audio::AudioProfile> profiles)
{
    std::vector<std::string> labels;
    labels.reserve(profiles.size());
    for (const auto& profile : profiles) {
        labels.push_back(clean_label(profile.description, clean_label(profile.name)));
    }
    return distinct_labels(std::move(labels));
}

std::vector<std::string> plain_choices(std::vector<std::string> choices, std::string_view what)
{
    const auto before = choices.size();
    // erase_if keeps the survivors in their original order.
    std::erase_if(choices, [](const std::string& text) { return cmd_runner::clean_text(text) != text; });
    if (choices.size() != before) {
        VORN_WARN(kLogTag, "{}: {} choices left out, they are not plain text", what, before - choices.size());
    }
    return choices;
}

void guard_encoding(Resource& resource)
{
    for (auto& action : resource.actions) {
        // Actions without a handler are left untouched.
        if (!action.handler) {
            continue;
        }
        struct Guard {
            vorn_actions::ActionHandler inner;
            std::string id;
        };
        // The id is copied into the guard so the lambda can name the action in its log line and in
        // its error.
        auto guard = std::make_shared<const Guard>(Guard{std::move(action.handler), action.id});
        action.handler = [guard](const vorn_actions::ActionArgs& args)
            -> std::expected<vorn_actions::EncodedAction, vorn_actions::ActionError> {
            auto encoded = guard->inner(args);
            // Errors and non-empty payloads pass through unchanged. Only a success with an empty
            // payload becomes a PayloadEncoding error.
            if (encoded && encoded->payload.empty()) {
                VORN_WARN(kLogTag, "action {} could not encode its operation", guard->id);
                return std::unexpected(vorn_actions::ActionError(
                    vorn_actions::ActionError::Kind::PayloadEncoding,
                    fmt::format("{}: the {} operation could not be written", guard->id, encoded->kind)));
            }
            return encoded;
        };
    }
    // Recursing into children guards the whole tree below this resource.
    for (auto& child : resource.children) {
        guard_encoding(child);
    }
}

void add_action(Resource& resource, std::optional<ActionSpec> action)
{
    if (action) {
        resource.actions.push_back(std::move(*action));
    }
}

vorn_actions::ActionContract tags(std::initializer_list<std::string_view> list)
{
    return device_local_contract(std::vector<std::string>(list.begin(), list.end()));
}

ActionSpec requiring_number(ActionSpec spec, std::string_view name)
{
    struct Guard {
        vorn_actions::ActionHandler inner;
        std::string name;
        std::string refusal;
    };
    auto guard = std::make_shared<const Guard>(
        Guard{std::move(spec.handler), std::string(name),
              fmt::format("{} needs a number for {}, and none was given", spec.id, name)});
    spec.handler = [guard](const vorn_actions::ActionArgs& args)
        -> std::expected<vorn_actions::EncodedAction, vorn_actions::ActionError> {
        // The check runs before the inner handler, so the inner handler never sees the call
        // without the number.
        if (!args.number(guard->name)) {
            return std::unexpected(
                vorn_actions::ActionError(vorn_actions::ActionError::Kind::InvalidArguments, guard->refusal));
        }
        return guard->inner(args);
    };
    return spec;
}

std::string current_text(const page_doc::Document& doc, std::string_view key, std::string_view fallback)
{
    if (auto text = page_doc::doc_text(doc, key)) {
        return *text;
    }
    return std::string(fallback);
}

bool current_bool(const page_doc::Document& doc, std::string_view key, bool fallback)
{
    return page_doc::doc_bool(doc, key).value_or(fallback);
}

}  // namespace settings::actions::catalogue
