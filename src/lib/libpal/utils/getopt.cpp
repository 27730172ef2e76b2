/*
 * Parses one option per call and keeps its place in a getopt_state between calls. The public
 * getopt functions differ in the long-option table and the long_only flag they hand to getopt_imp,
 * which fetches an element through next_element when the current one is used up and tries
 * parse_long before parse_short. nextchar points into the element being read and optind moves past
 * it once it is finished, so -abc can take three calls. In the permute ordering the skipped
 * non-options form the run [first_nonopt, last_nonopt), which exchange moves behind the options.
 */
#include "libpal/utils/getopt.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "libpal/env/pl_check.h"

namespace {

// What one call works with besides the state.
struct scan {
    getopt_state *st;
    int argc;
    char **argv;
    const char *opts;  // the option string without its '+' or '-' prefix
    const getopt_option *longopts;
    int *longind;
    bool long_only;
    bool print;   // messages on
    int missing;  // result for a missing argument: ':' or '?'
};

// An option element begins with '-' and has a second character.
bool is_option(const char *elem) { return elem && elem[0] == '-' && elem[1] != 0; }

void skip_rest(getopt_state *st) { st->nextchar += strlen(st->nextchar); }

// The skipped non-options [first_nonopt, last_nonopt) and the options after
// them [last_nonopt, optind) change places, each keeping its order.
void exchange(getopt_state *st, char **argv)
{
    // Each round swaps the shorter block with the far end of the longer one, which puts the
    // shorter block in its final place, then goes on with the rest. For a b -x at 1 to 3 (bottom
    // 1, middle 3, top 4) the first round swaps a and -x, the second b and a, giving -x a b.
    int bottom = st->first_nonopt;
    int middle = st->last_nonopt;
    int top = st->optind;
    while (top > middle && middle > bottom) {
        if (top - middle > middle - bottom) {
            int len = middle - bottom;
            for (int i = 0; i < len; i++) {
                char *tmp = argv[bottom + i];
                argv[bottom + i] = argv[top - len + i];
                argv[top - len + i] = tmp;
            }
            top -= len;
        } else {
            int len = top - middle;
            for (int i = 0; i < len; i++) {
                char *tmp = argv[bottom + i];
                argv[bottom + i] = argv[middle + i];
                argv[middle + i] = tmp;
            }
            bottom += len;
        }
    }
    // The run now begins later by the number of options moved in front of it: in that example 1 +
    // (4 - 3) = 2.
    st->first_nonopt += st->optind - st->last_nonopt;
    st->last_nonopt = st->optind;
}

// Permutes after skipped non-options, or marks where the next skipped run
// starts when nothing needs moving.
void settle_nonopts(getopt_state *st, char **argv)
{
    // Here options were parsed after a skipped run, so they must move in front of it before more
    // non-options join the run. When the run is empty, only its start has to follow optind.
    if (st->first_nonopt != st->last_nonopt && st->last_nonopt != st->optind)
        exchange(st, argv);
    else if (st->last_nonopt != st->optind)
        st->first_nonopt = st->optind;
}

void start_scan(getopt_state *st, const char *optstring)
{
    if (st->optind == 0)
        st->optind = 1;
    st->first_nonopt = st->last_nonopt = st->optind;
    st->nextchar = nullptr;
    st->posixly_correct = getenv("POSIXLY_CORRECT");
    // The '-' prefix is tested first and so wins over POSIXLY_CORRECT, which counts as set even
    // when it is empty.
    if (optstring[0] == '-')
        st->ordering = GETOPT_RETURN_IN_ORDER;
    else if (optstring[0] == '+' || st->posixly_correct)
        st->ordering = GETOPT_REQUIRE_ORDER;
    else
        st->ordering = GETOPT_PERMUTE;
    st->initialized = 1;
}

// What next_element found: go_on leaves optind on an option element, done ends the scan, nonopt
// leaves optind on an argument that getopt_imp returns as 1.
enum class advance { go_on, done, nonopt };

// Moves to the next option element, permuting in the permute ordering.
advance next_element(getopt_state *st, int argc, char **argv)
{
    // The caller can set optind back between calls. The run is cut to it because exchange relies
    // on first_nonopt <= last_nonopt <= optind.
    if (st->last_nonopt > st->optind)
        st->last_nonopt = st->optind;
    if (st->first_nonopt > st->optind)
        st->first_nonopt = st->optind;

    if (st->ordering == GETOPT_PERMUTE) {
        settle_nonopts(st, argv);
        while (st->optind < argc && !is_option(argv[st->optind]))
            st->optind++;
        st->last_nonopt = st->optind;
    }

    // The "--" itself moves in front of the skipped run, then everything up to argc counts as
    // non-options: prog a -- b becomes prog -- a b and the scan ends with optind 2, on a.
    if (st->optind < argc && strcmp(argv[st->optind] ? argv[st->optind] : "", "--") == 0) {
        st->optind++;
        if (st->first_nonopt != st->last_nonopt && st->last_nonopt != st->optind)
            exchange(st, argv);
        else if (st->first_nonopt == st->last_nonopt)
            st->first_nonopt = st->optind;
        st->last_nonopt = argc;
        st->optind = argc;
    }

    if (st->optind >= argc) {
        if (st->first_nonopt != st->last_nonopt)
            st->optind = st->first_nonopt;
        return advance::done;
    }
    if (!is_option(argv[st->optind]))
        return st->ordering == GETOPT_REQUIRE_ORDER ? advance::done : advance::nonopt;
    return advance::go_on;
}

// The row matching name (up to '=' or its end) for an element: exact wins,
// else the one row it abbreviates. *ambig is set when the abbreviation fits
// several rows (any second row when strict, else one that differs).
const getopt_option *find_long(const getopt_option *rows, const char *name, size_t len, bool strict,
                               int *index, bool *ambig)
{
    // With rows verbose and version, ver fits both and is ambiguous, unless strict is off and the
    // rows agree in has_arg, flag and val; then the first is taken. The loop runs on after a
    // partial match because a later row may match exactly, which also clears the ambiguity.
    const getopt_option *found = nullptr;
    *ambig = false;
    for (int i = 0; rows[i].name; i++) {
        const getopt_option *row = &rows[i];
        if (strncmp(row->name, name, len) != 0)
            continue;
        if (strlen(row->name) == len) {
            *index = i;
            *ambig = false;
            return row;
        }
        if (!found) {
            found = row;
            *index = i;
        } else if (strict || found->has_arg != row->has_arg || found->flag != row->flag ||
                   found->val != row->val) {
            *ambig = true;
        }
    }
    return found;
}

// The result for a matched row once its argument is settled.
int long_result(const scan &s, const getopt_option *row, int index)
{
    // optind is already past the element; emptying nextchar keeps the next call from reading the
    // name as short options.
    skip_rest(s.st);
    if (s.longind)
        *s.longind = index;
    if (row->flag) {
        *row->flag = row->val;
        return 0;
    }
    return row->val;
}

// A long option at nextchar: true with the result in *res, false when the
// element is to be read as short options.
bool parse_long(const scan &s, int *res)
{
    // Expects nextchar past the dashes. Each path that returns true has moved optind on and
    // emptied nextchar; the false path leaves the state untouched, so parse_short can start from
    // the same character.
    getopt_state *st = s.st;
    const char *elem = s.argv[st->optind];
    char *name_end = st->nextchar + strcspn(st->nextchar, "=");
    int index = -1;
    bool ambig;
    const getopt_option *row =
        find_long(s.longopts, st->nextchar, (size_t)(name_end - st->nextchar), s.long_only, &index, &ambig);

    if (ambig) {
        if (s.print)
            fprintf(stderr, "%s: option `%s' is ambiguous\n", s.argv[0], elem);
        skip_rest(st);
        st->optind++;
        st->optopt = 0;
        *res = '?';
        return true;
    }
    if (!row) {
        // Under long_only, -abc that names no row is read as a cluster when a is a short option.
        // An element with two dashes does not fall back.
        if (s.long_only && elem[1] != '-' && strchr(s.opts, *st->nextchar))
            return false;
        if (s.print) {
            if (elem[1] == '-')
                fprintf(stderr, "%s: unrecognized option `--%s'\n", s.argv[0], st->nextchar);
            else
                fprintf(stderr, "%s: unrecognized option `%c%s'\n", s.argv[0], elem[0], st->nextchar);
        }
        skip_rest(st);
        st->optind++;
        st->optopt = 0;
        *res = '?';
        return true;
    }

    st->optind++;
    if (*name_end) {
        if (row->has_arg == GETOPT_NO_ARGUMENT) {
            if (s.print) {
                if (elem[1] == '-')
                    fprintf(stderr, "\t\t\t\t\t\t\t\t\t\t\t  %s: option `--%s' doesn't allow an argument\n",
                            s.argv[0], row->name);
                else
                    fprintf(stderr, "\t\t\t\t\t\t\t\t\t\t\t  %s: option `%c%s' doesn't allow an argument\n",
                            s.argv[0], elem[0], row->name);
            }
            skip_rest(st);
            st->optopt = row->val;
            *res = '?';
            return true;
        }
        // --size=10 gives 10 and --size= an empty string, not a missing argument. An optional
        // argument is taken only in this form; the next element is left alone.
        st->optarg = name_end + 1;
    } else if (row->has_arg == GETOPT_REQUIRED_ARGUMENT) {
        if (st->optind >= s.argc) {
            if (s.print)
                fprintf(stderr, "%s: option `%s' requires an argument\n", s.argv[0], s.argv[st->optind - 1]);
            skip_rest(st);
            st->optopt = row->val;
            *res = s.missing;
            return true;
        }
        st->optarg = s.argv[st->optind++];
    }
    *res = long_result(s, row, index);
    return true;
}

// -W name: the long option named by optarg, which keeps the name unless the
// option's argument replaces it.
int parse_w_option(const scan &s)
{
    getopt_state *st = s.st;
    // The name is the rest of -Wname or the element after -W, and optind is already past it.
    // nextchar is pointed at it so that it can be matched like a long option.
    st->nextchar = st->optarg;
    char *name_end = st->nextchar + strcspn(st->nextchar, "=");
    int index = -1;
    bool ambig;
    const getopt_option *row =
        find_long(s.longopts, st->nextchar, (size_t)(name_end - st->nextchar), true, &index, &ambig);

    if (ambig) {
        if (s.print)
            fprintf(stderr, "%s: option `-W %s' is ambiguous\n", s.argv[0], st->nextchar);
        skip_rest(st);
        st->optind++;
        return '?';
    }
    // An unknown name is no error here: the caller gets W with the name still in optarg. nextchar
    // is dropped so that the name is not read as short options.
    if (!row) {
        st->nextchar = nullptr;
        return 'W';
    }
    if (*name_end) {
        if (row->has_arg == GETOPT_NO_ARGUMENT) {
            if (s.print)
                fprintf(stderr, "\t\t\t\t\t\t\t\t\t\t\t  %s: option `-W %s' doesn't allow an argument\n",
                        s.argv[0], row->name);
            skip_rest(st);
            return '?';
        }
        st->optarg = name_end + 1;
    } else if (row->has_arg == GETOPT_REQUIRED_ARGUMENT) {
        if (st->optind >= s.argc) {
            if (s.print)
                fprintf(stderr, "%s: option `%s' requires an argument\n", s.argv[0], s.argv[st->optind - 1]);
            skip_rest(st);
            return s.missing;
        }
        st->optarg = s.argv[st->optind++];
    }
    return long_result(s, row, index);
}

// The argument of short option c (decl: its place in the option string), when
// it takes one; c, or the missing result.
int short_argument(const scan &s, int c, const char *decl)
{
    getopt_state *st = s.st;
    if (decl[1] != ':')
        return c;
    // Attached text is the argument: with b: in the option string, -bfile gives file. parse_short
    // steps over an element only when no text is left, so optind has to move here.
    if (*st->nextchar) {
        st->optarg = st->nextchar;
        st->optind++;
    } else if (decl[2] != ':') {
        // Only a required argument is looked for in the next element. An optional one that is not
        // attached leaves optarg null, as getopt_imp set it.
        if (st->optind >= s.argc) {
            if (s.print)
                fprintf(stderr, "%s: option requires an argument -- %c\n", s.argv[0], c);
            st->optopt = c;
            c = s.missing;
        } else {
            st->optarg = s.argv[st->optind++];
        }
    }
    st->nextchar = nullptr;
    return c;
}

int parse_short(const scan &s)
{
    getopt_state *st = s.st;
    // The cast keeps characters above 127 positive, apart from the -1 that ends a scan.
    int c = (unsigned char)*st->nextchar++;
    const char *decl = strchr(s.opts, c);
    // For -ab, a is returned with optind still on the element and b with optind past it.
    if (*st->nextchar == 0)
        st->optind++;
    // strchr would find ':' in the option string, where it is only a marker, so it is refused
    // separately.
    if (!decl || c == ':') {
        if (s.print) {
            if (st->posixly_correct)
                fprintf(stderr, "%s: illegal option -- %c\n", s.argv[0], c);
            else
                fprintf(stderr, "%s: invalid option -- %c\n", s.argv[0], c);
        }
        st->optopt = c;
        return '?';
    }
    // "W;" in the option string makes -W name work like --name, provided there is a table to look
    // in.
    if (decl[0] == 'W' && decl[1] == ';' && s.longopts) {
        if (*st->nextchar) {
            st->optarg = st->nextchar;
            st->optind++;
        } else if (st->optind >= s.argc) {
            if (s.print)
                fprintf(stderr, "%s: option requires an argument -- %c\n", s.argv[0], c);
            st->optopt = c;
            return s.missing;
        } else {
            st->optarg = s.argv[st->optind++];
        }
        return parse_w_option(s);
    }
    return short_argument(s, c, decl);
}

int getopt_imp(getopt_state *st, int argc, char **argv, const char *optstring, const getopt_option *longopts,
               int *longind, bool long_only)
{
    if (argc < 1)
        return -1;
    PL_CHECK("pal", st != nullptr && argv != nullptr && optstring != nullptr,
             "st!=NULL && argv!=NULL && optstring!=NULL", -1);
    PL_CHECK("pal", st->optind >= 0, "st->optind>=0", -1);
    st->optarg = nullptr;
    // Setting optind to 0 or resetting the state restarts the scan; otherwise nextchar and the
    // skipped run carry over from the last call.
    if (st->optind == 0 || !st->initialized)
        start_scan(st, optstring);

    const char *opts = optstring + (optstring[0] == '+' || optstring[0] == '-');
    scan s{st, argc, argv, opts, longopts, longind, long_only, st->opterr != 0 && optstring[0] != ':',
           opts[0] == ':' ? ':' : '?'};

    if (!st->nextchar || !*st->nextchar) {
        switch (next_element(st, argc, argv)) {
        case advance::done:
            return -1;
        case advance::nonopt:
            st->optarg = argv[st->optind++];
            return 1;
        case advance::go_on:
            break;
        }
        char *elem = argv[st->optind];
        // Skips one dash, or two when there is a long-option table. Without a table the second
        // dash of --x is read as a short option character.
        st->nextchar = elem + 1 + (longopts && elem[1] == '-');
    }

    const char *elem = st->optind < argc ? argv[st->optind] : nullptr;
    // Under long_only, -v stays a short option when v is declared, while a longer element such as
    // -verbose is tried as a long name first.
    int res;
    if (longopts && is_option(elem) && (elem[1] == '-' || (long_only && (elem[2] || !strchr(opts, elem[1])))) &&
        parse_long(s, &res))
        return res;
    return parse_short(s);
}

}  // namespace

