// Creating execution jobs on other nodes and cancelling them: the calls
// between the node that runs a distributed plan and the nodes that hold its
// jobs (remote function calls, multi-node calls). The per-kind stubs and
// handlers write and read their payloads with the head, transaction and
// build routines below (cluster/jobs/ej_create.cpp); a job they create is
// registered but idle until the collector's start signal.
#pragma once

#include <cstdint>
#include <new>

#include "cluster/marshal.h"
#include "cluster/sync/dsync.h"
#include "memory/memctx.h"

// Multi-node call operations.
enum { RMC_CANCEL_EJECTOR = 27 };

// The canceller's record of one cancel (ejob.cpp); its address travels as
// the receipt id and comes back in every cancel receipt.
struct EjCancelReceipt;

// Operation 27 on the listed nodes (0 and nodes not alive are left out):
// each aborts the query's jobs and answers how many will send a receipt;
// the counts go into the receipt, whose answers-in flag is then set. Every
// error of the call is dropped: a node that gave no answer counts 0.
void rmc_cancel_ejector(const uint16_t* nodes, int32_t n, uint64_t query_id, EjCancelReceipt* receipt);

// ---- creating jobs ---------------------------------------------------------------

class DataEj;
struct Eval;
struct PE;
struct Thd;

// The two forms of a creation request: one job on one processing element
// (remote function call), or one job per listed element of each node
// (multi-node call).
enum EjForm { EJ_RFC = 1, EJ_RMC = 2 };

// The job head: the fields every creation payload carries.
struct EjHead {
    uint32_t single_pe;   // the one target of mode 6: node in bits 0-15, unit in 16-23
    uint64_t query_id;
    uint16_t step;
    uint16_t aim_step;
    uint8_t lpu;          // the job's unit (the RFC form; RMC: each job its PE's)
    uint16_t aim_input;   // 1-based input of the target jobs
    int16_t charset_no;   // 0, or 1 to SYS_CHARSET_NUM
    uint8_t eje_mode;     // 0 to 9
    int32_t pe_num;       // output targets
    const PE* pes;        // read: points into the request until the job copies it
    int32_t key_num;
    Eval** keys;
    int32_t proj_num;
    Eval** projs;         // RFC: may be null with a count (the presence flag 0)
    Eval* filter;
};

// Writes the head: single target, query id, step, target step, (RFC: the
// unit), target input, character set, mode as i32, the target list (i32 n,
// u16 4n, n elements of 4 bytes), the keys (i32 k, k expressions), the
// output expressions (RFC: i32 m, a presence byte, m expressions when
// present; RMC: i32 m, m expressions) and the filter. Refuses with
// ERR_NO_SUPPORT before writing anything when the head holds an expression
// and the expression codec is not linked.
void ej_put_head(char* work, MsgWriter& w, const EjHead& h, EjForm form);
// Reads the head up to the target list, and the rest of it, checking every
// count and length against the message and the fields against their
// ranges (mode 0 to 9, character set, a target input for a job with
// outputs, 4 bytes per target): a bad one raises ERR_DATA_FORMAT (level 3),
// which the dispatcher answers to the caller. Expressions go into the
// current context.
void ej_get_head_targets(MsgReader& r, EjHead& h, EjForm form);
void ej_get_head_exprs(MsgReader& r, EjHead& h, EjForm form);

// One expression of a kind's fields (a null one as tag 0), through the
// expression codec (ERR_NO_SUPPORT without it).
void ej_put_expr(char* work, MsgWriter& w, Eval* e);
Eval* ej_get_expr(MsgReader& r);

// The caller's transaction identity (36 bytes) of the kinds whose jobs read
// stored data: written from the running thread's current transaction; read
// into a job, whose task binds to it.
void ej_put_trans(MsgWriter& w);
void ej_get_trans(MsgReader& r, SyncTransId& id);
void ej_set_trans(DataEj* job, const SyncTransId& id);
// Enters the nodes (this node and 0 left out) as participants of the
// running thread's current transaction, once each.
void ej_add_participants(const PE* pes, int32_t n);

// The pool job objects live in (task_mem; the global context without it).
MemCtx* ej_job_pool();
// A job object in the pool: placement construction, the block returned
// when the constructor raises.
template <class J, class... A>
J* ej_new(A&&... a) {
    void* m = mc_alloc0(ej_job_pool(), sizeof(J));
    try {
        return new (m) J(static_cast<A&&>(a)...);
    } catch (...) {
        mc_free(m);
        throw;
    }
}

