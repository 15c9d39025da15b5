// The thread control block. Every server thread (and the boot thread) owns one
// Thd, reached through the thread-local pointer _curr_thd. It carries the
// thread's own memory context, its held-resource stack, its error slot and the
// session and transaction it serves.
#pragma once

#include <cstdint>
#include <pthread.h>
#include <semaphore.h>

#include "memory/memctx.h"
#include "memory/xlist.h"

struct DBC;
struct TransCtl;
struct CharSet;

enum { THD_RES_MAX = 1024 };

// Kinds of entries on the held-resource stack.
enum { RES_MUTEX = 1, RES_BUFFER = 2 };

struct ThdRes {
    int32_t kind;
    void* ptr;
};

// An entry of a thread's cleanup_list: run newest first when a task fails.
// The procedural interpreter's state of one thread (procedural/interpreter/):
// the body being run, its frames and operand stack (the thread's
// frame_stack and value_stack), the current frame level, procedure base and
// stack top. A nested run on the thread continues above level and sp.
struct Executor {
    char* consts;
    int32_t* code;
    struct Procedure* proc;
    struct ExecFrame* frames;  // 414 frames
    struct LMVar* stack;       // cells + 32 spare cells
    int32_t cells;             // function_stack_size when the stack was made
    int32_t level;
    int32_t base;
    int32_t sp;
    MemCtx* mem;
};

struct ThdCleanup {
    XList link;
    void (*fn)(ThdCleanup* entry);
};

struct Thd {
    int32_t in_use;
    uint32_t os_tid;
    int32_t sched_id;
    int32_t sched_grp;
    int32_t numa_id;
    XList list_link;
    XList trans_link;
    XList wait_link;
    uint8_t thd_type;
    uint8_t work_class;
    pthread_mutex_t mutex;
    sem_t sem;
    MemCtx* curr_mem;
    BinMem mem;
    int16_t state;
    uint8_t in_remote;
    int32_t wait_mode;
    uint64_t wait_obj;
    void* wait_item;
    int64_t loop_num;
    int32_t res_num;
    ThdRes res_stack[THD_RES_MAX];
    XList cleanup_list;
    DBC* dbc;
    int32_t db_id;
    int32_t user_id;
    int32_t schema_id;
    void* client_charset;
    CharSet* charset;
    char* client_name;
    char* sql_text;
    void* params;
    int32_t param_num;
    TransCtl* own_trans;
    TransCtl* curr_trans;
    void* frame_stack;
    void* value_stack;
    void* except_stack;
    int32_t kill_code;
    Executor pl_exec;
    uint8_t pl_func;   // running a procedural function: data modification is refused
    uint8_t pl_mode;   // 1 compiling procedural code, 2 interpreting it
    int32_t err_level;
    int32_t err_index;
    int32_t err_code;
    char err_text[256];
    void* parse_errors;
    // The location an error names: byte offsets into the statement text and
    // packed positions (line << 16 | column, the line from 1 and the column
    // from 0, so 0 is no position); the error reply prints src_pos. The
    // parser and the analyser set it before they work.
    int32_t src_off;
    int32_t src_end_off;
    int32_t src_pos;
    int32_t src_end_pos;
    int32_t prev_token;      // the token stream's last token (0 after a whole parse)
    int32_t placeholder_no;  // '?' and ':name' placeholders numbered so far
    uint8_t dml_flag;        // inside a DML statement: the session's keyword filter applies
    uint8_t pl_text;         // the text holds procedural code (a trigger body was read)
    // What the analyser analyses for (0 a statement, 1 procedural code being
    // compiled, 2 a running routine, 3 a trigger body) and, for a trigger
    // body, the trigger's table and the names its NEW and OLD rows go by.
    uint8_t analyse_mode;
    struct Table* trig_table;
    char* trig_new_alias;
    char* trig_old_alias;
    // Trigger bodies running on this thread (0 outside every trigger): no
    // DDL, transaction control or database switch runs inside one.
    int32_t trig_depth;
    // Procedural objects being compiled on this thread (cleared when an
    // error is rethrown).
    struct List* compiling_objs;
    int32_t task_type;
    void* task_data;
    // Catalog objects (LMDBObj) this thread is loading or compiling, so that
    // an object's own body finds it before it is cached.
    struct List* loading_objs;
    // Lock and redo waits (transaction/): a thread waits for one thing at a
    // time, on its own semaphore; wait_mode and wait_item above serve them too.
    XList lock_link;        // in a lock item's waiter queue
    XList redo_link;        // on a redo waiter list
    uint16_t wait_state;    // 1 not waiting, 4..9 lock waits
    uint8_t gdl_pending;    // a deadlock check was asked for this wait
    uint8_t undo_wrt;       // the undo log is registering undo data
    uint8_t redo_queued;    // on a redo waiter list (atomic: read unlocked by its waiter)
    int32_t intr_code;      // 101 abort, 102 deadlock victim
    int32_t wait_kind;      // what the thread sleeps on (14, 24, 25 ...)
    uint64_t wait_lock_id;
    void* wait_owner;       // the lock ownership being converted
    int64_t wait_start;
    // The deadline of the running statement's row and table lock waits: 0
    // none (a zeroed thread waits without limit), above 0 milliseconds, below
    // 0 no wait at all (NOWAIT). Set from the session's lock time-out for
    // each request and from the statement's WAIT clause (thd_lock_timeout).
    int32_t lock_wait_ms;
    uint16_t xcache_len;    // cached framed redo records
    char xcache[2048];
    // Statement execution (sql/exec). plan_node: the DML plan node under
    // construction (cleared when an error is raised); exec_prepare: the
    // prepared statement being executed; param_groups: groups of param_num
    // parameters in the request. work_area_size counts the work area of the
    // plan being built: every operator constructor takes its value as its
    // slice offset and advances it. cur_srow / cur_record: the row the
    // executing statement computes expressions over. intr_code above is the
    // pending signal every operator's next reads.
    void* plan_node;
    void* exec_prepare;
    int32_t param_groups;
    int32_t work_area_size;
    struct SRow* cur_srow;
    struct Record* cur_record;
    // The OLD-row register: the row before a change, read by old-value
    // nodes (a referenced row's old key in the foreign-key scans); whoever
    // points it somewhere restores it.
    struct Record* old_record;
    // The row a table scan publishes with cur_srow: its global position
    // (global store << 32 | block << 16 | slot) and its 48-bit version word.
    int64_t cur_rowpos;
    uint64_t cur_row_ver;
    // The record id of an index-organised row published with it (the
    // ROWID's second word); 0 for every other row.
    uint64_t cur_rec_id;
    // Planner: the last operator step number handed out in this statement.
    uint16_t plan_step;
    // The hierarchy operator's rows (sql/exec/ops_analytic.h): the current
    // row and its parent, read by the CONNECT BY column nodes; set by the
    // operator before every evaluation that may read them.
    void* ltree_srow;
    void* prior_srow;
    // The second row of the pair a two-input execution job evaluates (the
    // first is cur_srow), read by pair-column nodes; set by the job around
    // every evaluation.
    struct SRow* pair_srow;
    // A receive thread serving a short request in place (cluster/rpc.cpp)
    // must not wait for a lock: no_block makes a timed lock wait give up at
    // once and sets block_refused, and the request goes to a task instead.
    uint8_t no_block;
    uint8_t block_refused;
};

