// Error raising: formatting a row's message, recording it in the calling
// thread's error slot, logging it and throwing; the parse-error list; the
// look-ups by name and code; the bytes of the client error reply.
//
// The error slot belongs to its thread and is touched by no other thread, so
// nothing here takes a lock except the ERROR.LOG writer (err_mutex, a leaf).
// A thread without a control block (_curr_thd null) still gets its exception:
// only the recording is skipped.
#include "runtime/error.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "memory/memctx.h"
#include "runtime/config.h"
#include "runtime/log.h"
#include "runtime/thd.h"

// Fields of the error slot that the thread control block may not carry yet:
// read them when it does, else keep them here per thread.
namespace {

template <class T>
int32_t* src_pos_slot(T* t) {
    if constexpr (requires { t->src_pos; }) {
        return &t->src_pos;
    } else {
        static thread_local int32_t pos;
        return &pos;
    }
}

template <class T>
void clear_plan_state(T* t, bool compiling) {
    if constexpr (requires { t->plan_node = nullptr; }) t->plan_node = nullptr;
    if constexpr (requires { t->compiling_objs = nullptr; }) {
        if (compiling) t->compiling_objs = nullptr;
    }
}

// Cuts a text of n bytes to at most max bytes without splitting a UTF-8
// character, and terminates it.
void cut_text(char* text, size_t n, size_t max = ERR_TEXT_MAX) {
    if (n <= max) {
        text[n] = 0;
        return;
    }
    size_t k = max;
    while (k > 0 && ((uint8_t)text[k] & 0xC0) == 0x80) k--;
    text[k] = 0;
}

// The message format of a row in UTF-8. The table's texts are stored in
// UTF-8 (err_cset), so the conversion of the character-set layer hands back
// the text itself; a table in another character set converts here.
const char* row_format(int32_t idx) {
    const ErrInfo* e = get_err_info(idx);
    return e ? e->msg : "";
}

// Formats a row's message into text[256]. "%S" (one row uses it) is read as
// "%s": the system formatter knows no wide strings.
void format_msg(char* text, const char* fmt, va_list ap) {
    text[0] = 0;
    if (!fmt || !*fmt) return;
    char fixed[512];
    if (strstr(fmt, "%S") && strlen(fmt) < sizeof(fixed)) {
        strcpy(fixed, fmt);
        for (char* p = fixed; (p = strstr(p, "%S")); p += 2) p[1] = 's';
        fmt = fixed;
    }
    char big[1024];
    int n = vsnprintf(big, sizeof(big), fmt, ap);
    if (n < 0) n = 0;
    size_t len = (size_t)n < sizeof(big) ? (size_t)n : sizeof(big) - 1;
    memcpy(text, big, len < ERR_TEXT_MAX + 1 ? len : ERR_TEXT_MAX + 1);
    cut_text(text, len);
}

void record(Thd* t, int32_t level, int32_t idx, int32_t code, const char* text) {
    if (!t) return;
    t->err_level = level;
    t->err_index = idx;
    t->err_code = code;
    size_t n = strlen(text);
    if (n > ERR_TEXT_MAX) n = ERR_TEXT_MAX;
    memcpy(t->err_text, text, n);
    cut_text(t->err_text, n);
}

int32_t row_code(int32_t idx) {
    const ErrInfo* e = get_err_info(idx);
    return e ? e->code : idx;
}

bool ascii_ieq(const char* a, const char* b) {
    for (;; a++, b++) {
        char x = *a, y = *b;
        if (x >= 'a' && x <= 'z') x -= 32;
        if (y >= 'a' && y <= 'z') y -= 32;
        if (x != y) return false;
        if (!x) return true;
    }
}

void append_parse_error(int32_t code, const char* text) {
    Thd* t = _curr_thd;
    if (!t) return;
    int32_t pos = *src_pos_slot(t);
    ParseError* last = nullptr;
    for (ParseError* e = (ParseError*)t->parse_errors; e; e = e->next) {
        if (e->pos == pos || strcmp(e->text, text) == 0) return;
        last = e;
    }
    MemCtx* mem = &t->mem.head;
    ParseError* e = (ParseError*)mc_alloc0(mem, sizeof(ParseError));
    e->code = code;
    e->pos = pos;
    e->text = mc_strdup(mem, text);
    if (last) last->next = e;
    else t->parse_errors = e;
}

}  // namespace

