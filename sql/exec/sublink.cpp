// Sub-query predicates (SubLk), references to their kept row, and the
// sub-query operator. See sublink.h for the modes.
//
// Three-valued answers follow one truth table for every form:
//   x IN S      TRUE when some s = x; FALSE when S is empty, or when neither
//               x nor S holds a NULL and no s = x; NULL otherwise.
//   x op ANY S  TRUE when some x op s is TRUE; FALSE when S is empty or every
//               x op s is FALSE; NULL otherwise. ALL is the mirror image.
//   EXISTS, NOT EXISTS, UNIQUE are never NULL.
// A NULL correlation key finds no row; a scalar sub-query without a row is
// NULL (the 8-byte zero under the COUNT rule), and so is a comparison with it.
#include "sql/exec/sublink.h"

#include <cstring>

#include "memory/memctx.h"
#include "runtime/config.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "storage/row.h"

namespace {

// Evaluates sub-query predicates and values, and passes a sub-plan's rows on as an operator.
// SubLk::eval picks the path: an uncorrelated link, or one of mode 7, stores what it needs from
// its sub-plan through check_prepared and then answers outer rows from that state. Other
// correlated links run the sub-plan anew in correlated_run, mode 8 first trying its remembered
// keys. Run-time state sits in the link's slice of the work area, with row images in a bounded
// pool. sublinks_stale makes this thread's kept answers obsolete, and pause throws the whole state
// away.
enum { ERR_SUBQ_CANDIDATES = 960, ERR_SUBQ_ROWS = 892, ERR_SGA_ALLOC = 1040 };
// The answer functions pass these bytes around as int. UNKNOWN is 255 here but -1 in row_compare,
// and truth_byte converts between the two.
enum : uint8_t { T_FALSE = 0, T_TRUE = 1, T_UNKNOWN = 255 };


// The run-time half of a SubLk, found at its work_off. A slice of all zeros means nothing
// allocated and nothing prepared, which is the state pause leaves and the state the lazy
// allocations below test for.
struct SubLkWork {
    // Rows with a NULL among the compared columns. They cannot be hashed or ranked, so they are
    // tested one by one, and only when the other rows have not settled the answer or no probe can
    // be made.
    AsideRow* set_aside;
    // What this points at depends on the mode: the single row, the extreme row of modes 1 and 2,
    // the first NULL-free row of modes 4 and 5, or the current candidate of mode 7.
    SRow* kept_row;
    LinkMem* pool;        // stored rows of this execution
    int64_t pool_bytes;   // bytes asked of pool (capped by max_hash_mem)
    int64_t row_count;    // hash rows made
    LMVar* outs;          // output cells of the current sub-query row
    LMVar* ops;           // operand cells of the current outer row
    LMVar* keys;          // correlation-key cells of the current outer row
    // An answer settled during preparation: above 0 is TRUE, below 0 is FALSE, and 0 means the
    // stored rows must still be compared.
    int32_t verdict;
    // Set only after a preparation finished, so one that raised an error is made again at the next
    // evaluation.
    uint8_t prepared;
    uint8_t memo_full;    // mode 8 stopped remembering at the memory cap
    uint32_t epoch;       // stale_epoch when the kept answers were made
    // The bucket array comes from the thread's current memory and not from pool, so it has to be
    // freed apart from the rows it points to.
    HashRow** buckets;
    uint32_t bucket_count;
    AsideRow* all_rows;      // modes 4 and 5 over several operands: every row
};

inline SubLkWork* slice(const SubLk* s, char* work) { return (SubLkWork*)(work + s->work_off); }

// Counts the waits of this thread's locking scans (sublinks_stale).
thread_local uint32_t stale_epoch = 0;

// Drops the rows and keys a sub-link kept (its cells stay).
void drop_kept(SubLkWork* w) {
    // Clearing the pool ends the life of every stored image, so all pointers into it must be reset
    // in the same step. The pool header itself stays for the next preparation.
    if (w->pool) clear_link_mem(&w->pool->head);
    mc_free(w->buckets);
    w->buckets = nullptr;
    w->bucket_count = 0;
    w->pool_bytes = 0;
    w->row_count = 0;
    w->memo_full = 0;
    w->set_aside = nullptr;
    w->all_rows = nullptr;
    w->kept_row = nullptr;
    w->verdict = 0;
}

// max_hash_mem counts units of 2^20 bytes. Without a positive setting the cap is 32 << 20 =
// 33554432 bytes.
int64_t mem_cap() { return (int64_t)(max_hash_mem > 0 ? max_hash_mem : 32) << 20; }

uint8_t truth_byte(int t) { return t < 0 ? (uint8_t)T_UNKNOWN : (uint8_t)t; }

// A truth value as the predicate's result: TRUE and FALSE as BOOLEAN
// bytes, UNKNOWN as NULL, so that a predicate read as a value (a select
// list, an INSERT, a comparison, IS NULL) answers NULL for it as every
// other BOOLEAN expression does.
void set_truth_byte(LMVar* res, uint8_t b) {
    // A buffer or object left in the cell by an earlier row is released first, because the lines
    // below overwrite the value without looking at it.
    if (res->buf || (res->flags2 & VAR_OWN_OBJ)) ReleaseVar(res);
    if (b == T_UNKNOWN) {
        SetNull(res);
        return;
    }
    res->value.u8 = 0;
    res->value.bytes[0] = (char)b;
    res->len = 1;
    res->flags = VAR_NOT_NULL;
}

void set_zero8(LMVar* res) {
    if (res->buf || (res->flags2 & VAR_OWN_OBJ)) ReleaseVar(res);
    res->value.u8 = 0;
    res->len = 8;
    res->flags = VAR_NOT_NULL;
}

void clear_to_null(LMVar* res) {
    if (res->flags2 & VAR_OWN_OBJ) ResetVar(res);
    SetNull(res);
}

// Copies a cell into the result: objects cloned, short values inline,
// longer ones into the result's own buffer.
void copy_into(LMVar* res, const LMVar* v) {
    if (var_is_null(v)) return clear_to_null(res);
    CopyVar(curr_mem(), res, v);
}

// A row image of n cells in the pool of the execution; the pool is bounded.
uint8_t* pool_image(SubLk* s, char* work, LMVar* cells, int n, int prefix, int& len) {
    SubLkWork* w = slice(s, work);
    // D is the data length of the cells. Column offsets take one byte while D is below 256 and two
    // from there on. Three cells with 20 data bytes need a head of 2 + 1 + 3 = 6 and 26 bytes in
    // all; with 300 data bytes the head is 2 + 1 + 6 = 9 and the image 309.
    int D = count_vars_len(cells, n);
    int width = D >= 256 ? 2 : 1;
    int head = 2 + (n + 7) / 8 + n * width;
    len = head + D;
    // The check comes before the allocation and counts the prefix too. Going past the cap is an
    // error here, since a row left out would change the answer; the key memo of mode 8 just stops
    // growing instead.
    if (w->pool_bytes + prefix + len > mem_cap()) {
        if (s->subplan) s->subplan->stop(work);
        lm_raise(3, ERR_SGA_ALLOC);
    }
    w->pool_bytes += prefix + len;
    uint8_t* p = (uint8_t*)mc_alloc(&w->pool->head, (uint32_t)(prefix + len));
    // The image starts behind the prefix, which the caller fills with its own header (chain link,
    // hash).
    build_srow(cells, n, (SRow*)(p + prefix), head, D);
    return p;
}


// The types come from exprs and the values from cells, in the same order. Stored rows and probes
// must both be hashed this way, or equal keys would land in different buckets.
uint32_t cells_hash(Eval** exprs, const LMVar* cells, int n) {
    int32_t h = 0;
    for (int i = 0; i < n; i++) h = key_hash(h, exprs[i]->type, &cells[i]);
    return (uint32_t)h;
}

void free_cells_n(LMVar* cells, int n) {
    for (int i = 0; i < n; i++) free_temp(&cells[i]);
}

}  // namespace

