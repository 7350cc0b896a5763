/*
 * Builds a throwaway root folder holding small account files and a logging pkexec script, so the
 * shadow account tools can run against a prefix in tests and what they did can be read back.
 * create() checks for root and for the tools, then makes the folder. The constructor seeds
 * etc/passwd, group, shadow and gshadow, the home folders and the display manager files, and
 * writes the script. options() points ShadowUsers at the script and the prefix. runs() and
 * stdin_of() read back each run the script logged, line_of() and read() read the resulting files,
 * and the destructor removes the whole folder.
 */
#include "system_ops/testing/account_prefix.hpp"
#include "test_buses/temp_dir.hpp"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

namespace system_ops::testing {

namespace fs = std::filesystem;

namespace {

using test_buses::read_file;

// Creates missing parent folders and replaces any earlier content, then sets the mode; the stream
// is a temporary, so it is flushed and closed before the permissions change.
void write_with_permissions(const fs::path& file, std::string_view text, fs::perms perms)
{
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
    fs::permissions(file, perms);
}

// Mode 0644 is for passwd, group and the display files; owner_only (0600) is for shadow and
// gshadow.
constexpr auto readable =
    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read;
constexpr auto owner_only = fs::perms::owner_read | fs::perms::owner_write;

}  // namespace

std::expected<std::unique_ptr<AccountPrefix>, std::string> AccountPrefix::create()
{
    // The check runs first, so a run without root fails before any tool lookup or folder is made.
    if (::geteuid() != 0) {
        return std::unexpected("the shadow tools write account files only as root, even below a prefix");
    }
    const users::ShadowUsers::Options defaults;
    for (const auto& tool : {defaults.useradd, defaults.usermod, defaults.userdel, defaults.chpasswd}) {
        if (!fs::exists(tool)) {
            return std::unexpected(tool + " is not installed");
        }
    }
    // mkdtemp replaces the trailing XXXXXX in place, so afterwards pattern holds the name of the
    // created folder.
    std::string pattern = (fs::temp_directory_path() / "vorn_accounts.XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        return std::unexpected("no temporary folder");
    }
    return std::unique_ptr<AccountPrefix>(new AccountPrefix(pattern));
}

AccountPrefix::AccountPrefix(fs::path dir) : dir_(std::move(dir)), root_(dir_ / "root"), pkexec_(dir_ / "pkexec")
{
    write_with_permissions(root_ / "etc/passwd",
                           "root:x:0:0:root:/root:/bin/bash\n"
                           "daemon:x:1:1:daemon:/usr/sbin:/usr/sbin/nologin\n"
                           "ada:x:1000:1000:Ada Lovelace:/home/ada:/bin/bash\n"
                           "grace:x:1001:1001:Grace Hopper:/home/grace:/bin/bash\n",
                           readable);
    write_with_permissions(root_ / "etc/group",
                           "root:x:0:\ndaemon:x:1:\nsudo:x:27:ada\nusers:x:100:\nada:x:1000:\ngrace:x:1001:\n",
                           readable);
    write_with_permissions(root_ / "etc/shadow",
                           "root:*:19000:0:99999:7:::\ndaemon:*:19000:0:99999:7:::\n"
                           "ada:!:19000:0:99999:7:::\ngrace:!:19000:0:99999:7:::\n",
                           owner_only);
    write_with_permissions(root_ / "etc/gshadow", "root:*::\ndaemon:*::\nsudo:*::ada\nusers:*::\nada:!::\ngrace:!::\n",
                           owner_only);
    // login.defs is copied only when the machine has one; otherwise the prefix has none.
    if (fs::exists("/etc/login.defs")) {
        fs::copy_file("/etc/login.defs", root_ / "etc/login.defs");
    }
    fs::create_directories(root_ / "home/ada");
    fs::create_directories(root_ / "home/grace");
    write_with_permissions(root_ / "etc/X11/default-display-manager", "/usr/sbin/lightdm\n", readable);
    write_with_permissions(root_ / "etc/lightdm/lightdm.conf", stock_lightdm_conf, readable);
    // Each run: its arguments separated by 0x1F and ended by 0x1E (arguments may hold line feeds), its standard
    // input kept in stdin.<n>, then the arguments run with that input.
    write_with_permissions(pkexec_,
                           "#!/bin/sh\n"
                           "log='" +
                               (dir_ / "pkexec.log").string() +
                               "'\n"
                               "{ for a in \"$@\"; do printf '%s\\037' \"$a\"; done; printf '\\036'; } >> \"$log\"\n"
                               "n=$(tr -cd '\\036' < \"$log\" | wc -c)\n"
                               "tee '" +
                               dir_.string() + "/stdin.'$n | \"$@\"\n",
                           fs::perms::owner_all);
}

// Removal errors are ignored, so destruction never throws over a half-removed folder.
AccountPrefix::~AccountPrefix()
{
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
}

users::ShadowUsers::Options AccountPrefix::options(std::vector<std::string> self) const
{
    return {.pkexec = pkexec_.string(), .prefix = root_, .self = std::move(self)};
}

// Example: a run of useradd -m bob is logged as its three arguments, each followed by 0x1F, then
// 0x1E. Splitting on 0x1E, turning each 0x1F into a space and dropping the last one gives "useradd
// -m bob".
std::vector<std::string> AccountPrefix::runs() const
{
    std::vector<std::string> out;
    std::istringstream log(read_file(dir_ / "pkexec.log"));
    std::string run;
    while (std::getline(log, run, '\036')) {
        for (char& c : run) {
            c = c == '\037' ? ' ' : c;
        }
        // A run with no arguments leaves an empty piece, which is kept as an empty string so the
        // indexes still line up with stdin_of.
        if (!run.empty()) {
            run.pop_back();
        }
        out.push_back(run);
    }
    return out;
}

// n counts from zero, while the script numbers its input files by the count of 0x1E after logging,
// so the first run's input is stdin.1.
std::string AccountPrefix::stdin_of(std::size_t n) const
{
    return read_file(dir_ / ("stdin." + std::to_string(n + 1)));
}

std::string AccountPrefix::line_of(std::string_view file, std::string_view login) const
{
    std::istringstream in(read_file(root_ / "etc" / file));
    std::string line;
    while (std::getline(in, line)) {
        // The appended colon keeps a login from matching a longer one that starts with it, such as
        // "ada" against "adam"; the first matching line wins, and an empty string means no line
        // matched.
        if (line.starts_with(std::string(login) + ":")) {
            return line;
        }
    }
    return {};
}

// relative is resolved below the prefix root, e.g. "etc/login.defs".
std::string AccountPrefix::read(const fs::path& relative) const { return read_file(root_ / relative); }

}  // namespace system_ops::testing
