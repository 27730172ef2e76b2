// Fields, tokens and key=value texts. The input is a control byte, then the
// text, the separator set, a key and a value separated by NUL bytes.
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "fuzz_input.h"
#include "libpal/env/malloc.h"
#include "libpal/string/str_kv.h"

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
    const auto f = fuzz_fields(data + 1, size - 1, 4);
    const char *text = f[0].c_str(), *seps = f[1].c_str(), *key = f[2].c_str(), *val = f[3].c_str();
    const int eq = f[3].empty() ? '=' : f[3][0];
    const int n = ctl & 7;

    char out[16], kbuf[8];
    str_kv_get(text, seps, eq, key, out, sizeof out);
    str_kv_get_eq(text, seps, key, out, sizeof out);
    str_kv_get_line(text, key, out, sizeof out);
    str_kv_get_unquote(text, seps, eq, key, out, sizeof out);
    str_kv_get_line_unquote(text, key, out, sizeof out);
    str_kv_get_bracket(text, key, out, sizeof out);
    str_kv_find_key(text, seps, eq, val, out, sizeof out);
    str_query_get(text, key, out, sizeof out);
    str_get_key_and_val(text, seps, kbuf, sizeof kbuf, out, sizeof out);
    str_get_field_buf(text, seps, n, out, sizeof out);
    str_get_sep_max_substr_buf(text, eq, out, sizeof out);
    str_substr_buf(text, (size_t)(ctl >> 3), (size_t)n + 1, out, sizeof out);
    os_free(str_substr(text, (size_t)(ctl >> 3), (size_t)n + 1));
    os_free(str_tok_at_dup(text, seps, n));
    os_free(str_lines_find_tok(text, seps, key, n & 3, n >> 1));
    os_free(str_lines_find_sub_tok(text, key, seps, n));
    str_list_has(text, seps, key);
    str_to_bool(text);

    std::unique_ptr<char[]> copy(new char[f[0].size() + 1]);
    memcpy(copy.get(), text, f[0].size() + 1);
    str_tok_at(copy.get(), seps, n);

    char query[64] = "";
    str_query_add(query, sizeof query, key, val);

    // In place in a buffer with some room to grow; the text must still end
    // inside it.
    const size_t room = f[0].size() + 1 + (size_t)(ctl & 0x30);
    std::unique_ptr<char[]> kv(new char[room]);
    memcpy(kv.get(), text, f[0].size() + 1);
    str_kv_set(kv.get(), room, seps, (ctl >> 6) + 1, key, val);
    if (!memchr(kv.get(), 0, room))
        abort();
    return 0;
}
