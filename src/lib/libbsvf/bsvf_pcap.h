// Records stored as capture files: each record is one packet whose time
// stamp comes from the record's first 12 bytes (sec u64, usec u32) and whose
// captured bytes are the rest of the record; the link type 146 + the record
// type says which record type the file holds, and the file's byte order is
// the record type's. A log whose file name ends in ".pcap" writes one.
//
// A writer belongs to one thread; the capture log file is written only from
// the log sink under its context's mutex.
#pragma once

#include <cstdint>

#include "libbsv/bsv_value.h"
#include "libpal/mpcap/mpcap.h"

constexpr uint32_t BSVF_SNAPLEN = 65536;
constexpr int BSVF_TIME_BYTES = 12;

struct bsvf_pcap {
    mpcap_hdr *hdr;
    mpcap_dumper *dumper;
    bsv_value *value;
};

// 146 + type for the types 1 to 15; else -1 (logged).
int bsvf_type_2_dlt(int type);
bsvf_pcap *bsvf_pcap_create(const char *path, int type);
bsvf_pcap *bsvf_pcap_append(const char *path, int type);
// 0, or -1 for a record that is not longer than its time stamp, longer than
// a packet may be, or could not be written.
int bsvf_pcap_write(bsvf_pcap *w, const void *rec, int len);
void bsvf_pcap_set_fsize(bsvf_pcap *w, int64_t max);
int bsvf_pcap_flush(bsvf_pcap *w);
int bsvf_pcap_pipe_reset(bsvf_pcap *w);
int bsvf_pcap_pipe_disconnect(bsvf_pcap *w);
int bsvf_pcap_free(bsvf_pcap *w);
