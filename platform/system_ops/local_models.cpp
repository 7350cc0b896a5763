/*
 * Decodes the model manager's JSON snapshot into the header's records, derives labels, progress
 * and permission checks from it, and runs the manager's commands. Decoding goes from
 * decode_snapshot through json_text::decode, which finds the read_value overloads here by
 * argument-dependent lookup. Each record overload checks that it has an object, reads its fields
 * from the table fields_of gives, then cleans the texts shown to the user. Tagged values (model
 * phases, accelerator status) are dispatched by the position of their "state" name in a name
 * table. ModelManagerBackend sends bounded commands through run, and sends install and
 * stage-accelerator through unattended, which hands them to the runner's run_unattended together
 * with a log.
 */
#include "system_ops/local_models.hpp"

#include "json_text/json_text.hpp"
#include "json_text/fields.hpp"
#include "json_text/record.hpp"
#include "system_ops/unattended_log.hpp"
#include "vorn_try/vorn_try.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>

namespace system_ops::local_models {

using json_text::Json;
using json_text::Status;

namespace {

// Bounds of the texts shown to the user: names and short values, and the longer descriptions and messages.
constexpr std::size_t name_bytes = 256;
constexpr std::size_t text_bytes = 2048;
// What the snapshot's standard error may add to a message.
constexpr std::size_t stderr_chars = 512;

// Listed in the same order as HardwareFit's enumerators, Excellent first and Unsupported last.
constexpr std::array<std::string_view, 4> fit_names{"excellent", "good", "tight", "unsupported"};
// In the order of LocalModelPhase's alternatives. read_value(LocalModelPhase) switches on the
// position found here, so "ready" at position 2 selects Ready, the variant's third alternative.
constexpr std::array<std::string_view, 4> phase_names{"downloading", "installing", "ready", "error"};
// In AcceleratorState's order. read_value(AcceleratorSetup) casts the found position straight to
// the enum, so "restart_required" at position 3 becomes RestartRequired. A new state has to go at
// the same place in both.
constexpr std::array<std::string_view, 6> accelerator_names{"available",        "queued", "staging",
                                                            "restart_required", "active", "error"};

std::string clean(const std::string& text, std::size_t max_bytes)
{
    // Uses the command runner's text cleaner, the same one run applies to standard error, here
    // with a byte bound and trimming.
    return cmd_runner::clean_text(text, {.max_bytes = max_bytes, .trim = true});
}

// The member "state" of an internally tagged value: its index in `names`.
template <std::size_t N>
std::expected<std::size_t, std::string> state_of(const Json& v, const std::array<std::string_view, N>& names,
                                                 std::string_view record)
{
    // Anything but an object, including an array or null, fails before the tag is looked at. This
    // is also the object check the phase readers rely on.
    if (!v.is_object()) {
        return std::unexpected(json_text::invalid_type(v, fmt::format("internally tagged enum {}", record)));
    }
    const auto tag = v.find("state");
    if (tag == v.end()) {
        return std::unexpected(std::string("missing field `state`"));
    }
    if (!tag->is_string()) {
        return std::unexpected(json_text::invalid_type(*tag, "a state name"));
    }
    const auto& name = tag->get_ref<const std::string&>();
    // An exact, case-sensitive comparison, so "Ready" is an unknown variant. The tables hold at
    // most six names, so a linear search is enough.
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (names[i] == name) {
            return i;
        }
    }
    return std::unexpected(json_text::unknown_variant(name, names));
}

// The snapshot is a report with named members: the positional (array) form of stored records is not taken.
Status named_members(const Json& v, std::string_view record)
{
    // Arrays are rejected here, so a record written positionally fails with an invalid type before
    // read_fields sees it.
    if (!v.is_object()) {
        return std::unexpected(json_text::invalid_type(v, fmt::format("struct {}", record)));
    }
    return {};
}

using json_text::defaulted;
using json_text::required;

// Each record's fields, once, in the order of the snapshot's records.
template <class R>
constexpr auto fields_of();

// required fails the read when its member is absent. defaulted leaves the struct's own default in
// place: false, zero, an empty list, or none for an optional.
template <>
constexpr auto fields_of<HardwareRecommendation>()
{
    using R = HardwareRecommendation;
    return std::tuple{
        required("fit", &R::fit),
        required("memory_gib", &R::memory_gib),
        required("accelerator", &R::accelerator),
        defaulted("accelerator_memory_gib", &R::accelerator_memory_gib),
        defaulted("free_storage_gib", &R::free_storage_gib),
        required("reason", &R::reason),
    };
}

// Only vision and face_recognition may be absent (they become false); every other member of a
// package is required.
template <>
constexpr auto fields_of<LocalModelPackage>()
{
    using R = LocalModelPackage;
    return std::tuple{
        required("id", &R::id),
        required("name", &R::name),
        required("description", &R::description),
        required("source", &R::source),
        required("revision", &R::revision),
        required("license", &R::license),
        required("license_url", &R::license_url),
        required("download_bytes", &R::download_bytes),
        required("installed_bytes", &R::installed_bytes),
        defaulted("vision", &R::vision),
        defaulted("face_recognition", &R::face_recognition),
    };
}

template <>
constexpr auto fields_of<LocalModelEndpoint>()
{
    return std::tuple{required("url", &LocalModelEndpoint::url), required("model_id", &LocalModelEndpoint::model_id)};
}

template <>
constexpr auto fields_of<Downloading>()
{
    // Both counts are required. A total of 0 is how progress learns that the total is unknown.
    return std::tuple{required("downloaded_bytes", &Downloading::downloaded_bytes),
                      required("total_bytes", &Downloading::total_bytes)};
}

template <>
constexpr auto fields_of<Installing>()
{
    // percent may be missing, and progress then reports none; the message may not.
    return std::tuple{defaulted("percent", &Installing::percent), required("message", &Installing::message)};
}

template <>
constexpr auto fields_of<Ready>()
{
    // endpoint may be absent even while running is true; running has no default.
    return std::tuple{defaulted("endpoint", &Ready::endpoint), required("running", &Ready::running)};
}

template <>
constexpr auto fields_of<Failed>()
{
    return std::tuple{required("message", &Failed::message)};
}

template <>
constexpr auto fields_of<InstalledLocalModel>()
{
    // phase is read through read_value(LocalModelPhase), so the phase object needs its "state"
    // tag.
    return std::tuple{required("package", &InstalledLocalModel::package),
                      required("phase", &InstalledLocalModel::phase)};
}

template <>
constexpr auto fields_of<LocalModelSnapshot>()
{
    using R = LocalModelSnapshot;
    // Only hardware is required. A snapshot holding just a valid hardware object decodes with no
    // recommendation, no models and no accelerator setup.
    return std::tuple{
        required("hardware", &R::hardware),
        defaulted("recommendation", &R::recommendation),
        defaulted("models", &R::models),
        defaulted("accelerator_setup", &R::accelerator_setup),
    };
}

// A record of the snapshot: an object with named members, read into `out`.
template <class R>
Status read_named(const Json& v, R& out, std::string_view record)
{
    // The object check comes first, so an array or scalar fails with an error that names the
    // record instead of failing at a field.
    if (auto ok = named_members(v, record); !ok) {
        return ok;
    }
    return json_text::read_fields(v, out, record, fields_of<R>());
}

}  // namespace

