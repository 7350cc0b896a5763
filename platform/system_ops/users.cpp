/*
 * Reads local login accounts from passwd and group text, checks what a user types for a new
 * account, finds the display manager and its configuration files, and changes accounts by running
 * shadow tools through pkexec. Free functions forward each call to the UsersService held in a
 * replaceable slot, which by default holds a ShadowUsers. Reads go read_accounts →
 * parse_login_users → LocalUser, with automatic login taken from read_configuration and
 * automatic_login_user. Writes build a tool's arguments, ending with "--" and the login, and pass
 * them to run_privileged. Changes to automatic login pipe the new main file into
 * replace_file_script.
 */
#include "system_ops/users.hpp"

#include "system_ops/tool.hpp"

#include "text_utf8/text_utf8.hpp"
#include "vorn_log/log.hpp"
#include "vorn_try/vorn_try.hpp"

#include <fmt/format.h>
#include <pwd.h>
#include <sodium.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <system_error>

namespace system_ops::users {

namespace {

constexpr std::string_view log_tag = "users";

// A function-local static, built on first use with a factory that makes a ShadowUsers; current()
// and replace_current() both go through it.
CurrentSlot<UsersService>& slot()
{
    static CurrentSlot<UsersService> instance(
        []() -> std::shared_ptr<UsersService> { return std::make_shared<ShadowUsers>(); });
    return instance;
}

// The groups whose members are administrators, in the order a new administrator is added to the first that exists.
constexpr std::array<std::string_view, 2> admin_groups = {"sudo", "wheel"};

// Empty fields are kept: "a::b" gives {"a", "", "b"} and "" gives {""}, so the result always has
// at least one element, which has_group and create_user rely on when they index [0].
std::vector<std::string_view> split(std::string_view text, char separator)
{
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
        const auto end = text.find(separator, start);
        parts.push_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos) {
            return parts;
        }
        start = end + 1;
    }
}

// An unsigned decimal number with an optional leading "+" and nothing else.
std::optional<std::uint64_t> parse_uid(std::string_view text)
{
    // The 19-digit cap rules out overflow: 9999999999999999999 is below 2^64. "+5" gives 5, while
    // "+", "", "-1" and "5a" give nothing.
    if (text.starts_with('+')) {
        text.remove_prefix(1);
    }
    if (text.empty() || text.size() > 19) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return value;
}

// Members of the administrator groups, as the group file lists them.
std::set<std::string, std::less<>> administrators(std::string_view group)
{
    // Lines with fewer than four fields, or whose first field is not an administrator group, are
    // skipped; for "sudo:x:1:alice, bob," the members are trimmed and the empty one dropped,
    // giving {alice, bob}.
    std::set<std::string, std::less<>> admins;
    for (const auto line : detail::split_lines(group)) {
        const auto fields = split(line, ':');
        if (fields.size() < 4 || std::ranges::find(admin_groups, fields[0]) == admin_groups.end()) {
            continue;
        }
        for (const auto member : split(fields[3], ',')) {
            if (const auto name = text_utf8::trim_white_space(member); !name.empty()) {
                admins.emplace(name);
            }
        }
    }
    return admins;
}

// Whether the group file has a group of that name.
bool has_group(std::string_view group, std::string_view name)
{
    // Only the first field is compared, so a login that appears as a member elsewhere does not
    // count as a group.
    return std::ranges::any_of(detail::split_lines(group),
                               [&](std::string_view line) { return split(line, ':')[0] == name; });
}

// The administrator groups that list the login as a member.
std::vector<std::string> admin_groups_of(std::string_view group, std::string_view login)
{
    // Each matching group appears once, in the group file's order; set_role joins them with commas
    // for usermod's removal.
    std::vector<std::string> out;
    for (const auto line : detail::split_lines(group)) {
        const auto fields = split(line, ':');
        if (fields.size() < 4 || std::ranges::find(admin_groups, fields[0]) == admin_groups.end()) {
            continue;
        }
        for (const auto member : split(fields[3], ',')) {
            if (text_utf8::trim_white_space(member) == login) {
                out.emplace_back(fields[0]);
                break;
            }
        }
    }
    return out;
}

