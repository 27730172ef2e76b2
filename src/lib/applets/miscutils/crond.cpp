// crond: start-up, the crontab directory, the wakeup loop and the jobs.
#include "applets/miscutils/crond.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "applets/libap/applet_getopt.h"
#include "applets/libap/applet_lines.h"
#include "applets/libap/applet_msg.h"
#include "applets/libap/applet_open.h"
#include "applets/libap/applet_path.h"
#include "applets/libap/applet_proc.h"
#include "applets/libap/applet_pwdb.h"
#include "applets/libap/applet_run.h"
#include "applets/libap/applet_tokline.h"
#include "applets/libap/applet_xfuncs.h"
#include "applets/libap/applet_xsys.h"
#include "libpal/env/log2_entry.h"
#include "libpal/env/malloc.h"
#include "libpal/env/os_proc.h"
#include "libpal/os/os_dir3.h"
#include "libpal/os/os_file_flag.h"
#include "libpal/vfile/kxopen.h"

#define CROND_LOG(level, ...) LOG2((level), "tag", __VA_ARGS__)

namespace {

constexpr char k_optstr[] = "^l:L:fbSc:\0f-b:b-f:S-L:L-S:l+";
constexpr uint32_t k_opt_f = 1u << 2;
constexpr char k_default_dir[] = "./crontabs";
constexpr char k_update_file[] = "cron.update";
constexpr int k_rescan_wakeups = 60;
constexpr unsigned k_period = 60;
constexpr unsigned k_period_running = 10;
constexpr time_t k_max_step = 3600;  // a larger step of the clock runs no job
constexpr int k_job_failed = 111;

// The variables a job gets, one slot each.
enum { ENV_LOGNAME, ENV_USER, ENV_HOME, ENV_SHELL, ENV_PATH, ENV_SLOTS };

struct crond_state {
    int32_t log_level;
    time_t dir_time;   // of the crontab directory at the last rescan decision
    char *log_file;    // -L, or none
    char *dir;         // -c as given
    char *dir_abs;     // the same, absolute: where every rescan goes
    cron_file *files;  // new files at the head
    char *default_shell;
    uid_t loading_uid; // owner allowed, beside root, for the crontab being opened
};

// The texts put into the environment for jobs: on the process heap, so that
// they stay valid whatever becomes of the pool, and kept across runs.
char *g_env_slot[ENV_SLOTS];

time_t real_now(void *) { return time(nullptr); }
void real_sleep(void *, unsigned seconds) { os_sleep(seconds); }
constexpr crond_clock k_real_clock = {real_now, real_sleep, nullptr};
const crond_clock *g_clock = &k_real_clock;

crond_state *state() { return applet_work_state<crond_state>(); }

// Why a crontab may not be loaded for uid, or none.
const char *unsafe_reason(const struct stat *st, uid_t uid)
{
    if (!S_ISREG(st->st_mode))
        return "not a regular file";
    if (st->st_nlink != 1)
        return "more than one link";
    if (st->st_uid != uid && st->st_uid != 0)
        return "not owned by its user or root";
    if (st->st_mode & (S_IWGRP | S_IWOTH))
        return "writable by group or others";
    return nullptr;
}

// Opens a crontab that passes the checks, without following a link and
// checking the file opened is the one looked at.
kxfile *crontab_open(const char *name)
{
    uid_t uid = state()->loading_uid;
    struct stat named, opened;
    if (lstat(name, &named) != 0) {
        ap_simple_perror_msg(name);
        return nullptr;
    }
    const char *why = unsafe_reason(&named, uid);
    int fd = -1;
    if (!why) {
        fd = open(name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            ap_simple_perror_msg(name);
            return nullptr;
        }
        if (fstat(fd, &opened) != 0 || opened.st_dev != named.st_dev || opened.st_ino != named.st_ino)
            why = "changed while opened";
        else
            why = unsafe_reason(&opened, uid);
    }
    if (why) {
        CROND_LOG(LOG2_ERR, "ignoring file '%s' (%s)", name, why);
        if (fd >= 0)
            close(fd);
        return nullptr;
    }
    return xstream_from_fd_read(fd);
}

// Drops the loaded entries of a user; records with running jobs stay,
// marked deleted, until a later drop finds them idle.
void delete_cronfile(const char *user)
{
    for (cron_file **pf = &state()->files; *pf;) {
        cron_file *file = *pf;
        if (strcmp(file->user, user) != 0) {
            pf = &file->next;
            continue;
        }
        file->deleted = 1;
        for (cron_line **pl = &file->lines; *pl;) {
            cron_line *line = *pl;
            if (line->pid > 0) {
                pl = &line->next;
                continue;
            }
            *pl = line->next;
            cron_free_line(line);
        }
        if (file->lines) {
            file->has_running = 1;
            pf = &file->next;
        } else {
            *pf = file->next;
            cron_free_file(file);
        }
    }
}

void load_crontab(const char *user)
{
    delete_cronfile(user);
    struct passwd *pw = passwd_by_name(user);
    if (!pw) {
        CROND_LOG(LOG2_ERR, "ignoring file '%s' (no such user)", user);
        return;
    }
    crond_state *s = state();
    s->loading_uid = pw->pw_uid;
    tokline_parser *p = tokline_open2(user, crontab_open);
    if (!p)
        return;
    cron_file *file = cron_read_tab(user, p);
    file->next = s->files;
    s->files = file;
    tokline_close(p);
}

void rescan_crontab_dir(void)
{
    crond_state *s = state();
    for (;;) {
        cron_file *file = s->files;
        while (file && file->deleted)
            file = file->next;
        if (!file)
            break;
        char *user = xstrdup(file->user);
        delete_cronfile(user);
        ap_free(user);
    }
    unlink(k_update_file);
    xchdir(s->dir_abs);
    os_dir *dir = os_opendir(".", nullptr);
    if (!dir)
        ap_error_msg_and_die("can't open '%s'", s->dir);
    while (os_dirent *e = os_readdir(dir))
        if (!strchr(e->name, '.'))
            load_crontab(e->name);
    os_closedir(dir);
}

// -L: the file is opened for appending (and made when missing), then moved
// onto standard error, which the descriptor table does not provide.
void reopen_log_file(void)
{
    const char *path = state()->log_file;
    if (!path)
        return;
    int fd = fd_open_warn(path, OS_O_WRONLY | OS_O_CREAT | OS_O_APPEND);
    if (fd >= 0 && fd != 2)
        xfd_move(fd, 2);
}

// The users named in cron.update, one a line, get their crontabs reloaded.
void read_update_file(void)
{
    kxfile *f = stream_open_read(k_update_file);
    if (!f)
        return;
    unlink(k_update_file);
    while (char *line = read_line(f)) {
        line[strcspn(line, " \t\v\f\r")] = '\0';
        if (line[0])
            load_crontab(line);
        ap_free(line);
    }
    kxfile_close(f);
}

// A changed directory time, or every 60 wakeups, rescans.
void check_dir_time(int *countdown)
{
    crond_state *s = state();
    struct stat st;
    time_t now = stat(s->dir, &st) == 0 ? st.st_mtime : 0;
    if (now != s->dir_time) {
        s->dir_time = now;
    } else if (--*countdown > 0) {
        return;
    }
    rescan_crontab_dir();
    *countdown = k_rescan_wakeups;
}

bool line_matches(const cron_line *line, const struct tm *tm)
{
    return line->min[tm->tm_min] && line->hour[tm->tm_hour] && line->mon[tm->tm_mon] &&
           (line->mday[tm->tm_mday] || line->dow[tm->tm_wday]);
}

// Every minute boundary t with t1 < t <= t2 flags the idle jobs it matches.
void flag_starting_jobs(time_t t1, time_t t2)
{
    for (time_t t = t1 - t1 % 60 + 60; t <= t2; t += 60) {
        struct tm tm;
        localtime_r(&t, &tm);
        for (cron_file *file = state()->files; file; file = file->next) {
            if (file->deleted)
                continue;
            CROND_LOG(LOG2_VERB, "file %s:", file->user);
            for (cron_line *line = file->lines; line; line = line->next) {
                CROND_LOG(LOG2_VERB, " line %s", line->command);
                if (!line_matches(line, &tm))
                    continue;
                CROND_LOG(LOG2_VERB, " job: %d %s", int(line->pid), line->command);
                if (line->pid > 0) {
                    CROND_LOG(LOG2_DBG, "user %s: process already running: %s", file->user, line->command);
                } else if (line->pid == 0) {
                    line->pid = -1;
                    file->wants_start = 1;
                }
            }
        }
    }
}

void set_job_env_var(int slot, const char *name, const char *value)
{
    char *&text = g_env_slot[slot];
    if (text) {
        applet_unsetenv(text);
        os_free(text);
        text = nullptr;
    }
    if (os_asprintf(&text, "%s=%s", name, value) < 0 || putenv(text) != 0) {
        os_free(text);
        text = nullptr;
        applet_die_no_memory();
    }
}

// The job's process gets none of crond's descriptors above 2 once it
// executes its shell (until then the log may still need them).
void keep_std_descriptors_only(void)
{
    if (syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC) == 0)
        return;
    struct rlimit rl;
    int limit = getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur < 65536 ? int(rl.rlim_cur) : 65536;
    for (int fd = 3; fd < limit; fd++)
        fcntl(fd, F_SETFD, FD_CLOEXEC);
}

