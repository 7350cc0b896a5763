/*
 * Tests id and kind checks, names made from ids, manifest parsing and entry-point containment,
 * package listing across temporary roots, the merging and limiting of notification applications,
 * and AppList lookup, rule places and sharing. Folder gives each test its own temporary directory,
 * which is deleted when the Folder goes out of scope.
 */
#include "app_catalog/app_catalog.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace app_catalog {

// Lets gtest print a NamedApp as {id, name} in failure messages.
void PrintTo(const NamedApp& app, std::ostream* os) { *os << "{" << app.id << ", " << app.name << "}"; }

namespace {

namespace fs = std::filesystem;

class Folder {
public:
    Folder()
    {
        std::string pattern = (fs::temp_directory_path() / "app-catalog-XXXXXX").string();
        // mkdtemp replaces the XXXXXX in the buffer in place, so the returned path is the folder
        // it created.
        root_ = ::mkdtemp(pattern.data());
    }
    ~Folder()
    {
        std::error_code error;
        // The error_code overload keeps the destructor from throwing when removal fails.
        fs::remove_all(root_, error);
    }
    void write(const fs::path& relative, std::string_view text) const
    {
        // Parent folders are created first so nested files such as "kde/okular.desktop" can be
        // written.
        fs::create_directories((root_ / relative).parent_path());
        // The temporary stream is closed at the end of the statement, so the file is complete
        // before anything reads it.
        std::ofstream(root_ / relative, std::ios::binary) << text;
    }
    [[nodiscard]] const fs::path& root() const { return root_; }

private:
    fs::path root_;
};

TEST(AppCatalog, ValidAppIds)
{
    EXPECT_TRUE(is_valid_app_id("org.example.Chat_2-x"));
    EXPECT_TRUE(is_valid_app_id(std::string(160, 'a')));
    // Rejected: empty, 161 bytes, a space, a slash, a non-ASCII letter and a colon.
    for (const std::string& bad : {std::string(), std::string(161, 'a'), std::string("a b"), std::string("a/b"),
                                   std::string("caf\xc3\xa9"), std::string("a:b")}) {
        EXPECT_FALSE(is_valid_app_id(bad)) << bad;
    }
}

TEST(AppCatalog, DisplayNameForPackageId)
{
    EXPECT_EQ(registry::display_name_for_package_id("org.example.chat-client"), "Chat client");
    EXPECT_EQ(registry::display_name_for_package_id("mail_app"), "Mail app");
    // The trailing dot leaves an empty last part, so the id is kept whole.
    EXPECT_EQ(registry::display_name_for_package_id("org.example."), "org.example.");
}

TEST(AppCatalog, ManifestTable)
{
    const auto ok = manifest::parse_manifest(
        R"({"id":"so.vorn.chat","name":"Chat","kind":"service","entrypoint":{"gui":"bin/chat"}})");
    ASSERT_TRUE(ok.has_value());
    EXPECT_EQ(ok->app_id, "so.vorn.chat");
    EXPECT_EQ(ok->kind, "service");
    EXPECT_EQ(ok->entrypoint.gui_bin("/p"), fs::path("/p/bin/chat"));
    EXPECT_EQ(manifest::parse_manifest("{}")->kind, "app");
    for (const std::string_view bad :
         {"[]", "not json", R"({"id":3})", R"({"entrypoint":"bin/x"})", R"({"entrypoint":{"gui":false}})"}) {
        EXPECT_FALSE(manifest::parse_manifest(bad).has_value()) << bad;
    }
    // An entry point may not leave its package.
    for (const std::string_view gui : {"../../bin/sh", "/usr/bin/sh", "", "bin/../../x"}) {
        manifest::Entrypoint entry{.gui = std::string(gui)};
        EXPECT_FALSE(entry.gui_bin("/p").has_value()) << gui;
    }
}

// Installed packages (first root wins), desktop entries and rule ids merged: an id appears once with the first
// name it was given, invalid ids nowhere, sorted by name then id.
TEST(AppCatalog, NotificationAppsMergeAndOrder)
{
    Folder user;
    Folder system;
    // Both roots hold org.example.Mail; the user root is listed first, so its "Mail" wins.
    user.write("org.example.Mail/manifest.json", R"({"name":"Mail","entrypoint":{"gui":"bin/mail"}})");
    system.write("org.example.Mail/manifest.json", R"({"name":"System Mail","entrypoint":{"gui":"bin/mail"}})");
    system.write("chat-pkg/manifest.json", R"({"id":"so.vorn.chat","entrypoint":{"gui":"bin/chat"}})");
    // The daemon has only a command-line entry point, "broken" is not valid JSON, "no-manifest"
    // has no manifest and "bad.id" declares an invalid id.
    system.write("so.vorn.daemon/manifest.json", R"({"name":"Daemon","entrypoint":{"cli":"bin/d"}})");
    system.write("broken/manifest.json", "{");
    system.write("no-manifest/readme", "x");
    system.write("bad.id/manifest.json", R"({"id":"bad id","entrypoint":{"gui":"x"}})");

    // The missing middle root is skipped. The six ids are those of the system folders, since every
    // folder name there is a valid id and Mail is counted once.
    const auto packages = registry::list_installed({user.root(), system.root() / "missing", system.root()});
    ASSERT_TRUE(packages.has_value()) << packages.error();
    EXPECT_EQ(packages->size(), 6u);
    const auto installed = installed_apps(*packages);
    // Package order is by package id, so "chat-pkg" comes before "org.example.Mail".
    EXPECT_EQ(installed, (std::vector<NamedApp>{{"so.vorn.chat", "Chat pkg"}, {"org.example.Mail", "Mail"}}));

    Folder applications;
    applications.write("org.example.Mail.desktop", "[Desktop Entry]\nType=Application\nName=Desktop Mail\n");
    applications.write("firefox-esr.desktop", "[Desktop Entry]\nType=Application\nName=Firefox\n");
    applications.write("kde/okular.desktop",
                       "[Desktop Entry]\nType=Application\nName=Okular\nX-Flatpak=org.kde.okular\n");
    applications.write("bad.desktop", "[Desktop Entry]\nType=Application\nName=Bad\nX-Vorn-Id=bad id\n");
    applications.write("no display.desktop", "[Desktop Entry]\nType=Application\nName=Spaced\n");
    const auto desktop = desktop_files::scan({applications.root()}, {});
    // "so.vorn.chat" is already installed and keeps its name, "bad id" is invalid, and
    // "org.example.archived" gets the name "Archived" from its id.
    const std::vector<std::string_view> rules{"org.example.archived", "so.vorn.chat", "bad id"};

    // Sorted by name: Archived, Bad, Chat pkg, Firefox, Mail, Okular. "no display" is missing
    // because its file id has a space, and Mail keeps its installed name.
    EXPECT_EQ(notification_apps(installed, desktop, rules),
              (std::vector<NamedApp>{{"org.example.archived", "Archived"},
                                     {"bad", "Bad"},  // its own id is no rule key: the file id stands
                                     {"so.vorn.chat", "Chat pkg"},
                                     {"firefox-esr", "Firefox"},
                                     {"org.example.Mail", "Mail"},
                                     {"org.kde.okular", "Okular"}}));

    // Only the first ones in that order are made, whatever order their sources give them in.
    const std::vector<std::string_view> many_rules{"org.example.zeta", "org.example.beta", "org.example.Alpha"};
    const auto all = notification_apps(installed, desktop, many_rules);
    // Five come from the installed packages and desktop entries (chat, Mail, bad, firefox-esr,
    // okular) and three from the new rule ids.
    ASSERT_EQ(all.size(), 8u);  // the five apps and entries, and the three rules
    // Each limit must give exactly the first entries of the full result, with 0 giving none and 20
    // being capped at all 8.
    for (const std::size_t limit : {0u, 1u, 4u, 8u, 20u}) {
        EXPECT_EQ(notification_apps(installed, desktop, many_rules, limit),
                  std::vector<NamedApp>(all.begin(), all.begin() + static_cast<long>(std::min<std::size_t>(limit, 8))))
            << limit;
    }
}

// The places a notification rule can be kept under: a valid id at its first place, in list order, with what was left
// out counted; worked out once and shared by every holder of the list.
TEST(AppCatalog, AppListRulePlacesKeepValidIdsAtTheirFirstPlace)
{
    const std::string longest(max_app_id_bytes, 'a');
    struct Case {
        std::string name;
        std::vector<NamedApp> apps;
        std::vector<std::uint32_t> places;
        std::size_t invalid;
        std::size_t repeated;
    };
    // longest + "a" is 161 bytes and therefore invalid, while longest itself, at 160 bytes, is
    // valid.
    const Case cases[] = {
        {"none", {}, {}, 0, 0},
        {"all valid", {{"b.app", "B"}, {"a.app", "A"}}, {0, 1}, 0, 0},
        {"a repeated id keeps its first place",
         {{"org.example.Zoom", "Zoom"}, {"a.app", "A"}, {"org.example.Zoom", "Zoom again"}, {"b", "B"}},
         {0, 1, 3},
         0,
         1},
        {"ids no rule can be kept under",
         {{"", "Empty"}, {"has space", "S"}, {"ok-1_2.x", "Ok"}, {longest + "a", "Long"}, {longest, "Longest"}},
         {2, 4},
         3,
         0},
        {"an invalid id repeated", {{"bad id", "1"}, {"bad id", "2"}, {"c", "C"}}, {2}, 2, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const AppList list(c.apps);
        const AppList::RulePlaces& made = list.rule_places();
        EXPECT_EQ(made.places, c.places);
        EXPECT_EQ(made.invalid, c.invalid);
        EXPECT_EQ(made.repeated, c.repeated);
        // NOLINTNEXTLINE(performance-unnecessary-copy-initialization): a copy's sharing is what is checked
        const AppList copy = list;
        // The copy shares the Data, so it returns the very object the first call produced.
        EXPECT_EQ(&copy.rule_places(), &made) << "a copy shares the places worked out for the list";
    }
    // A default list returns the static empty result.
    EXPECT_TRUE(AppList().rule_places().places.empty());
}

// A shared list finds an application by id at its first place, tells the first of a repeated id from the later
// ones, and equals another list of the same applications.
TEST(AppCatalog, AppListFindsEachIdAtItsFirstPlace)
{
    const AppList list(std::vector<NamedApp>{
        {"org.example.Zoom", "Zoom"}, {"a.app", "A"}, {"org.example.Zoom", "Zoom again"}, {"b", "B"}});
    EXPECT_EQ(list.size(), 4u);
    struct Case {
        std::string_view id;
        std::optional<std::size_t> place;
    };
    // "org.example.Zoo" is a prefix of a listed id, so the search must not match it.
    for (const Case& c : {Case{"org.example.Zoom", 0}, Case{"a.app", 1}, Case{"b", 3}, Case{"a", std::nullopt},
                          Case{"org.example.Zoo", std::nullopt}, Case{"", std::nullopt}}) {
        EXPECT_EQ(list.index_of(c.id), c.place) << c.id;
    }
    // Place 2 repeats the id at place 0, and place 4 is past the end.
    EXPECT_EQ((std::vector<bool>{list.first_of_its_id(0), list.first_of_its_id(1), list.first_of_its_id(2),
                                 list.first_of_its_id(3), list.first_of_its_id(4)}),
              (std::vector<bool>{true, true, false, true, false}));

    // NOLINTNEXTLINE(performance-unnecessary-copy-initialization): a copy's sharing is what is checked
    const AppList copy = list;
    EXPECT_TRUE(copy.same_list(list));
    // Copied elements make a separate Data: not the same list, but equal in contents.
    const AppList other(std::vector<NamedApp>(list.begin(), list.end()));
    EXPECT_FALSE(other.same_list(list));
    EXPECT_EQ(other, list);
    EXPECT_NE(AppList(std::vector<NamedApp>{{"a.app", "A"}}), list);
    // A default list and a list made from an empty vector are equal.
    EXPECT_EQ(AppList(), AppList(std::vector<NamedApp>{}));
    EXPECT_EQ(AppList().index_of("a.app"), std::nullopt);
}

TEST(AppCatalog, EqualNamesOrderById)
{
    const std::vector<NamedApp> installed{{"b.app", "Same"}, {"a.app", "Same"}};
    // Equal names fall back to id order, whatever order the input gives.
    EXPECT_EQ(notification_apps(installed, {}, {}), (std::vector<NamedApp>{{"a.app", "Same"}, {"b.app", "Same"}}));
}

}  // namespace
}  // namespace app_catalog
