// Address texts of every family: parsed, printed and parsed back to the
// same address; the printed texts always fit their buffers.
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz_input.h"
#include "libpal/network/ipaddr.h"
#include "libpal/os/sockaddr.h"

namespace {

// Aborts unless the address survives two trips, one through its printed text and one through a
// socket address, each compared with the original as a whole.
void check_round_trip(const os_ipaddr &a)
{
    char ip[OS_UNIXADDR_CSTR_MAXN];
    char whole[OS_UNIXADDR_CSTR_MAXN];
    if (!os_ipaddr_ip_cstr(&a, ip, sizeof ip) || !os_ipaddr_cstr(&a, whole, sizeof whole))
        abort();
    if (strlen(ip) >= sizeof ip || strlen(whole) >= sizeof whole)
        abort();
    os_ipaddr back = {};
    // The ip text is parsed back without a port, so the port is carried over by hand before the
    // comparison.
    back.port = a.port;
    // Abstract unix addresses skip the text trip and are checked by the socket address trip alone.
    if (os_ipaddr_family(&a) != OS_IPADDR_FAMILY_UNIX || !a.un.abstract) {
        if (!os_ipaddr_ip_cstr_set(&back, ip, os_ipaddr_family(&a)) || !os_ipaddr_is_equal(&a, &back))
            abort();
    }
    unsigned char sa[OS_SOCKADDR_MAXN];
    if (os_sockaddr_load(sa, &a) > 0) {
        os_sockaddr_save(&back, reinterpret_cast<const sockaddr *>(sa));
        if (!os_ipaddr_is_equal(&a, &back))
            abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz_quiet_log();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string text = fuzz_fields(data, size, 1)[0];
    const char *t = text.c_str();
    // First and last input bytes form the port: 0x1F and 0x90 give 0x1F90, which is 8080. A
    // one-byte input uses its byte twice, and an empty one gives 0.
    uint16_t port = size ? uint16_t(data[0] << 8 | data[size - 1]) : 0;

    os_ipv4 v4;
    os_ipv6 v6;
    bool is4 = os_ipv4_cstr_set(&v4, t), is6 = os_ipv6_cstr_set(&v6, t);
    if (is4 != (str_is_ipv4(t) == 1) || is6 != (str_is_ipv6(t) == 1))
        abort();
    for (int family = OS_IPADDR_FAMILY_NONE; family <= OS_IPADDR_FAMILY_UNIX; family++) {
        os_ipaddr a = {};
        // A text refused for this family is no failure; the next family is tried.
        if (!os_ipaddr_set(&a, t, port, family))
            continue;
        if (family == OS_IPADDR_FAMILY_IPV4 && !is4)
            abort();
        check_round_trip(a);
        char host[OS_UNIXADDR_CSTR_MAXN];
        os_ipaddr_host_cstr(&a, host, sizeof host);
        os_ipaddr other = a;
        os_ipaddr_ipv6(&other);
        if (!os_ipaddr_ip_is_equal(&a, &other))
            abort();
        // Converts the result of the IPv6 conversion, not a fresh copy, so the ip must still
        // compare equal after both steps.
        os_ipaddr_ipv4(&other);
        if (!os_ipaddr_ip_is_equal(&a, &other))
            abort();
    }
    os_ipaddr u = {};
    if (os_ipaddr_unix_set_cstr(&u, t, int(size & 1)))
        check_round_trip(u);
    // The text serves as address and mask at once, and the result is ignored: only the call itself
    // is exercised.
    if (text.size() < 64) {
        std::string mask = t;
        os_ipv4_in_subnet(t, mask.c_str(), "10.0.0.1");
    }
    return 0;
}
