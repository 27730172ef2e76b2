// cp: which target each source gets, and the copy engine's flags.
#include <libgen.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "applets/coreutils/coreutils.h"
#include "applets/coreutils/path_probe.h"
#include "applets/libap/applet_copy.h"
#include "applets/libap/applet_getopt.h"
#include "applets/libap/applet_guard.h"
#include "applets/libap/applet_msg.h"
#include "applets/libap/applet_path.h"
#include "applets/libap/applet_strs.h"
#include "applets/libap/applet_usage.h"
#include "applets/libap/applet_xfuncs.h"

namespace {

// Option bits; where the engine has the same bit, it is the engine's flag.
constexpr uint32_t CP_D = 0x2, CP_R = 0x4, CP_F = 0x8, CP_L_DEREF = 0x100, CP_T_NO_DIR = 0x8000,
                   CP_T_DIR = 0x10000, CP_REMOVE_DEST = 0x20000, CP_PARENTS = 0x40000;

// Each entry is a name, a NUL, a byte that is 1 where an argument follows, and the option's code.
// The last two have no short letter and take the bits after -t, 0x20000 and 0x40000, so their
// order must match CP_REMOVE_DEST and CP_PARENTS.
constexpr char k_longopts[] =
    "archive\0\0a"
    "force\0\0f"
    "interactive\0\0i"
    "no-clobber\0\0n"
    "link\0\0l"
    "dereference\0\0L"
    "no-dereference\0\0P"
    "recursive\0\0R"
    "symbolic-link\0\0s"
    "no-target-directory\0\0T"
    "target-directory\0\1t"
    "verbose\0\0v"
    "update\0\0u"
    "remove-destination\0\0\xfe"
    "parents\0\0\xff";

// The flags of the copy engine: --remove-destination asks it to remove an
// existing destination first; --parents is cp's own.
uint32_t engine_flags(uint32_t flags)
{
    // Both bits are cp's own numbering and must not reach the engine.
    uint32_t out = flags & ~(CP_REMOVE_DEST | CP_PARENTS);
    if (flags & CP_REMOVE_DEST)
        out |= COPY_REMOVE_FIRST;
    return out;
}

int copy_one(const char *src, const char *dst, uint32_t flags)
{
    return applet_copy_path(src, dst, engine_flags(flags)) < 0 ? 1 : 0;
}

// Each source into the directory dest; sources end at dest itself (or at
// the end of the vector).
int copy_into(char **sources, const char *dest, uint32_t flags)
{
    int status = 0;
    // The end test compares pointers, not texts, so a source spelled like dest is still copied.
    for (; *sources && *sources != dest; sources++) {
        pool_text target{nullptr};
        if (flags & CP_PARENTS) {
            // With --parents, a/b into d becomes d/a/b; otherwise it becomes d/b.
            target.text = path_join(dest, *sources);
            // dirname may modify its argument, so it gets a copy and target.text stays whole.
            pool_text parent{xstrdup(target.text)};
            if (applet_make_dir(dirname(parent.text), -1, MKDIR_PARENTS) != 0)
                return 1;
        } else {
            target.text = path_join(dest, path_last_part_strip(*sources));
        }
        // A failed copy is remembered in the status while the remaining sources still run; a
        // failed parent directory above ends the loop at once.
        status |= copy_one(*sources, target.text, flags);
    }
    return status;
}

}  // namespace

int cp_main(int, char **argv)
{
    inode_table_scope inodes;
    const char *target_dir = nullptr;
    uint32_t flags = applet_getopt_long(argv, "^pdRfinlsLHarPvuTt:\0-1:l--s:s--l:Pd:rRd:Rd:apdR:i-n:n-i", k_longopts,
                                        &target_dir);
    // -d shares this bit, so the flip clears it when -d was given and sets it otherwise; -L then
    // sets it regardless.
    flags ^= COPY_FOLLOW;  // set unless -d
    if (flags & CP_L_DEREF)
        flags |= COPY_FOLLOW;
    argv += optind;
    int count = str_array_count(argv);
    // With -t every operand is a source, so this comes before the check for two operands.
    if (flags & CP_T_DIR)
        return copy_into(argv, target_dir, flags);
    if (count < 2 || (count > 2 && (flags & CP_T_NO_DIR)))
        ap_show_usage();
    char *dest = argv[count - 1];
    if (count > 2)
        return copy_into(argv, dest, flags);

    char *src = argv[0];
    struct stat ss, ds;
    // Without COPY_FOLLOW the source is probed by lstat, so a link to a directory does not count
    // as a directory.
    int s_kind = path_probe_with(src, &ss, (flags & COPY_FOLLOW) ? stat : lstat);
    int d_kind = path_probe(dest, &ds);
    if (s_kind < 0 || d_kind < 0)
        return 1;
    bool s_dir = s_kind & 2, d_dir = d_kind & 2;
    if ((flags & CP_T_NO_DIR) && !s_dir && d_dir)
        ap_error_msg_and_die("'%s' is a directory", dest);
    if (flags & CP_PARENTS) {
        if (!d_dir)
            ap_error_msg_and_die("with --parents, the destination must be a directory");
        flags |= CP_F;
    }
    // A file onto a file keeps dest as the exact target, as does -R of a directory when d_kind is
    // 0. A file x with an existing directory d falls through and becomes d/x.
    if ((!s_dir && !d_dir) || ((flags & CP_R) && s_dir && d_kind == 0) || (flags & CP_T_NO_DIR))
        return copy_one(src, dest, flags);
    return copy_into(argv, dest, flags);
}
