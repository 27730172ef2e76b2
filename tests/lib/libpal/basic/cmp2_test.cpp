/*
 * Checks the comparators that cmp2_val_get_find_proc hands out for searching: the first argument
 * is the key itself, packed into a pointer, while the second is the address of an array element.
 * Codes are looked up and the results compared by sign, then one finder is run through pl_bsearch.
 * Other tests call comparators by name and read the log through LogCapture.
 */
#include "libpal/basic/cmp2.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/log_capture.h"

namespace {

// Integer conversion to uintptr_t extends the sign, so as_key(-3) has its upper bits set; an int
// comparator must narrow the key again to see -3.
template <class T>
const void *as_key(T v)
{
    return reinterpret_cast<const void *>(static_cast<uintptr_t>(v));
}

}  // namespace

TEST(Cmp2, KeyComparatorsCompareTheKeyValueWithTheElement)
{
    const char *text = "mid";
    const char chr = '\x7f';
    const int num = 5;
    // The low 32 bits are 3, so the key 3 would wrongly match if the comparison dropped the upper
    // half.
    const uint64_t wide = (1ull << 40) + 3;
    const uint16_t u16 = 0x8000;
    const uint32_t u32 = 0x80000000u;
    int cell;
    const void *ptr = &cell;
    const struct {
        int code;
        const void *key;
        const void *elem;
        int want;
    } cases[] = {
        {29, "mid", &text, 0},          {29, "abc", &text, -1},         {29, "zzz", &text, 1},
        {17, as_key(0x7f), &chr, 0},    {17, as_key(0x180), &chr, -1},  // low 8 bits, signed
        {23, as_key(5), &num, 0},       {23, as_key(-3), &num, -1},     {23, as_key(6), &num, 1},
        {15, as_key(wide), &wide, 0},   {15, as_key(3), &wide, -1},
        {25, ptr, &ptr, 0},             {25, as_key(1), &ptr, -1},
        {7, as_key(0x18000), &u16, 0},  {7, as_key(0xffff), &u16, 1},   // low 16 bits, unsigned
        {11, as_key(0x80000000u), &u32, 0}, {11, as_key(1), &u32, -1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "code=" << c.code << " want=" << c.want);
        pl_cmp_proc find = cmp2_val_get_find_proc(c.code);
        ASSERT_NE(find, nullptr);
        int got = find(c.key, c.elem);
        // Reduced to a sign because a text comparator may return a value of any size.
        EXPECT_EQ((got > 0) - (got < 0), c.want);
    }
}

TEST(Cmp2, WideKeyComparatorLogsEachComparison)
{
    LogCapture cap;
    uint64_t elem = 9;
    EXPECT_EQ(cmp2_puint64(as_key(4), &elem), -1);
    ASSERT_EQ(cap.lines().size(), 1u);
    EXPECT_EQ(cap.lines()[0].text, "a=4 b=9\n");
    EXPECT_EQ(cap.lines()[0].level, LOG2_DBG);
}

TEST(Cmp2, FinderSearchesASortedArray)
{
    std::vector<int> v = {-4, 0, 5, 8, 13};
    pl_cmp_proc find = cmp2_val_get_find_proc(23);
    EXPECT_EQ(pl_bsearch(as_key(5), v.data(), v.size(), sizeof(int), find), 2);
    EXPECT_EQ(pl_bsearch(as_key(-4), v.data(), v.size(), sizeof(int), find), 0);
    EXPECT_EQ(pl_bsearch(as_key(7), v.data(), v.size(), sizeof(int), find), -1);
}

TEST(Cmp2, UnusedKeyComparatorsOfWideValuesAndRecords)
{
    int64_t elem = -2;
    EXPECT_EQ(cmp2_pint64(as_key(int64_t(-2)), &elem), 0);
    EXPECT_EQ(cmp2_pint64(as_key(int64_t(-3)), &elem), -1);
    struct rec {
        const char *name;
    } r = {"key"};
    // The elements are pointers to records, so the comparator receives the address of pr, not of
    // r.
    const rec *pr = &r;
    EXPECT_EQ(cmp2_prec_str("key", &pr), 0);
    EXPECT_LT(cmp2_prec_str("abc", &pr), 0);
}

TEST(Cmp2, UnknownCodeLogsAndGivesNone)
{
    for (int code : {22, 9, 13, 28, 0}) {
        LogCapture cap;
        EXPECT_EQ(cmp2_val_get_find_proc(code), nullptr);
        ASSERT_EQ(cap.lines().size(), 2u);
        EXPECT_EQ(cap.lines()[0].text, "val_type=" + std::to_string(code) + " not support\n");
    }
}
