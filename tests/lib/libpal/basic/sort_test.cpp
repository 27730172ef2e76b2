/*
 * Checks the library's sorting, duplicate removal and searching on plain arrays, often against the
 * standard library's answer. Many sort tests build an Elems whose elements carry their input
 * position, sort a copy, and hand both to expect_sorted, which finds lost, repeated, torn or
 * misplaced elements. The algos() table gives the different sorts one call shape, so one loop can
 * run them. Other tests count comparisons, use adversarial or inconsistent comparators, or refuse
 * memory. The memory test installs its own allocator functions and leaves them in place, so it
 * raises their allowance at the end.
 */
#include "libpal/basic/sort.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <numeric>
#include <random>
#include <vector>

#include "libpal/basic/cmp.h"
#include "libpal/env/malloc.h"

namespace {

// Test elements of any size: a 16-bit key at offset 0, then the element's
// input index in the following bytes (up to 4), then filler derived from it,
// so a torn or duplicated element shows.
struct Elems {
    size_t size;
    std::vector<unsigned char> bytes;

    Elems(size_t sz, const std::vector<uint16_t> &keys) : size(sz), bytes(keys.size() * sz)
    {
        for (size_t i = 0; i < keys.size(); i++)
            fill(at(i), keys[i], uint32_t(i));
    }
    size_t n() const { return bytes.size() / size; }
    unsigned char *at(size_t i) { return bytes.data() + i * size; }
    const unsigned char *at(size_t i) const { return bytes.data() + i * size; }
    // Size 4 leaves 2 bytes for the index, size 5 leaves 3, and size 6 or more gives the full 4.
    // The size must be at least 2, or the subtraction wraps. With 2 bytes only 65536 elements can
    // be told apart.
    size_t index_bytes() const { return std::min<size_t>(size - 2, 4); }
    uint16_t key(size_t i) const
    {
        // Copied out rather than read through a pointer, because an element of odd size, such as
        // 5, can start at an odd address.
        uint16_t k;
        memcpy(&k, at(i), 2);
        return k;
    }
    uint32_t index(size_t i) const
    {
        // Starts at zero so that the bytes a short element does not store read as 0.
        uint32_t v = 0;
        memcpy(&v, at(i) + 2, index_bytes());
        return v;
    }
    void fill(unsigned char *e, uint16_t key, uint32_t index) const
    {
        memcpy(e, &key, 2);
        memcpy(e + 2, &index, index_bytes());
        // The filler depends on both the index and the byte's place: element 3 of size 12 has 3 *
        // 31 + 6 = 99 at byte 6. Bytes mixed from two elements therefore fail the comparison with
        // the input.
        for (size_t k = 2 + index_bytes(); k < size; k++)
            e[k] = static_cast<unsigned char>(index * 31 + k);
    }
};

struct CmpCount {
    long calls = 0;
};

// Looks at the key alone, so elements with equal keys tie although their indexes differ; that is
// what makes stability visible. A non-null arg must point to a CmpCount, which gains one for each
// call.
int key_cmp_r(const void *a, const void *b, void *arg)
{
    if (arg)
        static_cast<CmpCount *>(arg)->calls++;
    uint16_t x, y;
    memcpy(&x, a, 2);
    memcpy(&y, b, 2);
    // Gives 1, 0 or -1 without subtracting the values.
    return (x > y) - (x < y);
}

int key_cmp(const void *a, const void *b) { return key_cmp_r(a, b, nullptr); }

int int_cmp(const void *a, const void *b)
{
    int x = *static_cast<const int *>(a), y = *static_cast<const int *>(b);
    // A plain x - y could overflow for ints far apart, such as a large positive and a large
    // negative one.
    return (x > y) - (x < y);
}

int int_cmp_r(const void *a, const void *b, void *) { return int_cmp(a, b); }

// The key is not an address: the int itself travels in the pointer, as as_key packs it, and must
// not be dereferenced. The element is a real pointer into the array. Key and element are not
// interchangeable, so this cannot serve as a sort comparator.
int int_key_cmp(const void *key, const void *elem)
{
    int k = static_cast<int>(reinterpret_cast<intptr_t>(key)), e = *static_cast<const int *>(elem);
    return (k > e) - (k < e);
}

int int_key_cmp_r(const void *key, const void *elem, void *) { return int_key_cmp(key, elem); }

// Widening through intptr_t keeps the sign, so -5 comes back as -5 in int_key_cmp.
const void *as_key(int v) { return reinterpret_cast<const void *>(intptr_t(v)); }

using SortFn = std::function<int(void *, size_t, size_t)>;

struct Algo {
    const char *name;
    SortFn sort;
    // Tells expect_sorted whether elements with equal keys must also keep their input order.
    bool stable;
};

const std::vector<Algo> &algos()
{
    // Built on the first call and shared afterwards. Plain pl_sort takes a comparator without an
    // argument, hence key_cmp there and key_cmp_r with a null argument, so without counting, in
    // the other rows.
    static const std::vector<Algo> all = {
        {"pl_sort", [](void *b, size_t n, size_t s) { return pl_sort(b, n, s, key_cmp); }, false},
        {"qsort3way_r", [](void *b, size_t n, size_t s) { return qsort3way_r(b, n, s, key_cmp_r, nullptr); }, false},
        {"qsort_stack_r",
         [](void *b, size_t n, size_t s) { return qsort_stack_r(b, n, s, key_cmp_r, nullptr); }, false},
        {"timsort_r", [](void *b, size_t n, size_t s) { return timsort_r(b, n, s, key_cmp_r, nullptr); }, true},
        {"system", [](void *b, size_t n, size_t s) { return pl_qsort_r(PL_SORT_SYSTEM, b, n, s, key_cmp_r, nullptr); },
         false},
    };
    return all;
}

// Only the first letter of the pattern counts, so names must differ there; a letter without a case
// yields all zeros. Keys are cut to 16 bits, so "sorted" really ascends only up to 65536 elements.
// For n = 0 the loop does not run, and n - 1 is never formed.
std::vector<uint16_t> make_keys(const char *pattern, size_t n, std::mt19937 &rng)
{
    std::vector<uint16_t> k(n);
    for (size_t i = 0; i < n; i++) {
        uint16_t v = 0;
        switch (pattern[0]) {
        case 'r': v = uint16_t(rng()); break;                               // random
        case 's': v = uint16_t(i); break;                                   // sorted
        case 'd': v = uint16_t(n - i); break;                               // descending
        case 'f': v = uint16_t(rng() % 4); break;                           // few distinct
        // Rises and then falls: n = 5 gives 0, 1, 2, 1, 0.
        case 'o': v = uint16_t(std::min(i, n - 1 - i)); break;              // organ pipe
        case 'e': v = 7; break;                                             // all equal
        // Ascending runs of 97 keys: 0, 3, ..., 288, then 1, 4, ..., 289, then from 0 again.
        // Neighbouring runs interleave when merged.
        case 'w': v = uint16_t((i % 97) * 3 + (i / 97) % 2); break;         // sawtooth runs
        }
        k[i] = v;
    }
    return k;
}

// The result holds every input element once, whole, with keys in order; a
// stable sort also matches std::stable_sort exactly.
void expect_sorted(const Elems &in, const Elems &out, bool stable)
{
    // want[i] becomes the input index of the element that a stable sort puts at position i: keys
    // 5, 3, 5 give 1, 0, 2.
    std::vector<uint32_t> want(in.n());
    std::iota(want.begin(), want.end(), 0);
    std::stable_sort(want.begin(), want.end(), [&](uint32_t a, uint32_t b) { return in.key(a) < in.key(b); });

    // The output has as many elements as the input, so if each index is in range and none repeats,
    // none is missing either.
    std::vector<bool> seen(in.n());
    for (size_t i = 0; i < out.n(); i++) {
        uint32_t idx = out.index(i);
        // Comes before seen[idx] is read, because a torn element can carry an index beyond the
        // vector. A failed ASSERT leaves only this function, not the calling test.
        ASSERT_LT(idx, in.n()) << "at " << i;
        ASSERT_FALSE(seen[idx]) << "element " << idx << " twice";
        seen[idx] = true;
        ASSERT_EQ(memcmp(out.at(i), in.at(idx), in.size), 0) << "element " << idx << " torn";
        ASSERT_EQ(out.key(i), in.key(want[i])) << "key at " << i;
        if (stable) {
            ASSERT_EQ(idx, want[i]) << "order of equal keys at " << i;
        }
    }
}

}  // namespace

