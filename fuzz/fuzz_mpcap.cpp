// The capture-file reader over any file image: the header and the packet
// walk in memory, then the same bytes as a file that a log appends to and
// bounds in size, which must leave a file that reads to its end.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz_input.h"
#include "libpal/mpcap/mpcap.h"

namespace {

std::string g_path;

void write_image(const uint8_t *data, size_t size)
{
    FILE *f = fopen(g_path.c_str(), "wb");
    if (!f)
        abort();
    if (size)
        fwrite(data, 1, size, f);
    fclose(f);
}

// Every packet of the file at g_path reads whole.
void check_file(void)
{
    FILE *f = fopen(g_path.c_str(), "rb");
    if (!f)
        abort();
    std::string s;
    char buf[4096];
    for (size_t n; (n = fread(buf, 1, sizeof buf, f)) > 0;)
        s.append(buf, n);
    fclose(f);
    mpcap_file_info fi;
    if (mpcap_parse_hdr(s.data(), s.size(), &fi) != 0)
        abort();
    size_t off = MPCAP_FILE_HDR_SIZE;
    mpcap_pkthdr ph;
    const uint8_t *pkt;
    int r;
    while ((r = mpcap_next_packet(s.data(), s.size(), &off, &fi, &ph, &pkt)) == 1) {
    }
    if (r != 0)
        abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz_quiet_log();
    char tmpl[] = "/tmp/fuzz_mpcap.XXXXXX";
    int fd = mkstemp(tmpl);
    if (fd < 0)
        abort();
    close(fd);
    g_path = tmpl;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    mpcap_file_info fi;
    if (mpcap_parse_hdr(data, size, &fi) != 0)
        return 0;
    size_t off = MPCAP_FILE_HDR_SIZE;
    mpcap_pkthdr ph;
    const uint8_t *pkt;
    while (mpcap_next_packet(data, size, &off, &fi, &ph, &pkt) == 1)
        if (pkt < data || pkt + ph.caplen > data + size || ph.caplen > fi.snaplen)
            abort();

    // Appending to the image as a file, with the header it holds.
    mpcap_hdr *hdr = mpcap_hdr_init(fi.linktype, fi.snaplen, fi.big_endian);
    if (!hdr)
        return 0;
    memcpy(hdr->bytes, data, MPCAP_FILE_HDR_SIZE);
    write_image(data, size);
    if (mpcap_dumper *d = mpcap_open_append(hdr, g_path.c_str())) {
        check_file();
        const uint8_t payload[8] = {1, 2, 3, 4, 5, 6, 7, 8};
        mpcap_pkthdr add{1, 2, fi.snaplen < 8 ? fi.snaplen : 8, 8};
        mpcap_write(d, &add, payload);
        mpcap_flush(d);
        pcap_dump_set_fsize(d, (int64_t)(size / 2 + MPCAP_FILE_HDR_SIZE));
        mpcap_flush(d);
        mpcap_close(d);
        check_file();
    }
    mpcap_hdr_exit(hdr);
    return 0;
}
