// The remote row-operation frame: what every call that reads, checks or
// changes rows on the node of a store's major copy shares (the calls
// themselves live in rfc_row.cpp).
//
// - RTransInfo, 36 bytes at payload offset 0 of every transactional row
//   request: the caller's transaction identity. The stub registers the
//   target as a participant of its transaction first (count 0); the
//   handler binds its thread to the caller's transaction (its proxy on
//   another node, the root itself on the own node) for the work and back
//   to its own block after it, on every path (RowTransScope).
// - The caller's lock time-out, i32 right after the identity in every
//   request that carries it (the calling thread's lock_wait_ms: > 0
//   milliseconds, 0 without limit, < 0 no wait): the serving thread's lock
//   waits for the work (a row's holder, a key's uncommitted writer) end as
//   they would on the caller's node, with the same error.
// - RSyncInfo, at the end of the replies of the row changes: the store's
//   other copies and duplicate nodes the change was shipped to, which the
//   stub adds to its transaction with one expected acknowledgement each.
// - RRecord: the new values of an update, only the cells that travel.
// - Key images: a search key as c 40-byte columns after an 8-byte head,
//   then the out-of-line data of its cells.
//
// Everything a handler reads is outside input: a field that runs past the
// message is ERR_DATA_FORMAT (the reader's rule); a number no sender writes
// (a column outside the record, a key image of the wrong size, more than 32
// key columns, a character set that is not registered, a changed-column
// index at or above the count, a negative count or length) is refused with
// ERR_ROW_ARG before anything is changed.
#pragma once

#include <cstdint>

#include "cluster/marshal.h"

struct Key;
struct LMVar;
struct MemCtx;
struct MsgBuff;
struct Record;
struct TransCtl;

enum {
    ERR_ROW_ARG = 578,         // a request field out of its range
    ERR_ROW_OWNER = 525,       // the row's global store is not the table's (or the store's)
    ERR_ROW_STORE_GONE = 847,  // no such store on the serving node
    ST_ROW_NOT_MAJOR = 1132,   // the store is not, or no longer, the major copy
    RROW_KEY_COLS_MAX = 32,
    RTRANS_INFO_LEN = 36,
    // Set in the read-only command flag byte of a frame's identity: the
    // caller's lock time-out follows it (a node that does not mark it sends
    // none, and is refused with ERR_DATA_FORMAT; a node that knows no such
    // bit refuses the mark with ERR_ROW_ARG).
    RTRANS_WAIT_FOLLOWS = 0x02,
};

// ---- caller transaction identity ----
#pragma pack(push, 1)
struct RTransInfo {
    uint64_t tid;         // 0: the caller has no transaction (the work runs under the server thread's own)
    uint64_t parent_tid;  // the transaction an autonomous one was started under, else 0
    uint16_t node;        // the calling node
    int16_t savepoints;   // at most 32767
    int32_t cid;          // current command id
    int16_t iso_level;    // 0 read only, 1 read committed, 2 repeatable read, 3 serialisable
    uint8_t ro_trans;     // begin still deferred (only read-only commands so far)
    uint8_t ro_command;   // the current command is read-only
    uint64_t snap_clock;
};
#pragma pack(pop)
static_assert(sizeof(RTransInfo) == RTRANS_INFO_LEN, "the identity is 36 bytes on the wire");

// The identity of t (null: none) as the calling node sends it.
RTransInfo rtrans_info_of(const TransCtl* t);
void put_rtrans_info(MsgWriter& w, const RTransInfo& ri);
// Reads and checks the identity: the iso level 0 to 3, the flags 0 or 1, a
// non-negative savepoint count and, when req is given, the node field equal
// to the request's (checked) source node; ERR_ROW_ARG otherwise. framed: the
// identity of a frame, whose command flag must carry RTRANS_WAIT_FOLLOWS
// (ERR_DATA_FORMAT otherwise), taken off before the checks.
RTransInfo get_rtrans_info(MsgReader& in, const MsgBuff* req = nullptr, bool framed = false);
// Stub steps 2 and 3: the calling thread's transaction gets node as a
// participant (no acknowledgement counted), then its identity and the
// calling thread's lock time-out are written.
// Returns the transaction (null when the thread has none).
// prepare_with: the call asks the serving proxy to be prepared with it
// (RFC_SPEC_PREPARE below): node joins as such a change's node, counted
// flagged, instead of as a participant to prepare in the round.
TransCtl* put_rtrans_frame(MsgWriter& w, uint16_t node, bool prepare_with = false);

// The request header's kind-specific field (MsgHead::kind_spec, 0 in the
// remote calls otherwise; a node that does not know the bit ignores it):
// RFC_SPEC_PREPARE in a row change call of a root's autocommit statement
// (the single-row heap and index-organised inserts, updates, copy-deletes
// and deletes, ops 76 to 83, and the multi-row update, insert and delete,
// ops 94, 105 and 106) asks the serving proxy, and the copies its changes
// reach, to be prepared with the call; RFC_SPEC_PREPARED in the answer
// says the serving proxy is, once the whole call went through
// (transaction/rtrans.h, proxy_prepared_with_change).
enum : uint16_t { RFC_SPEC_PREPARE = 0x0001, RFC_SPEC_PREPARED = 0x0001 };

