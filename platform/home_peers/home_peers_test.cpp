/*
 * Tests the home-peer files kept under a directory and the checks applied to what pairing tools
 * print. Each fixture test gets a fresh temporary directory and a HomePeerFiles naming the
 * registrations, last-seen and pending-removal files under it. The tests write those files
 * directly and read them back through load_home_peers, load_last_seen, save_last_seen and
 * removals_pending. The free tests check node ids, labels, verification codes and decode_candidate
 * without touching the disk, using node_id() and registration() to build fresh random keys and
 * registration objects in the stored layout.
 */
#include "home_peers/home_peers.hpp"

#include "test_buses/temp_dir.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sodium.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include <fmt/format.h>

namespace home_peers {
namespace {

namespace fs = std::filesystem;

// A node id as the tools write it: an Ed25519 public key in lower-case hexadecimal.
std::string node_id()
{
    // Each call makes a fresh key pair, so every id in a test differs; sodium_init returns 1 once
    // already set up, and only a negative result is a failure.
    EXPECT_GE(sodium_init(), 0);
    std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> key{};
    std::array<unsigned char, crypto_sign_SECRETKEYBYTES> secret{};
    crypto_sign_keypair(key.data(), secret.data());
    // Room for two hex digits per key byte plus the terminator sodium_bin2hex writes: with a
    // 32-byte key that is 65 bytes, and pop_back then drops the terminator to leave 64 characters.
    std::string hex(2 * key.size() + 1, '\0');
    sodium_bin2hex(hex.data(), hex.size(), key.data(), key.size());
    hex.pop_back();
    return hex;
}

// In fmt syntax doubled braces are literal braces, and `extra` lands just before the closing
// brace, so it must begin with a comma; the service id fills both relay_service_node_id and the
// relay endpoint's id.
std::string registration(const std::string& device, const std::string& service, std::string_view label,
                         std::string_view extra = "")
{
    return fmt::format(R"({{"schema_version": 1, "device_node_id": "{}", "relay_service_node_id": "{}",
        "relay_endpoint": {{"id": "{}", "addrs": [{{"Relay": "https://relay.example.org./"}}]}},
        "label": "{}", "user_public_key": "identity-key", "relay_workspace_ids": [4, 6]{}}})",
                       device, service, service, label, extra);
}

class HomePeerFilesTest : public ::testing::Test {
protected:
    void write(std::string_view text) const { test_buses::write_file(files.registrations, text); }
    // Declared before `files`, so the directory is built before `files` is initialised from its
    // path; swapping the two members would read the path of an unconstructed TempDir.
    test_buses::TempDir dir{"home_peers"};
    HomePeerFiles files = HomePeerFiles::under(dir.path());
};

TEST_F(HomePeerFilesTest, ReadsTheRegistrations)
{
    const std::string nas = node_id();
    const std::string relay = node_id();
    // The second entry omits schema_version and relay_endpoint, and the assertions below show it
    // still loads, just without an endpoint.
    write("[" + registration(nas, relay, "Home NAS") + "," +
          R"({"device_node_id": "a", "relay_service_node_id": "b", "label": "Bare", "user_public_key": "k",
              "relay_workspace_ids": []}])");
    const auto peers = load_home_peers(dir.path());
    ASSERT_EQ(peers.size(), 2U);
    EXPECT_EQ(peers[0].device_node_id, nas);
    EXPECT_EQ(peers[0].relay_service_node_id, relay);
    EXPECT_EQ(peers[0].label, "Home NAS");
    EXPECT_EQ(peers[0].schema_version, 1U);
    EXPECT_EQ(peers[0].relay_workspace_ids, (std::vector<std::uint64_t>{4, 6}));
    EXPECT_TRUE(peers[0].relay_endpoint.has_value());
    EXPECT_EQ(peers[1].label, "Bare");
    EXPECT_FALSE(peers[1].relay_endpoint.has_value());

    // A member a newer relay tool writes is passed over: it hides neither its home server nor the others.
    write("[" + registration(nas, relay, "Home NAS", R"(, "debug": {"trace": [1, 2]}, "added_in_v2": "x")") + "," +
          registration(relay, nas, "Office") + "]");
    // The second registration swaps the two ids, so the file holds two distinct entries, and both
    // come back in file order despite the unknown members in the first.
    const auto newer = load_home_peers(dir.path());
    ASSERT_EQ(newer.size(), 2U);
    EXPECT_EQ(newer[0].label, "Home NAS");
    EXPECT_EQ(newer[1].label, "Office");
}

