// ln and link: hard and symbolic links, with backups of the names they
// replace.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "applets/coreutils/coreutils.h"
#include "applets/libap/applet_getopt.h"
#include "applets/libap/applet_guard.h"
#include "applets/libap/applet_msg.h"
#include "applets/libap/applet_path.h"
#include "applets/libap/applet_strs.h"
#include "applets/libap/applet_xfuncs.h"
#include "libpal/os/os_file3.h"
#include "libpal/vfile/kxopen.h"

namespace {

// Bits follow the letter order of "sfnbS:vT" in ln_main. 0x10 belongs to -S, which has no constant
// because its argument goes straight into suffix.
constexpr uint32_t LN_S = 0x1, LN_F = 0x2, LN_N = 0x4, LN_B = 0x8, LN_V = 0x20, LN_T = 0x40;

bool same_object(const struct stat &a, const struct stat &b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Whether replacing link_path would remove the very file the new link is
// to reach: link_path is target itself, or (for a symbolic link) what
// target names as seen from link_path's directory.
bool replaces_target(const char *target, const char *link_path, bool symbolic)
{
    struct stat at_link;
    if (lstat(link_path, &at_link) != 0)
        return false;
    pool_text seen{nullptr};
    // A relative symbolic target is resolved from the directory of the link, not from the working
    // directory. For link_path "d/l" and target "../x" the path checked is "d/../x"; a link_path
    // without a slash gives an empty prefix.
    if (symbolic && target[0] != '/') {
        const char *base = path_base_name(link_path);
        seen.text = xasprintf("%.*s%s", int(base - link_path), link_path, target);
        target = seen.text;
    }
    struct stat st;
    // Both views of the target count: lstat catches link_path itself under another spelling, and
    // stat catches a target that is a link leading to link_path.
    return (lstat(target, &st) == 0 && same_object(st, at_link)) ||
           (stat(target, &st) == 0 && same_object(st, at_link));
}

// The last component of a copy of path, trailing slashes removed.
char *last_part_copy(const char *path) { return path_last_part_strip(xstrdup(path)); }

}  // namespace

int ln_main(int, char **argv)
{
    const char *suffix = "~";
    uint32_t opt = applet_getopt(argv, "^sfnbS:vT\0-1", &suffix);
    argv += optind;
    int count = str_array_count(argv);
    if ((opt & LN_T) && count > 2)
        ap_error_msg_and_die("-T accepts 2 args max");
    char *link_name = argv[count - 1];
    // With one operand the link goes into the working directory under the target's last component,
    // so "ln -s /a/b" makes "b". The array repeats the operand so that count - 1 is 1 and the loop
    // runs once.
    char *single[] = {argv[0], argv[0], nullptr};
    if (count == 1) {
        argv = single;
        count = 2;
        link_name = last_part_copy(argv[0]);
    }
    auto make = opt & LN_S ? pl_symlink : pl_link;
    int status = 0;
    for (int i = 0; i < count - 1; i++) {
        const char *target = argv[i];
        pool_text joined{nullptr};
        const char *link_path = link_name;
        // Checked anew for each target. With -n or -T the second argument is false, so that a link
        // to a directory can be treated as the name to replace instead of a directory to enter.
        if (path_is_dir(link_name, !(opt & (LN_N | LN_T)))) {
            if (opt & LN_T)
                ap_error_msg_and_die("'%s' is a directory", link_name);
            joined.text = path_join(link_name, last_part_copy(target));
            link_path = joined.text;
        }
        struct stat st;
        // A hard link needs an existing source, but a dangling symbolic link passes through the
        // lstat test. With -s the target may be missing, so nothing is checked.
        if (!(opt & LN_S) && stat(target, &st) != 0 && !(lstat(target, &st) == 0 && S_ISLNK(st.st_mode))) {
            ap_simple_perror_msg(target);
            status = 1;
            continue;
        }
        // -b takes precedence over -f. ENOENT just means there is no old name to keep; any other
        // rename failure skips this target, so the old name is not lost.
        if (opt & LN_B) {
            pool_text backup{xasprintf("%s%s", link_path, suffix)};
            if (pl_rename(link_path, backup.text) != 0 && errno != ENOENT) {
                ap_simple_perror_msg(link_path);
                status = 1;
                continue;
            }
            // rename does nothing, yet reports success, when both names are already hard links to
            // one file. link_path would then still exist and block the new link.
            pl_unlink(link_path);
        } else if (opt & LN_F) {
            if (replaces_target(target, link_path, opt & LN_S)) {
                ap_error_msg("'%s' and '%s' are the same file", target, link_path);
                status = 1;
                continue;
            }
            pl_unlink(link_path);
        }
        if (opt & LN_V)
            kxfile_printf(kx_stdout, "'%s' -> '%s'\n", link_path, target);
        // Without -f or -b an existing link_path makes this call fail; the failure is reported and
        // the remaining targets are still handled.
        if (make(target, link_path) != 0) {
            ap_simple_perror_msg(link_path);
            status = 1;
        }
    }
    return status;
}

int link_main(int, char **argv)
{
    // "=2" demands exactly two operands, which is why argv[0] and argv[1] are used below without a
    // check.
    applet_getopt(argv, "^\0=2");
    argv += optind;
    if (pl_link(argv[0], argv[1]) != 0)
        ap_perror_msg_and_die("can't create %slink '%s' to '%s'", "hard", argv[1], argv[0]);
    return 0;
}
