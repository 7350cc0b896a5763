/*
 * Builds the document keys of the Users page's buttons and the captions, badges and detail lines
 * its entries show, all derived from a LocalUser or IdentitySummary. Each key is a fixed prefix
 * followed by a login or identity id. The per-kind prefix keeps the buttons of one account or
 * identity apart from each other.
 */
#include "panes/users/users_text.hpp"

#include <fmt/format.h>

namespace settings::panes::users {

// The login is inserted as given, so role_key("alan") gives "settings.users.role.alan".
std::string role_key(std::string_view login) { return fmt::format("settings.users.role.{}", login); }
std::string autologin_key(std::string_view login) { return fmt::format("settings.users.autologin.{}", login); }
std::string remove_key(std::string_view login) { return fmt::format("settings.users.remove.{}", login); }
std::string confirm_remove_key(std::string_view login)
{
    return fmt::format("settings.users.confirm_remove.{}", login);
}
std::string confirm_remove_keep_key(std::string_view login)
{
    return fmt::format("settings.users.confirm_remove_keep.{}", login);
}
// Identity keys sit under "settings.users.identity.", so identity_confirm_remove_key("old") gives
// "settings.users.identity.confirm_remove.old".
std::string identity_activate_key(std::string_view id)
{
    return fmt::format("settings.users.identity.activate.{}", id);
}
std::string identity_remove_key(std::string_view id) { return fmt::format("settings.users.identity.remove.{}", id); }
std::string identity_confirm_remove_key(std::string_view id)
{
    return fmt::format("settings.users.identity.confirm_remove.{}", id);
}
std::string identity_protect_key(std::string_view id) { return fmt::format("settings.users.identity.protect.{}", id); }

Badge role_badge(const LocalUser& user) { return user.admin ? Badge{"Administrator", 0} : Badge{"Standard", 2}; }

// The login goes through shown_login first. Login ada with uid 1000, signed in, gives "ada · UID
// 1000 · signed in".
std::string user_detail_line(const LocalUser& user)
{
    return fmt::format("{} · UID {}{}", system_ops::users::shown_login(user.login), user.uid,
                       user.signed_in ? " · signed in" : "");
}

// The caption names the role the account would switch to, so an administrator gets "Make
// standard".
std::string_view role_button_label(const LocalUser& user)
{
    return user.admin ? "Make standard" : "Make administrator";
}

std::string_view autologin_button_label(const LocalUser& user)
{
    return user.automatic_login ? "Disable automatic login" : "Enable automatic login";
}

// ProviderUnavailable breaks out of the switch to the final return, and so does any value that is
// not one of the listed enumerators.
std::string_view protection_label(Protection protection)
{
    switch (protection) {
    case Protection::SecretService: return "Secret Service + app-scoped signing broker";
    case Protection::PrivateFile: return "Private session file + app-scoped signing broker";
    case Protection::HardwareBacked: return "Hardware-backed + app-scoped signing broker";
    case Protection::MigrationRequired: return "Migration required";
    case Protection::ProviderUnavailable: break;
    }
    return "Protection provider unavailable";
}

// An empty display name falls back to the id.
std::string_view identity_title(const IdentitySummary& identity)
{
    return identity.display_name.empty() ? identity.id : identity.display_name;
}

Badge identity_badge(const IdentitySummary& identity)
{
    return identity.active ? Badge{"Active", 0} : Badge{"Available", 2};
}

// Reads key[0] to key[3], so the public key needs at least four bytes. Each byte is printed as two
// lowercase hex digits. Bytes 01 02 03 04, threshold 1, one share and PrivateFile give "laptop ·
// key 01020304… · 1-of-1 · Private session file + app-scoped signing broker".
std::string identity_detail_line(const IdentitySummary& identity)
{
    const auto& key = identity.public_key;
    return fmt::format("{} · key {:02x}{:02x}{:02x}{:02x}… · {}-of-{} · {}", identity.id, key[0], key[1], key[2],
                       key[3], identity.recovery_threshold, identity.recovery_shares,
                       protection_label(identity.protection));
}

}  // namespace settings::panes::users
