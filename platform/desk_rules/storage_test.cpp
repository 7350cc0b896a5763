/*
 * Checks the storage policy against real folder trees built under a fresh temporary folder for
 * each test. TempTree creates files, folders and symbolic links there, and removes the whole tree
 * afterwards. Root tests pass hand-made UserFolders, or a changed environment, to StorageRoots and
 * compare the resulting roots with the canonical home. Scan tests compare scan_storage figures
 * with on_disk, an lstat-based sum that does not depend on the code under test. Cleanup tests take
 * a preview, change the tree, then call apply_cleanup and check what is left on both sides of the
 * cache root. Permission tests use run_as_plain_user so that a locked folder stays unreadable even
 * when the tests run as root.
 */
#include "desk_rules/storage.hpp"
#include "test_buses/environment.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <stop_token>
#include <string>
#include <thread>

#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace desk_rules::storage {
namespace {

namespace fs = std::filesystem;

// ---- Fixture helpers -------------------------------------------------------------------------------------------------

class TempTree : public ::testing::Test {
protected:
    // mkdtemp replaces the trailing XXXXXX in place, in the string's own buffer, and creates the
    // folder. If it fails, the ASSERT ends SetUp before dir_ is set.
    void SetUp() override
    {
        std::string pattern = (fs::temp_directory_path() / "vorn-storage-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    // Some tests lock folders with no permissions at all, and remove_all could neither list nor
    // delete their contents. The loop body adds owner permissions to each entry before the
    // iterator's next step descends into it, so a locked folder is opened only after it has been
    // unlocked. Errors are ignored so that a half-built tree is still removed as far as possible.
    void TearDown() override
    {
        std::error_code ignored;
        for (const auto& entry : fs::recursive_directory_iterator(dir_, ignored)) {
            fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add, ignored);
        }
        fs::remove_all(dir_, ignored);
    }

    // Each test's paths are relative to its own temporary folder, so no two tests share files.
    [[nodiscard]] fs::path at(const fs::path& relative) const { return dir_ / relative; }

    // A file of `bytes` written bytes (no holes), with its folders.
    fs::path file(const fs::path& relative, std::size_t bytes)
    {
        // The file is written with real data, so its blocks are allocated and its on-disk size
        // follows from its length. The stream is closed when the function returns, so the data is
        // on disk before any scan runs.
        const fs::path path = at(relative);
        fs::create_directories(path.parent_path());
        std::ofstream out(path, std::ios::binary);
        const std::string block(4096, 'x');
        // Writes in chunks of at most one block. For example, 8192 bytes is two writes of 4096,
        // and 5000 bytes is 4096 then 904. A size of 0 skips the loop and leaves an empty file.
        for (std::size_t left = bytes; left > 0;) {
            const std::size_t n = std::min(left, block.size());
            out.write(block.data(), static_cast<std::streamsize>(n));
            left -= n;
        }
        return path;
    }

    // create_directories does nothing for a folder that already exists, so tests can call this for
    // a folder that file() has already made.
    fs::path folder(const fs::path& relative)
    {
        fs::create_directories(at(relative));
        return at(relative);
    }

    // The target is stored exactly as given. A relative target such as ".." is resolved against
    // the folder that holds the link, not against the test folder.
    void link(const fs::path& target, const fs::path& relative)
    {
        fs::create_directories(at(relative).parent_path());
        fs::create_symlink(target, at(relative));
    }

    fs::path dir_;
};

// The space a tree takes, summed independently of the code under test: every file and folder below `path` and the
// path itself, by lstat, without following links.
std::uint64_t on_disk(const fs::path& path)
{
    // st_blocks counts 512-byte units. A path that lstat cannot read counts as 0 rather than
    // failing the sum. Each path is counted once per name, and no tree built here contains hard
    // links.
    const auto blocks = [](const fs::path& p) -> std::uint64_t {
        struct stat st{};
        return ::lstat(p.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_blocks) * 512U : 0;
    };
    std::uint64_t total = blocks(path);
    // symlink_status keeps a link to a folder from being entered. The recursive iterator also does
    // not follow folder links by default, so links below the path count only as themselves.
    if (fs::is_directory(fs::symlink_status(path))) {
        for (const auto& entry : fs::recursive_directory_iterator(path)) {
            total += blocks(entry.path());
        }
    }
    return total;
}

// Uses the XDG default layout below the given home. This places every root inside the temporary
// tree without touching the process environment.
UserFolders folders_in(const fs::path& home)
{
    return {.home = home,
            .data = home / ".local/share",
            .config = home / ".config",
            .state = home / ".local/state",
            .cache = home / ".cache"};
}

// Joins each name with its category label, so one expectation checks both the order and the
// category of every listed item.
std::vector<std::string> names(const std::vector<StorageEntry>& entries)
{
    std::vector<std::string> out;
    out.reserve(entries.size());
    for (const auto& entry : entries) {
        out.push_back(entry.name + " · " + std::string(label(entry.category)));
    }
    return out;
}

// Keeps only the file names, in the preview's own order.
std::vector<std::string> item_names(const CleanupPreview& preview)
{
    std::vector<std::string> out;
    out.reserve(preview.items.size());
    for (const auto& item : preview.items) {
        out.push_back(item.path.filename().string());
    }
    return out;
}

// Runs `work` on a thread that lacks the capabilities that let root read any folder, so that a folder without
// permissions is unreadable whoever runs the tests. False when the capabilities could not be dropped.
bool run_as_plain_user(const std::function<void()>& work)
{
    // Linux capabilities belong to a single thread, so clearing them on this worker thread leaves
    // the test's main thread as it was. The flag is written on the worker and read only after
    // join(), which orders the two accesses. When the capabilities cannot be dropped, work is
    // never run.
    bool dropped = true;
    std::thread thread([&] {
        if (::geteuid() == 0) {
            // Version 3 of the capability interface uses two 32-bit data words. Pid 0 means the
            // calling thread.
            __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
            __user_cap_data_struct data[2]{};
            if (::syscall(SYS_capget, &header, data) != 0) {
                dropped = false;
                return;
            }
            const auto bit = [](int cap) { return 1U << static_cast<unsigned>(cap); };
            // Both capabilities are numbered below 32, so they live in the first word. Only the
            // effective set is cleared, which is enough for permission checks on this thread, and
            // the thread ends right after the work.
            data[0].effective &= ~(bit(CAP_DAC_OVERRIDE) | bit(CAP_DAC_READ_SEARCH));
            if (::syscall(SYS_capset, &header, data) != 0) {
                dropped = false;
                return;
            }
        }
        work();
    });
    thread.join();
    return dropped;
}

// ---- Roots ---------------------------------------------------------------------------------------------------------

struct RootsCase {
    // Labels the generated test through the name generator at the end of the instantiation.
    std::string name;
    std::function<UserFolders(const fs::path& home)> folders;
    // The expected root strings are written as "<category label>:<path relative to the canonical
    // home>".
    std::optional<std::string> cache_root;  // relative to home, none: no cache root
    std::vector<std::string> roots;  // "category:relative path"
};

// Each parameter runs with a fresh TempTree, so every case gets its own home folder.
class RootsTable : public TempTree, public ::testing::WithParamInterface<RootsCase> {};

TEST_P(RootsTable, NamesTheFoldersOfEachCategoryAndAOnlySafeCacheRoot)
{
    const RootsCase& c = GetParam();
    const fs::path home = folder("home");
    const StorageRoots roots = StorageRoots::for_folders(c.folders(home));
    // Expected paths are relative to the canonical home, because for_folders yields resolved
    // paths. These differ from the temporary path whenever part of that path is a link. Only
    // "home" exists on disk, so roots are named whether or not their folders exist.
    const fs::path resolved_home = fs::canonical(home);
    std::vector<std::string> got;
    got.reserve(roots.roots.size());
    for (const auto& root : roots.roots) {
        got.push_back(std::string(label(root.category)) + ":" + root.path.lexically_relative(resolved_home).string());
    }
    EXPECT_EQ(got, c.roots);
    if (c.cache_root) {
        ASSERT_TRUE(roots.cache_root);
        EXPECT_EQ(*roots.cache_root, resolved_home / *c.cache_root);
    } else {
        // gtest evaluates the streamed message only when the check fails. The dereference
        // therefore runs only when a cache root is present.
        EXPECT_FALSE(roots.cache_root) << *roots.cache_root;
    }
}

// These cases cover the usual layout, a folder named twice, a cache root that is unsafe to empty,
// a cache inside a data root, and relative variables that are ignored.
INSTANTIATE_TEST_SUITE_P(Folders, RootsTable,
                         ::testing::Values(RootsCase{"usual",
                                                     folders_in,
                                                     ".cache",
                                                     {"Installed apps:.local/share/vorn/apps", "App data:.local/share",
                                                      "App data:.config", "App data:.local/state", "Cache:.cache"}},
                                           RootsCase{"config_same_as_data",
                                                     [](const fs::path& home) {
                                                         auto f = folders_in(home);
                                                         // The trailing slash still names the data folder.
                                                         // The folder is therefore kept once, under App data,
                                                         // and the configuration root disappears from the
                                                         // list.
                                                         f.config = home / ".local/share/";
                                                         return f;
                                                     },
                                                     ".cache",
                                                     {"Installed apps:.local/share/vorn/apps", "App data:.local/share",
                                                      "App data:.local/state", "Cache:.cache"}},
                                           RootsCase{"cache_is_home",
                                                     [](const fs::path& home) {
                                                         auto f = folders_in(home);
                                                         // Adding "." and an empty part still names the home
                                                         // folder itself. There is then no cache root, and no
                                                         // Cache root is measured.
                                                         f.cache = home / "." / "";
                                                         return f;
                                                     },
                                                     std::nullopt,
                                                     {"Installed apps:.local/share/vorn/apps", "App data:.local/share",
                                                      "App data:.config", "App data:.local/state"}},
                                           RootsCase{"cache_holds_data",
                                                     [](const fs::path& home) {
                                                         auto f = folders_in(home);
                                                         // The cache would hold the data and state folders,
                                                         // so emptying it is refused and Cache is not
                                                         // measured.
                                                         f.cache = home / ".local";
                                                         return f;
                                                     },
                                                     std::nullopt,
                                                     {"Installed apps:.local/share/vorn/apps", "App data:.local/share",
                                                      "App data:.config", "App data:.local/state"}},
                                           RootsCase{"cache_is_the_file_system_root",
                                                     [](const fs::path& home) {
                                                         auto f = folders_in(home);
                                                         // The file system root is never a cache root.
                                                         f.cache = "/";
                                                         return f;
                                                     },
                                                     std::nullopt,
                                                     {"Installed apps:.local/share/vorn/apps", "App data:.local/share",
                                                      "App data:.config", "App data:.local/state"}},
                                           RootsCase{"cache_inside_data_is_fine",
                                                     [](const fs::path& home) {
                                                         auto f = folders_in(home);
                                                         // A cache below the data folder is allowed and is
                                                         // listed as its own Cache root after the App data
                                                         // roots.
                                                         f.cache = home / ".local/share/cache";
                                                         return f;
                                                     },
                                                     ".local/share/cache",
                                                     {"Installed apps:.local/share/vorn/apps", "App data:.local/share",
                                                      "App data:.config", "App data:.local/state",
                                                      "Cache:.local/share/cache"}},
                                           RootsCase{"relative_folders_are_ignored",
                                                     [](const fs::path&) {
                                                         // Every path here is relative and no home is given,
                                                         // so no folder counts. Without a data folder there
                                                         // is no installed-apps root either, and the root
                                                         // list is empty.
                                                         return UserFolders{.home = std::nullopt,
                                                                            .data = fs::path("data"),
                                                                            .config = std::nullopt,
                                                                            .state = std::nullopt,
                                                                            .cache = fs::path("cache")};
                                                     },
                                                     std::nullopt,
                                                     {}}),
                         [](const auto& info) { return info.param.name; });

TEST_F(TempTree, RootsComeFromTheBaseDirectoryVariables)
{
    const UserFolders folders = [&] {
        // from_environment is called while the object that changed the variables is still in
        // scope. The lambda returns only the folders, so that object is gone before the checks
        // run.
        const test_buses::ScopedEnvironment env(
            {{"HOME", at("home").string()},
             {"XDG_DATA_HOME", at("data").string()},
             {"XDG_CONFIG_HOME", "relative/config"},  // not absolute: the home's default
             {"XDG_STATE_HOME", std::nullopt},
             {"XDG_CACHE_HOME", at("cache").string()}});
        return UserFolders::from_environment();
    }();
    EXPECT_EQ(folders.data, at("data"));
    // The relative configuration variable counts as unset, so the home default is used. The unset
    // state variable also falls back to the home default.
    EXPECT_EQ(folders.config, at("home") / ".config");
    EXPECT_EQ(folders.state, at("home") / ".local/state");
    EXPECT_EQ(folders.cache, at("cache"));
}

// ---- Scan ----------------------------------------------------------------------------------------------------------

TEST_F(TempTree, ScanSizesEachCategoryAndListsTheLargestItemsFirst)
{
    const fs::path home = folder("home");
    // The sizes are chosen so the largest items have a clear order: photos holds 6 blocks of 64
    // KiB, browser 4 + 1 = 5, and so.vorn.Notes 3, each plus its folders' own blocks.
    file("home/.local/share/vorn/apps/so.vorn.Notes/bin/notes", 3 * 65536);
    file("home/.local/share/vorn/apps/so.vorn.Mail/bin/mail", 65536);
    file("home/.local/share/vorn/settings.json", 4096);
    file("home/.local/share/photos/library.db", 6 * 65536);
    file("home/.config/editor/config.toml", 8192);
    file("home/.local/state/editor/history", 8192);
    file("home/.cache/browser/a", 4 * 65536);
    file("home/.cache/browser/b/c", 65536);
    file("home/.cache/thumbnails/x.png", 2 * 65536);
    folder("home/.cache/empty");

    const StorageRoots roots = StorageRoots::for_folders(folders_in(home));
    const StorageSnapshot snapshot = scan_storage(roots);

    const fs::path h = fs::canonical(home);
    // Sums each entry directly inside a root. The root folder's own blocks are left out, matching
    // how a category total is built from its items.
    const auto inside = [&](const fs::path& root) {
        std::uint64_t total = 0;
        for (const auto& entry : fs::directory_iterator(root)) {
            total += on_disk(entry.path());
        }
        return total;
    };
    EXPECT_EQ(snapshot.total(StorageCategory::InstalledApps), inside(h / ".local/share/vorn/apps"));
    // The installed apps are measured once, under their own category.
    EXPECT_EQ(snapshot.total(StorageCategory::AppData), inside(h / ".local/share") -
                                                            on_disk(h / ".local/share/vorn/apps") +
                                                            inside(h / ".config") + inside(h / ".local/state"));
    EXPECT_EQ(snapshot.total(StorageCategory::Cache), inside(h / ".cache"));
    // SyncedFiles never has a root here, so it is always the one unmeasured category.
    EXPECT_EQ(snapshot.unmeasured, std::vector{StorageCategory::SyncedFiles});
    EXPECT_TRUE(snapshot.complete);
    EXPECT_EQ(snapshot.unreadable_folders, 0U);

    // Only the first three places are pinned. The smaller items, such as thumbnails and
    // so.vorn.Mail, are checked only for falling order by the loop below.
    ASSERT_GE(snapshot.entries.size(), 4U);
    EXPECT_EQ(names(snapshot.entries)[0], "photos · App data");
    EXPECT_EQ(names(snapshot.entries)[1], "browser · Cache");
    EXPECT_EQ(names(snapshot.entries)[2], "so.vorn.Notes · Installed apps");
    EXPECT_EQ(snapshot.entries[0].path, h / ".local/share/photos");
    EXPECT_EQ(snapshot.entries[0].bytes, on_disk(h / ".local/share/photos"));
    for (std::size_t i = 1; i < snapshot.entries.size(); ++i) {
        EXPECT_GE(snapshot.entries[i - 1].bytes, snapshot.entries[i].bytes);
    }
}

TEST_F(TempTree, EqualSizesKeepCategoryOrderThenNameAndTheListIsBounded)
{
    const fs::path home = folder("home");
    // The files are created in the order b, a, c, so sorting by name cannot come from creation
    // order.
    for (const char* name : {"b", "a", "c"}) {
        file(fs::path("home/.cache") / name, 8192);
        file(fs::path("home/.config") / name, 8192);
    }
    const StorageSnapshot snapshot =
        scan_storage(StorageRoots::for_folders(folders_in(home)), {}, WalkLimits{.max_listed = 4});
    EXPECT_EQ(names(snapshot.entries),
              (std::vector<std::string>{"a · App data", "b · App data", "c · App data", "a · Cache"}));
}

TEST_F(TempTree, LinksAreNeverFollowedOutOfTheRoots)
{
    const fs::path home = folder("home");
    file("outside/huge/blob", 16 * 65536);
    file("outside/file", 16 * 65536);
    file("home/.cache/app/data", 65536);
    // The links cover a folder and a file outside the tree, an outside folder at the top of the
    // cache, a ".." loop, and a link to "/" in the configuration root.
    link(at("outside/huge"), "home/.cache/app/to-folder");
    link(at("outside/file"), "home/.cache/app/to-file");
    link(at("outside"), "home/.cache/outside");
    link("..", "home/.cache/app/loop");
    link("/", "home/.config/root");

    const StorageSnapshot snapshot = scan_storage(StorageRoots::for_folders(folders_in(home)));
    const fs::path h = fs::canonical(home);
    EXPECT_EQ(snapshot.total(StorageCategory::Cache), on_disk(h / ".cache/app") + on_disk(h / ".cache/outside"));
    // Each outside target holds 16 blocks of 64 KiB. A total below 4 blocks shows that no link
    // target was counted.
    EXPECT_LT(snapshot.total(StorageCategory::Cache), 4 * 65536U);
    EXPECT_LT(snapshot.total(StorageCategory::AppData), 65536U);
    EXPECT_TRUE(snapshot.complete);
}

TEST_F(TempTree, UnreadableFoldersAreCountedAndTheRestIsStillMeasured)
{
    const fs::path home = folder("home");
    file("home/.config/open/settings", 8192);
    file("home/.config/locked/secret", 10 * 65536);
    file("home/.cache/app/data", 8192);
    // Locks a folder inside an App data root and a whole root, the cache. TearDown restores both
    // folders' permissions.
    fs::permissions(at("home/.config/locked"), fs::perms::none);
    fs::permissions(at("home/.cache"), fs::perms::none);

    StorageSnapshot snapshot;
    const StorageRoots roots = StorageRoots::for_folders(folders_in(home));
    ASSERT_TRUE(run_as_plain_user([&] { snapshot = scan_storage(roots); }))
        << "root's capabilities could not be dropped on the test thread";

    const fs::path h = fs::canonical(home);
    // lstat on the locked folder needs only search permission on its parent, which stays open.
    struct stat locked{};
    ASSERT_EQ(::lstat(at("home/.config/locked").c_str(), &locked), 0);
    // The open folder and the locked folder's own entry count; what is inside the locked folder does not.
    EXPECT_EQ(snapshot.total(StorageCategory::AppData),
              on_disk(h / ".config/open") + static_cast<std::uint64_t>(locked.st_blocks) * 512U);
    // A root that cannot be read has no figure at all.
    EXPECT_FALSE(snapshot.measured(StorageCategory::Cache));
    // The unreadable Cache root appears in display order before SyncedFiles.
    EXPECT_EQ(snapshot.unmeasured, (std::vector{StorageCategory::Cache, StorageCategory::SyncedFiles}));
    // Two folders are unreadable: the locked configuration folder and the cache root.
    EXPECT_EQ(snapshot.unreadable_folders, 2U);
    // Missing roots are measured as empty.
    EXPECT_TRUE(snapshot.measured(StorageCategory::InstalledApps));
    EXPECT_EQ(snapshot.total(StorageCategory::InstalledApps), 0U);
}

TEST_F(TempTree, TheWalkKeepsToItsBoundsAndStopsWhenAsked)
{
    const fs::path home = folder("home");
    // The bottom file lies ten levels deep in "level" folders below the deep folder.
    fs::path deep = "home/.cache/deep";
    for (int level = 0; level < 10; ++level) {
        deep /= "level";
    }
    file(deep / "bottom", 10 * 65536);
    for (int i = 0; i < 600; ++i) {
        // The 600 empty files give the walk far more entries than the bound of 100 used below.
        file(fs::path("home/.config/many") / std::to_string(i), 0);
    }
    const StorageRoots roots = StorageRoots::for_folders(folders_in(home));

    // A depth bound skips folders on purpose, so the snapshot stays complete but cannot count the
    // 10-block file at the bottom.
    const StorageSnapshot shallow = scan_storage(roots, {}, WalkLimits{.max_depth = 3});
    EXPECT_GT(shallow.skipped_folders, 0U);
    EXPECT_LT(shallow.total(StorageCategory::Cache), 10 * 65536U);
    EXPECT_TRUE(shallow.complete);

    const StorageSnapshot bounded = scan_storage(roots, {}, WalkLimits{.max_entries = 100});
    EXPECT_FALSE(bounded.complete);
    EXPECT_FALSE(bounded.stopped);

    std::stop_source stop;
    // The stop is requested before the call, so the walk is stopped from its start.
    stop.request_stop();
    const StorageSnapshot stopped = scan_storage(roots, stop.get_token());
    EXPECT_TRUE(stopped.stopped);
    EXPECT_FALSE(stopped.complete);
}

// ---- Cleanup -------------------------------------------------------------------------------------------------------

class Cleanup : public TempTree {
protected:
    void SetUp() override
    {
        TempTree::SetUp();
        // The cache path is canonicalised so that it equals the root the preview reports, and the
        // paths of the items built from it.
        cache = fs::canonical(folder("home/.cache"));
    }

