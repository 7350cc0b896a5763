// The portal calls against mocked portals on a private session bus.
#include "portal_client/portal_client.hpp"

#include "test_buses/patience.hpp"
#include "test_buses/test_buses.hpp"
#include "test_buses/environment.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <thread>

namespace portal_client {
namespace {

// The object path where the mocked portal registers, which is the same path the client calls.
constexpr const char* portal_path = "/org/freedesktop/portal/desktop";

// Percent escapes are decoded (%20 becomes a space); other schemes, a %00 in the path, and text
// that is not a URI all give no local path.
TEST(ChosenFile, OnlyFileAddressesHaveALocalPath)
{
    EXPECT_EQ(ChosenFile{"file:///home/alice/ca%20cert.pem"}.local_path(),
              std::filesystem::path("/home/alice/ca cert.pem"));
    EXPECT_EQ(ChosenFile{"https://example.org/ca.pem"}.local_path(), std::nullopt);
    EXPECT_EQ(ChosenFile{"file:///bad%00name"}.local_path(), std::nullopt);
    EXPECT_EQ(ChosenFile{"not a uri"}.local_path(), std::nullopt);
}

class Portals : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Each test gets its own private buses; where they cannot be started, the test is skipped
        // instead of failed.
        auto buses = test_buses::PrivateBuses::start();
        if (!buses) {
            GTEST_SKIP() << buses.error();
        }
        buses_ = std::move(*buses);
    }

    // A mocked portal object with one interface, `method` answering with `code`.
    std::unique_ptr<test_buses::DbusMock> portal(const std::string& interface, const std::string& method,
                                                 const std::string& code)
    {
        // The mock claims the portal's well-known name on the session bus, so the client's calls
        // reach it.
        auto mock = test_buses::DbusMock::start(*buses_, {.bus_name = "org.freedesktop.portal.Desktop",
                                                          .bus = test_buses::Bus::session,
                                                          .object_path = portal_path,
                                                          .interface = interface});
        if (!mock) {
            ADD_FAILURE() << mock.error();
            return nullptr;
        }
        // OpenURI and OpenFile both take (s, s, a{sv}) and return an object path; code is the
        // Python body the mock runs for each call.
        const auto added = (*mock)->call(portal_path, "org.freedesktop.DBus.Mock.AddMethod",
                                         {interface, method, "ssa{sv}", "o", code});
        EXPECT_TRUE(added) << added.error();
        // Returned even when AddMethod failed, since that failure is already recorded.
        return std::move(*mock);
    }

    std::unique_ptr<test_buses::PrivateBuses> buses_;
};

TEST_F(Portals, OpenUriGoesThroughThePortal)
{
    // The mock needs python3 at this fixed path; without it the test is skipped.
    if (!test_buses::have_program("/usr/bin/python3")) {
        GTEST_SKIP() << "python3-dbusmock is not installed";
    }
    // The mocked OpenURI answers at once with a fixed request path.
    auto mock = portal("org.freedesktop.portal.OpenURI", "OpenURI",
                       "ret = dbus.ObjectPath('/org/freedesktop/portal/desktop/request/1/t')");
    ASSERT_NE(mock, nullptr);
    const auto opened = OpenUri::open("http://check.example/check_network_status.txt");
    ASSERT_TRUE(opened) << opened.error().text();
    // The mock's log shows the call with an empty parent window and the address unchanged.
    EXPECT_NE(mock->log().find("OpenURI \"\" \"http://check.example/check_network_status.txt\""), std::string::npos)
        << mock->log();

    // Refused before any bus call, so the mock's log is not involved.
    EXPECT_EQ(OpenUri::open("file:///etc/shadow").error().text(), "\"file:///etc/shadow\" is not a web address");
    // A space inside the address makes it invalid.
    EXPECT_FALSE(OpenUri::open("http://a b/"));
}

TEST_F(Portals, WithoutAPortalTheAddressGoesToXdgOpen)
{
    // A fake xdg-open is put first on PATH; no portal is mocked in this test, so the portal call
    // fails and the fallback runs.
    const auto dir = buses_->dir() / "bin";
    std::filesystem::create_directories(dir);
    const auto marker = buses_->dir() / "opened";
    {
        std::ofstream script(dir / "xdg-open");
        // The script writes a temporary file and moves it into place, so once the marker exists it
        // is complete.
        script << "#!/bin/sh\nprintf '%s' \"$1\" > '" << marker.string() << ".tmp' && mv '" << marker.string()
               << ".tmp' '" << marker.string() << "'\n";
    }
    // owner_all makes the script executable for its owner.
    std::filesystem::permissions(dir / "xdg-open", std::filesystem::perms::owner_all);
    const std::string old_path = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
    const auto opened = [&] {
        // PATH is changed only for the open call and is restored when env goes out of scope.
        const test_buses::ScopedEnvironment env({{"PATH", dir.string() + ":" + old_path}});
        return OpenUri::open("https://portal.example/login");
    }();
    ASSERT_TRUE(opened) << opened.error().text();
    // launch_detached returns before the script has run, so the test polls for the marker.
    ASSERT_TRUE(test_buses::wait_until([&] { return std::filesystem::exists(marker); }));
    std::ifstream in(marker);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "https://portal.example/login");
}

TEST_F(Portals, FileChooserAnswersTheChosenFiles)
{
    if (!test_buses::have_program("/usr/bin/python3")) {
        GTEST_SKIP() << "python3-dbusmock is not installed";
    }
    // The mocked portal answers at once through a request object named after the caller's token.
    auto mock = portal("org.freedesktop.portal.FileChooser", "OpenFile",
                       "path = '/org/freedesktop/portal/desktop/request/mock/' + args[2]['handle_token']\n"
                       "self.AddObject(path, 'org.freedesktop.portal.Request', {}, [])\n"
                       "code = 1 if args[1] == 'Cancel me' else 0\n"
                       "objects[path].EmitSignal('org.freedesktop.portal.Request', 'Response', 'ua{sv}', "
                       "[dbus.UInt32(code), {'uris': dbus.Array(['file:///etc/ssl/ca%20one.pem'], signature='s')}])\n"
                       "ret = dbus.ObjectPath(path)");
    ASSERT_NE(mock, nullptr);
    const auto files = FileChooser::open("Choose organization CA certificate", {.limit = test_buses::patience});
    ASSERT_TRUE(files) << files.error().text();
    ASSERT_EQ(files->size(), 1U);
    // The URI from the mock comes back with %20 decoded into a space.
    EXPECT_EQ(files->front().local_path(), std::filesystem::path("/etc/ssl/ca one.pem"));
    EXPECT_NE(mock->log().find("Choose organization CA certificate"), std::string::npos);

    // Response code 1 must give an empty list, not an error.
    const auto cancelled = FileChooser::open("Cancel me", {.limit = test_buses::patience});
    ASSERT_TRUE(cancelled) << cancelled.error().text();
    EXPECT_TRUE(cancelled->empty());
}

// No mock is started, so OpenFile fails on the bus and the error maps to the fixed "not available"
// sentence before the limit matters.
TEST_F(Portals, FileChooserWithoutAPortalSaysSo)
{
    EXPECT_EQ(FileChooser::open("Choose", {.limit = std::chrono::seconds(5)}).error().text(),
              "the desktop portal is not available");
}

}  // namespace
}  // namespace portal_client
