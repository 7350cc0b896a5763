/*
 * Implements the kind test on an operation status and the routine that publishes a page's outcome
 * for exactly one running operation.
 */
#include "operations/cells.hpp"

#include "vorn_log/log.hpp"

namespace settings::operations {

bool OperationStatus::is_running_kind(std::string_view kind) const
{
    // Kind "settings.power-operation" matches "settings.power-operation:{…}" but not
    // "settings.power-operation-x:…", because the character after the kind must be ':'; the size
    // test keeps that index in range.
    return state == State::Running && key.size() > kind.size() && key.starts_with(kind) && key[kind.size()] == ':';
}

bool answer_operation(const OperationStatusCell& cell, std::string_view key, const OperationOutcome& outcome)
{
    if (!cell.get().is_running(key)) {
        return false;
    }
    auto next = outcome ? OperationStatus::done(std::string(key), *outcome)
                        : OperationStatus::failed(std::string(key), outcome.error());
    // A failed publish is logged and reported as not answered.
    if (const auto published = cell.publish(std::move(next)); !published) {
        VORN_WARN("operations", "the outcome of {} was not published: {}", key, published.error().message());
        return false;
    }
    return true;
}

}  // namespace settings::operations
