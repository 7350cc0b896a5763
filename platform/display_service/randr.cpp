/*
 * Reads the X server's RandR state into a Live picture of outputs, modes and CRTCs, reports it as
 * a hardware snapshot or as a DisplayConfig, and applies a requested DisplayConfig to the screen.
 * Connection owns the display and an error handler that stores X errors in a thread-local code,
 * which sync turns into a message; each read clears that code first. Applying runs in a fixed
 * order: read the live state, merge the request over the live layout, place each enabled output,
 * align mirrors, shift the layout to the origin and size the screen, assign CRTCs, then
 * reconfigure under a server grab. RandrScreen objects come only from open, which installs the
 * handler and requires RandR 1.3.
 */
#include "display_service/randr.hpp"

#include "config_sections/edid.hpp"
#include "vorn_log/log.hpp"
#include "vorn_try/vorn_try.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <set>
#include <span>
#include <vector>

// The X headers define macros such as Status, None and Bool: they come last.
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

namespace display_service {
namespace {

namespace hw = config_sections::hardware;
using hw::OutputConfig;
using hw::OutputDescriptor;
using hw::OutputMode;

// X reports errors asynchronously through one handler per process; the service talks to one display from one
// thread, so the last error code is kept per thread and read after XSync.
thread_local int last_x_error = 0;

// Replaces Xlib's default handler, which ends the process; it only stores the code, so a later
// sync reports it, and each new error overwrites the stored one.
int record_x_error(Display* /*display*/, XErrorEvent* event)
{
    last_x_error = event->error_code;
    return 0;
}

std::string x_error_text(Display* display, int code)
{
    // XGetErrorText writes at most the buffer size, and the zero-initialised array keeps the
    // result terminated.
    std::array<char, 160> text{};
    XGetErrorText(display, code, text.data(), static_cast<int>(text.size()));
    return text.data();
}

// These deleters let RandR replies live in unique_ptr, so each is freed with its matching XRRFree
// call on every return path.
struct ResourcesDeleter {
    void operator()(XRRScreenResources* r) const { XRRFreeScreenResources(r); }
};
struct OutputInfoDeleter {
    void operator()(XRROutputInfo* o) const { XRRFreeOutputInfo(o); }
};
struct CrtcInfoDeleter {
    void operator()(XRRCrtcInfo* c) const { XRRFreeCrtcInfo(c); }
};
using Resources = std::unique_ptr<XRRScreenResources, ResourcesDeleter>;
using OutputInfo = std::unique_ptr<XRROutputInfo, OutputInfoDeleter>;
using CrtcInfo = std::unique_ptr<XRRCrtcInfo, CrtcInfoDeleter>;

// Connector-name prefixes of built-in panels; any other name, such as HDMI-1 or DP-2, counts as
// external.
bool is_built_in(std::string_view connector)
{
    return connector.starts_with("eDP") || connector.starts_with("LVDS") || connector.starts_with("DSI");
}

// Refresh in millihertz from the mode timings: dotClock in Hz × 1000 divided by the pixels per
// frame. For dotClock 148500000, hTotal 2200 and vTotal 1125: 148500000000 / 2475000 = 60000, that
// is 60 Hz.
std::uint32_t refresh_mhz(const XRRModeInfo& mode)
{
    double lines = mode.vTotal;
    // Double scan draws each line twice, so a frame takes twice the lines; interlace shows half
    // the lines per field, halving them.
    if ((mode.modeFlags & RR_DoubleScan) != 0) {
        lines *= 2;
    }
    if ((mode.modeFlags & RR_Interlace) != 0) {
        lines /= 2;
    }
    // A mode with zero totals reports refresh 0 instead of dividing by zero.
    if (mode.hTotal == 0 || lines == 0) {
        return 0;
    }
    return static_cast<std::uint32_t>(std::lround(static_cast<double>(mode.dotClock) * 1000.0 / (mode.hTotal * lines)));
}

// Maps a transform index 0–3 to its RandR rotation bit by shifting RR_Rotate_0: 1 gives
// RR_Rotate_90 and 3 gives RR_Rotate_270.
std::uint16_t rotation_bit(std::uint8_t transform) { return static_cast<std::uint16_t>(RR_Rotate_0 << transform); }

// Inverse of rotation_bit: the index of the lowest of the four rotation bits that is set;
// reflection bits are ignored, and a value with none of them gives 0.
std::uint8_t transform_of(Rotation rotation)
{
    for (std::uint8_t i = 0; i < 4; ++i) {
        if ((rotation & rotation_bit(i)) != 0) {
            return i;
        }
    }
    return 0;
}

// One output as RandR shows it.
struct LiveOutput {
    RROutput id = 0;
    std::string connector;
    OutputInfo info;
    // Interlaced modes are left out, and when two RandR modes share width, height and refresh only
    // the first id is kept.
    std::vector<std::pair<RRMode, OutputMode>> modes;  // progressive modes, preferred first
    // The first progressive mode among the output's npreferred leading modes, if any.
    std::optional<std::pair<RRMode, OutputMode>> preferred;
    // 0 when the output has no CRTC; crtc_info then stays empty.
    RRCrtc crtc = 0;
    CrtcInfo crtc_info;  // when it has a CRTC
};

// The live state of the screen.
struct Live {
    Resources resources;
    // Outputs whose info could not be read, and disconnected ones with neither a running mode nor
    // a progressive mode, are not listed.
    std::vector<LiveOutput> outputs;  // the listed ones, in RandR's order
    RROutput primary = 0;

