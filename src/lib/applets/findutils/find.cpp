// find: walks trees and prints (or deletes) the names that satisfy an
// expression of tests.
//
// The expression is an array of groups joined by "or", each an array of
// action records joined by "and"; both arrays end with none and come from
// the applet pool, as do the records. A "( ... )" record holds a whole
// expression of its own.
#include <dirent.h>
#include <fnmatch.h>
#include <regex.h>
#include <sys/stat.h>

#include <cstring>
#include <ctime>

#include "applets/findutils/findutils.h"
#include "applets/libap/applet_getopt.h"
#include "applets/libap/applet_guard.h"
#include "applets/libap/applet_msg.h"
#include "applets/libap/applet_remove.h"
#include "applets/libap/applet_run.h"
#include "applets/libap/applet_strs.h"
#include "applets/libap/applet_usage.h"
#include "applets/libap/applet_xfuncs.h"
#include "applets/libap/applet_xnum.h"
#include "applets/libap/applet_xsys.h"
#include "libpal/os/os_file3.h"
#include "libpal/vfile/kxopen.h"

namespace {

// Turns the command line into walk flags, depth limits and an expression tree, then walks each
// starting path and evaluates that tree for each name within the depth limits. parse() builds
// records whose function pointers evaluate() calls; a parenthesised record leads back into
// evaluate() through its sub expression. Settings live in the work area behind F(), which must be
// cleared before anything is stored there. Link options have to be applied before parsing, because
// parsing reads the walk flags. Tests start with the file type alone and ask status() for more
// when they need it.
struct find_action;
using find_expr = find_action ***;  // groups of records, each ended by none

// The name being looked at. Its status may hold only the file type until a
// test needs more (status()).
struct find_entry {
    walk_state *walk;
    const char *path;
    struct stat *st;
};

using action_fn = bool (*)(const find_action *a, find_entry *e);

// One test or action. Records come zeroed from xzalloc, and parse() fills in just the fields that
// fn reads, so a new test must set each field it relies on.
struct find_action {
    action_fn fn;
    bool invert;
    bool fold;        // -iname, -ipath
    char cmp;         // '+', '-' or another character: exactly
    char time_kind;   // 'm', 'a' or 'c'
    // Points into the argument vector and is not copied.
    const char *pattern;
    regex_t *re;
    uint64_t number;  // size in bytes, link count, or the count of time units
    uint64_t unit;    // seconds per time unit
    struct timespec mtime;
    uint64_t ino, dev;
    // Set for act_sub alone: the expression between the parentheses.
    find_expr sub;
};

struct find_state {
    int32_t min_depth;
    int32_t max_depth;
    find_expr expr;
    regex_t **regexes;  // every expression compiled, for regfree
    int regex_count;
    // Starts at 1, so names that satisfy the expression are printed; -print or -delete clears it,
    // even inside parentheses, since the state is shared by nested parses.
    uint8_t print;
    uint8_t walk_flags;
    uint8_t status;
    // Read once at the start, so one moment serves for the ages of all names.
    time_t now;
};

find_state &F() { return *applet_work_state<find_state>(); }

// The expression words; from k_first_with_arg on each takes an argument.
constexpr const char *k_words[] = {
    "-follow", "-depth",  "-a",     "-o",    "!",      "-print", "-print0", "-prune", "-quit",    "-delete", "-empty",
    "-executable", "(",   "-name",  "-iname", "-path", "-ipath", "-regex",  "-type",  "-mtime",   "-atime",  "-ctime",
    "-mmin",   "-amin",   "-cmin",  "-newer", "-inum", "-samefile", "-size", "-links", "-mindepth", "-maxdepth", nullptr,
};
// Each value is the index of its word in k_words, so both lists must keep the same order and
// change together.
enum word : int {
    W_FOLLOW, W_DEPTH, W_AND, W_OR, W_NOT, W_PRINT, W_PRINT0, W_PRUNE, W_QUIT, W_DELETE, W_EMPTY, W_EXECUTABLE,
    W_OPEN, W_NAME, W_INAME, W_PATH, W_IPATH, W_REGEX, W_TYPE, W_MTIME, W_ATIME, W_CTIME, W_MMIN, W_AMIN, W_CMIN,
    W_NEWER, W_INUM, W_SAMEFILE, W_SIZE, W_LINKS, W_MINDEPTH, W_MAXDEPTH,
};
// Argument-taking words must stay at the end of both lists, since parse() decides by a single
// comparison with this index.
constexpr int k_first_with_arg = W_NAME;

// Words that parse() finds in k_words but still answers as unrecognized. The check for a missing
// argument runs first, so a final "-type" dies with that message instead.
bool is_refused(int w)
{
    return w == W_PRINT0 || w == W_PRUNE || w == W_QUIT || w == W_EXECUTABLE || w == W_TYPE || w == W_INUM;
}

// Multipliers that turn a -size argument into bytes: "3k" gives 3072, and a bare "3" counts
// 512-byte blocks, giving 1536. The entry with multiplier 0 ends the table.
constexpr ap_suffix_mult k_size_suffixes[] = {{"c", 1}, {"w", 2}, {"", 512}, {"b", 512}, {"k", 1024}, {"", 0}};

// Tests and actions.

// The last component; before trailing slashes when there are any.
bool act_name(const find_action *a, find_entry *e)
{
    const char *path = e->path;
    size_t n = strlen(path);
    // Stops at one character so that "/" keeps its slash. For "a/b//" n falls from 5 to 3, and the
    // name found below is "b".
    while (n > 1 && path[n - 1] == '/')
        n--;
    size_t start = n;
    while (start > 0 && path[start - 1] != '/')
        start--;
    if (start == n)  // only slashes
        return fnmatch(a->pattern, "/", a->fold ? FNM_CASEFOLD : 0) == 0;
    char buf[256];
    // Names of up to 255 bytes fit the stack buffer with their NUL; longer ones take a heap copy,
    // which is released after the match. The copy is needed because fnmatch wants a terminated
    // string and the path may go on with slashes.
    char *name = n - start < sizeof buf ? buf : static_cast<char *>(xmalloc(n - start + 1));
    memcpy(name, path + start, n - start);
    name[n - start] = '\0';
    bool match = fnmatch(a->pattern, name, a->fold ? FNM_CASEFOLD : 0) == 0;
    if (name != buf)
        ap_free(name);
    return match;
}

bool act_path(const find_action *a, find_entry *e)
{
    return fnmatch(a->pattern, e->path, a->fold ? FNM_CASEFOLD : 0) == 0;
}

bool act_regex(const find_action *a, find_entry *e)
{
    regmatch_t m;
    // The expression has to cover the whole path, not a part of it: for "dir/file", the expression
    // "file" matches at offset 4 and is turned down, while ".*file" passes.
    return regexec(a->re, e->path, 1, &m, 0) == 0 && m.rm_so == 0 && e->path[m.rm_eo] == '\0';
}

// The whole status of the entry, or none after the report.
const struct stat *status(find_entry *e)
{
    if (walk_stat(e->walk, e->st) == 0)
        return e->st;
    ap_simple_perror_msg(e->path);
    return nullptr;
}

// Compares the age in seconds with a window one unit wide. For "-mtime 2" lower is 172800 and
// upper 259200: a plain number accepts ages from 172800 to 259199, "-2" accepts those below
// 172800, and "+2" starts at 259200.
bool act_time(const find_action *a, find_entry *e)
{
    const struct stat *st = status(e);
    if (!st)
        return false;
    const struct timespec &t = a->time_kind == 'a' ? st->st_atim : a->time_kind == 'c' ? st->st_ctim : st->st_mtim;
    int64_t age = int64_t(F().now) - int64_t(t.tv_sec);
    uint64_t uage = uint64_t(age);
    uint64_t lower = a->number * a->unit, upper = (a->number + 1) * a->unit;
    if (a->cmp == '+')
        return uage >= upper;
    // The comparison is signed, so a time stamp in the future, with its negative age, counts as
    // younger than a positive limit.
    if (a->cmp == '-')
        return age < int64_t(lower);
    return uage < upper && age >= int64_t(lower);
}

bool act_newer(const find_action *a, find_entry *e)
{
    const struct stat *st = status(e);
    // Strictly newer: equal seconds are decided by the nanoseconds, and an identical time stamp
    // does not count.
    return st && (st->st_mtim.tv_sec > a->mtime.tv_sec ||
           (st->st_mtim.tv_sec == a->mtime.tv_sec && st->st_mtim.tv_nsec > a->mtime.tv_nsec));
}

bool act_samefile(const find_action *a, find_entry *e)
{
    const struct stat *st = status(e);
    // An inode number is unique only within its device, so both must agree.
    return st && uint64_t(st->st_ino) == a->ino && uint64_t(st->st_dev) == a->dev;
}

bool compare(char cmp, uint64_t value, uint64_t wanted)
{
    // Any cmp other than '+' or '-' asks for equality; for a plain number it is simply the first
    // digit.
    return cmp == '+' ? value > wanted : cmp == '-' ? value < wanted : value == wanted;
}

bool act_size(const find_action *a, find_entry *e)
{
    const struct stat *st = status(e);
    // Compares exact bytes without rounding to units: "+1k" means more than 1024 bytes, so 1025 is
    // enough.
    return st && compare(a->cmp, uint64_t(st->st_size), a->number);
}

bool act_links(const find_action *a, find_entry *e)
{
    const struct stat *st = status(e);
    return st && compare(a->cmp, uint64_t(st->st_nlink), a->number);
}

void print_name(const char *path)
{
    ap_puts(path);
    kxfile_putc('\n', kx_stdout);
}

bool act_print(const find_action *, find_entry *e)
{
    print_name(e->path);
    return true;
}

bool act_empty(const find_action *, find_entry *e)
{
    const char *path = e->path;
    // The type is already known here, so other kinds of file are turned away without fetching the
    // full status.
    if (S_ISREG(e->st->st_mode)) {
        const struct stat *st = status(e);
        return st && st->st_size == 0;
    }
    if (!S_ISDIR(e->st->st_mode))
        return false;
    dir_reader dir{opendir(path)};
    if (!dir.dir) {
        ap_simple_perror_msg(path);
        return false;
    }
    bool empty = true;
    while (struct dirent *d = readdir(dir.dir))
        if (strcmp(d->d_name, ".") != 0 && strcmp(d->d_name, "..") != 0) {
            empty = false;
            break;
        }
    return empty;
}

// Removes the name and counts as true even when that fails, so records after it in the group still
// run. A directory goes through rmdir and must be empty by then, which is why parse() switches to
// a depth-first walk for -delete.
bool act_delete(const find_action *, find_entry *e)
{
    const char *path = e->path;
    int rc = 0;
    if (S_ISDIR(e->st->st_mode)) {
        // The starting directory "." is left alone, without a message.
        if (strcmp(path, ".") != 0)
            rc = pl_rmdir(path);
    } else {
        rc = pl_unlink(path);
    }
    if (rc != 0)
        ap_simple_perror_msg(path);
    return true;
}

bool evaluate(find_expr expr, find_entry *e);

bool act_sub(const find_action *a, find_entry *e) { return evaluate(a->sub, e); }

// Runs the groups from left to right and stops at the first one that holds, so actions in later
// groups are not run for that name. Within a group the first failing record ends it, so in "-name
// x -delete" nothing is deleted unless the name matches.
bool evaluate(find_expr expr, find_entry *e)
{
    for (find_action ***group = expr; *group && **group; group++) {
        bool all = true;
        for (find_action **a = *group; *a; a++)
            if ((*a)->fn(*a, e) == (*a)->invert) {
                all = false;
                break;
            }
        if (all)
            return true;
    }
    // An expression without records accepts every name, which is how a bare find lists everything.
    // Otherwise no group held and the answer is false.
    return !expr[0] || !expr[0][0];
}

// Parsing.

// Arrays of pointers ended by none, grown one slot at a time.
template <class T>
T **push(T **vec, int *count, T *item)
{
    // Room for the new item and the closing none. The array may move, so callers must store the
    // returned pointer.
    vec = static_cast<T **>(xrealloc(vec, sizeof(T *) * size_t(*count + 2)));
    vec[(*count)++] = item;
    vec[*count] = nullptr;
    return vec;
}

void parse_number(find_action *a, const char *arg)
{
    // Taken before the sign is skipped; arg then points to the digits.
    a->cmp = arg[0];
    if (arg[0] == '+' || arg[0] == '-')
        arg++;
    a->number = xnum_uint(arg);
}

// Builds the groups for count words. The count sets the limit, not a closing none, because a
// nested call gets a slice of the same vector that ends before its ")".
find_expr parse(char **words, int count)
{
    int groups = 0, in_group = 0;
    // Starts with one empty group, so expr[groups - 1] is valid from the first record on.
    find_expr expr = push<find_action *>(nullptr, &groups, nullptr);
    bool invert = false;
    for (int i = 0; i < count; i++) {
        const char *w = words[i];
        int kind = str_array_index(k_words, w);
        const char *arg = nullptr;
        if (kind >= k_first_with_arg) {
            if (i + 1 >= count)
                ap_error_msg_and_die("%s requires an argument", w);
            arg = words[++i];
        }
        if (kind < 0 || is_refused(kind)) {
            ap_error_msg("unrecognized: %s", w);
            ap_show_usage();
        }
        find_action *a = nullptr;
        // Makes the record and uses up the pending "!". Words that only change settings do not
        // call this and leave a null, so nothing is added to the expression for them.
        auto action = [&](action_fn fn) {
            a = static_cast<find_action *>(xzalloc(sizeof(find_action)));
            a->fn = fn;
            a->invert = invert;
            invert = false;
        };
        switch (kind) {
        case W_FOLLOW:
            F().walk_flags |= WALK_FOLLOW | WALK_DANGLING;
            break;
        case W_DEPTH:
            F().walk_flags |= WALK_DEPTH_FIRST;
            break;
        case W_AND:
            break;
        case W_OR:
            // The new group is still none, so its count must restart at 0 together with it.
            in_group = 0;
            expr = push<find_action *>(expr, &groups, nullptr);
            break;
        case W_NOT:
            // Toggles, so "! !" cancels out.
            invert = !invert;
            break;
        case W_PRINT:
            F().print = 0;
            action(act_print);
            break;
        case W_DELETE:
            F().print = 0;
            F().walk_flags |= WALK_DEPTH_FIRST;
            action(act_delete);
            break;
        case W_EMPTY:
            action(act_empty);
            break;
        case W_OPEN: {
            // Finds the matching ")" by nesting depth: in "( -empty ( -name a ) )" the inner pair
            // takes depth to 2 and back to 1, and the last ")" brings it to 0.
            int depth = 1, end = i + 1;
            for (; end < count; end++) {
                if (strcmp(words[end], "(") == 0)
                    depth++;
                else if (strcmp(words[end], ")") == 0 && --depth == 0)
                    break;
            }
            if (end >= count)
                ap_error_msg_and_die("unpaired '('");
            // Made before the nested parse so that a "!" in front applies to the whole
            // parenthesised expression; the nested call begins with its own invert.
            action(act_sub);
            a->sub = parse(words + i + 1, end - i - 1);
            // Moves to the ")", which the loop's own step then passes.
            i = end;
            break;
        }
        case W_NAME:
        case W_INAME:
            action(act_name);
            a->pattern = arg;
            a->fold = kind == W_INAME;
            break;
        case W_PATH:
        case W_IPATH:
            action(act_path);
            a->pattern = arg;
            a->fold = kind == W_IPATH;
            break;
        case W_REGEX:
            action(act_regex);
            a->re = static_cast<regex_t *>(xzalloc(sizeof(regex_t)));
            xregcomp(a->re, arg, 0);
            // Recorded only after compilation succeeded, so the guard never frees an expression
            // that was not compiled.
            F().regexes = push(F().regexes, &F().regex_count, a->re);
            break;
        case W_MTIME:
        case W_ATIME:
        case W_CTIME:
        case W_MMIN:
        case W_AMIN:
        case W_CMIN:
            action(act_time);
            // The letter after the dash, so "-amin" gives 'a' and "-ctime" gives 'c'.
            a->time_kind = w[1];
            a->unit = kind >= W_MMIN ? 60 : 86400;
            parse_number(a, arg);
            break;
        case W_NEWER: {
            struct stat st;
            xstat(arg, &st);
            action(act_newer);
            a->mtime = st.st_mtim;
            break;
        }
        case W_SAMEFILE: {
            struct stat st;
            // Uses the flags as they stand at this word: -H and -L are already in, but a -follow
            // counts only when it comes earlier.
            bool follow = F().walk_flags & (WALK_FOLLOW | WALK_FOLLOW_TOP);
            if ((follow ? stat(arg, &st) : lstat(arg, &st)) != 0)
                ap_perror_msg_and_die("can't stat '%s'", arg);
            action(act_samefile);
            a->ino = uint64_t(st.st_ino);
            a->dev = uint64_t(st.st_dev);
            break;
        }
        case W_SIZE:
            action(act_size);
            a->cmp = arg[0];
            a->number = xnum_ullong_sfx(arg[0] == '+' || arg[0] == '-' ? arg + 1 : arg, k_size_suffixes);
            break;
        case W_LINKS:
            action(act_links);
            parse_number(a, arg);
            break;
        case W_MINDEPTH:
            F().min_depth = int32_t(xnum_int_positive(arg));
            break;
        case W_MAXDEPTH:
            F().max_depth = int32_t(xnum_int_positive(arg));
            break;
        }
        if (a)
            expr[groups - 1] = push(expr[groups - 1], &in_group, a);
    }
    return expr;
}

// The compiled expressions, freed on every way out of the run (a die while
// the expression is parsed included).
struct expr_guard {
    expr_guard() = default;
    expr_guard(const expr_guard &) = delete;
    expr_guard &operator=(const expr_guard &) = delete;
    ~expr_guard()
    {
        for (int i = 0; i < F().regex_count; i++)
            regfree(F().regexes[i]);
    }
};

// Called for files and directories alike. With "-mindepth 1 -maxdepth 1" the starting path at
// depth 0 is passed over but entered, names at depth 1 are tested, and directories there are not
// entered.
int visit(walk_state *s, const char *path, struct stat *st)
{
    const find_state &f = F();
    if (s->depth < f.min_depth)
        return 1;
    // Still needed beside the skip below: in a depth-first walk the content of a directory comes
    // before the directory itself, too late for its result to keep the walk out.
    if (s->depth > f.max_depth)
        return WALK_SKIP;
    find_entry e{s, path, st};
    if (evaluate(f.expr, &e) && f.print)
        print_name(path);
    return S_ISDIR(st->st_mode) && s->depth == f.max_depth ? WALK_SKIP : 1;
}

bool is_hlp_option(const char *w)
{
    // Accepts clusters such as "-LH" made up of these letters alone; "-links" fails here and so
    // begins the expression.
    return w[0] == '-' && w[1] && strspn(w + 1, "HLP") == strlen(w + 1);
}

}  // namespace

