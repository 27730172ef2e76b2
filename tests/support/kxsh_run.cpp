/*
 * Turns a KxshRun into a forked child that applies environment, directory, time limit and hook in
 * that order and then execs KXSH_BIN, while run_in_child collects the output.
 */
#include "support/kxsh_run.h"

#include <unistd.h>

#include <cstdlib>

const char *kxsh_path(void) { return KXSH_BIN; }

ChildResult run_kxsh(const KxshRun &run)
{
    return run_in_child(
        [&] {
            // putenv keeps the pointer and makes no copy, which works because run lives on in the
            // child until the exec.
            for (const std::string &kv : run.env)
                putenv(const_cast<char *>(kv.c_str()));
            if (!run.cwd.empty() && chdir(run.cwd.c_str()) != 0)
                return 126;
            std::vector<char *> argv{const_cast<char *>("kxsh")};
            for (const std::string &a : run.args)
                argv.push_back(const_cast<char *>(a.c_str()));
            argv.push_back(nullptr);
            if (run.time_limit_s)
                alarm(run.time_limit_s);  // stays set across the exec
            if (run.before_exec)
                run.before_exec();
            execv(KXSH_BIN, argv.data());
            _exit(127);
        },
        run.input);
}

std::string without_nul(const std::string &text)
{
    std::string out;
    for (char c : text)
        if (c)
            out += c;
    return out;
}
