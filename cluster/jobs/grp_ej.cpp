// GROUP BY and grouping sets as jobs (agg_ej.h): the hash table of group
// items, the sort grouping over the serial operator, the grouping sets
// rolled up over merged partial groups.
//
// Invariants:
//  1. Keys are one group exactly when their type's compare handler says 0
//     (keys_equal, NULLs one value) and hash alike (row_hash over key_hash).
//  2. Every state of an item lies 8-byte aligned inside the item; an item
//     past 32,767 bytes is refused before anything is written to it.
//  3. The hash-table memory and every state's own memory are released by
//     clear, whether execute returned or raised.
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <new>

#include "cluster/jobs/agg_ej.h"
#include "cluster/jobs/agg_ej_int.h"
#include "charset/hash.h"
#include "memory/memctx.h"
#include "runtime/config.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "sql/exec/eval.h"
#include "sql/exec/ops.h"
#include "sql/exec/ops_analytic.h"
#include "sql/exec/row_tab.h"
#include "storage/row.h"
#include "types/core/registry.h"

namespace {

enum { ERR_SGA_ALLOC = 1040, GRP_ITEM_MAX = 32767, BUCKETS_MAX = 1 << 24 };

inline int64_t align8(int64_t n) { return (n + 7) & ~(int64_t)7; }

int64_t item_head(int ncols) { return align8((int64_t)offsetof(GrpItem, offs) + 2 * (int64_t)(ncols + 1)); }

// Whether a key cell is stored as NULL: a NULL, or an empty value when
// empty strings are NULLs (or always, with empty_is_null).
bool stored_null(const LMVar* c, bool empty_is_null) {
    return var_is_null(c) || ((empty_is_null || def_empty_str_as_null) && c->len == 0);
}

// Column c (a key or extra column, of kx) of an item as a cell: values up
// to 8 bytes copied inline, as every cell holds them, longer ones
// referenced in the item. The states lie first, aligned; the column bytes
// follow them up to the total length.
void item_col(const GrpItem* it, int kx, int n, int c, LMVar* out) {
    int16_t o = it->offs[c];
    if (o < 0) {
        SetNull(out);
        return;
    }
    int16_t nx = c + 1 < kx ? it->offs[c + 1] : it->offs[n];
    int len = (nx < 0 ? -nx : nx) - o;
    if (len > 8) return SetRef(out, (const char*)it + o, (uint32_t)len);
    out->value.u8 = 0;
    memcpy(out->value.bytes, (const char*)it + o, (size_t)len);
    set_inline(out, (uint32_t)len);
}

char* item_state(GrpItem* it, int kx, int x) { return (char*)it + it->offs[kx + x]; }

// An integer SUM's 64-bit sum, after its state (zeroed with the item).
IntSum* item_isum(GrpItem* it, int kx, int x, const Aggre* ag) {
    return (IntSum*)(item_state(it, kx, x) + align8(ag->state_size > 0 ? ag->state_size : 8));
}

bool item_matches(const GrpItem* it, const LMVar* cells, const TypeID* types, int k, int kx, int n,
                  bool empty_is_null);

struct ItemMaker {
    int k, e, a;
    Aggre** aggrs;
    bool empty_is_null;
    Eval** isum = nullptr;  // per aggregate: an integer SUM's argument (its IntSum follows the state)
    int64_t slot(int x) const {
        return align8(aggrs[x]->state_size > 0 ? aggrs[x]->state_size : 8) +
               (isum && isum[x] ? align8((int64_t)sizeof(IntSum)) : 0);
    }
    // A zeroed item of the cells' key and extra values with initialised
    // states, from the table memory; null when the memory refuses.
    int64_t states_end() const {
        int64_t p = item_head(k + e + a);
        for (int x = 0; x < a; x++) p += slot(x);
        return p;
    }
    // The bytes an item of these cells takes; past 32,767 refused.
    int64_t length(const LMVar* cells) const {
        int64_t len = states_end();
        for (int c = 0; c < k + e; c++)
            if (!stored_null(&cells[c], c < k && empty_is_null)) len += cells[c].len;
        if (len > GRP_ITEM_MAX) lm_raise(3, ERR_ROW_SIZE, (int)(len > 0x7FFFFFFF ? 0x7FFFFFFF : len), GRP_ITEM_MAX);
        return len;
    }
    // The key and extra columns written after the states.
    void put_cols(GrpItem* it, const LMVar* cells) const {
        int kx = k + e;
        int64_t p = states_end();
        for (int c = 0; c < kx; c++) {
            if (stored_null(&cells[c], c < k && empty_is_null)) {
                it->offs[c] = (int16_t)-p;
                continue;
            }
            it->offs[c] = (int16_t)p;
            memcpy((char*)it + p, var_data(&cells[c]), cells[c].len);
            p += cells[c].len;
        }
        it->offs[kx + a] = (int16_t)p;
    }
    GrpItem* make(SGACtl& mem, const LMVar* cells, uint32_t hash) {
        int kx = k + e;
        int64_t len = length(cells);
        GrpItem* it = (GrpItem*)alloc_sga_mem(mem, (int32_t)len);
        if (!it) return nullptr;
        memset(it, 0, (size_t)len);
        it->hash = hash;
        int64_t p = item_head(kx + a);
        for (int x = 0; x < a; x++) {
            it->offs[kx + x] = (int16_t)p;
            aggrs[x]->ini((char*)it + p);
            p += slot(x);
        }
        put_cols(it, cells);
        return it;
    }
    // The item with the cells' key and extra columns and its own states: in
    // place when they fit its bytes, else a new item holding the states
    // (moved: the old item is no longer linked); null when the memory
    // refuses.
    GrpItem* rekey(SGACtl& mem, GrpItem* it, const LMVar* cells) {
        int64_t len = length(cells);
        int16_t total = it->offs[k + e + a];
        if (len <= total) {
            put_cols(it, cells);
            return it;
        }
        GrpItem* to = (GrpItem*)alloc_sga_mem(mem, (int32_t)len);
        if (!to) return nullptr;
        memset(to, 0, (size_t)len);
        memcpy(to, it, (size_t)states_end());
        put_cols(to, cells);
        return to;
    }
};

// The scan position a cell or an item's last extra column holds (the
// largest value when absent).
int64_t cell_pos(const LMVar* c) {
    if (var_is_null(c) || c->len != 8) return INT64_MAX;
    int64_t v;
    memcpy(&v, var_data(c), 8);
    return v;
}

int64_t item_pos(const GrpItem* it, int kx, int n) {
    LMVar v{};
    item_col(it, kx, n, kx - 1, &v);
    return cell_pos(&v);
}

// Finds the cells' group in its chain or links a new one; with positions a
// row read earlier by the serial scan gives the group its keys and extras.
// Null when the memory refuses.
GrpItem* find_item(SGACtl& mem, ItemMaker& mk, GrpItem** chain, const LMVar* cells, uint32_t hash,
                   const TypeID* types, bool pos, bool empty_is_null) {
    int kx = mk.k + mk.e, n = kx + mk.a;
    GrpItem** link = chain;
    GrpItem* it = *link;
    for (; it; link = &it->next, it = *link)
        if (it->hash == hash && item_matches(it, cells, types, mk.k, kx, n, empty_is_null)) break;
    if (!it) {
        it = mk.make(mem, cells, hash);
        if (!it) return nullptr;
        it->next = *chain;
        *chain = it;
        return it;
    }
    if (pos && cell_pos(&cells[kx - 1]) < item_pos(it, kx, n)) {
        GrpItem* to = mk.rekey(mem, it, cells);
        if (!to) return nullptr;
        if (to != it) {
            to->next = it->next;
            *link = to;
        }
        it = to;
    }
    return it;
}

// The width of an integer key type, 0 for the others: two integers of one
// type and width are one key exactly when their bytes are (their compare
// handlers read the width's bytes).
int int_key_width(TypeID t) {
    switch (t) {
        case TYPE_I1: return 1;
        case TYPE_I2: return 2;
        case TYPE_I4: return 4;
        case TYPE_I8: return 8;
        default: return 0;
    }
}

// Whether w bytes (1, 2, 4 or 8) at a and b are the same, by one compare.
bool same_bytes(const char* a, const char* b, int w) {
    switch (w) {
        case 1: return a[0] == b[0];
        case 2: {
            uint16_t x, y;
            memcpy(&x, a, 2);
            memcpy(&y, b, 2);
            return x == y;
        }
        case 4: {
            uint32_t x, y;
            memcpy(&x, a, 4);
            memcpy(&y, b, 4);
            return x == y;
        }
        default: {
            uint64_t x, y;
            memcpy(&x, a, 8);
            memcpy(&y, b, 8);
            return x == y;
        }
    }
}

// Whether an item's keys equal the cells' keys (one rule, NULLs equal).
bool item_matches(const GrpItem* it, const LMVar* cells, const TypeID* types, int k, int kx, int n,
                  bool empty_is_null) {
    for (int c = 0; c < k; c++) {
        if (int w = int_key_width(types[c])) {
            int16_t o = it->offs[c];
            bool cn = stored_null(&cells[c], empty_is_null);
            if (o < 0 || cn) {
                if ((o < 0) != cn) return false;
                continue;
            }
            int16_t nx = c + 1 < kx ? it->offs[c + 1] : it->offs[n];
            if ((nx < 0 ? -nx : nx) - o == w && cells[c].len == (uint32_t)w) {
                if (!same_bytes((const char*)it + o, var_data(&cells[c]), w)) return false;
                continue;
            }
        }
        LMVar v{};
        item_col(it, kx, n, c, &v);
        LMVar key = cells[c];
        if (stored_null(&cells[c], empty_is_null)) SetNull(&key);
        if (!keys_equal(types[c], &v, &key, true)) return false;
    }
    return true;
}

// The keys' row_hash with stored NULLs taken as NULL (key_hash leaves the
// hash as it is for a NULL); an integer's, key_hash's of its bytes, taken
// here without the type's dispatch.
uint32_t cells_hash(const LMVar* cells, const TypeID* types, int k, bool empty_is_null) {
    int32_t h = 0;
    for (int c = 0; c < k; c++) {
        if (stored_null(&cells[c], empty_is_null)) continue;
        h = int_key_width(types[c]) ? tag_hash(h, var_data(&cells[c]), (int)cells[c].len)
                                    : key_hash(h, types[c], &cells[c]);
    }
    return (uint32_t)h;
}

// The states of every item back to their initial form (what they held freed).
void release_items(GrpItem** buckets, uint32_t nb, int kx, int a, Aggre** aggrs) {
    if (!buckets) return;
    for (uint32_t b = 0; b < nb; b++)
        for (GrpItem* it = buckets[b]; it; it = it->next)
            for (int x = 0; x < a; x++) aggrs[x]->ini(item_state(it, kx, x));
}

void load_row(const SRow* r, LMVar* cells, int n) {
    if (srow_cols(r) < n) lm_raise(3, ERR_DATA_FORMAT);
    for (int i = 0; i < n; i++) srow_get_col(r, i, &cells[i]);
}

TypeID* key_types_of(Eval** projs, int k) {
    TypeID* t = (TypeID*)mc_alloc0(curr_mem(), (uint32_t)(sizeof(TypeID) * (size_t)(k > 0 ? k : 1)));
    for (int i = 0; i < k; i++) t[i] = projs && projs[i] ? projs[i]->type : 0;
    return t;
}

}  // namespace

