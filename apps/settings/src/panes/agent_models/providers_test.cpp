#include "panes/agent_models/providers.hpp"

#include "panes/agent_models/agent_models_text.hpp"
#include "safe_write/file_lock.hpp"
#include "safe_write/safe_write.hpp"
#include "safe_write/testing/lock_waiters.hpp"
#include "test_support/temp_home.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <thread>

namespace settings::panes::agent_models {
namespace {

using model_providers::ModelDescriptor;
using model_providers::ProviderConfig;
using model_providers::ProviderKind;
using model_providers::ProviderProfile;
using model_providers::ProviderProtocol;
using ::testing::StartsWith;

class ProviderFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        ProviderConfig config = ProviderConfig::load_from(stores_.config_file);
        ProviderProfile lab;
        lab.id = "lab";
        lab.label = "Lab server";
        lab.endpoint = "http://10.0.0.5:8000/v1";
        lab.kind = ProviderKind::PrivateNetwork;
        lab.models = {{.id = "qwen", .name = "Qwen"}};
        lab.default_model = "qwen";
        ProviderProfile anthropic = ProviderProfile::hosted(ProviderProtocol::Anthropic);
        anthropic.id = "anthropic-1";
        config.profiles = {anthropic, lab, ProviderProfile::local_vllm()};
        config.default_provider = "lab";
        ASSERT_TRUE(config.save());
    }

    ProviderConfig stored() const { return ProviderConfig::load_from(stores_.config_file); }
    const ProviderProfile& stored_lab()
    {
        config_ = stored();
        return *config_.find("lab");
    }

    test_support::ConfigHome home_;
    ProviderStores stores_{.config_file = home_.path() / "vorn" / "model-providers.json",
                           .key_directory = home_.path() / "keys"};
    ProviderConfig config_;
};

// The page's worker reads the list inside its stop scope, which the program's end triggers: once it is, the reading
// lists nothing (the page keeps the list it has) instead of reading a long file to its end.
TEST_F(ProviderFiles, AListingCalledOffListsNothing)
{
    const auto stop = std::make_shared<std::stop_source>();
    EXPECT_EQ(read_provider_listing(stores_, stop->get_token()), read_provider_listing(stores_));
    stop->request_stop();
    EXPECT_EQ(read_provider_listing(stores_, stop->get_token()), std::nullopt);
}

TEST_F(ProviderFiles, TheListLeavesOutTheLocalProfileAndSaysWhichHaveAKey)
{
    ASSERT_TRUE(stores_.keys()->set_api_key("anthropic-1", std::string("sk-ant-0001")));
    const auto listing = read_provider_listing(stores_);
    ASSERT_EQ(listing.providers.size(), 2U);
    EXPECT_EQ(listing.providers[0].profile.id, "anthropic-1");
    EXPECT_TRUE(listing.providers[0].key_stored);
    EXPECT_FALSE(listing.providers[0].is_default);
    EXPECT_EQ(listing.providers[1].profile.id, "lab");
    EXPECT_FALSE(listing.providers[1].key_stored);
    EXPECT_TRUE(listing.providers[1].is_default);
    EXPECT_TRUE(listing.validation_errors.empty()) << listing.validation_errors.front();

    EXPECT_FALSE(listing.providers[0].key_store_unreadable);
    EXPECT_EQ(api_key_caption(listing.providers[1].key_stored, listing.providers[1].key_store_unreadable),
              "No API key stored.");

    // Two profiles with one id (a hand edit): the first is listed, so that its entry and controls stay one of a
    // kind, and the problem is said below the list.
    {
        ProviderConfig twice = stored();
        ProviderProfile copy = *twice.find("lab");
        copy.label = "Lab copy";
        twice.profiles.push_back(copy);
        ASSERT_TRUE(twice.save());
        const auto repeated = read_provider_listing(stores_);
        ASSERT_EQ(repeated.providers.size(), 2U);
        EXPECT_EQ(repeated.providers[1].profile.label, "Lab server");
        EXPECT_THAT(repeated.validation_errors,
                    ::testing::Contains("provider id \"lab\" is used by more than one provider"));
        ProviderConfig once = stored();
        once.profiles.pop_back();
        ASSERT_TRUE(once.save());
    }

    // A key store that cannot be read is said to be so, not taken for one without a key.
    test_support::write_file(stores_.key_directory / "api-keys.enc", "garbage");
    const auto unreadable = read_provider_listing(stores_);
    ASSERT_EQ(unreadable.providers.size(), 2U);
    for (const auto& entry : unreadable.providers) {
        EXPECT_FALSE(entry.key_stored) << entry.profile.id;
        EXPECT_TRUE(entry.key_store_unreadable) << entry.profile.id;
        EXPECT_EQ(api_key_caption(entry.key_stored, entry.key_store_unreadable),
                  "The API key store could not be read.");
    }

    // A damaged configuration is reported below the list, in a sentence of the page's own.
    test_support::write_file(stores_.config_file, "[1, 2");
    const auto damaged = read_provider_listing(stores_);
    EXPECT_TRUE(damaged.providers.empty());
    EXPECT_THAT(damaged.validation_errors,
                ::testing::ElementsAre("the providers file is damaged and was left as it is"));
}

