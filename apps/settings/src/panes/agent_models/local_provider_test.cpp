#include "panes/agent_models/local_provider.hpp"

#include "panes/agent_models/test_support.hpp"
#include "test_support/temp_home.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

namespace settings::panes::agent_models {
namespace {

using model_providers::ModelDescriptor;
using model_providers::ProviderConfig;
using model_providers::ProviderProfile;
using testing::package;

TEST(LoopbackEndpoint, IsParsedNotComparedAsText)
{
    const std::vector<std::pair<std::string, bool>> cases = {
        {"http://127.0.0.1:8000/v1", true},
        {"http://127.0.0.1:8000", true},
        {"http://[::1]:11434/v1", true},
        {"HTTP://127.0.0.1:8000/v1", true},
        {"http://127.0.0.1:1/", true},
        {"http://127.0.0.1:65535/", true},
        // A user name and password before another host: the prefix matches, the host does not.
        {"http://127.0.0.1:80@evil.example/v1", false},
        {"http://127.0.0.1:8000@evil.example:8000/v1", false},
        {"http://user@127.0.0.1:8000/v1", false},
        {"http://user:secret@127.0.0.1:8000/v1", false},
        {"https://127.0.0.1:8000/v1", false},
        {"ftp://127.0.0.1:8000/", false},
        {"http://127.0.0.1/v1", false},  // no explicit port
        {"http://127.0.0.1:/v1", false},
        {"http://127.0.0.1:0/v1", false},
        {"http://127.0.0.1:70000/v1", false},
        {"http://127.0.0.1:80a/v1", false},
        {"http://localhost:8000/v1", false},
        {"http://127.0.0.2:8000/v1", false},
        {"http://10.0.0.5:8000/v1", false},
        {"http://[::2]:8000/v1", false},
        {"http://[::1%25lo]:8000/v1", false},
        {"http://127.0.0.1.evil.example:8000/v1", false},
        {"http://127.0.0.1:8000 /v1", false},
        {"127.0.0.1:8000", false},
        {"", false},
    };
    for (const auto& [url, loopback] : cases) {
        EXPECT_EQ(is_loopback_endpoint(url), loopback) << url;
    }
}

lm::InstalledLocalModel model(const std::string& id, lm::LocalModelPhase phase)
{
    return {package(id, "Model " + id, "r-" + id), std::move(phase)};
}

lm::Ready serving(const std::string& url, const std::string& model_id)
{
    return {.endpoint = lm::LocalModelEndpoint{url, model_id}, .running = true};
}

ModelDescriptor descriptor(const std::string& id) { return {.id = id, .name = "Model " + id, .revision = "r-" + id}; }

TEST(LocalProviderProfile, FollowsTheReadyAndServedModels)
{
    ProviderProfile existing = ProviderProfile::local_vllm();
    existing.label = "My local models";
    existing.models = {descriptor("b"), descriptor("old")};
    existing.default_model = "b";

    struct Case {
        std::string name;
        std::optional<ProviderProfile> existing;
        std::vector<lm::InstalledLocalModel> models;
        std::optional<ProviderProfile> expected;
    };
    auto with = [](ProviderProfile profile, auto change) {
        change(profile);
        return profile;
    };
    const std::vector<Case> cases = {
        {"nothing ready leaves an existing profile alone",
         existing,
         {model("a", lm::Downloading{1, 2}), model("b", lm::Failed{"x"})},
         std::nullopt},
        {"nothing served and no profile yet: nothing written", std::nullopt, {model("a", lm::Ready{})}, std::nullopt},
        {"a stopped model is listed, the profile disabled",
         existing,
         {model("a", lm::Ready{}), model("b", lm::Ready{}), model("c", lm::Installing{})},
         with(existing,
              [](ProviderProfile& p) {
                  p.models = {descriptor("a"), descriptor("b")};
                  p.enabled = false;
              })},
        {"a default no longer listed becomes the first model",
         existing,
         {model("a", lm::Ready{})},
         with(existing,
              [](ProviderProfile& p) {
                  p.models = {descriptor("a")};
                  p.default_model = "a";
                  p.enabled = false;
              })},
        {"a served model enables the profile at its endpoint",
         std::nullopt,
         {model("a", lm::Ready{}), model("b", serving("http://[::1]:9000/v1", "b"))},
         with(ProviderProfile::local_vllm(),
              [](ProviderProfile& p) {
                  p.models = {descriptor("a"), descriptor("b")};
                  p.endpoint = "http://[::1]:9000/v1";
                  p.default_model = "b";
                  p.enabled = true;
              })},
        {"an endpoint off this device is never written",
         existing,
         {model("b", serving("http://127.0.0.1:80@evil.example/v1", "b"))},
         with(existing,
              [](ProviderProfile& p) {
                  p.models = {descriptor("b")};
                  p.enabled = false;
              })},
        {"an endpoint answering to another model does not count",
         existing,
         {model("b", serving("http://127.0.0.1:8000/v1", "other"))},
         with(existing,
              [](ProviderProfile& p) {
                  p.models = {descriptor("b")};
                  p.enabled = false;
              })},
        {"running without an endpoint does not count",
         std::nullopt,
         {model("a", lm::Ready{.running = true})},
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(local_provider_profile(c.existing, c.models), c.expected);
    }

    // The vision flags travel with the model.
    auto seeing = model("v", serving("http://127.0.0.1:8000/v1", "v"));
    seeing.package.vision = true;
    seeing.package.face_recognition = true;
    const auto profile = local_provider_profile(std::nullopt, {seeing});
    ASSERT_TRUE(profile);
    EXPECT_TRUE(profile->models.at(0).vision);
    EXPECT_TRUE(profile->models.at(0).face_recognition);
}

class LocalProviderFile : public ::testing::Test {
protected:
    std::filesystem::path file() const { return home_.path() / "vorn" / "model-providers.json"; }
    ProviderStores stores() const { return {.config_file = file(), .key_directory = home_.path() / "keys"}; }
    ProviderConfig stored() const { return ProviderConfig::load_from(file()); }
    std::int64_t modified_ns() const
    {
        struct stat info{};
        EXPECT_EQ(::stat(file().c_str(), &info), 0);
        return info.st_mtim.tv_sec * 1'000'000'000LL + info.st_mtim.tv_nsec;
    }

    test_support::ConfigHome home_;
};

TEST_F(LocalProviderFile, WritesTheServedModelOnceAndLeavesTheOtherProvidersAsTheyWere)
{
    ProviderConfig config = ProviderConfig::load_from(file());
    auto hosted = ProviderProfile::hosted(model_providers::ProviderProtocol::Anthropic);
    config.profiles.push_back(hosted);
    config.default_provider = hosted.id;
    ASSERT_TRUE(config.save());

    const std::vector<lm::InstalledLocalModel> stopped = {model("llama", lm::Ready{})};
    EXPECT_EQ(register_local_vllm_provider(stopped, stores()), agent_models::Registration::Unchanged);
    EXPECT_EQ(stored().profiles.size(), 1U);

    const std::vector<lm::InstalledLocalModel> served = {model("llama", serving("http://127.0.0.1:8000/v1", "llama"))};
    EXPECT_EQ(register_local_vllm_provider(served, stores()), agent_models::Registration::Saved);
    auto after = stored();
    ASSERT_EQ(after.profiles.size(), 2U);
    EXPECT_EQ(after.profiles[0], hosted);
    EXPECT_EQ(after.default_provider, hosted.id);
    const auto& local = after.profiles[1];
    EXPECT_TRUE(local.is_local_vllm_candidate());
    EXPECT_TRUE(local.enabled);
    EXPECT_EQ(local.endpoint, "http://127.0.0.1:8000/v1");
    EXPECT_EQ(local.default_model, "llama");

    // The same models again: nothing is written.
    const auto text = test_support::read_file(file());
    const auto modified = modified_ns();
    EXPECT_EQ(register_local_vllm_provider(served, stores()), agent_models::Registration::Unchanged);
    EXPECT_EQ(test_support::read_file(file()), text);
    EXPECT_EQ(modified_ns(), modified);

    // It stops: the profile stays, disabled, still listing the model.
    EXPECT_EQ(register_local_vllm_provider(stopped, stores()), agent_models::Registration::Saved);
    EXPECT_FALSE(stored().profiles[1].enabled);
    EXPECT_EQ(stored().profiles[1].models.size(), 1U);
}

TEST_F(LocalProviderFile, ADamagedConfigurationIsNeverWrittenOver)
{
    test_support::write_file(file(), "{ not json");
    const std::vector<lm::InstalledLocalModel> served = {model("llama", serving("http://127.0.0.1:8000/v1", "llama"))};
    EXPECT_EQ(register_local_vllm_provider(served, stores()), agent_models::Registration::Unchanged);
    EXPECT_EQ(test_support::read_file(file()), "{ not json");
}

}  // namespace
}  // namespace settings::panes::agent_models
