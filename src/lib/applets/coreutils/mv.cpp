// mv: renames, and moves across file systems by copying, then removing the
// source once the copy is complete.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "applets/coreutils/coreutils.h"
#include "applets/coreutils/path_probe.h"
#include "applets/libap/applet_copy.h"
#include "applets/libap/applet_getopt.h"
#include "applets/libap/applet_guard.h"
#include "applets/libap/applet_lines.h"
#include "applets/libap/applet_msg.h"
#include "applets/libap/applet_path.h"
#include "applets/libap/applet_strs.h"
#include "applets/libap/applet_remove.h"
#include "applets/libap/applet_run.h"
#include "applets/libap/applet_usage.h"
#include "applets/libap/applet_xfuncs.h"
#include "libpal/os/os_file3.h"
#include "libpal/vfile/kxopen.h"

namespace {

// Bits follow the letter order of "finTt:v" in mv_main.
constexpr uint32_t MV_F = 0x1, MV_I = 0x2, MV_N = 0x4, MV_T_NO_DIR = 0x8, MV_T_DIR = 0x10, MV_V = 0x20;

constexpr char k_longopts[] =
    "interactive\0\0i"
    "force\0\0f"
    "no-clobber\0\0n"
    "no-target-directory\0\0T"
    "target-directory\0\1t"
    "verbose\0\0v";

// Across file systems: the source copied whole onto target (whose probe
// result is target_kind), then removed. 0, or 1 when the source failed.
int move_by_copy(const char *src, const char *target, int target_kind)
{
    struct stat ss;
    // lstat makes a symbolic link count as itself, so it is moved as a link. The probe is silent
    // about a missing source, so the report comes from here.
    if (path_probe_with(src, &ss, lstat) <= 0) {
        ap_perror_msg("can't rename '%s'", src);
        return 1;
    }
    if (target_kind > 0) {
        // target_kind is 3 for a directory and 1 for anything else, so bit 2 answers the question
        // without another status call.
        bool s_dir = S_ISDIR(ss.st_mode), t_dir = target_kind & 2;
        if (t_dir != s_dir) {
            ap_error_msg("can't overwrite %sdirectory with %sdirectory", t_dir ? "" : "non-", t_dir ? "non-" : "");
            return 1;
        }
        if (pl_unlink(target) != 0) {
            ap_perror_msg("can't remove '%s'", target);
            return 1;
        }
    }
    if (applet_copy_path(src, target, COPY_PRESERVE | COPY_RECURSE) < 0)
        return 1;
    // Reached only after the copy succeeded, so a failed copy leaves the source in place.
    return applet_remove_path(src, REMOVE_RECURSE | REMOVE_FORCE) < 0 ? 1 : 0;
}

// One source onto target: 0 moved or skipped, 1 failed.
int move_one(const char *src, const char *target, int target_kind, uint32_t opt)
{
    if (target_kind > 0) {
        // Skipping because of -n counts as success and comes before the question.
        if (opt & MV_N)
            return 0;
        // -f suppresses the question. Otherwise it is asked for -i, or when the target is not
        // writable and standard input is a terminal that can answer. A refusal leaves both files
        // alone and returns 0.
        if (!(opt & MV_F) && ((opt & MV_I) || (access(target, W_OK) != 0 && isatty(0)))) {
            if (kxfile_printf(kx_stderr, "%s: overwrite '%s'? ", cur_applet_name, target) < 0)
                return 1;
            if (!ask_yes())
                return 0;
        }
    }
    if (pl_rename(src, target) == 0)
        return 0;
    // Only a move between file systems is worth a copy; other rename errors are final. errno must
    // be tested before another call can change it.
    if (errno == EXDEV)
        return move_by_copy(src, target, target_kind);
    ap_perror_msg("can't rename '%s'", src);
    return 1;
}

}  // namespace

int mv_main(int, char **argv)
{
    inode_table_scope inodes;
    const char *target_dir = nullptr;
    uint32_t opt = applet_getopt_long(argv, "^finTt:v\0-1:f-in:i-fn:n-fi:t--T:T--t", k_longopts, &target_dir);
    argv += optind;
    int count = str_array_count(argv);
    const char *dest = target_dir;
    // With -t every operand is a source. Otherwise the last one is the destination, so at least
    // two are needed, and exactly two with -T.
    if (!(opt & MV_T_DIR)) {
        if (count < 2 || (count > 2 && (opt & MV_T_NO_DIR)))
            ap_show_usage();
        dest = argv[count - 1];
    }
    struct stat st;
    int dest_kind = -1;  // not probed yet
    if (count == 2 && !(opt & MV_T_DIR)) {
        dest_kind = path_probe(dest, &st);
        if (dest_kind < 0)
            return 1;
        // -T keeps the directory itself as the target, which makes sense only for a source that is
        // a directory too. The source is followed with stat here.
        if ((dest_kind & 2) && (opt & MV_T_NO_DIR)) {
            struct stat ss;
            if (stat(argv[0], &ss) == 0 && !S_ISDIR(ss.st_mode))
                ap_error_msg_and_die("'%s' is a directory", dest);
        } else if (dest_kind & 2) {
            dest_kind = -1;  // a directory to move into
        }
    }
    int status = 0;
    // This compares pointers, not text: the loop stops at the destination operand itself, and "mv
    // a a" still handles the first a. With -t dest is not an element of argv, so the loop runs to
    // the null at the end.
    for (; *argv && *argv != dest; argv++) {
        const char *src = *argv;
        pool_text joined{nullptr};
        const char *target = dest;
        int kind = dest_kind;
        if (kind < 0) {
            // Stripping works on a copy, so src keeps its spelling: "a/b/" moved into "d" gives
            // the target "d/b".
            pool_text last{xstrdup(src)};
            joined.text = path_join(dest, path_last_part_strip(last.text));
            target = joined.text;
            // If dest is a plain file, probing a name below it fails with ENOTDIR. That is
            // reported as an error, not taken as missing, and the source is left alone.
            kind = path_probe(target, &st);
        }
        if (kind < 0 || move_one(src, target, kind, opt) != 0)
            status = 1;
        if (opt & MV_V)
            kxfile_printf(kx_stdout, "'%s' -> '%s'\n", src, target);
    }
    return status;
}
