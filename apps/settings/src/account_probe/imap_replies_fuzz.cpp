// An IMAP server's lines are untrusted: whatever it sends, the greeting and the replies are classified without a
// crash, a reply counts as the LOGIN's answer only when it carries the LOGIN's tag, and the LOGIN command built for
// any login and secret is one line whose quoted arguments read back as they were given. The input is a login, a
// NUL, a secret, a NUL, then what the server sends (split into lines as the sign-in reads them).
#include "account_probe/imap_text.hpp"
#include "fuzz_checks/fuzz_checks.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

using fuzz_checks::require;

namespace {

// The arguments of "{tag} LOGIN "a" "b"\r\n", unquoted.
std::vector<std::string> quoted_arguments(std::string_view command)
{
    std::vector<std::string> arguments;
    std::size_t i = 0;
    while ((i = command.find('"', i)) != std::string_view::npos) {
        std::string argument;
        for (++i; i < command.size() && command[i] != '"'; ++i) {
            if (command[i] == '\\') {
                ++i;
                require(i < command.size() && (command[i] == '\\' || command[i] == '"'));
            }
            argument.push_back(command[i]);
        }
        require(i < command.size());
        ++i;
        arguments.push_back(std::move(argument));
    }
    return arguments;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    namespace imap = settings::account_probe::imap;
    std::string_view rest(reinterpret_cast<const char*>(data), size);
    const auto take_field = [&rest]() {
        const std::size_t end = rest.find('\0');
        const std::string_view field = rest.substr(0, end);
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
        return field;
    };
    const std::string_view login = take_field();
    const std::string_view secret = take_field();

    (void)imap::has_control_characters(login);
    if (const auto command = imap::login_command("a1", login, secret)) {
        const std::string_view text = command->view();
        require(text.starts_with("a1 LOGIN \"") && text.ends_with("\"\r\n"));
        require(text.find_first_of("\r\n") == text.size() - 2);
        require(quoted_arguments(text) == (std::vector<std::string>{std::string(login), std::string(secret)}));
    } else {
        require(login.find_first_of("\r\n") != std::string_view::npos ||
                secret.find_first_of("\r\n") != std::string_view::npos);
    }

    // The server's lines, as the sign-in reads them (a line feed ends one; a carriage return before it is dropped).
    bool first = true;
    while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
        if (line.ends_with('\r')) {
            line.remove_suffix(1);
        }
        if (first) {
            require(!imap::is_ok_greeting(line) || line.starts_with("* "));
            first = false;
            continue;
        }
        const imap::Reply reply = imap::classify_reply(line, "a1");
        if (reply == imap::Reply::Ok || reply == imap::Reply::No || reply == imap::Reply::Bad) {
            require(line.starts_with("a1 "));
        }
        if (reply == imap::Reply::Untagged) {
            require(line.starts_with("* "));
        }
    }
    return 0;
}