int find_main(int, char **argv)
{
    applet_work_area_clear();
    find_state &f = F();
    f.max_depth = 2147483647;
    f.print = 1;
    f.walk_flags = WALK_RECURSE | WALK_TYPE_ONLY;
    f.now = time(nullptr);
    // Must come after the work area is cleared, since its destructor reads the regex list there,
    // and before parse() so that a die while parsing still frees the list.
    expr_guard guard;

    int i = 1;
    // Leading options get a vector of their own, so applet_getopt does not see expression words
    // such as "-name".
    char *opts[8] = {argv[0]};
    int n_opts = 1;
    for (; argv[i] && argv[i][0] == '-' && argv[i][1]; i++) {
        if (strcmp(argv[i], "--") == 0) {
            i++;
            break;
        }
        if (!is_hlp_option(argv[i]))
            break;
        // Keeps the last slot free for the closing null.
        if (n_opts < int(sizeof opts / sizeof *opts) - 1)
            opts[n_opts++] = argv[i];
    }
    opts[n_opts] = nullptr;
    uint32_t o = applet_getopt(opts, "+HLP");
    if (o & 0x1)
        f.walk_flags |= WALK_FOLLOW_TOP | WALK_DANGLING;
    if (o & 0x2)
        f.walk_flags |= WALK_FOLLOW | WALK_DANGLING;

    char **paths = argv + i;
    int n_paths = 0;
    // Paths run up to the first word that can begin an expression: one starting with a dash, "!"
    // or "(".
    while (paths[n_paths] && paths[n_paths][0] != '-' && strcmp(paths[n_paths], "!") != 0 &&
           strcmp(paths[n_paths], "(") != 0)
        n_paths++;
    char **words = paths + n_paths;
    f.expr = parse(words, str_array_count(words));

    static char dot[] = ".";
    char *only[] = {dot, nullptr};
    if (n_paths == 0) {
        paths = only;
        n_paths = 1;
    }
    for (int p = 0; p < n_paths; p++)
        if (!applet_walk_tree(paths[p], f.walk_flags, visit, visit, nullptr))
            f.status = 1;
    return f.status;
}
