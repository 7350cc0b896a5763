/*
 * Splits an operation key into its kind and its JSON payload to decide whether the operation's
 * work goes on without the program. left_to_finish gives a log name and sentence for a firmware
 * installation and for a model's install, retry or accelerator staging. carried_on_by_the_system
 * answers only for an update check.
 */
#include "operations/left_to_finish.hpp"

#include "actions/payloads/codec.hpp"
#include "actions/payloads/operations.hpp"

#include "system_ops/firmware.hpp"
#include "system_ops/local_models.hpp"

#include <variant>

namespace settings::operations {

std::optional<LeftToFinish> left_to_finish(std::string_view operation_key)
{
    // Splitting at the first colon keeps any colons inside the JSON payload intact. A key with no
    // colon answers none.
    const auto colon = operation_key.find(':');
    if (colon == std::string_view::npos) {
        return std::nullopt;
    }
    const std::string_view kind = operation_key.substr(0, colon);
    const std::string_view payload = operation_key.substr(colon + 1);
    if (kind == actions::UpdateOperation::kind) {
        // A payload that fails to decode gives none, the same as every update operation other than
        // InstallFirmware.
        const auto operation = actions::decode_payload<actions::UpdateOperation>(payload);
        if (operation && std::holds_alternative<actions::UpdateOperation::InstallFirmware>(operation->value)) {
            return LeftToFinish{system_ops::firmware::install_log_name, firmware_goes_on};
        }
        return std::nullopt;
    }
    if (kind == actions::AgentModelOperation::kind) {
        using Op = actions::AgentModelOperation;
        const auto operation = actions::decode_payload<Op>(payload);
        // Only these three model operations leave work behind; any other model operation falls
        // through to none.
        if (operation && (std::holds_alternative<Op::Install>(operation->value) ||
                          std::holds_alternative<Op::Retry>(operation->value) ||
                          std::holds_alternative<Op::StageAccelerator>(operation->value))) {
            return LeftToFinish{system_ops::local_models::install_log_name, model_work_goes_on};
        }
    }
    return std::nullopt;
}

std::optional<std::string_view> carried_on_by_the_system(std::string_view operation_key)
{
    const auto colon = operation_key.find(':');
    // Any kind other than the update kind is rejected before the payload is decoded.
    if (colon == std::string_view::npos || operation_key.substr(0, colon) != actions::UpdateOperation::kind) {
        return std::nullopt;
    }
    const auto operation = actions::decode_payload<actions::UpdateOperation>(operation_key.substr(colon + 1));
    // Only the Check alternative is carried on by the system; an InstallFirmware key gives none
    // here and is covered by left_to_finish instead.
    if (operation && std::holds_alternative<actions::UpdateOperation::Check>(operation->value)) {
        return update_check_goes_on;
    }
    return std::nullopt;
}

}  // namespace settings::operations
