// Usage texts of the applets and the help display. The table holds display
// text: a synopsis (trivial), a description with one line per option (full)
// and sample commands with their output (example), any of them none.
// Static data; nothing to free.
#pragma once

struct ap_usage_row {
    const char *name;
    const char *trivial;
    const char *full;
    const char *example;
};

// Sorted by name, ended by a row whose name is none.
extern const ap_usage_row applet_usage_table[];

// Writes the usage of cur_applet_name to kx_stderr (the full text, else the
// trivial one, then the example, each with a newline), then the die. An
// applet without a row gets only a debug log line.
[[noreturn]] void ap_show_usage(void);
