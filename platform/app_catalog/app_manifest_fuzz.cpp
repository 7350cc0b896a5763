// A package's manifest is written by whoever made the package: whatever its text, reading it ends with the manifest
// or a sentence, the name a page shows is clean and bounded, the file and link types are valid and not repeated,
// and the graphical executable it names never leaves the package's folder.
#include "app_catalog/app_catalog.hpp"

#include "cmd_runner/cmd_runner.hpp"
#include "fuzz_checks/fuzz_checks.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>

using fuzz_checks::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto manifest = app_catalog::manifest::parse_manifest(text);
    if (!manifest) {
        require(!manifest.error().empty());
        return 0;
    }
    if (const std::optional<std::string>& name = manifest->name; name.has_value()) {
        require(!name->empty() && cmd_runner::clean_text(*name) == *name);
    }
    require(manifest->kinds.size() <= 64);
    require(std::ranges::all_of(manifest->kinds, app_catalog::is_valid_kind_id));
    require(std::set(manifest->kinds.begin(), manifest->kinds.end()).size() == manifest->kinds.size());

    const std::filesystem::path dir = "/usr/share/vorn/packages/org.example.notes";
    if (const auto bin = manifest->entrypoint.gui_bin(dir)) {
        const auto normal = bin->lexically_normal();
        require(std::mismatch(dir.begin(), dir.end(), normal.begin(), normal.end()).first == dir.end());
    }
    return 0;
}
