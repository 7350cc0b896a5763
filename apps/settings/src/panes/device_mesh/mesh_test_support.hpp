#pragma once
// Test support of the Devices & Sync tests (included by tests only): a model over fixture files in a temporary
// folder, the fake helpers, the application's two cells, and passes until a command has ended.

#include "panes/device_mesh/fake_helpers.hpp"
#include "panes/device_mesh/mesh_model.hpp"

#include "page_workers/testing/manual_threads.hpp"
#include "test_buses/patience.hpp"
#include "test_buses/temp_dir.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

namespace settings::panes::device_mesh::testing {

// 14 November 2023, 22:13:20 UTC: the wall clock of the fixtures.
inline constexpr std::chrono::seconds fixture_wall_time{1700000000};

class MeshFixture : public ::testing::Test {
protected:
    [[nodiscard]] MeshEnvironment environment() const
    {
        return {.runner = cmd_runner::system_runner(),
                .programs = fakes.programs(),
                .time_limits = time_limits,
                .relay_config_file = relay_file(),
                .identity_root = identity_root(),
                .settings_path = settings_file(),
                .workspace_state_file = dir.path() / "config" / "vorn" / "state.json",
                .roaming_path = dir.path() / "state" / "vorn" / "roaming-provenance.json",
                .steady_now = [this] { return steady; },
                .wall_now = [this] { return wall; },
                .identity_dir = [dir = identity_dir()]() -> std::expected<std::filesystem::path, std::string> {
                    return dir;
                },
                // The fleet is read and revoked, and the Continuity choices saved, at once on the test's thread.
                .worker = [](const std::function<void()>& work) { work(); },
                .start_save = page_workers::testing::run_at_once()};
    }
    [[nodiscard]] std::filesystem::path identity_dir() const { return dir.path() / "identities"; }
    [[nodiscard]] std::filesystem::path identity_root() const { return dir.path() / "identity"; }
    [[nodiscard]] std::filesystem::path relay_file() const { return dir.path() / "etc" / "relay.toml"; }
    [[nodiscard]] std::filesystem::path settings_file() const
    {
        return dir.path() / "config" / "vorn" / "settings.json";
    }
    void write_relay(std::string_view text) const { test_buses::write_file(relay_file(), text); }
    void write_state(std::string_view text) const { test_buses::write_file(environment().workspace_state_file, text); }

    // A model over the fixtures with both cells, after its first pass.
    DeviceMeshModel& open()
    {
        model = std::make_unique<DeviceMeshModel>(environment());
        model->share_mesh_requests(requests);
        model->share_operation_status(status);
        model->sync(doc);
        return *model;
    }
    // Hands an operation over as the runner does (Running under its key) and lets the model take it.
    std::string send(const DeviceMeshOperation& operation)
    {
        const std::string key = operations::operation_key(operation);
        (void)status.publish(operations::OperationStatus::running(key));
        (void)requests.publish(operation);
        model->sync(doc);
        return key;
    }
    // Passes until `done` holds (at most test_buses::patience: the fakes answer at once, a hang ends at its limit).
    bool passes_until(const std::function<bool()>& done)
    {
        return test_buses::wait_until([&] {
            model->sync(doc);
            return done();
        });
    }
    bool apply_ends()
    {
        return passes_until([&] { return !model->apply_running(); });
    }

    test_buses::TempDir dir{"vorn_mesh"};
    FakeHelpers fakes;
    // The program's limits; a test of what happens at a limit sets a short one for the helper that hangs.
    MeshTimeLimits time_limits;
    std::chrono::steady_clock::time_point steady = std::chrono::steady_clock::time_point(std::chrono::hours(1000));
    std::chrono::system_clock::time_point wall = std::chrono::system_clock::time_point(fixture_wall_time);
    operations::DeviceMeshRequestCell requests{std::nullopt};
    operations::OperationStatusCell status{operations::OperationStatus::idle()};
    page_doc::Document doc;
    std::unique_ptr<DeviceMeshModel> model;
};

}  // namespace settings::panes::device_mesh::testing
