/*
 * Tests SysfsDisplay against a sysfs tree written under the fixture's temporary folder, with
 * busctl replaced by a scripted tool, and tests FakeDisplay through the free functions. display()
 * builds a new SysfsDisplay rooted at that tree on each call, so every call sees the files written
 * so far. tool() scripts the answers busctl gives, and calls() lists the argument lists it
 * received.
 */
#include "system_ops/display.hpp"
#include "system_ops/testing/fake_display.hpp"
#include "system_ops/testing/fake_tools.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>

namespace system_ops::display {
namespace {

using system_ops::testing::FakeDisplay;

class BacklightTest : public system_ops::testing::FakeTools {
protected:
    // brightness and actual_brightness get the same value, so either source gives the same level.
    void backlight(const std::string& name, const std::string& type, const std::string& max, const std::string& actual)
    {
        const auto dir = dir_ / "sys/class/backlight" / name;
        write(dir / "type", type + "\n");
        write(dir / "max_brightness", max + "\n");
        write(dir / "actual_brightness", actual + "\n");
        write(dir / "brightness", actual + "\n");
    }
    SysfsDisplay display() { return SysfsDisplay(cmd_runner::system_runner(), {.sysfs_root = dir_ / "sys"}); }
};

TEST_F(BacklightTest, TheFirmwaresBacklightIsReadAndSetThroughLogind)
{
    // Two backlights; the firmware one must win by rank even though a raw one is present.
    backlight("acpi_video0", "firmware", "100", "40");
    backlight("intel_backlight", "raw", "19393", "9696");
    tool("busctl", {{.args = "--system call org.freedesktop.login1 /org/freedesktop/login1/session/auto "
                             "org.freedesktop.login1.Session SetBrightness ssu backlight acpi_video0 75"},
                    {.args = "--system call org.freedesktop.login1 /org/freedesktop/login1/session/auto "
                             "org.freedesktop.login1.Session SetBrightness ssu backlight acpi_video0 100"},
                    {.args = "--system call org.freedesktop.login1 /org/freedesktop/login1/session/auto "
                             "org.freedesktop.login1.Session SetBrightness ssu backlight acpi_video0 0",
                     .err = "Call failed: Access denied\n",
                     .code = 1}});
    auto d = display();
    EXPECT_EQ(d.backlight()->name, "acpi_video0");
    // 40 of a maximum of 100.
    EXPECT_FLOAT_EQ(d.get_brightness().value(), 0.4F);
    EXPECT_TRUE(d.set_brightness(75.0F).has_value());
    // 250 is clamped to 100, which is level 100 of 100, the second scripted call.
    EXPECT_TRUE(d.set_brightness(250.0F).has_value());  // clamped
    // -3 is clamped to 0. The third scripted answer fails with exit code 1, and its standard
    // error, without the newline, becomes the error text.
    EXPECT_EQ(d.set_brightness(-3.0F).error(), "Call failed: Access denied");
    EXPECT_FALSE(d.set_brightness(std::nanf("")).has_value());
    // Three calls: the NaN request was refused before busctl ran.
    EXPECT_EQ(calls().size(), 3U);
}

TEST_F(BacklightTest, ARawBacklightAloneIsUsedAndNoneIsAClearError)
{
    // An empty tree has no backlight class folder at all.
    EXPECT_EQ(display().get_brightness().error(), "this display has no adjustable backlight");
    tool("busctl", {{.args = "*"}});
    EXPECT_EQ(display().set_brightness(50.0F).error(), "this display has no adjustable backlight");
    // Even with a catch-all script, busctl is never run when there is no backlight.
    EXPECT_TRUE(calls().empty());

    backlight("intel_backlight", "raw", "19393", "19393");
    // The firmware device would outrank the raw one, but a maximum of 0 removes it from the
    // choice.
    backlight("broken", "firmware", "0", "0");  // a maximum of 0 cannot be a level
    EXPECT_FLOAT_EQ(display().get_brightness().value(), 1.0F);
    EXPECT_TRUE(display().set_brightness(50.0F).has_value());
    // 50 percent of 19393 rounds to 9697, the last busctl argument.
    EXPECT_EQ(calls().at(0).back(), "9697");
}

TEST_F(BacklightTest, AmbientLightSensorsAreIioDevicesThatMeasureIlluminance)
{
    // An IIO device that measures acceleration only does not count as a light sensor.
    write(dir_ / "sys/bus/iio/devices/iio:device0/in_accel_x_raw", "12\n");
    EXPECT_FALSE(display().has_ambient_light_sensor());
    write(dir_ / "sys/bus/iio/devices/iio:device1/in_illuminance_raw", "310\n");
    EXPECT_TRUE(display().has_ambient_light_sensor());
}

TEST(FakeDisplayTest, KeepsTheLevelItWasGiven)
{
    auto fake = std::make_shared<FakeDisplay>();
    const ScopedCurrent<DisplayService> guard(fake);
    EXPECT_TRUE(set_brightness(80.0F).has_value());
    // The fake keeps the 80 percent it was given and reports it as the fraction 0.8.
    EXPECT_FLOAT_EQ(get_brightness().value(), 0.8F);
    // set_state replaces the fake's whole state, here with one that refuses every change.
    fake->set_state({.failure = "no backlight"});
    EXPECT_EQ(set_brightness(10.0F).error(), "no backlight");
}

}  // namespace
}  // namespace system_ops::display
