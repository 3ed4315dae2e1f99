/*
 * Checks the string and array containers: growth figures, ownership, moves, and sources that lie
 * inside the container being changed. A CString either owns its block, which may grow, or is a
 * view, which may not. An Array keeps a capacity in steps of 8 and, behind it, a block size
 * computed from that capacity. The figures are exact on purpose, so changing a growth rule means
 * changing the tables here.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "common/array.h"
#include "common/cstring.h"
#include "common/geometry.h"

namespace {
// Uses the stored length rather than the terminator, so a view that ends in the middle of its
// buffer is cut where it should be. A string without data gives empty text.
std::string Text(const CString& s) { return std::string(CStr(s), static_cast<size_t>(s.data ? s.length : 0)); }
}  // namespace

TEST(CString, OwningCopyHasExactCapacityAndGrowsIn32ByteSteps)
{
    CString s = MakeOwningCopy("box");
    EXPECT_TRUE(s.ownsStorage);
    EXPECT_EQ(s.length, 3);
    // Three characters and the terminator. Appending ".bsp" needs 8 bytes, which no longer fit,
    // and the growth goes straight to 32.
    EXPECT_EQ(s.capacity, 4);
    Append(s, ".bsp");
    EXPECT_EQ(s.capacity, 32);
    EXPECT_EQ(s.length, 7);
    EXPECT_STREQ(s.data, "box.bsp");
    EXPECT_EQ(s.data[7], 0);
}

// When the required size exceeds the capacity, the new capacity is the sum of the two rounded up
// to a multiple of 32: 32 + 33 = 65 gives 96, and 96 + 100 = 196 gives 224. A size that already
// fits changes nothing, as with 32 and 5.
TEST(CString, EnsureAllocatedGrowthFigures)
{
    struct Case {
        int32_t capacity, required, expected;
    } cases[] = {
        {0, 6, 32}, {0, 32, 32}, {32, 33, 96}, {32, 32, 32}, {32, 5, 32}, {4, 8, 32}, {96, 100, 224},
    };
    for (const Case& c : cases) {
        // "abc" has capacity 4; from empty, a multiple of 32 is reached exactly.
        CString s = c.capacity == 4 ? MakeOwningCopy("abc") : CString();
        if (c.capacity > 0 && c.capacity != 4) {
            ASSERT_TRUE(EnsureAllocated(s, c.capacity));
        }
        ASSERT_EQ(s.capacity, c.capacity);
        EXPECT_TRUE(EnsureAllocated(s, c.required));
        EXPECT_EQ(s.capacity, c.expected) << c.capacity << " + " << c.required;
    }
}

TEST(CString, GrowingAViewChangesNothing)
{
    char text[] = "view";
    CString v = MakeView(text, 4, 5);
    CString extra = MakeOwningCopy("x");
    // Both forms of Append give no sign of failure on a view; only EnsureAllocated reports it.
    for (int op = 0; op < 3; ++op) {
        switch (op) {
        case 0: Append(v, ".bsp"); break;
        case 1: Append(v, extra); break;
        case 2: EXPECT_FALSE(EnsureAllocated(v, 100)); break;
        }
        EXPECT_EQ(v.data, text) << "op " << op;
        EXPECT_EQ(v.length, 4);
        EXPECT_EQ(v.capacity, 5);
        EXPECT_STREQ(text, "view");
    }
    Release(v);  // a view never frees its text
    EXPECT_STREQ(text, "view");
}

TEST(CString, AppendOfItsOwnText)
{
    // Sources inside the string itself must survive its reallocation.
    CString a = MakeOwningCopy("ab");
    // The copy "ab" has room for 3 bytes and "abab" needs 5, so the block moves while it is also
    // the source.
    Append(a, a);
    EXPECT_EQ(Text(a), "abab");
    // This time the text fits, but the first byte written replaces the terminator that ends the
    // source. The source length has to be taken before copying.
    Append(a, a.data + 2);
    EXPECT_EQ(Text(a), "ababab");
    EXPECT_EQ(a.data[a.length], 0);

    CString fromNothing;
    // Appending nothing still allocates, so that there is a block to hold the terminator.
    Append(fromNothing, "");
    EXPECT_EQ(fromNothing.length, 0);
    EXPECT_EQ(fromNothing.capacity, 32);
    EXPECT_STREQ(fromNothing.data, "");
}

// The last dot is cut only if it comes after the last slash or backslash: "box.old.map" loses
// ".map", while the dot in "a.b/box" belongs to a folder and stays. With an empty last component,
// as in "dir/", the extension is simply added.
TEST(CString, OutputNamesCutOnlyInTheLastComponent)
{
    struct Case {
        const char* path;
        const char* extension;
        const char* expected;
    } cases[] = {
        {"maps/box.map", ".bsp", "maps/box.bsp"}, {"box", ".bsp", "box.bsp"},
        {"a.b/box", ".bsp", "a.b/box.bsp"},       {"../maps/x", ".prt", "../maps/x.prt"},
        {"a.b\\box", ".bsp", "a.b\\box.bsp"},     {"maps/box.bsp", ".prt", "maps/box.prt"},
        {"box.old.map", ".bsp", "box.old.bsp"},   {"dir/", ".bsp", "dir/.bsp"},
    };
    for (const Case& c : cases) {
        CString name = DeriveOutputName(c.path, c.extension);
        EXPECT_TRUE(name.ownsStorage);
        EXPECT_EQ(Text(name), c.expected) << c.path;
    }
}

TEST(CString, EqualityAndPrinting)
{
    CString ab = MakeOwningCopy("ab");
    CString abc = MakeOwningCopy("abc");
    char buffer[] = "abX";
    // A view of the first two characters of "abX" with no terminator after them, so equality must
    // go by length and not read on to the X.
    CString view = MakeView(buffer, 2, 3);
    CString empty;
    CString emptyView(false);
    EXPECT_TRUE(TextEquals(ab, view));
    EXPECT_FALSE(TextEquals(ab, abc));
    EXPECT_TRUE(TextEquals(empty, emptyView));
    EXPECT_TRUE(TextEquals(empty, ""));
    EXPECT_TRUE(TextEquals(view, "ab"));
    EXPECT_FALSE(TextEquals(view, "abX"));
    EXPECT_FALSE(TextEquals(ab, "AB"));
    EXPECT_STREQ(CStr(empty), "");
    EXPECT_STREQ(CStr(emptyView), "");
}

TEST(CString, MovesTransferOwnership)
{
    CString a = MakeOwningCopy("text");
    char* block = a.data;
    CString b(std::move(a));
    // The same block address proves that the text was handed over, not copied.
    EXPECT_EQ(b.data, block);
    EXPECT_EQ(a.data, nullptr);
    CString c = MakeOwningCopy("other");
    c = std::move(b);
    EXPECT_EQ(c.data, block);
    EXPECT_EQ(Text(c), "text");

    CString r;
    ReserveAndSetLength(r, 40);
    EXPECT_EQ(r.length, 40);
    EXPECT_EQ(r.capacity, 64);
}

namespace {
// The id tells the slots apart: -2 was only default-constructed, -1 was moved from, and 0 or more
// is a live value. Only live values are recorded on destruction, so moves during growth leave no
// trace.
struct Counted {
    int id = -2;  // constructed but unused slots
    static std::vector<int>* destroyed;
    Counted() = default;
    explicit Counted(int i) : id(i) {}
    Counted(Counted&& o) noexcept : id(o.id) { o.id = -1; }
    Counted& operator=(Counted&& o) noexcept
    {
        id = o.id;
        o.id = -1;
        return *this;
    }
    ~Counted()
    {
        if (destroyed && id >= 0)
            destroyed->push_back(id);
    }
};
std::vector<int>* Counted::destroyed = nullptr;
}  // namespace

TEST(Array, CapacityGrowsToTheNextMultipleOf8)
{
    Array<int32_t> a;
    std::vector<int32_t> seen;
    for (int32_t i = 0; i < 25; ++i) {
        EXPECT_EQ(a.Append(i * 3), i);
        seen.push_back(a.capacity);
    }
    EXPECT_EQ(seen[0], 8);
    EXPECT_EQ(seen[7], 8);
    EXPECT_EQ(seen[8], 16);
    EXPECT_EQ(seen[16], 24);
    EXPECT_EQ(seen[24], 32);
    for (int32_t i = 0; i < 25; ++i)
        EXPECT_EQ(a[i], i * 3);

    Array<int32_t> b;
    b.SetCount(16);
    EXPECT_EQ(b.capacity, 16);  // a multiple of 8 stays
    b.SetCount(17);
    EXPECT_EQ(b.capacity, 24);
    // Shrinking the count keeps the capacity. The six values then go in at slots 3 to 8.
    b.SetCount(3);
    EXPECT_EQ(b.capacity, 24);
    const int32_t more[6] = {1, 2, 3, 4, 5, 6};
    b.AppendMany(more, 6);
    EXPECT_EQ(b.count, 9);
    EXPECT_EQ(b[8], 6);

    Array<int32_t> exact;
    exact.ReserveExactly(6);
    EXPECT_EQ(exact.capacity, 6);
    exact.SetCount(6);
    // An exact reservation does not change the rule for later growth: the seventh element takes 6
    // to the next multiple of 8.
    exact.Append(7);
    EXPECT_EQ(exact.capacity, 8);
}

TEST(Array, NinthAppendConstructsSlots8To15AndReleaseRunsBackwards)
{
    std::vector<int> destroyed;
    Counted::destroyed = &destroyed;
    {
        Array<Counted> a;
        for (int i = 0; i < 9; ++i)
            a.Append(Counted(i));
        EXPECT_EQ(a.capacity, 16);
        // Slots past the count are constructed objects, not raw memory, so they can be read here.
        for (int i = 9; i < 16; ++i)
            EXPECT_EQ(a.items[i].id, -2);
        destroyed.clear();
        a.Release();
        EXPECT_EQ(a.items, nullptr);
        EXPECT_EQ(a.count, 0);
        EXPECT_EQ(a.capacity, 0);
    }
    EXPECT_EQ(destroyed, (std::vector<int>{8, 7, 6, 5, 4, 3, 2, 1, 0}));
    // The vector is about to go out of scope, and a Counted destroyed later would write into it.
    Counted::destroyed = nullptr;
}

TEST(Array, StorageIsAlignedAndCopiesAreExact)
{
    Array<char> chars;
    chars.Append('a');
    EXPECT_EQ(reinterpret_cast<uintptr_t>(chars.items) % 16, 0u);
    Array<Vec4> points;
    for (int i = 0; i < 11; ++i)
        points.Append(MakeVec4(float(i), 0, 0, 1));
    EXPECT_EQ(reinterpret_cast<uintptr_t>(points.items) % 16, 0u);

    // An element of the array itself appended across a growth.
    Array<Vec4> self;
    for (int i = 0; i < 8; ++i)
        self.Append(MakeVec4(float(i), 1, 2, 1));
    // The array is full at 8, so this append replaces the block that self[3] refers to. The value
    // must be taken over before the old block goes.
    self.Append(self[3]);
    EXPECT_EQ(self[8].x, 3.0f);

    Array<Vec4> copy;
    // A copy reserves exactly its count, 11, where appending had rounded the source up to 16.
    CopyArray(copy, points);
    EXPECT_EQ(copy.count, 11);
    EXPECT_EQ(copy.capacity, 11);
    EXPECT_EQ(copy[10].x, 10.0f);
    // Copying onto itself must not release the elements first.
    CopyArray(copy, copy);
    EXPECT_EQ(copy.count, 11);

    Array<Vec4> moved(std::move(copy));
    EXPECT_EQ(copy.items, nullptr);
    EXPECT_EQ(moved.count, 11);
    // The last element, with x = 10, fills the hole at slot 0, so removal does not keep the order.
    moved.RemoveSwapLast(0);
    EXPECT_EQ(moved.count, 10);
    EXPECT_EQ(moved[0].x, 10.0f);
}

TEST(Array, OwningElementsAreReleased)
{
    // Run under the leak checker: nested strings must all be freed.
    Array<CString> names;
    for (int i = 0; i < 20; ++i)
        names.Append(MakeOwningCopy(std::to_string(i).c_str()));
    Array<CString> other = std::move(names);
    EXPECT_EQ(Text(other[19]), "19");
}

// The block behind a capacity is a function of it: at least the capacity,
// never smaller for a larger capacity, and a block size is its own block,
// so growing within a block never needs a larger one than it has.
TEST(Array, BlocksGrowInStepsOfAnEighthAboveSixtyFour)
{
    // Above 64 the step is an eighth of the power of two below: 65 rounds up by 8 to 72, 129 by 16
    // to 144, 1025 by 128 to 1152. For INT32_MAX - 7 that rounding would reach 2^31 and overflow,
    // so it is its own block.
    struct Case {
        int32_t capacity, block;
    } cases[] = {{0, 0}, {8, 8}, {64, 64}, {65, 72}, {127, 128}, {128, 128}, {129, 144}, {1000, 1024},
                 {1025, 1152}, {INT32_MAX - 7, INT32_MAX - 7}, {(1 << 30) + 1, (1 << 30) + (1 << 27)}};
    for (const Case& c : cases)
        EXPECT_EQ(Array<int32_t>::BlockSlots(c.capacity), c.block) << c.capacity;
    int32_t previous = 0;
    for (int32_t c = 0; c < 300000; c += 8) {
        const int32_t block = Array<int32_t>::BlockSlots(c);
        ASSERT_GE(block, c);
        ASSERT_GE(block, previous);
        ASSERT_EQ(Array<int32_t>::BlockSlots(block), block);
        previous = block;
    }

    // Records that own storage keep their contents through many moves of
    // the block, appended one at a time.
    Array<CString> names;
    for (int i = 0; i < 5000; ++i)
        names.Append(MakeOwningCopy(std::to_string(i).c_str()));
    // The capacity still counts in eights, and 5000 is a multiple of 8; the larger block behind
    // it, 5120 slots by the rule above, does not show here.
    EXPECT_EQ(names.capacity, 5000);
    for (int i = 0; i < 5000; i += 499)
        EXPECT_EQ(Text(names[i]), std::to_string(i));
}