// A job's build in a fresh context of the job pool: while the guard lives
// the context is the thread's current one and the thread's work-area
// counter starts from 0. own hands the context to the job (with the work
// area its build counted, and the caller's transaction when given) and
// restores the thread; a guard left without own (the build raised)
// restores the thread and frees the context with whatever was read into
// it. Nothing is registered here.
struct EjJobMem {
    EjJobMem();
    ~EjJobMem();
    EjJobMem(const EjJobMem&) = delete;
    EjJobMem& operator=(const EjJobMem&) = delete;
    DataEj* own(DataEj* j, const SyncTransId* trans = nullptr);
    // The thread's context and counter put back (once; own and the
    // destructor call it).
    void restore();
    Thd* t;
    MemCtx* saved;
    int32_t saved_wa;
    MemCtx* ctx;
    bool restored = false;
};
// One job made by make() under an EjJobMem, which it then owns.
template <class F>
DataEj* ej_build_own(F make, const SyncTransId* trans = nullptr) {
    EjJobMem m;
    return m.own(make(), trans);
}

// A job kind's builder: reads the kind's fields after the head and returns
// the constructed job (ej_new), everything in the current context.
typedef DataEj* (*EjBuildFn)(MsgReader& r, EjHead& h, void* arg);

// One job from the rest of a request (r after the target list): a fresh
// memory context of the task pool becomes current, the work-area counter
// and the object table start empty, the head's expressions and the kind's
// fields are read and the job is built; it then gets that context, the
// work-area size and is registered. When anything raises, the context is
// freed, nothing is registered and the error passes on.
DataEj* ej_build(MsgReader& r, EjHead& h, EjForm form, EjBuildFn build, void* arg);
// The multi-node form: one job per element of the head's list on this
// node, in list order, each built from the same bytes with that element's
// unit and its own context. When one fails, the jobs built for the earlier
// elements leave the registry and are freed before the error passes on.
// Returns how many were built.
int32_t ej_build_local(MsgReader& r, EjHead& h, EjBuildFn build, void* arg);

// The stubs: a request begun with kind 46 (RFC) or 49 (RMC) and its payload
// written, sent as operation op. The RFC form waits for the node of dest;
// the RMC form for every distinct node of the n elements (none of them 0
// or dead, else 1125 before anything is sent). Both raise the error a
// handler answered.
void rfc_cre_job(const PE& dest, uint16_t op, MsgWriter& w);
void rmc_cre_job(const PE* pes, int32_t n, uint16_t op, MsgWriter& w);

// ---- joins, links, sorts and set operations ------------------------------------
// Their kinds on the wire after the job head; every handler checks the join
// type, link kind, comparison, set-operation kind, stage, counts and lengths
// against its expression lists and the message, and the types against the
// type table, before it builds a job (ERR_DATA_FORMAT, level 3, answered to
// the caller). The writers take the fields in wire order.
enum {
    RFC_CRE_HASHJOIN_EJ = 140, RFC_CRE_HASHLINK_EJ = 142, RFC_CRE_ORDER_EJ = 144, RFC_CRE_NESTJOIN_EJ = 145,
    RFC_CRE_SETOPER_EJ = 146,
    RMC_CRE_HASHJOIN_EJ = 12, RMC_CRE_HASHLINK_EJ = 14, RMC_CRE_ORDER_EJ = 16, RMC_CRE_NESTJOIN_EJ = 17,
    RMC_CRE_SETOPER_EJ = 18,
};
struct CmpItem;
typedef int32_t TypeID;
// Condition, k, k inner (build) keys, k outer (probe) keys, join type,
// producers of input 2, producers of input 1.
void ej_put_hashjoin(char* work, MsgWriter& w, Eval* cond, int32_t k, Eval** inner_keys, Eval** outer_keys,
                     int32_t jtype, int32_t inner_producers, int32_t outer_producers);
// Condition, join type, producers of input 2, producers of input 1.
void ej_put_nestjoin(char* work, MsgWriter& w, Eval* cond, int32_t jtype, int32_t inner_producers,
                     int32_t outer_producers);
// Kind (1 UNION, 2 INTERSECT, 3 EXCEPT), ALL, producers of input 1 and 2.
void ej_put_setoper(MsgWriter& w, int32_t kind, bool all, int32_t left_producers, int32_t right_producers);
// The sort items (48-byte records; links and routines rebuilt on receipt),
// DISTINCT, the sort's flag, the row limit, producers, stage (1 local sort,
// 2 merge).
void ej_put_order(MsgWriter& w, CmpItem* items, bool distinct, bool sort_flag, int32_t tie_limit,
                  int32_t producers, int32_t stage);
