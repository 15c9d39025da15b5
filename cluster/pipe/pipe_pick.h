// Index entries picked where a table's stores live, and the preloading of
// store blocks (pipe_pick.cpp): pipe operations 34, 35 and 62.
//
// Request, after the u16 operation number:
//   34  transaction context (pipe_scan.h); u32 character set; i32 n (1 to
//       64); n i32 key type ids (bit 15, a descending mark, ignored); n + 1
//       expressions (pexpr.h, frozen): the key values, then the row
//       position; the filter expression (code 0: none); i32 m; m u32 local
//       stores
//   35  transaction context; u32 character set; i32 n (1: the text); u8 LOB
//       flag (0 or 1); i32 L (0 to 128) and L bytes of the vocabulary name
//       (0: none); i32 word length (1 or more without a vocabulary); n + 1
//       expressions: the text, then the row position; the filter
//       expression; i32 m; m u32 local stores
//   62  i32 m; m u32 local stores (no transaction context)
// Reply of 34 and 35: the entries in ascending order, each u16 length L
// (above 0) and L bytes of a stored row (SRow), then u16 0, then the status.
// A 34 entry holds the n key values and the row position, sorted by the
// keys (each by its type's compare routine, ascending); a 35 entry the
// word value and the row position, sorted by word (bytes, a prefix first),
// then position. The word value is a character value of 4 + k bytes: u16
// the word's occurrences in its text (the splitter counts each distinct
// word of a text once), u16 k, then the k upper-cased word bytes. Reply of
// 62: i32 the preload tasks started (1 to 4), sent before any block is
// read, then the status.
//
// Outside input: every count, length, type id, flag and name is checked
// before anything is read into memory or a store is touched (578; a
// vocabulary this node cannot load: its own error); a store number with no
// local store ends a picking request with 847 and a preload task's list at
// that store (logged).
#pragma once

#include <cstdint>

#include "runtime/seam.h"
#include "types/core/ttype.h"

struct RpcPipe;
struct Eval;
struct Tablet;
template <class T>
struct XVector;

enum { OP_PICK_IDX_DATA = 34, OP_PICK_FTIDX_DATA = 35, OP_PRELOAD_STORE_BLOCK = 62 };

// Opens operation 34 to node over tablets[first .. first + count) (their
// store numbers), sends the request and flushes; the caller reads the
// entries with rpc_pick_next and stops the pipe (rpc_stop).
RpcPipe* rpc_pick_idx_data(uint16_t node, int32_t n, Eval** exprs, const TypeID* types,
                           const XVector<Tablet>& tablets, int32_t first, int32_t count, Eval* filter);
// The same for operation 35: exprs the text and the row position; vocable
// the vocabulary's name or null.
RpcPipe* rpc_pick_ftidx_data(uint16_t node, bool lob, const char* vocable, int32_t word_len, Eval** exprs,
                             const XVector<Tablet>& tablets, int32_t first, int32_t count, Eval* filter);
// The next entry of a picking reply into buf (cap bytes): its length, 0 at
// the end; an entry longer than cap or than a stored row is 578.
int32_t rpc_pick_next(RpcPipe* pipe, char* buf, int32_t cap);
// Asks node to read the first data block of each store of tablets[first ..
// first + count) into its buffer pool in the background: the tasks
// started (the index opening, catalog/index.cpp, sends each node its list
// when an index has more stores than index_preload_cnt).
LM_UP int32_t rpc_preload_store_block(uint16_t node, const XVector<Tablet>& tablets, int32_t first, int32_t count);
// The index opening's preload (catalog/index.cpp, for a partitioned index
// of `slots` let-table slots, their heads' chains loaded): when the chains
// hold more stores than index_preload_cnt (0: never), each node that holds
// major copies of them gets its list (this one included). Errors are
// cleared: the blocks are only left unread.
struct Index;
LM_UP void preload_index_stores(Index* index, int32_t slots);
// The preload task (task kind 21): for each store of a 0-ended list, the
// block after its chunk's first read and released; the list (a block of
// task_mem) is freed. A store that is not here (847) or a block that
// cannot be read (329) ends the list, logged.
void preload_block(void* list);

void init_pipe_pick();
