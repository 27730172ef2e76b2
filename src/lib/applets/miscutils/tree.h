// tree: the names below directories drawn as a tree. Runs inside the
// shell's process through run_applet (argv[0] is the command word, the
// vector ends with none); every operand is a directory, none means ".".
// Returns 0; a directory it cannot enter ends the run with the die.
#pragma once

int tree_main(int argc, char **argv);
