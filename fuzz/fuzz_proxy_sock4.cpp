// The reply reader of the sock4 proxy handshake over any bytes of the proxy.
#include "fuzz_proxy.h"
#include "libnet/sock_proxy.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz_quiet_log();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    return fuzz_proxy_reply(proxy_sock4_init, data, size, "localhost");
}
