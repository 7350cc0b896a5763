#include "vorn_model_gateway/vorn_model_gateway.hpp"

#include "json_text/json_text.hpp"
#include "test_buses/source_dir.hpp"
#include "vorn_log/log.hpp"
#include "test_buses/environment.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sodium.h>
#include <spdlog/sinks/ostream_sink.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

namespace vorn_model_gateway {
namespace {

using model_providers::ProviderConfig;
using model_providers::ProviderProfile;
using model_providers::ProviderProtocol;
using model_providers::RemovalError;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using Kind = ClientError::Kind;

std::string read(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void write(const std::filesystem::path& path, std::string_view text)
{
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

unsigned mode_of(const std::filesystem::path& path)
{
    struct stat info{};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

std::filesystem::path testdata(std::string_view name)
{
    return test_buses::source_dir() / "platform/vorn_model_gateway/testdata" / name;
}

// The keys held by testdata/api-keys.enc (sealed with testdata/api-keys.key).
constexpr std::string_view golden_claude_key = "sk-ant-golden-0001";
constexpr std::string_view golden_lab_key = "lab token with spaces";

std::string key_text(const std::expected<std::optional<SecretText>, ClientError>& key)
{
    if (!key) {
        return "error: " + key.error().message;
    }
    return *key ? std::string((*key)->view()) : "none";
}

class KeyStore : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "vorn-gateway-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        env_.set("XDG_DATA_HOME", (dir_ / "data").string());
        env_.set("XDG_CONFIG_HOME", (dir_ / "config").string());
    }
    void TearDown() override
    {
        env_.restore();
        vorn_log::set_sink(nullptr);
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }

    std::filesystem::path store_dir() const { return dir_ / "data" / "vorn" / "model-gateway"; }
    ApiKeyStore store() const { return ApiKeyStore(store_dir()); }

    void install_golden_store() const
    {
        std::filesystem::create_directories(store_dir());
        std::filesystem::copy_file(testdata("api-keys.enc"), store().keys_file());
        std::filesystem::copy_file(testdata("api-keys.key"), store().key_file());
    }

    // Every file of the store directory but its (empty) lock file, by name, with its bytes.
    std::map<std::string, std::string> store_files() const
    {
        std::map<std::string, std::string> files;
        for (const auto& entry : std::filesystem::directory_iterator(store_dir())) {
            if (entry.is_regular_file() && entry.path().filename() != "api-keys.lock") {
                files[entry.path().filename().string()] = read(entry.path());
            }
        }
        return files;
    }

    std::filesystem::path dir_;
    // The data and configuration folders, and what a test changes beside them; put back after each test.
    test_buses::ScopedEnvironment env_;
};

TEST_F(KeyStore, StoresReplacesAndRemovesKeysPerProvider)
{
    // Reading an absent store creates nothing.
    EXPECT_EQ(secret_configured("anthropic-1"), false);
    EXPECT_EQ(key_text(api_key("anthropic-1")), "none");
    EXPECT_TRUE(remove_api_key("anthropic-1"));
    EXPECT_FALSE(std::filesystem::exists(store_dir()));

    ASSERT_TRUE(set_api_key("anthropic-1", std::string("  sk-ant-one\n")));
    ASSERT_TRUE(set_api_key("lab-gpu", std::string("lab-key")));
    EXPECT_EQ(key_text(api_key("anthropic-1")), "sk-ant-one");  // surrounding white space dropped
    EXPECT_EQ(key_text(api_key("lab-gpu")), "lab-key");
    EXPECT_EQ(secret_configured("lab-gpu"), true);
    EXPECT_EQ(secret_configured("other"), false);

    ASSERT_TRUE(set_api_key("anthropic-1", std::string("sk-ant-two")));
    EXPECT_EQ(key_text(api_key("anthropic-1")), "sk-ant-two");

    ASSERT_TRUE(remove_api_key("anthropic-1"));
    EXPECT_EQ(secret_configured("anthropic-1"), false);
    EXPECT_EQ(key_text(api_key("lab-gpu")), "lab-key");
    const auto files = store_files();
    ASSERT_TRUE(remove_api_key("anthropic-1"));  // not there: succeeds without writing
    EXPECT_EQ(store_files(), files);
}

TEST_F(KeyStore, FilesArePrivateAndNeverHoldAKeyInPlainText)
{
    std::filesystem::create_directories(store_dir());
    std::filesystem::permissions(store_dir(), std::filesystem::perms::all);  // too open: tightened on write
    const std::string key = "sk-ant-api03-PLAINTEXT-CANARY";
    ASSERT_TRUE(store().set_api_key("anthropic-1", std::string(key)));

    EXPECT_EQ(mode_of(store_dir()), 0700u);
    EXPECT_EQ(mode_of(store().keys_file()), 0600u);
    EXPECT_EQ(mode_of(store().key_file()), 0600u);
    for (const auto& [name, bytes] : store_files()) {
        EXPECT_THAT(bytes, Not(HasSubstr("PLAINTEXT-CANARY"))) << name;
    }
}

TEST_F(KeyStore, TakesTheKeyTextWhateverTheOutcome)
{
    std::string key(200, 'k');  // beyond any small-string buffer
    ASSERT_TRUE(store().set_api_key("anthropic-1", std::move(key)));
    EXPECT_TRUE(key.empty());  // NOLINT(bugprone-use-after-move): the store empties it on purpose

    std::string refused = "sk-ant\nsecond line";
    EXPECT_FALSE(store().set_api_key("anthropic-1", std::move(refused)));
    EXPECT_TRUE(refused.empty());  // NOLINT(bugprone-use-after-move)

    std::string no_store = "sk-ant-three";
    env_.unset("XDG_DATA_HOME");
    env_.unset("HOME");
    EXPECT_FALSE(set_api_key("anthropic-1", std::move(no_store)));
    EXPECT_TRUE(no_store.empty());  // NOLINT(bugprone-use-after-move)
}

TEST_F(KeyStore, RefusesMalformedIdsAndKeys)
{
    struct Case {
        std::string id;
        std::string key;
        const char* error;
    };
    const Case cases[] = {
        {"", "sk", "the provider id is empty"},
        {"a\nb", "sk", "the provider id contains control characters"},
        {std::string(300, 'p'), "sk", "the provider id is too long"},
        {"p", "", "the API key is empty"},
        {"p", " \t\n", "the API key is empty"},
        {"p", "sk-\nabc", "the API key contains line breaks or other control characters"},
        {"p", std::string(16 * 1024 + 1, 'k'), "the API key is longer than 16 KiB"},
    };
    for (const Case& c : cases) {
        const auto stored = store().set_api_key(c.id, std::string(c.key));
        ASSERT_FALSE(stored) << c.error;
        EXPECT_EQ(stored.error().kind, Kind::InvalidInput);
        EXPECT_EQ(stored.error().message, c.error);
    }
    EXPECT_EQ(store().secret_configured("").error().kind, Kind::InvalidInput);
    EXPECT_EQ(store().remove_api_key("").error().kind, Kind::InvalidInput);
    EXPECT_FALSE(std::filesystem::exists(store_dir()));
}

TEST_F(KeyStore, WithoutADataDirectoryTheStoreIsUnavailable)
{
    env_.unset("XDG_DATA_HOME");
    env_.unset("HOME");
    const auto configured = secret_configured("p");
    ASSERT_FALSE(configured);
    EXPECT_EQ(configured.error().kind, Kind::Unavailable);
    EXPECT_EQ(remove_api_key("p").error().kind, Kind::Unavailable);
}

TEST_F(KeyStore, ReadsTheGoldenStore)
{
    install_golden_store();
    EXPECT_EQ(key_text(store().api_key("anthropic-1")), golden_claude_key);
    EXPECT_EQ(key_text(store().api_key("lab-gpu")), golden_lab_key);
    EXPECT_EQ(store().secret_configured("local-vllm"), false);
}

// The stored format, checked without the store's code: the envelope's members, and the key list inside the
// ciphertext (count, then per entry a length-prefixed provider id and key, lengths 32-bit little-endian).
TEST_F(KeyStore, StoredFormat)
{
    ASSERT_GE(sodium_init(), 0);
    const auto open_with_sodium = [](const std::string& envelope_text, const std::string& store_key) {
        const auto envelope = json_text::parse(envelope_text);
        EXPECT_TRUE(envelope);
        std::vector<std::string> members;
        for (const auto& [name, value] : envelope->items()) {
            members.push_back(name);
        }
        EXPECT_THAT(members, ElementsAre("version", "cipher", "nonce", "ciphertext"));
        EXPECT_EQ((*envelope)["version"], 1);
        EXPECT_EQ((*envelope)["cipher"], "xchacha20poly1305-ietf");
        const auto decode = [](const std::string& text) {
            std::vector<unsigned char> bytes(text.size());
            std::size_t size = 0;
            EXPECT_EQ(sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr, &size, nullptr,
                                        sodium_base64_VARIANT_ORIGINAL),
                      0);
            bytes.resize(size);
            return bytes;
        };
        const auto nonce = decode((*envelope)["nonce"].get<std::string>());
        const auto sealed = decode((*envelope)["ciphertext"].get<std::string>());
        EXPECT_EQ(nonce.size(), 24u);
        EXPECT_EQ(store_key.size(), 32u);
        const std::string ad = "vorn-model-gateway/api-keys/v1";
        std::string plain(sealed.size() - 16, '\0');
        unsigned long long plain_size = 0;
        EXPECT_EQ(crypto_aead_xchacha20poly1305_ietf_decrypt(
                      reinterpret_cast<unsigned char*>(plain.data()), &plain_size, nullptr, sealed.data(),
                      sealed.size(), reinterpret_cast<const unsigned char*>(ad.data()), ad.size(), nonce.data(),
                      reinterpret_cast<const unsigned char*>(store_key.data())),
                  0);
        return std::make_pair(plain, (*envelope)["nonce"].get<std::string>());
    };
    const auto le32 = [](std::uint32_t n) {
        return std::string{static_cast<char>(n), static_cast<char>(n >> 8), static_cast<char>(n >> 16),
                           static_cast<char>(n >> 24)};
    };
    const auto entry = [&](std::string_view id, std::string_view key) {
        return le32(static_cast<std::uint32_t>(id.size())) + std::string(id) +
               le32(static_cast<std::uint32_t>(key.size())) + std::string(key);
    };
    const std::string golden_list =
        le32(2) + entry("anthropic-1", golden_claude_key) + entry("lab-gpu", golden_lab_key);

    // The committed store reads as that list ...
    EXPECT_EQ(open_with_sodium(read(testdata("api-keys.enc")), read(testdata("api-keys.key"))).first, golden_list);

    // ... and the store writes the same list, sealed afresh (a new nonce) on every write.
    ASSERT_TRUE(store().set_api_key("lab-gpu", std::string(golden_lab_key)));
    const auto first = open_with_sodium(read(store().keys_file()), read(store().key_file()));
    ASSERT_TRUE(store().set_api_key("anthropic-1", std::string(golden_claude_key)));
    const auto second = open_with_sodium(read(store().keys_file()), read(store().key_file()));
    EXPECT_EQ(first.first, le32(1) + entry("lab-gpu", golden_lab_key));
    EXPECT_EQ(second.first, golden_list);  // sorted by provider id
    EXPECT_NE(first.second, second.second);
}

TEST_F(KeyStore, DamagedStoreIsReportedAndKeptWhenANewKeyIsStored)
{
    struct Case {
        const char* name;
        std::function<void(const ApiKeyStore&)> damage;
        const char* reason;
    };
    const auto flip_ciphertext = [](const ApiKeyStore& s) {
        auto envelope = *json_text::parse(read(s.keys_file()));
        std::string text = envelope["ciphertext"].get<std::string>();
        text[10] = text[10] == 'A' ? 'B' : 'A';
        envelope["ciphertext"] = text;
        write(s.keys_file(), json_text::pretty(envelope));
    };
    const Case cases[] = {
        {"not JSON", [](const ApiKeyStore& s) { write(s.keys_file(), "sk-ant-golden-0001"); },
         "it is not an API key store"},
        {"key file missing", [](const ApiKeyStore& s) { std::filesystem::remove(s.key_file()); }, "its key file"},
        {"key file of another store", [](const ApiKeyStore& s) { write(s.key_file(), std::string(32, 'x')); },
         "cannot be decrypted with its key file"},
        {"key file cut short", [](const ApiKeyStore& s) { write(s.key_file(), "short"); },
         "is not a key of this store"},
        {"ciphertext changed", flip_ciphertext, "cannot be decrypted with its key file"},
        {"newer format",
         [](const ApiKeyStore& s) {
             auto envelope = *json_text::parse(read(s.keys_file()));
             envelope["version"] = 2;
             write(s.keys_file(), json_text::pretty(envelope));
         },
         "format this program does not read"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(store_dir());
        install_golden_store();
        c.damage(store());
        const auto damaged_files = store_files();

        const auto check = [&](const ClientError& error) {
            EXPECT_EQ(error.kind, Kind::Damaged);
            EXPECT_THAT(error.message,
                        StartsWith("the API key store " + store().keys_file().string() + " is damaged: "));
            EXPECT_THAT(error.message, HasSubstr(c.reason));
        };
        check(store().secret_configured("anthropic-1").error());
        check(store().api_key("anthropic-1").error());
        check(store().remove_api_key("anthropic-1").error());
        EXPECT_EQ(store_files(), damaged_files);  // reading and a refused removal change nothing

        // Storing a key starts a new store and keeps the damaged files beside it, byte for byte.
        ASSERT_TRUE(store().set_api_key("lab-gpu", std::string("new-lab-key")));
        EXPECT_EQ(key_text(store().api_key("lab-gpu")), "new-lab-key");
        EXPECT_EQ(store().secret_configured("anthropic-1"), false);
        std::map<std::string, std::string> kept;
        for (const auto& [name, bytes] : store_files()) {
            if (const auto at = name.find(".damaged-"); at != std::string::npos) {
                kept[name.substr(0, at)] = bytes;
            }
        }
        EXPECT_EQ(kept, damaged_files);
    }
}

// The damaged store a saved key set aside last is named, so that a provider without a key in the new store can say
// where its key may be; the names are ordered by the time and attempt they hold, not as text.
TEST_F(KeyStore, NamesTheDamagedStoreKeptAsideLast)
{
    const auto kept_aside = [&] {
        const auto kept = store().kept_aside();
        return !kept ? "error: " + kept.error().message : kept->value_or("none");
    };
    EXPECT_EQ(kept_aside(), "none");  // no folder
    install_golden_store();
    EXPECT_EQ(kept_aside(), "none");

    for (const char* name : {"api-keys.enc.damaged-999", "api-keys.enc.damaged-1000", "api-keys.enc.damaged-1000-2",
                             "api-keys.enc.damaged-1000-10", "api-keys.key.damaged-2000", "api-keys.enc.damaged-3000x",
                             "api-keys.enc.damaged-", "api-keys.enc.damaged-4000-", "api-keys.enc.corrupt-5000"}) {
        write(store_dir() / name, "old");
    }
    std::filesystem::create_directories(store_dir() / "api-keys.enc.damaged-6000");  // not a store set aside
    EXPECT_EQ(kept_aside(), "api-keys.enc.damaged-1000-10");

    // A save over a damaged store keeps it aside under the name that is then the newest.
    write(store().key_file(), std::string(32, 'x'));
    ASSERT_TRUE(store().set_api_key("lab-gpu", std::string("new-lab-key")));
    const std::string newest = kept_aside();
    EXPECT_THAT(newest, StartsWith("api-keys.enc.damaged-"));
    EXPECT_NE(newest, "api-keys.enc.damaged-1000-10");
    EXPECT_EQ(read(store_dir() / newest), read(testdata("api-keys.enc")));

    std::filesystem::permissions(store_dir(), std::filesystem::perms::none);
    if (::access(store_dir().c_str(), R_OK) != 0) {  // not when the tests run as root
        EXPECT_THAT(kept_aside(), StartsWith("error: could not read " + store_dir().string()));
    }
    std::filesystem::permissions(store_dir(), std::filesystem::perms::owner_all);
}

TEST_F(KeyStore, UnreadableStoreIsNeverReplaced)
{
    std::filesystem::create_directories(store().keys_file());  // a directory where the file should be
    const auto configured = store().secret_configured("p");
    ASSERT_FALSE(configured);
    EXPECT_EQ(configured.error().kind, Kind::Io);
    EXPECT_THAT(configured.error().message, StartsWith("could not read " + store().keys_file().string()));
    EXPECT_FALSE(store().set_api_key("p", std::string("sk")));
    EXPECT_TRUE(std::filesystem::is_directory(store().keys_file()));
}

TEST_F(KeyStore, ConcurrentWritersKeepEveryKey)
{
    std::vector<std::thread> writers;
    writers.reserve(8);
    for (int i = 0; i < 8; ++i) {
        writers.emplace_back([this, i] {
            for (int round = 0; round < 5; ++round) {
                EXPECT_TRUE(store().set_api_key(fmt::format("p{}", i), fmt::format("key-{}-{}", i, round)));
            }
        });
    }
    for (auto& writer : writers) {
        writer.join();
    }
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(key_text(store().api_key(fmt::format("p{}", i))), fmt::format("key-{}-4", i));
    }
}

TEST_F(KeyStore, KeysNeverReachTheLogOrAnErrorText)
{
    std::ostringstream log;
    auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(log);
    vorn_log::set_sink(sink);
    vorn_log::logger().set_level(spdlog::level::trace);

    install_golden_store();
    write(store().key_file(), std::string(32, 'x'));  // damaged
    std::vector<std::string> errors;
    errors.push_back(store().api_key("anthropic-1").error().message);
    ASSERT_TRUE(store().set_api_key("anthropic-1", std::string("sk-CANARY-1")));  // resets the store
    errors.push_back(store().set_api_key("anthropic-1", std::string("sk-CANARY-2\n\x01")).error().message);
    ASSERT_TRUE(store().remove_api_key("anthropic-1"));
    vorn_log::set_sink(nullptr);

    EXPECT_THAT(log.str(), HasSubstr("anthropic-1"));  // the events are there ...
    EXPECT_THAT(log.str(), Not(HasSubstr("CANARY")));   // ... without the keys
    EXPECT_THAT(log.str(), Not(HasSubstr(golden_claude_key)));
    for (const auto& error : errors) {
        EXPECT_THAT(error, Not(HasSubstr("CANARY")));
        EXPECT_THAT(error, Not(HasSubstr(golden_claude_key)));
    }
}

// Removing a provider with the real stores: the configuration in the user's config directory, the key in the key
// store.
class ProviderRemoval : public KeyStore {
protected:
    void SetUp() override
    {
        KeyStore::SetUp();
        ProviderConfig config;
        config.upsert(ProviderProfile{.id = "anthropic-1",
                                      .label = "Anthropic",
                                      .endpoint = "https://api.anthropic.com/v1",
                                      .protocol = ProviderProtocol::Anthropic});
        config.upsert(ProviderProfile{.id = "lab-gpu", .label = "Lab", .endpoint = "http://10.0.0.7/v1"});
        config.default_provider = "anthropic-1";
        ASSERT_TRUE(config.save());
        ASSERT_TRUE(set_api_key("anthropic-1", std::string("sk-ant")));
        ASSERT_TRUE(set_api_key("lab-gpu", std::string("sk-lab")));
        config_file_ = *ProviderConfig::default_path();
        before_ = read(config_file_);
    }

