// Conversions between library error codes and errno values. The two
// directions are not inverses: several errno values share one code.
#pragma once

// The errno value of a library code (EPERM for -1 and, with a warn line, for
// a code without a row).
int verr_2_posix(int verr);
// The library code of an errno value (-1, with a warn line, for a value
// without a row).
int os_verr_get(int eno);
// Sets errno to verr_2_posix(verr) and returns it.
int os_set_verr(int verr);
int os_set_verr2(int verr);