    // Linear search of the screen resources' mode table; nullptr when the id is not in it, so
    // every caller checks before use.
    [[nodiscard]] const XRRModeInfo* mode_info(RRMode id) const
    {
        for (int i = 0; i < resources->nmode; ++i) {
            if (resources->modes[i].id == id) {
                return &resources->modes[i];
            }
        }
        return nullptr;
    }
    [[nodiscard]] LiveOutput* find(std::string_view connector)
    {
        const auto it = std::ranges::find(outputs, connector, &LiveOutput::connector);
        return it == outputs.end() ? nullptr : &*it;
    }
};

// The CRTC settings one output asks for.
struct CrtcPlan {
    RRCrtc crtc = 0;
    RRMode mode = 0;
    int x = 0;
    int y = 0;
    Rotation rotation = RR_Rotate_0;
    std::vector<RROutput> outputs;
};

// Turns the live state into a DisplayConfig with one entry per listed output, then derives the
// primary and mirror relations from the CRTC placements.
DisplayConfig layout_of(const Live& live)
{
    DisplayConfig config;
    struct Rect {
        int x, y;
        unsigned w, h;
        bool operator==(const Rect&) const = default;
    };
    std::map<std::string, Rect> rects;
    for (const auto& output : live.outputs) {
        OutputConfig entry;
        // An output counts as on only when its CRTC drives a mode; an output whose CRTC has mode 0
        // is reported off with default position.
        entry.enabled = output.crtc_info && output.crtc_info->mode != 0;
        if (entry.enabled) {
            const XRRCrtcInfo& crtc = *output.crtc_info;
            entry.x = crtc.x;
            entry.y = crtc.y;
            entry.transform = transform_of(crtc.rotation);
            // An unknown mode id leaves entry.mode unset rather than failing the whole layout.
            if (const XRRModeInfo* info = live.mode_info(crtc.mode)) {
                entry.mode = OutputMode{info->width, info->height, refresh_mhz(*info)};
            }
            entry.primary = output.id == live.primary;
            // Only enabled outputs get a rectangle, so outputs that are off never join a mirror
            // group.
            rects[output.connector] = {crtc.x, crtc.y, crtc.width, crtc.height};
        }
        config.outputs[output.connector] = entry;
    }
    // Without a primary output X treats the first one as primary.
    if (std::ranges::none_of(config.outputs, [](const auto& item) { return item.second.primary; })) {
        // The map is ordered by connector name, so the fallback primary is the enabled output with
        // the smallest name, e.g. DP-1 before HDMI-1.
        for (auto& [connector, entry] : config.outputs) {
            if (entry.enabled) {
                entry.primary = true;
                break;
            }
        }
    }
    // Outputs showing the same part of the screen mirror one of them: the primary one, else the first.
    for (const auto& [connector, rect] : rects) {
        // An output already marked as a mirror was grouped when an earlier member of its rectangle
        // was visited.
        if (config.outputs[connector].mirror) {
            continue;
        }
        std::vector<std::string> same;
        for (const auto& [other, other_rect] : rects) {
            // Mirroring here means identical origin and size; outputs that overlap only in part
            // stay separate.
            if (other_rect == rect) {
                same.push_back(other);
            }
        }
        if (same.size() < 2) {
            continue;
        }
        // Example: DP-1, HDMI-1 and eDP-1 share one rectangle and eDP-1 is primary, so DP-1 and
        // HDMI-1 get mirror = eDP-1; with no primary among them DP-1, first by name, becomes the
        // target.
        std::string target = same.front();
        for (const auto& candidate : same) {
            if (config.outputs[candidate].primary) {
                target = candidate;
            }
        }
        for (const auto& other : same) {
            if (other != target) {
                config.outputs[other].mirror = target;
            }
        }
    }
    return config;
}

}  // namespace

// Owns the X connection behind one RandrScreen together with the error handler it replaced.
struct RandrScreen::Connection {
    Display* display = nullptr;
    Window root = 0;
    XErrorHandler previous_handler = nullptr;

