/*
 * Builds and checks the datagram frames that carry one record each. Sending goes from the head
 * through the sender fields to a finishing step that adds length, CRC and cipher in that order;
 * receiving undoes them in reverse and then splits the sender header from the record. A receiver
 * has to parse a frame before unpacking it, because parsing is what deciphers and checks it. Both
 * directions share one key.
 */
#include "libbsv/bsv_net.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "libbsv/bsv_channel.h"
#include "libpal/env/id_name.h"
#include "libpal/env/log2_entry.h"
#include "libpal/hash/crc.h"
#include "libpal/hash/rc4.h"
#include "libpal/memory/mem_str.h"
#include "libpal/tframe/app.h"

#ifndef KX_BSV_RC4_KEY
#define KX_BSV_RC4_KEY "kxsh-bsv-rc4key!"
#endif
static_assert(sizeof(KX_BSV_RC4_KEY) == BSV_RC4_KEY_SIZE + 1, "KX_BSV_RC4_KEY holds 16 characters");

namespace {

std::atomic<bool> g_encrypt;
uint8_t g_key[BSV_RC4_KEY_SIZE] = {};
std::atomic<bool> g_key_set;

constexpr id_name k_os_names[] = {{1, "windows"}, {2, "linux"}, {3, "macosx"}, {4, "iphone"}, {5, "freebsd"}};
constexpr id_name k_arch_names[] = {{1, "x86"},      {2, "x64"},          {10, "arm64"},      {12, "armv4tl"},
                                    {20, "mips"},    {24, "loongarch32"}, {25, "loongarch64"}};

const uint8_t *key(void)
{
    if (!g_key_set.load())
        return reinterpret_cast<const uint8_t *>(KX_BSV_RC4_KEY);
    return g_key;
}

const char *name_of(const char *id, const id_name *table, int count)
{
    return id_2_name(id ? atoi(id) : 0, table, count);
}

}  // namespace

void bsv_net_set_encrypt(int on) { g_encrypt = on != 0; }

void bsv_net_set_key(const uint8_t k[BSV_RC4_KEY_SIZE])
{
    // The key bytes go in before the flag that announces them, so a first key is complete when
    // key() starts to use it. Null lowers the flag and leaves the old bytes in place.
    if (k)
        memcpy(g_key, k, BSV_RC4_KEY_SIZE);
    g_key_set = k != nullptr;
}

void bsv_net_head_init(uint8_t *frame, int type)
{
    memcpy(frame, "bsv", 3);
    frame[3] = BSV_FLAG_BIG | BSV_FLAG_CRC | (g_encrypt.load() ? BSV_FLAG_RC4 : 0);
    // Callers name the little-endian type and the + 1 makes it the big-endian twin: 5 goes out as
    // 6, in line with BSV_FLAG_BIG.
    bsv_put_u16(frame, 6, (uint16_t)(type + 1), 1);
}

int bsv_net_head_finish(uint8_t *frame, int end)
{
    int big = frame[3] & BSV_FLAG_BIG;
    int len = end;
    if (frame[3] & BSV_FLAG_CRC) {
        // The CRC takes one more byte: end 1471 gives a frame of 1472, end 1472 is refused.
        if (end > BSV_FRAME_MAX - 1)
            return -1;
        len = end + 1;
        // The length has to be in place before the CRC, which covers it, and the cipher runs last
        // because it covers both.
        bsv_put_u16(frame, 4, (uint16_t)len, big);
        frame[end] = hash_crc8(frame + 3, (uint32_t)(end - 3), 0);
    } else {
        if (end > BSV_FRAME_MAX)
            return -1;
        bsv_put_u16(frame, 4, (uint16_t)len, big);
    }
    if (frame[3] & BSV_FLAG_RC4)
        bsv_net_crypt(frame, len);
    return len;
}

void bsv_net_crypt(uint8_t *frame, int len)
{
    // Bytes 0 to 3 stay in clear so that a receiver can read magic and flags first. RC4 is its own
    // inverse, so the same call enciphers and deciphers.
    if (len <= 4)
        return;
    rc4_ctx rc4;
    rc4_setup(&rc4, key(), BSV_RC4_KEY_SIZE);
    rc4_crypt(&rc4, frame + 4, frame + 4, (size_t)len - 4);
}

