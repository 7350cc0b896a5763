/*
 * Reads and sets the machine's power profile by running powerprofilesctl and parsing what it
 * prints. The free functions look up the process-wide PowerService through slot() on every call,
 * so a service put in with replace_current serves the very next call; the default is a
 * PowerprofilesctlPower. Profiles travel as the PowerProfile enum and are turned into and out of
 * the daemon's names only by profile_name and profile_from_name. Each backend method runs one
 * powerprofilesctl command through powerprofilesctl(), which swaps a failed run's error for the
 * service's own message.
 */
#include "system_ops/power.hpp"

#include "system_ops/tool.hpp"
#include "vorn_try/vorn_try.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>

namespace system_ops::power {

namespace {

// The slot is a function-local static, so it is built on the first call, and C++ runs that
// construction once even if first calls come from several threads.
CurrentSlot<PowerService>& slot()
{
    static CurrentSlot<PowerService> instance(
        []() -> std::shared_ptr<PowerService> { return std::make_shared<PowerprofilesctlPower>(); });
    return instance;
}

// profile_from_name searches this array, so a profile left out here could never be read back from
// its name.
constexpr std::array<PowerProfile, 3> all_profiles = {PowerProfile::PowerSaver, PowerProfile::Balanced,
                                                      PowerProfile::Performance};

}  // namespace

std::shared_ptr<PowerService> current() { return slot().get(); }

std::shared_ptr<PowerService> replace_current(std::shared_ptr<PowerService> service)
{
    return slot().replace(std::move(service));
}

Result<PowerProfile> get_power_profile() { return current()->get_power_profile(); }
Result<std::vector<PowerProfile>> available_power_profiles() { return current()->available_power_profiles(); }
Status set_power_profile(PowerProfile profile) { return current()->set_power_profile(profile); }

std::string_view profile_name(PowerProfile profile)
{
    switch (profile) {
    case PowerProfile::PowerSaver: return "power-saver";
    case PowerProfile::Balanced: return "balanced";
    case PowerProfile::Performance: return "performance";
    }
    // Reached only for a value outside the three enumerators, such as one cast from another
    // integer.
    return "balanced";
}

std::optional<PowerProfile> profile_from_name(std::string_view name)
{
    // Matching is exact and case-sensitive: "Balanced" or " balanced" gives nullopt, so callers
    // trim first.
    for (const auto profile : all_profiles) {
        if (profile_name(profile) == name) {
            return profile;
        }
    }
    return std::nullopt;
}

ProfileList parse_profile_list(std::string_view text)
{
    ProfileList list;
    for (const auto raw : detail::split_lines(text)) {
        // "* balanced:" or "  performance:"; the properties below a profile are indented further.
        if (raw.size() < 4 || (raw[0] != '*' && raw[0] != ' ') || raw[1] != ' ' || raw[2] == ' ' || raw[2] == '\t') {
            continue;
        }
        // For "* balanced:" the text after the two marker columns trims to "balanced:", and
        // dropping the colon below leaves "balanced".
        const auto name = detail::trim(raw.substr(2));
        if (!name.ends_with(':')) {
            continue;
        }
        const auto profile = profile_from_name(name.substr(0, name.size() - 1));
        if (!profile) {
            continue;
        }
        // A profile named twice is kept once; if two lines carry "*", the later one becomes
        // active.
        if (std::ranges::find(list.profiles, *profile) == list.profiles.end()) {
            list.profiles.push_back(*profile);
        }
        if (raw[0] == '*') {
            list.active = profile;
        }
    }
    // The enum order is PowerSaver, Balanced, Performance, so whatever order the tool prints, for
    // example performance, balanced, power-saver, the list comes out in that enum order.
    std::ranges::sort(list.profiles);
    return list;
}

// ---- PowerprofilesctlPower -------------------------------------------------------------------------------------

PowerprofilesctlPower::PowerprofilesctlPower(std::shared_ptr<cmd_runner::Runner> runner)
    : PowerprofilesctlPower(std::move(runner), {})
{}

PowerprofilesctlPower::PowerprofilesctlPower(std::shared_ptr<cmd_runner::Runner> runner, Options options)
    : runner_(std::move(runner)), options_(options)
{}

Result<std::string> PowerprofilesctlPower::powerprofilesctl(std::vector<std::string> args,
                                                            std::chrono::milliseconds limit)
{
    auto out =
        detail::run_tool(*runner_, {.program = "powerprofilesctl", .args = std::move(args), .time_limit = limit});
    if (!out) {
        // powerprofilesctl is a Python script on GLib: it prints what went wrong as "Failed to communicate with
        // power-profiles-daemon: g-dbus-error-quark: GDBus.Error:org.freedesktop.DBus.Error.ServiceUnknown: The name
        // net.hadess.PowerProfiles was not provided by any .service files (2)", or, in older versions, as the last
        // line of a traceback. The service's own message is what tells the user why.
        return std::unexpected(detail::glib_error_message(out.error()));
    }
    return out;
}

Result<PowerProfile> PowerprofilesctlPower::get_power_profile()
{
    VORN_TRY(const auto out, powerprofilesctl({"get"}, options_.read_limit));
    const auto lines = detail::split_lines(out);
    // Only the first line counts, trimmed; empty output or an unknown name such as "turbo" becomes
    // the error below, which quotes at most 64 cleaned characters of the output.
    const auto profile = lines.empty() ? std::nullopt : profile_from_name(detail::trim(lines.front()));
    if (!profile) {
        return std::unexpected(fmt::format("powerprofilesctl reported an unknown power profile \"{}\"",
                                           cmd_runner::clean_text(out, {.max_chars = 64, .trim = true})));
    }
    return *profile;
}

Result<std::vector<PowerProfile>> PowerprofilesctlPower::available_power_profiles()
{
    VORN_TRY(const auto out, powerprofilesctl({"list"}, options_.read_limit));
    auto list = parse_profile_list(out);
    // An empty list is reported as an error, so a successful result always holds at least one
    // profile.
    if (list.profiles.empty()) {
        return std::unexpected(std::string("powerprofilesctl listed no power profiles"));
    }
    return std::move(list.profiles);
}

Status PowerprofilesctlPower::set_power_profile(PowerProfile profile)
{
    // The daemon's name goes on the command line, so PowerSaver runs "powerprofilesctl set
    // power-saver", under write_limit rather than read_limit.
    return detail::done(powerprofilesctl({"set", std::string(profile_name(profile))}, options_.write_limit));
}

}  // namespace system_ops::power
