// The parallel B-tree build of one index partition slot: index-source jobs
// where the table's stores live and one build job on the building node.
//
//   BtISrcEj  on a node holding stores of the slot's rows: every row of
//             its stores that the scans see (a row whose delete the
//             builder does not see stays in), laid out as the index's leaf
//             row (the key columns and the row position), sorted by key in
//             the external sort and streamed in key order to its input of
//             the build job; for a global partition, the file of that
//             partition's rows its node prepared (ibuild_prep.h), streamed
//             unchanged and deleted.
//   BtBldEj   on the building node, on the statement's thread: merges its
//             inputs by key and loads the rows into the slot's lets
//             (BtSlotLoad, storage/index/btidx.h; a bitmap index's through
//             build_bmpidx_streams, which folds the bits of one key and
//             base; a full-text index's through
//             build_ftidx_streams, which gathers the items of one word,
//             each let on its major copy's node). It is the builder's
//             result job, so the death of a node holding one of its
//             sources aborts it with 1125 (22001) instead of leaving it
//             waiting, and the client's cancel ends its waits.
//
// On any failure the builder cancels every source it created (each then
// ends and frees itself), unregisters and frees the build job and raises
// the error again; the statement empties the index.
#pragma once

#include <cstdint>
#include <vector>

#include "cluster/ejob.h"

struct Index;
struct Table;
struct Tablet;
struct VFile;
struct PE;
struct RpcPipe;
template <class T>
struct XVector;

enum : uint32_t { EJ_BT_ISRC = 849 };

// The index kinds a source makes rows for.
enum : int32_t { ISRC_BTREE = 0, ISRC_BITMAP = 1, ISRC_FULLTEXT = 2 };

// How a full-text source splits its texts: the index's vocabulary (null:
// grams of word_len) and whether the column is a LOB column.
struct IsrcText {
    const struct VocableTable* voc = nullptr;
    int32_t word_len = 0;
    bool lob = false;
};

class BtISrcEj : public DataEj {
public:
    // The job of unit lpu sending to input `input` of the job at target
    // (node in bits 0-15, unit in 16-23); n key columns: their table
    // column numbers, column types and key types (bit 15 descending); the
    // local store numbers (copied).
    // kind: the rows are a B-tree index's leaf rows, a bitmap index's
    // (ordered by key, then row position) or a full-text index's one-item
    // word rows (one key column, the text; ordered by word, then row
    // position; split as text says).
    BtISrcEj(uint64_t query_id, uint8_t lpu, uint32_t target, uint16_t input, int32_t n, const int32_t* cols,
             const int32_t* col_types, const uint16_t* key_types, int32_t store_num, const uint32_t* stores,
             int32_t kind, const IsrcText& text = IsrcText{});
    // The job that streams a prepared file (op 53) of rows of that kind
    // unchanged, taking it over: the file is deleted when the job ends,
    // however it ends.
    BtISrcEj(uint64_t query_id, uint8_t lpu, uint32_t target, uint16_t input, int32_t n, const uint16_t* key_types,
             VFile* file, int32_t kind);
    ~BtISrcEj() override;
    void execute(char* work) override;
    int32_t key_num;
    int32_t* cols;
    int32_t* col_types;
    uint16_t* key_types;
    int32_t store_num;
    uint32_t* stores;
    int32_t kind;
    IsrcText text;
    VFile* file = nullptr;
};

class BtBldEj : public EjResult {
public:
    BtBldEj(uint64_t query_id, Index* index, int32_t slot, int32_t sources);
    // Merges every input by key into the slot's lets; the rows loaded.
    int64_t build_index();
    Index* index;
    int32_t slot;
};

// Pipe operation 43: one index-source job on the serving node, started at
// once. After the operation number: u32 target (node, unit), u64 query id,
// i32 unit, i32 target input, i32 form (1: stores; 2: a prepared file;
// any other form is refused, 578), i32 index kind (0 B-tree, 1 bitmap, 2
// full-text), the
// caller's transaction context, i32 key count n (1 to 64; 1 for
// full-text), n times i32 column, i32 column type, u16 key type; for a
// full-text index then i32 word length, i32 vocabulary name length (0 to
// 128: none) and the name, u8 LOB flag (0 or 1); then i32 t and t u32
// local store numbers. Form 2 streams a prepared file of rows of the
// index kind: after the transaction context i32 key count n, n u16 key
// types and the file's u64 handle (ibuild_prep.h), taken from the registry
// once it is checked (the file's kind and key count must match). Answered
// with i32 1. Every field is checked before
// use (578; a vocabulary this node cannot load: its error); a failed build
// leaves no job registered.
enum { RPC_CRE_ISRC_SCAN_EJ = 43 };
int32_t rpc_cre_isrc_scan_ej(uint16_t node, uint32_t target, uint64_t query_id, int32_t unit, int32_t input,
                             int32_t n, const int32_t* cols, const int32_t* col_types, const uint16_t* key_types,
                             const XVector<Tablet>& tablets, int32_t first, int32_t count, int32_t kind = ISRC_BTREE,
                             const IsrcText& text = IsrcText{});
// Form 2: the source that streams the prepared file of handle.
int32_t rpc_cre_isrc_file_ej(uint16_t node, uint32_t target, uint64_t query_id, int32_t unit, int32_t input,
                             int32_t n, const uint16_t* key_types, uint64_t handle, int32_t kind = ISRC_BTREE);
// How a full-text source splits its texts, as ops 43 and 53 carry it:
// i32 word length, i32 vocabulary name length (0 to 128: none) and the
// name, u8 LOB flag (0 or 1). The reader checks every field (578) and
// loads this node's copy of the vocabulary (its error when it cannot).
void rpc_send_isrc_text(RpcPipe* pipe, const IsrcText& text);
IsrcText rpc_read_isrc_text(RpcPipe* pipe);

// The columns a slot's sources read: the key columns with their column
// types, the source kind and, for a full-text index, how texts split.
struct SlotCols {
    int32_t n = 0;
    int32_t cols[64] = {};
    int32_t types[64] = {};
    int32_t kind = ISRC_BTREE;
    IsrcText text;
};
SlotCols slot_cols(Index* index, Table* table);
// The major copies of the gstore chain from head, sorted by node and store.
void slot_tablets(uint32_t head, XVector<Tablet>& tablets);
// The runs of sorted tablets on one node each.
struct TabletRun {
    uint16_t node;
    int32_t first, count;
};
void tablet_runs(const XVector<Tablet>& tablets, std::vector<TabletRun>& runs);
// The build of slot `slot` of index (the descriptor only this build uses,
// or the statement's for a build on its own thread) from the stores
// listed: sources over pipe op 43 on the stores' nodes, the build job on
// this node; the rows loaded, the trace line written when there were any
// (names for it; null reads as "").
int64_t bt_build_tablets(Index* index, int32_t slot, const XVector<Tablet>& tablets, const SlotCols& cols,
                         int32_t producers, const char* table_name, const char* index_name);

// The build of global partition `slot` of index from m prepared files,
// file i (handles[i]) held by producer i on nodes[i] (its unit units[i]):
// one source per file over op 43's second form, the build job here; the
// rows loaded (trace category BUILD_GIDX).
int64_t bt_build_files(Index* index, int32_t slot, int32_t m, const uint16_t* nodes, const uint8_t* units,
                       const uint64_t* handles, const char* table_name, const char* index_name);

void init_ibuild_ej_ops();