int64_t grp_item_len(const LMVar* cells, int kx, const int32_t* sizes, int a) {
    int64_t len = item_head(kx + a);
    for (int x = 0; x < a; x++) len += align8(sizes[x] > 0 ? sizes[x] : 8);
    for (int c = 0; c < kx; c++)
        if (!var_is_null(&cells[c])) len += cells[c].len;
    return len;
}

// ---- HashGrpEj ------------------------------------------------------------------------

HashGrpEj::HashGrpEj(const EjHead& h, int32_t kk, int32_t ee, int32_t aa, const int32_t* ids, int32_t producers,
                     uint32_t nb, int32_t md)
    : DataEj(h.query_id, h.step, h.aim_step, h.lpu, h.aim_input, h.eje_mode, h.charset_no, h.pe_num, h.pes,
             h.single_pe, h.key_num, h.keys, h.proj_num, h.projs, h.filter),
      mode(md & 0xFF), k(kk), e(ee), a(aa), pos((md & HG_POS) != 0), aggrs(nullptr), key_types(nullptr),
      bucket_num(nb), buckets(nullptr), mem{}, mem_open(0) {
    type = EJ_HASH_GRP;
    if (k < 0 || e < 0 || a < 0 || (int64_t)k + e + a != proj_num || md < 0 || (md & ~(0xFF | HG_POS)) ||
        mode > HG_SETS_HASHED || (pos && e < 1))
        lm_raise(3, ERR_DATA_FORMAT);
    if (bucket_num < 1 || bucket_num > BUCKETS_MAX) lm_raise(3, ERR_DATA_FORMAT);
    for (int i = 0; mode != HG_MERGE && i < proj_num; i++)
        if (!projs[i]) lm_raise(3, ERR_DATA_FORMAT);
    aggrs = ej_aggrs_of(ids, a);
    key_types = key_types_of(projs, k);
    open_inputs(1, &producers);
}

