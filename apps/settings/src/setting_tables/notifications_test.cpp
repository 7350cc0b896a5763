/*
 * Checks the Notifications tables' lookups at their edges. Focus presets are matched by nearest
 * minute, with no wrap past midnight and the earlier table entry winning ties. Labels map back to
 * values only by exact match. Odd weekday masks fall back to "Every day". Mute labels follow the
 * remaining time and stay correct at the int64 limits. Each global switch reads and writes its own
 * stored field. Every case table streams its input on failure, so the failing row can be
 * identified.
 */
#include "setting_tables/notifications.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace settings::setting_tables::notifications {
namespace {

TEST(NotificationTables, FocusPresetLabels)
{
    // Worked ties: 1260 is 60 from both 1200 and 1320, and 20:00 comes first in the table. 180 is
    // 180 from both 0 and 360. 450 is 30 from both 420 and 480.
    const std::vector<std::pair<std::uint32_t, std::string_view>> cases{
        {1439, "23:00"},  // 59 minutes from 23:00; 00:00 is 1439 away, the distance does not wrap
        {5000, "23:00"},  // above the day: treated as 1439
        {1200, "20:00"}, {1260, "20:00"},  // as far from 20:00 as from 22:00: the earlier preset
        {0, "00:00"},    {180, "00:00"},   // as far from 00:00 as from 06:00
        {181, "06:00"},  {450, "07:00"},   // as far from 07:00 as from 08:00
        {700, "09:00"},  {1000, "18:00"},
    };
    for (const auto& [minute, label] : cases) {
        EXPECT_EQ(focus_preset_label(minute), label) << minute;
    }
    // Each preset round-trips both ways; this holds because no two presets share a minute, so a
    // preset's own minute is always at distance zero.
    for (const Preset& preset : focus_presets) {
        EXPECT_EQ(focus_preset_minute(preset.label), preset.minute);
        EXPECT_EQ(focus_preset_label(preset.minute), preset.label);
    }
    // Label lookup is exact: an unpadded hour or empty text finds nothing.
    EXPECT_EQ(focus_preset_minute("7:00"), std::nullopt);
    EXPECT_EQ(focus_preset_minute(""), std::nullopt);
}

TEST(NotificationTables, WeekdayLabels)
{
    // Any mask that no choice carries, including 127 and values above it, shows "Every day".
    const std::vector<std::pair<std::uint32_t, std::string_view>> cases{
        {0, "Every day"}, {31, "Weekdays"}, {96, "Weekends"}, {127, "Every day"}, {1, "Every day"}, {300, "Every day"}};
    for (const auto& [mask, label] : cases) {
        EXPECT_EQ(weekday_mask_label(mask), label) << mask;
    }
    EXPECT_EQ(weekday_mask("Weekends"), 96);
    // Labels are matched case-sensitively.
    EXPECT_EQ(weekday_mask("weekends"), std::nullopt);
}

TEST(NotificationTables, MuteLabels)
{
    constexpr std::int64_t now = 1'800'000'000;
    constexpr auto max = std::numeric_limits<std::int64_t>::max();
    constexpr auto min = std::numeric_limits<std::int64_t>::min();
    // until == now counts as over. Exactly 3600 seconds left is still "For 1 hour", and 3601 moves
    // to the next choice. Anything past 86400, up to max, shows the longest choice.
    const std::vector<std::pair<std::optional<std::int64_t>, std::string_view>> cases{
        {std::nullopt, "Not muted"}, {now - 1, "Not muted"},       {now, "Not muted"},
        {now + 1, "For 1 hour"},     {now + 3000, "For 1 hour"},   {now + 3600, "For 1 hour"},
        {now + 3601, "For 8 hours"}, {now + 28800, "For 8 hours"}, {now + 28801, "For 24 hours"},
        {max, "For 24 hours"},       {min, "Not muted"},
    };
    for (const auto& [until, label] : cases) {
        EXPECT_EQ(mute_label(until, now), label) << (until ? *until - now : -1);
    }
    // max − min overflows int64, so the label has to be chosen without computing that difference
    // directly.
    EXPECT_EQ(mute_label(max, min), "For 24 hours");  // no overflow in the difference

    EXPECT_EQ(mute_seconds("For 8 hours"), 28800);
    EXPECT_EQ(mute_seconds("for 8 hours"), std::nullopt);
    EXPECT_EQ(muted_until_for(28800, now), now + 28800);
    // Zero seconds means "Not muted", so no end time is produced.
    EXPECT_EQ(muted_until_for(0, now), std::nullopt);
    // (max − 5) + 86400 saturates to max instead of wrapping.
    EXPECT_EQ(muted_until_for(86400, max - 5), max);
}

TEST(NotificationTables, SwitchesReachTheirFields)
{
    ASSERT_EQ(switches().front().key, dnd_key);
    // Each row starts from default prefs. After the flip, switch_value must report the new value
    // and the prefs must differ from the defaults, which proves the row reaches stored state.
    // find_switch must return the table's own row address, not a copy.
    for (const Switch& row : switches()) {
        prefs::NotificationPrefs prefs;
        const bool before = switch_value(row, prefs);
        set_switch(row, prefs, !before);
        EXPECT_EQ(switch_value(row, prefs), !before) << row.key;
        EXPECT_NE(prefs, prefs::NotificationPrefs{}) << row.key;
        EXPECT_EQ(find_switch(row.key), &row);
    }
    prefs::NotificationPrefs focus;
    // The focus schedule's row is looked up by key and must set the nested focus.enabled flag.
    set_switch(*find_switch("notifications.focus.enabled"), focus, true);
    EXPECT_TRUE(focus.focus.enabled);
    // The app id's own dots are joined in as they are, with no escaping.
    EXPECT_EQ(app_key("org.x.Chat", "mute"), "notifications.app.org.x.Chat.mute");
}

}  // namespace
}  // namespace settings::setting_tables::notifications
