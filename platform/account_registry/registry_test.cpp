// The registry's stored records (golden texts and strict reading) and its store files.

#include "account_registry/records.hpp"
#include "account_registry/registry.hpp"
#include "account_registry/strict_json.hpp"
#include "test_buses/temp_dir.hpp"
#include "test_buses/environment.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include <sys/stat.h>
#include <unistd.h>

namespace account_registry {
namespace {

// Makes a unique directory under the system temp directory and deletes the whole tree on
// destruction; copies are deleted so that two objects never remove the same tree.
class TempRoot {
public:
    TempRoot()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "vorn-registry-XXXXXX").string();
        // mkdtemp rewrites the XXXXXX in the buffer in place, which is why the pattern is a
        // writable std::string.
        dir_ = ::mkdtemp(pattern.data());
    }
    TempRoot(const TempRoot&) = delete;
    TempRoot& operator=(const TempRoot&) = delete;
    ~TempRoot() { std::filesystem::remove_all(dir_); }
    [[nodiscard]] const std::filesystem::path& path() const { return dir_; }

private:
    std::filesystem::path dir_;
};

using test_buses::read_file;
using test_buses::write_file;

// Keeps only the permission bits (07777) and drops the file-type bits, so a private regular file
// compares equal to 0600.
unsigned mode_of(const std::filesystem::path& path)
{
    struct stat st{};
    ::lstat(path.c_str(), &st);
    return st.st_mode & 07777;
}

// Covers what the golden texts check: config members out of key order with a float and a null, a
// nonzero tint, a disabled account with an owner, and active entries inserted out of key order.
AccountStore sample_store()
{
    AccountStore store;
    Account mail("acc-1", "email");
    mail.display_name = "Work";
    mail.config = Json::parse(R"({"email":"a@example.org","imap_port":993,"z":1,"a":[1.5,null]})");
    mail.tint = 3;
    Account dav("acc-2", "webdav");
    dav.enabled = false;
    dav.owner = "sam";
    store.accounts = {mail, dav};
    store.active = {{"webdav", "acc-2"}, {"email", "acc-1"}};
    return store;
}

// Pins the exact encoder output: config keeps its member order (z before a), while active is
// written in key order (email before webdav) although webdav was inserted first, and owner appears
// only on acc-2, which sets it.
TEST(RegistryRecords, GoldenTexts)
{
    EXPECT_EQ(encode_store(sample_store()),
              R"({"accounts":[{"id":"acc-1","type_id":"email","display_name":"Work",)"
              R"("config":{"email":"a@example.org","imap_port":993,"z":1,"a":[1.5,null]},"enabled":true,"tint":3},)"
              R"({"id":"acc-2","type_id":"webdav","display_name":"","config":null,"enabled":false,"tint":0,)"
              R"("owner":"sam"}],"active":{"email":"acc-1","webdav":"acc-2"}})");
    // An empty store still writes both members, each as an empty list or map.
    EXPECT_EQ(encode_store({}), R"({"accounts":[],"active":{}})");

    AccountSyncStatusStore statuses;
    // A negative timestamp is kept as is; acc-1 is inserted later but written first, and its
    // default status comes out as "never" with three nulls.
    statuses.statuses["acc-2"] = AccountSyncStatus{.health = AccountSyncHealth::NeedsAuthentication,
                                                   .last_attempt_unix = -5,
                                                   .last_success_unix = std::nullopt,
                                                   .message = "sign in again"};
    statuses.statuses["acc-1"] = AccountSyncStatus{};
    EXPECT_EQ(encode_statuses(statuses),
              R"({"statuses":{"acc-1":{"health":"never","last_attempt_unix":null,"last_success_unix":null,)"
              R"("message":null},"acc-2":{"health":"needs_authentication","last_attempt_unix":-5,)"
              R"("last_success_unix":null,"message":"sign in again"}}})");

    // What is written reads back as it was, config member order included.
    const auto again = decode_store(encode_store(sample_store()));
    // The round trip must give back an equal store and byte-identical text, so reading and then
    // saving leaves an unchanged file.
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(*again, sample_store());
    EXPECT_EQ(encode_store(*again), encode_store(sample_store()));
}

