#include "panes/agent_models/providers.hpp"

#include "actions/payloads/checks.hpp"
#include "panes/agent_models/agent_models_text.hpp"

#include "text_utf8/text_utf8.hpp"
#include "vorn_log/log.hpp"

#include <sodium.h>

#include <algorithm>
#include <unordered_set>
#include <utility>

namespace settings::panes::agent_models {

model_providers::ProviderConfig ProviderStores::load_config() const
{
    // NOLINTNEXTLINE(bugprone-unchecked-optional-access): a reading without a stop token always answers
    return *load_config(std::stop_token());
}

std::optional<model_providers::ProviderConfig> ProviderStores::load_config(const std::stop_token& stop) const
{
    return config_file.empty() ? model_providers::ProviderConfig::load(stop)
                               : model_providers::ProviderConfig::load_from(config_file, stop);
}

std::expected<vorn_model_gateway::ApiKeyStore, vorn_model_gateway::ClientError> ProviderStores::keys() const
{
    if (key_directory.empty()) {
        return vorn_model_gateway::ApiKeyStore::for_user();
    }
    return vorn_model_gateway::ApiKeyStore(key_directory);
}

ProviderListing read_provider_listing(const ProviderStores& stores)
{
    // NOLINTNEXTLINE(bugprone-unchecked-optional-access): a reading without a stop token always answers
    return *read_provider_listing(stores, std::stop_token());
}

std::optional<ProviderListing> read_provider_listing(const ProviderStores& stores, const std::stop_token& stop)
{
    const auto config = stores.load_config(stop);
    if (!config) {
        return std::nullopt;
    }
    const auto keys = stores.keys();
    // One reading of the key store for the whole list (it is decrypted at every reading). No store (no data
    // folder) holds no key; a store that is there but cannot be read leaves every provider's key unknown.
    using Kind = vorn_model_gateway::ClientError::Kind;
    const std::expected<std::vector<std::string>, vorn_model_gateway::ClientError> with_keys =
        keys ? keys->providers_with_keys() : std::unexpected(keys.error());
    const bool unreadable =
        !with_keys && (with_keys.error().kind == Kind::Damaged || with_keys.error().kind == Kind::Io);
    if (unreadable) {
        VORN_WARN("agent_models", "the API key store could not be read: {}", with_keys.error().message);
    }
    // A damaged store that a saved key set aside may have held a key of any provider without one now: which of them
    // is unknown, so each of them names it, read from the folder so that every window and later run says the same.
    std::string kept_aside;
    if (with_keys) {
        auto aside = keys->kept_aside();
        if (!aside) {
            VORN_WARN("agent_models", "the damaged API key stores kept aside could not be listed: {}",
                      aside.error().message);
        }
        kept_aside = std::move(aside).value_or(std::nullopt).value_or("");
    }
    ProviderListing listing;
    listing.validation_errors = config->validation_errors();
    listing.providers.reserve(config->profiles.size());
    // A provider is addressed by its id: of profiles that share one (a problem the list's captions name), the first
    // is listed, so that every entry and control of the page stays one of its kind.
    std::unordered_set<std::string_view> listed;
    listed.reserve(config->profiles.size());
    for (const auto& profile : config->profiles) {
        if (stop.stop_requested()) {
            return std::nullopt;
        }
        if (profile.kind == model_providers::ProviderKind::ThisDevice || !listed.insert(profile.id).second) {
            continue;
        }
        const bool stored = with_keys && std::ranges::binary_search(*with_keys, profile.id);
        listing.providers.push_back({.profile = profile,
                                     .key_stored = stored,
                                     .key_store_unreadable = unreadable,
                                     .key_kept_aside = stored ? std::string() : kept_aside,
                                     .is_default = config->default_provider == profile.id});
    }
    return listing;
}

std::optional<std::string> ProviderDraft::typed(const vorn_ui::LocalState<std::string>& field, std::string_view filled)
{
    std::string text = field.get();
    if (text == filled) {
        return std::nullopt;
    }
    return text;
}

ProviderDraft draft_of(const model_providers::ProviderProfile& profile)
{
    std::string label = model_providers::shown_text(profile.label);
    std::string endpoint = model_providers::shown_text(profile.endpoint);
    std::string model = model_providers::shown_text(profile.default_model.value_or(""));
    return {.label = vorn_ui::LocalState<std::string>(label),
            .endpoint = vorn_ui::LocalState<std::string>(endpoint),
            .model = vorn_ui::LocalState<std::string>(model),
            .filled_label = std::move(label),
            .filled_endpoint = std::move(endpoint),
            .filled_model = std::move(model)};
}

// ---- API key -------------------------------------------------------------------------------------------------------

vorn_model_gateway::SecretText take_key(vorn_ui::LockedText& buffer)
{
    vorn_model_gateway::SecretText taken = buffer.copy();
    buffer.clear();
    return taken;
}

// ---- Jobs ----------------------------------------------------------------------------------------------------------

std::string save_provider_details(const ProviderStores& stores, std::string_view provider_id,
                                  std::optional<std::string_view> label, std::optional<std::string_view> endpoint,
                                  std::optional<std::string_view> model)
{
    if (endpoint && actions::endpoint_has_user_info(*endpoint)) {
        // A secret in the address would travel with the profile: the API key has its own place.
        return sentences::details_not_saved(actions::endpoint_user_info_refusal);
    }
    // Made on the configuration as it is stored, in one step under its lock: a change automation or another program
    // saves meanwhile is kept.
    auto updated = model_providers::ProviderConfig::update(
        stores.config_file, [&](model_providers::ProviderConfig& config) -> std::expected<void, std::string> {
            auto* profile = config.find(provider_id);
            if (profile == nullptr) {
                return std::unexpected(sentences::provider_gone());
            }
            // A field the user left as the page filled it keeps what is stored, which the page showed cleaned.
            if (label) {
                profile->label = std::string(*label);
            }
            if (endpoint) {
                profile->endpoint = std::string(*endpoint);
            }
            if (const auto model_id = text_utf8::trim_white_space(model.value_or("")); !model_id.empty()) {
                profile->select_model(model_id);
            }
            return {};
        });
    if (updated) {
        return sentences::details_saved();
    }
    using Step = model_providers::UpdateError::Step;
    const model_providers::UpdateError& error = updated.error();
    if (error.step == Step::Change) {
        return error.detail;  // the page's own sentence
    }
    // The path and the parser's or the system's words go to the log; the user is told what did not happen and why.
    VORN_WARN("agent_models", "the details of provider {} were not saved: {}", provider_id, error.detail);
    if (error.step == Step::Read) {
        // A configuration that could not be read is never saved over: that would drop every provider in it.
        return sentences::details_not_saved(model_providers::load_failure_text(error.failure));
    }
    return sentences::details_not_saved(sentences::providers_not_written());
}

namespace {

// What the user is told of a key store failure: the store's own sentence when it is about what was typed, else what
// kind of failure it was (the store's words, with their paths, go to the log).
std::string key_store_reason(const vorn_model_gateway::ClientError& error)
{
    using Kind = vorn_model_gateway::ClientError::Kind;
    switch (error.kind) {
    case Kind::InvalidInput: return error.message;
    case Kind::Unavailable: return "there is no home folder to keep API keys in";
    case Kind::Damaged: return "the API key store is damaged and was left as it is";
    case Kind::Io: break;
    }
    return "the API key store could not be read or written";
}

std::string key_store_failure(std::string_view job, std::string_view provider_id,
                              const vorn_model_gateway::ClientError& error)
{
    if (error.kind != vorn_model_gateway::ClientError::Kind::InvalidInput) {
        VORN_WARN("agent_models", "{} for provider {}: {}", job, provider_id, error.message);
    }
    return key_store_reason(error);
}

}  // namespace

std::string save_api_key(const ProviderStores& stores, std::string_view provider_id, vorn_model_gateway::SecretText key)
{
    constexpr std::string_view job = "the API key was not saved";
    auto keys = stores.keys();
    if (!keys) {
        return sentences::key_not_saved(key_store_failure(job, provider_id, keys.error()));
    }
    if (auto saved = keys->set_api_key(provider_id, std::move(key)); !saved) {
        return sentences::key_not_saved(key_store_failure(job, provider_id, saved.error()));
    }
    return sentences::key_saved();
}

std::string remove_api_key(const ProviderStores& stores, std::string_view provider_id)
{
    constexpr std::string_view job = "the API key was not removed";
    auto keys = stores.keys();
    if (!keys) {
        return sentences::key_not_removed(key_store_failure(job, provider_id, keys.error()));
    }
    if (auto removed = keys->remove_api_key(provider_id); !removed) {
        return sentences::key_not_removed(key_store_failure(job, provider_id, removed.error()));
    }
    return sentences::key_removed();
}

}  // namespace settings::panes::agent_models
