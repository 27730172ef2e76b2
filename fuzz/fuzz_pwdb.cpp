// The user database over any passwd and group files: lookups by name and
// id, the records in file order and the group list of a user.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz_applet.h"

namespace {

std::string g_dir;

// A null record, from a lookup without a match, passes. Otherwise the name must be non-empty,
// while the other strings may be empty but not null.
void check_record(const struct passwd *pw)
{
    if (pw && (!pw->pw_name[0] || !pw->pw_dir || !pw->pw_shell || !pw->pw_gecos || !pw->pw_passwd))
        abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz_applet_init();
    g_dir = fuzz_temp_dir("fuzz_pwdb_");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const auto f = fuzz_fields(data, size, 3);
    std::string passwd = g_dir + "/passwd", group = g_dir + "/group";
    fuzz_write_file(passwd, f[0]);
    fuzz_write_file(group, f[1]);
    // Must precede the lookups, so that they read this input's files; the call with nulls at the
    // end undoes it while both path strings still exist.
    pwdb_set_paths(passwd.c_str(), group.c_str());
    const std::string &name = f[2];
    fuzz_as_applet([&] {
        check_record(passwd_by_name(name.c_str()));
        check_record(passwd_by_uid(0));
        if (struct group *gr = group_by_name(name.c_str()))
            for (char **m = gr->gr_mem; *m; m++)
                if (!**m)
                    abort();
        group_by_gid(0);
        int records = 0;
        while (struct passwd *pw = passwd_next()) {
            check_record(pw);
            // Turns a walk that never ends into an abort at record 100001.
            if (++records > 100000)
                abort();
        }
        passwd_end();
        int n = 0;
        gid_t *list = group_list_of_user(name.c_str(), 7, &n);
        // The group id passed in, 7, must head the list even when the name is unknown or empty.
        if (n < 1 || list[0] != 7)
            abort();
        struct passwd pw, *result;
        // Only 64 bytes, so a long record can exceed the buffer; the outcome is not checked.
        char buf[64];
        passwd_by_name_r(name.c_str(), &pw, buf, sizeof buf, &result);
        user_name_cached(0);
        group_name_cached(0);
    });
    pwdb_set_paths(nullptr, nullptr);
    return 0;
}
