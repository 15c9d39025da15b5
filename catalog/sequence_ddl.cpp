// The sequence statements' side of the catalog: CREATE from the options as
// written, ALTER, and DROP by name with its checks; the removal of a
// sequence that passed them (also the object registry's drop by id).
//
// ALTER and DROP run under the per-database lock their statement handlers
// hold; ALTER also takes the object locks of the sequence and its
// dependants in X, DROP waits for them at most ddl_timeout.
#define LM_CALL_UP  // seams of upper layers are weak here (runtime/seam.h)
#include <cstring>

#include "capture/modi.h"
#include "catalog/auth.h"
#include "catalog/cache.h"
#include "catalog/cscan.h"
#include "catalog/ddl_seams.h"
#include "catalog/depend.h"
#include "catalog/notice_at_commit.h"
#include "catalog/registry.h"
#include "catalog/sequence.h"
#include "catalog/table_mgr.h"
#include "memory/memctx.h"
#include "runtime/config.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "storage/row.h"
#include "transaction/lock_mode.h"
#include "types/core/lmvar.h"
#include "types/numeric/integer.h"
#include "cluster/ddl_notice.h"

namespace {

// CREATE turns the option texts into numbers, fills the gaps by the sign of the step and passes
// them to the overload that takes numbers. ALTER copies the cached sequence's settings, lays the
// options over the copy, checks the result, writes the row and only then changes the cached object
// under its mutex. DROP by name makes the checks and calls the overload taking an ObjInfo, which
// does the removal and makes none of them. The code after an lm_raise of level 3 relies on not
// being reached.
enum {
    ERR_SYS_SEQ = 880,     // 7007 不能删除系统序列值
    ERR_SEQ_DEPEND = 889,  // 7008 存在对序列值%s依赖的对象
    ACTION_ALTER = 26,
    ACTION_DROP = 32,
    NOTICE_RELOAD = 26,
    NOTICE_CLOSE = 32,
    MODI_DROP_SEQ = 10,
    SEQ_COLS = 18,  // columns of SYS_SEQUENCES
};

constexpr int64_t I8_MAX = INT64_MAX;
constexpr int64_t I8_MIN = INT64_MIN;

// An option text as a 64-bit (or 32-bit) integer: 17005 out of range, 17003
// not a number.
int64_t option_i8(const char* text) {
    // Code 2 must be tested first: it is also nonzero, so the second test would report an
    // out-of-range number as a format error.
    int code = 0;
    int64_t v = str2i8(text, (int)strlen(text), &code);
    if (code == 2) lm_raise(3, ERR_DATA_LEN);     // 数值超界
    if (code != 0) lm_raise(3, ERR_DATA_FORMAT);  // 数据格式错
    return v;
}

int32_t option_i4(const char* text) {
    int code = 0;
    int32_t v = str2i4(text, (int)strlen(text), &code);
    if (code == 2) lm_raise(3, ERR_DATA_LEN);
    if (code != 0) lm_raise(3, ERR_DATA_FORMAT);
    return v;
}

// Unlike option_i8, a number beyond 64 bits is no error here but becomes outside, so a MAXVALUE of
// 28 nines is stored as INT64_MAX.
int64_t bound_text(const char* text, int64_t outside) {
    int code = 0;
    int64_t v = str2i8(text, (int)strlen(text), &code);
    if (code == 2) return outside;
    if (code != 0) lm_raise(3, ERR_DATA_FORMAT);
    return v;
}

}  // namespace

int64_t seq_get_minvalue(const char* text) { return bound_text(text, I8_MIN); }
int64_t seq_get_maxvalue(const char* text) { return bound_text(text, I8_MAX); }

int32_t cmd_create_sequence(const char* name, SeqProp* p, const char* comments, bool if_not_exists) {
    // p->cycle has three states: 0 when the option is not written, 1 for on, 2 for off. CREATE
    // treats 0 and 2 alike; ALTER tells them apart.
    bool cycle = p->cycle == 1;
    int64_t step = p->increment ? option_i8(p->increment) : 1;
    if (step == 0) lm_raise(3, ERR_SEQ_7013, "INCREMENT");  // 序列值参数%s必须是非0整数
    int64_t min = p->minvalue ? seq_get_minvalue(p->minvalue) : I8_MIN;
    int64_t max = p->maxvalue ? seq_get_maxvalue(p->maxvalue) : I8_MAX;
    int64_t start = p->start ? option_i8(p->start) : 1;
    int32_t cache = p->cache ? option_i4(p->cache) : 1;
    if (cache < 1) lm_raise(3, ERR_SEQ_7020, "CACHE");  // 序列值参数%s必须是大于0的整数
    // These defaults need the step's sign, and each bound must be settled before start copies it.
    // With no options the range is 1 to INT64_MAX starting at 1; with INCREMENT -1 alone it is
    // INT64_MIN to -1 starting at -1; MINVALUE 10 alone starts at 10.
    if (step > 0) {
        if (!p->minvalue) min = 1;
        if (!p->start) start = min;
    } else {
        if (!p->maxvalue) max = -1;
        if (!p->start) start = max;
    }
    check_sequence(name, start, min, max, step, cache, cycle);
    Thd* thd = curr_thd();
    return cmd_create_sequence(thd->db_id, name, thd->user_id, cycle, start, min, max, step, cache, false, comments,
                               if_not_exists);
}

