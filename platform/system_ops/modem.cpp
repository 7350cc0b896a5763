/*
 * Lists the SIM cards of all modems ModemManager knows and unlocks one with its PIN. Listing runs
 * mmcli with JSON output: first the modem list, then each valid modem path, then that modem's SIM
 * path, building a label from the operator name, the last ICCID digits and whether a PIN is
 * needed. Unlocking checks the path and PIN with check_unlock, then sends SendPin over the system
 * bus in a sensitive message; BusCall frees every sd-bus object on each return. The free functions
 * go through a process-wide slot whose default factory builds an MmcliModem.
 */
#include "system_ops/modem.hpp"

#include "system_ops/tool.hpp"
#include "vorn_try/vorn_try.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <sodium.h>
#include <systemd/sd-bus.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <cctype>

namespace system_ops::modem {

namespace {

constexpr std::string_view modem_root = "/org/freedesktop/ModemManager1/";
// Listing keeps only SIM paths under this prefix, and check_unlock requires the same, so every
// listed identifier passes check_unlock.
constexpr std::string_view sim_root = "/org/freedesktop/ModemManager1/SIM/";

// A function-local static, built on first use; the factory makes an MmcliModem on the system
// runner.
CurrentSlot<ModemService>& slot()
{
    static CurrentSlot<ModemService> instance(
        []() -> std::shared_ptr<ModemService> { return std::make_shared<MmcliModem>(); });
    return instance;
}

// A string member of a JSON object, "--" (mmcli's "none") and missing members read as empty.
std::string text_at(const nlohmann::json& object, std::initializer_list<std::string_view> path)
{
    // Walks the keys in order. A non-object step, a missing key or a non-string leaf all give "".
    // Example: {"modem":{"generic":{"sim":"--"}}} with path modem, generic, sim also gives "".
    const nlohmann::json* node = &object;
    for (const auto key : path) {
        if (!node->is_object()) {
            return {};
        }
        const auto found = node->find(key);
        if (found == node->end()) {
            return {};
        }
        node = &*found;
    }
    if (!node->is_string()) {
        return {};
    }
    auto value = node->get<std::string>();
    return value == "--" ? std::string() : value;
}

bool is_object_path_under(std::string_view path, std::string_view root)
{
    // Rejects the bare root, which has nothing after the prefix, and anything over 255 bytes.
    // Examples under the SIM root: "…/SIM/0" passes; "…/SIM/" fails on size; "…/SIM/0/" fails on
    // the trailing slash; "…/SIM/a-b" fails on '-'.
    if (!path.starts_with(root) || path.size() == root.size() || path.size() > 255) {
        return false;
    }
    return std::ranges::all_of(
               path, [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_' || c == '/'; }) &&
           !path.ends_with('/') && path.find("//") == std::string_view::npos;
}

Result<nlohmann::json> mmcli_json(cmd_runner::Runner& runner, std::vector<std::string> args,
                                  std::chrono::milliseconds limit)
{
    // "-J" goes first so every query answers in JSON. The args vector is a copy, so the caller's
    // vector is untouched.
    args.insert(args.begin(), "-J");
    VORN_TRY(const auto out,
             detail::run_tool(runner, {.program = "mmcli", .args = std::move(args), .time_limit = limit}));
    // Parsing with exceptions off yields a discarded value instead of throwing. Non-object tops
    // are refused too, so callers can use find() on the result.
    auto json = nlohmann::json::parse(out, nullptr, false);
    if (json.is_discarded() || !json.is_object()) {
        return std::unexpected(std::string("mmcli answered something that is not JSON"));
    }
    return json;
}

// Frees what sd-bus handed out, also on early returns.
struct BusCall {
    sd_bus* bus = nullptr;
    sd_bus_message* message = nullptr;
    sd_bus_message* reply = nullptr;
    sd_bus_error error{};  // SD_BUS_ERROR_NULL, without its C compound literal

    ~BusCall()
    {
        sd_bus_error_free(&error);
        sd_bus_message_unref(reply);
        sd_bus_message_unref(message);  // sensitive: its memory is wiped here
        sd_bus_flush_close_unref(bus);
    }
};

// The name checks run before the free-text message. Example: a name ending ".SimPuk" gives
// needs_puk_text. With no name or message, the negative errno code is turned back into its text.
std::string describe_bus_error(const sd_bus_error& error, int code)
{
    const std::string_view name = error.name != nullptr ? error.name : "";
    if (name.ends_with(".IncorrectPassword") || name.ends_with(".SimWrong")) {
        return std::string(wrong_pin_text);
    }
    if (name.ends_with(".SimPuk") || name.ends_with(".IncorrectPuk")) {
        return std::string(needs_puk_text);
    }
    if (name == "org.freedesktop.DBus.Error.ServiceUnknown" || name == "org.freedesktop.DBus.Error.NameHasNoOwner") {
        return std::string(not_running_text);
    }
    if (name == "org.freedesktop.DBus.Error.UnknownObject" || name == "org.freedesktop.DBus.Error.UnknownMethod") {
        return std::string(sim_gone_text);
    }
    if (error.message != nullptr && *error.message != '\0') {
        return cmd_runner::clean_text(error.message, {.max_chars = 256, .trim = true});
    }
    return fmt::format("the call to ModemManager failed ({})", std::strerror(-code));
}

}  // namespace

std::shared_ptr<ModemService> current() { return slot().get(); }

std::shared_ptr<ModemService> replace_current(std::shared_ptr<ModemService> service)
{
    return slot().replace(std::move(service));
}

Result<std::vector<MobileSim>> list_mobile_sims() { return current()->list_mobile_sims(); }

Status unlock_mobile_sim_on(std::string_view sim, std::string_view pin)
{
    return current()->unlock_mobile_sim_on(sim, pin);
}

// Examples: "0000" and "12345678" pass; "123", "123456789" and "12a4" fail. An empty PIN passes
// the digit test but fails the size test.
Status check_unlock(std::string_view sim, std::string_view pin)
{
    if (!is_object_path_under(sim, sim_root)) {
        return std::unexpected(std::string(no_sim_text));
    }
    const bool digits = std::ranges::all_of(pin, [](char c) { return c >= '0' && c <= '9'; });
    if (pin.size() < 4 || pin.size() > 8 || !digits) {
        return std::unexpected(std::string(bad_pin_text));
    }
    return {};
}

MmcliModem::MmcliModem(std::shared_ptr<cmd_runner::Runner> runner) : MmcliModem(std::move(runner), {}) {}

MmcliModem::MmcliModem(std::shared_ptr<cmd_runner::Runner> runner, Options options)
    : runner_(std::move(runner)), options_(options)
{}

Result<std::vector<MobileSim>> MmcliModem::list_mobile_sims()
{
    // A failed or non-JSON -L answer is returned as the error. A missing or non-array "modem-list"
    // gives an empty list.
    VORN_TRY(const auto list, mmcli_json(*runner_, {"-L"}, options_.read_limit));
    std::vector<MobileSim> sims;
    const auto modems = list.find("modem-list");
    if (modems == list.end() || !modems->is_array()) {
        return sims;
    }
    for (const auto& entry : *modems) {
        if (!entry.is_string() || !is_object_path_under(entry.get<std::string>(), modem_root)) {
            continue;
        }
        VORN_TRY(const auto modem, mmcli_json(*runner_, {"--modem=" + entry.get<std::string>()}, options_.read_limit));
        // Modems whose SIM reads "--", is missing, or is not under sim_root are skipped.
        const std::string sim_path = text_at(modem, {"modem", "generic", "sim"});
        if (!is_object_path_under(sim_path, sim_root)) {
            continue;
        }
        // Only the exact state "sim-pin" adds the PIN note; other unlock states add nothing.
        const bool pin_required = text_at(modem, {"modem", "generic", "unlock-required"}) == "sim-pin";
        std::string operator_name = text_at(modem, {"modem", "3gpp", "operator-name"});
        std::string iccid;
        if (const auto sim = mmcli_json(*runner_, {"--sim=" + sim_path}, options_.read_limit)) {
            iccid = text_at(*sim, {"sim", "properties", "iccid"});
            // A non-empty operator name from the SIM replaces the network's 3GPP one.
            if (const auto name = text_at(*sim, {"sim", "properties", "operator-name"}); !name.empty()) {
                operator_name = name;
            }
        }
        // The label is cleaned, capped at 64 bytes and falls back to "SIM", so it is never empty.
        // Example: "Vodafone", ICCID ending 1234, PIN required gives "Vodafone · SIM 1234 · PIN
        // required".
        std::string label = cmd_runner::clean_text(operator_name, {.max_bytes = 64, .trim = true});
        if (label.empty()) {
            label = "SIM";
        }
        iccid = cmd_runner::clean_text(iccid, {.max_bytes = 32, .trim = true});
        // A cleaned ICCID shorter than 4 bytes adds nothing to the label.
        if (iccid.size() >= 4) {
            label += " · SIM " + iccid.substr(iccid.size() - 4);
        }
        if (pin_required) {
            label += " · PIN required";
        }
        sims.push_back({.identifier = sim_path, .label = std::move(label)});
    }
    return sims;
}

Status MmcliModem::unlock_mobile_sim_on(std::string_view sim, std::string_view pin)
{
    // Runs before the bus is opened. It also bounds the PIN at 8 digits, which the 9-byte buffer
    // below needs.
    if (auto ok = check_unlock(sim, pin); !ok) {
        return ok;
    }
    BusCall call;
    if (const int r = sd_bus_open_system(&call.bus); r < 0) {
        return std::unexpected(fmt::format("Could not reach the system bus: {}", std::strerror(-r)));
    }
    // Copied so that c_str() gives the NUL-terminated path sd-bus needs.
    const std::string path(sim);
    int r = sd_bus_message_new_method_call(call.bus, &call.message, "org.freedesktop.ModemManager1", path.c_str(),
                                           "org.freedesktop.ModemManager1.Sim", "SendPin");
    if (r >= 0) {
        r = sd_bus_message_sensitive(call.message);
    }
    if (r >= 0) {
        // An authorisation prompt may ask the user before ModemManager acts.
        r = sd_bus_message_set_allow_interactive_authorization(call.message, 1);
    }
    if (r >= 0) {
        // Zero-filled, so up to 8 copied digits are always followed by a terminating zero. The
        // buffer is wiped after the append so no stack copy of the PIN remains.
        std::array<char, 9> text{};  // the PIN with its terminating zero (check_unlock: at most 8 digits)
        std::ranges::copy(pin, text.begin());
        r = sd_bus_message_append_basic(call.message, 's', text.data());
        sodium_memzero(text.data(), text.size());
    }
    if (r < 0) {
        return std::unexpected(fmt::format("Could not build the unlock request: {}", std::strerror(-r)));
    }
    // sd_bus_call takes microseconds, so the default 60 s becomes 60,000,000.
    const auto usec = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(options_.unlock_limit).count());
    // A negative r is an errno. When ModemManager answers with an error, call.error carries its
    // name and message for describe_bus_error.
    r = sd_bus_call(call.bus, call.message, usec, &call.error, &call.reply);
    if (r < 0) {
        return std::unexpected(describe_bus_error(call.error, r));
    }
    return {};
}

}  // namespace system_ops::modem
