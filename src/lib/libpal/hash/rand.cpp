/*
 * Several independent pseudo-random generators and the random texts drawn from one of them. The
 * number functions combine two rand() calls, step the atomic xorshift word, or step the 31-word
 * table in g_lf. The text functions take their characters from rand_xs_next, so rand_xs_seed makes
 * them repeatable and each text drawn advances the sequence for other callers. The lagged table
 * has to be filled by rand_lf_seed before rand_lf_next gives anything but 0.
 */
#include "libpal/hash/rand.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace {

constexpr char k_alnum[] = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
constexpr char k_hex[] = "0123456789abcdef";
constexpr size_t k_max_alphabet = 254;

// Unseeded start value of the xorshift word. Concurrent callers may draw
// the same value; they never tear the word.
std::atomic<uint32_t> g_xs_state{2463534242u};

constexpr int k_lf_words = 31;
struct lf_state {
    uint32_t word[k_lf_words];
    int i, j;
};
lf_state g_lf;

// n is the number of characters without the NUL. With a generator state of 0 each draw is 0, so
// the text is the first character repeated.
int fill(char *buf, size_t size, const char *alphabet, size_t n)
{
    if (!buf || size < 2)
        return 1;
    for (size_t k = 0; k + 1 < size; k++)
        buf[k] = alphabet[rand_xs_next() % n];
    buf[size - 1] = '\0';
    return 0;
}

// The classes of the characters of one rand_str_classes alphabet: each
// character belongs to the one class it was added under.
struct class_alphabet {
    // One place more than the limit, so the zeroed array stays NUL-terminated.
    char chars[k_max_alphabet + 1];
    uint8_t cls[256];
    size_t n;
    int have;  // classes with at least one character
};

void add_class(class_alphabet *a, const char *chars, int cls)
{
    for (const char *p = chars; *p && a->n < k_max_alphabet; p++) {
        auto c = (unsigned char)*p;
        // The first class to claim a character keeps it. With extra "7", the digit class later
        // adds only the other nine digits.
        if (a->cls[c])
            continue;
        a->cls[c] = (uint8_t)cls;
        a->chars[a->n++] = (char)c;
        // Set only for a character really added, so a class whose characters were all claimed
        // earlier stays missing here and the request is refused.
        a->have |= cls;
    }
}

}  // namespace

uint32_t rand_u32(void)
{
    // Two statements fix the order of the draws, which a single expression would leave open. Draws
    // 0x12345678 and 0x0000ABCD give 0x5678ABCD.
    uint32_t r1 = (uint32_t)rand();
    uint32_t r2 = (uint32_t)rand();
    return r1 << 16 | (r2 & 0xFFFF);
}

uint32_t rand_seeded_u32(void) { return rand_u32(); }

uint32_t rand_range(uint32_t low, uint32_t high)
{
    if (high <= low)
        return low;
    // For low 10, high 15 and a draw of 23 this is 10 + 23 % 5 = 13; high itself is not reached.
    return low + rand_u32() % (high - low);
}

// Seed 1 gives the stuck state 0; seed 0 wraps to 0xFFFFFFFF.
void rand_xs_seed(uint64_t seed) { g_xs_state.store((uint32_t)(seed - 1), std::memory_order_relaxed); }

uint32_t rand_xs_next(void)
{
    uint32_t x = g_xs_state.load(std::memory_order_relaxed);
    // Each step can be undone, so a nonzero state never becomes 0. State 1 goes to 0x2001, stays
    // there, then becomes 0x42021.
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    g_xs_state.store(x, std::memory_order_relaxed);
    return x;
}

uint32_t rand_fast_u32(void) { return rand_xs_next(); }

void rand_lf_seed(uint64_t seed)
{
    // The gap of 3 makes each new word the sum of the values made 31 and 3 steps before; both
    // indices must advance together to keep it.
    g_lf.i = 3;
    g_lf.j = 0;
    uint64_t s = seed;
    for (uint32_t &w : g_lf.word) {
        s = s * 6364136223846793005ull + 1;
        w = (uint32_t)(s >> 32);
    }
    // Sums of even words stay even, so at least one odd word is needed for the lowest bits to
    // vary.
    g_lf.word[0] |= 1;
}

uint32_t rand_lf_next(void)
{
    uint32_t v = g_lf.word[g_lf.i] += g_lf.word[g_lf.j];
    g_lf.i = (g_lf.i + 1) % k_lf_words;
    g_lf.j = (g_lf.j + 1) % k_lf_words;
    return v >> 1;
}

int rand_str(char *buf, size_t size) { return fill(buf, size, k_alnum, sizeof k_alnum - 1); }

int rand_hex_str(char *buf, size_t size) { return fill(buf, size, k_hex, sizeof k_hex - 1); }

int rand_str_classes(char *buf, size_t size, const char *extra, int flags)
{
    if (!buf || size < 2)
        return 1;
    // RAND_CLASS_EXTRA in flags is dropped here; only a non-empty extra text turns it on.
    int want = flags & (RAND_CLASS_DIGIT | RAND_CLASS_LOWER | RAND_CLASS_UPPER);
    class_alphabet a{};
    if (extra && *extra) {
        want |= RAND_CLASS_EXTRA;
        add_class(&a, extra, RAND_CLASS_EXTRA);
    }
    if (want & RAND_CLASS_DIGIT)
        add_class(&a, "0123456789", RAND_CLASS_DIGIT);
    if (want & RAND_CLASS_LOWER)
        add_class(&a, "abcdefghijklmnopqrstuvwxyz", RAND_CLASS_LOWER);
    if (want & RAND_CLASS_UPPER)
        add_class(&a, "ABCDEFGHIJKLMNOPQRSTUVWXYZ", RAND_CLASS_UPPER);
    size_t classes = (size_t)__builtin_popcount((unsigned)want);
    // These checks keep the loop below from running forever: three classes with size 3, for
    // instance, leave only two characters to hold them.
    if (want == 0 || a.have != want || classes > size - 1)
        return -1;
    // The whole text is redrawn until each wanted class occurs; patching single characters in
    // would favour certain places. After a -1 from inside the loop, buf holds no finished text.
    for (;;) {
        int found = 0;
        for (size_t k = 0; k + 1 < size; k++) {
            char c = a.chars[rand_xs_next() % a.n];
            buf[k] = c;
            found |= a.cls[(unsigned char)c];
        }
        if (found == want)
            break;
        if (g_xs_state.load(std::memory_order_relaxed) == 0)
            return -1;  // a stuck generator repeats one character forever
    }
    buf[size - 1] = '\0';
    return 0;
}
