#pragma once
// Helpers of the application's tests (header only): a private temporary directory (test_buses::TempDir) that also
// stands in as the configuration directory (XDG_CONFIG_HOME) so that nothing reaches the user's own files, and
// whole-file reads and writes.

#include "test_buses/environment.hpp"
#include "test_buses/no_session_bus.hpp"
#include "test_buses/temp_dir.hpp"

#include <string_view>

namespace settings::test_support {

// A TempDir that is the configuration directory for the life of the object (without a session bus).
class ConfigHome : public test_buses::TempDir {
public:
    explicit ConfigHome(std::string_view prefix = "vorn-test") : TempDir(prefix) {}

private:
    test_buses::ScopedEnvironment env_{{{"XDG_CONFIG_HOME", path().string()}}};
    // No credential vault key reaches the user's own keyring (the vault keeps its key in the desktop Secret Service
    // when it can reach one).
    test_buses::NoSessionBus no_session_bus_;
};

using test_buses::read_file;
using test_buses::write_file;

}  // namespace settings::test_support
