/*
 * Turns the Agent Models page's enums, phases and flags into the words, document keys and control
 * ids the page shows and writes, holding no state. Keys and ids chain: local_model_key escapes a
 * model id, local_model_flag_key joins that key with an action name, and local_model_button_id
 * prefixes the flag key, so a button id holds its flag key whole. local_model_actions decides
 * which actions a phase allows, and action_available asks it. The sentences namespace builds the
 * messages shown beside cards and rows; its lower-case fragments without a final stop fit the why
 * and what slots of others such as not_sent.
 */
#include "panes/agent_models/agent_models_text.hpp"

#include "cmd_runner/cmd_runner.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace settings::panes::agent_models {

// Retry and any value outside the four enumerators leave the switch and get "retry". A name is the
// last segment of a flag key and a segment of a button id, so renaming one changes those ids.
std::string_view local_model_action_name(LocalModelAction action)
{
    switch (action) {
    case LocalModelAction::Start: return "start";
    case LocalModelAction::Stop: return "stop";
    case LocalModelAction::Remove: return "remove";
    case LocalModelAction::Retry: break;
    }
    return "retry";
}

// Same fall-through as the names: Retry and any unlisted value read "Retry install".
std::string_view local_model_action_label(LocalModelAction action)
{
    switch (action) {
    case LocalModelAction::Start: return "Start";
    case LocalModelAction::Stop: return "Stop";
    case LocalModelAction::Remove: return "Remove…";
    case LocalModelAction::Retry: break;
    }
    return "Retry install";
}

// Only Remove differs from its label: the ellipsis of "Remove…" is dropped so a sentence reads
// "Remove".
std::string_view local_model_request_name(LocalModelAction action)
{
    return action == LocalModelAction::Remove ? "Remove" : local_model_action_label(action);
}

// Each list is in the order its buttons stand. Ready picks Stop or Start from running, then
// Remove; Failed gives Retry then Remove; every other phase, such as downloading or installing,
// gets an empty list and so no buttons.
std::vector<LocalModelAction> local_model_actions(const lm::LocalModelPhase& phase)
{
    if (const auto* ready = std::get_if<lm::Ready>(&phase)) {
        return {ready->running ? LocalModelAction::Stop : LocalModelAction::Start, LocalModelAction::Remove};
    }
    if (std::holds_alternative<lm::Failed>(phase)) {
        return {LocalModelAction::Retry, LocalModelAction::Remove};
    }
    return {};
}

// Builds the phase's list and searches it, so it cannot disagree with the buttons from
// local_model_actions; the list holds at most two entries.
bool action_available(const lm::LocalModelPhase& phase, LocalModelAction action)
{
    const auto actions = local_model_actions(phase);
    return std::find(actions.begin(), actions.end(), action) != actions.end();
}