void HashGrpEj::open_groups() {
    init_sga_ctl(mem);
    mem_open = 1;
    buckets = (GrpItem**)mc_alloc0(curr_mem(), (uint32_t)(sizeof(GrpItem*) * bucket_num));
    // Rows routed to this job by their hash (the hashed modes) share one
    // hash modulo the units: their bucket is found from the hash divided by
    // the units. Other modes see every hash.
    bool routed = mode == HG_FINAL_HASHED || mode == HG_SETS_HASHED;
    uint32_t div = routed && pe_num > 1 ? (uint32_t)pe_num : 1;
    div_shift = (div & (div - 1)) == 0 ? (int8_t)__builtin_ctz(div) : (int8_t)-1;
    bucket_bits = (bucket_num & (bucket_num - 1)) == 0 && bucket_num > 1 ? (int8_t)__builtin_ctz(bucket_num) : 0;
    int n = k + e + a;
    cells = (LMVar*)mc_alloc0(curr_mem(), (uint32_t)(sizeof(LMVar) * (size_t)(n + 1)));
    scratch = new (mc_alloc0(curr_mem(), sizeof(EjScratch))) EjScratch();
    // A SUM of an integer column adds the integers in 64 bits, as the serial
    // grouping does, and the NUMERIC state takes them only when the sum would
    // overflow and before the group leaves.
    if (mode != HG_MERGE && a > 0) {
        isum = (Eval**)mc_alloc0(curr_mem(), (uint32_t)(sizeof(Eval*) * (size_t)a));
        for (int x = 0; x < a; x++) isum[x] = int_sum_arg(aggrs[x], projs[k + e + x]);
    }
}

