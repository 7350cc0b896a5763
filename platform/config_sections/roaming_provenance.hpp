#pragma once
// The roaming provenance record: what settings sync decided for the settings and saved Wi-Fi profiles that roam
// between the user's certified devices. For each roaming setting it names the revision that won (the device it
// came from and its revision number) and the other devices whose revision differs; a Wi-Fi profile also names its
// kind. The sync service publishes it; Devices & Sync shows it and never writes it.
//
// File "<state dir>/vorn/roaming-provenance.json", a JSON object:
//
//   {"format": 1,
//    "settings": [{"name": "Appearance theme",
//                  "winner": {"source": "Ana's laptop", "revision": 12},
//                  "differing": [{"source": "Studio desktop", "revision": 11}]}],
//    "wifi_profiles": [{"name": "HomeNet", "kind": "WPA3 Personal",
//                       "winner": {"source": "Ana's laptop", "revision": 3}, "differing": []}]}
//
// "differing" may be left out (none); "settings" and "wifi_profiles" may be left out (no rows). Anything else
// missing or of the wrong type makes the record unreadable as a whole (an error saying what). Records hold profile
// metadata only: passwords and sealed envelopes never enter the file.
//
//   if (auto path = config_sections::roaming_provenance::path()) {
//       auto record = config_sections::roaming_provenance::RoamingProvenance::load_at(*path);
//   }

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace config_sections::roaming_provenance {

struct Revision {
    std::string source;  // the device the revision was made on
    std::uint64_t revision = 0;
    friend bool operator==(const Revision&, const Revision&) = default;
};

struct Decision {
    Revision winner;
    std::vector<Revision> differing;
    friend bool operator==(const Decision&, const Decision&) = default;
};

struct RoamingSetting {
    std::string name;
    Decision decision;
    friend bool operator==(const RoamingSetting&, const RoamingSetting&) = default;
};

struct WifiProfile {
    std::string name;
    std::string kind;  // "WPA3 Personal", "Enterprise", ...
    Decision decision;
    friend bool operator==(const WifiProfile&, const WifiProfile&) = default;
};

struct RoamingProvenance {
    std::vector<RoamingSetting> settings;
    std::vector<WifiProfile> wifi_profiles;

    [[nodiscard]] bool empty() const { return settings.empty() && wifi_profiles.empty(); }
    // Decodes the record's text.
    [[nodiscard]] static std::expected<RoamingProvenance, std::string> decode(std::string_view text);
    // Reads and decodes the file; a missing file is an error too.
    [[nodiscard]] static std::expected<RoamingProvenance, std::string> load_at(const std::filesystem::path& path);
    friend bool operator==(const RoamingProvenance&, const RoamingProvenance&) = default;
};

// "<state dir>/vorn/roaming-provenance.json", or none without a state folder.
[[nodiscard]] std::optional<std::filesystem::path> path();

}  // namespace config_sections::roaming_provenance
