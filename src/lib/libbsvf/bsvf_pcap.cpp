/*
 * Writes records into a capture file, one packet per record. open_imp builds the writer in a fixed
 * order (value reader, capture header, dumper), both for a new file and for one that is appended
 * to. bsvf_pcap_write uses the value reader to take the time stamp out of a record and hands the
 * remaining bytes to the dumper. bsvf_pcap_free releases the writer and also cleans up after a
 * failed open.
 */
#include "libbsvf/bsvf_pcap.h"

#include "libpal/env/log2_entry.h"
#include "libpal/env/malloc.h"
#include "libpal/env/pl_check.h"

namespace {

bsvf_pcap *open_imp(const char *path, int type, bool append)
{
    int dlt = bsvf_type_2_dlt(type);
    if (dlt < 0)
        return nullptr;
    // Zeroed, so that bsvf_pcap_free can be called from each failed step below and finds null for
    // what was not opened yet.
    auto *w = static_cast<bsvf_pcap *>(os_zalloc(sizeof(bsvf_pcap)));
    if (!w)
        return nullptr;
    if (!(w->value = bsv_type_open_value(type))) {
        LOG2(LOG2_DBG, "bsvf", "bsv_value_init_form_type failed.\n");
        bsvf_pcap_free(w);
        return nullptr;
    }
    if (!(w->hdr = mpcap_hdr_init((uint32_t)dlt, BSVF_SNAPLEN, bsv_type_get_os_endian(type)))) {
        LOG2(LOG2_DBG, "bsvf", "pcap_open_dead failed.\n");
        bsvf_pcap_free(w);
        return nullptr;
    }
    w->dumper = append ? mpcap_open_append(w->hdr, path) : mpcap_create(w->hdr, path);
    if (!w->dumper) {
        LOG2(LOG2_DBG, "bsvf", "pcap_dump_open failed.\n");
        bsvf_pcap_free(w);
        return nullptr;
    }
    return w;
}

}  // namespace

int bsvf_type_2_dlt(int type)
{
    if (type < 1 || type > 15) {
        LOG2(LOG2_ERR, "bsvf", "type=%d error\n", type);
        return -1;
    }
    return 146 + type;
}

bsvf_pcap *bsvf_pcap_create(const char *path, int type) { return open_imp(path, type, false); }

bsvf_pcap *bsvf_pcap_append(const char *path, int type) { return open_imp(path, type, true); }

int bsvf_pcap_write(bsvf_pcap *w, const void *rec, int len)
{
    PL_CHECK("bsvf", w && (rec || len == 0), "w && rec", -1);
    mpcap_pkthdr ph{};
    // An empty record becomes a packet with a zero time stamp and no bytes.
    if (len == 0)
        return mpcap_write(w->dumper, &ph, nullptr);
    PL_CHECK("bsvf", len > BSVF_TIME_BYTES, "len > 12", -1);
    // With 12 bytes of time stamp, len may run from 13 (one captured byte) to 65548 (65536
    // captured bytes).
    PL_CHECK("bsvf", (uint32_t)(len - BSVF_TIME_BYTES) <= BSVF_SNAPLEN, "len - 12 <= snaplen", -1);
    // Fields 0 and 1 of the record; the 64-bit seconds are cut to 32 bits.
    ph.sec = (uint32_t)bsv_value_get_u64(w->value, rec, (size_t)len, 0);
    ph.usec = bsv_value_get_u32(w->value, rec, (size_t)len, 1);
    ph.caplen = ph.len = (uint32_t)(len - BSVF_TIME_BYTES);
    return mpcap_write(w->dumper, &ph, static_cast<const uint8_t *>(rec) + BSVF_TIME_BYTES);
}

void bsvf_pcap_set_fsize(bsvf_pcap *w, int64_t max)
{
    if (w)
        pcap_dump_set_fsize(w->dumper, max);
}

int bsvf_pcap_flush(bsvf_pcap *w) { return w ? mpcap_flush(w->dumper) : -1; }

int bsvf_pcap_pipe_reset(bsvf_pcap *w) { return w ? mpcap_pipe_reset(w->dumper) : -1; }

int bsvf_pcap_pipe_disconnect(bsvf_pcap *w) { return w ? mpcap_pipe_disconnect(w->dumper) : -1; }

int bsvf_pcap_free(bsvf_pcap *w)
{
    if (!w)
        return 0;
    if (w->value)
        bsv_value_exit(w->value);
    // The dumper was opened with hdr, so it is closed before hdr goes.
    mpcap_close(w->dumper);
    mpcap_hdr_exit(w->hdr);
    os_free(w);
    return 0;
}