void HashGrpEj::close_cells() {
    int n = k + e + a;
    for (int i = 0; cells && i < n; i++) free_temp(&cells[i]);
    mc_free(cells);
    cells = nullptr;
    mc_free(isum);
    isum = nullptr;
    mc_free(direct);
    direct = nullptr;
    mc_free(row_cols);
    row_cols = nullptr;
    if (scratch) {
        mc_free(scratch->buf);
        mc_free(scratch);
        scratch = nullptr;
    }
}

void HashGrpEj::add_row(char* work, SRow* r) {
    int kx = k + e, n = kx + a;
    if (mode == HG_MERGE) {
        load_row(r, cells, n);
    } else {
        EjRowAsCurrent cur(r);
        for (int i = 0; i < n; i++) compute_expr(i >= kx && isum[i - kx] ? isum[i - kx] : projs[i], &cells[i], work);
    }
    add_cells();
}

namespace {
// The column of the row a projection reads when it only reads one as it
// is (or the integer under an integer SUM's cast), CONST_COL for a
// constant, else -1.
enum { CONST_COL = -2 };
int32_t plain_col(Eval* x, int n) {
    if (x && x->tag == EV_CONST) return CONST_COL;
    if (!x || x->tag != EV_CUR_COL) return -1;
    auto* f = (FieldVal*)x;
    if (f->column < 0 || f->column >= n || f->from_charset != f->to_charset) return -1;
    return f->column;
}

// Cell c of the scan job's projections as a column of the row built of
// them reads (a reference to its bytes, CHAR and NUMERIC trimmed); false for
// an object value, which the row stores in its own form.
bool take_col(const LMVar* c, int32_t type, LMVar* out) {
    if (!(c->flags & VAR_NOT_NULL) || ((c->flags & (VAR_OUT_LINE | VAR_DESC)) && !c->value.ptr)) {
        SetNull(out);
        return true;
    }
    if (c->flags & VAR_DESC) return false;
    if (out->flags2 & VAR_OWN_OBJ) ResetVar(out);
    const char* d = var_data(c);
    uint32_t l = c->len;
    if (type == TYPE_CHAR)
        while (l > 0 && (d[l - 1] == ' ' || d[l - 1] == 0)) l--;
    else if (type == TYPE_NUM)
        while (l > 2 && d[l - 1] == 0) l--;
    if (l <= 8) {
        out->value.u8 = 0;
        memcpy(out->value.bytes, d, l);
        out->len = l;
        out->flags = VAR_NOT_NULL;
    } else {
        SetRef(out, d, l);
    }
    return true;
}
}  // namespace

bool HashGrpEj::chain_cells(char* work, Eval** host, LMVar* row, int n) {
    int kx = k + e, m = kx + a;
    auto compute_all = [&](int32_t skip_from, int32_t skip_to) {
        for (int c = 0; c < n; c++) {
            bool done = false;
            for (int32_t r = skip_from; r < skip_to && !done; r++) done = direct[r] == c;
            if (!done) compute_expr(host[c], &row[c], work);
        }
    };
    if (mode == HG_MERGE || !cells) {
        for (int c = 0; c < n; c++) compute_expr(host[c], &row[c], work);
        return false;
    }
    if (!direct) {
        // Once: each projection's column, or none when any one computes;
        // after them the columns read, each once ([m + 1] of them from
        // [m + 2]); a constant is computed here, once.
        direct = (int32_t*)mc_alloc0(curr_mem(), (uint32_t)(sizeof(int32_t) * (size_t)(2 * m + 2)));
        direct[m] = 1;
        int32_t* reads = direct + m + 2;
        for (int i = 0; i < m; i++) {
            Eval* x = i >= kx && isum[i - kx] ? isum[i - kx] : projs[i];
            direct[i] = plain_col(x, n);
            if (direct[i] == -1) direct[m] = 0;
            if (direct[i] == CONST_COL) compute_expr(x, &cells[i], work);
            bool seen = direct[i] < 0;
            for (int32_t r = 0; r < direct[m + 1] && !seen; r++) seen = reads[r] == direct[i];
            if (!seen) reads[direct[m + 1]++] = direct[i];
        }
        // When each column read is a column of the table row as it is
        // stored (no trimming or conversion on the way), the cells are read
        // from the scan's current row straight.
        bool straight = direct[m] != 0;
        for (int i = 0; i < m && straight; i++) {
            if (direct[i] == CONST_COL) continue;
            Eval* x = i >= kx && isum[i - kx] ? isum[i - kx] : projs[i];
            Eval* h = host[direct[i]];
            auto* f = (FieldVal*)h;
            straight = h->tag == EV_CUR_COL && f->column >= 0 && f->from_charset == f->to_charset &&
                       h->type != TYPE_CHAR && h->type != TYPE_NUM && h->type != TYPE_CLOB &&
                       x->type != TYPE_CHAR && x->type != TYPE_NUM;
        }
        if (straight) {
            row_cols = (int32_t*)mc_alloc0(curr_mem(), (uint32_t)(sizeof(int32_t) * (size_t)m));
            for (int i = 0; i < m; i++)
                row_cols[i] = direct[i] == CONST_COL ? CONST_COL : ((FieldVal*)host[direct[i]])->column;
        }
    }
    int32_t first = m + 2, last = m + 2 + direct[m + 1];
    if (!direct[m]) {
        for (int c = 0; c < n; c++) compute_expr(host[c], &row[c], work);
        return false;
    }
    if (row_cols) {
        if (const SRow* cur = curr_thd()->cur_srow) {
            for (int i = 0; i < m; i++)
                if (row_cols[i] != CONST_COL) srow_get_col(cur, row_cols[i], &cells[i]);
            add_cells();
            return true;
        }
    }
    // Only the columns the groups read are computed.
    for (int32_t r = first; r < last; r++) compute_expr(host[direct[r]], &row[direct[r]], work);
    for (int i = 0; i < m; i++) {
        if (direct[i] == CONST_COL) continue;
        Eval* x = i >= kx && isum[i - kx] ? isum[i - kx] : projs[i];
        if (!take_col(&row[direct[i]], x->type, &cells[i])) {
            // The host builds the row of every column.
            compute_all(first, last);
            return false;
        }
    }
    add_cells();
    return true;
}

