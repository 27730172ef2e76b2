// Runs a piece of test code in a forked child with its standard output and
// error on pipes (and standard input from a given text), for code that
// changes process state or ends the process. The child's result is its exit
// status; a signal gives 128 + the signal number.
#pragma once

#include <string>

struct ChildResult {
    int status = -1;
    std::string out;
    std::string err;
};

// body's return value becomes the exit status (through exit, so streams are
// flushed); body may end the process itself.
template <typename Body>
ChildResult run_in_child(Body body, const std::string &input = "");

ChildResult run_in_child_fn(int (*body)(void *), void *arg, const std::string &input);

template <typename Body>
ChildResult run_in_child(Body body, const std::string &input)
{
    return run_in_child_fn([](void *p) { return (*static_cast<Body *>(p))(); }, &body, input);
}
