// ls: lists files and directory contents, in columns or one entry per line,
// optionally with link counts, owners, dates, inode numbers and allocated
// sizes, coloured and recursive.
//
// Entry records come from the applet pool and go back after each group; the
// run state lives in the applet work area.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <ctime>

#include "applets/coreutils/coreutils.h"
#include "applets/libap/applet_getopt.h"
#include "applets/libap/applet_msg.h"
#include "applets/libap/applet_names.h"
#include "applets/libap/applet_num.h"
#include "applets/libap/applet_path.h"
#include "applets/libap/applet_run.h"
#include "applets/libap/applet_strs.h"
#include "applets/libap/applet_term.h"
#include "applets/libap/applet_text.h"
#include "applets/libap/applet_utf8.h"
#include "applets/libap/applet_xfuncs.h"
#include "applets/libap/applet_xsys.h"
#include "libpal/os/os_dir3.h"
#include "libpal/vfile/kxopen.h"

namespace {

// Option bits, in the order of the option letters, then the long-only ones.
enum : uint32_t {
    // Each bit is the position of its letter in k_optstr, so the two must change together. Bits 11
    // and 26 are left out here: they belong to -k and -T, which the code does not test.
    OPT_C = 1u << 0,
    OPT_a = 1u << 1,
    OPT_d = 1u << 2,
    OPT_i = 1u << 3,
    OPT_1 = 1u << 4,
    OPT_l = 1u << 5,
    OPT_g = 1u << 6,
    OPT_n = 1u << 7,
    OPT_s = 1u << 8,
    OPT_x = 1u << 9,
    OPT_A = 1u << 10,
    OPT_F = 1u << 12,
    OPT_p = 1u << 13,
    OPT_R = 1u << 14,
    OPT_Q = 1u << 15,
    OPT_c = 1u << 16,
    OPT_t = 1u << 17,
    OPT_u = 1u << 18,
    OPT_S = 1u << 19,
    OPT_X = 1u << 20,
    OPT_r = 1u << 21,
    OPT_v = 1u << 22,
    OPT_L = 1u << 23,
    OPT_H = 1u << 24,
    OPT_h = 1u << 25,
    OPT_w = 1u << 27,
    OPT_FULL_TIME = 1u << 28,
    OPT_GROUP_DIRS = 1u << 29,
    OPT_COLOR = 1u << 30,
};

// The second piece makes -n, -g and --full-time switch on -l, as put_entry looks at them only
// under OPT_l. The third lets a later letter cancel an earlier rival, such as -t against -S, and
// reads the argument of -w as a number.
constexpr char k_optstr[] =
    "^Cadi1lgnsxAkFpRQctuSXrvLHhT:w:\0"
    "nl:gl:\xff"
    "l:t-S:S-t:H-L:L-H:C-xl:x-Cl:l-xC:C-1:1-C:x-1:1-x:c-u:u-c:w+";
// The order gives these options the bits after -w: 28, 29 and 30. The byte after each name tells
// whether it takes an argument: 0 for none, 2 for an optional one.
constexpr char k_longopts[] =
    "full-time\0\0\xff"
    "group-directories-first\0\0\xfe"
    "color\0\2\xfd";
// The order matters to ls_main: indexes 0 to 2 force colour, and 3 to 5 ask for it only on a
// terminal.
constexpr char k_color_words[] = "always\0yes\0force\0auto\0tty\0if-tty\0";

// One listed name with the status fields that sorting and printing need. name is borrowed: it
// points into path or at an operand, so it must not be used after path is freed.
struct ls_entry {
    const char *name;  // as shown
    char *path;        // for status calls
    // Set for directory members, whose path comes from path_join. Operand paths are argv strings
    // and must not go to ap_free.
    bool owns_path;
    // take_status fills either lmode or smode, depending on the call it used. Zero in the other
    // tells put_entry that it has to ask the system if it needs that view.
    mode_t lmode;      // mode by lstat, else 0
    mode_t smode;      // mode by stat, else 0
    mode_t mode;
    uint64_t size;
    time_t time;
    uint64_t ino;
    uint64_t blocks;   // of 512 bytes
    uint32_t nlink;
    uid_t uid;
    gid_t gid;
};

struct ls_state {
    uint32_t opt;
    uint8_t color;
    uint8_t exit_code;
    // Set when there is more than one operand, so that each directory listing is preceded by its
    // path.
    uint8_t headers;
    unsigned width;
    time_t now;
};

// The state shares the applet work area, which ls_main must clear before the first use.
ls_state &S() { return *applet_work_state<ls_state>(); }

bool has(uint32_t bits) { return S().opt & bits; }

// A growing vector of entries.
struct entry_list {
    ls_entry **items = nullptr;
    size_t count = 0, room = 0;

