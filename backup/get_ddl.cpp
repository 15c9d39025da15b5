// The GET_DDL built-ins: the CREATE TABLE or CREATE INDEX text of a table
// as a CLOB in the session's character set. The text shows the table's
// definition, so it needs the SELECT right on the table (168) like reading
// its rows would.
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "backup/backup.h"
#include "backup/ddl_text.h"
#include "catalog/auth.h"
#include "catalog/cata_obj.h"
#include "catalog/registry.h"
#include "catalog/schema.h"
#include "catalog/table.h"
#include "catalog/table_mgr.h"
#include "charset/charset.h"
#include "memory/memctx.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "transaction/lock_mode.h"
#include "types/binary/binary.h"
#include "types/core/lmvar.h"
#include "types/core/ttype.h"
#include "types/string/strconv.h"

namespace {

enum { FULL_NAME_MAX = 392, PART_MAX = 128, ACT_SELECT = 0 };

// Null and empty text end alike: strconv is skipped and the result is a LOB of length 0, not SQL
// NULL. Callers use this to answer "no text" without raising an error.
void set_text_result(LMVar* result, const char* utf8) {
    Thd* t = curr_thd();
    const CharSet* to = t->charset ? t->charset : &lm_charset_utf8_general_ci;
    int len = 0;
    char* text = utf8 && *utf8 ? strconv(curr_mem(), &lm_charset_utf8_general_ci, to, utf8, 0, &len) : nullptr;
    set_lob_owned(result, text, text ? (uint32_t)len : 0);
}

// The table is opened before the right is checked because the check needs the object, schema and
// owner ids from its descriptor. Both failures raise, so a caller never gets null back.
Table* open_checked(const char* name) {
    Thd* thd = curr_thd();
    Table* t = open_table(thd->db_id, name, LOCK_IS, -1);
    if (!t) lm_raise(3, ERR_TAB_NO_EXIST, name);
    if (!sys_check_auth(thd->db_id, thd->user_id, t->head.obj_id, t->head.schema_id, t->head.owner_id, OBJ_TABLE,
                        ACT_SELECT))
        lm_raise(3, ERR_NO_AUTH);
    return t;
}

// A text argument as a NUL-terminated copy, null for NULL.
char* arg_text(SysFuncArgs* args, int i) {
    // An argument past argc reads as NULL, so callers can treat a trailing argument as optional.
    if (i >= args->argc) return nullptr;
    LMVar* v = &args->args[i];
    if (var_is_null(v)) return nullptr;
    char* s = (char*)mc_alloc(curr_mem(), v->len + 1);
    memcpy(s, var_data(v), v->len);
    s[v->len] = 0;
    return s;
}

// The limit counts the terminating NUL: with max 128 a name of 127 bytes passes and one of 128
// raises. Null passes, so optional names need no test first.
void check_len(const char* s, int32_t max) {
    if (s && strlen(s) >= (size_t)max) lm_raise(3, NAME_TOO_LONG, max);
}

}  // namespace

void get_obj_ddl(int32_t kind, const char* name, LMVar* result) {
    switch (kind) {
    case OBJ_TABLE: {
        Table* t = open_checked(name);
        set_text_result(result, table2sql(t, false, true));
        return;
    }
    // For an index the name is still that of a table: it is opened as one, and the text covers the
    // table's indexes.
    case 10: {
        Table* t = open_checked(name);
        int32_t count = 0;
        set_text_result(result, index2sql(t, false, count));
        return;
    }
    // These kinds are accepted but have no text here: the answer is an empty CLOB, and the name is
    // not looked up.
    case 1: case 2: case 4: case 7: case 8: case 9: case 11: case 12:
    case 15: case 16: case 17: case 18: case 19: case 22:
        set_text_result(result, nullptr);
        return;
    default: lm_raise(3, ERR_NO_SUPPORT);
    }
}