TEST_F(HomePeerFilesTest, AnUnreadableFileHasNoEntries)
{
    // A valid entry used only by the size case, so that case can fail on length alone.
    const std::string good = registration(node_id(), node_id(), "Home NAS");
    const struct {
        const char* name;
        std::string text;
    } cases[] = {
        {"a repeated member", "[" + registration(node_id(), node_id(), "NAS", R"(, "label": "Other")") + "]"},
        {"a missing label", R"([{"device_node_id": "a", "relay_service_node_id": "b", "user_public_key": "k",
                                  "relay_workspace_ids": []}])"},
        {"a negative workspace id", R"([{"device_node_id": "a", "relay_service_node_id": "b", "label": "x",
                                         "user_public_key": "k", "relay_workspace_ids": [-1]}])"},
        {"not an array", "{}"},
        {"not JSON", "["},
        {"over 1 MiB", "[" + good + "]" + std::string(max_file_size, ' ')},
    };
    // Every case must leave the loader with no entries at all, never a partial list: a repeated
    // key fails the whole file although the same registration otherwise reads, and the size case
    // is valid JSON padded with max_file_size spaces, refused only for its length.
    for (const auto& c : cases) {
        write(c.text);
        EXPECT_TRUE(load_home_peers(dir.path()).empty()) << c.name;
    }
    // A missing file also reads as empty rather than as an error.
    fs::remove(files.registrations);
    EXPECT_TRUE(load_home_peers(dir.path()).empty());
}

TEST_F(HomePeerFilesTest, KeepsLastSeenTimesOwnerOnly)
{
    // Before any save the last-seen file does not exist, and that reads as an empty map.
    EXPECT_TRUE(load_last_seen(dir.path()).empty());
    const std::map<std::string, std::uint64_t> seen{{"b", 2}, {"a", 1700000000123}};
    ASSERT_TRUE(save_last_seen(dir.path(), seen).has_value());
    EXPECT_EQ(load_last_seen(dir.path()), seen);
    // The saved text is pretty-printed with two-space indent, members in key order and no trailing
    // newline; std::map already orders the keys, so "a" comes first though it was listed second.
    EXPECT_EQ(test_buses::read_file(files.health), "{\n  \"a\": 1700000000123,\n  \"b\": 2\n}");
    struct stat st{};
    ASSERT_EQ(::stat(files.health.c_str(), &st), 0);
    // Only the owner's read and write bits may be set on the saved file.
    EXPECT_EQ(st.st_mode & 0777, 0600U);

    // A negative value, a string value, an array and non-JSON text each make the whole file read
    // as empty.
    for (const char* text : {R"({"a": -1})", R"({"a": "soon"})", "[]", "nope"}) {
        test_buses::write_file(files.health, text);
        EXPECT_TRUE(load_last_seen(dir.path()).empty()) << text;
    }
}

TEST_F(HomePeerFilesTest, RemovalsArePendingOnlyForANonEmptyArray)
{
    // With no pending-removals file nothing is pending.
    EXPECT_FALSE(removals_pending(dir.path()));
    for (const auto& [text, pending] : std::vector<std::pair<std::string, bool>>{
             {"[]", false}, {R"([{"device": "x"}])", true}, {"[1]", true}, {"{}", false}, {"nope", false}}) {
        // Only a non-empty array counts as pending, whatever its elements are ("[1]" counts); an
        // empty array, an object and unparsable text do not.
        test_buses::write_file(files.pending_removals, text);
        EXPECT_EQ(removals_pending(dir.path()), pending) << text;
    }
}

TEST(NodeIds, AreHexOrBase32EncodingsOfAValidKey)
{
    const std::string hex = node_id();
    std::string upper = hex;
    // Upper-case hex must be accepted as well as lower-case.
    std::ranges::transform(upper, upper.begin(), [](char c) { return static_cast<char>(std::toupper(c)); });
    // The same key in base32 (RFC 4648, no padding).
    std::array<unsigned char, 32> key{};
    ASSERT_EQ(sodium_hex2bin(key.data(), key.size(), hex.data(), hex.size(), nullptr, nullptr, nullptr), 0);
    std::string base32;
    std::uint32_t buffer = 0;
    int bits = 0;
    // Encodes the key five bits at a time from the most significant end: `bits` counts the unread
    // bits at the bottom of `buffer`, and the bits above them, left from earlier bytes, are masked
    // off by & 31.
    for (const auto byte : key) {
        buffer = (buffer << 8) | byte;
        bits += 8;
        while (bits >= 5) {
            bits -= 5;
            base32.push_back("abcdefghijklmnopqrstuvwxyz234567"[(buffer >> bits) & 31]);
        }
    }
    // 256 bits make 51 full groups with 1 bit left; shifting by 5 - bits, here 4, puts that bit at
    // the top of a last group padded with zeros, for 52 characters.
    base32.push_back("abcdefghijklmnopqrstuvwxyz234567"[(buffer << (5 - bits)) & 31]);

    const struct {
        std::string id;
        bool valid;
    } cases[] = {
        {hex, true},
        {upper, true},
        {base32, true},
        {"-" + hex.substr(1), false},
        {hex.substr(1), false},
        {hex + "0", false},
        {std::string(64, '0'), false},  // the identity point is not a usable key
        {fmt::format("{}g", std::string(63, 'f')), false},
        {"--device=" + hex.substr(9), false},
        {"", false},
    };
    // Among the refusals: a leading dash, one digit short, one digit long, a non-hex last digit,
    // and an option-shaped string of exactly 64 characters (9 + 55), refused for its content
    // rather than its length.
    for (const auto& c : cases) {
        EXPECT_EQ(valid_node_id(c.id), c.valid) << c.id;
    }
}

