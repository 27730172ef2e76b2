/*
 * Collects the hardware addresses of the network interfaces as 64-bit numbers and derives a
 * machine id from one of them. The sysfs route reads an address file per interface;
 * os_mac_get_all2 asks the kernel through a socket instead and is not used by the pick functions.
 * os_mac_str keeps the first sysfs address as text, and os_machine_id hashes that text together
 * with the caller's. Both return static buffers, so concurrent first calls need outside locking.
 */
#include "libpal/os/os_mac.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "libpal/env/log2_entry.h"
#include "libpal/env/malloc.h"
#include "libpal/hash/md5.h"
#include "libpal/os/os_dir3.h"
#include "libpal/os/os_file5.h"
#include "libpal/string/str_safe.h"

static char s_mac_text[256];
// 32 hex digits and the NUL.
static char s_machine_id[33];

// Sixteen interface records, in the host's record size.
constexpr int k_ifconf_records = 16;

int os_mac_from_text(const char *text, uint8_t out[6])
{
    unsigned b[6];
    // Each field takes at most two hex digits, and text after the sixth, such as a newline, is
    // ignored. out is written only when all six were read.
    if (!text || sscanf(text, "%02x:%02x:%02x:%02x:%02x:%02x", &b[0], &b[1], &b[2], &b[3], &b[4], &b[5]) != 6)
        return -1;
    for (int i = 0; i < 6; i++)
        out[i] = static_cast<uint8_t>(b[i]);
    return 0;
}

uint64_t os_mac_to_u64(const uint8_t *bytes, size_t len)
{
    if (len < 6 || len > 8)
        return 0;
    uint64_t v = 0;
    // Each step shifts the earlier bytes up by 8 bits: 01 02 03 04 05 06 gives 0x010203040506.
    // Eight bytes fill the number exactly, which is why longer input is refused.
    for (size_t i = 0; i < len; i++)
        v = (v << 8) | bytes[i];
    return v;
}

llarr *os_mac_get_sysfs_dir(const char *dir)
{
    os_dir *d = os_opendir_all(dir);
    if (!d)
        return nullptr;
    llarr *list = llarr_new(8);
    os_dirent *ent;
    // Testing list here lets a failed allocation fall through to os_closedir and return none.
    while (list && (ent = os_readdir(d)) != nullptr) {
        char path[PL_MAX_PATH];
        if (str_sprintf_s(path, sizeof path, "%s/%s/address", dir, ent->name) < 0)
            continue;
        char *text = os_file_load_str(path);
        if (!text)
            continue;
        uint8_t mac[6];
        if (os_mac_from_text(text, mac) == 0) {
            uint64_t v = os_mac_to_u64(mac, sizeof mac);
            // Drops the all-zero address and others whose first three bytes are zero:
            // 00:00:00:01:02:03 is 0x010203, not above 0xffffff.
            if (v > 0xffffff)
                llarr_push(list, v);
        }
        os_free(text);
    }
    os_closedir(d);
    return list;
}

llarr *os_mac_get_sysfs(void) { return os_mac_get_sysfs_dir("/sys/class/net"); }

