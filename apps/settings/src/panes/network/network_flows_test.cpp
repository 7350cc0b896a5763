// The Network page's flows over the fake machine: joining with a password sealed on the user's other devices and
// sealing a typed one, the open row a join answer leaves alone, the secrets no network name can reach, the saved
// profiles (automatic connection, forget, sharing, the policy editor, IPv4), enterprise Wi-Fi with its CA
// certificate, the hotspot and its QR code, mobile profiles and SIM unlock, and the VPN tool.
#include "panes/network/network_model.hpp"
#include "panes/network/test_support.hpp"

#include "system_ops/testing/fake_network_backends.hpp"
#include "test_buses/temp_dir.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace settings::panes::network {
namespace {

namespace broker = vorn_ui::collaboration::broker;
namespace net = system_ops::network;
using system_ops::SecretText;
using system_ops::testing::FakeNetwork;
using ::testing::ElementsAre;
using testing::FakeMachine;
using testing::immediate_workers;
using ::testing::IsEmpty;
using testing::ManualWorkers;
using Answer = system_ops::testing::ScriptedWifiContinuity::Answer;

using testing::cafe_uuid;
using testing::desk_uuid;
using testing::home_uuid;
// A fourth saved-profile id beside the three shared ones, used for the "Lab wired" profile. Its
// chooser label later reads "Lab wired · b1b2c3d4", the name followed by the id's first eight
// characters.
constexpr const char* lab_uuid = "b1b2c3d4-0000-4000-8000-000000000004";

// A continuity request as the tests compare it.
std::string describe(const broker::WifiContinuityRequest& request)
{
    // Flattens one continuity request into a single line so that whole request histories can be
    // compared as vectors of strings. The kind prints as its number: in the tables below a WPA2
    // network gives "lookup Lab 0" and WPA3 gives "lookup Lab 1". A seal also prints the password
    // in the clear, so expectations can check exactly what was sent.
    return std::visit(
        [](const auto& r) -> std::string {
            using T = std::decay_t<decltype(r)>;
            // Any alternative that is neither a Lookup nor a Seal falls through to the final
            // branch and prints as a share of its uuid.
            if constexpr (std::is_same_v<T, broker::Lookup>) {
                return fmt::format("lookup {} {}", r.ssid, r.kind);
            } else if constexpr (std::is_same_v<T, broker::Seal>) {
                return fmt::format("seal {} {} {}", r.ssid, r.kind, r.password.view());
            } else {
                return fmt::format("share {}", r.uuid);
            }
        },
        request);
}

// Lists every request the fake continuity service received, oldest first. A test that expects no
// traffic compares it with an empty list.
std::vector<std::string> requests(const FakeMachine& machine)
{
    std::vector<std::string> out;
    for (const auto& request : machine.continuity->requests()) {
        out.push_back(describe(request));
    }
    return out;
}

// The buffer lends its text only inside the callback, so the text is copied into a std::string
// there and the copy is returned.
std::string text_of(const vorn_ui::SharedLockedText& buffer)
{
    std::string text;
    buffer->with_text([&](std::string_view held) { text = held; });
    return text;
}

// Each test starts from three visible Wi-Fi networks, one wired device, one VPN and four saved
// profiles. open() builds the model over that fake, press() sets a switch or button and syncs, and
// type() writes a text field without syncing. Typed text therefore reaches the model only at the
// next press or sync.
class NetworkFlowsTest : public ::testing::Test {
protected:
    NetworkFlowsTest()
    {
        // Order matters here: index 1 is "Lab", whose security the joining table overwrites case
        // by case. "Office" advertises two WPA versions, and "Home" is the network in use.
        machine.network->change([](FakeNetwork::State& s) {
            s.wifi_networks = {{.ssid = "Home", .security = "WPA2", .signal = 90, .in_use = true},
                               {.ssid = "Lab", .security = "WPA2", .signal = 60},
                               {.ssid = "Office", .security = "WPA1 WPA2", .signal = 20}};
            s.wired = WiredDevice{.interface = "enp3s0", .enabled = true};
            s.vpns = {{.name = "Work VPN", .uuid = "5f0c", .kind = "vpn"}};
        });
        machine.connections->change([](auto& s) {
            // Each entry is name, uuid, connection type and autoconnect. Café is index 1, which
            // the autoconnect test reads directly as profiles[1].
            s.profiles = {{"Home", home_uuid, "802-11-wireless", true},
                          {"Café", cafe_uuid, "802-11-wireless", false},
                          {"Desk", desk_uuid, "802-3-ethernet", true},
                          {"Lab wired", lab_uuid, "802-3-ethernet", false}};
            // Home's hardware-address policy is unknown, so the policy editor offers no "mac"
            // choice for it. Café has no settings entry at all, so applying a policy to Café
            // reports that the current values could not be read.
            s.settings[home_uuid] = {.ipv4 = net::Ipv4Settings{},
                                     .proxy = net::ProxySettings{},
                                     .metered = net::metered::automatic,
                                     .mac_policy = net::unknown_policy};
            // Desk is the first wired profile with editable IPv4, so the IPv4 editor opens on it.
            // Its one address and the automatic flag seed the form.
            s.settings[desk_uuid] = {.ipv4 = net::Ipv4Settings{.addresses = {"192.0.2.10/24"}, .automatic = true},
                                     .metered = net::metered::automatic,
                                     .mac_policy = net::mac_policy::permanent};
            s.settings[lab_uuid] = {.metered = net::metered::automatic};  // no IPv4 the page can edit
        });
    }

    // With the default immediate workers a press is fully answered within its own sync. Tests that
    // need to act while a job is pending pass ManualWorkers instead. The first sync writes the
    // page's initial values into doc, such as the autoconnect switches and the hotspot defaults.
    std::unique_ptr<NetworkModel> open(NetworkWorkers workers = immediate_workers())
    {
        auto model = std::make_unique<NetworkModel>(machine.backend(), std::move(workers));
        model->sync(doc);
        return model;
    }

    // Sets the key to true and syncs once, so the model acts on the press and writes any resulting
    // state back into doc within that call.
    void press(NetworkModel& model, std::string_view key)
    {
        doc.put_bool(key, true);
        model.sync(doc);
    }

    // Creates or reuses the text object at the key and replaces its text. The result of
    // update_text is discarded.
    void type(std::string_view key, std::string_view text)
    {
        (void)doc.update_text(page_doc::seed_text_object(doc, key), text);
    }

