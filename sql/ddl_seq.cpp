// CREATE, ALTER and DROP SEQUENCE (ddl_seq.h).
#define LM_CALL_UP  // seams of upper layers are weak here (runtime/seam.h)
#include "sql/ddl_seq.h"

#include <cstring>

#include "capture/modi.h"
#include "catalog/auth.h"
#include "catalog/cata_obj.h"
#include "catalog/cata_seams.h"
#include "catalog/sequence.h"
#include "memory/list.h"
#include "memory/memctx.h"
#include "runtime/config.h"
#include "runtime/error.h"
#include "runtime/startup.h"
#include "runtime/thd.h"
#include "sql/dispatch.h"
#include "sql/raw_nodes.h"
#include "transaction/lock.h"

namespace {

enum {
    ERR_SEQ_CONFLICT = 1295,  // 7016 重复或冲突的 %s 说明
    ERR_SEQ_REPEAT = 1296,    // 7017 重复的 %s 说明
    MODI_CREATE_SEQ = 8,
    MODI_ALTER_SEQ = 9,
    NAME_PART_MAX = 128,
    NAME_TEXT_MAX = 408,
    AUDIT_CLASS_SEQ = 11,
    ACTION_CREATE = 10,
    ACTION_ALTER = 26,
};

// The DDL audit step of CREATE and ALTER SEQUENCE.
void audit_step(int32_t db, const char* name, int32_t action) {
    Thd* t = curr_thd();
    if (!enable_audit || t->compiling_objs || sys_state != 1) return;
    int64_t mode = find_audit_def(db, t->user_id, 0, AUDIT_CLASS_SEQ);
    if (mode) audit_reg(AUDIT_CLASS_SEQ, db, 0, 0, name ? name : "", OBJ_SEQUENCE, action, mode);
}

uint64_t db_ddl_lock(int32_t db) { return 0x1200000000000000ull | (uint32_t)db; }

// The name's parts: [qualifier.][schema.]name, each shorter than 128 bytes;
// returns the schema id (the session's when no schema is named).
int32_t check_seq_name(int32_t db, const char* text) {
    size_t len = strlen(text);
    // The whole text must fit the parts' work room; longer is refused as an
    // over-long name before anything is copied.
    if (len >= NAME_TEXT_MAX) lm_raise(3, NAME_TOO_LONG, (int)NAME_PART_MAX);
    const char* parts[4] = {};
    size_t lens[4] = {};
    int n = 0;
    for (const char* p = text;;) {
        const char* dot = strchr(p, '.');
        size_t l = dot ? (size_t)(dot - p) : strlen(p);
        if (n == 3) {
            char first[NAME_TEXT_MAX];
            memcpy(first, parts[0], lens[0]);
            first[lens[0]] = 0;
            lm_raise(3, OBJ_NAME_ERR, first);  // 对象名%s错误
        }
        if (l >= NAME_PART_MAX) lm_raise(3, NAME_TOO_LONG, (int)NAME_PART_MAX);  // 名字超长(超过%d字节)
        parts[n] = p;
        lens[n++] = l;
        if (!dot) break;
        p = dot + 1;
    }
    if (n < 2) return curr_thd()->schema_id;
    char schema[NAME_PART_MAX];
    memcpy(schema, parts[n - 2], lens[n - 2]);
    schema[lens[n - 2]] = 0;
    int32_t id = get_schema_id(db, schema);
    if (id <= 0) lm_raise(3, SCHEMA_NOT_EXIST, schema);  // 模式%s不存在
    return id;
}

const char* statement_text() {
    Thd* t = curr_thd();
    return t->sql_text ? t->sql_text : "";
}

}  // namespace

void seq_check_option(uint32_t* groups, uint32_t bit, int32_t idx, const char* text) {
    uint32_t mask = 1u << bit;
    if (*groups & mask) lm_raise(3, idx, text);
    *groups |= mask;
}

void seq_split_option(List* options, SeqProp* p) {
    uint32_t groups = 0;
    for (List* c = options; c; c = c->next) {
        auto* o = (SeqOption*)c->datum.ptr;
        switch (o->code) {
        case 1:
            seq_check_option(&groups, 1, ERR_SEQ_REPEAT, "INCREMENT BY");
            p->increment = o->value;
            break;
        case 2:
        case 3:
            seq_check_option(&groups, 2, ERR_SEQ_CONFLICT, "MAXVALUE/NOMAXVALUE");
            if (o->code == 2) p->maxvalue = o->value;
            else p->nomaxvalue = 1;
            break;
        case 4:
        case 5:
            seq_check_option(&groups, 4, ERR_SEQ_CONFLICT, "MINVALUE/NOMINVALUE");
            if (o->code == 4) p->minvalue = o->value;
            else p->nominvalue = 1;
            break;
        case 6:
            seq_check_option(&groups, 6, ERR_SEQ_REPEAT, "START WITH");
            p->start = o->value;
            break;
        case 7:
        case 8:
            seq_check_option(&groups, 7, ERR_SEQ_CONFLICT, "CYCLE/NOCYCLE");
            p->cycle = o->code == 7 ? 1 : 2;
            break;
        case 9:
        case 10:
            seq_check_option(&groups, 9, ERR_SEQ_CONFLICT, "CACHE/NOCACHE");
            p->cache = o->value;
            break;
        case 11:
        case 12:
            seq_check_option(&groups, 11, ERR_SEQ_CONFLICT, "ORDER/NOORDER");
            p->order = o->code == 11 ? 1 : 2;
            break;
        default: break;  // no option, or a kind this build does not know
        }
    }
}

void ddl_cre_sequence(CreateSeqStmt* s) {
    Thd* t = curr_thd();
    DdlFrame frame;
    int32_t db = t->db_id;
    audit_step(db, s->name, ACTION_CREATE);
    // Names beginning with '$' belong to the system's own sequences.
    if (!s->name || s->name[0] == '$') lm_raise(3, ERR_SEQ_NAME);  // 序列值发生器的名字错误
    int32_t schema = check_seq_name(db, s->name);
    SeqProp prop{};
    seq_split_option(s->options, &prop);
    int32_t id = cmd_create_sequence(s->name, &prop, s->comment, s->if_not_exists);
    if (id > 0) modi_send_ddl(MODI_CREATE_SEQ, db, schema, OBJ_SEQUENCE, id, statement_text(), nullptr, false);
    // A notice (the name was taken) stays for the client; an error of a
    // lower layer that was only recorded does not.
    if (t->err_level > 1) clear_thd_error();
    frame.commit();
}

void ddl_alt_sequence(AlterSeqStmt* s) {
    Thd* t = curr_thd();
    DdlFrame frame;
    int32_t db = t->db_id;
    audit_step(db, s->name, ACTION_ALTER);
    glock(db_ddl_lock(db), LOCK_X, -1);
    int32_t schema = check_seq_name(db, s->name);
    SeqProp prop{};
    seq_split_option(s->options, &prop);
    int32_t id = cmd_alt_sequence(db, s->name, &prop);
    modi_send_ddl(MODI_ALTER_SEQ, db, schema, OBJ_SEQUENCE, id, statement_text(), nullptr, false);
    if (t->err_level > 1) clear_thd_error();
    frame.commit();
}
