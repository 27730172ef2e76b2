/*
 * Checks the comparators used for sorting, chosen by value code and direction through
 * cmp_val_get_proc, or by mode bits through cmp_array_get_proc. One group receives the addresses
 * of elements and is exercised with pl_sort; another receives the values themselves, packed into
 * the pointer arguments. Unknown codes and modes must give null and leave log lines, which
 * LogCapture collects.
 */
#include "libpal/basic/cmp.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "support/log_capture.h"

namespace {

int sign(int v) { return (v > 0) - (v < 0); }

// T fixes the width before the value becomes a pointer: as_arg<uint32_t>(0xffffffffu) leaves the
// upper half zero, so a comparator for int has to narrow it to read -1.
template <class T>
const void *as_arg(T v)
{
    return reinterpret_cast<const void *>(static_cast<uintptr_t>(v));
}

// Sorts the values with the comparator of the code and gives them back.
template <class T>
std::vector<T> sorted_by(int code, int desc, std::vector<T> v)
{
    pl_cmp_proc cmp = cmp_val_get_proc(code, desc);
    // EXPECT rather than ASSERT, since ASSERT can't be used in a function that returns a value;
    // the test below therefore keeps a null comparator away from pl_sort.
    EXPECT_NE(cmp, nullptr) << code;
    if (cmp)
        pl_sort(v.data(), v.size(), sizeof(T), cmp);
    return v;
}

}  // namespace

TEST(Cmp, TableSortsEachValueTypeThroughPointers)
{
    EXPECT_EQ(sorted_by<int>(23, 0, {3, -1, 2}), (std::vector<int>{-1, 2, 3}));
    EXPECT_EQ(sorted_by<int>(23, 1, {3, -1, 2}), (std::vector<int>{3, 2, -1}));
    // The expected order puts '\x80' first, which holds when the byte is read as signed: -128,
    // then 97, then 127.
    EXPECT_EQ(sorted_by<char>(17, 0, {'\x7f', '\x80', 'a'}), (std::vector<char>{'\x80', 'a', '\x7f'}));
    EXPECT_EQ(sorted_by<char>(17, 1, {'\x7f', '\x80', 'a'}), (std::vector<char>{'\x7f', 'a', '\x80'}));
    // 1ull << 63 would sort first if read as signed, and 1ull << 32 has a zero low half, so both
    // the sign and the width of the comparison are tested.
    EXPECT_EQ(sorted_by<uint64_t>(15, 0, {1ull << 63, 5, 1ull << 32}),
              (std::vector<uint64_t>{5, 1ull << 32, 1ull << 63}));
    EXPECT_EQ(sorted_by<uint64_t>(15, 1, {5, 1ull << 63, 1ull << 32}),
              (std::vector<uint64_t>{1ull << 63, 1ull << 32, 5}));
    EXPECT_EQ(sorted_by<uint16_t>(7, 0, {0xffff, 1, 0x8000}), (std::vector<uint16_t>{1, 0x8000, 0xffff}));
    EXPECT_EQ(sorted_by<uint16_t>(7, 1, {1, 0xffff, 0x8000}), (std::vector<uint16_t>{0xffff, 0x8000, 1}));
    EXPECT_EQ(sorted_by<uint32_t>(11, 0, {0x80000000u, 1, 0xffffffffu}),
              (std::vector<uint32_t>{1, 0x80000000u, 0xffffffffu}));
    EXPECT_EQ(sorted_by<uint32_t>(11, 1, {1, 0xffffffffu, 0x80000000u}),
              (std::vector<uint32_t>{0xffffffffu, 0x80000000u, 1}));

    int cells[3];
    // Elements of one array have ascending addresses, which gives the pointers a known order.
    std::vector<const void *> ptrs = {&cells[2], &cells[0], &cells[1]};
    EXPECT_EQ(sorted_by(25, 0, ptrs), (std::vector<const void *>{&cells[0], &cells[1], &cells[2]}));
    EXPECT_EQ(sorted_by(25, 1, ptrs), (std::vector<const void *>{&cells[2], &cells[1], &cells[0]}));

    // Turned into std::string so that the check compares the characters, not the addresses of the
    // literals.
    auto strings = [](const std::vector<const char *> &v) { return std::vector<std::string>(v.begin(), v.end()); };
    std::vector<const char *> texts = {"pear", "apple", "fig", "Zoo"};
    // Ordering is by byte value, so the capital Z (0x5a) comes before the small a (0x61).
    EXPECT_EQ(strings(sorted_by(29, 0, texts)), (std::vector<std::string>{"Zoo", "apple", "fig", "pear"}));
    EXPECT_EQ(strings(sorted_by(29, 1, texts)), (std::vector<std::string>{"pear", "fig", "apple", "Zoo"}));
}

