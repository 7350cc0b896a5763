/*
 * Tests the snapshot decoder, the derived labels and the backend's commands. The decoding tests
 * take the full snapshot, change one part per case, and check either the decoded values or a piece
 * of the error. The command tests either record command lines and limits through a FakeRunner, or
 * use the FakeTools fixture. That fixture writes shell scripts named vorn-model-manager into its
 * folder, so the system runner runs real processes. The last test lets an installation outlive a
 * child process and reads its result from later snapshots and the run's log.
 */
#include "system_ops/local_models.hpp"

#include "cmd_runner/testing/fake_runner.hpp"
#include "system_ops/testing/fake_tools.hpp"
#include "test_buses/patience.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <functional>
#include <future>

namespace system_ops::local_models {
namespace {

using cmd_runner::testing::FakeRunner;
using ::testing::AllOf;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using Json = nlohmann::ordered_json;

// A snapshot with every member, in the shape the manager prints.
Json full_snapshot()
{
    // This package is both the recommendation and three of the installed models. Its download size
    // is above 32 bits, so the decoder has to keep 64-bit values.
    Json package = {{"id", "qwen-7b"},
                    {"name", "Qwen 7B"},
                    {"description", "A compact model for tool use."},
                    {"source", "https://models.vorn.example/qwen-7b"},
                    {"revision", "r3"},
                    {"license", "Apache-2.0"},
                    {"license_url", "https://www.apache.org/licenses/LICENSE-2.0"},
                    {"download_bytes", 4831838208ULL},
                    {"installed_bytes", 5368709120ULL},
                    {"vision", true},
                    {"face_recognition", false}};
    // A copy with another id, so find can tell the ready model apart from the others.
    Json llama = package;
    llama["id"] = "llama-8b";
    llama["name"] = "Llama 8B";
    // The order of the models is fixed: 0 ready and running, 1 downloading, 2 installing, 3 error.
    // phase_of and the checks below index by it.
    return {
        {"hardware",
         {{"fit", "good"},
          {"memory_gib", 32},
          {"accelerator", "Radeon 780M"},
          {"accelerator_memory_gib", 8},
          {"free_storage_gib", 120},
          {"reason", "Balanced for everyday tool use."}}},
        {"recommendation", package},
        {"models",
         {{{"package", llama},
           {"phase",
            {{"state", "ready"},
             {"endpoint", {{"url", "http://127.0.0.1:8000/v1"}, {"model_id", "llama-8b"}}},
             {"running", true}}}},
          {{"package", package}, {"phase", {{"state", "downloading"}, {"downloaded_bytes", 10}, {"total_bytes", 40}}}},
          {{"package", package}, {"phase", {{"state", "installing"}, {"percent", 40}, {"message", "Verifying"}}}},
          {{"package", package}, {"phase", {{"state", "error"}, {"message", "checksum mismatch"}}}}}},
        {"accelerator_setup", {{"boot_pack_id", "amd-rocm-6.1"}, {"status", {{"state", "available"}}}}}};
}

TEST(SnapshotDecoder, ReadsEveryMemberOfAFullSnapshot)
{
    const auto snapshot = decode_snapshot(full_snapshot().dump());
    ASSERT_TRUE(snapshot) << snapshot.error();
    // Compares the whole hardware record, optionals included, through the defaulted operator==.
    EXPECT_EQ(snapshot->hardware, (HardwareRecommendation{.fit = HardwareFit::Good,
                                                          .memory_gib = 32,
                                                          .accelerator = "Radeon 780M",
                                                          .accelerator_memory_gib = 8,
                                                          .free_storage_gib = 120,
                                                          .reason = "Balanced for everyday tool use."}));
    ASSERT_TRUE(snapshot->recommendation);
    EXPECT_EQ(snapshot->recommendation->id, "qwen-7b");
    EXPECT_EQ(snapshot->recommendation->revision, "r3");
    EXPECT_EQ(snapshot->recommendation->download_bytes, 4831838208ULL);
    EXPECT_TRUE(snapshot->recommendation->vision);
    ASSERT_EQ(snapshot->models.size(), 4U);
    EXPECT_EQ(snapshot->models[0].phase,
              LocalModelPhase(
                  Ready{.endpoint = LocalModelEndpoint{"http://127.0.0.1:8000/v1", "llama-8b"}, .running = true}));
    EXPECT_EQ(snapshot->models[1].phase, LocalModelPhase(Downloading{10, 40}));
    EXPECT_EQ(snapshot->models[2].phase, LocalModelPhase(Installing{40, "Verifying"}));
    EXPECT_EQ(snapshot->models[3].phase, LocalModelPhase(Failed{"checksum mismatch"}));
    // The message is empty because the accelerator's state is not error.
    EXPECT_EQ(snapshot->accelerator_setup, (AcceleratorSetup{"amd-rocm-6.1", AcceleratorState::Available, ""}));
    // find returns a pointer into the snapshot's own vector, so it equals the address of the first
    // element, llama-8b.
    EXPECT_EQ(snapshot->find("llama-8b"), &snapshot->models[0]);
    EXPECT_EQ(snapshot->find("nothing"), nullptr);
}

// One decoding case: a change applied to a fresh full snapshot, and what decoding it must give.
struct DecodeCase {
    std::string name;
    std::function<void(Json&)> change;
    // Empty: the snapshot decodes (and `check` looks at it); otherwise a part of the error.
    std::string error;
    std::function<void(const LocalModelSnapshot&)> check = {};
};

// Both helpers use operator[] on a non-const json, which would insert a null member if it were
// missing. The full snapshot has every member they reach.
Json& package_of(Json& s) { return s["recommendation"]; }
Json& phase_of(Json& s, int i) { return s["models"][i]["phase"]; }

TEST(SnapshotDecoder, AbsentNullWrongTypeUnknownTagAndUnknownMembers)
{
    const std::vector<DecodeCase> cases = {
        // Absent members: optional ones are none, defaulted ones take their default, required ones fail.
        {"optional members absent",
         [](Json& s) {
             s.erase("recommendation");
             s.erase("accelerator_setup");
             s["hardware"].erase("accelerator_memory_gib");
             s["hardware"].erase("free_storage_gib");
             // Model 2 is the installing one and model 0 the ready one, following full_snapshot's
             // order.
             phase_of(s, 2).erase("percent");
             phase_of(s, 0).erase("endpoint");
         },
         "",
         [](const LocalModelSnapshot& s) {
             EXPECT_FALSE(s.recommendation);
             EXPECT_FALSE(s.accelerator_setup);
             EXPECT_FALSE(s.hardware.accelerator_memory_gib);
             EXPECT_FALSE(s.hardware.free_storage_gib);
             EXPECT_EQ(s.models[2].phase, LocalModelPhase(Installing{std::nullopt, "Verifying"}));
             // Running without an endpoint: shown as running, never registered as a provider.
             EXPECT_EQ(s.models[0].phase, LocalModelPhase(Ready{std::nullopt, true}));
         }},
        {"models absent", [](Json& s) { s.erase("models"); }, "",
         [](const LocalModelSnapshot& s) { EXPECT_TRUE(s.models.empty()); }},
        {"vision flags absent",
         [](Json& s) {
             package_of(s).erase("vision");
             package_of(s).erase("face_recognition");
         },
         "",
         [](const LocalModelSnapshot& s) {
             EXPECT_FALSE(s.recommendation->vision);
             EXPECT_FALSE(s.recommendation->face_recognition);
         }},
        {"hardware absent", [](Json& s) { s.erase("hardware"); }, "missing field `hardware`"},
        {"installed_bytes absent", [](Json& s) { package_of(s).erase("installed_bytes"); },
         "missing field `installed_bytes`"},
        {"running absent", [](Json& s) { phase_of(s, 0).erase("running"); }, "missing field `running`"},
        {"state absent", [](Json& s) { phase_of(s, 1).erase("state"); }, "missing field `state`"},
        {"error message absent", [](Json& s) { s["accelerator_setup"]["status"] = {{"state", "error"}}; },
         "missing field `message`"},
        // Null: an optional member reads as none; a member with a default or a required one fails.
        {"optional members null",
         [](Json& s) {
             // Null is accepted here only for optional members; the cases after this one show null
             // failing for defaulted and required members.
             s["recommendation"] = nullptr;
             s["accelerator_setup"] = nullptr;
             s["hardware"]["free_storage_gib"] = nullptr;
             phase_of(s, 0)["endpoint"] = nullptr;
         },
         "",
         [](const LocalModelSnapshot& s) {
             EXPECT_FALSE(s.recommendation);
             EXPECT_FALSE(s.accelerator_setup);
             EXPECT_FALSE(s.hardware.free_storage_gib);
         }},
        {"models null", [](Json& s) { s["models"] = nullptr; }, "invalid type: null"},
        {"vision null", [](Json& s) { package_of(s)["vision"] = nullptr; }, "invalid type: null"},
        {"hardware null", [](Json& s) { s["hardware"] = nullptr; }, "invalid type: null"},
        // Wrong types and values out of range.
        {"memory as text", [](Json& s) { s["hardware"]["memory_gib"] = "32"; }, "invalid type"},
        {"memory beyond 16 bits", [](Json& s) { s["hardware"]["memory_gib"] = 70000; }, "70000"},
        {"negative size", [](Json& s) { package_of(s)["download_bytes"] = -1; }, "-1"},
        {"fractional size", [](Json& s) { package_of(s)["installed_bytes"] = 1.5; }, "1.5"},
        {"percent beyond 8 bits", [](Json& s) { phase_of(s, 2)["percent"] = 300; }, "300"},
        {"running as text", [](Json& s) { phase_of(s, 0)["running"] = "yes"; }, "invalid type"},
        {"model list as object", [](Json& s) { s["models"] = Json::object(); }, "invalid type"},
        {"phase as text", [](Json& s) { s["models"][0]["phase"] = "ready"; }, "invalid type"},
        {"package in positional form", [](Json& s) { s["recommendation"] = Json::array({"qwen-7b"}); },
         "invalid type: sequence"},
        // Unknown tags.
        {"unknown phase", [](Json& s) { phase_of(s, 1)["state"] = "paused"; }, "unknown variant `paused`"},
        {"unknown accelerator state", [](Json& s) { s["accelerator_setup"]["status"]["state"] = "rebooting"; },
         "unknown variant `rebooting`"},
        {"unknown fit", [](Json& s) { s["hardware"]["fit"] = "superb"; }, "unknown variant `superb`"},
        {"state with another case", [](Json& s) { phase_of(s, 0)["state"] = "Ready"; }, "unknown variant `Ready`"},
        // Members this version does not know are ignored at every level.
        {"unknown members",
         [](Json& s) {
             // New members at every level, from the root down to the accelerator's status object,
             // must be ignored.
             s["schema"] = 2;
             s["hardware"]["npu"] = {{"tops", 50}};
             package_of(s)["sha256"] = "abc";
             s["models"][0]["pinned"] = true;
             phase_of(s, 0)["pid"] = 4242;
             s["accelerator_setup"]["status"]["eta"] = "soon";
         },
         "", [](const LocalModelSnapshot& s) { EXPECT_EQ(s.models.size(), 4U); }},
    };
    // Each case starts from a fresh full snapshot, so changes never build on one another.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Json json = full_snapshot();
        c.change(json);
        // Decoding goes through the text form, as the manager's output would.
        const auto snapshot = decode_snapshot(json.dump());
        if (c.error.empty()) {
            ASSERT_TRUE(snapshot) << snapshot.error();
            if (c.check) {
                c.check(*snapshot);
            }
        } else {
            // Only a substring is matched, which fixes the key phrase of the error and not its
            // whole wording.
            ASSERT_FALSE(snapshot);
            EXPECT_THAT(snapshot.error(), HasSubstr(c.error));
        }
    }
}

TEST(SnapshotDecoder, RefusesWhatIsNoSnapshot)
{
    // Empty text, non-JSON, an array, null, an object whose hardware lacks its required members,
    // and an object followed by extra text all fail, either at the parser or at the decoder.
    for (const std::string_view text : {"", "not json", "[]", "null", "{\"hardware\": {}}", "{} trailing"}) {
        EXPECT_FALSE(decode_snapshot(text)) << text;
    }
}

TEST(SnapshotDecoder, CleansTextsForTheUserAndKeepsIdentifiersExactly)
{
    Json json = full_snapshot();
    // A window-title escape ending in a bell, and a trailing right-to-left override; cleaning must
    // remove both.
    package_of(json)["name"] =
        "Qwen\x1b]0;owned\x07 7B\u202e";  // NOLINT(misc-misleading-bidirectional): input under test
    // 5000 bytes, well past text_bytes, to show the description is bounded to 2048.
    package_of(json)["description"] = std::string(5000, 'd');
    // Colour codes and a CRLF, which must be gone from the error phase's message after cleaning
    // and trimming.
    phase_of(json, 3)["message"] = "\x1b[31mchecksum\x1b[0m mismatch\r\n";
    // The id is not cleaned, so even its trailing tab survives.
    package_of(json)["id"] = "qwen 7b\t";
    const auto snapshot = decode_snapshot(json.dump());
    ASSERT_TRUE(snapshot) << snapshot.error();
    EXPECT_EQ(snapshot->recommendation->name, "Qwen 7B");
    EXPECT_LE(snapshot->recommendation->description.size(), 2048U);
    EXPECT_EQ(snapshot->models[3].phase, LocalModelPhase(Failed{"checksum mismatch"}));
    EXPECT_EQ(snapshot->recommendation->id, "qwen 7b\t");
}

TEST(LocalModelLabels, PhasesProgressFitsAndTransitions)
{
    EXPECT_EQ(phase_label(Downloading{}), "Downloading");
    EXPECT_EQ(phase_label(Installing{}), "Installing");
    EXPECT_EQ(phase_label(Ready{.running = false}), "Ready");
    EXPECT_EQ(phase_label(Ready{.running = true}), "Running");
    EXPECT_EQ(phase_label(Failed{}), "Needs attention");

    // 25 / 100 is exactly 0.25 in binary, so an exact comparison works.
    EXPECT_EQ(progress(Downloading{25, 100}), 0.25);
    EXPECT_EQ(progress(Downloading{25, 0}), std::nullopt);  // total unknown
    EXPECT_EQ(progress(Downloading{150, 100}), 1.0);
    // 40 / 100.0 is correctly rounded to the same double as the literal 0.4, so the exact
    // comparison holds.
    EXPECT_EQ(progress(Installing{40, ""}), 0.4);
    // 250 fits an 8-bit percent but gives 2.5, which is capped at 1.0.
    EXPECT_EQ(progress(Installing{250, ""}), 1.0);
    EXPECT_EQ(progress(Installing{std::nullopt, ""}), std::nullopt);
    EXPECT_EQ(progress(Ready{}), std::nullopt);

    EXPECT_EQ(fit_label(HardwareFit::Excellent), "Excellent fit");
    EXPECT_EQ(fit_label(HardwareFit::Good), "Good fit");
    EXPECT_EQ(fit_label(HardwareFit::Tight), "Will run, with limits");
    EXPECT_EQ(fit_label(HardwareFit::Unsupported), "Not enough memory");

    // A default snapshot has no models and no accelerator setup, so nothing is on its way.
    LocalModelSnapshot snapshot;
    EXPECT_FALSE(has_transitional_phase(snapshot));
    snapshot.models.push_back({{}, Ready{}});
    // A ready model and an accelerator waiting for a restart: still nothing transitional.
    snapshot.accelerator_setup = AcceleratorSetup{"pack", AcceleratorState::RestartRequired, ""};
    EXPECT_FALSE(has_transitional_phase(snapshot));
    snapshot.accelerator_setup->state = AcceleratorState::Staging;
    EXPECT_TRUE(has_transitional_phase(snapshot));
    snapshot.accelerator_setup->state = AcceleratorState::Active;
    // The accelerator is settled again, so only the installing model makes the snapshot
    // transitional.
    snapshot.models.push_back({{}, Installing{}});
    EXPECT_TRUE(has_transitional_phase(snapshot));
}

TEST(LocalModelLabels, InstallationMayStartOnASupportedDeviceWithItsAcceleratorReady)
{
    LocalModelSnapshot snapshot;
    EXPECT_FALSE(may_install(snapshot));  // nothing recommended
    // The default fit is Excellent and there is no accelerator setup, so a recommendation alone is
    // enough.
    snapshot.recommendation = LocalModelPackage{.id = "qwen-7b"};
    EXPECT_TRUE(may_install(snapshot));
    snapshot.hardware.fit = HardwareFit::Unsupported;
    EXPECT_FALSE(may_install(snapshot));
    snapshot.hardware.fit = HardwareFit::Tight;
    // Every state but Active blocks installing, even on a supported Tight device.
    for (const auto state : {AcceleratorState::Available, AcceleratorState::Queued, AcceleratorState::Staging,
                             AcceleratorState::RestartRequired, AcceleratorState::Error}) {
        snapshot.accelerator_setup = AcceleratorSetup{"pack", state, ""};
        EXPECT_FALSE(may_install(snapshot)) << static_cast<int>(state);
    }
    snapshot.accelerator_setup->state = AcceleratorState::Active;
    EXPECT_TRUE(may_install(snapshot));
}

// ---- The commands ----------------------------------------------------------------------------------------------

TEST(ModelManagerCommands, EachOperationRunsItsCommandLineWithItsLimits)
{
    // Answers every command with exit 0, and prints the full snapshot only for the snapshot
    // command.
    auto runner = std::make_shared<FakeRunner>([](const cmd_runner::Command& command) {
        return FakeRunner::exited(0, command.args.front() == "snapshot" ? full_snapshot().dump() : "");
    });
    ModelManagerBackend backend(runner);
    const LocalModelPackage package{.id = "qwen-7b", .revision = "r3"};
    // These calls run in the order of the expected list below, which the recorded calls are
    // compared against.
    ASSERT_TRUE(backend.snapshot());
    ASSERT_TRUE(backend.install(package));
    ASSERT_TRUE(backend.start("qwen-7b"));
    ASSERT_TRUE(backend.stop("qwen-7b"));
    ASSERT_TRUE(backend.remove("qwen-7b"));
    ASSERT_TRUE(backend.stage_accelerator());

    using std::chrono::seconds;
    // Installing and staging are left to finish (no limit applies to them).
    const std::vector<std::pair<std::vector<std::string>, std::optional<std::chrono::milliseconds>>> expected = {
        {{"snapshot", "--format", "json"}, seconds(10)},
        {{"install", "--model", "qwen-7b", "--revision", "r3", "--accept-license"}, std::nullopt},
        {{"start", "--model", "qwen-7b"}, seconds(600)},
        {{"stop", "--model", "qwen-7b"}, seconds(600)},
        {{"remove", "--model", "qwen-7b"}, seconds(600)},
        {{"stage-accelerator"}, std::nullopt},
    };
    const auto calls = runner->calls();
    ASSERT_EQ(calls.size(), expected.size());
    for (std::size_t i = 0; i < calls.size(); ++i) {
        EXPECT_EQ(calls[i].program, "vorn-model-manager");
        EXPECT_EQ(calls[i].args, expected[i].first);
        // Install and staging go through run_unattended with no limit, so only the bounded
        // commands have their time limit and 1 MiB output cap checked.
        if (expected[i].second) {
            EXPECT_EQ(calls[i].time_limit, *expected[i].second) << calls[i].args.front();
            EXPECT_EQ(calls[i].output_limit, 1024U * 1024U);
        }
        // No command is given standard input.
        EXPECT_FALSE(calls[i].input);
    }
}

class FakeManager : public system_ops::testing::FakeTools {
protected:
    // A manager that prints the given snapshots one after another, one per snapshot call (the last one again once
    // they are used up), and accepts every other command.
    void progressing_manager(const std::vector<std::string>& snapshots)
    {
        // The snapshots are stored as files named 1 to N, so the script can cat the n-th one
        // directly.
        for (std::size_t i = 0; i < snapshots.size(); ++i) {
            write(dir_ / "snapshots" / std::to_string(i + 1), snapshots[i]);
        }
        // The count file keeps the number of snapshot calls across the script's separate
        // processes.
        const std::string counter = (dir_ / "count").string();
        // Commands other than snapshot exit 0 at once. With five snapshots, the sixth call counts
        // 6, is clamped to 5, and prints the last snapshot again.
        const std::string script =
            "#!/bin/sh\n"
            "[ \"$1\" = snapshot ] || exit 0\n"
            "n=$(cat '" +
            counter +
            "' 2>/dev/null || echo 0)\n"
            "n=$((n + 1))\n"
            "echo $n > '" +
            counter +
            "'\n"
            "[ $n -gt " +
            std::to_string(snapshots.size()) + " ] && n=" + std::to_string(snapshots.size()) +
            "\n"
            "cat '" +
            (dir_ / "snapshots").string() + "/'$n\n";
        const auto file = dir_ / "bin" / "vorn-model-manager";
        write(file, script);
        // owner_all makes the script executable for the runner.
        std::filesystem::permissions(file, std::filesystem::perms::owner_all);
    }
};

TEST_F(FakeManager, AMissingManagerMakesEveryOperationUnavailable)
{
    // The script folder is still empty here, so the manager cannot be found.
    set_path((dir_ / "bin").string());  // nothing but an empty folder (restored by the fixture)
    // The log folder is given so the unattended operations never use the user's state folder.
    ModelManagerBackend backend(cmd_runner::system_runner(), {.log_folder = dir_ / "logs"});
    // Both bounded and unattended operations are collected. Each one's error must carry the
    // unavailable prefix and the program's name.
    const std::vector<std::string> errors = {
        backend.snapshot().error(),        backend.install({.id = "qwen-7b", .revision = "r3"}).error(),
        backend.start("qwen-7b").error(),  backend.stop("qwen-7b").error(),
        backend.remove("qwen-7b").error(), backend.stage_accelerator().error(),
    };
    for (const auto& error : errors) {
        EXPECT_THAT(error, AllOf(StartsWith("model service is unavailable: "), HasSubstr("vorn-model-manager")));
    }
    // local_model_snapshot builds its own backend on the same PATH and must fail with the same
    // sentence.
    EXPECT_EQ(local_model_snapshot().error(), errors.front());
}

TEST_F(FakeManager, ARefusalSaysWhatTheCommandWasAndTheSnapshotGivesItsCleanedReason)
{
    // Colours, a window title, a bell, a bidirectional override, and far more than fits a message.
    std::string err = "\x1b[1;31merror:\x1b[0m \x1b]0;pwned\x07model store locked\u202e\n\tby another process ";
    // 3000 more characters push the text far past the 512-character bound.
    err += std::string(3000, 'x');
    // The snapshot exits 3 with the control-laden standard error. Every other command exits 1 with
    // a reason that the fixed refusals must replace.
    tool("vorn-model-manager",
         {{"snapshot --format json", "{\"ignored\": true}", err, 3}, {"*", "output nobody reads", "some reason", 1}});
    ModelManagerBackend backend(cmd_runner::system_runner(), {.log_folder = dir_ / "logs"});

    const auto snapshot = backend.snapshot();
    ASSERT_FALSE(snapshot);
    const std::string& message = snapshot.error();
    // The escape sequences and the title are gone, but the newline and the tab stay.
    EXPECT_THAT(message, StartsWith("error: model store locked\n\tby another process xxx"));
    EXPECT_LE(message.size(), 512U);
    // Only printable bytes, newlines and tabs may remain.
    for (const char c : message) {
        EXPECT_TRUE(static_cast<unsigned char>(c) >= 0x20 || c == '\n' || c == '\t') << static_cast<int>(c);
    }
    EXPECT_THAT(message, Not(HasSubstr("pwned")));
    EXPECT_THAT(message, Not(HasSubstr("\u202e")));  // NOLINT(misc-misleading-bidirectional): what must be gone

    EXPECT_EQ(backend.install({.id = "qwen-7b", .revision = "r3"}).error(), "model service refused the installation");
    EXPECT_EQ(backend.start("qwen-7b").error(), "model service refused start");
    EXPECT_EQ(backend.stop("qwen-7b").error(), "model service refused stop");
    EXPECT_EQ(backend.remove("qwen-7b").error(), "model service refused remove");
    EXPECT_EQ(backend.stage_accelerator().error(), "accelerator setup service refused the request");
}

TEST_F(FakeManager, ASilentRefusalAndAnUnreadableAnswerStillSaySomething)
{
    // Exit 4 with nothing on standard error gives the fallback sentence, built from the program
    // name and its exit status.
    tool("vorn-model-manager", {{"snapshot --format json", "", "", 4}});
    EXPECT_EQ(ModelManagerBackend().snapshot().error(), "vorn-model-manager ended with exit status 4");

    // The hardware object lacks memory_gib, the first required member after fit, so the decoder's
    // message names it inside the invalid-status sentence.
    tool("vorn-model-manager", {{"snapshot --format json", "{\"hardware\": {\"fit\": \"good\"}}"}});
    EXPECT_EQ(ModelManagerBackend().snapshot().error(),
              "model service returned invalid status: missing field `memory_gib`");
}

TEST_F(FakeManager, AManagerThatHangsIsStoppedAtItsLimit)
{
    // Every command sleeps 30 seconds, far past the 200 ms limits given below.
    tool("vorn-model-manager", {{"*", "", "", 0, "sleep 30"}});
    ModelManagerBackend backend(cmd_runner::system_runner(), {.snapshot_limit = std::chrono::milliseconds(200),
                                                              .lifecycle_limit = std::chrono::milliseconds(200)});
    EXPECT_THAT(backend.snapshot().error(), StartsWith("model service is unavailable: "));
    EXPECT_THAT(backend.start("qwen-7b").error(), StartsWith("model service is unavailable: "));
}

TEST_F(FakeManager, ProgressIsReadAcrossRefreshes)
{
    // Builds a full snapshot whose only model is the recommended package in the given phase.
    auto at = [](const char* phase) {
        Json json = full_snapshot();
        json["models"] = Json::array({{{"package", package_of(json)}, {"phase", Json::parse(phase)}}});
        return json.dump();
    };
    // Five phases for the loop below, which reads six snapshots, so the last one is read twice.
    progressing_manager({at(R"({"state": "downloading", "downloaded_bytes": 0, "total_bytes": 0})"),
                         at(R"({"state": "downloading", "downloaded_bytes": 512, "total_bytes": 2048})"),
                         at(R"({"state": "installing", "message": "Verifying signatures"})"),
                         at(R"({"state": "installing", "percent": 80, "message": "Unpacking"})"),
                         at(R"({"state": "ready", "running": false})")});
    ModelManagerBackend backend;
    std::vector<std::string> seen;
    // Expected trace: 0 of 0 bytes has no fraction, 512 of 2048 is 0.25, installing without a
    // percent has none, 80 percent is 0.80, and ready is no longer transitional.
    for (int i = 0; i < 6; ++i) {
        const auto snapshot = backend.snapshot();
        ASSERT_TRUE(snapshot) << snapshot.error();
        const auto& phase = snapshot->models.at(0).phase;
        const auto fraction = progress(phase);
        seen.push_back(fmt::format("{} {} {}", phase_label(phase), fraction ? fmt::format("{:.2f}", *fraction) : "-",
                                   is_transitional(phase)));
    }
    EXPECT_THAT(seen, ElementsAre("Downloading - true", "Downloading 0.25 true", "Installing - true",
                                  "Installing 0.80 true", "Ready - false", "Ready - false"));
}

// The program ends while the manager installs the recommended model: the installation is left to finish, and the
// next snapshot, read after our process has gone, shows the model ready. Staging the accelerator goes the same way.
TEST_F(FakeManager, AnInstallationRunningWhenTheProgramEndsFinishesAndTheSnapshotShowsIt)
{
    auto at = [](const char* phase) {
        Json json = full_snapshot();
        json["models"] = Json::array({{{"package", package_of(json)}, {"phase", Json::parse(phase)}}});
        return json.dump();
    };
    // The script reports installing until its install command has created the installed marker.
    write(dir_ / "installing.json", at(R"({"state": "installing", "percent": 40, "message": "Unpacking"})"));
    write(dir_ / "ready.json", at(R"({"state": "ready", "running": false})"));
    const std::string d = dir_.string();
    // install writes its pid through a temporary file and a rename, so the pid file only ever
    // appears complete. It then waits for the go file before finishing.
    write(dir_ / "bin" / "vorn-model-manager", "#!/bin/sh\nd='" + d + R"('
case "$1" in
snapshot) if [ -e "$d/installed" ]; then cat "$d/ready.json"; else cat "$d/installing.json"; fi;;
install)
  echo $$ > "$d/install.pid.tmp" && mv "$d/install.pid.tmp" "$d/install.pid"
  echo "downloading qwen-7b"
  while [ ! -e "$d/go" ]; do sleep 0.05; done
  touch "$d/installed"; echo "installed qwen-7b";;
*) exit 1;;
esac
)");
    std::filesystem::permissions(dir_ / "bin" / "vorn-model-manager", std::filesystem::perms::owner_all);
    const auto logs = dir_ / "logs";
    const auto pid_file = dir_ / "install.pid";
    // Runs in a child process. The child starts the install, waits until the script is running,
    // ends all commands, and exits through std::_Exit, which runs no destructors. Its exit code is
    // 0 only if all three checks held, including that install answered with an error.
    EXPECT_EXIT(
        {
            ModelManagerBackend backend(cmd_runner::system_runner(), {.log_folder = logs});
            auto installing =
                std::async(std::launch::async, [&] { return backend.install({.id = "qwen-7b", .revision = "r3"}); });
            const bool started = test_buses::wait_until([&] { return std::filesystem::exists(pid_file); });
            const bool ended = cmd_runner::end_all_commands(test_buses::patience);
            const bool answered = !installing.get().has_value();
            std::_Exit(started && ended && answered ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
    // Back in the test process, the script started by the child is still waiting for the go file,
    // so the snapshot still shows Installing.
    ModelManagerBackend backend(cmd_runner::system_runner(), {.log_folder = logs});
    const auto during = backend.snapshot();
    ASSERT_TRUE(during) << during.error();
    EXPECT_EQ(phase_label(during->models.at(0).phase), "Installing") << "the manager still works on it";

    // Releases the install, which then creates the installed marker and prints its last line.
    write(dir_ / "go", "\n");
    ASSERT_TRUE(test_buses::wait_until([&] { return std::filesystem::exists(dir_ / "installed"); }));
    const auto after = backend.snapshot();
    ASSERT_TRUE(after) << after.error();
    EXPECT_EQ(phase_label(after->models.at(0).phase), "Ready");
    // The run's own log.
    std::vector<std::filesystem::path> written;
    // Collects the logs named for installations; exactly one must exist, for this run.
    for (const auto& entry : std::filesystem::directory_iterator(logs)) {
        if (entry.path().filename().string().starts_with("model-install-")) {
            written.push_back(entry.path());
        }
    }
    ASSERT_EQ(written.size(), 1U);
    std::ifstream in(written.front());
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // The log holds both lines, including the one printed after the child process had ended.
    EXPECT_EQ(text, "downloading qwen-7b\ninstalled qwen-7b\n");
}

}  // namespace
}  // namespace system_ops::local_models
