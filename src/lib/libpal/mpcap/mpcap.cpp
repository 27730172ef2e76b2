/*
 * Writes pcap capture files and walks their images in memory, with one set of parsing functions
 * serving both sides. The record from mpcap_hdr_init fixes the byte order and supplies the 24
 * bytes that open a new file; dumpers borrow it, so it has to outlive them. Appending and trimming
 * by size both read the file back through mpcap_parse_hdr and mpcap_parse_pkthdr before writing
 * goes on. A reader calls mpcap_parse_hdr first, then mpcap_next_packet until it stops returning
 * 1.
 */
#include "libpal/mpcap/mpcap.h"

#include <unistd.h>

#include <bit>
#include <cstring>
#include <memory>

#include "libpal/env/log2_entry.h"
#include "libpal/env/malloc.h"
#include "libpal/env/pl_check.h"
#include "libpal/memory/memory.h"

namespace {

constexpr int k_host_big = std::endian::native == std::endian::big;

int hdr_big(const mpcap_hdr *hdr) { return hdr->swap ? !k_host_big : k_host_big; }

void put32(uint8_t *buf, size_t off, uint32_t v, int big) { mem_put_u32(big == k_host_big, off, buf, v); }

// Takes over fp: it goes into the dumper, or is closed here when an allocation fails, so callers
// must not close it after this call.
mpcap_dumper *dumper_new(mpcap_hdr *hdr, const char *path, FILE *fp)
{
    auto *d = static_cast<mpcap_dumper *>(os_zalloc(sizeof(mpcap_dumper)));
    char *copy = d ? os_strdup(path) : nullptr;
    if (!copy) {
        os_free(d);
        fclose(fp);
        return nullptr;
    }
    d->hdr = hdr;
    d->kind = MPCAP_KIND_FILE;
    d->fp = fp;
    d->path = copy;
    return d;
}

// Leaves the stream at its end, so a caller that reads next has to seek first. The seek also
// writes out buffered data, which the size therefore counts.
int64_t file_size(FILE *fp)
{
    if (fseeko(fp, 0, SEEK_END) != 0)
        return -1;
    return ftello(fp);
}

// Checks an existing file against hdr and cuts off a packet torn at its end:
// 0, or -1 when the file is not ours to append to.
int check_existing(FILE *fp, const mpcap_hdr *hdr, const char *path, int64_t size)
{
    uint8_t head[MPCAP_FILE_HDR_SIZE];
    mpcap_file_info fi;
    if (fseeko(fp, 0, SEEK_SET) != 0 || fread(head, 1, sizeof head, fp) != sizeof head ||
        mpcap_parse_hdr(head, sizeof head, &fi) != 0)
        return -1;
    // The whole header must match, so a file with the same link type but another snapshot length
    // or byte order is refused too.
    if (memcmp(head, hdr->bytes, sizeof head) != 0) {
        LOG2(LOG2_ERR, "bsv", "%s: capture header differs (linktype %u)\n", path, fi.linktype);
        return -1;
    }
    int64_t off = (int64_t)MPCAP_FILE_HDR_SIZE;
    while (off < size) {
        uint8_t bytes[MPCAP_PKT_HDR_SIZE];
        mpcap_pkthdr ph;
        if (size - off < (int64_t)MPCAP_PKT_HDR_SIZE || fread(bytes, 1, sizeof bytes, fp) != sizeof bytes)
            break;
        if (mpcap_parse_pkthdr(bytes, &fi, (size_t)off, &ph) != 0)
            return -1;
        // Looks at what is left after the packet header: with size 174, off 124 and caplen 84 only
        // 34 bytes remain, so the loop stops and the file is cut back to 124.
        if (size - off - (int64_t)MPCAP_PKT_HDR_SIZE < (int64_t)ph.caplen)
            break;
        off += (int64_t)MPCAP_PKT_HDR_SIZE + ph.caplen;
        if (fseeko(fp, off, SEEK_SET) != 0)
            return -1;
    }
    if (off < size) {
        LOG2(LOG2_WARN, "bsv", "%s: torn packet at offset=%lld fsize=%lld cut off\n", path, (long long)off,
             (long long)size);
        if (fflush(fp) != 0 || ftruncate(fileno(fp), (off_t)off) != 0) {
            LOG2(LOG2_ERR | LOG2_ERRNO, "bsv", "ftruncate error: ");
            return -1;
        }
    }
    // C requires a positioning call between reading and writing on an update stream, and the next
    // operation is a packet write.
    return fseeko(fp, 0, SEEK_END) == 0 ? 0 : -1;
}

}  // namespace

