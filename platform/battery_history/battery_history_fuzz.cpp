// The battery history file lies in the user's state folder, where anything may stand: whatever its text, reading it
// ends with samples or a sentence, the samples read are the ones written back, and keeping the last thirty days of
// them never keeps one from outside them.
#include "battery_history/battery_history.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto samples = battery_history::decode_history(text);
    if (!samples) {
        return 0;
    }
    auto again = battery_history::decode_history(battery_history::encode_history(*samples));
    if (!again || *again != *samples) {
        std::abort();
    }
    // 2026-01-01 00:00:00 UTC.
    const auto now = battery_history::Clock::time_point(std::chrono::seconds(1767225600));
    const auto kept = battery_history::recent(*samples, now);
    if (kept.size() > battery_history::max_samples) {
        std::abort();
    }
    for (const auto& sample : kept) {
        if (sample.time > 1767225600 || sample.time < 1767225600 - 30 * 24 * 60 * 60 || sample.charge > 100) {
            std::abort();
        }
    }
    return 0;
}
