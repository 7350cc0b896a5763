#pragma once
// Test helpers (header only): widgets of a tree by name, accessibility nodes by role, and the picture of a headless
// window kept for a person to look at (in VORN_PICTURE_DIR, when it is set).

#include "vorn_ui/headless.hpp"
#include "vorn_ui/widget.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace vorn_ui::testing {

inline void keep_picture(const HeadlessWindow& w, const std::string& name)
{
    if (const char* dir = std::getenv("VORN_PICTURE_DIR")) {
        ASSERT_TRUE(w.png(std::string(dir) + "/" + name + ".png"));
    }
}

// Every widget below `root` (itself included) whose widget name is `name`, depth first, as a W.
template <class W = Widget>
std::vector<W*> find_widgets(Widget& root, std::string_view name)
{
    std::vector<W*> found;
    const std::function<void(Widget&)> visit = [&](Widget& w) {
        if (w.widget_name() == name) {
            found.push_back(static_cast<W*>(&w));
        }
        for (Widget* child : w.children_mut()) {
            visit(*child);
        }
    };
    visit(root);
    return found;
}

// Every accessibility node below `node` (itself included) with this role, depth first.
inline std::vector<const nlohmann::ordered_json*> find_nodes(const nlohmann::ordered_json& node, std::string_view role)
{
    std::vector<const nlohmann::ordered_json*> found;
    const std::function<void(const nlohmann::ordered_json&)> visit = [&](const nlohmann::ordered_json& n) {
        if (n.value("role", "") == role) {
            found.push_back(&n);
        }
        if (n.contains("children")) {
            for (const auto& child : n["children"]) {
                visit(child);
            }
        }
    };
    visit(node);
    return found;
}

}  // namespace vorn_ui::testing