void HashGrpEj::add_cells() {
    int kx = k + e;
    bool sets = mode == HG_SETS_DEALT || mode == HG_SETS_HASHED;
    ItemMaker mk{k, e, a, aggrs, sets, isum};
    uint32_t hash = cells_hash(cells, key_types, k, sets);
    uint32_t q = div_shift >= 0 ? hash >> div_shift : hash / (uint32_t)pe_num;
    // A power-of-two count takes the top bits of the hash times the golden
    // ratio: an integer key's hash is about the integer itself, and its low
    // bits alone would put keys of a common stride in few buckets.
    uint32_t b = bucket_bits ? (q * 2654435769u) >> (32 - bucket_bits) : q % bucket_num;
    GrpItem** chain = &buckets[b];
    // Most rows find their group in the chain; a new group, or with
    // positions a row that may give its group other keys, goes through
    // find_item.
    GrpItem* it = nullptr;
    if (!pos)
        for (it = *chain; it; it = it->next)
            if (it->hash == hash && item_matches(it, cells, key_types, k, kx, kx + a, sets)) break;
    if (!it) it = find_item(mem, mk, chain, cells, hash, key_types, pos, sets);
    if (!it) {
        release_items(buckets, bucket_num, kx, a, aggrs);
        memset(buckets, 0, sizeof(GrpItem*) * bucket_num);
        free_sga_mems(mem);
        lm_raise(3, ERR_SGA_ALLOC);
    }
    for (int x = 0; x < a; x++) {
        LMVar* v = &cells[kx + x];
        if (mode == HG_MERGE)
            ej_merge_value(aggrs[x], item_state(it, kx, x), v, *scratch);
        else if (isum[x]) {
            if (!var_is_null(v))
                int_sum_add(aggrs[x], item_state(it, kx, x), item_isum(it, kx, x, aggrs[x]), v,
                            ((CastNode*)projs[kx + x])->from_type);
        } else if (!var_is_null(v) || aggr_takes_nulls(aggrs[x]))
            aggrs[x]->accum(item_state(it, kx, x), v);
    }
}

void HashGrpEj::emit_groups(char* work) {
    int kx = k + e, n = kx + a;
    (void)n;
    bool final = mode == HG_FINAL_HASHED || mode == HG_MERGE;
    // Final rows leave the scan position out; partial ones carry it to
    // the merging job.
    int shown = final && pos ? kx - 1 : kx;
    for (uint32_t b = 0; b < bucket_num; b++)
        for (GrpItem* it = buckets[b]; it; it = it->next) {
            for (int c = 0; c < shown; c++) {
                ResetVar(&proj_cells[c]);
                item_col(it, kx, n, c, &proj_cells[c]);
            }
            for (int x = 0; x < a; x++) {
                char* st = item_state(it, kx, x);
                LMVar* out = &proj_cells[shown + x];
                if (isum && isum[x]) int_sum_fold(aggrs[x], st, item_isum(it, kx, x, aggrs[x]));
                if (!final) {
                    ej_partial_value(aggrs[x], st, out);
                    continue;
                }
                if (aggrs[x]->final) aggrs[x]->final(st);
                ResetVar(out);
                aggrs[x]->result(st, out);
            }
            ej_emit_cells(this, work, proj_cells, shown + a, true);
        }
}

