#pragma once
// A printing system held in memory that tells of its changes as the scheduler's notices do (tests only): change()
// edits it and tells every watch on the calling thread, end() stops them, refuse_to_watch() makes the next watch
// fail. Its own changes (pause, resume, default, remove, cancel, retry) are told too. While its queues answer
// service_unreachable the scheduler counts as not running: start() edits the state and tells every watch of the
// scheduler's start (watch_scheduler()). It knows no printer devices, network or driverless printers: live details
// are the scheduler's, nothing is found, and adding fails. Safe to use from any thread.

#include "system_ops/printing.hpp"

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace system_ops::testing {

class FakeTellingPrinting final : public printing::PrintingService {
public:
    struct State {
        Result<std::vector<printing::PrintQueue>> queues = std::vector<printing::PrintQueue>{};
        Result<std::vector<printing::PrintJob>> jobs = std::vector<printing::PrintJob>{};
        Result<std::vector<printing::ScannerEntry>> scanners = std::vector<printing::ScannerEntry>{};
    };

    FakeTellingPrinting();
    explicit FakeTellingPrinting(State state);
    ~FakeTellingPrinting() override;

    void change(const std::function<void(State&)>& edit);
    void end(const std::string& why);
    void refuse_to_watch(std::optional<std::string> why);
    // The scheduler starts: `edit` makes it answer, and the watches of its start are told.
    void start(const std::function<void(State&)>& edit);
    // How many watches of changes live, how many of the scheduler's start, and how often the scanners were looked for.
    [[nodiscard]] std::size_t watches() const;
    [[nodiscard]] std::size_t scheduler_watches() const;
    [[nodiscard]] std::size_t scanner_reads() const;

    Result<std::vector<printing::PrintQueue>> queues() override;
    Result<std::vector<printing::PrintQueue>> queues_with_live_details() override { return queues(); }
    Result<std::vector<printing::PrintJob>> jobs() override;
    Status set_default(std::string_view queue) override;
    Status set_enabled(std::string_view queue, bool enabled) override;
    Status remove_queue(std::string_view queue) override;
    Status cancel_job(std::string_view id) override;
    Status retry_job(std::string_view id) override;
    Result<std::vector<printing::DriverlessPrinter>> discover_driverless() override
    {
        return std::vector<printing::DriverlessPrinter>{};
    }
    Result<std::string> add_driverless(std::string_view uri, std::string_view name) override;
    Result<std::vector<printing::ScannerEntry>> scanners() override;
    Result<std::unique_ptr<printing::PrintingWatch>> watch_changes(printing::PrintingNotices notices) override;
    Result<std::unique_ptr<printing::PrintingWatch>> watch_scheduler(std::function<void()> appeared) override;

    struct Shared;

private:
    std::shared_ptr<Shared> shared_;
};

}  // namespace system_ops::testing
