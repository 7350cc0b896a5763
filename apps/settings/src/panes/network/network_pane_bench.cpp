// The Network page in the headless window over the fake machine: building, laying out and drawing it with many
// networks in range and saved profiles, its editors open and the hotspot's QR code shown, and a frame in which
// nothing changed (the page syncs every frame while it is shown).
#include "panes/network/network_pane.hpp"
#include "panes/network/test_support.hpp"

#include "actions/catalogue/platform.hpp"
#include "actions/catalogue/testing/fake_platform.hpp"
#include "system_ops/testing/fake_network_backends.hpp"
#include "vorn_ui/headless.hpp"

#include <benchmark/benchmark.h>
#include <fmt/format.h>

namespace settings::panes::network {
namespace {

namespace cat = actions::catalogue;
using system_ops::testing::FakeNetwork;

// A Network page ready for measuring: the fake machine's networks, wired link, profiles and SIM,
// the pane over it, and a tall headless window, with the three editors and the QR code opened.
struct Page {
    explicit Page(int networks, int profiles)
    {
        machine.network->change([&](FakeNetwork::State& s) {
            for (int i = 0; i < networks; ++i) {
                // Every third network is open (empty security) and only "Network 0" is in use; the
                // signal is i * 7 % 100, so network 15 gets 105 % 100 = 5.
                s.wifi_networks.push_back({.ssid = fmt::format("Network {}", i),
                                           .security = i % 3 == 0 ? "" : "WPA2",
                                           .signal = static_cast<std::uint8_t>(i * 7 % 100),
                                           .in_use = i == 0});
            }
            s.wired =
                WiredDevice{.interface = "enp3s0", .connection = "Desk", .ipv4_address = "192.0.2.10", .enabled = true};
            s.radio.mobile_broadband_available = true;
        });
        machine.connections->change([&](auto& s) {
            for (int i = 0; i < profiles; ++i) {
                // The profile number is zero-padded to twelve digits, so profile 7 ends in
                // "-000000000007"; every fourth profile (i % 4 == 3) is wired and the
                // even-numbered ones connect automatically.
                const std::string uuid = fmt::format("a1b2c3d4-0000-4000-8000-{:012}", i);
                s.profiles.push_back({.name = fmt::format("Profile {}", i),
                                      .uuid = uuid,
                                      .connection_type = i % 4 == 3 ? "802-3-ethernet" : "802-11-wireless",
                                      .autoconnect = i % 2 == 0});
                s.settings[uuid] = {.ipv4 = system_ops::network::Ipv4Settings{.addresses = {"192.0.2.10/24"}},
                                    .proxy = system_ops::network::ProxySettings{},
                                    .metered = system_ops::network::metered::automatic};
            }
        });
        machine.modem->change([](auto& s) { s.sims = {{"/org/freedesktop/ModemManager1/SIM/0", "Carrier"}}; });
        pane = std::make_unique<NetworkPane>(machine.backend(), testing::immediate_workers());
        window = std::make_unique<vorn_ui::HeadlessWindow>(*pane, document, vorn_ui::WindowSize{1280, 6000});
        window->frame();
        // Set after the first frame and before the QR key, so the QR code has a hotspot password
        // to encode.
        pane->model().hotspot_password()->set("hotspot pass 1");
        // Opening the editors and the QR code through their document keys; the frames after them
        // let the model act on the keys and the view be rebuilt with them.
        for (const auto key : {enterprise_editor_key, policy_editor_key, hotspot_qr_key}) {
            document.put_bool(key, true);
        }
        window->frame();
        window->frame();
    }
    // Declared first so that the platform is installed before the machine and pane exist; members
    // are destroyed in reverse, the window before the pane it draws.
    std::shared_ptr<cat::testing::FakePlatform> platform = std::make_shared<cat::testing::FakePlatform>();
    cat::ScopedPlatform scoped{platform};
    testing::FakeMachine machine;
    page_doc::Document document;
    std::unique_ptr<NetworkPane> pane;
    std::unique_ptr<vorn_ui::HeadlessWindow> window;
};

// Each iteration builds a whole page, so the time includes filling the fake machine and all three
// frames.
void BM_BuildLayOutAndDraw(benchmark::State& state)
{
    for (auto _ : state) {
        Page page(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
        benchmark::DoNotOptimize(page.window->last_frame());
    }
}
// The arguments are the number of networks in range and of saved profiles.
BENCHMARK(BM_BuildLayOutAndDraw)->Args({3, 2})->Args({30, 20})->Args({200, 20})->Unit(benchmark::kMillisecond);

void BM_UnchangedFrame(benchmark::State& state)
{
    // Built once outside the loop; each iteration is then one frame in which nothing changed.
    Page page(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    for (auto _ : state) {
        benchmark::DoNotOptimize(page.window->frame());
    }
}
BENCHMARK(BM_UnchangedFrame)->Args({3, 2})->Args({30, 20})->Args({200, 20})->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace settings::panes::network