// In the forked child: a die ends it with 111 (1 when the groups cannot be
// set), it never returns into crond's frames.
[[noreturn]] void run_job_child(const struct passwd *pw, const char *shell, const char *command)
{
    applet_die_set_exit(k_job_failed);
    change_identity(pw);
    dir_change_warn(pw->pw_dir);  // when that fails the job runs where crond is
    CROND_LOG(LOG2_VERB, "child running %s", shell);
    setpgid(0, 0);
    // A job starts as any command does: SIGPIPE at its default, nothing blocked.
    signal(SIGPIPE, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    keep_std_descriptors_only();
    execl(shell, shell, "-c", command, static_cast<char *>(nullptr));
    ap_perror_msg("can't execute '%s' for user %s", shell, pw->pw_name);
    _exit(k_job_failed);
}

void start_one_job(const char *user, cron_line *line)
{
    line->pid = 0;
    struct passwd *pw = passwd_by_name(user);
    if (!pw) {
        ap_error_msg("can't get uid for %s", user);
        return;
    }
    const char *shell = line->shell ? line->shell : state()->default_shell;
    set_job_env_var(ENV_LOGNAME, "LOGNAME", pw->pw_name);
    set_job_env_var(ENV_USER, "USER", pw->pw_name);
    set_job_env_var(ENV_HOME, "HOME", pw->pw_dir);
    set_job_env_var(ENV_SHELL, "SHELL", shell);
    if (line->path)
        set_job_env_var(ENV_PATH, "PATH", line->path);
    streams_flush_all();  // nothing buffered goes out twice
    pid_t pid = fork();
    if (pid == 0)
        run_job_child(pw, shell, line->command);
    if (pid < 0) {
        ap_simple_perror_msg("fork");
        return;
    }
    line->pid = pid;
}

void start_jobs(void)
{
    for (cron_file *file = state()->files; file; file = file->next) {
        if (!file->wants_start)
            continue;
        file->wants_start = 0;
        for (cron_line *line = file->lines; line; line = line->next) {
            if (line->pid != -1)
                continue;
            start_one_job(file->user, line);
            CROND_LOG(LOG2_DBG, "USER %s pid %3d cmd %s", file->user, int(line->pid), line->command);
            if (line->pid > 0)
                file->has_running = 1;
        }
    }
}

// Reaps the jobs that ended; true while any still runs.
bool check_completions(void)
{
    bool running = false;
    for (cron_file *file = state()->files; file; file = file->next) {
        if (!file->has_running)
            continue;
        file->has_running = 0;
        for (cron_line *line = file->lines; line; line = line->next) {
            if (line->pid <= 0)
                continue;
            pid_t r = waitpid_retry(line->pid, nullptr, WNOHANG);
            if (r < 0 || r == line->pid)
                line->pid = 0;
            else
                file->has_running = 1;
        }
        running = running || file->has_running;
    }
    return running;
}

}  // namespace

