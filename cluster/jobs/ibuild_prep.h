// The preparation of a global-partition index build (an index whose
// partitions are not the table's): every node holding stores of the table
// scans them, routes each row's leaf row to its index partition and sorts
// each asked partition's rows into a file of its own, kept on that node;
// the partition's build later streams every producer's file back through
// the second form of pipe op 43 and the file is deleted as it is read.
//
// The simple index: the reduced index definition a preparing node routes
// with (it need not have the table or the index open), in this order, host
// order: i32 table column count c (1 to 32768), c i32 type numbers; i32
// key count k (1 to 64), k u16 key types (bit 15 descending); k key column
// records of 56 bytes (i32 column, i32 type, 24 bytes of zeros where the
// sender's addresses stood, 2 bytes 0, u8 descending, i8 count r of the
// columns the key expression reads (0 to 7), 10 i16 of which r are used),
// each followed by its key expression in the pipe's expression form (code 0
// for a plain column); i32 partition type (1 range, 2 list, 3 hash), i32
// partition key count (1 to 32), that many i32 columns, i32 partition count
// (1 to 2^20), and unless the type is hash that many bound keys in the
// pipe's key form; i32 sub-partition type (0 none) and, when not 0, the
// sub-partition's key count, columns, count and bounds likewise. The
// reader checks every count and column against its bounds (578) and
// rebuilds the types of the built-in numbers (a number it does not know
// gives a column without a type); bound keys hold exactly the partition
// key count cells.
//
// A prepared file is known to other nodes only by its handle: the issuing
// node in bits 48-63, a registry entry in bits 32-47 and the entry's
// generation in bits 0-31, never an address. A handle is checked before
// use: from another node, of an entry not in use, of another generation or
// already taken, it is refused (578). Each entry belongs to the building
// node and its build's group id: the building node drops what its build
// left (op 53's release form) once the build ends, well or not, and the
// files of a building node that dies are dropped with it.
#pragma once

#include <cstdint>

struct Index;
struct Table;
struct RpcPipe;
struct VFile;
struct Tablet;
template <class T>
struct XVector;

enum { RPC_PREPARE_IDX_DATA = 53 };

// The simple index of an index over table (null: the index's own).
void rpc_send_simple_index(RpcPipe* pipe, Index* index, Table* table = nullptr);
// The descriptor read back, in the current memory context: the ids and
// names zero, a reduced table of the column types, the keys and the
// partition groups.
Index* rpc_read_simple_index(RpcPipe* pipe);

// Pipe op 53, the preparation: after the operation number i32 form 1, u64
// group, the caller's transaction context, the character set, i32 index
// kind (0 B-tree, 1 bitmap, 2 full-text; ibuild_ej.h) and for a full-text
// index how its texts split (rpc_send_isrc_text), i32 key count k (1 to
// 64; 1 for full-text, the text column) and i32 extra count e (0 to 64), e
// i32 extra column numbers (the partition and sub-partition key columns no
// plain key column holds), k + 1 + e expressions in the pipe's expression
// form (each key's, the row position, a BIGINT, then each extra column's
// value; none absent), the simple index (of k keys), i32 first index
// partition f, i32 count n (1 to 256, f + n within the index's
// partitions), i32 store count and the local store numbers. A row that no
// partition (or sub-partition) takes fails the request with 1142 (1143),
// as the index insert refuses it. Answered with n u64 handles, partition f
// first; each file holds the partition's rows of the index kind in the
// order its build merges them (B-tree leaf rows by key; bitmap leaf rows,
// the full row position in the first word, by key and row position, a row
// whose first key is NULL left out; full-text one-item word rows by word
// and row position), each as u16 length and its bytes.
//
// Form 2, the release: u64 group, u8 final (0 or 1); every file of that
// group the caller's node left is dropped. A final release (the build has
// ended, well or not) also stops every preparation of the group still
// running here: its thread's interrupt word is set, which its loops test
// (the scan and the sort stop, and so does the wait between rows), and no
// file it makes is kept; a preparation of the group that starts later is
// refused. So a cancel of the building statement, which stops waiting for
// the handles at once, leaves no file behind on any node.
// rpc_prepare_idx_data opens the pipe, sends and flushes; the caller reads
// the handles and stops it.
RpcPipe* rpc_prepare_idx_data(uint16_t node, uint64_t group, Index* index, Table* table, int32_t first,
                              int32_t count, const XVector<Tablet>& tablets, int32_t first_tablet,
                              int32_t tablet_count);
// Form 2 to node; a node that is not alive holds nothing to drop.
void rpc_release_idx_data(uint16_t node, uint64_t group, bool final = false);

// The registry of prepared files on this node. prep_file_put takes a file
// (detached from every thread) of rows of kind for owner's build group;
// prep_file_take hands a file over once for a handle it issued with key
// count n and that kind (578 otherwise, the file left where it is); the
// caller then owns it.
uint64_t prep_file_put(VFile* file, uint16_t owner, uint64_t group, int32_t keys, int32_t kind = 0);
VFile* prep_file_take(uint64_t handle, int32_t keys, int32_t kind = 0);
// Drops the files of owner's group (group 0: every file of owner); the
// number dropped.
int32_t prep_files_drop(uint16_t owner, uint64_t group);
// The files held (tests, and the line a release prints).
int32_t prep_files_held();
// A node that died: the files its builds left are dropped, and its
// preparations still running here stop.
void ibuild_on_node_dead(uint16_t node);


// Registers op 53 (by init_ibuild_ej_ops).
void init_ibuild_prep_ops();
