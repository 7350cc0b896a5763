/*
 * Judges a relay's liveness from the files it writes. metrics_state looks at the modification time
 * of metrics.json first: it is Offline when the time is missing or older than five seconds, or
 * when load_metrics finds no file or an invalid one. A relay that is not always-on with full
 * content replication is Online at that point. Otherwise replication_ready reads the replication
 * status file, which makes it Ready or Syncing.
 */
#include "relay_config/relay_config.hpp"

#include "config_sections/config_sections.hpp"
#include "vorn_try/vorn_try.hpp"

#include <nlohmann/json.hpp>

#include <sys/stat.h>

namespace relay_config {

namespace {

using Json = nlohmann::json;
using std::chrono::milliseconds;
using std::chrono::system_clock;

// Maximum age of metrics.json's modification time before the relay counts as Offline.
constexpr milliseconds fresh_for{5000};

// Only non-negative integer JSON values count; negative numbers, floats, strings and missing keys
// give nullopt.
std::optional<std::uint64_t> unsigned_member(const Json& object, std::string_view key)
{
    const auto found = object.find(key);
    if (found == object.end() || !found->is_number_unsigned()) {
        return std::nullopt;
    }
    return found->get<std::uint64_t>();
}

std::optional<system_clock::time_point> modified_at(const std::filesystem::path& path)
{
    // Uses the nanosecond part of the modification time too, so the five-second check is not
    // rounded to whole seconds.
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0) {
        return std::nullopt;
    }
    return system_clock::time_point(std::chrono::duration_cast<system_clock::duration>(
        std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
}

std::uint64_t unix_millis(system_clock::time_point now)
{
    const auto since = std::chrono::duration_cast<milliseconds>(now.time_since_epoch()).count();
    // Times before the epoch clamp to 0 instead of wrapping in the unsigned cast.
    return since < 0 ? 0 : static_cast<std::uint64_t>(since);
}

bool replication_ready(const std::filesystem::path& status_file, system_clock::time_point now)
{
    // A read error and an absent file both count as not ready.
    const auto text = config_sections::read_text(status_file);
    if (!text) {
        return false;
    }
    const std::optional<std::string>& content = *text;
    if (!content) {
        return false;
    }
    // Parsing without exceptions: bad JSON becomes a discarded value instead of throwing.
    const Json status = Json::parse(*content, nullptr, false);
    if (status.is_discarded() || !status.is_object()) {
        return false;
    }
    const auto updated = unsigned_member(status, "updated_at_ms");
    const std::uint64_t now_ms = unix_millis(now);
    // A timestamp ahead of now counts as age 0. With now_ms 10,000, an updated_at_ms of 6,000 is
    // fresh (4,000 ms old), while 4,000 is not (6,000 ms old); a missing timestamp is never fresh.
    const bool fresh = updated && (now_ms > *updated ? now_ms - *updated : 0) <= 5000;
    const auto state = status.find("state");
    if (state == status.end() || !state->is_string() || state->get<std::string>() != "ready") {
        return false;
    }
    const auto full = status.find("full_content_replication");
    // Ready needs all four: state "ready", full_content_replication true, and a fresh timestamp.
    return full != status.end() && full->is_boolean() && full->get<bool>() && fresh;
}

}  // namespace

// No metrics.json gives an empty optional rather than an error; content that is not a JSON object
// is an error naming the path. Both fields stay optional, so an object with neither still loads.
std::expected<std::optional<RelayMetrics>, std::string> load_metrics(const std::filesystem::path& dir)
{
    const auto path = dir / "metrics.json";
    VORN_TRY(auto text, config_sections::read_text(path));
    const std::optional<std::string>& content = text;
    if (!content) {
        return std::nullopt;
    }
    const Json metrics = Json::parse(*content, nullptr, false);
    if (metrics.is_discarded() || !metrics.is_object()) {
        return std::unexpected(path.string() + " is not a JSON object");
    }
    return RelayMetrics{.updated_at_ms = unsigned_member(metrics, "updated_at_ms"),
                        .connected_peers = unsigned_member(metrics, "connected_peers")};
}

MetricsState metrics_state(const RelayConfig& config, system_clock::time_point now)
{
    const auto modified = modified_at(config.metrics_dir / "metrics.json");
    if (!modified) {
        return MetricsState::Offline;
    }
    // A modification time ahead of now, for example from clock skew, counts as age zero.
    const auto age = now > *modified ? now - *modified : system_clock::duration::zero();
    if (age > fresh_for) {
        return MetricsState::Offline;
    }
    // The file is only parsed once its modification time is fresh; a load error and an absent file
    // both mean Offline.
    const auto metrics = load_metrics(config.metrics_dir);
    if (!metrics || !*metrics) {
        return MetricsState::Offline;
    }
    if (config.role != Role::AlwaysOn || !config.full_content_replication) {
        return MetricsState::Online;
    }
    return replication_ready(config.replication_status_file, now) ? MetricsState::Ready : MetricsState::Syncing;
}

}  // namespace relay_config
