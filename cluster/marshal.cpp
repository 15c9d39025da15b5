// The call-message writers and readers.
#include "cluster/marshal.h"

#include "cluster/clu_config.h"
#include "memory/memctx.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "types/binary/binary.h"
#include "types/binary/lob_store.h"
#include "types/core/lmvar.h"

namespace {

inline int32_t& cursor_of(MsgBuff* m) { return *(int32_t*)(m->data() + CALL_CURSOR_AT); }

}  // namespace

// A LOB-form descriptor is a head whose 24-bit kind is one of the four
// forms; an object value's descriptor starts with its kind word (1001, 1004,
// 1005) instead.
bool lob_form_cell(const LMVar* cell) {
    if (cell->len < offsetof(Blob, data) || !(cell->flags & VAR_OUT_LINE) || !cell->value.ptr) return false;
    const Blob* b = (const Blob*)cell->value.ptr;
    int32_t k = blob_kind(b);
    // An inline descriptor's cell may count the data after its head (an
    // array's), which then bounds the data; the others are 16 bytes.
    if (k == LOB_INLINE)
        return cell->len == sizeof(Blob) || b->length <= cell->len - (uint32_t)offsetof(Blob, data);
    return cell->len == sizeof(Blob) && (k == LOB_STORED || k == LOB_REF || k == LOB_OWNED);
}

const char* lob_cell_body(const LMVar* cell, uint32_t* n, uint8_t* charset, LMVar* loaded) {
    Blob d;
    memcpy(&d, cell->value.ptr, sizeof d);
    const char* body = nullptr;
    *n = d.length;
    *charset = d.charset;
    switch (blob_kind(&d)) {
    case LOB_INLINE: body = (const char*)cell->value.ptr + offsetof(Blob, data); break;
    case LOB_REF:
    case LOB_OWNED: body = d.ptr; break;
    default:
        *n = load_lob_data(&d, loaded);
        body = var_data(loaded);
        break;
    }
    if ((*n && !body) || *n > (uint32_t)INT32_MAX) {
        ReleaseVar(loaded);
        lm_raise(3, ERR_DATA_FORMAT);
    }
    return body;
}

// A LOB-form descriptor travels as its 16 bytes in the owned form, without
// an address (u16 16, then kind '+', the character set, the body length
// and a zero data word), followed by the body's bytes without a length of
// their own: the reader builds a descriptor over its own copy. A stored
// LOB's body is read from its store first.
void MsgWriter::put_lob(const LMVar* cell) {
    uint32_t n = 0;
    uint8_t charset = 0;
    LMVar loaded{};
    const char* body = lob_cell_body(cell, &n, &charset, &loaded);
    Blob wire{};
    wire.kind[0] = LOB_OWNED;
    wire.charset = charset;
    wire.length = n;
    LMVar img{};
    img.len = sizeof(Blob);
    img.flags = VAR_NOT_NULL | VAR_OUT_LINE | VAR_DESC;
    try {
        put_u2((uint16_t)sizeof(LMVar));
        put_any(&img, (int32_t)sizeof(LMVar));
        put_u2((uint16_t)sizeof(Blob));
        put_any(&wire, (int32_t)sizeof(Blob));
        put_any(body, (int32_t)n);
    } catch (...) {
        ReleaseVar(&loaded);
        throw;
    }
    ReleaseVar(&loaded);
}

void MsgWriter::begin(int kind) {
    if (!msg_mem) init_msg_buffs();
    first = cur = alloc_udp_lbuff(-1);
    memset(cur->data(), 0, CALL_HEAD);
    cur->head.kind = (uint8_t)kind;
    cur->head.frag_cnt = 1;
    cur->head.src = (uint16_t)my_node_id;
    cursor = 0;
}

void MsgWriter::append_buff() {
    int gate = (cur->gate & 0x0F) % (msg_gate_num > 0 ? msg_gate_num : 1);
    MsgBuff* next = alloc_udp_lbuff(gate);
    cur->head.len = (uint32_t)(cursor + CALL_HEAD);
    cursor_of(cur) = 0;
    memcpy(next->data(), cur->data(), CALL_HEAD);
    cursor_of(next) = 0;
    cur->next = next;
    cur = next;
    cursor = 0;
}

void MsgWriter::put_fixed(const void* v, int32_t w) {
    if (cursor + w > msg_data_size) append_buff();
    memcpy(cur->data() + CALL_HEAD + cursor, v, (size_t)w);
    cursor += w;
}

void MsgWriter::put_any(const void* data, int32_t len) {
    const uint8_t* p = (const uint8_t*)data;
    while (cursor + len > msg_data_size) {
        int32_t room = msg_data_size - cursor;
        memcpy(cur->data() + CALL_HEAD + cursor, p, (size_t)room);
        cursor = msg_data_size;
        p += room;
        len -= room;
        append_buff();
    }
    if (len > 0) memcpy(cur->data() + CALL_HEAD + cursor, p, (size_t)len);
    cursor += len;
}

void MsgWriter::put_data(const void* data, int32_t len) {
    if (len < 0 || len > MSG_DATA_MAX) lm_raise(3, ERR_DATA_FORMAT);
    put_u2((uint16_t)len);
    put_any(data, len);
}

