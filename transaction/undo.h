// Undo: the head and unit tables of the undo system space, the undo log of a
// transaction (items chained newest to oldest in undo blocks), undoing a
// command, a transaction or the part after a savepoint, the delayed release
// of finished logs, savepoints, and crash recovery (roll-forward of the redo
// stream, then rollback of the unfinished transactions).
// See transaction/README.md for the states of heads, units and logs.
#pragma once

#include "runtime/seam.h"

#include <cstdint>

struct TransCtl;

// ---- heads and units (undo system space) -----------------------------------

#pragma pack(push, 1)
struct UndoHead {  // 32 bytes, as on disk
    uint64_t trans_id;
    uint64_t root_trans_id;
    uint16_t root_node;
    uint16_t first_off;  // where the log's items begin in its first unit's block (earlier logs' items before)
    int32_t prev;
    int32_t next;
    int32_t last_unit;
};
struct UndoUnit {  // 16 bytes, as on disk
    int32_t unit_no;
    int32_t link;
    int32_t space_id;
    int32_t block_no;
};
#pragma pack(pop)
static_assert(sizeof(UndoHead) == 32 && sizeof(UndoUnit) == 16, "undo table entries");

enum { UNDO_UNIT_OFF = 514 };

extern int32_t undo_unit_num;
extern volatile bool undo_log_ok;

// Whether undo goes to undo blocks (the undo system space is open) rather
// than travelling in the redo stream.
bool use_undo_log();

void init_undo_spaces();
// Rises at every formatting of the tables: a head a transaction slot kept
// belongs to the tables of its generation only.
uint32_t undo_tables_gen();
int32_t alloc_undo_head(uint64_t trans_id, uint16_t root_node, uint64_t root_trans_id, int32_t last_unit,
                        uint16_t first_off = 0);
void load_undo_head(int32_t head, UndoHead* out);
void free_undo_head(int32_t head);
void set_undo_head(int32_t head, uint64_t trans_id, uint16_t root_node, uint64_t root_trans_id, int32_t last_unit,
                   uint16_t first_off = 0);
// With commit, the transaction's commit record is registered right before
// the reset's record, in the same registration (xlog_reg_trans_commit_then;
// strict: the committer waits for its sync next). Returns the reset
// record's position (0 when none is written).
uint64_t reset_undo_head(int32_t head, TransCtl* commit = nullptr, bool strict = false);
void append_undo_spaces();
int32_t alloc_undo_unit(int32_t link, UndoUnit* out);
void load_undo_unit(int32_t unit, UndoUnit& out);
int32_t free_undo_unit(int32_t unit, bool drop);
// The end of a finished log's unit: a unit that links to no other becomes
// a spare (still allocated in the table, owned by no head, its block no
// longer dirty); any other is freed (free_undo_unit with drop). Returns the
// link, the next unit of the chain to release.
int32_t release_undo_unit(int32_t unit);
// A spare unit for a log's first unit (link 0) when there is one.
bool take_spare_unit(UndoUnit* out);
int32_t trunc_undo_unit(int32_t unit);

// Redo appliers of records 86 to 93 (each returns 1).
int redo_alloc_undo_head(void* rec);
int redo_free_undo_head(void* rec);
int redo_set_undo_head(void* rec);
int redo_reset_undo_head(void* rec);
int redo_append_unit(void* rec);
int redo_alloc_undo_unit(void* rec);
int redo_free_undo_unit(void* rec);
int redo_trunc_undo_unit(void* rec);

// ---- the undo log -------------------------------------------------------------

// The common head of an undo item (36 bytes); kind-specific data follows.
#pragma pack(push, 1)
struct UndoItem {
    uint16_t kind;
    uint16_t pad;        // the kind's own (an index-organised row's names its store)
    uint32_t check;      // position check when the item travels in the redo stream
    // 0, or for an item linked again after it was made (the undo of a row
    // an iotlet split moved to a new copy): UNDO_MOVED | the savepoint
    // level of its change. Such an item keeps its own command id.
    uint16_t moved_lvl;
    uint8_t hdr[6];
    int64_t prev;        // undo address of the previous item of the transaction, -1 first
    uint64_t tid;        // local transaction id
    uint32_t cid;        // command id; the level for a savepoint marker
};
#pragma pack(pop)
static_assert(sizeof(UndoItem) == 36, "undo item head");

