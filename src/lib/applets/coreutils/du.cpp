// du: the space used by files and directories, a directory printed after
// its contents.
//
// The walk goes down through directory descriptors: each entry is examined
// relative to its directory, and a directory is opened without following a
// link (unless the link is to be followed), so the path text is built only
// for printing and reports.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "applets/coreutils/coreutils.h"
#include "applets/libap/applet_copy.h"
#include "applets/libap/applet_getopt.h"
#include "applets/libap/applet_guard.h"
#include "applets/libap/applet_msg.h"
#include "applets/libap/applet_num.h"
#include "applets/libap/applet_run.h"
#include "applets/libap/applet_xfuncs.h"
#include "libpal/vfile/kxopen.h"

namespace {

enum : uint32_t {
    OPT_a = 1u << 0,
    OPT_H = 1u << 1,
    OPT_k = 1u << 2,
    OPT_L = 1u << 3,
    OPT_s = 1u << 4,
    OPT_x = 1u << 5,
    OPT_d = 1u << 6,
    OPT_l = 1u << 7,
    OPT_c = 1u << 8,
    OPT_b = 1u << 9,
    OPT_h = 1u << 10,
    OPT_m = 1u << 11,
};

constexpr int32_t k_no_limit = 2147483647;

struct du_state {
    uint32_t opt;
    uint32_t unit;  // bytes per printed unit; 0: human-readable
    int32_t max_print_depth;
    int32_t follow_depth;
    uint8_t status;
    int32_t depth;
    uint64_t dev;
    char *path;  // the name being walked, grown as needed
    size_t path_len, path_size;
};

du_state &D() { return *applet_work_state<du_state>(); }

void print_amount(uint64_t amount, const char *name)
{
    const du_state &d = D();
    kxfile_printf(kx_stdout, "%s\t%s\n", size_to_human(amount, (d.opt & OPT_b) ? 1 : 512, d.unit), name);
}

// Appends "/name" to the path; the old length.
size_t path_push(const char *name)
{
    du_state &d = D();
    size_t old = d.path_len, n = strlen(name);
    bool slash = old && d.path[old - 1] != '/';
    if (old + slash + n + 1 > d.path_size) {
        size_t size = d.path_size ? d.path_size : 256;
        while (size < old + slash + n + 1)
            size *= 2;
        d.path = static_cast<char *>(xrealloc(d.path, size));
        d.path_size = size;
    }
    if (slash)
        d.path[d.path_len++] = '/';
    memcpy(d.path + d.path_len, name, n + 1);
    d.path_len += n;
    return old;
}

void path_pop(size_t len)
{
    D().path_len = len;
    D().path[len] = '\0';
}

void failed(const char *fmt)
{
    ap_perror_msg(fmt, D().path);
    D().status = 1;
}

// The directories the walk is inside of, innermost first: a followed link
// or a bind mount that leads back into one of them is not entered again.
struct dir_chain {
    dev_t dev;
    ino_t ino;
    const dir_chain *up;
};

bool inside(const dir_chain *chain, const struct stat &st)
{
    for (; chain; chain = chain->up)
        if (chain->dev == st.st_dev && chain->ino == st.st_ino)
            return true;
    return false;
}

// The amount counted for name (relative to the directory at), which the
// path names in full; up: the directories above it.
uint64_t walk(int at, const char *name, const dir_chain *up)
{
    du_state &d = D();
    struct stat st;
    if (fstatat(at, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        failed("%s");
        return 0;
    }
    if (d.opt & OPT_x) {
        if (d.depth == 0)
            d.dev = uint64_t(st.st_dev);
        else if (uint64_t(st.st_dev) != d.dev)
            return 0;
    }
    bool followed = false;
    if (S_ISLNK(st.st_mode) && d.depth < d.follow_depth) {
        if (fstatat(at, name, &st, 0) != 0) {
            failed("%s");
            return 0;
        }
        followed = true;
        if (d.follow_depth == 1)
            d.follow_depth = k_no_limit;
    }
    uint64_t amount = (d.opt & OPT_b) ? uint64_t(st.st_size) : uint64_t(st.st_blocks);
    if (!(d.opt & OPT_l) && st.st_nlink > 1) {
        if (inode_table_find(&st))
            return 0;
        inode_table_add(&st, nullptr);
    }
    if (S_ISDIR(st.st_mode)) {
        if (inside(up, st)) {
            ap_error_msg("'%s': file system loop", d.path);
            d.status = 1;
            return 0;
        }
        const dir_chain here{st.st_dev, st.st_ino, up};
        int fd = openat(at, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC | (followed ? 0 : O_NOFOLLOW));
        dir_reader dir{fd >= 0 ? fdopendir(fd) : nullptr};
        if (!dir.dir) {
            if (fd >= 0)
                close(fd);
            failed("can't open '%s'");
            return amount;
        }
        while (struct dirent *e = readdir(dir.dir)) {
            const char *n = e->d_name;
            if (n[0] == '.' && (!n[1] || (n[1] == '.' && !n[2])))
                continue;
            size_t len = path_push(n);
            d.depth++;
            amount += walk(dirfd(dir.dir), n, &here);
            d.depth--;
            path_pop(len);
        }
    } else if (d.depth > 0 && !(d.opt & OPT_a)) {
        return amount;
    }
    if (d.depth <= d.max_print_depth)
        print_amount(amount, d.path);
    return amount;
}

}  // namespace

int du_main(int, char **argv)
{
    applet_work_area_clear();
    inode_table_scope inodes;
    du_state &d = D();
    d.unit = getenv("POSIXLY_CORRECT") ? 512 : 1024;
    d.max_print_depth = k_no_limit;
    uint32_t depth = 0;
    d.opt = applet_getopt(argv, "^aHkLsxd:+lcbhm\0h-km:k-hm:m-hk:H-L:L-H:s-d:d-s", &depth);
    if (d.opt & OPT_d)
        d.max_print_depth = int32_t(depth);
    if (d.opt & OPT_b)
        d.unit = 1;
    if (d.opt & OPT_h)
        d.unit = 0;
    if (d.opt & OPT_m)
        d.unit = 1048576;
    if (d.opt & OPT_k)
        d.unit = 1024;
    if (d.opt & OPT_H)
        d.follow_depth = 1;
    if (d.opt & OPT_L)
        d.follow_depth = k_no_limit;
    if (d.opt & OPT_s)
        d.max_print_depth = 0;
    argv += optind;
    static char dot[] = ".";
    char *only[] = {dot, nullptr};
    if (!*argv) {
        argv = only;
        if (d.follow_depth == 1)
            d.follow_depth = 0;
    }
    struct path_guard {
        ~path_guard() { ap_free(D().path); }
    } path;
    int32_t follow_depth = d.follow_depth;
    uint64_t total = 0;
    for (; *argv; argv++) {
        d.path_len = 0;
        path_push(*argv);
        total += walk(AT_FDCWD, *argv, nullptr);
        d.follow_depth = follow_depth;
    }
    if (d.opt & OPT_c)
        print_amount(total, "total");
    applet_flush_exit(d.status);
}