// A label that does not pass says why: the page words its refusal from it.
TEST(Labels, AndCodesAreCheckedBeforeATool)
{
    using enum LabelProblem;
    for (const auto& [label, problem] : std::vector<std::pair<std::string, std::optional<LabelProblem>>>{
             {"Home NAS", std::nullopt},
             {"  Büro-Server  ", std::nullopt},
             {std::string(64, 'x'), std::nullopt},
             {"  " + std::string(64, 'x') + "  ", std::nullopt},
             {"ü" + std::string(63, 'x'), std::nullopt},  // characters are counted, not bytes
             {std::string(65, 'x'), TooLong},
             {"", Empty},
             {"   ", Empty},
             {"-rf", LeadingDash},
             {"  --label", LeadingDash},
             {"NAS\nroot", ControlOrDirection},
             {"NAS\u202Egnp.exe", ControlOrDirection},  // NOLINT(misc-misleading-bidirectional): the label under test
             // NOLINTNEXTLINE(misc-misleading-bidirectional): a mark after too many characters is found first
             {std::string(65, 'x') + "\u2066", ControlOrDirection},
             {"NAS\u0085", std::nullopt},  // a next-line character at the end is white space, trimmed
             {"N\u0085AS", ControlOrDirection},
             {"\xff\xfe", NotUtf8},
         }) {
        // The problem reported is the first one found, and valid_home_peer_label agrees, valid
        // exactly when there is none; trimming comes before counting, so 64 characters padded with
        // spaces pass, and "ü" plus 63 characters is 64 characters in 65 bytes.
        EXPECT_EQ(home_peer_label_problem(label), problem) << label;
        EXPECT_EQ(valid_home_peer_label(label), !problem.has_value()) << label;
    }
    for (const auto& [code, valid] : std::vector<std::pair<std::string, bool>>{
             {"123456", true}, {"12345", false}, {"1234567", false}, {"12a456", false}, {"１２３４５６", false}}) {
        // A code is exactly six ASCII digits: five, seven, a letter or full-width digits are
        // refused.
        EXPECT_EQ(valid_verification_code(code), valid) << code;
    }
}

// ---- Pairing discovery -----------------------------------------------------------------------------------------

TEST(PairCandidate, TakesOnlyWellFormedIdsCodesAndLabels)
{
    const std::string device = node_id();
    const std::string service = node_id();
    // The tool's output is built as an object carrying an extra member, so the good case also
    // shows unknown members are ignored.
    const auto output = [&](std::string_view d, std::string_view s, std::string_view label, std::string_view code) {
        return nlohmann::json{{"device_node_id", d},
                              {"relay_service_node_id", s},
                              {"label", label},
                              {"verification_code", code},
                              {"extra", 1}}
            .dump();
    };
    const auto good = decode_candidate(output(device, service, "Ana's phone", "042917"));
    ASSERT_TRUE(good.has_value());
    EXPECT_EQ(*good, (PairCandidate{device, service, "Ana's phone", "042917"}));
    // The positional form, an array of the four values in the same order, is read too.
    EXPECT_EQ(decode_candidate(nlohmann::json::array({device, service, "Phone", "123456"}).dump())->label, "Phone");
    EXPECT_EQ(decode_candidate(output(device, service, "\u202EPhone\x1b[31m\n", "123456"))->label, "Phone")
        << "control and bidirectional characters are removed";

    // Refused: an option-like device id, a dash-led or all-zero service id, a five-digit or
    // non-digit code, a label left empty once its direction marks are removed, an object missing
    // members, an array of three, and text that is not JSON.
    for (const auto& bad : std::vector<std::string>{
             output("--identity-root=/tmp", service, "Phone", "123456"),
             output(device, "-" + service.substr(1), "Phone", "123456"),
             output(device, std::string(64, '0'), "Phone", "123456"),
             output(device, service, "Phone", "12345"),
             output(device, service, "Phone", "12345a"),
             output(device, service, "\u202E\u200F", "123456"),  // NOLINT(misc-misleading-bidirectional): the subject
             R"({"device_node_id": "x"})",
             nlohmann::json::array({device, service, "Phone"}).dump(),
             "not json",
         }) {
        EXPECT_FALSE(decode_candidate(bad).has_value()) << bad;
    }
}

}  // namespace
}  // namespace home_peers
