// The file utilities: entry functions of the applets that copy, move,
// remove, link, list and measure files. Each runs inside the shell's process
// through run_applet (argv[0] is the command word, the vector ends with
// none) and returns its exit status; a die ends only the run.
#pragma once

int cat_main(int argc, char **argv);
int cp_main(int argc, char **argv);
int mv_main(int argc, char **argv);
int rm_main(int argc, char **argv);
int rmdir_main(int argc, char **argv);
int ln_main(int argc, char **argv);
int link_main(int argc, char **argv);
int ls_main(int argc, char **argv);
int du_main(int argc, char **argv);