enum {
    UNDO_ROW_NUM = 77,
    UNDO_PIECE = 100,
    UNDO_CMD_BEGIN = 101,
    UNDO_SAVEPOINT = 102,
    UNDO_GSTOS = 103,
    UNDO_HEAP_INSERT = 104,
    UNDO_HEAP_REPLACE = 105,
    UNDO_HEAP_PART_UPDATE = 106,
    UNDO_HEAP_DELETE = 107,
    UNDO_LOB_CTL = 108,
    UNDO_LOB_DATA = 109,
    UNDO_IOT_INSERT = 110,
    UNDO_IOT_UPDATE = 111,
    UNDO_IOT_MKDEL = 112,
    UNDO_OPEN_OBJ = 113,
};
// The flag of UndoItem::moved_lvl; the level is in the bits below it.
enum { UNDO_MOVED = 0x8000, UNDO_MOVED_LVL = 0x7FFF };

// Undo address: (space << 48) | (block << 16) | offset in the item area.
inline uint64_t undo_addr(int32_t space, int32_t blk, int32_t off) {
    return ((uint64_t)(uint32_t)space << 48) | ((uint64_t)(uint32_t)blk << 16) | (uint32_t)off;
}

// A transaction's undo log handle (TransCtl::undo).
struct UndoLog {
    int32_t head;       // 0 none yet; negative: reset, registered again before the next item
    int32_t unit;       // current unit
    int32_t prev_unit;  // the unit current before the last block append, 0 none
    int32_t used;       // bytes used in the current block's item area
    int32_t space_id;   // the current unit's block
    int32_t block_no;
    bool followed;      // holds an item whose address a reader may follow (a before image)
    // Where this log's items begin in its first unit's block: above 0 when
    // the log continues the block of its slot's earlier logs, whose items
    // readers may still follow.
    int32_t base;
};

// The redo record of a change that follows its undo item into the redo
// stream in the same registration (reg_redo_pair): put tells whether the
// item's path registered it, pos its position then (0 as reg_redo_item
// gives 0); when not put, the caller registers it itself.
struct RedoFollow {
    void* body;
    int32_t n;
    bool put;
    uint64_t pos;
};
uint64_t write_undo_item(UndoLog* log, UndoItem* item, uint16_t length, RedoFollow* next = nullptr);
// Writes one item (length bytes) for the transaction: under its operation
// lock the item's previous address, transaction id and command id (not for
// a savepoint marker, which carries its level) are filled from the block,
// the item goes to the undo log (or the redo stream without undo spaces)
// and its address becomes cmd_undo_pos. Returns the address.
LM_UP uint64_t undo_reg_item(TransCtl* ctl, void* item, int32_t length);
// As undo_reg_item, with the change's redo record registered right after
// the item where the item goes as one record (next->put says whether).
LM_UP uint64_t undo_reg_item_then(TransCtl* ctl, void* item, int32_t length, RedoFollow* next);
// Makes sure the transaction's undo log has its head and a unit to write in
// (what its first item would take), so that a caller can take them before
// it enters a section that other writers wait for; the items still go in
// by undo_reg_item. A log that already has them is left as it is.
LM_UP void undo_ready(TransCtl* ctl);
// Reads the item at addr (a block of the current context, freed by the
// caller). Returns null and sets addr to -1 when the item is not there (offset
// beyond the used bytes, another transaction's block); a split item whose
// pieces cannot all be found gives null with addr set to its previous item.
void* read_undo_item(uint64_t& addr, uint64_t tid);
// The item preceded by its 16-bit length and two unused bytes.
void* read_undo_data(int64_t addr, uint64_t tid);
// With tid, a block whose items another transaction wrote holds none (-1).
// The scan starts at item offset from (a log's first_off in its first unit).
int64_t get_last_undo_pos(int32_t space, int32_t blk, uint64_t tid = 0, int32_t from = 0);
// Whether the thread's last failed read_undo_item met an item whose later
// pieces are missing; its address then names the item before it.
bool undo_read_cut();
// The reader of undo items held in the redo stream (read_x; test programs
// without a redo log put their own).
extern void* (*undo_redo_read)(int direction, uint64_t& pos);
// Applies one item by its kind. An error of the action is traced (address,
// kind, transaction) and passed on, after the locks and buffers taken since
// entry are released.
void do_undo_item(UndoItem* item, int64_t addr = -1);
// The action of the item's kind, which do_undo_item runs unless a test has
// replaced it.
void undo_apply_kind(UndoItem* item);
// Undo of a command, back to a savepoint level, or of the whole transaction.
// Each undoes what it can and then raises the first error it met. Back to a
// level: a moved item (UNDO_MOVED) of a lower level stands in the chain
// after the savepoint's marker because it was linked after the savepoint
// was taken; it is passed over, not undone, and written again above the
// marker, so that a later rollback further back still undoes it.
LM_UP void undo_cmd(TransCtl* ctl, uint32_t cid);
void undo_trans_to(TransCtl* ctl, int32_t level);
LM_UP void undo_trans(TransCtl* ctl);

