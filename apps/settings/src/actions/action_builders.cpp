/*
 * Builds action specifications, their contract presets and the standard parameter shapes.
 * new_action_spec copies its views into an ActionSpecDraft and passes it to typed_action_spec.
 * typed_action_spec turns the parser into the spec's handler, putting it behind an operation-kind
 * check when a kind is given. It then derives the input description from the parameters and hint,
 * and sets the default contract for the effect class. Callers replace that contract afterwards
 * with the device-local or system-setting presets when they need one.
 */
#include "actions/action_builders.hpp"

#include "vorn_try/vorn_try.hpp"

#include <memory>

namespace settings::actions {

using vorn_actions::ActionArgs;
using vorn_actions::ActionError;
using vorn_actions::EncodedAction;

ActionSpec new_action_spec(std::string_view id, std::string_view title, std::string_view hint,
                           std::uint8_t effect_class, std::optional<std::string_view> operation_kind,
                           std::vector<ActionParam> params, Parser parser)
{
    ActionSpecDraft draft;
    draft.id = std::string(id);
    draft.title = std::string(title);
    draft.hint = std::string(hint);
    draft.params = std::move(params);
    if (operation_kind) {
        draft.operation_kind = std::string(*operation_kind);
    }
    draft.effect_class = effect_class;
    draft.parser = std::move(parser);
    return typed_action_spec(std::move(draft));
}

ActionSpec typed_action_spec(ActionSpecDraft draft)
{
    ActionSpec spec(std::move(draft.id), std::move(draft.title));
    if (draft.operation_kind) {
        struct KindChecked {
            std::string kind;
            Parser parser;
        };
        // The kind and parser sit in one const shared object, so every copy of the spec runs the
        // same captures and copying a spec never copies the parser.
        auto checked = std::make_shared<const KindChecked>(KindChecked{*draft.operation_kind, std::move(draft.parser)});
        spec.handler = [checked](const ActionArgs& args) -> std::expected<EncodedAction, ActionError> {
            // A parser error returns here unchanged, so the kind check only ever sees operations
            // the parser accepted.
            VORN_TRY(auto parsed, checked->parser(args));
            return vorn_actions::enforce_operation_type(std::move(parsed), checked->kind);
        };
    } else {
        // Without a kind the parser is still shared behind a pointer, so copies of the spec behave
        // alike in both branches.
        auto parser = std::make_shared<const Parser>(std::move(draft.parser));
        spec.handler = [parser](const ActionArgs& args) -> std::expected<EncodedAction, ActionError> {
            return (*parser)(args);
        };
    }
    // The input is derived before draft.params is moved on the next line; swapping the two would
    // derive it from a moved-from vector.
    spec.input = vorn_actions::derive_input(draft.params, draft.hint);
    spec.params = std::move(draft.params);
    spec.operation_kind = std::move(draft.operation_kind);
    spec.effect_class = draft.effect_class;
    // The default contract is set last from the stored class, so a later with_contract call
    // replaces it whole.
    spec.contract = default_contract(draft.effect_class);
    return spec;
}

ActionContract default_contract(std::uint8_t effect_class)
{
    ActionContract contract;
    // Only effect_navigation (2) maps to the navigation setting; 0, 1 and any other value give the
    // operation setting.
    contract.effects = effect_class == effect_navigation ? vorn_actions::EffectSetting::Navigation
                                                         : vorn_actions::EffectSetting::Operation;
    return contract;
}

ActionContract device_local_contract(std::vector<std::string> tags)
{
    ActionContract contract;
    contract.tags = std::move(tags);
    contract.result_schema = nlohmann::ordered_json{{"type", "string"}};
    contract.effects = vorn_actions::EffectSetting::Operation;
    return contract;
}

ActionContract system_setting_contract()
{
    ActionContract contract;
    contract.tags = {"configuration", "system-setting"};
    contract.effects = vorn_actions::EffectSetting::Operation;
    return contract;
}

ActionParam switch_param(std::string_view title)
{
    return ActionParam("value", std::string(title), vorn_actions::ParamType::Boolean);
}

ActionParam level_param(std::string_view title)
{
    return ActionParam("value", std::string(title), vorn_actions::ParamType::Number)
        .with_schema({{"minimum", 0.0}, {"maximum", 1.0}});
}

ActionParam choice_param(std::vector<std::string> choices, std::string_view title)
{
    return ActionParam("choice", std::string(title), vorn_actions::ParamType::Text).with_choices(std::move(choices));
}

}  // namespace settings::actions
