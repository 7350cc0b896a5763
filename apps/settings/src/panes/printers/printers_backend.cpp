/*
 * Implements the printing backend. The base class answers both watch requests with an error saying
 * why nothing can be watched, and the model reacts by reading on a timer. The system backend
 * passes each call straight to the matching system_ops::printing function and moves the callbacks
 * it is given into that layer.
 */
#include "panes/printers/printers_backend.hpp"

#include "vorn_try/vorn_try.hpp"

#include <utility>

namespace settings::panes::printers {

namespace printing = system_ops::printing;

// NOLINTNEXTLINE(performance-unnecessary-value-param): the overrides keep the notices they are given
std::expected<std::unique_ptr<PrintingWatch>, std::string> PrintingBackend::watch_changes(PrintingNotices /*notices*/)
{
    // The model takes this text as its reason to stop following changes. It logs the text and then
    // reads the queues every refresh_interval instead.
    return std::unexpected(std::string("this printing system tells of no changes"));
}

std::expected<std::unique_ptr<PrintingWatch>, std::string> PrintingBackend::watch_scheduler(
    // NOLINTNEXTLINE(performance-unnecessary-value-param): the overrides keep the callback they are given
    std::function<void()> /*appeared*/)
{
    // On this error the model marks the scheduler as unwatched. While the scheduler stays
    // unreachable, it is then asked again every missing_retry_interval.
    return std::unexpected(std::string("this printing system cannot tell when its scheduler starts"));
}

std::expected<std::unique_ptr<PrintingWatch>, std::string> SystemPrintingBackend::watch_changes(PrintingNotices notices)
{
    return printing::watch_changes(std::move(notices));
}

std::expected<std::unique_ptr<PrintingWatch>, std::string> SystemPrintingBackend::watch_scheduler(
    std::function<void()> appeared)
{
    return printing::watch_scheduler(std::move(appeared));
}

Listed<PrintQueue> SystemPrintingBackend::queues() { return printing::queues(); }

// This is the slow read that asks each printer for its levels. The model runs it only after a
// status read that asked for details, and lays its results over the quick queue list.
Listed<PrintQueue> SystemPrintingBackend::queues_with_supplies() { return printing::queues_with_live_details(); }

Listed<PrintJob> SystemPrintingBackend::jobs() { return printing::jobs(); }

Listed<DriverlessPrinter> SystemPrintingBackend::discover_driverless() { return printing::discover_driverless(); }

Listed<ScannerEntry> SystemPrintingBackend::scanners() { return printing::scanners(); }

Outcome SystemPrintingBackend::add_driverless(const DriverlessPrinter& printer)
{
    // The layer is given the printer's id and name. Its result is checked through VORN_TRY_OK and
    // is not returned, so a success reaches the caller as an empty Outcome.
    VORN_TRY_OK(printing::add_driverless(printer.id, printer.name));
    return {};
}

Outcome SystemPrintingBackend::set_default(std::string_view queue) { return printing::set_default(queue); }

Outcome SystemPrintingBackend::set_enabled(std::string_view queue, bool enabled)
{
    return printing::set_enabled(queue, enabled);
}

Outcome SystemPrintingBackend::remove_queue(std::string_view queue) { return printing::remove_queue(queue); }

Outcome SystemPrintingBackend::cancel_job(std::string_view id) { return printing::cancel_job(id); }

Outcome SystemPrintingBackend::retry_job(std::string_view id) { return printing::retry_job(id); }

}  // namespace settings::panes::printers