// Handler steps 2 and 6: reads the identity and the caller's lock time-out,
// clears the thread's replica report, binds the thread to the caller's
// transaction and makes the time-out its own; the destructor gives the
// thread back its own block and time-out (also when the work raised).
struct RowTransScope {
    RowTransScope(MsgReader& in, MsgBuff* req);
    ~RowTransScope();
    RowTransScope(const RowTransScope&) = delete;
    RowTransScope& operator=(const RowTransScope&) = delete;
    RTransInfo info;
    int32_t lock_wait_ms = 0;

  private:
    bool bound_ = false;
    bool waits_ = false;
    int32_t own_wait_ms_ = 0;
    // Without the caller's transaction, the locks the call takes are the
    // serving thread's own: given back at the end (those made after this).
    uint64_t lock_seq_ = 0;
};

// ---- replica report ----
struct RSyncInfo {
    int32_t count = 0;        // 0 to 2 copies the change was shipped to
    uint16_t nodes[2] = {0, 0};
    uint64_t mask = 0;        // bit i: node i + 1 got the change as a duplicate
};
// The serving thread's report of the last shipment of the running request.
RSyncInfo thd_rsync_info();
void clear_thd_rsync();
// 12 bytes for no copy, 18 otherwise.
void put_rsync_info(MsgWriter& w, const RSyncInfo& s);
// A count outside 0 to 2, a node block of another size, or a node outside
// the node table is ERR_DATA_FORMAT.
RSyncInfo get_rsync_info(MsgReader& in);
// Every listed copy node and every mask bit joins t's participants (unless
// it is this node or already listed) and adds one expected acknowledgement.
// A proxy t: with own_call (the report of a remote call whose serving node
// acted in a proxy of t itself, put_rtrans_frame), the copies acknowledge
// to this node, and t counts them as a root does; else they acknowledge to
// t's root: a tallying request hands them back (SyncTally), and t counts
// none.
void apply_rsync_info(TransCtl* t, const RSyncInfo& s, bool own_call = false, bool prepare_with = false);

// A change in flight for the transaction t (counted in t->rrow_calls under
// its operation mutex, the one the acknowledgements are counted under): the
// store's copies acknowledge the change to t as soon as they applied it,
// which may be before the answer names them; while it is in flight those
// acknowledgements count (else one dropped would leave t's commit waiting
// for it for ever). A transaction that has not begun (no id) is not counted.
struct RowChangeInFlight {
    explicit RowChangeInFlight(TransCtl* ctl);
    ~RowChangeInFlight();
    RowChangeInFlight(const RowChangeInFlight&) = delete;
    RowChangeInFlight& operator=(const RowChangeInFlight&) = delete;

  private:
    void step(int d);
    TransCtl* t_;
};

// ---- new values of an update ----
// i16 m, i16 E, then E entries in ascending column order: i16 column, u8
// assigned, u8 null marker, then u16 n and n bytes (a value) or u16 length
// (a null). A cell travels when it is assigned or its length is not 0.
void put_rrecord(MsgWriter& w, Record* rec);
// A record of m cells in ctx; out-of-line values point into the request.
Record* get_rrecord(MsgReader& in, MemCtx* ctx);

// ---- search keys ----
// The key image (u16 40c + 8, then the image) and the trailer of its
// out-of-line cells: a LOB-form value (BLOB, CLOB, JSON, an array) as its
// 16-byte descriptor without an address, then u16 m and the m bytes of its
// body (ERR_DATA_FORMAT above 65,535). An object value among the key values
// is refused with ERR_NO_SUPPORT before anything is written; no statement
// gives one: object, varray and nested-table types have no compare routine,
// so no key column is of one (10008 at CREATE), and a procedural collection
// bound to an array key column is converted to the column's type or refused
// (19230) before any check.
void put_key_image(MsgWriter& w, const Key* key);
// A key in ctx whose values lie in the request (null data for length 0).
Key* get_key_image(MsgReader& in, MemCtx* ctx);

// ---- row images into a caller's value cell ----
// u16 n then the cell's bytes; 0 for a NULL cell (a longer image than
// 65,535 bytes is ERR_DATA_FORMAT).
void put_image_block(MsgWriter& w, const LMVar* cell);
// The reply's image into the caller's cell: NULL for n = 0 (an owned object
// freed first, buffer and capacity kept), inline up to 8 bytes, else the
// cell's own buffer (made with n + 1 bytes, grown to 2n + 1 when short)
// with a zero byte after the data.
void get_image_block(MsgReader& in, LMVar* cell);

// ---- character sets ----
// The number a request carries for the caller's collation: cs's registry
// number, else the calling thread's current one, else the catalog's.
int32_t charset_number_of(const void* cs);
// Makes registry entry k the running thread's character set (ERR_ROW_ARG
// when k names none); returns the one it replaced.
void* set_thd_charset_number(int32_t k);