// Absent members take their defaults and are written out in full on re-encoding, so one
// load-and-save cycle fills them into the file.
TEST(RegistryRecords, DefaultsOfAbsentMembers)
{
    const auto store = decode_store(R"({"accounts":[{"id":"x","type_id":"caldav"}]})");
    ASSERT_TRUE(store) << store.error();
    ASSERT_EQ(store->accounts.size(), 1u);
    EXPECT_EQ(store->accounts[0], Account("x", "caldav"));
    EXPECT_TRUE(store->active.empty());
    EXPECT_EQ(encode_store(*store),
              R"({"accounts":[{"id":"x","type_id":"caldav","display_name":"","config":null,"enabled":true,)"
              R"("tint":0}],"active":{}})");

    const auto statuses = decode_statuses(R"({"statuses":{"x":{"health":"healthy"}}})");
    ASSERT_TRUE(statuses) << statuses.error();
    EXPECT_EQ(statuses->statuses.at("x"), AccountSyncStatus{.health = AccountSyncHealth::Healthy});
    EXPECT_EQ(encode_statuses(*statuses), R"({"statuses":{"x":{"health":"healthy","last_attempt_unix":null,)"
                                          R"("last_success_unix":null,"message":null}}})");

    // The positional form, and a health written as a one-member object.
    const auto positional = decode_store(R"([[["y","webdav","Files",{"k":true},false,7,"me"]],{"webdav":"y"}])");
    ASSERT_TRUE(positional) << positional.error();
    EXPECT_EQ(positional->accounts.at(0).owner, "me");
    EXPECT_EQ(positional->accounts.at(0).tint, 7);
    EXPECT_EQ(decode_statuses(R"({"statuses":{"x":{"health":{"offline":null}}}})")->statuses.at("x").health,
              AccountSyncHealth::Offline);
}

TEST(RegistryRecords, RefusedTexts)
{
    // Each case pairs a text with the decoder's exact message: 300 is outside u8's 0 to 255, 1.0
    // is refused as a float although integral, and ["a"] has one element where seven are needed.
    const struct {
        const char* text;
        const char* error;
    } store_cases[] = {
        {R"({"accounts":[{"type_id":"email"}]})", "missing field `id`"},
        {R"({"accounts":[{"id":"a","id":"b","type_id":"email"}]})", "duplicate field `id`"},
        // The same in an object that is followed by further members (and the list grows around it).
        {R"({"accounts":[{"id":"z","type_id":"email"},{"id":"a","type_id":"email","type_id":"x"}],"x":1,"y":2,)"
         R"("active":{}})",
         "duplicate field `type_id`"},
        {R"({"accounts":[{"id":"a","type_id":"email","tint":300}]})", "invalid value: integer `300`, expected u8"},
        {R"({"accounts":[{"id":"a","type_id":"email","tint":1.0}]})",
         "invalid type: floating point `1.0`, expected u8"},
        {R"({"accounts":[["a"]]})", "invalid length 1, expected struct Account with 7 elements"},
        {R"({"accounts":[{"id":"a","type_id":"email","enabled":"yes"}]})",
         "invalid type: string \"yes\", expected a boolean"},
    };
    for (const auto& c : store_cases) {
        const auto decoded = decode_store(c.text);
        ASSERT_FALSE(decoded) << c.text;
        EXPECT_EQ(decoded.error(), c.error) << c.text;
    }
    // An unknown health name is refused with the list of all six accepted names.
    const auto health = decode_statuses(R"({"statuses":{"x":{"health":"broken"}}})");
    ASSERT_FALSE(health);
    EXPECT_EQ(health.error(),
              "unknown variant `broken`, expected one of `never`, `syncing`, `healthy`, `offline`, "
              "`needs_authentication`, `error`");
    EXPECT_EQ(decode_statuses(R"({"statuses":{"x":{}}})").error(), "missing field `health`");
    // Text after the closing brace and an empty input are both refused.
    EXPECT_FALSE(decode_store(R"({"accounts":[]} x)"));  // trailing text
    EXPECT_FALSE(decode_store(""));

    // A repeated name outside the record's fields is no error; in a map the last value counts.
    const auto lenient = decode_store(R"({"accounts":[],"extra":1,"extra":2,"active":{"email":"a","email":"b"}})");
    ASSERT_TRUE(lenient) << lenient.error();
    EXPECT_EQ(lenient->active.at("email"), "b");
}

// upsert replaces an account with the same id in place and appends a new id at the end; remove
// reports whether the id was found and also drops active entries that name it.
TEST(RegistryRecords, StoreOperations)
{
    AccountStore store = sample_store();
    Account replaced("acc-1", "email");
    replaced.display_name = "Home";
    store.upsert(replaced);
    store.upsert(Account("acc-3", "email"));
    ASSERT_EQ(store.accounts.size(), 3u);
    EXPECT_EQ(store.accounts[0].display_name, "Home");  // replaced in place
    EXPECT_EQ(store.list("email").size(), 2u);
    // The replaced acc-1 keeps slot 0 and acc-3 is appended, so list("email") gives acc-1 then
    // acc-3.
    EXPECT_EQ(store.list("email")[1]->id, "acc-3");
    EXPECT_EQ(store.active_id("email"), "acc-1");

    EXPECT_TRUE(store.remove("acc-1"));
    // A second removal of the same id finds nothing.
    EXPECT_FALSE(store.remove("acc-1"));
    EXPECT_EQ(store.get("acc-1"), nullptr);
    EXPECT_EQ(store.active_id("email"), std::nullopt);  // no active entry names a removed account
    EXPECT_EQ(store.active_id("webdav"), "acc-2");
}