// Runs each combination of algorithm, element size, pattern and count. With n = 0 the data pointer
// may be null, and the sort must still return 0. The fixed seed makes a failing combination
// repeatable.
TEST(Sort, EveryAlgorithmAndElementSizeMatchesStableSort)
{
    const size_t sizes[] = {4, 5, 8, 12, 16, 32};
    const char *patterns[] = {"random", "sorted", "descending", "few", "organ", "equal", "wave"};
    const size_t counts[] = {0, 1, 2, 9, 10, 31, 32, 33, 100, 1000, 5000};
    std::mt19937 rng(12345);
    for (const Algo &algo : algos())
        for (size_t size : sizes)
            for (const char *pattern : patterns)
                for (size_t n : counts) {
                    SCOPED_TRACE(testing::Message() << algo.name << " size=" << size << " " << pattern << " n=" << n);
                    // The input stays untouched as the reference; the sort works in place on the
                    // copy.
                    Elems in(size, make_keys(pattern, n, rng));
                    Elems out = in;
                    ASSERT_EQ(algo.sort(out.bytes.data(), n, size), 0);
                    expect_sorted(in, out, algo.stable);
                }
}

TEST(Sort, DispatcherRunsTheNamedAlgorithm)
{
    std::mt19937 rng(7);
    for (int type : {PL_SORT_SYSTEM, PL_SORT_3WAY, PL_SORT_STACK, PL_SORT_TIM}) {
        Elems in(8, make_keys("few", 3000, rng));
        Elems out = in;
        EXPECT_EQ(pl_qsort_r(type, out.bytes.data(), out.n(), 8, key_cmp_r, nullptr), 0);
        // Stability is asked of the timsort type alone. "few" has just four distinct keys, so 3000
        // elements hold long groups of equal keys, where a wrong order would show.
        expect_sorted(in, out, type == PL_SORT_TIM);
    }
    // This entry point takes no algorithm, so only the sorted result is checked.
    std::vector<int> v = {3, 1, 2};
    EXPECT_EQ(pl_sort_r(v.data(), v.size(), sizeof(int), int_cmp_r, nullptr), 0);
    EXPECT_EQ(v, (std::vector<int>{1, 2, 3}));
}