int getopt_state_init(getopt_state *st)
{
    PL_CHECK("pal", st != nullptr, "st!=NULL", '?');
    memset(st, 0, sizeof *st);
    st->optind = 1;
    st->opterr = 1;
    st->optopt = '?';
    // Makes the next call run start_scan, which reads the ordering prefix and POSIXLY_CORRECT
    // afresh.
    st->initialized = 0;
    return '?';
}

int getopt_r(getopt_state *st, int argc, char **argv, const char *optstring)
{
    return getopt_imp(st, argc, argv, optstring, nullptr, nullptr, false);
}

int getopt_long_r(getopt_state *st, int argc, char **argv, const char *optstring, const getopt_option *longopts,
                  int *longind)
{
    return getopt_imp(st, argc, argv, optstring, longopts, longind, false);
}

int getopt_long_only_r(getopt_state *st, int argc, char **argv, const char *optstring,
                       const getopt_option *longopts, int *longind)
{
    return getopt_imp(st, argc, argv, optstring, longopts, longind, true);
}

getopt_state *getopt_state_new(void)
{
    getopt_state *st = (getopt_state *)malloc(sizeof(getopt_state));
    if (st)
        getopt_state_init(st);
    return st;
}

void getopt_state_free(getopt_state *st) { free(st); }