// Record readers, found by argument-dependent lookup from json_text's templates.
Status read_value(const Json& v, HardwareFit& out) { return json_text::read_enum(v, out, fit_names); }

Status read_value(const Json& v, HardwareRecommendation& out)
{
    if (auto ok = read_named(v, out, "HardwareRecommendation"); !ok) {
        return ok;
    }
    // Texts are cleaned only after the whole record has read. The accelerator's description is
    // bounded like a name (256 bytes), and the reason like a longer text (2048).
    out.accelerator = clean(out.accelerator, name_bytes);
    out.reason = clean(out.reason, text_bytes);
    return {};
}

Status read_value(const Json& v, LocalModelPackage& out)
{
    if (auto ok = read_named(v, out, "LocalModelPackage"); !ok) {
        return ok;
    }
    // Names and licence names are bounded to 256 bytes; descriptions, sources and licence URLs to
    // 2048. id and revision stay exactly as read.
    out.name = clean(out.name, name_bytes);
    out.description = clean(out.description, text_bytes);
    out.source = clean(out.source, text_bytes);
    out.license = clean(out.license, name_bytes);
    out.license_url = clean(out.license_url, text_bytes);
    return {};
}

Status read_value(const Json& v, LocalModelEndpoint& out) { return read_named(v, out, "LocalModelEndpoint"); }