namespace {

// Elements led by a key of type T, then (in the longer form) the input index.
template <class T>
void check_library_comparator(pl_cmp_proc cmp, bool desc, size_t size)
{
    SCOPED_TRACE(testing::Message() << "key bytes=" << sizeof(T) << " desc=" << desc << " size=" << size);
    std::mt19937_64 rng(size * 131 + desc);
    const size_t n = 3000;
    std::vector<unsigned char> in(n * size);
    std::vector<std::pair<T, uint32_t>> want(n);
    // The factor runs from 0 to 49, so the 50 possible keys span the range of a 64-bit T: 49 gives
    // 2^64 - 2, which is -2 as int64_t. Signed types thus get negative keys too, and a 32-bit T
    // keeps the low half of the product.
    for (size_t i = 0; i < n; i++) {
        // Few distinct keys, spread over the whole range of T.
        T key = static_cast<T>((rng() % 50) * (~uint64_t(0) / 49));
        memcpy(&in[i * size], &key, sizeof key);
        // Longer elements need at least 4 bytes after the key for the index. Without them equal
        // keys cannot be told apart, and only the key order is checked.
        if (size > sizeof(T))
            memcpy(&in[i * size + sizeof(T)], &i, 4);
        want[i] = {key, uint32_t(i)};
    }
    // Descending order swaps the operands instead of reversing the result, so equal keys keep
    // their input order in both directions.
    std::stable_sort(want.begin(), want.end(),
                     [&](const auto &a, const auto &b) { return desc ? b.first < a.first : a.first < b.first; });
    auto key_at = [&](const std::vector<unsigned char> &v, size_t i) {
        T k;
        memcpy(&k, &v[i * size], sizeof k);
        return k;
    };
    std::vector<unsigned char> quick = in, tim = in;
    ASSERT_EQ(pl_sort(quick.data(), n, size, cmp), 0);
    // timsort_r wants a three-argument comparator, so the plain one travels in the argument and
    // pl_cmp_forward calls it. Only this result is also checked for the order of equal keys.
    ASSERT_EQ(timsort_r(tim.data(), n, size, pl_cmp_forward, pl_cmp_arg(cmp)), 0);
    for (size_t i = 0; i < n; i++) {
        ASSERT_EQ(key_at(quick, i), want[i].first) << i;
        ASSERT_EQ(key_at(tim, i), want[i].first) << i;
        if (size > sizeof(T)) {
            uint32_t idx;
            memcpy(&idx, &tim[i * size + sizeof(T)], 4);
            ASSERT_EQ(idx, want[i].second) << "timsort order of equal keys at " << i;
        }
    }
}

}  // namespace