// Links are not visited here. Each one compares its own epoch with the counter at its next
// evaluation and drops its rows then.
void sublinks_stale() { stale_epoch++; }

// ---- construction ------------------------------------------------------------------

SubLk* make_sublink(MemCtx* mem, SubLkT kind, ROp op, Eval** operands, Eval** outputs, CmpFunc* cmps,
                    int operand_count, int output_count, Scan* subplan, bool correlated, int parser_int,
                    int mode) {
    SubLk* s = (SubLk*)mc_alloc0(mem, sizeof(SubLk));
    s->tag = EV_SUBLINK;
    // Only a scalar link takes the type of its first output; the other kinds are typed BOOLEAN,
    // even where a row is delivered.
    s->type = (kind == LK_SCALAR && output_count > 0 && outputs) ? outputs[0]->type : TYPE_BOOL;
    s->kind = kind;
    s->op = op;
    s->operands = operands;
    s->outputs = outputs;
    s->cmps = cmps;
    s->operand_count = operand_count;
    s->output_count = output_count;
    s->subplan = subplan;
    s->correlated = correlated;
    // Only the low byte is stored and the flag tells whether the number exceeded 65535: 65537
    // gives byte 1 with the flag set, 300 gives byte 44 without it.
    s->kind9_byte = (uint8_t)parser_int;
    s->kind9_flag = parser_int > 65535;
    s->mode = mode;
    // Mode 6 hashes rows by the compared columns themselves, so its key count is the operand
    // count.
    if (mode == 6) s->key_count = operand_count;
    Thd* t = curr_thd();
    // The slice is claimed from the thread's counter while the plan is built, so links made one
    // after another do not overlap. The size is rounded up to a multiple of 8 to keep the next
    // slice aligned.
    s->work_off = t->work_area_size;
    t->work_area_size += (int32_t)((sizeof(SubLkWork) + 7) & ~7u);
    return s;
}

Eval* make_sublk_ref(MemCtx* mem, SubLk* sublk, int column) {
    SubLkRef* r = (SubLkRef*)mc_alloc0(mem, sizeof(SubLkRef));
    r->tag = EV_SUBLK_REF;
    // A column outside the outputs gives type 0 instead of reading past the array.
    r->type = (column >= 0 && column < sublk->output_count) ? sublk->outputs[column]->type : 0;
    r->sublk = sublk;
    r->column = column;
    return r;
}

SRow* sublk_kept_row(SubLk* s, char* work) { return slice(s, work)->kept_row; }

void compute_sublk_ref(SubLkRef* n, LMVar* res, char* work) {
    SRow* row = slice(n->sublk, work)->kept_row;
    if (!row) return clear_to_null(res);
    if (res->flags2 & VAR_OWN_OBJ) ResetVar(res);
    // A long value is only referenced in the kept row, so the result must not be used after that
    // row's memory is cleared.
    srow_get_col(row, n->column, res);
}

// ---- per-execution state -----------------------------------------------------------

static void ensure_cells(SubLk* s, char* work) {
    SubLkWork* w = slice(s, work);
    // The one extra cell keeps the request above zero bytes when the count is 0. Arrays that exist
    // are reused, so calling this at each evaluation costs three tests.
    if (!w->outs) w->outs = (LMVar*)mc_alloc0(curr_mem(), sizeof(LMVar) * (s->output_count + 1));
    if (!w->ops) w->ops = (LMVar*)mc_alloc0(curr_mem(), sizeof(LMVar) * (s->operand_count + 1));
    if (!w->keys) w->keys = (LMVar*)mc_alloc0(curr_mem(), sizeof(LMVar) * (s->key_count + 1));
}

static void compute_outputs(SubLk* s, char* work) {
    LMVar* o = slice(s, work)->outs;
    for (int i = 0; i < s->output_count; i++) compute_expr(s->outputs[i], &o[i], work);
}

static void compute_operands(SubLk* s, char* work) {
    LMVar* o = slice(s, work)->ops;
    for (int i = 0; i < s->operand_count; i++) compute_expr(s->operands[i], &o[i], work);
}

static void compute_keys(SubLk* s, char* work) {
    LMVar* o = slice(s, work)->keys;
    for (int i = 0; i < s->key_count; i++) compute_expr(s->key_exprs[i], &o[i], work);
}

// Translates an operand or result position into a column of the stored row. Without a map the two
// are the same.
static int mapped(const SubLk* s, int i) { return s->column_map ? s->column_map[i] : i; }

