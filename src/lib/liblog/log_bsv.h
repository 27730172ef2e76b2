// The UDP record log of a log context: each record the emitter marks for the
// network (level words with 0x400 or 0x800) goes as one frame in one UDP
// datagram to a collector named by a URL ("udp://host[:port]", port 514 by
// default; "udps://" enciphers the frames). The socket is opened by a
// one-shot thread "bsvnet", so configuring the log never waits for name
// resolution; the first frame logged while it runs is kept and sent once the
// socket is open, later ones in that window are lost. A collector that
// cannot be resolved or reached leaves the log silent (traced at dbg).
//
// The record is embedded in the log context. The socket and the pending
// frame are shared with the opener thread in a link record under its own
// mutex; closing detaches the link, and an opener that finishes later closes
// its own socket and frees the link. Sends run under the context's mutex.
#pragma once

#include <cstddef>

#include "libpal/os/os_thread.h"

constexpr size_t LOG_BSV_URL_SIZE = 8192;
constexpr int LOG_BSV_PORT = 514;

struct log_bsv_link;

struct log_bsv_udp {
    char url[LOG_BSV_URL_SIZE];  // empty: not configured
    char host[LOG_BSV_URL_SIZE];
    int port;
    log_bsv_link *link;  // socket and pending frame, shared with the opener
    os_thread *opener;   // the "bsvnet" thread of the last open
};

void log_bsv_init(log_bsv_udp *u);
// Replaces any earlier configuration; an empty URL only closes. 0 or -1.
int log_bsv_udp_open(log_bsv_udp *u, const char *url);
// The network hook: sends the frame, or keeps it while the socket opens.
int log_bsv_udp_send(int level_word, const void *frame, int len, void *u);
int log_bsv_udp_close(log_bsv_udp *u);
const char *log_bsv_udp_url(const log_bsv_udp *u);
