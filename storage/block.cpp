// Tuple operations on slotted blocks and the block checksum.
#include "storage/block.h"

#include <cstring>

#include "storage/ext.h"

void blk_init_slotted(Block* b, int kind) {
    memset(b, 0, g_blk_size);
    b->blk_kind = (uint8_t)kind;
    b->free_size = (uint16_t)(g_blk_size - 24);
}

IntPair blk_insert_tup(Block* b, const void* data, short len) {
    if ((short)(b->free_size - 4) < len) lm_raise(7, ERR_ROW_SIZE, (int)len, (int)b->free_size - 4);
    int end = blk_data_end(b);
    memcpy((char*)b + end, data, len);
    int old = b->tup_num;
    *blk_slot(b, old) = ((uint32_t)(uint16_t)len << 16) | (uint32_t)end;
    b->tup_num = (uint16_t)(old + 1);
    b->free_size = (uint16_t)(b->free_size - len - 4);
    return {old, b->free_size};
}

int blk_insert_ov_tup(Block* b, short n, const void* data, short len) {
    if ((short)(b->free_size - 4) < len) lm_raise(7, ERR_ROW_SIZE, (int)len, (int)b->free_size - 4);
    if (n < 0 || b->tup_num < n) lm_raise(7, ERR_ROW_NO, (int)n, (int)b->tup_num);
    int end = blk_data_end(b);
    memcpy((char*)b + end, data, len);
    *blk_slot(b, n) = (((uint32_t)(uint16_t)len << 16) + SLOT_OVERFLOW) | (uint32_t)end;
    if (n == b->tup_num) {
        b->tup_num++;
        b->free_size = (uint16_t)(b->free_size - len - 4);
    } else {
        b->free_size = (uint16_t)(b->free_size - len);
    }
    return n;
}

IntPair blk_insert_nth_tup_i(Block* b, int n, const void* data, int len) {
    if ((int)b->free_size - 4 < len) lm_raise(7, ERR_ROW_SIZE, len, (int)b->free_size - 4);
    if (n < 0) lm_raise(7, ERR_ROW_NO, n, (int)b->tup_num - 1);
    int num = b->tup_num;
    if (n > num) n = num;
    int end = blk_data_end(b);
    memcpy((char*)b + end, data, len);
    if (n < num) {
        // Slot i lives at the address of slot i - 1 minus 4: moving slots
        // n .. num-1 up by one number moves their bytes down by 4.
        char* lo = (char*)blk_slot(b, num - 1);
        memmove(lo - 4, lo, 4 * (size_t)(num - n));
    }
    *blk_slot(b, n) = ((uint32_t)len << 16) | (uint32_t)end;
    b->tup_num = (uint16_t)(num + 1);
    b->free_size = (uint16_t)(b->free_size - len - 4);
    return {num, num + 1};
}

// Removes the l bytes at offset o from the tuple area; fixes the offsets of
// the tuples behind them. Returns nothing; the caller handles the slot.
static void cut_tuple_data(Block* b, int o, int l, int skip_slot) {
    int end = blk_data_end(b);
    memmove((char*)b + o, (char*)b + o + l, end - o - l);
    memset((char*)b + end - l, 0, l);
    for (int i = 0; i < b->tup_num; i++) {
        if (i == skip_slot) continue;
        uint32_t* s = blk_slot(b, i);
        if ((int)(*s & SLOT_OFF_MASK) > o) *s -= (uint32_t)l;
    }
}

// Checks tuple n and removes its bytes from the data area; its offset and
// length come back in o and l.
static void cut_nth_tuple(Block* b, int n, int* o, int* l) {
    if (n < 0 || n >= b->tup_num) lm_raise(7, ERR_ROW_NO, n, (int)b->tup_num - 1);
    uint32_t s = *blk_slot(b, n);
    *o = (int)(s & SLOT_OFF_MASK);
    *l = (int)((s >> 16) & 0x7FFF);
    int end = blk_data_end(b);
    if (end < *o) lm_raise(7, ERR_REP_TUP_SIZE, *o, end);
    if (*o + *l > end) lm_raise(7, ERR_REP_TUP_SIZE, *o + *l, end);
    cut_tuple_data(b, *o, *l, n);
}

void blk_delete_nth_tup(Block* b, int n) {
    int o, l;
    cut_nth_tuple(b, n, &o, &l);
    *blk_slot(b, n) = (uint32_t)o | SLOT_DELETED;
    b->free_size = (uint16_t)(b->free_size + l);
}

void blk_delete_nth_tup_i(Block* b, int n) {
    int o, l;
    cut_nth_tuple(b, n, &o, &l);
    int num = b->tup_num;
    if (n + 1 < num) {
        // Slots n+1 .. num-1 take the numbers n .. num-2: their bytes move up 4.
        char* lo = (char*)blk_slot(b, num - 1);
        memmove(lo + 4, lo, 4 * (size_t)(num - 1 - n));
    }
    *blk_slot(b, num - 1) = 0;
    b->tup_num = (uint16_t)(num - 1);
    b->free_size = (uint16_t)(b->free_size + l + 4);
}