// The library's own comparators are compared inline; the results must be
// those of any other comparator, for elements of the key's size and longer.
TEST(Sort, LibraryComparatorsSortLikeAnyOther)
{
    // Gives elements of 4 and 12 bytes for 32-bit keys, 8 and 16 for 64-bit ones. The pointer rows
    // use 8 as the key size, so they expect 64-bit pointers.
    for (size_t extra : {0, 8}) {
        check_library_comparator<int32_t>(cmp_pint, false, 4 + extra);
        check_library_comparator<int32_t>(cmp_pint_desc, true, 4 + extra);
        check_library_comparator<uint32_t>(cmp_puint32, false, 4 + extra);
        check_library_comparator<uint32_t>(cmp_puint32_desc, true, 4 + extra);
        check_library_comparator<uint64_t>(cmp_puint64, false, 8 + extra);
        check_library_comparator<uint64_t>(cmp_puint64_desc, true, 8 + extra);
        check_library_comparator<int64_t>(cmp_pint64, false, 8 + extra);
        check_library_comparator<int64_t>(cmp_pint64_desc, true, 8 + extra);
        check_library_comparator<uintptr_t>(cmp_pptr, false, 8 + extra);
        check_library_comparator<uintptr_t>(cmp_pptr_desc, true, 8 + extra);
    }
}

// The call ends the process, so it runs in a child, and the parent checks the exit code and the
// text on stderr.
TEST(SortDeathTest, DispatcherRejectsAnUnknownAlgorithm)
{
    int v[2] = {2, 1};
    EXPECT_EXIT(pl_qsort_r(4, v, 2, sizeof(int), key_cmp_r, nullptr), testing::ExitedWithCode(1),
                "type=4 invalid type");
}

TEST(Sort, ComparisonCountsShowTheChosenPath)
{
    // Binds a sort to an input shape and the range its comparison count must fall in. The counts
    // depend on the algorithm's path, so a change in the library that keeps the results right can
    // still fail here.
    struct Case {
        const char *what;
        std::function<int(void *, size_t, CmpCount *)> sort;
        const char *pattern;
        size_t n;
        long max_calls;  // exact when min equals it
        long min_calls;
    };
    // Nine elements have 9 * 8 / 2 = 36 pairs. A single run needs one comparison for each
    // neighbouring pair, so n - 1: 99 for 100 elements, 59999 for 60000.
    const Case cases[] = {
        // Nine elements: insertion by exchanges only, every pair compared once.
        {"3way insertion", [](void *b, size_t n, CmpCount *c) { return qsort3way_r(b, n, 4, key_cmp_r, c); },
         "descending", 9, 36, 36},
        // All equal: one partition, then nothing is left on either side.
        {"3way all equal", [](void *b, size_t n, CmpCount *c) { return qsort3way_r(b, n, 4, key_cmp_r, c); },
         "equal", 60000, 60002, 60000},
        // One natural run, no merge.
        {"timsort sorted", [](void *b, size_t n, CmpCount *c) { return timsort_r(b, n, 4, key_cmp_r, c); },
         "sorted", 100, 99, 99},
        {"timsort descending", [](void *b, size_t n, CmpCount *c) { return timsort_r(b, n, 4, key_cmp_r, c); },
         "descending", 100, 99, 99},
        {"timsort equal", [](void *b, size_t n, CmpCount *c) { return timsort_r(b, n, 4, key_cmp_r, c); },
         "equal", 60000, 59999, 59999},
    };
    std::mt19937 rng(1);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Elements of 4 bytes hold a 16-bit index, so a case may not have more than 65536
        // elements; 60000 still fits.
        Elems in(4, make_keys(c.pattern, c.n, rng));
        Elems out = in;
        // A new counter for each case, so counts do not add up across cases.
        CmpCount count;
        ASSERT_EQ(c.sort(out.bytes.data(), c.n, &count), 0);
        EXPECT_GE(count.calls, c.min_calls);
        EXPECT_LE(count.calls, c.max_calls);
        // The first letter of the label decides whether stability is checked, so timsort cases
        // must start with 't' and the others must not.
        expect_sorted(in, out, c.what[0] == 't');
    }
}

