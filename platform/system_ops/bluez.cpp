/*
 * Drives BlueZ over the system D-Bus by running busctl with JSON output and reading its replies.
 * The free functions forward to the current BluezService, kept in a lazily built slot whose
 * default is a BusctlBluez. Each BusctlBluez query fetches the whole object tree with
 * GetManagedObjects and picks as default adapter the first one after sorting by path length, then
 * path text. Commands go as method calls or property sets to adapter or device paths that are
 * checked first. A discovery this backend starts is kept as a session in scan_ under scan_mutex_;
 * its end is reported through the shared discovery_ended_ callback under ended_mutex_.
 */
#include "system_ops/bluez.hpp"

#include "system_ops/bluez_discovery.hpp"
#include "system_ops/tool.hpp"
#include "vorn_log/log.hpp"
#include "vorn_try/vorn_try.hpp"

#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <limits>

namespace system_ops::bluez {

namespace {

using Json = nlohmann::ordered_json;
using namespace std::chrono_literals;

// Every adapter and device path starts with this prefix; the text after it is the adapter name,
// such as hci0.
constexpr std::string_view bluez_root = "/org/bluez/";
constexpr std::string_view no_adapter = no_adapter_found;

// A function-local static, so the slot is built on first use; its factory lambda supplies a
// BusctlBluez built with no arguments.
CurrentSlot<BluezService>& slot()
{
    static CurrentSlot<BluezService> instance(
        []() -> std::shared_ptr<BluezService> { return std::make_shared<BusctlBluez>(); });
    return instance;
}

// Accepts exactly the 17-character "XX:XX:XX:XX:XX:XX" form, with hex digits in either case;
// positions 2, 5, 8, 11 and 14 must be colons.
bool is_address(std::string_view text)
{
    if (text.size() != 17) {
        return false;
    }
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (i % 3 == 2 ? text[i] != ':' : std::isxdigit(static_cast<unsigned char>(text[i])) == 0) {
            return false;
        }
    }
    return true;
}

// Addresses are compared and stored in upper case, so both lower-case input and path-derived
// addresses pass through here.
std::string upper(std::string_view text)
{
    std::string out(text);
    std::ranges::transform(out, out.begin(),
                           [](char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); });
    return out;
}

// ---- Reading busctl's JSON ----

const Json* member(const Json& object, const char* key)
{
    // Returns null for anything that is not an object, so callers can probe a reply of any shape
    // without checking it first.
    if (!object.is_object()) {
        return nullptr;
    }
    const auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
}

// The value of a property of the D-Bus type `type` ("b", "s", "n", "y"), printed by busctl as
// {"type":"b","data":true}; none for a property that is missing or of another type.
const Json* property(const Json& properties, const char* name, std::string_view type)
{
    const Json* entry = member(properties, name);
    if (entry == nullptr) {
        return nullptr;
    }
    const Json* declared = member(*entry, "type");
    // A property present under a different D-Bus type, such as "q" where "n" is asked for, is
    // treated as missing.
    if (declared == nullptr || !declared->is_string() || declared->get_ref<const std::string&>() != type) {
        return nullptr;
    }
    return member(*entry, "data");
}

std::optional<bool> flag_property(const Json& properties, const char* name)
{
    const Json* value = property(properties, name, "b");
    return value != nullptr && value->is_boolean() ? std::optional(value->get<bool>()) : std::nullopt;
}

std::optional<std::string> text_property(const Json& properties, const char* name)
{
    const Json* value = property(properties, name, "s");
    return value != nullptr && value->is_string() ? std::optional(value->get<std::string>()) : std::nullopt;
}

// Returns the number only when it lies within [low, high]. An unsigned JSON value is compared with
// high before it is cast, so a value above the int64 range cannot wrap into range.
std::optional<std::int64_t> integer_property(const Json& properties, const char* name, std::string_view type,
                                             std::int64_t low, std::int64_t high)
{
    const Json* value = property(properties, name, type);
    if (value == nullptr || !value->is_number_integer()) {
        return std::nullopt;
    }
    if (value->is_number_unsigned()) {
        const auto number = value->get<std::uint64_t>();
        // A negative high admits no unsigned number, so that case is rejected too.
        if (number > static_cast<std::uint64_t>(high) || high < 0) {
            return std::nullopt;
        }
        return static_cast<std::int64_t>(number) >= low ? std::optional(static_cast<std::int64_t>(number))
                                                        : std::nullopt;
    }
    const auto number = value->get<std::int64_t>();
    return number >= low && number <= high ? std::optional(number) : std::nullopt;
}

