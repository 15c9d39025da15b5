// The schedule of a partitioned index's build over the processing
// elements: each index partition built by a build job on one slot (a
// processing element of the table taken when the schedule starts), several
// slots at once, on this node or on others.
//
// Message kind 68 (the build request) carries everything the slot's node
// needs, so that node never reads the index's catalogue rows, which the
// creating statement has not committed: from byte 24, u64 schedule id
// (the completion block's registry entry in the high 32 bits, its
// generation in the low), i32 slot, i32 index partition, the caller's
// transaction identity (36 bytes; all zero: none), i32 character set,
// i32 database, table and index ids, i32 index kind, u8 unique, u8
// primary, u8 LOB column, u8 0, u32 the index partition's head gstore, u32
// the table partition's head gstore, i32 sources per node, i32 key count n
// (1 to 64), i32 word length, u16 lengths of the vocabulary name, the
// table name and the index name (each 0 to 128), u16 file count m (0 for
// a partition built from its table partition's stores; otherwise the
// table partition's head is 0); then n times i32
// column, i32 column type, u16 key type; then the three names; then m
// times u16 producer node, u8 unit, u8 0, u64 prepared file handle
// (ibuild_prep.h), the partition's file from each producer. Every field
// is checked before use (ERR_DATA_FORMAT); a request from a node that is
// not alive is refused with 1125 and builds nothing.
//
// The slot's node builds the partition with a descriptor of its own (the
// ids, the keys and that partition's head let; no other slot shares it)
// and always answers with kind 69: u64 schedule id and i32 slot as
// received, i32 error level (0: built), i32 error index, 48 bytes in all.
// An answer counts only for a schedule still running whose id and
// generation match, for a slot of it still outstanding, and only from the
// node that slot was sent to; any other is dropped.
//
// Slots run at once only while the task threads they take (the build job
// on the slot's node, the sources on their stores' nodes) stay within half
// of each node's task threads (task_thd_num): a build holds its thread
// until every one of its sources has sent, so more would let builds wait
// for sources queued behind them. One slot runs whatever it takes.
// The scheduler waits for its slots by polling every 100 ms; a slot whose
// node leaves the alive state is given up with 1125, so the build never
// waits for an answer that cannot come. On any failure it stops
// dispatching, waits for the slots still running, and raises the worst
// error (its text without arguments); the statement then empties the
// index, whose let chains hold every store the slots made.
#pragma once

#include <cstdint>

struct Index;
struct Table;
struct MsgBuff;

enum { MSG_BLD_IDX = 68, MSG_IDX_FIN = 69 };

// Builds every partition of a partitioned local index over up to `slots`
// processing elements (at most 256; -1: every one), each with up to `producers` sources
// per node; the statement's descriptor gets its let tables loaded again
// from the chains once all are built.
void bt_schedule_slots(Index* index, Table* table, int32_t slots, int32_t producers);

// Builds every partition of a partitioned B-tree, bitmap or full-text
// index whose partitions are not the table's, in batches of up to `slots` partitions (at most
// 256; -1: every processing element): every node holding stores of the
// table prepares the batch's sorted files (op 53, up to `producers`
// requests per node), then each partition of the batch is built by a slot
// from every producer's file, as above; each batch's files left over are
// dropped on their nodes before the next, and once the build ends (well,
// failed or cancelled while the nodes prepare) a final release there also
// stops any preparation of the build still running, before the error
// goes on.
void bt_schedule_gparti(Index* index, Table* table, int32_t slots, int32_t producers);

// The handlers of kinds 68 and 69 (registered by init_ibuild_ej_ops).
void on_msg_bld_idx(MsgBuff* m);
void on_msg_idx_fin(MsgBuff* m);
void init_ibuild_sched_msgs();

// The number of schedules running (tests: none is left after a build).
int32_t ibuild_schedules_running();
// Tests of the answers' checks: a schedule of n slots (1 to 256), slot i
// outstanding on node nodes[i], registered without sending anything; its
// outstanding slot count and worst error (-1: no such schedule); its end.
uint64_t ibuild_test_open(int32_t n, const uint16_t* nodes);
int32_t ibuild_test_state(uint64_t id, int32_t* level, int32_t* err);
void ibuild_test_close(uint64_t id);
