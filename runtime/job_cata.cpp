// User jobs: SYS_JOBS rows kept in step with the scheduler's queue, and the
// body of a run.
//
// A job is a row; an enabled job is a row plus an entry on the queue of the
// database's job-scheduler node (the active master of its master group).
// Another node changes that queue through the remote job calls (cluster/
// rfc.h, ops 118 to 124): an enable is sent once its transaction is
// visible, a drop takes the job off the queue and deletes the row in the
// dropping transaction (a rollback queues it again), attribute changes are
// sent as they are made:
//
//   created --enable--> queued --disable--> row only --drop--> gone
//      |                  |  \--drop (entry marked drop_pending)--> the
//      |                  |     scheduler deletes row and entry when it next
//      |                  |     takes the job (after the run when running)
//      |                  \--run: STATE RUNNING .. IDLE, LAST_RUN_T the start
//      \--drop (disabled)--> gone at once
//   ended (enabled, its schedule or end time over, off the queue)
//      \--drop--> gone at once (nothing would take it again)
//
// Invariants:
//   1. ENABLE true and an entry on the queue go together: create_job queues
//      an enabled job once its row is committed (a run that found no row
//      would end the job), set_job_enable changes both, and a rolled-back
//      enable or disable puts the queue back as it was.
//   2. A STORED_PROCEDURE job names its procedure once: the action is
//      resolved at creation in the creator's current schema and stored as a
//      quoted, schema-qualified name; the setters and every run open that
//      name, so no session's current schema changes what the job runs.
//   3. A run executes as the job's owner in a connection-less session, in
//      transactions of its own, under the database's job lock in share mode
//      (DROP DATABASE takes it exclusively).
//   4. Rights: a job is managed by its owner or by user 1; creating needs
//      the create-job right, dropping another's job the drop-job right, and
//      a procedure job needs its owner's EXECUTE right on the procedure at
//      creation and at every run.
#define LM_CALL_UP  // seams of upper layers are weak here (runtime/seam.h)
#include "runtime/job_cata.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <new>

#include "capture/modi.h"
#include "catalog/auth.h"
#include "catalog/cata_obj.h"
#include "catalog/cscan.h"
#include "catalog/database.h"
#include "catalog/id.h"
#include "catalog/registry.h"
#include "catalog/routine.h"
#include "catalog/schema.h"
#include "charset/charset.h"
#include "cluster/clu_config.h"
#include "cluster/rfc.h"
#include "memory/list.h"
#include "memory/memctx.h"
#include "memory/xstring.h"
#include "procedural/compiler.h"
#include "procedural/interpreter/interp.h"
#include "procedural/pl_objects.h"
#include "runtime/error.h"
#include "runtime/job.h"
#include "runtime/log.h"
#include "runtime/startup.h"
#include "runtime/task.h"
#include "runtime/thd.h"
#include "session/dbc.h"
#include "session/null_dbc.h"
#include "sql/cursor.h"
#include "sql/dispatch.h"
#include "sql/gram_support.h"
#include "sql/parse_entry.h"
#include "sql/raw_nodes.h"
#include "transaction/lock.h"
#include "transaction/lock_mode.h"
#include "transaction/trans.h"
#include "types/core/cast.h"
#include "types/core/ttype.h"

