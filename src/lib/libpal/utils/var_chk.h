// Keeps an integer setting inside its limits and says so in the log.
#pragma once

// value, or fix when it is below min or above max (max 0: no upper limit);
// a fix is logged at warn when a name is given.
int var_int_check(int value, const char *name, int min, int max, int fix);
