// Label conversions of label security (sys_func.h): a label's text to its
// 64-bit number (level id in bits 48 to 63, category c in bit c) and back,
// the session's label, and dominance of two label texts. Policies, levels
// and categories are read from SYS_POLICIES, SYS_LEVELS and SYS_CATEGORIES
// of the current database through catalog scans.
#define LM_CALL_UP  // seams of upper layers are weak here (runtime/seam.h)
#include <cstring>
#include <string>

#include "catalog/cscan.h"
#include "catalog/label_policy.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "session/dbc.h"
#include "types/core/lmvar.h"
#include "types/string/sys_func.h"

namespace {

enum {
    LABEL_TEXT_MAX = 1997,
};
const int64_t CATEGORY_BITS = (int64_t(1) << 48) - 1;

std::string text_arg(const LMVar* v) { return std::string(var_data(v), v->len); }

// The row of table whose columns equal the given values, read into *out by
// the caller's lambda; false when none.
template <typename Fn>
bool first_row(int32_t db, const char* table, const char* k1, LMVar* v1, const char* k2, LMVar* v2,
               Fn read) {
    Table* t = get_sys_table(0, table);
    if (!t) return false;
    CScan s(db, t, k1, v1, false);
    if (k2) s.add_key(k2, v2);
    if (!s.begin() || !s.next()) return false;
    read(&s);
    return true;
}

// The policy's id, 0 when there is none.
int32_t policy_id(int32_t db, const std::string& name) {
    LMVar nv{};
    SetRef(&nv, name.data(), (uint32_t)name.size());
    int32_t id = 0;
    first_row(db, "SYS_POLICIES", "POLICY_NAME", &nv, nullptr, nullptr,
              [&](CScan* s) { id = get_field_i4(s, "POLICY_ID"); });
    return id;
}

// A label text to its number, read as the policy catalogue reads it
// (catalog/label_policy.h): the SQL functions and the catalogue agree on
// every text.
int64_t parse_label(int32_t db, int32_t pid, const std::string& text) {
    int64_t (*parse)(int32_t, int32_t, const char*) = str_to_label;
    if (!parse) lm_raise(3, ERR_NO_SUPPORT);
    return parse(db, pid, text.c_str());
}

}  // namespace

void str_to_label(SysFuncArgs* a, LMVar* r) {
    int32_t db = curr_thd()->db_id;
    if (var_is_null(&a->args[0]) || var_is_null(&a->args[1]) || !db) return SetNull(r);
    int32_t pid = policy_id(db, text_arg(&a->args[0]));
    set_i8(r, parse_label(db, pid, text_arg(&a->args[1])));
}

// The session's label, whatever policy is named (the name is looked up
// and its id not used).
void lm_label(SysFuncArgs* a, LMVar* r) {
    Thd* t = curr_thd();
    if (var_is_null(&a->args[0]) || !t->db_id || !t->dbc) return SetNull(r);
    std::string p = text_arg(&a->args[0]);
    if (p.size() > 255) p.resize(255);
    (void)policy_id(t->db_id, p);
    set_i8(r, t->dbc->policy);
}

void label_to_str(SysFuncArgs* a, LMVar* r) {
    int32_t db = curr_thd()->db_id;
    if (var_is_null(&a->args[0]) || var_is_null(&a->args[1]) || !db) return SetNull(r);
    int32_t pid = policy_id(db, text_arg(&a->args[0]));
    int64_t n = a->args[1].value.i8;
    LMVar pv{}, lv{};
    set_i4(&pv, pid);
    set_i4(&lv, (int32_t)(uint16_t)((uint64_t)n >> 48));
    std::string text;
    if (!first_row(db, "SYS_LEVELS", "PID", &pv, "LID", &lv,
                   [&](CScan* s) { text = get_field_str(s, "NAME") ? get_field_str(s, "NAME") : ""; }))
        return SetNull(r);
    Table* cats = get_sys_table(0, "SYS_CATEGORIES");
    if (cats) {
        CScan s(db, cats, "PID", &pv, false);
        bool first = true;
        if (s.begin())
            while (s.next()) {
                int32_t cid = get_field_i4(&s, "CID") % 64;
                if (cid < 0 || cid >= 48 || !(n & CATEGORY_BITS & (int64_t(1) << cid))) continue;
                const char* name = get_field_str(&s, "NAME");
                if (!name) continue;
                size_t len = strlen(name);
                if (text.size() + len > LABEL_TEXT_MAX) continue;
                text += first ? ":" : ",";
                text += name;
                first = false;
            }
    }
    SetStr(r, text.data(), (uint32_t)text.size());
}

void label_str_cmp(SysFuncArgs* a, LMVar* r) {
    Thd* t = curr_thd();
    for (int i = 0; i < 3; i++)
        if (var_is_null(&a->args[i])) return SetNull(r);
    if (!t->db_id || !t->dbc) return SetNull(r);
    int32_t pid = policy_id(t->db_id, text_arg(&a->args[0]));
    int64_t x = parse_label(t->db_id, pid, text_arg(&a->args[1]));
    int64_t y = parse_label(t->db_id, pid, text_arg(&a->args[2]));
    int res;
    if (x == y) res = 0;
    else if ((int16_t)((uint64_t)x >> 48) < (int16_t)((uint64_t)y >> 48)) res = -1;
    else res = (x & y & CATEGORY_BITS) == (y & CATEGORY_BITS) ? 1 : -1;
    set_i4(r, res);
}
