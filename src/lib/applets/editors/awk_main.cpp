// The awk applet: options, program sources and operands, then the run.
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "applets/editors/awk_state.h"
#include "applets/libap/applet_msg.h"
#include "applets/libap/applet_open.h"
#include "applets/libap/applet_read.h"
#include "applets/libap/applet_text.h"
#include "applets/libap/applet_usage.h"
#include "applets/libap/applet_xfuncs.h"

namespace {

// Destroys the applet's state however the applet ends.
struct state_owner {
    // May be null when the state could not be made; the destructor then does nothing.
    awk_state *st;
    ~state_owner()
    {
        if (st)
            awk_state_destroy(st);
    }
};

void parse_file(awk_state *st, const char *name)
{
    // Set before parsing, because nodes and functions record it as their source. The pointer
    // itself is stored, so the name must outlive the state.
    st->progname = name;
    int fd = xfd_open_stdin(name);
    char *text = fd_read_all(fd, nullptr);
    if (!text)
        ap_perror_msg_and_die("read error from '%s'", name);
    // Standard input stays open for the rest of the process.
    if (fd != 0)
        xclose(fd);
    awk_parse(st, text);
}

}  // namespace

int awk_main(int argc, char **argv)
{
    // Declared before owner, and so destroyed after the state is.
    awk_c_locale locale;
    state_owner owner{awk_state_new(nullptr)};
    awk_state *st = owner.st;
    if (!st)
        applet_die_no_memory();
    // The tables must exist before the options are read, since -v assigns variables and -f parses
    // at once.
    st->var_table = awk_hash_new(st);
    awk_init_vars(st);
    st->func_table = awk_hash_new(st);
    st->file_table = awk_hash_new(st);

    // Zero makes getopt start afresh, and opterr silences its own messages in favour of the usage
    // text.
    optind = 0;
    opterr = 0;
    int c;
    // The leading + stops at the first operand, leaving later dashes to the program. After -E,
    // prog_src is 2 and no further option is read.
    while (st->prog_src != 2 && (c = getopt(argc, argv, "+F:v:f:e:E:W:")) != -1) {
        switch (c) {
        case 'F': {
            // The escapes are decoded in a copy, so argv keeps its text.
            char *sep = awk_strdup(st, optarg);
            text_copy_unescape(sep, sep);
            awk_set_str(st, st->special_vars[SV_FS], sep);
            awk_special_assign(st, st->special_vars[SV_FS]);
            awk_free(st, sep);
            break;
        }
        case 'v':
            if (!awk_cmdline_assign(st, optarg))
                ap_show_usage();
            break;
        case 'f':
        case 'E':
            parse_file(st, optarg);
            st->prog_src = c == 'E' ? 2 : 1;
            break;
        case 'W':
            ap_simple_error_msg("warning: option -W is ignored");
            break;
        default:
            ap_show_usage();
        }
    }
    if (!st->prog_src) {
        if (optind >= argc)
            ap_show_usage();
        st->progname = "cmd. line";
        // The lexer writes into the text, hence the copy. Advancing optind keeps the program out
        // of ARGV.
        awk_parse(st, awk_strdup(st, argv[optind++]));
    }
    // Call nodes point straight at their awk_func, so lookup by name ends with parsing.
    st->func_table = nullptr;

    awk_hash *args = awk_to_array(st, st->special_vars[SV_ARGV]);
    awk_set_str(st, awk_hash_find_add(st, args, "0"), "awk");
    int n = 0;
    for (int i = optind; i < argc; i++) {
        char index[16];
        snprintf(index, sizeof index, "%d", ++n);
        awk_set_str(st, awk_hash_find_add(st, args, index), argv[i]);
    }
    // With operands a and b, ARGV holds awk, a and b at 0 to 2, and ARGC is 3.
    awk_set_num(st, st->special_vars[SV_ARGC], n + 1);
    awk_std_streams(st);
    return awk_run_program(st);
}