namespace {

// McIlroy's adversary: values are fixed only as the sort compares them, so
// that each partition peels off as little as possible. Undecided values
// ("gas") sort above every fixed one, or below when low is set, which makes
// the big side of each partition the less side.
struct Adversary {
    // The array being sorted holds element numbers, and val[x] is the value currently given to
    // element x. It starts as gas for all of them and changes at most once, in freeze.
    std::vector<int> val;
    int gas;
    // How many values are fixed so far, which also determines the next one to hand out.
    int solid = 0;
    // The undecided element seen last in a comparison; it is likely the pivot, so it is the one to
    // fix next.
    int candidate = 0;
    bool low;

    Adversary(int n, bool low_gas) : val(n, low_gas ? -1 : n), gas(low_gas ? -1 : n), low(low_gas) {}

    // Hands out 0, 1, 2, ... when gas is high, and n - 1, n - 2, ... when it is low. Each new
    // value lies between the earlier ones and gas, so the answers already given stay true.
    void freeze(int x) { val[x] = low ? int(val.size()) - 1 - solid++ : solid++; }

    static int cmp(const void *a, const void *b, void *arg)
    {
        auto *s = static_cast<Adversary *>(arg);
        int x = *static_cast<const int *>(a), y = *static_cast<const int *>(b);
        // Two undecided values would look equal, so one gets fixed first: x if it is the
        // candidate, otherwise y. After this at most one of two different elements is still gas,
        // and that one becomes the candidate.
        if (s->val[x] == s->gas && s->val[y] == s->gas)
            s->freeze(x == s->candidate ? x : y);
        if (s->val[x] == s->gas)
            s->candidate = x;
        else if (s->val[y] == s->gas)
            s->candidate = y;
        return (s->val[x] > s->val[y]) - (s->val[x] < s->val[y]);
    }
};

// Runs fn on a thread with a small stack, as on the device.
void on_small_stack(std::function<void()> fn)
{
    // The 256 KiB limit makes deep recursion in a sort crash the test instead of passing
    // unnoticed.
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 256 * 1024);
    pthread_t t;
    // pthread_create takes a plain function pointer, so this lambda captures nothing and reaches
    // fn through its argument. fn lives in this call's frame, which stays valid because the join
    // comes before the return.
    auto body = [](void *p) -> void * {
        (*static_cast<std::function<void()> *>(p))();
        return nullptr;
    };
    ASSERT_EQ(pthread_create(&t, &attr, body, &fn), 0);
    pthread_join(t, nullptr);
    pthread_attr_destroy(&attr);
}

}  // namespace

