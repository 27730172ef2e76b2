// Ini texts: parsed, queried, changed, written out and read back; a value
// that was set reads back the same after the round trip. Keys are stored as
// section TAB name; section and key names are plain words here (names are
// written as given), values anything.
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz_input.h"
#include "libconf/ini/ini.h"
#include "libpal/env/malloc.h"
#include "libpal/os/os_file_flag.h"
#include "libpal/vfile/kxfile.h"
#include "libpal/vfile/kxopen.h"

namespace {

int quiet(const char *, ...) { return 0; }

std::string written(const dictionary *d)
{
    kxfile *f = kxfile_tmpfile();
    if (!f)
        abort();
    ini_dump_file(d, f);
    kxfile_flush(f);
    kxfile_seek(f, 0, SEEK_SET);
    std::string text;
    char buf[4096];
    size_t n;
    while ((n = kxfile_read(buf, 1, sizeof buf, f)) > 0)
        text.append(buf, n);
    kxfile_close(f);
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz_quiet_log();
    os_vfd_init();
    kxfile_init();
    ini_set_error_callback(quiet);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const auto f = fuzz_fields(data, size, 4);  // text, section, key, value
    dictionary *d = ini_load_str(f[0].c_str());
    if (!d)
        return 0;
    for (int i = 0; i < ini_get_nsec(d); i++) {
        const char *sec = ini_get_secname(d, i);
        if (sec)
            ini_get_sec_nkeys(d, sec);
    }
    ini_get_str(d, f[1].c_str(), nullptr);
    ini_get_int(d, f[1].c_str(), 0);
    ini_get_double(d, f[1].c_str(), 0);
    ini_get_bool(d, f[1].c_str(), 0);

    auto word = [](const std::string &s) {
        std::string w;
        for (char c : s)
            if (isalnum((unsigned char)c) || c == '_' || c == '.')
                w += c;
        return w.empty() ? std::string("k") : w;
    };
    std::string sec = word(f[1]), key = sec + "\t" + word(f[2]);
    if (!ini_find_entry(d, sec.c_str()))
        ini_set(d, sec.c_str(), nullptr);
    bool set = ini_set(d, key.c_str(), f[3].c_str()) == 0;
    std::string text = written(d);
    ini_free(d);

    dictionary *again = ini_load_str(text.c_str());
    if (!again)
        abort();  // what was written must read back
    if (set) {
        const char *v = ini_get_str(again, key.c_str(), nullptr);
        if (!v || f[3] != v)
            abort();
    }
    ini_free(again);
    return 0;
}
