/*
 * Converts notification policy records to and from the settings JSON and keeps the per-application
 * rule table. The record readers read each member with `defaulted` over a default-built value and
 * assign it to `out` only when the reader finishes without error. AppRules holds one vector sorted
 * by id, shared through a shared_ptr together with the blocks holding the ids' characters. Reads
 * use whichever table is held, while operator[] goes through own() to get an unshared table before
 * it changes or inserts a rule.
 */
#include "config_sections/notification_policy.hpp"

#include "json_text/record.hpp"

#include <algorithm>
#include <atomic>
#include <ranges>
#include <stdexcept>

namespace config_sections::notification_policy {

void to_json(Json& j, const FocusSchedule& value)
{
    j = Json::object();
    j["enabled"] = value.enabled;
    j["start_minute"] = value.start_minute;
    j["end_minute"] = value.end_minute;
    j["weekdays"] = value.weekdays;
    j["allow_priority"] = value.allow_priority;
}

json_text::Status read_value(const Json& v, FocusSchedule& out)
{
    FocusSchedule value;
    json_text::RecordReader r(v, "FocusSchedule", 5);
    r.defaulted("enabled", value.enabled)
        .defaulted("start_minute", value.start_minute)
        .defaulted("end_minute", value.end_minute)
        .defaulted("weekdays", value.weekdays)
        .defaulted("allow_priority", value.allow_priority);
    if (auto ok = r.finish(); !ok) {
        return ok;
    }
    out = value;
    return {};
}

void to_json(Json& j, const AppNotificationRule& value)
{
    using json_text::value_or_null;
    j = Json::object();
    j["banners"] = value_or_null(value.banners);
    j["sounds"] = value_or_null(value.sounds);
    j["badges"] = value_or_null(value.badges);
    j["previews"] = value_or_null(value.previews);
    j["lock_screen"] = value_or_null(value.lock_screen);
    j["cross_device"] = value_or_null(value.cross_device);
    j["priority"] = value.priority;
    j["priority_contacts"] = value.priority_contacts;
    j["muted_until"] = value_or_null(value.muted_until);
}

json_text::Status read_value(const Json& v, AppNotificationRule& out)
{
    AppNotificationRule value;
    json_text::RecordReader r(v, "AppNotificationRule", 9);
    r.defaulted("banners", value.banners)
        .defaulted("sounds", value.sounds)
        .defaulted("badges", value.badges)
        .defaulted("previews", value.previews)
        .defaulted("lock_screen", value.lock_screen)
        .defaulted("cross_device", value.cross_device)
        .defaulted("priority", value.priority)
        .defaulted("priority_contacts", value.priority_contacts)
        .defaulted("muted_until", value.muted_until);
    if (auto ok = r.finish(); !ok) {
        return ok;
    }
    out = value;
    return {};
}

namespace {

const std::vector<AppRules::value_type>& no_rules()
{
    static const std::vector<AppRules::value_type> none;
    return none;
}

}  // namespace

AppRules::Table::Table(std::vector<value_type> sorted) : rules(std::move(sorted))
{
    std::size_t length = 0;
    for (const auto& rule : rules) {
        length += rule.first.size();
    }
    // All ids go into one block, each view rebound to its copy; new_block allocates at least one
    // character, so a table whose ids are all empty still gets a block.
    char* next = new_block(length);
    for (auto& rule : rules) {
        const std::size_t size = rule.first.size();
        std::ranges::copy(rule.first, next);
        rule.first = std::string_view(next, size);
        next += size;
    }
}

char* AppRules::Table::new_block(std::size_t size)
{
    ids.push_back(std::make_unique_for_overwrite<char[]>(std::max<std::size_t>(size, 1)));
    return ids.back().get();
}

AppRules::AppRules(std::initializer_list<value_type> rules) : AppRules(std::vector<value_type>(rules)) {}

AppRules::AppRules(std::vector<value_type> rules)
{
    // Sorted by id, the last of repeated ids first among its equals, so that unique() keeps it.
    std::ranges::reverse(rules);
    // For input a, b, a' (a repeated), reversing gives a', b, a, the stable sort a', a, b, and
    // unique leaves a', b.
    std::ranges::stable_sort(rules, {}, &value_type::first);
    const auto repeated = std::ranges::unique(rules, {}, &value_type::first);
    rules.erase(repeated.begin(), repeated.end());
    // No rules leaves table_ null; begin and end then use the shared empty vector, so iterators of
    // an empty object still compare alike.
    if (!rules.empty()) {
        table_ = std::make_shared<Table>(std::move(rules));
    }
}

AppRules::const_iterator AppRules::begin() const { return table_ ? table_->rules.cbegin() : no_rules().cbegin(); }

AppRules::const_iterator AppRules::end() const { return table_ ? table_->rules.cend() : no_rules().cend(); }

AppRules::const_iterator AppRules::find(std::string_view id) const
{
    // Binary search, valid because the table stays sorted by id in byte order with no repeats.
    const auto found = std::ranges::lower_bound(begin(), end(), id, {}, &value_type::first);
    return found != end() && found->first == id ? found : end();
}

const AppNotificationRule& AppRules::at(std::string_view id) const
{
    const auto found = find(id);
    if (found == end()) {
        throw std::out_of_range("no notification rule for " + std::string(id));
    }
    return found->second;
}

AppNotificationRule& AppRules::operator[](std::string_view id)
{
    // `id` may view this object's own characters: a table shared with another object stays alive while it is copied,
    // and one this object alone holds keeps every block it has.
    Table& table = own();
    const auto found = std::ranges::lower_bound(table.rules, id, {}, &value_type::first);
    if (found != table.rules.end() && found->first == id) {
        return found->second;
    }
    // A new id gets its own block, since the table's first block is sized exactly for the ids it
    // was built with; inserting into the vector may invalidate earlier references and iterators
    // into the rules.
    char* kept = table.new_block(id.size());
    std::ranges::copy(id, kept);
    return table.rules.insert(found, value_type(std::string_view(kept, id.size()), AppNotificationRule{}))->second;
}

AppRules::Table& AppRules::own()
{
    if (!table_) {
        table_ = std::make_shared<Table>(std::vector<value_type>{});
    } else if (table_.use_count() > 1) {
        // Copying the rules builds a new table whose single block holds fresh copies of the ids,
        // so other holders keep the old table untouched.
        table_ = std::make_shared<Table>(table_->rules);
    } else {
        // The last other holder may have let go on another thread: its reads come before our writes.
        std::atomic_thread_fence(std::memory_order_acquire);
    }
    return *table_;
}

// Sharing one table means equal without comparing; otherwise the pairs are compared in order, ids
// by content.
bool operator==(const AppRules& a, const AppRules& b) { return a.table_ == b.table_ || std::ranges::equal(a, b); }

void to_json(Json& j, const AppRules& value)
{
    j = Json::object();
    // The ids are distinct and sorted already: appended as they are (a lookup per member would cost the square).
    auto& members = static_cast<Json::object_t::Container&>(j.get_ref<Json::object_t&>());
    members.reserve(value.size());
    for (const auto& [id, rule] : value) {
        members.emplace_back(id, Json(rule));
    }
}

json_text::Status read_value(const Json& v, AppRules& out)
{
    if (!v.is_object()) {
        return std::unexpected(json_text::invalid_type(v, "a map"));
    }
    // The pairs view the keys of `v`; the constructor copies them into its table, so they need to
    // hold only until it returns. Any rule that fails returns at once and leaves `out` unchanged.
    std::vector<AppRules::value_type> rules;
    rules.reserve(v.size());
    for (const auto& [id, member] : v.items()) {
        AppNotificationRule rule;
        if (auto ok = read_value(member, rule); !ok) {
            return ok;
        }
        rules.emplace_back(id, rule);
    }
    out = AppRules(std::move(rules));
    return {};
}

}  // namespace config_sections::notification_policy