Result<std::string> read_text(const std::filesystem::path& file)
{
    // Binary mode keeps the bytes as they are; errno still holds the reason for a failed open when
    // the message is built.
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        return std::unexpected(fmt::format("could not read {}: {}", file.string(), std::strerror(errno)));
    }
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) {
        return std::unexpected(fmt::format("could not read {}: read error", file.string()));
    }
    return text;
}

// The text of a file that may be missing (then empty).
Result<std::string> read_optional_text(const std::filesystem::path& file)
{
    std::error_code ec;
    // An error from exists() counts as missing; a file that exists but cannot be read is still an
    // error, from read_text.
    if (!std::filesystem::exists(file, ec)) {
        return std::string();
    }
    return read_text(file);
}

bool is_dir(const std::filesystem::path& path)
{
    std::error_code ec;
    return std::filesystem::is_directory(path, ec);
}

bool path_exists(const std::filesystem::path& path)
{
    std::error_code ec;
    return std::filesystem::exists(path, ec);
}

// `relative` below `root` (an absolute path's leading "/" is dropped first).
std::filesystem::path below(const std::filesystem::path& root, std::string_view relative)
{
    // This is needed because std::filesystem's operator/ with an absolute right side discards
    // `root`: "/etc/passwd" under "/mnt" gives "/mnt/etc/passwd" only after the slash is dropped.
    while (relative.starts_with('/')) {
        relative.remove_prefix(1);
    }
    return root / relative;
}

// The display manager named by a program or unit name ("/usr/sbin/gdm3", "lightdm.service").
std::optional<DisplayManager> display_manager_named(std::string_view name)
{
    // "/usr/sbin/gdm3" becomes "gdm3" and "lightdm.service" becomes "lightdm"; 8 is the length of
    // ".service".
    if (const auto slash = name.rfind('/'); slash != std::string_view::npos) {
        name.remove_prefix(slash + 1);
    }
    if (name.ends_with(".service")) {
        name.remove_suffix(8);
    }
    if (name == "gdm" || name == "gdm3") {
        return DisplayManager::GDM;
    }
    if (name == "lightdm") {
        return DisplayManager::LightDM;
    }
    if (name == "sddm") {
        return DisplayManager::SDDM;
    }
    return std::nullopt;
}

DisplayManagerConfig config_of(DisplayManager kind, const std::filesystem::path& root)
{
    switch (kind) {
    case DisplayManager::GDM:
        // Debian and Ubuntu ship gdm3 with daemon.conf; elsewhere GDM reads custom.conf.
        if (is_dir(below(root, "etc/gdm3")) || !is_dir(below(root, "etc/gdm"))) {
            return {kind, below(root, "etc/gdm3/daemon.conf"), {}};
        }
        return {kind, below(root, "etc/gdm/custom.conf"), {}};
    case DisplayManager::LightDM:
        return {kind,
                below(root, "etc/lightdm/lightdm.conf"),
                {below(root, "usr/share/lightdm/lightdm.conf.d"), below(root, "etc/lightdm/lightdm.conf.d")}};
    case DisplayManager::SDDM:
        return {kind,
                below(root, "etc/sddm.conf"),
                {below(root, "usr/lib/sddm/sddm.conf.d"), below(root, "etc/sddm.conf.d")}};
    }
    // Reached only for a value outside the enumerators; it gives an empty configuration.
    return {};
}

// The texts the display manager reads, in its order: each drop-in folder's "*.conf" files by name, then the main
// file (empty when missing).
Result<std::vector<std::string>> read_configuration(const DisplayManagerConfig& config)
{
    // A missing drop-in folder yields no entries because the error_code form of the iterator is
    // used; an unreadable file aborts the whole read. The main file's text is always last, which
    // write_automatic_login relies on.
    std::vector<std::string> texts;
    for (const auto& dir : config.drop_in_dirs) {
        std::error_code ec;
        std::vector<std::filesystem::path> files;
        for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
            if (entry.path().extension() == ".conf" && entry.is_regular_file(ec)) {
                files.push_back(entry.path());
            }
        }
        // Sorting by path gives name order within a folder, so "10-a.conf" is read before
        // "50-b.conf"; later texts come later in the list.
        std::ranges::sort(files);
        for (const auto& file : files) {
            VORN_TRY(auto text, read_text(file));
            texts.push_back(std::move(text));
        }
    }
    VORN_TRY(auto main, read_optional_text(config.file));
    texts.push_back(std::move(main));
    return texts;
}

