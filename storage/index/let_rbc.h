// Batched reads of let records: the serving side of batch calls 9 (the
// record of a bitmap let) and 10 (of a full-text let), and the callbacks
// that store their replies in the let table being loaded. The batched-call
// layer that carries them between nodes is the cluster's; on one node every
// let is read where it lies, so only direct calls reach these.
#pragma once

#include <cstdint>

struct Index;
struct LetTab;

// Bytes of a call's argument and of its reply. The first 16 are the token of
// the call in the caller's batch (cluster/rbc.h), echoed by the serving node
// and never read here; a reply
// then holds the let's position in the chain (bytes 16-19) and from byte 20
// the let record (at most 32,767 bytes: its length field is 16 bits); a
// failed read answers an 8-byte zero record (length 28).
enum { RBC_HEAD = 16, RBC_LET_AT = 20, RBC_FAIL_LEN = 28, RBC_ROOM = RBC_LET_AT + 32768 };
struct RbcArg {
    uint8_t b[RBC_ROOM];
};
// The caller's context of a let read: given with the call and handed back
// by the batch from its own table, never taken from the reply's bytes.
struct RbcLetCtx {
    Index* index;
    LetTab* tab;
    bool failed = false;  // set by a failure reply: the load must not use the table
};

// Call 9: argument bytes 16-17 the key column count, 20-23 the let's
// position, 24-27 the local store of its major copy. Call 10: bytes 16-19
// the position, 20-23 the store. Each answers the reply's length.
int on_rbc_get_bmplet(uint16_t node, const RbcArg* arg, RbcArg* reply);
// Call 8 (a B-tree let's record): bytes 16-17 the let kind (1 an
// index-organised table's let, its iotlet's entry; 0 a B-tree let; any
// other a failure reply), 18-19 the key column count, 20-23 the position,
// 24-27 the store.
int on_rbc_get_btlet(uint16_t node, const RbcArg* arg, RbcArg* reply);
int rbc_serve_btlet(uint16_t node, const uint8_t* arg, int len, uint8_t* res);
int on_rbc_get_ftlet(uint16_t node, const RbcArg* arg, RbcArg* reply);
// The reply side, batch callbacks (length: the reply's bytes as they
// arrived; ctx: the RbcLetCtx the call was added with): the record is
// stored at its position; a failure reply, or one whose bytes do not hold
// one whole record for a position of the table, sets the context's failed
// flag (no later reply clears it) so that the load fails rather than use
// the table.
void on_rbc_ret_bmplet(uint16_t node, const uint8_t* reply, int length, uint16_t id, void* ctx);
void on_rbc_ret_ftlet(uint16_t node, const uint8_t* reply, int length, uint16_t id, void* ctx);
// The serving handlers in the batch layer's form (registered at start).
int rbc_serve_bmplet(uint16_t node, const uint8_t* arg, int len, uint8_t* res);
int rbc_serve_ftlet(uint16_t node, const uint8_t* arg, int len, uint8_t* res);

// The records of the B-tree lets (or iotlets) of a partition that lie on
// other nodes,
// read by one batch of calls 8 while the partition's let table is loaded.
// Each answer is checked (its position one of those asked and not answered
// yet, its record whole with its key offsets checked as the let call's are
// (rfc_let_record_ok), and naming the let's global store) and copied out of
// the reply by its callback; the loading thread takes the records into the
// index's context once the batch has ended.
struct MemCtx;
struct RbcCtl;
struct RbcLetLoad {
    struct Ask {
        uint32_t gsto;  // 0: the let at this position is read elsewhere
        void* rec;      // malloc'd by the callback
    };
    RbcCtl* ctl = nullptr;
    Ask* asks = nullptr;  // by position
    int num = 0;
    volatile bool failed = false;

    RbcLetLoad() = default;
    RbcLetLoad(const RbcLetLoad&) = delete;
    RbcLetLoad& operator=(const RbcLetLoad&) = delete;
    ~RbcLetLoad();
    // One call for the let at position at (of count) of global store gsto,
    // held in store on node with n key columns (kind 1: an iotlet's entry);
    // false when out of memory.
    bool add(uint16_t node, uint32_t store, int at, uint32_t gsto, int n, int count, int16_t kind = 0);
    // Ends the batch; true when every let asked for has a good record, then
    // copied into lets[at] in mem.
    bool end(MemCtx* mem, void** lets);
    static void answer(uint16_t node, const uint8_t* reply, int length, uint16_t id, void* ctx);
};
