// The privilege checks: may this user do this kind of thing to this object?
// Every statement asks sys_check_auth before it acts; it runs over the caches
// only (plus the schema owner for the own-schema rule) and stops at the first
// step that answers yes. The answers are yes or no; callers raise 168.
//
// Keys: (object id, object type). An object id is an object (positive), a
// column (table id * 1024 + column number, types 6 and 28), 0 with a type
// (type level) or 0 with type 0 (database level), or minus a schema id
// (schema level).
#define LM_CALL_UP  // seams of upper layers are weak here (runtime/seam.h)
#include <strings.h>

#include "catalog/auth.h"
#include "memory/memctx.h"
#include "runtime/thd.h"
#include "catalog/schema.h"

namespace {

enum {
    T_SCHEMA = 4,
    T_TABLE = 5,
    T_COLUMN = 6,
    T_PROC = 7,
    T_SEQUENCE = 8,
    T_VIEW = 9,
    T_INDEX = 10,
    T_TRIGGER = 11,
    T_PACKAGE = 18,
    T_UDT = 19,
    T_CLUSTER = 21,
    T_VIEW_COLUMN = 28
};

struct Ask {
    int32_t db;
    int32_t user;
    int32_t schema;
    int32_t owner;
};

bool holds(const Ask& a, uint64_t bits, int32_t obj, int8_t type) {
    uint64_t m = bits;
    return cache_check_auth(a.db, a.user, obj, type, &m);
}

// holds, carrying the still-missing bits from one key to the next.
bool holds_carry(const Ask& a, uint64_t* m, int32_t obj, int8_t type) { return cache_check_auth(a.db, a.user, obj, type, m); }

bool owns_schema(const Ask& a) {
    if (a.schema == 0) return false;
    return get_schema_owner && get_schema_owner(a.db, a.schema) == a.user;
}

bool own_schema(const Ask& a) { return a.schema != 0 && (a.schema == a.user || owns_schema(a)); }

// b on (o, t); else a on (0, t), (0, 0), (-s, t), sharing the missing bits.
bool four_step(const Ask& k, int32_t o, int8_t t, uint64_t b, uint64_t a) {
    if (holds(k, b, o, t)) return true;
    uint64_t m = a;
    return holds_carry(k, &m, 0, t) || holds_carry(k, &m, 0, 0) || holds_carry(k, &m, -k.schema, t);
}

// The thread's current database and user. System objects are judged in the
// thread's database for the asking user, which is not the thread's inside a
// view's query (its owner asks there).
int32_t thd_db() { return curr_thd() ? curr_thd()->db_id : 0; }
int32_t thd_user() { return curr_thd() ? curr_thd()->user_id : 0; }

bool encryptors_ok(const Ask& a) {
    if (thd_db() != 1) return false;
    uint64_t m = AUTH_SSO;
    return cache_check_auth(1, a.user, 0, 0, &m);
}

bool sys_table_ok(const Ask& a, int32_t table_id) {
    if (table_id == SYS_ENCRYPTORS_ID) return encryptors_ok(a);
    return thd_db() == 1 && a.user == SYSDBA_ID;
}

bool column_test(const Ask& a, int32_t o, int8_t t, int32_t kind) {
    uint64_t b = kind == 0 ? 0x1 : kind == 2 ? 0x2 : kind == 5 ? 0x10 : 0;
    return b && holds(a, b, o, t);
}

// The single type bit of a type-level kind (0 for none).
uint64_t type_level_bit(int32_t kind) {
    switch (kind) {
    case 0: return 0x1;
    case 1: return 0x4;
    case 2: return 0x2;
    case 3: return 0x8;
    case 4: return 0x20;
    case 5: return 0x10;
    case 26: return 0x200;
    case 32: return 0x400;
    case 33: return 0x20000;
    case 34: return 0x400;
    case 40: return 0x4000;
    case 41: return 0x800;
    case 42: return 0x1000;
    case 45: return AUTH_DBA;
    case 47: return AUTH_SSO;
    case 50: return AUTH_AUDITOR;
    case 56: return 0x80000;
    default: return 0;
    }
}

bool type_level(const Ask& k, int8_t t, int32_t kind) {
    if (uint64_t a = type_level_bit(kind)) {
        uint64_t m = a;
        if (holds_carry(k, &m, 0, t) || holds_carry(k, &m, 0, 0)) return true;
        if (k.schema == 0) return false;
        return holds_carry(k, &m, -k.schema, t) || holds_carry(k, &m, -k.schema, 0) || own_schema(k);
    }
    switch (kind) {
    case 10:
        if (k.schema == 0) return holds(k, 0x100, 0, t) || holds(k, 0x100, 0, 0);
        return holds(k, 0x100, 0, t) || holds(k, 0x100, 0, 0) || holds(k, 0x100, -k.schema, t) ||
               holds(k, 0x80, -k.schema, t) || holds(k, 0x100, -k.schema, 0) ||
               (holds(k, 0x80, 0, t) && own_schema(k));
    case 38:
        if (holds(k, 0x10000, 0, 0)) return true;
        if (k.schema == 0) return false;
        return holds(k, 0x10000, -k.schema, 0) || (holds(k, 0x100, 0, T_SCHEMA) && owns_schema(k));
    case 43:
    case 46: return holds(k, AUTH_DBA, 0, 0);
    default: return false;
    }
}

// Object bit and type bit of the four-step kinds on tables and views.
bool table_kind_bits(int32_t kind, uint64_t* b, uint64_t* a) {
    switch (kind) {
    case 0: *b = *a = 0x1; return true;
    case 1: *b = *a = 0x4; return true;
    case 2: *b = *a = 0x2; return true;
    case 3: *b = *a = 0x8; return true;
    case 5: *b = *a = 0x10; return true;
    case 26: *b = 0x80, *a = 0x200; return true;
    case 32: *b = 0x100, *a = 0x400; return true;
    default: return false;
    }
}

// Kinds 11-13 (indexes of a table) and 23-25 (its triggers): the bit on the
// table, the type bit on the index or trigger type, then the kind's last
// alternative (with own schema for the create kinds).
bool dependent_kind(const Ask& k, int32_t o, int8_t t, int32_t kind) {
    bool index = kind <= 13;
    uint64_t obj_bit = index ? 0x40 : 0x200;
    int8_t dep = index ? T_INDEX : T_TRIGGER;
    int step = index ? kind - 11 : kind - 23;  // 0 create, 1 alter, 2 drop
    static const uint64_t type_bit[3] = {0x100, 0x200, 0x400};
    static const uint64_t last_bit[3] = {0x80, 0x80, 0x100};
    if (holds(k, obj_bit, o, t)) return true;
    uint64_t a = type_bit[step];
    if (holds(k, a, 0, dep) || holds(k, a, 0, 0) || holds(k, a, -k.schema, dep)) return true;
    if (!holds(k, last_bit[step], 0, dep)) return false;
    return step != 0 || own_schema(k);
}

bool alter_drop(const Ask& k, int32_t o, int8_t t, int32_t kind) {
    if (kind == 26) return four_step(k, o, t, 0x80, 0x200);
    if (kind == 32) return four_step(k, o, t, 0x100, 0x400);
    if (kind == 38) return holds(k, 0x10000, 0, 0);
    return false;
}

bool user_object(const Ask& k, int32_t o, int8_t t, int32_t kind) {
    if (t == T_COLUMN || t == T_VIEW_COLUMN) return column_test(k, o, t, kind);
    if (k.user == k.owner) return true;
    switch (t) {
    case T_SCHEMA: return kind != 38 && alter_drop(k, o, t, kind);
    case T_TABLE:
    case T_VIEW: {
        uint64_t b, a;
        if (table_kind_bits(kind, &b, &a)) return four_step(k, o, t, b, a);
        if (kind == 38) return holds(k, 0x10000, 0, 0);
        if ((kind >= 11 && kind <= 13) || (kind >= 23 && kind <= 25)) return dependent_kind(k, o, t, kind);
        if (kind == 33 || kind == 34) {
            uint64_t bit = kind == 33 ? 0x200 : 0x400;
            return holds(k, bit, o, t) || holds(k, bit, 0, T_TABLE);
        }
        return false;
    }
    case T_PROC:
    case T_PACKAGE:
    case T_UDT:
        if (kind == 4) return four_step(k, o, t, 0x20, 0x20);
        return alter_drop(k, o, t, kind);
    case T_SEQUENCE:
        if (kind == 0)
            return four_step(k, o, t, 0x1, 0x1) || four_step(k, o, t, 0x10, 0x10) || four_step(k, o, t, 0x2, 0x2);
        if (kind == 2) return four_step(k, o, t, 0x2, 0x2);
        return alter_drop(k, o, t, kind);
    case T_TRIGGER:
    case T_CLUSTER: return alter_drop(k, o, t, kind);
    default: return false;
    }
}

bool sys_view_ok(const Ask& k, int32_t o) {
    int32_t u = k.user;
    int32_t id_user;
    uint64_t bits;
    if (o <= 549) id_user = SYSDBA_ID, bits = AUTH_DBA;
    else if (o <= 559) id_user = SYSSSO_ID, bits = AUTH_SSO;
    else if (o <= 599) id_user = SYSAUDITOR_ID, bits = AUTH_AUDITOR;
    else return true;
    if (u == id_user) return true;
    uint64_t m = bits;
    return cache_check_auth(thd_db(), k.user, 0, 0, &m);
}

}  // namespace

