#pragma once
// What the Updates page reads from the system about image updates, as documents others write: the download policy
// file ("/var/lib/vorn/update-policy", which the image's policy units write) and the status document bootc prints
// (`bootc status --format json`: the staged and the previous image, and the image's release-notes address). Plain
// readers of text, without the commands that fetch it, so that they can be read and fuzzed on their own.
//
//   const UpdatePolicy policy = parse_update_policy(text);
//   const std::string label = schedule_label_of(policy);    // "Daily", "Weekly" or "System schedule"
//   const RollbackStatus previous = rollback_image_of(bootc_status_json);

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace settings::panes::updates {

// ---- The policy file ---------------------------------------------------------------------------------------------

using UpdatePolicy = std::map<std::string, std::string, std::less<>>;

// Lines of "key = value": split at the first "=", both sides trimmed of white space; lines without "=" are ignored
// and there are no comments; a carriage return before the line feed is dropped; a later line wins.
[[nodiscard]] UpdatePolicy parse_update_policy(std::string_view text);
// "schedule" = "daily" → "Daily", "weekly" → "Weekly", anything else "System schedule" (values compare exactly).
[[nodiscard]] std::string schedule_label_of(const UpdatePolicy& policy);
// True exactly when "metered" = "allow".
[[nodiscard]] bool metered_allowed_by(const UpdatePolicy& policy);
// "schedule-system", "schedule-daily" or "schedule-weekly" for a schedule label; none for any other text.
[[nodiscard]] std::optional<std::string_view> policy_action_for(std::string_view label);

// ---- bootc's status document ----------------------------------------------------------------------------------------

// What the machine knows of its previous image: its description, none when it keeps no previous image, or why the
// image status could not be read (bootc missing, or refused without administrator rights). An unreadable status is
// never taken for "no previous image".
using RollbackStatus = std::expected<std::optional<std::string>, std::string>;

// The previous image named by a status document: none when "status"/"rollback" is missing or null; else the text
// at "image"/"image"/"image", else at "image"/"version", else "the previous image". An error for text that is not
// a JSON document.
[[nodiscard]] RollbackStatus rollback_image_of(std::string_view status_json);

// The longest release-notes address taken, in bytes.
inline constexpr std::size_t max_release_notes_bytes = 512;

// What `bootc status --format json` says is staged: none when "status"/"staged" is missing or null; else the text at
// "staged"/"version", else at "staged"/"image"/"image"/"image", else "Update staged for next boot". An error for text
// that is not a JSON document.
[[nodiscard]] std::expected<std::optional<std::string>, std::string> staged_image_of(std::string_view status_json);

// The first release-notes address in a JSON value: in an object, the members "org.opencontainers.image.documentation",
// "org.opencontainers.image.url", "org.opencontainers.image.source", "documentation", "releaseNotes" in this order,
// the first whose text has the scheme "https" (exactly) and at most 512 bytes; then every member value in document
// order, recursively; in an array, its elements in order.
[[nodiscard]] std::optional<std::string> find_release_notes_url(const nlohmann::ordered_json& value);

}  // namespace settings::panes::updates
