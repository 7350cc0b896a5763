/*
 * Describes the connected display outputs, either from the kernel's DRM tree in sysfs or from a
 * snapshot file the compositor writes, and converts that snapshot to and from JSON. A process-wide
 * slot, guarded by a mutex, holds the current DisplayHardwareSource; it is created on first use as
 * a SessionDisplayHardware and can be swapped with replace_current. SysfsDisplayHardware keeps
 * only connected connectors, sorts them, prefixes names that repeat across cards, and reads each
 * one's EDID and mode list. SessionDisplayHardware prefers the compositor's file, fills in
 * identity fields from the kernel by matching connector, and returns the kernel's result when the
 * file is missing or damaged. Both sources finish with assign_qualifiers.
 */
#include "config_sections/display_hardware.hpp"

#include "config_sections/display_config.hpp"
#include "config_sections/edid.hpp"
#include "config_sections/record_file.hpp"
#include "sysfs/sysfs.hpp"
#include "json_text/record.hpp"
#include "vorn_log/log.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <fstream>
#include <iterator>
#include <set>

namespace config_sections::hardware {

namespace {

std::mutex& slot_mutex()
{
    // A function-local static is created on first use; that creation is thread-safe, and every
    // access to the slot takes this mutex.
    static std::mutex mutex;
    return mutex;
}

std::shared_ptr<DisplayHardwareSource>& slot()
{
    // Callers receive a shared_ptr copy, so replacing the slot does not destroy a source another
    // thread is still using.
    static std::shared_ptr<DisplayHardwareSource> source;
    return source;
}

std::string read_all(const std::filesystem::path& file)
{
    // A file that cannot be opened reads as an empty string.
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// "1920x1080" lines of the kernel's mode list (interlaced ones, "1920x1080i", are left out).
std::vector<OutputMode> listed_sizes(const std::filesystem::path& file)
{
    // Each line is split at its first 'x'. Both numbers must fill their whole part, so "1920x1080"
    // gives 1920 × 1080, while "1920x1080i" is skipped because the height parse stops at 'i'.
    // Lines with a zero size and exact duplicates are also dropped.
    std::vector<OutputMode> sizes;
    const std::string text = read_all(file);
    std::size_t start = 0;
    while (start < text.size()) {
        auto end = text.find('\n', start);
        // The last line may have no newline, so it ends at the end of the text.
        if (end == std::string::npos) {
            end = text.size();
        }
        const std::string_view line(text.data() + start, end - start);
        start = end + 1;
        const auto x = line.find('x');
        if (x == std::string_view::npos) {
            continue;
        }
        OutputMode mode;
        const auto* w_end = line.data() + x;
        // NOLINTNEXTLINE(bugprone-suspicious-stringview-data-usage): from_chars reads up to w_end, never to a NUL
        const auto [wp, we] = std::from_chars(line.data(), w_end, mode.width);
        const auto* h_end = line.data() + line.size();
        const auto [hp, he] = std::from_chars(w_end + 1, h_end, mode.height);
        if (we != std::errc{} || wp != w_end || he != std::errc{} || hp != h_end || mode.width == 0 ||
            mode.height == 0) {
            continue;
        }
        if (std::ranges::find(sizes, mode) == sizes.end()) {
            sizes.push_back(mode);
        }
    }
    return sizes;
}

struct Connector {
    // card is the number after "card" in the sysfs name, name is the text after the first dash,
    // and dir is the connector's sysfs folder.
    unsigned card = 0;
    std::string name;  // "DP-1"
    std::filesystem::path dir;
};

// "DP-10" after "DP-9": names compare by their text and trailing number.
bool natural_less(const std::string& l, const std::string& r)
{
    // The trailing digits are split off and compared as a number after the text before them.
    // "DP-9" gives ("DP-", 9) and "DP-10" gives ("DP-", 10), so 9 sorts first. A name without
    // digits, or digits too large to parse, counts as number 0.
    const auto split = [](const std::string& s) {
        auto digits = s.size();
        while (digits > 0 && std::isdigit(static_cast<unsigned char>(s[digits - 1])) != 0) {
            --digits;
        }
        unsigned long number = 0;
        std::from_chars(s.data() + digits, s.data() + s.size(), number);
        return std::pair(s.substr(0, digits), number);
    };
    return split(l) < split(r);
}

bool is_built_in(std::string_view connector)
{
    // Built-in panels are recognised only by connector prefix, not by anything the display
    // reports.
    return connector.starts_with("eDP") || connector.starts_with("LVDS") || connector.starts_with("DSI");
}

}  // namespace

// ---- Records ---------------------------------------------------------------------------------------------------

std::string OutputMode::label() const
{
    // Refresh 0 means the rate is unknown, for example for sizes taken only from the kernel's mode
    // list, so no Hz is printed.
    if (refresh_mhz == 0) {
        return fmt::format("{} × {}", width, height);
    }
    // Millihertz are rounded to hundredths of a hertz. 59940 gives (59940 + 5) / 10 = 5994,
    // printed "59.94 Hz"; 74500 gives 7450, printed "74.5 Hz"; 60000 gives 6000, printed "60 Hz".
    const std::uint32_t hundredths = (refresh_mhz + 5) / 10;
    const std::uint32_t whole = hundredths / 100;
    const std::uint32_t part = hundredths % 100;
    if (part == 0) {
        return fmt::format("{} × {} · {} Hz", width, height, whole);
    }
    if (part % 10 == 0) {
        return fmt::format("{} × {} · {}.{} Hz", width, height, whole, part / 10);
    }
    return fmt::format("{} × {} · {}.{:02} Hz", width, height, whole, part);
}

std::optional<std::string> OutputDescriptor::color_profile_label(std::string_view id) const
{
    // Only ids in the catalogue get a label: the description, then the id, such as "sRGB · icc-1".
    const auto it = color_profile_catalogue.find(std::string(id));
    if (it == color_profile_catalogue.end()) {
        return std::nullopt;
    }
    return fmt::format("{} · {}", it->second, id);
}

std::expected<DisplayHardwareSnapshot, std::string> DisplayHardwareSnapshot::load()
{
    return current_display_hardware()->load();
}

const OutputDescriptor* DisplayHardwareSnapshot::find(std::string_view connector) const
{
    // The returned pointer points into outputs, so it is only valid while that vector is left
    // unchanged.
    const auto it = std::ranges::find(outputs, connector, &OutputDescriptor::connector);
    return it == outputs.end() ? nullptr : &*it;
}

// ---- Sources ---------------------------------------------------------------------------------------------------

std::shared_ptr<DisplayHardwareSource> current_display_hardware()
{
    const std::lock_guard lock(slot_mutex());
    // The default source is made lazily under the lock, so concurrent first calls share a single
    // instance.
    if (!slot()) {
        slot() = std::make_shared<SessionDisplayHardware>();
    }
    return slot();
}

std::shared_ptr<DisplayHardwareSource> replace_current(std::shared_ptr<DisplayHardwareSource> source)
{
    const std::lock_guard lock(slot_mutex());
    // The previous source is returned to the caller. Passing an empty pointer makes the next
    // current_display_hardware create a fresh default.
    std::swap(slot(), source);
    return source;
}

SysfsDisplayHardware::SysfsDisplayHardware(std::filesystem::path sysfs_root) : root_(std::move(sysfs_root)) {}

std::expected<DisplayHardwareSnapshot, std::string> SysfsDisplayHardware::load()
{
    const auto drm = root_ / "class" / "drm";
    std::error_code ec;
    std::vector<Connector> connectors;
    // The error_code form does not throw when opening the folder fails; the loop then does not run
    // and the error is returned below.
    for (const auto& entry : std::filesystem::directory_iterator(drm, ec)) {
        // "card0-DP-1"; "card0", "renderD128" and "version" are not connectors.
        const std::string name = entry.path().filename().string();
        if (!name.starts_with("card")) {
            continue;
        }
        const auto dash = name.find('-');
        unsigned card = 0;
        // The card number is parsed between "card" and the first dash. "card1-HDMI-A-1" gives card
        // 1 and connector "HDMI-A-1". "card0" has no dash and is rejected below, as is "card0-"
        // with nothing after the dash.
        const auto [ptr, err] = std::from_chars(name.data() + 4, name.data() + std::min(dash, name.size()), card);
        if (dash == std::string::npos || dash + 1 >= name.size() || err != std::errc{} || ptr != name.data() + dash) {
            continue;
        }
        std::string connector = name.substr(dash + 1);
        // Writeback connectors and any connector whose status is not exactly "connected" are left
        // out.
        if (connector.starts_with("Writeback") || sysfs::attribute(entry.path() / "status") != "connected") {
            continue;
        }
        connectors.push_back({card, std::move(connector), entry.path()});
    }
    if (ec) {
        return std::unexpected(
            fmt::format("display hardware information is unavailable: {}: {}", drm.string(), ec.message()));
    }
    // Sorting by card, then by natural name order, gives a stable output order no matter how the
    // directory lists its entries.
    std::ranges::sort(connectors, [](const Connector& l, const Connector& r) {
        return l.card != r.card ? l.card < r.card : natural_less(l.name, r.name);
    });

    // Connector names repeat across graphics cards; keep them unique.
    std::set<std::string> repeated;
    for (std::size_t i = 0; i < connectors.size(); ++i) {
        for (std::size_t j = i + 1; j < connectors.size(); ++j) {
            if (connectors[i].name == connectors[j].name) {
                repeated.insert(connectors[i].name);
            }
        }
    }

    DisplayHardwareSnapshot snapshot;
    for (const auto& c : connectors) {
        OutputDescriptor output;
        output.connector = repeated.contains(c.name) ? fmt::format("card{}-{}", c.card, c.name) : c.name;
        // The built-in check uses the bare connector name, since a card prefix would hide the
        // "eDP" start.
        output.built_in = is_built_in(c.name);
        output.enabled = sysfs::attribute(c.dir / "enabled") == "enabled";

        const std::string raw = read_all(c.dir / "edid");
        const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(raw.data()), raw.size());
        // A missing or empty EDID simply leaves the identity fields blank. Only a non-empty EDID
        // that fails to parse is logged.
        if (auto edid = parse_edid(bytes)) {
            output.name = edid->monitor_name;
            output.manufacturer = edid->manufacturer;
            output.serial = edid->serial;
            output.modes = std::move(edid->modes);
            output.display_reports_hdr = edid->hdr;
            output.display_reports_vrr = edid->vrr;
        } else if (!raw.empty()) {
            VORN_WARN("display_snapshot", "ignoring the EDID of {}: {}", output.connector, edid.error());
        }
        // The kernel may offer sizes the display does not list (scaled modes); their refresh rate is not known.
        for (const auto& size : listed_sizes(c.dir / "modes")) {
            // Sizes are matched by width and height only, so a size the EDID already lists, at any
            // rate, is not added a second time.
            const bool known = std::ranges::any_of(
                output.modes, [&](const OutputMode& m) { return m.width == size.width && m.height == size.height; });
            if (!known) {
                output.modes.push_back(size);
            }
        }
        if (!output.modes.empty()) {
            // The first mode is taken as current: the first EDID mode when there is one, otherwise
            // the first listed size.
            output.current_mode = output.modes.front();
        }
        snapshot.outputs.push_back(std::move(output));
    }