std::string local_model_key(std::string_view model_id)
{
    std::string key;
    // Only a lower bound: each escaped byte takes three characters.
    key.reserve(model_id.size());
    for (const char c : model_id) {
        // Read as unsigned so bytes of 0x80 and above compare and print as 0 to 255; the ASCII
        // ranges are tested directly rather than through a locale.
        const auto byte = static_cast<unsigned char>(c);
        if ((byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9')) {
            key += c;
        } else if (c == '_') {
            key += "__";
        } else {
            // Every other byte, "." included, becomes "_" and two lower-case hex digits, so the
            // key never holds a "."; "a.b" gives "a_2eb".
            key += fmt::format("_{:02x}", byte);
        }
    }
    return key;
}

std::string local_model_flag_key(std::string_view model_id, LocalModelAction action)
{
    // Since the key holds no ".", the action name is everything after the last dot: "llama-3.1"
    // with Stop gives "agent_models.local.llama_2d3_2e1.stop".
    return fmt::format("agent_models.local.{}.{}", local_model_key(model_id), local_model_action_name(action));
}

std::string local_model_button_id(std::string_view model_id, LocalModelAction action)
{
    // The action name appears twice, here and inside the flag key: "phi" with Start gives
    // "agent-models-start-agent_models.local.phi.start".
    return fmt::format("agent-models-{}-{}", local_model_action_name(action), local_model_flag_key(model_id, action));
}

std::string format_gib(std::uint64_t bytes)
{
    // Divides by 2^30 as a double and rounds to one decimal: 4,831,838,208 bytes is exactly 4.5
    // GiB.
    return fmt::format("{:.1f} GiB", static_cast<double>(bytes) / static_cast<double>(1ULL << 30));
}

std::string_view accelerator_badge(lm::AcceleratorState state)
{
    // Error and any unlisted state fall out of the switch to "Needs attention".
    switch (state) {
    case lm::AcceleratorState::Available: return "Ready to set up";
    case lm::AcceleratorState::Queued: return "Queued";
    case lm::AcceleratorState::Staging: return "Staging";
    case lm::AcceleratorState::RestartRequired: return "Restart required";
    case lm::AcceleratorState::Active: return "Active";
    case lm::AcceleratorState::Error: break;
    }
    return "Needs attention";
}

std::string_view protocol_label(model_providers::ProviderProtocol protocol)
{
    // Every protocol other than Anthropic reads "OpenAI-compatible".
    return protocol == model_providers::ProviderProtocol::Anthropic ? "Anthropic" : "OpenAI-compatible";
}

std::string_view kind_label(model_providers::ProviderKind kind)
{
    // Hosted and any unlisted kind fall out of the switch to "Hosted provider".
    switch (kind) {
    case model_providers::ProviderKind::ThisDevice: return "This device (local)";
    case model_providers::ProviderKind::PrivateNetwork: return "Private network";
    case model_providers::ProviderKind::Hosted: break;
    }
    return "Hosted provider";
}

std::string protocol_button_label(model_providers::ProviderProtocol protocol)
{
    using model_providers::ProviderProtocol;
    // The button names the other protocol, the one a press switches to: an Anthropic provider
    // shows "Use OpenAI-compatible".
    return fmt::format("Use {}",
                       protocol_label(protocol == ProviderProtocol::Anthropic ? ProviderProtocol::OpenAiCompatible
                                                                              : ProviderProtocol::Anthropic));
}

std::string_view enabled_button_label(bool enabled) { return enabled ? "Disable" : "Enable"; }

std::string_view api_key_button_label(bool stored) { return stored ? "Replace key" : "Save key"; }

std::string api_key_caption(bool stored, bool store_unreadable, std::string_view kept_aside)
{
    // Precedence: an unreadable store wins even when stored is true, and a stored key wins over
    // kept_aside. The kept-aside sentence needs a non-empty file name.
    if (store_unreadable) {
        return "The API key store could not be read.";
    }
    if (stored) {
        return "API key is stored in the Vorn vault.";
    }
    if (!kept_aside.empty()) {
        return fmt::format("The stored API key could not be read and was kept aside in {}.", kept_aside);
    }
    return "No API key stored.";
}

std::string_view default_button_label(bool is_default)
{
    return is_default ? "Default for new tasks" : "Use by default";
}

std::string validation_caption(std::string_view problem) { return fmt::format("Provider configuration: {}", problem); }

std::string provider_control_id(std::string_view part, std::string_view provider_id)
{
    // Part and id are joined by "-" with no escaping: ("set-api-key", "anthropic-1") gives
    // "agent-models-set-api-key-anthropic-1".
    return fmt::format("agent-models-{}-{}", part, provider_id);
}

namespace sentences {

namespace {

// A model id from a request, as it may appear in a sentence.
std::string shown_id(std::string_view id) { return cmd_runner::clean_text(id, {.max_bytes = 256}); }

// How a phase reads after "while <name> is".
std::string_view phase_words(const lm::LocalModelPhase& phase)
{
    // Goes by the variant's alternative index, so the words follow the order of LocalModelPhase's
    // alternatives: 0 downloading, 1 installing, 2 Ready, and any later index reads "failed".
    switch (phase.index()) {
    case 0: return "downloading";
    case 1: return "installing";
    case 2: return std::get<lm::Ready>(phase).running ? "running" : "stopped";
    default: return "failed";
    }
}

}  // namespace

std::string accelerator_accepted() { return "Accelerator setup request accepted by the local model manager"; }

std::string accelerator_failed(std::string_view error)
{
    return fmt::format("Accelerator setup could not start: {}", error);
}

std::string install_accepted() { return "Model installation request accepted by the local model manager"; }

std::string install_failed(std::string_view error) { return fmt::format("Installation could not start: {}", error); }

std::string model_accepted(LocalModelAction action)
{
    return fmt::format("{} request accepted by the local model manager", local_model_action_label(action));
}

std::string model_failed(LocalModelAction action, std::string_view error)
{
    return fmt::format("{} failed: {}", local_model_action_label(action), error);
}

std::string remove_question(const lm::LocalModelPackage& package)
{
    // The size is the package's installed_bytes through format_gib, so 5,368,709,120 bytes reads
    // "5.0 GiB".
    return fmt::format("Remove {}? This deletes its {} local snapshot. Tasks and workspace data are unchanged.",
                       package.name, format_gib(package.installed_bytes));
}

std::string service_unavailable(std::string_view error)
{
    return fmt::format(
        "The local model service is unavailable ({}). Install or start vorn-model-manager to inspect "
        "hardware, install models, or manage local model lifecycle.",
        error);
}

std::string refresh_failed(std::string_view error) { return fmt::format("Could not refresh local models: {}", error); }

std::string model_not_installed(std::string_view model_id)
{
    return fmt::format("model {} is not installed", shown_id(model_id));
}

std::string action_unavailable(LocalModelAction action, const lm::InstalledLocalModel& model)
{
    // The action is named by its label and the model by its package name, with phase_words at the
    // end: "Start is not available while <name> is downloading".
    return fmt::format("{} is not available while {} is {}", local_model_action_label(action), model.package.name,
                       phase_words(model.phase));
}

// Like the other lower-case fragments without a final stop, this fills the why of not_sent or
// setup_not_started, which add the stop themselves.
std::string recommendation_changed() { return "the recommended model changed; refresh and try again"; }

std::string revision_changed() { return "the model's revision changed; refresh and try again"; }

std::string cannot_install_now(const lm::LocalModelPackage& package)
{
    return fmt::format("{} cannot be set up on this device now", package.name);
}

std::string request_still_running(std::string_view what)
{
    return fmt::format("a request for {} is still running", what);
}

std::string worker_failed(std::string_view error) { return fmt::format("the request could not start: {}", error); }

std::string not_sent(std::string_view what, std::string_view why)
{
    // Appends the final stop, so why must not end in one: "Installation was not sent: the local
    // model service recommends no model now."
    return fmt::format("{} was not sent: {}.", what, why);
}

std::string setup_not_started(std::string_view why) { return fmt::format("Setup did not start: {}.", why); }

std::string still_with_manager(std::string_view what)
{
    return fmt::format("a request for {} is still with the local model manager", what);
}

std::string in_phase(const lm::InstalledLocalModel& model)
{
    return fmt::format("{} is {}", model.package.name, phase_words(model.phase));
}

std::string no_longer_installed(std::string_view name) { return fmt::format("{} is no longer installed", name); }

std::string no_recommendation() { return "the local model service recommends no model now"; }

std::string confirmation_not_open() { return "its license confirmation is not open"; }

std::string recommendation_changed_since_shown()
{
    return "the recommended model changed after its license was shown; check it and accept again";
}

std::string provider_gone() { return "Provider is no longer available."; }

std::string provider_job_failed() { return "The provider change could not be finished."; }

std::string details_saved() { return "Provider details saved."; }

std::string details_not_saved(std::string_view error)
{
    return fmt::format("Provider details were not saved: {}", error);
}

std::string providers_not_written() { return "the providers file could not be written"; }

std::string key_saved() { return "API key saved in the Vorn vault."; }

std::string key_not_saved(std::string_view error) { return fmt::format("API key was not saved: {}", error); }

std::string key_removed() { return "API key removed from the Vorn vault."; }

std::string key_not_removed(std::string_view error) { return fmt::format("API key was not removed: {}", error); }

}  // namespace sentences

}  // namespace settings::panes::agent_models
