// The aggregating jobs of a distributed plan: aggregates over all rows
// (AggrEj), GROUP BY in a hash table or by sorting (HashGrpEj, SortGrpEj),
// grouping sets (GroupingEj) and DISTINCT (DistinctEj).
//
// Every one reads its single input to the end, then emits its rows and ends
// its outputs with end_eject. Keys follow the one equality rule
// (sql/exec/README.md): groups and DISTINCT treat two keys as one exactly
// when the type's compare handler says 0 and hash them with key_hash, NULLs
// being one value, so serial and parallel results agree. The jobs whose work
// is the serial operator's (a complete aggregation, a sort grouping,
// DISTINCT) drive that operator over their input (EjInScan); the partial and
// merging forms keep their own states.
//
// Two-stage forms ship partial states: a partial row holds the keys, the
// extra columns and, per aggregate, the value its to_cell writes (a
// self-contained state's bytes when it has none); the merging job folds
// each such value into a fresh state with the aggregate's merge.
#pragma once

#include <cstdint>

#include "cluster/ej_create.h"
#include "cluster/ejob.h"
#include "memory/shared_area.h"
#include "sql/exec/scan.h"

struct Aggre;
struct GroupingCore;
class Aggr;
class SortGroup;
class Distinct;

// Job type codes (grouping sets share the hash grouping's).
enum : uint32_t {
    EJ_HASH_GRP = 867,
    EJ_SORT_GRP = 868,
    EJ_AGGR = 869,
    EJ_DISTINCT = 871,
};

// The serial operators' input inside a job: each next reads the next row of
// the job's input 1 (in the hashed form when the producers send a hash) and
// makes it the thread's current row, which the operator's expressions read.
class EjInScan : public Scan {
public:
    EjInScan(DataEj* job, bool hashed);
    bool begin(char* work) override;
    bool next(char* work) override;
    DataEj* job;
    bool hashed;
};

// Aggregation phases.
enum : uint32_t { AGG_COMPLETE = 1, AGG_PARTIAL = 2, AGG_MERGE = 3 };

// Aggregates without GROUP BY: projection i is the argument of aggregate i
// (ids 1-based into buildin_aggrs). Complete: every row, DISTINCT allowed,
// one result row. Partial: one row of partial states (no DISTINCT). Merge:
// the partial rows folded, one result row. The one row is built also for an
// empty input; the filter (HAVING) decides whether it goes out.
class AggrEj : public DataEj {
public:
    AggrEj(const EjHead& h, const int32_t* aggr_ids, const bool* distincts, int32_t producers, uint32_t phase);
    void execute(char* work) override;
    void clear(char* work) override;

    uint32_t phase;
    int32_t aggr_num;
    Aggre** aggrs;
    bool* distincts;
    EjInScan* in;
    Aggr* op;         // the complete phase's serial operator
    struct AggrVar** vars;  // partial and merge states
};

// The hash table's group item: k + e + a + 1 signed 16-bit offsets from the
// item's start (a key or extra column's bytes, negative for NULL; an
// aggregate's state; the total length), then the data. An item that would
// reach 32,768 bytes raises ERR_ROW_SIZE instead of wrapping its offsets.
struct GrpItem {
    GrpItem* next;
    uint32_t hash;
    int16_t offs[1];
};
// The bytes an item of these cells and state sizes takes (for the check).
int64_t grp_item_len(const LMVar* cells, int kx, const int32_t* state_sizes, int a);

// Hash grouping modes.
enum : int32_t {
    HG_FINAL_HASHED = 0,    // rows hashed by the producers: final groups
    HG_PARTIAL = 1,         // rows dealt in turn: partial groups
    HG_MERGE = 2,           // partial rows: final groups
    HG_SETS_DEALT = 3,      // rows dealt in turn: partial groups for grouping sets
    HG_SETS_HASHED = 4,     // rows hashed by the producers: the same
    // Or-ed into a mode: the last extra column is the row's scan position
    // (BIGINT, from the table scan's jobs). A group keeps the keys and
    // extras of its row of the lowest position, the one the serial scan
    // reads first, and final rows (modes 0 and 2) leave that column out.
    HG_POS = 0x100,
};

