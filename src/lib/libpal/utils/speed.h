// Progress and speed meters: a stream of counts becomes one self-overwriting
// status line on standard error (through the C library, not the virtual
// streams), at most once a second, in one of four presentations.
//
// A meter belongs to its opener until speed_close; its label is copied. Its
// own mutex guards show, update, flush and the text accessors, so several
// threads may count into one meter; speed_close must not race with them.
// The texts the accessors return live inside the meter.
#pragma once

#include <cstdint>

#include "libpal/env/mutex.h"

enum speed_mode : uint32_t {
    read_file_mode = 1,  // bytes with sizes and speeds
    item_inc_mode = 2,   // items counted up
    watch_var_mode = 3,  // a growing value watched
    dl_file_mode = 4,    // a bar towards the total
};

struct speed_param {
    uint32_t mode;  // 0 means read_file_mode
    uint32_t reserved;
    uint64_t total;  // expected final count, 0 when not known
    const char *label;
};

struct speed_meter {
    uint32_t mode;
    char *label;      // appended to every line; may be none
    uint64_t total;
    uint64_t all;     // count so far (watch_var_mode: the last value)
    uint64_t delta;   // since the last line (watch_var_mode: the base value)
    uint64_t start;   // monotonic ms at creation
    uint64_t last;    // monotonic ms of the last line, 0 before the first call
    double max_speed;
    double now_speed;
    double avg_speed;
    char max_text[16];
    char now_text[16];
    char avg_text[16];
    int line_len;     // of the last line written, blanks not counted
    mutex *lock;
};

// A new meter, or none when memory is short.
speed_meter *speed_open(const speed_param *param);
// Adds count (watch_var_mode: the value itself) and writes a line when one
// is due.
void speed_show(speed_meter *m, uint64_t count);
// The same without writing.
void speed_update(speed_meter *m, uint64_t count);
// Computes and writes a line now.
void speed_flush(speed_meter *m);
// A last line and a line break when a line was ever written; frees m.
void speed_close(speed_meter *m);
// The worker of the three above: force writes even within the second.
void speed_show_imp2(speed_meter *m, uint64_t count, int force, int write);

// "0" for the now speed once the last line is over two seconds old.
const char *speed_now_str(speed_meter *m);
const char *speed_max_str(speed_meter *m);
const char *speed_avg_str(speed_meter *m);
