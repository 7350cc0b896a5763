// No character a page shows draws as a box: every text each of the 22 pages draws, and every string its
// accessibility tree holds (names, values and descriptions, drawn or not), has a glyph in the
// toolkit's font. A symbol taken from an icon font the machine does not have (a private-use code point) or one the
// font lacks is caught here, whatever page it is on.
#include "app/page_window_fixture.hpp"

#include "page_workers/worker_threads.hpp"
#include "vorn_ui/text.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <set>
#include <string>

namespace settings::app {
namespace {

using ::testing::IsEmpty;

class GlyphCoverage : public testing::PageWindowTest {
protected:
    void SetUp() override
    {
        if (!vorn_ui::TextRenderer::font_pinned()) {
            GTEST_SKIP() << "the Inter font is not installed (fonts-inter): the fallback font's coverage says nothing";
        }
    }

    // The drawn texts of the last frame that have a character without a glyph.
    void note_drawn()
    {
        for (const auto& drawn : window->drawn_texts()) {
            if (drawn.unknown_glyphs > 0) {
                boxed.insert(drawn.text);
            }
        }
    }

    // The strings of the accessibility tree that have a character without a glyph.
    void note_strings(const nlohmann::ordered_json& node)
    {
        const auto check = [&](const std::string& text) {
            if (window->text().unknown_glyphs(text) > 0) {
                boxed.insert(text);
            }
        };
        for (const char* member : {"label", "value", "description"}) {
            if (const auto found = node.find(member); found != node.end() && found->is_string()) {
                check(found->get<std::string>());
            }
        }
        for (const auto& child : node.value("children", nlohmann::ordered_json::array())) {
            note_strings(child);
        }
    }

    std::set<std::string> boxed;
};

TEST_F(GlyphCoverage, NoPageShowsACharacterWithoutAGlyph)
{
    // The font check itself sees what the Wi-Fi rows once drew: two icon-font symbols that are not in the font.
    open_window();
    EXPECT_GT(window->text().unknown_glyphs("\U000F0925  \U000F033E  HomeNet"), 0U);
    EXPECT_EQ(window->text().unknown_glyphs("Connected · Café → Office … 75% — “Home”"), 0U);
    close_page();

    for (const Section section : sidebar_order()) {
        SCOPED_TRACE(section.id());
        boxed.clear();
        // Tall enough that every card of the page is drawn.
        open_page(section, {1280, 6000});
        // Every frame while the page reads the machine, and the one after.
        ASSERT_TRUE(frames_until([&] {
            note_drawn();
            return page_workers::running_workers() == 0;
        }));
        window->frame();
        note_drawn();
        note_strings(window->accessibility_json());
        EXPECT_THAT(boxed, IsEmpty());
        close_page();
    }
}

}  // namespace
}  // namespace settings::app
