// Library error codes and their messages, and the error record that detailed
// operations fill for their caller.
//
// A library code is 0 for success and negative for a failure (203 is the one
// informational positive code). Messages are static text, never freed.
// An errp is owned by its holder (usually embedded in it); nothing in it is
// freed.
#pragma once

#include <cstdint>

struct verr_msg {
    const char *msg;
    int32_t code;
};

// The message table, in its fixed order, ended by a row whose msg is none.
extern const verr_msg g_verr_msgs[];
extern const int g_verr_msg_count;  // rows, the end row excluded

// The message of code, or "Invalid error code" (with a dbg line) for a code
// without a row.
const char *verr2str(int code);

#define ERRP_TEXT_SIZE 4096

struct errp {
    const char *file;  // not owned
    const char *func;  // not owned
    int32_t line;
    int32_t code;
    char text[ERRP_TEXT_SIZE];
};

// Fills the record (none does nothing); the text is cut at 4095 characters,
// or empty when fmt is none.
void errp_set(errp *e, const char *file, int line, const char *func, int code, const char *fmt, ...)
    __attribute__((format(printf, 6, 7)));
// As errp_set, then a blank (unless the text ends with one) and the suffix,
// appended strictly: a text that would pass 4096 bytes is emptied.
void errp_set2(errp *e, const char *file, int line, const char *func, int code, const char *suffix,
               const char *fmt, ...) __attribute__((format(printf, 7, 8)));
// The text, or the message of the code when the text is empty.
const char *errp_str(const errp *e);
void errp_copy(errp *dst, const errp *src);

#define ERRP_SET(e, code, ...) errp_set((e), __FILE__, __LINE__, __func__, (code), __VA_ARGS__)
