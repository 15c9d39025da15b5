// Session and security built-ins of the INTEGER unit: CHECK_AUTH,
// IS_ROLE_MEMBER, RAISE_APPLICATION_ERROR, SRAND, RAND and SLEEP.
#define LM_CALL_UP  // seams of upper layers are weak here (runtime/seam.h)
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "catalog/auth.h"
#include "charset/charset.h"
#include "runtime/thd.h"
#include "types/core/seams.h"
#include "types/numeric/int_internal.h"
#include "types/numeric/int_sess.h"
#include "types/string/strconv.h"

#define NULL_GUARD(n)              \
    if (any_null(a, n)) {          \
        SetNull(r);                \
        return;                    \
    }

enum { ERR_SLEEP_RANGE = 1222 };  // "指定的时间限制无效,有效范围[0,10s]"

namespace {

int32_t curr_db() { return curr_thd() ? curr_thd()->db_id : 0; }
int32_t curr_user() { return curr_thd() ? curr_thd()->user_id : 0; }

// Privilege test of the current user: any privilege for kind 0, else the kind.
bool check(int32_t obj, int32_t schema, int32_t owner, int32_t type, int32_t action) {
    if (action != 0) return sys_check_auth(curr_db(), curr_user(), obj, schema, owner, (int8_t)type, action);
    return sys_check_any_auth(curr_db(), curr_user(), obj, schema, owner, (int8_t)type);
}

// Compares at most n characters, folding a..z; 0 when they agree or both end.
int astrnicmp(const char* s, const char* t, int n) {
    for (int i = 0; i < n; i++) {
        int a = (unsigned char)s[i], b = (unsigned char)t[i];
        if (a >= 'a' && a <= 'z') a -= 32;
        if (b >= 'a' && b <= 'z') b -= 32;
        if (!a && !b) return 0;
        if (!b) return 1;
        if (!a) return -1;
        if (a != b) return a > b ? 1 : -1;
    }
    return 0;
}

struct TypeKey {
    const char* word;
    int32_t code;
};
// Left column first, then the right one.
const TypeKey type_keys[] = {
    {"TAB", 5},  {"VIEW", 9},     {"PROC", 7},         {"PACK", 18}, {"SEQ", 8},
    {"UDT", 19}, {"DB", 1},       {"SCHEMA", 4},       {"SPACE", 2}, {"TRIG", 11},
    {"DBLINK", 12}, {"REPLICATION", 13}, {"JOB", 22},
};

}  // namespace

int32_t auth_obj_type_code(const char* text, int len) {
    // The keyword is read only as far as the text goes; a NUL inside the
    // text ends it.
    char buf[32];
    int n = len < (int)sizeof buf - 1 ? len : (int)sizeof buf - 1;
    memcpy(buf, text, (size_t)n);
    buf[n] = 0;
    if (len >= (int)sizeof buf - 1) return 0;  // longer than every keyword
    for (const TypeKey& k : type_keys)
        if (astrnicmp(buf, k.word, n) == 0) return k.code;
    return 0;
}

int32_t auth_action_code(const char* text, int len) {
    if (len <= 0) return 0;
    switch (text[0]) {
    case 'A': case 'a': return 46;
    case 'C': case 'c': return 10;
    case 'D': case 'd': return 3;
    case 'F': case 'f': return 4;
    case 'G': case 'g': return 38;
    case 'I': case 'i': return 1;
    case 'S': case 's': return 47;
    case 'U': case 'u': return 50;
    case 'W': case 'w': return 2;
    case 'X': case 'x': return 4;
    default: return 0;
    }
}

void chk_auth1(SysFuncArgs* a, LMVar* r) {
    NULL_GUARD(5)
    LMVar* v = a->args;
    set_bool(r, check(v[0].value.i4, v[1].value.i4, v[2].value.i4, v[3].value.i4, v[4].value.i4));
}

void chk_auth(SysFuncArgs* a, LMVar* r) {
    NULL_GUARD(5)
    LMVar* v = a->args;
    int32_t type = auth_obj_type_code(var_data(&v[3]), (int)v[3].len);
    int32_t action = auth_action_code(var_data(&v[4]), (int)v[4].len);
    set_bool(r, check(v[0].value.i4, v[1].value.i4, v[2].value.i4, type, action));
}

void check_role_member(SysFuncArgs* a, LMVar* r) {
    NULL_GUARD(2)
    set_bool(r, is_role_member(curr_db(), a->args[0].value.i4, a->args[1].value.i4));
}

void raise_error(SysFuncArgs* a, LMVar* r) {
    LMVar* msg = &a->args[1];
    if (var_is_null(msg)) {
        set_bool(r, true);
        return;
    }
    int32_t n = var_is_null(&a->args[0]) ? 0 : a->args[0].value.i4;
    if (n < 0 && n != INT32_MIN) n = -n;
    const char* src = var_data(msg);
    int len = (int)msg->len;
    // Inside a procedure of a user database the message is in that
    // database's character set; errors carry UTF-8.
    char conv[256];
    Thd* t = curr_thd();
    int32_t proc_db = pls_curr_proc_db_id();
    // Without the string family (programs of the numeric types alone) the
    // text goes as it is.
    char* (*conv_into)(const CharSet*, const CharSet*, const char*, int, char*, int, int*) = strconv;
    if (proc_db != 0 && proc_db != 1 && conv_into && t && t->charset) {
        int out_len = 0;
        src = conv_into(t->charset, &lm_charset_utf8_general_ci, src, len, conv, sizeof conv, &out_len);
        len = out_len;
    }
    char text[256];
    int cut = len < 254 ? len : 254;
    memcpy(text, src, (size_t)cut);
    text[cut] = 0;
    lm_raise(2, n, text);
    set_bool(r, true);
}

void srand_func(SysFuncArgs* a, LMVar* r) {
    NULL_GUARD(1)
    srand((unsigned)a->args[0].value.i4);
    set_i4(r, a->args[0].value.i4);
}

void rand_func(SysFuncArgs*, LMVar* r) { set_i4(r, rand()); }

void sys_sleep(SysFuncArgs* a, LMVar* r) {
    if (var_is_null(&a->args[0])) {
        set_i4(r, 0);
        return;
    }
    int32_t n = a->args[0].value.i4;
    if (n < 0 || n > 10000) lm_raise(3, ERR_SLEEP_RANGE);
    usleep((useconds_t)n * 1000);
    set_i4(r, n);
}
