// MAC addresses of the network interfaces as 64-bit numbers: the six bytes
// right-aligned (00:11:22:33:44:55 is 0x001122334455). Numbers not above
// 0xffffff are no address. Lists are llarr arrays owned by the caller
// (llarr_free). The MAC text and the machine id live in process-wide buffers,
// never freed; no locks.
#pragma once

#include <cstddef>
#include <cstdint>

#include "libpal/basic/dyn_array.h"

// From "/sys/class/net/*/address" in directory order; none without the dir.
llarr *os_mac_get_sysfs(void);
llarr *os_mac_get_sysfs_dir(const char *dir);
// From the interface controls (interfaces that are up), last to first.
llarr *os_mac_get_all2(void);

// kind 0 first, 1 smallest, 2 largest of a list; 0 when empty.
uint64_t os_mac_pick(llarr *list, int kind);
uint64_t os_mac_u64_pick(int kind);
uint64_t os_mac_u64(void);
uint64_t os_mac_u64_min(void);
uint64_t os_mac_u64_max(void);

// "%llx" of os_mac_u64.
const char *os_mac_str(void);
// MD5 hex of "%s\t%s" with text and the MD5 hex of os_mac_str.
const char *os_machine_id(const char *text);

// Reads "%02x:%02x:%02x:%02x:%02x:%02x"; 0, or -1 when it does not match.
int os_mac_from_text(const char *text, uint8_t out[6]);
// Lengths 6 to 8: big-endian right-aligned; other lengths 0.
uint64_t os_mac_to_u64(const uint8_t *bytes, size_t len);
