// The program as one file: the C++ runtime and libgcc are linked in, so the
// dynamic loader brings only the C library (and, in a sanitized build, the
// sanitizer runtimes with what they need themselves).
#include <elf.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/temp_dir.h"

#include "support/child_run.h"
#include "support/kxsh_run.h"

namespace {

// The parts of the C library.
const std::set<std::string> k_c_library = {
    "linux-vdso.so.1", "ld-linux-x86-64.so.2", "ld-linux-aarch64.so.1", "ld-linux.so.2", "ld.so.1",
    "libc.so.6",       "libm.so.6",            "libpthread.so.0",       "libdl.so.2",    "librt.so.1",
    "libresolv.so.2",
};
// System libraries of the Lua host's dependencies go here as they are linked.
// PhysicsFS (the archive driver under the script archive) comes shared:
// Debian's libphysfs.a has no symbol table to link from. libcurl is not
// linked: the URL module opens it when a script first needs it, so its
// thirty libraries do not load at every start.
const std::set<std::string> k_lua_deps = {
    "libz.so.1",
    "libphysfs.so.1",
};

struct Lib {
    std::string name;
    std::string path;  // empty for the loader's own entries
};

// What ldd lists for a program: "name => path (address)" or "name (address)".
std::vector<Lib> ldd(const std::string &program)
{
    ChildResult r = run_in_child([&] {
        execlp("ldd", "ldd", program.c_str(), static_cast<char *>(nullptr));
        return 127;
    });
    EXPECT_NE(r.status, 127) << "ldd is missing: install the Debian package libc-bin";
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<Lib> libs;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        Lib lib;
        std::string arrow;
        words >> lib.name >> arrow;
        if (arrow == "=>")
            words >> lib.path;
        else if (lib.name.find('/') != std::string::npos)
            lib.path = lib.name, lib.name = lib.name.substr(lib.name.rfind('/') + 1);
        if (!lib.name.empty())
            libs.push_back(lib);
    }
    return libs;
}

// The libraries the program itself names (its DT_NEEDED entries), read from
// the section headers: the dynamic section and the string table it links.
template <class Ehdr, class Shdr, class Dyn>
std::vector<std::string> needed_of(const std::string &image)
{
    std::vector<std::string> names;
    auto at = [&](size_t off, size_t len) { return off <= image.size() && len <= image.size() - off; };
    if (!at(0, sizeof(Ehdr)))
        return names;
    Ehdr eh;
    memcpy(&eh, image.data(), sizeof eh);
    for (size_t i = 0; i < eh.e_shnum; i++) {
        Shdr dyn, str;
        size_t off = eh.e_shoff + i * sizeof(Shdr);
        if (!at(off, sizeof dyn))
            break;
        memcpy(&dyn, image.data() + off, sizeof dyn);
        size_t str_off = eh.e_shoff + dyn.sh_link * sizeof(Shdr);
        if (dyn.sh_type != SHT_DYNAMIC || !at(str_off, sizeof str))
            continue;
        memcpy(&str, image.data() + str_off, sizeof str);
        for (size_t d = 0; d + sizeof(Dyn) <= dyn.sh_size && at(dyn.sh_offset + d, sizeof(Dyn)); d += sizeof(Dyn)) {
            Dyn e;
            memcpy(&e, image.data() + dyn.sh_offset + d, sizeof e);
            if (e.d_tag == DT_NULL)
                break;
            if (e.d_tag == DT_NEEDED && at(str.sh_offset + e.d_un.d_val, 1))
                names.emplace_back(image.c_str() + str.sh_offset + e.d_un.d_val);
        }
    }
    return names;
}

std::vector<std::string> needed(const std::string &program)
{
    std::string image = read_file(program);
    if (image.size() > EI_CLASS && image[EI_CLASS] == ELFCLASS32)
        return needed_of<Elf32_Ehdr, Elf32_Shdr, Elf32_Dyn>(image);
    return needed_of<Elf64_Ehdr, Elf64_Shdr, Elf64_Dyn>(image);
}

bool is_sanitizer_runtime(const std::string &name)
{
    for (const char *rt : {"libasan.so", "libubsan.so", "liblsan.so", "libtsan.so"})
        if (name.rfind(rt, 0) == 0)
            return true;
    return false;
}

}  // namespace

TEST(KxshLink, NeedsOnlyTheCLibraryNoCxxRuntimeOrLibgcc)
{
    std::vector<Lib> libs = ldd(kxsh_path());
    ASSERT_FALSE(libs.empty());
    std::set<std::string> allowed = k_c_library;
    allowed.insert(k_lua_deps.begin(), k_lua_deps.end());
    // A sanitized build: the runtimes and what they bring are the build's.
    for (const Lib &lib : libs)
        if (is_sanitizer_runtime(lib.name)) {
            allowed.insert(lib.name);
            for (const Lib &dep : ldd(lib.path))
                allowed.insert(dep.name);
        }
    for (const Lib &lib : libs)
        EXPECT_TRUE(allowed.count(lib.name)) << lib.name << " (" << lib.path << ")";

    // What the program asks for itself, whatever the runtimes bring.
    std::vector<std::string> own = needed(kxsh_path());
    ASSERT_FALSE(own.empty());
    for (const std::string &name : own) {
        EXPECT_EQ(name.rfind("libstdc++", 0), std::string::npos) << name;
        EXPECT_EQ(name.rfind("libgcc_s", 0), std::string::npos) << name;
        EXPECT_TRUE(k_c_library.count(name) || k_lua_deps.count(name) || is_sanitizer_runtime(name)) << name;
    }
}
