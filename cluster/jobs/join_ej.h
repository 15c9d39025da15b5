// The jobs that combine two row streams or reorder one: hash and
// nested-loop joins (join_ej.cpp), sub-query links (link_ej.cpp), sorts
// with their merge (sort_ej.cpp) and set operations (set_ej.cpp), with the
// pieces they share: the current pair and the table of received rows.
//
// A two-input job evaluates its expressions over a pair of rows: side 1 is
// the thread's current row (the probe, outer or main row) and side 2 its
// pair row (the build, inner or sub-query row); pair-column nodes (tag 890)
// read either side, current-row columns (891) side 1, and an absent side
// reads as NULL. The creator writes a two-input job's column references as
// pair columns; a job's distribution keys read the row it sends, which is
// then both sides.
//
// Keys decide: a join matches two rows only when every join key is equal
// under the one equality rule (keys_equal, NULL never matching); the 32-bit
// hash sent with a row only picks the bucket and skips rows that cannot be
// equal. A set operation compares whole row images.
//
// The hash tables hold the received row images byte for byte (the first
// 2000 rows in the table's own pool, later ones in the shared area). When
// the shared area refuses a row the job goes to partition files by hash
// (sql/exec/spill.h) and finishes one partition at a time; a partition whose
// rows do not fit fails the job with ERR_MEM_ALLOC (level 3).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <unordered_map>

#include "cluster/ej_create.h"
#include "cluster/ejob.h"
#include "memory/shared_area.h"
#include "sql/exec/ops.h"
#include "sql/exec/scan.h"
#include "sql/exec/spill.h"
#include "storage/row.h"
#include "types/core/lmvar.h"

struct Sort;
struct Record;

// Job type codes.
enum : uint32_t {
    EJ_NEST_JOIN = 861,
    EJ_HASH_JOIN = 862,
    EJ_SET_OPER = 864,
    EJ_HASH_LINK = 865,
    EJ_ORDER = 870,
};

// The thread's current pair for the evaluations of one scope, restored
// after it.
struct EjPair {
    Thd* t;
    SRow* s1;
    SRow* s2;
    Record* rec;
    EjPair();
    ~EjPair();
    void set(SRow* side1, SRow* side2);
};

// A table of received rows: chains of HashRow by (hash / npe), and the
// partition files once the shared area refused a row.
struct EjHashTab {
    SGACtl mem;
    HashRow** buckets;
    uint32_t nbuckets;
    HashRow* list;      // rows stored before the buckets are made
    int64_t rows;       // rows stored in memory
    Spill sp;
    bool parti_mode;
    uint32_t npe;       // the job's element count: hashes are divided by it first

    void init(uint32_t pe_num);
    // A copy of the image with its hash, from the pool for the first 2000
    // rows and from the shared area after; null when the shared area
    // refuses (the caller spills). No list or bucket is touched.
    HashRow* copy(const SRow* row, int32_t len, uint32_t hash);
    // Buckets for n rows (n + 10; past 9999 rows at most max_hash_size) and
    // every listed row pushed onto its chain.
    void build(int64_t n, bool capped);
    // Buckets of exactly n (at least 1) for a loaded partition or a batch.
    void make_buckets(uint32_t n);
    void push(HashRow* e);
    uint32_t bucket_of(uint32_t hash) const;
    // Moves every row held (list and buckets) to file 1 of its partition
    // and enters partition mode; the memory stays until the first load.
    void start_spill(bool two_files);
    // Puts a row into file 1 or 2 of its partition.
    void spill(int which, uint32_t hash, const SRow* row);
    // Frees the memory and loads file 1 of partition p with n / 2 buckets
    // (at least 10); ERR_MEM_ALLOC (level 3) when the rows do not fit.
    // With same: a row equal to one already held is not stored again.
    typedef bool (*SameFn)(void* ctx, HashRow* held, const SRow* row, int32_t len, uint32_t hash);
    void load(int32_t p, SameFn same = nullptr, void* ctx = nullptr);
    // Frees the memory and the buckets, and drops the partition files.
    void release();
};

// Tables that went to partition files on this node (a statistic).
extern std::atomic<int64_t> ej_spills;