    void add(ls_entry *e)
    {
        if (count == room) {
            // Capacity goes 16, 32, 64 and so on, so adding stays cheap for large directories.
            room = room ? room * 2 : 16;
            items = static_cast<ls_entry **>(xrealloc(items, sizeof(ls_entry *) * room));
        }
        items[count++] = e;
    }
    // For a list that owns its entries. A list that merely borrows them, such as subdirs in
    // list_dirs, must free its items array alone.
    void free_all()
    {
        for (size_t i = 0; i < count; i++) {
            if (items[i]->owns_path)
                ap_free(items[i]->path);
            ap_free(items[i]);
        }
        ap_free(items);
        items = nullptr;
        count = room = 0;
    }
};

time_t entry_time(const struct stat &st)
{
    // -u wins over -c. The chosen time serves both the -t sort and the date column.
    return has(OPT_u) ? st.st_atim.tv_sec : has(OPT_c) ? st.st_ctim.tv_sec : st.st_mtim.tv_sec;
}

// The record of a name, or none after the report.
ls_entry *take_status(char *path, const char *name, bool follow)
{
    struct stat st;
    bool by_stat = has(OPT_L) || follow;
    // On failure path stays with the caller, which frees it if it was allocated. On success the
    // record keeps the pointer without copying it.
    if ((by_stat ? stat(path, &st) : lstat(path, &st)) != 0) {
        ap_simple_perror_msg(path);
        S().exit_code = 1;
        return nullptr;
    }
    auto *e = static_cast<ls_entry *>(xzalloc(sizeof(ls_entry)));
    e->name = name;
    e->path = path;
    (by_stat ? e->smode : e->lmode) = st.st_mode;
    e->mode = st.st_mode;
    e->size = uint64_t(st.st_size);
    e->time = entry_time(st);
    e->ino = uint64_t(st.st_ino);
    e->blocks = uint64_t(st.st_blocks);
    e->nlink = uint32_t(st.st_nlink);
    e->uid = st.st_uid;
    e->gid = st.st_gid;
    return e;
}

// Reduces a difference to -1, 0 or 1. Storing a 64-bit time difference in an int could drop its
// high bits, and compare negates the result, which must not overflow.
int sign(long long d) { return d > 0 ? 1 : d < 0 ? -1 : 0; }

// Counts from the first dot, so "a.tar.gz" gives ".tar.gz" and ".profile" gives the whole name.
// Names without a dot give "" and sort ahead of the others under -X.
const char *extension(const char *name)
{
    const char *dot = strchr(name, '.');
    return dot ? dot : "";
}

int compare(const void *pa, const void *pb)
{
    // qsort hands over pointers to array slots, and the slots themselves hold pointers, hence the
    // double step.
    const ls_entry *a = *static_cast<ls_entry *const *>(pa), *b = *static_cast<ls_entry *const *>(pb);
    int d = 0;
    // The result is 1 when only b is a directory, which places a after it. Zero means both are of
    // the same sort, and the chosen key decides.
    if (has(OPT_GROUP_DIRS))
        d = int(S_ISDIR(b->mode)) - int(S_ISDIR(a->mode));
    if (d == 0) {
        // Largest first. The sizes are unsigned 64-bit values, so they are compared rather than
        // subtracted.
        if (has(OPT_S))
            d = b->size > a->size ? 1 : b->size < a->size ? -1 : 0;
        else if (has(OPT_t))
            d = sign((long long)b->time - (long long)a->time);
        else if (has(OPT_v))
            d = sign(strverscmp(a->name, b->name));
        else if (has(OPT_X))
            d = sign(strcmp(extension(a->name), extension(b->name)));
        else
            d = strcoll(a->name, b->name);
    }
    // Equal keys fall back to the name, giving entries of the same size or time a settled order.
    if (d == 0)
        d = strcoll(a->name, b->name);
    return has(OPT_r) ? -d : d;
}

void sort_entries(entry_list &list)
{
    if (list.count > 1)
        qsort(list.items, list.count, sizeof(ls_entry *), compare);
}

// Printing.

struct color_row {
    uint8_t attr, color;
};

// By the file type code (mode >> 12).
constexpr color_row k_colors[16] = {
    {1, 31}, {0, 35}, {1, 35}, {7, 37}, {1, 34}, {7, 37}, {1, 35}, {7, 37},
    {0, 0},  {7, 37}, {1, 36}, {7, 37}, {1, 35}, {7, 37}, {7, 37}, {1, 32},
};

void put_color(mode_t mode)
{
    // The type sits in the top four mode bits: a directory, 0040000, gives row 4 and a symbolic
    // link, 0120000, gives row 10. A mode of 0, used when the status call failed, gives row 0.
    color_row c = k_colors[(mode >> 12) & 15];
    // A regular file with an execute bit for anyone leaves its plain row 8 and takes the colour of
    // row 15.
    if (S_ISREG(mode) && (mode & (S_IXUSR | S_IXGRP | S_IXOTH)))
        c = {1, 32};
    kxfile_printf(kx_stdout, "\033[%u;%um", unsigned(c.attr), unsigned(c.color));
}

void put_reset(void) { kxfile_write("\033[m", 1, 3, kx_stdout); }

// The printed width.
unsigned put_name(const char *name)
{
    printable_counts counts{};
    const char *text = printable_text2(&counts, name);
    // Without -Q the column count from printable_text2 is the width; it may differ from the byte
    // count for multibyte text.
    if (!has(OPT_Q)) {
        ap_puts(text);
        return counts.columns;
    }
    unsigned escapes = 0;
    kxfile_putc('"', kx_stdout);
    for (const char *p = text; *p; p++) {
        if (*p == '"' || *p == '\\') {
            kxfile_putc('\\', kx_stdout);
            escapes++;
        }
        kxfile_putc(*p, kx_stdout);
    }
    kxfile_putc('"', kx_stdout);
    // The two quotes and each backslash take one column. For a"b that is 3 + 2 + 1 = 6.
    return counts.columns + 2 + escapes;
}

// Has to agree with put_name, because show_group sizes the columns from this before anything is
// printed.
unsigned name_width(const char *name)
{
    printable_counts counts{};
    const char *text = printable_text2(&counts, name);
    unsigned w = counts.columns;
    if (has(OPT_Q)) {
        w += 2;
        for (const char *p = text; *p; p++)
            w += *p == '"' || *p == '\\';
    }
    return w;
}

char indicator(mode_t mode)
{
    if (S_ISDIR(mode))
        return '/';
    // Directories are marked for -p as well as -F; the marks below are for -F alone.
    if (!has(OPT_F))
        return 0;
    if (S_ISREG(mode) && (mode & (S_IXUSR | S_IXGRP | S_IXOTH)))
        return '*';
    if (S_ISFIFO(mode))
        return '|';
    if (S_ISLNK(mode))
        return '@';
    if (S_ISSOCK(mode))
        return '=';
    return 0;
}

unsigned put_date(time_t t)
{
    if (has(OPT_FULL_TIME)) {
        char buf[30];
        struct tm tm;
        // Start with an empty text so that a time localtime_r cannot convert prints as blank.
        buf[0] = '\0';
        if (localtime_r(&t, &tm))
            strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S %z", &tm);
        return unsigned(kxfile_printf(kx_stdout, "%s ", buf));
    }
    char text[32];
    // The substitute keeps the ctime layout, month at offset 4 and year at offset 20, because the
    // code below cuts the text at those offsets.
    if (!ctime_r(&t, text))
        strcpy(text, "??? ??? ?? ??:??:?? ????\n");
    const char *month_on = text + 4;
    // The sum is taken as unsigned, so one test checks both ends. Times up to 899 seconds ahead or
    // less than 15768000 seconds (182.5 days) old show the clock time; a time 900 seconds ahead
    // gives -1, which wraps to a huge number and shows the year.
    if (uint64_t(S().now - t + 899) < 15768899)
        kxfile_printf(kx_stdout, "%.12s ", month_on);
    else {
        // The newline after the year becomes a blank, so "2021 " is padded to 6 columns. With the
        // 7 of the month and day that makes 13, the same as "Nov  4 10:20 " in the other branch.
        char *nl = strchr(text, '\n');
        if (nl)
            *nl = ' ';
        kxfile_printf(kx_stdout, "%.7s%6s", month_on, text + 20);
    }
    return 13;
}

// Prints one entry without a newline and returns the columns used. Colour sequences are left out
// of the sum because they take no room on the screen, and show_group pads by this result.
unsigned put_entry(ls_entry *e)
{
    unsigned width = 0;
    if (has(OPT_i))
        width += unsigned(kxfile_printf(kx_stdout, "%7llu ", (unsigned long long)e->ino));
    // st_blocks counts 512-byte units: multiplied by 512 it gives bytes for -h, halved it gives
    // kilobytes, so 8 blocks print as 4.
    if (has(OPT_s)) {
        if (has(OPT_h))
            width += unsigned(kxfile_printf(kx_stdout, "%7s ", size_to_human(e->blocks * 512, 1, 0)));
        else
            width += unsigned(kxfile_printf(kx_stdout, "%6llu ", (unsigned long long)(e->blocks / 2)));
    }
    if (has(OPT_l)) {
        width += unsigned(kxfile_printf(kx_stdout, "%4lu ", (unsigned long)e->nlink));
        if (has(OPT_n)) {
            if (has(OPT_g))
                width += unsigned(kxfile_printf(kx_stdout, "%-8u ", unsigned(e->gid)));
            else
                width += unsigned(kxfile_printf(kx_stdout, "%-8u %-8u ", unsigned(e->uid), unsigned(e->gid)));
        } else if (has(OPT_g)) {
            width += unsigned(kxfile_printf(kx_stdout, "%-8s ", group_name_cached(e->gid)));
        } else {
            width += unsigned(kxfile_printf(kx_stdout, "%-8s ", user_name_cached(e->uid)));
            width += unsigned(kxfile_printf(kx_stdout, "%-8s ", group_name_cached(e->gid)));
        }
        width += put_date(e->time);
    }
    mode_t lmode = e->lmode;
    if (S().color) {
        struct stat st;
        // The record came from stat, so lstat is asked now; a followed link is thus still coloured
        // as a link.
        if (!lmode)
            lmode = lstat(e->path, &st) == 0 ? st.st_mode : 0;
        put_color(lmode);
    }
    width += put_name(e->name);
    if (S().color)
        put_reset();
    mode_t shown = e->mode;
    if (has(OPT_l) && S_ISLNK(e->mode)) {
        if (char *target = link_read_alloc_warn(e->path)) {
            kxfile_write(" -> ", 1, 4, kx_stdout);
            mode_t tmode = 0;
            if (has(OPT_F | OPT_p) || S().color) {
                struct stat st;
                // The target's mode is looked up only if a mark or a colour will use it. For a
                // dangling link it stays 0, which selects colour row 0 and gives no mark.
                tmode = e->smode ? e->smode : stat(e->path, &st) == 0 ? st.st_mode : 0;
            }
            if (S().color)
                put_color(tmode);
            width += put_name(target) + 4;
            if (S().color)
                put_reset();
            ap_free(target);
            // The mark at the end of the line then describes the target, the last name printed,
            // and not the link.
            shown = tmode;
        }
    }
    if (has(OPT_F | OPT_p))
        if (char c = indicator(shown)) {
            kxfile_putc(c, kx_stdout);
            width++;
        }
    return width;
}

void show_group(entry_list &list)
{
    if (list.count == 0)
        return;
    sort_entries(list);
    size_t cols = 1, rows = list.count;
    unsigned col_width = 0;
    if (!has(OPT_l | OPT_1)) {
        for (size_t i = 0; i < list.count; i++) {
            unsigned w = name_width(list.items[i]->name);
            if (w > col_width)
                col_width = w;
        }
        // The inode field "%7llu " takes 8 columns, and the last 2 are the gap between columns.
        // They also keep the divisor below from being zero.
        col_width += (has(OPT_i) ? 8 : 0) + (has(OPT_s) ? 5 : 0) + 2;
        // With width 79 and col_width 20 there are 3 columns, and 10 entries need (10 + 2) / 3 = 4
        // rows. Fewer than two columns falls back to one entry per row.
        cols = S().width / col_width;
        if (cols < 2)
            cols = 1;
        else
            rows = (list.count + cols - 1) / cols;
    }
    for (size_t row = 0; row < rows; row++) {
        unsigned pos = 0, stop = 0;
        for (size_t col = 0; col < cols; col++) {
            // -x fills along the rows, otherwise down the columns. With 10 entries in 3 columns
            // and 4 rows, row 1 shows entries 1, 5 and 9, while row 2 shows 2 and 6 and skips the
            // absent 10.
            size_t index = has(OPT_x) ? row * cols + col : col * rows + row;
            if (index >= list.count)
                continue;
            // Padding is written just before the next entry, not after the current one, so rows
            // carry no trailing fill.
            if (col > 0 && pos < stop) {
                kxfile_printf(kx_stdout, "%*s", int(stop - pos), "");
                pos = stop;
            }
            unsigned start = pos;
            pos += put_entry(list.items[index]);
            stop = start + col_width;
        }
        kxfile_putc('\n', kx_stdout);
    }
}

bool is_dot_or_dotdot(const char *name) { return name[0] == '.' && (!name[1] || (name[1] == '.' && !name[2])); }

// Lists each directory in turn and calls itself for -R. first says that nothing has been printed
// yet, which suppresses the blank line before the first heading; nested calls pass false.
void list_dirs(entry_list &dirs, bool first)
{
    for (size_t d = 0; d < dirs.count; d++) {
        ls_entry *dir = dirs.items[d];
        if (S().headers || has(OPT_R)) {
            if (!(d == 0 && first))
                kxfile_putc('\n', kx_stdout);
            kxfile_printf(kx_stdout, "%s:\n", dir->path);
        }
        os_dir *reader = dir_open_warn(dir->path);
        if (!reader) {
            S().exit_code = 1;
            continue;
        }
        entry_list members;
        while (os_dirent *de = os_readdir(reader)) {
            const char *name = de->name;
            // Dot names need -a or -A. The test after it drops "." and ".." unless -a is given,
            // which is the difference between the two options.
            if (name[0] == '.' && !has(OPT_a | OPT_A))
                continue;
            if (!has(OPT_a) && is_dot_or_dotdot(name))
                continue;
            char *path = path_join(dir->path, name);
            // The shown name points into path, so both live until free_all releases path. When no
            // record is made, path still belongs to this loop and is freed here.
            ls_entry *e = take_status(path, path_base_name(path), false);
            if (!e) {
                ap_free(path);
                continue;
            }
            e->owns_path = true;
            members.add(e);
        }
        // Closing before the descent keeps open directories from piling up with the depth of the
        // tree.
        os_closedir(reader);
        show_group(members);
        if (has(OPT_R)) {
            entry_list subdirs;
            // show_group has sorted members in place, so the descent follows the printed order.
            // Skipping "." and ".." keeps -a with -R from recursing forever, and links to
            // directories are not entered unless -L supplied the target's mode.
            for (size_t i = 0; i < members.count; i++)
                if (S_ISDIR(members.items[i]->mode) && !is_dot_or_dotdot(members.items[i]->name))
                    subdirs.add(members.items[i]);
            list_dirs(subdirs, false);
            // Only the array goes; the records belong to members, which frees them next.
            ap_free(subdirs.items);
        }
        members.free_all();
    }
}

// The entry lists of the operands, given back on every way out.
struct operand_lists {
    entry_list files, dirs;
    operand_lists() = default;
    // A copy would share the arrays and records, and both destructors would free them.
    operand_lists(const operand_lists &) = delete;
    operand_lists &operator=(const operand_lists &) = delete;
    ~operand_lists()
    {
        files.free_all();
        dirs.free_all();
    }
};

}  // namespace