bool sys_check_auth(int32_t db_id, int32_t user_id, int32_t obj_id, int32_t schema_id, int32_t owner_id,
                    int8_t obj_type, int32_t action) {
    // DUAL is open to everyone; its number is a table's only: the first
    // schema a user makes can carry the same number and is checked as any.
    if (obj_id == DUAL_OBJ_ID && (obj_type == T_TABLE || obj_type == T_VIEW)) return true;
    if (thd_user() == -1) return true;
    Ask k{db_id, user_id, schema_id, owner_id};
    if (obj_type == T_COLUMN) {
        int32_t table_id = obj_id >> 10;
        if (table_id <= SYS_OBJ_ID_MAX) return sys_table_ok(k, table_id);
        return column_test(k, obj_id, obj_type, action);
    }
    if (obj_id >= 1 && obj_id <= SYS_OBJ_ID_MAX) {
        switch (obj_type) {
        case T_SCHEMA: return user_object(k, obj_id, obj_type, action);
        case T_TABLE: return sys_table_ok(k, obj_id);
        case T_VIEW: return sys_view_ok(k, obj_id);
        default: return true;
        }
    }
    if (obj_id == 0) return type_level(k, obj_type, action);
    if (obj_id < 0 && (obj_type == T_TABLE || obj_type == T_VIEW)) return true;
    return user_object(k, obj_id, obj_type, action);
}

