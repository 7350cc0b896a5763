// The provider configuration is read from disk, where another program or a hand may have left anything: whatever
// its text, reading it ends with a configuration or a sentence, the list's problems are said without a crash, and a
// configuration read is written back so that it reads again as the same configuration.
#include "model_providers/model_providers.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto config = model_providers::ProviderConfig::from_text(text);
    if (!config) {
        return 0;
    }
    (void)config->validation_errors();
    for (const auto& profile : config->profiles) {
        (void)profile.display_label();
        (void)profile.can_be_default();
    }
    (void)config->default_profile();
    auto again = model_providers::ProviderConfig::from_text(config->to_text());
    if (!again || again->profiles != config->profiles || again->default_provider != config->default_provider) {
        std::abort();
    }
    return 0;
}
