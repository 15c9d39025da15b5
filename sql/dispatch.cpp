// The statement dispatcher: the frame around one statement (degraded-cluster
// check, command begin and end), the DML road through analysis, planning and
// exec_dml, the statements run inline, internal SQL text, and the DDL frame.
//
// Nothing here catches an error of a statement: the request handler undoes
// the failed command or transaction. exec_sql alone turns an error into a
// false result, after restoring the caller's statement frame.
#define LM_CALL_UP  // seams of upper layers are weak here (runtime/seam.h)
#include "sql/dispatch.h"
#include "backup/bulk_load.h"
#include "transaction/lock.h"

#include <cstring>

#include "catalog/auth.h"
#include "catalog/login_db.h"
#include "memory/list.h"
#include "memory/memctx.h"
#include "runtime/err_names.h"
#include "runtime/config.h"
#include "runtime/error.h"
#include "runtime/log.h"
#include "runtime/startup.h"
#include "runtime/thd.h"
#include "session/manager.h"
#include "sql/analyse.h"
#include "sql/ddl_alter_parti.h"
#include "sql/ddl_reindex.h"
#include "sql/ddl_trust.h"
#include "sql/ddl.h"
#include "sql/ddl_admin.h"
#include "sql/ddl_cluster.h"
#include "cluster/member.h"
#include "sql/ddl_analyze.h"
#include "sql/ddl_comment.h"
#include "sql/ddl_policy.h"
#include "sql/ddl_user.h"
#include "sql/ddl_database.h"
#include "sql/ddl_space.h"
#include "sql/ddl_dir.h"
#include "sql/ddl_domain.h"
#include "sql/ddl_encrypt.h"
#include "sql/ddl_index.h"
#include "sql/ddl_seq.h"
#include "sql/ddl_synonym.h"
#include "sql/ddl_truncate.h"
#include "sql/ddl_proc.h"
#include "sql/ddl_trig.h"
#include "sql/ddl_view.h"
#include "sql/ddl_zone.h"
#include "sql/dml_lock.h"
#include "sql/lob_fetch.h"
#include "sql/cursor.h"
#include "sql/exec_immediate.h"
#include "sql/explain.h"
#include "sql/prepare.h"
#include "sql/parse_entry.h"
#include "sql/plan.h"
#include "sql/plan_merge.h"
#include "sql/plan_update.h"
#include "sql/query.h"
#include "sql/raw_nodes.h"
#include "procedural/compiler.h"
#include "procedural/trace.h"
#include "sql/sys_vars.h"
#include "storage/store.h"
#include "transaction/checkpoint.h"
#include "transaction/redo.h"
#include "transaction/trans.h"
#include "cluster/clu_config.h"
#include "links/db_link.h"
#include "backup/backup.h"

