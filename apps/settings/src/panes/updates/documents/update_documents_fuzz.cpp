// The update-policy file and bootc's status document are written by the image's units and by bootc from an image's
// metadata: whatever they hold, reading them never crashes, the schedule read is one the page offers and can set
// again, and every image name and release-notes address taken is clean and bounded (an address only an https one).
// The first byte picks the reader; the rest is the document.
#include "panes/updates/documents/update_documents.hpp"

#include "cmd_runner/cmd_runner.hpp"
#include "json_text/json_text.hpp"
#include "fuzz_checks/fuzz_checks.hpp"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

using fuzz_checks::require;

namespace {

bool clean(std::string_view text) { return cmd_runner::clean_text(text) == text; }

void check_image(const std::optional<std::string>& image)
{
    require(!image || (!image->empty() && image->size() <= 256 && clean(*image)));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0) {
        return 0;
    }
    namespace updates = settings::panes::updates;
    const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
    if (data[0] % 2 == 0) {  // /var/lib/vorn/update-policy
        const auto policy = updates::parse_update_policy(text);
        require(updates::policy_action_for(updates::schedule_label_of(policy)).has_value());
        (void)updates::metered_allowed_by(policy);
        return 0;
    }
    // bootc status --format json
    const auto staged = updates::staged_image_of(text);
    const auto rollback = updates::rollback_image_of(text);
    require(staged.has_value() == rollback.has_value());
    if (staged) {
        check_image(*staged);
        check_image(*rollback);
    }
    if (const auto document = json_text::parse(text)) {
        if (const auto address = updates::find_release_notes_url(*document)) {
            require(address->starts_with("https://") && address->size() <= updates::max_release_notes_bytes);
            require(clean(*address));
        }
    }
    return 0;
}