void HashGrpEj::execute(char* work) {
    open_groups();
    try {
        for (;;) {
            SRow* r;
            if (mode == HG_FINAL_HASHED || mode == HG_SETS_HASHED) {
                uint32_t ph = 0;
                r = get_srow(1, ph);
            } else {
                r = get_srow(1);
            }
            if (!r) break;
            add_row(work, r);
        }
        emit_groups(work);
    } catch (...) {
        close_cells();
        throw;
    }
    close_cells();
    end_eject();
}

// Chained to a scan job: the job's rows, one by one, in its thread and
// work area; its end emits the groups.
void HashGrpEj::chain_proc(char* work, SRow* row) {
    chain_work = work;
    if (!mem_open) open_groups();
    add_row(work, row);
}

bool HashGrpEj::chain_row(char* work, Eval** host, LMVar* row, int n) {
    chain_work = work;
    if (!mem_open) open_groups();
    return chain_cells(work, host, row, n);
}

void HashGrpEj::chain_over() {
    if (!mem_open) open_groups();
    emit_groups(chain_work);
    close_cells();
    end_eject();
}

void HashGrpEj::clear(char* work) {
    DataEj::clear(work);
    close_cells();
    for (int i = 0; proj_cells && i < proj_num; i++) ResetVar(&proj_cells[i]);
    release_items(buckets, bucket_num, k + e, a, aggrs);
    mc_free(buckets);
    buckets = nullptr;
    if (mem_open) free_sga_mems(mem);
    mem_open = 0;
}

// ---- SortGrpEj ------------------------------------------------------------------------

SortGrpEj::SortGrpEj(const EjHead& h, int32_t kk, CmpItem* sort_keys, int32_t ee, int32_t aa, const int32_t* ids,
                     const bool* dist, int32_t producers, bool pos)
    : DataEj(h.query_id, h.step, h.aim_step, h.lpu, h.aim_input, h.eje_mode, h.charset_no, h.pe_num, h.pes,
             h.single_pe, h.key_num, h.keys, h.proj_num, h.projs, h.filter),
      k(kk), e(ee), a(aa), in(nullptr), op(nullptr) {
    type = EJ_SORT_GRP;
    if (k < 0 || e < 0 || a < 0 || (int64_t)k + e + a + (pos ? 1 : 0) != proj_num) lm_raise(3, ERR_DATA_FORMAT);
    for (int i = 0; i < proj_num; i++)
        if (!projs[i]) lm_raise(3, ERR_DATA_FORMAT);
    for (CmpItem* c = sort_keys; c; c = c->next)
        if (c->column < 0 || c->column >= proj_num || !c->compare) lm_raise(3, ERR_DATA_FORMAT);
    Aggre** ag = ej_aggrs_of(ids, a);
    bool* d = (bool*)mc_alloc0(curr_mem(), (uint32_t)(a > 0 ? a : 1));
    for (int i = 0; i < a; i++) d[i] = dist && dist[i];
    open_inputs(1, &producers);
    in = new (mc_alloc0(curr_mem(), sizeof(EjInScan))) EjInScan(this, true);
    op = new (mc_alloc0(curr_mem(), sizeof(SortGroup)))
        SortGroup(curr_mem(), in, k, e, a, projs, sort_keys, ag, d, 0, step, 1, nullptr, nullptr, 0);
    if (pos) op->pos_expr = projs[k + e + a];
    ej_take_work(this);
}

void SortGrpEj::execute(char* work) { ej_drive_op(this, op, work, true); }

// ---- GroupingEj -----------------------------------------------------------------------