TEST(Cmp, ValueComparatorsTakeTheArgumentsThemselves)
{
    const struct {
        int code;
        const void *a, *b;
        int want;  // ascending sign
    } cases[] = {
        {16, as_arg<uint8_t>(0x80), as_arg<uint8_t>(0x7f), -1},  // signed 8-bit
        {16, as_arg<uint8_t>(3), as_arg<uint8_t>(3), 0},
        {22, as_arg<uint32_t>(0xffffffffu), as_arg<uint32_t>(1), -1},  // -1 < 1
        {22, as_arg<uint32_t>(7), as_arg<uint32_t>(2), 1},
        {14, as_arg<uint64_t>(~0ull), as_arg<uint64_t>(1), 1},  // unsigned
        {24, as_arg<uintptr_t>(0x1000), as_arg<uintptr_t>(0x2000), -1},
        {24, as_arg<uintptr_t>(~uintptr_t(0)), as_arg<uintptr_t>(1), 1},
        {28, "abc", "abd", -1},
        {28, "b", "b", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(sign(cmp_val_get_proc(c.code, 0)(c.a, c.b)), c.want);
        // The descending comparator must give the opposite sign for the same arguments, and still
        // 0 for equal ones.
        EXPECT_EQ(sign(cmp_val_get_proc(c.code, 1)(c.a, c.b)), -c.want);
    }
}

TEST(Cmp, AscendingTextComparatorsGiveStrcmpsOwnValue)
{
    const char *a = "abc", *b = "abz";
    EXPECT_EQ(cmp_val_get_proc(28, 0)(a, b), strcmp(a, b));
    EXPECT_EQ(cmp_val_get_proc(29, 0)(&b, &a), strcmp(b, a));
    // Ascending passes strcmp's number through, but descending is normalized: "abc" is below
    // "abz", so the reversed result is exactly 1.
    EXPECT_EQ(cmp_val_get_proc(28, 1)(a, b), 1);
    EXPECT_EQ(cmp_val_get_proc(29, 1)(&b, &a), -1);
}

TEST(Cmp, UnknownCodeLogsAndGivesNone)
{
    for (int code : {10, 6, 0, 12, 13, 26, 27}) {
        LogCapture cap;
        EXPECT_EQ(cmp_val_get_proc(code, 0), nullptr);
        EXPECT_EQ(cmp_val_get_proc(code, 1), nullptr);
        ASSERT_FALSE(cap.lines().empty());
        EXPECT_EQ(cap.lines()[0].text, "val_type=" + std::to_string(code) + " not support\n");
        EXPECT_EQ(cap.lines()[0].level, LOG2_ERR);
        EXPECT_EQ(cap.lines()[0].tag, "pal");
        // Two lookups, ascending and descending, with two lines each make four.
        EXPECT_EQ(cap.lines().size(), 4u) << "message and stack line per lookup";
    }
}

TEST(Cmp, UnusedFamilyOrdersSignedWideValuesAndDoubles)
{
    // Subtracting 5 from INT64_MIN would overflow, so this pair catches a comparator that works by
    // difference.
    int64_t lo = INT64_MIN, hi = 5;
    EXPECT_EQ(cmp_pint64(&lo, &hi), -1);
    EXPECT_EQ(cmp_pint64_desc(&lo, &hi), 1);
    EXPECT_EQ(cmp_int64(as_arg<int64_t>(-2), as_arg<int64_t>(1)), -1);
    EXPECT_EQ(cmp_int64_desc(as_arg<int64_t>(-2), as_arg<int64_t>(1)), 1);

    // Copies the bits of the double into the pointer instead of converting the number, which would
    // lose the fraction. It needs a uintptr_t as wide as a double.
    auto dbl = [](double d) {
        uintptr_t w;
        memcpy(&w, &d, sizeof d);
        return reinterpret_cast<const void *>(w);
    };
    EXPECT_EQ(cmp_double(dbl(1.5), dbl(-2.0)), 1);
    EXPECT_EQ(cmp_double(dbl(-2.0), dbl(1.5)), -1);
    EXPECT_EQ(cmp_double(dbl(0.25), dbl(0.25)), 0);
}

TEST(CmpArray, ModeBitsChooseTheTextArrayComparator)
{
    // The lowest matching bit decides: 0xc has bits 4 and 8 and gives the pointer comparator, 0x9
    // has 1 and 8 and gives the text one. In 0x18 the bit 8 wins over 0x10.
    const struct {
        uint32_t mode;
        int desc;
        pl_cmp_proc want;
    } cases[] = {
        {1, 0, cmp_pstr},      {2, 0, cmp_pstr},       {3, 0, cmp_pstr},          {3, 1, cmp_pstr_desc},
        {4, 0, cmp_pptr},      {4, 1, cmp_pptr_desc},  {8, 0, cmp_prec_str},      {8, 1, cmp_prec_str_desc},
        {0xc, 0, cmp_pptr},    {0x9, 0, cmp_pstr},     {0x18, 1, cmp_prec_str_desc},
    };
    for (const auto &c : cases)
        EXPECT_EQ(cmp_array_get_proc(c.mode, nullptr, c.desc), c.want) << c.mode;
    // With none of the four low bits set, the caller's own comparator is returned; the next test
    // shows that a null one there is an error.
    EXPECT_EQ(cmp_array_get_proc(0x10, cmp_pint, 0), cmp_pint);
}

TEST(CmpArray, UnknownModeLogsAndGivesNone)
{
    LogCapture cap;
    EXPECT_EQ(cmp_array_get_proc(0x10, nullptr, 0), nullptr);
    ASSERT_EQ(cap.lines().size(), 2u);
    EXPECT_EQ(cap.lines()[0].text, "mode=0x10 not support\n");
    EXPECT_EQ(cap.lines()[0].level, LOG2_ERR);
}

TEST(CmpArray, RecordComparatorSortsByTheLeadingText)
{
    struct rec {
        const char *name;
        int payload;
    } r[] = {{"mid", 1}, {"alpha", 2}, {"zulu", 3}};
    // The sorted elements are pointers, so the records stay in place and the comparator goes
    // through two levels to reach name.
    std::vector<rec *> v = {&r[0], &r[1], &r[2]};
    pl_sort(v.data(), v.size(), sizeof(rec *), cmp_array_get_proc(CMP_ARRAY_REC_STR, nullptr, 0));
    EXPECT_EQ(v, (std::vector<rec *>{&r[1], &r[0], &r[2]}));
    pl_sort(v.data(), v.size(), sizeof(rec *), cmp_array_get_proc(CMP_ARRAY_REC_STR, nullptr, 1));
    EXPECT_EQ(v, (std::vector<rec *>{&r[2], &r[0], &r[1]}));
}
