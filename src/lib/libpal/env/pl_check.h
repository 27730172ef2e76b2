// Internal checks. A soft check logs the expression and a stack line and lets
// its function return an error value; a hard check logs the expression and
// ends the process through the crash road (status 254). Hard checks guard
// only against programming errors, never against input.
//
// The two ends are defined with the crash road (os/os_assert.cpp); this
// header needs only the log's entry point, so every layer can check.
#pragma once

#include "libpal/env/log2_entry.h"

// Logs "[%s]\n" with the call-stack text at err.
void pl_dump_stack(void);
// Ends the process as a crash signal would: crash-road lines, then status 254.
[[noreturn]] void pl_assert_abort(void);

#define PL_ASSERT_LOG(tag, text) \
    log2_printf(nullptr, LOG2_ERR, (tag), __FILE__, __LINE__, __func__, "expr[%s]: assert failed\n", (text))

// Soft check: on failure log, dump the stack line and return ret.
#define PL_CHECK(tag, cond, text, ret) \
    do {                               \
        if (!(cond)) {                 \
            PL_ASSERT_LOG(tag, text);  \
            pl_dump_stack();           \
            return ret;                \
        }                              \
    } while (0)

// Hard check: on failure log and end the process.
#define PL_ASSERT(tag, cond, text)    \
    do {                              \
        if (!(cond)) {                \
            PL_ASSERT_LOG(tag, text); \
            pl_assert_abort();        \
        }                             \
    } while (0)
