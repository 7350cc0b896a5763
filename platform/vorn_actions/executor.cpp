/*
 * Applies an application action to the document and, only when apply succeeds, builds a record
 * from the encoded action, a copy of the actor bytes and the optional context. The record goes to
 * the transport when its transport_check answers yes, and is returned in the outcome either way.
 * The two entry points differ only in passing a context.
 */
#include "vorn_actions/executor.hpp"

#include "vorn_try/vorn_try.hpp"

namespace vorn_actions::executor {
namespace {

std::expected<DispatchOutcome, ActionError> run(page_doc::Document& doc, const ApplicationAction& action,
                                                EncodedAction encoded, ActionTransport& transport,
                                                std::span<const std::uint8_t> actor,
                                                std::optional<ActionContext> context)
{
    // A refused action returns its error here, before any record exists.
    VORN_TRY_OK(action.apply(doc));
    ActionRecord record{std::move(encoded), std::vector<std::uint8_t>(actor.begin(), actor.end()), std::move(context)};
    if (transport.transport_check()) {
        // replicate takes its record by value, so the transport receives a copy and the returned
        // outcome keeps this one.
        transport.replicate(record);
    }
    return DispatchOutcome{std::move(record)};
}

}  // namespace

std::expected<DispatchOutcome, ActionError> dispatch_by(page_doc::Document& doc, const ApplicationAction& action,
                                                        EncodedAction encoded, ActionTransport& transport,
                                                        std::span<const std::uint8_t> actor)
{
    return run(doc, action, std::move(encoded), transport, actor, std::nullopt);
}

std::expected<DispatchOutcome, ActionError> dispatch_by_with_context(page_doc::Document& doc,
                                                                     const ApplicationAction& action,
                                                                     EncodedAction encoded, ActionTransport& transport,
                                                                     std::span<const std::uint8_t> actor,
                                                                     ActionContext context)
{
    return run(doc, action, std::move(encoded), transport, actor, std::move(context));
}

}  // namespace vorn_actions::executor