// The session settings a task runs under on a thread of the pool: the
// database, user, schema and character sets of the thread that handed the
// work over, taken there (of) and installed on the task's thread.
struct ThdSettings {
    int32_t db_id, user_id, schema_id;
    void* client_charset;
    CharSet* charset;

    static ThdSettings of(const Thd* t) {
        return ThdSettings{t->db_id, t->user_id, t->schema_id, t->client_charset, t->charset};
    }
    void install(Thd* t) const {
        t->db_id = db_id;
        t->user_id = user_id;
        t->schema_id = schema_id;
        t->client_charset = client_charset;
        t->charset = charset;
    }
};

// Gives a starting thread its transaction control block and takes it back
// (with any lock it still owns) when the thread ends; set by the
// transaction manager once it is ready.
extern void (*thd_trans_fn)(Thd* thd, bool attach);

extern thread_local Thd* _curr_thd;
// The index entry (a B-tree leaf row's bytes: row position, length, key
// offsets, key values) that a range scan computes its index filter on; the
// key-column node of the evaluator reads it.
extern thread_local const void* cur_index_row;

inline Thd* curr_thd() { return _curr_thd; }

// Thread types: the number given to a starter selects the loop the new thread
// runs (only the low byte of the start argument counts).
enum ThdType {
    THD_TCP_LISTEN = 2,
    THD_NET_PROC = 3,
    THD_BUFF_MEM = 4,
    THD_BUFF_MAINT = 5,
    THD_WRITE_BACK = 6,
    THD_XLOG_WRITE = 7,
    THD_XLOG_ARCH = 8,
    THD_TASK = 9,
    THD_JOB_SCHED = 10,
    THD_CLU_MAINT = 11,
    THD_SYS_MAINT = 12,
    THD_STORE_MAINT = 13,
    THD_UDP_MAINT = 14,
    THD_UDP_SEND = 15,
    THD_UDP_RECV = 16,
    THD_DATA_SYNC = 17,
    THD_DLOCK_CHECK = 18,
    THD_GLOCK = 19,
    THD_RTRANS = 20,
    THD_IB_LISTEN = 21,
    THD_IB_CQ = 22,
    THD_LBUFF_MAINT = 23,
    THD_MODI_MSG = 24,
    THD_MODI_LOG = 25,
    THD_UNDO_MAINT = 27,
    THD_CLOCK = 28,
    THD_ANALYZE = 29,
    THD_TASK_CHECK = 30,
    THD_TCP_RECV = 31,
    THD_DEAD_PROC_AUX = 32,
    THD_NODE_LOST = 33,
    THD_CHKPT_GATHER = 34,
    THD_CHKPT_MAINT = 35,
    THD_MODI_WLOCK = 36,
    THD_GLOBAL_CLOCK = 37,
    THD_LOCAL_CLOCK = 38,
    THD_TXLOG_BUFF = 39,
    THD_TXLOG_WBACK = 40,
    THD_TRANS_CHECK_CLOCK = 41,
    THD_XLOG_SYNC = 42,
    THD_TYPE_MAX = 42
};