// Device names are cleaned with clean_text, trimmed and capped at max_name_bytes.
std::string clean_name(std::string_view raw)
{
    return cmd_runner::clean_text(raw, {.max_bytes = max_name_bytes, .trim = true});
}

// The address comes from the Address property when it is well formed, otherwise from the object
// path, otherwise it stays empty. The name tries Alias, then Name, then falls back to the address,
// so a device always shows some text unless its address is empty too.
BluetoothDevice read_device(const std::string& path, const Json& interfaces, const Json& properties)
{
    BluetoothDevice device;
    device.path = path;
    const auto address = text_property(properties, "Address");
    device.address = address && is_address(*address) ? upper(*address) : address_of_path(path).value_or("");
    device.name = clean_name(text_property(properties, "Alias").value_or(""));
    if (device.name.empty()) {
        device.name = clean_name(text_property(properties, "Name").value_or(""));
    }
    if (device.name.empty()) {
        device.name = device.address;
    }
    device.icon =
        cmd_runner::clean_text(text_property(properties, "Icon").value_or(""), {.max_bytes = 64, .trim = true});
    // 127 is the controller's "no signal reading".
    if (const auto rssi = integer_property(properties, "RSSI", "n", std::numeric_limits<std::int16_t>::min(), 126)) {
        device.rssi = static_cast<std::int16_t>(*rssi);
    }
    // The battery level lives on the same object's Battery1 interface, a byte that must be 0 to
    // 100 to be used.
    if (const Json* battery = member(interfaces, "org.bluez.Battery1")) {
        if (const auto level = integer_property(*battery, "Percentage", "y", 0, 100)) {
            device.battery = static_cast<std::uint8_t>(*level);
        }
    }
    // A missing or mistyped flag reads as false.
    device.paired = flag_property(properties, "Paired").value_or(false);
    device.trusted = flag_property(properties, "Trusted").value_or(false);
    device.connected = flag_property(properties, "Connected").value_or(false);
    return device;
}

// ---- Running busctl ----

// BlueZ's message from a failed busctl run: busctl prints "Call failed: <message>" (or "Failed to set property
// ...: <message>"); a message of several lines (a traceback) has its point on the last one.
std::string busctl_failure(const cmd_runner::Output& out)
{
    // Keeps the last line of stderr that is not blank, trimmed, since that line carries the
    // message.
    std::string_view last;
    for (const auto line : system_ops::detail::split_lines(out.stderr_bytes)) {
        if (!system_ops::detail::trim(line).empty()) {
            last = system_ops::detail::trim(line);
        }
    }
    constexpr std::string_view prefix = "Call failed: ";
    if (last.starts_with(prefix)) {
        last.remove_prefix(prefix.size());
    }
    // When bluez_error_text yields nothing, the generic runner failure text for busctl is used
    // instead.
    std::string text = detail::bluez_error_text(last);
    return text.empty() ? cmd_runner::failure_text(out, "busctl") : text;
}

// One busctl run on the system bus. `args` start with the verb ("call", "set-property"); they come after "--", so
// that no path, name or alias can be read as an option. busctl's own call time-out is the limit; the runner's
// limit behind it catches a busctl that hangs anyway.
Result<std::string> busctl(cmd_runner::Runner& runner, std::vector<std::string> args, std::chrono::milliseconds limit,
                           std::size_t output_limit = cmd_runner::default_output_limit)
{
    // --json=short gives the machine-readable replies parse_managed_objects reads, and the
    // --timeout value is the caller's limit in milliseconds.
    std::vector<std::string> argv = {"--system", "--json=short", fmt::format("--timeout={}ms", limit.count()), "--"};
    std::ranges::move(args, std::back_inserter(argv));
    const auto out = runner.run({.program = "busctl",
                                 .args = std::move(argv),
                                 .env = {{"LC_ALL", "C"}},
                                 .time_limit = limit + 2s,
                                 .output_limit = output_limit});
    if (!out) {
        // A runner time-out becomes service_not_answering, which timed_out recognises.
        if (out.error().kind == cmd_runner::ErrorKind::TimedOut) {
            return std::unexpected(std::string(service_not_answering));
        }
        // A NotFound run error is logged and reported as service_not_running.
        if (out.error().kind == cmd_runner::ErrorKind::NotFound) {
            VORN_WARN("bluez", "{}", out.error().message);
            return std::unexpected(std::string(service_not_running));
        }
        return std::unexpected(out.error().message);
    }
    // busctl ran but exited with failure; its stderr is turned into one message.
    if (!out->status.success()) {
        std::string failure = busctl_failure(*out);
        // No system bus to reach bluetoothd on: busctl says "Failed to connect to bus: ..." before any call.
        if (failure.starts_with("Failed to connect to") ||
            failure.find("Failed to connect to bus") != std::string::npos) {
            VORN_WARN("bluez", "{}", failure);
            return std::unexpected(std::string(service_not_running));
        }
        return std::unexpected(std::move(failure));
    }
    return out->stdout_bytes;
}