    CleanupPreview preview_now()
    {
        // EXPECT is used rather than ASSERT because an ASSERT cannot return a value. On failure,
        // the test goes on with an empty preview and fails at its own checks.
        auto preview = preview_cache_cleanup(cache);
        EXPECT_TRUE(preview.has_value()) << preview.error();
        return preview.value_or(CleanupPreview{});
    }

    fs::path cache;
};

TEST_F(Cleanup, PreviewListsWhatTakesSpaceLargestFirst)
{
    file("home/.cache/small", 4096);
    file("home/.cache/big/a/b", 3 * 65536);
    file("home/.cache/middle/x", 65536);
    file("home/.cache/zero", 0);
    folder("home/.cache/empty");
    file("outside/target", 65536);
    // The zero-length file, the empty folder and the link take no space of their own as cache
    // items, so the preview has only three items.
    link(at("outside/target"), "home/.cache/link");

    const CleanupPreview preview = preview_now();
    EXPECT_EQ(item_names(preview), (std::vector<std::string>{"big", "middle", "small"}));
    EXPECT_EQ(preview.items[0].bytes, on_disk(cache / "big"));
    // big is a folder with nested content, and small is a plain file.
    EXPECT_TRUE(preview.items[0].folder);
    EXPECT_FALSE(preview.items[2].folder);
    EXPECT_EQ(preview.total_bytes, on_disk(cache / "big") + on_disk(cache / "middle") + on_disk(cache / "small"));
    EXPECT_TRUE(preview.complete);
}

TEST_F(Cleanup, PreviewOfAMissingOrLinkedRoot)
{
    // A root that does not exist is not an error; it simply has nothing to clean.
    const auto missing = preview_cache_cleanup(at("nowhere"));
    ASSERT_TRUE(missing.has_value()) << missing.error();
    EXPECT_TRUE(missing->items.empty());

    link(cache, "linked-cache");
    const auto linked = preview_cache_cleanup(at("linked-cache"));
    ASSERT_FALSE(linked.has_value());
    // The root path itself is a link, which is refused rather than followed to the real cache.
    EXPECT_NE(linked.error().find("is a symbolic link"), std::string::npos) << linked.error();
}

TEST_F(Cleanup, RemovesEverythingItPreviewedAndNothingElse)
{
    for (int i = 0; i < 12; ++i) {
        // += appends to the last name without a separator, giving app0/blob through app11/blob,
        // with sizes from 4096 to 49152 bytes.
        file(fs::path("home/.cache/app") += std::to_string(i) + "/blob", (i + 1) * 4096);
    }
    file("home/.cache/loose-file", 8192);
    file("outside/keep/precious", 65536);
    file("outside/alone", 4096);
    // Links inside the cache: one at the top (not an item), one inside an item pointing out of the cache.
    link(at("outside"), "home/.cache/to-outside");
    // These links sit inside items. They are removed as links, and their targets outside the cache
    // stay.
    link(at("outside/keep"), "home/.cache/app3/to-keep");
    link(at("outside/alone"), "home/.cache/app4/to-file");
    file("home/.config/app/settings", 4096);

    const CleanupPreview preview = preview_now();
    // There are twelve app folders plus loose-file. The top-level link is not an item.
    ASSERT_EQ(preview.items.size(), 13U);
    // Something the user did not see, written after the preview.
    file("home/.cache/new-after-preview", 4096);

    const auto removed = apply_cleanup(preview, all_items(preview));
    ASSERT_TRUE(removed.has_value()) << removed.error().text();
    EXPECT_EQ(removed->removed_items, 13U);
    EXPECT_EQ(removed->removed_bytes, preview.total_bytes);

    for (const auto& item : preview.items) {
        EXPECT_FALSE(fs::exists(fs::symlink_status(item.path))) << item.path;
    }
    // A file written after the preview was never an item, so it survives the cleanup.
    EXPECT_TRUE(fs::exists(at("home/.cache/new-after-preview")));
    EXPECT_TRUE(fs::is_symlink(at("home/.cache/to-outside")));
    EXPECT_TRUE(fs::exists(at("outside/keep/precious")));
    EXPECT_TRUE(fs::exists(at("outside/alone")));
    EXPECT_TRUE(fs::exists(at("home/.config/app/settings")));
    EXPECT_TRUE(fs::is_directory(cache));
}

TEST_F(Cleanup, ALinkSwappedInAfterThePreviewIsLeftAndNothingOutsideIsTouched)
{
    file("home/.cache/victim/blob", 65536);
    file("home/.cache/other/blob", 65536);
    file("home/.cache/plain", 8192);
    file("outside/precious/file", 65536);
    file("outside/single", 8192);
    const CleanupPreview preview = preview_now();
    ASSERT_EQ(preview.items.size(), 3U);

    // Between the preview and the removal, the previewed folder and file become links out of the cache.
    fs::remove_all(at("home/.cache/victim"));
    // Same name, different file: the device and inode the preview recorded no longer match, so
    // both swapped names are left in place.
    link(at("outside/precious"), "home/.cache/victim");
    fs::remove(at("home/.cache/plain"));
    link(at("outside/single"), "home/.cache/plain");

    const auto removed = apply_cleanup(preview, all_items(preview));
    ASSERT_FALSE(removed.has_value());
    // Only "other" still matches its preview entry. The two mismatches give one reported problem
    // plus a count of the other.
    EXPECT_EQ(removed.error().removed_items, 1U);  // "other"
    EXPECT_NE(removed.error().text().find("changed since the preview and was left in place"), std::string::npos)
        << removed.error().text();
    EXPECT_NE(removed.error().text().find("(and 1 more problem)"), std::string::npos) << removed.error().text();
    EXPECT_TRUE(fs::exists(at("outside/precious/file")));
    EXPECT_TRUE(fs::exists(at("outside/single")));
    EXPECT_TRUE(fs::is_symlink(at("home/.cache/victim")));
    EXPECT_FALSE(fs::exists(at("home/.cache/other")));
}

TEST_F(Cleanup, ACacheRootSwappedForALinkRemovesNothing)
{
    file("home/.cache/app/blob", 65536);
    file("elsewhere/app/blob", 65536);
    const CleanupPreview preview = preview_now();
    // The cache folder is renamed and a link takes its path. Opening the root then fails the check
    // against the preview's device and inode, before any item is touched.
    fs::rename(cache, at("home/old-cache"));
    link(at("elsewhere"), "home/.cache");

    const auto removed = apply_cleanup(preview, all_items(preview));
    ASSERT_FALSE(removed.has_value());
    EXPECT_NE(removed.error().text().find("changed since the preview; nothing was removed"), std::string::npos)
        << removed.error().text();
    EXPECT_TRUE(fs::exists(at("elsewhere/app/blob")));
    EXPECT_TRUE(fs::exists(at("home/old-cache/app/blob")));
}

TEST_F(Cleanup, ItemsThatAreNotThePreviewsAreRefusedBeforeAnythingGoes)
{
    file("home/.cache/app/blob", 65536);
    file("outside/victim", 4096);
    const CleanupPreview preview = preview_now();

    // The preview holds one item, so index 5 is out of range. Index 0 is valid but is not removed
    // either, because every index is checked first.
    const std::size_t beyond[] = {0, 5};
    auto refused = apply_cleanup(preview, beyond);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().text(), "the preview has no cache item 5; nothing was removed");