namespace {

enum : int32_t {
    E_ARG = 578, E_NAME_EXISTS = 456, E_DROP_NO_JOB = 497, E_COMPILE = 597, E_PARAM_UNDEF = 753,
    E_SYS_OBJ = 1001, E_BLOCK_ARGS = 1083, E_PROC_OPEN = 1084, E_PROC_ARGS = 1085, E_KIND = 1086,
    E_BLOCK_LEN = 1087, E_NOT_PROC_JOB = 1102, E_SET_PROC_OPEN = 1103, E_POS = 1104, E_INCOMPAT = 1105,
    E_NO_JOB = 1106, E_MISSING_ARG = 1107, E_ATTR_TYPE = 1108, E_ARG_NUM = 1109, E_ATTR = 1113,
    E_PARAM_TYPE = 1278, E_ENABLE_ARGS = 1370, E_RUNNING = 1391,
};
enum : int32_t { ACT_CREATE_JOB = 10, ACT_DROP_JOB = 32, ACT_EXECUTE = 4, MODI_DDL_DROP_JOB = 10 };

constexpr uint64_t JOB_DB_LOCK = 0x1400000000000000ull;

Table* jobs_tab() {
    Table* t = get_sys_table(0, "SYS_JOBS");
    if (!t) lm_raise(3, ERR_NO_SUPPORT);
    return t;
}

bool word_eq(const char* a, const char* b) {
    if (!a || !b) return false;
    for (;; a++, b++) {
        char x = *a, y = *b;
        if (x >= 'a' && x <= 'z') x = (char)(x - 32);
        if (y >= 'a' && y <= 'z') y = (char)(y - 32);
        if (x != y) return false;
        if (!x) return true;
    }
}

enum Kind { KIND_OTHER, KIND_BLOCK, KIND_PROC, KIND_COMMAND };
Kind kind_of(const char* k) {
    if (word_eq(k, "PLSQL_BLOCK")) return KIND_BLOCK;
    if (word_eq(k, "STORED_PROCEDURE")) return KIND_PROC;
    if (word_eq(k, "PLSQL_COMMAND")) return KIND_COMMAND;
    return KIND_OTHER;
}

// A scan of one job, by name or by id.
struct JobScan {
    LMVar key{};
    CScan scan;
    JobScan(int32_t db, const char* name, bool lock) : scan(db, jobs_tab(), nullptr, nullptr, lock) {
        SetData(&key, name, (uint32_t)strlen(name));
        scan.add_key("JOB_NAME", &key);
    }
    JobScan(int32_t db, uint32_t id, bool lock) : scan(db, jobs_tab(), nullptr, nullptr, lock) {
        set_i4(&key, (int32_t)id);
        scan.add_key("JOB_ID", &key);
    }
    bool found() { return scan.begin() && scan.next(); }
};

void owner_rule(int32_t owner) {
    int32_t u = curr_thd()->user_id;
    if (u != 1 && u != owner) lm_raise(3, ERR_NO_AUTH);
}

bool active_master() {
    if (my_node_id < 1 || !clu_nodes) return true;  // singleton: this node
    uint32_t r = clu_nodes[my_node_id - 1].roles;
    return (r & CLU_ROLE_MASTER) && !(r & CLU_ROLE_STANDBY);
}

// The job-scheduler node of a database when it is another node (0: this
// node queues the database's jobs itself): the active master of the
// database's master group. The database is the job's, never the serving
// thread's, so a call that reaches the scheduler node stays there.
uint16_t sched_node(int32_t db) {
    if (max_node_num <= 1 || my_node_id < 1 || !clu_nodes || master_grp_num < 1) return 0;
    int32_t grp = ((db - 1) % master_grp_num + master_grp_num) % master_grp_num;
    int32_t n = ::active_master(grp);
    return n <= 0 || n == my_node_id ? 0 : (uint16_t)n;
}

// A change of another node's queue needs the remote job calls; without them
// it is refused before anything is written.
void need_job_calls(int32_t db) {
    if (sched_node(db) && (!rfc_add_job || !rfc_drop_job || !rfc_sched_queue_remove_job))
        lm_raise(3, ERR_NO_SUPPORT);
}

// An enabled job the scheduler node is told of once the caller's
// transaction is visible: before, it would read the row as it was. A
// failure is traced: the row is committed, and the node's next start or
// take-over queues it.
void send_job_notice(void* data, bool) {
    auto* n = (int32_t*)data;
    uint16_t node = sched_node(n[0]);
    try {
        if (node) {
            rfc_add_job(node, n[0], n[1]);
        } else {
            on_job_created(n[0], n[1]);
        }
    } catch (LMEx1& e) {
        reg_sys_trace("JOB_ERR", "JOB(ID=%d) not queued on the job-scheduler node %d, errno=%d", (int)n[1],
                      (int)node, e.idx);
        clear_thd_error();
    }
}

void notice_at_commit(int32_t db, int32_t id) {
    TransCtl* c = curr_trans();
    int32_t key[2] = {db, id};
    if (!c) {
        send_job_notice(key, true);
        return;
    }
    auto* n = (int32_t*)mc_alloc0(&c->mem.head, sizeof key);
    memcpy(n, key, sizeof key);
    on_trans_visible(send_job_notice, n);
}

// A procedure opened for a job is kept in the cache on the active master,
// where its jobs run; elsewhere it is closed after use.
void release_proc(Procedure* p) {
    if (p && !active_master() && close_procedure) close_procedure(&p->head);
}

// Releases a procedure opened for a job when its scope ends, also when an
// error leaves it: off the active master it must not stay in the cache.
struct ProcHold {
    Procedure* p;
    explicit ProcHold(Procedure* q) : p(q) {}
    ~ProcHold() { release_proc(p); }
    ProcHold(const ProcHold&) = delete;
    ProcHold& operator=(const ProcHold&) = delete;
};

// ---- procedure names ----------------------------------------------------------

// "part" quoted, each double quote doubled.
void quote_part(XString& out, const char* s) {
    out += "\"";
    for (; *s; s++) {
        if (*s == '"') out += "\"";
        out.append(s, 1);
    }
    out += "\"";
}

// Splits a stored name "S"."N" into its parts (quotes undone); false when
// the text is not of that form.
bool split_stored_name(const char* text, char** schema, char** name) {
    char* parts[2] = {nullptr, nullptr};
    const char* p = text;
    for (int k = 0; k < 2; k++) {
        if (*p != '"') return false;
        p++;
        size_t n = strlen(p);
        char* out = (char*)mc_alloc(curr_mem(), (uint32_t)n + 1);
        size_t o = 0;
        for (;;) {
            if (!*p) return false;
            if (*p == '"') {
                if (p[1] != '"') break;
                p++;
            }
            out[o++] = *p++;
        }
        out[o] = 0;
        parts[k] = out;
        p++;  // closing quote
        if (k == 0) {
            if (*p != '.') return false;
            p++;
        }
    }
    if (*p) return false;
    *schema = parts[0];
    *name = parts[1];
    return true;
}

// The routine a stored name names, under a shared lock; null when there is
// none. A name not in the stored form (a row written by hand) is looked up
// in the owner's own schema.
Procedure* open_stored_proc(int32_t db, const char* action, int32_t owner) {
    Procedure* (*by_id)(int, int, LockT) = open_procedure;
    Procedure* (*by_name)(int, int, const char*, LockT) = open_procedure;
    if (!by_id || !by_name || !action) return nullptr;
    char *schema = nullptr, *name = nullptr;
    if (split_stored_name(action, &schema, &name)) {
        int32_t sid = get_schema_id ? get_schema_id(db, schema) : 0;
        if (sid <= 0) return nullptr;
        ObjInfo info = get_obj_info_nosyo(db, sid, name);
        if (info.obj_type != OBJ_PROCEDURE) return nullptr;
        return by_id(db, info.obj_id, LOCK_S);
    }
    return by_name(db, owner, action, LOCK_S);
}

// Resolves a procedure name in the caller's current schema (a qualified
// name in its own schema): the routine under a shared lock and its stored
// name; 1084 when there is none.
Procedure* resolve_new_proc(int32_t db, const char* action, char** stored) {
    Procedure* (*by_id)(int, int, LockT) = open_procedure;
    if (!by_id) lm_raise(3, ERR_NO_SUPPORT);
    ObjInfo info = get_obj_info(db, 0, action ? action : "");
    Procedure* p = info.obj_type == OBJ_PROCEDURE ? by_id(db, info.obj_id, LOCK_S) : nullptr;
    if (!p) lm_raise(3, E_PROC_OPEN, action ? action : "");
    char* sname = get_schema_name(db, p->head.schema_id);
    XString s;
    quote_part(s, sname ? sname : "");
    s += ".";
    quote_part(s, p->head.name ? p->head.name : "");
    *stored = mc_strdup(curr_mem(), s.tostr());
    return p;
}

bool may_execute(int32_t db, int32_t user, Procedure* p) {
    return user == 1 || user == p->head.owner_id ||
           (sys_check_auth && sys_check_auth(db, user, p->head.obj_id, p->head.schema_id, p->head.owner_id,
                                             OBJ_PROCEDURE, ACT_EXECUTE));
}

// A formal parameter whose type a job argument can carry: a base type that
// fits the type byte and is no large object, JSON or XML document.
void check_formal_types(Procedure* p) {
    for (List* l = p->params; l; l = l->next) {
        auto* f = (FParam*)l->datum.ptr;
        TypeID id = f->type ? f->type->type_id : (TypeID)0;
        if (id == TYPE_CLOB || id == TYPE_BLOB || id == TYPE_JSON || id == TYPE_XML || (int32_t)id > 127 ||
            (int32_t)id < 1)
            lm_raise(3, E_PARAM_TYPE, f->type && f->type->name ? f->type->name : "");
    }
}

// ---- block bodies ---------------------------------------------------------------

// The anonymous block of a job's text: a single unnamed block as written,
// any other statement list as the body of a new one.
ProcDef* block_of(const char* text) {
    List* stmts = parse_str(text, false, 0);
    if (!stmts) lm_raise(3, ERR_PARSE);
    Node* first = (Node*)stmts->datum.ptr;
    if (!stmts->next && first && nodeTag(first) == T_ProcDef && !((ProcDef*)first)->name) return (ProcDef*)first;
    ProcDef* def = makeNode(ProcDef, T_ProcDef);
    def->stmts = stmts;
    return def;
}

void compile_check(const char* text) {
    Thd* t = curr_thd();
    ProcDef* def = block_of(text);
    int32_t user = t->user_id, schema = t->schema_id;
    Compiler comp;
    try {
        compile(curr_mem(), def, text, nullptr, &comp);
    } catch (LMEx&) {
        t->user_id = user;
        t->schema_id = schema;
        throw;
    }
    t->user_id = user;
    t->schema_id = schema;
    if (t->parse_errors) lm_raise(3, E_COMPILE);
}

// ---- queue changes undone with their transaction ----------------------------------

struct QueueUndo {
    int32_t db;
    uint32_t id;
    int64_t begin_us, end_us;
    uint8_t auto_drop, re_add;
    char sched[260];
};

void undo_queue_change(void* data, bool) {
    auto* u = (QueueUndo*)data;
    if (uint16_t node = sched_node(u->db)) {
        // The row is back as it was: the scheduler node reads it again.
        try {
            if (u->re_add) {
                rfc_add_job(node, u->db, (int32_t)u->id);
            } else {
                rfc_sched_queue_remove_job(node, u->db, (int32_t)u->id);
            }
        } catch (LMEx& e) {
            reg_sys_trace("JOB_ERR", "JOB(ID=%d) not restored on the job-scheduler node %d after a rollback, errno=%d",
                          (int)u->id, (int)node, e.idx);
        }
        return;
    }
    if (!u->re_add) {
        sched_queue_remove_job(u->db, u->id);
        return;
    }
    try {
        sched_queue_add_job(u->db, u->id, nullptr, nullptr, u->begin_us, u->end_us, u->sched, true, true,
                            u->auto_drop);
    } catch (LMEx& e) {
        reg_sys_trace("JOB_ERR", "JOB(ID=%d) not queued again after a rollback, errno=%d", (int)u->id, e.idx);
    }
}

void queue_row(int32_t db, uint32_t id, CScan* scan) {
    char* sched = get_field_str(scan, "REPET_INTERVAL");
    sched_queue_add_job(db, id, nullptr, nullptr, get_field_i8(scan, "BEGIN_T"), get_field_i8(scan, "END_T"),
                        sched ? sched : "", true, true, get_field_bool(scan, "AUTO_DROP"));
}

// ---- runs -------------------------------------------------------------------------

struct JobRow {
    int32_t db = 0, owner = 0, arg_num = 0, param_len = 0;
    uint32_t id = 0;
    char* kind = nullptr;
    char* action = nullptr;
    char* params = nullptr;
    char* name = nullptr;
};

void read_body(CScan* scan, JobRow& r) {
    r.kind = get_field_str(scan, "JOB_TYPE");
    r.action = get_field_clob(scan, "JOB_ACTION");
    r.arg_num = get_field_i4(scan, "JOB_PARAM_NUM");
    int32_t len = cata_test_null(scan, "JOB_PARAM") ? 0 : get_field_len(scan, "JOB_PARAM");
    if (r.arg_num > 0 && len > 0) {
        r.params = (char*)mc_alloc(curr_mem(), (uint32_t)len);
        memcpy(r.params, get_field_bin(scan, "JOB_PARAM"), (size_t)len);
        r.param_len = len;
    }
}

// Runs the body on the calling thread, as its current user. A run for the
// scheduler (!manual) traces a missing procedure or argument and returns;
// a manual run raises 1103 / 1107.
void run_body(const JobRow& r, bool manual) {
    Thd* t = curr_thd();
    char* saved_text = t->sql_text;
    switch (kind_of(r.kind)) {
    case KIND_PROC: {
        Procedure* p = open_stored_proc(t->db_id, r.action, r.owner);
        ProcHold hold(p);
        if (!p || !may_execute(t->db_id, t->user_id, p)) {
            if (manual) lm_raise(3, p ? ERR_NO_AUTH : E_SET_PROC_OPEN, r.action ? r.action : "");
            reg_sys_trace("JOB_ERR", "Procedure(%s)打开失败", r.action ? r.action : "");
            return;
        }
        JobParam* params = (JobParam*)mc_alloc0(curr_mem(), sizeof(JobParam) * JOB_MAX_PARAMS);
        int32_t nf = unpack_job_params(params, p->params, r.params, r.param_len, r.action);
        if (nf < 0) {
            if (manual) lm_raise(3, E_MISSING_ARG);
            reg_sys_trace("JOB_ERR", "JOB(ID=%d)参数缺失", (int)r.id);
            return;
        }
        if (!pl_arg_room(t, nf)) lm_raise(3, ERR_FUNC_STACK_OV);
        Executor* ex = pl_executor(t);
        LMVar* cells = &ex->stack[ex->sp];
        for (int32_t i = 0; i < nf; i++) {
            // Borrowed: the run clears its argument cells; the values stay
            // the array's.
            cells[i] = params[i].value;
            cells[i].buf = nullptr;
            cells[i].buf_size = 0;
            cells[i].flags2 &= (uint8_t)~VAR_OWN_OBJ;
        }
        LMVar result{};
        XList* mark = t->dbc ? proc_cursor_mark(t->dbc) : nullptr;
        try {
            call_user_func_args(p, &result, 0, nf);
        } catch (LMEx&) {
            if (t->dbc) close_proc_cursors_after(t->dbc, mark);
            ReleaseVar(&result);
            throw;
        }
        if (t->dbc) close_proc_cursors_after(t->dbc, mark);
        ReleaseVar(&result);
        return;
    }
    case KIND_BLOCK: {
        if (!r.action || !*r.action) return;
        t->sql_text = r.action;
        try {
            run_anonymous_proc(nullptr, block_of(r.action));
        } catch (LMEx&) {
            t->sql_text = saved_text;
            throw;
        }
        t->sql_text = saved_text;
        return;
    }
    case KIND_COMMAND:
        if (!r.action || !*r.action) return;
        if (!exec_sql(r.action, 0)) lm_raise0();
        return;
    case KIND_OTHER: return;
    }
}

// The connection-less session of a run, bound to the thread with the
// session's own transaction block.
struct JobSession {
    NullSessionScope* scope;
    TransCtl* saved_trans;
    int32_t db, user, schema;
    CharSet* charset;
    void* client_charset;
    alignas(NullSessionScope) char room[sizeof(NullSessionScope)];
};

void* job_session_begin() {
    Thd* t = curr_thd();
    auto* s = (JobSession*)mc_alloc0(curr_mem(), sizeof(JobSession));
    s->saved_trans = t->curr_trans;
    s->db = t->db_id;
    s->user = t->user_id;
    s->schema = t->schema_id;
    s->charset = t->charset;
    s->client_charset = t->client_charset;
    s->scope = new (s->room) NullSessionScope(t, 0);
    clear_thd_error();
    if (s->scope->dbc->trans) bind_trans_thd(t, s->scope->dbc->trans);
    return s;
}

void job_session_end(void* session) {
    auto* s = (JobSession*)session;
    Thd* t = curr_thd();
    if (s->saved_trans)
        bind_trans_thd(t, s->saved_trans);
    else
        unbind_trans_thd(t);
    t->db_id = s->db;
    t->user_id = s->user;
    t->schema_id = s->schema;
    t->charset = s->charset;
    t->client_charset = s->client_charset;
    s->scope->~NullSessionScope();
    mc_free(s);
}

// Work in a transaction of its own on a thread that may have none open.
template <class F> void in_own_trans(F f) {
    begin_autonomous_trans();
    try {
        f();
    } catch (LMEx&) {
        if (TransCtl* c = curr_trans()) tx_model->rollback_trans(c);
        pop_autonomous_trans();
        throw;
    }
    pop_autonomous_trans();
}

void del_ended_job(int32_t db, uint32_t id) {
    in_own_trans([&] { cata_del_job(db, id); });
}

void commit_now() { tx_model->commit_trans(curr_trans()); }
void begin_now() { tx_model->begin_trans(false); }

// Rolls the session's failed transaction back (traced when that fails too).
void rollback_now(uint32_t id) {
    try {
        if (TransCtl* c = curr_trans()) {
            tx_model->rollback_trans(c);
            tx_model->commit_trans(c);
        }
    } catch (LMEx& e) {
        reg_sys_trace("JOB_ERR", "JOB(ID=%d) rollback failed, errno=%d", (int)id, e.idx);
    }
}

}  // namespace