int blk_replace_nth_tup(Block* b, int n, const void* data, short len) {
    if (n < 0 || n >= b->tup_num) lm_raise(7, ERR_ROW_NO, n, (int)b->tup_num - 1);
    uint32_t* sp = blk_slot(b, n);
    int o = (int)(*sp & SLOT_OFF_MASK), old = (int)((*sp >> 16) & 0x7FFF);
    int end = blk_data_end(b);
    if (end < o) lm_raise(7, ERR_REP_TUP_SIZE, o, end);
    int d = old - len;
    if (d >= 0) {
        memcpy((char*)b + o, data, len);
        return 1;
    }
    if ((int)b->free_size + d < 0) lm_raise(7, ERR_ROW_SIZE, -d, (int)b->free_size);
    int tail = o + old;
    memmove((char*)b + tail - d, (char*)b + tail, end - tail);
    memcpy((char*)b + o, data, len);
    *sp = (*sp & 0xFFFF) | ((uint32_t)(uint16_t)len << 16);
    for (int i = 0; i < b->tup_num; i++) {
        if (i == n) continue;
        uint32_t* s = blk_slot(b, i);
        if ((int)(*s & SLOT_OFF_MASK) > o) *s += (uint32_t)(-d);
    }
    b->free_size = (uint16_t)(b->free_size + d);
    return 1;
}

// crc_tab[k][b] is the CRC of byte b followed by k zero bytes, so eight
// bytes fold into the CRC with eight lookups instead of eight dependent
// steps (block checksums are taken on every block write and read).
static uint16_t crc_tab[8][256];
static bool crc_ready = [] {
    for (int i = 0; i < 256; i++) {
        uint16_t c = (uint16_t)(i << 8);
        for (int k = 0; k < 8; k++) c = (uint16_t)((c & 0x8000) ? (c << 1) ^ 0x1021 : c << 1);
        crc_tab[0][i] = c;
    }
    for (int k = 1; k < 8; k++)
        for (int i = 0; i < 256; i++) {
            uint16_t c = crc_tab[k - 1][i];
            crc_tab[k][i] = (uint16_t)((c << 8) ^ crc_tab[0][c >> 8]);
        }
    return true;
}();

uint16_t crc16_xmodem(uint16_t crc, const void* data, size_t n) {
    const uint8_t* p = (const uint8_t*)data;
    // The state enters as if XORed into the first two bytes of each group.
    for (; n >= 8; n -= 8, p += 8)
        crc = (uint16_t)(crc_tab[7][p[0] ^ (crc >> 8)] ^ crc_tab[6][p[1] ^ (crc & 0xFF)] ^ crc_tab[5][p[2]] ^
                         crc_tab[4][p[3]] ^ crc_tab[3][p[4]] ^ crc_tab[2][p[5]] ^ crc_tab[1][p[6]] ^
                         crc_tab[0][p[7]]);
    for (; n > 0; n--, p++) crc = (uint16_t)((crc << 8) ^ crc_tab[0][((crc >> 8) ^ *p) & 0xFF]);
    return crc;
}

// CRC of the block with blk_stamp already zeroed; false when the block's
// geometry makes its checksum region invalid.
static bool blk_region_crc(Block* b, uint16_t& crc) {
    int kind = b->blk_kind & 0x7F;
    const char* p = (const char*)b;
    if (kind >= 1 && kind <= 13) {
        int end = blk_data_end(b);
        if (end < 24) return false;
        int slots = 4 * b->tup_num;
        crc = crc16_xmodem(0, p, end);
        crc = crc16_xmodem(crc, p + g_blk_size - slots, slots);
        return true;
    }
    if (kind >= 14 && kind <= 16) {
        int used = g_blk_size - b->free_size;
        int w = kind == 14 ? 34 : 40;
        if (b->tup_num * w != used - 24) return false;
        crc = crc16_xmodem(0, p, used);
        return true;
    }
    crc = crc16_xmodem(0, p, g_blk_size);
    return true;
}

void block_crc(Block* b) {
    b->blk_stamp = 0;
    uint16_t crc = 0;
    if (!blk_region_crc(b, crc)) crc = crc16_xmodem(0, b, g_blk_size);
    b->blk_stamp = crc;
}

bool check_blk(Block* b) {
    uint16_t stored = b->blk_stamp;
    b->blk_stamp = 0;
    uint16_t crc = 0;
    if (!blk_region_crc(b, crc)) return false;
    return crc == stored;
}

bool check_block(unsigned store_no, short blk_no, int blk_sn, Block* b) {
    int a = g_blk_size - 4 * (int)b->tup_num;
    if (a >= g_blk_size || a <= 24) {
        memset((char*)b + 24, 0, g_blk_size - 24);
        b->tup_num = 0;
        b->free_size = (uint16_t)(g_blk_size - 24);
        reg_sys_trace("BLK_ERR", "Tup num error(STORE_NO=%d,BLK_NO=%d,BLK_SN=%d)", (int)store_no,
                      (int)blk_no, blk_sn);
        return true;
    }
    bool deleted = false;
    int e = 24;
    for (int i = 0; i < b->tup_num; i++) {
        uint32_t s = *blk_slot(b, i);
        int o = (int)(s & SLOT_OFF_MASK), l = (int)((s >> 16) & 0x7FFF);
        if (o + l > a) {
            reg_sys_trace("BLK_ERR", "Row len error(STORE_NO=%d BLK_NO=%d,BLK_SN=%d,ROW_NO=%d)",
                          (int)store_no, (int)blk_no, blk_sn, i + 1);
            // The bookkeeping cannot be trusted for this tuple: drop its
            // length and keep the slot as deleted.
            *blk_slot(b, i) = (uint32_t)(o < a ? o : 24) | SLOT_DELETED;
            deleted = true;
            continue;
        }
        if (o + l > e) e = o + l;
    }
    if ((int)b->free_size != a - e) {
        reg_sys_trace("BLK_ERR", "Free size error(STORE_NO=%d BLK_NO=%d,BLK_SN=%d)", (int)store_no,
                      (int)blk_no, blk_sn);
        b->free_size = (uint16_t)(a - e);
        return true;
    }
    return deleted;
}