// Replaces a file with standard input as root: a temporary file beside it, the old file's mode and owner (0644 and
// root for a new one), flushed, then renamed over it. The path is the script's first argument, never part of it.
constexpr std::string_view replace_file_script =
    "set -eu\n"
    "dest=$1\n"
    "tmp=$(mktemp \"$dest.XXXXXX\")\n"
    "trap 'rm -f -- \"$tmp\"' EXIT\n"
    "cat > \"$tmp\"\n"
    "if [ -e \"$dest\" ]; then\n"
    "  chmod --reference=\"$dest\" -- \"$tmp\"\n"
    "  chown --reference=\"$dest\" -- \"$tmp\"\n"
    "else\n"
    "  chmod 0644 -- \"$tmp\"\n"
    "fi\n"
    "sync -- \"$tmp\"\n"
    "mv -f -- \"$tmp\" \"$dest\"\n"
    "trap - EXIT\n";

// Used only to name the tool in failure text, for example "useradd" for "/usr/sbin/useradd".
std::string program_name(std::string_view program)
{
    const auto slash = program.rfind('/');
    return std::string(slash == std::string_view::npos ? program : program.substr(slash + 1));
}

// Zeroes the piped input, which may hold a password, before the string's memory is released, so
// the text does not linger in the freed buffer.
void wipe(std::optional<std::string>& text)
{
    if (text && !text->empty()) {
        sodium_memzero(text->data(), text->size());
    }
    text.reset();
}

}  // namespace

// ---- Reading -----------------------------------------------------------------------------------------------------

AccountFiles AccountFiles::under(const std::filesystem::path& root)
{
    return {below(root, "etc/passwd"), below(root, "etc/group")};
}

// An account is listed only with at least seven fields, a uid within [first_login_uid,
// last_login_uid], a shell that does not end in "nologin" or "false", and a non-empty login; self
// marks which of them are signed in.
std::vector<LocalUser> parse_login_users(std::string_view passwd, std::string_view group,
                                         std::span<const std::string> self)
{
    const auto admins = administrators(group);
    std::vector<LocalUser> users;
    for (const auto line : detail::split_lines(passwd)) {
        const auto fields = split(line, ':');
        if (fields.size() < 7) {
            continue;
        }
        const auto uid = parse_uid(fields[2]);
        if (!uid || *uid < first_login_uid || *uid > last_login_uid) {
            continue;
        }
        if (fields[6].ends_with("nologin") || fields[6].ends_with("false")) {
            continue;
        }
        // Every login is listed, whatever it holds: it reaches a tool only after "--", as one argument.
        const std::string_view login = fields[0];
        if (login.empty()) {
            continue;
        }
        // Only the first comma-separated part of the comment field is used, so "Alice Doe,Room 1"
        // gives "Alice Doe", cleaned and limited to max_full_name_bytes.
        std::string full_name = cmd_runner::clean_text(text_utf8::trim_white_space(split(fields[4], ',')[0]),
                                                       {.max_bytes = max_full_name_bytes, .trim = true});
        if (full_name.empty()) {
            full_name = shown_login(login);
        }
        if (full_name.empty()) {
            // A login of blanks and control characters alone has nothing to show: the account is named by its uid,
            // as its row's details name it.
            full_name = fmt::format("UID {}", *uid);
        }
        users.push_back({.login = std::string(login),
                         .full_name = std::move(full_name),
                         .uid = *uid,
                         .admin = admins.contains(login),
                         .signed_in = std::ranges::find(self, login) != self.end()});
    }
    return users;
}

// The effective user's passwd name comes first, then $USER if it is valid UTF-8 and not already
// listed; either may be absent, so the result can be empty. If the 4096-byte buffer is too small,
// getpwuid_r fails and only $USER can count.
std::vector<std::string> self_logins()
{
    std::vector<std::string> logins;
    std::array<char, 4096> buffer{};
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
        found->pw_name != nullptr && *found->pw_name != '\0') {
        logins.emplace_back(found->pw_name);
    }
    if (const char* user = std::getenv("USER");
        user != nullptr && *user != '\0' && text_utf8::valid(user) && std::ranges::find(logins, user) == logins.end()) {
        logins.emplace_back(user);
    }
    return logins;
}

