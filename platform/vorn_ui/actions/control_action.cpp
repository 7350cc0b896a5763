/*
 * Builds the action and resource a control publishes for itself, and answers the operation that
 * action produces. control_action_spec encodes the control id as the payload and returns it from a
 * handler that ignores its arguments. bind_checked wraps that spec in a resource with that one
 * action and takes the unit binding to it. It also keeps the same payload, so that invoke can
 * recognise its own operation by kind and payload. bind only adapts a plain callback to the
 * checked form.
 */
#include "vorn_ui/actions/control_action.hpp"

#include "vorn_log/log.hpp"
#include "vorn_try/vorn_try.hpp"

#include <cstdlib>

namespace vorn_ui {
namespace {

// Flushes the logger before aborting so the error line is written out before the process ends.
[[noreturn]] void stop(std::string_view message)
{
    VORN_ERROR("control_action", "{}", message);
    vorn_log::logger().flush();
    std::abort();
}

}  // namespace

std::string control_resource_id(std::string_view control_id)
{
    // For control id "save" this gives "vorn.control:save"; the id is appended as it is, with no
    // escaping.
    return std::string(control_resource_kind) + ":" + std::string(control_id);
}

std::expected<vorn_actions::ActionSpec, vorn_actions::ActionError> control_action_spec(std::string_view action_id,
                                                                                       std::string_view kind,
                                                                                       std::string title,
                                                                                       std::optional<bool> flag,
                                                                                       std::string_view control_id)
{
    // If the id does not encode, VORN_TRY returns that error before any spec is built.
    VORN_TRY(auto encoded, vorn_actions::EncodedAction::from_payload(kind, control_id));
    vorn_actions::ActionSpec spec{std::string(action_id), std::move(title)};
    spec.control_flag = flag;
    // Without a flag, effect_class and contract.effects keep their defaults; true gives class 1
    // with Operation, false gives class 2 with Navigation.
    if (flag) {
        spec.effect_class = *flag ? 1 : 2;
        spec.contract.effects =
            *flag ? vorn_actions::EffectSetting::Operation : vorn_actions::EffectSetting::Navigation;
    }
    // The handler holds the encoded action and returns it on every call, so each invocation
    // carries the same kind and payload whatever its arguments.
    spec.handler = [action = std::move(encoded)](const vorn_actions::ActionArgs& /*args*/)
        -> std::expected<vorn_actions::EncodedAction, vorn_actions::ActionError> { return action; };
    return spec;
}

ControlInvokeTarget ControlInvokeTarget::bind(std::string_view control_id, std::string_view label,
                                              std::optional<bool> flag, Callback callback)
{
    CheckedCallback checked;
    // An empty callback stays an empty CheckedCallback, which invoke skips before reporting
    // Completed.
    if (callback) {
        // A plain callback cannot report failure, so the wrapper answers success once it returns.
        checked = [callback = std::move(callback)]() -> std::expected<void, std::string> {
            callback();
            return {};
        };
    }
    return bind_checked(control_id, label, flag, std::move(checked));
}

ControlInvokeTarget ControlInvokeTarget::bind_checked(std::string_view control_id, std::string_view label,
                                                      std::optional<bool> flag, CheckedCallback callback)
{
    std::string resource_id = control_resource_id(control_id);
    auto spec =
        control_action_spec(control_invoke_action_id, control_invoke_kind, std::string(label), flag, control_id);
    if (!spec) {
        stop("a control id is always JSON serializable");
    }
    spec->is_control_action = true;
    // This is the same encoding the spec's handler holds, kept so that handles can compare
    // incoming payloads against it; the dereference relies on the identical call above having
    // succeeded.
    std::string payload = vorn_actions::EncodedAction::from_payload(control_invoke_kind, control_id)->payload;
    vorn_actions::Resource resource =
        vorn_actions::Resource(std::move(resource_id), control_resource_kind, std::string(label))
            .with_action(std::move(*spec));
    // Fails only if the resource's "invoke" action takes arguments, which the spec built above
    // does not.
    auto binding = vorn_actions::ActionBinding<vorn_actions::Unit>::unit_for(resource, control_invoke_action_id);
    if (!binding) {
        stop("the synthesized invoke action is nullary");
    }
    return {std::move(resource), std::move(*binding), std::move(payload), std::move(callback)};
}

bool ControlInvokeTarget::handles(std::string_view kind, std::string_view payload) const
{
    return kind == control_invoke_kind && payload == payload_;
}

ResourceOperationResult ControlInvokeTarget::invoke(std::string_view kind, std::string_view payload)
{
    if (!handles(kind, payload)) {
        return ResourceOperationResult::not_handled();
    }
    if (callback_) {
        if (auto done = callback_(); !done) {
            return ResourceOperationResult::failed(std::move(done.error()));
        }
    }
    return ResourceOperationResult::completed_with({});
}

}  // namespace vorn_ui
