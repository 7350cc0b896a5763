/*
 * Exercises the desktop-entry reader end to end: parse_entry on texts held in memory, languages on
 * locale strings, scan over temporary application folders, and application_dirs and the cached
 * scan under a swapped environment. Folder gives each test its own throwaway directory tree, which
 * is deleted when it goes out of scope, so fixture files never outlive a test. The cache test
 * clears the cache before and after it runs, because the cached scan is shared state that other
 * tests would otherwise see.
 */
#include "desktop_files/desktop_files.hpp"
#include "test_buses/environment.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

namespace desktop_files {
namespace {

namespace fs = std::filesystem;

class Folder {
public:
    Folder()
    {
        std::string pattern = (fs::temp_directory_path() / "desktop-files-XXXXXX").string();
        // mkdtemp replaces the trailing XXXXXX in place and creates the directory, which is why
        // the pattern lives in a mutable string whose buffer is passed.
        root_ = ::mkdtemp(pattern.data());
    }
    ~Folder()
    {
        std::error_code error;
        // The error_code overload keeps remove_all from throwing inside a destructor; a leftover
        // directory is simply ignored.
        fs::remove_all(root_, error);
    }
    void write(const fs::path& relative, std::string_view text) const
    {
        // Parent folders are created first, so a path such as "kde/okular.desktop" can be written
        // into a subfolder that does not exist yet.
        fs::create_directories((root_ / relative).parent_path());
        // Binary mode writes "\r\n" and NUL bytes unchanged, which the CRLF and binary cases rely
        // on.
        std::ofstream(root_ / relative, std::ios::binary) << text;
    }
    [[nodiscard]] const fs::path& root() const { return root_; }

private:
    fs::path root_;
};

// Supplies the group header and the Type=Application that every accepted entry needs, so each case
// states only the keys under test.
std::string app(std::string_view extra) { return "[Desktop Entry]\nType=Application\n" + std::string(extra); }

TEST(DesktopFiles, ParseTable)
{
    // For this locale the candidates are de_DE and then de, following the pattern in the Languages
    // test. The two localized cases pick the first of these that the entry has, and Name[fr] is
    // never considered.
    const std::vector<std::string> german = languages("de_DE.UTF-8");
    struct Case {
        std::string_view what;
        std::string text;
        Skip skip;
        std::string_view name;
    };
    const std::vector<Case> cases{
        {"plain", app("Name=Calculator\nExec=calc\n"), Skip::None, "Calculator"},
        {"localized country", app("Name=Calculator\nName[de]=Rechner\nName[de_DE]=Taschenrechner\n"), Skip::None,
         "Taschenrechner"},
        {"localized language", app("Name=Calculator\nName[de]=Rechner\nName[fr]=Calculatrice\n"), Skip::None,
         "Rechner"},
        {"escapes and spaces", app("Name =  Text\\sEditor\\\\x  \n"), Skip::None, "Text Editor\\x"},
        {"control characters cleaned", app("Name=Bad\x1b[31mName\n"), Skip::None, "BadName"},
        {"line separators a space", app("Name=A4 DelXY\u2028Z\u2029\n"), Skip::None, "A4 DelXY Z"},
        {"hidden", app("Name=Gone\nHidden=true\n"), Skip::Hidden, ""},
        {"no display", app("Name=Helper\nNoDisplay=true\n"), Skip::NoDisplay, ""},
        {"link", "[Desktop Entry]\nType=Link\nName=Site\nURL=https://example.org\n", Skip::NotApplication, ""},
        {"no type", "[Desktop Entry]\nName=Thing\n", Skip::NotApplication, ""},
        {"no name", app("Exec=x\n"), Skip::NoName, ""},
        {"key before group", "Name=X\n[Desktop Entry]\nType=Application\n", Skip::Unreadable, ""},
        {"line without =", app("Name=X\ngarbage\n"), Skip::Unreadable, ""},
        {"invalid UTF-8", app("Name=\xff\xfe\n"), Skip::Unreadable, ""},
        {"empty", "", Skip::Unreadable, ""},
        {"other groups ignored", app("Name=Main\n[Desktop Action new]\nName=New window\nNoDisplay=true\n"), Skip::None,
         "Main"},
        {"comment lines and CRLF", "# c\r\n[Desktop Entry]\r\nType=Application\r\nName=Dos\r\n", Skip::None, "Dos"},
    };
    for (const auto& c : cases) {
        const Parsed parsed = parse_entry(c.text, "org.example.App", german);
        EXPECT_EQ(parsed.skip, c.skip) << c.what;
        // For rejected entries only the skip reason is checked; name and file id are compared for
        // accepted ones.
        if (c.skip == Skip::None) {
            EXPECT_EQ(parsed.entry.name, c.name) << c.what;
            EXPECT_EQ(parsed.entry.file_id, "org.example.App") << c.what;
        }
    }
}

TEST(DesktopFiles, OwnIdWhenValid)
{
    // X-Vorn-Id wins over X-Flatpak when both are present. An X-Vorn-Id that is not a valid id is
    // passed over, and with no X-Flatpak present the file id "f" is used.
    EXPECT_EQ(parse_entry(app("Name=A\nX-Vorn-Id=so.vorn.chat\nX-Flatpak=org.x.Y\n"), "f", {}).entry.app_id(),
              "so.vorn.chat");
    EXPECT_EQ(parse_entry(app("Name=A\nX-Flatpak=org.x.Y\n"), "f", {}).entry.app_id(), "org.x.Y");
    EXPECT_EQ(parse_entry(app("Name=A\nX-Vorn-Id=bad id/..\n"), "f", {}).entry.app_id(), "f");
}

TEST(DesktopFiles, Languages)
{
    // The encoding after "." is dropped, and candidates run from most to least specific, with each
    // form carrying the modifier placed before the same form without it.
    EXPECT_EQ(languages("de_DE.UTF-8@euro"), (std::vector<std::string>{"de_DE@euro", "de_DE", "de@euro", "de"}));
    EXPECT_EQ(languages("sr@latin"), (std::vector<std::string>{"sr@latin", "sr"}));
    EXPECT_EQ(languages("pt_BR"), (std::vector<std::string>{"pt_BR", "pt"}));
    // The C and POSIX locales and an empty value yield no languages, so only unlocalized keys
    // apply.
    EXPECT_TRUE(languages("C.UTF-8").empty());
    EXPECT_TRUE(languages("POSIX").empty());
    EXPECT_TRUE(languages("").empty());
}

// Two application folders: the first decides for a file id it holds (also when it hides it), subfolders give
// dashed ids, and bad files cost only themselves.
TEST(DesktopFiles, ScanOfFixtureFolders)
{
    Folder user;
    Folder system;
    user.write("org.example.Mail.desktop", app("Name=My Mail\n"));
    // This hidden user copy shadows the visible system copy of org.example.Old, so Old appears
    // nowhere in the result.
    user.write("org.example.Old.desktop", app("Name=Old\nHidden=true\n"));
    system.write("org.example.Mail.desktop", app("Name=Mail\n"));
    system.write("org.example.Old.desktop", app("Name=Old\n"));
    system.write("kde/okular.desktop", app("Name=Okular\nName[fr]=Okular FR\n"));
    system.write("helper.desktop", app("Name=Helper\nNoDisplay=true\n"));
    // Neither this file nor the NUL-only file parses as an entry, and each is dropped alone
    // without stopping the scan.
    system.write("broken.desktop", "not a desktop entry");
    system.write("binary.desktop", std::string("\0\0\0", 3));
    system.write("notes.txt", app("Name=Not an entry\n"));
    // The entry is followed by max_entry_bytes more bytes, so it is over the limit and dropped
    // even though it parses.
    system.write("huge.desktop", app("Name=Huge\n") + std::string(max_entry_bytes, '#'));
    // A directory whose name ends in .desktop is not a file and must be passed over.
    fs::create_directories(system.root() / "folder.desktop");

    // The missing folder in the middle must not stop the scan of the folder after it. The French
    // list resolves Name[fr] for Okular.
    const auto entries = scan({user.root(), system.root() / "missing", system.root()}, languages("fr_FR.UTF-8"));
    std::vector<std::pair<std::string, std::string>> got;
    got.reserve(entries.size());
    for (const auto& e : entries) {
        got.emplace_back(e.file_id, e.name);
    }
    // Only Mail from the user folder and the okular entry survive: helper is NoDisplay, broken and
    // binary are unreadable, and notes.txt lacks the .desktop suffix.
    EXPECT_EQ(got, (std::vector<std::pair<std::string, std::string>>{{"org.example.Mail", "My Mail"},
                                                                     {"kde-okular", "Okular FR"}}));
    EXPECT_EQ(entries.at(0).path, user.root() / "org.example.Mail.desktop");
}

TEST(DesktopFiles, ApplicationDirsFollowTheEnvironment)
{
    // The empty element and "relative" are dropped from XDG_DATA_DIRS, and the second /opt/share
    // repeats the first, so three folders remain with the data home first.
    const test_buses::ScopedEnvironment env(
        {{"XDG_DATA_HOME", "/home/u/data"}, {"XDG_DATA_DIRS", "/opt/share::relative:/usr/share:/opt/share"}});
    EXPECT_EQ(application_dirs(), (std::vector<fs::path>{"/home/u/data/applications", "/opt/share/applications",
                                                         "/usr/share/applications"}));
}

// The kept scan is handed out while nothing changed and read again once a folder gains an entry.
TEST(DesktopFiles, CachedScanSeesANewEntry)
{
    Folder data;
    test_buses::ScopedEnvironment env(
        {{"XDG_DATA_HOME", (data.root() / "home").string()}, {"XDG_DATA_DIRS", (data.root() / "sys").string()}});
    // Clears any scan kept by an earlier test, so the first call reads the folders just
    // configured.
    cache::invalidate();

    // Neither folder exists yet, so the scan is empty, and the cache must still notice them once
    // they appear.
    EXPECT_TRUE(cache::cached_scan().empty());
    // The user folder appears only now: the cache notices a folder that was missing.
    data.write("home/applications/a.desktop", app("Name=Alpha\n"));
    auto first = cache::cached_scan();
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].name, "Alpha");

    data.write("sys/applications/sub/b.desktop", app("Name=Beta\n"));
    const auto second = cache::cached_scan();
    ASSERT_EQ(second.size(), 2u);
    // The new entry lies in sys/applications/sub, so its id joins the subfolder with a dash, and
    // it follows Alpha, which comes from the earlier user folder.
    EXPECT_EQ(second[1].file_id, "sub-b");

    // The environment is restored and the cache cleared again, so no later test receives entries
    // from this temporary folder.
    env.restore();
    cache::invalidate();
}

}  // namespace
}  // namespace desktop_files