void MsgWriter::put_var(const LMVar* cell) {
    LMVar img = *cell;
    bool null = !(img.flags & VAR_NOT_NULL);
    if (null) {
        img.flags &= (uint8_t)~VAR_OUT_LINE;
        img.len = 0;
    }
    if (!null && (img.flags & VAR_DESC)) {
        if (lob_form_cell(cell)) return put_lob(cell);
        // An object value (a procedural object, varray or nested table) is
        // a graph of this process's memory that needs its type to be
        // packed; it does not travel as a cell.
        lm_raise(3, ERR_NO_SUPPORT);
    }
    if (!null && (img.flags & VAR_OUT_LINE) && img.len > MSG_DATA_MAX) lm_raise(3, ERR_DATA_FORMAT);
    // This process's addresses and buffer sizes mean nothing to the reader
    // and are not shown to another node.
    img.buf = nullptr;
    img.buf_size = 0;
    img.flags2 = 0;
    if (null || (img.flags & VAR_OUT_LINE)) img.value.u8 = 0;
    put_u2((uint16_t)sizeof(LMVar));
    put_any(&img, (int32_t)sizeof(LMVar));
    if (!null && (img.flags & VAR_OUT_LINE)) {
        put_u2((uint16_t)img.len);
        put_any(var_data(cell), (int32_t)img.len);
    }
}

MsgBuff* MsgWriter::close() {
    cur->head.len = (uint32_t)(cursor + CALL_HEAD);
    cursor_of(cur) = 0;
    cursor_of(first) = 0;
    return first;
}

void MsgWriter::discard() {
    if (first) free_udp_buff(first);
    first = cur = nullptr;
}

MsgReader MsgReader::of(MsgBuff* m) {
    int32_t n = m->head.len >= (uint32_t)CALL_HEAD ? (int32_t)(m->head.len - CALL_HEAD) : 0;
    return MsgReader(m->data() + CALL_HEAD, n);
}

void MsgReader::need(int32_t n) const {
    if (n < 0 || n > len - pos) lm_raise(3, ERR_DATA_FORMAT);
}

char* MsgReader::data(int32_t* n) {
    uint16_t k = u2();
    if (n) *n = k;
    if (k == 0) return nullptr;
    need(k);
    char* out = (char*)mc_alloc(curr_mem(), (uint32_t)k + 1);
    memcpy(out, p + pos, k);
    out[k] = 0;
    pos += k;
    return out;
}

void MsgReader::var(LMVar* cell) {
    uint16_t n = u2();
    if (n != sizeof(LMVar)) lm_raise(3, ERR_DATA_FORMAT);
    get(cell, n);
    // Nothing the sender held is owned here.
    cell->flags2 = 0;
    cell->buf = nullptr;
    cell->buf_size = 0;
    if ((cell->flags & VAR_DESC) && (cell->flags & VAR_NOT_NULL)) return lob(cell);
    // A descriptor's address from another process means nothing here.
    if (cell->flags & VAR_DESC) lm_raise(3, ERR_DATA_FORMAT);
    if (!(cell->flags & VAR_NOT_NULL)) {
        cell->flags &= (uint8_t)~VAR_OUT_LINE;
        cell->len = 0;
        cell->value.u8 = 0;
        return;
    }
    if (!(cell->flags & VAR_OUT_LINE)) {
        // An inline value is at most the 8 bytes of the cell.
        if (cell->len > 8) lm_raise(3, ERR_DATA_FORMAT);
        return;
    }
    uint16_t k = u2();
    if (k != (uint16_t)cell->len || cell->len > MSG_DATA_MAX) lm_raise(3, ERR_DATA_FORMAT);
    need(k);
    if (cell->len > 8) {
        char* b = (char*)mc_alloc(curr_mem(), cell->len + 1);
        memcpy(b, p + pos, k);
        b[k] = 0;
        cell->buf = b;
        cell->buf_size = cell->len + 1;
        cell->value.ptr = b;
    } else {
        cell->flags &= (uint8_t)~VAR_OUT_LINE;
        cell->value.u8 = 0;
        memcpy(cell->value.bytes, p + pos, k);
    }
    pos += k;
}

void MsgReader::lob(LMVar* cell) {
    memset(cell, 0, sizeof *cell);
    Blob d;
    if (u2() != sizeof(Blob)) lm_raise(3, ERR_DATA_FORMAT);
    get(&d, (int32_t)sizeof d);
    // Only the form a writer sends: owned, without an address.
    if (blob_kind(&d) != LOB_OWNED || d.lob_id != 0 || d.length > (uint32_t)INT32_MAX) lm_raise(3, ERR_DATA_FORMAT);
    int32_t n = (int32_t)d.length;
    need(n);
    char* body = (char*)mc_alloc(curr_mem(), (uint32_t)n + 1);
    memcpy(body, p + pos, (size_t)n);
    body[n] = 0;
    pos += n;
    set_lob_taken(cell, body, (uint32_t)n);
    lob_of(cell)->charset = d.charset;
}
