// The sed applet: options, script pieces, and the input as one stream or,
// with -i, each file edited through a temporary file beside it.
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "applets/editors/sed.h"
#include "applets/editors/sed_engine.h"
#include "applets/libap/applet_getopt.h"
#include "applets/libap/applet_lines.h"
#include "applets/libap/applet_msg.h"
#include "applets/libap/applet_open.h"
#include "applets/libap/applet_run.h"
#include "applets/libap/applet_slist.h"
#include "applets/libap/applet_usage.h"
#include "applets/libap/applet_xfuncs.h"
#include "applets/libap/applet_xsys.h"
#include "libpal/memory/lbuf.h"
#include "libpal/vfile/kxopen.h"

namespace {

constexpr char k_opts[] = "^i::rEne:*f:*\0nn";
constexpr char k_longopts[] = "in-place\0\2i"
                              "regexp-extended\0\0r"
                              "quiet\0\0n"
                              "silent\0\0n"
                              "expression\0\1e"
                              "file\0\1f";
constexpr uint32_t k_opt_in_place = 1u << 0;

// The run whose temporary file a die removes, so that the input stays as it
// was.
sed_state *g_in_place;

void sed_cleanup_outname(void)
{
    // out_name is set while a temporary file exists and is null otherwise, so a die before or
    // after the edit removes nothing.
    if (g_in_place && g_in_place->out_name) {
        unlink(g_in_place->out_name);
        g_in_place->out_name = nullptr;
    }
}

// Frees the state and drops the die hook on every way out of the applet.
class sed_run_guard {
public:
    explicit sed_run_guard(sed_state *st) : st_(st) {}
    ~sed_run_guard()
    {
        // Leaves a hook that someone else installed in place.
        if (applet_die_hook == sed_cleanup_outname)
            applet_die_hook = nullptr;
        // Cleared before the state is freed, so that sed_cleanup_outname cannot reach freed
        // memory.
        g_in_place = nullptr;
        sed_state_free(st_);
    }
    sed_run_guard(const sed_run_guard &) = delete;
    sed_run_guard &operator=(const sed_run_guard &) = delete;

private:
    sed_state *st_;
};

void add_script_file(sed_state *st, const char *name)
{
    kxfile *f = xstream_open_stdin(name);
    while (char *line = sed_read_text_line(st, f)) {
        sed_add_cmd(st, line);
        // sed_add_cmd works on its own copy, so the line can go at once.
        lbuf_free(st->pool, line);
    }
    close_unless_stdin(f);
}

// Flushes, syncs and closes the temporary output; false when any of it failed.
bool finish_temp(sed_state *st, int fd)
{
    kxfile *f = st->out;
    // Set back first: the stream is closed here, and sed_state_free would close st->out a second
    // time if it still pointed there.
    st->out = kx_stdout;
    bool ok = kxfile_flush(f) == 0 && !kxfile_error(f);
    // The call stands on the left of && so that it runs even after a failed flush. The close below
    // is placed the same way, and an early failure still shows in the result.
    ok = fsync(fd) == 0 && ok;
    return kxfile_close(f) == 0 && ok;
}

// One file through a temporary file renamed over it once every byte is out.
void edit_file(sed_state *st, int index, const char *suffix)
{
    const char *name = st->file_list[index];
    struct stat sb;
    // The file is skipped and the run goes on, but the exit status remembers it.
    if (stat(name, &sb) != 0) {
        ap_simple_perror_msg(name);
        st->exit_code = 1;
        return;
    }
    // In the same directory as the file, so that the final rename stays within one file system.
    char *tmp = lbuf_asprintf(st->pool, "%sXXXXXX", name);
    if (!tmp)
        applet_die_no_memory();
    int fd = xmkstemp(tmp);
    // From here until it is cleared below, a die removes the temporary file.
    st->out_name = tmp;
    st->out = xstream_from_fd_write(fd);
    // Each output file starts fresh; a line left open in the previous one must not put a newline
    // into this one.
    st->out_last_char = '\n';
    // Owner first: a change of owner clears the set-ID bits.
    (void)!fchown(fd, sb.st_uid, sb.st_gid);
    (void)!fchmod(fd, sb.st_mode & 07777);
    // Limits sed_process_files to this one file.
    st->cur_file = st->last_file = index;
    st->input_failed = false;
    sed_process_files(st);
    sed_flush_outputs(st);
    if (!finish_temp(st, fd))
        sed_write_failed(st);
    // After a read error the temporary file holds only part of the text, so it is dropped and the
    // input stays.
    if (st->input_failed) {
        unlink(tmp);
    } else {
        // The original moves to its backup name before the new file takes its place; the other way
        // round, the backup would be the edited text.
        if (suffix) {
            char *backup = lbuf_asprintf(st->pool, "%s%s", name, suffix);
            if (!backup)
                applet_die_no_memory();
            xrename(name, backup);
        }
        xrename(tmp, name);
    }
    st->out_name = nullptr;
    // Line numbers start over in the next file, so the addresses have to as well.
    sed_reset_ranges(st);
}

}  // namespace

int sed_main(int argc, char **argv)
{
    if (argc > 1 && strcmp(argv[1], "--version") == 0) {
        ap_puts("sed (kxsh) 4.0\n");
        return 0;
    }
    sed_state *st = sed_state_new(nullptr);
    if (!st)
        applet_die_no_memory();
    // Declared right after the state exists, so that each return below frees it.
    sed_run_guard guard(st);

    char *suffix = nullptr;
    applet_slist *exprs = nullptr, *files = nullptr;
    int quiet = 0;
    uint32_t opts = applet_getopt_long(argv, k_opts, k_longopts, &suffix, &exprs, &files, &quiet);
    st->quiet_count = quiet;
    char **args = argv + optind;

    for (applet_slist *e = exprs; e; e = e->next)
        sed_add_cmd_block(st, e->data);
    for (applet_slist *f = files; f; f = f->next)
        add_script_file(st, f->data);
    // Without -e or -f the first operand is the script and the rest are files.
    if (!exprs && !files) {
        if (!*args)
            ap_show_usage();
        sed_add_cmd_block(st, *args++);
    }
    // Completes a script that ends in a backslash: sed_add_cmd still holds that line back and
    // joins it with this empty one.
    sed_add_cmd(st, "");

    int count = 0;
    while (args[count])
        count++;
    if (opts & k_opt_in_place) {
        if (!count)
            ap_error_msg_and_die("%s requires an argument", "-i");
        st->file_list = args;
        g_in_place = st;
        applet_die_hook = sed_cleanup_outname;
        // q ends the whole run, and the files after the current one are not touched.
        for (int i = 0; i < count && !st->quit; i++)
            edit_file(st, i, suffix);
        return st->exit_code;
    }
    if (count) {
        // Replaced by the shared pointer because sed_get_next_line recognises standard input by
        // address.
        for (int i = 0; i < count; i++)
            if (strcmp(args[i], "-") == 0)
                args[i] = const_cast<char *>(msg_standard_input);
        st->file_list = args;
        st->last_file = count - 1;
    } else {
        // Static, since st->file_list keeps pointing at it after this block.
        static const char *const k_stdin_only[] = {msg_standard_input, nullptr};
        st->file_list = k_stdin_only;
    }
    sed_process_files(st);
    sed_flush_outputs(st);
    return st->exit_code;
}
