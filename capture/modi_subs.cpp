// Modification sources, subscribers and stream positions (see modi_subs.h).
#include "capture/modi_subs.h"

#include <cstring>
#include <memory>
#include <string>

#include "capture/modi.h"
#include "capture/modi_fno.h"
#include "catalog/auth.h"
#include "catalog/cscan.h"
#include "catalog/id.h"
#include "catalog/schema.h"
#include "catalog/table.h"
#include "catalog/table_mgr.h"
#include "catalog/cache.h"
#include "cluster/ddl_notice.h"
#include "memory/memctx.h"
#include "runtime/config.h"
#include "runtime/error.h"
#include "runtime/startup.h"
#include "runtime/thd.h"
#include "transaction/lock.h"
#include "transaction/lock_mode.h"
#include "transaction/trans.h"
#include "types/core/lmvar.h"
#include "types/core/ttype.h"

namespace {

enum { ERR_ARG_UNDEFINED = 753, ERR_NO_GATHER = 1165, ERR_SUBS_EXIST = 1163, ERR_SUBS_NOT_EXIST = 1164,
       NAME_CUT = 127, IDENT_LIMIT = 128 };

int cur_db() { return curr_thd() ? curr_thd()->db_id : 0; }
int cur_user() { return curr_thd() ? curr_thd()->user_id : 0; }

Table* sys(const char* name) {
    Table* t = get_sys_table(0, name);
    if (!t) lm_raise(3, ERR_NO_SUPPORT);
    return t;
}

// The text of an argument cut to 127 bytes; null for NULL.
const char* arg_text(SysFuncArgs* a, int i, std::string& out) {
    if (!a || i >= a->argc || var_is_null(&a->args[i])) return nullptr;
    const LMVar* v = &a->args[i];
    out.assign(var_data(v), v->len > NAME_CUT ? NAME_CUT : v->len);
    size_t z = out.find('\0');
    if (z != std::string::npos) out.resize(z);
    return out.c_str();
}

uint32_t arg_len(SysFuncArgs* a, int i) {
    if (!a || i >= a->argc || var_is_null(&a->args[i])) return 0;
    return a->args[i].len;
}

// Subscriber and user arguments, the user's id; a user other than the
// caller needs the DBA right.
int subs_args(SysFuncArgs* a, std::string& name, std::string& user) {
    if (!arg_text(a, 0, name) || !arg_text(a, 1, user)) lm_raise(3, ERR_ARG_UNDEFINED, "subs//user");
    int db = cur_db();
    int uid = get_user_id(db, user.c_str());
    if (uid == 0) lm_raise(3, ERR_USER_NO_EXIST, user.c_str());
    if (uid != cur_user() && !modi_user_is_dba(db, cur_user())) lm_raise(3, ERR_NO_AUTH);
    return uid;
}

}  // namespace

bool modi_user_is_dba(int db, int user) {
    uint64_t m = AUTH_DBA;
    return cache_check_auth(db, user, 0, 0, &m);
}

void drop_all_modify_info(int db) {
    for (const char* name : {"SYS_MODIFY_LOGS", "SYS_SUBSCRIBERS", "SYS_STREAMS"}) {
        Table* t = get_sys_table(0, name);
        if (!t || db <= 0) continue;
        CScan scan(db, t, nullptr, nullptr, true);
        if (!scan.begin()) continue;
        while (scan.next()) scan.remove();
    }
}

void bldin_create_subscriber(SysFuncArgs* args, LMVar*) {
    std::string name, user;
    int uid = subs_args(args, name, user);
    int db = cur_db();
    Table* t = sys("SYS_SUBSCRIBERS");
    {
        LMVar u{}, n{};
        set_i4(&u, uid);
        SetData(&n, name.data(), (uint32_t)name.size());
        CScan scan(db, t, "USER_ID", &u, false);
        scan.add_key("SUBS_NAME", &n);
        if (scan.begin() && scan.next()) lm_raise(3, ERR_SUBS_EXIST, name.c_str());
    }
    Record* r = new_record(t);
    set_field_i4(r, t, "DB_ID", db);
    set_field_i4(r, t, "USER_ID", uid);
    set_field_str(r, t, "SUBS_NAME", name.c_str());
    // The id stays taken whatever becomes of the caller's transaction.
    ErrSlot saved;
    clear_thd_error();
    begin_autonomous_trans();
    int32_t id = 0;
    try {
        id = alloc_oid(db);
    } catch (...) {
        tx_model->rollback_trans(curr_trans());
        pop_autonomous_trans();
        throw;
    }
    pop_autonomous_trans();
    saved.restore();
    set_field_i4(r, t, "SUBS_ID", id);
    insert_table_row(t, r, 0);
}

