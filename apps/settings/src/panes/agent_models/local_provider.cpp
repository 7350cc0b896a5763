#include "panes/agent_models/local_provider.hpp"

#include "vorn_log/log.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <charconv>
#include <memory>
#include <string>

namespace settings::panes::agent_models {

namespace lm = system_ops::local_models;
using model_providers::ProviderProfile;

namespace {

// Owns a CURLU handle; valid is false when the handle could not be made or the text did not parse,
// so callers check it before reading parts.
struct Url {
    explicit Url(const std::string& text) : handle(curl_url())
    {
        valid = handle && curl_url_set(handle.get(), CURLUPART_URL, text.c_str(), 0) == CURLUE_OK;
    }

    // The part, or none when the address has none.
    std::optional<std::string> part(CURLUPart which) const
    {
        char* raw = nullptr;
        if (curl_url_get(handle.get(), which, &raw, 0) != CURLUE_OK || raw == nullptr) {
            return std::nullopt;
        }
        // Copied before curl_free, since the buffer belongs to curl until freed.
        std::string text(raw);
        curl_free(raw);
        return text;
    }

    struct Free {
        void operator()(CURLU* url) const { curl_url_cleanup(url); }
    };
    std::unique_ptr<CURLU, Free> handle;
    bool valid = false;
};

// Picks the first model that is Ready, running, has an endpoint naming its own package id, and
// listens on loopback; a model serving under another id is skipped.
const lm::InstalledLocalModel* served_model(const std::vector<lm::InstalledLocalModel>& models)
{
    for (const auto& model : models) {
        const auto* ready = std::get_if<lm::Ready>(&model.phase);
        if (ready != nullptr && ready->running && ready->endpoint && ready->endpoint->model_id == model.package.id &&
            is_loopback_endpoint(ready->endpoint->url)) {
            return &model;
        }
    }
    return nullptr;
}

}  // namespace

bool is_loopback_endpoint(std::string_view url)
{
    const Url parsed{std::string(url)};
    if (!parsed.valid) {
        return false;
    }
    auto scheme = parsed.part(CURLUPART_SCHEME).value_or("");
    std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (scheme != "http") {
        return false;
    }
    // Any user, password, login options or IPv6 zone id rejects the address even when the host
    // matches.
    if (parsed.part(CURLUPART_USER) || parsed.part(CURLUPART_PASSWORD) || parsed.part(CURLUPART_OPTIONS) ||
        parsed.part(CURLUPART_ZONEID)) {
        return false;
    }
    const auto host = parsed.part(CURLUPART_HOST).value_or("");
    if (host != "127.0.0.1" && host != "[::1]") {
        return false;
    }
    const auto port = parsed.part(CURLUPART_PORT);
    if (!port || port->empty()) {
        return false;
    }
    unsigned number = 0;
    const auto [end, error] = std::from_chars(port->data(), port->data() + port->size(), number);
    // The whole port must parse and lie in 1–65535: "8000" passes, "0" and "70000" fail.
    return error == std::errc() && end == port->data() + port->size() && number >= 1 && number <= 65535;
}

std::optional<ProviderProfile> local_provider_profile(const std::optional<ProviderProfile>& existing,
                                                      const std::vector<lm::InstalledLocalModel>& models)
{
    std::vector<const lm::InstalledLocalModel*> ready;
    for (const auto& model : models) {
        if (std::holds_alternative<lm::Ready>(model.phase)) {
            ready.push_back(&model);
        }
    }
    // With no Ready model, nothing is built and the caller leaves the configuration as it is.
    if (ready.empty()) {
        return std::nullopt;
    }
    const lm::InstalledLocalModel* served = served_model(models);
    // Without a served model an existing profile is still refreshed, but no new one is created.
    if (served == nullptr && !existing) {
        return std::nullopt;
    }
    ProviderProfile profile = existing ? *existing : ProviderProfile::local_vllm();
    // The model list is rebuilt from every Ready model, in the given order.
    profile.models.clear();
    for (const auto* model : ready) {
        const auto& package = model->package;
        profile.models.push_back({.id = package.id,
                                  .name = package.name,
                                  .revision = package.revision,
                                  .vision = package.vision,
                                  .face_recognition = package.face_recognition});
    }
    // A default that is still listed is kept, otherwise the first model is used; ready is
    // non-empty, so front() exists.
    if (!profile.default_model || profile.find_model(*profile.default_model) == nullptr) {
        profile.default_model = profile.models.front().id;
    }
    if (served != nullptr) {
        // NOLINTNEXTLINE(bugprone-unchecked-optional-access): served_model() chose a model with an endpoint
        const auto& endpoint = *std::get<lm::Ready>(served->phase).endpoint;
        profile.endpoint = endpoint.url;
        profile.default_model = endpoint.model_id;
    }
    // The profile stays stored but is disabled while no loopback model is served.
    profile.enabled = served != nullptr;
    return profile;
}

Registration register_local_vllm_provider(const std::vector<lm::InstalledLocalModel>& models,
                                          const ProviderStores& stores)
{
    // Made on the configuration as it is stored, in one step under its lock: a change the page, automation or
    // another program saves meanwhile is kept.
    bool changed = false;
    auto updated = model_providers::ProviderConfig::update(
        stores.config_file, [&](model_providers::ProviderConfig& config) -> std::expected<void, std::string> {
            std::optional<ProviderProfile> existing;
            const auto it = std::ranges::find_if(
                config.profiles, [](const ProviderProfile& profile) { return profile.is_local_vllm_candidate(); });
            if (it != config.profiles.end()) {
                existing = *it;
            }
            // Stored only when the result differs, so changed reflects a real edit and an
            // unchanged file is not rewritten.
            if (auto profile = local_provider_profile(existing, models); profile && profile != existing) {
                config.upsert(std::move(*profile));
                changed = true;
            }
            return {};  // left as it was, nothing is written
        });
    if (!updated) {
        // A failed read is reported as Unchanged, without a warning.
        if (updated.error().step == model_providers::UpdateError::Step::Read) {
            // Writing now would replace every provider with the local one.
            return Registration::Unchanged;
        }
        VORN_WARN("agent_models_local_provider", "the local model provider was not saved: {}", updated.error().detail);
        return Registration::NotSaved;
    }
    return changed ? Registration::Saved : Registration::Unchanged;
}

}  // namespace settings::panes::agent_models
