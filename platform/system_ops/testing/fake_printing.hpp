#pragma once
// Print queues and jobs held in memory, for the tests of pages.
//
//   auto printing = std::make_shared<system_ops::testing::FakePrinting>(system_ops::testing::FakePrinting::State{...});
//   system_ops::ScopedCurrent<system_ops::printing::PrintingService> guard(printing);

#include "system_ops/printing.hpp"

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace system_ops::testing {

// Answers from its state and applies every change to it. Safe to share between threads.
class FakePrinting final : public printing::PrintingService {
public:
    struct State {
        Result<std::vector<printing::PrintQueue>> queues = std::vector<printing::PrintQueue>{};
        Result<std::vector<printing::PrintJob>> jobs = std::vector<printing::PrintJob>{};
        // When set, every change fails with this text.
        std::optional<std::string> change_failure;
    };

    FakePrinting() = default;
    explicit FakePrinting(State state) : state_(std::move(state)) {}

    [[nodiscard]] State state() const;
    void set_state(State state);

    Result<std::vector<printing::PrintQueue>> queues() override;
    Result<std::vector<printing::PrintJob>> jobs() override;
    Status set_default(std::string_view queue) override;
    Status set_enabled(std::string_view queue, bool enabled) override;
    Status remove_queue(std::string_view queue) override;
    Status cancel_job(std::string_view id) override;
    Status retry_job(std::string_view id) override;
    // The fake knows no printer devices, network or scanners: live details are the scheduler's, nothing is found,
    // and adding fails.
    Result<std::vector<printing::PrintQueue>> queues_with_live_details() override { return queues(); }
    Result<std::vector<printing::DriverlessPrinter>> discover_driverless() override
    {
        return std::vector<printing::DriverlessPrinter>{};
    }
    Result<std::string> add_driverless(std::string_view uri, std::string_view name) override;
    Result<std::vector<printing::ScannerEntry>> scanners() override { return std::vector<printing::ScannerEntry>{}; }

private:
    mutable std::mutex mutex_;
    State state_;
};

}  // namespace system_ops::testing
