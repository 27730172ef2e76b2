// Syslog output of a log context: each message line that passes the level
// filter goes to a syslog server as one BSD syslog line over a connected
// datagram or stream socket. The destination is a URL ("udp://host:port",
// "tcp://host:port"); the socket is opened on the first message and reopened
// once when a send fails. Stream connects and sends are bounded to about one
// second, and a failed connect is not tried again for LOG_NET_RETRY_MS, so an
// unreachable server costs one message that long and the others nothing.
//
// The record is embedded in the log context and belongs to it; all calls run
// with the context's mutex held. Resolution, connection and send failures
// print on standard error, never through the log.
#pragma once

#include <cstddef>
#include <cstdint>

struct log2_ctx;

constexpr size_t LOG_NET_URL_SIZE = 8192;
constexpr int LOG_NET_OFF = 0;
constexpr int LOG_NET_CONFIGURED = 1;
constexpr int LOG_NET_OPENED = 2;  // an attempt to open was made
constexpr int SYSLOG_DGRAM = 1;
constexpr int SYSLOG_STREAM = 2;

struct log_net {
    char url[LOG_NET_URL_SIZE];
    char host[LOG_NET_URL_SIZE];
    int port;  // 0: the default service
    int kind;  // SYSLOG_DGRAM or SYSLOG_STREAM
    int sock;  // descriptor, -1 when none
    int state;
    int retry_ms;          // least time between two connect attempts
    uint64_t next_try_ms;  // monotonic ms of the next allowed attempt
};

constexpr int LOG_NET_RETRY_MS = 5000;

struct syslog_code {
    const char *name;
    int value;
};

// Facility and priority names; each table ends with a row of no name.
extern const syslog_code syslog_facility_names[];
extern const syslog_code syslog_priority_names[];

void log_net_init(log_net *ln);
// Configures the destination; 0, or -1 for a URL without a host.
int log_net_open(log_net *ln, const char *url);
// The socket, or -1.
int log_net_connect(log_net *ln);
int log_net_close(log_net *ln);
// Sends one line; the byte count sent or -1; 0 while off. ctx gives the
// prefix flags that say how much of the line's time prefix to skip.
int log_net_write(log_net *ln, const log2_ctx *ctx, int level, const char *tag, const char *line);
const char *log_net_url(const log_net *ln);

// A connected socket, or -1. port none: the kind's default service.
int syslog_open(const char *host, const char *port, int kind);
void syslog_close(int sock);
// name: "facility.priority" or "priority" (facility "user"). The byte count
// sent or -1.
int syslog_write(const log2_ctx *ctx, int sock, const char *name, const char *tag, const char *text);
// The value of a name (or of a decimal text equal to one of the values), -1
// when the table has none.
int syslog_name_2_value(const char *name, const syslog_code *table);
// The priority name of a log level, none above 8.
const char *syslog_level_name(int level);
