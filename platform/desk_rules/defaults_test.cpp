// The default-application policy over fixture package folders: which packages are candidates, how a kind resolves,
// and the personal defaults kept in the settings file.
#include "desk_rules/defaults.hpp"

#include "config_sections/config_sections.hpp"
#include "test_buses/temp_dir.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>

namespace desk_rules::defaults {
namespace {

namespace fs = std::filesystem;

// Each fixture package is a folder named by its package id holding a manifest.json, all inside one
// temporary folder; apps() runs installed_apps over that single root, so a test sees only the
// packages it added itself.
class PackageRoot {
public:
    void add(const std::string& package_id, const std::string& manifest)
    {
        const fs::path dir = dir_.path() / package_id;
        fs::create_directories(dir);
        // The manifest is written as raw text, not built as JSON, so a test can also place a
        // manifest that does not parse.
        std::ofstream(dir / "manifest.json") << manifest;
    }
    [[nodiscard]] std::vector<AppCandidate> apps() const { return installed_apps(std::vector<fs::path>{dir_.path()}); }

private:
    test_buses::TempDir dir_{"vorn_default_apps"};
};

// Reduces candidates to their ids so that both order and membership compare in a single EXPECT_EQ.
std::vector<std::string> ids(const std::vector<AppCandidate>& apps)
{
    std::vector<std::string> out;
    out.reserve(apps.size());
    for (const auto& app : apps) {
        out.push_back(app.id);
    }
    return out;
}

TEST(DefaultApps, CandidatesFromManifests)
{
    PackageRoot root;
    // The kinds hold a duplicate, an upper-case prefix and a number; the check on apps[1] expects
    // only the two valid kinds, each once, in declared order.
    root.add("so.vorn.browser", R"({"name": "Browser", "entrypoint": {"gui": "bin/browser"},
                                    "kinds": ["mime:text/html", "scheme:https", "scheme:https", "MIME:Bad", 7]})");
    // Same name as the first package, so the tie falls to the id: "org.other.web" sorts before
    // "so.vorn.browser".
    root.add("org.other.web", R"({"name": "Browser", "entrypoint": {"gui": "bin/web"}, "kinds": ["mime:text/html"]})");
    // The manifest's id differs from the folder name and there is no name; the listed id is the
    // manifest's, and the check on apps[2] expects the name "Mail app".
    root.add("so.vorn.mail", R"({"id": "so.vorn.mail-app", "entrypoint": {"gui": "bin/mail"},
                                 "kinds": ["scheme:mailto"]})");
    // Only a command-line entry point, so the package is not graphical and is not offered.
    root.add("so.vorn.cli", R"({"name": "Tool", "entrypoint": {"cli": "bin/tool"}, "kinds": ["mime:text/plain"]})");
    // A graphical entry point that leads out of the package folder keeps the package out of the
    // list.
    root.add("so.vorn.escape", R"({"name": "Escape", "entrypoint": {"gui": "../x"}, "kinds": ["mime:text/plain"]})");
    // "kinds" is a string rather than an array, so this manifest does not read and the package is
    // skipped.
    root.add("so.vorn.broken", R"({"name": "Broken", "entrypoint": {"gui": "bin/b"}, "kinds": "mime:text/plain"})");
    root.add("so.vorn.garbled", "{not json");

    const auto apps = root.apps();
    // Sorted by name, then id; the command-line tool, the escaping entry point and the unreadable manifests are
    // not offered.
    EXPECT_EQ(ids(apps), (std::vector<std::string>{"org.other.web", "so.vorn.browser", "so.vorn.mail-app"}));
    EXPECT_EQ(apps[1].kinds, (std::vector<std::string>{"mime:text/html", "scheme:https"}));
    EXPECT_EQ(apps[2].name, "Mail app");
    // kinds() merges the declarations of all three offered packages, drops the repeated
    // "mime:text/html" and sorts.
    EXPECT_EQ(kinds(apps), (std::vector<std::string>{"mime:text/html", "scheme:https", "scheme:mailto"}));
    EXPECT_EQ(ids(candidates(apps, "mime:text/html")), (std::vector<std::string>{"org.other.web", "so.vorn.browser"}));
    // Only packages that were left out declared "mime:text/plain", so no candidate remains for it.
    EXPECT_TRUE(candidates(apps, "mime:text/plain").empty());
}

// Each case names the personal and workspace layers in force and the id the resolver must pick; a
// null workspace means no workspace choice applies.
TEST(DefaultApps, Resolve)
{
    const std::vector<AppCandidate> apps{
        {"a.browser", "A Browser", {"mime:text/html"}},
        {"b.browser", "B Browser", {"mime:text/html", "scheme:https"}},
        {"mail", "Mail", {"scheme:mailto"}},
    };
    const PersonalDefaults none;
    const PersonalDefaults personal({{"mime:text/html", "b.browser"}, {"scheme:mailto", "a.browser"}});
    // The workspace names "gone" for https, an id absent from `apps`, to show that such a choice
    // falls through to the next layer.
    const PersonalDefaults workspace({{"mime:text/html", "a.browser"}, {"scheme:https", "gone"}});
    struct Case {
        std::string kind;
        const PersonalDefaults* personal;
        const PersonalDefaults* workspace;
        std::optional<std::string> expected;
    };
    for (const auto& c : std::vector<Case>{
             {"mime:text/html", &none, nullptr, "a.browser"},          // no default: the first candidate
             {"mime:text/html", &personal, nullptr, "b.browser"},      // the personal default
             {"mime:text/html", &personal, &workspace, "a.browser"},   // the workspace wins
             {"scheme:https", &personal, &workspace, "b.browser"},  // a workspace app not installed is passed over
             {"scheme:mailto", &personal, nullptr, "mail"},  // a default that cannot open the kind
             {"mime:image/png", &personal, nullptr, std::nullopt},  // no candidate
         }) {
        const auto app = DefaultAppResolver::resolve(c.kind, apps, *c.personal, c.workspace);
        // Only the id is compared, so "nothing resolved" and "nothing expected" both read as
        // nullopt; the kind is streamed to tell failing cases apart.
        EXPECT_EQ(app ? std::optional(app->id) : std::nullopt, c.expected) << c.kind;
    }
}

