// Runs the built kxsh as a child process: arguments, extra environment,
// standard input and working directory in; exit status, standard output and
// standard error out.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "support/child_run.h"

struct KxshRun {
    std::vector<std::string> args = {};  // after the program name
    std::vector<std::string> env = {};   // NAME=VALUE, added to the test's environment
    std::string input = {};
    std::string cwd = {};  // empty: the test's own
    unsigned time_limit_s = 0;  // above 0: SIGALRM ends the program after that long
    // Runs in the child just before kxsh starts, with the pipes in place (to
    // point standard output elsewhere, for example).
    std::function<void()> before_exec = {};
};

ChildResult run_kxsh(const KxshRun &run);
const char *kxsh_path(void);
// The text without the NUL bytes that end every command's output.
std::string without_nul(const std::string &text);
