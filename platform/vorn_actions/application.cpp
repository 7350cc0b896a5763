/*
 * Keeps owned decoders by name and hands each payload to the decoder registered under the name it
 * comes with.
 */
#include "vorn_actions/application.hpp"

namespace vorn_actions {

void ActionDecoderRegistry::insert(std::string name, std::unique_ptr<ActionDecoder> decoder)
{
    // Replacing an entry destroys the old decoder, so any pointer find returned for it no longer
    // points to a live object.
    decoders_.insert_or_assign(std::move(name), std::move(decoder));
}

const ActionDecoder* ActionDecoderRegistry::find(std::string_view name) const
{
    // The std::less<> comparator lets this look up a string_view without building a std::string.
    const auto it = decoders_.find(name);
    return it == decoders_.end() ? nullptr : it->second.get();
}

std::expected<std::unique_ptr<ApplicationAction>, ActionError> ActionDecoderRegistry::decode(
    std::string_view name, std::string_view payload) const
{
    const ActionDecoder* decoder = find(name);
    if (decoder == nullptr) {
        return std::unexpected(ActionError(ActionError::Kind::UnknownAction,
                                           "no application action is registered as " + std::string(name)));
    }
    return decoder->decode(payload);
}

}  // namespace vorn_actions
