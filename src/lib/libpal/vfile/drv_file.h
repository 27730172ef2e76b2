// Stream drivers: the five built-in drivers of the virtual streams and the
// table that finds a driver by id (0 local file, 1 memory text, 2 temporary
// file, 3 command output, 4 OS descriptor).
//
// Handles: the file driver's is an os_file *, the temporary driver's a C
// library FILE *, the descriptor driver's the descriptor itself; the memory
// and command drivers' are records of their own, freed by their close. The
// memory driver keeps its text by reference: the caller keeps it alive until
// the close. Positions of the memory and command drivers may be set before
// the start or past the end; a read there gives 0.
//
// The table and the file driver's slots are changed only on the main thread
// (registration at start-up, kxfile_file_drv_set); lookups take no lock.
#pragma once

#include "libpal/vfile/kxfile_comm.h"

// The file driver (through kxfile_file_drv, which builds it on first use)
// and the other built-in drivers.
extern kxfile_drv kxfile_drv_file;
extern const kxfile_drv kxfile_drv_mem;  // open(ctx, text, length)
extern const kxfile_drv kxfile_drv_tmp;  // open ignores its arguments
extern const kxfile_drv kxfile_drv_cmd;  // open(ctx, command, flags); close gives the exit status or -1
extern const kxfile_drv kxfile_drv_fd;   // no open: made by kxfile_fdopen

// The driver registered under id, or none.
const kxfile_drv *kxfile_drv_get(int id);
// Writes drv into the row of id; 0, or -1 for an id not in the table.
int kxfile_drv_register(int id, const kxfile_drv *drv);

// The file driver's table, built on first use.
kxfile_drv *kxfile_file_drv(void);
// Takes the open, close, seek, read, write, sync and context slots of drv,
// or the defaults again for none; the file driver's table.
kxfile_drv *kxfile_file_drv_set(const kxfile_drv *drv);