namespace {

// Error rows the dispatcher raises that have no name in the error table.
enum { ERR_CLU_DEGRADED = 1210, ERR_SYS_BUSY = 46 };

constexpr int32_t EXEC_SQL_MEM_TAG = 103;
// The longest lock wait a DDL statement may ask for (milliseconds).
constexpr int32_t DDL_WAIT_MAX = 300000;

void fault_check() {
    if (&cluster_fault_level && cluster_fault_level > 0) lm_raise(3, ERR_CLU_DEGRADED);
}

void need_sys_db_auth(int32_t action) {
    Thd* t = curr_thd();
    if (t->db_id != 1) lm_raise(3, ERR_NEED_SYS_DB);
    if (!sys_check_auth(1, t->user_id, 0, 0, 0, 0, action)) lm_raise(3, ERR_NO_AUTH);
}

int32_t node_count() { return &clu_node_num && clu_node_num > 0 ? clu_node_num : 1; }

// SELECT reads only when the isolation level is at most read committed and
// it neither locks rows nor makes a table.
bool select_reads_only(SelectStmt* s) {
    TransCtl* ctl = curr_thd()->curr_trans;
    uint32_t iso = ctl ? ctl->iso_level : 1;
    return iso <= 1 && !s->for_update && !s->into_table;
}

void run_dml(Node* stmt) {
    NodeTag tag = nodeTag(stmt);
    // A node without its transaction layer (a bare session test) runs no
    // statement that reads or writes rows.
    if (!tx_model) lm_raise(3, ERR_NO_SUPPORT);
    Query* q;
    if (tag == T_SelectStmt) {
        auto* s = (SelectStmt*)stmt;
        tx_model->begin_command(select_reads_only(s));
        q = s->op != SETOP_NONE ? parse_setop(nullptr, s, PREPARE_DIRECT, nullptr)
                                : parse_select(nullptr, s, PREPARE_DIRECT, nullptr);
    } else {
        fault_check();
        tx_model->begin_command(false);
        if (run_remote_dml(stmt)) {
            tx_model->end_command();
            return;
        }
        switch ((int)tag) {
        case (int)T_InsertStmt: q = parse_insert((InsertStmt*)stmt, PREPARE_DIRECT, nullptr); break;
        case (int)T_InsertMultiTabStmt:
            q = parse_insert_multi_tab((InsertMultiTabStmt*)stmt, PREPARE_DIRECT, nullptr);
            break;
        case (int)T_MergeIntoStmt: q = parse_mergeinto((MergeIntoStmt*)stmt, PREPARE_DIRECT, nullptr); break;
        case (int)T_DeleteStmt: q = parse_delete((DeleteStmt*)stmt, PREPARE_DIRECT, nullptr); break;
        default: q = parse_update((UpdateStmt*)stmt, PREPARE_DIRECT, nullptr); break;
        }
    }
    DMLNode* node = q ? plan(curr_mem(), q) : nullptr;
    if (node) exec_dml(node, true);
    tx_model->end_command();
}

// EXPLAIN: the inner statement analysed and planned as it would run, its
// plan text the only reply; nothing of it executes. An inner statement that
// is not DML ends the command with no output. A read-only command, with no
// degraded-cluster check: nothing is written.
void run_explain(ExplainStmt* e) {
    if (!tx_model) lm_raise(3, ERR_NO_SUPPORT);
    tx_model->begin_command(true);
    Node* stmt = e->stmt;
    Query* q = nullptr;
    switch (stmt ? (int)nodeTag(stmt) : 0) {
    case (int)T_SelectStmt: {
        auto* s = (SelectStmt*)stmt;
        q = s->op != SETOP_NONE ? parse_setop(nullptr, s, PREPARE_REUSE, nullptr)
                                : parse_select(nullptr, s, PREPARE_REUSE, nullptr);
        break;
    }
    case (int)T_InsertStmt: q = parse_insert((InsertStmt*)stmt, PREPARE_DIRECT, nullptr); break;
    case (int)T_InsertMultiTabStmt:
        q = parse_insert_multi_tab((InsertMultiTabStmt*)stmt, PREPARE_DIRECT, nullptr);
        break;
    case (int)T_MergeIntoStmt: q = parse_mergeinto((MergeIntoStmt*)stmt, PREPARE_DIRECT, nullptr); break;
    case (int)T_DeleteStmt: q = parse_delete((DeleteStmt*)stmt, PREPARE_DIRECT, nullptr); break;
    case (int)T_UpdateStmt: q = parse_update((UpdateStmt*)stmt, PREPARE_DIRECT, nullptr); break;
    default: tx_model->end_command(); return;
    }
    DMLNode* node = q ? plan(curr_mem(), q) : nullptr;
    if (node) {
        // The plan's context (which holds the node) goes on every path.
        struct FreePlan {
            MemCtx* m;
            ~FreePlan() {
                clear_link_mem(m);
                mc_free(m);
            }
        } free_plan{node->mem};
        if (e->verbose) dml_explain_verbose(node);
        else dml_explain(node);
        do_all_on_cmd_err();
    }
    tx_model->end_command();
}

void run_shutdown(ShutdownStmt* s) {
    need_sys_db_auth(43);
    if (!s->immediate) {
        // Every node's active sessions (this node's alone when the cluster
        // layer is not linked).
        int32_t (*everywhere)() = count_active_sessions;
        int32_t n = everywhere ? everywhere() : get_act_sess_num();
        if (n > 1) lm_raise(3, ERR_SYS_BUSY);
    }
    reg_sys_event("SYS_EXIT", "SYSTEM", "", "Recv SHUTDOWN %s", s->immediate ? "IMMEDIATE." : ".");
    // A cluster stops together: the active master tells every alive node,
    // this one included. One node leaves with the watchdog's status.
    if (node_count() > 1) {
        halt_cluster(s->restart != 0, s->immediate != 0);
        return;
    }
    signal_exit(s->restart ? 1 : 3);
}

// LOCK TABLE: a writing command; its locks outlive it with the transaction.
void run_lock(LockStmt* s) {
    if (!tx_model) lm_raise(3, ERR_NO_SUPPORT);
    tx_model->begin_command(false);
    dml_do_lock(s);
    tx_model->end_command();
}

// GET LOB: a read-only command.
void run_get_lob(GetLobStmt* s) {
    if (!tx_model) lm_raise(3, ERR_NO_SUPPORT);
    tx_model->begin_command(true);
    tm_command_reads();
    get_lob_data(s);
    tx_model->end_command();
}

void run_checkpoint(CheckPointStmt*) {
    need_sys_db_auth(43);
    sys_checkpoint();
}

}  // namespace