TEST(Sort, HostileInputFinishesOnASmallStack)
{
    using RSort = int (*)(void *, size_t, size_t, pl_cmp_r_proc, void *);
    const struct {
        const char *name;
        RSort sort;
    } sorts[] = {{"qsort3way_r", qsort3way_r}, {"qsort_stack_r", qsort_stack_r}, {"timsort_r", timsort_r}};
    const int n = 6000;
    // Rises from 0 to 99999 and falls back to 0, so each value occurs twice.
    std::vector<int> pipe(200000);
    for (size_t i = 0; i < pipe.size(); i++)
        pipe[i] = int(std::min(i, pipe.size() - 1 - i));

    for (const auto &s : sorts)
        for (bool low : {false, true}) {
            SCOPED_TRACE(testing::Message() << s.name << " low gas=" << low);
            on_small_stack([&] {
                // The vectors keep their elements on the heap, so the small stack is left to the
                // sort and its calls.
                Adversary adv(n, low);
                std::vector<int> idx(n);
                std::iota(idx.begin(), idx.end(), 0);
                EXPECT_EQ(s.sort(idx.data(), n, sizeof(int), Adversary::cmp, &adv), 0);
                // Elements never fixed still share the gas value, so neighbours may be equal.
                for (int i = 1; i < n; i++)
                    ASSERT_LE(adv.val[idx[i - 1]], adv.val[idx[i]]);

                // The values the adversary fixed are the killer input itself.
                std::vector<int> killer = adv.val;
                // Sorts the same values again as ordinary data, with a comparator that no longer
                // adapts.
                EXPECT_EQ(s.sort(killer.data(), n, sizeof(int), int_cmp_r, nullptr), 0);
                EXPECT_TRUE(std::is_sorted(killer.begin(), killer.end()));

                // Copied because the sort works in place and pipe is shared by all rounds.
                std::vector<int> organ = pipe;
                EXPECT_EQ(s.sort(organ.data(), organ.size(), sizeof(int), int_cmp_r, nullptr), 0);
                EXPECT_TRUE(std::is_sorted(organ.begin(), organ.end()));
            });
        }
}

TEST(Sort, InconsistentComparatorKeepsAPermutation)
{
    // Ignores both elements and steps a generator kept in arg, so asking twice about one pair can
    // give different answers.
    auto coin = [](const void *, const void *, void *arg) {
        auto *state = static_cast<uint32_t *>(arg);
        *state ^= *state << 13;
        *state ^= *state >> 17;
        *state ^= *state << 5;
        // The remainder 0, 1 or 2 becomes -1, 0 or 1.
        return int(*state % 3) - 1;
    };
    std::mt19937 rng(3);
    for (int type : {PL_SORT_3WAY, PL_SORT_STACK, PL_SORT_TIM})
        for (size_t size : {4, 12}) {
            SCOPED_TRACE(testing::Message() << "type=" << type << " size=" << size);
            Elems in(size, make_keys("random", 3000, rng));
            Elems out = in;
            // Must not be zero: the shifts and exclusive-ors would keep it at zero, and each
            // answer would be -1.
            uint32_t state = 2463534242u;
            // Cleared so that an EINVAL seen below comes from this call.
            errno = 0;
            int rc = pl_qsort_r(type, out.bytes.data(), out.n(), size, coin, &state);
            // Timsort may notice the contradiction and give up, but need not; the other two must
            // report success. No order can be expected, yet the loop below requires each element
            // once and whole, even after a failure.
            if (type == PL_SORT_TIM && rc != 0) {
                EXPECT_EQ(rc, -1);
                EXPECT_EQ(errno, EINVAL);
            } else {
                EXPECT_EQ(rc, 0);
            }
            std::vector<bool> seen(in.n());
            for (size_t i = 0; i < out.n(); i++) {
                uint32_t idx = out.index(i);
                ASSERT_LT(idx, in.n());
                ASSERT_FALSE(seen[idx]);
                seen[idx] = true;
                ASSERT_EQ(memcmp(out.at(i), in.at(idx), size), 0);
            }
        }
}

namespace {

// Allocations still granted. Refused requests lower it too, so it may go below zero; it has to be
// set anew before each run.
int g_mallocs_left;
void *counted_malloc(size_t n) { return g_mallocs_left-- > 0 ? malloc(n) : nullptr; }
// A size of 0 becomes 1, because realloc with 0 may free the block and return null.
void *plain_realloc(void *p, size_t n) { return realloc(p, n ? n : 1); }
void plain_free(void *p) { free(p); }

}  // namespace