// ---- Checks --------------------------------------------------------------------------------------------------------

Status check_new_login(std::string_view login)
{
    // "_x" and "a-1" pass, while "Bob", "-a" and "1a" fail; a name longer than max_login_length is
    // refused before its characters are looked at.
    if (login.empty()) {
        return std::unexpected("Enter a user name.");
    }
    if (login.size() > max_login_length) {
        return std::unexpected(fmt::format("A user name can have at most {} characters.", max_login_length));
    }
    const auto lower = [](char c) { return c >= 'a' && c <= 'z'; };
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    const bool first_ok = lower(login[0]) || login[0] == '_';
    const bool rest_ok =
        std::ranges::all_of(login, [&](char c) { return lower(c) || digit(c) || c == '_' || c == '-'; });
    if (!first_ok || !rest_ok) {
        return std::unexpected(
            "A user name must start with a lower-case letter or \"_\" and hold only lower-case letters, digits, \"_\" "
            "and \"-\".");
    }
    return {};
}

Status check_full_name(std::string_view full_name)
{
    // UTF-8 validity is checked first so that decode below only sees valid sequences; the length
    // limit is in bytes, not characters.
    if (!text_utf8::valid(full_name)) {
        return std::unexpected("The full name is not valid text.");
    }
    if (full_name.size() > max_full_name_bytes) {
        return std::unexpected("The full name is too long.");
    }
    for (std::size_t i = 0; i < full_name.size();) {
        const auto [cp, length] = text_utf8::decode(full_name, i);
        // ":" would end the passwd field and "," the first part of it that parse_login_users reads
        // back as the name.
        if (cp == ':' || cp == ',') {
            return std::unexpected("A full name cannot contain \":\" or \",\".");
        }
        // C0 controls, DEL, C1 controls and the bidirectional marks and embeddings, any of which
        // could make a shown name differ from its stored text.
        const bool control = cp < 0x20 || (cp >= 0x7F && cp <= 0x9F);
        const bool bidi = (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069) || cp == 0x200E ||
                          cp == 0x200F || cp == 0x061C;
        if (control || bidi) {
            return std::unexpected("A full name cannot contain line breaks or control characters.");
        }
        i += length;
    }
    return {};
}

Status check_password(std::string_view password)
{
    // The explicit length 3 keeps the NUL in the set; the password reaches chpasswd as one
    // "login:password" line, which a line break would split.
    if (password.find_first_of(std::string_view("\n\r\0", 3)) != std::string_view::npos) {
        return std::unexpected("A password cannot contain line breaks.");
    }
    if (!text_utf8::valid(password)) {
        return std::unexpected("The password is not valid text.");
    }
    if (password.size() > max_password_bytes) {
        return std::unexpected("The password is too long.");
    }
    // Characters are counted as code points, so "é" counts once although it is two bytes.
    std::size_t chars = 0;
    for (std::size_t i = 0; i < password.size(); i += text_utf8::decode(password, i).length) {
        ++chars;
    }
    if (chars < min_password_chars) {
        return std::unexpected(fmt::format("A password needs at least {} characters.", min_password_chars));
    }
    return {};
}

std::string shown_login(std::string_view login)
{
    return cmd_runner::clean_text(login, {.max_chars = 64, .trim = true});
}

bool is_account_login(std::string_view login)
{
    // A narrower set than parse_login_users accepts; a leading "-" is refused, while upper case
    // and "." are allowed.
    if (login.empty() || login.size() > max_login_length || login.front() == '-') {
        return false;
    }
    return std::ranges::all_of(login, [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
               c == '-';
    });
}

// ---- Display managers ---------------------------------------------------------------------------------------------