// Gives back everything the link holds in this execution. The cells are released one by one before
// their arrays, as they may own values, and the final memset makes the next evaluation allocate
// and prepare from nothing.
void SubLk::pause(char* work) {
    SubLkWork* w = slice(this, work);
    if (w->pool) {
        clear_link_mem(&w->pool->head);
        mc_free(w->pool);
    }
    mc_free(w->buckets);
    if (w->outs) free_cells_n(w->outs, output_count);
    if (w->ops) free_cells_n(w->ops, operand_count);
    if (w->keys) free_cells_n(w->keys, key_count);
    mc_free(w->outs);
    mc_free(w->ops);
    mc_free(w->keys);
    memset(w, 0, sizeof *w);
}

// ---- comparisons ---------------------------------------------------------------------

int SubLk::sublink_test(char* work) {
    SubLkWork* w = slice(this, work);
    compute_operands(this, work);
    // The outputs are computed from the row the sub-plan stands on, so this must run before the
    // sub-plan is asked for another row.
    compute_outputs(this, work);
    return truth_byte(row_compare(op, operand_count, w->ops, w->outs, cmps));
}

// Compares the operands with a stored row instead of the sub-plan's current one. The operands are
// computed again at each call, so callers need not prepare them.
int SubLk::sublink_test1(char* work, SRow* row) {
    SubLkWork* w = slice(this, work);
    compute_operands(this, work);
    LMVar other[16];
    // Up to 16 operands use cells on the stack; more take an allocated array, freed before the
    // return. Either way the cells are cleared before they are filled.
    LMVar* o = operand_count <= 16 ? other : (LMVar*)mc_alloc(curr_mem(), sizeof(LMVar) * operand_count);
    memset(o, 0, sizeof(LMVar) * operand_count);
    for (int i = 0; i < operand_count; i++) srow_get_col(row, mapped(this, i), &o[i]);
    int t = row_compare(op, operand_count, w->ops, o, cmps);
    if (o != other) mc_free(o);
    return truth_byte(t);
}

// Tests equality whatever the link's operator is, and expects the operand cells to be computed
// already. It stops at the first pair that is NULL or differs.
int SubLk::link_test(char* work, SRow* row) {
    SubLkWork* w = slice(this, work);
    for (int i = 0; i < operand_count; i++) {
        LMVar c{};
        srow_get_col(row, mapped(this, i), &c);
        if (var_is_null(&w->ops[i]) || var_is_null(&c)) return T_UNKNOWN;
        if (cmps[i](var_data(&w->ops[i]), (int)w->ops[i].len, var_data(&c), (int)c.len) != 0) return T_FALSE;
    }
    return T_TRUE;
}

// The operands (already computed) probed against the stored rows.
int SubLk::math_hash(char* work) {
    SubLkWork* w = slice(this, work);
    // A NULL operand cannot be probed. The 0 returned for it means only that no match was found,
    // so callers deal with NULL operands before they rely on it.
    if (!w->buckets || cells_have_null(w->ops, operand_count)) return 0;
    uint32_t h = cells_hash(operands, w->ops, operand_count);
    for (HashRow* e = w->buckets[h % w->bucket_count]; e; e = e->next)
        if (e->hash == h && link_test(work, (SRow*)e->row) == T_TRUE) return 1;
    return 0;
}

// Spreads the finished chain over the buckets. Up to 9999 rows get n + 10 buckets, more get n / 2
// + 10: 500 rows make 510 buckets, 10000 rows make 5010. The added 10 keeps the count above zero
// for an empty result, so the modulo of a probe stays defined.
void SubLk::build_hash_table(char* work, HashRow* chain, uint64_t n) {
    SubLkWork* w = slice(this, work);
    uint64_t nb = n <= 9999 ? n + 10 : n / 2 + 10;
    uint64_t cap = max_hash_size > 0 ? (uint64_t)max_hash_size : 3000000;
    if (nb > cap) nb = cap;
    w->bucket_count = (uint32_t)nb;
    w->buckets = (HashRow**)mc_alloc0(curr_mem(), sizeof(HashRow*) * nb);
    // The chain has the last row read at its head, and pushing each row to the front of its bucket
    // turns the order round again, so a bucket lists its rows in the order they were read.
    while (chain) {
        HashRow* next = chain->next;
        HashRow** b = &w->buckets[chain->hash % nb];
        chain->next = *b;
        *b = chain;
        chain = next;
    }
}

// ---- preparation ---------------------------------------------------------------------

static void push_aside(SubLk* s, char* work, AsideRow** list) {
    int len;
    // The whole output row is stored, not just the compared columns. The new entry goes to the
    // front, so the list runs backwards through the input, which does not matter to the tests made
    // on it.
    AsideRow* a = (AsideRow*)pool_image(s, work, slice(s, work)->outs, s->output_count, sizeof(AsideRow), len);
    a->next = *list;
    *list = a;
}

// Each call takes new pool bytes. A row replaced in kept_row keeps its place in the pool, and its
// share of the cap, until the pool is cleared.
static SRow* keep_outputs(SubLk* s, char* work) {
    int len;
    return (SRow*)pool_image(s, work, slice(s, work)->outs, s->output_count, 0, len);
}

// Compares the current outputs with the kept row column by column: the
// first non-zero answer of the compare handlers.
static int cmp_with_kept(SubLk* s, char* work) {
    SubLkWork* w = slice(s, work);
    // The current row is the left side, so a negative answer means it sorts before the kept one.
    // Callers have set rows with a NULL aside, since the compare handlers are given the data
    // directly.
    for (int i = 0; i < s->output_count && i < s->operand_count; i++) {
        LMVar k{};
        srow_get_col(w->kept_row, i, &k);
        int c = s->cmps[i](var_data(&w->outs[i]), (int)w->outs[i].len, var_data(&k), (int)k.len);
        if (c) return c;
    }
    return 0;
}

