#include "secret_memory/secret_buffer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>

namespace secret_memory {
namespace {

// What the buffer holds after each edit, and that the bytes always end in a NUL for a C library.
TEST(SecretBuffer, EditsKeepTheTextWholeAndNulTerminated)
{
    SecretBuffer text = SecretBuffer::with_capacity(4);
    EXPECT_TRUE(text.empty());
    EXPECT_STREQ(text.c_str(), "");
    text.append("pass").append(' ').append("a phrase longer than the first block");  // grows
    EXPECT_EQ(text.view(), "pass a phrase longer than the first block");
    text.replace(0, 4, "PASS");
    text.replace(4, 1000, "!");  // the count is clamped to the content
    EXPECT_EQ(text.view(), "PASS!");
    EXPECT_STREQ(text.c_str(), "PASS!");
    text.replace(99, 0, "?");  // the position too
    EXPECT_EQ(text.view(), "PASS!?");
    text.assign("");
    EXPECT_TRUE(text.empty());
    EXPECT_STREQ(text.c_str(), "");
    text.assign("again");
    EXPECT_EQ(text.view(), "again");
    text.wipe();
    EXPECT_TRUE(text.empty());
    EXPECT_EQ(text.capacity(), 0u);
}

// A block written directly (a base64 encoder, a read()) is cut to its length; the zero-filled form is all zeros.
TEST(SecretBuffer, ResizeTakesWhatWasWrittenDirectly)
{
    SecretBuffer zeros(3);
    EXPECT_EQ(zeros.view(), std::string_view("\0\0\0", 3));
    SecretBuffer direct(8);
    const std::string_view written = "abc";
    std::copy(written.begin(), written.end(), direct.chars());
    direct.resize(written.size());
    EXPECT_EQ(direct.view(), "abc");
    EXPECT_STREQ(direct.c_str(), "abc");
}

// Copies are explicit and stand alone; a moved-from buffer holds nothing; comparison is by content.
TEST(SecretBuffer, ClonesAndMovesLeaveNoSharedBytes)
{
    const SecretBuffer original("s3cret");
    SecretBuffer copy = original.clone();
    copy.replace(0, 1, "S");
    EXPECT_EQ(original.view(), "s3cret");
    EXPECT_EQ(copy.view(), "S3cret");
    SecretBuffer moved = std::move(copy);
    EXPECT_TRUE(copy.empty());  // NOLINT(bugprone-use-after-move): a moved-from buffer is empty
    EXPECT_TRUE(moved.equals("S3cret"));
    EXPECT_FALSE(moved.equals("S3cre"));
    EXPECT_FALSE(moved.equals("s3cret"));
    EXPECT_TRUE(SecretBuffer().equals(""));
    const auto zeroed = SecretBuffer::try_zeroed(64);
    ASSERT_TRUE(zeroed);
    EXPECT_EQ(zeroed->size(), 64u);
}

}  // namespace
}  // namespace secret_memory
