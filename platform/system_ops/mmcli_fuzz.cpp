// ModemManager's JSON (`mmcli -J`) names the modems, their SIMs and the carrier, which comes from the network:
// whatever mmcli prints, listing the SIMs ends with the list or a sentence, never a crash, and every SIM listed is
// named by an object path under ModemManager's SIM folder that an unlock would accept, with a label that is clean and
// not empty. The input is what `mmcli -J -L` prints, then after a NUL what `mmcli -J --modem=…` prints for each
// modem, then after another NUL what `mmcli -J --sim=…` prints for each SIM.
#include "cmd_runner/cmd_runner.hpp"
#include "cmd_runner/testing/fake_runner.hpp"
#include "system_ops/modem.hpp"
#include "fuzz_checks/fuzz_checks.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

using fuzz_checks::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string_view text(reinterpret_cast<const char*>(data), size);
    std::array<std::string, 3> answers;  // the modem list, a modem, a SIM
    for (auto& answer : answers) {
        const auto nul = text.find('\0');
        answer = text.substr(0, nul);
        text = nul == std::string_view::npos ? std::string_view() : text.substr(nul + 1);
    }
    using cmd_runner::testing::FakeRunner;
    auto runner = std::make_shared<FakeRunner>([&](const cmd_runner::Command& command) {
        if (command.args.size() == 2 && command.args[1] == "-L") {
            return FakeRunner::exited(0, answers[0]);
        }
        return FakeRunner::exited(0, command.args.back().starts_with("--modem=") ? answers[1] : answers[2]);
    });
    system_ops::modem::MmcliModem modem(runner);
    const auto sims = modem.list_mobile_sims();
    if (!sims) {
        require(!sims.error().empty());
        return 0;
    }
    for (const auto& sim : *sims) {
        require(system_ops::modem::check_unlock(sim.identifier, "1234").has_value());
        require(!sim.label.empty() && cmd_runner::clean_text(sim.label) == sim.label);
    }
    return 0;
}
