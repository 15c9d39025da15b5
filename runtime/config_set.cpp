// Changing and showing the parameters of lumo.ini while the server runs:
// SET through modify_setup, SHOW through show_setup and show_setups, and the
// SYS_VARS rows of the parameters.
//
// A change is one store into the parameter's variable (a text is copied
// whole before the pointer is swapped; the old text stays, since another
// thread may still read it). The file rewrite is serialised inside
// save_setups and always writes every current value, so the last rewrite
// holds every change.
#include <cstdio>
#include <cstring>

#include "charset/charset.h"
#include "memory/memctx.h"
#include "memory/xvector.h"
#include "runtime/config.h"
#include "runtime/error.h"
#include "runtime/log.h"
#include "runtime/thd.h"
#include "session/dbc.h"
#include "session/results.h"
#include "storage/row.h"
#include "types/core/lmvar.h"
#include "types/string/strconv.h"

namespace {

const char* shown_bool(bool b) { return b ? "true" : "false"; }

// An optional '-' and decimal digits only (empty fails, a lone '-' is 0).
// A number outside 32 bits fails like a value outside the range.
bool read_setup_int(const char* s, int32_t* out) {
    const char* p = s;
    bool neg = *p == '-';
    if (neg) p++;
    if (!*p && !neg) return false;
    int64_t v = 0;
    for (; *p; p++) {
        if (*p < '0' || *p > '9') return false;
        if (v <= (int64_t)INT32_MAX + 1) v = v * 10 + (*p - '0');
    }
    if (neg) v = -v;
    if (v > INT32_MAX || v < INT32_MIN) return false;
    *out = (int32_t)v;
    return true;
}

}  // namespace

bool modify_setup(const char* name, const char* value) {
    char ip[16] = "";
    Thd* t = curr_thd();
    if (t && t->dbc && g_log_client_fn) {
        LogClient cl{};
        if (g_log_client_fn(t->dbc, &cl)) snprintf(ip, sizeof ip, "%s", cl.ip);
    }
    GlobalVar* v = find_global_var(name);
    if (!v) return false;
    if (v->access == VAR_ACC_NONE) lm_raise(3, ERR_SYSVAR_CANNOT_MODIFY, name);
    if (!(v->access & 2)) lm_raise(3, ERR_SYSVAR_1020, name);
    char change[400];
    char range[1024];
    switch (v->range.type) {
    case 'i': {
        int32_t x = 0;
        if (!read_setup_int(value, &x) || !check_ival(&v->range, x)) {
            ival_to_string(&v->range, range);
            lm_raise(3, ERR_SYSVAR_ILLEGAL, name, range);
        }
        int32_t old = *(int32_t*)v->var;
        snprintf(change, sizeof change, " to %d;(old: %d, ip: %s)", x, old, ip);
        *(int32_t*)v->var = x;
        break;
    }
    case 's': {
        if (!check_sval(v, value)) {
            sval_to_string(&v->range, range);
            lm_raise(3, ERR_SYSVAR_ILLEGAL, name, range);
        }
        const char* old = *(char**)v->var ? *(char**)v->var : "";
        snprintf(change, sizeof change, " to '%s';(old: '%s', ip: %s)", value, old, ip);
        *(char**)v->var = mc_strdup(g_mem, value);
        break;
    }
    default: {
        int32_t b = check_bval(value);
        if (b < 0) lm_raise(3, ERR_SYSVAR_ILLEGAL, name, "true|false");
        bool old = *(bool*)v->var;
        snprintf(change, sizeof change, "to %s; (old: %s, ip: %s)", shown_bool(b == 1), shown_bool(old), ip);
        *(bool*)v->var = b == 1;
        break;
    }
    }
    reg_sys_trace("ALT_SYSVAR", "set %s %s", v->name, change);
    save_setups();
    return true;
}

bool show_setup(DBC* dbc, const char* name) {
    GlobalVar* v = find_global_var(name);
    if (!v) return false;
    switch (v->range.type) {
    case 'i': send_int_var(dbc, name, *(int32_t*)v->var); break;
    case 's': send_str_var(dbc, name, *(char**)v->var ? *(char**)v->var : ""); break;
    default: send_bool_var(dbc, name, *(bool*)v->var); break;
    }
    return true;
}

void show_setups(DBC* dbc) {
    for (int32_t i = 0; i < g_var_num; i++) {
        const GlobalVar* v = &g_var[i];
        if (!v->var) continue;
        dbc->send(dbc, "R", 1);
        send_client_text(dbc, v->name);
        send_be32(dbc, 1);
        dbc->send(dbc, "T", 1);
        send_client_text(dbc, v->access ? "R/W" : "R");
        send_client_text(dbc, v->comment ? v->comment : "");
    }
}

void append_setup_rows(MemCtx* ctx, XVector<SRow*>& rows) {
    enum { COLS = 9 };
    Record* rec = (Record*)mc_alloc0(curr_mem(), (uint32_t)(sizeof(Record) + sizeof(LMVar) * COLS));
    rec->col_num = COLS;
    LMVar* c = rec_cells(rec);
    Thd* t = curr_thd();
    const CharSet* db_cs = t && t->charset ? t->charset : &lm_charset_utf8_general_ci;
    char text[1024];
    try {
        for (int32_t i = 0; i < g_var_num; i++) {
            const GlobalVar* v = &g_var[i];
            if (!v->var) continue;
            for (int k = 0; k < COLS; k++) ResetVar(&c[k]);
            set_i4(&c[0], my_node_id);
            SetData(&c[1], v->name, (uint32_t)strlen(v->name));
            switch (v->range.type) {
            case 'i': snprintf(text, sizeof text, "%d", *(int32_t*)v->var); break;
            case 's': snprintf(text, sizeof text, "%s", *(char**)v->var ? *(char**)v->var : ""); break;
            default: snprintf(text, sizeof text, "%s", shown_bool(*(bool*)v->var)); break;
            }
            SetData(&c[2], text, (uint32_t)strlen(text));
            const char* access = v->access ? "R/W" : "R";
            SetData(&c[3], access, (uint32_t)strlen(access));
            set_bool(&c[4], true);
            set_i4(&c[5], v->access);
            if (v->range.type == 'i') ival_to_string(&v->range, text);
            else if (v->range.type == 's') sval_to_string(&v->range, text);
            else snprintf(text, sizeof text, "{true,false}");
            SetData(&c[6], text, (uint32_t)strlen(text));
            set_i4(&c[7], 1);
            const char* com = v->comment ? v->comment : "";
            int n = 0;
            char* d = strconv(curr_mem(), &lm_charset_utf8_general_ci, db_cs, com, (int)strlen(com), &n);
            SetData(&c[8], d, (uint32_t)n);
            mc_free(d);
            rows.add(make_srow(ctx, rec));
        }
    } catch (const LMEx&) {
        for (int k = 0; k < COLS; k++) ReleaseVar(&c[k]);
        mc_free(rec);
        throw;
    }
    for (int k = 0; k < COLS; k++) ReleaseVar(&c[k]);
    mc_free(rec);
}