// GROUP BY in a hash table: projections are the k keys, e extra columns
// (kept from a group's first row) and a aggregate arguments; a row out per
// group, keys and extras then the aggregates' results (modes 0 and 2) or
// partial values (1, 3, 4). The hash-table memory is the shared area's
// (max_hash_mem): past it the job raises 1040.
struct EjScratch;
class HashGrpEj : public DataEj {
public:
    HashGrpEj(const EjHead& h, int32_t k, int32_t e, int32_t a, const int32_t* aggr_ids, int32_t producers,
              uint32_t buckets, int32_t mode);
    void execute(char* work) override;
    void clear(char* work) override;
    // As the partial grouping chained to a scan job (HG_PARTIAL, no
    // input): each row the job reads, and at its end the partial groups.
    void chain_proc(char* work, SRow* row) override;
    bool chain_row(char* work, Eval** host, LMVar* row, int n) override;
    void chain_over() override;

    int32_t mode;  // without HG_POS
    int32_t k, e, a;
    bool pos;      // HG_POS was given
    Aggre** aggrs;
    TypeID* key_types;
    uint32_t bucket_num;
    GrpItem** buckets;
    SGACtl mem;
    uint8_t mem_open;
    LMVar* cells = nullptr;      // a row's values
    EjScratch* scratch = nullptr;  // merging copies
    Eval** isum = nullptr;         // per aggregate: an integer SUM's integer argument, or null
    int32_t* direct = nullptr;     // per projection the scan's column it reads; [k+e+a]: all do; the columns read
    int32_t* row_cols = nullptr;   // per projection the table column read from the scan's current row, when all are
    char* chain_work = nullptr;  // the scan job's work area, when chained
    // A row's bucket is from q = its hash, divided by pe_num in the hashed
    // modes: (q times the golden ratio)'s top bucket_bits bits when the
    // count is a power of two (1,024 buckets and up mostly), else q %
    // bucket_num; the division is a shift when pe_num is a power of two.
    // Set by open_groups (div_shift -1: divide; bucket_bits 0: modulo).
    int8_t div_shift = -1;
    int8_t bucket_bits = 0;

private:
    void open_groups();
    void add_row(char* work, SRow* r);
    void add_cells();
    bool chain_cells(char* work, Eval** host, LMVar* row, int n);
    void emit_groups(char* work);
    void close_cells();
};

// GROUP BY by sorting: the serial sort grouping over the input (rows hashed
// by the producers), sort keys given as CmpItems over the k + e + a
// projection columns. With pos, one more projection follows them, the
// row's scan position: a group shows the keys and extras of its row of the
// lowest position, as the serial sort grouping shows its first row read.
class SortGrpEj : public DataEj {
public:
    SortGrpEj(const EjHead& h, int32_t k, CmpItem* sort_keys, int32_t e, int32_t a, const int32_t* aggr_ids,
              const bool* distincts, int32_t producers, bool pos = false);
    void execute(char* work) override;
    int32_t k, e, a;
    EjInScan* in;
    SortGroup* op;
};

// Grouping sets over the partial groups of HashGrpEj jobs (modes 3, 4): the
// groups merged, then per core sorted by its column order and rolled up; a
// row per group of each set: k keys (NULL outside the set), e extras, a
// results and the grouping id (a 1 for every key the set leaves out, the
// first key the most significant of k bits). A NULL and an empty key are one
// group, shown NULL; an empty input gives the grand total alone. With pos,
// the last extra column is the scan position (HG_POS): a merged group keeps
// the keys of its partial group of the lowest position, a set's row shows
// the keys of the group of its run with the lowest one (the group of the
// row the serial scan reads first), and the column is left out of the rows.
class GroupingEj : public DataEj {
public:
    GroupingEj(const EjHead& h, int32_t k, int32_t e, int32_t a, const TypeID* key_types, const int32_t* aggr_ids,
               int32_t producers, int32_t core_num, GroupingCore* cores, uint32_t buckets, bool pos = false);
    void execute(char* work) override;
    void clear(char* work) override;

    int32_t k, e, a;
    TypeID* key_types;
    Aggre** aggrs;
    int32_t core_num;
    GroupingCore* cores;
    uint32_t bucket_num;
    GrpItem** buckets;
    GrpItem** items;
    int64_t item_num;
    SGACtl mem;
    uint8_t mem_open;
    char* set_states;
    bool pos;

private:
    void emit(char* work, const GroupingCore* c, int set, const GrpItem* item, char* states);
};

// SELECT DISTINCT: the serial hash DISTINCT (with its partition files past
// the hash memory) over the input, hashed by the producers on the first
// key_num projections; the first row of each key goes out, unfiltered.
class DistinctEj : public DataEj {
public:
    DistinctEj(const EjHead& h, int32_t producers, uint32_t buckets, int32_t key_num);
    void execute(char* work) override;
    EjInScan* in;
    Distinct* op;
};
