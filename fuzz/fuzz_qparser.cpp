// The rule text parser, its canonical form and rule sets built from it,
// evaluated against one record, over any text.
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz_input.h"
#include "libpal/env/malloc.h"
#include "libpal/qexpr/qexpr.h"

namespace {

int count_stmt(void *user, int, const char *name, int op, const char *value, int, int kind)
{
    // Every statement is within the bounds the parser promises.
    if (strlen(name) > QPARSER_NAME_MAX || strlen(value) > QPARSER_VALUE_MAX || kind < 0 || kind > 2 || op < 0 ||
        op >= QEXPR_OP_COUNT)
        abort();
    ++*static_cast<int *>(user);
    return 0;
}

int fetch(const char *name, value2 *out, void *)
{
    static const char *const texts[] = {"tag", "msg", "file"};
    for (const char *t : texts) {
        if (strcmp(name, t) == 0) {
            out->type = VT_STR;
            out->v.str = "Disk full on /dev/sda1, 42 blocks";
            return 0;
        }
    }
    if (strcmp(name, "level") == 0) {
        out->type = VT_U8;
        out->v.u8 = 4;
        return 0;
    }
    if (strcmp(name, "sec") == 0) {
        out->type = VT_U64;
        out->v.u64 = 1752314400;
        return 0;
    }
    return -1;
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
    char err[QPARSER_ERR_SIZE];
    int n = 0;
    int rc = qparser_parse(text.c_str(), count_stmt, &n, err);
    if (rc < 0 && !err[0])
        abort();

    // The canonical form reads back to as many statements and is stable,
    // unless its escapes made a value longer than a value may be.
    if (char *canon = qparser_format(text.c_str(), err)) {
        int m = 0;
        if (qparser_parse(canon, count_stmt, &m, err) != 0) {
            if (!strstr(err, "value too long"))
                abort();
            os_free(canon);
            return 0;
        }
        if (m != n)
            abort();
        char *again = qparser_format(canon, err);
        if (!again || strcmp(again, canon) != 0)
            abort();
        os_free(again);
        os_free(canon);
    }

    if (qexpr *h = qexpr_init(nullptr)) {
        if (qexpr_load_rules_str(h, text.c_str(), err) == 0) {
            int drop = qexpr_filter_drop(h, fetch, nullptr);
            if (drop != 0 && drop != 1)
                abort();
            os_free(qexpr_dump_rules_str(h));
            qexpr_rules_crc(h);
        }
        qexpr_exit(h);
    }
    return 0;
}
