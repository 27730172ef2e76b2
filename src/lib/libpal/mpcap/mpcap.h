// Capture files in the classic pcap format (microsecond time stamps): a
// 24-byte file header, then packets, each a 16-byte header {seconds,
// microseconds, captured length, full length} and the captured bytes, every
// number in the file's byte order (the magic a1b2c3d4 says which).
//
// A dumper writes one file through a C stdio stream; each packet goes out in
// two writes, and a caller that flushes after every packet leaves whole
// packets behind when the program is killed between two of them. Appending
// to a file checks that it is a capture file with the same header and drops
// a packet torn off at its end; the size bound keeps the header and the
// newer packets. The reader functions walk a file's image in memory and
// refuse a wrong magic and a packet longer than the snapshot length.
//
// A dumper belongs to one thread; it does not own its header record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

constexpr uint32_t MPCAP_MAGIC = 0xa1b2c3d4;
constexpr size_t MPCAP_FILE_HDR_SIZE = 24;
constexpr size_t MPCAP_PKT_HDR_SIZE = 16;

struct mpcap_hdr {
    uint8_t bytes[MPCAP_FILE_HDR_SIZE];  // the file header as written
    int swap;  // the file's byte order is not the host's
};

struct mpcap_pkthdr {
    uint32_t sec;
    uint32_t usec;
    uint32_t caplen;
    uint32_t len;
};

// Kinds of dumper output: a file (the only kind made here) and the two ends
// of a named-pipe output.
constexpr int MPCAP_KIND_FILE = 0;
constexpr int MPCAP_KIND_PIPE_SRV = 2;
constexpr int MPCAP_KIND_PIPE_CLI = 3;

struct mpcap_dumper {
    mpcap_hdr *hdr;
    int kind;
    FILE *fp;  // none after a failed rewrite by the size bound
    int pipe_word;
    char *path;
    int pipe_word2;
};

// What a file header says.
struct mpcap_file_info {
    int big_endian;
    uint16_t major;
    uint16_t minor;
    uint32_t snaplen;
    uint32_t linktype;
};

mpcap_hdr *mpcap_hdr_init(uint32_t linktype, uint32_t snaplen, int big_endian);
void mpcap_hdr_exit(mpcap_hdr *hdr);
// Creates (truncates) path and writes the header; none on failure.
mpcap_dumper *mpcap_create(mpcap_hdr *hdr, const char *path);
// Appends to path, writing the header only into an empty file. An existing
// file with another header is refused (none); a torn last packet is cut off.
mpcap_dumper *mpcap_open_append(mpcap_hdr *hdr, const char *path);
// 0, or -1 when nothing could be written.
int mpcap_write(mpcap_dumper *d, const mpcap_pkthdr *ph, const void *data);
int mpcap_flush(mpcap_dumper *d);
int mpcap_close(mpcap_dumper *d);
// Once the file reaches max bytes: keeps the header and the packets from the
// first packet boundary at or after max / 2.
void pcap_dump_set_fsize(mpcap_dumper *d, int64_t max);
// For the named-pipe kinds only; -1 for a file.
int mpcap_pipe_reset(mpcap_dumper *d);
int mpcap_pipe_disconnect(mpcap_dumper *d);

// The header at the start of data: 0, or -1 for a short image or a wrong
// magic (logged).
int mpcap_parse_hdr(const void *data, size_t len, mpcap_file_info *fi);
// A packet header in the file's byte order: 0, or -1 when its captured
// length passes the snapshot length (logged with off).
int mpcap_parse_pkthdr(const uint8_t *bytes, const mpcap_file_info *fi, size_t off, mpcap_pkthdr *ph);
// The packet at *off: 1 with ph and *pkt set and *off moved past it, 0 at the
// end of the data, -1 for a packet that is torn or too long (logged).
int mpcap_next_packet(const void *data, size_t len, size_t *off, const mpcap_file_info *fi, mpcap_pkthdr *ph,
                      const uint8_t **pkt);