void crond_set_clock(const crond_clock *clock) { g_clock = clock ? clock : &k_real_clock; }

int crond_main(int, char **argv)
{
    applet_work_area_clear();
    crond_state *s = state();
    uint32_t level = 8;
    s->dir = const_cast<char *>(k_default_dir);
    uint32_t opts = applet_getopt(argv, k_optstr, &level, &s->log_file, &s->dir);
    s->log_level = int32_t(level);
    if (!(opts & k_opt_f))
        applet_detach(APPLET_DETACH_CLOSE);
    if (!s->log_file)
        applet_logmode &= ~1u;
    reopen_log_file();
    xchdir(s->dir);
    s->dir_abs = cwd_get_alloc_warn(nullptr);
    if (!s->dir_abs)
        s->dir_abs = s->dir;
    s->default_shell = xstrdup(user_shell_path());
    CROND_LOG(LOG2_DBG, "crond (applets 1.0.0) started, log level %d", int(s->log_level));
    rescan_crontab_dir();

    const crond_clock *clock = g_clock;
    time_t t1 = clock->now(clock->arg);
    unsigned period = k_period;
    int countdown = k_rescan_wakeups;
    for (;;) {
        clock->sleep(clock->arg, period - unsigned(clock->now(clock->arg) % period));
        time_t t2 = clock->now(clock->arg);
        time_t dt = t2 - t1;
        reopen_log_file();
        check_dir_time(&countdown);
        read_update_file();
        CROND_LOG(LOG2_VERB, "wakeup dt=%ld", long(dt));
        if (dt < -k_max_step || dt > k_max_step) {
            CROND_LOG(LOG2_INFO, "time disparity of %ld minutes detected", long(dt / 60));
        } else if (dt > 0) {
            flag_starting_jobs(t1, t2);
            start_jobs();
            period = check_completions() ? k_period_running : k_period;
        }
        t1 = t2;
    }
}
