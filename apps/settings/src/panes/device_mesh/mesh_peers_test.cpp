// Home servers and pairing on the Devices & Sync page, against fake relay-administration, enrolment and helper
// programs.
#include "panes/device_mesh/mesh_model.hpp"
#include "panes/device_mesh/mesh_test_support.hpp"
#include "panes/device_mesh/mesh_text.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sodium.h>

#include <sys/stat.h>

#include <fmt/format.h>

namespace settings::panes::device_mesh {
namespace {

using ::testing::ElementsAre;
using Json = nlohmann::json;

constexpr std::string_view relay_admin = "vorn-relay-admin";
constexpr std::string_view enroll = "vorn-enroll";
using testing::home_peer_control;

// A node id as the tools write it: an Ed25519 public key in lower-case hexadecimal.
std::string node_id()
{
    // sodium_init returns 0 on first use and 1 if the library is already initialised, so only a
    // negative result fails; EXPECT rather than ASSERT lets the key generation below still run.
    EXPECT_GE(sodium_init(), 0);
    std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> key{};
    std::array<unsigned char, crypto_sign_SECRETKEYBYTES> secret{};
    // A fresh key pair is made on every call, so every id differs; the secret half is thrown away
    // because only the public key serves as an id.
    crypto_sign_keypair(key.data(), secret.data());
    // sodium_bin2hex writes two digits per byte plus a terminating NUL. With the 32-byte Ed25519
    // public key the buffer holds 65 characters, and pop_back drops the NUL to leave the 64 hex
    // digits.
    std::string hex(2 * key.size() + 1, '\0');
    sodium_bin2hex(hex.data(), hex.size(), key.data(), key.size());
    hex.pop_back();
    return hex;
}

// Each default member initialiser calls node_id, so a Peer written as {.label = "Attic"} still
// gets its own valid device and service ids. Only a test that sets .device or .service itself can
// make an id the model should refuse.
struct Peer {
    std::string device = node_id();
    std::string service = node_id();
    std::string label;
};

// Fixture helpers on top of MeshFixture: they write the home-peer list, move the steady clock to
// make a poll due, and press page buttons through the shared document.
class MeshPeers : public testing::MeshFixture {
protected:
    // Replaces home-peers.json under the identity root with exactly the given peers. The user key
    // and the empty workspace list are the same for every entry, so only the ids and the label
    // differ between peers.
    void write_peers(const std::vector<Peer>& peers) const
    {
        Json list = Json::array();
        for (const auto& peer : peers) {
            list.push_back({{"device_node_id", peer.device},
                            {"relay_service_node_id", peer.service},
                            {"label", peer.label},
                            {"user_public_key", "identity"},
                            {"relay_workspace_ids", Json::array()}});
        }
        // The whole list is written as one JSON array; an empty vector gives "[]".
        test_buses::write_file(identity_root() / "home-peers.json", list.dump());
    }
    // The refresh that is due every 2 s, and the relay administration command it starts, to its end.
    void refresh()
    {
        // Two seconds is the poll interval, so the sync that follows sees a poll as due.
        steady += std::chrono::seconds(2);
        model->sync(doc);
        // Waits until the started relay command has ended. A fatal failure here returns only from
        // this helper, so the calling test goes on and reports what follows.
        ASSERT_TRUE(passes_until([&] { return !model->relay_admin_running(); }));
    }
    void press(std::string_view key)
    {
        // The model reads a click as the key being true in the document on the next sync, so the
        // tests check the outcome straight after this call.
        doc.put_bool(key, true);
        model->sync(doc);
    }
    // The expected argv of a per-peer relay command: the verb, then the identity root, the device
    // id and the service id in that order. Vector equality compares element by element, so the
    // order matters.
    std::vector<std::string> peer_args(const Peer& peer, std::string_view verb) const
    {
        return {std::string(verb), "--identity-root", identity_root().string(), "--device", peer.device,
                "--service",       peer.service};
    }
};

// ---- Home servers ----------------------------------------------------------------------------------------------

TEST_F(MeshPeers, PollsTheHomeServersOneAtATimeInTurn)
{
    // Three peers and four refreshes: the peer for call i+1 is peers[i % 3], so calls 1 to 4 name
    // Attic, Cellar, Office, and then Attic again once the turn wraps round.
    const std::vector<Peer> peers{{.label = "Attic"}, {.label = "Cellar"}, {.label = "Office"}};
    write_peers(peers);
    // Every poll gets the same reply, so each peer that is polled turns Online.
    fakes.set_stdout(relay_admin, R"({"files_ready": true})");
    open();
    ASSERT_EQ(model->home_peers().size(), 3U);
    // Until a poll has answered, every peer shows the checking sentence.
    EXPECT_EQ(model->availability(peers[0].device), checking);
    for (int i = 0; i < 4; ++i) {
        refresh();
        EXPECT_EQ(fakes.args(relay_admin, i + 1), peer_args(peers[static_cast<std::size_t>(i) % 3], "home-peer-status"))
            << "poll " << i;
    }
    EXPECT_EQ(model->availability(peers[1].device), "Online · Files ready");
    // 1700000000000 is the time the model takes as now; the five-minute case in the next test
    // subtracts from the same number.
    EXPECT_EQ(model->last_seen().at(peers[1].device), 1700000000000U);
    // The health file is a JSON object that maps each device id to a last-seen time in
    // milliseconds.
    const Json health = Json::parse(test_buses::read_file(identity_root() / "home-peer-health.json"));
    EXPECT_EQ(health[peers[2].device], 1700000000000U);
    struct stat st{};
    ASSERT_EQ(::stat((identity_root() / "home-peer-health.json").c_str(), &st), 0);
    // The mode is masked to its permission bits, and exactly 0600 is required: read and write for
    // the owner, nothing for the group or for others.
    EXPECT_EQ(st.st_mode & 0777, 0600U);
}

TEST_F(MeshPeers, NoPollStartsWhileARelayCommandRuns)
{
    write_peers({{.label = "Attic"}, {.label = "Cellar"}});
    // In "wait" mode the tool blocks until release, so the first poll is still running when the
    // next one falls due.
    fakes.set_mode(relay_admin, "wait");
    open();
    steady += std::chrono::seconds(2);
    model->sync(doc);
    ASSERT_TRUE(model->relay_admin_running());
    // A peer whose poll is under way shows the connecting sentence, not checking.
    EXPECT_EQ(model->availability(model->home_peers()[0].device_node_id), connecting);
    steady += std::chrono::seconds(2);
    model->sync(doc);
    // A second poll falls due while the first is still held.
    ASSERT_TRUE(passes_until([&] { return fakes.calls(relay_admin) == 1; }));
    fakes.release(relay_admin);
    ASSERT_TRUE(passes_until([&] { return !model->relay_admin_running(); }));
    // Still one call after the held poll ends, so the poll that fell due meanwhile started no
    // command of its own.
    EXPECT_EQ(fakes.calls(relay_admin), 1);
}

TEST_F(MeshPeers, AStatusAnswerBecomesTheAvailabilitySentence)
{
    const Peer peer{.label = "Attic"};
    write_peers({peer});
    // One row per reply. The tool's mode, stdout and stderr are set before a fresh model runs one
    // refresh, and the resulting sentence is compared.
    const struct {
        const char* name;
        const char* mode;
        const char* stdout_text;
        const char* stderr_text;
        // Milliseconds, as the health file stores them.
        std::optional<std::uint64_t> last_seen;  // in the health file before
        std::string expected;
    } cases[] = {
        {"files ready", "ok", R"({"files_ready": true})", "", {}, "Online · Files ready"},
        {"syncing", "ok", R"({"files_ready": false})", "", {}, "Online · Syncing files"},
        {"decommissioned", "ok", R"({"files_ready": true, "decommissioned": true})", "", {}, "Removed"},
        {"a reply that is not JSON", "ok", "all good", "", {}, "Offline · invalid status reply"},
        {"unreachable", "refuse", "", "peer did not answer\n", {}, "Offline · peer did not answer"},
        {"unreachable without words", "refuse", "", "", {}, "Offline · not reachable"},
        {"unreachable, seen 5 minutes ago", "refuse", "", "x", 1700000000000 - 5 * 60'000,
         "Offline · Last seen 5 min ago"},
        {"a hang past the limit",
         "hang",
         "",
         "",
         {},
         "Offline · " + fakes.programs().relay_admin + " timed out after 1 s"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Removing the health file keeps one row's last-seen record from reaching the next row.
        std::filesystem::remove(identity_root() / "home-peer-health.json");
        if (c.last_seen) {
            test_buses::write_file(identity_root() / "home-peer-health.json", Json{{peer.device, *c.last_seen}}.dump());
        }
        fakes.set_mode(relay_admin, c.mode, c.stderr_text);
        fakes.set_stdout(relay_admin, c.stdout_text);
        // Only the tool that hangs meets a short limit; the others answer in the program's time.
        time_limits.relay_admin =
            c.mode == std::string_view("hang") ? std::chrono::seconds(1) : MeshTimeLimits{}.relay_admin;
        // The model is built after time_limits changes, so the environment it is built from
        // carries this row's limit.
        model = std::make_unique<DeviceMeshModel>(environment());
        // A first sync before the refresh, so the refresh's two seconds make the poll due.
        model->sync(doc);
        refresh();
        EXPECT_EQ(model->availability(peer.device), c.expected);
        // Removes the error text the fakes object leaves behind, so a row that sets none is not
        // worded with the previous row's text.
        std::filesystem::remove(fakes.dir() / "vorn-relay-admin.stderr");
    }
}

TEST_F(MeshPeers, PendingRemovalsAreRetriedAndNeverRecordedAsAHomeServer)
{
    write_peers({{.label = "Attic"}});
    // While this pending list holds an entry, every refresh runs the retry command instead of
    // polling a server.
    test_buses::write_file(identity_root() / "pending-home-peer-decommissions.json", R"([{"device": "x"}])");
    fakes.set_stdout(relay_admin, R"({"decommissioned": true})");
    open();
    refresh();
    refresh();
    EXPECT_THAT(fakes.args(relay_admin, 1),
                ElementsAre("home-peer-retry-removals", "--identity-root", identity_root().string()));
    EXPECT_EQ(fakes.args(relay_admin, 2), fakes.args(relay_admin, 1)) << "every refresh retries instead of polling";
    // A retry writes no health file, even with a reply that reports decommissioned: true.
    EXPECT_FALSE(std::filesystem::exists(identity_root() / "home-peer-health.json"));
    // The pending list is not turned into a peer entry under any key.
    EXPECT_FALSE(model->last_seen().contains("__pending__"));
}

TEST_F(MeshPeers, AHomeServerWithAnInvalidNodeIdIsNotListed)
{
    // "--device=x" is 10 characters, and with 54 zeros the id is 64 characters long, the length of
    // a real id. It still starts with "-" and is not all hex, so length alone does not let it
    // through.
    write_peers({{.device = "--device=x" + std::string(54, '0'), .label = "Hostile"},
                 {.service = "deadbeef", .label = "Short"},
                 {.label = "Attic"}});
    open();
    // Only Attic is left, the one whose two ids both come from node_id.
    ASSERT_EQ(model->home_peers().size(), 1U);
    EXPECT_EQ(model->home_peers()[0].label, "Attic");
}

// A name the check refuses reaches no tool and says why, in the check's own terms, until the name is changed; a name
// it takes is trimmed and sent, and the sentence goes.
TEST_F(MeshPeers, RenamingTakesOnlyANameAHomeServerMayHave)
{
    const Peer peer{.label = "Attic"};
    write_peers({peer});
    fakes.set_stdout(relay_admin, "{}");
    open();
    // The document key of the peer's name field; on open it holds the current label.
    const std::string name_key = home_peer_key(peer.device, "name");
    EXPECT_EQ(page_doc::doc_text(doc, name_key), "Attic");
    EXPECT_EQ(model->rename_refusal(peer.device), std::nullopt);
    const struct {
        std::string name;
        std::string sentence;
    } refused[] = {
        {"", "The name must not be empty."},
        {"  ", "The name must not be empty."},
        {"-rf", "The name must not start with “-”."},
        {std::string(65, 'x'), "The name can be at most 64 characters."},
        {"two\nlines", "The name must not contain control or direction characters."},
        // NOLINTNEXTLINE(misc-misleading-bidirectional): a name that hides its end behind a bidirectional mark
        {"NAS\u202Egnp.exe", "The name must not contain control or direction characters."},
        {"\xff", "The name must be valid UTF-8 text."},
    };
    for (const auto& [name, sentence] : refused) {
        SCOPED_TRACE(name);
        // Editing the name and syncing clears any refusal shown for the previous name.
        doc.put_str(name_key, name);
        model->sync(doc);
        EXPECT_EQ(model->rename_refusal(peer.device), std::nullopt) << "the name changed since the last refusal";
        press(home_peer_key(peer.device, "rename"));
        // A refused name starts no command at all.
        EXPECT_FALSE(model->relay_admin_running());
        EXPECT_EQ(model->rename_refusal(peer.device), sentence);
        // A sync with the name unchanged keeps the refusal sentence.
        model->sync(doc);
        EXPECT_EQ(model->rename_refusal(peer.device), sentence) << "the name did not change";
    }
    // Not one of the refused names reached the tool.
    EXPECT_EQ(fakes.calls(relay_admin), 0);

    doc.put_str(name_key, "-rf");
    press(home_peer_key(peer.device, "rename"));
    ASSERT_TRUE(model->rename_refusal(peer.device).has_value());
    // Pressing with a name the check takes clears the refusal left by "-rf" at once.
    doc.put_str(name_key, "  Garden shed  ");
    press(home_peer_key(peer.device, "rename"));
    EXPECT_EQ(model->rename_refusal(peer.device), std::nullopt);
    ASSERT_TRUE(passes_until([&] { return !model->relay_admin_running(); }));
    auto expected = peer_args(peer, "home-peer-rename");
    // The name is sent trimmed: "  Garden shed  " goes out as "Garden shed".
    expected.insert(expected.end(), {"--label", "Garden shed"});
    EXPECT_EQ(fakes.args(relay_admin, 1), expected);
    EXPECT_EQ(fakes.calls(relay_admin), 1);
}

TEST_F(MeshPeers, RemovingAHomeServerTakesTwoPresses)
{
    const Peer peer{.label = "Attic"};
    write_peers({peer});
    fakes.set_stdout(relay_admin, R"({"decommissioned": true})");
    open();
    // The first press only asks for confirmation and starts nothing.
    press(home_peer_key(peer.device, "remove"));
    EXPECT_TRUE(model->confirming_removal(peer.device));
    EXPECT_EQ(model->status(), "Review the file-copy warning, then choose Revoke & remove to stop Attic permanently");
    press(home_peer_key(peer.device, "cancel_remove"));
    EXPECT_FALSE(model->confirming_removal(peer.device));
    // Cancelling brings back the status that was shown before the review.
    EXPECT_EQ(model->status(), not_configured) << "the status said before the review is back";
    EXPECT_EQ(fakes.calls(relay_admin), 0);

    press(home_peer_key(peer.device, "remove"));
    // The second press confirms, clears the review status and starts the removal.
    press(home_peer_key(peer.device, "remove"));
    EXPECT_EQ(model->status(), not_configured);
    ASSERT_TRUE(passes_until([&] { return !model->relay_admin_running(); }));
    EXPECT_EQ(fakes.args(relay_admin, 1), peer_args(peer, "home-peer-remove"));
    // The reply's decommissioned: true turns the peer's availability into Removed.
    EXPECT_EQ(model->availability(peer.device), "Removed");
}

// A rename or removal pressed while another relay-administration command runs is carried out after all: a status
// poll, which only reads, gives way to it at once without saying its server is offline; behind the user's own command
// it waits, the last rename of a server winning and a removal superseding the server's rename. The removal's
// confirmation stays until the removal starts, and the status no longer asks to review a removal once it is taken.
TEST_F(MeshPeers, ARenameOrRemovalPressedWhileARelayCommandRunsIsCarriedOut)
{
    const Peer attic{.label = "Attic"};
    const Peer cellar{.label = "Cellar"};
    write_peers({attic, cellar});
    // Builds the expected argv of a rename, so each table row can list whole commands.
    const auto renamed = [&](const Peer& peer, const std::string& label) {
        auto args = peer_args(peer, "home-peer-rename");
        args.insert(args.end(), {"--label", label});
        return args;
    };
    const auto removed = [&](const Peer& peer) { return peer_args(peer, "home-peer-remove"); };
    enum class Act : std::uint8_t { Rename, Remove, Cancel };
    struct Press {
        Act act;
        // Points into attic or cellar, both of which outlive the table.
        const Peer* peer;
        std::string name;
    };
    const struct {
        const char* name;
        // What runs when the presses come: the user's rename of the Cellar, else the status poll of the Attic.
        bool behind_rename;
        std::vector<Press> presses;
        // The commands that follow the one running, in order.
        std::vector<std::vector<std::string>> expected;
        // Whether the Attic's removal is still to confirm while the command that runs after the presses goes on.
        bool confirming;
    } cases[] = {
        {"a rename during a poll",
         false,
         {{Act::Rename, &attic, "Garden shed"}},
         {renamed(attic, "Garden shed")},
         false},
        {"a rename of the other server during a poll",
         false,
         {{Act::Rename, &cellar, "Shed"}},
         {renamed(cellar, "Shed")},
         false},
        {"a removal during a poll",
         false,
         {{Act::Remove, &attic, ""}, {Act::Remove, &attic, ""}},
         {removed(attic)},
         false},
        {"a rename, then a removal of the same server during a poll",
         false,
         {{Act::Rename, &attic, "Garden shed"}, {Act::Remove, &attic, ""}, {Act::Remove, &attic, ""}},
         {renamed(attic, "Garden shed"), removed(attic)},
         true},
        {"two renames of a server behind a rename: the last wins",
         true,
         {{Act::Rename, &attic, "One"}, {Act::Rename, &attic, "Two"}},
         {renamed(attic, "Two")},
         false},
        {"a removal behind a rename supersedes the server's waiting rename",
         true,
         {{Act::Rename, &attic, "One"}, {Act::Remove, &attic, ""}, {Act::Remove, &attic, ""}},
         {removed(attic)},
         true},
        {"a waiting removal called off",
         true,
         {{Act::Remove, &attic, ""}, {Act::Remove, &attic, ""}, {Act::Cancel, &attic, ""}},
         {},
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(identity_root() / "home-peer-health.json");
        // Every command holds until the test lets it go on: what runs when the presses come is still running after
        // them, and so is the first command they start.
        testing::FakeHelpers helpers;
        helpers.set_stdout(relay_admin, R"({"files_ready": true})");
        // In "hold" mode each call waits until it is released by its number.
        helpers.set_mode(relay_admin, "hold");
        auto environment = this->environment();
        environment.programs = helpers.programs();
        // A blank document, so no name field or button key from the previous row is left set.
        doc = page_doc::Document();
        model = std::make_unique<DeviceMeshModel>(environment);
        model->sync(doc);
        // Starts the command that is running when the presses come: the user's rename of Cellar,
        // or, once the clock moves two seconds, the due poll of Attic.
        if (c.behind_rename) {
            doc.put_str(home_peer_key(cellar.device, "name"), "Shed");
            press(home_peer_key(cellar.device, "rename"));
        } else {
            steady += std::chrono::seconds(2);
            model->sync(doc);
        }
        // The presses below are made only once call 1 has reached the tool.
        ASSERT_TRUE(passes_until([&] { return helpers.calls(relay_admin) == 1; }));
        for (const auto& [act, peer, name] : c.presses) {
            if (act == Act::Rename) {
                doc.put_str(home_peer_key(peer->device, "name"), name);
            }
            // The nested conditional turns each Act into the key of the button it presses.
            press(home_peer_key(peer->device, act == Act::Rename   ? "rename"
                                              : act == Act::Remove ? "remove"
                                                                   : "cancel_remove"));
        }
        EXPECT_EQ(model->confirming_removal(attic.device), c.confirming);
        EXPECT_EQ(model->status(), not_configured) << "no removal is left to review";

        // Mode "ok" is set before releasing, so any call after the second answers at once.
        // Releasing 1 and 2 lets go of the command that ran and of the first one the presses
        // started.
        helpers.set_mode(relay_admin, "ok");
        helpers.release(relay_admin, 1);
        helpers.release(relay_admin, 2);
        ASSERT_TRUE(passes_until([&] { return !model->relay_admin_running(); }));
        std::vector<std::vector<std::string>> following;
        // Starts at call 2, because call 1 is the command that was already running when the
        // presses came.
        for (int call = 2; call <= helpers.calls(relay_admin); ++call) {
            following.push_back(helpers.args(relay_admin, call));
        }
        EXPECT_EQ(following, c.expected);
        EXPECT_FALSE(model->confirming_removal(attic.device));
        // No server is shown offline: a poll that gave way to the user's command is not recorded
        // as a failed poll.
        for (const Peer* peer : {&attic, &cellar}) {
            EXPECT_THAT(model->availability(peer->device), ::testing::Not(::testing::StartsWith("Offline")))
                << peer->label;
        }
    }
}

TEST(LastSeenLabel, WordsTheAgeInMinutesOrHours)
{
    // "now" is 10,000,000,000 ms, large enough that every age in the table can be subtracted from
    // it.
    const std::uint64_t now = 10'000'000'000;
    // Boundary pairs: 59,999 ms is still under a minute, so "just now"; 60,000 gives 1 min;
    // 3,599,999 is rounded down to 59 min; 3,600,000 gives 1 h.
    const std::pair<std::uint64_t, std::string> cases[] = {
        {0, "Offline · Last seen just now"},        {59'999, "Offline · Last seen just now"},
        {60'000, "Offline · Last seen 1 min ago"},  {3'599'999, "Offline · Last seen 59 min ago"},
        {3'600'000, "Offline · Last seen 1 h ago"},
    };
    for (const auto& [age, label] : cases) {
        EXPECT_EQ(last_seen_label(now - age, now), label) << age;
    }
    // now + 5 lies 5 ms after now. With unsigned values, now minus that time would wrap round, yet
    // the expected wording is still "just now".
    EXPECT_EQ(last_seen_label(now + 5, now), "Offline · Last seen just now") << "a time ahead of the clock";
}

// ---- Pairing -----------------------------------------------------------------------------------------------------

class MeshPairing : public MeshPeers {
protected:
    // Gives the enrolment tool a reply naming this fixture's candidate, then presses the personal
    // or home-server button. With no candidate held, that press starts a discovery.
    void discover(bool personal, const std::string& label = "Ana's phone")
    {
        fakes.set_stdout(enroll, Json{{"device_node_id", candidate_device},
                                      {"relay_service_node_id", candidate_service},
                                      {"label", label},
                                      {"verification_code", "042917"}}
                                     .dump());
        press(personal ? approve_personal_key : approve_enrollment_key);
        ASSERT_TRUE(passes_until([&] { return !model->pairing_running(); }));
    }
    // Each test gets its own candidate ids, made when the fixture is built.
    std::string candidate_device = node_id();
    std::string candidate_service = node_id();
};

TEST_F(MeshPairing, APersonalDeviceIsFoundThenApprovedWithTheIdentity)
{
    // The discovery runs until the test lets it end, so that the second press surely comes while it runs (the
    // button is disabled then; a press made once it has ended is a new discovery).
    fakes.set_mode(enroll, "wait");
    open();
    // With no candidate, the press starts a discovery and the status says so at once.
    press(approve_personal_key);
    EXPECT_TRUE(model->pairing_running());
    EXPECT_EQ(model->status(), "Looking for your new device…");
    ASSERT_TRUE(passes_until([&] { return fakes.calls(enroll) == 1; }));
    press(approve_personal_key);  // a press while a pairing command runs does nothing
    EXPECT_TRUE(model->pairing_running());
    fakes.set_mode(enroll, "ok");
    fakes.release(enroll);
    ASSERT_TRUE(passes_until([&] { return !model->pairing_running(); }));
    EXPECT_EQ(fakes.calls(enroll), 1);
    // A personal device is looked for with discover-device and a 15 s timeout; the home-server
    // button uses discover instead, as a later test shows.
    EXPECT_THAT(fakes.args(enroll, 1), ElementsAre("discover-device", "--timeout", "15"));
    // Empty output counts as an invalid identity and leaves no candidate.
    EXPECT_EQ(model->status(), "Nearby discovery returned an invalid identity") << "the fake printed nothing";
    EXPECT_FALSE(model->candidate().has_value());

    discover(true);
    ASSERT_TRUE(model->candidate().has_value());
    EXPECT_EQ(model->status(), "Found Ana's phone. Confirm code 042917 on both devices, then approve.");

    // With a candidate held, the same button approves instead of discovering again.
    press(approve_personal_key);
    EXPECT_EQ(model->status(), "Approving Ana's phone with code 042917…");
    ASSERT_TRUE(passes_until([&] { return !model->pairing_running(); }));
    // A personal approval also passes the identity folder, and it names both expected ids so the
    // tool can check them against what it finds.
    EXPECT_EQ(fakes.args(home_peer_control, 1),
              (std::vector<std::string>{"approve-device", "--identity-root", identity_root().string(), "--identity-dir",
                                        identity_dir().string(), "--expected-device", candidate_device,
                                        "--expected-service", candidate_service}));
    EXPECT_EQ(model->status(), "Personal device added");
    // A successful approval drops the candidate.
    EXPECT_FALSE(model->candidate().has_value());
}

TEST_F(MeshPairing, AHomeServerIsApprovedForTheKeptWorkspacesOrElseTheOfferedOnes)
{
    // The page's state offers Notes (4) and Plans (6).
    write_state(R"({"workspaces": [{"name": "Notes", "id": 4}, {"name": "Plans", "id": 6}]})");
    const struct {
        std::string relay;
        // The workspace ids kept in the relay configuration win, even 9, which the state does not
        // offer; with an empty configuration the offered 4 and 6 are sent.
        std::vector<std::string> workspace_args;
    } cases[] = {
        {"[[workspaces]]\nworkspace_id = 6\n[[workspaces]]\nworkspace_id = 9\n",
         {"--workspace-id", "6", "--workspace-id", "9"}},
        {"", {"--workspace-id", "4", "--workspace-id", "6"}},
    };
    // The fakes object outlives both rows, so its call numbers keep counting from one row to the
    // next.
    int call = 0;
    for (const auto& c : cases) {
        write_relay(c.relay);
        open();
        discover(false, "Basement NAS");
        EXPECT_EQ(model->status(), "Found Basement NAS. Confirm code 042917 on both devices, then approve.");
        // The peer list is written before the approval, so the count read afterwards is 1.
        write_peers({{.label = "Basement NAS"}});
        press(approve_enrollment_key);
        ASSERT_TRUE(passes_until([&] { return !model->pairing_running(); }));
        std::vector<std::string> expected{"approve-enrollment", "--identity-root", identity_root().string(),
                                          "--expected-device",  candidate_device,  "--expected-service",
                                          candidate_service};
        expected.insert(expected.end(), c.workspace_args.begin(), c.workspace_args.end());
        EXPECT_EQ(fakes.args(home_peer_control, ++call), expected);
        EXPECT_EQ(model->status(), "Home server paired");
        EXPECT_EQ(model->home_peer_count(), 1U);
        // Removing the list lets the next row start with no home server.
        std::filesystem::remove(identity_root() / "home-peers.json");
    }
}

TEST_F(MeshPairing, ARefusedApprovalKeepsTheCandidateAndTheOtherKindDropsIt)
{
    open();
    discover(true);
    // "Not authorized\n" comes back in the status without its newline.
    fakes.set_mode(home_peer_control, "refuse", "Not authorized\n");
    press(approve_personal_key);
    ASSERT_TRUE(passes_until([&] { return !model->pairing_running(); }));
    EXPECT_EQ(model->status(), "Device was not paired: Not authorized. Choose the pairing action to retry.");
    // After a refusal the candidate is kept, so the next press retries the approval.
    EXPECT_TRUE(model->candidate().has_value());

    fakes.set_mode(home_peer_control, "refuse");
    // Deleting the error file makes this refusal wordless, which brings the sentence about a
    // closed or cancelled window.
    std::filesystem::remove(fakes.dir() / "vorn-home-peer-control.stderr");
    press(approve_personal_key);
    ASSERT_TRUE(passes_until([&] { return !model->pairing_running(); }));
    EXPECT_EQ(fakes.calls(home_peer_control), 2) << "the next press retries the approval";
    EXPECT_EQ(model->status(),
              "Device was not paired: the pairing window closed or was cancelled. Choose the pairing action to retry.");

    // The home-server button drops the personal candidate and starts a new discovery, rather than
    // approving the device that is held.
    press(approve_enrollment_key);
    EXPECT_FALSE(model->candidate().has_value()) << "a home server is discovered anew";
    ASSERT_TRUE(passes_until([&] { return !model->pairing_running(); }));
    // The second enrolment call is the home-server discovery.
    EXPECT_THAT(fakes.args(enroll, 2), ElementsAre("discover", "--timeout", "15"));
    EXPECT_EQ(fakes.calls(home_peer_control), 2);
}

TEST_F(MeshPairing, AHostileDiscoveryReachesNoHelper)
{
    open();
    // A device id shaped like a command-line option is refused as an invalid identity, so no
    // candidate is kept.
    fakes.set_stdout(enroll, Json{{"device_node_id", "--identity-root=/"},
                                  {"relay_service_node_id", candidate_service},
                                  {"label", "Phone"},
                                  {"verification_code", "042917"}}
                                 .dump());
    press(approve_personal_key);
    ASSERT_TRUE(passes_until([&] { return !model->pairing_running(); }));
    EXPECT_EQ(model->status(), "Nearby discovery returned an invalid identity");
    // With no candidate kept, the next press runs discovery again instead of an approval.
    press(approve_personal_key);
    ASSERT_TRUE(passes_until([&] { return !model->pairing_running(); }));
    EXPECT_EQ(fakes.calls(home_peer_control), 0) << "the second press discovers again";
    EXPECT_EQ(fakes.calls(enroll), 2);
}

TEST_F(MeshPairing, ADiscoveryThatHangsIsStoppedAtItsLimit)
{
    auto environment = this->environment();
    // A one-second limit, so the hanging tool is stopped early.
    environment.time_limits.discovery = std::chrono::seconds(1);
    model = std::make_unique<DeviceMeshModel>(environment);
    model->sync(doc);
    fakes.set_mode(enroll, "hang");
    press(approve_enrollment_key);
    // While the discovery runs, the status names the kind of device being sought.
    EXPECT_EQ(model->status(), "Looking for your new home server…");
    ASSERT_TRUE(passes_until([&] { return !model->pairing_running(); }));
    // The timeout sentence names the tool by its program path and the limit in seconds.
    EXPECT_EQ(model->status(),
              fmt::format("Pairing stopped: {} timed out after 1 s. Choose the pairing action to retry.",
                          fakes.programs().enroll));
    EXPECT_FALSE(model->candidate().has_value());
}

TEST_F(MeshPairing, AMissingIdentityFolderStopsAPersonalApproval)
{
    auto environment = this->environment();
    // An identity folder that cannot be found gives the error text in place of a path.
    environment.identity_dir = []() -> std::expected<std::filesystem::path, std::string> {
        return std::unexpected(std::string("no data folder"));
    };
    model = std::make_unique<DeviceMeshModel>(environment);
    model->sync(doc);
    // Discovery does not need the identity folder, so a candidate is still found.
    discover(true);
    press(approve_personal_key);
    // The approval looks up the folder before it starts any helper, and the status joins a fixed
    // prefix to the lookup's error.
    EXPECT_EQ(model->status(), "Could not find your identity: no data folder");
    EXPECT_FALSE(model->pairing_running());
    // The failed lookup left the approval helper uncalled.
    EXPECT_EQ(fakes.calls(home_peer_control), 0);
}

}  // namespace
}  // namespace settings::panes::device_mesh