// Runs the sub-plan to the extent its mode needs and leaves the result in the slice. The fields
// are reset first, so nothing points into the pool when it is cleared.
void SubLk::prev_process(char* work) {
    SubLkWork* w = slice(this, work);
    w->set_aside = nullptr;
    w->all_rows = nullptr;
    w->kept_row = nullptr;
    w->verdict = 0;
    w->buckets = nullptr;
    w->bucket_count = 0;
    if (!w->pool) {
        w->pool = (LinkMem*)mc_alloc0(curr_mem(), sizeof(LinkMem));
        init_link_mem(w->pool, false, curr_mem());
    } else {
        clear_link_mem(&w->pool->head);
    }
    w->pool_bytes = 0;
    w->row_count = 0;
    Scan* p = subplan;
    p->init(work);
    bool has = p->begin(work);
    // The guard stops the sub-plan on every way out, including the errors raised for a surplus
    // row.
    struct StopGuard {
        Scan* p;
        char* work;
        ~StopGuard() { p->stop(work); }
    } guard{p, work};
    // When begin returned false, next is not called at all and the input counts as empty.
    auto more = [&]() { return has && p->next(work); };
    switch (mode) {
        case 0:
            switch (kind) {
                case LK_EXISTS:
                case LK_EXISTS_OP:
                    if (!more()) {
                        // Existence is settled right here as -1 or 1, never 0, so that
                        // answer_prepared does not go on to look for a kept row.
                        w->verdict = -1;
                    } else {
                        w->verdict = 1;
                        // This kind accepts one row only, so a second one is fetched just to raise
                        // the error.
                        if (kind == LK_EXISTS_OP && more()) lm_raise(3, ERR_SUBQ_CANDIDATES);
                    }
                    break;
                case LK_NOT_EXISTS: w->verdict = more() ? -1 : 1; break;
                case LK_UNIQUE: {
                    int n = 0;
                    while (n < 2 && more()) n++;
                    // Reading stops at the second row: none or one gives TRUE, two give FALSE.
                    w->verdict = n == 2 ? -1 : 1;
                    break;
                }
                default:
                    if (more()) {
                        compute_outputs(this, work);
                        w->kept_row = keep_outputs(this, work);
                        // The first row is stored before the second is asked for, because the
                        // output cells follow the sub-plan's current row.
                        if (more()) lm_raise(3, ERR_SUBQ_ROWS);
                    }
                    break;
            }
            break;
        case 1:
        case 2:
            while (more()) {
                compute_outputs(this, work);
                // A row with a NULL has no place in the order, so it is kept aside and tested on
                // its own later.
                if (cells_have_null(w->outs, output_count)) {
                    push_aside(this, work, &w->set_aside);
                } else if (!w->kept_row) {
                    w->kept_row = keep_outputs(this, work);
                } else {
                    int c = cmp_with_kept(this, work);
                    // Mode 1 keeps the smallest row and mode 2 the largest. For the rows 7, 3,
                    // NULL, 5 mode 1 ends with 3 kept and NULL aside, and an operand then needs
                    // two comparisons instead of four.
                    if ((mode == 1 && c < 0) || (mode == 2 && c > 0)) w->kept_row = keep_outputs(this, work);
                }
            }
            break;
        case 3:
            if (more()) {
                compute_outputs(this, work);
                w->kept_row = keep_outputs(this, work);
                if (more()) lm_raise(3, ERR_SUBQ_CANDIDATES);
            }
            break;
        case 4:
        case 5:
            // Over several operands a NULL operand pair leaves the answer to
            // the other pairs, so every row is kept for that case.
            while (more()) {
                compute_outputs(this, work);
                if (operand_count > 1) push_aside(this, work, &w->all_rows);
                if (cells_have_null(w->outs, output_count)) {
                    push_aside(this, work, &w->set_aside);
                } else if (!w->kept_row) {
                    w->kept_row = keep_outputs(this, work);
                } else if (!w->verdict && cmp_with_kept(this, work) != 0) {
                    // Two different rows settle the answer for any operand without a NULL. With
                    // the rows 5, 5, 8 the third one differs, so mode 4 answers FALSE and mode 5
                    // TRUE.
                    w->verdict = mode == 4 ? -1 : 1;
                    // With one operand the rest cannot change the answer. With several, reading
                    // goes on because all_rows must be complete for an operand row that holds a
                    // NULL.
                    if (operand_count <= 1) break;
                }
            }
            break;
        case 6:
        case 7: {
            HashRow* chain = nullptr;
            int nk = mode == 6 ? operand_count : key_count;
            // The key columns are the first nk outputs of the sub-plan, in the order of the
            // operands (mode 6) or of the correlation keys (mode 7). keys_match relies on the same
            // layout.
            Eval** kexprs = outputs;
            while (more()) {
                compute_outputs(this, work);
                // Only the key columns are looked at: a NULL in a later output does not keep the
                // row out of the table.
                if (cells_have_null(w->outs, nk)) {
                    push_aside(this, work, &w->set_aside);
                    continue;
                }
                int len;
                // The prefix is the offset of row, 12 bytes, and not sizeof(HashRow), which
                // alignment rounds up; the image has to start exactly at that member.
                HashRow* e =
                    (HashRow*)pool_image(this, work, w->outs, output_count, (int)offsetof(HashRow, row), len);
                e->hash = cells_hash(kexprs, w->outs, nk);
                e->next = chain;
                chain = e;
                w->row_count++;
            }
            // The table is built even for no rows, so a later null bucket array means that no
            // table was made, not that the result was empty.
            build_hash_table(work, chain, (uint64_t)w->row_count);
            break;
        }
        default: break;
    }
}

// Prepares on the first evaluation and again after the epoch moved on. The old rows are dropped
// before the sub-plan runs, so rows of two reads are never mixed.
void SubLk::check_prepared(char* work) {
    SubLkWork* w = slice(this, work);
    // A sub-query's rows read before a locking scan's wait are read again;
    // outputs without a FROM read no table.
    if (w->prepared && (w->epoch == stale_epoch || !subplan)) return;
    if (w->prepared) {
        drop_kept(w);
        w->prepared = 0;
    }
    w->epoch = stale_epoch;
    ensure_cells(this, work);
    Thd* t = curr_thd();
    // The thread's current row and record belong to the outer query. They are put back after the
    // sub-plan ran, on the error path as well, so the outer expressions go on reading their own
    // row.
    SRow* srow = t->cur_srow;
    Record* rec = t->cur_record;
    try {
        if (!subplan) {
            compute_outputs(this, work);
            int len = 0;
            // The single row of a sub-query without FROM is made by make_srow and does not count
            // against the pool's cap.
            w->kept_row = make_srow(w->outs, output_count, len);
        } else {
            prev_process(work);
        }
    } catch (LMEx1&) {
        t->cur_srow = srow;
        t->cur_record = rec;
        throw;
    }
    t->cur_srow = srow;
    t->cur_record = rec;
    w->prepared = 1;
}