int32_t cmd_alt_sequence(int32_t db, const char* name, SeqProp* p) {
    Thd* thd = curr_thd();
    ObjInfo info = get_obj_info(db, thd->schema_id, name);
    if (info.obj_type != OBJ_SEQUENCE) lm_raise(3, ERR_SEQ_NO_EXIST, name);  // 序列值发生器%s不存在
    close_depend_objs(db, OBJ_SEQUENCE, info.obj_id, -1, true, true, 0);
    Sequence* s = open_sequence(db, thd->schema_id, name, LOCK_NONE);
    if (!s) lm_raise(3, ERR_SEQ_NO_EXIST, name);
    if (!sys_check_auth(db, thd->user_id, info.obj_id, info.schema_id, info.user_id, OBJ_SEQUENCE, ACTION_ALTER))
        lm_raise(3, ERR_NO_AUTH);  // 权限不够

    bool cycle;
    int32_t cache, used;
    int64_t min, max, step, curr, old_step;
    {
        // All fields are copied in one hold of the mutex, so they belong together. The options
        // then change only the locals, and a raise while they are parsed leaves the cached
        // sequence as it was.
        pthread_mutex_lock(&s->mutex);
        cycle = s->is_cycle;
        cache = s->cache_val;
        min = s->min_val;
        max = s->max_val;
        step = old_step = s->step_val;
        curr = s->curr_val;
        used = s->used_num;
        pthread_mutex_unlock(&s->mutex);
    }
    if (p->cycle == 1) cycle = true;
    if (p->cycle == 2) cycle = false;
    if (p->increment) {
        step = option_i8(p->increment);
        // With used equal to cache nothing of the old batch is left to count. START and CACHE do
        // the same, and CACHE sets it again after changing the size.
        used = cache;
    }
    if (step == 0) lm_raise(3, ERR_SEQ_7013, "INCREMENT");
    if (p->minvalue) min = seq_get_minvalue(p->minvalue);
    if (p->maxvalue) max = seq_get_maxvalue(p->maxvalue);
    if (p->start) {
        curr = option_i8(p->start);
        used = cache;
    }
    if (p->cache) {
        cache = option_i4(p->cache);
        used = cache;
        if (cache < 1) lm_raise(3, ERR_SEQ_7020, "CACHE");
    }
    // Tested after INCREMENT is parsed, so the new step's sign decides: INCREMENT -1 with
    // NOMAXVALUE gives -1. A step that changes sign without these options or explicit bounds keeps
    // the old bounds.
    if (p->nomaxvalue) max = step > 0 ? I8_MAX : -1;
    if (p->nominvalue) min = step > 0 ? 1 : I8_MIN;
    check_sequence(name, curr, min, max, step, cache, cycle);

    Table* t = get_sys_table(0, "SYS_SEQUENCES");
    if (!t) lm_raise(3, ERR_TAB_NO_EXIST, "SYS_SEQUENCES");
    LMVar iv{};
    set_i4(&iv, info.obj_id);
    CScan scan(db, t, "SEQ_ID", &iv, true);
    if (!scan.begin() || !scan.next()) return info.obj_id;
    // The record starts zeroed, and a cell is set below only for an option that was written.
    Record* r = (Record*)mc_alloc0(curr_mem(), (uint32_t)(sizeof(Record) + SEQ_COLS * sizeof(LMVar)));
    r->col_num = SEQ_COLS;
    if (p->cycle) set_field_bool(r, t, "IS_CYCLE", cycle);
    if (p->maxvalue || p->nomaxvalue) set_field_i8(r, t, "MAX_VAL", max);
    if (p->minvalue || p->nominvalue) set_field_i8(r, t, "MIN_VAL", min);
    if (p->increment) {
        // The stored value follows the new step, so that the next batch
        // continues from where the old step would have gone. Checked: an
        // overflow leaves the value outside the range, as a reservation
        // past the bound does.
        int64_t stored = get_field_i8(&scan, "CURR_VAL"), moved;
        // Computes stored + step - old_step: a stored 21 with the step going from 1 to 10 becomes
        // 30, because the value before it was 20. An overflow in either operation ends at the
        // limit in the step's direction.
        if (__builtin_add_overflow(stored, step, &moved) || __builtin_sub_overflow(moved, old_step, &moved))
            moved = step > 0 ? I8_MAX : I8_MIN;
        set_field_i8(r, t, "STEP_VAL", step);
        set_field_i8(r, t, "CURR_VAL", moved);
    }
    // Must follow the INCREMENT branch, which writes the same cell: an explicit START wins over
    // the moved value.
    if (p->start) set_field_i8(r, t, "CURR_VAL", curr);
    if (p->cache) set_field_i4(r, t, "CACHE_VAL", cache);
    scan.update(r);

    // The cached object changes only after the row update has returned, and in one hold of the
    // mutex, so that another holder never sees a new step with old bounds.
    pthread_mutex_lock(&s->mutex);
    s->cache_val = cache;
    s->is_cycle = cycle;
    s->min_val = min;
    s->max_val = max;
    s->step_val = step;
    s->curr_val = curr;
    s->used_num = used;
    pthread_mutex_unlock(&s->mutex);
    if (!s->head.is_sys) notify_at_commit(db, info.obj_id, NOTICE_RELOAD, 0, nullptr);
    return info.obj_id;
}

