// Multi-node calls (kinds 49 request, 50 reply, 51 error): one operation run
// on a list of nodes at once, the caller waiting until every target has
// answered, died or failed. The caller's handle in the request is an opaque
// wait token (cluster/wait_tok.h), checked when each answer arrives.
#pragma once

#include <cstddef>
#include <cstdint>

struct MsgBuff;
struct MsgReader;
struct MsgWriter;
struct TFile;

// The load one node reports (operation 3).
struct NodeLoad {
    int32_t cpu;
    int32_t stores;
    int32_t majors;
};

enum {
    RMC_HEAD = 48,  // header bytes in front of the payload
    RMC_OP_MAX = 59,
};

// How a call treats a target that is 0 or not alive when it is built, and
// the errors of its answers.
enum RmcVariant {
    RMC_STRICT = 1,   // refuse (1125) before sending anything; errors raised
    RMC_NOTICE = 2,   // leave it out; errors of level 3 and below dropped
};

// One call: op on the n nodes of targets, with payload bytes (any length:
// chained over several buffers). Each target's first copy_len answer bytes
// go to result + i * stride. Raises as the variant says.
void rmc_call(const int32_t* targets, int32_t n, uint16_t op, const void* payload, int32_t len, void* result,
              int32_t copy_len, int32_t stride, RmcVariant variant);

// As rmc_call (RMC_STRICT), but the wait ends after wait_ms: a target still
// silent then is given up, its result bytes left as they were; answered
// (one flag per target, all targets alive when the call is built) tells
// which answered; a target declared dead during the wait is one that did
// not answer, not an error. For questions whose answer may be missing (a
// view of the nodes' load): a silent node is declared dead only after its
// death delay.
void rmc_call_within(const int32_t* targets, int32_t n, uint16_t op, const void* payload, int32_t len, void* result,
                     int32_t copy_len, int32_t stride, int32_t wait_ms, bool* answered);

// The dispatcher (task type 4) and the answer handlers (kinds 50, 51).
void rmc_req_handler(MsgBuff* m);
void on_msg_rmc_resp(MsgBuff* m);
void on_msg_rmc_err(MsgBuff* m);
// The change-capture write-lock thread's answer to a request it ran.
void rmc_answer_done(MsgBuff* req);
// Completes the waits for a dead node with 1125.
void rmc_on_node_dead(uint16_t node);
// Ends thd's wait for its multi-node call's answers with level 4, ERR_ABORT
// (thd working for transaction tid).
struct Thd;
bool abort_rmc_waiter(Thd* thd, uint64_t tid);
// Registers the message and task handlers.
void init_rmc_system();

// The position of this request's target in its caller's target list (a
// handler of a call with one target per processing element picks its
// element by it).
int16_t rmc_target_index(const MsgBuff* req);

// Handlers of operations other layers own register here at start.
typedef void (*RmcOpFn)(MsgBuff* req, const uint8_t* payload, int32_t len, uint8_t* answer, int32_t* answer_len);
// Registers an operation's handler at start; a number outside the table or
// held by another handler stops the start (check_op_number).
void set_rmc_op(int op, RmcOpFn fn);
// Puts fn in op's place whatever held it and returns what did: for a test
// that stands in for a handler.
RmcOpFn replace_rmc_op(int op, RmcOpFn fn);

// ---- the cluster administration calls ----
void rmc_build_pe_tab(const int32_t* nodes, int32_t n);
void rmc_notify_node_join(uint16_t node);
// The load of each node (operation 3), waiting RMC_LOAD_WAIT_MS at most:
// answered[i] tells whether out[i] holds node i's answer.
enum { RMC_LOAD_WAIT_MS = 2000 };
void rmc_get_node_load(const int32_t* nodes, int32_t n, NodeLoad* out, bool* answered);
// The active sessions over every alive node (with both ids 0: busy sessions
// and sessions in a transaction; else the open sessions of db, and of user
// when not 0).
int32_t rmc_get_act_sess_num(int32_t db, int32_t user);
void rmc_sync_barrier(const int32_t* nodes, int32_t n);
void rmc_flush_xlog(const uint16_t* nodes, int32_t n);
// Operation 51 to the nodes given (none: nothing is sent): the encryptor
// the master numbered id, waited for wait_ms at most (rmc_call_within);
// answered[i] tells whether nodes[i] took it: a node silent meanwhile (paused,
// cut off) or declared dead did not, and the master's catch-up sends it
// again. An error a node answers is raised. The payload (make_encryptor_call): u16
// id; u16 name length; the name as a data item; u16 key length; the key
// sealed under the cluster's sealing key as a data item. Raises
// ERR_ENCRYPTOR_ERR before sending when the key cannot be sealed.
enum { RMC_ENCRYPTOR_CALL_MAX = 2 + 2 + 2 + 64 + 2 + 2 + 1 + 16 + 80 + 32 };
int32_t make_encryptor_call(uint8_t out[RMC_ENCRYPTOR_CALL_MAX], uint16_t id, const char* name, uint16_t name_len,
                            const char* key, uint16_t key_len);
void rmc_create_encryptor(const int32_t* nodes, int32_t n, uint16_t id, const char* name, uint16_t name_len,
                          const char* key, uint16_t key_len, int32_t wait_ms, bool* answered);
void rmc_pause_modi_send();
void rmc_resume_modi_send();
void rmc_flush_modi_msgs();

// ---- storage administration on other nodes (their handlers run the
// statements' local work: sql/ddl_remote.cpp) ----
enum {
    RMC_SPACE_FILES_MAX = 256,
    // The operations, numbered once for the callers (cluster/rmc_admin.cpp)
    // and their handlers.
    RMC_CRE_DIR = 28,
    RMC_DROP_DIR = 29,
    RMC_CRE_SPACE = 30,
    RMC_ADD_FILE = 31,
    RMC_CHG_FILE = 32,
    RMC_FLUSH_BUFFS = 33,
    RMC_NLOCK_OPEN = 49,
    RMC_INDEX_VALID = 50,
    RMC_CONN_POLICY = 56,
    RMC_OPEN_TABLE = 59,
};
// Every alive node writes its dirty buffers (op 33).
void rmc_flush_buffs();
// Ops 49 and 50 of an index build on the n nodes: open the table without a
// lock and load the index (modifying: the table's columns are being
// altered, so the cached table is dropped first and marked stale after),
// and set the index's valid flag.
void rmc_nlock_open_table(const int32_t* nodes, int32_t n, int32_t db, int32_t table, int32_t index,
                          bool modifying);
void rmc_set_index_valid(const int32_t* nodes, int32_t n, int32_t db, int32_t table, int32_t index, bool valid);
// Op 56: one connect-policy change (alter_conn_policy, session/trust.h) on
// node (0: every alive node); user and db null for none.
void rmc_alter_conn_policy(uint32_t low, uint32_t high, const char* user, const char* db, int32_t action,
                           int32_t list, bool no_range, int32_t node);
// Readers of the payloads these calls send: a text with its u16 (or, for
// op 56, i32) length counting its zero byte (null for length 0; a text that
// does not end in its zero byte raises ERR_DATA_FORMAT), and a data file
// definition (its path, then maximum, initial and step sizes). The i32
// form is also the text of the forwarded zone and migration calls, which
// write it with rmc_put_text32.
char* rmc_read_text(MsgReader& in);
char* rmc_read_text32(MsgReader& in);
void rmc_put_text32(MsgWriter& w, const char* s);
TFile rmc_read_file(MsgReader& in);