GroupingEj::GroupingEj(const EjHead& h, int32_t kk, int32_t ee, int32_t aa, const TypeID* kt, const int32_t* ids,
                       int32_t producers, int32_t ncore, GroupingCore* cs, uint32_t nb, bool with_pos)
    : DataEj(h.query_id, h.step, h.aim_step, h.lpu, h.aim_input, h.eje_mode, h.charset_no, h.pe_num, h.pes,
             h.single_pe, h.key_num, h.keys, 0, nullptr, h.filter),
      k(kk), e(ee), a(aa), key_types(nullptr), aggrs(nullptr), core_num(ncore), cores(cs), bucket_num(nb),
      buckets(nullptr), items(nullptr), item_num(0), mem{}, mem_open(0), set_states(nullptr), pos(with_pos) {
    type = EJ_HASH_GRP;
    // The grouping id keeps a bit per key.
    if (k < 1 || k > 32 || e < 0 || a < 0 || (int64_t)k + e + a > 0xFFFF || !kt || (pos && e < 1))
        lm_raise(3, ERR_DATA_FORMAT);
    if (bucket_num < 1 || bucket_num > BUCKETS_MAX || core_num < 1 || !cores) lm_raise(3, ERR_DATA_FORMAT);
    for (int i = 0; i < core_num; i++) {
        const GroupingCore& c = cores[i];
        if (c.col_count > (uint32_t)k || c.set_count < 1 || !c.set_cols || (c.col_count && !c.cols))
            lm_raise(3, ERR_DATA_FORMAT);
        for (uint32_t j = 0; j < c.col_count; j++)
            if (c.cols[j] < 0 || c.cols[j] >= k) lm_raise(3, ERR_DATA_FORMAT);
        for (int j = 0; j < c.set_count; j++)
            if (c.set_cols[j] < 0 || (uint32_t)c.set_cols[j] > c.col_count) lm_raise(3, ERR_DATA_FORMAT);
    }
    key_types = (TypeID*)mc_alloc0(curr_mem(), (uint32_t)(sizeof(TypeID) * (size_t)k));
    for (int i = 0; i < k; i++) {
        if (!get_type(kt[i])) lm_raise(3, ERR_DATA_FORMAT);
        key_types[i] = kt[i];
    }
    aggrs = ej_aggrs_of(ids, a);
    // The output cells: keys, extras (the scan position left out), results
    // and the grouping id.
    proj_num = k + e + a + 1 - (pos ? 1 : 0);
    proj_cells = (LMVar*)mc_alloc0(curr_mem(), (uint32_t)(sizeof(LMVar) * (size_t)proj_num));
    open_inputs(1, &producers);
}

namespace {

int cmp_prefix(const GroupingEj* g, const GroupingCore* c, const GrpItem* x, const GrpItem* y, int m) {
    for (int i = 0; i < m; i++) {
        int col = c->cols[i];
        LMVar a{}, b{};
        item_col(x, g->k + g->e, g->k + g->e + g->a, col, &a);
        item_col(y, g->k + g->e, g->k + g->e + g->a, col, &b);
        bool an = var_is_null(&a), bn = var_is_null(&b);
        if (an || bn) {
            if (an && bn) continue;
            return an ? 1 : -1;  // the NULL group after the others
        }
        TType* t = get_type(g->key_types[col]);
        int r = t->cmp((void*)var_data(&a), (int)a.len, (void*)var_data(&b), (int)b.len);
        if (r) return r < 0 ? -1 : 1;
    }
    return 0;
}

int64_t state_stride(Aggre** aggrs, int a) {
    int64_t s = 0;
    for (int x = 0; x < a; x++) s += align8(aggrs[x]->state_size > 0 ? aggrs[x]->state_size : 8);
    return s;
}

char* set_state(char* base, Aggre** aggrs, int a, int set, int x) {
    char* p = base + set * state_stride(aggrs, a);
    for (int i = 0; i < x; i++) p += align8(aggrs[i]->state_size > 0 ? aggrs[i]->state_size : 8);
    return p;
}

void start_states(char* base, Aggre** aggrs, int a, int set) {
    for (int x = 0; x < a; x++) {
        char* st = set_state(base, aggrs, a, set, x);
        memset(st, 0, (size_t)align8(aggrs[x]->state_size > 0 ? aggrs[x]->state_size : 8));
        aggrs[x]->ini(st);
    }
}

}  // namespace

void GroupingEj::emit(char* work, const GroupingCore* c, int set, const GrpItem* item, char* base) {
    int n = proj_num;
    int kx = k + e;
    for (int i = 0; i < n; i++) ReleaseVar(&proj_cells[i]);
    uint32_t mask = k >= 32 ? 0xFFFFFFFFu : ((1u << k) - 1);
    for (int i = 0; i < c->set_cols[set]; i++) {
        int col = c->cols[i];
        mask &= ~(1u << (k - 1 - col));
        if (item) item_col(item, kx, kx + a, col, &proj_cells[col]);
    }
    int shown = pos ? kx - 1 : kx;
    for (int x = k; item && x < shown; x++) item_col(item, kx, kx + a, x, &proj_cells[x]);
    for (int x = 0; x < a; x++) {
        char* st = set_state(base, aggrs, a, set, x);
        if (aggrs[x]->final) aggrs[x]->final(st);
        LMVar tmp{};
        aggrs[x]->result(st, &tmp);
        // The state starts again below: the row keeps a copy of the value.
        CopyVar(curr_mem(), &proj_cells[shown + x], &tmp);
        ReleaseVar(&tmp);
        aggrs[x]->ini(st);
    }
    start_states(base, aggrs, a, set);
    set_i4(&proj_cells[n - 1], (int32_t)mask);
    ej_emit_cells(this, work, proj_cells, n, true);
}