// ---- answers ---------------------------------------------------------------------------

// Tests rows one by one under the link's operator: ALL stops at FALSE, ANY
// at TRUE; UNKNOWN answers are remembered.
static int test_rows(SubLk* s, char* work, int result, const AsideRow* rows, bool any) {
    // The caller's result comes back unchanged when no row decides, so an UNKNOWN found earlier
    // survives a list of rows that all leave the question open. An empty list returns it as it is.
    for (const AsideRow* a = rows; a; a = a->next) {
        int t = s->sublink_test1(work, (SRow*)a->row);
        if (any && t == T_TRUE) return T_TRUE;
        if (!any && t == T_FALSE) return T_FALSE;
        if (t == T_UNKNOWN) result = T_UNKNOWN;
    }
    return result;
}

// The same test over every row of the hash table, used when a NULL operand rules out a probe. It
// costs one comparison per stored row for that outer row.
static int test_all_hashed(SubLk* s, char* work, int result, bool any) {
    SubLkWork* w = slice(s, work);
    for (uint32_t b = 0; b < w->bucket_count; b++)
        for (HashRow* e = w->buckets[b]; e; e = e->next) {
            int t = s->sublink_test1(work, (SRow*)e->row);
            if (any && t == T_TRUE) return T_TRUE;
            if (!any && t == T_FALSE) return T_FALSE;
            if (t == T_UNKNOWN) result = T_UNKNOWN;
        }
    return result;
}

// ALL (any = false) and ANY (any = true) over the prepared state.
static int answer_quantified(SubLk* s, char* work, bool any) {
    SubLkWork* w = slice(s, work);
    compute_operands(s, work);
    bool null_operand = cells_have_null(w->ops, s->operand_count);
    // The verdict was reached by comparing stored rows with each other, so it holds only for
    // operands without a NULL.
    if (w->verdict && !null_operand) return w->verdict > 0 ? T_TRUE : T_FALSE;
    // This is the answer over an empty set: FALSE for ANY and TRUE for ALL. Every later step
    // starts from it.
    int result = any ? T_FALSE : T_TRUE;
    if (s->mode == 6) {
        if (null_operand) {
            // No probe can be made: every stored row answers for itself.
            result = test_all_hashed(s, work, result, any);
            if (result == (any ? T_TRUE : T_FALSE)) return result;
            // For the operands (1, NULL) under equality, a stored row (3, 4) is FALSE because the
            // first pair differs, while (1, 2) is UNKNOWN. That is why the rows have to be looked
            // at although one operand is NULL.
            return test_rows(s, work, result, w->set_aside, any);
        }
        // An equal stored row proves ANY and refutes ALL. For 5 NOT IN (3, 5, NULL) the probe hits
        // and the answer is FALSE; for 4 it misses, the row set aside gives UNKNOWN, and the
        // answer is NULL.
        if (s->math_hash(work)) return any ? T_TRUE : T_FALSE;
        return test_rows(s, work, result, w->set_aside, any);
    }
    if ((s->mode == 4 || s->mode == 5) && null_operand && s->operand_count > 1)
        return test_rows(s, work, result, w->all_rows, any);
    // With no kept row and none aside the set is empty, and even a NULL operand falls through to
    // the answer set at the start.
    if (null_operand && s->operand_count <= 1 && (w->kept_row || w->set_aside))
        return T_UNKNOWN;  // a NULL against a non-empty set
    result = test_rows(s, work, result, w->set_aside, any);
    if (result == (any ? T_TRUE : T_FALSE)) return result;
    // The kept row stands for all rows without a NULL. Take 4 < ALL (7, 3, NULL, 5) in mode 1: the
    // NULL row gives UNKNOWN, then 4 < 3 is FALSE and decides. With 1 as the operand the kept row
    // gives TRUE, so the answer stays UNKNOWN.
    if (w->kept_row) {
        int t = s->sublink_test1(work, w->kept_row);
        if (any && t == T_TRUE) return T_TRUE;
        if (!any && t == T_FALSE) return T_FALSE;
        if (t == T_UNKNOWN) result = T_UNKNOWN;
    }
    return result;
}

// A comparison with the single row (or its absence) of a sub-query.
static void answer_single(SubLk* s, char* work, SRow* row, LMVar* res) {
    if (!row) {
        // Under the COUNT rule a missing row compares as an 8-byte zero, but only for a single
        // operand; otherwise the predicate is NULL.
        if (s->zero_when_empty && s->operand_count == 1) {
            SubLkWork* w = slice(s, work);
            compute_operands(s, work);
            LMVar zero{};
            zero.len = 8;
            zero.flags = VAR_NOT_NULL;
            return set_truth_byte(res, truth_byte(row_compare(s->op, 1, w->ops, &zero, s->cmps)));
        }
        return clear_to_null(res);
    }
    set_truth_byte(res, (uint8_t)s->sublink_test1(work, row));
}

