// Wrappers that die or warn around operating-system calls: renames, pipes,
// temporary files, status, processes, descriptor flags, identity, working
// and root directory, directory readers, sockets, ioctl, terminal names and
// random UUIDs.
//
// Descriptors here are the operating system's (the C library is called
// directly), except where a routine says otherwise. Directory readers from
// dir_open_warn and xopendir are the caller's (os_closedir); texts come from
// the applet pool. No state, no locks.
#pragma once

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>

struct os_dir;

void xrename(const char *oldpath, const char *newpath);
int path_rename_warn(const char *oldpath, const char *newpath);
void xpipe(int fds[2]);
int xmkstemp(char *tmpl);
void xstat(const char *path, struct stat *st);
void xfstat(int fd, struct stat *st, const char *text);
pid_t xfork(void);
// O_NONBLOCK on or off; the flags as they were read.
int fd_status_bit_on(int fd);
int fd_status_bit_off(int fd);
int fd_cloexec_on(int fd);
void xsetgid(gid_t id);
void xsetuid(uid_t id);
void xsetegid(gid_t id);
void xseteuid(uid_t id);
int dir_change_warn(const char *path);
void xchdir(const char *path);
void xfchdir(int fd);
void xchroot(const char *path);
os_dir *dir_open_warn(const char *path);
os_dir *xopendir(const char *path);
int xsocket(int domain, int type, int protocol);
void xbind(int fd, const struct sockaddr *addr, socklen_t len);
void xlisten(int fd, int backlog);
ssize_t xsendto(int fd, const void *buf, size_t n, const struct sockaddr *addr, socklen_t len);
int applet_ioctl_perror_die(int fd, unsigned long request, void *arg, const char *fmt, ...)
    __attribute__((format(printf, 4, 5)));
int applet_ioctl_perror(int fd, unsigned long request, void *arg, const char *fmt, ...)
    __attribute__((format(printf, 4, 5)));
int applet_ioctl_warn(int fd, unsigned long request, void *arg);
int applet_ioctl_die(int fd, unsigned long request, void *arg);
// The terminal's name as a pool text; none when fd is no terminal.
char *tty_name_alloc(int fd);
// 16 random bytes stamped as a version 4 UUID.
void uuid_random_fill(uint8_t buf[16]);