    // The forged entries are an absolute path outside the tree, a path that starts at the cache
    // but climbs out through "..", and the cache's parent. Each is sent together with the valid
    // index 0, so the whole request must be refused.
    for (const fs::path& forged : {at("outside/victim"), cache / ".." / ".." / "outside" / "victim", cache / ".."}) {
        CleanupPreview tampered = preview;
        tampered.items.push_back({.path = forged, .bytes = 1});
        const std::size_t last[] = {0, tampered.items.size() - 1};
        refused = apply_cleanup(tampered, last);
        ASSERT_FALSE(refused.has_value()) << forged;
        EXPECT_NE(refused.error().text().find("is not an item of the cache folder"), std::string::npos);
    }
    EXPECT_TRUE(fs::exists(at("home/.cache/app/blob")));
    EXPECT_TRUE(fs::exists(at("outside/victim")));
}

TEST_F(Cleanup, AnItemAlreadyGoneCountsAsRemoved)
{
    file("home/.cache/a/blob", 65536);
    file("home/.cache/b", 8192);
    const CleanupPreview preview = preview_now();
    // The folder is removed before the cleanup runs. The cleanup still reports two items, and the
    // cache is left empty.
    fs::remove_all(at("home/.cache/a"));
    const auto removed = apply_cleanup(preview, all_items(preview));
    ASSERT_TRUE(removed.has_value()) << removed.error().text();
    EXPECT_EQ(removed->removed_items, 2U);
    EXPECT_TRUE(fs::is_empty(cache));
}

}  // namespace
}  // namespace desk_rules::storage