const ErrInfo* get_err_info(int32_t idx) {
    if (idx < 0 || idx >= ERR_TAB_ROWS) return nullptr;
    return &err_info_tab[idx];
}

[[noreturn]] void throw_ex(int32_t level, int32_t idx) {
    if (level <= 3) throw LMEx1{{level, idx}};
    throw LMEx2{{level, idx}};
}

void lm_raise(int32_t level, int32_t idx, ...) {
    Thd* t = _curr_thd;
    if (level == 0) {
        if (t) throw_ex(t->err_level, t->err_index);
        throw_ex(3, idx);
    }
    char text[ERR_TEXT_MAX + 1];
    int32_t code;
    va_list ap;
    va_start(ap, idx);
    if (level == 2) {
        format_msg(text, "%s", ap);
        code = idx;
    } else {
        format_msg(text, row_format(idx), ap);
        code = row_code(idx);
    }
    va_end(ap);
    record(t, level, idx, code, text);
    if (text[0]) reg_err_log(level, idx, code, text);
    if (level <= 1) return;  // notices, and negative levels like them
    throw_ex(level, idx);
}

void lm_raise2(int32_t level, int32_t idx) {
    Thd* t = _curr_thd;
    if (t) clear_plan_state(t, false);
    char text[ERR_TEXT_MAX + 1];
    const char* fmt = row_format(idx);
    size_t n = strlen(fmt);
    if (n > ERR_TEXT_MAX) n = ERR_TEXT_MAX;
    memcpy(text, fmt, n);
    cut_text(text, n);
    // Remove every conversion: "%ld" three characters, others two.
    char* p = text;
    while ((p = strchr(p, '%'))) {
        size_t rest = strlen(p);
        size_t cut = p[1] == 'l' ? 3 : 2;
        if (cut > rest) cut = rest;
        memmove(p, p + cut, rest - cut + 1);
    }
    int32_t code = row_code(idx);
    record(t, level, idx, code, text);
    reg_err_log(level, idx, code, text);
    if (level <= 1) return;
    throw_ex(level, idx);
}

[[noreturn]] void lm_raise0() {
    Thd* t = _curr_thd;
    if (!t) throw_ex(3, 0);
    clear_plan_state(t, true);
    throw_ex(t->err_level, t->err_index);
}

void set_error(int32_t level, int32_t idx, ...) {
    Thd* t = _curr_thd;
    if (!t) return;
    char text[ERR_TEXT_MAX + 1];
    va_list ap;
    va_start(ap, idx);
    if (level == 2) {
        format_msg(text, "%s", ap);
        cut_text(text, strlen(text), 253);  // a user text keeps at most 253 bytes
    } else {
        format_msg(text, row_format(idx), ap);
    }
    va_end(ap);
    record(t, level, idx, level == 2 ? idx : row_code(idx), text);
}

void add_parse_error(int32_t idx, ...) {
    char text[ERR_TEXT_MAX + 1];
    va_list ap;
    va_start(ap, idx);
    format_msg(text, row_format(idx), ap);
    va_end(ap);
    append_parse_error(row_code(idx), text);
}

void add_compile_error(int32_t idx, const char* text) {
    char buf[ERR_TEXT_MAX + 1];
    size_t n = text ? strlen(text) : 0;
    if (n > ERR_TEXT_MAX) n = ERR_TEXT_MAX;
    if (n) memcpy(buf, text, n);
    cut_text(buf, n);
    append_parse_error(row_code(idx), buf);
}