bool sys_check_any_auth(int32_t db_id, int32_t user_id, int32_t obj_id, int32_t schema_id, int32_t owner_id,
                        int8_t obj_type) {
    auto any = [&](int32_t o, int8_t t) { return cache_check_any_auth(db_id, user_id, o, t); };
    if (obj_id == 0) {
        if (schema_id == 0) return any(0, obj_type) || any(0, 0);
        return any(0, obj_type) || any(0, 0) || any(-schema_id, obj_type) || any(-schema_id, 0);
    }
    switch (obj_type) {
    case T_TABLE:
    case T_VIEW: return any(obj_id, obj_type) || any(0, obj_type) || any(0, 0) || any(-schema_id, obj_type);
    case T_COLUMN: return any(obj_id, T_COLUMN);
    case T_SCHEMA:
    case T_PROC:
    case T_SEQUENCE:
    case T_TRIGGER:
    case T_PACKAGE:
    case T_UDT:
        if (user_id == owner_id) return true;
        return any(obj_id, obj_type) || any(0, obj_type) || any(0, 0) || any(-schema_id, obj_type);
    default: return false;
    }
}

bool sys_check_pubsyno_auth(int32_t db_id, int32_t user_id, int32_t obj_id, int32_t schema_id, int32_t owner_id,
                            int8_t obj_type) {
    if (user_id == owner_id) return true;
    Ask k{db_id, user_id, schema_id, owner_id};
    return holds(k, 0x400, 0, obj_type) || holds(k, 0x400, 0, 0) || holds(k, 0x400, -schema_id, obj_type) ||
           holds(k, 0x400, -schema_id, 0);
}

