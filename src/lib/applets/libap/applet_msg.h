// Applet messages: every report of an applet or of its support library is
// one line "name: message[: error text]\n", where name is cur_applet_name.
// The line goes to descriptor 2 of the virtual descriptor table while bit 0
// of applet_logmode is set (after every buffered stream is flushed, so that
// earlier output comes first), and always to the log at level err with the
// tag "tag", without the "name: " in front.
//
// The perror forms append the text of errno when errno is not 0; an empty
// format leaves out the ": " before it. The _and_die forms then leave the
// applet through applet_die_jump. Lines that do not fit 80 bytes are built
// in the applet pool for the time of the call.
//
// The exit_ forms end the whole process, not only the applet.
#pragma once

#include <cstdarg>
#include <cstdint>

extern uint8_t applet_logmode;  // bit 0: also write messages to standard error

// errtext: appended after ": " when not none.
void ap_verror_msg(const char *fmt, va_list ap, const char *errtext);

void ap_error_msg(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
[[noreturn]] void ap_error_msg_and_die(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void ap_simple_error_msg(const char *text);
[[noreturn]] void ap_simple_error_msg_and_die(const char *text);
void ap_perror_msg(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
[[noreturn]] void ap_perror_msg_and_die(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void ap_simple_perror_msg(const char *text);
[[noreturn]] void ap_simple_perror_msg_and_die(const char *text);
// "out of memory", then the die.
[[noreturn]] void applet_die_no_memory(void);

// Status 0 or 1 through the C library's exit (exit handlers run, its streams
// are flushed), or at once (_exit).
[[noreturn]] void exit_ok(void);
[[noreturn]] void exit_ok_now(void);
[[noreturn]] void exit_fail(void);
[[noreturn]] void exit_fail_now(void);
