/*
 * Builds ActionSpec values for actions whose operation is fixed when the section builder creates
 * them. The overload that takes an EncodedAction does the real work: it copies id and title, sets
 * the default contract for the effect class, and installs a handler that answers the stored
 * action. The payload and text overloads encode first and delegate to it. The per-vocabulary
 * operation_spec overloads go through the local fixed helper, which turns an encoding error into
 * nullopt and may then swap in another contract.
 */
#include "actions/operation_actions.hpp"

#include "vorn_try/vorn_try.hpp"

#include <memory>

namespace settings::actions {

using vorn_actions::ActionArgs;
using vorn_actions::ActionError;
using vorn_actions::EncodedAction;

ActionSpec operation_spec_builder(std::string_view id, std::string_view title, std::uint8_t effect_class,
                                  EncodedAction action)
{
    // id and title are views, so they are copied into owned strings; the spec can then outlive the
    // caller's buffers.
    ActionSpec spec{std::string(id), std::string(title)};
    spec.effect_class = effect_class;
    // This default stays unless a caller, such as fixed below, replaces the contract afterwards.
    spec.contract = default_contract(effect_class);
    // The action sits behind a shared pointer to const, so every copy of the handler shares one
    // encoded action. Because the handler returns by value, each call still gets its own copy.
    auto stored = std::make_shared<const EncodedAction>(std::move(action));
    // The arguments are ignored and the result is never an error, so the action behaves the same
    // whatever it is called with.
    spec.handler = [stored](const ActionArgs& /*args*/) -> std::expected<EncodedAction, ActionError> {
        return *stored;
    };
    return spec;
}

std::expected<ActionSpec, ActionError> operation_spec_builder(std::string_view id, std::string_view title,
                                                              std::uint8_t effect_class, std::string_view kind,
                                                              const UserOperation& payload)
{
    VORN_TRY(auto encoded, EncodedAction::from_payload(kind, payload));
    ActionSpec spec = operation_spec_builder(id, title, effect_class, std::move(encoded));
    // This is checked after delegating, so a Remove payload is flagged destructive under any
    // effect class. Other variants keep the spec's default flag.
    if (std::holds_alternative<UserOperation::Remove>(payload.value)) {
        spec.is_destructive = true;
    }
    return spec;
}

std::expected<ActionSpec, ActionError> text_operation_spec_builder(std::string_view id, std::string_view title,
                                                                   std::uint8_t effect_class, std::string_view kind,
                                                                   std::string_view text)
{
    // The text itself is the payload. No variant is inspected, so nothing is flagged destructive
    // here.
    VORN_TRY(auto encoded, EncodedAction::from_payload(kind, text));
    return operation_spec_builder(id, title, effect_class, std::move(encoded));
}

namespace {

template <PayloadType T>
std::optional<ActionSpec> fixed(std::string_view id, std::string_view title, const T& operation,
                                std::uint8_t effect_class, std::optional<ActionContract> contract)
{
    // T::kind supplies the kind, so each vocabulary is encoded under its own kind without the
    // caller naming it.
    auto spec = operation_spec_builder(id, title, effect_class, T::kind, operation);
    // The encoder's error is dropped; the caller only learns that no spec was built.
    if (!spec) {
        return std::nullopt;
    }
    if (contract) {
        return std::move(*spec).with_contract(std::move(*contract));
    }
    return std::move(*spec);
}

}  // namespace

std::optional<ActionSpec> operation_spec(std::string_view id, std::string_view title, const AudioOperation& operation,
                                         std::vector<std::string> tags)
{
    return fixed(id, title, operation, effect_operation, device_local_contract(std::move(tags)));
}

std::optional<ActionSpec> operation_spec(std::string_view id, std::string_view title, const PrinterOperation& operation,
                                         std::vector<std::string> tags)
{
    return fixed(id, title, operation, effect_operation, device_local_contract(std::move(tags)));
}

std::optional<ActionSpec> operation_spec(std::string_view id, std::string_view title,
                                         const BluetoothOperation& operation, std::vector<std::string> tags)
{
    return fixed(id, title, operation, effect_operation, device_local_contract(std::move(tags)));
}

std::optional<ActionSpec> operation_spec(std::string_view id, std::string_view title,
                                         const AgentModelOperation& operation, std::vector<std::string> tags)
{
    return fixed(id, title, operation, effect_operation, device_local_contract(std::move(tags)));
}

std::optional<ActionSpec> operation_spec(std::string_view id, std::string_view title,
                                         const KeyboardSourceOperation& operation)
{
    return fixed(id, title, operation, effect_operation, device_local_contract({"device-local", "input-source"}));
}

std::optional<ActionSpec> operation_spec(std::string_view id, std::string_view title, const AccountOperation& operation,
                                         std::uint8_t effect_class)
{
    // This stays empty for every variant except Test, so those variants keep the default contract
    // of the caller's effect class.
    std::optional<ActionContract> contract;
    if (std::holds_alternative<AccountOperation::Test>(operation.value)) {
        contract = device_local_contract({"device-local", "accounts", "network-probe"});
    }
    return fixed(id, title, operation, effect_class, std::move(contract));
}

std::optional<ActionSpec> operation_spec(std::string_view id, std::string_view title,
                                         const AgentProviderOperation& operation)
{
    // The contract is built field by field instead of with device_local_contract. Fields other
    // than tags and effects keep their default values.
    ActionContract contract;
    contract.tags = {"device-local", "agent-provider"};
    contract.effects = vorn_actions::EffectSetting::Operation;
    return fixed(id, title, operation, effect_operation, std::move(contract));
}

}  // namespace settings::actions
