// What the printers and the printing tools answer (ippfind's records of the printers on the network, scanimage's list
// of scanners, a printer's supply levels through CUPS) comes from devices anyone may put on the network: whatever it
// holds, reading it never crashes, and every printer, scanner and supply it gives has a name that is clean, bounded
// and not empty. The first byte picks the reader; the rest is the tool's output.
#include "cmd_runner/cmd_runner.hpp"
#include "system_ops/printing.hpp"
#include "fuzz_checks/fuzz_checks.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

using fuzz_checks::require;

namespace {

bool shown_safely(std::string_view text)
{
    return !text.empty() && text.size() <= 256 && cmd_runner::clean_text(text) == text;
}

std::vector<std::string> split(std::string_view text, char separator)
{
    std::vector<std::string> parts;
    while (!text.empty()) {
        const auto end = text.find(separator);
        parts.emplace_back(text.substr(0, end));
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    }
    return parts;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0) {
        return 0;
    }
    const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
    namespace printing = system_ops::printing;
    switch (data[0] % 3) {
    case 0: {  // ippfind ... -x /usr/bin/printf '%s\x1f%s\x1f%s\x1e' {service_uri} {service_name} {txt_ty} ';'
        const auto printers = printing::parse_ippfind_output(text);
        for (const auto& printer : printers) {
            require(printing::is_driverless_uri(printer.id));
            require(printer.name == printer.id || shown_safely(printer.name));
            require(!printer.detail || shown_safely(*printer.detail));
            require(std::ranges::count(printers, printer.name, &printing::DriverlessPrinter::name) == 1);
        }
        break;
    }
    case 1: {  // scanimage -f '%d\x1f%v\x1f%m\x1f%t\x1e'
        const auto scanners = printing::parse_scanner_list(text);
        for (const auto& scanner : scanners) {
            require(shown_safely(scanner.device) && !scanner.description.empty());
            require(cmd_runner::clean_text(scanner.description) == scanner.description);
            require(std::ranges::count(scanners, scanner.device, &printing::ScannerEntry::device) == 1);
        }
        break;
    }
    default: {  // printer-supply values, one a line; after a NUL, printer-supply-description texts, one a line
        const auto nul = text.find('\0');
        const auto supplies = split(text.substr(0, nul), '\n');
        const auto descriptions =
            nul == std::string_view::npos ? std::vector<std::string>() : split(text.substr(nul + 1), '\n');
        const auto read = printing::parse_supplies(supplies, descriptions);
        require(read.size() == supplies.size());
        for (const auto& supply : read) {
            require(shown_safely(supply.name));
            require(!supply.level || *supply.level <= 100);
        }
        break;
    }
    }
    return 0;
}
