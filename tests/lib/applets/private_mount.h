// For a forked test child only: a mount namespace of its own with a small
// tmpfs on a directory of the test, so that a test can meet another file
// system or a full one without touching the machine's mounts. Everything
// mounted goes when the child ends.
#pragma once

#include <sched.h>
#include <sys/mount.h>

#include <string>

inline bool private_namespace()
{
    return unshare(CLONE_NEWNS) == 0 && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

// false when the namespace or the mount cannot be had (not root, say).
inline bool private_tmpfs(const std::string &dir, const std::string &size)
{
    return private_namespace() && mount("tmpfs", dir.c_str(), "tmpfs", 0, ("size=" + size).c_str()) == 0;
}

// from appears at to as well.
inline bool private_bind(const std::string &from, const std::string &to)
{
    return private_namespace() && mount(from.c_str(), to.c_str(), nullptr, MS_BIND, nullptr) == 0;
}