    assign_qualifiers(snapshot);
    return snapshot;
}

void assign_qualifiers(DisplayHardwareSnapshot& snapshot)
{
    // Two displays of the same model get the same name: their connectors tell them apart.
    const auto base_label = [](const OutputDescriptor& o) {
        return o.built_in ? std::string("Built-in display") : o.name_or_connector();
    };
    for (auto& output : snapshot.outputs) {
        // The count includes the output itself, so a qualifier is set only when at least two
        // outputs share a label. Otherwise it is cleared, which removes any stale value.
        const auto same = std::ranges::count_if(
            snapshot.outputs, [&](const OutputDescriptor& other) { return base_label(other) == base_label(output); });
        output.qualifier = same > 1 ? std::optional(output.connector) : std::nullopt;
    }
}

// ---- The compositor's snapshot -----------------------------------------------------------------------------------

void to_json(Json& j, const OutputDescriptor& value)
{
    // Every field is written. Missing reasons become null.
    j = Json::object();
    j["connector"] = value.connector;
    j["name"] = value.name;
    j["built_in"] = value.built_in;
    j["enabled"] = value.enabled;
    j["modes"] = value.modes;
    j["current_mode"] = value.current_mode;
    j["color_profiles"] = value.color_profiles;
    Json catalogue = Json::object();
    for (const auto& [id, description] : value.color_profile_catalogue) {
        catalogue[id] = description;
    }
    j["color_profile_catalogue"] = std::move(catalogue);
    j["hdr_supported"] = value.hdr_supported;
    j["display_reports_hdr"] = value.display_reports_hdr;
    j["hdr_reason"] = json_text::value_or_null(value.hdr_reason);
    j["vrr_supported"] = value.vrr_supported;
    j["display_reports_vrr"] = value.display_reports_vrr;
    j["vrr_reason"] = json_text::value_or_null(value.vrr_reason);
    j["manufacturer"] = value.manufacturer;
    j["serial"] = value.serial;
}

json_text::Status read_value(const Json& v, OutputDescriptor& out)
{
    if (!v.is_object()) {
        return std::unexpected(json_text::invalid_type(v, "struct OutputDescriptor"));
    }
    OutputDescriptor value;
    // Only the connector is required; every other field keeps its default when absent.
    json_text::RecordReader r(v, "OutputDescriptor", 16);
    r.required("connector", value.connector)
        .defaulted("name", value.name)
        .defaulted("built_in", value.built_in)
        .defaulted("enabled", value.enabled)
        .defaulted("modes", value.modes)
        .defaulted("current_mode", value.current_mode)
        .defaulted("color_profiles", value.color_profiles)
        .defaulted("color_profile_catalogue", value.color_profile_catalogue)
        .defaulted("hdr_supported", value.hdr_supported)
        .defaulted("display_reports_hdr", value.display_reports_hdr)
        .defaulted("hdr_reason", value.hdr_reason)
        .defaulted("vrr_supported", value.vrr_supported)
        .defaulted("display_reports_vrr", value.display_reports_vrr)
        .defaulted("vrr_reason", value.vrr_reason)
        .defaulted("manufacturer", value.manufacturer)
        .defaulted("serial", value.serial);
    // The record is built in a local and moved into out only after every check passes, so out is
    // left unchanged on failure.
    if (auto ok = r.finish(); !ok) {
        return ok;
    }
    if (value.connector.empty()) {
        return std::unexpected(std::string("invalid value: an output without a connector name"));
    }
    out = std::move(value);
    return {};
}

void to_json(Json& j, const DisplayHardwareSnapshot& value)
{
    j = Json::object();
    j["outputs"] = value.outputs;
}

json_text::Status read_value(const Json& v, DisplayHardwareSnapshot& out)
{
    DisplayHardwareSnapshot value;
    json_text::RecordReader r(v, "DisplayHardwareSnapshot", 1);
    // Two entries with the same connector make the whole snapshot invalid, because later lookups
    // by connector would be ambiguous.
    r.required("outputs", value.outputs);
    if (auto ok = r.finish(); !ok) {
        return ok;
    }
    for (std::size_t i = 0; i < value.outputs.size(); ++i) {
        for (std::size_t k = i + 1; k < value.outputs.size(); ++k) {
            if (value.outputs[i].connector == value.outputs[k].connector) {
                return std::unexpected(
                    fmt::format("invalid value: output {} is listed twice", value.outputs[i].connector));
            }
        }
    }
    out = std::move(value);
    return {};
}

std::expected<std::optional<DisplayHardwareSnapshot>, std::string> load_snapshot_file(const std::filesystem::path& path)
{
    // An empty optional inside a successful result is what SessionDisplayHardware::load treats as
    // "no compositor file".
    return read_record_file<DisplayHardwareSnapshot>(path);
}

std::expected<void, std::string> save_snapshot_file(const DisplayHardwareSnapshot& snapshot,
                                                    const std::filesystem::path& path)
{
    return write_record_file(snapshot, path);
}

// Without an explicit snapshot_file, the path is looked up again on each load, so it follows the
// current runtime folder.
SessionDisplayHardware::SessionDisplayHardware(std::shared_ptr<DisplayHardwareSource> kernel,
                                               std::optional<std::filesystem::path> snapshot_file)
    : kernel_(std::move(kernel)), snapshot_file_(std::move(snapshot_file))
{}

std::expected<DisplayHardwareSnapshot, std::string> SessionDisplayHardware::load()
{
    // The kernel is read first in every case. Its result, error included, is what gets returned
    // whenever the compositor's file gives nothing usable.
    auto kernel = kernel_->load();
    std::optional<std::filesystem::path> file = snapshot_file_;
    if (!file) {
        if (auto path = display_snapshot_path()) {
            file = std::move(*path);
        }
    }
    if (!file) {
        return kernel;
    }
    auto compositor = load_snapshot_file(*file);
    if (!compositor) {
        VORN_WARN("display_snapshot", "using the kernel's outputs: {}", compositor.error());
        // A damaged compositor file is logged and the kernel's view is used instead.
        return kernel;
    }
    std::optional<DisplayHardwareSnapshot>& compositor_snapshot = *compositor;
    if (!compositor_snapshot) {
        return kernel;
    }
    DisplayHardwareSnapshot snapshot = std::move(*compositor_snapshot);
    // A kernel failure is ignored here; the compositor's outputs are used as they are.
    if (kernel) {
        // The compositor names outputs by connector; the kernel's EDID knows the display behind it.
        for (auto& output : snapshot.outputs) {
            // Outputs are matched by connector text. The compositor's own values win, and the
            // kernel only fills blanks.
            const OutputDescriptor* known = kernel->find(output.connector);
            if (known == nullptr) {
                continue;
            }
            if (output.name.empty()) {
                output.name = known->name;
            }
            if (output.manufacturer.empty()) {
                output.manufacturer = known->manufacturer;
            }
            if (output.serial.empty()) {
                output.serial = known->serial;
            }
            // Flags are ORed, so either source can set them; hdr_supported and vrr_supported stay
            // the compositor's answer.
            output.built_in = output.built_in || known->built_in;
            output.display_reports_hdr = output.display_reports_hdr || known->display_reports_hdr;
            output.display_reports_vrr = output.display_reports_vrr || known->display_reports_vrr;
        }
    }
    // Qualifiers are recomputed because names filled in from the kernel can create or remove
    // clashes.
    assign_qualifiers(snapshot);
    return snapshot;
}

}  // namespace config_sections::hardware
