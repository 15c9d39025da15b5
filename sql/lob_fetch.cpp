// GET LOB: a range of a stored BLOB or CLOB fetched by the locator the LOB
// column sent (LOB_RET), in pieces of at most 65536 stored bytes.
//
// Reply: a one-column description ("LOBDATA" or "CLOBDATA"), "R", pieces
// (4-byte count of stored bytes covered, 4-byte length n, n bytes), and a
// 4-byte 0. A CLOB piece covers whole characters only: the bytes of a
// character cut by the read are carried to the next piece, and the piece is
// converted to the client's character set when that differs.
//
// A locator is text from the client, so it is no capability: besides the
// ranges of its fields, its store must be a LOB store whose owner is a
// table of the session's database, and the session must be allowed to read
// that table or its LOB column. Any failure is the invalid-locator error,
// so a forged locator learns nothing about what exists.
#include "sql/lob_fetch.h"

#include <cstring>

#include "catalog/auth.h"
#include "catalog/table.h"
#include "catalog/table_mgr.h"
#include "charset/charset.h"
#include "charset/codec.h"
#include "memory/memctx.h"
#include "runtime/big_endian.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "session/dbc.h"
#include "sql/raw_nodes.h"
#include "storage/lob.h"
#include "storage/store.h"
#include "transaction/lock_mode.h"
#include "types/core/ttype.h"
#include "types/string/strconv.h"

namespace {

enum { LOB_PIECE = 65536 };
enum { ACT_SELECT = 0, OT_TABLE = 5, OT_COLUMN = 6 };

[[noreturn]] void bad_locator() {
    lm_raise(7, ERR_STO_INVALID_LOB_POS);
    __builtin_unreachable();
}

void put32(DBC* dbc, uint32_t v) {
    char b[4];
    put_be32(b, v);
    dbc->send(dbc, b, 4);
}
void put16(DBC* dbc, uint16_t v) {
    char b[2];
    put_be16(b, v);
    dbc->send(dbc, b, 2);
}

bool b64_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

// The table column whose LOB store chain begins at head, or -1.
int32_t lob_column_of(Table* t, uint32_t head) {
    int nstores = (t->parti.parti_num > 0 ? t->parti.parti_num : 1) *
                  (t->parti.subparti_type != 0 && t->parti.subparti_num > 0 ? t->parti.subparti_num : 1);
    for (int k = 0; k < t->lob_num && t->lob_cols; k++) {
        LobColumn& c = t->lob_cols[k];
        if (c.gsto_no == head) return c.col_no;
        if (c.gsto_nos && c.gsto_nos != &c.gsto_no)
            for (int i = 0; i < nstores; i++)
                if (c.gsto_nos[i] == head) return c.col_no;
    }
    return -1;
}

// Decodes and checks a locator; the LOB id, and the character-set number
// a CLOB names (0: the database's).
uint64_t read_locator(const char* text, bool& is_clob, uint32_t& charset) {
    if (!text || strlen(text) < 13 || (text[0] != 'B' && text[0] != 'C')) bad_locator();
    is_clob = text[0] == 'C';
    char b64[13];
    memcpy(b64, text + 1, 12);
    b64[12] = 0;
    charset = 0;
    if (is_clob && b64[11] != '=') {
        charset = (uint8_t)b64[11];
        b64[11] = '=';
    }
    for (int i = 0; i < 11; i++)
        if (!b64_char(b64[i])) bad_locator();
    if (b64[11] != '=') bad_locator();
    uint8_t raw[12] = {};
    if (base64_decode(b64, 12, raw) != 8) bad_locator();
    uint64_t id;
    memcpy(&id, raw, 8);  // little-endian, as the LOB output wrote it
    if (charset && !get_charset(charset)) bad_locator();
    return id;
}

void check_locator(uint64_t id) {
    uint32_t gsto = lpos_gsto(id);
    uint32_t blk = (uint32_t)((id >> 16) & 0xFFFF);
    if (blk >= (uint32_t)lob_chunk_blocks() || ((id >> 12) & 0xF) > 3 || (id & 0xFFF) > 2047) bad_locator();
    if (!gsto || !check_gstore_obj_key(gsto, 0)) bad_locator();
    GStore g{};
    if (!cache_get_gstore(gsto, g)) bad_locator();
    if (((g.gstore_bits >> 1) & 7) != STYPE_LOB) bad_locator();
    Thd* t = curr_thd();
    int32_t db = (int32_t)(g.obj_key >> 32);
    int32_t table_id = (int32_t)(uint32_t)g.obj_key;
    if (db != t->db_id || table_id <= 0) bad_locator();
    Table* tab = open_table(db, table_id, LOCK_NONE);
    if (!tab) {
        clear_thd_error();
        bad_locator();
    }
    uint32_t head = (g.gstore_bits & 1) ? gsto : g.head_or_tail_no;
    int32_t col = lob_column_of(tab, head);
    if (col < 0) bad_locator();
    if (!sys_check_auth) bad_locator();
    bool may = sys_check_auth(db, t->user_id, table_id, tab->head.schema_id, tab->head.owner_id, OT_TABLE, ACT_SELECT) ||
               sys_check_auth(db, t->user_id, table_id * 1024 + col, 0, 0, OT_COLUMN, ACT_SELECT);
    if (!may) {
        clear_thd_error();
        bad_locator();
    }
}

// The one-column description of the reply.
void send_descr(DBC* dbc, bool is_clob) {
    const char* name = is_clob ? "CLOBDATA" : "LOBDATA";
    int n = 0;
    char scratch[64];
    const CharSet* to = dbc->client_charset ? dbc->client_charset : &lm_charset_utf8_general_ci;
    char* c = strconv(&lm_charset_utf8_general_ci, to, name, (int)strlen(name), scratch, sizeof scratch, &n);
    dbc->send(dbc, "A", 1);
    put32(dbc, 1);
    if (dbc->version <= 302) {
        put32(dbc, (uint32_t)n);
        dbc->send(dbc, c, n);
    } else {
        put16(dbc, 0);
        put16(dbc, 0);
        put16(dbc, (uint16_t)n);
        dbc->send(dbc, c, n);
        put16(dbc, 0);
    }
    if (c != name && c != scratch) mc_free(c);
    put32(dbc, is_clob || dbc->result_as_char ? TYPE_CHAR : TYPE_BIN);
    put32(dbc, 0xFFFFFFFFu);
    put32(dbc, 0);
}

// Bytes of the whole characters at the start of p[0..n): a character cut at
// the end is left out; a byte that starts no character counts as one.
int whole_chars(const CharSet* cs, const char* p, int n) {
    if (!cs || !cs->cset || !cs->cset->mb_wc || cs->max_bytes <= 1) return n;
    const uint8_t* s = (const uint8_t*)p;
    const uint8_t* e = s + n;
    int at = 0;
    while (at < n) {
        uint32_t wc;
        int r = cs->cset->mb_wc(cs, &wc, s + at, e);
        if (r > 0) {
            at += r;
        } else if (r <= CS_TOOSMALL) {
            break;
        } else if (r == CS_NOMAP_MB && cs->cset->ismbchar) {
            uint32_t l = cs->cset->ismbchar(cs, p + at, (const char*)e);
            at += l > 0 ? (int)l : 1;
        } else {
            at += 1;
        }
    }
    return at;
}

struct CtxBuf {
    char* p = nullptr;
    ~CtxBuf() {
        if (p) mc_free(p);
    }
};

}  // namespace