// A fresh root has no accounts directory, so both loads take the missing-file path; the saves then
// create the directory with 0700 and both files with 0600.
TEST(RegistryFiles, StoreAndStatusFiles)
{
    TempRoot root;
    EXPECT_EQ(load_store_in(root.path()), AccountStore{});  // no file yet
    EXPECT_EQ(load_statuses_in(root.path()), AccountSyncStatusStore{});

    ASSERT_TRUE(save_store_in(root.path(), sample_store()));
    AccountSyncStatusStore statuses;
    statuses.statuses["acc-1"].health = AccountSyncHealth::Syncing;
    ASSERT_TRUE(save_statuses_in(root.path(), statuses));

    EXPECT_EQ(store_file_in(root.path()), root.path() / "accounts" / "accounts.json");
    // The file holds exactly the compact encoding, with nothing added around it.
    EXPECT_EQ(read_file(store_file_in(root.path())), encode_store(sample_store()));
    EXPECT_EQ(load_store_in(root.path()), sample_store());
    EXPECT_EQ(load_statuses_in(root.path()), statuses);
    EXPECT_EQ(mode_of(store_file_in(root.path())), 0600u);
    EXPECT_EQ(mode_of(status_file_in(root.path())), 0600u);
    EXPECT_EQ(mode_of(accounts_dir_in(root.path())), 0700u);
}

// Valid JSON that lacks a required member must fail with the path and the decoder's reason, and
// must not load as an empty store.
TEST(RegistryFiles, DamagedStoreIsAnErrorNotAnEmptyStore)
{
    TempRoot root;
    write_file(store_file_in(root.path()), R"({"accounts":[{"id":"a"}]})");
    const auto store = load_store_in(root.path());
    ASSERT_FALSE(store);
    EXPECT_EQ(store.error(),
              "account store " + store_file_in(root.path()).string() + " is invalid: missing field `type_id`");

    std::filesystem::remove(store_file_in(root.path()));
    // A directory in the file's place makes files::read fail; the expected prefix holds only
    // because files::read strips safe_write's own "could not read ".
    std::filesystem::create_directories(store_file_in(root.path()));  // unreadable: a directory
    const auto unreadable = load_store_in(root.path());
    ASSERT_FALSE(unreadable);
    EXPECT_TRUE(unreadable.error().starts_with("could not read account store " + store_file_in(root.path()).string()))
        << unreadable.error();

    // Truncated JSON in the status file is an error too.
    write_file(status_file_in(root.path()), "{");
    EXPECT_FALSE(load_statuses_in(root.path()));
}

// An absolute XDG_CONFIG_HOME gives "<it>/vorn"; a relative one with HOME unset gives no root at
// all.
TEST(RegistryFiles, DefaultRootFollowsTheConfigurationDirectory)
{
    TempRoot home;
    test_buses::ScopedEnvironment env({{"XDG_CONFIG_HOME", home.path().string()}});
    EXPECT_EQ(config_root(), home.path() / "vorn");
    env.set("XDG_CONFIG_HOME", "relative");
    env.unset("HOME");
    EXPECT_EQ(config_root(), std::nullopt);
}

// The hook refuses only writes of accounts.json; the failed save must return the hook's text
// verbatim and leave the earlier store on disk.
TEST(RegistryFiles, HookFailsAWriteBeforeAnythingIsTouched)
{
    TempRoot root;
    ASSERT_TRUE(save_store_in(root.path(), sample_store()));
    files::set_hook_for_testing(
        [](std::string_view action, const std::filesystem::path& path) -> std::expected<void, std::string> {
            if (action == "write" && path.filename() == "accounts.json") {
                return std::unexpected(std::string("disk full"));
            }
            return {};
        });
    const auto saved = save_store_in(root.path(), AccountStore{});
    // The hook is removed before any ASSERT, because a failing ASSERT returns at once and would
    // leave the hook installed for later tests.
    files::set_hook_for_testing(nullptr);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), "disk full");
    EXPECT_EQ(load_store_in(root.path()), sample_store());
}

}  // namespace
}  // namespace account_registry
