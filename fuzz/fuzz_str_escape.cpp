// The escape decoders: percent-decoding in every mode and the C-style
// escape reader with its quoted-word tools. A control byte, then the text.
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "fuzz_input.h"
#include "libpal/env/malloc.h"
#include "libpal/string/str_escape.h"
#include "libpal/string/str_escape_uri.h"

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
    const std::string s = fuzz_fields(data + 1, size - 1, 1)[0];
    const char *text = s.c_str();
    const size_t len = s.size();

    // Decoding never grows a text: len + 1 bytes always hold it.
    std::unique_ptr<char[]> out(new char[len + 1]);
    str_unescape_uri(text, out.get(), len + 1);
    str_unescape_url_args(text, out.get(), len + 1);
    char *o = out.get();
    const char *in = text;
    str_unescape_url_imp(&o, &in, len, 1 << (ctl % 3));
    if (o > out.get() + len || in > text + len)
        abort();

    // Escaping then decoding gives the text back.
    char *esc = str_escape_url_args_alloc(text);
    if (esc) {
        std::unique_ptr<char[]> back(new char[strlen(esc) + 1]);
        if (str_unescape_url_args(esc, back.get(), strlen(esc) + 1) != 0 || strcmp(back.get(), text) != 0)
            abort();
        os_free(esc);
    }

    for (const char *c = text; str_unescape_get_chr(&c) >= 0;) {
    }
    for (const char *c = text; *c;) {
        const char *before = c;
        str_unescape_oct_chr(&c);
        if (c == before)
            c++;
    }

    size_t n;
    char small[8];
    str_unescape_cstr_buf(text, small, sizeof small, &n);
    os_free(str_unescape_cstr_alloc(text, &n));
    os_free(str_unescape_quoted(text));
    std::unique_ptr<char[]> copy(new char[len + 1]);
    memcpy(copy.get(), text, len + 1);
    str_unescape_cstr_inplace(copy.get(), &n);
    memcpy(copy.get(), text, len + 1);
    str_cut_first_word(copy.get());
    memcpy(copy.get(), text, len + 1);
    str_replace_in_quotes(copy.get(), ctl & 1 ? '\'' : '"', ' ', '_');
    return 0;
}