    // The shared fake. Tests that need their own FakeMachine copy its network state from here.
    FakeMachine machine;
    page_doc::Document doc;
};

// ---- Joining and sealing ----

TEST_F(NetworkFlowsTest, JoinsAskTheCertifiedDevicesAndSealTypedPasswords)
{
    // One row per scenario. Each row runs against a fresh machine, so scripted answers and
    // recorded requests never leak between rows.
    struct Case {
        std::string_view name;
        std::string security;  // of "Lab"
        std::optional<std::string> typed;  // Join with what was typed, rather than Connect
        std::vector<Answer> answers;
        std::optional<std::string> join_failure;
        std::string status;
        std::vector<std::string> requests;
        // Two levels: an absent outer value means no join was recorded, and an outer value holding
        // an absent inner one means a join with no password, as in the empty-field row.
        std::optional<std::optional<std::string>> joined_with;  // none: not joined
        bool row_open;
        bool sharing = true;  // "Wi-Fi & settings" on under Continuity
    };
    // For example, in "the network refuses the sealed password" the lookup returns "old pw" and
    // the join then fails. The status names the failure, no join is recorded and the row stays
    // closed. In "nothing sealed" the lookup finds nothing, so the row opens for typing.
    const Case cases[] = {
        {"the sealed password joins",
         "WPA2",
         std::nullopt,
         {broker::Password{SecretText("sealed pw 1")}},
         std::nullopt,
         "Connected to Lab. Used the sealed password from your certified devices.",
         {"lookup Lab 0"},
         std::optional<std::string>("sealed pw 1"),
         false},
        {"the network refuses the sealed password",
         "WPA2",
         std::nullopt,
         {broker::Password{SecretText("old pw")}},
         "Secrets were required, but not provided",
         "Could not configure Lab: Secrets were required, but not provided",
         {"lookup Lab 0"},
         std::nullopt,
         false},
        {"nothing sealed",
         "WPA2",
         std::nullopt,
         {broker::NotFound{}},
         std::nullopt,
         "Enter the password for Lab.",
         {"lookup Lab 0"},
         std::nullopt,
         true},
        {"a lookup answered with a seal",
         "WPA2",
         std::nullopt,
         {broker::Sealed{.name = "Lab"}},
         std::nullopt,
         "Enter the password for Lab. Shared password unavailable: the Wi-Fi continuity service returned an invalid "
         "lookup reply",
         {"lookup Lab 0"},
         std::nullopt,
         true},
        {"the broker refuses",
         "WPA2",
         std::nullopt,
         {broker::Error{.message = "no certified devices"}},
         std::nullopt,
         "Enter the password for Lab. Shared password unavailable: no certified devices",
         {"lookup Lab 0"},
         std::nullopt,
         true},
        {"the broker cannot be reached",
         "WPA2",
         std::nullopt,
         {std::unexpected(std::string("the broker is not running"))},
         std::nullopt,
         "Enter the password for Lab. Shared password unavailable: the broker is not running",
         {"lookup Lab 0"},
         std::nullopt,
         true},
        {"with Wi-Fi sharing off nothing is looked up, and nothing said of it",
         "WPA2",
         std::nullopt,
         {broker::Error{.message = "the Wi-Fi continuity service is not available on this device"}},
         std::nullopt,
         "Enter the password for Lab.",
         {},
         std::nullopt,
         true,
         false},
        {"WPA3 is looked up as SAE",
         "WPA3",
         std::nullopt,
         {broker::NotFound{}},
         std::nullopt,
         "Enter the password for Lab.",
         {"lookup Lab 1"},
         std::nullopt,
         true},
        {"WEP takes no part in sharing",
         "WEP",
         std::nullopt,
         {},
         std::nullopt,
         "Enter the password for Lab.",
         {},
         std::nullopt,
         true},
        {"a typed password is sealed",
         "WPA2",
         "typed pass 1",
         {broker::Sealed{.name = "Lab"}},
         std::nullopt,
         "Connected to Lab. Password sealed for your certified devices.",
         {"seal Lab 0 typed pass 1"},
         std::optional<std::string>("typed pass 1"),
         false},
        {"the seal is refused",
         "WPA1 WPA2",
         "typed pass 1",
         {broker::Error{.message = "the vault is locked"}},
         std::nullopt,
         "Connected to Lab. Password could not be shared: the vault is locked",
         {"seal Lab 0 typed pass 1"},
         std::optional<std::string>("typed pass 1"),
         false},
        {"the seal cannot be sent",
         "WPA2",
         "typed pass 1",
         {std::unexpected(std::string("offline"))},
         std::nullopt,
         "Connected to Lab. Password could not be shared: offline",
         {"seal Lab 0 typed pass 1"},
         std::optional<std::string>("typed pass 1"),
         false},
        {"the seal answered oddly",
         "WPA3",
         "typed pass 1",
         {broker::NotFound{}},
         std::nullopt,
         "Connected to Lab. Password could not be shared: the continuity service returned an invalid reply.",
         {"seal Lab 1 typed pass 1"},
         std::optional<std::string>("typed pass 1"),
         false},
        {"an enterprise network's password is never sealed",
         "WPA2 802.1X",
         "typed pass 1",
         {},
         std::nullopt,
         "Connected to Lab.",
         {},
         std::optional<std::string>("typed pass 1"),
         false},
        {"an empty field joins without a password",
         "WPA2",
         "",
         {},
         std::nullopt,
         "Connected to Lab.",
         {},
         std::make_optional(std::optional<std::string>()),
         false},
        {"the typed join fails",
         "WPA2",
         "typed pass 1",
         {},
         "Secrets were required, but not provided",
         "Could not configure Lab: Secrets were required, but not provided",
         {},
         std::nullopt,
         false},
    };
    // Every row checks the same five outcomes: status text, continuity requests, recorded join,
    // whether Lab's row is open, and that Lab is no longer joining.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh machine per row keeps the FIFO of scripted answers and the request log separate
        // for each scenario.
        FakeMachine m;
        // Starts from the fixture's networks and changes only Lab's security. Index 1 is Lab,
        // because of the order set in the fixture.
        m.network->change([&](FakeNetwork::State& s) {
            s = machine.network->state();
            s.wifi_networks[1].security = c.security;
        });
        // Answers are queued in order for the continuity service. Rows whose expected request list
        // is empty script nothing, or script an answer that must go unused.
        for (const auto& answer : c.answers) {
            m.continuity->script(answer);
        }
        *m.wifi_sharing = c.sharing;
        page_doc::Document d;
        NetworkModel model(m.backend(), immediate_workers());
        model.sync(d);
        // For a typed join, Lab's row is expanded and synced first, then its password buffer is
        // fetched and filled directly, the way the page's field would fill it.
        if (c.typed) {
            d.put_str(expanded_key, "Lab");
            model.sync(d);
            model.password_buffer("Lab")->set(*c.typed);
        }
        // The failure is set only after the row is open, so it affects only the join below.
        if (c.join_failure) {
            m.network->change([&](FakeNetwork::State& s) { s.failure = c.join_failure; });
        }
        // Connect asks the continuity service for a sealed password when sharing is on and the
        // security is WPA2 or WPA3. Join uses the typed text and, after a successful join, seals
        // it when the same conditions hold. Enterprise, WEP and empty-password joins send nothing.
        d.put_bool(c.typed ? join_key("Lab") : connect_key("Lab"), true);
        model.sync(d);
        EXPECT_EQ(model.status_text(), c.status);
        EXPECT_EQ(requests(m), c.requests);
        const auto joined = m.network->state().joined;
        if (c.joined_with) {
            ASSERT_EQ(joined.size(), 1U);
            EXPECT_EQ(joined[0].second, *c.joined_with);
        } else {
            EXPECT_THAT(joined, IsEmpty());
        }
        // The row is left open only when the user still has to type a password: nothing was
        // sealed, the lookup failed, or no lookup was made.
        EXPECT_EQ(model.expanded() == "Lab", c.row_open);
        // Immediate workers finish every job within the sync, so the joining flag must already be
        // clear.
        EXPECT_FALSE(model.joining("Lab"));
    }
}