// The image length of a stored row.
inline int32_t hr_len(const HashRow* e) { return srow_len((const SRow*)e->row); }
inline SRow* hr_row(HashRow* e) { return (SRow*)e->row; }

// ---- joins -------------------------------------------------------------------------

// Joins input 1 (probe) with input 2 (build), both sent by the hash of the
// join keys: inner, left (every probe row), right (every build row) and
// full joins. The build input is read to its end first; an inner or right
// join over an empty build input ends early without reading input 1.
class HashJoinEj : public DataEj {
public:
    // key_num join keys computed on the probe rows and on the build rows;
    // the join condition and the job's filter as the serial join applies
    // them (the filter to every joined and NULL-extended row).
    HashJoinEj(const EjHead& h, int32_t key_num, Eval** probe_keys, Eval** build_keys, Eval* join_cond,
               int32_t jtype, int32_t build_producers, int32_t probe_producers);
    void execute(char* work) override;
    void clear(char* work) override;

    int32_t jtype;
    int32_t join_keys;
    Eval** build_keys;
    Eval** probe_keys;
    Eval* join_cond;
    int64_t build_rows = 0;

private:
    EjHashTab tab{};
    LMVar* pk = nullptr;
    LMVar* bk = nullptr;
    LMVar parti_cell{};
    void prepare();
    void probe(char* work, SRow* row, uint32_t hash);
    void emit_unmatched_build(char* work);
    bool key_match(char* work, HashRow* e);
    bool pass(char* work);
    void emit(char* work, SRow* probe_row, SRow* build_row);
};

// Joins every row of input 1 (outer) with every row of input 2 (inner),
// the condition and the filter as the serial join applies them,
// kept in a temporary file: inner, left and full joins, and the right join
// as a full join without the NULL-extended outer rows.
class NestJoinEj : public DataEj {
public:
    NestJoinEj(const EjHead& h, Eval* join_cond, int32_t jtype, int32_t inner_producers, int32_t outer_producers);
    void execute(char* work) override;

    int32_t jtype;
    Eval* join_cond;
};

// ---- sub-query links (link_ej.cpp) ------------------------------------------------

// Decides a sub-query link for every main row (input 1) over the
// sub-query rows (input 2) and sends the main rows that satisfy it as they
// came. Normal: the sub-query rows hashed, each main row decided as it
// streams by. Reversed: the main rows hashed and marked by the sub-query
// rows, then sent by their marks. The verdict of a row follows the
// evaluator's truth table of the link (a NULL comparison is UNKNOWN, which
// fails ANY, IN, EXISTS-like comparisons and ALL alike; NOT EXISTS and
// UNIQUE keep a row nothing matches). NOT IN needs every sub-query row
// that can decide a main row: its creator sends the sub-query to every job
// or runs one job.
class HashLinkEj : public DataEj {
public:
    // cmp_num compared operands (over the main row) with the sub-query
    // columns they are compared with and the types whose compare handler
    // compares them; eq_num equality keys (null: the first eq_num compared
    // operands), equal to the sub-query row's first eq_num columns; shared:
    // the equality keys are the compared operands (an ALL link so made is
    // NOT IN).
    HashLinkEj(const EjHead& h, int32_t kind, int32_t rop, int32_t cmp_num, Eval** cmp_keys, const int32_t* cmp_cols,
               const TypeID* cmp_types, bool shared, int32_t eq_num, Eval** eq_keys, Eval* pair_cond,
               int32_t main_producers, int32_t sub_producers, int32_t reversed);
    void execute(char* work) override;
    void clear(char* work) override;

    int32_t kind;
    int32_t rop;
    int32_t cmp_num;
    Eval** cmp_keys;
    int32_t* cmp_cols;
    TypeID* cmp_types;
    CmpFunc* cmps;
    bool keys_are_cmps;
    int32_t eq_num;
    Eval** eq_keys;
    Eval* pair_cond;
    int32_t reversed;
    uint8_t no_result = 0;
    // A comparison with a COUNT sub-query: a main row without a candidate
    // compares its one operand with 0, as the serial link does.
    bool zero_when_empty = false;

private:
    struct Work;
    Work* w = nullptr;
    EjHashTab tab{};
    LMVar parti_cell{};
    bool not_in() const;
    bool null_aware() const;
    SRow* next_row(int input, uint32_t& hash);
    void build(int input);
    void store(SRow* row, uint32_t hash);
    bool judge(char* work, SRow* main, uint32_t hash);
    bool judge_not_in(char* work, SRow* main, uint32_t hash, bool keynull);
    bool all_rows_true(char* work, SRow* main);
    void mark_by(char* work, SRow* sub, uint32_t hash);
    void emit_marked(char* work);
    bool keys_eq(SRow* sub);
    bool pair_ok(char* work);
    bool link_test(char* work, SRow* sub);
    bool eq_null(char* work);
    bool sub_key_null(SRow* sub);
    bool cmp_all_null(SRow* sub);
    bool zero_test(char* work);
    void send(char* work, SRow* main);
};