llarr *os_mac_get_all2(void)
{
    int sock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (sock < 0)
        return nullptr;
    struct ifreq reqs[k_ifconf_records];
    struct ifconf conf;
    memset(reqs, 0, sizeof reqs);
    conf.ifc_len = sizeof reqs;
    conf.ifc_req = reqs;
    if (ioctl(sock, SIOCGIFCONF, &conf) != 0) {
        LOG2(LOG2_VERB | LOG2_ERRNO, "pal", "ioctl: SIOCGIFCONF error: ");
        close(sock);
        return nullptr;
    }
    // The kernel has set ifc_len to the bytes it filled, so this counts the records returned, at
    // most 16.
    int count = conf.ifc_len / static_cast<int>(sizeof(struct ifreq));
    if (count < 1) {
        close(sock);
        return nullptr;
    }
    LOG2(LOG2_VERB, "pal", "interface num is intrface=%d\n", count);
    llarr *list = llarr_new(8);
    for (int i = count - 1; list && i >= 0; i--) {
        // Works on a copy because the address and flag fields of ifreq share storage: each ioctl
        // overwrites the previous answer and only the name stays valid for the next one. Each
        // result must therefore be used before the following call.
        struct ifreq req = reqs[i];
        LOG2(LOG2_VERB, "pal", "net device %s\n", req.ifr_name);
        if (ioctl(sock, SIOCGIFFLAGS, &req) != 0) {
            LOG2(LOG2_VERB | LOG2_ERRNO, "pal", "ioctl %s SIOCGIFFLAGS error: ", req.ifr_name);
            continue;
        }
        if (!(req.ifr_flags & IFF_UP)) {
            LOG2(LOG2_VERB, "pal", "interface status is DOWN\n");
            continue;
        }
        LOG2(LOG2_VERB, "pal", "interface status is UP\n");
        // An interface without an IPv4 address fails here and is left out.
        if (ioctl(sock, SIOCGIFADDR, &req) != 0) {
            LOG2(LOG2_VERB | LOG2_ERRNO, "pal", "ioctl %s SIOCGIFADDR error: ", req.ifr_name);
            continue;
        }
        char ip[INET_ADDRSTRLEN] = "";
        inet_ntop(AF_INET, &reinterpret_cast<struct sockaddr_in *>(&req.ifr_addr)->sin_addr, ip, sizeof ip);
        LOG2(LOG2_VERB, "pal", "ip=%s\n", ip);
        if (ioctl(sock, SIOCGIFHWADDR, &req) != 0) {
            LOG2(LOG2_VERB | LOG2_ERRNO, "pal", "ioctl %s SIOCGIFHWADDR error: ", req.ifr_name);
            continue;
        }
        const auto *hw = reinterpret_cast<const uint8_t *>(req.ifr_hwaddr.sa_data);
        LOG2(LOG2_VERB, "pal", "%02x:%02x:%02x:%02x:%02x:%02x\n", hw[0], hw[1], hw[2], hw[3], hw[4], hw[5]);
        uint64_t v = os_mac_to_u64(hw, 6);
        if (v > 0xffffff)
            llarr_push(list, v);
    }
    close(sock);
    return list;
}

// Sorts the caller's list in place for kinds 1 and 2, so its original order is lost; any other
// kind takes the first entry as it stands.
uint64_t os_mac_pick(llarr *list, int kind)
{
    if (!list || list->count == 0)
        return 0;
    if (kind == 1 || kind == 2)
        llarr_sort(list, kind == 2);
    return list->data[0];
}

uint64_t os_mac_u64_pick(int kind)
{
    llarr *list = os_mac_get_sysfs();
    uint64_t v = os_mac_pick(list, kind);
    if (list)
        llarr_free(list);
    return v;
}

uint64_t os_mac_u64(void) { return os_mac_u64_pick(0); }
uint64_t os_mac_u64_min(void) { return os_mac_u64_pick(1); }
uint64_t os_mac_u64_max(void) { return os_mac_u64_pick(2); }

const char *os_mac_str(void)
{
    // An empty text means not computed yet. Leading zeros are not printed, so 00:11:22:33:44:55
    // gives "1122334455". Without an address the text is "0", which is kept as well, so interfaces
    // that appear later do not change it.
    if (s_mac_text[0] == '\0')
        str_sprintf_s2(s_mac_text, sizeof s_mac_text, "%llx", static_cast<unsigned long long>(os_mac_u64()));
    return s_mac_text;
}

// The next call overwrites the returned text; copy it to keep it.
const char *os_machine_id(const char *text)
{
    char mac_md5[33];
    md5_hex(os_mac_str(), mac_md5);
    char *joined = nullptr;
    safe_asprintf(&joined, "%s\t%s", text ? text : "", mac_md5);
    md5_hex(joined, s_machine_id);
    os_free(joined);
    return s_machine_id;
}
