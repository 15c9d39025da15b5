// The statement dispatcher: every parsed statement enters through
// run_command, data manipulation goes on through the analyser, the planner
// and exec_dml to its executor; exec_sql runs internal SQL text in a private
// statement context and reports failure as a result. The DDL frame is the
// one transaction frame every catalog-changing handler runs in.
#pragma once

#include <cstdint>

struct Node;
struct DMLNode;
struct MemCtx;
struct List;
struct TransCtl;
struct SelectNode;
struct Target;
struct DBC;
struct LMVar;
struct LockOwner;
struct LockMark;

// Runs one raw statement; raises on every failure (the caller undoes the
// failed command).
void run_command(Node* stmt);
// Hands a planned statement to its executor by tag; send reaches the SELECT
// executor only (true: the rows go to the client).
void exec_dml(DMLNode* node, bool send);
// Refuses a statement of procedural code that writes, locks rows or makes a
// table inside a read-only command (849), else counts the command as
// writing. exec_dml asks it; procedural code asks it before it takes the
// statement's object locks too, so that a refused write holds none.
void dml_check_writes(DMLNode* node);
// dml_check_writes, then the statement's object locks; on a refusal the
// locks its analysis took for this run (a table it changes is opened for
// writing) go back: mark is the transaction's newest lock before the
// statement was planned.
void check_and_lock(DMLNode* node, const LockMark& mark);
// Runs the first statement of an internal text; false when parsing or the
// statement raised, the error left recorded on the thread.
bool exec_sql(const char* text, int32_t dialect);

// A prepare-compute callback of a plan, run before every execution.
struct NodeCallback {
    void (*fn)(MemCtx* ctx, void* arg);
    void* arg;
};
// Calls every callback of the list in order with ctx and its user data.
void dml_prepare_compute(MemCtx* ctx, List* callbacks);
// Appends a callback to the node being planned (the thread's plan node: a
// planned statement or a cursor), the list cell taken from ctx.
void add_node_callback(MemCtx* ctx, NodeCallback* cb);

// SELECT execution (exec_select.cpp).
void do_select(SelectNode* node, bool send);
// SELECT ... INTO a new table: creates it from the result columns and fills
// it (select_into.cpp); work is the plan's zeroed work area.
void select_into_table(SelectNode* node, char* work);
// One "A" description of count targets to the running thread's session.
void send_field_descri(Target* targets, int32_t count);
void send_targ_name(DBC* dbc, Target* target);
void send_targ_info(DBC* dbc, Target* target);
// One "R" row of n cells, each by its target's type.
void send_result_row(DBC* dbc, Target* targets, int32_t n, LMVar* cells);
// SELECT ... FOR SNAPSHOT (exec_snapshot.cpp): the rows with their markers
// to the client, or to the node's output file when it names one; the file
// form's header.
void do_snapshot_scan(SelectNode* node);
void write_snap_field_descri(int fd, Target* targets, int32_t count);

// INSERT execution (exec_insert.cpp): into one table, row-wise (bulk when
// the request carries several parameter groups), and one row into one
// target of a multi-table insert with the caller's work area.
struct InsertNode;
void do_insert_table(InsertNode* node);
void do_bulk_insert_table(InsertNode* node);
void insert_one_table(InsertNode* node, char* work);
struct InsertMultiTabNode;
void do_insert_multi_tab(InsertMultiTabNode* node);

// The DDL transaction frame, as a scope guard. Construction clears the
// thread's recorded error, remembers whether a transaction was open and its
// mode, commits it and begins a fresh one. commit() ends the work: commit,
// drop the delayed-drop store list, begin again in the remembered mode when
// a transaction had been open. Destruction without commit() (an error is
// passing) empties the delayed-drop list without dropping anything, rolls
// the transaction back and begins again as above; the error goes on.
//
// The global stores a statement creates are registered with
// reg_new_ddl_gstore: a failed statement drops them after its rollback, so
// it leaves no store behind (the undo item alone acts only when a restart
// rolls an unfinished transaction back).
class DdlFrame {
public:
    DdlFrame();
    ~DdlFrame();
    void commit();
    DdlFrame(const DdlFrame&) = delete;
    DdlFrame& operator=(const DdlFrame&) = delete;

private:
    friend void reg_new_ddl_gstore(uint32_t head, uint64_t owner_key);
    struct NewStore;
    void restart();
    void drop_new_stores();
    DdlFrame* outer_ = nullptr;
    NewStore* new_stores_ = nullptr;
    bool was_open_ = false;
    bool was_read_only_ = false;
    bool done_ = false;
};

// The audit record of a DDL statement: queued under the audit definitions of
// its class for the current user, while audit is on, the system is running
// and no stored code is being compiled on this thread.
void ddl_audit_step(int32_t audit_class, int32_t db, int32_t schema, const char* name, int32_t obj_type,
                    int32_t action);

// The lock wait of a DDL statement in milliseconds: its own wait when above
// 0 (at most 300000), else ddl_timeout.
int32_t ddl_lock_wait(int32_t wait);
// A DML statement's lock wait time-out in milliseconds as lock and glock
// take it, from its WAIT clause (n: n ms, WAIT: -1, NOWAIT: 0) or, without
// one (-2), the session's (thd_lock_timeout).
int32_t stmt_lock_wait_ms(int32_t wait);

// A global store chain the running DDL statement created: registered in the
// transaction's undo (dropped by a restart's rollback) and with the
// innermost open DdlFrame of the thread (dropped when the statement fails).
void reg_new_ddl_gstore(uint32_t head, uint64_t owner_key);