void get_lob_data(GetLobStmt* s) {
    // Negative ranges are refused before anything is allocated or read.
    if (s->limit < 0 || s->offset < 0) lm_raise(3, ERR_DATA_LEN);
    Thd* t = curr_thd();
    DBC* dbc = t->dbc;
    if (!dbc) lm_raise(3, ERR_NO_SUPPORT);
    bool is_clob = false;
    uint32_t cs_no = 0;
    uint64_t id = read_locator(s->ref, is_clob, cs_no);
    check_locator(id);
    int32_t cap = s->limit < LOB_PIECE ? s->limit : LOB_PIECE;
    CtxBuf buf;
    if (cap > 0) buf.p = (char*)mc_alloc(curr_mem(), (uint32_t)cap);

    send_descr(dbc, is_clob);
    dbc->send(dbc, "R", 1);
    uint32_t offset = (uint32_t)s->offset;
    int64_t remaining = s->limit;
    if (!is_clob) {
        while (remaining > 0) {
            int want = remaining < LOB_PIECE ? (int)remaining : LOB_PIECE;
            int got = read_lob(id, offset, buf.p, want);
            if (got < 0) got = 0;
            put32(dbc, (uint32_t)got);
            put32(dbc, (uint32_t)got);
            if (got) dbc->send(dbc, buf.p, got);
            offset += (uint32_t)got;
            remaining -= got;
            if (got < want) break;
        }
    } else {
        const CharSet* from = cs_no ? get_charset(cs_no) : t->charset;
        const CharSet* to = dbc->client_charset ? dbc->client_charset : from;
        bool convert = from && to && from->index != to->index;
        int carried = 0;
        while (remaining > 0) {
            int want = LOB_PIECE - carried;
            if (remaining < want) want = (int)remaining;
            int got = want > 0 ? read_lob(id, offset, buf.p + carried, want) : 0;
            if (got < 0) got = 0;
            int have = carried + got;
            int w = whole_chars(from, buf.p, have);
            // A buffer full of one cut character cannot move: send it as it is.
            if (w == 0 && have == cap) w = have;
            put32(dbc, (uint32_t)w);
            if (convert && w > 0) {
                int n = 0;
                char* c = strconv(curr_mem(), from, to, buf.p, w, &n);
                put32(dbc, (uint32_t)n);
                dbc->send(dbc, c, n);
                mc_free(c);
            } else {
                put32(dbc, (uint32_t)w);
                if (w) dbc->send(dbc, buf.p, w);
            }
            carried = have - w;
            if (carried) memmove(buf.p, buf.p + w, (size_t)carried);
            offset += (uint32_t)got;
            remaining -= got;
            if (got < want || got == 0) break;
        }
    }
    put32(dbc, 0);
}