TEST(Sort, TimsortWithoutScratchFailsAndKeepsAPermutation)
{
    // Two ascending runs of 600: the merge needs more than the first 256.
    std::vector<uint16_t> keys(1200);
    // The first half gets 0, 2, ..., 1198 and the second 1, 3, ..., 1199. The step from 1198 down
    // to 1 ends the first run, and as the values alternate throughout, the merge has to work
    // through nearly all of both runs.
    for (size_t i = 0; i < 600; i++) {
        keys[i] = uint16_t(2 * i);
        keys[600 + i] = uint16_t(2 * i + 1);
    }
    pl_malloc_init(counted_malloc, plain_realloc, plain_free);
    // With 0 the first request is refused; with 1 the first is granted and a later one fails. Both
    // must return -1.
    for (int allowed : {0, 1}) {
        SCOPED_TRACE(testing::Message() << "allocations allowed=" << allowed);
        Elems in(8, keys), out = in;
        g_mallocs_left = allowed;
        EXPECT_EQ(timsort_r(out.bytes.data(), out.n(), 8, key_cmp_r, nullptr), -1);
        std::vector<uint32_t> idx;
        for (size_t i = 0; i < out.n(); i++)
            idx.push_back(out.index(i));
        // Sorted indexes that read 0, 1, 2, ... show that no element was lost or doubled when the
        // sort stopped.
        std::sort(idx.begin(), idx.end());
        for (size_t i = 0; i < idx.size(); i++)
            ASSERT_EQ(idx[i], i);
    }
    // The counting allocator stays installed, so later tests need a large allowance.
    g_mallocs_left = 1 << 30;
}

TEST(SortOrder, ClassifiesNeighbourPairs)
{
    // No pair at all counts as equal. Equal neighbours do not spoil a direction, as in 1, 2, 2, 3,
    // but one step up and one down make it mixed.
    const struct {
        std::vector<int> v;
        int want;
    } cases[] = {
        {{}, PL_ORDER_EQUAL},       {{4}, PL_ORDER_EQUAL},       {{5, 5}, PL_ORDER_EQUAL},
        {{1, 2, 2, 3}, PL_ORDER_ASC}, {{3, 1}, PL_ORDER_DESC},   {{3, 3, 1, 1}, PL_ORDER_DESC},
        {{1, 3, 2}, PL_ORDER_MIXED}, {{2, 1, 1, 5}, PL_ORDER_MIXED},
    };
    for (const auto &c : cases)
        EXPECT_EQ(pl_sort_order(c.v.data(), c.v.size(), sizeof(int), int_cmp), c.want) << testing::PrintToString(c.v);
}

TEST(SortUnique, KeepsOneOfEachRunAndParksTheDuplicatesAfter)
{
    const struct {
        std::vector<int> in;
        std::vector<int> kept;
    } cases[] = {
        {{}, {}},
        {{9}, {9}},
        {{7, 7}, {7}},
        {{5, 7}, {5, 7}},
        {{1, 1, 2, 2, 2, 3}, {1, 2, 3}},
        {{1, 2, 3, 3, 3, 3, 4, 5, 5}, {1, 2, 3, 4, 5}},
    };
    // Every element size, as int keys padded to the size.
    for (size_t size : {1, 2, 4, 8, 12}) {
        // Compares the first byte alone, which holds the value; the other bytes are padding to be
        // checked afterwards.
        auto cmp_first = [](const void *a, const void *b) {
            return (*static_cast<const signed char *>(a) > *static_cast<const signed char *>(b)) -
                   (*static_cast<const signed char *>(a) < *static_cast<const signed char *>(b));
        };
        for (const auto &c : cases) {
            SCOPED_TRACE(testing::Message() << "size=" << size << " " << testing::PrintToString(c.in));
            std::vector<unsigned char> buf(c.in.size() * size);
            // Value 3 at size 4 becomes the bytes 3, 31, 32, 33. The padding follows from the
            // value, so an element moved only in part is noticed.
            for (size_t i = 0; i < c.in.size(); i++)
                for (size_t k = 0; k < size; k++)
                    buf[i * size + k] = static_cast<unsigned char>(k == 0 ? c.in[i] : c.in[i] * 10 + k);
            size_t got = pl_unique(buf.data(), c.in.size(), size, cmp_first);
            ASSERT_EQ(got, c.kept.size());
            std::vector<int> all;
            for (size_t i = 0; i < c.in.size(); i++) {
                all.push_back(buf[i * size]);
                for (size_t k = 1; k < size; k++)
                    ASSERT_EQ(buf[i * size + k], static_cast<unsigned char>(all.back() * 10 + k));
            }
            // For 1, 1, 2, 2, 2, 3 the count is 3 and the front reads 1, 2, 3. The rest holds 1,
            // 2, 2 in an order the test leaves open, so it sorts before comparing. The input lists
            // must be ascending for that to match.
            EXPECT_EQ(std::vector<int>(all.begin(), all.begin() + got), c.kept);
            // The dropped ones are all still there, after the count.
            std::sort(all.begin(), all.end());
            EXPECT_EQ(all, c.in);
        }
    }
}

