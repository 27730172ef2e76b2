// libcurl, opened when a state first opens the URL module instead of being
// linked in: its closure of some thirty shared libraries (TLS, Kerberos,
// LDAP, IDN) costs every start of the program about 10 ms otherwise.
//
// This file defines the libcurl functions the binding calls; each forwards
// to the library's own. They may be called only after lcurl_dl_open has
// succeeded. The library stays loaded until the process ends.
#pragma once

// Loads libcurl and resolves its functions once per process: 0, or -1
// with the reason in *why (a static text).
int lcurl_dl_open(const char **why);