// ---- creation and changes --------------------------------------------------------

int32_t create_job(const char* name, const char* kind, const char* action, int32_t arg_num, int64_t begin_us,
                   int64_t end_us, const char* sched, bool enable, bool auto_drop, const char* comments) {
    Thd* t = curr_thd();
    if (begin_us >= end_us || begin_us < 0 || end_us < sys_time_us) lm_raise(3, E_ARG);
    if ((uint32_t)arg_num > (uint32_t)JOB_MAX_PARAMS) lm_raise(3, E_ARG_NUM);
    action = action ? action : "";
    sched = sched ? sched : "";
    // From here the operation is its own transaction: the caller's is
    // committed (refused inside a trigger, 1273), and begun again after.
    DdlFrame frame;
    int32_t db = t->db_id, user = t->user_id;
    if (user != 1 && !(sys_check_auth && sys_check_auth(db, user, 0, 0, 0, OBJ_JOB, ACT_CREATE_JOB)))
        lm_raise(3, ERR_NO_AUTH);
    {
        JobScan same(db, name, false);
        if (same.found()) lm_raise(3, E_NAME_EXISTS, name);
    }
    const char* stored = action;
    switch (kind_of(kind)) {
    case KIND_BLOCK:
        if (arg_num != 0) lm_raise(3, E_BLOCK_ARGS, name);
        if (strlen(action) > (size_t)JOB_ACTION_BLOCK_MAX) lm_raise(3, E_BLOCK_LEN, name);
        compile_check(action);
        break;
    case KIND_PROC: {
        char* qualified = nullptr;
        Procedure* p = resolve_new_proc(db, action, &qualified);
        ProcHold hold(p);
        if (!may_execute(db, user, p)) lm_raise(3, ERR_NO_AUTH);
        int32_t nf = length(p->params);
        if (arg_num > 0 && enable) lm_raise(3, E_ENABLE_ARGS);
        if (nf != arg_num) lm_raise(3, E_PROC_ARGS, action, arg_num);
        check_formal_types(p);
        stored = qualified;
        break;
    }
    case KIND_COMMAND: break;
    case KIND_OTHER: lm_raise(3, E_KIND, kind ? kind : "");
    }
    {
        JobSchedule sch{};
        parse_job_sched_str(nullptr, sched, &sch);
    }
    int32_t id = alloc_oid(db);
    Table* tab = jobs_tab();
    Record* r = new_record(tab);
    set_field_i4(r, tab, "DB_ID", db);
    set_field_i4(r, tab, "USER_ID", user);
    set_field_i4(r, tab, "JOB_ID", id);
    set_field_str(r, tab, "JOB_NAME", name);
    set_field_str(r, tab, "JOB_TYPE", kind);
    set_field_i4(r, tab, "JOB_PARAM_NUM", arg_num);
    set_field_clob1(r, tab, "JOB_ACTION", stored);
    set_field_i8(r, tab, "BEGIN_T", begin_us);
    set_field_i8(r, tab, "END_T", end_us);
    set_field_str(r, tab, "REPET_INTERVAL", sched);
    set_field_i8(r, tab, "LAST_RUN_T", 0);
    set_field_str(r, tab, "STATE", "IDLE");
    set_field_bool(r, tab, "ENABLE", enable ? 1 : 0);
    set_field_bool(r, tab, "AUTO_DROP", auto_drop ? 1 : 0);
    set_field_bool(r, tab, "IS_SYS", user < 0 ? 1 : 0);
    if (comments && *comments) set_field_str(r, tab, "COMMENTS", comments);
    need_job_calls(db);
    insert_table_row(tab, r, 0);
    frame.commit();
    // Queued once the row is committed (invariant 1), on the node whose
    // queue holds the database's jobs.
    if (enable) {
        if (uint16_t node = sched_node(db)) {
            try {
                rfc_add_job(node, db, id);
            } catch (LMEx& e) {
                reg_sys_trace("JOB_ERR", "JOB(ID=%d) not queued on the job-scheduler node %d, errno=%d", id,
                              (int)node, e.idx);
                throw;
            }
        } else {
            sched_queue_add_job(db, (uint32_t)id, nullptr, nullptr, begin_us, end_us, sched, true, true, auto_drop);
        }
    }
    return id;
}