// Link condition, kind, comparison, k compared operands with their columns
// and types, the shared-keys flag, m equality (distribution) keys, two bytes
// of the link (the second, its low byte, with EJ_LINK_COUNT_RULE or-ed in for a
// single-value comparison with a COUNT sub-query, whose main rows without a
// candidate compare with 0), producers of input 1 and 2, the reversed flag.
enum : int32_t { EJ_LINK_COUNT_RULE = 0x10000 };
void ej_put_hashlink(char* work, MsgWriter& w, Eval* cond, int32_t kind, int32_t rop, int32_t k, Eval** cmp_keys,
                     const int32_t* cmp_cols, const TypeID* cmp_types, bool shared, int32_t m, Eval** eq_keys,
                     int32_t link_byte, int32_t link_byte2, int32_t main_producers, int32_t sub_producers,
                     int32_t reversed);
// Registers the handlers of these kinds (RFC ops 140 to 146, RMC ops 12 to
// 18: the index forms answer ERR_NO_SUPPORT).
void init_ej_ops_create();

// ---- windows, hierarchies, sub-queries and limits -----------------------------------
// After the head: window (RFC 147, RMC 19): i32 carried columns c and the c
// expressions, i32 groups g and the g window groups (msg_put_wingrp), i32
// producers. Level tree (RFC 148, RMC 20): i32 c and the carried columns,
// i32 key pairs p and p pairs (PRIOR side, then the other side), CONNECT
// BY, START WITH, KEEP (absent: none), the NOCYCLE byte, i32 producers.
// Sub-query (RFC 149, RMC 21): the continuation condition, i32 producers.
// Limit (RFC 158): i32 offset, i32 count (-1: no limit) and i32 producers
// come before the head, nothing after it. Sub-query chain (RFC 150): u64
// query id, u16 step of the existing job, u8 its unit, then the head: a
// sub-query step attached to that idle job (1155 when the node holds none).
// The multi-node chain (RMC 22) goes once per element of the existing jobs'
// list (nodes repeated): u16 their step, i32 n and the n units, then the
// head (RMC); each request attaches to the job of the unit at its target
// position.
// The handlers check the counts against the message, every expression the
// job needs, the window groups' functions and the output count against
// the functions and carried columns (ERR_DATA_FORMAT, level 3).
enum {
    RFC_CRE_WINDOW_EJ = 147, RFC_CRE_LTREE_EJ = 148, RFC_CRE_SUBQRY_EJ = 149, RFC_CRE_SUBQRY_CHAIN = 150,
    RFC_CRE_LIMIT_SCAN_EJ = 158,
    RMC_CRE_WINDOW_EJ = 19, RMC_CRE_LTREE_EJ = 20, RMC_CRE_SUBQRY_EJ = 21, RMC_CRE_SUBQRY_CHAIN = 22,
    RMC_CRE_HASHGRP_CHAIN = 47,
};
struct WindGrp;
void ej_put_window(char* work, MsgWriter& w, Eval** carried, int32_t c, int32_t g, WindGrp* groups,
                   int32_t producers);
void ej_put_ltree(char* work, MsgWriter& w, Eval** carried, int32_t c, Eval** prior_keys, Eval** child_keys,
                  int32_t p, Eval* connect_by, Eval* start_with, Eval* keep, bool nocycle, int32_t producers);
void ej_put_subqry(char* work, MsgWriter& w, Eval* cont_cond, int32_t producers);
void ej_put_limit(MsgWriter& w, int32_t offset, int32_t count, int32_t producers);
void ej_put_chain(MsgWriter& w, uint64_t query_id, uint16_t chained_step, uint8_t unit);
void rmc_cre_subqry_chain(const PE* job_pes, int32_t n, char* work, const EjHead& h, uint16_t chained_step);
// Operation 47, the partial hash grouping chained to table scan jobs: sent
// as operation 22 (the scan jobs' step is the head's), then after the head
// i32 keys, i32 extras, i32 aggregates a, data of a i32 aggregate numbers,
// i32 buckets, i32 mode (HG_PARTIAL, HG_POS or-ed in); the head's mode is 6
// (its one target the merging job) and it has no filter. Each scan job
// hands it every row it reads instead of sending it; at the job's end it
// sends its partial groups. A job not found, already chained or started,
// or not a table scan: the chain failure (1155).
void rmc_cre_hashgrp_chain(const PE* job_pes, int32_t n, char* work, const EjHead& h, int32_t k, int32_t e,
                           int32_t a, const int32_t* aggr_ids, int32_t buckets, int32_t mode);
// Registers these handlers (init_ej_ops_create calls it).
void init_analytic_ej_create_ops();

