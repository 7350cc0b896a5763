// A page whose service is missing says so once, above its own view: the sentence comes and goes with the page's
// answer, the view is built anew then, and the control that had the focus keeps it.
#include "page_helpers/layout.hpp"
#include "panes/preference_pane/device_pane.hpp"
#include "panes/preference_pane/pages_test_support.hpp"
#include "vorn_ui/headless.hpp"
#include "vorn_ui/widgets.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>

namespace settings::panes::preference_pane {
namespace {

constexpr std::string_view missing_sentence = "Sound settings need PipeWire, which is not running on this computer.";

// One switch, and the sentence the test gives it.
class ServicePage final : public DevicePane {
public:
    VORN_WIDGET_IDENTITY("settings::panes::preference_pane::ServicePage", "ServicePage")
    ServicePage() : DevicePane({"service-page", "Service page", "A page with a service"}) {}

    std::optional<std::string> missing;

private:
    void sync_model(page_doc::Document& /*doc*/, vorn_ui::SyncContext& /*ctx*/) override {}
    [[nodiscard]] std::optional<std::string> service_notice() const override { return missing; }
    [[nodiscard]] std::string structure_key() const override { return "switch"; }
    [[nodiscard]] std::unique_ptr<vorn_ui::Widget> build_view() override
    {
        return page_helpers::labelled_card(
            "Output",
            page_helpers::setting_row(
                "Mute", vorn_ui::Toggle("page.mute", std::string()).with_id("page.mute").with_label("Mute").boxed()));
    }
};

TEST(ServiceNotice, IsSaidOnceAboveThePageAndGoesWhenTheServiceAnswers)
{
    page_doc::Document doc;
    ServicePage page;
    vorn_ui::HeadlessWindow window(page, doc, {800, 600});
    window.frame();
    EXPECT_FALSE(window.find_text_bounds(missing_sentence).has_value());
    ASSERT_TRUE(testing::focus_control(window, "page.mute"));

    page.missing = std::string(missing_sentence);
    window.frame();
    const auto lines = testing::access_lines(window.accessibility_json());
    EXPECT_EQ(std::ranges::count_if(lines, [](const std::string& l) { return l.find(missing_sentence) != l.npos; }), 1)
        << ::testing::PrintToString(lines);
    const auto notice = window.find_text_bounds(missing_sentence);
    const auto mute = window.find_text_bounds("Mute");
    ASSERT_TRUE(notice && mute);
    EXPECT_LT(notice->y1, mute->y0) << "the sentence stands above the page's own rows";
    EXPECT_EQ(testing::focused_id(window), "page.mute") << "the rebuild kept the focus";
    EXPECT_EQ(page.view_builds(), 2U);

    page.missing.reset();
    window.frame();
    EXPECT_FALSE(window.find_text_bounds(missing_sentence).has_value());
    EXPECT_EQ(testing::focused_id(window), "page.mute");
}

}  // namespace
}  // namespace settings::panes::preference_pane
