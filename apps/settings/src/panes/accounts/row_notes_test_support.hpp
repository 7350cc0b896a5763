#pragma once
// For the External Accounts tests: what the page says of an account, read from the accessibility tree as a user of a
// screen reader meets it: the text in the account's row below its buttons.

#include "panes/accounts/accounts_texts.hpp"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace settings::panes::accounts::testing {

namespace detail {

inline bool holds_id(const nlohmann::ordered_json& node, std::string_view id)
{
    if (node.value("id", std::string()) == id) {
        return true;
    }
    if (node.contains("children")) {
        for (const auto& child : node["children"]) {
            if (holds_id(child, id)) {
                return true;
            }
        }
    }
    return false;
}

inline const nlohmann::ordered_json* with_id(const nlohmann::ordered_json& node, std::string_view id)
{
    if (node.value("id", std::string()) == id) {
        return &node;
    }
    if (node.contains("children")) {
        for (const auto& child : node["children"]) {
            if (const auto* found = with_id(child, id)) {
                return found;
            }
        }
    }
    return nullptr;
}

// The list item of the account's row: the one that holds its "Remove" button.
inline const nlohmann::ordered_json* row_of(const nlohmann::ordered_json& node, std::string_view remove)
{
    if (node.value("role", std::string()) == "list_item" && holds_id(node, remove)) {
        return &node;
    }
    if (node.contains("children")) {
        for (const auto& child : node["children"]) {
            if (const auto* found = row_of(child, remove)) {
                return found;
            }
        }
    }
    return nullptr;
}

inline std::optional<std::string> label_below(const nlohmann::ordered_json& node, double y)
{
    if (node.value("role", std::string()) == "label" && node.contains("bounds") &&
        node["bounds"]["y"].get<double>() > y) {
        return node.value("label", std::string());
    }
    if (node.contains("children")) {
        for (const auto& child : node["children"]) {
            if (auto found = label_below(child, y)) {
                return found;
            }
        }
    }
    return std::nullopt;
}

}  // namespace detail

// The text below the buttons of the account's row (none when the row says nothing, or is not shown).
inline std::optional<std::string> row_note(const nlohmann::ordered_json& tree, std::string_view account)
{
    const std::string remove = controls::remove(account);
    const nlohmann::ordered_json* row = detail::row_of(tree, remove);
    if (row == nullptr) {
        return std::nullopt;
    }
    const nlohmann::ordered_json* button = detail::with_id(*row, remove);
    return detail::label_below(*row, (*button)["bounds"]["y"].get<double>() + 1.0);
}

}  // namespace settings::panes::accounts::testing
