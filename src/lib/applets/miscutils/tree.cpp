// tree: the names below directories, drawn as a tree with box-drawing
// marks, and a count of directories and files.
//
// The listing changes into each directory it draws and comes back to the
// directory it started from on every way out, so the shell's working
// directory stays where it was. The prefix of the marks is built in the
// applet work area.
#include "applets/miscutils/tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "applets/libap/applet_guard.h"
#include "applets/libap/applet_msg.h"
#include "applets/libap/applet_path.h"
#include "applets/libap/applet_run.h"
#include "applets/libap/applet_xfuncs.h"
#include "libpal/vfile/kxopen.h"

namespace {

constexpr size_t k_deepest_prefix = 4080;
constexpr const char k_branch[] = "├── ";
constexpr const char k_last_branch[] = "└── ";
constexpr const char k_rail[] = "│   ";
constexpr const char k_no_rail[] = "    ";

struct tree_counts {
    unsigned dirs, files;
};

char *prefix() { return reinterpret_cast<char *>(applet_work_area); }

// Back to the directory that was current before, when the scope ends.
class cwd_return {
public:
    cwd_return() : fd_(open(".", O_PATH | O_DIRECTORY | O_CLOEXEC)) {}
    ~cwd_return()
    {
        if (fd_ >= 0) {
            if (fchdir(fd_) != 0)
                ap_simple_perror_msg("can't return to the working directory");
            close(fd_);
        }
    }
    cwd_return(const cwd_return &) = delete;
    cwd_return &operator=(const cwd_return &) = delete;
    bool ok() const { return fd_ >= 0; }

private:
    int fd_;
};

int by_name(const void *a, const void *b) { return strcmp(*static_cast<char *const *>(a), *static_cast<char *const *>(b)); }

// The names of the current directory that do not begin with '.', sorted;
// none when it cannot be read.
char **read_names(size_t *count)
{
    dir_reader dir{opendir(".")};
    if (!dir.dir)
        return nullptr;
    char **names = nullptr;
    size_t n = 0, room = 0;
    while (struct dirent *e = readdir(dir.dir)) {
        if (e->d_name[0] == '.')
            continue;
        if (n == room) {
            room = room ? room * 2 : 16;
            names = static_cast<char **>(xrealloc(names, sizeof(char *) * room));
        }
        names[n++] = xstrdup(e->d_name);
    }
    if (n > 1)
        qsort(names, n, sizeof(char *), by_name);
    *count = n;
    return names ? names : static_cast<char **>(xzalloc(sizeof(char *)));
}

void list(const char *dir, size_t end, tree_counts *counts)
{
    ap_puts(dir);
    cwd_return back;
    if (!back.ok()) {
        ap_puts("\n");
        ap_simple_perror_msg_and_die("can't open '.'");
    }
    if (chdir(dir) != 0) {
        int eno = errno;
        ap_puts("\n");
        errno = eno;
        ap_perror_msg_and_die("can't change directory to '%s'", dir);
    }
    size_t count = 0;
    char **names = read_names(&count);
    if (!names) {
        ap_puts(" [error opening dir]\n");
        return;
    }
    ap_puts("\n");
    for (size_t i = 0; i < count; i++) {
        const char *name = names[i];
        bool last = i + 1 == count;
        struct stat st;
        bool known = lstat(name, &st) == 0;
        strcpy(prefix() + end, last ? k_last_branch : k_branch);
        ap_puts(prefix());
        if (known && S_ISLNK(st.st_mode)) {
            pool_text target{link_read_alloc(name)};
            if (target.text)
                kxfile_printf(kx_stdout, "%s -> %s\n", name, target.text);
            else
                kxfile_printf(kx_stdout, "%s\n", name);
            counts->files++;
        } else if (known && S_ISDIR(st.st_mode) && end < k_deepest_prefix) {
            const char *rail = last ? k_no_rail : k_rail;
            strcpy(prefix() + end, rail);
            list(name, end + strlen(rail), counts);
            counts->dirs++;
        } else {
            ap_puts(name);
            ap_puts("\n");
            counts->files++;
        }
        ap_free(names[i]);
        names[i] = nullptr;
    }
    ap_free(names);
    prefix()[end] = '\0';
}

}  // namespace

int tree_main(int, char **argv)
{
    applet_work_area_clear();
    tree_counts counts{};
    argv++;
    static char dot[] = ".";
    char *only[] = {dot, nullptr};
    if (!*argv)
        argv = only;
    for (; *argv; argv++)
        list(*argv, 0, &counts);
    kxfile_printf(kx_stdout, "\n%u directories, %u files\n", counts.dirs, counts.files);
    return 0;
}
