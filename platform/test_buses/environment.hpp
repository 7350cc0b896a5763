#pragma once
// Test helper (header only): environment variables changed for a scope. Every variable the object set or unset is
// put back as it was when the object goes, in the reverse order of the changes. Needs no linking.
//
// setenv() while another thread reads the environment is undefined behaviour: change it only when no thread of the
// test reads it (the application's tests use page_workers::testing::ScopedEnvironment, which waits for that first).
//
//   const test_buses::ScopedEnvironment env({{"HOME", dir}, {"DBUS_SESSION_BUS_ADDRESS", std::nullopt}});
//   env.set("LANG", "C");   // later in the same scope; put back with the rest

#include <algorithm>
#include <cstdlib>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace test_buses {

class ScopedEnvironment {
public:
    // A name with a value is set, one without a value unset.
    using Change = std::pair<std::string, std::optional<std::string>>;
    using Changes = std::vector<Change>;

    ScopedEnvironment() = default;
    // (A list rather than a vector: {{"LANG", "C"}} would also read as a vector of the two pointers' range.)
    ScopedEnvironment(std::initializer_list<Change> changes)
        : ScopedEnvironment(std::span<const Change>(changes.begin(), changes.size()))
    {}
    explicit ScopedEnvironment(std::span<const Change> changes)
    {
        for (const auto& [name, value] : changes) {
            set(name, value);
        }
    }
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;
    ~ScopedEnvironment() { restore(); }

    // Sets `name` (unsets it without a value) until the object goes.
    void set(const std::string& name, const std::optional<std::string>& value)
    {
        if (std::ranges::none_of(saved_, [&](const auto& saved) { return saved.first == name; })) {
            const char* before = std::getenv(name.c_str());
            saved_.emplace_back(name, before != nullptr ? std::optional<std::string>(before) : std::nullopt);
        }
        put(name, value);
    }
    void unset(const std::string& name) { set(name, std::nullopt); }

    // Puts every variable back now; the object changes nothing more when it goes.
    void restore()
    {
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
            put(it->first, it->second);
        }
        saved_.clear();
    }

private:
    static void put(const std::string& name, const std::optional<std::string>& value)
    {
        if (value) {
            ::setenv(name.c_str(), value->c_str(), 1);
        } else {
            ::unsetenv(name.c_str());
        }
    }

    Changes saved_;
};

}  // namespace test_buses