void GroupingEj::execute(char* work) {
    init_sga_ctl(mem);
    mem_open = 1;
    buckets = (GrpItem**)mc_alloc0(curr_mem(), (uint32_t)(sizeof(GrpItem*) * bucket_num));
    int kx = k + e, n = kx + a;
    int max_sets = 1;
    for (int i = 0; i < core_num; i++) max_sets = std::max(max_sets, cores[i].set_count);
    set_states = (char*)mc_alloc0(curr_mem(), (uint32_t)(state_stride(aggrs, a) * max_sets + 8));
    uint8_t* pending = (uint8_t*)mc_alloc0(curr_mem(), (uint32_t)max_sets);
    // Per set, the group of the current run whose row shows: the first of
    // the run, or with positions the one the serial scan met first.
    const GrpItem** shows = (const GrpItem**)mc_alloc0(curr_mem(), (uint32_t)(sizeof(GrpItem*) * (size_t)max_sets));
    LMVar* cells = (LMVar*)mc_alloc0(curr_mem(), (uint32_t)(sizeof(LMVar) * (size_t)(n + 1)));
    ItemMaker mk{k, e, a, aggrs, true};
    EjScratch scratch;
    int core_at = -1;
    try {
        while (SRow* r = get_srow(1)) {
            load_row(r, cells, n);
            uint32_t hash = cells_hash(cells, key_types, k, true);
            GrpItem** chain = &buckets[hash % bucket_num];
            GrpItem* it = find_item(mem, mk, chain, cells, hash, key_types, pos, true);
            if (!it) lm_raise(3, ERR_SGA_ALLOC);
            for (int x = 0; x < a; x++) ej_merge_value(aggrs[x], item_state(it, kx, x), &cells[kx + x], scratch);
        }
        for (uint32_t b = 0; b < bucket_num; b++)
            for (GrpItem* it = buckets[b]; it; it = it->next) item_num++;
        items = (GrpItem**)mc_alloc0(curr_mem(), (uint32_t)(sizeof(GrpItem*) * (size_t)(item_num + 1)));
        int64_t at = 0;
        for (uint32_t b = 0; b < bucket_num; b++)
            for (GrpItem* it = buckets[b]; it; it = it->next) items[at++] = it;
        bool empty_done = false;
        for (int ci = 0; ci < core_num; ci++) {
            const GroupingCore* c = &cores[ci];
            core_at = ci;
            for (int s = 0; s < c->set_count; s++) {
                start_states(set_states, aggrs, a, s);
                pending[s] = 0;
            }
            if (item_num == 0) {
                // An empty input gives the grand total alone, once.
                for (int s = 0; s < c->set_count && !empty_done; s++)
                    if (c->set_cols[s] == 0) {
                        empty_done = true;
                        emit(work, c, s, nullptr, set_states);
                    }
                continue;
            }
            if (item_num > 1)
                std::sort(items, items + item_num, [this, c](const GrpItem* x, const GrpItem* y) {
                    return cmp_prefix(this, c, x, y, (int)c->col_count) < 0;
                });
            for (int64_t i = 0; i < item_num; i++) {
                for (int s = 0; s < c->set_count; s++)
                    if (pending[s] && cmp_prefix(this, c, items[i - 1], items[i], c->set_cols[s]) != 0) {
                        emit(work, c, s, shows[s], set_states);
                        pending[s] = 0;
                    }
                for (int s = 0; s < c->set_count; s++) {
                    for (int x = 0; x < a; x++)
                        aggrs[x]->merge(set_state(set_states, aggrs, a, s, x), item_state(items[i], kx, x));
                    if (!pending[s] || (pos && item_pos(items[i], kx, n) < item_pos(shows[s], kx, n)))
                        shows[s] = items[i];
                    pending[s] = 1;
                }
            }
            for (int s = 0; s < c->set_count; s++)
                if (pending[s]) {
                    emit(work, c, s, shows[s], set_states);
                    pending[s] = 0;
                }
            for (int s = 0; s < c->set_count; s++)
                for (int x = 0; x < a; x++) aggrs[x]->ini(set_state(set_states, aggrs, a, s, x));
            core_at = -1;
        }
    } catch (...) {
        if (core_at >= 0)
            for (int s = 0; s < cores[core_at].set_count; s++)
                for (int x = 0; x < a; x++) aggrs[x]->ini(set_state(set_states, aggrs, a, s, x));
        for (int i = 0; i < n; i++) free_temp(&cells[i]);
        mc_free(cells);
        mc_free(pending);
        mc_free(shows);
        mc_free(scratch.buf);
        throw;
    }
    for (int i = 0; i < n; i++) free_temp(&cells[i]);
    mc_free(cells);
    mc_free(pending);
    mc_free(shows);
    mc_free(scratch.buf);
    end_eject();
}

void GroupingEj::clear(char* work) {
    DataEj::clear(work);
    for (int i = 0; proj_cells && i < proj_num; i++) ReleaseVar(&proj_cells[i]);
    release_items(buckets, bucket_num, k + e, a, aggrs);
    mc_free(buckets);
    buckets = nullptr;
    mc_free(items);
    items = nullptr;
    mc_free(set_states);
    set_states = nullptr;
    if (mem_open) free_sga_mems(mem);
    mem_open = 0;
}
