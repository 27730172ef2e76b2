#include "libpal/regex/ere_size.h"

#include <cstdint>
#include <cstring>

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

// One item of the tree: its nodes, whether it can match the empty text,
// how many of its nodes closures reach without reading (from its start, and
// for loops over the whole body), how deep optional and repeated items nest
// in it, and whether it holds an assertion (an anchor or a word boundary).
struct ere_item {
    size_t nodes;
    bool nullable;
    size_t width;
    int nest;
    bool anchor;
};

constexpr ere_item k_atom = {1, false, 1, 0, false};
constexpr ere_item k_assertion = {1, true, 1, 0, true};

// An open group (or the whole pattern) as it is read.
struct ere_group {
    size_t total;         // nodes of every alternative so far
    ere_item last;        // what a repeat applies to
    bool alt_nullable;    // the current alternative matches the empty text so far
    bool any_nullable;    // an earlier alternative does
    size_t chain;         // width reached through the trailing nullable items
    bool chain_anchored;  // an assertion among them
    size_t chain_nest;    // nesting summed over them since the assertion
    size_t lead;          // width reached from the alternative's start
    size_t widest_lead;   // of the earlier alternatives
    int nest;             // the deepest item so far
    bool anchor;          // an assertion so far
    // what the last item changed, as it was before
    size_t prev_chain, prev_lead, prev_chain_nest;
    bool prev_anchored, prev_alt_nullable;
};

// The closures the compiler builds for a run of items that match the empty
// text cost the square of the run's width, more as loops nest in it
// ("x**...*" with a thousand stars takes a quarter of a second, with two
// thousand two seconds): that cost in node-equivalents.
constexpr size_t k_closure_weight = 2500;
constexpr size_t k_closure_nest = 25;
// Copies of an item that matches the empty text cost the compiler time that
// grows threefold with each optional or repeated item nested in it
// ("a+????????+" takes a second): deeper copies are refused.
constexpr int k_copy_nest_limit = 3;
// After an assertion (an anchor or a word boundary) {m,n} over an item that
// matches the empty text costs more: its optional copies nest n - m deep and
// cost the cube of their nodes ("^(p*){0,200}" takes three seconds), and
// its copies of an item with repeats nested in it the fourth power
// ("^((p*)?){100}" takes a second): those costs in node-equivalents.
constexpr size_t k_anchored_nested_weight = 5000;
constexpr size_t k_anchored_copies_weight = 1000000;
// Items an assertion reaches without reading cost the fourth power of how
// deep optional and repeated items nest in them, summed over the run ("$a"
// and a hundred and fifty stars takes twenty seconds, "$a" and thirty stars
// twice about one, "a" and as many stars nothing): that cost in
// node-equivalents.
constexpr size_t k_anchored_loop_weight = 150;

}  // namespace