// Turns the prepared state into the result of one outer row. A verdict settled in preparation goes
// first; without one the kept row is tested for presence or compared.
static void answer_prepared(SubLk* s, char* work, LMVar* res) {
    SubLkWork* w = slice(s, work);
    switch (s->kind) {
        case LK_EXISTS:
        case LK_EXISTS_OP:
            if (w->verdict) return set_truth_byte(res, w->verdict > 0 ? T_TRUE : T_FALSE);
            return set_truth_byte(res, w->kept_row ? T_TRUE : T_FALSE);
        case LK_NOT_EXISTS:
            if (w->verdict) return set_truth_byte(res, w->verdict > 0 ? T_TRUE : T_FALSE);
            return set_truth_byte(res, w->kept_row ? T_FALSE : T_TRUE);
        case LK_ALL: return set_truth_byte(res, (uint8_t)answer_quantified(s, work, false));
        case LK_ANY:
        case LK_MULTI_IN: return set_truth_byte(res, (uint8_t)answer_quantified(s, work, true));
        case LK_SINGLE:
            if (w->verdict) return set_truth_byte(res, w->verdict > 0 ? T_TRUE : T_FALSE);
            return answer_single(s, work, w->kept_row, res);
        case LK_ROW:
            if (w->verdict) return set_truth_byte(res, w->verdict > 0 ? T_TRUE : T_FALSE);
            if (s->operand_count > 0) return answer_single(s, work, w->kept_row, res);
            if (!w->kept_row) return clear_to_null(res);
            if (res->buf || (res->flags2 & VAR_OWN_OBJ)) ReleaseVar(res);
            // The result points at the kept row itself without a copy, so it is valid only until
            // the link is prepared again or paused.
            res->value.ptr = w->kept_row;
            res->len = (uint32_t)srow_len(w->kept_row);
            res->flags = VAR_NOT_NULL | VAR_OUT_LINE;
            return;
        case LK_SCALAR: {
            if (w->kept_row) {
                LMVar c{};
                srow_get_col(w->kept_row, mapped(s, 0), &c);
                // The cell read from the row may only reference it, so the value is copied into
                // the result and does not depend on the pool any longer.
                if (!var_is_null(&c)) return copy_into(res, &c);
            }
            // The zero stands for a missing row only. A row that is there with a NULL in its
            // column still gives NULL.
            if (s->zero_when_empty && !w->kept_row) return set_zero8(res);
            return clear_to_null(res);
        }
        case LK_UNIQUE: return set_truth_byte(res, w->verdict > 0 ? T_TRUE : T_FALSE);
        default: return;
    }
}

// One run of the sub-plan for the current outer row.
static void correlated_run(SubLk* s, char* work, LMVar* res) {
    SubLkWork* w = slice(s, work);
    Scan* p = s->subplan;
    // There is exactly one row here, so EXISTS and UNIQUE are TRUE and NOT EXISTS is FALSE without
    // a comparison.
    if (!p) {
        // Without FROM the outputs are the single row.
        compute_outputs(s, work);
        switch (s->kind) {
            case LK_EXISTS:
            case LK_EXISTS_OP:
            case LK_UNIQUE: return set_truth_byte(res, T_TRUE);
            case LK_NOT_EXISTS: return set_truth_byte(res, T_FALSE);
            case LK_SCALAR: return copy_into(res, &w->outs[0]);
            default:
                if (s->operand_count == 0) {
                    int len = 0;
                    SRow* r = make_srow(w->outs, s->output_count, len);
                    if (res->buf || (res->flags2 & VAR_OWN_OBJ)) ReleaseVar(res);
                    res->value.ptr = r;
                    res->len = (uint32_t)len;
                    res->flags = VAR_NOT_NULL | VAR_OUT_LINE;
                    return;
                }
                return set_truth_byte(res, (uint8_t)s->sublink_test(work));
        }
    }
    p->init(work);
    bool has = p->begin(work);
    // Most kinds return before the input is used up, and the guard stops the sub-plan for those
    // early returns and for the errors too.
    struct StopGuard {
        Scan* p;
        char* work;
        ~StopGuard() { p->stop(work); }
    } guard{p, work};
    auto more = [&]() { return has && p->next(work); };
    switch (s->kind) {
        case LK_EXISTS: return set_truth_byte(res, more() ? T_TRUE : T_FALSE);
        case LK_EXISTS_OP:
            if (!more()) return set_truth_byte(res, T_FALSE);
            if (more()) lm_raise(3, ERR_SUBQ_CANDIDATES);
            return set_truth_byte(res, T_TRUE);
        case LK_NOT_EXISTS: return set_truth_byte(res, more() ? T_FALSE : T_TRUE);
        case LK_ALL:
        case LK_ANY:
        case LK_MULTI_IN: {
            bool any = s->kind != LK_ALL;
            uint8_t r = any ? T_FALSE : T_TRUE;
            while (more()) {
                int t = s->sublink_test(work);
                // ANY ends at the first TRUE and ALL at the first FALSE. An UNKNOWN is only noted,
                // because a later row can still decide.
                if (any && t == T_TRUE) return set_truth_byte(res, T_TRUE);
                if (!any && t == T_FALSE) return set_truth_byte(res, T_FALSE);
                if (t == T_UNKNOWN) r = T_UNKNOWN;
            }
            return set_truth_byte(res, r);
        }
        case LK_SINGLE:
        case LK_ROW: {
            if (!more()) {
                if (s->kind == LK_ROW && s->operand_count == 0) return clear_to_null(res);
                return answer_single(s, work, nullptr, res);
            }
            if (s->kind == LK_ROW && s->operand_count == 0) {
                compute_outputs(s, work);
                int len = 0;
                // The row is turned into an image before the second next, which moves the sub-plan
                // on and with it the values the outputs are computed from.
                SRow* r = make_srow(w->outs, s->output_count, len);
                if (more()) {
                    clear_to_null(res);
                    lm_raise(3, ERR_SUBQ_CANDIDATES);
                }
                if (res->buf || (res->flags2 & VAR_OWN_OBJ)) ReleaseVar(res);
                res->value.ptr = r;
                res->len = (uint32_t)len;
                res->flags = VAR_NOT_NULL | VAR_OUT_LINE;
                return;
            }
            // The comparison is made before the check for a second row for the same reason; its
            // answer is thrown away if that check fails.
            uint8_t t = (uint8_t)s->sublink_test(work);
            if (more()) {
                if (s->kind == LK_ROW) clear_to_null(res);
                lm_raise(3, ERR_SUBQ_CANDIDATES);
            }
            return set_truth_byte(res, t);
        }
        case LK_SCALAR:
            if (!more()) {
                if (s->zero_when_empty) return set_zero8(res);
                return clear_to_null(res);
            }
            compute_outputs(s, work);
            copy_into(res, &w->outs[0]);
            if (more()) {
                // The value of the first row is taken out of the result before the error, so no
                // half-valid answer stays behind.
                clear_to_null(res);
                lm_raise(3, ERR_SUBQ_CANDIDATES);
            }
            return;
        case LK_UNIQUE: {
            int n = 0;
            while (n < 2 && more()) n++;
            return set_truth_byte(res, n < 2 ? T_TRUE : T_FALSE);
        }
        default: return;
    }
}

// ---- mode 7: stored rows probed by correlation keys ------------------------------