// ---- WITH queries (cluster/jobs/with_ej.h) ------------------------------------------
// Operation 23: i32 n, the element list (u16 4n, n elements), u64 query id,
// u16 step, i32 output expressions m and the m expressions, i32 producers:
// a WITH-query job on every listed element of each node (targets: the
// distinct nodes). Operations 24 (materialise) and 25 (drop): u64 query
// id, u16 step, i32 n and the n units; one call per element, nodes
// repeated, each job found by the unit at its call's target position (a
// job not there is no error). Operation 26: the head (RMC), u16 the WITH
// step: the reference jobs (targets: the distinct nodes of the head's
// list). Ops 23, 24 and 26 refuse a dead node (1125) before sending; 25
// leaves it out.
enum {
    RMC_CRE_WITH_QRY_EJ = 23, RMC_PREPARE_WITH_QRY_EJ = 24, RMC_CLEAN_WITH_QRY_EJ = 25, RMC_CRE_WITH_REF_EJ = 26,
};
void rmc_cre_with_qry_ej(char* work, int32_t n, const PE* pes, uint64_t query_id, uint16_t step, int32_t m,
                         Eval** exprs, int32_t producers);
void rmc_prepare_with_qry_ej(int32_t n, const PE* pes, uint64_t query_id, uint16_t step);
void rmc_clean_with_qry_ej(int32_t n, const PE* pes, uint64_t query_id, uint16_t step);
void rmc_cre_with_ref_ej(char* work, const EjHead& h, uint16_t with_step);
void init_with_ej_create_ops();

// ---- the aggregating job kinds (cluster/jobs/agg_ej.h) --------------------------
// After the head, each kind's fields (the same in both forms; a data item is
// a u16 byte count and the bytes):
//  hash grouping  (RFC 135, RMC 7):  i32 keys, i32 extras, i32 aggregates a,
//      data of a i32 aggregate numbers, i32 producers, i32 buckets, i32 mode
//      (HG_POS or-ed in: the last extra column is the scan position);
//  sort grouping  (RFC 136, RMC 8):  i32 sort items s (the keys), i32 extras,
//      i32 a, data of s 48-byte compare items, data of a numbers, data of a
//      DISTINCT bytes, i32 producers, i32 flags (0, or HG_POS: one more
//      projection after the k + e + a, the row's scan position);
//  grouping sets  (RFC 137, RMC 9):  i32 keys g, i32 extras, i32 a, data of g
//      i32 key type ids, data of a numbers, i32 cores c, the c cores, u32
//      buckets, i32 producers (buckets first), i32 flags (0, or HG_POS: the
//      last extra column is the scan position);
//  aggregation    (RFC 138, RMC 10): data of m numbers (m: the head's output
//      count), data of m DISTINCT bytes, i32 producers, i32 phase;
//  DISTINCT       (RFC 139, RMC 11): i32 producers, i32 buckets, i32 keys.
enum {
    RFC_CRE_HASHGRP_EJ = 135, RFC_CRE_SORTGRP_EJ = 136, RFC_CRE_GRPING_EJ = 137, RFC_CRE_AGGR_EJ = 138,
    RFC_CRE_DISTINCT_EJ = 139,
    RMC_CRE_HASHGRP_EJ = 7, RMC_CRE_SORTGRP_EJ = 8, RMC_CRE_GRPING_EJ = 9, RMC_CRE_AGGR_EJ = 10,
    RMC_CRE_DISTINCT_EJ = 11,
};
struct CmpItem;
struct GroupingCore;
// The kinds' fields after the head (form: 46 for one element, 49 for every
// element of the head's list); the caller then sends with rfc_cre_job or
// rmc_cre_job. aggr_ids are 1-based numbers into buildin_aggrs.
void ej_put_hashgrp(MsgWriter& w, int32_t k, int32_t e, int32_t a, const int32_t* aggr_ids, int32_t producers,
                    int32_t buckets, int32_t mode);
void ej_put_sortgrp(MsgWriter& w, int32_t k, CmpItem* keys, int32_t e, int32_t a, const int32_t* aggr_ids,
                    const bool* distincts, int32_t producers, int32_t flags = 0);
void ej_put_grping(MsgWriter& w, int32_t k, int32_t e, int32_t a, const int32_t* key_types, const int32_t* aggr_ids,
                   int32_t producers, int32_t core_num, GroupingCore* cores, uint32_t buckets, int32_t flags = 0);
void ej_put_aggr(MsgWriter& w, int32_t m, const int32_t* aggr_ids, const bool* distincts, int32_t producers,
                 int32_t phase);
void ej_put_distinct(MsgWriter& w, int32_t producers, int32_t buckets, int32_t key_num);
// The filter job (RFC 134, RMC 6): a whole payload: the head (the filter is
// the job's), the caller's transaction identity (RMC: before the head) and
// the i32 producer count; the node of dest (RFC) or the nodes of the head's
// list (RMC) become participants of the caller's transaction.
enum { RFC_CRE_FILT_EJ = 134, RMC_CRE_FILT_EJ = 6 };
void ej_put_filter(char* work, MsgWriter& w, const EjHead& h, EjForm form, int32_t producers, const PE* dest);
// Registers the handlers of the twelve operations.
void init_agg_ej_create_ops();
