// rm and rmdir: removing files and trees, and empty directories with their
// empty parents.
#include <libgen.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "applets/coreutils/coreutils.h"
#include "applets/libap/applet_getopt.h"
#include "applets/libap/applet_msg.h"
#include "applets/libap/applet_path.h"
#include "applets/libap/applet_remove.h"
#include "applets/libap/applet_usage.h"
#include "libpal/os/os_file3.h"
#include "libpal/vfile/kxopen.h"

namespace {

// Bits follow the letter order of "fiRrv" in rm_main. -r and -R have separate bits that lead to
// the same flag.
constexpr uint32_t RM_F = 0x1, RM_I = 0x2, RM_R_UPPER = 0x4, RM_R = 0x8, RM_V = 0x10;
constexpr uint32_t RMDIR_PARENTS = 0x1, RMDIR_VERBOSE = 0x2, RMDIR_IGNORE_NON_EMPTY = 0x4;

// The root directory under any name ("/", "//", "/usr/.."); a link to it
// is only a link.
bool is_root(const char *path)
{
    struct stat st, root;
    return lstat(path, &st) == 0 && stat("/", &root) == 0 && st.st_dev == root.st_dev && st.st_ino == root.st_ino;
}

}  // namespace

int rm_main(int, char **argv)
{
    uint32_t opt = applet_getopt(argv, "^fiRrv\0f-i:i-f");
    argv += optind;
    // With -f an empty operand list is a success, which suits callers whose file list may turn out
    // empty.
    if (!*argv) {
        if (opt & RM_F)
            return 0;
        ap_show_usage();
    }
    uint32_t flags = 0;
    if (opt & RM_F)
        flags |= REMOVE_FORCE;
    if (opt & RM_I)
        flags |= REMOVE_INTERACTIVE;
    if (opt & (RM_R | RM_R_UPPER))
        flags |= REMOVE_RECURSE;
    if (opt & RM_V)
        flags |= REMOVE_VERBOSE;
    int status = 0;
    for (; *argv; argv++) {
        // Looking at the last component also refuses "dir/.." and "dir/./". A refused operand sets
        // the status, and the following ones are still processed.
        const char *last = path_last_part_strip(*argv);
        if (strcmp(last, ".") == 0 || strcmp(last, "..") == 0) {
            ap_error_msg("can't remove '.' or '..'");
            status = 1;
        } else if (is_root(*argv)) {
            ap_error_msg("can't remove '/'");
            status = 1;
        } else if (applet_remove_path(*argv, flags) < 0) {
            status = 1;
        }
    }
    return status;
}

int rmdir_main(int, char **argv)
{
    static const char longopts[] =
        "parents\0\0p"
        "ignore-fail-on-non-empty\0\0\xff"
        "verbose\0\0v";
    // "pv" gives the first two bits and the long-only option the third, matching the RMDIR_
    // constants.
    uint32_t opt = applet_getopt_long(argv, "pv", longopts);
    argv += optind;
    if (!*argv)
        ap_show_usage();
    int status = 0;
    for (; *argv; argv++) {
        char *path = *argv;
        for (;;) {
            if (opt & RMDIR_VERBOSE)
                kxfile_printf(kx_stdout, "rmdir: removing directory, '%s'\n", path);
            // Ends the climb for this operand: while a directory remains, its parent cannot be
            // empty. With the ignore option a non-empty directory is passed over silently and the
            // status stays unchanged.
            if (pl_rmdir(path) != 0) {
                if (!((opt & RMDIR_IGNORE_NON_EMPTY) && errno == ENOTEMPTY)) {
                    ap_perror_msg("'%s'", path);
                    status = 1;
                }
                break;
            }
            if (!(opt & RMDIR_PARENTS))
                break;
            // With -p "a/b/c" leads to "a/b", then "a", and stops when dirname gives ".". dirname
            // may cut the text in place, which the writable argv strings allow. An absolute path
            // climbs until rmdir fails, at "/" at the latest.
            path = dirname(path);
            if (strcmp(path, ".") == 0)
                break;
        }
    }
    return status;
}
