// Text forms of CHAR and CHAR[]: client output, import, restore, the SQL
// literal printer and the array casts and images.
//
// Three character sets meet here: the session set every value lives in, the
// client set text crosses the connection in, and the set a stored row or
// array image was written in. Sets that share one handler table need no
// conversion; the bytes then pass unchanged.
#define LM_CALL_UP  // seams of upper layers are weak here (runtime/seam.h)
#include "memory/xstring.h"
#include "procedural/pl_objects.h"
#include "types/core/seams.h"
#include "types/string/str_priv.h"
#include "types/array/array.h"

static bool same_handlers(const CharSet* a, const CharSet* b) { return a == b || a->cset == b->cset; }

// ---- client output ------------------------------------------------------------------

static void send_len(DBC* dbc, uint32_t n) {
    uint8_t b[4] = {(uint8_t)(n >> 24), (uint8_t)(n >> 16), (uint8_t)(n >> 8), (uint8_t)n};
    dbc_send(dbc, b, 4);
}

void str_output(LMVar* v, DBC* dbc) {
    if (v_null(v)) return send_len(dbc, 0);
    if (v->len == 0) {
        // An empty string travels as one zero byte, so the client can tell it
        // from NULL.
        send_len(dbc, 1);
        uint8_t z = 0;
        dbc_send(dbc, &z, 1);
        return;
    }
    const CharSet* sess = sess_cs();
    const CharSet* cli = client_cs();
    if (same_handlers(sess, cli)) {
        send_len(dbc, v->len);
        dbc_send(dbc, v_data(v), (int)v->len);
        return;
    }
    int n = 0;
    char* t = strconv(curr_mem(), sess, cli, v_data(v), v_len(v), &n);
    send_len(dbc, (uint32_t)n);
    dbc_send(dbc, t, n);
    mc_free(t);
}

// ---- import and restore -------------------------------------------------------------

void str_import(char* text, int decl_len, int len, int empty_mode, LMVar* res) {
    if (len <= 0) {
        if (empty_mode == 2) r_empty(res);
        else r_null(res);
        return;
    }
    const CharSet* sess = sess_cs();
    const CharSet* cli = client_cs();
    if (same_handlers(sess, cli)) {
        int n = (int)strnlen(text, (size_t)len);  // up to the first zero byte
        SetData(res, text, (uint32_t)n);
        return;
    }
    int n = 0;
    char* t = strconv(curr_mem(), cli, sess, text, len, &n);
    SetData(res, t, (uint32_t)n);
    mc_free(t);
}

void str_restore(char* data, LMVar* res, int len, CharSet* stored) {
    const CharSet* sess = sess_cs();
    if (len == 0) return r_empty(res);
    if (!stored || stored == sess) {
        SetData(res, data, (uint32_t)len);
        return;
    }
    int n = 0;
    char* t = strconv(curr_mem(), stored, sess, data, len, &n);
    SetData(res, t, (uint32_t)n);
    mc_free(t);
}

// ---- SQL literal ----------------------------------------------------------------------

int str_sql_literal_size(int n) { return 3 * n + 16 + 12 * n; }

// The SQL text of a value that reads back as the same bytes. Quotes are
// doubled, and backslashes too while backslash_escapes lets the lexer read
// them as escapes. A zero byte cannot stand inside a quoted literal, so a
// value holding one is printed as CONCAT of quoted runs and CHR(0) pieces
// (CONCAT keeps every byte, unlike || which drops its left operand's
// trailing zero bytes).
int str_sql_literal(const char* p, int n, char* out) {
    bool esc = str_backslash_escapes();
    char* o = out;
    const CharSet* cs = sess_cs();
    auto quoted = [&](const char* s, int k) {
        *o++ = '\'';
        // By characters: a GBK or Big5 trail byte 0x5C is no backslash.
        for (int i = 0; i < k;) {
            int cl = cs_clen(cs, s + i, s + k);
            if (cl > k - i) cl = k - i;
            if (cl == 1 && (s[i] == '\'' || (esc && s[i] == '\\'))) *o++ = s[i];
            memcpy(o, s + i, cl);
            o += cl;
            i += cl;
        }
        *o++ = '\'';
    };
    if (!memchr(p, 0, n)) {
        quoted(p, n);
        return (int)(o - out);
    }
    memcpy(o, "CONCAT(", 7);
    o += 7;
    bool first = true;
    int i = 0;
    while (i < n) {
        if (!first) *o++ = ',';
        first = false;
        if (p[i] == 0) {
            memcpy(o, "CHR(0)", 6);
            o += 6;
            i++;
            continue;
        }
        int j = i;
        while (j < n && p[j] != 0) j++;
        quoted(p + i, j - i);
        i = j;
    }
    *o++ = ')';
    return (int)(o - out);
}