void reset_undo_log(UndoLog* log);
void destroy_undo_log(UndoLog* log);
void delay_free_undo(UndoLog* log);
void delay_drop_undo(UndoLog* log);
// The end of a committed transaction's undo, after its commit record: the
// head is reset (its redo record is on disk before a strict commit returns)
// and kept by the transaction slot for its next log, the units freed (after
// undo_delay_free ms when the maintenance thread runs).
LM_UP void undo_end_trans(TransCtl* ctl, bool strict);
// The commit record of a local transaction that holds an undo head, then
// undo_end_trans: the commit record and the head's reset go into the redo
// stream in one registration, the reset right after the commit.
LM_UP void undo_commit_and_end(TransCtl* ctl, bool strict);
// Whether the transaction holds an undo head.
LM_UP bool undo_held(TransCtl* ctl);
void start_undo_maint();
void stop_undo_maint();
void undo_maint_daem(void*);
// Entries waiting on the delayed list.
int32_t undo_delay_count();

int redo_undo_blk_link(void* rec);
int redo_undo_data(void* rec);

// ---- savepoints ---------------------------------------------------------------

void create_savepoint(const char* name);
void release_savepoint(const char* name);
void rollback_trans_to(const char* name);
void release_savepoint_to_level(int level);
void rollback_trans_to(int level);
void free_savepoint_labels(TransCtl* ctl, int level, int old_level);
void undo_reg_savepoint(TransCtl* ctl);
// The name of a level (null when it has none).
const char* savepoint_name(TransCtl* ctl, int level);

// ---- recovery -------------------------------------------------------------------

// Applies one redo record by its type; true = applied.
bool do_redo_item(void* rec);
// The limit of a roll-forward to a time or a transaction number: it stops
// before the first commit record at or past stop_time (when not 0), or of a
// transaction numbered above stop_tid (when not 0). A commit record written
// without its time (by an earlier build) counts as no earlier than the
// latest begin record met before it. Shared by the roll-forward and the
// system restore's check of the redo it will need.
struct RedoLimit {
    uint64_t stop_time = 0, stop_tid = 0;
    int64_t begin_time = 0;  // the latest begin time met so far
};
// Whether the record of len bytes (read in stream order) is where the limit
// stops.
bool redo_limit_reached(RedoLimit& limit, const void* rec, uint32_t len);
// Whether the group whose begin record rec of len bytes was just read (the
// stream position after it at pos) is whole: its end record is readable
// where the group's length says. The roll-forward stops before a group that
// is not.
bool redo_group_whole(const void* rec, uint32_t len, uint64_t pos);
// Why a roll-forward ended: the end of the readable redo, its limit, or a
// group whose end record is missing (the stream's torn tail, or damage when
// readable redo follows it).
enum { RF_END = 0, RF_LIMIT = 1, RF_GROUP = 2 };
int xlog_rollforward(uint64_t stop_time, uint64_t stop_tid);
void xlog_rollback();
void clean_repair();
void set_mtrans_commit(uint64_t root_tid);
bool chk_mtrans_commit(uint64_t root_tid);
void remove_act_trans(uint64_t tid);

struct RepairEntry {
    uint16_t root_node;
    uint64_t root_tid;
    uint64_t tid;
};
// The unfinished transactions as the undo heads list them.
int32_t load_uncommited_trans(RepairEntry** out);
// Counts of the last roll-forward (tests and the boot's messages).
extern int64_t commited_num;
int32_t uncommit_count();
extern bool use_undo_repair;
extern bool use_redo_repair;
extern uint64_t max_repair_tid;