// Global thread registry. thd_que_lock guards thd_list and every list_link;
// it is taken before a thread's own mutex, never after.
extern XList thd_list;
extern pthread_mutex_t thd_que_lock;
extern int64_t sys_thd_num;   // threads that entered service_proc_entry (atomic)
extern int32_t sche_seed;     // numbers the task threads (under task_spin)
extern int32_t tcp_udp_seed;  // numbers the TCP and UDP receive threads (under task_spin)

// NUMA layout, filled once at start-up by get_cpu_info.
enum { CPU_NODE_MAX = 16, CPU_PER_NODE_MAX = 64 };
struct CpuInfo {
    int32_t cpu_num;                  // CPUs listed
    int32_t node_num;                 // NUMA nodes that have CPUs
    int32_t node_cpus[CPU_NODE_MAX];  // CPU count per node
    int32_t cpus[CPU_NODE_MAX][CPU_PER_NODE_MAX];
};
extern CpuInfo cpu_info;

// The loop a thread type runs, called with the thread's control block. A type
// whose loop is not registered ends at once.
typedef void (*ThdLoopFn)(Thd* thd);

void init_thd_mgr();
void* service_proc_entry(void* arg);
// Sets or clears the loop of a thread type; called by the subsystem that owns
// the loop before its threads are started.
void set_thd_loop(int type, ThdLoopFn fn);
ThdLoopFn get_thd_loop(int type);
// Links and unlinks a control block in thd_list (the boot thread links itself
// once the system is open).
void thd_list_link(Thd* thd);
void thd_list_unlink(Thd* thd);
// NUMA placement of a thread: the node and the CPUs it is pinned to.
struct NumaPlace {
    int32_t node;
    int32_t cpu;      // receive threads in mode 2: the one CPU; else -1
    int32_t cpu_num;
    int32_t cpus[CPU_PER_NODE_MAX];
};
// Chooses the placement of a thread of the given type by thd_bind_mode
// (mode), the layout and the gate and receive-thread counts; k numbers the
// receive threads from 1. False when the thread is not pinned.
bool numa_place(int type, int sched_grp, uint32_t os_tid, int k, int mode, const CpuInfo* info, int gates,
                int tcp, NumaPlace* out);
// Pins the calling thread as numa_place chooses (k: its receive number).
void bind_thd_numa(Thd* thd, int k);

// Starters: each creates its threads with service_proc_entry and the type.
void make_net_proc_thd();
void make_sys_maint_thd();
void make_udp_send_thd(int n);
void make_udp_recv_thd(int n);
void make_udp_maint_thd(int);
void make_ib_listen_thd(int);
void make_ib_cq_proc_thd(int n);
int make_task_thds(int n);
void start_buff_thds();
void start_job_schedule();
void start_tcp_listen();
void start_tcp_recv_thd(int n);
void make_arch_thd();
void make_clu_maint_thd();
void start_glock_server_thd();
void make_store_maint_thd();
void make_rtrans_thd(int n);
void make_dsync_thd(int n);
void make_modi_srv_thds(int n);
void start_dlchk_server_thd();
void start_xlog_wrt_thd();
void start_xlog_sync_thd();
void start_undo_maint_thd();
void start_clock_maint_thd();
void make_imme_ana_thd();
void make_task_chk_thd();
void make_node_lost_aux_thd();
void make_chkpt_maint_thds();
void make_modi_wlock_maint_thd();
void make_pesudo_clock_thd();
void start_txlog_server_thds();
void start_trans_check_clock_thds();

// Waits on a semaphore until it is taken, again after a signal.
void sem_wait_retry(sem_t* s);