TEST_F(ProviderFiles, SavingDetailsSetsLabelEndpointAndModelAsTheForm)
{
    // An empty model field changes only the label and the endpoint.
    EXPECT_EQ(save_provider_details(stores_, "lab", "Lab GPU", "http://10.0.0.6:8000/v1", "  "),
              "Provider details saved.");
    EXPECT_EQ(stored_lab().label, "Lab GPU");
    EXPECT_EQ(stored_lab().endpoint, "http://10.0.0.6:8000/v1");
    EXPECT_EQ(stored_lab().default_model, "qwen");
    EXPECT_EQ(stored_lab().models.size(), 1U);

    // A listed model becomes the default without a second descriptor; a new one is added first.
    ASSERT_EQ(save_provider_details(stores_, "lab", "Lab GPU", "http://10.0.0.6:8000/v1", "qwen"),
              "Provider details saved.");
    EXPECT_EQ(stored_lab().models.size(), 1U);
    ASSERT_EQ(save_provider_details(stores_, "lab", "Lab GPU", "http://10.0.0.6:8000/v1", " llama-70b\n"),
              "Provider details saved.");
    EXPECT_EQ(stored_lab().default_model, "llama-70b");
    EXPECT_EQ(stored_lab().models.back(), (ModelDescriptor{.id = "llama-70b", .name = "llama-70b"}));

    EXPECT_EQ(save_provider_details(stores_, "gone", "x", "https://x.example/v1", ""),
              "Provider is no longer available.");

    // Fields the user left as the page filled them keep what is stored, even when another writer changed it since.
    ProviderConfig other = stored();
    other.find("lab")->label = "Lab\x1b[31m GPU";
    ASSERT_TRUE(other.save());
    ASSERT_EQ(save_provider_details(stores_, "lab", std::nullopt, std::nullopt, std::nullopt),
              "Provider details saved.");
    EXPECT_EQ(stored_lab().label, "Lab\x1b[31m GPU");
    EXPECT_EQ(stored_lab().endpoint, "http://10.0.0.6:8000/v1");
    EXPECT_EQ(stored_lab().default_model, "llama-70b");
}

// An address with a user name or password in it is refused as automation's change is: the secret would travel with
// the profile into snapshots and logs. The stored profile stays as it was.
TEST_F(ProviderFiles, AnEndpointWithAUserNameOrPasswordIsRefused)
{
    for (const std::string_view endpoint : {"https://user:sk-secret@api.example/v1", "http://user@10.0.0.6:8000/v1"}) {
        SCOPED_TRACE(endpoint);
        EXPECT_EQ(save_provider_details(stores_, "lab", "Lab GPU", endpoint, ""),
                  "Provider details were not saved: the endpoint address must not contain a user name or password; "
                  "store the API key instead");
        EXPECT_NE(stored_lab().endpoint, endpoint);
    }
    EXPECT_EQ(save_provider_details(stores_, "lab", "Lab GPU", "https://api.example/v1/@models", ""),
              "Provider details saved.");
}