// Sharing is opt-in: with "Wi-Fi & settings" off under Continuity, a typed password joins the network and goes no
// further, not even to the continuity service for sealing.
TEST_F(NetworkFlowsTest, ATypedPasswordStaysOnThisDeviceUnlessWifiSharingIsOn)
{
    // Office advertises "WPA1 WPA2", which the seal path treats like WPA2. The Sealed answer
    // queued here goes unconsumed, and the empty request log shows the service was never asked.
    FakeMachine m;
    m.network->change([&](FakeNetwork::State& s) { s = machine.network->state(); });
    *m.wifi_sharing = false;
    m.continuity->script(broker::Sealed{.name = "Office"});
    page_doc::Document d;
    NetworkModel model(m.backend(), immediate_workers());
    model.sync(d);
    d.put_str(expanded_key, "Office");
    model.sync(d);
    model.password_buffer("Office")->set("typed pass 1");
    d.put_bool(join_key("Office"), true);
    model.sync(d);
    EXPECT_EQ(model.status_text(), "Connected to Office.");
    EXPECT_THAT(requests(m), IsEmpty());
    ASSERT_EQ(m.network->state().joined.size(), 1U);
    EXPECT_EQ(m.network->state().joined[0].second, std::optional<std::string>("typed pass 1"));
}

// A join's answer opens or closes only its own network's row: the password the user is typing for another network
// is never moved away or wiped by it.
TEST_F(NetworkFlowsTest, AJoinAnswerLeavesTheRowOfAnotherNetworkAlone)
{
    // ManualWorkers holds queued jobs until run_actions or run_joins is called. The first
    // run_actions and sync settle the page's initial loads before anything is pressed.
    ManualWorkers workers;
    auto model = open(workers.workers());
    workers.run_actions();
    model->sync(doc);

    // Queues a lookup job for Office without running it. Lab's row is then opened and partly typed
    // while that job is still pending.
    press(*model, connect_key("Office"));  // asks the certified devices; nothing is sealed for it
    doc.put_str(expanded_key, "Lab");
    model->sync(doc);
    const auto lab = model->password_buffer("Lab");
    ASSERT_NE(lab, nullptr);
    lab->set("half typed");
    // run_joins returns how many pending join jobs it ran; here that is the one lookup.
    EXPECT_EQ(workers.run_joins(), 1U);
    model->sync(doc);
    EXPECT_EQ(model->status_text(), "Enter the password for Office.");
    // The lookup's answer names only Office. It neither moves the open row away from Lab nor
    // touches Lab's buffer.
    EXPECT_EQ(model->expanded(), "Lab");
    EXPECT_EQ(text_of(lab), "half typed");

    // Office's Connect now opens its row without asking again.
    press(*model, connect_key("Office"));
    EXPECT_EQ(model->expanded(), "Office");
    EXPECT_EQ(workers.run_joins(), 0U);
    EXPECT_EQ(requests(machine).size(), 1U);

    model->password_buffer("Office")->set("office pass");
    // Queues Office's join with the typed password. The status later shows the seal that followed
    // got a reply that was not a seal.
    press(*model, join_key("Office"));
    // While Office joins, the user types Lab's password; Office's success leaves Lab's row as it is.
    doc.put_str(expanded_key, "Lab");
    model->sync(doc);
    model->password_buffer("Lab")->set("lab pass");
    EXPECT_EQ(workers.run_joins(), 1U);
    model->sync(doc);
    EXPECT_EQ(model->status_text(),
              "Connected to Office. Password could not be shared: the continuity service returned an invalid reply.");
    EXPECT_EQ(model->expanded(), "Lab");
    EXPECT_EQ(text_of(model->password_buffer("Lab")), "lab pass");
}