    std::filesystem::path config_file_;
    std::string before_;
};

TEST_F(ProviderRemoval, RemovesTheProviderAndThenItsKey)
{
    ProviderConfig config = ProviderConfig::load();
    ASSERT_TRUE(remove_provider(config, "anthropic-1"));
    EXPECT_EQ(config.find("anthropic-1"), nullptr);
    const ProviderConfig stored = ProviderConfig::load();
    EXPECT_EQ(stored.find("anthropic-1"), nullptr);
    EXPECT_EQ(stored.default_provider, std::nullopt);
    EXPECT_EQ(secret_configured("anthropic-1"), false);
    EXPECT_EQ(key_text(api_key("lab-gpu")), "sk-lab");

    const auto again = remove_provider(config, "anthropic-1");
    ASSERT_FALSE(again);
    EXPECT_EQ(removal_sentence(again.error()), "provider is no longer available");
}

TEST_F(ProviderRemoval, KeyThatCannotBeDeletedKeepsTheProvider)
{
    write(store().key_file(), std::string(32, 'x'));  // the store can no longer be opened
    const auto keys_before = store_files();
    ProviderConfig config = ProviderConfig::load();

    const auto removed = remove_provider(config, "anthropic-1");
    ASSERT_FALSE(removed);
    EXPECT_EQ(removed.error().step, RemovalError::Step::Release);
    EXPECT_THAT(removal_sentence(removed.error()),
                StartsWith("provider vault key was not removed: the API key store " + store().keys_file().string()));
    EXPECT_EQ(read(config_file_), before_);
    EXPECT_NE(config.find("anthropic-1"), nullptr);
    EXPECT_EQ(store_files(), keys_before);
}

TEST_F(ProviderRemoval, ConfigurationThatCannotBeSavedKeepsTheKey)
{
    std::filesystem::remove(config_file_.string() + ".lock");
    std::filesystem::create_directories(config_file_.string() + ".lock");
    ProviderConfig config = ProviderConfig::load();

    const auto removed = remove_provider(config, "anthropic-1");
    ASSERT_FALSE(removed);
    EXPECT_EQ(removed.error().step, RemovalError::Step::Save);
    EXPECT_THAT(removal_sentence(removed.error()), StartsWith("provider settings were not saved: "));
    EXPECT_EQ(key_text(api_key("anthropic-1")), "sk-ant");
    EXPECT_EQ(read(config_file_), before_);
    EXPECT_NE(config.find("anthropic-1"), nullptr);
}

TEST(RemovalSentence, NamesBothFailuresWhenTheConfigurationCannotBePutBack)
{
    const RemovalError error{.step = RemovalError::Step::Release, .detail = "disk full", .restore_error = "gone"};
    EXPECT_EQ(removal_sentence(error),
              "provider vault key was not removed: disk full; the provider settings could not be restored: gone");
}

}  // namespace
}  // namespace vorn_model_gateway
