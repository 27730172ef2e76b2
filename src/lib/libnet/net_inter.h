// The channels between local parties: the two ends of a named-pipe pair
// (types 3 and 4), a serial port (type 5) and a memory buffer (type 6).
// libnet dispatches to these; the records behind the handles belong to the
// channel's owner, except the memory buffer, which net_mem_close frees.
#pragma once

struct net_channel;
struct net_mem_buf;

// Types 3 and 4 only (another type is a hard check). A read error is logged
// and reads as nothing (0); a server reported closed gives -1.
int npipe_read(net_channel *nc, void *buf, int n);
int npipe_write(net_channel *nc, const void *data, int n);

int net_serial_read(net_channel *nc, void *buf, int n);
int net_serial_write(net_channel *nc, const void *data, int n);

// A new empty buffer (4096 bytes reserved), or none.
net_mem_buf *net_mem_new(void);
// Reads from the read offset; a write after a read first empties the buffer.
int net_mem_read(net_channel *nc, void *buf, int n);
int net_mem_write(net_channel *nc, const void *data, int n);
// Frees the buffer; handle 0.
int net_mem_close(net_channel *nc);