Status read_value(const Json& v, Downloading& out)
{
    // No object check here: state_of has already required an object before the phase is dispatched
    // to this reader.
    return json_text::read_fields(v, out, "downloading", fields_of<Downloading>());
}

Status read_value(const Json& v, Installing& out)
{
    auto read = json_text::read_fields(v, out, "installing", fields_of<Installing>());
    out.message = clean(out.message, text_bytes);
    return read;
}

Status read_value(const Json& v, Ready& out) { return json_text::read_fields(v, out, "ready", fields_of<Ready>()); }

Status read_value(const Json& v, Failed& out)
{
    auto read = json_text::read_fields(v, out, "error", fields_of<Failed>());
    out.message = clean(out.message, text_bytes);
    return read;
}

namespace {

// The variant's members, which stand beside "state" in the phase's object.
template <class Phase>
Status read_phase(const Json& v, LocalModelPhase& out)
{
    // The phase is read into a fresh alternative, so out changes only when the whole phase reads;
    // a failure leaves out as it was.
    Phase phase;
    if (auto ok = read_value(v, phase); !ok) {
        return ok;
    }
    out = std::move(phase);
    return {};
}

}  // namespace

Status read_value(const Json& v, LocalModelPhase& out)
{
    // The position of the state tag picks the alternative. A missing, non-string or unknown tag
    // fails here, before any phase member is read.
    VORN_TRY(const auto state, state_of(v, phase_names, "LocalModelPhase"));
    switch (state) {
    case 0: return read_phase<Downloading>(v, out);
    case 1: return read_phase<Installing>(v, out);
    case 2: return read_phase<Ready>(v, out);
    // Only position 3, "error", reaches this branch, since state_of returns no position beyond the
    // table's four names.
    default: return read_phase<Failed>(v, out);
    }
}

Status read_value(const Json& v, InstalledLocalModel& out) { return read_named(v, out, "InstalledLocalModel"); }

Status read_value(const Json& v, AcceleratorSetup& out)
{
    if (auto ok = named_members(v, "AcceleratorSetup"); !ok) {
        return ok;
    }
    // Read into a local, so boot_pack_id in out is set only once the status has also been found
    // and recognised.
    std::string boot_pack_id;
    json_text::RecordReader r(v, "AcceleratorSetup", 2);
    r.required("boot_pack_id", boot_pack_id);
    if (auto ok = r.finish(); !ok) {
        return ok;
    }
    // The status is a nested tagged object rather than members beside boot_pack_id, so it is
    // looked up by hand and then read with state_of.
    const auto status = v.find("status");
    if (status == v.end()) {
        return std::unexpected(std::string("missing field `status`"));
    }
    VORN_TRY(const auto state, state_of(*status, accelerator_names, "AcceleratorSetupState"));
    out.boot_pack_id = clean(boot_pack_id, name_bytes);
    out.state = static_cast<AcceleratorState>(state);
    // Cleared so that a setup read into an old value keeps no earlier error message once the state
    // is no longer Error.
    out.message.clear();
    // Only the error state reads a message, from the status object. Any message in other states is
    // ignored.
    if (out.state == AcceleratorState::Error) {
        json_text::RecordReader error(*status, "error", 1);
        error.required("message", out.message);
        if (auto ok = error.finish(); !ok) {
            return ok;
        }
        out.message = clean(out.message, text_bytes);
    }
    return {};
}

Status read_value(const Json& v, LocalModelSnapshot& out) { return read_named(v, out, "LocalModelSnapshot"); }

const InstalledLocalModel* LocalModelSnapshot::find(std::string_view model_id) const
{
    // Returns the first model whose package id matches exactly; later models with the same id are
    // never found. The pointer points into models and holds only while that vector is unchanged.
    const auto it = std::find_if(models.begin(), models.end(),
                                 [&](const InstalledLocalModel& model) { return model.package.id == model_id; });
    return it == models.end() ? nullptr : &*it;
}

