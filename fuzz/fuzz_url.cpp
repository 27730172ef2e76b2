// The URL parser and everything built on it, over any text.
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "fuzz_input.h"
#include "libpal/string/url.h"

namespace {

// Every part must be a NUL-terminated text inside the record's buffer (or
// the static empty text).
void check_part(const url_info &u, const char *part)
{
    if (!part)
        abort();
    // An empty part is accepted before the range check, since the static empty text lies outside
    // the buffer.
    if (!*part)
        return;
    // The terminator must be inside too: a part at offset 10 with 5 characters has its NUL at
    // offset 15, which must be below URL_BUF_SIZE.
    if (part < u.buffer || part + strlen(part) >= u.buffer + URL_BUF_SIZE)
        abort();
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
    std::unique_ptr<char[]> buf(new char[URL_BUF_SIZE]);
    std::unique_ptr<char[]> out(new char[URL_BUF_SIZE]);
    std::unique_ptr<char[]> part(new char[URL_PART_SIZE]);

    url_info u;
    if (url_parse(&u, buf.get(), t) == 0) {
        for (const char *p : {u.protocol, u.user, u.passwd, u.host, u.path, u.query, u.hash})
            check_part(u, p);
        url_to_str(&u, out.get());
        url_port(&u);
        url_is_stream(&u);
        url_is_tls(&u);
    }
    // These take the raw text, so they run even when url_parse refused it.
    url_safe_fmt(t, out.get());
    url_safe_hide_fmt(t, out.get());
    url_get_protocol(t, part.get());
    url_get_host(t, part.get());
    url_get_path(t, part.get());
    url_get_protocol_fmt(t, part.get());
    url_get_type(t);
    url_get_file_name(t, part.get(), 64);
    url_is_absolute(t);
    url_is_plain_path(t);
    path_is_volume(t);

    char name[32];
    // With no control byte in this input, the length's lowest bit supplies the last argument: 1
    // for odd sizes.
    url_name_split(t, name, sizeof name, out.get(), URL_BUF_SIZE, (int)(size & 1));

    void *addr;
    size_t len;
    url_mem_parse(t, &addr, &len);

    // The strict comparison leaves room for the NUL that both copies include.
    if (text.size() < URL_BUF_SIZE) {
        memcpy(out.get(), t, text.size() + 1);
        url_clean(out.get());
        // url_clean worked in place, so the text is copied afresh. Sizes 2 and 3 then take
        // url_quote_sq, 4 and 5 url_quote_dq.
        memcpy(out.get(), t, text.size() + 1);
        (size & 2 ? url_quote_sq : url_quote_dq)(out.get());
    }
    return 0;
}