std::optional<DisplayManagerConfig> detect_display_manager(const std::filesystem::path& root)
{
    // The order is: the named default in etc/X11, then the target of the display-manager.service
    // link, then which configuration file exists, in GDM, LightDM, SDDM order.
    if (auto named = read_text(below(root, "etc/X11/default-display-manager"))) {
        if (const auto kind = display_manager_named(text_utf8::trim_white_space(*named))) {
            return config_of(*kind, root);
        }
    }
    std::error_code ec;
    // read_symlink sets `ec` when the unit is missing or is not a link, and detection then falls
    // through to the file checks.
    const auto unit = std::filesystem::read_symlink(below(root, "etc/systemd/system/display-manager.service"), ec);
    if (!ec) {
        if (const auto kind = display_manager_named(unit.filename().string())) {
            return config_of(*kind, root);
        }
    }
    if (path_exists(below(root, "etc/gdm3/daemon.conf")) || path_exists(below(root, "etc/gdm/custom.conf"))) {
        return config_of(DisplayManager::GDM, root);
    }
    if (path_exists(below(root, "etc/lightdm/lightdm.conf"))) {
        return config_of(DisplayManager::LightDM, root);
    }
    if (path_exists(below(root, "etc/sddm.conf")) || is_dir(below(root, "etc/sddm.conf.d"))) {
        return config_of(DisplayManager::SDDM, root);
    }
    return std::nullopt;
}

// ---- Current service ---------------------------------------------------------------------------------------------

std::shared_ptr<UsersService> current() { return slot().get(); }

std::shared_ptr<UsersService> replace_current(std::shared_ptr<UsersService> service)
{
    return slot().replace(std::move(service));
}

// current() is fetched on every call, so a service put in by replace_current takes over from the
// next call on.
Result<std::vector<LocalUser>> login_users() { return current()->login_users(); }
Status create_user(std::string_view login, std::string_view full_name, Role role)
{
    return current()->create_user(login, full_name, role);
}
Status set_password(std::string_view login, std::string_view password)
{
    return current()->set_password(login, password);
}
Status delete_user(std::string_view login, bool remove_files) { return current()->delete_user(login, remove_files); }
Status set_role(std::string_view login, bool admin) { return current()->set_role(login, admin); }
Status set_automatic_login(std::string_view login, bool enabled)
{
    return current()->set_automatic_login(login, enabled);
}
Result<bool> automatic_login(std::string_view login) { return current()->automatic_login(login); }

// ---- ShadowUsers ---------------------------------------------------------------------------------------------------

struct ShadowUsers::Accounts {
    std::string passwd;
    std::string group;
};

ShadowUsers::ShadowUsers(std::shared_ptr<cmd_runner::Runner> runner) : ShadowUsers(std::move(runner), Options{}) {}

// Without a prefix, files_ keeps AccountFiles' own default members; with one, both files are
// looked up below it.
ShadowUsers::ShadowUsers(std::shared_ptr<cmd_runner::Runner> runner, Options options)
    : runner_(std::move(runner)),
      options_(std::move(options)),
      files_(options_.prefix ? AccountFiles::under(*options_.prefix) : AccountFiles{})
{}

// Only passwd is required: an unreadable group file is logged and treated as empty, so no one is
// an administrator and has_group finds no group.
Result<ShadowUsers::Accounts> ShadowUsers::read_accounts() const
{
    VORN_TRY(auto passwd, read_text(files_.passwd));
    auto group = read_text(files_.group);
    if (!group) {
        VORN_WARN(log_tag, "no administrators known: {}", group.error());
    }
    return Accounts{std::move(passwd), std::move(group).value_or(std::string())};
}

// The accounts are filtered as in the listing, so system accounts, no-login shells and uids
// outside the login range are refused with the same sentence.
Result<LocalUser> ShadowUsers::existing_account(std::string_view login) const
{
    const auto missing = [&] {
        return std::unexpected(fmt::format("{} is not a login account on this device", shown_login(login)));
    };
    if (login.empty()) {
        return missing();
    }
    VORN_TRY(const auto accounts, read_accounts());
    for (auto& user : parse_login_users(accounts.passwd, accounts.group, {})) {
        if (user.login == login) {
            return std::move(user);
        }
    }
    return missing();
}

// A configured display manager wins over detection; detection looks below the prefix, or below "/"
// when there is none.
Result<DisplayManagerConfig> ShadowUsers::display_manager() const
{
    if (options_.display_manager) {
        return *options_.display_manager;
    }
    if (auto detected = detect_display_manager(options_.prefix.value_or("/"))) {
        return std::move(*detected);
    }
    return std::unexpected("no display manager is set up on this device");
}

std::vector<std::string> ShadowUsers::prefix_args() const
{
    if (!options_.prefix) {
        return {};
    }
    return {"--prefix", options_.prefix->string()};
}

