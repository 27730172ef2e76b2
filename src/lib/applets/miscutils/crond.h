// crond, the periodic job runner: one crontab per user in a directory, a
// wakeup at every minute boundary, and each job whose time fields match that
// minute started through its shell with -c under its user's identity.
//
// crond_main never returns by itself: it ends through a die (its directory
// cannot be entered or read), and without -f it detaches, which ends the
// calling process. Its run state lives in the applet work area; the crontab
// records below come from the applet pool, and a reload frees the old lines
// of a user except those whose job still runs. The clock and the sleep of
// the wakeup loop can be replaced, so that tests run simulated minutes.
// Process-wide, one thread.
#pragma once

#include <cstdint>
#include <ctime>

struct tokline_parser;

// One job line. Flag arrays: 1 = allowed.
struct cron_line {
    cron_line *next;
    char *command;
    int32_t pid;   // 0 idle, -1 due to be started, > 0 the running job
    char *shell;   // the SHELL= value in force when the line was read, or none
    char *path;    // the PATH= value likewise, or none
    uint8_t dow[7];    // 0 = Sunday
    uint8_t mon[12];   // 0 = January
    uint8_t hour[24];
    uint8_t mday[32];  // index = day of month; 0 is never matched
    uint8_t min[60];
};

// One user's crontab.
struct cron_file {
    cron_file *next;
    cron_line *lines;  // in file order
    char *user;        // the file name
    uint8_t wants_start;
    uint8_t has_running;
    uint8_t deleted;
};

int crond_main(int argc, char **argv);

// Marks the items of a time field (lists of *, numbers, three-letter names
// and ranges, each with an optional /step) in flags[0..size). offset is
// added to numbers (-1 for months); names (none, or a text of three-letter
// groups) give their index. 0, or -1 after "user %s: parse error at %s"
// (the marks made so far stay).
int cron_parse_field(const char *user, uint8_t *flags, int size, int offset, const char *names, const char *text);
// Reads a crontab from p into a new record that is in no list: SHELL= and
// PATH= lines apply to the job lines below them, at most 255 lines are read
// (65534 for root).
cron_file *cron_read_tab(const char *user, tokline_parser *p);
void cron_free_line(cron_line *line);
// The record and all of its lines.
void cron_free_file(cron_file *file);

// The wakeup loop's time source: the time in seconds since the epoch, and a
// sleep of the given seconds.
struct crond_clock {
    time_t (*now)(void *arg);
    void (*sleep)(void *arg, unsigned seconds);
    void *arg;
};

// none: the real clock. The record must outlive the runs that use it.
void crond_set_clock(const crond_clock *clock);
