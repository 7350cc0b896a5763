// The stored configuration file: its text, loading, locked whole-file saves and the removal of a provider.
#include "model_providers/model_providers.hpp"

#include "json_text/json_text.hpp"
#include "json_text/record.hpp"
#include "safe_write/file_lock.hpp"
#include "safe_write/safe_write.hpp"
#include "user_dirs/user_dirs.hpp"
#include "vorn_log/log.hpp"
#include "vorn_try/vorn_try.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <array>
#include <atomic>
#include <mutex>
#include <set>

namespace model_providers {

using json_text::Json;
using json_text::Status;

// Stored names of the enumerations, in enumeration order.
constexpr std::array<std::string_view, 2> protocol_names{"openai-compatible", "anthropic"};
// Position i holds the name of the enumerator whose value is i. These are the texts kind_id()
// writes, so a file written by to_text() reads back to the same kind.
constexpr std::array<std::string_view, 3> kind_names{"hosted", "this-device", "private-network"};

// Found by overload for fields of these types in the records below; the stored name is mapped to
// the enumerator by its position in the table.
Status read_value(const Json& v, ProviderProtocol& out) { return json_text::read_enum(v, out, protocol_names); }
Status read_value(const Json& v, ProviderKind& out) { return json_text::read_enum(v, out, kind_names); }

Status read_value(const Json& v, ModelDescriptor& out)
{
    // Only "id" must be present. A missing name or revision stays empty, and a missing flag stays
    // false.
    json_text::RecordReader r(v, "ModelDescriptor", 5);
    r.required("id", out.id)
        .defaulted("name", out.name)
        .defaulted("revision", out.revision)
        .defaulted("vision", out.vision)
        .defaulted("face_recognition", out.face_recognition);
    return r.finish();
}

Status read_value(const Json& v, ProviderProfile& out)
{
    // Only "id" and "protocol" must be present. Absent fields keep the member initialisers, so a
    // profile without "enabled" or "kind" reads as enabled and hosted.
    json_text::RecordReader r(v, "ProviderProfile", 8);
    r.required("id", out.id)
        .defaulted("label", out.label)
        .defaulted("endpoint", out.endpoint)
        .required("protocol", out.protocol)
        .defaulted("enabled", out.enabled)
        .defaulted("kind", out.kind)
        .defaulted("default_model", out.default_model)
        .defaulted("models", out.models);
    return r.finish();
}

namespace {

// Counts the writes of this process to any provider configuration file.
std::atomic<std::uint64_t> saved_writes{0};

// Written into each file, and the only version from_text accepts.
constexpr std::uint64_t format_version = 1;
constexpr std::string_view no_directory_error =
    "no configuration directory for the provider configuration (HOME is not set)";
// Larger files are refused through safe_write::read_file, which read_stored reports as unreadable.
constexpr std::size_t max_file_size = 8 * 1024 * 1024;

Json model_json(const ModelDescriptor& model)
{
    Json out = Json::object();
    out["id"] = model.id;
    out["name"] = model.name;
    out["revision"] = model.revision;
    out["vision"] = model.vision;
    out["face_recognition"] = model.face_recognition;
    return out;
}

// Every field is written, defaults included, and models and providers keep their order;
// from_text(to_text()) gives back equal profiles only because of this.
Json profile_json(const ProviderProfile& profile)
{
    Json models = Json::array();
    for (const auto& model : profile.models) {
        models.push_back(model_json(model));
    }
    Json out = Json::object();
    out["id"] = profile.id;
    out["label"] = profile.label;
    out["endpoint"] = profile.endpoint;
    out["protocol"] = protocol_id(profile.protocol);
    out["enabled"] = profile.enabled;
    out["kind"] = kind_id(profile.kind);
    // An unset default model is written as null rather than left out.
    out["default_model"] = json_text::value_or_null(profile.default_model);
    out["models"] = std::move(models);
    return out;
}

// The whole text of a file: none when it does not exist; an error when it exists but cannot be read.
std::expected<std::optional<std::string>, std::string> read_text(const std::filesystem::path& path)
{
    return safe_write::read_file(path, max_file_size);
}

// A text of only spaces, tabs and line breaks is treated as empty. It reads as the empty
// configuration and is overwritten without a corrupt copy being kept.
bool is_blank(std::string_view text) { return text.find_first_not_of(" \t\r\n") == std::string_view::npos; }

// The configuration is loaded whenever the provider list is built; a damaged file is reported once per problem.
void warn_once(const std::string& problem)
{
    // Statics shared by all threads, with the mutex guarding the set. A problem text already
    // reported writes no new warning, so loading the same damaged file again stays quiet while a
    // different damage text is logged.
    static std::mutex mutex;
    static std::set<std::string> reported;
    const std::lock_guard lock(mutex);
    if (reported.insert(problem).second) {
        VORN_WARN("model_providers_load", "{}", problem);
    }
}

// `file` wins over default_path(). With neither, the error is the no-directory sentence.
std::expected<std::filesystem::path, std::string> target_of(const ProviderConfig& config)
{
    if (!config.file.empty()) {
        return config.file;
    }
    if (auto path = ProviderConfig::default_path()) {
        return *path;
    }
    return std::unexpected(std::string(no_directory_error));
}

// create_directories also succeeds when the folder already exists, so this runs before every
// locked write.
std::expected<void, std::string> create_parent(const std::filesystem::path& path)
{
    if (const auto parent = path.parent_path(); !parent.empty()) {
        std::error_code ec;
        std::filesystem::create_directories(parent, ec);
        if (ec) {
            return std::unexpected(fmt::format("could not create {}: {}", parent.string(), ec.message()));
        }
    }
    return {};
}

// Writes `text` over the file whose current contents are `current`, the caller holding the file's lock.
std::expected<void, std::string> write_locked(const std::filesystem::path& path,
                                              const std::optional<std::string>& current, const std::string& text)
{
    // When the stored text equals the new text, nothing is written and the generation does not
    // move. When the stored text does not parse, it is first kept aside as a corrupt copy. A
    // missing or blank file is simply written.
    if (current && !is_blank(*current)) {
        if (*current == text) {
            return {};
        }
        // Only a text that from_text refuses is kept aside; an older readable configuration is
        // simply replaced.
        if (auto stored = ProviderConfig::from_text(*current); !stored) {
            VORN_TRY(auto aside, safe_write::keep_corrupt_copy(path));
            VORN_WARN("model_providers_save", "{} was damaged ({}); its text was kept as {}", path.string(),
                      stored.error(), aside.string());
        }
    }
    auto written = safe_write::write_file(path, text, {.private_file = true});
    if (written) {
        // Counted only for a write that succeeded. Relaxed order is enough because readers only
        // compare the number.
        saved_writes.fetch_add(1, std::memory_order_relaxed);
    }
    return written;
}

}  // namespace

std::optional<std::filesystem::path> ProviderConfig::default_path()
{
    auto dir = user_dirs::config_dir();
    if (!dir) {
        return std::nullopt;
    }
    return *dir / "vorn" / "model-providers.json";
}

// The keys written are exactly those that from_text reads, and default_provider is null when
// unset.
std::string ProviderConfig::to_text() const
{
    Json providers = Json::array();
    for (const auto& profile : profiles) {
        providers.push_back(profile_json(profile));
    }
    Json root = Json::object();
    root["version"] = format_version;
    root["default_provider"] = json_text::value_or_null(default_provider);
    root["providers"] = std::move(providers);
    return json_text::pretty(root);
}

std::expected<ProviderConfig, std::string> ProviderConfig::from_text(std::string_view text, const std::stop_token& stop)
{
    // A parse called off through `stop` comes back here as an error like any other, so callers
    // check the token to tell the two apart.
    VORN_TRY(auto root, json_text::parse(text, stop));
    if (!root.is_object()) {
        return std::unexpected(json_text::invalid_type(root, "a provider configuration object"));
    }
    // Starts at the supported version, so a file without "version" is accepted. An explicit other
    // value, such as 2, is refused once the other fields have been read.
    std::uint64_t version = format_version;
    ProviderConfig config;
    json_text::RecordReader r(root, "ProviderConfig", 3);
    r.defaulted("version", version)
        .defaulted("default_provider", config.default_provider)
        .defaulted("providers", config.profiles, stop);
    VORN_TRY_OK(r.finish());
    if (version != format_version) {
        return std::unexpected(
            fmt::format("format version {} is not supported (this program reads version {})", version, format_version));
    }
    return config;
}

namespace {

struct ReadFailure {
    LoadFailure failure = LoadFailure::Unreadable;
    std::string detail;
};

// Maps the two ways a stored file fails onto LoadFailure: a read that fails is Unreadable, and
// text that does not parse is Damaged. A missing or blank file gives the empty configuration.
// `file` is set on success so a later save() goes back to the same path.
std::expected<ProviderConfig, ReadFailure> read_stored(const std::filesystem::path& file,
                                                       const std::stop_token& stop = {})
{
    auto read = read_text(file);
    if (!read) {
        return std::unexpected(ReadFailure{.failure = LoadFailure::Unreadable, .detail = std::move(read.error())});
    }
    const std::optional<std::string>& text = *read;
    ProviderConfig config;
    if (text && !is_blank(*text)) {
        auto parsed = ProviderConfig::from_text(*text, stop);
        if (!parsed) {
            return std::unexpected(
                ReadFailure{.failure = LoadFailure::Damaged,
                            .detail = fmt::format("{} is damaged: {}", file.string(), parsed.error())});
        }
        config = std::move(*parsed);
    }
    config.file = file;
    return config;
}

}  // namespace

// NoDirectory, and any value outside the enumeration, share the last sentence.
std::string_view load_failure_text(LoadFailure failure)
{
    switch (failure) {
    case LoadFailure::Damaged: return "the providers file is damaged and was left as it is";
    case LoadFailure::Unreadable: return "the providers file cannot be read";
    case LoadFailure::NoDirectory: break;
    }
    return "there is no home folder to keep providers in";
}

// The failure kind is dropped; only the detail sentence reaches the caller.
std::expected<ProviderConfig, std::string> ProviderConfig::read(const std::filesystem::path& file)
{
    auto config = read_stored(file);
    if (!config) {
        return std::unexpected(std::move(config.error().detail));
    }
    return std::move(*config);
}

// Without a stop token nothing can be called off, so the optional is never empty here.
ProviderConfig ProviderConfig::load_from(const std::filesystem::path& file)
{
    // NOLINTNEXTLINE(bugprone-unchecked-optional-access): a reading without a stop token always answers
    return *load_from(file, std::stop_token());
}

std::optional<ProviderConfig> ProviderConfig::load_from(const std::filesystem::path& file, const std::stop_token& stop)
{
    auto config = read_stored(file, stop);
    if (config) {
        return std::move(*config);
    }
    // Checked only after a failure, so a reading that finished before the stop is still answered.
    if (stop.stop_requested()) {
        return std::nullopt;  // called off: the file may well be sound
    }
    // The warning holds the path and the parser's words. The empty configuration keeps `file`, so
    // a later save targets the same file.
    warn_once(config.error().detail);
    ProviderConfig empty;
    empty.file = file;
    empty.load_error = std::move(config.error().detail);
    empty.load_failure = config.error().failure;
    return empty;
}

ProviderConfig ProviderConfig::load()
{
    // NOLINTNEXTLINE(bugprone-unchecked-optional-access): a reading without a stop token always answers
    return *load(std::stop_token());
}

// With no configuration directory, `file` stays empty, so a later save() fails through target_of
// with the same no-directory sentence.
std::optional<ProviderConfig> ProviderConfig::load(const std::stop_token& stop)
{
    if (auto path = default_path()) {
        return load_from(*path, stop);
    }
    ProviderConfig empty;
    empty.load_error = std::string(no_directory_error);
    empty.load_failure = LoadFailure::NoDirectory;
    return empty;
}

// The folder is made before the lock is taken. Stale temporaries are cleared and the current text
// is read under the lock, so write_locked compares with, and keeps aside, what is really stored. A
// file that cannot be read stops the save before anything is written.
std::expected<void, std::string> ProviderConfig::save() const
{
    VORN_TRY(const auto path, target_of(*this));
    if (auto made = create_parent(path); !made) {
        return made;
    }
    VORN_TRY(auto lock, safe_write::FileLock::acquire_for(path));
    safe_write::remove_stale_temporaries(path);
    const auto current = read_text(path);
    if (!current) {
        return std::unexpected(current.error() + "; the file was left unchanged");
    }
    return write_locked(path, *current, to_text());
}

std::expected<ProviderConfig, UpdateError> ProviderConfig::update(const std::filesystem::path& file,
                                                                  const Change& change)
{
    using Step = UpdateError::Step;
    // Errors built here keep the default kind (Unreadable); the Read failures below set their own
    // kind explicitly.
    const auto fail = [](Step step, std::string detail) {
        return std::unexpected(UpdateError{.step = step, .detail = std::move(detail)});
    };
    // A scratch configuration used only to resolve `file` or the default path.
    ProviderConfig target;
    target.file = file;
    const auto path = target_of(target);
    if (!path) {
        return std::unexpected(
            UpdateError{.step = Step::Read, .detail = path.error(), .failure = LoadFailure::NoDirectory});
    }
    // Failing to make the folder or take the lock is reported as Save, because the stored file was
    // never read.
    if (auto made = create_parent(*path); !made) {
        return fail(Step::Save, made.error());
    }
    auto lock = safe_write::FileLock::acquire_for(*path);
    if (!lock) {
        return fail(Step::Save, lock.error());
    }
    safe_write::remove_stale_temporaries(*path);
    // Read under the lock: what another writer saved before it let go is what the change is made on.
    const auto current = read_text(*path);
    if (!current) {
        return fail(Step::Read, current.error());
    }
    const std::optional<std::string>& current_text = *current;
    ProviderConfig config;
    if (current_text && !is_blank(*current_text)) {
        auto stored = from_text(*current_text);
        if (!stored) {
            return std::unexpected(
                UpdateError{.step = Step::Read,
                            .detail = fmt::format("{} is damaged: {}", path->string(), stored.error()),
                            .failure = LoadFailure::Damaged});
        }
        config = std::move(*stored);
    }
    config.file = *path;
    // Kept so that a change which leaves the configuration as it was can be detected below.
    const ProviderConfig before = config;
    if (auto changed = change(config); !changed) {
        return fail(Step::Change, std::move(changed.error()));
    }
    // Set again in case the change cleared or replaced it, so the answer names the file that was
    // read and written.
    config.file = *path;
    config.load_error.reset();
    // Compares only profiles and the default, the fields to_text() writes. An unchanged
    // configuration is answered without a write, so saved_generation() does not move.
    if (config.profiles == before.profiles && config.default_provider == before.default_provider) {
        return config;
    }
    // `*current` is the text read under this lock; a damaged text has already been refused above,
    // so write_locked never keeps a corrupt copy here.
    if (auto written = write_locked(*path, *current, config.to_text()); !written) {
        return fail(Step::Save, std::move(written.error()));
    }
    return config;
}

// The id is checked against this object first, then against the stored configuration under the
// lock. When another writer has removed the provider meanwhile, the answer is NotFound, and
// nothing is written or released.
std::expected<void, RemovalError> ProviderConfig::remove_and_release(std::string_view id, const Release& release)
{
    using Step = RemovalError::Step;
    if (find(id) == nullptr) {
        return std::unexpected(RemovalError{.step = Step::NotFound});
    }
    const auto fail_save = [](std::string detail) {
        return std::unexpected(RemovalError{.step = Step::Save, .detail = std::move(detail)});
    };
    const auto path = target_of(*this);
    if (!path) {
        return fail_save(path.error());
    }
    if (auto made = create_parent(*path); !made) {
        return fail_save(made.error());
    }
    auto lock = safe_write::FileLock::acquire_for(*path);
    if (!lock) {
        return fail_save(lock.error());
    }
    safe_write::remove_stale_temporaries(*path);
    const auto read_before = read_text(*path);
    if (!read_before) {
        return fail_save(read_before.error() + "; the file was left unchanged");
    }
    const std::optional<std::string>& before = *read_before;

    // The configuration as stored now (another writer may have changed it since this object was read), or this
    // object's when the file holds none that can be read.
    ProviderConfig after = *this;
    // A stored text that does not parse falls back to this object; write_locked then keeps the
    // damaged text aside before writing over it.
    if (before && !is_blank(*before)) {
        if (auto stored = from_text(*before)) {
            after = std::move(*stored);
            // The stored copy takes this object's `file` (empty when it used the default path), so
            // on success *this keeps naming the same target.
            after.file = file;
        }
    }
    if (!after.remove(id)) {
        return std::unexpected(RemovalError{.step = Step::NotFound});
    }
    after.load_error.reset();
    if (auto saved = write_locked(*path, before, after.to_text()); !saved) {
        return fail_save(saved.error());
    }

    // `release` runs while the lock is still held, so no other writer of this file acts between
    // the save and the put-back.
    if (auto released = release(id); !released) {
        RemovalError error{.step = Step::Release, .detail = std::move(released.error())};
        // Puts back exactly the text read under the lock, blank text included, or deletes the file
        // when there was none before.
        const auto restored =
            before ? safe_write::write_file(*path, *before, {.private_file = true}) : safe_write::remove_file(*path);
        saved_writes.fetch_add(1, std::memory_order_relaxed);
        if (!restored) {
            error.restore_error = restored.error();
            VORN_ERROR("model_providers_remove",
                       "provider {} was removed from {} but what belongs to it could not be deleted ({}) and the "
                       "configuration could not be put back ({})",
                       id, path->string(), error.detail, restored.error());
        }
        return std::unexpected(std::move(error));
    }
    *this = std::move(after);
    return {};
}

// Relaxed load: callers only compare it with a value they read earlier.
std::uint64_t saved_generation() { return saved_writes.load(std::memory_order_relaxed); }

}  // namespace model_providers
