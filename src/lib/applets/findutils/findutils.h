// The search utilities: entry functions of find and grep. Each runs inside
// the shell's process through run_applet (argv[0] is the command word, the
// vector ends with none) and returns its exit status; a die ends only the
// run.
#pragma once

int find_main(int argc, char **argv);
int grep_main(int argc, char **argv);
