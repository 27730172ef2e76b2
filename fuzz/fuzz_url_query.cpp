// URL query values: reading, changing in place, the query map. The input is
// a control byte, then URL, key and value separated by NUL bytes.
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "fuzz_input.h"
#include "libpal/env/malloc.h"
#include "libpal/string/url_query.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz_quiet_log();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const int ctl = data[0];
    const auto f = fuzz_fields(data + 1, size - 1, 3);
    const char *url = f[0].c_str(), *key = f[1].c_str(), *val = f[2].c_str();

    char small[16];
    url_get_query_val(url, key, val, small, sizeof small);
    url_get_query_int(url, key, ctl);
    url_get_query_i64(url, key, ctl);
    url_get_query_size(url, key, ctl);
    url_has_query(url, key);
    url_has_query2(url, key);
    os_free(url_get_query_dup(url, key, val));
    if (str_map *m = url_get_query_map(url))
        str_map_free(m);

    std::unique_ptr<char[]> buf(new char[URL_BUF_SIZE]);
    char *u = buf.get();
    auto reset = [&] {
        size_t n = f[0].size() < URL_BUF_SIZE ? f[0].size() : URL_BUF_SIZE - 1;
        memcpy(u, url, n);
        u[n] = 0;
    };
    // After every change the URL must still end inside its buffer.
    auto check = [&] {
        if (!memchr(u, 0, URL_BUF_SIZE))
            abort();
    };
    reset();
    url_set_query(u, key, val, ctl & 1, (ctl >> 1) % 6);
    check();
    reset();
    url_set_query_kv(u, (f[1] + "=" + f[2]).c_str());
    check();
    reset();
    url_set_query_b64(u, key, val);
    check();
    reset();
    url_add_path(u, val);
    check();
    url_add_query_text(u, key);
    check();
    return 0;
}
