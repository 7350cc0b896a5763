#pragma once
// The hosted and compatible model providers of the Agent Models page: where their configuration and API keys are
// kept, the list the page shows, the edit buffers of its forms, and the three jobs the page runs itself (save the
// details, save the key, remove the key). The other provider changes (add, protocol, enable, remove, default) are
// actions of the Agent Models resource that the application carries out.
//
// Each job reads and writes files (and decrypts the key store), so the page runs them on a worker; each ends in one
// sentence for the provider card.
//
// A typed API key lives in a locked buffer (vorn_ui::LockedText) until "Save key" takes it: take_key() copies it
// into another locked buffer and empties the field's at once, and the gateway wipes the copy whatever it answers.

#include "model_providers/model_providers.hpp"
#include "vorn_model_gateway/vorn_model_gateway.hpp"
#include "vorn_ui/locked_text.hpp"
#include "vorn_ui/state.hpp"

#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace settings::panes::agent_models {

// Where the provider configuration and the API keys live.
struct ProviderStores {
    std::filesystem::path config_file;    // empty: the user's (model_providers::ProviderConfig::default_path())
    std::filesystem::path key_directory;  // empty: the user's key store

    [[nodiscard]] model_providers::ProviderConfig load_config() const;
    // The same, called off through `stop` (model_providers::ProviderConfig::load_from).
    [[nodiscard]] std::optional<model_providers::ProviderConfig> load_config(const std::stop_token& stop) const;
    [[nodiscard]] std::expected<vorn_model_gateway::ApiKeyStore, vorn_model_gateway::ClientError> keys() const;
};

// One provider of the list (the local profile is never listed: the page keeps it in step with the local models).
struct ProviderEntry {
    model_providers::ProviderProfile profile;
    bool key_stored = false;
    bool key_store_unreadable =
        false;  // the key store exists but could not be read: whether a key is stored is unknown
    // Without a key in the store, the file name of the damaged store set aside when a key was saved over it
    // ("api-keys.enc.damaged-<unix time>"): the provider's key may be there, unread. Empty when none is kept.
    std::string key_kept_aside;
    bool is_default = false;  // the configuration's default provider
    friend bool operator==(const ProviderEntry&, const ProviderEntry&) = default;
};

struct ProviderListing {
    std::vector<ProviderEntry> providers;
    std::vector<std::string> validation_errors;  // one caption each below the list
    friend bool operator==(const ProviderListing&, const ProviderListing&) = default;
};

[[nodiscard]] ProviderListing read_provider_listing(const ProviderStores& stores);
// The same, called off through `stop` (the worker's stop scope, which the program's end triggers): none once it is
// triggered before the list is read whole; a list of thousands of providers is given up within it.
[[nodiscard]] std::optional<ProviderListing> read_provider_listing(const ProviderStores& stores,
                                                                   const std::stop_token& stop);

// The edit buffers of one provider's form: plain text cells (nothing secret: only the API key field types into
// locked memory, so that a long list does not use up the locked pages and mappings the process may have).
struct ProviderDraft {
    vorn_ui::LocalState<std::string> label;
    vorn_ui::LocalState<std::string> endpoint;
    vorn_ui::LocalState<std::string> model;
    // What each field was filled with.
    std::string filled_label;
    std::string filled_endpoint;
    std::string filled_model;

    // The field's text when the user changed it from what it was filled with; none when it holds that still.
    [[nodiscard]] static std::optional<std::string> typed(const vorn_ui::LocalState<std::string>& field,
                                                          std::string_view filled);
};

// A draft filled with the profile's label, endpoint and default model (empty without one), each as
// model_providers::shown_text() shows it: the stored text may hold what the page never shows.
[[nodiscard]] ProviderDraft draft_of(const model_providers::ProviderProfile& profile);

// The buffer's text in locked memory of its own; the buffer is wiped at once.
[[nodiscard]] vorn_model_gateway::SecretText take_key(vorn_ui::LockedText& buffer);

// The jobs; each answers its sentence.
// Sets the profile's label and endpoint as typed and, when the model text is not blank, makes it (trimmed) the
// default model, adding it to the profile's models when it is not listed; on the stored configuration, in one step
// under its file's lock (model_providers::ProviderConfig::update). A field given as none is one the user left as the
// page filled it (ProviderDraft::typed): its stored value stays as it is.
[[nodiscard]] std::string save_provider_details(const ProviderStores& stores, std::string_view provider_id,
                                                std::optional<std::string_view> label,
                                                std::optional<std::string_view> endpoint,
                                                std::optional<std::string_view> model);
[[nodiscard]] std::string save_api_key(const ProviderStores& stores, std::string_view provider_id,
                                       vorn_model_gateway::SecretText key);
[[nodiscard]] std::string remove_api_key(const ProviderStores& stores, std::string_view provider_id);

}  // namespace settings::panes::agent_models