void bldin_drop_subscriber(SysFuncArgs* args, LMVar*) {
    std::string name, user;
    int uid = subs_args(args, name, user);
    int db = cur_db();
    int32_t id = 0;
    {
        LMVar u{}, n{};
        set_i4(&u, uid);
        SetData(&n, name.data(), (uint32_t)name.size());
        CScan scan(db, sys("SYS_SUBSCRIBERS"), "USER_ID", &u, true);
        scan.add_key("SUBS_NAME", &n);
        if (scan.begin() && scan.next()) {
            id = get_field_i4(&scan, "SUBS_ID");
            scan.remove();
        }
    }
    if (id == 0) lm_raise(3, ERR_SUBS_NOT_EXIST, name.c_str());
    LMVar s{};
    set_i4(&s, id);
    CScan streams(db, sys("SYS_STREAMS"), "SUBS_ID", &s, true);
    if (!streams.begin()) return;
    while (streams.next()) streams.remove();
}

int get_subscriber_id(const char* name) {
    Table* t = get_sys_table(0, "SYS_SUBSCRIBERS");
    if (!t || !name) return 0;
    std::string n(name, strnlen(name, NAME_CUT));
    LMVar u{}, v{};
    set_i4(&u, cur_user());
    SetData(&v, n.data(), (uint32_t)n.size());
    CScan scan(cur_db(), t, "USER_ID", &u, false);
    scan.add_key("SUBS_NAME", &v);
    if (!scan.begin() || !scan.next()) return 0;
    return get_field_i4(&scan, "SUBS_ID");
}

int get_stream_pos(int subs_id, int parti_no, long long& file_off) {
    file_off = 0;
    Table* t = get_sys_table(0, "SYS_STREAMS");
    if (!t) return -1;
    LMVar s{}, p{};
    set_i4(&s, subs_id);
    set_i4(&p, parti_no);
    CScan scan(cur_db(), t, "SUBS_ID", &s, false);
    scan.add_key("PARTI_NO", &p);
    if (!scan.begin() || !scan.next()) return -1;
    file_off = get_field_i8(&scan, "FILE_OFF");
    return get_field_i4(&scan, "FILE_NO");
}

void set_stream_pos(int subs_id, int parti_no, int file_no, long long file_off) {
    Table* t = sys("SYS_STREAMS");
    int db = cur_db();
    modi_own_trans([&] {
        LMVar s{}, p{};
        set_i4(&s, subs_id);
        set_i4(&p, parti_no);
        CScan scan(db, t, "SUBS_ID", &s, true);
        scan.add_key("PARTI_NO", &p);
        if (scan.begin() && scan.next()) {
            Record* r = copy_current_row(&scan);
            set_field_i4(r, t, "FILE_NO", file_no);
            set_field_i4(r, t, "PARTI_NO", parti_no);
            set_field_i8(r, t, "FILE_OFF", file_off);
            scan.update(r);
            return;
        }
        Record* r = new_record(t);
        set_field_i4(r, t, "DB_ID", db);
        set_field_i4(r, t, "SUBS_ID", subs_id);
        set_field_i4(r, t, "FILE_NO", file_no);
        set_field_i4(r, t, "PARTI_NO", parti_no);
        set_field_i8(r, t, "FILE_OFF", file_off);
        insert_cata_row(t, r);
    });
}

// ---- modification sources -------------------------------------------------------
//
// The registration lives in REG_MODIFY of the source's own catalogue row; the
// senders read the cached copies (database entry, schema entry, and bits 0..2
// of every opened table). The cached copies change with the catalogue row,
// before the caller's transaction ends, so that its own later statements are
// captured; a rollback of that transaction puts them back.

