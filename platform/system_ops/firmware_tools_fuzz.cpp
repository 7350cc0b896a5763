// What fwupdmgr prints (its JSON lists of devices, updates and history, its JSON errors, and the progress lines of an
// installation, read from the installation's log) comes from firmware metadata and devices: whatever it holds, reading
// it never crashes, every name is clean and not empty, every device id is one fwupd gives, a progress line reads back
// as itself, and the history is newest first. The first byte picks the reader; the rest is the tool's output.
#include "cmd_runner/cmd_runner.hpp"
#include "system_ops/firmware.hpp"
#include "fuzz_checks/fuzz_checks.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

using fuzz_checks::require;

namespace {

bool clean(std::string_view text) { return cmd_runner::clean_text(text) == text; }

void check_device(std::string_view id, std::string_view name)
{
    require(id.empty() || system_ops::firmware::is_device_id(id));
    require(!name.empty() && clean(name));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0) {
        return 0;
    }
    const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
    namespace firmware = system_ops::firmware;
    switch (data[0] % 5) {
    case 0:  // fwupdmgr get-devices --json
        if (const auto devices = firmware::parse_devices(text)) {
            for (const auto& device : *devices) {
                check_device(device.id, device.name);
            }
        }
        break;
    case 1:  // fwupdmgr get-updates --json
        if (const auto updates = firmware::parse_updates(text)) {
            for (const auto& update : *updates) {
                check_device(update.device_id, update.device);
                require(!update.note || (!update.note->empty() && clean(*update.note)));
                for (const auto& step : update.prerequisites) {
                    require(!step.empty() && clean(step));
                }
            }
        }
        break;
    case 2:  // fwupdmgr get-history --json
        if (const auto history = firmware::parse_history(text)) {
            for (const auto& entry : *history) {
                check_device(entry.device_id, entry.device);
                require(!entry.text.empty());
            }
            require(
                std::ranges::is_sorted(*history, std::ranges::greater{}, &firmware::FirmwareHistoryEntry::modified));
        }
        break;
    case 3:  // a JSON error document, or a release description's markup
        if (const auto message = firmware::json_error_message(text)) {
            require(clean(*message));
        }
        require(clean(firmware::description_text(text)));
        break;
    default:  // the progress lines of `fwupdmgr update`, as its log holds them
        for (std::size_t start = 0; start <= text.size();) {
            auto end = text.find_first_of("\r\n", start);
            if (end == std::string_view::npos) {
                end = text.size();
            }
            if (const auto line = firmware::parse_progress_line(text.substr(start, end - start))) {
                require(!line->status.empty() && clean(line->status) && line->percent <= 100);
                const std::string again = line->status + ": " + std::to_string(line->percent) + "%";
                require(firmware::parse_progress_line(again) == line);
            }
            start = end + 1;
        }
        break;
    }
    return 0;
}
