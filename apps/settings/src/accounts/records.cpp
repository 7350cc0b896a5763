/*
 * Converts the account records, the two legacy stores and the mutation journal to and from JSON,
 * and maps each AccountKind to its slug, label and type id. Each account record's fields are
 * listed once in a fields_of table, and both to_json and read_account_record walk it, so a field
 * added there changes writing and reading together. Reading is strict: repeated member names are
 * refused first, the record is built in a local value, and the caller's object is replaced only
 * when every field has been read. decode_record is instantiated here for each record type that
 * callers decode from text.
 */
#include "accounts/records.hpp"

#include "account_registry/strict_json.hpp"
#include "json_text/fields.hpp"

#include <algorithm>

namespace settings::accounts {
namespace {

// One row of kind_texts: the three strings an AccountKind is known by.
struct KindText {
    std::string_view slug;
    std::string_view label;
    std::string_view type_id;
};

// Rows are indexed by the numeric value of AccountKind, so their order must follow the
// enumerators; text_of and both reverse lookups rely on it.
constexpr std::array<KindText, 4> kind_texts = {{
    {"mail", "Email", "email"},
    {"caldav", "Calendar (CalDAV)", "caldav"},
    {"webdav", "Files (WebDAV)", "webdav"},
    {"nextcloud", "Nextcloud", "nextcloud"},
}};

// The lookup uses at(), so a kind value of 4 or more throws std::out_of_range instead of reading
// past the table.
const KindText& text_of(AccountKind kind) { return kind_texts.at(static_cast<std::size_t>(kind)); }

using account_registry::refuse_repeated_fields;

// The vault's bytes: an array of integers 0 to 255, or null.
struct VaultBytes {
    // Kept in its own type so the journal reader can give it a read_value overload of its own.
    std::optional<std::vector<std::uint8_t>> bytes;
};

// Forwards to the generic reader for the optional byte vector; the journal reader uses it for the
// defaulted previous_vault_ciphertext member.
json_text::Status read_value(const Json& v, VaultBytes& out) { return json_text::read_value(v, out.bytes); }

using json_text::defaulted;
using json_text::required;

// Each record's fields, once, in stored order; writing, reading and the check for repeated names follow this table.
template <class R>
constexpr auto fields_of();

// Every field of an email account is required, so a stored record that lacks any of them is
// refused.
template <>
constexpr auto fields_of<AccountConfig>()
{
    return std::tuple{
        required("display_name", &AccountConfig::display_name), required("email", &AccountConfig::email),
        required("imap_host", &AccountConfig::imap_host),       required("imap_port", &AccountConfig::imap_port),
        required("imap_tls", &AccountConfig::imap_tls),         required("smtp_host", &AccountConfig::smtp_host),
        required("smtp_port", &AccountConfig::smtp_port),       required("smtp_tls", &AccountConfig::smtp_tls),
        required("username", &AccountConfig::username),
    };
}

// enabled and tint are defaulted, so records without them still read; the other four fields must
// be present.
template <>
constexpr auto fields_of<DavAccount>()
{
    return std::tuple{
        required("id", &DavAccount::id),
        required("label", &DavAccount::label),
        required("base_url", &DavAccount::base_url),
        required("username", &DavAccount::username),
        defaulted("enabled", &DavAccount::enabled),
        defaulted("tint", &DavAccount::tint),
    };
}

// Only the four identity fields are required; the three use_ flags, enabled and tint fall back to
// their defaults when absent.
template <>
constexpr auto fields_of<NextcloudAccount>()
{
    return std::tuple{
        required("id", &NextcloudAccount::id),
        required("label", &NextcloudAccount::label),
        required("server_url", &NextcloudAccount::server_url),
        required("username", &NextcloudAccount::username),
        defaulted("use_files", &NextcloudAccount::use_files),
        defaulted("use_calendar", &NextcloudAccount::use_calendar),
        defaulted("use_mail", &NextcloudAccount::use_mail),
        defaulted("enabled", &NextcloudAccount::enabled),
        defaulted("tint", &NextcloudAccount::tint),
    };
}

// A record read strictly: no member named twice, then its fields; `out` is replaced only when the whole reads.
template <class R>
json_text::Status read_account_record(const Json& v, R& out, std::string_view record_name)
{
    // Built at compile time; the same tuple supplies both the names checked for repetition and the
    // fields that are read.
    constexpr auto fields = fields_of<R>();
    if (auto ok = json_text::with_field_names(
            fields, [&](std::initializer_list<std::string_view> names) { return refuse_repeated_fields(v, names); });
        !ok) {
        return ok;
    }
    // Read into a fresh record, so a failure partway through leaves `out` untouched.
    R record;
    if (auto ok = json_text::read_fields(v, record, record_name, fields); !ok) {
        return ok;
    }
    out = std::move(record);
    return {};
}

}  // namespace

std::string_view slug(AccountKind kind) { return text_of(kind).slug; }
std::string_view label(AccountKind kind) { return text_of(kind).label; }
std::string_view account_type_id(AccountKind kind) { return text_of(kind).type_id; }

// Linear search over all_account_kinds, the inverse of slug(); an unknown text gives nullopt.
std::optional<AccountKind> kind_from_slug(std::string_view text)
{
    for (const AccountKind kind : all_account_kinds) {
        if (slug(kind) == text) {
            return kind;
        }
    }
    return std::nullopt;
}

// The same search by type id, the inverse of account_type_id().
std::optional<AccountKind> kind_from_type_id(std::string_view text)
{
    for (const AccountKind kind : all_account_kinds) {
        if (account_type_id(kind) == text) {
            return kind;
        }
    }
    return std::nullopt;
}

void to_json(Json& out, const AccountConfig& record)
{
    json_text::write_fields(out, record, fields_of<AccountConfig>());
}

void to_json(Json& out, const DavAccount& record) { json_text::write_fields(out, record, fields_of<DavAccount>()); }

void to_json(Json& out, const NextcloudAccount& record)
{
    json_text::write_fields(out, record, fields_of<NextcloudAccount>());
}

namespace {

// Writes {"version": n, "accounts": [...]}, with each account serialized by its own to_json, in
// stored order.
template <class Store>
void legacy_store_to_json(Json& out, const Store& store)
{
    out = Json::object();
    out["version"] = store.version;
    Json accounts = Json::array();
    for (const auto& account : store.accounts) {
        accounts.push_back(Json(account));
    }
    out["accounts"] = std::move(accounts);
}

// Shared by both legacy stores: repeated names are refused, version is 1 when absent, accounts is
// required, and out is replaced only on success.
template <class Store>
json_text::Status read_legacy_store(const Json& v, Store& out, std::string_view name)
{
    if (auto ok = refuse_repeated_fields(v, {"version", "accounts"}); !ok) {
        return ok;
    }
    Store store;
    store.version = 1;
    json_text::RecordReader r(v, name, 2);
    r.defaulted("version", store.version).required("accounts", store.accounts);
    if (auto ok = r.finish(); !ok) {
        return ok;
    }
    out = std::move(store);
    return {};
}

}  // namespace

void to_json(Json& out, const DavStore& record) { legacy_store_to_json(out, record); }
void to_json(Json& out, const NextcloudStore& record) { legacy_store_to_json(out, record); }

// The vault ciphertext is written as one integer per byte, so bytes 0x01 0xFF become [1,255]; when
// no vault was recorded it is written as null.
void to_json(Json& out, const AccountMutationJournal& record)
{
    out = Json::object();
    out["previous_store"] = Json(record.previous_store);
    out["previous_statuses"] = Json(record.previous_statuses);
    if (record.previous_vault_ciphertext) {
        Json bytes = Json::array();
        // Reserved up front because the array gets one element for each byte of the vault file.
        bytes.get_ref<Json::array_t&>().reserve(record.previous_vault_ciphertext->size());
        for (const std::uint8_t byte : *record.previous_vault_ciphertext) {
            bytes.push_back(byte);
        }
        out["previous_vault_ciphertext"] = std::move(bytes);
    } else {
        out["previous_vault_ciphertext"] = nullptr;
    }
}

json_text::Status read_value(const Json& v, AccountConfig& out) { return read_account_record(v, out, "AccountConfig"); }

json_text::Status read_value(const Json& v, DavAccount& out) { return read_account_record(v, out, "DavAccount"); }

json_text::Status read_value(const Json& v, NextcloudAccount& out)
{
    return read_account_record(v, out, "NextcloudAccount");
}

json_text::Status read_value(const Json& v, DavStore& out) { return read_legacy_store(v, out, "DavStore"); }

json_text::Status read_value(const Json& v, NextcloudStore& out) { return read_legacy_store(v, out, "NextcloudStore"); }

// previous_vault_ciphertext is defaulted, so a journal that omits it reads back with no
// ciphertext, while both snapshots are required.
json_text::Status read_value(const Json& v, AccountMutationJournal& out)
{
    if (auto ok = refuse_repeated_fields(v, {"previous_store", "previous_statuses", "previous_vault_ciphertext"});
        !ok) {
        return ok;
    }
    AccountMutationJournal record;
    VaultBytes vault;
    json_text::RecordReader r(v, "AccountMutationJournal", 3);
    r.required("previous_store", record.previous_store)
        .required("previous_statuses", record.previous_statuses)
        .defaulted("previous_vault_ciphertext", vault);
    if (auto ok = r.finish(); !ok) {
        return ok;
    }
    // Moved in only after finish() succeeded, so a partly read journal never replaces out.
    record.previous_vault_ciphertext = std::move(vault.bytes);
    out = std::move(record);
    return {};
}

// Thin wrapper over account_registry::decode_strict; the template body is here, and the
// instantiations below make it callable from other files for these ten types.
template <class R>
std::expected<R, std::string> decode_record(std::string_view text)
{
    return account_registry::decode_strict<R>(text);
}

template std::expected<AccountConfig, std::string> decode_record(std::string_view);
template std::expected<DavAccount, std::string> decode_record(std::string_view);
template std::expected<NextcloudAccount, std::string> decode_record(std::string_view);
template std::expected<DavStore, std::string> decode_record(std::string_view);
template std::expected<NextcloudStore, std::string> decode_record(std::string_view);
template std::expected<AccountMutationJournal, std::string> decode_record(std::string_view);
template std::expected<Account, std::string> decode_record(std::string_view);
template std::expected<AccountStore, std::string> decode_record(std::string_view);
template std::expected<AccountSyncStatus, std::string> decode_record(std::string_view);
template std::expected<AccountSyncStatusStore, std::string> decode_record(std::string_view);

std::string strip_url_scheme(std::string_view address)
{
    while (address.starts_with("https://")) {
        address.remove_prefix(8);
    }
    while (address.starts_with("http://")) {
        address.remove_prefix(7);
    }
    return std::string(address.substr(0, address.find('/')));
}

}  // namespace settings::accounts
