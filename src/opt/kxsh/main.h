// The program's callbacks for the application frame and the shell.
#pragma once

// The option parser: returns 0 only on the interactive way; -e, -h, -v, a bad
// option and direct command mode end the process.
int app_opt_get(int argc, char **argv);
int app_conf_loaded(const char *conf_path);
// Frame init: library, applets, stream buffer size, shell and its hooks.
int app_shell_init(void);
// Frame exit: shell, network channels, applets.
int app_shell_exit(void);
int app_stop_server(void);
// Stop signals: logs and ends the process with status 0.
void app_sig_stop_handler(int signo);
// For "lua" and "crond" the log's console output goes on.
void app_cmd_log_switch(const char *name);
int app_stdio_loop(void);