int ls_main(int, char **argv)
{
    applet_work_area_clear();
    ls_state &s = S();
    s.width = 80;
    s.now = time(nullptr);
    // One column less than the terminal, so that a full row does not touch the last column and
    // wrap.
    s.width = term_width(0) - 1;

    char *t_arg = nullptr;
    // Used when --color is given without a word.
    const char *color_arg = "always";
    uint32_t width = 0;
    s.opt = applet_getopt_long(argv, k_optstr, k_longopts, &t_arg, &width, &color_arg);
    if (has(OPT_w))
        s.width = width;

    const bool tty_out = isatty(1);
    if (!term_is_dumb()) {
        const char *colors = getenv("LS_COLORS");
        // Default colour needs a terminal on standard output. An LS_COLORS that is empty or "none"
        // turns it off; an unset one does not.
        s.color = (!colors || (colors[0] && strcmp(colors, "none") != 0)) && tty_out;
    }
    if (has(OPT_COLOR)) {
        // Words beginning with n, such as "never" or "no", switch colour off. A word that matches
        // nothing in the table leaves the earlier choice standing.
        if (color_arg[0] == 'n') {
            s.color = 0;
        } else {
            int word = multistr_prefix_index(k_color_words, color_arg);
            if (word >= 0 && word < 3)
                s.color = 1;
            else if (word >= 3 && !term_is_dumb() && tty_out)
                s.color = 1;
        }
    }
    if (has(OPT_d))
        s.opt &= ~OPT_R;
    // Without -l the access or change time would not be visible, so asking for it means sorting by
    // it.
    if (!has(OPT_l) && has(OPT_c | OPT_u))
        s.opt |= OPT_t;
    if (!has(OPT_C | OPT_1 | OPT_l | OPT_x))
        s.opt |= tty_out ? OPT_C : OPT_1;

    argv += optind;
    static char dot[] = ".";
    char *only[] = {dot, nullptr};
    if (!*argv)
        argv = only;
    else if (argv[1])
        s.headers = 1;

    // Links given as operands are followed in a plain listing, so a link to a directory lists its
    // contents. The options that show details of the entry itself keep the link, unless -H asks to
    // follow.
    bool follow = !has(OPT_i | OPT_l | OPT_s | OPT_F) || has(OPT_H);
    operand_lists lists;
    for (; *argv; argv++) {
        // The operand serves as both path and shown name, and owns_path stays false. A failed
        // operand is reported and the rest go on.
        ls_entry *e = take_status(*argv, *argv, follow);
        if (!e)
            continue;
        (has(OPT_d) || !S_ISDIR(e->mode) ? lists.files : lists.dirs).add(e);
    }
    show_group(lists.files);
    if (lists.dirs.count) {
        sort_entries(lists.dirs);
        // When files were printed first, even the first directory gets its separating blank line.
        list_dirs(lists.dirs, lists.files.count == 0);
    }
    return s.exit_code;
}