// pkexec is the program, and the tool and its arguments follow it. The input is wiped after the
// run whatever the result, and runner errors and pkexec's own exit codes become sentences for the
// user.
Status ShadowUsers::run_privileged(const std::string& program, std::vector<std::string> args,
                                   std::optional<std::string> input) const
{
    args.insert(args.begin(), program);
    cmd_runner::Command command{.program = options_.pkexec,
                                .args = std::move(args),
                                .input = std::move(input),
                                .time_limit = options_.privileged_limit};
    const auto result = runner_->run(command);
    wipe(command.input);
    if (!result) {
        if (result.error().kind == cmd_runner::ErrorKind::NotFound) {
            return std::unexpected(
                fmt::format("administrator rights cannot be asked for on this device ({})", result.error().message));
        }
        if (result.error().kind == cmd_runner::ErrorKind::TimedOut) {
            return std::unexpected("the request for administrator rights was not answered in time");
        }
        return std::unexpected(result.error().message);
    }
    const auto& status = result->status;
    if (status.success()) {
        return {};
    }
    // pkexec's own exits: 126 when the user dismissed the dialog, 127 when authorisation failed.
    if (status.code == 126) {
        return std::unexpected("the request for administrator rights was cancelled");
    }
    // An exit of 127 counts as refusal only when stderr says so; any other failure is described by
    // failure_text under the tool's short name.
    if (status.code == 127 && result->stderr_text().find("Not authorized") != std::string::npos) {
        return std::unexpected("you are not allowed to change user accounts on this device");
    }
    return std::unexpected(cmd_runner::failure_text(*result, program_name(program)));
}

Result<std::vector<LocalUser>> ShadowUsers::login_users()
{
    VORN_TRY(const auto accounts, read_accounts());
    // A failure to find or read the display manager does not fail the listing; every account then
    // shows automatic login off.
    const auto self = options_.self ? *options_.self : self_logins();
    auto users = parse_login_users(accounts.passwd, accounts.group, self);
    std::optional<std::string> automatic;
    if (const auto config = display_manager()) {
        if (const auto texts = read_configuration(*config)) {
            automatic = automatic_login_user(config->kind, *texts);
        } else {
            VORN_WARN(log_tag, "automatic login unknown: {}", texts.error());
        }
    }
    for (auto& user : users) {
        // A nullopt compares unequal to every login, so with no automatic login set, all entries
        // are false.
        user.automatic_login = automatic == user.login;
    }
    return users;
}

Status ShadowUsers::create_user(std::string_view login, std::string_view full_name, Role role)
{
    if (auto checked = check_new_login(login); !checked) {
        return checked;
    }
    if (auto checked = check_full_name(full_name); !checked) {
        return checked;
    }
    VORN_TRY(const auto accounts, read_accounts());
    for (const auto line : detail::split_lines(accounts.passwd)) {
        // Every passwd line is checked, system accounts included, unlike existing_account, which
        // sees only login accounts.
        if (split(line, ':')[0] == login) {
            return std::unexpected(fmt::format("The user name {} is already taken.", login));
        }
    }
    auto args = prefix_args();
    args.insert(args.end(), {"--create-home", "--shell", options_.login_shell, "--comment", std::string(full_name)});
    // The first administrator group present wins, sudo before wheel; the resulting arguments look
    // like "--create-home --shell S --comment Alice --groups sudo -- alice".
    if (role == Role::Administrator) {
        const auto group =
            std::ranges::find_if(admin_groups, [&](std::string_view g) { return has_group(accounts.group, g); });
        if (group == admin_groups.end()) {
            return std::unexpected("this device has no administrators group (sudo or wheel)");
        }
        args.insert(args.end(), {"--groups", std::string(*group)});
    }
    args.insert(args.end(), {"--", std::string(login)});
    return run_privileged(options_.useradd, std::move(args));
}