int32_t set_job_attr(int32_t db, const char* name, const char* attr, int32_t type, LMVar* value) {
    JobScan js(db, name, true);
    if (!js.found()) lm_raise(3, E_NO_JOB, name);
    CScan* scan = &js.scan;
    owner_rule(get_field_i4(scan, "USER_ID"));
    uint32_t id = (uint32_t)get_field_i4(scan, "JOB_ID");
    int64_t begin = get_field_i8(scan, "BEGIN_T");
    uint16_t node = sched_node(db);
    if (node && (!rfc_sched_queue_set_job_begin_t || !rfc_sched_queue_set_job_end_t ||
                 !rfc_sched_queue_set_job_sched_str || !rfc_sched_queue_set_job_auto_drop))
        lm_raise(3, ERR_NO_SUPPORT);
    struct AttrRow {
        const char* name;
        int32_t type;  // 0: any
    } static const attrs[] = {
        {"START_DATE", TYPE_DATETIME}, {"END_DATE", TYPE_DATETIME},   {"REPEAT_INTERVAL", TYPE_CHAR},
        {"JOB_ACTION", TYPE_CHAR},     {"NUMBER_OF_ARGUMENTS", TYPE_I4}, {"AUTO_DROP", TYPE_BOOL},
        {"COMMENTS", 0},
    };
    int which = -1;
    for (int i = 0; i < (int)(sizeof attrs / sizeof attrs[0]); i++)
        if (word_eq(attr, attrs[i].name)) which = i;
    if (which < 0) lm_raise(3, E_ATTR, attr ? attr : "");
    if (attrs[which].type && attrs[which].type != type) lm_raise(3, E_ATTR_TYPE);
    bool null = var_is_null(value);
    char* text = nullptr;
    if (attrs[which].type == TYPE_CHAR && !null) {
        text = (char*)mc_alloc(curr_mem(), value->len + 1);
        memcpy(text, var_data(value), value->len);
        text[value->len] = 0;
    }
    Table* tab = scan->table;
    Record* r = new_record(tab);
    switch (which) {
    case 0: {  // START_DATE
        if (null || value->value.i8 < 0) lm_raise(3, E_ARG);
        set_field_i8(r, tab, "BEGIN_T", value->value.i8);
        scan->update(r);
        if (node)
            rfc_sched_queue_set_job_begin_t(node, db, (int32_t)id, value->value.i8);
        else
            sched_queue_set_job_begin_t(db, id, value->value.i8);
        break;
    }
    case 1: {  // END_DATE: NULL is the open end
        int64_t end = null ? JOB_END_OPEN : value->value.i8;
        if (end < begin || end < sys_time_us) lm_raise(3, E_ARG);
        set_field_i8(r, tab, "END_T", end);
        scan->update(r);
        if (node)
            rfc_sched_queue_set_job_end_t(node, db, (int32_t)id, end);
        else
            sched_queue_set_job_end_t(db, id, end);
        break;
    }
    case 2: {  // REPEAT_INTERVAL
        JobSchedule sch{};
        parse_job_sched_str(nullptr, text ? text : "", &sch);
        set_field_str(r, tab, "REPET_INTERVAL", text);
        scan->update(r);
        if (node)
            rfc_sched_queue_set_job_sched_str(node, db, (int32_t)id, text ? text : "");
        else
            sched_queue_set_job_sched_str(db, id, text ? text : "");
        break;
    }
    case 3: {  // JOB_ACTION: a procedure job's new name is resolved as at creation
        const char* stored = text;
        char* kind = get_field_str(scan, "JOB_TYPE");
        if (kind_of(kind) == KIND_PROC) {
            char* qualified = nullptr;
            Procedure* p = resolve_new_proc(db, text ? text : "", &qualified);
            ProcHold hold(p);
            if (!may_execute(db, curr_thd()->user_id, p)) lm_raise(3, ERR_NO_AUTH);
            stored = qualified;
        }
        set_field_clob1(r, tab, "JOB_ACTION", stored);
        scan->update(r);
        break;
    }
    case 4: {  // NUMBER_OF_ARGUMENTS
        if (null || (uint32_t)value->value.i4 > (uint32_t)JOB_MAX_PARAMS) lm_raise(3, E_ARG_NUM);
        set_field_i4(r, tab, "JOB_PARAM_NUM", value->value.i4);
        scan->update(r);
        break;
    }
    case 5: {  // AUTO_DROP
        bool on = !null && (uint8_t)var_data(value)[0] == 1;
        set_field_bool(r, tab, "AUTO_DROP", on ? 1 : 0);
        scan->update(r);
        if (node)
            rfc_sched_queue_set_job_auto_drop(node, db, (int32_t)id, on);
        else
            sched_queue_set_job_auto_drop(db, id, on);
        break;
    }
    default: {  // COMMENTS: a text as it is, any other value as its text
        char* c = nullptr;
        if (!null) {
            LMVar s{};
            if (type == TYPE_CHAR) {
                SetData(&s, var_data(value), value->len);
            } else if (!convert_data(value, (TypeID)type, &s, TYPE_CHAR, -1)) {
                lm_raise(3, E_ATTR_TYPE);
            }
            c = (char*)mc_alloc(curr_mem(), s.len + 1);
            memcpy(c, var_data(&s), s.len);
            c[s.len] = 0;
            ReleaseVar(&s);
        }
        set_field_str(r, tab, "COMMENTS", c);
        scan->update(r);
        break;
    }
    }
    return 1;
}