// Only text is lower-cased, so part must already be given in lower case.
bool contains_lower(std::string_view text, std::string_view part)
{
    std::string lower(text);
    std::ranges::transform(lower, lower.begin(),
                           [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); });
    return lower.find(part) != std::string::npos;
}

// A device call's error; BlueZ's words for a device object that is gone become one sentence.
Status device_result(const Result<std::string>& out)
{
    // Success passes through unchanged; the three phrases are BlueZ's ways of saying the object
    // path no longer exists.
    if (out) {
        return {};
    }
    if (contains_lower(out.error(), "unknown object") || contains_lower(out.error(), "doesn't exist") ||
        contains_lower(out.error(), "does not exist")) {
        return std::unexpected(std::string("the device is no longer available"));
    }
    return std::unexpected(out.error());
}

// The rejected input is echoed back cleaned and cut to 64 characters, so an odd argument cannot
// flood or garble the message.
Status not_a_device(std::string_view device)
{
    return std::unexpected(
        fmt::format("\"{}\" is not a Bluetooth device", cmd_runner::clean_text(device, {.max_chars = 64})));
}

// BlueZ takes names of up to 248 bytes; a name with control characters would be shown garbled everywhere.
bool is_alias(std::string_view alias)
{
    // Both clean_text and decode_lossy must leave the alias unchanged, besides the 248-byte limit.
    return alias.size() <= 248 && cmd_runner::clean_text(alias) == alias && cmd_runner::decode_lossy(alias) == alias;
}

}  // namespace

// Matches either the message busctl() returns when the runner's time limit fires, or busctl's own
// text when the bus call hit --timeout.
bool timed_out(std::string_view error)
{
    // busctl's own words when the bus call met its --timeout: "Call failed: Connection timed out".
    return error == service_not_answering || error == "Connection timed out";
}

std::shared_ptr<BluezService> current() { return slot().get(); }

std::shared_ptr<BluezService> replace_current(std::shared_ptr<BluezService> service)
{
    return slot().replace(std::move(service));
}

// Each forwarder fetches current() on every call, so a replaced service is used from the next call
// on.
Result<std::vector<BluetoothDevice>> devices() { return current()->devices(); }
Result<bool> is_powered() { return current()->is_powered(); }
Result<bool> is_scanning() { return current()->is_scanning(); }
Status set_powered(bool powered) { return current()->set_powered(powered); }
Status start_scan() { return current()->start_scan(); }
Status stop_scan() { return current()->stop_scan(); }
PairOutcome pair(std::string_view device) { return current()->pair(device); }
Status cancel_pairing(std::string_view device) { return current()->cancel_pairing(device); }
Status connect(std::string_view device) { return current()->connect(device); }
Status disconnect(std::string_view device) { return current()->disconnect(device); }
Status set_trusted(std::string_view device, bool trusted) { return current()->set_trusted(device, trusted); }
Status set_alias(std::string_view device, std::string_view alias) { return current()->set_alias(device, alias); }
Status forget(std::string_view device) { return current()->forget(device); }
void on_discovery_end(std::function<void()> ended) { current()->on_discovery_end(std::move(ended)); }

// ---- Paths ----