Status ShadowUsers::set_password(std::string_view login, std::string_view password)
{
    VORN_TRY_OK(existing_account(login));
    if (auto checked = check_password(password); !checked) {
        return checked;
    }
    std::vector<std::string> args;
    // Arguments are passed only with a prefix; otherwise chpasswd reads from standard input alone.
    if (options_.prefix) {
        args = {"--root", options_.prefix->string(), "--crypt-method", "YESCRYPT"};
    }
    // One allocation of the exact size, so no partial copy of the password is left behind by a reallocation.
    std::string line;
    // The 2 covers ":" and "\n", for example "alice:secret\n" for login "alice".
    line.reserve(login.size() + password.size() + 2);
    line.append(login).append(":").append(password).append("\n");
    return run_privileged(options_.chpasswd, std::move(args), std::move(line));
}

Status ShadowUsers::delete_user(std::string_view login, bool remove_files)
{
    VORN_TRY_OK(existing_account(login));
    auto args = prefix_args();
    if (remove_files) {
        args.emplace_back("--remove");
    }
    args.insert(args.end(), {"--", std::string(login)});
    // The account is removed first; automatic login is cleared only once that succeeded.
    if (auto removed = run_privileged(options_.userdel, std::move(args)); !removed) {
        return removed;
    }
    // Automatic login must not outlive the account: a new account of the same name would inherit it.
    if (automatic_login(login).value_or(false)) {
        if (auto cleared = write_automatic_login(login, false); !cleared) {
            return std::unexpected(fmt::format("{} was removed, but automatic login still names it: {}",
                                               shown_login(login), cleared.error()));
        }
    }
    return {};
}

Status ShadowUsers::set_role(std::string_view login, bool admin)
{
    VORN_TRY(const auto account, existing_account(login));
    // Nothing is run when the role is already the one asked for.
    if (account.admin == admin) {
        return {};
    }
    VORN_TRY(const auto accounts, read_accounts());
    auto args = prefix_args();
    if (admin) {
        const auto group =
            std::ranges::find_if(admin_groups, [&](std::string_view g) { return has_group(accounts.group, g); });
        if (group == admin_groups.end()) {
            return std::unexpected("this device has no administrators group (sudo or wheel)");
        }
        args.insert(args.end(), {"--append", "--groups", std::string(*group)});
    } else {
        // Every administrator group that lists the login is named, for example "sudo,wheel", so
        // the account is removed from all of them at once.
        std::string groups;
        for (const auto& group : admin_groups_of(accounts.group, login)) {
            groups += (groups.empty() ? "" : ",") + group;
        }
        args.insert(args.end(), {"--remove", "--groups", groups});
    }
    args.insert(args.end(), {"--", std::string(login)});
    return run_privileged(options_.usermod, std::move(args));
}

Status ShadowUsers::set_automatic_login(std::string_view login, bool enabled)
{
    VORN_TRY_OK(existing_account(login));
    // The display manager's file takes the login as a value of its own syntax, not as a separate argument.
    if (enabled && !is_account_login(login)) {
        return std::unexpected(
            fmt::format("automatic login cannot be set for {}: its user name holds characters the display manager's "
                        "configuration cannot carry",
                        shown_login(login)));
    }
    return write_automatic_login(login, enabled);
}

Status ShadowUsers::write_automatic_login(std::string_view login, bool enabled) const
{
    VORN_TRY(const auto config, display_manager());
    VORN_TRY(auto texts, read_configuration(config));
    // Returns early when the file already says what is asked: enabled with this login set, or
    // disabled with another login or none set.
    if ((automatic_login_user(config.kind, texts) == login) == enabled) {
        return {};
    }
    // The last text is the main file, which is the only one rewritten; the drop-in texts go along
    // because they are read before it.
    const std::string main = std::move(texts.back());
    texts.pop_back();
    const auto changed = with_automatic_login(config.kind, main, enabled ? std::optional(login) : std::nullopt, texts);
    if (!config.file.is_absolute()) {
        return std::unexpected(fmt::format("{} is not an absolute path", config.file.string()));
    }
    // After `-c script`, "sh" becomes $0 and the file path $1, so the path is never parsed as part
    // of the script; the new text arrives on standard input.
    return run_privileged(options_.shell, {"-c", std::string(replace_file_script), "sh", config.file.string()},
                          changed);
}

Result<bool> ShadowUsers::automatic_login(std::string_view login)
{
    VORN_TRY(const auto config, display_manager());
    VORN_TRY(const auto texts, read_configuration(config));
    // Answers only whether this login is the one set, so an absent setting gives false.
    return automatic_login_user(config.kind, texts) == login;
}

}  // namespace system_ops::users
