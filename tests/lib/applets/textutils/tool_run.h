// Runs a text utility in the test's own process as the shell would: its
// words through run_applet, standard input from a text, standard output and
// error captured (the StdCapture fixture).
#pragma once

#include <string>
#include <vector>

#include "applets/libap/applet_run.h"
#include "applets/textutils/textutils.h"
#include "lib/applets/libap/applet_body.h"
#include "lib/applets/libap/std_capture.h"

struct ToolResult {
    int status;
    std::string out, err;
};

inline ToolResult run_tool(applet_main_fn main, std::vector<std::string> words, const std::string &input = "")
{
    g_std = {};
    feed_stdin(input);
    std::string name = words.at(0);
    Args args(std::move(words));
    int status = run_applet(main, name.c_str(), args.argc(), args.argv());
    kxfile_flush(nullptr);
    return {status, g_std.out, g_std.err};
}

// One case of a table: the words, the input, what must come out.
struct ToolCase {
    std::vector<std::string> words;
    std::string input, out;
    int status;
    std::string err = {};  // empty: nothing on standard error
};

inline void check_cases(applet_main_fn main, const std::vector<ToolCase> &cases)
{
    for (const ToolCase &c : cases) {
        std::string label;
        for (const std::string &w : c.words)
            label += w + " ";
        SCOPED_TRACE(label);
        ToolResult r = run_tool(main, c.words, c.input);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.status, c.status);
        if (c.err.empty())
            EXPECT_EQ(r.err, "");
        else
            EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    }
}