bool is_object_path(std::string_view text)
{
    if (text == "/") {
        return true;
    }
    if (!text.starts_with('/') || text.ends_with('/')) {
        return false;
    }
    char previous = 0;
    for (const char c : text) {
        // A slash right after a slash would make an empty segment, so "//" is rejected.
        if (c == '/' ? previous == '/' : !(std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_')) {
            return false;
        }
        previous = c;
    }
    return true;
}

// Exactly one segment after /org/bluez/, as in /org/bluez/hci0.
bool is_adapter_path(std::string_view text)
{
    return is_object_path(text) && text.starts_with(bluez_root) && text.size() > bluez_root.size() &&
           text.substr(bluez_root.size()).find('/') == std::string_view::npos;
}

bool is_device_path(std::string_view text) { return is_object_path(text) && address_of_path(text).has_value(); }

// "/org/bluez/hci0/dev_AA_BB_CC_DD_EE_FF" gives "/org/bluez/hci0", by cutting at the last slash
// once the path is known to be a device path.
std::optional<std::string> adapter_of_path(std::string_view path)
{
    if (!is_device_path(path)) {
        return std::nullopt;
    }
    return std::string(path.substr(0, path.rfind('/')));
}

// Takes either a bare address or a device path and returns the upper-case address, or none for
// anything else.
std::optional<std::string> device_address(std::string_view device)
{
    if (is_address(device)) {
        return upper(device);
    }
    return address_of_path(device);
}

// adapter is a bare name, not a path: ("hci0", "aa:bb:cc:dd:ee:ff") gives
// "/org/bluez/hci0/dev_AA_BB_CC_DD_EE_FF".
std::optional<std::string> device_path(std::string_view adapter, std::string_view address)
{
    if (!is_address(address) || adapter.empty()) {
        return std::nullopt;
    }
    std::string path = fmt::format("/org/bluez/{}/dev_{}", adapter, upper(address));
    std::ranges::replace(path, ':', '_');
    return path;
}

// The adapter segment must be alphanumeric, and the rest must be "dev_" followed by an address
// with underscores. Anything deeper, such as a service path under the device, is longer than 17
// characters after the prefix and so fails is_address.
std::optional<std::string> address_of_path(std::string_view path)
{
    if (!path.starts_with(bluez_root)) {
        return std::nullopt;
    }
    path.remove_prefix(bluez_root.size());
    const auto slash = path.find('/');
    if (slash == std::string_view::npos || slash == 0) {
        return std::nullopt;
    }
    const auto adapter = path.substr(0, slash);
    if (!std::ranges::all_of(adapter, [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; })) {
        return std::nullopt;
    }
    auto device = path.substr(slash + 1);
    if (!device.starts_with("dev_")) {
        return std::nullopt;
    }
    device.remove_prefix(4);
    std::string address(device);
    std::ranges::replace(address, '_', ':');
    if (!is_address(address)) {
        return std::nullopt;
    }
    return upper(address);
}

// ---- The object tree ----

const Adapter* BluezObjects::default_adapter() const { return adapters.empty() ? nullptr : &adapters.front(); }

// Matches each device's derived adapter path against adapter.path; a device path that does not
// parse yields none and is never matched.
std::vector<BluetoothDevice> BluezObjects::devices_of(const Adapter& adapter) const
{
    std::vector<BluetoothDevice> out;
    for (const auto& device : devices) {
        if (adapter_of_path(device.path) == adapter.path) {
            out.push_back(device);
        }
    }
    return out;
}

// Expects the reply's data array to start with an object that maps object paths to their
// interfaces and properties; anything else is reported as a missing object list.
Result<BluezObjects> parse_managed_objects(std::string_view json)
{
    // Parsing with exceptions off turns malformed JSON into a discarded value instead of a throw.
    const Json reply = Json::parse(json, nullptr, false);
    const Json* data = reply.is_discarded() ? nullptr : member(reply, "data");
    if (data == nullptr || !data->is_array() || data->empty() || !data->front().is_object()) {
        return std::unexpected(std::string("BlueZ answered without its object list"));
    }
    BluezObjects objects;
    // The adapter and device checks are independent, and an object whose path does not fit the
    // expected form is skipped even if it has the interface.
    for (const auto& [path, interfaces] : data->front().items()) {
        if (const Json* adapter = member(interfaces, "org.bluez.Adapter1");
            adapter != nullptr && is_adapter_path(path)) {
            objects.adapters.push_back({.path = path,
                                        .powered = flag_property(*adapter, "Powered").value_or(false),
                                        .discovering = flag_property(*adapter, "Discovering").value_or(false)});
        }
        if (const Json* device = member(interfaces, "org.bluez.Device1"); device != nullptr && is_device_path(path)) {
            objects.devices.push_back(read_device(path, interfaces, *device));
        }
    }
    // hci2 before hci10.
    std::ranges::stable_sort(objects.adapters, [](const Adapter& a, const Adapter& b) {
        // Comparing length first, then text, puts shorter adapter names first, so the default
        // adapter is hci0 rather than whichever name sorts first as text.
        return std::pair(a.path.size(), std::string_view(a.path)) < std::pair(b.path.size(), std::string_view(b.path));
    });
    return objects;
}

// ---- BusctlBluez ----

BusctlBluez::BusctlBluez(std::shared_ptr<cmd_runner::Runner> runner) : BusctlBluez(std::move(runner), {}) {}

BusctlBluez::BusctlBluez(std::shared_ptr<cmd_runner::Runner> runner, Options options)
    : runner_(std::move(runner)), options_(options)
{}

BusctlBluez::~BusctlBluez()
{
    // The lock keeps the reset from racing a start_scan or stop_scan on another thread.
    const std::lock_guard lock(scan_mutex_);
    scan_.reset();  // stops the discovery this backend started
}

// Each call runs a fresh GetManagedObjects, so every query sees current state, capped at
// list_output_limit bytes of output.
Result<BluezObjects> BusctlBluez::objects()
{
    VORN_TRY(const auto out,
             busctl(*runner_, {"call", "org.bluez", "/", "org.freedesktop.DBus.ObjectManager", "GetManagedObjects"},
                    options_.time_limit, options_.list_output_limit));
    return parse_managed_objects(out);
}

// busctl and parse errors pass through unchanged; only a tree that parsed but has no adapter
// becomes no_adapter.
Result<BluezObjects> BusctlBluez::tree_with_adapter()
{
    auto tree = objects();
    if (tree && tree->default_adapter() == nullptr) {
        return std::unexpected(std::string(no_adapter));
    }
    return tree;
}

Result<Adapter> BusctlBluez::default_adapter()
{
    // tree_with_adapter has already ruled out a null default adapter, so the dereference needs no
    // check.
    VORN_TRY(const auto tree, tree_with_adapter());
    return *tree.default_adapter();
}

Result<std::vector<BluetoothDevice>> BusctlBluez::devices()
{
    VORN_TRY(const auto tree, tree_with_adapter());
    return tree.devices_of(*tree.default_adapter());
}

Result<bool> BusctlBluez::is_powered()
{
    VORN_TRY(const auto adapter, default_adapter());
    return adapter.powered;
}

// A finished session is dropped first so the next start_scan starts a new one. The answer itself
// is the adapter's Discovering property, so it also reflects discovery this backend did not start.
Result<bool> BusctlBluez::is_scanning()
{
    {
        const std::lock_guard lock(scan_mutex_);
        if (scan_ && !scan_->running()) {
            scan_.reset();  // our discovery ended (its limit, or the bus went away)
        }
    }
    VORN_TRY(const auto adapter, default_adapter());
    return adapter.discovering;
}

Status BusctlBluez::set_powered(bool powered)
{
    VORN_TRY(const auto adapter, default_adapter());
    return system_ops::detail::done(busctl(
        *runner_,
        {"set-property", "org.bluez", adapter.path, "org.bluez.Adapter1", "Powered", "b", powered ? "true" : "false"},
        options_.time_limit));
}

// scan_mutex_ is held for the whole start, including the busctl round trip, so two concurrent
// starts cannot both create sessions.
Status BusctlBluez::start_scan()
{
    const std::lock_guard lock(scan_mutex_);
    if (scan_ && scan_->running()) {
        return {};  // already looking
    }
    scan_.reset();
    VORN_TRY(const auto adapter, default_adapter());
    if (!adapter.powered) {
        return std::unexpected(std::string("Bluetooth is off"));
    }
    // The session tells of an end by its time limit through whatever callback is set when it ends.
    auto session = detail::DiscoverySession::start(adapter.path, options_.time_limit, options_.scan_limit,
                                                   [this, ended = discovery_ended_] {
                                                       std::function<void()> call;
                                                       {
                                                           const std::lock_guard lock(ended_mutex_);
                                                           call = *ended;
                                                       }
                                                       if (call) {
                                                           call();
                                                       }
                                                   });
    // On failure scan_ stays empty, since it was reset above.
    if (!session) {
        return std::unexpected(session.error());
    }
    scan_ = std::move(*session);
    return {};
}

void BusctlBluez::on_discovery_end(std::function<void()> ended)
{
    const std::lock_guard lock(ended_mutex_);
    *discovery_ended_ = std::move(ended);
}

// A session this backend runs is stopped through the session itself. Otherwise StopDiscovery is
// sent only when the adapter reports that it is discovering.
Status BusctlBluez::stop_scan()
{
    const std::lock_guard lock(scan_mutex_);
    if (scan_ && scan_->running()) {
        auto stopped = scan_->stop();
        scan_.reset();
        return stopped;
    }
    scan_.reset();
    VORN_TRY(const auto adapter, default_adapter());
    if (!adapter.discovering) {
        return {};  // nothing to stop
    }
    return system_ops::detail::done(busctl(
        *runner_, {"call", "org.bluez", adapter.path, "org.bluez.Adapter1", "StopDiscovery"}, options_.time_limit));
}

// The path is checked before it reaches busctl; a call that fails because the object is gone comes
// back as device_result's single sentence.
Status BusctlBluez::device_call(std::string_view device, std::string_view method, std::chrono::milliseconds limit)
{
    if (!is_device_path(device)) {
        return not_a_device(device);
    }
    return device_result(
        busctl(*runner_, {"call", "org.bluez", std::string(device), "org.bluez.Device1", std::string(method)}, limit));
}

// Pair uses pair_limit, then Connect uses connect_limit, and the outcome kind tells which step
// failed; a failed connect still leaves the device paired.
PairOutcome BusctlBluez::pair(std::string_view device)
{
    if (const auto paired = device_call(device, "Pair", options_.pair_limit); !paired) {
        return {.kind = PairResultKind::PairFailed, .error = paired.error()};
    }
    if (const auto connected = connect(device); !connected) {
        return {.kind = PairResultKind::PairedConnectFailed, .error = connected.error()};
    }
    return {.kind = PairResultKind::PairedConnected};
}

Status BusctlBluez::cancel_pairing(std::string_view device)
{
    return device_call(device, "CancelPairing", options_.time_limit);
}

Status BusctlBluez::connect(std::string_view device) { return device_call(device, "Connect", options_.connect_limit); }

Status BusctlBluez::disconnect(std::string_view device)
{
    return device_call(device, "Disconnect", options_.connect_limit);
}

// Setting Trusted is a property write, not a method call, so it builds its own busctl arguments
// rather than using device_call.
Status BusctlBluez::set_trusted(std::string_view device, bool trusted)
{
    if (!is_device_path(device)) {
        return not_a_device(device);
    }
    return device_result(busctl(*runner_,
                                {"set-property", "org.bluez", std::string(device), "org.bluez.Device1", "Trusted", "b",
                                 trusted ? "true" : "false"},
                                options_.time_limit));
}

Status BusctlBluez::set_alias(std::string_view device, std::string_view alias)
{
    if (!is_device_path(device)) {
        return not_a_device(device);
    }
    // The alias is checked here so a bad name is refused before any bus traffic.
    if (!is_alias(alias)) {
        return std::unexpected(std::string("a Bluetooth device name has at most 248 bytes and no control characters"));
    }
    return device_result(busctl(
        *runner_,
        {"set-property", "org.bluez", std::string(device), "org.bluez.Device1", "Alias", "s", std::string(alias)},
        options_.time_limit));
}

// The adapter is derived from the device path itself, so no tree lookup is needed. RemoveDevice
// takes the device path as an argument of D-Bus type "o".
Status BusctlBluez::forget(std::string_view device)
{
    const auto adapter = adapter_of_path(device);
    if (!adapter) {
        return not_a_device(device);
    }
    return device_result(busctl(
        *runner_, {"call", "org.bluez", *adapter, "org.bluez.Adapter1", "RemoveDevice", "o", std::string(device)},
        options_.time_limit));
}

}  // namespace system_ops::bluez