namespace {

enum { LOAD_META = 8, ERR_LOCK_BUSY = 874 };

// Registration notices; the even one of each pair sets, the odd one clears.
enum { REG_DB = 14, UNREG_DB = 15, REG_SCHEMA = 16, UNREG_SCHEMA = 17, REG_TABLE = 18, UNREG_TABLE = 19 };

// A name argument that selects the level above it: NULL or beginning "*".
bool selects_all(const char* name) { return !name || name[0] == '*'; }

struct RegNotice {
    int32_t db;
    int32_t obj_id;
    int32_t action;
};

void touch_table(Table* t, void* arg) {
    const RegNotice* n = (const RegNotice*)arg;
    if (t->head.db_id != n->db) return;
    uint8_t bit;
    switch (n->action) {
    case REG_DB: case UNREG_DB: bit = 4; break;
    case REG_SCHEMA: case UNREG_SCHEMA:
        if (t->head.schema_id != n->obj_id) return;
        bit = 2;
        break;
    default:
        if (t->head.obj_id != n->obj_id) return;
        bit = 1;
    }
    if (n->action % 2 == 0) {
        t->reg_modify |= bit;
        build_modify_key(t, false);
    } else {
        t->reg_modify &= (uint8_t)~bit;
    }
    t->head.change_time = sys_time_us;
}

// Applies a registration notice to this node's caches.
void apply_reg_notice(const RegNotice& n) {
    uint8_t on = n.action % 2 == 0 ? 1 : 0;
    if (n.action == REG_DB || n.action == UNREG_DB) cache_set_db_reg_modify(n.db, on);
    if (n.action == REG_SCHEMA || n.action == UNREG_SCHEMA) cache_set_schema_reg_modify(n.db, n.obj_id, on);
    walk_opened_tables(touch_table, (void*)&n);
}

void undo_reg_notice(void* data, bool) { apply_reg_notice(*(const RegNotice*)data); }

// Applies the notice here, arranges for the opposite one should the
// caller's transaction roll back (was_on: the flag the catalogue held), and
// tells the other nodes.
void reg_notice(int32_t db, int32_t obj_id, int32_t action, bool was_on) {
    RegNotice n{db, obj_id, action};
    apply_reg_notice(n);
    RegNotice back{db, obj_id, was_on ? (action & ~1) : (action | 1)};
    if (back.action != action) on_trans_abort_copy(undo_reg_notice, &back, sizeof back);
    notify_other_nodes(db, obj_id, action, 0, nullptr);
}

// The source chosen by the two name arguments: its catalogue row is located
// for update, its flag read and written.
struct Source {
    int32_t action = REG_DB;  // REG_DB, REG_SCHEMA or REG_TABLE
    int32_t obj_id = 0;
    int32_t schema_id = 0;    // the load-meta filters (0: none)
    int32_t table_id = 0;
};

// Writes REG_MODIFY = on into the source's row; returns the flag it held
// (false when no database row exists). Errors 280 and 191 for a missing
// schema or table.
bool write_source_flag(SysFuncArgs* args, bool on, Source& src) {
    int db = cur_db();
    std::string schema, table;
    const char* sname = arg_text(args, 0, schema);
    const char* tname = arg_text(args, 1, table);
    Table* t;
    CScan* scan;
    LMVar k1{}, k2{};
    if (selects_all(sname)) {
        src.action = REG_DB;
        t = sys("SYS_DATABASES");
        scan = new CScan(db, t, nullptr, nullptr, true);
    } else if (selects_all(tname)) {
        src.action = REG_SCHEMA;
        t = sys("SYS_SCHEMAS");
        SetData(&k1, schema.data(), (uint32_t)schema.size());
        scan = new CScan(db, t, "SCHEMA_NAME", &k1, true);
    } else {
        src.action = REG_TABLE;
        int32_t sid = get_schema_id(db, sname);
        if (sid == 0) lm_raise(3, SCHEMA_NOT_EXIST, sname);
        t = sys("SYS_TABLES");
        set_i4(&k1, sid);
        SetData(&k2, table.data(), (uint32_t)table.size());
        scan = new CScan(db, t, "SCHEMA_ID", &k1, true);
        scan->add_key("TABLE_NAME", &k2);
    }
    std::unique_ptr<CScan> own(scan);
    bool found = scan->begin() && scan->next();
    if (!found) {
        if (src.action == REG_SCHEMA) lm_raise(3, SCHEMA_NOT_EXIST, sname);
        if (src.action == REG_TABLE) lm_raise(3, ERR_TAB_NO_EXIST, tname);
        return false;
    }
    if (src.action == REG_SCHEMA) {
        src.obj_id = src.schema_id = get_field_i4(scan, "SCHEMA_ID");
    } else if (src.action == REG_TABLE) {
        src.schema_id = get_field_i4(scan, "SCHEMA_ID");
        src.obj_id = src.table_id = get_field_i4(scan, "TABLE_ID");
    }
    bool was = get_field_bool(scan, "REG_MODIFY");
    // Registering stops at a source already registered; unregistering
    // writes the row whatever it held.
    if (on && was) return true;
    Record* r = copy_current_row(scan);
    set_field_bool(r, t, "REG_MODIFY", on ? 1 : 0);
    scan->update(r);
    return was;
}

// Sends every covered table's definition to the change-log nodes.
void load_meta(int db, const Source& src) {
    LMVar k1{}, k2{};
    CScan scan(db, sys("SYS_TABLES"), nullptr, nullptr, false);
    if (src.schema_id) {
        set_i4(&k1, src.schema_id);
        scan.add_key("SCHEMA_ID", &k1);
    }
    if (src.table_id) {
        set_i4(&k2, src.table_id);
        scan.add_key("TABLE_ID", &k2);
    }
    if (!scan.begin()) return;
    while (scan.next()) {
        int32_t id = get_field_i4(&scan, "TABLE_ID");
        int32_t sid = get_field_i4(&scan, "SCHEMA_ID");
        uint64_t lid = table_obj_lock_id(db, id);
        int got = glock(lid, LOCK_IS, ddl_timeout);
        if (got == LOCK_REFUSED) lm_raise(3, ERR_LOCK_BUSY);
        // Only a lock this loop took is released (one the transaction held,
        // or held in a weaker mode and converted, stays).
        bool own = got == LOCK_GRANTED || got == LOCK_WAITED;
        Table* t = nullptr;
        try {
            t = open_table(db, id, LOCK_IS);  // held already: no further lock
        } catch (...) {
            if (own) gunlock(lid, LOCK_IS);
            throw;
        }
        if (own) gunlock(lid, LOCK_IS);
        if (t) modi_send_ddl(LOAD_META, db, sid, OBJ_TABLE, id, "load meta", t, true);
    }
}

// The checks both built-ins share: the right, then the name lengths.
void source_checks(SysFuncArgs* args, bool need_log_node) {
    if (!sys_check_auth(cur_db(), cur_user(), 0, 0, 0, 13, 10)) lm_raise(3, ERR_NO_AUTH);
    if (need_log_node && modi_node_num == 0) lm_raise(3, ERR_NO_GATHER);
    if (arg_len(args, 0) >= IDENT_LIMIT || arg_len(args, 1) >= IDENT_LIMIT) lm_raise(3, NAME_TOO_LONG, IDENT_LIMIT);
}

}  // namespace

void bldin_create_modify_source(SysFuncArgs* args, LMVar*) {
    source_checks(args, true);
    int db = cur_db();
    // The lock schema creation takes: no schema or table comes into being
    // between the flag and the load-meta scan.
    uint64_t lid = table_load_lock_id(db);
    int got = glock(lid, LOCK_X, -1);
    struct Release {
        uint64_t id;
        bool own;
        ~Release() {
            if (own) gunlock(id, LOCK_X);
        }
    } release{lid, got == LOCK_GRANTED || got == LOCK_WAITED};
    Source src;
    if (write_source_flag(args, true, src)) return;
    load_meta(db, src);
    reg_notice(db, src.obj_id, src.action, false);
}

void bldin_drop_modify_source(SysFuncArgs* args, LMVar*) {
    source_checks(args, false);
    Source src;
    bool was = write_source_flag(args, false, src);
    reg_notice(cur_db(), src.obj_id, src.action + 1, was);
}
