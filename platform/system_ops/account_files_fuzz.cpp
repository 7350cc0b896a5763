// The machine's account files (/etc/passwd and /etc/group) may hold any text a tool or a hand left in them: whatever
// they hold, reading them never crashes, and every account listed is a regular login account with a login, a uid in
// the range of people's accounts and a name a page can show. The input is the passwd text, then after a NUL the group
// text.
#include "cmd_runner/cmd_runner.hpp"
#include "system_ops/users.hpp"
#include "fuzz_checks/fuzz_checks.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

using fuzz_checks::require;

namespace {

bool clean(std::string_view text) { return cmd_runner::clean_text(text) == text; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto nul = text.find('\0');
    const std::string_view passwd = text.substr(0, nul);
    const std::string_view group = nul == std::string_view::npos ? std::string_view() : text.substr(nul + 1);
    const std::array<std::string, 1> self{"ana"};
    for (const auto& user : system_ops::users::parse_login_users(passwd, group, self)) {
        require(!user.login.empty() && user.uid >= 1000 && user.uid <= 59999);
        require(!user.full_name.empty() && (user.full_name == user.login || clean(user.full_name)));
        require(!user.signed_in || user.login == "ana");
        require(!user.automatic_login);
        require(clean(system_ops::users::shown_login(user.login)));
    }
    return 0;
}
