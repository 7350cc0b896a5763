/*
 * Keeps one process-wide PrintingService in a CurrentSlot whose factory builds a CupsPrinting, and
 * hands each free function to whatever service current() answers at that moment; replace_current
 * installs another through the same slot. Also holds the base class's watch defaults, which only
 * refuse, and the checks of queue names, job numbers and job progress.
 */
#include "system_ops/printing.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

namespace system_ops::printing {

namespace {

CurrentSlot<PrintingService>& slot()
{
    // A function-local static: built once, on first use, and thread-safely by the language's
    // rules.
    static CurrentSlot<PrintingService> instance(
        []() -> std::shared_ptr<PrintingService> { return std::make_shared<CupsPrinting>(); });
    return instance;
}

}  // namespace

std::shared_ptr<PrintingService> current() { return slot().get(); }

std::shared_ptr<PrintingService> replace_current(std::shared_ptr<PrintingService> service)
{
    return slot().replace(std::move(service));
}

Result<std::vector<PrintQueue>> queues() { return current()->queues(); }
Result<std::vector<PrintQueue>> queues_with_live_details() { return current()->queues_with_live_details(); }
Result<std::vector<PrintJob>> jobs() { return current()->jobs(); }
Status set_default(std::string_view queue) { return current()->set_default(queue); }
Status set_enabled(std::string_view queue, bool enabled) { return current()->set_enabled(queue, enabled); }
Status remove_queue(std::string_view queue) { return current()->remove_queue(queue); }
Status cancel_job(std::string_view id) { return current()->cancel_job(id); }
Status retry_job(std::string_view id) { return current()->retry_job(id); }
Result<std::vector<DriverlessPrinter>> discover_driverless() { return current()->discover_driverless(); }
Result<std::string> add_driverless(std::string_view uri, std::string_view name)
{
    return current()->add_driverless(uri, name);
}
Result<std::vector<ScannerEntry>> scanners() { return current()->scanners(); }
Result<std::unique_ptr<PrintingWatch>> watch_changes(PrintingNotices notices)
{
    return current()->watch_changes(std::move(notices));
}

Result<std::unique_ptr<PrintingWatch>> watch_scheduler(std::function<void()> appeared)
{
    return current()->watch_scheduler(std::move(appeared));
}

// NOLINTNEXTLINE(performance-unnecessary-value-param): the interface's signature; a watch keeps the notices
Result<std::unique_ptr<PrintingWatch>> PrintingService::watch_changes(PrintingNotices /*notices*/)
{
    return std::unexpected(std::string("this printing service tells of no changes"));
}

// NOLINTNEXTLINE(performance-unnecessary-value-param): the interface's signature; a watch keeps the callback
Result<std::unique_ptr<PrintingWatch>> PrintingService::watch_scheduler(std::function<void()> /*appeared*/)
{
    return std::unexpected(std::string("this printing service cannot tell when its scheduler starts"));
}

bool is_queue_name(std::string_view name)
{
    // 128 bytes and the empty text fail before any character is looked at.
    if (name.empty() || name.size() > 127) {
        return false;
    }
    return std::ranges::none_of(name, [](char c) {
        const auto u = static_cast<unsigned char>(c);
        // Bytes compare unsigned, so UTF-8 bytes pass while space, control bytes and DEL fail:
        // "Office Laser" is refused for its blank.
        return u <= 0x20 || u == 0x7f || c == '/' || c == '\\' || c == '?' || c == '\'' || c == '"' || c == '#';
    });
}

bool is_job_id(std::string_view id)
{
    // A leading zero fails, so "0" and "007" do while "7" passes; nine digits keep the number
    // below 1000000000, inside a 32-bit signed integer.
    return !id.empty() && id.size() <= 9 && id != "0" && !id.starts_with('0') &&
           std::ranges::all_of(id, [](char c) { return c >= '0' && c <= '9'; });
}

std::optional<std::uint8_t> PrintJob::progress_percent() const
{
    if (!impressions_total || *impressions_total == 0) {
        return std::nullopt;
    }
    const std::uint64_t done = impressions_completed.value_or(0);
    // 3 of 4 gives 75, 5 of 4 is held at 100, and an unknown count done gives 0; 32-bit counts
    // times 100 cannot overflow 64 bits.
    return static_cast<std::uint8_t>(std::min<std::uint64_t>(100, done * 100 / *impressions_total));
}

}  // namespace system_ops::printing
