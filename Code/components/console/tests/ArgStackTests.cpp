#include <console/ArgStack.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>

namespace Console
{
namespace
{
// Longer than any small-string buffer, so a leak or a double release shows under the sanitizers.
const std::string kLongText(100, 'x');

TEST(ArgStack, ValuesComeOutInTheOrderTheyWentIn)
{
    ArgStack stack(4);
    stack.Push(true);
    stack.Push(false);
    stack.Push(int64_t{7});
    stack.Push(kLongText);
    stack.Rewind();

    EXPECT_TRUE(stack.Pop<bool>());
    EXPECT_FALSE(stack.Pop<bool>());
    EXPECT_EQ(stack.Pop<int64_t>(), 7);
    EXPECT_EQ(stack.Pop<std::string>(), kLongText);
}

TEST(ArgStack, PopOfAnotherTypeThrowsAndKeepsThePosition)
{
    ArgStack stack(2);
    stack.Push(int64_t{7});
    stack.Push(true);
    stack.Rewind();

    EXPECT_THROW(stack.Pop<int>(), std::bad_any_cast);
    EXPECT_THROW(stack.Pop<bool>(), std::bad_any_cast);
    EXPECT_EQ(stack.Pop<int64_t>(), 7);
    EXPECT_TRUE(stack.Pop<bool>());
}

TEST(ArgStack, EmptyHoldersAndThePastTheEndPositionThrow)
{
    ArgStack unfilled(1);
    EXPECT_THROW(unfilled.Pop<bool>(), std::bad_any_cast);

    ArgStack none(0);
    EXPECT_THROW(none.Pop<bool>(), std::bad_any_cast);

    ArgStack storageless;
    storageless.Push(true);
    EXPECT_THROW(storageless.Pop<bool>(), std::bad_any_cast);

    // A value beyond the last holder is dropped rather than written past the array.
    ArgStack full(1);
    full.Push(true);
    full.Push(false);
    full.Rewind();
    EXPECT_TRUE(full.Pop<bool>());
    EXPECT_THROW(full.Pop<bool>(), std::bad_any_cast);
}

TEST(ArgStack, MovingTransfersTheValuesAndLeavesTheSourceEmpty)
{
    ArgStack source(1);
    source.Push(kLongText);

    ArgStack moved(std::move(source));
    moved.Rewind();
    EXPECT_EQ(moved.Pop<std::string>(), kLongText);
    source.Rewind();
    EXPECT_THROW(source.Pop<std::string>(), std::bad_any_cast);

    // Assigning over a filled stack releases what it held.
    ArgStack target(1);
    target.Push(std::string(kLongText + "old"));
    ArgStack other(1);
    other.Push(std::string(kLongText + "new"));
    target = std::move(other);
    target.Rewind();
    EXPECT_EQ(target.Pop<std::string>(), kLongText + "new");
    other.Rewind();
    EXPECT_THROW(other.Pop<std::string>(), std::bad_any_cast);
}
} // namespace
} // namespace Console
