// Wildcard matching for file-name filters, configuration file patterns such
// as "*.ini|*.kxi|*.cfg" and the glob operators of rules: '*' (any run),
// '?' (any one character), '[...]' classes with ranges and '!' to invert, '\'
// to take the next character literally.
//
// One backtrack point (the last '*' passed) and no recursion: a match takes
// at most pattern length * text length steps whatever the pattern. No state,
// no locks; the no-case flag folds ASCII letters only.
#pragma once

// 1 when text matches pattern, else 0 (also for no pattern or no text). With
// debug, the reason of a failure is logged at dbg.
int pl_glob_match(const char *pattern, const char *text, int nocase, int debug);
// patterns are separated by '|' and tried in order; 1 at the first match.
int pl_glob_match_list(const char *text, const char *patterns, int nocase, int debug);
int pl_glob_match_list_case(const char *text, const char *patterns);
int pl_glob_match_list_nocase(const char *text, const char *patterns);
int pl_glob_match_list_case_dbg(const char *text, const char *patterns);
int pl_glob_match_list_nocase_dbg(const char *text, const char *patterns);