void str_modify(XString& out, char*& cursor, int len) {
    int n = len > 0 ? len : 0;
    char* t = (char*)mc_alloc(curr_mem(), (uint32_t)str_sql_literal_size(n) + 1);
    int k = str_sql_literal(cursor, n, t);
    t[k] = 0;  // the literal holds no zero byte: they are printed as CHR(0)
    out += t;
    mc_free(t);
    cursor += n;
}

// ---- arrays -------------------------------------------------------------------------------

void cast_str_to_char_array(LMVar* src, int len, LMVar* res) {
    // Element texts go through the CHAR type's own text routine.
    array_cast_from_text(src, len, res, TYPE_CHAR);
}

void str_to_array(LMVar* src, int len, LMVar* res) {
    if (v_null(src) || src->len == 0) return r_null(res);
    cast_str_to_char_array(src, -1, res);
}

void str_import_arr(char* text, int decl_len, int len, int empty_mode, LMVar* res) {
    const CharSet* sess = sess_cs();
    const CharSet* cli = client_cs();
    LMVar tmp;
    memset(&tmp, 0, sizeof tmp);
    char* conv = nullptr;
    if (same_handlers(sess, cli) || len <= 0) {
        SetRef(&tmp, text, (uint32_t)(len > 0 ? len : 0));
    } else {
        int n = 0;
        conv = strconv(curr_mem(), cli, sess, text, len, &n);
        SetRef(&tmp, conv, (uint32_t)n);
    }
    cast_str_to_char_array(&tmp, decl_len, res);
    if (conv) mc_free(conv);
}

namespace {
int32_t rd4(const char* p) { int32_t v; memcpy(&v, p, 4); return v; }
void wr4(char* p, int32_t v) { memcpy(p, &v, 4); }

// The 16-byte array reference a CHAR[] cell holds.
void set_array_ref(LMVar* res, char kind, const char* image, int32_t len) {
    char* ref = (char*)mc_alloc0(curr_mem(), 16);
    ref[0] = kind;
    wr4(ref + 4, len);
    const char* ip = image;
    memcpy(ref + 8, &ip, sizeof ip);
    // Harmless when absent: no object value exists (types are refused at CREATE), and an owned LOB descriptor is a
    // block of a context, released with it.
    if (res->flags & VF_DESC && res->flags2 & VF2_OWNOBJ && free_obj) free_obj(res->value.ptr);
    res->value.ptr = ref;
    res->len = 16;
    res->flags = VF_NOTNULL | VF_OUTLINE | VF_DESC;
    res->flags2 |= VF2_OWNOBJ;
}
}  // namespace

void str_restore_array(char* data, LMVar* res, int len, CharSet* stored) {
    const CharSet* sess = sess_cs();
    if (len <= 0) return r_null(res);
    // The image is checked before it is read (71 on any fault); only the
    // envelope's own bytes are read, never the trailer after it.
    ArrHead h;
    arr_check(data, len, h);
    // Only CHAR elements are text to convert (and carry length words).
    if (h.elem != TYPE_CHAR) lm_raise(3, ERR_DATA_FORMAT);
    if (!stored || stored == sess || h.nitems == 0) return set_array_ref(res, '*', data, len);
    int32_t head = (int32_t)(h.data - data);
    int32_t size = h.size;
    // Worst case: every element widens by the width ratio.
    int64_t cap = head + (int64_t)strconv_room(stored, sess, size - head) + 8 * (int64_t)h.nitems + ARR_TRAILER;
    if (cap > INT32_MAX) lm_raise(3, ERR_ARR_NORMAL, "备份恢复数组数据有误");
    char* out = (char*)mc_alloc0(curr_mem(), (uint32_t)cap);
    memcpy(out, data, (size_t)head);
    int64_t o = head;
    const char* p = h.data;
    for (int32_t k = 0; k < h.nitems; k++) {
        if (h.bitmap && !(h.bitmap[k >> 3] & (1 << (k & 7)))) continue;
        int32_t el = rd4(p);
        p += 4;
        int n = 0;
        if (el > 0) {
            char* t = strconv(stored, sess, p, el, out + o + 4, (int)(cap - o - 4 - ARR_TRAILER), &n);
            if (t != out + o + 4) {
                if (o + 4 + n + ARR_TRAILER > cap) lm_raise(3, ERR_ARR_NORMAL, "备份恢复数组数据有误");
                memcpy(out + o + 4, t, (size_t)n);
                mc_free(t);
            }
        }
        wr4(out + o, n);
        o += 4 + n;
        p += el;
    }
    wr4(out, (int32_t)o);
    set_array_ref(res, '+', out, (int32_t)o + ARR_TRAILER);
}
