// The relay's configuration ("/etc/vorn/relay.toml") is written by a privileged helper, a newer one or a hand: whatever
// its text, reading it ends with the configuration or a sentence naming what is wrong, never a crash, and every
// workspace the configuration lists is one it keeps until it is removed.
#include "relay_config/relay_config.hpp"
#include "fuzz_checks/fuzz_checks.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

using fuzz_checks::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto config = relay_config::parse(text, "relay.toml");
    if (!config) {
        require(!config.error().message.empty() && !config.error().not_found);
        return 0;
    }
    require(!relay_config::role_word(config->role).empty());
    for (const auto& binding : config->workspaces) {
        require(config->keeps(binding.workspace_id));
        require(!relay_config::policy_word(binding.policy).empty());
        for (const auto& room : binding.rooms) {
            (void)relay_config::room_workspace_id(room);
        }
    }
    while (!config->workspaces.empty()) {
        const auto id = config->workspaces.front().workspace_id;
        config->remove_workspace(id);
        require(!config->keeps(id));
    }
    return 0;
}