Result<LocalModelSnapshot> decode_snapshot(std::string_view json)
{
    VORN_TRY(auto root, json_text::parse(json));
    return json_text::decode<LocalModelSnapshot>(root);
}

// ---- Derived views -------------------------------------------------------------------------------------------------

std::string_view phase_label(const LocalModelPhase& phase)
{
    // The index follows LocalModelPhase's order: 0 Downloading, 1 Installing, 2 Ready, 3 Failed.
    switch (phase.index()) {
    case 0: return "Downloading";
    case 1: return "Installing";
    case 2: return std::get<Ready>(phase).running ? "Running" : "Ready";
    default: return "Needs attention";
    }
}

std::optional<double> progress(const LocalModelPhase& phase)
{
    // A total of 0 means unknown and gives none, which also keeps the division off zero. 512 of
    // 2048 bytes gives 0.25; 150 of 100 is capped at 1.0.
    if (const auto* downloading = std::get_if<Downloading>(&phase); downloading && downloading->total_bytes != 0) {
        return std::min(
            1.0, static_cast<double>(downloading->downloaded_bytes) / static_cast<double>(downloading->total_bytes));
    }
    // percent is an 8-bit value that may reach 255, so 250 gives 2.5, capped at 1.0; 40 gives 0.4.
    if (const auto* installing = std::get_if<Installing>(&phase); installing && installing->percent) {
        return std::min(1.0, *installing->percent / 100.0);
    }
    return std::nullopt;
}

bool is_transitional(const LocalModelPhase& phase)
{
    return std::holds_alternative<Downloading>(phase) || std::holds_alternative<Installing>(phase);
}

bool is_transitional(AcceleratorState state)
{
    // RestartRequired is not counted, so a snapshot that waits only for a restart reports nothing
    // on its way.
    return state == AcceleratorState::Queued || state == AcceleratorState::Staging;
}

bool has_transitional_phase(const LocalModelSnapshot& snapshot)
{
    // The single accelerator check comes first. The models are then scanned until one is
    // downloading or installing.
    if (snapshot.accelerator_setup && is_transitional(snapshot.accelerator_setup->state)) {
        return true;
    }
    return std::any_of(snapshot.models.begin(), snapshot.models.end(),
                       [](const InstalledLocalModel& model) { return is_transitional(model.phase); });
}

std::string_view fit_label(HardwareFit fit)
{
    // Unsupported breaks out to the fallback after the switch, which also covers any value outside
    // the enum.
    switch (fit) {
    case HardwareFit::Excellent: return "Excellent fit";
    case HardwareFit::Good: return "Good fit";
    case HardwareFit::Tight: return "Will run, with limits";
    case HardwareFit::Unsupported: break;
    }
    return "Not enough memory";
}

bool may_install(const LocalModelSnapshot& snapshot)
{
    // All three conditions must hold. With a recommendation on a Tight device and the accelerator
    // Staging, installing waits until the state becomes Active.
    return snapshot.recommendation && snapshot.hardware.fit != HardwareFit::Unsupported &&
           (!snapshot.accelerator_setup || snapshot.accelerator_setup->state == AcceleratorState::Active);
}

// ---- The manager ---------------------------------------------------------------------------------------------------

ModelManagerBackend::ModelManagerBackend(std::shared_ptr<cmd_runner::Runner> runner)
    : ModelManagerBackend(std::move(runner), Options{})
{}

ModelManagerBackend::ModelManagerBackend(std::shared_ptr<cmd_runner::Runner> runner, Options options)
    : runner_(std::move(runner)), options_(std::move(options))
{}