// Known kinds have labels of their own; the expectations show others built from the type: the MIME
// subtype upper-cased with a leading "x-" dropped, or the scheme capitalised.
TEST(DefaultApps, DisplayLabels)
{
    for (const auto& [kind, label] : std::vector<std::pair<std::string, std::string>>{
             {"mime:text/html", "Web pages"},
             {"scheme:mailto", "Email links"},
             {"mime:image/x-portable-anymap", "PORTABLE-ANYMAP files"},
             {"mime:application/epub+zip", "EPUB+ZIP files"},
             {"scheme:gemini", "Gemini links"},
         }) {
        EXPECT_EQ(ResourceKind{kind}.display_label(), label);
    }
}

// set() refuses an application that does not declare the kind, an id not in `apps`, and a kind
// without its "mime:" or "scheme:" prefix; refused calls leave the earlier choice in place, as the
// final get shows.
TEST(PersonalDefaults, SetRefusesWhatCannotOpenTheKind)
{
    const std::vector<AppCandidate> apps{{"web", "Web", {"mime:text/html"}}, {"mail", "Mail", {"scheme:mailto"}}};
    PersonalDefaults defaults;
    EXPECT_TRUE(defaults.set("mime:text/html", "web", apps).has_value());
    EXPECT_FALSE(defaults.set("mime:text/html", "mail", apps).has_value());
    EXPECT_FALSE(defaults.set("mime:text/html", "gone", apps).has_value());
    // "text/html" lacks the "mime:" prefix, so it is not a valid kind even though "web" handles
    // "mime:text/html".
    EXPECT_FALSE(defaults.set("text/html", "web", apps).has_value());
    EXPECT_EQ(defaults.get("mime:text/html"), "web");
}

// Saving writes only the kinds this record changed, so a default another process saved meanwhile stays; members
// of the file it does not know stay as they are; invalid entries are not read.
TEST(PersonalDefaults, SaveKeepsWhatOthersWrote)
{
    test_buses::TempDir dir("vorn_default_apps");
    const fs::path file = dir.path() / "settings.json";
    // Besides two valid entries the file holds an unrelated member "theme" and two invalid
    // entries, a kind with a space and an id with "!", which load must leave out.
    std::ofstream(file) << R"({"theme": {"x": 1}, "default_apps": {"mime:text/html": "web", "scheme:mailto": "mail",
                              "bad kind": "web", "scheme:tel": "bad id!"}})";
    PersonalDefaults defaults = PersonalDefaults::load(file);
    EXPECT_EQ(defaults.by_kind(),
              (std::map<std::string, std::string>{{"mime:text/html", "web"}, {"scheme:mailto", "mail"}}));

    // Stands in for another process that changes the mailto default between this record's load and
    // its save.
    ASSERT_TRUE(config_sections::update_json_file(file, [](config_sections::Json& root) {
                    root["default_apps"]["scheme:mailto"] = "other-mail";
                }).has_value());
    const std::vector<AppCandidate> apps{{"web2", "Web 2", {"mime:text/html"}}};
    ASSERT_TRUE(defaults.set("mime:text/html", "web2", apps).has_value());
    // Only the html entry differs from what was loaded, so only it is written; the mailto entry
    // written meanwhile is not overwritten.
    ASSERT_TRUE(defaults.save(file).has_value());

    const auto root = config_sections::read_json_object(file);
    ASSERT_TRUE(root.has_value());
    EXPECT_EQ((*root)["default_apps"]["mime:text/html"], "web2");
    EXPECT_EQ((*root)["default_apps"]["scheme:mailto"], "other-mail");
    EXPECT_EQ((*root)["theme"]["x"], 1);
    // Reloading from the file shows the saved value, not just the in-memory record.
    EXPECT_EQ(PersonalDefaults::load(file).get("mime:text/html"), "web2");
}

TEST(PersonalDefaults, FailedSaveSaysWhy)
{
    test_buses::TempDir dir("vorn_default_apps");
    // A plain file takes the place of the parent folder, so the settings file below it cannot be
    // created and save must fail with a message.
    std::ofstream(dir.path() / "not-a-folder") << "x";
    PersonalDefaults defaults;
    ASSERT_TRUE(defaults.set("mime:text/html", "web", std::vector<AppCandidate>{{"web", "Web", {"mime:text/html"}}}));
    const auto saved = defaults.save(dir.path() / "not-a-folder" / "settings.json");
    ASSERT_FALSE(saved.has_value());
    EXPECT_FALSE(saved.error().empty());
}

}  // namespace
}  // namespace desk_rules::defaults
