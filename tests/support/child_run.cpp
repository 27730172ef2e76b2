/*
 * Forks a child whose descriptors 0, 1 and 2 are pipes, runs the body there, and gathers both
 * output streams in the parent until each has ended, then reaps the child. The header's
 * run_in_child hands its callable through the void pointer.
 */
#include "support/child_run.h"

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

ChildResult run_in_child_fn(int (*body)(void *), void *arg, const std::string &input)
{
    ChildResult r;
    int in[2], out[2], err[2];
    if (pipe(in) || pipe(out) || pipe(err))
        return r;
    // Empties the stdio buffers, since text pending at the fork would be copied and written again
    // when the child exits.
    fflush(nullptr);
    pid_t pid = fork();
    if (pid < 0)
        return r;
    if (pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]})
            close(fd);
        exit(body(arg));
    }
    close(in[0]);
    // While the parent held a write end, read would never report the end of the output.
    close(out[1]);
    close(err[1]);
    if (!input.empty() && write(in[1], input.data(), input.size()) < 0)
        perror("write");
    close(in[1]);
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string *texts[2] = {&r.out, &r.err};
    for (int open = 2; open > 0;) {
        if (poll(fds, 2, -1) < 0)
            break;
        for (int i = 0; i < 2; i++) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            char buf[4096];
            ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                texts[i]->append(buf, (size_t)n);
            } else {
                close(fds[i].fd);
                // poll skips negative descriptors, so a finished pipe can stay in the array.
                fds[i].fd = -1;
                open--;
            }
        }
    }
    int st = 0;
    waitpid(pid, &st, 0);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return r;
}