namespace {

int32_t set_job_param(int32_t db, const char* name, const char* param, int32_t pos, int32_t type, LMVar* value) {
    JobScan js(db, name, true);
    if (!js.found()) lm_raise(3, E_NO_JOB, name);
    CScan* scan = &js.scan;
    int32_t owner = get_field_i4(scan, "USER_ID");
    owner_rule(owner);
    int32_t len = cata_test_null(scan, "JOB_PARAM") ? 0 : get_field_len(scan, "JOB_PARAM");
    char* bytes = len > 0 ? get_field_bin(scan, "JOB_PARAM") : nullptr;
    char* kind = get_field_str(scan, "JOB_TYPE");
    char* action = get_field_clob(scan, "JOB_ACTION");
    if (kind_of(kind) != KIND_PROC) lm_raise(3, E_NOT_PROC_JOB, name);
    Procedure* p = open_stored_proc(db, action, owner);
    if (!p) lm_raise(3, E_SET_PROC_OPEN, action ? action : "");
    ProcHold hold(p);
    int32_t nf = length(p->params);
    if (nf > JOB_MAX_PARAMS) lm_raise(3, E_PROC_ARGS, action, nf);
    JobParam* params = (JobParam*)mc_alloc0(curr_mem(), sizeof(JobParam) * JOB_MAX_PARAMS);
    if (!unpack_job_params0(params, bytes, len)) memset(params, 0, sizeof(JobParam) * JOB_MAX_PARAMS);
    FParam* f = nullptr;
    int32_t at = -1;
    if (param) {
        int32_t i = 0;
        for (List* l = p->params; l; l = l->next, i++) {
            auto* fp = (FParam*)l->datum.ptr;
            if (word_eq(fp->name, param)) {
                f = fp;
                at = i;
                break;
            }
        }
        if (!f) lm_raise(3, E_PARAM_UNDEF, param);
    } else {
        if (pos < 1 || pos > nf) lm_raise(3, E_POS, action ? action : "");
        at = pos - 1;
        f = (FParam*)nth(at, p->params);
    }
    TypeID to = f->type ? f->type->type_id : (TypeID)0;
    // The type byte holds base types only.
    if ((int32_t)to < 1 || (int32_t)to > 127) lm_raise(3, E_INCOMPAT, action ? action : "");
    JobParam* e = &params[at];
    LMVar conv{};
    if (!var_is_null(value)) {
        bool ok = false;
        try {
            ok = ((TypeID)type == to) ? (CopyVar(curr_mem(), &conv, value), true)
                                      : (can_convert((TypeID)type, -1, to, f->len) &&
                                         convert_data(value, (TypeID)type, &conv, to, f->len));
        } catch (LMEx1&) {
            ok = false;
        }
        if (!ok) lm_raise(3, E_INCOMPAT, action ? action : "");
    }
    ReleaseVar(&e->value);
    e->value = conv;
    e->type = (int32_t)to;
    LMVar packed{};
    pack_job_params(nf, params, &packed);
    Table* tab = scan->table;
    Record* r = new_record(tab);
    set_field_data(r, tab, "JOB_PARAM", var_data(&packed), (int32_t)packed.len);
    scan->update(r);
    return 1;
}

}  // namespace