TEST_F(ProviderFiles, DetailsAreNeverSavedOverAConfigurationThatCannotBeRead)
{
    test_support::write_file(stores_.config_file, "{ damaged");
    EXPECT_THAT(save_provider_details(stores_, "lab", "Lab", "http://10.0.0.5:8000/v1", ""),
                StartsWith("Provider details were not saved: "));
    EXPECT_EQ(test_support::read_file(stores_.config_file), "{ damaged");
}

// A damaged or unreadable store is said in one sentence of the page's own: neither its path nor the parser's or the
// system's words reach the page (they go to the log).
TEST_F(ProviderFiles, ADamagedStoreIsSaidInOneSentenceWithoutItsPathOrTheParsersWords)
{
    // The configuration broken deep inside, as a hand edit leaves it: the parser names a line and column.
    std::string text = stored().to_text();
    text.insert(text.rfind('}'), ",\n  \"providers\": [ {,");
    struct Case {
        const char* name;
        std::function<void()> damage;
        std::string listed;   // the caption's sentence
        std::string details;  // what saving details answers
    };
    const Case cases[] = {
        {"damaged JSON", [&] { test_support::write_file(stores_.config_file, text); },
         "the providers file is damaged and was left as it is",
         "Provider details were not saved: the providers file is damaged and was left as it is"},
        {"a folder in its place",
         [&] {
             std::filesystem::remove(stores_.config_file);
             std::filesystem::create_directories(stores_.config_file);
         },
         "the providers file cannot be read", "Provider details were not saved: the providers file cannot be read"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(stores_.config_file);
        c.damage();
        const ProviderListing listing = read_provider_listing(stores_);
        EXPECT_TRUE(listing.providers.empty());
        EXPECT_THAT(listing.validation_errors, ::testing::ElementsAre(c.listed));
        EXPECT_EQ(save_provider_details(stores_, "lab", "Lab", "http://10.0.0.5:8000/v1", ""), c.details);
    }

    // The key store: its files damaged (a removal is refused; a new key starts a new store beside the damaged one),
    // then not a file at all.
    ASSERT_TRUE(stores_.keys()->set_api_key("anthropic-1", std::string("sk-ant-0001")));
    test_support::write_file(stores_.keys()->keys_file(), "not an envelope");
    EXPECT_EQ(remove_api_key(stores_, "anthropic-1"),
              "API key was not removed: the API key store is damaged and was left as it is");
    auto field = vorn_ui::LockedText::create("sk-ant-0002");
    EXPECT_EQ(save_api_key(stores_, "anthropic-1", take_key(*field)), "API key saved in the Vorn vault.");
    std::filesystem::remove_all(stores_.key_directory);
    std::filesystem::create_directories(stores_.keys()->keys_file());
    field->set("sk-ant-0003");
    EXPECT_EQ(save_api_key(stores_, "anthropic-1", take_key(*field)),
              "API key was not saved: the API key store could not be read or written");
}

// The page saves a provider's details while another writer (automation's change, a second window) holds the
// configuration's lock and adds a provider: the details are saved on what that writer stored, and both land.
TEST_F(ProviderFiles, DetailsSavedWhileAnotherWriterHoldsTheFileKeepWhatItWrote)
{
    auto held = std::optional(safe_write::FileLock::acquire_for(stores_.config_file));
    ASSERT_TRUE(*held) << held->error();
    std::string answer;
    std::thread job([&] { answer = save_provider_details(stores_, "lab", "Lab GPU", "http://10.0.0.6:8000/v1", ""); });
    const bool waited = safe_write::testing::wait_for_lock_waiters(stores_.config_file, 1);
    ProviderConfig other = stored();
    other.upsert(ProviderProfile::hosted(ProviderProtocol::OpenAiCompatible));
    const std::string added = other.profiles.back().id;
    const auto written = safe_write::write_file(stores_.config_file, other.to_text(), {.private_file = true});
    held.reset();
    job.join();
    ASSERT_TRUE(waited) << "the save never waited for the lock";
    ASSERT_TRUE(written) << written.error();

    EXPECT_EQ(answer, "Provider details saved.");
    EXPECT_NE(stored().find(added), nullptr) << "the other writer's provider was lost";
    EXPECT_EQ(stored_lab().label, "Lab GPU");
    EXPECT_EQ(stored_lab().endpoint, "http://10.0.0.6:8000/v1");
}

TEST_F(ProviderFiles, AKeyTakenFromItsFieldIsStoredAndTheFieldIsEmptiedWhateverTheOutcome)
{
    auto field = vorn_ui::LockedText::create("  sk-ant-secret-0002  ");
    EXPECT_EQ(save_api_key(stores_, "anthropic-1", take_key(*field)), "API key saved in the Vorn vault.");
    EXPECT_TRUE(field->empty());
    const auto key = stores_.keys()->api_key("anthropic-1");
    ASSERT_TRUE(key && *key);
    EXPECT_EQ((*key)->view(), "sk-ant-secret-0002");

    field->set("two\nlines");
    EXPECT_THAT(save_api_key(stores_, "anthropic-1", take_key(*field)), StartsWith("API key was not saved: "));
    EXPECT_TRUE(field->empty());
    EXPECT_EQ((*stores_.keys()->api_key("anthropic-1"))->view(), "sk-ant-secret-0002");

    EXPECT_EQ(remove_api_key(stores_, "anthropic-1"), "API key removed from the Vorn vault.");
    EXPECT_EQ(stores_.keys()->secret_configured("anthropic-1"), false);

    // A store that cannot be written says why.
    const ProviderStores unwritable{.config_file = stores_.config_file, .key_directory = "/proc/vorn-keys"};
    field->set("sk-0003");
    EXPECT_THAT(save_api_key(unwritable, "anthropic-1", take_key(*field)), StartsWith("API key was not saved: "));
    EXPECT_TRUE(field->empty());
}

// The whole text is taken and the field emptied; a moved-from key holds nothing.
TEST(TakeKeyTest, TakesTheWholeTextAndLeavesNothingBehindWhenMoved)
{
    for (const std::string_view key : {"secret", "sk-ant-a-key-longer-than-the-string-buffer"}) {
        auto field = vorn_ui::LockedText::create(key);
        vorn_model_gateway::SecretText taken = take_key(*field);
        EXPECT_TRUE(field->empty());
        EXPECT_EQ(taken.view(), key);
        vorn_model_gateway::SecretText moved = std::move(taken);
        EXPECT_EQ(moved.view(), key);
        EXPECT_TRUE(taken.empty());  // NOLINT(bugprone-use-after-move): the moved-from key is empty
        vorn_model_gateway::SecretText assigned;
        assigned = std::move(moved);
        EXPECT_EQ(assigned.view(), key);
        EXPECT_TRUE(moved.empty());  // NOLINT(bugprone-use-after-move)
    }
}

TEST(ProviderDrafts, StartFromTheProfile)
{
    ProviderProfile profile = ProviderProfile::hosted(ProviderProtocol::Anthropic);
    auto draft = draft_of(profile);
    EXPECT_EQ(draft.label.get(), "Anthropic");
    EXPECT_EQ(draft.endpoint.get(), "https://api.anthropic.com/v1");
    EXPECT_EQ(draft.model.get(), "");
    profile.default_model = "claude";
    EXPECT_EQ(draft_of(profile).model.get(), "claude");
}

}  // namespace
}  // namespace settings::panes::agent_models
