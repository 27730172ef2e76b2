// The reply reader of the http proxy handshake over any bytes of the proxy.
#include "fuzz_proxy.h"
#include "libnet/sock_proxy.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz_quiet_log();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    return fuzz_proxy_reply(proxy_http_init, data, size, "localhost");
}