int32_t set_job_param_by_name(int32_t db, const char* name, const char* param, int32_t type, LMVar* value) {
    return set_job_param(db, name, param ? param : "", 0, type, value);
}

int32_t set_job_param_by_ord(int32_t db, const char* name, int32_t pos, int32_t type, LMVar* value) {
    return set_job_param(db, name, nullptr, pos, type, value);
}

void drop_job(int32_t db, const char* name) {
    Thd* t = curr_thd();
    uint32_t id;
    bool enabled;
    uint16_t node = 0;
    {
        JobScan js(db, name, true);
        if (!js.found()) lm_raise(3, E_DROP_NO_JOB, name);
        CScan* scan = &js.scan;
        if (get_field_bool(scan, "IS_SYS")) lm_raise(3, E_SYS_OBJ, obj_type_name(OBJ_JOB), name);
        int32_t owner = get_field_i4(scan, "USER_ID");
        if (t->user_id != owner &&
            !(sys_check_auth && sys_check_auth(db, t->user_id, 0, 0, 0, OBJ_JOB, ACT_DROP_JOB)))
            lm_raise(3, ERR_NO_AUTH);
        id = (uint32_t)get_field_i4(scan, "JOB_ID");
        enabled = get_field_bool(scan, "ENABLE");
        if (enabled && (node = sched_node(db)) != 0) {
            // The queue is another node's: the job leaves it now and its
            // row goes in this transaction (a read of the row there would
            // wait for this transaction's lock); a rollback queues it again.
            need_job_calls(db);
            QueueUndo u{};
            u.db = db;
            u.id = id;
            u.re_add = 1;
            rfc_sched_queue_remove_job(node, db, (int32_t)id);
            on_trans_abort_copy(undo_queue_change, &u, sizeof u);
            scan->remove();
        } else if (!enabled) {
            scan->remove();
        }
    }
    // The row stays locked by this transaction; on_job_dropped reads it again.
    if (enabled && !node) on_job_dropped(db, id);
    if (modi_send_ddl)
        modi_send_ddl(MODI_DDL_DROP_JOB, db, t->schema_id, OBJ_JOB, (int)id, t->sql_text ? t->sql_text : "", nullptr,
                      false);
}