void bldin_get_ddl(SysFuncArgs* args, LMVar* result) {
    char* text = arg_text(args, 0);
    if (!text) {
        SetNull(result);
        return;
    }
    check_len(text, FULL_NAME_MAX);
    char* parts[3] = {nullptr, nullptr, nullptr};
    int n = 0;
    // The split overwrites each dot with a NUL, so it works on a copy; the whole text is needed
    // again at the end.
    char* copy = mc_strdup(curr_mem(), text);
    for (char* p = copy;;) {
        char* dot = strchr(p, '.');
        // Tested before the store, so parts[] is never overrun: "a.b.c" leaves the loop with n at
        // 3, while "a.b.c.d" comes round once more and raises.
        if (n == 3) lm_raise(3, OBJ_NAME_ERR, parts[0]);
        parts[n++] = p;
        if (!dot) break;
        *dot = 0;
        p = dot + 1;
    }
    for (int i = 0; i < n; i++) check_len(parts[i], PART_MAX);
    // Counted from the end: "t" has no schema, "s.t" gives s and t, and "d.s.t" also gives s and
    // t.
    const char* schema = n >= 2 ? parts[n - 2] : nullptr;
    const char* name = parts[n - 1];
    Thd* t = curr_thd();
    int32_t sid = t->schema_id;
    if (schema) {
        sid = get_schema_id(t->db_id, schema);
        if (sid <= 0) lm_raise(3, SCHEMA_NOT_EXIST, schema);
    }
    ObjInfo info = get_all_obj_info(t->db_id, sid, name);
    if (info.obj_type == 0) lm_raise(3, 438, name);
    if (info.is_sys) lm_raise(3, 364, obj_type_name(info.obj_type), name);
    if (info.obj_type == OBJ_TABLE) {
        // By the object found: a three-part name reaches the same table.
        Table* tab = open_table(t->db_id, info.obj_id, LOCK_IS);
        if (!tab) lm_raise(3, ERR_TAB_NO_EXIST, name);
        if (!sys_check_auth(t->db_id, t->user_id, tab->head.obj_id, tab->head.schema_id, tab->head.owner_id,
                            OBJ_TABLE, ACT_SELECT))
            lm_raise(3, ERR_NO_AUTH);
        set_text_result(result, table2sql(tab, false, true));
        return;
    }
    // Drops the first of three parts. In the copy parts[0] ends at its first dot, so for "d.s.t"
    // the offset is 1 + 1 and "s.t" is passed on.
    get_obj_ddl(info.obj_type, n == 3 ? text + strlen(parts[0]) + 1 : text, result);
}

void bldin_get_ddl_p3(SysFuncArgs* args, LMVar* result) {
    char* word = arg_text(args, 0);
    char* name = arg_text(args, 1);
    char* schema = arg_text(args, 2);
    // Only the word and the name make the result NULL; a NULL schema falls back to the session's
    // own below.
    if (!word || !name) {
        SetNull(result);
        return;
    }
    check_len(word, PART_MAX);
    check_len(name, PART_MAX);
    check_len(schema, PART_MAX);
    Thd* t = curr_thd();
    if (!schema) schema = get_schema_name(t->db_id, t->schema_id);
    // Room for the dot and the NUL: schema "APP" and name "T1" need 2 + 4 + 1 = 7 bytes.
    size_t len = strlen(name) + (schema ? strlen(schema) + 1 : 0) + 1;
    char* obj = (char*)mc_alloc(curr_mem(), (uint32_t)len);
    if (schema) snprintf(obj, len, "%s.%s", schema, name);
    else snprintf(obj, len, "%s", name);
    // Only TABLE and INDEX lead to text; the other words map to kinds that get_obj_ddl answers
    // with an empty CLOB. A word not listed raises.
    static const struct {
        const char* word;
        int32_t kind;
    } kinds[] = {{"TABLE", 5}, {"INDEX", 10}, {"VIEW", 9}, {"TRIGGER", 11},
                 {"PACKAGE", 18}, {"FUNCTION", 7}, {"PROCEDURE", 7}};
    for (const auto& k : kinds)
        if (strcasecmp(word, k.word) == 0) {
            get_obj_ddl(k.kind, obj, result);
            return;
        }
    lm_raise(3, ERR_NO_SUPPORT);
}

void bldin_get_ddl_index(SysFuncArgs* args, LMVar* result) {
    char* name = arg_text(args, 0);
    if (!name) {
        SetNull(result);
        return;
    }
    char* sel = arg_text(args, 1);
    size_t n = sel ? strlen(sel) : 0;
    // A missing or empty selector counts as ALL, and so does any prefix of it in either case, such
    // as "al". Anything else gives an empty CLOB before the table is opened or its right checked.
    if (n > 3 || (n > 0 && strncasecmp(sel, "ALL", n) != 0)) {
        set_text_result(result, nullptr);
        return;
    }
    get_obj_ddl(10, name, result);
}
