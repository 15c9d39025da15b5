// Modification sources, subscribers and stream positions (see modi_subs.h).
#include "capture/modi_subs.h"

#include <cstring>
#include <string>

#include "capture/modi.h"
#include "capture/modi_fno.h"
#include "catalog/auth.h"
#include "catalog/cscan.h"
#include "catalog/id.h"
#include "memory/memctx.h"
#include "runtime/error.h"
#include "runtime/thd.h"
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

void bldin_create_modify_source(SysFuncArgs* args, LMVar*) {
    int db = cur_db();
    if (!sys_check_auth(db, cur_user(), 0, 0, 0, 13, 10)) lm_raise(3, ERR_NO_AUTH);
    if (modi_node_num == 0) lm_raise(3, ERR_NO_GATHER);
    if (arg_len(args, 0) >= IDENT_LIMIT || arg_len(args, 1) >= IDENT_LIMIT) lm_raise(3, NAME_TOO_LONG, IDENT_LIMIT);
    // Row items need each table's modify key; until tables get one a
    // registered table would lose its row changes in silence, so nothing is
    // registered.
    lm_raise(3, ERR_NO_SUPPORT);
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