void drop_all_job(int32_t db) {
    Table* tab = get_sys_table(0, "SYS_JOBS");
    if (!tab) return;  // a catalog without the job table has no job
    CScan scan(db, tab, nullptr, nullptr, true);
    if (!scan.begin()) return;
    while (scan.next())
        if (!get_field_bool(&scan, "IS_SYS")) scan.remove();
}

// ---- activation ---------------------------------------------------------------------

void set_job_enable(int32_t db, const char* name, bool enable) {
    JobScan js(db, name, true);
    if (!js.found()) lm_raise(3, E_NO_JOB, name);
    CScan* scan = &js.scan;
    owner_rule(get_field_i4(scan, "USER_ID"));
    uint32_t id = (uint32_t)get_field_i4(scan, "JOB_ID");
    if (get_field_bool(scan, "ENABLE") == enable) return;
    need_job_calls(db);
    uint16_t node = sched_node(db);
    Table* tab = scan->table;
    Record* r = new_record(tab);
    set_field_bool(r, tab, "ENABLE", enable ? 1 : 0);
    scan->update(r);
    QueueUndo u{};
    u.db = db;
    u.id = id;
    if (enable && node) {
        // Read by the scheduler node once committed; a rollback leaves its
        // queue as it was.
        notice_at_commit(db, (int32_t)id);
        return;
    }
    if (enable) {
        queue_row(db, id, scan);
    } else {
        u.re_add = 1;
        u.begin_us = get_field_i8(scan, "BEGIN_T");
        u.end_us = get_field_i8(scan, "END_T");
        u.auto_drop = get_field_bool(scan, "AUTO_DROP");
        char* sched = get_field_str(scan, "REPET_INTERVAL");
        snprintf(u.sched, sizeof u.sched, "%s", sched ? sched : "");
        if (node) {
            rfc_sched_queue_remove_job(node, db, (int32_t)id);
        } else {
            sched_queue_remove_job(db, id);
        }
    }
    // The caller's transaction may still roll the row back.
    on_trans_abort_copy(undo_queue_change, &u, sizeof u);
}

void set_all_job_disable(int32_t db) {
    Table* tab = get_sys_table(0, "SYS_JOBS");
    if (!tab) return;
    need_job_calls(db);
    CScan scan(db, tab, nullptr, nullptr, true);
    if (!scan.begin()) return;
    while (scan.next()) {
        if (!get_field_bool(&scan, "ENABLE")) continue;
        Record* r = new_record(tab);
        set_field_bool(r, tab, "ENABLE", 0);
        scan.update(r);
        uint32_t id = (uint32_t)get_field_i4(&scan, "JOB_ID");
        if (uint16_t node = sched_node(db)) {
            rfc_sched_queue_remove_job(node, db, (int32_t)id);
        } else {
            sched_queue_remove_job(db, id);
        }
    }
}

namespace {
// Set by the first load of this process: the queue holds the user jobs.
std::atomic<bool> jobs_loaded{false};
}  // namespace

void load_jobs() {
    jobs_loaded = true;
    Table* tab = get_sys_table(0, "SYS_JOBS");
    if (!tab) return;
    in_own_trans([&] {
        CScan scan(0, tab, nullptr, nullptr, false);
        if (!scan.begin()) return;
        while (scan.next()) {
            if (!get_field_bool(&scan, "ENABLE")) continue;
            int32_t db = get_field_i4(&scan, "DB_ID");
            uint32_t id = (uint32_t)get_field_i4(&scan, "JOB_ID");
            try {
                queue_row(db, id, &scan);
            } catch (LMEx1& e) {
                reg_sys_trace("JOB_ERR", "JOB(ID=%d) not loaded, errno=%d", (int)id, e.idx);
                clear_thd_error();
            }
        }
    });
}

void jobs_on_takeover() {
    if (jobs_loaded.exchange(true)) return;
    try {
        load_jobs();
        reg_sys_trace("CLU_EVENT", "user jobs queued by the new active master");
    } catch (LMEx1& e) {
        // The queue stays as it is; a later take-over does not retry.
        reg_sys_trace("JOB_ERR", "user jobs not queued after the take-over, errno=%d", e.idx);
        clear_thd_error();
    }
}

void on_job_created(int32_t db, int32_t job_id) {
    // Not the job's scheduler node (its master group's active master moved):
    // the job goes on to that node.
    if (uint16_t node = sched_node(db)) {
        if (!rfc_add_job) lm_raise(3, ERR_NO_SUPPORT);
        rfc_add_job(node, db, job_id);
        return;
    }
    JobScan js(db, (uint32_t)job_id, false);
    if (!js.found() || !get_field_bool(&js.scan, "ENABLE")) return;
    queue_row(db, (uint32_t)job_id, &js.scan);
}