void dml_prepare_compute(MemCtx* ctx, List* callbacks) {
    for (List* c = callbacks; c; c = c->next) {
        auto* cb = (NodeCallback*)c->datum.ptr;
        cb->fn(ctx, cb->arg);
    }
}

void dml_check_writes(DMLNode* node) {
    bool select = (int)node->tag == 886;
    if (!select || ((SelectNode*)node)->locks_rows || ((SelectNode*)node)->into) tm_command_writes();
}

void check_and_lock(DMLNode* node, const LockMark& mark) {
    try {
        dml_check_writes(node);
    } catch (LMEx1&) {
        release_locks_since(mark);
        throw;
    }
    lock_dml_objs(node);
}

void exec_dml(DMLNode* node, bool send) {
    // The statement's row and table lock waits end at its WAIT clause's
    // deadline, or the session's; a statement run from a trigger or a
    // procedure gives the outer one's back when it ends.
    Thd* thd = curr_thd();
    struct WaitGuard {
        Thd* t;
        int32_t saved;
        ~WaitGuard() { t->lock_wait_ms = saved; }
    } guard{thd, thd->lock_wait_ms};
    if (node->lock_wait > 0) thd->lock_wait_ms = node->lock_wait;
    else if (node->lock_wait == 0) thd->lock_wait_ms = -1;
    else if (node->lock_wait == -1) {
        // WAIT without a limit, but never past the thread's lock deadline.
        int32_t left = lock_deadline_left_ms();
        thd->lock_wait_ms = left < 0 ? 0 : left > 0 ? left : 1;
    }
    // A procedural function may read but not modify data (an autonomous
    // block inside it clears the flag).
    bool select = (int)node->tag == 886;
    if (thd->pl_func && !select) lm_raise(3, 984);
    // A statement of procedural code runs inside the command of its block,
    // call or query, which may have begun read only (a SELECT calling a
    // function, a logon trigger of a read-only session): one that writes,
    // locks rows or makes a table is checked here, before it touches a row.
    // A client's own statement has begun its command as writing already.
    dml_check_writes(node);
    // Its tables are open and locked: a read committed statement's clock is
    // drawn now, before its first row (a statement run inside one that has
    // read keeps the outer one's).
    tm_command_reads();
    dml_prepare_compute(node->mem, node->callbacks);
    switch ((int)node->tag) {
    case 884: do_insert_table((InsertNode*)node); break;
    case 885: do_insert_multi_tab((InsertMultiTabNode*)node); break;
    case 886: {
        auto* s = (SelectNode*)node;
        if (s->snapshot)
            do_snapshot_scan(s);
        else
            do_select(s, send);
        break;
    }
    case 887: do_update((UpdateNode*)node); break;
    case 888: do_table_delete((DeleteNode*)node); break;
    case 889: do_merge_into((MergeIntoNode*)node); break;
    default: break;
    }
}

