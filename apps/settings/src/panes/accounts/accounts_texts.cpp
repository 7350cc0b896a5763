/*
 * Turns stored account records and sync statuses into the words the External Accounts page shows:
 * each row's name and one-line summary, a badge and a "last successful sync" line, form titles and
 * status sentences, per-kind labels and placeholders, and the control ids that buttons are found
 * by. account_rows hands the three summary builders to the lists' rows_of, so every kind's records
 * become AccountSummary values. account_badge and account_detail both accept a null status, which
 * reads as nothing reported yet. No function keeps state between calls.
 */
#include "panes/accounts/accounts_texts.hpp"

#include <fmt/format.h>

namespace settings::panes::accounts {

using settings::accounts::AccountConfig;
using settings::accounts::AccountSyncHealth;
using settings::accounts::AccountSyncStatus;
using settings::accounts::strip_url_scheme;

// Falls back from the display name to the email and then to a fixed "New account", so a row never
// gets an empty name.
std::string account_display_name(const AccountConfig& config)
{
    if (!config.display_name.empty()) {
        return config.display_name;
    }
    if (!config.email.empty()) {
        return config.email;
    }
    return "New account";
}

AccountSummary mail_summary(const settings::accounts::MailAccountRow& row)
{
    return AccountSummary{
        .id = row.id,
        .kind = AccountKind::Mail,
        .name = account_display_name(row.config),
        .summary = fmt::format("{} · {}:{}", row.config.email, row.config.imap_host, row.config.imap_port),
        .enabled = true,
        .tint = row.tint,
    };
}

AccountSummary dav_summary(AccountKind kind, const settings::accounts::DavAccount& account)
{
    // Only CalDav gets the word "CalDAV"; any other kind passed here reads "WebDAV", and the URL
    // loses its scheme, e.g. "WebDAV · dav.example.org".
    return AccountSummary{
        .id = account.id,
        .kind = kind,
        .name = account.label,
        .summary = fmt::format("{} · {}", kind == AccountKind::CalDav ? "CalDAV" : "WebDAV",
                               strip_url_scheme(account.base_url)),
        .enabled = account.enabled,
        .tint = account.tint,
    };
}

AccountSummary nextcloud_summary(const settings::accounts::NextcloudAccount& account)
{
    // Services are listed in the fixed order Mail, Calendar, Files; with none enabled the summary
    // ends in the separator with an empty list.
    std::vector<std::string_view> services;
    if (account.use_mail) {
        services.push_back("Mail");
    }
    if (account.use_calendar) {
        services.push_back("Calendar");
    }
    if (account.use_files) {
        services.push_back("Files");
    }
    return AccountSummary{
        .id = account.id,
        .kind = AccountKind::Nextcloud,
        .name = account.label,
        .summary = fmt::format("{} · {}", strip_url_scheme(account.server_url), fmt::join(services, ", ")),
        .enabled = account.enabled,
        .tint = account.tint,
    };
}

std::vector<AccountSummary> account_rows(const settings::accounts::AccountLists& lists, AccountKind kind)
{
    // The DAV builder captures kind so that CalDAV and WebDAV lists share one function yet name
    // their own protocol.
    return lists.rows_of<AccountSummary>(
        kind, {.mail = mail_summary,
               .dav = [kind](const settings::accounts::DavAccount& account) { return dav_summary(kind, account); },
               .nextcloud = nextcloud_summary});
}

Badge account_badge(bool enabled, const AccountSyncStatus* status)
{
    // A disabled account shows "Disabled" whatever its status says; a null status reads the same
    // as Never.
    if (!enabled) {
        return {"Disabled", Tone::Neutral};
    }
    if (status == nullptr) {
        return {"Not checked yet", Tone::Neutral};
    }
    switch (status->health) {
    case AccountSyncHealth::Never: return {"Not checked yet", Tone::Neutral};
    case AccountSyncHealth::Syncing: return {"Syncing", Tone::A};
    case AccountSyncHealth::Healthy: return {"Up to date", Tone::B};
    case AccountSyncHealth::Offline: return {"Offline", Tone::C};
    case AccountSyncHealth::NeedsAuthentication: return {"Sign in again", Tone::C};
    case AccountSyncHealth::Error: return {"Needs attention", Tone::D};
    }
    // Reached only for a health value outside the listed enumerators, which falls back to the
    // error badge.
    return {"Needs attention", Tone::D};
}

std::string sync_age(std::int64_t age_seconds)
{
    // Negative ages clamp to 0 and read "just now"; each bucket truncates, e.g. 7230 s gives
    // 7230/3600 = "2 h ago".
    const std::int64_t age = std::max<std::int64_t>(age_seconds, 0);
    if (age < 60) {
        return "just now";
    }
    if (age < 3600) {
        return fmt::format("{} min ago", age / 60);
    }
    if (age < 86400) {
        return fmt::format("{} h ago", age / 3600);
    }
    return fmt::format("{} d ago", age / 86400);
}

std::string account_detail(const AccountSyncStatus* status, std::int64_t now_unix)
{
    if (status == nullptr) {
        return "No application has reported a sync for this account.";
    }
    std::string when = "never completed";
    if (status->last_success_unix) {
        // Saturating, so that a hostile timestamp cannot overflow the subtraction.
        const std::int64_t last = *status->last_success_unix;
        // A success time in the future counts as age 0, so it reads "just now".
        const bool future = last > now_unix;
        // With a negative last, now_unix - last could pass the int64 maximum; comparing now_unix
        // against max + last catches that first and caps the age, which then reads in days. An
        // ordinary case: 259200 s ago gives "3 d ago".
        const std::int64_t age = future ? 0
                                 : (last < 0 && now_unix > std::numeric_limits<std::int64_t>::max() + last)
                                     ? std::numeric_limits<std::int64_t>::max()
                                     : now_unix - last;
        when = sync_age(age);
    }
    // A status message follows the age after a middle dot, e.g. "never completed · server
    // unreachable".
    if (status->message) {
        return fmt::format("Last successful sync: {} · {}", when, *status->message);
    }
    return fmt::format("Last successful sync: {}", when);
}

std::string form_title(AccountKind kind, bool editing)
{
    return fmt::format("{} {} account", editing ? "Edit" : "Add", settings::accounts::label(kind));
}

std::string form_status_line(std::string_view status, bool checking)
{
    // While the check runs, the status is shown as it is; otherwise it is framed as the reason the
    // save failed.
    return checking ? std::string(status) : fmt::format("Could not save: {}", status);
}

std::string reauth_status_line(std::string_view status, bool checking)
{
    return checking ? std::string(status) : fmt::format("Could not update credential: {}", status);
}

std::string removal_text(std::string_view name)
{
    return fmt::format(
        "{} will be removed from this device. Locally cached copies may be removed by its apps; data "
        "on the provider is not deleted. The encrypted credential and local sync-health record are "
        "removed.",
        name);
}

std::string vault_failure_line(std::string_view message)
{
    return fmt::format("Saved credentials cannot be read: {}", message);
}

std::string empty_kind_caption(AccountKind kind)
{
    // Lowercases ASCII letters only, e.g. "Calendar (CalDAV)" gives "No calendar (caldav) accounts
    // yet.".
    std::string lowered(settings::accounts::label(kind));
    for (char& c : lowered) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return fmt::format("No {} accounts yet.", lowered);
}

std::string_view test_button_label(AccountKind kind)
{
    return kind == AccountKind::Mail ? "Check server" : "Verify sign-in";
}

std::string_view identity_label(AccountKind kind)
{
    return kind == AccountKind::Mail ? texts::email_label : texts::username_label;
}

std::string_view identity_placeholder(AccountKind kind)
{
    return kind == AccountKind::Mail ? texts::identity_placeholder_mail : texts::identity_placeholder_dav;
}

std::string_view server_placeholder(AccountKind kind)
{
    switch (kind) {
    case AccountKind::Mail: return "Detected from your email address";
    case AccountKind::CalDav: return "https://calendar.example.org/.well-known/caldav";
    case AccountKind::WebDav: return "https://cloud.example.org/remote.php/dav/files/you/";
    case AccountKind::Nextcloud: return "https://cloud.example.org";
    }
    // A kind outside the listed enumerators gets an empty placeholder.
    return {};
}

namespace controls {
// Ids are a fixed prefix plus the kind's slug or the account id, e.g. edit("mail-1") gives
// "settings.accounts.edit.mail-1"; the page's tests find buttons by these strings, so the prefixes
// must stay in step with them.
std::string add(AccountKind kind) { return fmt::format("settings.accounts.add.{}", settings::accounts::slug(kind)); }
std::string edit(std::string_view id) { return fmt::format("settings.accounts.edit.{}", id); }
std::string reauth(std::string_view id) { return fmt::format("settings.accounts.reauth.{}", id); }
std::string remove(std::string_view id) { return fmt::format("settings.accounts.remove.{}", id); }
std::string test(std::string_view id) { return fmt::format("settings.accounts.test.{}", id); }
}  // namespace controls

}  // namespace settings::panes::accounts