void on_job_dropped(int32_t db, int32_t job_id) {
    JobScan js(db, (uint32_t)job_id, true);
    if (!js.found()) return;
    char* name = get_field_str(&js.scan, "JOB_NAME");
    int state = sched_queue_mark_dropped(db, (uint32_t)job_id);
    // An enabled job off the queue (its schedule or end time ended it) would
    // never be taken again: its row goes now.
    if (state < 0 && get_field_bool(&js.scan, "ENABLE")) js.scan.remove();
    if (state == 1) lm_raise(1, E_RUNNING, name ? name : "");
}

void unload_jobs(int32_t db) {
    Table* tab = get_sys_table(0, "SYS_JOBS");
    if (!tab) return;
    CScan scan(db, tab, nullptr, nullptr, false);
    if (!scan.begin()) return;
    while (scan.next()) sched_queue_remove_job(db, (uint32_t)get_field_i4(&scan, "JOB_ID"));
}

int64_t get_job_next_schd_time(int32_t db, const char* name, int64_t start_us) {
    JobScan js(db, name, false);
    if (!js.found()) lm_raise(3, E_NO_JOB, name);
    char* sched = get_field_str(&js.scan, "REPET_INTERVAL");
    return get_next_schd_time(sched ? sched : "", start_us);
}

void run_job(int32_t db, const char* name, bool synchronous) {
    JobRow r;
    {
        JobScan js(db, name, false);
        if (!js.found()) lm_raise(3, E_NO_JOB, name);
        r.owner = get_field_i4(&js.scan, "USER_ID");
        owner_rule(r.owner);
        r.id = (uint32_t)get_field_i4(&js.scan, "JOB_ID");
        if (synchronous) read_body(&js.scan, r);
    }
    r.db = db;
    if (!synchronous) {
        auto* j = (LMJob*)mc_alloc0(cata_mem, sizeof(LMJob));
        j->db_id = db;
        j->job_id = r.id;
        j->free_after_run = 1;
        j->running = 1;
        try {
            add_task(TASK_JOB, j, 2, 0);
        } catch (LMEx&) {
            mc_free(j);
            throw;
        }
        return;
    }
    begin_autonomous_trans();
    ErrSlot slot;
    if (slot.level > 1) clear_thd_error();
    try {
        run_body(r, true);
    } catch (LMEx&) {
        if (TransCtl* c = curr_trans()) {
            try {
                tx_model->rollback_trans(c);
            } catch (LMEx&) {
            }
        }
        pop_autonomous_trans();
        throw;
    }
    pop_autonomous_trans();
    slot.restore();
}

// ---- the writes of a run ------------------------------------------------------------

void cata_del_job(int32_t db, uint32_t job_id) {
    JobScan js(db, job_id, true);
    if (js.found()) js.scan.remove();
}

void cata_set_job_idle(int32_t db, uint32_t job_id, int64_t last_run_us) {
    JobScan js(db, job_id, true);
    if (!js.found()) return;
    Table* tab = js.scan.table;
    Record* r = new_record(tab);
    set_field_str(r, tab, "STATE", "IDLE");
    set_field_i8(r, tab, "LAST_RUN_T", last_run_us);
    js.scan.update(r);
}

void run_catalog_job(LMJob* j) {
    Thd* t = curr_thd();
    DBC* d = t->dbc;
    if (!d) lm_raise(3, ERR_NO_SUPPORT);  // the session hook makes one
    int32_t db = j->db_id;
    uint64_t lock = JOB_DB_LOCK | (uint32_t)db;
    begin_now();
    glock(lock, LOCK_S, -1);
    inc_lock_ref(lock);
    JobRow r;
    r.db = db;
    r.id = j->job_id;
    int64_t start = 0;
    bool have_row = false;
    try {
        {
            JobScan js(db, j->job_id, true);
            if (js.found()) {
                have_row = true;
                r.owner = get_field_i4(&js.scan, "USER_ID");
                DBInfo info{};
                if (!get_db_info(db, info) || !info.charset) {
                    j->end_t = j->next_t;
                    lm_raise(3, ERR_ABORT);
                }
                d->db_id = db;
                d->user_id = d->curr_user_id = d->schema_id = r.owner;
                d->db_charset = info.charset;
                d->client_charset = &lm_charset_utf8_general_ci;
                t->db_id = db;
                t->user_id = t->schema_id = r.owner;
                t->charset = info.charset;
                t->client_charset = &lm_charset_utf8_general_ci;
                read_body(&js.scan, r);
                start = sys_time_us;
                Table* tab = js.scan.table;
                Record* rec = new_record(tab);
                set_field_str(rec, tab, "STATE", "RUNNING");
                set_field_i8(rec, tab, "LAST_RUN_T", start);
                js.scan.update(rec);
            }
        }
        if (!have_row) {
            // Dropped behind the scheduler's back: the job ends at its next
            // due time.
            if (j->end_t > j->next_t) j->end_t = j->next_t - 1;
            commit_now();
            dec_lock_ref(lock);
            return;
        }
        commit_now();
        begin_now();
        run_body(r, false);
        commit_now();
    } catch (LMEx& e) {
        reg_sys_trace("JOB_ERR", "JOB(ID=%d)执行失败,errno=%d", (int)r.id, e.idx);
        rollback_now(r.id);
        clear_thd_error();
        if (!have_row) {
            dec_lock_ref(lock);
            return;
        }
    }
    try {
        begin_now();
        cata_set_job_idle(db, r.id, start);
    } catch (LMEx& e) {
        reg_sys_trace("JOB_ERR", "JOB(ID=%d)执行成功后更新系统表中状态失败,errno=%d", (int)r.id, e.idx);
    }
    try {
        commit_now();
    } catch (LMEx& e) {
        reg_sys_trace("JOB_ERR", "JOB(ID=%d)执行成功后更新系统表后提交失败,errno=%d", (int)r.id, e.idx);
        rollback_now(r.id);
    }
    dec_lock_ref(lock);
}

void init_cata_jobs() {
    cata_del_job_fn = del_ended_job;
    job_session_begin_fn = job_session_begin;
    job_session_end_fn = job_session_end;
    cata_run_job_fn = run_catalog_job;
}