// The duplicates in 3, 1, 3 are not neighbours and must be found all the same, while the caller's
// array keeps its order. Empty and single-element arrays count as distinct.
TEST(SortUnique, AllDistinctLooksAtASortedCopy)
{
    const struct {
        std::vector<int> v;
        int want;
    } cases[] = {{{}, 1}, {{3}, 1}, {{3, 1, 2}, 1}, {{3, 1, 3}, 0}, {{2, 2}, 0}};
    for (const auto &c : cases) {
        std::vector<int> copy = c.v;
        EXPECT_EQ(pl_all_distinct(copy.data(), copy.size(), sizeof(int), int_cmp), c.want);
        EXPECT_EQ(copy, c.v);
    }
}

TEST(SortSearch, FindsPositionsAndMisses)
{
    // Must be ascending for the binary search. The three 2s at positions 2 to 4 separate the
    // functions: lfind has to give 2 and count 3, while bsearch may stop at any of them.
    const std::vector<int> v = {-5, 0, 2, 2, 2, 7, 9, 40};
    const struct {
        int key;
        ptrdiff_t first;  // lfind
        size_t count;
    } cases[] = {
        {-5, 0, 1}, {0, 1, 1}, {2, 2, 3}, {7, 5, 1}, {40, 7, 1},
        {-6, -1, 0}, {1, -1, 0}, {8, -1, 0}, {41, -1, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.key);
        ptrdiff_t at = pl_bsearch(as_key(c.key), v.data(), v.size(), sizeof(int), int_key_cmp);
        EXPECT_EQ(at, pl_bsearch_r(as_key(c.key), v.data(), v.size(), sizeof(int), int_key_cmp_r, nullptr));
        if (c.first < 0) {
            EXPECT_EQ(at, -1);
        } else {
            // Checks the value and not the position, since a binary search promises no particular
            // one among equals.
            EXPECT_EQ(v[at], c.key);
        }
        EXPECT_EQ(pl_lfind(as_key(c.key), v.data(), v.size(), sizeof(int), int_key_cmp), c.first);
        EXPECT_EQ(pl_lfind_r(as_key(c.key), v.data(), v.size(), sizeof(int), int_key_cmp_r, nullptr), c.first);
        EXPECT_EQ(pl_count(as_key(c.key), v.data(), v.size(), sizeof(int), int_key_cmp), c.count);
        EXPECT_EQ(pl_count_r(as_key(c.key), v.data(), v.size(), sizeof(int), int_key_cmp_r, nullptr), c.count);
    }
    // With a count of 0 the array is not empty in memory, but nothing in it may match.
    EXPECT_EQ(pl_bsearch(as_key(1), v.data(), 0, sizeof(int), int_key_cmp), -1);
    EXPECT_EQ(pl_lfind(as_key(1), v.data(), 0, sizeof(int), int_key_cmp), -1);
    EXPECT_EQ(pl_count(as_key(1), v.data(), 0, sizeof(int), int_key_cmp), 0u);
}

TEST(SortSearch, BinarySearchFindsEveryElementOfALargeArray)
{
    std::vector<int> v(1001);
    for (size_t i = 0; i < v.size(); i++)
        v[i] = int(3 * i);
    // The elements are multiples of 3, so v[i] + 1 is never present and each hit is paired with a
    // miss right beside it. No value repeats, so the exact position can be required.
    for (size_t i = 0; i < v.size(); i++) {
        ASSERT_EQ(pl_bsearch(as_key(v[i]), v.data(), v.size(), sizeof(int), int_key_cmp), ptrdiff_t(i));
        ASSERT_EQ(pl_bsearch(as_key(v[i] + 1), v.data(), v.size(), sizeof(int), int_key_cmp), -1);
    }
}
