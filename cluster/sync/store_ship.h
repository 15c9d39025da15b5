// Shipping a whole store over the remote pipe: the block stream (every
// block of the store's chunk, each followed by the long-row tails it holds in
// other stores), pipe operation 3 (make or refresh a permanent copy on
// another node) and the serving side of operation 4 (build a temporary
// duplicate there). A target overwrites a store only when the active
// master's record of its global store assigns that transfer: the opener
// holds the major copy, and a named target store is this node's copy of the
// same global store.
#pragma once

#include <cstdint>

struct RpcPipe;
struct Store;

enum { RPC_OP_REPLICATE_STORE = 3, RPC_OP_BUILD_STORE_DUP = 4, RPC_OP_REPLICATE_MEMORY_STORE = 45 };

// Writes the block stream of store s (its store lock held by the caller, so
// no writer changes it meanwhile); flushes at the end. A block that cannot
// be latched raises level 7, 329.
void send_store(RpcPipe* p, Store* s);
// Reads a block stream into the same blocks of local store s; with log (and
// s not temporary) a block-copy redo record per block, flushed at the end.
void receive_store(RpcPipe* p, Store* s, bool log);

// Operation 3: copies local store store_no to node, into its store
// targ_store (0: a new one). Returns the target's store number, 0 when the
// transfer failed or was refused; sent tells whether blocks travelled (the
// target was not current). Errors do not reach the caller.
uint32_t replicate_store(uint32_t store_no, uint16_t node, uint32_t targ_store, bool& sent);
void _rpc_replicate_store(RpcPipe* p);
// Operation 4's serving side: a temporary copy of the opener's store becomes
// this node's duplicate of its global store. The opening side
// (build_store_dup) writes the control record, reads an i32 answer and,
// when it is above 0, sends the block stream.
void _build_store_dup(RpcPipe* p);

// Whether the active master's record of global store gsto_no (this node's
// cached record, else the master's answer) names opener as the node of the
// major copy and, when targ_store is not 0, this node's copy store
// targ_store.
bool store_transfer_assigned(uint16_t opener, uint32_t gsto_no, uint32_t targ_store);

// Whether the active master's record of global store gsto_no names this
// node's store store_no as a copy (major or copy) of it.
bool store_copy_assigned(uint32_t gsto_no, uint32_t store_no);
// Operation 45's serving side: the image of a bulk load (cluster/rfc.h
// replicate_memory_store) goes into the named store only when
// store_copy_assigned holds and the store is empty (sync_mem_heap); the
// answer is the store number (0: refused), then, after the blocks, 0 once
// they are written and synced or the error index.
void _rpc_replicate_memory_store(RpcPipe* p);

// Registers operations 3, 4 and 45 (start_dsync_server calls it).
void init_store_ship();
