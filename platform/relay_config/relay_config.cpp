/*
 * Reads the relay's TOML configuration into a RelayConfig. toml++ parses the text, and config_of
 * walks the table. Every key is optional and keeps the RelayConfig default when absent, while a
 * value of the wrong type throws ParseFailure. parse turns that exception, and toml++'s own parse
 * errors, into a LoadError prefixed with the source name. load adds a size cap and a not-found
 * flag. The file path can be swapped under a mutex by a scoped override, and workspace_choices
 * merges listed workspaces with the configured bindings into one sorted list.
 */
#include "relay_config/relay_config.hpp"

#include "config_sections/config_sections.hpp"
#include "safe_write/file_lock.hpp"
#include "user_dirs/user_dirs.hpp"
#include "workspace_access/workspace_access.hpp"

// The system's toml++ is a shared library; its headers are used in that mode here only (the flags are not put on
// every compile line, so that this file alone differs from the shared precompiled header).
#define TOML_HEADER_ONLY 0
#define TOML_SHARED_LIB 1
#include <toml++/toml.h>

#include <fmt/format.h>
#include <sodium.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <mutex>
#include <system_error>

namespace relay_config {

namespace {

// 1 << 20 bytes, a 1 MiB cap on the configuration file.
constexpr std::size_t max_config_size = std::size_t{1} << 20;

// The position of each word is the enum's underlying value: word_of casts the index to the enum,
// and role_word and policy_word index back.
constexpr std::array<std::string_view, 3> role_words{"interactive", "always-on", "hybrid"};
constexpr std::array<std::string_view, 3> policy_words{"workspace-only", "on-demand", "full"};

// Thrown by the readers below and caught only in parse, which turns it into a LoadError.
struct ParseFailure {
    std::string message;
};

// Maps a string node to the enum value at the word's index. Anything else throws with the list of
// allowed words, for example `role` must be one of "interactive", "always-on", "hybrid".
template <class E, std::size_t N>
E word_of(const toml::node& node, const std::array<std::string_view, N>& words, std::string_view key)
{
    const auto* text = node.as_string();
    if (text != nullptr) {
        const auto found = std::ranges::find(words, std::string_view(text->get()));
        if (found != words.end()) {
            return static_cast<E>(found - words.begin());
        }
    }
    std::string allowed;
    for (const auto word : words) {
        allowed += fmt::format("{}\"{}\"", allowed.empty() ? "" : ", ", word);
    }
    throw ParseFailure{fmt::format("`{}` must be one of {}", key, allowed)};
}

// An absent key leaves out unchanged; shown is the dotted name used in the message, such as
// "services.compute".
void read_bool(const toml::table& table, std::string_view key, bool& out, std::string_view shown)
{
    const toml::node* node = table.get(key);
    if (node == nullptr) {
        return;
    }
    const auto* value = node->as_boolean();
    if (value == nullptr) {
        throw ParseFailure{fmt::format("`{}` must be true or false", shown)};
    }
    out = value->get();
}

void read_path(const toml::table& table, std::string_view key, std::filesystem::path& out)
{
    const toml::node* node = table.get(key);
    if (node == nullptr) {
        return;
    }
    const auto* value = node->as_string();
    // An empty string is refused like a non-string.
    if (value == nullptr || value->get().empty()) {
        throw ParseFailure{fmt::format("`{}` must be a path", key)};
    }
    out = value->get();
}

// The id must be present and may be a non-negative TOML integer or a string of decimal digits; the
// string form can hold values above the signed 64-bit range of TOML integers. "12a", "-3", "" and
// "18446744073709551616" (out of range) all throw.
std::uint64_t workspace_id_of(const toml::node* node)
{
    if (node != nullptr) {
        if (const auto* integer = node->as_integer(); integer != nullptr && integer->get() >= 0) {
            return static_cast<std::uint64_t>(integer->get());
        }
        if (const auto* text = node->as_string(); text != nullptr) {
            const std::string& digits = text->get();
            std::uint64_t id = 0;
            const auto* end = digits.data() + digits.size();
            const auto [ptr, ec] = std::from_chars(digits.data(), end, id);
            if (!digits.empty() && ec == std::errc() && ptr == end) {
                return id;
            }
        }
    }
    throw ParseFailure{"`workspaces.workspace_id` must be an unsigned workspace id"};
}

WorkspaceBinding binding_of(const toml::node& node)
{
    const auto* table = node.as_table();
    if (table == nullptr) {
        throw ParseFailure{"`workspaces` must be an array of tables"};
    }
    WorkspaceBinding binding;
    binding.workspace_id = workspace_id_of(table->get("workspace_id"));
    // Each key of a binding is optional apart from workspace_id; absent ones keep
    // WorkspaceBinding's defaults.
    if (const toml::node* policy = table->get("replication")) {
        binding.policy = word_of<ReplicationPolicy>(*policy, policy_words, "workspaces.replication");
    }
    if (const toml::node* rooms = table->get("rooms")) {
        const auto* list = rooms->as_array();
        if (list == nullptr) {
            throw ParseFailure{"`workspaces.rooms` must be an array of room names"};
        }
        // One non-string entry rejects the whole rooms list.
        for (const toml::node& room : *list) {
            const auto* name = room.as_string();
            if (name == nullptr) {
                throw ParseFailure{"`workspaces.rooms` must be an array of room names"};
            }
            binding.rooms.push_back(name->get());
        }
    }
    read_bool(*table, "serve", binding.serve, "workspaces.serve");
    return binding;
}

RelayConfig config_of(const toml::table& root)
{
    RelayConfig config;
    if (const toml::node* role = root.get("role")) {
        config.role = word_of<Role>(*role, role_words, "role");
    }
    read_bool(root, "relay_enabled", config.relay_enabled, "relay_enabled");
    read_bool(root, "full_content_replication", config.full_content_replication, "full_content_replication");
    read_path(root, "metrics_dir", config.metrics_dir);
    read_path(root, "replication_status_file", config.replication_status_file);
    if (const toml::node* services = root.get("services")) {
        const auto* table = services->as_table();
        if (table == nullptr) {
            throw ParseFailure{"`services` must be a table"};
        }
        read_bool(*table, "inbound_relay", config.inbound_relay, "services.inbound_relay");
        read_bool(*table, "remote_control_relay", config.remote_control_relay, "services.remote_control_relay");
        read_bool(*table, "app_serving", config.app_serving, "services.app_serving");
        read_bool(*table, "compute", config.compute, "services.compute");
    }
    // Bindings keep the file's order, and duplicate workspace ids are not merged.
    if (const toml::node* workspaces = root.get("workspaces")) {
        const auto* list = workspaces->as_array();
        if (list == nullptr) {
            throw ParseFailure{"`workspaces` must be an array of tables"};
        }
        for (const toml::node& element : *list) {
            config.workspaces.push_back(binding_of(element));
        }
    }
    return config;
}

// Guards path_override, which config_path and ScopedConfigPath read and write from any thread.
std::mutex path_mutex;
std::optional<std::filesystem::path> path_override;

}  // namespace

std::string_view role_word(Role role) { return role_words[static_cast<std::size_t>(role)]; }
std::string_view policy_word(ReplicationPolicy policy) { return policy_words[static_cast<std::size_t>(policy)]; }

// Removes every binding with this id, duplicates included.
void RelayConfig::remove_workspace(std::uint64_t workspace_id)
{
    std::erase_if(workspaces, [&](const WorkspaceBinding& binding) { return binding.workspace_id == workspace_id; });
}

bool RelayConfig::keeps(std::uint64_t workspace_id) const
{
    return std::ranges::any_of(workspaces,
                               [&](const WorkspaceBinding& binding) { return binding.workspace_id == workspace_id; });
}

// The source name prefixes each message, for example "relay.toml: `services` must be a table".
std::expected<RelayConfig, LoadError> parse(std::string_view text, std::string_view source)
{
    try {
        const toml::table root = toml::parse(text, source);
        return config_of(root);
    } catch (const toml::parse_error& error) {
        const auto& begin = error.source().begin;
        // toml++ syntax errors also report the line and column where the bad text starts.
        return std::unexpected(LoadError{.message = fmt::format("{}: {} (line {}, column {})", source,
                                                                error.description(), begin.line, begin.column)});
    } catch (const ParseFailure& failure) {
        return std::unexpected(LoadError{.message = fmt::format("{}: {}", source, failure.message)});
    }
}

std::expected<RelayConfig, LoadError> load(const std::filesystem::path& path)
{
    // A read error keeps read_file's message; an empty optional means the file does not exist.
    auto text = safe_write::read_file(path, max_config_size);
    if (!text) {
        return std::unexpected(LoadError{.message = std::move(text.error())});
    }
    const std::optional<std::string>& held = *text;
    if (!held) {
        return std::unexpected(
            LoadError{.not_found = true, .message = fmt::format("{} does not exist", path.string())});
    }
    // Messages name only the file name, not the full path.
    return parse(*held, path.filename().string());
}

std::filesystem::path config_path()
{
    const std::lock_guard lock(path_mutex);
    // The override, when one is set, takes precedence over the built-in default path.
    return path_override.value_or(std::filesystem::path(default_config_path));
}

ScopedConfigPath::ScopedConfigPath(std::filesystem::path path)
{
    const std::lock_guard lock(path_mutex);
    // The previous override is saved and restored by the destructor, so nested scopes unwind in
    // reverse order.
    previous_ = std::exchange(path_override, std::move(path));
}

ScopedConfigPath::~ScopedConfigPath()
{
    const std::lock_guard lock(path_mutex);
    path_override = std::move(previous_);
}

std::optional<std::uint64_t> room_workspace_id(std::string_view room)
{
    // An empty room name has no id; sodium_init returns a negative value only when libsodium
    // cannot start.
    if (room.empty() || sodium_init() < 0) {
        return std::nullopt;
    }
    // A BLAKE2b hash of the room name at the minimum output size; its first 8 bytes, read
    // little-endian, form the id.
    std::array<unsigned char, crypto_generichash_BYTES_MIN> hash{};
    crypto_generichash(hash.data(), hash.size(), reinterpret_cast<const unsigned char*>(room.data()), room.size(),
                       nullptr, 0);
    std::uint64_t id = 0;
    for (std::size_t i = 0; i < 8; ++i) {
        id |= static_cast<std::uint64_t>(hash[i]) << (8 * i);
    }
    return id;
}

// ---- The workspaces a device may keep --------------------------------------------------------------------------

std::filesystem::path workspace_state_file()
{
    // Without a user config directory, the path is relative to the working directory.
    if (auto dir = user_dirs::config_dir()) {
        return *dir / "vorn" / "state.json";
    }
    return "state.json";
}

// The id comes from the hash of the listed room when there is one, otherwise from the listed id;
// entries with neither are skipped. Bindings whose ids are not yet listed are added as "Workspace
// N". The result is sorted by name and then by id, so two entries both named "Workspace" come in
// id order.
std::vector<WorkspaceChoice> workspace_choices(const RelayConfig& config, const std::filesystem::path& state_file)
{
    std::vector<WorkspaceChoice> choices;
    for (const auto& listed : workspace_access::listed_workspaces(state_file)) {
        std::optional<std::uint64_t> id = listed.room ? room_workspace_id(*listed.room) : std::nullopt;
        if (!id) {
            id = listed.id;
        }
        if (!id) {
            continue;
        }
        choices.push_back({listed.name.value_or("Workspace"), *id});
    }
    for (const auto& binding : config.workspaces) {
        if (std::ranges::none_of(choices, [&](const WorkspaceChoice& c) { return c.id == binding.workspace_id; })) {
            choices.push_back({fmt::format("Workspace {}", binding.workspace_id), binding.workspace_id});
        }
    }
    std::ranges::sort(choices, [](const WorkspaceChoice& a, const WorkspaceChoice& b) {
        return a.name != b.name ? a.name < b.name : a.id < b.id;
    });
    return choices;
}

}  // namespace relay_config
