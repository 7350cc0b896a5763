#pragma once
// Test support of the Devices & Sync tests (included by tests only): a folder of fake programs standing in for
// pkexec and the privileged helpers. `pkexec` answers as the real one does: a program that is not there ends it with
// 127 before anyone is asked; otherwise, as its mode file "pkexec.mode" says,
//
//   approve  (the default) run its arguments, as once the administrator has approved
//   dismiss  "Error executing command as another user: Request dismissed", exit 126
//   deny     "Error executing command as another user: Not authorized …", exit 127 (refused, or not asked)
//
// Each helper records its arguments and standard input per call and answers as its mode file says:
//
//   ok       exit 0, printing "<name>.stdout" when there is one (and marking the call finished)
//   refuse   print "<name>.stderr" (when there is one) on standard error and exit 126, as a dismissed approval does
//   fail     print "<name>.stderr" (when there is one) on standard error and exit 1, the helper's own failure
//   crash    end by SIGSEGV
//   hang     sleep far past any time limit
//   wait     wait for "<name>.release" to appear, then answer as "ok"
//   hold     wait for the release of its own call n, "<name>.release.<n>", then answer as "ok"
//
//   FakeHelpers fakes;
//   fakes.set_mode("vorn-home-peer-control", "refuse", "Request dismissed");
//   fakes.set_mode("pkexec", "deny");
//   fakes.remove("vorn-home-peer-control");   // not installed
//   environment.programs = fakes.programs();

#include "panes/device_mesh/mesh_model.hpp"

#include "test_buses/temp_dir.hpp"

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

namespace settings::panes::device_mesh::testing {

// The privileged helper that applies this device's mesh configuration.
inline constexpr std::string_view home_peer_control = "vorn-home-peer-control";

class FakeHelpers {
public:
    FakeHelpers()
    {
        write_program("pkexec", pkexec_script());
        for (const char* name : {"vorn-home-peer-control", "vorn-enroll", "vorn-relay-admin"}) {
            write_program(name, helper_script(name));
        }
    }

    [[nodiscard]] const std::filesystem::path& dir() const { return dir_.path(); }
    // pkexec and the helpers by their paths.
    [[nodiscard]] MeshPrograms programs() const
    {
        return {.pkexec = path("pkexec").string(),
                .home_peer_control = path("vorn-home-peer-control").string(),
                .enroll = path("vorn-enroll").string(),
                .relay_admin = path("vorn-relay-admin").string()};
    }

    void set_mode(std::string_view name, std::string_view mode, std::string_view stderr_text = {}) const
    {
        test_buses::write_file(path(std::string(name) + ".mode"), mode);
        if (!stderr_text.empty()) {
            test_buses::write_file(path(std::string(name) + ".stderr"), stderr_text);
        }
    }
    void set_stdout(std::string_view name, std::string_view text) const
    {
        test_buses::write_file(path(std::string(name) + ".stdout"), text);
    }
    void release(std::string_view name) const { test_buses::write_file(path(std::string(name) + ".release"), ""); }
    // Lets its n-th call (1-based) that holds go on.
    void release(std::string_view name, int call) const
    {
        test_buses::write_file(path(std::string(name) + ".release." + std::to_string(call)), "");
    }
    // Takes the program away, as on a computer where it is not installed.
    void remove(std::string_view name) const { std::filesystem::remove(path(name)); }

    // How many times the helper ran.
    [[nodiscard]] int calls(std::string_view name) const
    {
        const std::string count = test_buses::read_file(path(std::string(name) + ".count"));
        return count.empty() ? 0 : std::stoi(count);
    }
    // Whether its n-th call (1-based) answered "ok" to its end, not stopped on the way.
    [[nodiscard]] bool finished(std::string_view name, int call) const
    {
        return std::filesystem::exists(path(std::string(name) + ".done." + std::to_string(call)));
    }
    // The arguments of its n-th call (1-based).
    [[nodiscard]] std::vector<std::string> args(std::string_view name, int call) const
    {
        std::ifstream in(path(std::string(name) + ".argv." + std::to_string(call)));
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) {
            lines.push_back(line);
        }
        return lines;
    }
    // What it read on standard input at its n-th call.
    [[nodiscard]] std::string input(std::string_view name, int call) const
    {
        return test_buses::read_file(path(std::string(name) + ".stdin." + std::to_string(call)));
    }

private:
    [[nodiscard]] std::filesystem::path path(std::string_view name) const { return dir_.path() / name; }

    void write_program(std::string_view name, const std::string& body) const
    {
        test_buses::write_file(path(name), body);
        std::filesystem::permissions(path(name), std::filesystem::perms::owner_all);
    }

    [[nodiscard]] std::string pkexec_script() const
    {
        return "#!/bin/sh\n"
               "if [ ! -e \"$1\" ]; then echo \"Error accessing $1: No such file or directory\" >&2; exit 127; fi\n"
               "case \"$(cat '" +
               path("pkexec.mode").string() +
               "' 2>/dev/null)\" in\n"
               "  dismiss) echo 'Error executing command as another user: Request dismissed' >&2; exit 126 ;;\n"
               "  deny) printf 'Error executing command as another user: Not authorized\\n\\nThis incident has been "
               "reported.\\n' >&2; exit 127 ;;\n"
               "esac\n"
               "exec \"$@\"\n";
    }

    [[nodiscard]] std::string helper_script(std::string_view name) const
    {
        const std::string base = (dir_.path() / name).string();
        return "#!/bin/sh\n"
               "base='" +
               base +
               "'\n"
               "i=$(cat \"$base.count\" 2>/dev/null || echo 0); i=$((i + 1))\n"
               "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$base.argv.$i\"\n"
               "cat > \"$base.stdin.$i\"\n"
               // The mode is read before the call is counted: a test that saw the call may change the next one's.
               "mode=$(cat \"$base.mode\" 2>/dev/null || echo ok)\n"
               "echo $i > \"$base.count.tmp\" && mv \"$base.count.tmp\" \"$base.count\"\n"
               "case \"$mode\" in\n"
               "  wait) while [ ! -f \"$base.release\" ]; do sleep 0.02; done; rm -f \"$base.release\"; mode=ok ;;\n"
               "  hold) while [ ! -f \"$base.release.$i\" ]; do sleep 0.02; done; mode=ok ;;\n"
               "esac\n"
               "case \"$mode\" in\n"
               "  ok) if [ -f \"$base.stdout\" ]; then cat \"$base.stdout\"; fi; touch \"$base.done.$i\"; exit 0 ;;\n"
               "  refuse) if [ -f \"$base.stderr\" ]; then cat \"$base.stderr\" >&2; fi; exit 126 ;;\n"
               "  fail) if [ -f \"$base.stderr\" ]; then cat \"$base.stderr\" >&2; fi; exit 1 ;;\n"
               "  crash) kill -SEGV $$ ;;\n"
               "  hang) exec sleep 600 ;;\n"
               "esac\n"
               "exit 3\n";
    }

    test_buses::TempDir dir_{"vorn_mesh_helpers"};
};

}  // namespace settings::panes::device_mesh::testing