static bool keys_match(SubLk* s, char* work, SRow* row) {
    SubLkWork* w = slice(s, work);
    // Compares the computed correlation keys with the first key_count columns of a stored row.
    // That fits both the rows of mode 7, which begin with their keys, and the entries of mode 8,
    // which hold nothing else.
    for (int i = 0; i < s->key_count; i++) {
        LMVar c{};
        srow_get_col(row, i, &c);
        if (var_is_null(&w->keys[i]) || var_is_null(&c)) return false;
        if (s->key_cmps[i](var_data(&w->keys[i]), (int)w->keys[i].len, var_data(&c), (int)c.len) != 0) return false;
    }
    return true;
}

// Probes the table with the outer row's correlation keys and answers over the matching rows alone.
// The value starts as the answer for no match, and a scalar link delivers through res while its
// return value carries no meaning.
int SubLk::do_sub_qry(char* work, LMVar* res) {
    SubLkWork* w = slice(this, work);
    int result = (kind == LK_NOT_EXISTS || kind == LK_ALL || kind == LK_UNIQUE) ? T_TRUE : T_FALSE;
    bool single = kind == LK_SINGLE || (kind == LK_ROW && operand_count > 0);
    compute_keys(this, work);
    // A NULL correlation key finds no row.
    if (cells_have_null(w->keys, key_count) || !w->buckets) {
        if (single) return T_UNKNOWN;
        return result;
    }
    uint32_t h = cells_hash(key_exprs, w->keys, key_count);
    int n = 0;
    bool single_true = false;  // a matching row was found
    for (HashRow* e = w->buckets[h % w->bucket_count]; e; e = e->next) {
        // The stored hash is compared first, since a bucket also holds rows of other keys; the
        // keys themselves then rule out rows that merely share the hash.
        if (e->hash != h || !keys_match(this, work, (SRow*)e->row)) continue;
        // The residual filter reads the candidate through the kept row.
        w->kept_row = (SRow*)e->row;
        if (row_filter) {
            LMVar f{};
            compute_expr(row_filter, &f, work);
            // A NULL filter value rejects like FALSE. The test stands before the counting below,
            // so with two key matches of which one is rejected, n ends at 1 and no error is
            // raised.
            bool rejected = var_is_null(&f) || var_data(&f)[0] == 0;
            free_temp(&f);
            if (rejected) continue;
        }
        switch (kind) {
            case LK_EXISTS: return T_TRUE;
            case LK_EXISTS_OP:
                if (n++) lm_raise(3, ERR_SUBQ_CANDIDATES);
                result = T_TRUE;
                break;
            case LK_NOT_EXISTS: return T_FALSE;
            case LK_ALL: {
                int r = sublink_test1(work, (SRow*)e->row);
                if (r == T_FALSE) return T_FALSE;
                if (r == T_UNKNOWN) result = T_UNKNOWN;
                break;
            }
            case LK_ANY:
            case LK_MULTI_IN: {
                int r = sublink_test1(work, (SRow*)e->row);
                if (r == T_TRUE) return T_TRUE;
                if (r == T_UNKNOWN) result = T_UNKNOWN;
                break;
            }
            case LK_SINGLE:  // the single row of the sub-query: a second one fails
            case LK_ROW:
                if (n++) lm_raise(3, ERR_SUBQ_CANDIDATES);
                result = sublink_test1(work, (SRow*)e->row);
                single_true = true;
                break;
            case LK_SCALAR: {
                if (n++) {
                    clear_to_null(res);
                    lm_raise(3, ERR_SUBQ_CANDIDATES);
                }
                LMVar c{};
                srow_get_col((SRow*)e->row, mapped(this, 0), &c);
                copy_into(res, &c);
                break;
            }
            case LK_UNIQUE:
                // The first accepted match only raises n; the second proves that the rows are not
                // unique.
                if (n++) return T_FALSE;
                break;
            default: break;
        }
    }
    if (single && !single_true) return T_UNKNOWN;  // no row to compare with: NULL
    return result;
}

// Finds the one stored row for the current keys and makes it the kept row, so references to the
// link read its columns. The whole bucket is walked even after a match, as a second one is an
// error. The row returned still belongs to the pool.
SRow* SubLk::compute_multiexpr_sublink_row(char* work, LMVar*) {
    SubLkWork* w = slice(this, work);
    compute_keys(this, work);
    if (cells_have_null(w->keys, key_count) || !w->buckets) return nullptr;
    uint32_t h = cells_hash(key_exprs, w->keys, key_count);
    SRow* found = nullptr;
    for (HashRow* e = w->buckets[h % w->bucket_count]; e; e = e->next) {
        if (e->hash != h || !keys_match(this, work, (SRow*)e->row)) continue;
        if (found) lm_raise(3, ERR_SUBQ_CANDIDATES);
        found = (SRow*)e->row;
    }
    if (found) w->kept_row = found;
    return found;
}

// ---- mode 8: remembered EXISTS keys ---------------------------------------------------

enum { MEMO_BUCKETS = 10000 };

// Only keys whose predicate was TRUE are remembered. A false return therefore means the sub-plan
// has to run, not that the predicate is FALSE.
bool SubLk::filter_hash_test(char* work) {
    SubLkWork* w = slice(this, work);
    if (!w->buckets) return false;
    compute_keys(this, work);
    if (cells_have_null(w->keys, key_count)) return false;
    uint32_t h = cells_hash(key_exprs, w->keys, key_count);
    for (HashRow* e = w->buckets[h % MEMO_BUCKETS]; e; e = e->next)
        if (e->hash == h && keys_match(this, work, (SRow*)e->row)) return true;
    return false;
}