void run_command(Node* stmt) {
    switch ((int)nodeTag(stmt)) {
    case 401: run_shutdown((ShutdownStmt*)stmt); break;
    case 402: run_prepare_stmt((PrepareStmt*)stmt); break;
    case 403: deallocate((DeallocateStmt*)stmt); break;
    case 404:
    case 405:
    case 406:
    case 407:
    case 408:
    case 409: run_dml(stmt); break;
    case 438:
    case 753:
    case 754:
    case 755:
    case 945: break;  // statements with nothing to do
    case 422:
        fault_check();
        ddl_truncate_table((TruncateStmt*)stmt);
        break;
    case 426:
        fault_check();
        ddl_cre_index((IndexStmt*)stmt);
        break;
    case 476:
        fault_check();
        ddl_reindex((ReindexStmt*)stmt);
        break;
    case 412:
        fault_check();
        ddl_alter_index((AlterIndexStmt*)stmt);
        break;
    case 416: open_cursor((OpenCursorStmt*)stmt); break;
    case 417: run_close_cursor((CloseCursorStmt*)stmt); break;
    case 425: cursor_fetch((FetchStmt*)stmt); break;
    case 477: run_checkpoint((CheckPointStmt*)stmt); break;
    case 472: run_lock((LockStmt*)stmt); break;
    case 435: run_get_lob((GetLobStmt*)stmt); break;
    case 446: run_login_stmt((LoginStmt*)stmt); break;
    case 420:
        fault_check();
        ddl_create_table((CreateTabStmt*)stmt);
        break;
    case 421:
        fault_check();
        ddl_drop_obj((DropStmt*)stmt);
        break;
    case 411:
        fault_check();
        ddl_alter_table((AlterTableStmt*)stmt);
        break;
    case 439:
        fault_check();
        ddl_rename((RenameStmt*)stmt);
        break;
    case 607:
        fault_check();
        ddl_cre_schema((CreateSchemaStmt*)stmt);
        break;
    case 608:
        fault_check();
        ddl_alter_schema((AlterSchemaStmt*)stmt);
        break;
    case 456:
        fault_check();
        ddl_cre_sequence((CreateSeqStmt*)stmt);
        break;
    case 457:
        fault_check();
        ddl_alt_sequence((AlterSeqStmt*)stmt);
        break;
    case 444:
        fault_check();
        ddl_cre_view((ViewStmt*)stmt);
        break;
    case 704:
        fault_check();
        ddl_cre_procedure((CreProcedureStmt*)stmt);
        break;
    case 700:
        fault_check();
        ddl_cre_package((PackDecl*)stmt);
        break;
    case 701:
        fault_check();
        ddl_cre_package_body((PackBody*)stmt);
        break;
    case 702:
        fault_check();
        ddl_cre_type((UdtDecl*)stmt);
        break;
    case 703:
        fault_check();
        ddl_cre_type_body((UdtBody*)stmt);
        break;
    case 741:
        // The debugger belongs to the procedural layer, above this one.
        if (!dml_do_trace) lm_raise(3, ERR_NO_SUPPORT);
        dml_do_trace((TraceStmt*)stmt);
        break;
    case 463:
        fault_check();
        ddl_cre_trig((CreateTrigStmt*)stmt);
        break;
    case 432:
        fault_check();
        ddl_enable((EnableStmt*)stmt);
        break;
    case 752:
        fault_check();
        ddl_cre_mview((CreateMViewStmt*)stmt);
        break;
    case 751:
        fault_check();
        ddl_cre_synonym((CreateSynonymStmt*)stmt);
        break;
    case 750:
        fault_check();
        ddl_cre_dblink((CreateLinkStmt*)stmt);
        break;
    case 460:
        fault_check();
        ddl_create_domain((CreateDomainStmt*)stmt);
        break;
    case 461:
        fault_check();
        ddl_alter_domain((AlterDomainStmt*)stmt);
        break;
    case 462:
        fault_check();
        ddl_drop_domain((DropDomainStmt*)stmt);
        break;
    case 431:
        fault_check();
        ddl_recompile((RecompileStmt*)stmt);
        break;
    case 436:
        fault_check();
        ddl_flashback_table((RecycleFlashBackStmt*)stmt);
        break;
    case 437:
        fault_check();
        ddl_purge_obj((RecyclePurgeStmt*)stmt);
        break;
    case 485:
        fault_check();
        ddl_kill_session((DropSessionStmt*)stmt);
        break;
    case 487:
        fault_check();
        ddl_alter_connect_policy((ConnectPolicyStmt*)stmt);
        break;
    case 451:
        fault_check();
        ddl_cre_dir((DirStmt*)stmt);
        break;
    case 452: ddl_show_dir((DirStmt*)stmt); break;
    case 453:
        fault_check();
        ddl_drop_dir((DirStmt*)stmt);
        break;
    case 740:
        fault_check();
        ddl_disassemble((DisassembleStmt*)stmt);
        break;
    case 423:
        fault_check();
        ddl_comment((CommentStmt*)stmt);
        break;
    case 419:
        fault_check();
        ddl_analyze_table((AnalyzeStmt*)stmt);
        break;
    case 448:
        fault_check();
        ddl_cre_db((CreatedbStmt*)stmt);
        break;
    case 450:
        fault_check();
        ddl_cre_space((CreatespacStmt*)stmt);
        break;
    case 609:
        fault_check();
        ddl_alt_space((AlterspacStmt*)stmt);
        break;
    case 449:
        fault_check();
        ddl_alter_db((AlterdbStmt*)stmt);
        break;
    case 467:
        fault_check();
        ddl_cre_user((CreateUserStmt*)stmt);
        break;
    case 470:
        fault_check();
        ddl_alt_user((AlterUserStmt*)stmt);
        break;
    case 474:
        fault_check();
        ddl_cre_role((CreateRoleStmt*)stmt);
        break;
    case 475:
        fault_check();
        ddl_alt_role((AlterRoleStmt*)stmt);
        break;
    case 414:
        fault_check();
        ddl_grant((ChangeACLStmt*)stmt);
        break;
    case 415:
        fault_check();
        ddl_field_grant((ChangeAttrACLStmt*)stmt);
        break;
    case 484:
        fault_check();
        ddl_audit((AuditStmt*)stmt);
        break;
    case 479:
        fault_check();
        ddl_cre_policy((CreatePolicyStmt*)stmt);
        break;
    case 480:
        fault_check();
        ddl_alt_policy((AlterPolicyStmt*)stmt);
        break;
    case 482:
        fault_check();
        ddl_set_user_policy((AlterUserPolicyStmt*)stmt);
        break;
    case 483:
        fault_check();
        ddl_set_tab_policy((AlterTabPolicyStmt*)stmt);
        break;
    case 433:
        fault_check();
        ddl_load_vocable((LoadVocableStmt*)stmt);
        break;
    case 434:
        fault_check();
        ddl_compile_vocable((CompileVocableStmt*)stmt);
        break;
    // Zone statements run without the degraded-cluster check: they are how
    // storage nodes are taken out of use.
    case 400:
        // Outside the DDL frame; the database-wide alter right.
        need_sys_db_auth(26);
        alter_cluster((AlterCluStmt*)stmt);
        break;
    case 953: ddl_create_sto_zone((CreateZoneStmt*)stmt); break;
    case 954: ddl_alter_sto_zone((AlterZoneStmt*)stmt); break;
    case 955: ddl_drop_sto_zone((DropZoneStmt*)stmt); break;
    case 455: run_explain((ExplainStmt*)stmt); break;
    case 458: run_set_stmt((VariableSetStmt*)stmt); break;
    case 459: run_show_stmt((VariableShowStmt*)stmt); break;
    case 718: create_cursor((CursorDef*)stmt); break;
    case 737:
        fault_check();
        run_execute((ExecuteStmt*)stmt);
        break;
    case 739: run_call_prepare((ExePrepareStmt*)stmt); break;
    case 745:
        // BACKUP and EXPORT belong to the backup layer, above this one.
        if (!do_backup) lm_raise(3, ERR_NO_SUPPORT);
        do_backup((BackupStmt*)stmt);
        break;
    case 602:
        fault_check();
        ddl_create_encryptor((CreateEncryptStmt*)stmt);
        break;
    case 604:
        fault_check();
        ddl_encrypt((EncryptStmt*)stmt);
        break;
    case 746:
        // IMPORT, LOAD and RESTORE belong to the bulk loader.
        if (!do_import) lm_raise(3, ERR_NO_SUPPORT);
        do_import((ImportStmt*)stmt);
        break;
    default: lm_raise(3, ERR_NO_SUPPORT);
    }
}

