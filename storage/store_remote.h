// What other nodes ask of this node's global stores and stores, and the
// callbacks of the batches this node sends: the batch-call handlers, the
// gstore notice (kind 25) and the pipe operations that read a master's
// records (storage/gstore_remote.cpp).
#pragma once

#include <cstdint>

#include "runtime/seam.h"

struct GStore;
struct MsgBuff;
struct RbcCtl;
struct RpcPipe;

// Registers the batch calls, the notice and the pipe operations (at start,
// with the global-store manager).
void init_gstore_remote();

// Batch call 1: the state and change number of a local copy (argument
// bytes 16 gstore, 20 store, 24 copy slot); answers 32 bytes: 16 gstore,
// 20 slot, 22 state (127 when the store is missing, of another gstore or in
// a space not open), 24 change number (0 with 127).
int on_rbc_get_lsn(uint16_t node, const uint8_t* arg, int len, uint8_t* res);
// Its callback on the gathering node: ctx is the page's StoLsn table; the
// entry of the answer's gstore gets the slot's state and change number.
void on_rbc_ret_lsn(uint16_t node, const uint8_t* res, int len, uint16_t id, void* ctx);
// With byte 28 of the argument 1, batch call 1 also reads the copy whole:
// the result (48 bytes) adds at 32 the digest of its rows (store_digest)
// and at 40 whether it holds (0: missing, changed while read, or the
// node's start not ended). Its callback fills the CopyDigest given as ctx.
struct CopyDigest {
    uint32_t gsto_no;
    int16_t slot;
    uint8_t state;  // 0: no answer
    bool ok;
    uint64_t lsn, digest;
};
void on_rbc_ret_digest(uint16_t node, const uint8_t* res, int len, uint16_t id, void* ctx);
// Batch call 2: set_store_mirror with the argument's store, state bits,
// copy nodes and stores and duplicate mask.
int on_rbc_set_mirror(uint16_t node, const uint8_t* arg, int len, uint8_t* res);
// The mirror information of every copy of g: the own node's at once (empty
// duplicate mask), a live other node's by a batch call 2 added to ctl.
void fast_set_mirror(RbcCtl& ctl, const GStore& g);
// Batch call 3: sub-operation 1 drops this node's duplicate of a gstore, 2
// takes a node (0: all) out of a local store's duplicate mask, 3 out of the
// cached record's mask.
int on_rbc_drop_dup(uint16_t node, const uint8_t* arg, int len, uint8_t* res);
// Batch call 6: the cached record is renewed (unless the cached one is
// newer); a record of a group this node masters is left alone.
int on_rbc_renew_gstore(uint16_t node, const uint8_t* arg, int len, uint8_t* res);
// The partner master saves the record (call 5), from its own partner only.
int on_rbc_sync_gstore(uint16_t node, const uint8_t* arg, int len, uint8_t* res);

// Kind 25 on the group's active master: op 4 marks the named node's copy of
// a gstore invalid; op 6 (a media error) marks the sender's copies of the
// listed (gstore, store) pairs invalid. Acted on only for groups this node
// is the active master of; each gstore under its group and gstore locks,
// errors traced and left behind.
enum { MSG_GSTO_NOT = 25 };
void on_msg_gsto_not(MsgBuff* m);
// Media-error notices still to be handled (decreased by each op 6).
extern int32_t space_error_msg_num;

// Pipe operation 6: every record in use of every group kept here, then a
// 72-byte zero end record. Operation 7: the chain from the member the
// opener names (u32), then the end record.
void _rpc_get_gstores(RpcPipe* p);
void _rpc_load_gstores(RpcPipe* p);
// Pipe operation 8, served by the table row layer (storage/rows/
// row_count.cpp): the row counts of the local stores named, summed.
LM_UP void _rpc_count_rownum(RpcPipe* p);
// Reads 72-byte records until the end record, handing each to fn.
void read_gstore_list(RpcPipe* p, void (*fn)(GStore& g, void* arg), void* arg);
// Reads the repair progress of pipe operation 73 (gstore_remote.cpp) until
// its end; fn sees each record's.
struct RepairMark;
void read_repair_marks(RpcPipe* p, void (*fn)(uint32_t no, const RepairMark& m, void* arg), void* arg);
// Pipe operation 5 (gstore_partner.cpp): one group's whole table (the opener
// sends the 0-based group index): i32 chunk count of its GSYS tablespace,
// every record, the end record; then a u16 from the opener.
void _rpc_sync_gstores(RpcPipe* p);
// RFC op 17 (gstore_partner.cpp): grows a GSYS tablespace of this node.
struct MsgReader;
struct MsgWriter;
struct MsgBuff;
void _rfc_append_sys_space(MsgReader& in, MsgWriter& out, MsgBuff* req);
// RFC op 132 (gstore_partner.cpp): the version of a cached record here.
void _rfc_get_free_gstore_lsn(MsgReader& in, MsgWriter& out, MsgBuff* req);