// Remembers the current keys as TRUE. eval calls this only after filter_hash_test missed and the
// run gave TRUE, so a key is not entered twice. Keys with a NULL are left out because the test
// could not find them.
void SubLk::filter_add_hash(char* work) {
    SubLkWork* w = slice(this, work);
    if (w->memo_full) return;
    compute_keys(this, work);
    if (cells_have_null(w->keys, key_count)) return;
    if (!w->pool) {
        w->pool = (LinkMem*)mc_alloc0(curr_mem(), sizeof(LinkMem));
        init_link_mem(w->pool, false, curr_mem());
    }
    int D = count_vars_len(w->keys, key_count);
    int width = D >= 256 ? 2 : 1;
    // The same size rule as in pool_image, worked out separately because the cap must end the
    // remembering here without an error.
    int head = 2 + (key_count + 7) / 8 + key_count * width;
    int need = (int)offsetof(HashRow, row) + head + D;
    // A cache: past the memory cap it stops growing, answers stay the same.
    if (w->pool_bytes + need > mem_cap()) {
        w->memo_full = 1;
        return;
    }
    // The buckets are made with the first entry, so until then filter_hash_test returns before it
    // computes any key.
    if (!w->buckets) {
        w->buckets = (HashRow**)mc_alloc0(curr_mem(), sizeof(HashRow*) * MEMO_BUCKETS);
        w->bucket_count = MEMO_BUCKETS;
    }
    w->pool_bytes += need;
    HashRow* e = (HashRow*)mc_alloc(&w->pool->head, (uint32_t)need);
    build_srow(w->keys, key_count, (SRow*)e->row, head, D);
    e->hash = cells_hash(key_exprs, w->keys, key_count);
    // Entry and lookup must use the same fixed bucket count, or remembered keys would not be
    // found.
    HashRow** b = &w->buckets[e->hash % MEMO_BUCKETS];
    e->next = *b;
    *b = e;
}

// ---- evaluation -----------------------------------------------------------------------

void SubLk::eval(char* work, LMVar* res) {
    ensure_cells(this, work);
    if (correlated && mode == 7) {
        check_prepared(work);
        if (kind == LK_SCALAR) {
            // The result is set to NULL first because do_sub_qry writes a scalar only when a row
            // matches.
            clear_to_null(res);
            do_sub_qry(work, res);
            if (zero_when_empty && var_is_null(res)) set_zero8(res);
            return;
        }
        if (kind == LK_ROW && operand_count == 0) {
            clear_to_null(res);
            SRow* row = compute_multiexpr_sublink_row(work, nullptr);
            if (!row) return;
            // The stored row begins with the correlation keys, so the result columns are picked
            // out through the map and packed into a new image. The cells may reference the stored
            // row, which stays in place while the image is built.
            LMVar* cells = (LMVar*)mc_alloc0(curr_mem(), sizeof(LMVar) * (result_count + 1));
            for (int i = 0; i < result_count; i++) srow_get_col(row, mapped(this, i), &cells[i]);
            int len = 0;
            SRow* img = make_srow(cells, result_count, len);
            mc_free(cells);
            res->value.ptr = img;
            res->len = (uint32_t)len;
            res->flags = VAR_NOT_NULL | VAR_OUT_LINE;
            return;
        }
        int t = do_sub_qry(work, res);
        if (t == T_UNKNOWN) {
            if (kind == LK_SINGLE && zero_when_empty && operand_count == 1) {
                // No matching row under the COUNT rule compares with 0.
                compute_operands(this, work);
                LMVar zero{};
                zero.len = 8;
                zero.flags = VAR_NOT_NULL;
                return set_truth_byte(res, truth_byte(row_compare(op, 1, slice(this, work)->ops, &zero, cmps)));
            }
            return clear_to_null(res);
        }
        return set_truth_byte(res, (uint8_t)t);
    }
    if (correlated) {
        if (mode == 8 && slice(this, work)->epoch != stale_epoch) {
            // Keys found TRUE before a locking scan's wait are tried again.
            drop_kept(slice(this, work));
            // Taking over the epoch right after the drop keeps the keys added from now on until
            // the next wait.
            slice(this, work)->epoch = stale_epoch;
        }
        if (mode == 8 && filter_hash_test(work)) return set_truth_byte(res, T_TRUE);
        correlated_run(this, work, res);
        // Only a TRUE answer is entered. FALSE and NULL answers are worked out by a new run each
        // time.
        if (mode == 8 && !var_is_null(res) && var_data(res)[0] != 0) filter_add_hash(work);
        return;
    }
    check_prepared(work);
    answer_prepared(this, work, res);
}

// ---- the sub-query operator ------------------------------------------------------------

SubQry::SubQry(MemCtx*, Scan* p, int n, Eval** t, Eval* f, Eval* sc, uint16_t s, uint16_t in)
    : Scan(K_SUB_QRY, sizeof(ScanWork)), plan(p), stop_cond(sc), input_no(in) {
    target_num = n;
    targets = t;
    filter = f;
    step = s;
    row_num = p ? p->row_num : 0;
}

void SubQry::init(char* work) {
    if (plan) plan->init(work);
    init_cells(work);
}

static bool cond_byte_true(Eval* e, char* work) {
    LMVar v{};
    compute_expr(e, &v, work);
    // The byte is read as signed, so 255 becomes -1 and is rejected together with 0 and NULL; only
    // a positive byte counts as TRUE.
    bool t = !var_is_null(&v) && (int8_t)var_data(&v)[0] > 0;
    free_temp(&v);
    return t;
}

bool SubQry::begin(char* work) {
    ScanWork* w = wk(work);
    w->row_cnt = 0;
    w->end_mark = 0;
    // A constant filter needs no row, so it is decided once per pass. If it is not TRUE the plan
    // below is not started, and end_mark makes next return false at once.
    if (filter && filter->tag == EV_CONST && !cond_byte_true(filter, work)) {
        w->end_mark = 1;
        return false;
    }
    return plan ? plan->begin(work) : false;
}

bool SubQry::next(char* work) {
    ScanWork* w = wk(work);
    if (w->end_mark) return false;
    // Counted once per call and before the loop, so rows the filter skips do not raise it. If the
    // third call passes over two rows, row_cnt is 3 for all three candidates.
    w->row_cnt++;
    for (;;) {
        if (!plan || !plan->next(work)) return false;
        // The targets are computed before the filter is tested, so the output cells already hold
        // the candidate row when the filter runs.
        eval_targets(work);
        if (!filter || cond_byte_true(filter, work)) return true;
        // The stop condition is looked at only after a rejected row. Once it is not TRUE the call
        // ends without searching the rest of the input.
        if (stop_cond && !cond_byte_true(stop_cond, work)) return false;
    }
}

void SubQry::pause(char* work) {
    if (plan) plan->pause(work);
}

void SubQry::stop(char* work) {
    if (plan) plan->stop(work);
}

// The counterpart of init: the plan below is cleaned first, then the output cells made there are
// freed.
void SubQry::clean(char* work) {
    if (plan) plan->clean(work);
    free_cells(work);
}