bool exec_sql(const char* text, int32_t dialect) {
    Thd* t = curr_thd();
    MemCtx* saved_mem = t->curr_mem;
    char* saved_text = t->sql_text;
    TransCtl* ctl = t->curr_trans;
    MemCtx* mem = create_bin_mem(saved_mem, 8192, false, EXEC_SQL_MEM_TAG);
    if (ctl) ctl->curr_cid++;
    uint8_t saved_auto = ctl ? ctl->implicit : 0;
    t->curr_mem = mem;
    t->sql_text = (char*)text;
    bool ok = true;
    try {
        List* stmts = parse_str(text, false, dialect);
        if (ctl) ctl->implicit = 0;
        Node* first = (Node*)stmts->datum.ptr;
        if (nodeTag(first) == T_ProcDef && !((ProcDef*)first)->name) run_anonymous_proc(nullptr, (ProcDef*)first);
        else run_command(first);
    } catch (LMEx&) {
        ok = false;
    }
    if (ctl) ctl->implicit = saved_auto;
    t->sql_text = saved_text;
    t->curr_mem = saved_mem;
    clr_bin_mem_context(mem);
    mc_free(mem);
    return ok;
}

// ---- the DDL frame -----------------------------------------------------------

void ddl_audit_step(int32_t audit_class, int32_t db, int32_t schema, const char* name, int32_t obj_type,
                    int32_t action) {
    Thd* t = curr_thd();
    if (!enable_audit || t->compiling_objs || sys_state != 1) return;
    if (int64_t mode = find_audit_def(db, t->user_id, 0, audit_class))
        audit_reg(audit_class, db, schema, 0, name, obj_type, action, mode);
}