void drop_sequence(int32_t db, const char* name, int32_t mode, bool if_exists) {
    Thd* thd = curr_thd();
    ObjInfo info = get_obj_info(db, thd->schema_id, name);
    if (info.obj_type != OBJ_SEQUENCE) {
        // With IF EXISTS the level is 1 and control comes back to the return; otherwise the raise
        // ends the statement.
        lm_raise(if_exists ? 1 : 3, ERR_SEQ_NO_EXIST, name);  // 序列值发生器%s不存在
        return;
    }
    // Tested before the privilege check, so no privilege lets a system sequence be dropped.
    if (info.is_sys) lm_raise(3, ERR_SYS_SEQ);  // 不能删除系统序列值
    if (!sys_check_auth(db, thd->user_id, info.obj_id, info.schema_id, info.user_id, OBJ_SEQUENCE, ACTION_DROP))
        lm_raise(3, ERR_NO_AUTH);
    // Mode 0 asks check_depend, any other mode check_tab_depend. Either one answering true stops
    // the drop before anything is removed.
    if (mode == 0 ? check_depend(db, info.obj_id) : check_tab_depend(db, info.obj_id))
        lm_raise(3, ERR_SEQ_DEPEND, name);  // 存在对序列值%s依赖的对象
    drop_sequence(db, info);
    // The DDL record is sent here and not by the overload below, so a caller that goes straight to
    // that overload must send its own if it needs one.
    const char* text = thd->sql_text ? thd->sql_text : "";
    modi_send_ddl(MODI_DROP_SEQ, thd->db_id, info.schema_id, OBJ_SEQUENCE, info.obj_id, text, nullptr, false);
}

void drop_sequence(int32_t db, const ObjInfo& info) {
    // Taken first, because remove_depend below deletes the dependence entries; the list is used
    // again in the last step.
    List* deps = get_depend_list(db, OBJ_SEQUENCE, info.obj_id, ddl_timeout, true);
    notify_at_commit(db, info.obj_id, NOTICE_CLOSE, 0, nullptr);
    // Its audit definitions and grants go with it.
    del_obj_audits(db, info.obj_id);
    drop_synonym_of(db, info.schema_id, info.obj_name);
    remove_acls(db, info.obj_id, OBJ_SEQUENCE);
    remove_depend(db, info.obj_id);
    // The cache may not hold the sequence, which is no error. The type is tested before the object
    // is used as a Sequence.
    if (Sequence* s = (Sequence*)cache_get_obj(db, info.obj_id); s && s->head.obj_type == OBJ_SEQUENCE)
        close_sequence(s);
    Table* t = get_sys_table(0, "SYS_SEQUENCES");
    if (!t) lm_raise(3, ERR_TAB_NO_EXIST, "SYS_SEQUENCES");
    LMVar nv{}, sv{};
    SetRef(&nv, info.obj_name, (uint32_t)strlen(info.obj_name));
    set_i4(&sv, info.schema_id);
    // Names are unique only within a schema, so the scan needs both keys to reach the right row.
    CScan scan(db, t, "SEQ_NAME", &nv, true);
    scan.add_key("SCHEMA_ID", &sv);
    if (scan.begin() && scan.next()) scan.remove();
    delete_obj_info(db, info.obj_id);
    invalidate_depend_list(db, deps, true, true);
}
