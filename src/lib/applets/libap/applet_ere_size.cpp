#include "applets/libap/applet_ere_size.h"

#include <cstdint>

namespace {

constexpr size_t k_saturated = size_t(1) << 40;

size_t cap(size_t n) { return n > k_saturated ? k_saturated : n; }

size_t mul(size_t a, size_t b) { return a && b > k_saturated / a ? k_saturated : cap(a * b); }

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A counted repeat {m}, {m,} or {m,n} at p: the largest count (at least 1)
// with the least one in *least, and p moved to its '}'; 0 when p holds none.
size_t brace_count(const char **p, size_t *least)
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
    *least = m;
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

// One item of the tree: its nodes, whether it can match the empty text,
// and how many of its nodes closures reach without reading: from its start,
// and for loops over the whole body (the width of its epsilon closures).
struct ere_item {
    size_t nodes;
    bool nullable;
    size_t width;
    int nest;  // optional and repeated items nested in it
};

// An open group (or the whole pattern) as it is read.
struct ere_group {
    size_t total;        // nodes of every alternative so far
    ere_item last;       // what a repeat applies to
    bool alt_nullable;   // the current alternative matches the empty text so far
    bool any_nullable;   // an earlier alternative does
    size_t chain;        // width reached through the trailing nullable items
    size_t lead;         // width reached from the alternative's start
    size_t widest_lead;  // of the earlier alternatives
    int nest;            // the deepest item so far
    // the three before the last item came
    size_t prev_chain, prev_lead;
    bool prev_alt_nullable;
};

// The closures the compiler builds for a run of nullable items cost the
// square of the run's width: that cost in node-equivalents.
constexpr size_t k_closure_weight = 100;
// Copies of an item that matches the empty text cost the compiler time that
// grows threefold with each optional or repeated item nested in it
// ("a+????????+" takes a second): deeper copies are refused.
constexpr int k_copy_nest_limit = 3;

}  // namespace

size_t ere_size_estimate(const char *pattern)
{
    ere_group groups[ERE_DEPTH_LIMIT + 1];
    int depth = 0;
    size_t closure = 0;  // the largest run's cost
    auto open = [&](ere_group &g) { g = ere_group{0, {0, false, 0, 0}, true, false, 0, 0, 0, 0, 0, 0, true}; };
    auto append = [&](ere_item it) {
        ere_group &g = groups[depth];
        g.prev_chain = g.chain;
        g.prev_lead = g.lead;
        g.prev_alt_nullable = g.alt_nullable;
        g.total = cap(g.total + it.nodes);
        g.last = it;
        g.nest = it.nest > g.nest ? it.nest : g.nest;
        size_t run = cap(g.chain + it.width);
        closure = run > closure ? run : closure;
        g.chain = it.nullable ? run : 0;
        if (g.alt_nullable)
            g.lead = cap(g.lead + it.width);
        g.alt_nullable = g.alt_nullable && it.nullable;
    };
    // The last item replaced by what a repeat makes of it.
    auto replace_last = [&](ere_item it) {
        ere_group &g = groups[depth];
        g.total -= g.last.nodes;
        g.chain = g.prev_chain;
        g.lead = g.prev_lead;
        g.alt_nullable = g.prev_alt_nullable;
        append(it);
    };
    auto close = [&]() {
        ere_group &g = groups[depth];
        bool nullable = g.any_nullable || g.alt_nullable;
        size_t lead = g.lead > g.widest_lead ? g.lead : g.widest_lead;
        ere_item group{cap(g.total + 2), nullable, cap(lead + 1), g.nest};
        depth--;
        append(group);
    };
    open(groups[0]);
    for (const char *p = pattern; *p; p++) {
        ere_item x = groups[depth].last;
        switch (*p) {
        case '(':
            if (++depth > ERE_DEPTH_LIMIT)
                return k_saturated;
            open(groups[depth]);
            continue;
        case ')':
            if (depth > 0)
                close();
            else
                append({1, false, 1, 0});
            continue;
        case '|': {
            ere_group &g = groups[depth];
            g.total = cap(g.total + 1);
            g.any_nullable = g.any_nullable || g.alt_nullable;
            g.widest_lead = g.lead > g.widest_lead ? g.lead : g.widest_lead;
            g.last = {0, false, 0, 0};
            g.alt_nullable = true;
            g.chain = g.lead = 0;
            continue;
        }
        case '*':
            // the loop closes over the whole body
            replace_last({cap(x.nodes + 1), true, cap(x.nodes + 1), x.nest + 1});
            continue;
        case '?':
            replace_last({cap(x.nodes + 1), true, cap(x.width + 1), x.nest + 1});
            continue;
        case '+':
            // x+ is x x*: two copies
            if (x.nullable && x.nest > k_copy_nest_limit)
                return k_saturated;
            replace_last({cap(mul(x.nodes, 2) + 1), x.nullable, x.nullable ? cap(mul(x.nodes, 2) + 1) : x.width,
                          x.nest + (x.nullable ? 1 : 0)});
            continue;
        case '{': {
            size_t least = 0;
            size_t times = brace_count(&p, &least);
            if (!times) {
                append({1, false, 1, 0});
                continue;
            }
            if (x.nullable && x.nest > k_copy_nest_limit)
                return k_saturated;
            times++;
            // copies of a nullable item follow each other; optional copies
            // of another one nest
            size_t width = x.nullable ? cap(mul(x.nodes, times) + 1) : least == 0 ? cap(x.width + 1) : x.width;
            replace_last({cap(mul(x.nodes, times) + 1), x.nullable || least == 0, width,
                          x.nest + (x.nullable || least == 0 ? 1 : 0)});
            continue;
        }
        case '[':
            p = bracket_end(p);
            append({1, false, 1, 0});
            continue;
        case '\\':
            if (p[1])
                p++;
            append({1, false, 1, 0});
            continue;
        default:
            append({1, false, 1, 0});
            continue;
        }
    }
    while (depth > 0)
        close();
    size_t cost = mul(closure, closure) / k_closure_weight;
    return groups[0].total > cost ? groups[0].total : cost;
}
