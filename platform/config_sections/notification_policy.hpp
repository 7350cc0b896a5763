#pragma once
// Notification-policy records of the settings store, kept in the "notifications" section of the settings file.
// Written with every field in the order below (an absent optional value as null); read with every member optional.

#include "json_text/json_text.hpp"

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace config_sections::notification_policy {

using Json = nlohmann::ordered_json;

// Scheduled focus (quiet hours). Written as enabled, start_minute, end_minute, weekdays, allow_priority.
struct FocusSchedule {
    std::uint16_t start_minute = 1320;  // minutes after midnight (22:00)
    std::uint16_t end_minute = 420;     // 07:00
    std::uint8_t weekdays = 0;          // day mask: 0 every day, 31 weekdays, 96 weekends
    bool enabled = false;
    bool allow_priority = true;  // priority applications break through

    friend bool operator==(const FocusSchedule&, const FocusSchedule&) = default;
};

// One application's rules; none in an optional flag means the rule does not set that choice.
struct AppNotificationRule {
    std::optional<bool> banners;
    std::optional<bool> sounds;
    std::optional<bool> badges;
    std::optional<bool> previews;
    std::optional<bool> lock_screen;
    std::optional<bool> cross_device;
    bool priority = false;           // may pierce scheduled focus
    bool priority_contacts = false;  // favourite contacts may pierce focus
    std::optional<std::int64_t> muted_until;  // Unix seconds

    friend bool operator==(const AppNotificationRule&, const AppNotificationRule&) = default;
};

// The rules of many applications (a store may hold 100,000), by application id in byte order: one sorted array of
// compact entries rather than a tree of nodes, and the ids' characters in one block rather than a string each (a
// small allocation per id, made among a large parse's temporary ones, would keep the pages of the whole parse
// resident after it was freed). Copies share both until one of them changes a rule, so that a record copied from a
// shared reading costs nothing until a page changes a rule. Stored as an object, one member per application; reading
// takes the last of repeated ids, and one rule that does not read fails the whole object.
class AppRules {
public:
    // The id views the characters this object keeps: it holds while the object (or a copy sharing its rules) lives
    // and is not changed.
    using value_type = std::pair<std::string_view, AppNotificationRule>;
    using const_iterator = std::vector<value_type>::const_iterator;

    AppRules() = default;
    // Rules in any order; the last of repeated ids counts. The ids are copied: they need to hold only for the call.
    AppRules(std::initializer_list<value_type> rules);
    explicit AppRules(std::vector<value_type> rules);

    [[nodiscard]] const_iterator begin() const;
    [[nodiscard]] const_iterator end() const;
    [[nodiscard]] std::size_t size() const { return table_ ? table_->rules.size() : 0; }
    [[nodiscard]] bool empty() const { return size() == 0; }
    [[nodiscard]] const_iterator find(std::string_view id) const;
    [[nodiscard]] bool contains(std::string_view id) const { return find(id) != end(); }
    // Throws std::out_of_range when there is no rule for `id`.
    [[nodiscard]] const AppNotificationRule& at(std::string_view id) const;
    // The rule of `id`, added (with no choice set) when there is none. The reference holds until the next change.
    AppNotificationRule& operator[](std::string_view id);

    friend bool operator==(const AppRules& a, const AppRules& b);

private:
    struct Table {
        std::vector<value_type> rules;
        // The characters the ids view: one block for the rules read or copied together, one more per id added.
        std::vector<std::unique_ptr<char[]>> ids;

        // `rules` (sorted, distinct) with their ids copied into one block of this table.
        explicit Table(std::vector<value_type> rules);
        // A new block of `size` characters, kept with the table.
        char* new_block(std::size_t size);
    };

    // The table this object alone holds, copied first when another object shares it.
    Table& own();

    std::shared_ptr<Table> table_;
};

void to_json(Json& j, const FocusSchedule& value);
json_text::Status read_value(const Json& v, FocusSchedule& out);

void to_json(Json& j, const AppNotificationRule& value);
json_text::Status read_value(const Json& v, AppNotificationRule& out);

void to_json(Json& j, const AppRules& value);
json_text::Status read_value(const Json& v, AppRules& out);

}  // namespace config_sections::notification_policy