const ErrInfo* get_sys_err_info(const char* name) {
    if (!name) return nullptr;
    for (int32_t i = 0; i < ERR_TAB_ROWS; i++)
        if (ascii_ieq(err_info_tab[i].name, name)) return &err_info_tab[i];
    return nullptr;
}

const ErrInfo* get_sys_err_info4orcl(const char* name) {
    if (!name) return nullptr;
    for (int32_t i = 0; i < ERR_TAB4ORCL_ROWS; i++)
        if (ascii_ieq(err_info_tab4orcl[i].name, name)) return &err_info_tab4orcl[i];
    return nullptr;
}

const ErrInfo* get_sys_err_info_by_code(int32_t code) {
    for (int32_t i = 0; i < ERR_TAB_ROWS; i++)
        if (err_info_tab[i].code == code) return &err_info_tab[i];
    return nullptr;
}

int32_t get_src_pos() {
    Thd* t = _curr_thd;
    return t ? *src_pos_slot(t) : 0;
}

void set_src_pos(int32_t pos) {
    if (Thd* t = _curr_thd) *src_pos_slot(t) = pos;
}

static_assert(sizeof(((Thd*)nullptr)->err_text) == sizeof(((ErrSlot*)nullptr)->text));

ErrSlot::ErrSlot() {
    Thd* t = _curr_thd;
    level = t ? t->err_level : 0;
    index = t ? t->err_index : 0;
    code = t ? t->err_code : 0;
    if (t) memcpy(text, t->err_text, sizeof text);
    else text[0] = 0;
}

void ErrSlot::restore() const {
    Thd* t = _curr_thd;
    if (!t) return;
    t->err_level = level;
    t->err_index = index;
    t->err_code = code;
    memcpy(t->err_text, text, sizeof text);
}

void clear_thd_error() {
    Thd* t = _curr_thd;
    if (!t) return;
    t->err_level = 0;
    t->err_index = 0;
    t->err_code = 0;
    t->err_text[0] = 0;
    t->parse_errors = nullptr;
}

namespace {

int prefix(char* out, size_t cap, int32_t code, int32_t pos) {
    if (pos)
        return snprintf(out, cap, "[E%d L%d C%d] ", code, src_pos_line(pos), src_pos_col(pos));
    return snprintf(out, cap, "[E%d] ", code);
}

}  // namespace

size_t build_err_reply(char** out, bool end_mark) {
    Thd* t = _curr_thd;
    *out = nullptr;
    if (!t || (t->err_level == 1 && !send_warning)) {
        if (!end_mark) return 0;
        *out = (char*)mc_alloc(curr_mem(), 1);
        (*out)[0] = 'K';
        return 1;
    }
    size_t cap = strlen(t->err_text) + 32;
    for (ParseError* e = (ParseError*)t->parse_errors; e; e = e->next) cap += strlen(e->text) + 32;
    // 1 kind byte + 4 length bytes + text + zero byte (+ "K").
    char* buf = (char*)mc_alloc_size(curr_mem(), cap + 6);
    char* text = buf + 5;
    size_t n = (size_t)prefix(text, cap, t->err_code, *src_pos_slot(t));
    n += (size_t)snprintf(text + n, cap - n, "%s", t->err_text);
    for (ParseError* e = (ParseError*)t->parse_errors; e; e = e->next) {
        n += (size_t)snprintf(text + n, cap - n, "\r\n\t");
        n += (size_t)prefix(text + n, cap - n, e->code, e->pos);
        n += (size_t)snprintf(text + n, cap - n, "%s", e->text);
    }
    // The client's character set: texts go in UTF-8 until the session layer
    // converts them for clients in another character set.
    uint32_t len = (uint32_t)n + 1;
    buf[0] = t->err_level == 1 ? 'W' : 'E';
    buf[1] = (char)(len >> 24);
    buf[2] = (char)(len >> 16);
    buf[3] = (char)(len >> 8);
    buf[4] = (char)len;
    text[n] = 0;
    if (end_mark) text[n + 1] = 'K';
    *out = buf;
    return 5 + (size_t)len + (end_mark ? 1 : 0);
}