// The Wi-Fi rows' passwords are kept apart from the page's other secrets: no network name, however it is spelt,
// shares or wipes the enterprise password, the SIM PIN or the hotspot password.
TEST_F(NetworkFlowsTest, NoNetworkNameReachesAnotherSecret)
{
    // Adds networks whose names look like the page's own secret keys, to show that row buffers are
    // looked up apart from those secrets.
    machine.network->change([](FakeNetwork::State& s) {
        for (const char* name : {"__enterprise_password", "__mobile_pin", "network.hotspot.password"}) {
            s.wifi_networks.push_back({.ssid = name, .security = "WPA2", .signal = 50});
        }
    });
    auto model = open();
    model->enterprise_password()->set("corp secret");
    model->mobile_pin()->set("2468");
    model->hotspot_password()->set("hotspot pass");
    // Each row buffer must be distinct from all three secret buffers. Writing into it must leave
    // their text intact, which is checked after the rows are closed.
    for (const char* name : {"__enterprise_password", "__mobile_pin", "network.hotspot.password"}) {
        doc.put_str(expanded_key, name);
        model->sync(doc);
        const auto row = model->password_buffer(name);
        ASSERT_NE(row, nullptr) << name;
        EXPECT_NE(row, model->enterprise_password());
        EXPECT_NE(row, model->mobile_pin());
        EXPECT_NE(row, model->hotspot_password());
        row->set("typed for the row");
    }
    // An empty expanded value closes every row before the three secrets are read back.
    doc.put_str(expanded_key, "");
    model->sync(doc);
    EXPECT_EQ(text_of(model->enterprise_password()), "corp secret");
    EXPECT_EQ(text_of(model->mobile_pin()), "2468");
    EXPECT_EQ(text_of(model->hotspot_password()), "hotspot pass");
}

// ---- Saved profiles ----

TEST_F(NetworkFlowsTest, SavedProfilesSwitchAutoconnectAndAreForgotten)
{
    // The first sync seeds one autoconnect switch per saved profile from the profiles' own flags.
    auto model = open();
    EXPECT_EQ(page_doc::doc_bool(doc, profile_key("autoconnect", home_uuid)), true);
    EXPECT_EQ(page_doc::doc_bool(doc, profile_key("autoconnect", cafe_uuid)), false);

    // The switch change alone is enough: one sync sends it to the saved profile in the fake.
    doc.put_bool(profile_key("autoconnect", cafe_uuid), true);
    model->sync(doc);
    EXPECT_TRUE(machine.connections->state().profiles[1].autoconnect);

    // With the fake failing, one sync carries two changes: Home's autoconnect off and Café's
    // forget. Both fail, so the switch is set back to true, the status keeps the message of the
    // forget, and all four profiles remain.
    machine.connections->change([](auto& s) { s.failure = "Insufficient privileges"; });
    doc.put_bool(profile_key("autoconnect", home_uuid), false);
    press(*model, profile_key("forget", cafe_uuid));
    EXPECT_EQ(page_doc::doc_bool(doc, profile_key("autoconnect", home_uuid)), true) << "the switch goes back";
    EXPECT_EQ(model->status_text(), "Could not forget Café: Insufficient privileges") << "the last of the two";
    EXPECT_EQ(model->state().profiles.size(), 4U);
    // A further sync with no new press must not resend the failed changes, so the status stays the
    // same.
    model->sync(doc);  // nothing further is tried
    EXPECT_EQ(model->status_text(), "Could not forget Café: Insufficient privileges");

    // Once the failure is cleared, pressing forget again removes Café both from the fake and from
    // the model's own copy of the profiles.
    machine.connections->change([](auto& s) { s.failure.reset(); });
    press(*model, profile_key("forget", cafe_uuid));
    EXPECT_EQ(model->status_text(), "Forgot Café.");
    EXPECT_EQ(
        std::ranges::count(machine.connections->state().profiles, std::string(cafe_uuid), &SavedNetworkProfile::uuid),
        0);
    EXPECT_EQ(std::ranges::count(model->state().profiles, std::string(cafe_uuid), &SavedNetworkProfile::uuid), 0);

    // A lone failing autoconnect change reports "Could not update" with the profile's name and
    // puts the switch back.
    doc.put_bool(profile_key("autoconnect", home_uuid), false);
    machine.connections->change([](auto& s) { s.failure = "Insufficient privileges"; });
    model->sync(doc);
    EXPECT_EQ(model->status_text(), "Could not update Home: Insufficient privileges");
    EXPECT_EQ(page_doc::doc_bool(doc, profile_key("autoconnect", home_uuid)), true);
}

// A profile chosen in an editor and then forgotten gives its place to the first profile of its kind, and the
// chooser says so.
TEST_F(NetworkFlowsTest, AnEditorWhoseProfileWentShowsTheFirstOfItsKind)
{
    // The chooser's text is the profile's name, " · ", and the first eight characters of its uuid.
    // Setting that exact text selects the profile.
    auto model = open();
    EXPECT_EQ(page_doc::doc_text(doc, policy_profile_key), "Home · a1b2c3d4");
    doc.put_str(policy_profile_key, "Café · a1b2c3d4");
    model->sync(doc);
    EXPECT_EQ(model->policy_profile()->uuid, cafe_uuid);
    // Once Café is forgotten, the chooser falls back to Home, the first wireless profile, and
    // rewrites its text to match.
    press(*model, profile_key("forget", cafe_uuid));
    EXPECT_EQ(model->policy_profile()->uuid, home_uuid) << "the shown profile is never one that is gone";
    press(*model, refresh_key);
    EXPECT_EQ(model->policy_profile()->uuid, home_uuid);
    EXPECT_EQ(page_doc::doc_text(doc, policy_profile_key), "Home · a1b2c3d4");
    EXPECT_FALSE(model->profile_settings(cafe_uuid)) << "read again, without the profile";
}

TEST_F(NetworkFlowsTest, SharingASavedProfileSaysWhatTheBrokerDid)
{
    // One model runs all rows, so requests accumulate and back() gives the share just sent. Only
    // Sealed counts as success. A broker error or a failed send is reported with its message, and
    // any other reply is reported as invalid.
    struct Case {
        std::string_view name;
        Answer answer;
        std::string status;
    };
    const Case cases[] = {
        {"sealed", broker::Sealed{.name = "Home"},
         "Home is sealed for your certified devices. Device-specific profile settings were not shared."},
        {"refused", broker::Error{.message = "no certified devices"},
         "Could not configure saved Wi-Fi profile: no certified devices"},
        {"unreachable", std::unexpected(std::string("the broker is not running")),
         "Could not configure saved Wi-Fi profile: the broker is not running"},
        {"an odd answer", broker::NotFound{},
         "Could not configure saved Wi-Fi profile: the Wi-Fi continuity service returned an invalid profile reply"},
    };
    auto model = open();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        machine.continuity->script(c.answer);
        press(*model, profile_key("share", home_uuid));
        EXPECT_EQ(model->status_text(), c.status);
        EXPECT_EQ(requests(machine).back(), fmt::format("share {}", home_uuid));
    }
}