    // display stays nullptr when XOpenDisplay fails, so that connection's destruction does
    // nothing; otherwise the previous error handler is put back before the display closes.
    ~Connection()
    {
        if (display != nullptr) {
            XSetErrorHandler(previous_handler);
            XCloseDisplay(display);
        }
    }

    // Flushes the requests and answers the first error X reported for them.
    std::expected<void, std::string> sync(std::string_view what)
    {
        // XSync waits until the server has processed every queued request, so their errors have
        // reached record_x_error before the code is checked.
        XSync(display, False);
        if (last_x_error != 0) {
            const int code = last_x_error;
            // Clearing the code lets the next sync report only errors raised after this one.
            last_x_error = 0;
            return std::unexpected(fmt::format("the X server refused to {} ({})", what, x_error_text(display, code)));
        }
        return {};
    }

    std::expected<Live, std::string> read()
    {
        // Drops any error left from earlier work so a later sync does not blame it on these
        // requests.
        last_x_error = 0;
        Live live;
        // The Current variant answers from the server's known configuration without having it
        // probe the outputs; it needs RandR 1.3.
        live.resources.reset(XRRGetScreenResourcesCurrent(display, root));
        if (!live.resources) {
            return std::unexpected(std::string("the X server did not describe its outputs"));
        }
        live.primary = XRRGetOutputPrimary(display, root);
        for (int i = 0; i < live.resources->noutput; ++i) {
            LiveOutput output;
            output.id = live.resources->outputs[i];
            output.info.reset(XRRGetOutputInfo(display, live.resources.get(), output.id));
            // An output whose info cannot be read is skipped rather than failing the whole read.
            if (!output.info) {
                continue;
            }
            output.connector.assign(output.info->name, static_cast<std::size_t>(output.info->nameLen));
            output.crtc = output.info->crtc;
            if (output.crtc != 0) {
                output.crtc_info.reset(XRRGetCrtcInfo(display, live.resources.get(), output.crtc));
            }
            for (int m = 0; m < output.info->nmode; ++m) {
                const XRRModeInfo* info = live.mode_info(output.info->modes[m]);
                // Interlaced modes are never offered, so every listed mode can be chosen by place.
                if (info == nullptr || (info->modeFlags & RR_Interlace) != 0) {
                    continue;
                }
                const OutputMode mode{info->width, info->height, refresh_mhz(*info)};
                if (m < output.info->npreferred && !output.preferred) {
                    output.preferred = std::pair(info->id, mode);
                }
                // Keeps the first RandR id for each width, height and refresh, so pick_mode always
                // returns that id.
                if (std::ranges::none_of(output.modes, [&](const auto& known) { return known.second == mode; })) {
                    output.modes.emplace_back(info->id, mode);
                }
            }
            // Preferred first, then larger before smaller and faster before slower.
            std::ranges::stable_sort(output.modes, [&](const auto& l, const auto& r) {
                // Example order: preferred 2560×1440@60 first, then 3840×2160@30 by area, then
                // 1920×1080@144 before 1920×1080@60 by refresh; width decides between equal areas.
                const bool lp = output.preferred && l.second == output.preferred->second;
                const bool rp = output.preferred && r.second == output.preferred->second;
                if (lp != rp) {
                    return lp;
                }
                const auto area = [](const OutputMode& m) { return std::uint64_t{m.width} * m.height; };
                return std::tuple(area(l.second), l.second.width, l.second.refresh_mhz) >
                       std::tuple(area(r.second), r.second.width, r.second.refresh_mhz);
            });
            const bool running = output.crtc_info && output.crtc_info->mode != 0;
            // A disconnected output stays listed while it drives a mode or offers one, so it can
            // still be turned off or used.
            if (output.info->connection == RR_Connected || running || !output.modes.empty()) {
                live.outputs.push_back(std::move(output));
            }
        }
        return live;
    }

