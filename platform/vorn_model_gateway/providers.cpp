// Removing a model provider together with its API key.
#include "vorn_model_gateway/vorn_model_gateway.hpp"

#include "vorn_log/log.hpp"

#include <fmt/format.h>

namespace vorn_model_gateway {

// Passes remove_and_release a release step that deletes the provider's key from the store and
// turns the store's ClientError into its message text. How saving, releasing and restoring are
// ordered is left to remove_and_release. Success is logged as info and any failure other than
// NotFound as a warning.
std::expected<void, model_providers::RemovalError> remove_provider(model_providers::ProviderConfig& config,
                                                                   std::string_view provider_id,
                                                                   const ApiKeyStore& keys)
{
    auto removed =
        config.remove_and_release(provider_id, [&keys](std::string_view id) -> std::expected<void, std::string> {
            if (auto gone = keys.remove_api_key(id); !gone) {
                return std::unexpected(std::move(gone.error().message));
            }
            return {};
        });
    if (removed) {
        VORN_INFO("provider_remove", "provider {} and its API key were removed", provider_id);
    } else if (removed.error().step != model_providers::RemovalError::Step::NotFound) {
        VORN_WARN("provider_remove", "provider {} was not removed: {}", provider_id, removal_sentence(removed.error()));
    }
    return removed;
}

std::expected<void, model_providers::RemovalError> remove_provider(model_providers::ProviderConfig& config,
                                                                   std::string_view provider_id)
{
    // Checked before the key store is opened, so a missing provider is reported as NotFound even
    // when the user has no store at all.
    if (config.find(provider_id) == nullptr) {
        return std::unexpected(model_providers::RemovalError{.step = model_providers::RemovalError::Step::NotFound});
    }
    // When the store cannot be opened, its message becomes the detail of a Release failure.
    auto keys = ApiKeyStore::for_user();
    if (!keys) {
        // Without a key store nothing can be deleted, so the provider stays.
        return std::unexpected(model_providers::RemovalError{.step = model_providers::RemovalError::Step::Release,
                                                             .detail = std::move(keys.error().message)});
    }
    return remove_provider(config, provider_id, *keys);
}

std::string removal_sentence(const model_providers::RemovalError& error)
{
    using Step = model_providers::RemovalError::Step;
    // Release has no return of its own inside the switch; it breaks out to the code below. There
    // the restore error is added only when one is present. Detail "disk full" with restore error
    // "denied" gives "provider vault key was not removed: disk full; the provider settings could
    // not be restored: denied".
    switch (error.step) {
    case Step::NotFound: return "provider is no longer available";
    case Step::Save: return "provider settings were not saved: " + error.detail;
    case Step::Release: break;
    }
    std::string sentence = "provider vault key was not removed: " + error.detail;
    if (error.restore_error) {
        sentence += "; the provider settings could not be restored: " + *error.restore_error;
    }
    return sentence;
}

}  // namespace vorn_model_gateway
