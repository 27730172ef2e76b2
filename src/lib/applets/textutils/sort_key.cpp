// sort's key specifications: the -k text parsed into a key record.
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "applets/libap/applet_msg.h"
#include "applets/libap/applet_xfuncs.h"
#include "applets/textutils/sort.h"
#include "applets/textutils/textutils.h"

namespace {

// A field or character number: decimal, from a digit, not 0.
uint32_t key_number(const char *&p)
{
    if (!isdigit((unsigned char)*p))
        ap_error_msg_and_die("bad field specification");
    uint64_t v = 0;
    for (; isdigit((unsigned char)*p); p++)
        if (v <= UINT32_MAX)
            v = v * 10 + uint64_t(*p - '0');
    if (v == 0 || v > UINT32_MAX)
        ap_error_msg_and_die("bad field specification");
    return uint32_t(v);
}

// Modifier letters up to a comma or the end; after_comma: 'b' trims the
// key's end instead of skipping its leading blanks.
uint32_t key_modifiers(const char *&p, bool after_comma)
{
    uint32_t flags = 0;
    for (; *p && *p != ','; p++) {
        const char *at = strchr(SORT_LETTERS, *p);
        if (!at)
            ap_error_msg_and_die("unknown key option");
        if (!strchr("nghMbrdfi", *p))
            ap_error_msg_and_die("unknown sort type");
        if (*p == 'b' && after_comma)
            flags |= SORT_TRAIL;
        else
            flags |= 1u << (at - SORT_LETTERS);
    }
    return flags;
}

}  // namespace

sort_key_spec *sort_parse_key(const char *text)
{
    auto *key = static_cast<sort_key_spec *>(xzalloc(sizeof(sort_key_spec)));
    const char *p = text;
    key->start_field = key_number(p);
    if (*p == '.') {
        p++;
        key->start_char = key_number(p);
    }
    key->flags = key_modifiers(p, false);
    if (*p == ',') {
        p++;
        key->end_field = key_number(p);
        if (*p == '.') {
            p++;
            key->end_char = key_number(p);
        }
        key->flags |= key_modifiers(p, true);
        if (*p == ',')
            ap_error_msg_and_die("unknown key option");
    }
    return key;
}
