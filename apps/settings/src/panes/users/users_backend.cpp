/*
 * Implements the page's system side. It lists login accounts, turns each admin action into calls
 * of system_ops::users, and forwards identity actions to signing_ids::unix in the backend's
 * directory. UsersReading::take builds one snapshot from whatever UsersSources supplies. The model
 * runs that snapshot on its worker after every change.
 */
#include "panes/users/users_backend.hpp"

#include "vorn_log/log.hpp"

namespace settings::panes::users {

namespace accounts = system_ops::users;

// Never fails: when the listing fails, the warning is logged and the page gets an empty list.
std::vector<LocalUser> local_login_users()
{
    auto users = accounts::login_users();
    if (!users) {
        VORN_WARN("users", "no login accounts listed: {}", users.error());
        return {};
    }
    return std::move(*users);
}

Outcome SystemUserAdmin::create_user(std::string_view login, std::string_view full_name, std::string_view password)
{
    // The password is checked first, so that a password the system would refuse never leaves an account behind.
    if (auto checked = accounts::check_password(password); !checked) {
        return checked;
    }
    // Every new account starts as Standard. The role can only change later through set_role.
    if (auto created = accounts::create_user(login, full_name, accounts::Role::Standard); !created) {
        return created;
    }
    // At this point the account already exists, so the error names it and says it cannot sign in,
    // rather than passing on the bare error.
    if (auto set = accounts::set_password(login, password); !set) {
        return std::unexpected(fmt::format(
            "The account {} was made, but its password could not be set ({}); it cannot sign in until it has one.",
            login, set.error()));
    }
    return {};
}

Outcome SystemUserAdmin::delete_user(std::string_view login, bool remove_files)
{
    return accounts::delete_user(login, remove_files);
}

Outcome SystemUserAdmin::set_role(std::string_view login, bool admin) { return accounts::set_role(login, admin); }

Outcome SystemUserAdmin::set_automatic_login(std::string_view login, bool enabled)
{
    return accounts::set_automatic_login(login, enabled);
}

Outcome SigningIdentityBackend::set_active_identity(std::string_view id)
{
    return signing_ids::unix::set_active_identity(dir_, id);
}

Outcome SigningIdentityBackend::remove_identity(std::string_view id)
{
    return signing_ids::unix::remove_identity(dir_, id);
}

Outcome SigningIdentityBackend::secure_identity(std::string_view id)
{
    return signing_ids::unix::secure_identity(dir_, id);
}

// Users and the directory are always read. Identities are read only when there is a directory, and
// otherwise stay empty.
UsersReading UsersReading::take(const UsersSources& sources)
{
    UsersReading reading{.users = sources.users(), .identity_dir = sources.identity_dir(), .identities = {}};
    if (reading.identity_dir) {
        reading.identities = sources.identities(*reading.identity_dir);
    }
    return reading;
}

}  // namespace settings::panes::users