Result<cmd_runner::Output> ModelManagerBackend::run(std::vector<std::string> args, std::chrono::milliseconds limit,
                                                    std::string_view refusal)
{
    // Each bounded command gets the caller's time limit and the runner's default output cap; no
    // standard input is set.
    const cmd_runner::Command command{.program = options_.program,
                                      .args = std::move(args),
                                      .time_limit = limit,
                                      .output_limit = cmd_runner::default_output_limit};
    auto out = runner_->run(command);
    // The runner could not start or finish the command (for example a missing program, or the time
    // limit reached). This is reported as unavailable, with the runner's message.
    if (!out) {
        return std::unexpected(fmt::format("model service is unavailable: {}", out.error().message));
    }
    if (!out->status.success()) {
        // A fixed refusal wins over whatever the command printed. Only the snapshot passes an
        // empty refusal, so only its standard error reaches the user.
        if (!refusal.empty()) {
            return std::unexpected(std::string(refusal));
        }
        // Keeps newlines and tabs, trims the text, and bounds it to 512 characters.
        std::string text = cmd_runner::clean_text(
            out->stderr_bytes, {.keep_newline = true, .keep_tab = true, .max_chars = stderr_chars, .trim = true});
        if (text.empty()) {
            // A refusal without a word still has to say something.
            text = fmt::format("{} ended with {}", options_.program, out->status.describe());
        }
        return std::unexpected(std::move(text));
    }
    return std::move(*out);
}

Result<LocalModelSnapshot> ModelManagerBackend::snapshot()
{
    // The empty refusal makes a non-zero exit report the manager's own standard error.
    VORN_TRY(auto out, run({"snapshot", "--format", "json"}, options_.snapshot_limit, {}));
    auto snapshot = decode_snapshot(out.stdout_bytes);
    if (!snapshot) {
        return std::unexpected(fmt::format("model service returned invalid status: {}", snapshot.error()));
    }
    return snapshot;
}

Status ModelManagerBackend::command(std::vector<std::string> args, std::chrono::milliseconds limit,
                                    std::string_view refusal)
{
    auto out = run(std::move(args), limit, refusal);
    // The output is dropped; only success or the error sentence is kept.
    return out ? Status{} : Status(std::unexpected(std::move(out.error())));
}

Status ModelManagerBackend::unattended(std::vector<std::string> args, std::string_view refusal)
{
    // An empty log_folder means the user's state folder.
    auto folder =
        options_.log_folder.empty() ? UnattendedLogFolder::user() : UnattendedLogFolder::at(options_.log_folder);
    if (!folder) {
        return std::unexpected(fmt::format("model service is unavailable: {}", folder.error()));
    }
    auto log = folder->start_run(install_log_name);
    if (!log) {
        return std::unexpected(fmt::format("model service is unavailable: {}", log.error()));
    }
    // One step with no time limit, whose output goes to this run's log.
    const auto statuses = runner_->run_unattended(
        {.steps = {{.program = options_.program, .args = std::move(args)}}, .log = std::move(*log)});
    if (!statuses) {
        // Cancelled is reported when the runner stops waiting at the program's end. The command
        // itself keeps running, so the sentence says the service carries on.
        if (statuses.error().kind == cmd_runner::ErrorKind::Cancelled) {
            return std::unexpected(std::string("model service goes on with it on its own"));
        }
        return std::unexpected(fmt::format("model service is unavailable: {}", statuses.error().message));
    }
    // An empty status list and a failed first step both count as a refusal.
    if (statuses->empty() || !statuses->front().success()) {
        return std::unexpected(std::string(refusal));
    }
    return {};
}

Status ModelManagerBackend::install(const LocalModelPackage& package)
{
    // --accept-license is always passed. The package's id and revision go to the manager exactly
    // as the snapshot gave them.
    return unattended({"install", "--model", package.id, "--revision", package.revision, "--accept-license"},
                      "model service refused the installation");
}

Status ModelManagerBackend::lifecycle(std::string_view verb, std::string_view model_id)
{
    // The refusal names the verb, for example "model service refused stop".
    return command({std::string(verb), "--model", std::string(model_id)}, options_.lifecycle_limit,
                   fmt::format("model service refused {}", verb));
}

Status ModelManagerBackend::start(std::string_view model_id) { return lifecycle("start", model_id); }

Status ModelManagerBackend::stop(std::string_view model_id) { return lifecycle("stop", model_id); }

Status ModelManagerBackend::remove(std::string_view model_id) { return lifecycle("remove", model_id); }

Status ModelManagerBackend::stage_accelerator()
{
    return unattended({"stage-accelerator"}, "accelerator setup service refused the request");
}

// Builds a fresh backend on the system runner with default options, so the program is found by
// name on PATH.
Result<LocalModelSnapshot> local_model_snapshot() { return ModelManagerBackend().snapshot(); }

}  // namespace system_ops::local_models
