// The host's network adapters, from the system's interface address list.
// No state, no locks.
#pragma once

#include <cstddef>

// The first IPv4 address text other than 127.0.0.1 into buf: 0, or -1 with
// buf empty (IPv6 addresses never count; interface flags are not looked at).
int os_adapter_get_active_ip(char *buf, size_t size);
// One line per interface address ("%-8s %s (%d)" of the name, family name
// and number), with the numeric address below IPv4 and IPv6 ones, on
// standard output; 0, or -1.
int os_adapter_show(void);