namespace {
// The innermost open frame of the thread (frames nest when a DDL statement
// runs internal SQL that is DDL itself).
thread_local DdlFrame* top_frame = nullptr;
}  // namespace

// One store chain a failed statement drops; kept in the statement context,
// which outlives the frame.
struct DdlFrame::NewStore {
    NewStore* next;
    uint32_t head;
    uint64_t owner_key;
};

int32_t stmt_lock_wait_ms(int32_t wait) {
    if (wait == -1) {
        // WAIT without a limit, but never past the thread's lock deadline.
        int32_t left = lock_deadline_left_ms();
        return left < 0 ? -1 : left;
    }
    if (wait > 0 || wait == 0) return wait;
    return thd_lock_timeout();
}

int32_t ddl_lock_wait(int32_t wait) {
    if (wait > 0) return wait < DDL_WAIT_MAX ? wait : DDL_WAIT_MAX;
    return ddl_timeout;
}

void reg_new_ddl_gstore(uint32_t head, uint64_t owner_key) {
    undo_reg_new_gstos(head, owner_key, true);
    // The creation is on disk already (its master saved the record through
    // its redo), the undo item only in this node's redo buffer: a kill
    // before the next write would leave a store in use that no restart
    // drops. So the item goes to disk before the statement goes on. A
    // temporary store is gone after a restart anyway.
    if (head && head < TMP_STORE_BASE) flush_redo_log(0);
    DdlFrame* f = top_frame;
    if (!f || !head) return;
    auto* n = (DdlFrame::NewStore*)mc_alloc0(curr_mem(), sizeof(DdlFrame::NewStore));
    n->head = head;
    n->owner_key = owner_key;
    n->next = f->new_stores_;
    f->new_stores_ = n;
}

void DdlFrame::drop_new_stores() {
    for (NewStore* n = new_stores_; n; n = n->next) {
        try {
            drop_gstores(n->head, n->owner_key);
        } catch (LMEx& e) {
            reg_sys_trace("DDL", "drop of new store %u of a failed DDL statement raised %d", n->head, e.idx);
        }
    }
    new_stores_ = nullptr;
}

DdlFrame::DdlFrame() {
    Thd* t = curr_thd();
    // A trigger body runs inside the transaction of the statement that
    // fired it: DDL would commit that transaction half way.
    if (t->trig_depth > 0) lm_raise(3, ERR_TRIG_NO_DDL);  // 触发器中不能执行DDL或TCL语句
    clear_thd_error();
    TransCtl* ctl = t->curr_trans;
    was_open_ = ctl && ctl->active;
    was_read_only_ = ctl && ctl->read_only;
    tx_model->commit_trans(t->curr_trans);
    tx_model->begin_trans(false);
    // Only a frame that exists is ever destroyed: linked last.
    outer_ = top_frame;
    top_frame = this;
}

void DdlFrame::restart() {
    if (was_open_) tx_model->begin_trans(was_read_only_);
}

void DdlFrame::commit() {
    done_ = true;
    tx_model->commit_trans(curr_thd()->curr_trans);
    new_stores_ = nullptr;
    drop_delay_gstores();
    restart();
}

DdlFrame::~DdlFrame() {
    top_frame = outer_;
    if (done_) return;
    clear_delay_gstores();
    Thd* t = curr_thd();
    // The statement's own error is the one that goes on: its slot is kept
    // across the rollback, whose own failure is only traced.
    ErrSlot slot;
    try {
        tx_model->rollback_trans(t->curr_trans);
        tx_model->commit_trans(t->curr_trans);
    } catch (LMEx& e) {
        reg_sys_trace("DDL", "rollback of a failed DDL statement raised %d", e.idx);
    }
    // The rolled-back catalog rows named the new stores: nothing refers to
    // them any more.
    drop_new_stores();
    try {
        restart();
    } catch (LMEx& e) {
        reg_sys_trace("DDL", "new transaction after a failed DDL statement raised %d", e.idx);
    }
    slot.restore();
}