// ---- sorts (sort_ej.cpp) --------------------------------------------------------------

// ORDER BY in two stages: a local sort job (kind 1) sorts the projected
// rows of its one input and sends them in order to one merge job (kind 2),
// which merges its inputs, one per local sort job, into one ordered stream.
// Both drop a row equal to the previous one under DISTINCT (column by
// column under the equality rule, by the projections' types; bytes without
// them) and stop sending past the row limit at the first row that does
// not tie with the last one sent (early end).
class OrderEj : public DataEj {
public:
    OrderEj(const EjHead& h, CmpItem* items, bool distinct, bool sort_flag, int32_t tie_limit, int32_t producers,
            uint32_t kind);
    void execute(char* work) override;
    void clear(char* work) override;

    CmpItem* items;
    bool distinct;
    bool sort_flag;
    int32_t tie_limit;
    uint32_t kind;
    int32_t srcs_num;

private:
    Sort* sort = nullptr;
    int32_t row_count = 0;
    bool tie_broken = false;
    SRow* prev = nullptr;
    int32_t prev_len = 0;
    SRow** cur = nullptr;     // the merge's current row of each input
    int32_t* order = nullptr; // inputs (0-based) by their current rows
    bool offer(char* work, SRow* row, int32_t len);
    bool same_as_prev(const SRow* row, int32_t len);
    bool after(int32_t a, int32_t b);
    void local_sort(char* work);
    void merge(char* work);
};

// Rows of two inputs compared key by key on the items' columns: two NULLs
// tie, one NULL goes first or last by its item's flag alone.
int ej_cmp_srows(CmpItem* items, const SRow* a, const SRow* b);

// ---- set operations (set_ej.cpp) -----------------------------------------------------

// UNION [ALL], INTERSECT and EXCEPT over input 1 (left) and input 2
// (right): the distinct left rows (for UNION the rows of both inputs) kept
// once, marked by the right rows, and sent by the operation's choice.
// INTERSECT and EXCEPT give distinct rows; with ALL each row as often as
// the serial operator gives it (INTERSECT ALL the fewer of its left and
// right copies, EXCEPT ALL the left copies beyond the right ones). Rows leave
// unmarked. With projections (one per column, read for their types only)
// rows are equal when every column is, under the equality rule with NULLs
// one value, and the producers send them by the key hash of every column;
// without them, rows are equal when their images are, sent by the hash of
// the image.
class SetOperEj : public DataEj {
public:
    SetOperEj(const EjHead& h, int32_t kind, bool all, int32_t left_producers, int32_t right_producers);
    void execute(char* work) override;
    void clear(char* work) override;

    int32_t kind;
    bool all;

private:
    EjHashTab tab{};
    LMVar parti_cell{};
    // INTERSECT ALL and EXCEPT ALL: per held row, the further left copies
    // met (the row held is the first) and the right copies.
    struct Copies {
        int64_t more_left = 0;
        int64_t right = 0;
    };
    std::unordered_map<HashRow*, Copies> copies;
    bool counted() const;
    static bool same_count_fn(void* ctx, HashRow* held, const SRow* row, int32_t len, uint32_t hash);
    void add(const SRow* row, int32_t len, uint32_t hash);
    void mark(const SRow* row, int32_t len, uint32_t hash);
    bool same(HashRow* held, const SRow* row, int32_t len, uint32_t hash);
    static bool same_fn(void* ctx, HashRow* held, const SRow* row, int32_t len, uint32_t hash);
    void emit_table(char* work);
};
