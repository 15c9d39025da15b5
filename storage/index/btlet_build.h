// The bulk build of a B-tree let from leaf rows in key order, and the row
// split of a full let into two global stores. On one node the rows stream
// within the node; between nodes they travel through the remote pipe.
#pragma once

#include <cstdint>

#include "runtime/seam.h"

struct Store;
struct Buffer;
struct GStore;
struct Btlet;
struct LetForm;
struct RpcPipe;
extern const LetForm bt_form;

// One build into a local let store: open resets the store for a fresh let
// (page count 1, build marker -1), put appends one leaf row, close finishes
// the last leaf and rebuilds the non-leaf levels. A leaf is closed once less
// than a fifth of it is free; each finished leaf is shipped and, with log,
// logged whole.
struct BtLetBuild {
    const LetForm* f = &bt_form;  // the row form of the let (B-tree or bitmap)
    Store* s = nullptr;
    Buffer* buf = nullptr;
    int16_t page = 0;
    int n = 0;
    bool log = true;
    int sep_total = 0;
    void open(Store* store, int key_num, bool log_flag);
    void put(const void* row, int len);
    void close();
    // Releases the page held after an error (the store keeps what was written).
    void abort();

private:
    void finish_page();
};

// Where a let's rows go: a build into the local store of the global
// store's major copy, or the build pipe of the let's kind to the node that
// holds it (847 without a usable major copy). A split's halves and the
// streamed builds of bitmap and full-text indexes write through it.
struct LetSink {
    BtLetBuild local;
    RpcPipe* pipe = nullptr;
    void open(const LetForm& f, const GStore& g, int n);
    void put(const void* row, int len);
    // Ends the let: the local build's close, or the pipe's end marker and
    // the serving node's answer.
    void close();
    void abort();
};

// The local store of a global store's major copy: level 3 error 847 when
// the major copy is on another node or there is none, level 7 when the
// store is missing here.
Store* major_store_of(const GStore& g);

// Divides the let held in local store store_no between the major copies of
// lower and upper (whole leaves, the lower one receiving at least half of
// the rows) and returns the upper let's record (current context).
LM_UP Btlet* split_btlet(uint16_t node, uint32_t store_no, GStore& lower, GStore& upper, int n, uint16_t* key_desc);
// The same for a bitmap let (n key columns) and a full-text let, as their
// remote calls (96, 107) reach them.
struct Bmplet;
LM_UP Bmplet* split_bmplet(uint16_t node, uint32_t store_no, GStore& lower, GStore& upper, int n, uint16_t* key_desc);
LM_UP void* split_ftlet(uint16_t node, uint32_t store_no, GStore& lower, GStore& upper);

// The build pipe (pipe operation 26): rpc_build_bt opens it to node for
// its local store store_no (n key columns, log: each finished leaf logged
// whole) and sends the header; the opener then sends the leaf rows in key
// order (i16 length, the row), i16 0, flushes, reads the u16 0 the serving
// node answers once the let is complete, and stops the pipe (aborts it on
// an error). _rpc_build_bt serves it: a fresh let in the store, every row
// checked (rfc_let_row_ok) before it is written; leaves beyond the chunk
// end the build with 47.
// The bitmap (29) and full-text (28) lets have the same pipe with their own
// leaf rows (a full-text header carries no key column count); the handlers
// check each row as its kind's copy side does.
enum { RPC_BUILD_BT = 26, RPC_BUILD_FT = 28, RPC_BUILD_BMP = 29 };
RpcPipe* rpc_build_bt(uint16_t node, uint32_t store_no, int n, bool log);
RpcPipe* rpc_build_let(const LetForm& f, uint16_t node, uint32_t store_no, int n, bool log);
void _rpc_build_bt(RpcPipe* pipe);
void _rpc_build_bmp(RpcPipe* pipe);
void _rpc_build_ft(RpcPipe* pipe);