mpcap_hdr *mpcap_hdr_init(uint32_t linktype, uint32_t snaplen, int big_endian)
{
    auto *hdr = static_cast<mpcap_hdr *>(os_zalloc(sizeof(mpcap_hdr)));
    if (!hdr)
        return nullptr;
    int big = big_endian ? 1 : 0;
    hdr->swap = big != k_host_big;
    put32(hdr->bytes, 0, MPCAP_MAGIC, big);
    mem_put_u16(big == k_host_big, 4, hdr->bytes, 2);
    mem_put_u16(big == k_host_big, 6, hdr->bytes, 4);
    put32(hdr->bytes, 16, snaplen, big);
    put32(hdr->bytes, 20, linktype, big);
    return hdr;
}

void mpcap_hdr_exit(mpcap_hdr *hdr) { os_free(hdr); }

mpcap_dumper *mpcap_create(mpcap_hdr *hdr, const char *path)
{
    PL_CHECK("bsv", hdr && path, "hdr && path", nullptr);
    // Readable too: the size bound reads the file back.
    FILE *fp = fopen(path, "wb+");
    if (!fp)
        return nullptr;
    if (fwrite(hdr->bytes, 1, sizeof hdr->bytes, fp) != sizeof hdr->bytes || fflush(fp) != 0) {
        fclose(fp);
        return nullptr;
    }
    return dumper_new(hdr, path, fp);
}

mpcap_dumper *mpcap_open_append(mpcap_hdr *hdr, const char *path)
{
    PL_CHECK("bsv", hdr && path, "hdr && path", nullptr);
    // In append mode each write lands at the end of the file wherever reading has moved the
    // position, so check_existing can walk the file first.
    FILE *fp = fopen(path, "ab+");
    if (!fp)
        return nullptr;
    int64_t size = file_size(fp);
    bool ok = size == 0 ? fwrite(hdr->bytes, 1, sizeof hdr->bytes, fp) == sizeof hdr->bytes && fflush(fp) == 0
                        : size > 0 && check_existing(fp, hdr, path, size) == 0;
    if (!ok) {
        fclose(fp);
        return nullptr;
    }
    return dumper_new(hdr, path, fp);
}

// The caller must keep caplen within the header's snapshot length, since mpcap_parse_pkthdr
// refuses a longer packet when the file is read back. data may be null when caplen is 0.
int mpcap_write(mpcap_dumper *d, const mpcap_pkthdr *ph, const void *data)
{
    if (!d || !d->fp || !ph)
        return -1;
    int big = hdr_big(d->hdr);
    uint8_t head[MPCAP_PKT_HDR_SIZE];
    put32(head, 0, ph->sec, big);
    put32(head, 4, ph->usec, big);
    put32(head, 8, ph->caplen, big);
    put32(head, 12, ph->len, big);
    if (fwrite(head, 1, sizeof head, d->fp) != sizeof head)
        return -1;
    if (ph->caplen && fwrite(data, 1, ph->caplen, d->fp) != ph->caplen)
        return -1;
    return 0;
}

int mpcap_flush(mpcap_dumper *d)
{
    if (!d)
        return -1;
    if (d->kind != MPCAP_KIND_FILE)
        return d->pipe_word;
    return d->fp ? fflush(d->fp) : -1;
}

// Returns 0 even when fclose fails, so a caller that needs to know of write errors calls
// mpcap_flush first. The header record is left for mpcap_hdr_exit.
int mpcap_close(mpcap_dumper *d)
{
    if (!d)
        return 0;
    if (d->fp)
        fclose(d->fp);
    os_free(d->path);
    os_free(d);
    return 0;
}

void pcap_dump_set_fsize(mpcap_dumper *d, int64_t max)
{
    if (!d || !d->fp)
        return;
    int64_t size = file_size(d->fp);
    if (size < 0) {
        LOG2(LOG2_ERR | LOG2_ERRNO, "bsv", "ftell error: ");
        return;
    }
    if (size < max)
        return;
    std::unique_ptr<uint8_t, os_free_deleter> buf(static_cast<uint8_t *>(os_malloc((size_t)size)));
    if (!buf || fseeko(d->fp, 0, SEEK_SET) != 0 || fread(buf.get(), 1, (size_t)size, d->fp) != (size_t)size) {
        fseeko(d->fp, 0, SEEK_END);
        return;
    }
    mpcap_file_info fi;
    if (mpcap_parse_hdr(buf.get(), (size_t)size, &fi) != 0) {
        fseeko(d->fp, 0, SEEK_END);
        return;
    }
    size_t off = MPCAP_FILE_HDR_SIZE;
    // Steps over the oldest packets: with max 1000, a 1024-byte file of 100-byte records is cut at
    // 524, the first boundary not below 500, and 24 + 500 bytes stay.
    while (off < (size_t)size && (int64_t)off < max / 2) {
        mpcap_pkthdr ph;
        if (size - (int64_t)off < (int64_t)MPCAP_PKT_HDR_SIZE ||
            mpcap_parse_pkthdr(buf.get() + off, &fi, off, &ph) != 0)
            break;
        off += MPCAP_PKT_HDR_SIZE + ph.caplen;
    }
    // A torn last packet can carry off past the end, and size - off below would then wrap to a
    // huge length.
    if ((int64_t)off > size) {
        LOG2(LOG2_ERR, "bsv", "file error offset=%d fsize=%d\n", (int)off, (int)size);
        fseeko(d->fp, 0, SEEK_END);
        return;
    }
    // Reopening with "wb+" empties the file, so this must come after the read into buf has
    // succeeded. If the reopening fails, fp stays null and later writes and flushes return -1.
    fclose(d->fp);
    d->fp = fopen(d->path, "wb+");
    if (!d->fp) {
        LOG2(LOG2_ERR | LOG2_ERRNO, "bsv", "fopen error: ");
        return;
    }
    fwrite(buf.get(), 1, MPCAP_FILE_HDR_SIZE, d->fp);
    fwrite(buf.get() + off, 1, (size_t)size - off, d->fp);
    fflush(d->fp);
}