// policy_patch fills a field only when its text is one of the exact choice labels and differs from
// the value in force. When the value in force is unknown, any valid choice is sent, "Automatic"
// included. Texts such as "metered" in lower case or "Random" match no label and send nothing.
TEST(NetworkPolicyPatch, SendsTheUsersChoiceEvenWhereTheValueInForceIsUnknown)
{
    const std::string uuid = home_uuid;
    const net::ConnectionProfileSettings known{
        .proxy = net::ProxySettings{.url = "http://wpad.example/a.pac", .browser_only = 1},
        .metered = net::metered::automatic,
        .mac_policy = net::mac_policy::stable};
    // Neither value here is one the choosers name, so every valid choice counts as a change.
    const net::ConnectionProfileSettings unknown{.metered = 7, .mac_policy = net::unknown_policy};
    struct Case {
        std::string_view name;
        const net::ConnectionProfileSettings* current;
        // Metered and mac choices are stored as plain strings, while the proxy is a text object.
        // The loop below writes each kind the way the page stores it.
        std::vector<std::pair<std::string, std::string>> keys;  // what (metered, mac, proxy), text
        std::optional<std::uint8_t> metered;
        std::optional<std::uint8_t> mac;
        std::optional<net::ProxySettings> proxy;
    };
    // Proxy rules: with a known URL, blank text such as "   " clears the URL and keeps
    // browser_only at 1. With no proxy known, empty text sends nothing, and a URL is sent with
    // browser_only left at its default.
    const Case cases[] = {
        {"nothing chosen", &known, {}, std::nullopt, std::nullopt, std::nullopt},
        {"the values in force",
         &known,
         {{"metered", "Automatic"}, {"mac", "Stable per network"}, {"proxy", "http://wpad.example/a.pac"}},
         std::nullopt,
         std::nullopt,
         std::nullopt},
        {"a change of each",
         &known,
         {{"metered", "Metered"}, {"mac", "Random each connection"}, {"proxy", "http://proxy.example/b.pac"}},
         net::metered::yes,
         net::mac_policy::random,
         net::ProxySettings{.url = "http://proxy.example/b.pac", .browser_only = 1}},
        {"the proxy cleared",
         &known,
         {{"proxy", "   "}},
         std::nullopt,
         std::nullopt,
         net::ProxySettings{.url = std::nullopt, .browser_only = 1}},
        {"unknown values take the choice",
         &unknown,
         {{"metered", "Unmetered"}, {"mac", "Stable per network"}},
         net::metered::no,
         net::mac_policy::stable,
         std::nullopt},
        {"unknown values and automatic",
         &unknown,
         {{"metered", "Automatic"}, {"mac", "Permanent hardware address"}},
         net::metered::automatic,
         net::mac_policy::permanent,
         std::nullopt},
        {"texts that are no choice",
         &unknown,
         {{"metered", "metered"}, {"mac", "Random"}},
         std::nullopt,
         std::nullopt,
         std::nullopt},
        {"a proxy where none is known",
         &unknown,
         {{"proxy", "http://wpad.example/a.pac"}},
         std::nullopt,
         std::nullopt,
         net::ProxySettings{.url = "http://wpad.example/a.pac"}},
        {"no proxy where none is known", &unknown, {{"proxy", ""}}, std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        page_doc::Document doc;
        for (const auto& [what, text] : c.keys) {
            if (what == "proxy") {
                (void)doc.update_text(page_doc::seed_text_object(doc, profile_key(what, uuid)), text);
            } else {
                doc.put_str(profile_key(what, uuid), text);
            }
        }
        const auto patch = policy_patch(doc, uuid, *c.current);
        EXPECT_EQ(patch.metered, c.metered);
        EXPECT_EQ(patch.mac_policy, c.mac);
        EXPECT_EQ(patch.proxy, c.proxy);
    }
}

TEST_F(NetworkFlowsTest, PolicyApplySaysAppliedOnlyWhenSomethingWasApplied)
{
    // Home's metered value shows as "Automatic". Its unknown hardware-address policy writes no
    // "mac" key at all.
    auto model = open();
    EXPECT_EQ(page_doc::doc_text(doc, profile_key("metered", home_uuid)), "Automatic");
    EXPECT_FALSE(doc.contains(profile_key("mac", home_uuid))) << "an unknown value offers no choice of its own";
    press(*model, policy_editor_key);
    EXPECT_TRUE(model->policy_editor_open());
    EXPECT_EQ(model->policy_profile()->uuid, home_uuid);

    // All choices equal what is in force, so nothing is patched and the status says so.
    press(*model, profile_key("policy", home_uuid));
    EXPECT_EQ(model->status_text(), "Nothing to apply: Home already has this policy.");
    EXPECT_THAT(machine.connections->state().policy_patches, IsEmpty());

    // NetworkManager's own default hardware-address policy reads as unknown: the user's choice is still sent.
    doc.put_str(profile_key("mac", home_uuid), "Random each connection");
    doc.put_str(profile_key("metered", home_uuid), "Metered");
    press(*model, profile_key("policy", home_uuid));
    EXPECT_EQ(model->status_text(), "Applied advanced policy to Home.");
    const auto patches = machine.connections->state().policy_patches;
    ASSERT_EQ(patches.size(), 1U);
    EXPECT_EQ(patches[0].second.metered, net::metered::yes);
    EXPECT_EQ(patches[0].second.mac_policy, net::mac_policy::random);
    EXPECT_FALSE(patches[0].second.proxy.has_value());
    // After applying, the model reads the profile's settings again, so the new policy shows as the
    // value in force.
    EXPECT_EQ(model->profile_settings(home_uuid)->mac_policy, net::mac_policy::random) << "read back";

    machine.connections->change([](auto& s) { s.failure = "Insufficient privileges"; });
    doc.put_str(profile_key("metered", home_uuid), "Unmetered");
    press(*model, profile_key("policy", home_uuid));
    EXPECT_EQ(model->status_text(), "Policy was not applied: Insufficient privileges");
    // A failed apply leaves the user's choice in the chooser rather than resetting it.
    EXPECT_EQ(page_doc::doc_text(doc, profile_key("metered", home_uuid)), "Unmetered") << "the choice stays";

    // Café has no settings entry in the fake, so no current values exist to compare with and
    // nothing is sent.
    press(*model, profile_key("policy", cafe_uuid));
    EXPECT_EQ(model->status_text(),
              "Policy was not applied because NetworkManager's current values could not be read.");
}

TEST(NetworkForms, CommaListsKeepEveryEntry)
{
    const std::pair<std::string_view, std::vector<std::string>> cases[] = {
        {"", {}},
        {" , ,", {}},
        {"192.0.2.10/24, ,192.0.2.11/24,", {"192.0.2.10/24", "192.0.2.11/24"}},
        {"\t192.0.2.53 ,\u00a0192.0.2.54\u00a0", {"192.0.2.53", "192.0.2.54"}},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(comma_list(text), expected) << text;
    }
    // Twenty entries with a trailing comma must come back as twenty. The count limit is checked
    // later, at apply time, not while parsing.
    std::string twenty;
    for (int i = 1; i <= 20; ++i) {
        twenty += fmt::format("192.0.2.{},", i);
    }
    EXPECT_EQ(comma_list(twenty).size(), 20U) << "nothing is cut";
}

TEST_F(NetworkFlowsTest, Ipv4IsAppliedAsTypedAndTooLongAListIsRefusedNamingTheLimit)
{
    // The editor opens on Desk, and its address and automatic flag come from the fixture's
    // settings.
    auto model = open();
    ASSERT_EQ(model->ipv4_profile()->uuid, desk_uuid);
    EXPECT_EQ(page_doc::doc_text(doc, ipv4_key(desk_uuid, "address")), "192.0.2.10/24");
    EXPECT_EQ(page_doc::doc_bool(doc, ipv4_key(desk_uuid, "automatic")), true);

    std::string twenty;
    for (int i = 1; i <= 20; ++i) {
        twenty += fmt::format("198.51.100.{}, ", i);
    }
    // With automatic off and the address list typed by hand, the blank gateway is to be sent as
    // absent.
    doc.put_bool(ipv4_key(desk_uuid, "automatic"), false);
    type(ipv4_key(desk_uuid, "address"), "192.0.2.10/24, ,192.0.2.11/24,");
    type(ipv4_key(desk_uuid, "gateway"), "  ");
    type(ipv4_key(desk_uuid, "dns"), twenty);
    press(*model, ipv4_key(desk_uuid, "apply"));
    // Twenty DNS entries exceed the limit of 17, so the apply is refused with both numbers and no
    // request reaches the fake.
    EXPECT_EQ(model->status_text(), "IP settings were not applied: At most 17 DNS servers can be set; 20 were given.");
    EXPECT_THAT(machine.connections->state().ipv4_requests, IsEmpty());

    type(ipv4_key(desk_uuid, "dns"), "192.0.2.53, 192.0.2.54");
    press(*model, ipv4_key(desk_uuid, "apply"));
    EXPECT_EQ(model->status_text(), "Applied IP settings to Desk.");
    const auto sent = machine.connections->state().ipv4_requests;
    ASSERT_EQ(sent.size(), 1U);
    EXPECT_EQ(sent[0].first, desk_uuid);
    EXPECT_FALSE(sent[0].second.automatic);
    EXPECT_THAT(sent[0].second.addresses, ElementsAre("192.0.2.10/24", "192.0.2.11/24"));
    EXPECT_EQ(sent[0].second.gateway, std::nullopt);
    EXPECT_THAT(sent[0].second.dns, ElementsAre("192.0.2.53", "192.0.2.54"));
    // After a successful apply the address field is rewritten from the re-read settings as a list
    // joined with ", ", so the blank entry and trailing comma are gone.
    EXPECT_EQ(page_doc::doc_text(doc, ipv4_key(desk_uuid, "address")), "192.0.2.10/24, 192.0.2.11/24")
        << "the field shows what NetworkManager holds now";

    // The other wired profile, chosen by its label, has no IPv4 the page can edit.
    doc.put_str(ipv4_profile_key, "Lab wired · b1b2c3d4");
    model->sync(doc);
    EXPECT_EQ(model->ipv4_profile()->uuid, lab_uuid);
    press(*model, ipv4_key(lab_uuid, "apply"));
    EXPECT_EQ(model->status_text(), "IP settings were not applied because the profile could not be read safely.");
    EXPECT_EQ(machine.connections->state().ipv4_requests.size(), 1U);
}

// ---- Enterprise Wi-Fi ----

TEST(NetworkForms, TheEnterpriseFormBecomesTheRequest)
{
    // The method is matched by exact text, so "TTLS" and "TLS" pick their methods and anything
    // else, lower case included, gives PEAP. Phase 2 is sent in lower case. Blank optional fields
    // are absent, and other text is kept without trimming, as " anon@corp " shows.
    struct Case {
        std::string_view name;
        std::vector<std::pair<std::string_view, std::string_view>> texts;
        net::EapMethod method;
        std::optional<std::string> phase2;
        std::optional<std::string> anonymous;
        std::optional<std::string> client_cert;
    };
    const Case cases[] = {
        {"nothing filled in", {}, net::EapMethod::Peap, std::nullopt, std::nullopt, std::nullopt},
        {"TTLS with PAP",
         {{enterprise_method_key, "TTLS"}, {enterprise_phase2_key, "PAP"}},
         net::EapMethod::Ttls,
         "pap",
         std::nullopt,
         std::nullopt},
        {"a method in lower case is PEAP",
         {{enterprise_method_key, "ttls"}, {enterprise_phase2_key, "MSCHAPv2"}},
         net::EapMethod::Peap,
         "mschapv2",
         std::nullopt,
         std::nullopt},
        {"TLS with its certificate",
         {{enterprise_method_key, "TLS"},
          {enterprise_client_cert_key, "/etc/me.pem"},
          {enterprise_anonymous_key, " anon@corp "}},
         net::EapMethod::Tls,
         std::nullopt,
         " anon@corp ",
         "/etc/me.pem"},
        {"blank optional fields are absent",
         {{enterprise_anonymous_key, " \t"}, {enterprise_client_cert_key, ""}},
         net::EapMethod::Peap,
         std::nullopt,
         std::nullopt,
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        page_doc::Document doc;
        (void)doc.update_text(page_doc::seed_text_object(doc, enterprise_ssid_key), "Corp");
        // Method and phase 2 are stored as plain strings, and the other fields as text objects,
        // just as the page stores them.
        for (const auto& [key, text] : c.texts) {
            if (key == enterprise_method_key || key == enterprise_phase2_key) {
                doc.put_str(key, text);
            } else {
                (void)doc.update_text(page_doc::seed_text_object(doc, key), text);
            }
        }
        const auto request = enterprise_request(doc);
        EXPECT_EQ(request.ssid, "Corp");
        EXPECT_EQ(request.ca_certificate, "");
        EXPECT_EQ(request.method, c.method);
        EXPECT_EQ(request.phase2, c.phase2);
        EXPECT_EQ(request.anonymous_identity, c.anonymous);
        EXPECT_EQ(request.client_certificate, c.client_cert);
        EXPECT_EQ(request.private_key, std::nullopt);
    }
}

TEST_F(NetworkFlowsTest, EnterpriseWifiRefusesAMissingCaCertificateAndWipesThePassword)
{
    // The CA file only has to exist and be readable, so a lone PEM header line is enough.
    test_buses::TempDir dir("vorn_enterprise");
    const auto ca = dir.path() / "corp-ca.pem";
    test_buses::write_file(ca, "-----BEGIN CERTIFICATE-----\n");
    auto model = open();
    press(*model, enterprise_editor_key);
    EXPECT_TRUE(model->enterprise_editor_open());
    type(enterprise_ssid_key, "Corp");
    type(enterprise_identity_key, "alice@corp");

    // The CA is refused when it is empty, when its path is relative, and when the file cannot be
    // read, with a separate message for each case.
    const std::pair<std::string, std::string> refused[] = {
        {"", "Could not configure enterprise Wi-Fi: Choose the CA certificate."},
        {"certs/corp-ca.pem",
         "Could not configure enterprise Wi-Fi: The CA certificate must be given as an absolute path."},
        {(dir.path() / "missing.pem").string(), "Could not configure enterprise Wi-Fi: The CA certificate " +
                                                    (dir.path() / "missing.pem").string() + " cannot be read."},
    };
    // Each attempt fills the password first, and the password must be empty afterwards even though
    // the attempt was refused.
    for (const auto& [path, status] : refused) {
        type(enterprise_ca_key, path);
        model->enterprise_password()->set("corp pass");
        press(*model, enterprise_connect_key);
        EXPECT_EQ(model->status_text(), status);
        EXPECT_TRUE(model->enterprise_password()->empty()) << "the typed password is wiped once it was used";
    }
    // None of the refused attempts reached the fake.
    EXPECT_THAT(machine.connections->state().enterprise, IsEmpty());

    type(enterprise_ca_key, ca.string());
    model->enterprise_password()->set("corp pass");
    press(*model, enterprise_connect_key);
    EXPECT_EQ(model->status_text(), "Enterprise Wi-Fi connected.");
    const auto attempts = machine.connections->state().enterprise;
    ASSERT_EQ(attempts.size(), 1U);
    EXPECT_EQ(attempts[0].request.ca_certificate, ca.string());
    // No phase 2 was chosen in the form, yet the request that was sent carries mschapv2.
    EXPECT_EQ(attempts[0].request.phase2, "mschapv2");
    EXPECT_EQ(attempts[0].password.view(), "corp pass");

    // Closing the set-up wipes what was typed into its password field.
    press(*model, enterprise_editor_key);
    model->enterprise_password()->set("typed again");
    press(*model, enterprise_editor_key);
    press(*model, enterprise_editor_key);
    EXPECT_TRUE(model->enterprise_password()->empty());
}

TEST_F(NetworkFlowsTest, TheCertificateChooserRunsOnceAndFillsTheCaPath)
{
    ManualWorkers workers;
    auto model = open(workers.workers());
    workers.run_actions();
    model->sync(doc);
    *machine.chooser_answer = std::optional<std::string>("/home/alice/corp ca.pem");
    // Two presses before the job runs queue only one chooser. choosing_certificate stays true
    // until the job has run.
    press(*model, enterprise_choose_ca_key);
    press(*model, enterprise_choose_ca_key);
    EXPECT_TRUE(model->choosing_certificate());
    EXPECT_EQ(workers.run_joins(), 1U) << "a second press while the chooser is open opens none";
    model->sync(doc);
    EXPECT_EQ(*machine.chooser_titles, std::vector<std::string>{"Choose organization CA certificate"});
    EXPECT_EQ(page_doc::doc_text(doc, enterprise_ca_key), "/home/alice/corp ca.pem");
    EXPECT_EQ(model->status_text(), "CA certificate selected.");
    EXPECT_FALSE(model->choosing_certificate());

    *machine.chooser_answer = std::optional<std::string>{};  // cancelled
    press(*model, enterprise_choose_ca_key);
    workers.run_joins();
    model->sync(doc);
    EXPECT_EQ(page_doc::doc_text(doc, enterprise_ca_key), "/home/alice/corp ca.pem");
    EXPECT_EQ(model->status_text(), "CA certificate selected.");

    *machine.chooser_answer = std::unexpected(std::string("no file chooser portal is running"));
    press(*model, enterprise_choose_ca_key);
    workers.run_joins();
    model->sync(doc);
    EXPECT_EQ(model->status_text(), "Could not choose certificate: no file chooser portal is running");
}

// ---- The hotspot ----

TEST_F(NetworkFlowsTest, TheHotspotStartsOnlyAValidConfigurationAndItsQrCodeFollows)
{
    // The first sync writes the default hotspot name and the "Automatic" band into doc.
    auto model = open();
    EXPECT_EQ(page_doc::doc_text(doc, hotspot_ssid_key), "Vorn Hotspot");
    EXPECT_EQ(page_doc::doc_text(doc, hotspot_band_key), "Automatic");

    // A five-character password fails the 8 to 63 rule. The QR press is refused with that message,
    // and apply sends nothing.
    model->hotspot_password()->set("short");
    press(*model, hotspot_qr_key);
    EXPECT_EQ(model->status_text(), "The hotspot password must be 8 to 63 characters long.");
    EXPECT_FALSE(model->hotspot_qr_requested());
    press(*model, hotspot_apply_key);
    EXPECT_FALSE(machine.connections->state().hotspot.has_value()) << "never sent";

    struct Case {
        std::string_view name;
        std::string_view band;
        std::uint8_t number;
    };
    // Bands are matched by exact text. "5GHz", with no space before the unit, matches no label and
    // is sent as automatic.
    const Case bands[] = {{"2.4 GHz", "2.4 GHz", net::band::ghz_2_4},
                          {"5 GHz", "5 GHz", net::band::ghz_5},
                          {"no blank before the unit", "5GHz", net::band::automatic},
                          {"automatic", "Automatic", net::band::automatic}};
    model->hotspot_password()->set("hotspot pass 1");
    // The name field is emptied so every apply below has to fall back to the default name.
    type(hotspot_ssid_key, "");
    for (const auto& c : bands) {
        SCOPED_TRACE(c.name);
        doc.put_str(hotspot_band_key, c.band);
        press(*model, hotspot_apply_key);
        const auto hotspot = machine.connections->state().hotspot;
        ASSERT_TRUE(hotspot.has_value());
        EXPECT_EQ(hotspot->ssid, "Vorn Hotspot") << "an empty name starts the hotspot under the default";
        EXPECT_EQ(hotspot->band, c.number);
        EXPECT_EQ(hotspot->password.view(), "hotspot pass 1");
    }
    EXPECT_EQ(model->status_text(), "Hotspot is active.");
    EXPECT_TRUE(model->state().radio.hotspot_active);
    EXPECT_EQ(page_doc::doc_bool(doc, hotspot_key), true);

    type(hotspot_ssid_key, "Café;Net");
    press(*model, hotspot_qr_key);
    EXPECT_TRUE(model->hotspot_qr_shown());
    EXPECT_EQ(model->hotspot_name(), "Café;Net");
    // The QR payload escapes the ';' in the name with a backslash, so "Café;Net" becomes
    // "Café\;Net" inside the S field.
    EXPECT_EQ(model->hotspot_configuration()->qr_payload().view(), "WIFI:T:WPA;S:Café\\;Net;P:hotspot pass 1;;");
    // A password cut below the minimum hides the code without a press.
    model->hotspot_password()->set("hotspot");
    EXPECT_FALSE(model->hotspot_qr_shown());
    model->hotspot_password()->set("hotspot pass 2");
    EXPECT_TRUE(model->hotspot_qr_shown());
    // The QR key toggles, so a second press hides the shown code.
    press(*model, hotspot_qr_key);
    EXPECT_FALSE(model->hotspot_qr_shown());

    machine.connections->change([](auto& s) { s.failure = "No Wi-Fi device can offer a hotspot"; });
    press(*model, hotspot_apply_key);
    EXPECT_EQ(model->status_text(), "Hotspot failed: No Wi-Fi device can offer a hotspot");
}

// ---- Mobile broadband ----

TEST_F(NetworkFlowsTest, MobileProfilesAreCreatedAsTyped)
{
    // Only the first APN is created. The second contains a space, breaks the stated character rule
    // and is refused, so the fake records exactly one profile.
    auto model = open();
    type(mobile_profile_key, "Carrier");
    type(mobile_apn_key, "internet.example");
    press(*model, mobile_create_key);
    EXPECT_EQ(model->status_text(), "Mobile profile created.");
    type(mobile_apn_key, "internet example");
    press(*model, mobile_create_key);
    EXPECT_EQ(model->status_text(),
              "Could not configure mobile profile: The access point name may only use letters, digits, dots and "
              "hyphens (at most 100).");
    const auto created = machine.connections->state().mobile_profiles;
    EXPECT_THAT(created, ElementsAre(std::pair<std::string, std::string>{"Carrier", "internet.example"}));
}

TEST_F(NetworkFlowsTest, TheSimUnlockTakesTheChosenSimAndWipesThePin)
{
    const std::string first = "/org/freedesktop/ModemManager1/SIM/0";
    const std::string second = "/org/freedesktop/ModemManager1/SIM/1";
    // Each SIM is a path plus the label the chooser shows. Unlocks are recorded by path, in order.
    machine.modem->change([&](auto& s) {
        s.sims = {{first, "Carrier · SIM 1234 · PIN required"}, {second, "Other · SIM 9876 · PIN required"}};
    });
    struct Case {
        std::string_view name;
        std::optional<std::string> chosen;  // the SIM chooser's text
        std::string pin;
        std::string status;
        std::vector<std::string> unlocked;  // so far
    };
    // Rows share one model, so the unlocked list accumulates. "0000" is rejected by the fake
    // modem. "12ab" fails the digit rule. A label that matches no SIM falls back to the first one.
    const Case cases[] = {
        {"the first SIM by default", std::nullopt, "0000", "Could not configure SIM: The SIM PIN is not correct.", {}},
        {"not a PIN", std::nullopt, "12ab", "Could not configure SIM: A SIM PIN has 4 to 8 digits.", {}},
        {"the chosen SIM", "Other · SIM 9876 · PIN required", "1234", "SIM unlocked.", {second}},
        {"a text that names no SIM unlocks the first", "Gone", "1234", "SIM unlocked.", {second, first}},
    };
    auto model = open();
    EXPECT_EQ(page_doc::doc_text(doc, mobile_sim_key), "Carrier · SIM 1234 · PIN required");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.chosen) {
            doc.put_str(mobile_sim_key, *c.chosen);
        }
        // The PIN is set for every row and must be empty after each attempt, whatever the outcome.
        model->mobile_pin()->set(c.pin);
        press(*model, mobile_unlock_key);
        EXPECT_EQ(model->status_text(), c.status);
        EXPECT_EQ(machine.modem->state().unlocked, c.unlocked);
        EXPECT_TRUE(model->mobile_pin()->empty());
    }
}

TEST_F(NetworkFlowsTest, WithoutASimTheUnlockStillWipesThePinAndSaysSo)
{
    // With no SIM the page writes no chooser key, yet the typed PIN is still wiped.
    auto model = open();
    model->mobile_pin()->set("1234");
    press(*model, mobile_unlock_key);
    EXPECT_EQ(model->status_text(), "Could not configure SIM: No SIM is available");
    EXPECT_TRUE(model->mobile_pin()->empty());
    EXPECT_FALSE(doc.contains(mobile_sim_key));
}

TEST_F(NetworkFlowsTest, TheVpnToolOpensAtAProfileOrAtItsStart)
{
    auto model = open();
    // A known VPN uuid opens the tool at that profile's name, and the general open key passes an
    // empty name. The unknown uuid "9999" adds nothing, so exactly two openings are recorded.
    press(*model, vpn_tool_key("5f0c"));
    press(*model, vpn_tool_open_key);
    press(*model, vpn_tool_key("9999"));
    EXPECT_EQ(*machine.vpn_tool_opened, (std::vector<std::string>{"Work VPN", ""}));
    EXPECT_FALSE(model->status_text().has_value()) << "opening the tool says nothing on the page";
}

}  // namespace
}  // namespace settings::panes::network
