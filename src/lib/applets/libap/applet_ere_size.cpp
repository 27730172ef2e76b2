#include "applets/libap/applet_ere_size.h"

#include <cstdint>

namespace {

constexpr size_t k_saturated = size_t(1) << 40;

size_t cap(size_t n) { return n > k_saturated ? k_saturated : n; }

size_t mul(size_t a, size_t b) { return a && b > k_saturated / a ? k_saturated : cap(a * b); }

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A counted repeat {m}, {m,} or {m,n} at p: the largest count (at least 1),
// and p moved to its '}'; 0 when p holds none.
size_t brace_count(const char **p)
{
    const char *q = *p + 1;
    size_t m = 0, n = 0;
    if (!is_digit(*q))
        return 0;
    for (; is_digit(*q); q++)
        m = cap(m * 10 + size_t(*q - '0'));
    if (*q == ',')
        for (q++; is_digit(*q); q++)
            n = cap(n * 10 + size_t(*q - '0'));
    if (*q != '}')
        return 0;
    *p = q;
    size_t most = n > m ? n : m;
    return most ? most : 1;
}

// The end of the bracket expression that opens at p (its ']'), or the end of
// the text.
const char *bracket_end(const char *p)
{
    const char *q = p + 1;
    if (*q == '^')
        q++;
    if (*q == ']')
        q++;
    for (; *q && *q != ']'; q++)
        if (*q == '[' && (q[1] == ':' || q[1] == '.' || q[1] == '=')) {
            char kind = q[1];
            for (q += 2; *q && !(q[0] == kind && q[1] == ']'); q++) {
            }
            if (!*q)
                return q - 1;
            q++;
        }
    return *q ? q : q - 1;
}

}  // namespace

size_t ere_size_estimate(const char *pattern)
{
    // Per open group: nodes so far, and those of its last item (what a
    // repeat applies to).
    size_t total[ERE_DEPTH_LIMIT + 1] = {}, last[ERE_DEPTH_LIMIT + 1] = {};
    int depth = 0;
    auto item = [&](size_t nodes) {
        total[depth] = cap(total[depth] + nodes);
        last[depth] = nodes;
    };
    for (const char *p = pattern; *p; p++) {
        size_t times = 1;
        switch (*p) {
        case '(':
            if (++depth > ERE_DEPTH_LIMIT)
                return k_saturated;
            total[depth] = last[depth] = 0;
            continue;
        case ')':
            if (depth > 0) {
                size_t group = cap(total[depth] + 2);
                depth--;
                item(group);
            } else {
                item(1);
            }
            continue;
        case '|':
            total[depth] = cap(total[depth] + 1);
            last[depth] = 0;
            continue;
        case '*':
        case '?':
            times = 1;
            break;
        case '+':
            times = 2;
            break;
        case '{':
            times = brace_count(&p);
            if (!times) {
                item(1);
                continue;
            }
            times++;
            break;
        case '[':
            p = bracket_end(p);
            item(1);
            continue;
        case '\\':
            if (p[1])
                p++;
            item(1);
            continue;
        default:
            item(1);
            continue;
        }
        // A repeat: its item is copied times over, plus a node of its own.
        size_t grown = cap(mul(last[depth], times) + 1);
        total[depth] = cap(total[depth] - last[depth] + grown);
        last[depth] = grown;
    }
    while (depth > 0) {
        size_t group = cap(total[depth] + 2);
        depth--;
        item(group);
    }
    return total[0];
}