int mpcap_pipe_reset(mpcap_dumper *d)
{
    if (!d || d->kind == MPCAP_KIND_FILE)
        return -1;
    d->pipe_word = d->pipe_word2 = 0;
    return 0;
}

int mpcap_pipe_disconnect(mpcap_dumper *d)
{
    if (!d || d->kind == MPCAP_KIND_FILE)
        return -1;
    return 0;
}

int mpcap_parse_hdr(const void *data, size_t len, mpcap_file_info *fi)
{
    const auto *b = static_cast<const uint8_t *>(data);
    if (!b || len < MPCAP_FILE_HDR_SIZE) {
        LOG2(LOG2_ERR, "bsv", "len=%d error: capture header needs %d bytes\n", (int)len, (int)MPCAP_FILE_HDR_SIZE);
        return -1;
    }
    int big;
    // Reads the magic as big-endian first, whatever the host: bytes a1 b2 c3 d4 give big 1, while
    // d4 c3 b2 a1 match the second test.
    if (mem_get_u32(k_host_big ? 0 : 1, b, 0) == MPCAP_MAGIC) {
        big = 1;
    } else if (mem_get_u32(k_host_big ? 1 : 0, b, 0) == MPCAP_MAGIC) {
        big = 0;
    } else {
        LOG2(LOG2_ERR, "bsv", "magic 0x%02x%02x%02x%02x error\n", b[0], b[1], b[2], b[3]);
        return -1;
    }
    int swap = big != k_host_big;
    *fi = mpcap_file_info{big, mem_get_u16(swap, b, 4), mem_get_u16(swap, b, 6), mem_get_u32(swap, b, 16),
                          mem_get_u32(swap, b, 20)};
    return 0;
}

int mpcap_parse_pkthdr(const uint8_t *bytes, const mpcap_file_info *fi, size_t off, mpcap_pkthdr *ph)
{
    int swap = fi->big_endian != k_host_big;
    *ph = mpcap_pkthdr{mem_get_u32(swap, bytes, 0), mem_get_u32(swap, bytes, 4), mem_get_u32(swap, bytes, 8),
                       mem_get_u32(swap, bytes, 12)};
    if (ph->caplen > fi->snaplen) {
        LOG2(LOG2_ERR, "bsv", "offset=%d caplen=%u snaplen=%u error\n", (int)off, ph->caplen, fi->snaplen);
        return -1;
    }
    return 0;
}

// Start with *off at MPCAP_FILE_HDR_SIZE. *pkt points into data and is valid only as long as the
// image is; on -1 *off has not moved, so calling again fails the same way.
int mpcap_next_packet(const void *data, size_t len, size_t *off, const mpcap_file_info *fi, mpcap_pkthdr *ph,
                      const uint8_t **pkt)
{
    const auto *b = static_cast<const uint8_t *>(data);
    if (*off >= len)
        return 0;
    if (len - *off < MPCAP_PKT_HDR_SIZE) {
        LOG2(LOG2_ERR, "bsv", "offset=%d fsize=%d error: torn packet header\n", (int)*off, (int)len);
        return -1;
    }
    if (mpcap_parse_pkthdr(b + *off, fi, *off, ph) != 0)
        return -1;
    // After the check above this subtraction cannot wrap, whereas adding caplen to *off could
    // where size_t has 32 bits.
    if (len - *off - MPCAP_PKT_HDR_SIZE < ph->caplen) {
        LOG2(LOG2_ERR, "bsv", "offset=%d caplen=%u fsize=%d error: torn packet\n", (int)*off, ph->caplen, (int)len);
        return -1;
    }
    *pkt = b + *off + MPCAP_PKT_HDR_SIZE;
    *off += MPCAP_PKT_HDR_SIZE + ph->caplen;
    return 1;
}