size_t ere_size_estimate(const char *pattern)
{
    ere_group groups[ERE_DEPTH_LIMIT + 1];
    int depth = 0;
    size_t closure = 0;  // the costliest run's
    auto open = [&](ere_group &g) {
        g = ere_group{0, {0, false, 0, 0, false}, true, false, 0, false, 0, 0, 0, 0, false, 0, 0, 0, false, true};
    };
    auto append = [&](ere_item it) {
        ere_group &g = groups[depth];
        g.prev_chain = g.chain;
        g.prev_lead = g.lead;
        g.prev_chain_nest = g.chain_nest;
        g.prev_anchored = g.chain_anchored;
        g.prev_alt_nullable = g.alt_nullable;
        g.total = cap(g.total + it.nodes);
        g.last = it;
        g.nest = it.nest > g.nest ? it.nest : g.nest;
        g.anchor = g.anchor || it.anchor;
        size_t run = cap(g.chain + it.width);
        bool anchored = g.chain_anchored || it.anchor;
        size_t cost = mul(mul(run, run), k_closure_nest + size_t(it.nest)) / k_closure_nest / k_closure_weight;
        size_t nest = g.chain_anchored ? cap(g.chain_nest + size_t(it.nest)) : 0;
        cost += mul(mul(nest, nest), mul(nest, nest)) / k_anchored_loop_weight;
        closure = cost > closure ? cost : closure;
        g.chain = it.nullable ? run : 0;
        g.chain_nest = it.nullable ? nest : 0;
        g.chain_anchored = it.nullable && anchored;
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
        g.chain_nest = g.prev_chain_nest;
        g.chain_anchored = g.prev_anchored;
        g.alt_nullable = g.prev_alt_nullable;
        append(it);
    };
    auto close = [&]() {
        ere_group &g = groups[depth];
        bool nullable = g.any_nullable || g.alt_nullable;
        size_t lead = g.lead > g.widest_lead ? g.lead : g.widest_lead;
        ere_item group{cap(g.total + 2), nullable, cap(lead + 1), g.nest, g.anchor};
        depth--;
        append(group);
    };
    open(groups[0]);
    for (const char *p = pattern; *p; p++) {
        ere_item x = groups[depth].last;
        // the chain the last item came into holds an assertion
        bool after_assertion = groups[depth].prev_anchored || x.anchor;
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
                append(k_atom);
            continue;
        case '|': {
            ere_group &g = groups[depth];
            g.total = cap(g.total + 1);
            g.any_nullable = g.any_nullable || g.alt_nullable;
            g.widest_lead = g.lead > g.widest_lead ? g.lead : g.widest_lead;
            g.last = {0, false, 0, 0, false};
            g.alt_nullable = true;
            g.chain = g.lead = g.chain_nest = 0;
            g.chain_anchored = false;
            continue;
        }
        case '*':
            // the loop closes over the whole body
            replace_last({cap(x.nodes + 1), true, cap(x.nodes + 1), x.nest + 1, x.anchor});
            continue;
        case '?':
            replace_last({cap(x.nodes + 1), true, cap(x.width + 1), x.nest + 1, x.anchor});
            continue;
        case '+':
            // x+ is x x*: two copies
            if (x.nullable && x.nest > k_copy_nest_limit)
                return k_saturated;
            replace_last({cap(mul(x.nodes, 2) + 1), x.nullable, x.nullable ? cap(mul(x.nodes, 2) + 1) : x.width,
                          x.nest + (x.nullable ? 1 : 0), x.anchor});
            continue;
        case '{': {
            size_t least = 0;
            size_t times = brace_count(&p, &least);
            if (!times) {
                append(k_atom);
                continue;
            }
            if (x.nullable && x.nest > k_copy_nest_limit)
                return k_saturated;
            if (x.nullable && after_assertion) {
                size_t nested = mul(x.nodes, times - least);
                size_t copies = mul(x.nodes, times + 1);
                size_t cost = mul(mul(nested, nested), nested) / k_anchored_nested_weight;
                if (x.nest >= 2)
                    cost += mul(mul(copies, copies), mul(copies, copies)) / k_anchored_copies_weight;
                closure = cost > closure ? cost : closure;
            }
            times++;
            // copies of a nullable item follow each other; optional copies
            // of another one nest
            size_t width = x.nullable ? cap(mul(x.nodes, times) + 1) : least == 0 ? cap(x.width + 1) : x.width;
            replace_last({cap(mul(x.nodes, times) + 1), x.nullable || least == 0, width,
                          x.nest + (x.nullable || least == 0 ? 1 : 0), x.anchor});
            continue;
        }
        case '[':
            if (const char *end = ere_bracket_end(p))
                p = end;
            else
                p += strlen(p) - 1;
            append(k_atom);
            continue;
        case '^':
        case '$':
            append(k_assertion);
            continue;
        case '\\':
            if (!p[1]) {
                append(k_atom);
                continue;
            }
            p++;
            append(strchr("bB<>`'", *p) ? k_assertion : k_atom);
            continue;
        default:
            append(k_atom);
            continue;
        }
    }
    while (depth > 0)
        close();
    return groups[0].total > closure ? groups[0].total : closure;
}

int ere_regcomp(regex_t *re, const char *pattern, int flags)
{
    if ((flags & REG_EXTENDED) && ere_size_estimate(pattern) > ERE_SIZE_LIMIT)
        return REG_ESIZE;
    return regcomp(re, pattern, flags);
}

const char *ere_bracket_end(const char *p)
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
                return nullptr;
            q++;
        }
    return *q ? q : nullptr;
}
