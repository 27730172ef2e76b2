/*
 * Matches a whole text against a pattern of '*', '?', bracket classes and backslash escapes
 * without recursion. Two cursors move forward together, and a mismatch sends them back to the last
 * '*', which then takes one character more. match_class judges the bracket at the pattern cursor
 * and reports where it ends. The list functions split their patterns at '|' and stop at the first
 * one that matches; the debug flag affects only logging.
 */
#include "libpal/string/str_glob.h"

#include "libpal/env/log2_entry.h"
#include "libpal/string/str_vector.h"

namespace {

enum class class_hit { no_class, hit, miss };

inline unsigned char fold(char c, int nocase)
{
    // Only ASCII letters are folded, whatever the locale; other bytes compare exactly.
    unsigned char u = (unsigned char)c;
    return nocase && u >= 'A' && u <= 'Z' ? (unsigned char)(u - 'A' + 'a') : u;
}

// The class opening at p[0] == '[' tested against ch; *next is the pattern
// after its ']'. An unclosed class (or a range with nothing after '-') is no
// class at all.
class_hit match_class(const char *p, char ch, int nocase, const char **next)
{
    const char *q = p + 1;
    bool invert = *q == '!';
    if (invert)
        q++;
    unsigned char c = fold(ch, nocase);
    bool hit = false;
    // first lets a ']' directly after "[" or "[!" be a member, so "[]a]" matches ']' or 'a'. The
    // loop goes on after a hit, since only the closing ']' proves that this is a class and gives
    // *next.
    for (bool first = true;; first = false) {
        if (!*q)
            return class_hit::no_class;
        if (*q == ']' && !first)
            break;
        char lo = *q++;
        char hi = lo;
        // A '-' right before the ']' is an ordinary member: "[a-]" matches 'a' or '-'.
        if (*q == '-' && q[1] != ']') {
            if (!q[1])
                return class_hit::no_class;
            hi = q[1];
            q += 2;
        }
        // Both ends are folded like the character, so "[A-F]" accepts 'c' when nocase is set.
        if (fold(lo, nocase) <= c && c <= fold(hi, nocase))
            hit = true;
    }
    *next = q + 1;
    return hit != invert ? class_hit::hit : class_hit::miss;
}

int fail(int debug, const char *pattern, const char *p, const char *t, const char *back)
{
    if (debug)
        LOG2(LOG2_DBG, "pal", "d=[%c] c=[%c] back_pat=%d return false", *p, *t,
             back ? (int)(back - pattern) : -1);
    return 0;
}

}  // namespace

int pl_glob_match(const char *pattern, const char *text, int nocase, int debug)
{
    if (!pattern || !text)
        return 0;
    const char *p = pattern;
    const char *t = text;
    const char *back_p = nullptr;  // pattern just after the last '*'
    const char *back_t = nullptr;  // text position that star was tried at
    for (;;) {
        if (*p == '*') {
            p++;
            if (!*p)
                return 1;
            // Remembering one star is enough: any text an earlier star could still take can be
            // taken by this one.
            back_p = p;
            back_t = t;
            continue;
        }
        if (*p == '?') {
            // Running out of text is final, because a retry would start further right with even
            // less left.
            if (!*t) {
                if (debug)
                    LOG2(LOG2_DBG, "pal", "Wildcard: anything but nul");
                return 0;
            }
            p++;
            t++;
            continue;
        }
        bool literal = true;
        if (*p == '[') {
            const char *next = nullptr;
            class_hit r = match_class(p, *t, nocase, &next);
            if (r != class_hit::no_class) {
                literal = false;
                // Must precede the hit test: "[!a]" counts the NUL as a hit, and t would step past
                // the end.
                if (!*t) {
                    if (debug)
                        LOG2(LOG2_DBG, "pal", "Character class: No possible match");
                    return 0;
                }
                if (r == class_hit::hit) {
                    p = next;
                    t++;
                    continue;
                }
            }
        }
        if (literal) {
            // A backslash makes the next character literal. The pattern's own NUL also comes
            // through here and equals only the text's NUL, which is the successful end.
            const char *lit = *p == '\\' ? p + 1 : p;
            if (fold(*lit, nocase) == fold(*t, nocase)) {
                if (!*lit)
                    return 1;
                p = lit + 1;
                t++;
                continue;
            }
            if (!*t)
                return fail(debug, pattern, lit, t, back_p);
        }
        // A failure that left text behind: retry the last star one further.
        // t is before the end here, so back_t is too.
        if (!back_p)
            return fail(debug, pattern, p, t, back_p);
        // With "*ab" on "aab", the first try matches 'a' and fails on 'b' against 'a'; t restarts
        // at index 1, where "ab" matches to the end.
        p = back_p;
        t = ++back_t;
    }
}

int pl_glob_match_list(const char *text, const char *patterns, int nocase, int debug)
{
    if (!text || !patterns)
        return 0;
    str_vector vec;
    str_vector_init(&vec, 0);
    int found = 0;
    // A failed split counts as no match, and vec is released on either path.
    if (str_vector_split(patterns, "|", &vec) == 0) {
        for (uint32_t i = 0; i < vec.count && !found; i++)
            found = pl_glob_match(vec.items[i], text, nocase, debug);
    }
    str_vector_exit(&vec);
    return found;
}

int pl_glob_match_list_case(const char *text, const char *patterns)
{
    return pl_glob_match_list(text, patterns, 0, 0);
}

int pl_glob_match_list_nocase(const char *text, const char *patterns)
{
    return pl_glob_match_list(text, patterns, 1, 0);
}

int pl_glob_match_list_case_dbg(const char *text, const char *patterns)
{
    return pl_glob_match_list(text, patterns, 0, 1);
}

int pl_glob_match_list_nocase_dbg(const char *text, const char *patterns)
{
    return pl_glob_match_list(text, patterns, 1, 1);
}
