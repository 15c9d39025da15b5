// R-tree let stores: one local store whose chunk holds a tree of boxes with
// the row positions of their rows. Page layout, insert with page split and
// root growth, delete, search, the let record, rectangle lists and the
// replay of redo records 55 to 61. See rtlet.cpp for the page layout and
// the invariants of the tree.
#pragma once

#include <cstdint>

#include "storage/index/btidx.h"  // Rect

struct Store;
struct Buffer;
struct VStack;
template <class T>
struct XVector1K;

// Page kinds, the page header and the entry sizes.
enum { RT_LEAF = 14, RT_NODE = 16, RT_HDR = 24, RT_LENT = 40, RT_NENT = 34, RTLET_LEN = 40 };

#pragma pack(push, 1)
// Leaf entry: a box and the row position of its row.
struct RtLRow {
    Rect r;
    int64_t rowpos;
};
// Let record: the global store number, its length (40, where the let table
// reads the length of every let record) and the box of the let's root.
struct Rtlet {
    uint32_t gsto_no;
    int16_t len;
    int16_t pad;
    Rect bound;
};
#pragma pack(pop)
static_assert(sizeof(RtLRow) == RT_LENT && sizeof(Rtlet) == RTLET_LEN, "R-tree entry layouts");

// Whether two closed rectangles meet.
inline bool rect_meets(const Rect& a, const Rect& b) {
    return a.xmin <= b.xmax && b.xmin <= a.xmax && a.ymin <= b.ymax && b.ymin <= a.ymax;
}

// Inserts an entry: BT_OK, BT_FULL (fewer than 10 free pages left for a
// page split, or the let was split away by split_rtlet; nothing changed),
// BT_NOT_MAJOR (the store is not the major copy).
int rtlet_insert(Store* s, const RtLRow* e);
// Splits the full leaf block (latched X in leaf, released on every exit) so
// that e fits, up the descent path (the major copy's insert and the copy
// side's split message).
void rtree_split(Store* s, int16_t block, Buffer* leaf, VStack& path, const RtLRow* e);
// Removes the leaf entry with the same box bytes and row position: BT_OK,
// BT_NOT_FOUND, BT_NOT_MAJOR, BT_FULL (the let was split away: nothing
// changed; the entry lives in the lets that replaced it).
int rtlet_delete(Store* s, const RtLRow* e);
// Appends the row position of every leaf entry that meets one of the n
// rectangles, once per entry.
void rtlet_get_rowposs(Store* s, int n, const Rect* rects, XVector1K<long long>& out);
// The let record of a let store (current context).
Rtlet* get_rtlet_info(uint16_t node, uint32_t store_no);
// Entries in the let (leaf entries of every leaf).
uint32_t rtlet_get_irow_num(Store* s);

// ---- let split ----
struct GStore;
// Appends the child blocks found depth levels below the non-leaf page
// block (at most one chunk's pages; more is error 329).
void collect_blknos(Store* s, short block, short* out, int& count, int depth);
// Divides the let's subtrees into two groups (the root's entries, or those
// of its children when the root holds 3 or fewer), by seeds of greatest
// cost and least growth, each group at most three fifths; both lists end
// with -1 (room: one chunk's pages + 1 each). The caller holds the store
// lock.
void rtlet_split_blks(Store* s, short* group1, int& count1, short* group2, int& count2);
// Builds the non-leaf levels above leaf pages 0 to leaf_count - 1 of a
// store filled by a let split (with log, every page is logged whole), sets
// its root and saves its control.
void rtlet_rebuild_nlblks(Store* s, int leaf_count, bool log);
// Divides the let held in local store store_no between the major copies of
// lower and upper (the first group's leaves to lower, the second's to
// upper, each with its levels rebuilt) and returns the upper let's record
// (current context). Holds the store lock in X throughout, and before
// releasing it marks the old store split away (MIR_FULL).
// A half whose major copy is on another node is sent there through the
// R-tree build pipe (operation 27: rpc_build_rt opens it to node's store;
// the opener sends each leaf as an i16 entry count and its 40-byte entries,
// then i16 0, and reads the u16 0 the serving _rpc_build_rt answers once it
// has written the leaves from page 0 and rebuilt the levels above; a count
// outside a page, a box of unordered numbers, leaves beyond the chunk (47)
// end the build).
LM_UP Rtlet* split_rtlet(uint16_t node, uint32_t store_no, GStore& lower, GStore& upper);
struct RpcPipe;
enum { RPC_BUILD_RT = 27 };
RpcPipe* rpc_build_rt(uint16_t node, uint32_t store_no, bool log);
void _rpc_build_rt(RpcPipe* pipe);

// The copy side of replica operations 41 (first leaf), 42 (leaf entry), 43
// (a non-leaf box widened) and 44 (a leaf split with its descent path), and
// the receiver of their payloads (checked: 329 when malformed).
void on_sync_rt_init(unsigned store_no, short block, const RtLRow* e, unsigned long long change);
void on_sync_rt_insert(unsigned store_no, short block, short slot, const RtLRow* e, unsigned long long change);
void on_sync_rt_set_bound(unsigned store_no, short block, short slot, const Rect* rect, unsigned long long change);
void on_sync_rt_split(unsigned store_no, VStack* path, short block, const RtLRow* e, unsigned long long change);
void on_sync_rtlet(int op, unsigned store_no, const void* payload, int length);

// Rectangle lists of a scan key (current context): the union keeps the
// first list's rectangles then the second's; the intersection cuts each
// rectangle of the shorter list with the one at the same position of the
// longer list and drops the empty ones. Both consume their inputs and
// answer the count (0 and a null list when nothing is left).
int rects_union(int na, Rect* a, int nb, Rect* b, Rect** out);
int rects_inter(int na, Rect* a, int nb, Rect* b, Rect** out);