    // Reads the EDID property and returns the monitor name parse_edid finds in it; every failure
    // gives nullopt.
    std::optional<std::string> edid_name(RROutput output)
    {
        // True asks only for an existing atom: when no output has ever published an EDID, the atom
        // does not exist and 0 comes back.
        const Atom edid = XInternAtom(display, "EDID", True);
        if (edid == 0) {
            return std::nullopt;
        }
        Atom type = 0;
        int format = 0;
        unsigned long items = 0;
        unsigned long after = 0;
        unsigned char* data = nullptr;
        // Offset and length are counted in 32-bit units, so up to 1024 bytes are fetched.
        if (XRRGetOutputProperty(display, output, edid, 0, 256, False, False, AnyPropertyType, &type, &format, &items,
                                 &after, &data) != Success) {
            return std::nullopt;
        }
        std::optional<std::string> name;
        // EDID is a byte array, so only 8-bit data is parsed.
        if (data != nullptr && format == 8 && items > 0) {
            if (auto parsed = hw::parse_edid(std::span<const std::uint8_t>(data, items)); parsed) {
                name = parsed->monitor_name;
            }
        }
        // The buffer belongs to Xlib and is freed whether or not parsing succeeded.
        if (data != nullptr) {
            XFree(data);
        }
        return name;
    }
};

RandrScreen::RandrScreen(std::unique_ptr<Connection> connection) : x_(std::move(connection)) {}
RandrScreen::~RandrScreen() = default;

// Opens the named display, or the one in DISPLAY when no name is given, then installs
// record_x_error and checks RandR; on any failure the Connection destructor undoes what was done.
std::expected<std::unique_ptr<RandrScreen>, std::string> RandrScreen::open(const std::optional<std::string>& name)
{
    auto connection = std::make_unique<Connection>();
    connection->display = XOpenDisplay(name ? name->c_str() : nullptr);
    if (connection->display == nullptr) {
        const char* env = std::getenv("DISPLAY");
        // The message names the display asked for, falling back to the DISPLAY variable that
        // XOpenDisplay used.
        return std::unexpected(fmt::format("cannot open the X display {}", name.value_or(env != nullptr ? env : "")));
    }
    // Installed before any RandR call so their errors are recorded instead of ending the process.
    connection->previous_handler = XSetErrorHandler(record_x_error);
    int event_base = 0;
    int error_base = 0;
    int major = 0;
    int minor = 0;
    if (!XRRQueryExtension(connection->display, &event_base, &error_base) ||
        !XRRQueryVersion(connection->display, &major, &minor) || major < 1 || (major == 1 && minor < 3)) {
        return std::unexpected(std::string("the X server has no RandR 1.3"));
    }
    connection->root = DefaultRootWindow(connection->display);
    return std::unique_ptr<RandrScreen>(new RandrScreen(std::move(connection)));
}

// Builds one descriptor per listed output with connector, EDID monitor name, modes in their sorted
// order and the current mode.
std::expected<DisplayHardwareSnapshot, std::string> RandrScreen::snapshot()
{
    VORN_TRY(auto live, x_->read());
    DisplayHardwareSnapshot snapshot;
    for (const auto& output : live.outputs) {
        OutputDescriptor descriptor;
        descriptor.connector = output.connector;
        descriptor.name = x_->edid_name(output.id).value_or("");
        descriptor.built_in = is_built_in(output.connector);
        descriptor.enabled = output.crtc_info && output.crtc_info->mode != 0;
        for (const auto& [id, mode] : output.modes) {
            descriptor.modes.push_back(mode);
        }
        if (descriptor.enabled) {
            if (const XRRModeInfo* info = live.mode_info(output.crtc_info->mode)) {
                descriptor.current_mode = {info->width, info->height, refresh_mhz(*info)};
            }
        } else if (!descriptor.modes.empty()) {
            descriptor.current_mode = descriptor.modes.front();
        }
        descriptor.hdr_reason = "Not available in an X11 session";
        descriptor.vrr_reason = "Not available in an X11 session";
        snapshot.outputs.push_back(std::move(descriptor));
    }
    hw::assign_qualifiers(snapshot);
    return snapshot;
}

std::expected<DisplayConfig, std::string> RandrScreen::layout()
{
    VORN_TRY(auto live, x_->read());
    return layout_of(live);
}

namespace {

// What an output that stays on will show.
struct Placed {
    LiveOutput* output = nullptr;
    RRMode mode = 0;
    OutputMode size;
    Rotation rotation = RR_Rotate_0;
    long long x = 0;
    long long y = 0;
    unsigned width = 0;  // on screen, after rotation
    unsigned height = 0;
};

std::optional<std::pair<RRMode, OutputMode>> pick_mode(const LiveOutput& output, const OutputMode& wanted)
{
    for (const auto& candidate : output.modes) {
        if (candidate.second == wanted) {
            return candidate;
        }
    }
    return std::nullopt;
}

// Where and how `output` shows `entry`, or why it cannot in an X11 session.
std::expected<Placed, std::string> place(const Live& live, LiveOutput& output, const std::string& connector,
                                         const OutputConfig& entry)
{
    // Any scale other than 1 is refused; e.g. 1.25 is reported as 125%.
    if (std::abs(entry.scale - 1.0) > std::numeric_limits<double>::epsilon()) {
        return std::unexpected(
            fmt::format("{} cannot be scaled to {}% in an X11 session", connector, std::lround(entry.scale * 100)));
    }
    if (entry.hdr) {
        return std::unexpected(fmt::format("{} cannot show HDR in an X11 session", connector));
    }
    if (entry.vrr) {
        return std::unexpected(fmt::format("{} cannot use variable refresh rate in an X11 session", connector));
    }
    if (entry.color_profile) {
        return std::unexpected(fmt::format("{} cannot take a colour profile in an X11 session", connector));
    }
    Placed p;
    p.output = &output;
    std::optional<std::pair<RRMode, OutputMode>> mode;
    // Mode choice: an explicit mode must match exactly; otherwise the running mode is kept, then
    // the preferred mode, then the first listed.
    if (entry.mode) {
        mode = pick_mode(output, *entry.mode);
        if (!mode) {
            return std::unexpected(fmt::format("{} is not a mode of {}", entry.mode->label(), connector));
        }
    } else if (output.crtc_info && output.crtc_info->mode != 0) {
        // The running mode is looked up in the screen resources, since it may be one output.modes
        // leaves out, such as an interlaced one.
        if (const XRRModeInfo* info = live.mode_info(output.crtc_info->mode)) {
            mode = std::pair(info->id, OutputMode{info->width, info->height, refresh_mhz(*info)});
        }
    }
    if (!mode) {
        if (output.preferred) {
            mode = output.preferred;
        } else if (!output.modes.empty()) {
            mode = output.modes.front();
        } else {
            return std::unexpected(fmt::format("{} offers no mode", connector));
        }
    }
    p.mode = mode->first;
    p.size = mode->second;
    // Only transforms 0–3 map to a rotation bit; a larger value would shift past RR_Rotate_270.
    if (entry.transform > 3) {
        return std::unexpected(fmt::format("rotation {} is unknown for {}", entry.transform, connector));
    }
    p.rotation = rotation_bit(entry.transform);
    // An output without a CRTC gives no set of supported rotations, so only transform 0 is allowed
    // for it.
    const bool can_rotate = output.crtc_info ? (output.crtc_info->rotations & p.rotation) != 0 : entry.transform == 0;
    if (!can_rotate) {
        return std::unexpected(fmt::format("{} cannot be rotated by this X server", connector));
    }
    // Transforms 1 and 3 turn the picture a quarter and swap its on-screen size: 1920×1080 at
    // transform 1 covers 1080 wide by 1920 high.
    const bool sideways = entry.transform == 1 || entry.transform == 3;
    p.width = sideways ? p.size.height : p.size.width;
    p.height = sideways ? p.size.width : p.size.height;
    p.x = entry.x;
    p.y = entry.y;
    return p;
}

// Mirrors show the part of the screen their target shows, at a mode of the same size.
std::expected<void, std::string> place_mirrors(std::map<std::string, Placed>& placed,
                                               std::map<std::string, OutputConfig>& layout)
{
    // A target that is itself a mirror is refused, so targets are never changed in this loop and
    // the map order does not affect the result.
    for (auto& [connector, p] : placed) {
        const auto& mirror = layout[connector].mirror;
        if (!mirror) {
            continue;
        }
        const auto target = placed.find(*mirror);
        // Refused when the target is off or unknown, is the output itself, or mirrors another
        // output, so mirrors never chain.
        if (target == placed.end() || *mirror == connector || layout[*mirror].mirror) {
            return std::unexpected(fmt::format("{} cannot mirror {}", connector, *mirror));
        }
        if (p.width != target->second.width || p.height != target->second.height) {
            std::optional<std::pair<RRMode, OutputMode>> same_size;
            for (const auto& candidate : p.output->modes) {
                const bool fits = candidate.second.width == target->second.size.width &&
                                  candidate.second.height == target->second.size.height;
                // Keeps the fastest mode whose unrotated size equals the target's mode size; e.g.
                // a target at 2560×1440 and a mirror offering 2560×1440 at 60 and 75 Hz gives 75
                // Hz.
                if (fits && (!same_size || candidate.second.refresh_mhz > same_size->second.refresh_mhz)) {
                    same_size = candidate;
                }
            }
            // Equal rotations are required, since only then does the same mode size cover the same
            // on-screen area.
            if (!same_size || p.rotation != target->second.rotation) {
                return std::unexpected(fmt::format("{} and {} share no resolution to mirror", connector, *mirror));
            }
            p.mode = same_size->first;
            p.size = same_size->second;
            p.width = target->second.width;
            p.height = target->second.height;
        }
        // Copying the target's origin makes both rectangles identical, which layout_of reads back
        // as a mirror.
        p.x = target->second.x;
        p.y = target->second.y;
    }
    return {};
}

// A CRTC for every output that stays on: its own when it has one, else a free one it can use.
std::expected<std::map<std::string, CrtcPlan>, std::string> plan_crtcs(const std::map<std::string, Placed>& placed)
{
    std::set<RRCrtc> taken;
    std::map<std::string, CrtcPlan> plans;
    for (const auto& [connector, p] : placed) {
        // The first pass reserves each CRTC already driving a staying output, so the second pass
        // cannot hand it to another output.
        if (p.output->crtc != 0) {
            taken.insert(p.output->crtc);
            plans[connector].crtc = p.output->crtc;
        }
    }
    for (const auto& [connector, p] : placed) {
        CrtcPlan& plan = plans[connector];
        if (plan.crtc == 0) {
            // Takes the first CRTC in the output's own list that is not reserved, and reserves it
            // in turn.
            for (int c = 0; c < p.output->info->ncrtc; ++c) {
                const RRCrtc candidate = p.output->info->crtcs[c];
                if (!taken.contains(candidate)) {
                    plan.crtc = candidate;
                    taken.insert(candidate);
                    break;
                }
            }
            if (plan.crtc == 0) {
                return std::unexpected(fmt::format("no display controller is free for {}", connector));
            }
        }
        plan.mode = p.mode;
        // Coordinates were shifted to start at 0 and checked against the server's maximum size
        // before this, so they fit in int.
        plan.x = static_cast<int>(p.x);
        plan.y = static_cast<int>(p.y);
        plan.rotation = p.rotation;
        // Each plan drives exactly one output; a mirror gets its own CRTC at its target's
        // position.
        plan.outputs = {p.output->id};
    }
    return plans;
}

}  // namespace

// Entries in requested replace the live ones whole and every other output keeps its state; no
// request reaches the server until placement, mirrors, screen size and CRTC assignment have all
// passed.
std::expected<void, std::string> RandrScreen::apply(const DisplayConfig& requested)
{
    VORN_TRY(auto read, x_->read());
    Live& live = read;
    Display* display = x_->display;

    // The whole layout: the entries asked for, the others as they run now.
    std::map<std::string, OutputConfig> layout = layout_of(live).outputs;
    // A request for an unlisted connector is refused when it turns the output on and ignored when
    // it turns it off.
    for (const auto& [connector, entry] : requested.outputs) {
        if (live.find(connector) == nullptr) {
            if (entry.enabled) {
                return std::unexpected(fmt::format("display output {} is not connected", connector));
            }
            continue;
        }
        layout[connector] = entry;
    }

    std::map<std::string, Placed> placed;
    for (auto& [connector, entry] : layout) {
        if (!entry.enabled) {
            continue;
        }
        // Every key of layout comes from a listed output or passed the check above, so find cannot
        // return nullptr here.
        LiveOutput& output = *live.find(connector);
        VORN_TRY(placed[connector], place(live, output, connector, entry));
    }
    // Refuses a layout that turns off every output.
    if (placed.empty()) {
        return std::unexpected(std::string("at least one display must stay on"));
    }

    VORN_TRY_OK(place_mirrors(placed, layout));

    // The screen starts at (0, 0) and holds every output.
    long long min_x = std::numeric_limits<long long>::max();
    // Example: outputs at x = -1920 and x = 0, each 1920 wide, shift to 0 and 1920, giving a
    // screen 3840 wide.
    long long min_y = std::numeric_limits<long long>::max();
    for (const auto& [connector, p] : placed) {
        min_x = std::min(min_x, p.x);
        min_y = std::min(min_y, p.y);
    }
    long long screen_w = 0;
    long long screen_h = 0;
    for (auto& [connector, p] : placed) {
        p.x -= min_x;
        p.y -= min_y;
        screen_w = std::max(screen_w, p.x + p.width);
        screen_h = std::max(screen_h, p.y + p.height);
    }
    int min_w = 0;
    int min_h = 0;
    int max_w = 0;
    int max_h = 0;
    // The server's allowed screen sizes: a layout too large fails, one too small is raised to the
    // minimum.
    XRRGetScreenSizeRange(display, x_->root, &min_w, &min_h, &max_w, &max_h);
    if (screen_w > max_w || screen_h > max_h) {
        return std::unexpected(fmt::format("the layout needs {} × {} pixels; this X server allows at most {} × {}",
                                           screen_w, screen_h, max_w, max_h));
    }
    screen_w = std::max<long long>(screen_w, min_w);
    screen_h = std::max<long long>(screen_h, min_h);

    VORN_TRY(auto plans, plan_crtcs(placed));

    // Like xrandr: every CRTC that changes goes off first, then the screen takes its new size and the CRTCs their
    // new settings; the server is grabbed meanwhile so that no client sees the half-way state.
    std::map<RRCrtc, const CrtcPlan*> by_crtc;
    // by_crtc holds the plans still to be sent; CRTCs found unchanged below are erased from it.
    for (const auto& [connector, plan] : plans) {
        by_crtc[plan.crtc] = &plan;
    }
    XGrabServer(display);
    // Ungrabs and syncs before returning the error, so the server is not left grabbed for other
    // clients.
    const auto fail = [&](std::string reason) {
        XUngrabServer(display);
        XSync(display, False);
        return std::unexpected(std::move(reason));
    };
    // Walks every CRTC of the screen, not only planned ones, so CRTCs of outputs turning off are
    // disabled too.
    for (int c = 0; c < live.resources->ncrtc; ++c) {
        const RRCrtc crtc = live.resources->crtcs[c];
        CrtcInfo info(XRRGetCrtcInfo(display, live.resources.get(), crtc));
        if (!info || info->mode == 0) {
            continue;
        }
        const auto it = by_crtc.find(crtc);
        // A CRTC stays untouched only when mode, position, rotation and its single output match
        // the plan and it still fits inside the new screen; any other active CRTC is turned off,
        // since one reaching past the new size would make the resize fail.
        const bool unchanged = it != by_crtc.end() && it->second->mode == info->mode && it->second->x == info->x &&
                               it->second->y == info->y && it->second->rotation == info->rotation &&
                               info->noutput == 1 && info->outputs[0] == it->second->outputs.front() &&
                               it->second->x + info->width <= screen_w && it->second->y + info->height <= screen_h;
        if (unchanged) {
            by_crtc.erase(it);
            continue;
        }
        // Mode 0 with no outputs disables the CRTC.
        if (XRRSetCrtcConfig(display, live.resources.get(), crtc, CurrentTime, 0, 0, 0, RR_Rotate_0, nullptr, 0) !=
            RRSetConfigSuccess) {
            return fail(fmt::format("the X server did not turn off a display controller"));
        }
    }
    // Physical size in millimetres at 96 dpi: 3840 pixels give 3840 × 25.4 / 96 = 1016 mm.
    const double dpi = 96.0;
    XRRSetScreenSize(display, x_->root, static_cast<int>(screen_w), static_cast<int>(screen_h),
                     static_cast<int>(std::lround(static_cast<double>(screen_w) * 25.4 / dpi)),
                     static_cast<int>(std::lround(static_cast<double>(screen_h) * 25.4 / dpi)));
    // XRRSetScreenSize reports errors only asynchronously, so this sync is what finds a refused
    // size.
    if (auto synced = x_->sync("resize the screen"); !synced) {
        return fail(synced.error());
    }
    for (const auto& [crtc, plan] : by_crtc) {
        // Copied because XRRSetCrtcConfig takes a non-const pointer to the output list.
        std::vector<RROutput> outputs = plan->outputs;
        if (XRRSetCrtcConfig(display, live.resources.get(), crtc, CurrentTime, plan->x, plan->y, plan->mode,
                             plan->rotation, outputs.data(), static_cast<int>(outputs.size())) != RRSetConfigSuccess) {
            return fail(std::string("the X server did not switch a display"));
        }
    }
    // Runs in connector order for each enabled entry marked primary, so with several such entries
    // the last one ends as primary.
    for (const auto& [connector, entry] : layout) {
        if (entry.primary && entry.enabled) {
            XRRSetOutputPrimary(display, x_->root, live.find(connector)->id);
        }
    }
    XUngrabServer(display);
    // The final sync surfaces errors from the primary calls, which give no direct result.
    return x_->sync("switch the displays");
}

}  // namespace display_service
