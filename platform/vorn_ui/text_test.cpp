// TextRenderer: the pinned font, measuring (wrapped, min- and max-content), the layout cache and caret positions.

#include "vorn_ui/text.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace vorn_ui {
namespace {

using flex_layout::AvailableSpace;
using flex_layout::KnownSize;

TEST(TextRenderer, DrawsWithThePinnedInterFamily)
{
    // The install script installs Inter; the pictures of the tests depend on it.
    EXPECT_TRUE(TextRenderer::font_pinned());
    // Exact match: with the sans-serif fallback, font_pinned is false and the family name differs.
    EXPECT_EQ(TextRenderer::font_family(), "Inter");
}

TEST(TextRenderer, MeasuresGrowWithTextSizeAndWeight)
{
    TextRenderer text;
    const Size short_text = text.measure("Wi-Fi", 13.0f);
    const Size long_text = text.measure("Wi-Fi, wired connections, and VPN", 13.0f);
    const Size large = text.measure("Wi-Fi", 26.0f);
    const Size bold = text.measure("Wi-Fi, wired connections, and VPN", 13.0f, TextStyle::Bold);
    EXPECT_GT(short_text.width, 20.0f);
    // A 13 px line is taller than the font size but under 20 px.
    EXPECT_GT(short_text.height, 13.0f);
    EXPECT_LT(short_text.height, 20.0f);
    EXPECT_GT(long_text.width, 4 * short_text.width);
    EXPECT_EQ(long_text.height, short_text.height);
    // Doubling the size roughly doubles the width; the 2 px tolerance covers rounding up to whole
    // pixels.
    EXPECT_NEAR(large.width, 2 * short_text.width, 2.0f);
    EXPECT_GT(bold.width, long_text.width);
    // Measurements are whole pixels (rounded up), so a box of the measured width never wraps its text.
    EXPECT_EQ(long_text.width, std::ceil(long_text.width));
    // The empty string measures zero wide.
    EXPECT_EQ(text.measure("", 13.0f).width, 0.0f);
}

TEST(TextRenderer, WrapsAtTheGivenWidth)
{
    TextRenderer text;
    const std::string sentence = "Keep the device connected and do not suspend it while installation is active.";
    // Without a wrap width the sentence stays on one line.
    const TextMetrics one = text.metrics(sentence, {.size = 13.0f});
    const TextMetrics wrapped = text.metrics(sentence, {.size = 13.0f, .wrap_width = 150.0f});
    EXPECT_EQ(one.lines, 1U);
    EXPECT_GE(wrapped.lines, 3U);
    EXPECT_LE(wrapped.width, 150.0f);
    // Each wrapped line is about one line high, allowing 1 px of difference per line.
    EXPECT_NEAR(wrapped.height, wrapped.lines * one.height, wrapped.lines * 1.0f);
    // A width the text fits in changes nothing.
    EXPECT_EQ(text.measure(sentence, 13.0f, TextStyle::Regular, one.width), text.measure(sentence, 13.0f));
    // Ellipsized or limited to lines, it stays short.
    EXPECT_EQ(text.metrics(sentence, {.size = 13.0f, .wrap_width = 150.0f, .ellipsize = true}).lines, 1U);
    // max_lines 2 cuts the sentence to exactly two lines.
    EXPECT_EQ(text.metrics(sentence, {.size = 13.0f, .wrap_width = 150.0f, .max_lines = 2}).lines, 2U);
}

TEST(TextRenderer, AnswersTheLayoutsSpaceQuestions)
{
    TextRenderer text;
    const std::string words = "short incomprehensibilities here";
    const float widest_word = text.measure("incomprehensibilities", 13.0f).width;
    const float natural = text.measure(words, 13.0f).width;
    const TextSpec spec{.size = 13.0f};

    const Size min =
        text.measure_for_layout(words, spec, {}, {AvailableSpace::min_content(), AvailableSpace::max_content()});
    // Min-content width is the widest word, so each of the three words gets its own line, hence
    // the height above 2.5 lines.
    EXPECT_NEAR(min.width, widest_word, 1.0f);
    EXPECT_GT(min.height, text.measure(words, 13.0f).height * 2.5f);  // three lines

    const Size max =
        text.measure_for_layout(words, spec, {}, {AvailableSpace::max_content(), AvailableSpace::max_content()});
    // Max-content is the unwrapped natural width, exactly.
    EXPECT_EQ(max.width, natural);

    const Size definite = text.measure_for_layout(
        words, spec, {}, {AvailableSpace::definite(natural - 20.0f), AvailableSpace::max_content()});
    EXPECT_LE(definite.width, natural - 20.0f);
    EXPECT_GT(definite.height, max.height);

    const Size known = text.measure_for_layout(words, spec, KnownSize{120.0f, 50.0f},
                                               {AvailableSpace::definite(500.0f), AvailableSpace::definite(500.0f)});
    // A known size wins over the available space in both dimensions.
    EXPECT_EQ(known.width, 120.0f);
    EXPECT_EQ(known.height, 50.0f);

    // Without wrapping, a text answers its natural size whatever the space.
    const Size nowrap =
        text.measure_for_layout(words, spec, {}, {AvailableSpace::min_content(), AvailableSpace::max_content()}, false);
    // With wrap = false even min-content space answers the natural width.
    EXPECT_EQ(nowrap.width, natural);
}

TEST(TextRenderer, ResolvesStyleSizesWithBothScales)
{
    TextRenderer text;
    // Default scales are 1, so 13 stays 13 and the line height is 13 × 1.25 = 16.25.
    EXPECT_EQ(text.renderer_input_style(13.0f).size, 13.0f);
    EXPECT_EQ(text.renderer_input_style(13.0f).line_height, 13.0f * 1.25f);
    text.set_scales(1.5f, 1.25f);
    // 12 × 1.5 × 1.25 = 22.5.
    EXPECT_EQ(text.renderer_input_style(12.0f).size, 12.0f * 1.5f * 1.25f);
    text.set_scales(0.0f, std::nanf(""));  // nonsense scales count as 1
    EXPECT_EQ(text.renderer_input_style(12.0f).size, 12.0f);
}

TEST(TextRenderer, CachesLayoutsWithinItsBound)
{
    TextRenderer text;
    (void)text.measure("Bluetooth", 13.0f);
    const auto first = text.cache_stats();
    for (int i = 0; i < 10; ++i) {
        (void)text.measure("Bluetooth", 13.0f);
    }
    const auto again = text.cache_stats();
    // Ten repeats of one text add no entry and no miss, only hits.
    EXPECT_EQ(again.entries, first.entries);
    EXPECT_EQ(again.misses, first.misses);
    EXPECT_GE(again.hits, first.hits + 10);

    text.set_cache_capacity(16);
    for (int i = 0; i < 200; ++i) {
        (void)text.measure("Row " + std::to_string(i), 13.0f);
    }
    // With capacity 16, measuring 200 distinct texts keeps at most 16 entries.
    EXPECT_LE(text.cache_stats().entries, 16U);
    // An evicted text is shaped again and measures the same.
    EXPECT_EQ(text.measure("Row 0", 13.0f), text.measure("Row 0", 13.0f));

    // Texts that must not linger are never kept.
    text.clear_cache();
    (void)text.metrics("hunter2", {.size = 13.0f, .cacheable = false});
    // After clear_cache, a text measured with cacheable = false leaves the cache empty.
    EXPECT_EQ(text.cache_stats().entries, 0U);
}

TEST(TextRenderer, CaretPositionsFollowTheCharacters)
{
    TextRenderer text;
    const TextSpec spec{.size = 13.0f};
    // Byte offsets: G 0, r 1, ü 2–3, ß 4–5, e 6, end 7, so 1, 2, 4, 6 and 7 are the character
    // boundaries.
    const std::string word = "Grüße";  // ü and ß take two bytes each
    EXPECT_EQ(text.caret_x(word, spec, 0), 0.0f);
    float previous = 0.0f;
    for (std::size_t index : {1U, 2U, 4U, 6U, 7U}) {
        const float x = text.caret_x(word, spec, index);
        EXPECT_GT(x, previous) << index;
        previous = x;
        // Half a pixel past a caret still maps back to that caret's index.
        EXPECT_EQ(text.index_at_x(word, spec, x + 0.5f), index);
    }
    EXPECT_EQ(text.caret_x(word, spec, 3), text.caret_x(word, spec, 2));  // inside "ü": its start
    // Indices past the end clamp to the text's length.
    EXPECT_EQ(text.caret_x(word, spec, 99), text.caret_x(word, spec, word.size()));
    EXPECT_EQ(text.index_at_x(word, spec, -10.0f), 0U);
    // x values beyond either edge clamp to the first or last caret.
    EXPECT_EQ(text.index_at_x(word, spec, 1000.0f), word.size());
}

TEST(TextRenderer, SurvivesMalformedText)
{
    TextRenderer text;
    // Bytes that are not valid UTF-8 are measured, not rejected.
    const std::string broken = std::string("ab\xff\xfe") + "cd";
    const Size size = text.measure(broken, 13.0f);
    EXPECT_GT(size.width, text.measure("abcd", 13.0f).width);  // replacement characters stand in
    // 5000 characters wrapped at 300 px run to many lines, over 100 px tall.
    EXPECT_GT(text.measure(std::string(5000, 'x'), 13.0f, TextStyle::Regular, 300.0f).height, 100.0f);
}

}  // namespace
}  // namespace vorn_ui
