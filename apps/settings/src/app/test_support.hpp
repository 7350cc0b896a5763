#pragma once
// Helpers of the application tests: a private home (HOME and the XDG data, config, state and cache folders) for
// the test's life, finders over the widget tree, and frames of a headless window until something shows.

#include "page_workers/testing/environment.hpp"
#include "test_buses/patience.hpp"
#include "test_support/temp_home.hpp"
#include "vorn_ui/headless.hpp"
#include "vorn_ui/widget.hpp"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <thread>

#include <unistd.h>

namespace settings::app::testing {

// A private home for the test's life. The environment is changed only with every worker joined
// (page_workers/testing/environment.hpp): declare the home before the application, so that the application is gone
// when the home puts the environment back.
// `extra`: variables changed with the home's and put back with them.
class PrivateHome {
public:
    explicit PrivateHome(std::initializer_list<page_workers::testing::ScopedEnvironment::Change> extra = {})
        : env_(variables(dir_.path(), extra))
    {}
    [[nodiscard]] const std::filesystem::path& path() const { return dir_.path(); }

private:
    static page_workers::testing::ScopedEnvironment::Changes variables(
        const std::filesystem::path& dir, std::initializer_list<page_workers::testing::ScopedEnvironment::Change> extra)
    {
        page_workers::testing::ScopedEnvironment::Changes changes{{"HOME", dir.string()},
                                                                  {"XDG_CONFIG_HOME", (dir / "config").string()},
                                                                  {"XDG_STATE_HOME", (dir / "state").string()},
                                                                  {"XDG_DATA_HOME", (dir / "data").string()},
                                                                  {"XDG_CACHE_HOME", (dir / "cache").string()}};
        changes.insert(changes.end(), extra.begin(), extra.end());
        return changes;
    }

    // Removed after the environment is back (members go in reverse order), when no worker can still write into it.
    test_buses::TempDir dir_{"vorn-settings-app"};
    page_workers::testing::ScopedEnvironment env_;
};

// The first widget (depth first, the widget before its children) for which `match` holds.
inline const vorn_ui::Widget* find_widget(const vorn_ui::Widget& root,
                                          const std::function<bool(const vorn_ui::Widget&)>& match)
{
    if (match(root)) {
        return &root;
    }
    const vorn_ui::Widget* found = nullptr;
    root.for_each_child([&](const vorn_ui::Widget& child) {
        if (found == nullptr) {
            found = find_widget(child, match);
        }
    });
    return found;
}

// Frames until `done` holds (pages read the machine on workers), at most test_buses::patience; whether it came to
// hold.
template <class Done>
bool frames_until(vorn_ui::HeadlessWindow& window, Done done)
{
    const auto deadline = std::chrono::steady_clock::now() + test_buses::patience;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        window.frame();
    }
    return true;
}

}  // namespace settings::app::testing
