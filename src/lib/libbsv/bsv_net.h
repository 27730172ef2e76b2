// Record frames: one record sent over the network, in at most 1472 bytes so
// that it fits one UDP datagram on an Ethernet link:
//   0  magic "bsv"         3  flags (bit 0 big-endian payload, bit 1 CRC-8
//   4  frame length (u16)     follows, bit 2 RC4 from byte 4; bits 4-7 version 0)
//   6  content type (u16): 6, a big-endian sender header and a record
//   8  sender header: sid u64, bid u64, stime u64, ver_id u32, app_id u16,
//      os_id u8, arch_id u8, type_id u16
//   42 host name and NUL, then the record
//   end CRC-8 (polynomial 0x07, from 0) of bytes 3 to the one before it
// Numbers are in the payload's byte order, big-endian in the frames this
// system makes.
//
// Enciphering ("udps") uses RC4 with one key for every frame and a fresh key
// schedule per frame: it hides the text from a casual look and nothing more;
// the CRC is no authentication. The key is a setting whose default comes from
// the build (KX_BSV_RC4_KEY); senders and collectors must agree on it.
//
// The encipher flag and the key are process-wide and set at configuration
// time; building and parsing frames keep no other state.
#pragma once

#include <cstddef>
#include <cstdint>

#include "libbsv/bsv_value.h"

constexpr int BSV_FRAME_MAX = 1472;
constexpr int BSV_FRAME_HEAD = 8;
constexpr int BSV_FRAME_DATA = 42;  // host name and record start here
constexpr int BSV_FRAME_PAYLOAD_MAX = BSV_FRAME_MAX - BSV_FRAME_DATA - 1;  // 1429
constexpr int BSV_RC4_KEY_SIZE = 16;

constexpr uint8_t BSV_FLAG_BIG = 0x01;
constexpr uint8_t BSV_FLAG_CRC = 0x02;
constexpr uint8_t BSV_FLAG_RC4 = 0x04;

// What a received frame's sender header says; the texts point into the frame.
struct bsv_sender_view {
    uint64_t sid;
    uint64_t bid;
    uint64_t stime;
    uint32_t ver_id;
    uint16_t app_id;
    uint8_t os_id;
    uint8_t arch_id;
    uint16_t type_id;
    const char *hostname;
    const uint8_t *data;
    int data_len;
};

void bsv_net_set_encrypt(int on);
// The 16-byte key of enciphered frames; none goes back to the built one.
void bsv_net_set_key(const uint8_t key[BSV_RC4_KEY_SIZE]);

void bsv_net_head_init(uint8_t *frame, int type);
// Length and CRC for a payload ending at end, then the cipher: the frame
// length, or -1 when it would pass BSV_FRAME_MAX.
int bsv_net_head_finish(uint8_t *frame, int end);
void bsv_net_crypt(uint8_t *frame, int len);
// A whole frame (BSV_FRAME_MAX bytes) for one record; type 0 means the log
// channel's. Its length or -1.
int bsv_net_pack_sender(uint8_t *frame, int type, const void *rec, int rec_len);

// Checks a received frame, deciphering it in place when it says so: its
// content type, or -1 (traced at dbg).
int bsv_parse_net_type(uint8_t *frame, int len);
// 0 with view filled; -1 for a frame too short for its sender header.
int bsv_net_unpack_sender(const uint8_t *frame, int len, bsv_value *sender, bsv_sender_view *view);

int bsv_app_id(const char *app_name);
// Names of ids given as decimal texts; "unkown(%d)" for others.
const char *bsv_app_name(const char *id);
const char *bsv_os_name(const char *id);
const char *bsv_arch_name(const char *id);
