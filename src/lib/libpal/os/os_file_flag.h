// Open-flag conversions and the virtual descriptor table.
//
// Conversions turn the three ways callers describe an open (Windows-style
// access rights with a create disposition, the library's C-style open
// flags, a text of option words) into the library open flags of the file
// objects (os_file_open), and the C-style flags into the host's <fcntl.h>
// flags and back. They are pure functions.
//
// The descriptor table gives applets small integers over file objects.
// Descriptors 0, 1 and 2 start bound to the standard objects ("/dev/stdin",
// "/dev/stdout", "/dev/stderr"). The table owns every object put into it,
// except the standard objects, which it keeps aside and closes only in
// os_vfd_exit. Slot operations are locked; rebinding 0-2 and the standard
// objects' handles are changed only on the main thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <sys/types.h>

struct os_file;

// C-style open flags in the library's own values.
constexpr int OS_O_RDONLY = 0;
constexpr int OS_O_WRONLY = 1;
constexpr int OS_O_RDWR = 2;
constexpr int OS_O_ACCMODE = 3;
constexpr int OS_O_CREAT = 0x4;
constexpr int OS_O_APPEND = 0x8;
constexpr int OS_O_TRUNC = 0x10;
constexpr int OS_O_DIRECT = 0x20;
constexpr int OS_O_EXCL = 0x40;
constexpr int OS_O_NOFOLLOW = 0x80;
constexpr int OS_O_NONBLOCK = 0x100;
constexpr int OS_O_SYNC = 0x200;
constexpr int OS_O_DIRECTORY = 0x800;
constexpr int OS_O_CLOEXEC = 0x1000;
constexpr int OS_O_LARGEFILE = 0x80000;

// Windows-style access rights and create dispositions.
constexpr uint32_t OS_ACCESS_READ = 0x80000000u;
constexpr uint32_t OS_ACCESS_WRITE = 0x40000000u;
constexpr uint32_t OS_ACCESS_EXECUTE = 0x20000000u;
constexpr uint32_t OS_CREATE_NEW = 1;
constexpr uint32_t OS_CREATE_ALWAYS = 2;
constexpr uint32_t OS_OPEN_EXISTING = 3;
constexpr uint32_t OS_OPEN_ALWAYS = 4;
constexpr uint32_t OS_TRUNCATE_EXISTING = 5;

// Library open flags from access rights and a disposition.
int os_aflag2pf(uint32_t access, uint32_t disposition);
// Library open flags from C-style flags (0x80 always set).
int os_oflag2pf(int oflag);
// C-style flags to host flags and back; access 0 and 3 give read only.
int os_oflag2native(int oflag);
int os_native2oflag(int native);
// Library open flags from words split at ',', '.' or '-' ("rw", "readonly",
// "direct", "sync", "vss", any case); other words are logged and ignored.
int os_sflag2pf(const char *text);

// Start-up and shutdown of the table; os_vfd_init gives 0 or -1.
int os_vfd_init(void);
void os_vfd_exit(void);

// Opens through os_file_open3 at the lowest free descriptor; -1 on failure.
int os_vfd_open(const char *path, int oflag, int mode);
// 0, or -1 for an empty descriptor or a failed close. A standard object is
// never closed here, wherever it sits.
int os_vfd_close(int fd);
// Bytes or -1 (-1 for an empty descriptor).
ssize_t os_vfd_read(int fd, void *buf, size_t len);
ssize_t os_vfd_write(int fd, const void *buf, size_t len);
ssize_t os_vfd_pread(int fd, void *buf, size_t len, int64_t offset);
ssize_t os_vfd_pwrite(int fd, const void *buf, size_t len, int64_t offset);
int64_t os_vfd_seek(int fd, int64_t offset, int whence);
// Moves the object of oldfd to newfd (both must be open) and closes what was
// at newfd unless it is a standard object; newfd, or -1. oldfd == newfd
// gives newfd and changes nothing.
int os_vfd_dup2(int oldfd, int newfd);
// The standard objects get back their kept handles and their own read or
// write procedures; 1, or 0 when one of them failed.
int os_vfd_set_std_procs(void);

// The object at fd, or none; the standard object of 0-2, or none.
os_file *os_vfd_get(int fd);
os_file *os_vfd_std(int fd);

// Hook of the stream layer: the standard stream of descriptor fd (0-2) is to
// use obj as its handle from now on; it flushes what it holds for its old
// handle first. The table calls it when an object is put at 0-2, and before
// an object leaves 0-2 with nothing put in its place, with that descriptor's
// standard object, so no stream writes through a closed object. None by
// default.
using os_vfd_std_rebind_fn = void (*)(int fd, os_file *obj);
void os_vfd_set_std_rebind(os_vfd_std_rebind_fn fn);