int bsv_net_pack_sender(uint8_t *frame, int type, const void *rec, int rec_len)
{
    if (!frame || !rec || rec_len < 0)
        return -1;
    bsv_net_head_init(frame, BSV_TYPE_SENDER_LE);
    if (g_app.app_id == 0)
        g_app.app_id = (uint16_t)bsv_app_id(g_app.app_name);
    bsv_put_u64(frame, 8, g_app.machine_id, 1);
    bsv_put_u64(frame, 16, g_app.boot_id, 1);
    bsv_put_u64(frame, 24, g_app.start_time, 1);
    bsv_put_u32(frame, 32, g_app.app_ver_num, 1);
    bsv_put_u16(frame, 36, g_app.app_id, 1);
    frame[38] = g_app.os_id;
    frame[39] = g_app.arch_id;
    bsv_put_u16(frame, 40, (uint16_t)(type ? type : bsv_log_type_id()), 1);
    // The + 1 takes the NUL along: host "pc1" fills bytes 42 to 45 and the record starts at 46.
    const mem_iov pieces[] = {{g_app.host_name, strnlen(g_app.host_name, sizeof g_app.host_name - 1) + 1},
                              {rec, (size_t)rec_len}};
    int n = mem_cat_iov2(reinterpret_cast<char *>(frame) + BSV_FRAME_DATA, BSV_FRAME_PAYLOAD_MAX, pieces, 2);
    if (n < 0)
        return -1;
    return bsv_net_head_finish(frame, BSV_FRAME_DATA + n);
}

int bsv_parse_net_type(uint8_t *frame, int len)
{
    if (!frame || len < 16) {
        LOG2(LOG2_DBG, "bsv", "len=%d error: len<16 \n", len);
        return -1;
    }
    if (memcmp(frame, "bsv", 3) != 0) {
        LOG2(LOG2_DBG, "bsv", "magic 0x%x-0x%x-0x%x error\n", frame[0], frame[1], frame[2]);
        return -1;
    }
    uint8_t flags = frame[3];
    if (flags >= 16) {
        LOG2(LOG2_DBG, "bsv", "ver=%d not supportd\n", flags >> 4);
        return -1;
    }
    if (len > BSV_FRAME_MAX) {
        LOG2(LOG2_DBG, "bsv", "len=%d error: len>%d \n", len, BSV_FRAME_MAX);
        return -1;
    }
    int least = BSV_FRAME_DATA + ((flags & BSV_FLAG_CRC) ? 1 : 0);
    if (len < least) {
        LOG2(LOG2_DBG, "bsv", "len=%d error: len<%d \n", len, least);
        return -1;
    }
    // Must precede the CRC and length checks, as both values are enciphered. The flag stays set in
    // the frame, so parsing the same buffer twice would scramble it again.
    if (flags & BSV_FLAG_RC4)
        bsv_net_crypt(frame, len);
    if ((flags & BSV_FLAG_CRC) && hash_crc8(frame + 3, (uint32_t)(len - 4), 0) != frame[len - 1]) {
        LOG2(LOG2_DBG, "bsv", "crc check failed\n");
        return -1;
    }
    int big = flags & BSV_FLAG_BIG;
    int dlen = bsv_get_u16(frame, 4, big);
    if (dlen != len) {
        LOG2(LOG2_DBG, "bsv", "len=%d dlen=%d endian=%d error: len!=dlen\n", len, dlen, big);
        return -1;
    }
    return bsv_get_u16(frame, 6, big);
}

int bsv_net_unpack_sender(const uint8_t *frame, int len, bsv_value *sender, bsv_sender_view *view)
{
    if (!frame || !sender || !view || len < BSV_FRAME_HEAD)
        return -1;
    int crc = (frame[3] & BSV_FLAG_CRC) ? 1 : 0;
    // The numbers are read in the byte order of sender, not by the frame's flag, so sender must be
    // opened for the type the parser returned.
    if (len < BSV_FRAME_DATA + crc || bsv_value_get_count(sender) < 10)
        return -1;
    const uint8_t *head = frame + BSV_FRAME_HEAD;
    size_t head_len = (size_t)(len - BSV_FRAME_HEAD - crc);
    // Nine fields end with the host name. The record after it is binary and may hold NULs
    // anywhere, so its start and length are worked out by hand below.
    value2 v[9];
    if (bsv_value_get_all(sender, head, head_len, v, 9) != 0)
        return -1;
    // The host name must end inside the frame; the record follows it.
    const char *host = v[8].v.str;
    // A lost host name reads as a literal outside the frame; comparing addresses tells it from an
    // empty name inside.
    if (host < reinterpret_cast<const char *>(head) || host >= reinterpret_cast<const char *>(head + head_len))
        return -1;
    const uint8_t *data = reinterpret_cast<const uint8_t *>(host) + strlen(host) + 1;
    int data_len = (int)(frame + len - crc - data);
    if (data_len < 0)
        return -1;
    *view = bsv_sender_view{v[0].v.u64, v[1].v.u64, v[2].v.u64, v[3].v.u32, v[4].v.u16,
                            v[5].v.u8,  v[6].v.u8,  v[7].v.u16, host,       data,       data_len};
    return 0;
}

// The table of other programs' application ids is not ours to fill: this
// program's id is 0, and so is every name's.
int bsv_app_id(const char *) { return 0; }

const char *bsv_app_name(const char *id) { return name_of(id, nullptr, 0); }

const char *bsv_os_name(const char *id)
{
    return name_of(id, k_os_names, (int)(sizeof k_os_names / sizeof k_os_names[0]));
}

const char *bsv_arch_name(const char *id)
{
    return name_of(id, k_arch_names, (int)(sizeof k_arch_names / sizeof k_arch_names[0]));
}
