// Runs awk programs through the text interface for the tests: the output,
// the run's result and the message of its error record.
#pragma once

#include <string>

#include "applets/editors/awk.h"
#include "lib/applets/libap/std_capture.h"

struct AwkRun {
    std::string out;
    int rc;
    std::string err;  // the request's error text
};

inline int awk_test_collect(const char *piece, int len, void *arg)
{
    EXPECT_EQ(len, -1);
    static_cast<std::string *>(arg)->append(piece);
    return 0;
}

// text is the input unless files (tab-separated operands) are given.
inline AwkRun awk_run(const std::string &program, const std::string &text = "", const char *files = nullptr,
                      const char *assigns = nullptr, const char *field_sep = nullptr)
{
    AwkRun r{};
    awk_api req{};
    req.program = program.c_str();
    req.text = text.c_str();
    req.files = files;
    req.assigns = assigns;
    req.field_sep = field_sep;
    req.out_cb = awk_test_collect;
    req.out_arg = &r.out;
    r.rc = awk_api_run(&req);
    r.err = req.errp.text;
    return r;
}
