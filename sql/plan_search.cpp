// The path search of a query block (see plan_search.h).
//
// Level search: level 1 holds one path per FROM item; level k the cheapest
// path found for each set of k items, built by joining a path of level p
// with a disjoint one of level k - p whenever conditions of the block
// connect them (no cross products), and by applying a WHERE-level sub-link
// to a path of level k - 1 that delivers what the sub-link reads. One
// survivor per item set: a candidate replaces the kept one only when it is
// strictly cheaper. When the items cannot all be connected, the cheapest
// partial path is joined to what is left by cross joins.
//
// The block's join conditions are the conjuncts of its WHERE that read two
// or more items. The rewrite puts back the closure of equal columns (n equal
// columns give n(n-1)/2 equalities); the search groups such equalities into
// families of equal columns and lets one equality per family connect two
// paths, so a join of many tables on one column costs one key per join and
// each pair is priced without walking the closure. The plan builder places
// every condition at the lowest join that has all its items, so no
// condition is lost whatever the search kept as keys.
#include "sql/plan_search.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <strings.h>
#include <unordered_map>
#include <vector>

#include "catalog/table.h"
#include "memory/list.h"
#include "memory/memctx.h"
#include "runtime/config.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "session/dbc.h"
#include "sql/analyse.h"
#include "sql/exec/ops.h"
#include "sql/expr_walk.h"
#include "sql/plan_count.h"
#include "sql/query.h"
#include "sql/raw_nodes.h"
#include "sql/rewrite.h"
#include "types/core/cast.h"
#include "types/core/ttype.h"

namespace {

constexpr double HASH_ONE_COST = 2, ROW_MEM_COST = 3, ISCAN_ONE_COST = 10;
enum { MAX_ITEMS = 64, MAX_LEAVES = 128 };

TypeID tid(const Expr* e) { return e && e->type ? (TypeID)e->type->type_id : 0; }

bool is_lob_type(const Expr* e) {
    if (!e || !e->type) return false;
    TType* t = e->type;
    return t->type_id == TYPE_CLOB || t->type_id == TYPE_BLOB || t->type_id == TYPE_JSON || t->is_lob;
}

bool is_eq(const Expr* e) {
    return e && e->tag == T_ExprOp && ((ExprOp*)e)->oname && !strcmp(((ExprOp*)e)->oname, "=") &&
           ((ExprOp*)e)->left && ((ExprOp*)e)->right;
}

void check_interrupt() {
    Thd* t = curr_thd();
    int32_t code = t->intr_code;
    if (!code) return;
    t->intr_code = 0;
    if (code == 101) lm_raise(4, ERR_ABORT);
}

bool mask_meets(const BitMask& a, const BitMask& b) { return (a.w[0] & b.w[0]) || (a.w[1] & b.w[1]); }
bool mask_within(const BitMask& a, const BitMask& b) { return !(a.w[0] & ~b.w[0]) && !(a.w[1] & ~b.w[1]); }
BitMask mask_or(const BitMask& a, const BitMask& b) {
    BitMask m;
    m.w[0] = a.w[0] | b.w[0];
    m.w[1] = a.w[1] | b.w[1];
    return m;
}
bool mask_empty(const BitMask& a) { return !a.w[0] && !a.w[1]; }

// Whether the column reference belongs to the block (else it is a value of
// an enclosing block, fixed while the block runs).
bool own_field(Query* q, ExprField* f) { return !f->qry || f->qry == q || f->qry == q->scope; }

void number_leaves(Relation* r, Relation** leaves, int& next_bit) {
    if (r->tag == T_RSubJoin) {
        number_leaves(r->left, leaves, next_bit);
        number_leaves(r->right, leaves, next_bit);
        return;
    }
    if (leaves && next_bit < MAX_LEAVES) leaves[next_bit] = r;
    next_bit++;
}

// The leaves of a block, numbered in FROM order.
struct Leaves {
    Relation* leaf[MAX_LEAVES];
    int n = 0;
    explicit Leaves(Query* q) {
        for (List* c = q->from; c; c = c->next) number_leaves((Relation*)c->datum.ptr, leaf, n);
        if (n > MAX_LEAVES) n = MAX_LEAVES;
    }
    int bit(Relation* r) const {
        for (int i = 0; i < n; i++)
            if (leaf[i] == r) return i;
        return -1;
    }
    BitMask mask(Relation* r) const {
        BitMask m;
        if (!r) return m;
        if (r->tag == T_RSubJoin) return mask_or(mask(r->left), mask(r->right));
        m.set_bit(bit(r));
        return m;
    }
};

// What an expression reads of the block.
struct Reads {
    Query* q;
    const Leaves* lv;
    BitMask mask;
    bool sublink = false;
    bool special = false;  // ROWNUM or an aggregate
};

uint8_t reads_walk(Expr* e, void* a, void*) {
    auto* r = (Reads*)a;
    switch ((int32_t)e->tag) {
    case T_ExprField: {
        auto* f = (ExprField*)e;
        if (f->rel && own_field(r->q, f)) r->mask = mask_or(r->mask, r->lv->mask(f->rel));
        return 0;
    }
    case T_ExprSubLink:
        r->sublink = true;
        return 1;
    case T_ExprRownum:
    case T_AggrRef:
        r->special = true;
        return 0;
    default:
        return 1;
    }
}

Reads reads_of(Query* q, const Leaves& lv, Expr* e) {
    Reads r{q, &lv, {}};
    if (e) traver_expr(e, reads_walk, &r, nullptr);
    return r;
}

}  // namespace

// Whether a block at or below s reads a column of q.
bool refers_to(Query* s, Query* q, int depth);
bool rel_refers_to(Relation* r, Query* q, int depth) {
    if (!r) return false;
    switch ((int32_t)r->tag) {
    case T_RSubQry: return refers_to(r->subq, q, depth + 1);
    case T_RSubJoin:
    case T_RSetOp: return rel_refers_to(r->left, q, depth) || rel_refers_to(r->right, q, depth);
    default: return false;
    }
}
bool refers_to(Query* s, Query* q, int depth) {
    if (!s) return false;
    // Too deep to tell: taken as reading q.
    if (depth > 32) return true;
    for (List* c = s->outer_refs; c; c = c->next)
        if (c->datum.ptr == q || (q->scope && c->datum.ptr == q->scope)) return true;
    if (s->setop && rel_refers_to(s->setop, q, depth)) return true;
    for (List* c = s->from; c; c = c->next)
        if (rel_refers_to((Relation*)c->datum.ptr, q, depth)) return true;
    for (List* c = s->sublinks; c; c = c->next)
        if (refers_to(((ExprSubLink*)c->datum.ptr)->subq, q, depth + 1)) return true;
    return false;
}

bool sublink_reads(Expr* e, Query* q) {
    if (!e) return false;
    auto walk = [](Expr* x, void* qv, void*) -> int8_t {
        if (x->tag != T_ExprSubLink) return -1;
        auto* q = (Query*)qv;
        for (Query* p = q; p; p = p->parent)
            if (refers_to(((ExprSubLink*)x)->subq, p)) return 1;
        return -1;
    };
    return traver_check_expr(e, walk, q, nullptr, 0) >= 0;
}

namespace {

// The leaves a WHERE-level sub-link needs: those of its operands; all of
// the block's when its query reads the block (it is then applied on a path
// that has every leaf).
BitMask sublink_needs(Query* q, const Leaves& lv, ExprSubLink* link) {
    BitMask m;
    if (refers_to(link->subq, q)) {
        for (int i = 0; i < lv.n; i++) m.set_bit(i);
        return m;
    }
    for (List* c = link->operands; c; c = c->next) m = mask_or(m, reads_of(q, lv, (Expr*)c->datum.ptr).mask);
    for (List* c = link->outer_keys; c; c = c->next) m = mask_or(m, reads_of(q, lv, (Expr*)c->datum.ptr).mask);
    m = mask_or(m, reads_of(q, lv, link->pair_filter).mask);
    return m;
}

// A WHERE conjunct and what it reads of the block.
struct Conj {
    Expr* expr;
    BitMask mask;
    bool plain;  // no sub-link, ROWNUM or aggregate
};

// The selectivity of an equality on a join key: that of the table column
// it reads (col -1: none, rate 1).
struct KeyRate {
    double rate = 1;
    int col = -1;
};

// Counted per table column: the same column's equality is applied once
// along a path.
double counted_rate(const KeyRate& k, BitMask& counted) {
    if (k.col < 0 || (k.col < 128 && counted.test(k.col))) return 1;
    counted.set_bit(k.col);
    return k.rate;
}

KeyRate key_rate_of(Expr* e) {
    KeyRate k;
    while (e && e->tag == T_ExprCast) e = ((ExprUnary*)e)->arg;
    if (!e || e->tag != T_ExprField) return k;
    auto* f = (ExprField*)e;
    if (!f->rel || f->rel->tag != T_RTable || !f->rel->object || f->col < 0) return k;
    bool known;
    k.rate = get_field_select_rate((Table*)f->rel->object, f->col, known);
    k.col = f->col;
    return k;
}

// A join condition of the block; for an equality, what each operand reads,
// the selectivity of each as a key, and whether an earlier equality has the
// same two operands.
struct JoinConj {
    Expr* expr;
    BitMask mask;
    bool eq;
    bool repeat;
    BitMask left, right;
    KeyRate left_rate, right_rate;
};

// What every candidate of one block's search shares, made once per search
// rather than per candidate: the numbered leaves, the WHERE conjuncts with
// the leaves each reads, the join conditions among them, and the WHERE-level
// sub-links (link i has bit lv.n + i) with the leaves each needs.
struct Block {
    Query* q;
    Leaves lv;
    std::vector<Conj> conjs;
    std::vector<JoinConj> joins;
    std::vector<ExprSubLink*> links;
    std::vector<BitMask> link_needs;

    explicit Block(Query* qq) : q(qq), lv(qq) {}
    // Reads the WHERE and the sub-links; called once the sub-links'
    // queries are searched.
    void prepare();
    // The index of a WHERE-level sub-link (the number of links when it is
    // not one of them).
    int link_index(ExprSubLink* link) const {
        int i = 0;
        for (ExprSubLink* l : links) {
            if (l == link) break;
            i++;
        }
        return i;
    }
};

void Block::prepare() {
    std::vector<BitMask> item_masks;
    for (List* c = q->from; c; c = c->next) item_masks.push_back(lv.mask((Relation*)c->datum.ptr));
    for (List* c = expand_and_expr(q->where); c; c = c->next) {
        auto* e = (Expr*)c->datum.ptr;
        Reads r = reads_of(q, lv, e);
        bool plain = !r.sublink && !r.special;
        conjs.push_back({e, r.mask, plain});
        if (!plain) continue;
        // Items, not leaves: the conjuncts of one explicit join are its own.
        int items = 0;
        for (size_t i = 0; i < item_masks.size() && items < 2; i++)
            if (mask_meets(item_masks[i], r.mask)) items++;
        if (items < 2) continue;
        JoinConj jc{e, r.mask, is_eq(e), false, {}, {}, {}, {}};
        if (jc.eq) {
            auto* o = (ExprOp*)e;
            jc.left = reads_of(q, lv, o->left).mask;
            jc.right = reads_of(q, lv, o->right).mask;
            jc.left_rate = key_rate_of(o->left);
            jc.right_rate = key_rate_of(o->right);
            for (const JoinConj& p : joins) {
                if (!p.eq) continue;
                auto* po = (ExprOp*)p.expr;
                if ((po->left == o->left && po->right == o->right) || (po->left == o->right && po->right == o->left))
                    jc.repeat = true;
            }
        }
        joins.push_back(jc);
    }
    for (List* c = where_sublinks(q); c; c = c->next) {
        auto* l = (ExprSubLink*)c->datum.ptr;
        links.push_back(l);
        link_needs.push_back(sublink_needs(q, lv, l));
    }
}

// The builders the search calls, handed the block's state.
Path* one_rel_in(MemCtx* ctx, const Block& b, Relation* r, List* exports);
Path* join_in(const Block& b, Path* l, Path* r, List* conds, JType kind, List* exports, bool filter);
PathPair join2_in(const Block& b, PathPair* l, PathPair* r, List* conds, JType kind, List* exports);
Path* hash_sublk_in(const Block& b, Path* outer, ExprSubLink* link, int li, List* exports);
Path* sublk_in(const Block& b, Path* outer, int li, List* exports);
PathPair sublk2_in(const Block& b, PathPair* outer, int li, List* exports);
List* join_conds_between(const Block& b, Path* a, Path* c);

double path_rows(Path* p) { return p && p->rows > 0 ? p->rows : 1; }

// The path of a block searched elsewhere, for its costs; a block without a
// path (no FROM item, answered from the stored row count) costs nothing and
// gives one row.
void sub_costs(Path* p, double& startup, double& run, double& rows) {
    if (!p) {
        startup = run = 0;
        rows = 1;
        return;
    }
    startup = p->startup_cost;
    run = p->run_cost;
    rows = path_rows(p);
}

// ---- join conditions and their families ----

// One join condition of the block: the items it reads, and for an equality
// between one side's and the other side's columns, the two operands.
struct JoinCond {
    Expr* expr;
    uint64_t items;
    uint64_t left_items;   // equality operands' items (0 when not an equality)
    uint64_t right_items;
    int family;            // >= 0: a column equality of that family
};

// A column that takes part in join equalities.
struct KeyCol {
    ExprField* col;
    int item;
    double rate;       // equality selectivity, 1 when unknown
    bool counted;      // already applied by its item's own filter
};

struct Family {
    std::vector<int> cols;  // KeyCol indexes
    uint64_t items = 0;
};

// Everything the search of one block needs.
struct Search : Block {
    MemCtx* ctx;
    int nitem = 0;                    // FROM items
    Relation* item[MAX_ITEMS];
    uint64_t leaf_item[MAX_LEAVES];   // leaf bit -> item bit
    int nlink = 0;
    std::vector<JoinCond> conds;
    std::vector<int> others;          // conds that are not family equalities
    std::vector<KeyCol> keycols;
    std::vector<Family> fams;
    List* exports = nullptr;

    Search(MemCtx* c, Query* qq) : Block(qq), ctx(c) {}

    uint64_t items_of(const BitMask& m) const {
        uint64_t r = 0;
        for (int w = 0; w < 2; w++)
            for (uint64_t b = m.w[w]; b; b &= b - 1) {
                int i = w * 64 + __builtin_ctzll(b);
                if (i < lv.n) r |= leaf_item[i];
            }
        return r;
    }
};

int keycol_of(Search& s, ExprField* f) {
    for (size_t i = 0; i < s.keycols.size(); i++)
        if (s.keycols[i].col == f) return (int)i;
    KeyCol k{f, -1, 1, false};
    int b = s.lv.bit(f->rel);
    if (b >= 0) k.item = __builtin_ctzll(s.leaf_item[b]);
    if (f->rel && f->rel->tag == T_RTable && f->rel->object && f->col >= 0) {
        bool known;
        k.rate = get_field_select_rate((Table*)f->rel->object, f->col, known);
    }
    s.keycols.push_back(k);
    return (int)s.keycols.size() - 1;
}

int find_root(std::vector<int>& up, int i) {
    while (up[i] != i) i = up[i] = up[up[i]];
    return i;
}

// The join conditions of the block, and the families of its column
// equalities.
void collect_conds(Search& s) {
    std::vector<std::pair<int, int>> edges;
    for (const JoinConj& j : s.joins) {
        Expr* e = j.expr;
        JoinCond jc{e, s.items_of(j.mask), 0, 0, -1};
        // A join condition holds no sub-link, ROWNUM or aggregate: neither
        // do its operands.
        if (j.eq) {
            auto* o = (ExprOp*)e;
            uint64_t li = s.items_of(j.left), ri = s.items_of(j.right);
            if (li && ri && !(li & ri)) {
                jc.left_items = li;
                jc.right_items = ri;
                if (o->left->tag == T_ExprField && o->right->tag == T_ExprField && tid(o->left) == tid(o->right) &&
                    ((ExprField*)o->left)->row_kind == ROW_PLAIN && ((ExprField*)o->right)->row_kind == ROW_PLAIN) {
                    int a = keycol_of(s, (ExprField*)o->left), b = keycol_of(s, (ExprField*)o->right);
                    edges.push_back({a, b});
                    jc.family = -2;  // set below
                }
            }
        }
        s.conds.push_back(jc);
    }
    if (edges.empty()) {
        for (size_t i = 0; i < s.conds.size(); i++) s.others.push_back((int)i);
        return;
    }
    std::vector<int> up(s.keycols.size());
    for (size_t i = 0; i < up.size(); i++) up[i] = (int)i;
    for (auto& e : edges) up[find_root(up, e.first)] = find_root(up, e.second);
    std::vector<int> fam_of(up.size(), -1);
    for (size_t i = 0; i < up.size(); i++) {
        int r = find_root(up, (int)i);
        if (fam_of[r] < 0) {
            fam_of[r] = (int)s.fams.size();
            s.fams.emplace_back();
        }
        Family& f = s.fams[fam_of[r]];
        f.cols.push_back((int)i);
        if (s.keycols[i].item >= 0) f.items |= 1ull << s.keycols[i].item;
    }
    size_t k = 0;
    for (size_t i = 0; i < s.conds.size(); i++) {
        JoinCond& jc = s.conds[i];
        if (jc.family == -2)
            jc.family = fam_of[find_root(up, edges[k++].first)];
        else
            s.others.push_back((int)i);
    }
}

// How the conditions connect two item sets: whether any does, the number
// of equi-join keys, and the selectivity of the keys on the side given.
struct Connect {
    bool any = false;
    int keys = 0;
    double sel = 1;
};

// Selectivity of one key column unless the path applied it already.
double key_rate(Search& s, int kc, BitMask& counted) {
    KeyCol& k = s.keycols[kc];
    if (k.counted) return 1;
    if (kc < 128) {
        if (counted.test(kc)) return 1;
        counted.set_bit(kc);
    }
    return k.rate;
}

// small: the items of the side with fewer rows, whose key columns give the
// selectivity (the right side's on a tie).
Connect connect(Search& s, uint64_t a, uint64_t b, uint64_t small, BitMask& counted) {
    Connect c;
    uint64_t ab = a | b;
    for (auto& f : s.fams) {
        if (!(f.items & a) || !(f.items & b)) continue;
        c.any = true;
        c.keys++;
        for (int kc : f.cols)
            if (s.keycols[kc].item >= 0 && (small >> s.keycols[kc].item & 1)) {
                c.sel *= key_rate(s, kc, counted);
                break;
            }
    }
    for (int ci : s.others) {
        JoinCond& jc = s.conds[ci];
        if ((jc.items & ~ab) || !(jc.items & a) || !(jc.items & b)) continue;
        c.any = true;
        if (jc.left_items && (((jc.left_items & ~a) == 0 && (jc.right_items & ~b) == 0) ||
                              ((jc.left_items & ~b) == 0 && (jc.right_items & ~a) == 0))) {
            c.keys++;
            auto* o = (ExprOp*)jc.expr;
            Expr* side = (jc.left_items & ~small) == 0 ? o->left : o->right;
            if (side->tag == T_ExprField) c.sel *= key_rate(s, keycol_of(s, (ExprField*)side), counted);
        }
    }
    return c;
}

// ---- costs ----

void nest_costs(Path* o, Path* i, double& startup, double& run) {
    startup = o->startup_cost + i->startup_cost + o->run_cost / path_rows(o);
    run = path_rows(o) * path_rows(i) + o->run_cost;
}

// The hashed side: the one with fewer rows, the right one on a tie.
bool build_left(Path* l, Path* r) { return r->rows > l->rows; }

void hash_costs(Path* probe, Path* build, double& startup, double& run) {
    startup = probe->total() + build->total() + (HASH_ONE_COST + ROW_MEM_COST) * path_rows(build);
    run = HASH_ONE_COST * path_rows(probe);
}

JType mirror(JType k) { return k == J_LEFT ? J_RIGHT : k == J_RIGHT ? J_LEFT : k; }

PathJoin* new_join(NodeTag tag) { return (PathJoin*)mcNewNode(curr_mem(), sizeof(PathJoin), tag); }

// ---- levels ----

struct Level {
    std::vector<uint64_t> masks;
    std::vector<Path*> paths;
};

// Up to this many items the item sets index a table directly (256 KiB at
// most, small beside a search that fills it); beyond, a hash map finds them
// (a long chain of items has few connected sets).
enum { DIRECT_ITEMS = 16 };

// Item set -> index of its entry in its level.
struct ItemIndex {
    std::vector<int32_t> direct;               // up to DIRECT_ITEMS items, -1 none
    std::unordered_map<uint64_t, int32_t> at;  // beyond

    explicit ItemIndex(int n) {
        if (n <= DIRECT_ITEMS) direct.assign(size_t(1) << n, -1);
    }
    int32_t find(uint64_t m) const {
        if (!direct.empty()) return direct[m];
        auto it = at.find(m);
        return it == at.end() ? -1 : it->second;
    }
    void add(uint64_t m, int32_t i) {
        if (!direct.empty())
            direct[m] = i;
        else
            at.emplace(m, i);
    }
};

// n over k.
double choose(int n, int k) {
    double r = 1;
    for (int i = 1; i <= k; i++) r = r * (n - k + i) / i;
    return r;
}

// Calls f(ib) for every entry ib >= from of a level of q-item sets (masks)
// that is disjoint from am, in level order. When there are fewer sets of q
// of the other items than entries to scan, the sets are looked up instead.
template <class F>
void each_partner(const ItemIndex& ix, const std::vector<uint64_t>& masks, size_t from, uint64_t am, int q, int n,
                  std::vector<int32_t>& found, F f) {
    size_t nb = masks.size();
    if (from >= nb) return;
    uint64_t all = n >= 64 ? ~0ull : (1ull << n) - 1;
    int rest[MAX_ITEMS], nrest = 0;
    for (uint64_t r = all & ~am; r; r &= r - 1) rest[nrest++] = __builtin_ctzll(r);
    if (ix.direct.empty() || choose(nrest, q) >= (double)(nb - from)) {
        for (size_t ib = from; ib < nb; ib++)
            if (!(am & masks[ib])) f(ib);
        return;
    }
    found.clear();
    for (uint64_t x = (1ull << q) - 1; x < (1ull << nrest);) {
        uint64_t sub = 0;
        for (uint64_t y = x; y; y &= y - 1) sub |= 1ull << rest[__builtin_ctzll(y)];
        int32_t at = ix.direct[sub];
        if (at >= (int32_t)from) found.push_back(at);
        // The next number with as many bits set.
        uint64_t u = x & -x, v = x + u;
        x = v + (((v ^ x) / u) >> 2);
    }
    std::sort(found.begin(), found.end());
    for (int32_t ib : found) f((size_t)ib);
}

// The join nodes of the level search live in chunks of the search's own
// (thousands of them for a dozen items, a few in the plan): the winning
// tree's are copied into statement memory when the search ends.
enum { JOIN_CHUNK = 1024 };

struct LevelTable {
    Level lev[MAX_ITEMS + 2];
    ItemIndex index;
    std::vector<std::unique_ptr<PathJoin[]>> joins;
    int joins_used = JOIN_CHUNK;  // in the last chunk

    explicit LevelTable(int n) : index(n) {}
    PathJoin* new_join(NodeTag tag) {
        if (joins_used == JOIN_CHUNK) {
            joins.emplace_back(new PathJoin[JOIN_CHUNK]);
            joins_used = 0;
        }
        PathJoin* j = &joins.back()[joins_used++];
        memset((void*)j, 0, sizeof(PathJoin));
        j->tag = tag;
        return j;
    }
    bool own(const Path* p) const {
        for (auto& c : joins)
            if (p >= c.get() && p < c.get() + JOIN_CHUNK) return true;
        return false;
    }
    void release(Path* p) {
        if (!own(p)) mc_free(p);
    }
    // The path with the search's own join nodes replaced by copies in
    // statement memory.
    Path* keep(Path* p) {
        if (!p) return p;
        if (own(p)) {
            PathJoin* j = ::new_join(p->tag);
            memcpy((void*)j, (void*)p, sizeof(PathJoin));
            j->outer = keep(j->outer);
            j->inner = keep(j->inner);
            return j;
        }
        if (p->tag == T_PathHashJoin || p->tag == T_PathNestJoin || p->tag == T_PathIdxJoin) {
            auto* j = (PathJoin*)p;
            j->outer = keep(j->outer);
            j->inner = keep(j->inner);
        } else if (p->tag == T_PathHashSublk) {
            auto* l = (PathSublk*)p;
            l->outer = keep(l->outer);
        }
        return p;
    }
    // The index of item set m in its level, -1 when none.
    int32_t find(uint64_t m) const { return index.find(m); }
    void add(int k, uint64_t m, Path* p) {
        index.add(m, (int32_t)lev[k].paths.size());
        lev[k].masks.push_back(m);
        lev[k].paths.push_back(p);
    }
    // The candidate for item set m at level k: kept when no path covers m
    // yet or when the kept one costs strictly more (the loser is freed).
    void offer(int k, uint64_t m, Path* p) {
        int32_t i = find(m);
        if (i < 0) {
            add(k, m, p);
            return;
        }
        Path*& old = lev[k].paths[i];
        if (old->total() > p->total()) {
            release(old);
            old = p;
        } else {
            release(p);
        }
    }
    // Whether a candidate of this total cost would be kept.
    bool wanted(uint64_t m, int k, double total) {
        int32_t i = find(m);
        return i < 0 || lev[k].paths[i]->total() > total;
    }
};

int cheapest(const Level& l) {
    int best = -1;
    for (size_t i = 0; i < l.paths.size(); i++)
        if (best < 0 || l.paths[best]->total() > l.paths[i]->total()) best = (int)i;
    return best;
}

// The index join of a table scan x (probed) driven by the rows of d: the
// cheapest B-tree index of x's table (the first on a tie) whose leading key
// columns the join's equalities bind to values of d of the key column's own
// type; false when none serves.
bool idx_join_of(const Search& s, Path* x, uint64_t xm, Path* d, uint64_t dm, double& startup, double& run,
                 Index*& best) {
    if (x->tag != T_PathTabScan) return false;
    auto* xs = (PathTabScan*)x;
    Relation* rel = xs->rel;
    Table* t = rel && rel->tag == T_RTable ? (Table*)rel->object : nullptr;
    if (!t || t->org_kind != 0 || t->temp_type != 0 || rel->clip || !t->indexes || xs->tid_keys ||
        snapshot_refuses_indexes(t))
        return false;
    // Per column of x: the type a driving value bound to it has (0 none).
    std::vector<int32_t> bound((size_t)t->field_num, 0);
    auto bind = [&](ExprField* f, Expr* other) {
        if (f->rel == rel && f->row_kind == ROW_PLAIN && f->col >= 0 && f->col < t->field_num && other)
            bound[(size_t)f->col] = tid(other);
    };
    for (const auto& f : s.fams) {
        if (!(f.items & xm) || !(f.items & dm)) continue;
        Expr* drv = nullptr;
        for (int kc : f.cols)
            if (s.keycols[kc].item >= 0 && (dm >> s.keycols[kc].item & 1)) drv = s.keycols[kc].col;
        for (int kc : f.cols)
            if (s.keycols[kc].item >= 0 && (xm >> s.keycols[kc].item & 1)) bind(s.keycols[kc].col, drv);
    }
    for (int ci : s.others) {
        const JoinCond& jc = s.conds[ci];
        if (!jc.left_items) continue;
        auto* o = (ExprOp*)jc.expr;
        if ((jc.left_items & ~xm) == 0 && (jc.right_items & ~dm) == 0 && o->left->tag == T_ExprField)
            bind((ExprField*)o->left, o->right);
        else if ((jc.right_items & ~xm) == 0 && (jc.left_items & ~dm) == 0 && o->right->tag == T_ExprField)
            bind((ExprField*)o->right, o->left);
    }
    double rows = (double)t->record_num;
    best = nullptr;
    for (List* c = t->indexes; c; c = c->next) {
        auto* ix = (Index*)c->datum.ptr;
        if (!ix || ix->valid <= 0 || ix->index_type != IDX_BTREE) continue;
        int k = 0;
        double sel = 1;
        while (k < ix->key_num && !ix->keys[k].expr) {
            int32_t col = ix->keys[k].col_no;
            if (col < 0 || col >= t->field_num || !bound[(size_t)col] ||
                bound[(size_t)col] != (ix->key_types[k] & 0x7FFF) || text_key_converted(ix, k))
                break;
            bool known;
            sel *= get_field_select_rate(t, col, known);
            k++;
        }
        if (!k) continue;
        double probe = rows * sel > 1 ? rows * sel : 1;
        double st = d->total(), rn = (idx_join_cost + ISCAN_ONE_COST * probe) * path_rows(d);
        if (!best || startup + run > st + rn) {
            best = ix;
            startup = st;
            run = rn;
        }
    }
    return best != nullptr;
}

// An index join in place of a join costing startup + run: each side in turn
// (x0 first) as the indexed inner one replaces it when it costs strictly
// less or, with hint 9, when the join is a hash join; hint 13 forbids it.
void pick_idx_join(const Search& s, int hint, Path* x0, uint64_t m0, Path* x1, uint64_t m1, NodeTag& tag, Path*& outer,
                   Path*& inner, double& startup, double& run, Index*& index) {
    for (int side = 0; side < 2 && hint != 13; side++) {
        Path* x = side ? x1 : x0;
        Path* d = side ? x0 : x1;
        double st = 0, rn = 0;
        Index* ix = nullptr;
        if (!idx_join_of(s, x, side ? m1 : m0, d, side ? m0 : m1, st, rn, ix)) continue;
        if (startup + run > st + rn || (hint == 9 && tag == T_PathHashJoin)) {
            tag = T_PathIdxJoin;
            outer = d;
            inner = x;
            startup = st;
            run = rn;
            index = ix;
        }
    }
}

// The join candidate of two level entries, priced as path_join prices it;
// allocated only when it would be kept.
void try_pair(Search& s, LevelTable& lt, int k, uint64_t am, Path* a, uint64_t bm, Path* b) {
    uint64_t small = build_left(a, b) ? am : bm;
    BitMask counted = mask_or(a->tag == T_PathTabScan ? BitMask{} : a->counted,
                              b->tag == T_PathTabScan ? BitMask{} : b->counted);
    Connect c = connect(s, am, bm, small, counted);
    if (!c.any) return;
    double startup, run, rows;
    NodeTag tag;
    Path *o, *i;
    if (c.keys) {
        tag = T_PathHashJoin;
        bool bl = build_left(a, b);
        o = bl ? b : a;
        i = bl ? a : b;
        hash_costs(o, i, startup, run);
    } else {
        tag = T_PathNestJoin;
        o = a;
        i = b;
        nest_costs(o, i, startup, run);
    }
    // An index join replaces the choice when it costs strictly less, or,
    // asked for by a hint, when the choice is a hash join.
    Index* ixj = nullptr;
    if (c.keys && idx_join_cost != 0)
        pick_idx_join(s, have_hint_join_type(s.q, a, b), a, am, b, bm, tag, o, i, startup, run, ixj);
    rows = path_rows(a) * path_rows(b) * c.sel;
    if (rows < 2) rows = 2;
    uint64_t m = am | bm;
    int32_t at = lt.find(m);
    Path* old = at >= 0 ? lt.lev[k].paths[at] : nullptr;
    if (old && !(old->total() > startup + run)) return;
    // The join it beats is nobody's input yet (the level is being built):
    // its node takes the winner.
    PathJoin* j;
    if (old && (old->tag == T_PathHashJoin || old->tag == T_PathNestJoin || old->tag == T_PathIdxJoin)) {
        j = (PathJoin*)old;
        memset((void*)j, 0, sizeof(PathJoin));
        j->tag = tag;
    } else {
        j = lt.new_join(tag);
    }
    j->kind = J_INNER;
    j->index = ixj;
    j->outer = o;
    j->inner = i;
    j->rels = mask_or(a->rels, b->rels);
    j->counted = counted;
    j->startup_cost = startup;
    j->run_cost = run;
    j->rows = rows;
    if (!old) {
        lt.add(k, m, j);
    } else if (old != j) {
        lt.release(old);
        lt.lev[k].paths[at] = j;
    }
}

void fill_items(Search& s) {
    int bit = 0;
    for (List* c = s.q->from; c; c = c->next) {
        auto* r = (Relation*)c->datum.ptr;
        int first = bit;
        number_leaves(r, nullptr, bit);
        if (s.nitem < MAX_ITEMS) {
            for (int b = first; b < bit && b < MAX_LEAVES; b++) s.leaf_item[b] = 1ull << s.nitem;
            s.item[s.nitem] = r;
        }
        s.nitem++;
    }
    s.nlink = (int)s.links.size();
}

// Number, limit and level 1 of both searches; false when there is nothing
// to search.
int begin_search(Search& s) {
    s.exports = pick_qry_export_expr_list(s.q);
    s.q->export_list = s.exports;
    path_sublks_qry(s.ctx, s.q);
    s.prepare();
    fill_items(s);
    int n = s.nitem + s.nlink;
    check_join_item_count(n);
    return n;
}

// The fallback: the cheapest partial path joined to the rest, then the
// sub-links not yet applied.
Path* fallback(Search& s, std::vector<Level>& levels, int n, bool seconds) {
    (void)seconds;
    Path* seed = nullptr;
    int from = n - 1;
    for (; from >= 1; from--)
        if (!levels[from].paths.empty()) {
            seed = levels[from].paths[cheapest(levels[from])];
            break;
        }
    if (!seed) return nullptr;
    for (int k = from; k >= 1; k--)
        for (Path* p : levels[k].paths) {
            if (mask_meets(p->rels, seed->rels)) continue;
            check_interrupt();
            seed = join_in(s, seed, p, join_conds_between(s, seed, p), J_INNER, s.exports, true);
        }
    for (int i = 0; i < s.nlink && i < MAX_ITEMS; i++) {
        BitMask bit;
        bit.set_bit(s.lv.n + i);
        if (mask_meets(seed->rels, bit)) continue;
        if (Path* p = sublk_in(s, seed, i, s.exports)) seed = p;
    }
    return seed;
}


}  // namespace

// ---- masks and conditions ----

void check_join_item_count(int n) {
    int limit = select_table_num < 64 ? select_table_num : 64;
    if (n > limit) lm_raise(3, ERR_JOINED_TABLE_TOO_MUCH, limit);
}

void init_join_mask(RSubJoin* join, int& next_bit) { number_leaves(join, nullptr, next_bit); }

List* where_sublinks(Query* q) { return q->pulled_sublinks; }

bool is_path_expr(Query* q, Expr* e, Path* path) {
    Leaves lv(q);
    return mask_within(reads_of(q, lv, e).mask, path->rels);
}

namespace {

// pairs: the column pairs met (the caller's, reused from call to call).
void join_conds_between(const Block& blk, Path* a, Path* b, std::vector<const JoinConj*>& out) {
    out.clear();
    BitMask ab = mask_or(a->rels, b->rels);
    for (const JoinConj& j : blk.joins) {
        const BitMask& m = j.mask;
        if (!mask_within(m, ab) || !mask_meets(m, a->rels) || !mask_meets(m, b->rels)) continue;
        if (j.eq) {
            auto* o = (ExprOp*)j.expr;
            Expr *x = o->left, *y = o->right;
            BitMask xm = j.left, ym = j.right;
            if (!mask_within(xm, a->rels)) {
                std::swap(x, y);
                std::swap(xm, ym);
            }
            // The same two columns are paired once.
            if (j.repeat && x->tag == T_ExprField && y->tag == T_ExprField && mask_within(xm, a->rels) &&
                mask_within(ym, b->rels))
                continue;
        }
        out.push_back(&j);
    }
}

List* join_conds_between(const Block& blk, Path* a, Path* b) {
    std::vector<const JoinConj*> v;
    join_conds_between(blk, a, b, v);
    List* out = nullptr;
    for (const JoinConj* j : v) out = lappend(out, j->expr);
    return out;
}

}  // namespace

List* pick_join_cond_exprs(Query* q, Path* a, Path* b) {
    Block blk(q);
    blk.prepare();
    return join_conds_between(blk, a, b);
}

// The column references (and ROWNUM references) of the block read by its
// clauses, then those its sub-queries read (the block's own list holds
// every reference made to its relations).
namespace {
struct ExportWalk {
    Query* q;
    List* out;
};
uint8_t export_walk(Expr* e, void* a, void*) {
    auto* w = (ExportWalk*)a;
    if (e->tag == T_ExprField) {
        if (own_field(w->q, (ExprField*)e) && !member(e, w->out)) w->out = lappend(w->out, e);
        return 0;
    }
    if (e->tag == T_ExprRownum) {
        if (!member(e, w->out)) w->out = lappend(w->out, e);
        return 0;
    }
    return 1;
}
void export_list_walk(ExportWalk& w, List* l) {
    for (List* c = l; c; c = c->next) traver_expr((Expr*)c->datum.ptr, export_walk, &w, nullptr);
}
}  // namespace

void pick_export_expr(Expr* e, Query* q, List** out) {
    ExportWalk w{q, *out};
    traver_expr(e, export_walk, &w, nullptr);
    *out = w.out;
}

List* pick_qry_export_expr_list(Query* q) {
    ExportWalk w{q, nullptr};
    export_list_walk(w, q->targets);
    traver_expr(q->where, export_walk, &w, nullptr);
    export_list_walk(w, q->group_keys);
    for (List* c = q->sort_items; c; c = c->next) traver_expr(((SortItem*)c->datum.ptr)->expr, export_walk, &w, nullptr);
    for (List* c = q->aggrs; c; c = c->next) traver_expr(((AggrItem*)c->datum.ptr)->arg, export_walk, &w, nullptr);
    traver_expr(q->having, export_walk, &w, nullptr);
    export_list_walk(w, q->returning);
    traver_expr(q->connect_by, export_walk, &w, nullptr);
    traver_expr(q->start_with, export_walk, &w, nullptr);
    traver_expr(q->keep, export_walk, &w, nullptr);
    for (List* c = q->fields; c; c = c->next)
        if (own_field(q, (ExprField*)c->datum.ptr) && !member(c->datum.ptr, w.out)) w.out = lappend(w.out, c->datum.ptr);
    return w.out;
}

// ---- item paths ----

namespace {

// The AND of a base table's own filter and the WHERE conjuncts that read it
// alone (the scan's condition).
Expr* table_filter(const Block& blk, Relation* r) {
    Expr* f = r->filter;
    int b = blk.lv.bit(r);
    // A table inside an explicit join has only its own filter: the WHERE
    // conditions apply above the join.
    if (b < 0 || !member(r, blk.q->from)) return f;
    BitMask only;
    only.set_bit(b);
    for (const Conj& c : blk.conjs)
        if (c.plain && !mask_empty(c.mask) && mask_within(c.mask, only)) f = make_and_expr(f, c.expr);
    return f;
}

PathRel* rel_path(NodeTag tag, Relation* r, const BitMask& m) {
    auto* p = (PathRel*)mcNewNode(curr_mem(), sizeof(PathRel), tag);
    p->rel = r;
    p->rels = m;
    p->filter = r->filter;
    return p;
}

}  // namespace

// The path of a sub-query, searched once and kept in it.
static Path* sub_path(MemCtx* ctx, Query* sub) {
    if (!sub->path) sub->path = sub->setop ? path_setop(ctx, sub->setop) : path_one_qry(ctx, sub);
    return sub->path;
}

Path* path_one_rel(MemCtx* ctx, Query* q, Relation* r, List* exports) {
    Block blk(q);
    blk.prepare();
    return one_rel_in(ctx, blk, r, exports);
}

namespace {

Path* one_rel_in(MemCtx* ctx, const Block& blk, Relation* r, List* exports) {
    Query* q = blk.q;
    const Leaves& lv = blk.lv;
    BitMask m = lv.mask(r);
    switch ((int32_t)r->tag) {
    case T_RTable: {
        Table* t = (Table*)r->object;
        if (!t || r->func_expr) {
            PathRel* p = rel_path(T_PathWithRef, r, m);
            p->startup_cost = 0;
            p->run_cost = p->rows = 1000;
            return p;
        }
        PathTabScan* p = path_one_table(q, r, table_filter(blk, r));
        p->rels = m;
        for (List* c = exports; c; c = c->next)
            if (((ExprField*)c->datum.ptr)->tag == T_ExprField && ((ExprField*)c->datum.ptr)->rel == r)
                p->exports = lappend(p->exports, c->datum.ptr);
        return p;
    }
    case T_RSubJoin: {
        PathRel* p = rel_path(T_PathJoinRel, r, m);
        Path* a = one_rel_in(ctx, blk, r->left, exports);
        Path* b = one_rel_in(ctx, blk, r->right, exports);
        // Sides are numbered inside the block: their masks are the leaves'.
        a->rels = lv.mask(r->left);
        b->rels = lv.mask(r->right);
        Path* j = join_in(blk, a, b, expand_and_expr(r->join_cond), (JType)r->kind, exports, false);
        p->sub = j;
        p->startup_cost = j->startup_cost;
        p->run_cost = j->run_cost;
        p->rows = j->rows;
        p->counted = j->counted;
        return p;
    }
    case T_RSubQry: {
        PathRel* p = rel_path(T_PathSubQry, r, m);
        p->sub = sub_path(ctx, r->subq);
        double st, run, rows;
        sub_costs(p->sub, st, run, rows);
        p->startup_cost = run;
        p->run_cost = run;
        p->rows = rows;
        return p;
    }
    case T_RSetOp: {
        Path* s = path_setop(ctx, r);
        PathRel* p = rel_path(T_PathSetOp, r, m);
        p->sub = s;
        p->startup_cost = s->startup_cost;
        p->run_cost = s->run_cost;
        p->rows = s->rows;
        return p;
    }
    case T_RWithRef: {
        PathRel* p = rel_path(T_PathWithRef, r, m);
        auto* w = (Relation*)r->object;
        double st = 0, run = 0, rows = 1;
        if (w && w->tag == T_RSubQry && w->subq) sub_costs(w->subq->path, st, run, rows);
        p->startup_cost = 0;
        p->run_cost = rows;
        p->rows = rows;
        return p;
    }
    default:
        return nullptr;
    }
}

}  // namespace

// ---- joins ----

List* get_join_keys(List* conds, Path* a, Path* b, List*& keys_a, List*& keys_b) {
    keys_a = keys_b = nullptr;
    List* rest = nullptr;
    for (List* c = conds; c; c = c->next) {
        auto* e = (Expr*)c->datum.ptr;
        if (!is_eq(e)) {
            rest = lappend(rest, e);
            continue;
        }
        auto* o = (ExprOp*)e;
        if (is_lob_type(o->left) || is_lob_type(o->right)) lm_raise(3, ERR_5272);
        rest = lappend(rest, e);
        (void)a;
        (void)b;
    }
    return rest;
}

namespace {

// The operands of an equality that read one side each: x of a, y of b.
bool split_eq(Query* q, const Leaves& lv, Expr* e, const BitMask& a, const BitMask& b, Expr*& x, Expr*& y) {
    if (!is_eq(e)) return false;
    auto* o = (ExprOp*)e;
    Reads l = reads_of(q, lv, o->left), r = reads_of(q, lv, o->right);
    if (l.sublink || r.sublink || l.special || r.special || mask_empty(l.mask) || mask_empty(r.mask)) return false;
    if (mask_within(l.mask, a) && mask_within(r.mask, b)) {
        x = o->left;
        y = o->right;
        return true;
    }
    if (mask_within(r.mask, a) && mask_within(l.mask, b)) {
        x = o->right;
        y = o->left;
        return true;
    }
    return false;
}

}  // namespace

// Both keys in their common type: the hash of a value depends on its type.
bool common_keys(Expr*& x, Expr*& y) {
    if (tid(x) == tid(y)) return true;
    TType* t = x->type && y->type ? get_common_type(x->type, y->type) : nullptr;
    if (!t) return false;
    if (tid(x) != (TypeID)t->type_id) x = cast_expr(x, t, -1);
    if (tid(y) != (TypeID)t->type_id) y = cast_expr(y, t, -1);
    return true;
}

namespace {

// The selectivity of one join key unless the path applied it already.
double key_rate(Expr* e, BitMask& counted) { return counted_rate(key_rate_of(e), counted); }

double key_list_rate(List* keys, BitMask& counted) {
    double s = 1;
    for (List* c = keys; c; c = c->next) s *= key_rate((Expr*)c->datum.ptr, counted);
    return s;
}

}  // namespace

Path* make_nest_join_path(Query*, Path* l, Path* r, List* exports, JType kind) {
    PathJoin* j = new_join(T_PathNestJoin);
    if (kind == J_RIGHT) {
        std::swap(l, r);
        kind = J_LEFT;
    }
    j->kind = kind;
    j->outer = l;
    j->inner = r;
    j->exports = exports;
    nest_costs(l, r, j->startup_cost, j->run_cost);
    return j;
}

Path* make_hash_join_path(Query*, Path* l, Path* r, List* kl, List* kr, List* exports, JType kind) {
    PathJoin* j = new_join(T_PathHashJoin);
    if (build_left(l, r)) {
        // The left side is hashed: the probe runs over the right one.
        std::swap(l, r);
        std::swap(kl, kr);
        kind = mirror(kind);
    }
    j->kind = kind;
    j->outer = l;
    j->inner = r;
    j->outer_keys = kl;
    j->inner_keys = kr;
    j->exports = exports;
    hash_costs(l, r, j->startup_cost, j->run_cost);
    return j;
}

namespace {

List* filter_exports(const Leaves& lv, List* exports, Path* a, Path* b) {
    BitMask ab = mask_or(a->rels, b->rels);
    List* out = nullptr;
    for (List* c = exports; c; c = c->next) {
        auto* e = (Expr*)c->datum.ptr;
        if (e->tag != T_ExprField || !((ExprField*)e)->rel) continue;
        if (mask_within(lv.mask(((ExprField*)e)->rel), ab) && !member(e, out)) out = lappend(out, e);
    }
    return out;
}

// The join of two paths under the kind's rules, without the row estimate.
Path* join_of(Query* q, const Leaves& lv, Path* l, Path* r, List* conds, JType kind, List* exports, double& sel) {
    List *kl = nullptr, *kr = nullptr;
    List* dummy_a;
    List* dummy_b;
    get_join_keys(conds, l, r, dummy_a, dummy_b);
    for (List* c = conds; c; c = c->next) {
        Expr *x, *y;
        if (!split_eq(q, lv, (Expr*)c->datum.ptr, l->rels, r->rels, x, y) || !common_keys(x, y)) continue;
        kl = lappend(kl, x);
        kr = lappend(kr, y);
    }
    BitMask counted = mask_or(l->counted, r->counted);
    if (l->tag == T_PathTabScan || r->tag == T_PathTabScan) counted = BitMask{};
    sel = key_list_rate(r->rows <= l->rows ? kr : kl, counted);
    Path* j = kl ? make_hash_join_path(q, l, r, kl, kr, exports, kind) : make_nest_join_path(q, l, r, exports, kind);
    j->counted = counted;
    return j;
}

Path* join_in(const Block& blk, Path* l, Path* r, List* conds, JType kind, List* exports, bool filter) {
    if (filter) exports = filter_exports(blk.lv, exports, l, r);
    double sel;
    Path* j = join_of(blk.q, blk.lv, l, r, conds, kind, exports, sel);
    for (List* c = conds; c; c = c->next) j->join_cond = make_and_expr(j->join_cond, (Expr*)c->datum.ptr);
    j->rels = mask_or(l->rels, r->rels);
    double rows = path_rows(l) * path_rows(r) * sel;
    j->rows = rows < 2 ? 2 : rows;
    if (kind == J_LEFT) j->rows = path_rows(l);
    if (kind == J_RIGHT) j->rows = path_rows(r);
    return j;
}

// Whether a table function of the block (a FROM item or a member of an
// explicit join) reads columns of other relations of the block: its rows
// follow their row.
bool has_per_row_item(const Search& s) {
    for (int i = 0; i < s.lv.n; i++) {
        Relation* r = s.lv.leaf[i];
        if (!r || r->tag != T_RTable || !r->func_expr) continue;
        // A sub-link's own FROM items are not walked by reads_of.
        if (!mask_empty(reads_of(s.q, s.lv, r->func_expr).mask) || sublink_reads(r->func_expr, s.q)) return true;
    }
    return false;
}

// The items joined in their FROM order, each to the join of those before
// it, then the sub-links: a table function reads the columns of items
// written before it, whose rows exist when it begins (the join of such an
// item begins it again for each row, sql/plan.cpp make_join).
Path* from_order(Search& s) {
    Path* seed = nullptr;
    for (int i = 0; i < s.nitem && i < MAX_ITEMS; i++) {
        check_interrupt();
        Path* p = one_rel_in(s.ctx, s, s.item[i], s.exports);
        if (!p) lm_raise(3, ERR_NO_SUPPORT);
        if (!seed) {
            seed = p;
            continue;
        }
        // A nested loop with the earlier items outside, whatever a hash
        // join would cost: the function's call needs their row.
        List* conds = join_conds_between(s, seed, p);
        Path* j = make_nest_join_path(s.q, seed, p, filter_exports(s.lv, s.exports, seed, p), J_INNER);
        for (List* c = conds; c; c = c->next) j->join_cond = make_and_expr(j->join_cond, (Expr*)c->datum.ptr);
        j->rels = mask_or(seed->rels, p->rels);
        double rows = path_rows(seed) * path_rows(p);
        j->rows = rows < 2 ? 2 : rows;
        seed = j;
    }
    for (int i = 0; seed && i < s.nlink && i < MAX_ITEMS; i++)
        if (Path* p = sublk_in(s, seed, i, s.exports)) seed = p;
    return seed;
}

}  // namespace

Path* path_join(MemCtx*, Query* q, Path* l, Path* r, List* conds, JType kind, List* exports, bool filter) {
    Block blk(q);
    blk.prepare();
    return join_in(blk, l, r, conds, kind, exports, filter);
}

// A candidate for a pair: it becomes the first member when it starts
// strictly sooner, the second when it ends strictly sooner; false when it
// is neither (the caller frees it).
static bool offer_pair(PathPair& out, Path* p) {
    bool keep = false;
    if (!out.first || out.first->startup_cost > p->startup_cost) {
        out.first = p;
        keep = true;
    }
    if (!out.second || out.second->total() > p->total()) {
        out.second = p;
        keep = true;
    }
    return keep;
}

namespace {

PathPair join2_in(const Block& blk, PathPair* l, PathPair* r, List* conds, JType kind, List* exports) {
    exports = filter_exports(blk.lv, exports, l->first, r->first);
    PathPair out{nullptr, nullptr};
    Path* ls[2] = {l->first, l->second != l->first ? l->second : nullptr};
    Path* rs[2] = {r->first, r->second != r->first ? r->second : nullptr};
    double sel = 1;
    for (Path* a : ls)
        for (Path* b : rs) {
            if (!a || !b) continue;
            Path* j = join_of(blk.q, blk.lv, a, b, conds, kind, exports, sel);
            if (!offer_pair(out, j)) mc_free(j);
        }
    double rows = path_rows(l->first) * path_rows(r->first) * sel;
    for (Path* p : {out.first, out.second}) {
        p->rows = rows < 2 ? 2 : rows;
        p->rels = mask_or(l->first->rels, r->first->rels);
        p->join_cond = nullptr;
        for (List* c = conds; c; c = c->next) p->join_cond = make_and_expr(p->join_cond, (Expr*)c->datum.ptr);
    }
    out.second->counted = out.first->counted;
    return out;
}

}  // namespace

PathPair path_join2(MemCtx*, Query* q, PathPair* l, PathPair* r, List* conds, JType kind, List* exports) {
    Block blk(q);
    blk.prepare();
    return join2_in(blk, l, r, conds, kind, exports);
}

// ---- sub-links ----

namespace {

// Link li of the block applied on top of outer by hashing its sub-query.
Path* hash_sublk_in(const Block& blk, Path* outer, ExprSubLink* link, int li, List* exports) {
    auto* p = (PathSublk*)mcNewNode(curr_mem(), sizeof(PathSublk), T_PathHashSublk);
    BitMask bit;
    bit.set_bit(blk.lv.n + li);
    p->outer = outer;
    p->link = link;
    p->rels = mask_or(outer->rels, bit);
    if (outer->tag != T_PathTabScan) p->counted = outer->counted;
    p->exports = exports ? exports : outer->exports;
    double st, run, rows;
    sub_costs(link->subq ? link->subq->path : nullptr, st, run, rows);
    p->startup_cost = outer->total() + st + run + 100 + HASH_ONE_COST * path_rows(outer);
    p->run_cost = HASH_ONE_COST * path_rows(outer);
    p->rows = path_rows(outer) * 0.5;
    return p;
}

Path* sublk_in(const Block& blk, Path* outer, int li, List* exports) {
    if (!mask_within(blk.link_needs[li], outer->rels)) return nullptr;
    return hash_sublk_in(blk, outer, blk.links[li], li, outer->exports ? outer->exports : exports);
}

PathPair sublk2_in(const Block& blk, PathPair* outer, int li, List* exports) {
    PathPair out{nullptr, nullptr};
    if (!mask_within(blk.link_needs[li], outer->first->rels)) return out;
    for (Path* o : {outer->first, outer->second}) {
        if (!o || (o == outer->second && o == outer->first)) continue;
        Path* p = hash_sublk_in(blk, o, blk.links[li], li, exports);
        if (!offer_pair(out, p)) mc_free(p);
    }
    return out;
}

}  // namespace

Path* make_hash_sublk(MemCtx*, Query* q, Path* outer, ExprSubLink* link, List* exports) {
    Block blk(q);
    blk.prepare();
    return hash_sublk_in(blk, outer, link, blk.link_index(link), exports);
}

// A link that is not one of the block's WHERE-level sub-links is applied
// wherever its operands are delivered.
Path* path_sublk(MemCtx*, Query* q, Path* outer, ExprSubLink* link, List* exports) {
    Block blk(q);
    blk.prepare();
    int li = blk.link_index(link);
    if (li < (int)blk.links.size()) return sublk_in(blk, outer, li, exports);
    if (!mask_within(sublink_needs(q, blk.lv, link), outer->rels)) return nullptr;
    return hash_sublk_in(blk, outer, link, li, outer->exports ? outer->exports : exports);
}

PathPair path_sublk2(MemCtx*, Query* q, PathPair* outer, ExprSubLink* link, List* exports) {
    Block blk(q);
    blk.prepare();
    int li = blk.link_index(link);
    if (li < (int)blk.links.size()) return sublk2_in(blk, outer, li, exports);
    PathPair out{nullptr, nullptr};
    if (!mask_within(sublink_needs(q, blk.lv, link), outer->first->rels)) return out;
    for (Path* o : {outer->first, outer->second}) {
        if (!o || (o == outer->second && o == outer->first)) continue;
        Path* p = hash_sublk_in(blk, o, link, li, exports);
        if (!offer_pair(out, p)) mc_free(p);
    }
    return out;
}

// ---- the searches ----

void path_sublks_qry(MemCtx* ctx, Query* q) {
    for (List* c = where_sublinks(q); c; c = c->next) {
        Query* sub = ((ExprSubLink*)c->datum.ptr)->subq;
        if (!sub || sub->path) continue;
        sub->parallel = q->parallel;
        sub->path = sub->setop ? path_setop(ctx, sub->setop) : path_one_qry(ctx, sub);
    }
}

Path* path_scan(MemCtx* ctx, Query* q) {
    Search s(ctx, q);
    int n = begin_search(s);
    if (n == 0) return nullptr;
    collect_conds(s);
    if (has_per_row_item(s)) return from_order(s);
    // Key columns that the item's own filter already bound by equality.
    LevelTable lt(n);
    for (int i = 0; i < s.nitem; i++) {
        Path* p = one_rel_in(ctx, s, s.item[i], s.exports);
        if (!p) lm_raise(3, ERR_NO_SUPPORT);
        lt.offer(1, 1ull << i, p);
        if (p->tag == T_PathTabScan)
            for (auto& k : s.keycols)
                if (k.item == i && k.col->col >= 0 && p->counted.test(k.col->col)) k.counted = true;
    }
    std::vector<int32_t> partners;
    for (int k = 2; k <= n; k++) {
        for (int p = (k + 1) / 2; p <= k - 1; p++) {
            Level& la = lt.lev[p];
            Level& lb = lt.lev[k - p];
            size_t na = la.masks.size();
            for (size_t ia = 0; ia < na; ia++) {
                uint64_t am = la.masks[ia];
                each_partner(lt.index, lb.masks, p == k - p ? ia + 1 : 0, am, k - p, n, partners, [&](size_t ib) {
                    check_interrupt();
                    try_pair(s, lt, k, am, la.paths[ia], lb.masks[ib], lb.paths[ib]);
                });
                if (k - p == 1) {
                    for (int l = 0; l < s.nlink; l++) {
                        uint64_t lm = 1ull << (s.nitem + l);
                        if (am & lm) continue;
                        check_interrupt();
                        Path* a = la.paths[ia];
                        if (!mask_within(s.link_needs[l], a->rels)) continue;
                        // The items' masks count leaves; the link's bit follows them.
                        Path* c = hash_sublk_in(s, a, s.links[l], l, a->exports);
                        if (lt.wanted(am | lm, k, c->total()))
                            lt.offer(k, am | lm, c);
                        else
                            lt.release(c);
                    }
                }
            }
        }
    }
    std::vector<Level> levels(n + 1);
    Level& top = lt.lev[n];
    if (!top.paths.empty()) return lt.keep(top.paths[cheapest(top)]);
    for (int k = 1; k < n; k++) levels[k] = lt.lev[k];
    return lt.keep(fallback(s, levels, n, false));
}

namespace {

void append_pair(std::vector<uint64_t>& masks, std::vector<PathPair>& pairs, ItemIndex& at, uint64_t m, PathPair c) {
    int32_t i = at.find(m);
    if (i < 0) {
        at.add(m, (int32_t)pairs.size());
        masks.push_back(m);
        pairs.push_back(c);
        return;
    }
    PathPair& e = pairs[i];
    if (e.first->startup_cost > c.first->startup_cost) e.first = c.first;
    if (e.second->total() > c.second->total()) e.second = c.second;
}

// One member combination of a pair join in the first-rows search, priced
// as join2_in prices it before anything is allocated.
struct JoinCand {
    NodeTag tag;
    Path* outer;
    Path* inner;
    bool swapped;  // the right member is the outer one (its keys lead)
    Index* index;  // an index join's index
    BitMask counted;
    double startup, run;
    double total() const { return startup + run; }
};

// What the first-rows search reuses from pair to pair.
struct PairWork {
    std::vector<const JoinConj*> conds;
    std::vector<Expr*> kl, kr;
    std::vector<KeyRate> rl, rr;
};

// The join of two entries of the first-rows search under the conditions
// that connect them, merged into level k's entry for its item set as
// join2_in and append_pair would: the candidates are priced first, and only
// the members the level takes become path nodes (with their keys, exports
// and condition).
void join_pair(const Search& s, PairWork& w, PathPair& a, PathPair& b, std::vector<uint64_t>& masks,
               std::vector<PathPair>& pairs, ItemIndex& at, uint64_t am, uint64_t bm) {
    uint64_t m = am | bm;
    const BitMask& ar = a.first->rels;
    const BitMask& br = b.first->rels;
    // The keys: the equalities reading one side each, in their common type.
    w.kl.clear();
    w.kr.clear();
    w.rl.clear();
    w.rr.clear();
    for (const JoinConj* j : w.conds) {
        if (!j->eq) continue;
        auto* o = (ExprOp*)j->expr;
        if (is_lob_type(o->left) || is_lob_type(o->right)) lm_raise(3, ERR_5272);
    }
    for (const JoinConj* j : w.conds) {
        if (!j->eq || mask_empty(j->left) || mask_empty(j->right)) continue;
        auto* o = (ExprOp*)j->expr;
        Expr *x, *y;
        bool straight;
        if (mask_within(j->left, ar) && mask_within(j->right, br)) {
            x = o->left;
            y = o->right;
            straight = true;
        } else if (mask_within(j->right, ar) && mask_within(j->left, br)) {
            x = o->right;
            y = o->left;
            straight = false;
        } else {
            continue;
        }
        if (!common_keys(x, y)) continue;
        w.kl.push_back(x);
        w.kr.push_back(y);
        w.rl.push_back(straight ? j->left_rate : j->right_rate);
        w.rr.push_back(straight ? j->right_rate : j->left_rate);
    }
    Path* ls[2] = {a.first, a.second != a.first ? a.second : nullptr};
    Path* rs[2] = {b.first, b.second != b.first ? b.second : nullptr};
    JoinCand cand[4];
    int nc = 0, first = -1, second = -1;
    double sel = 1;
    for (Path* l : ls)
        for (Path* r : rs) {
            if (!l || !r) continue;
            JoinCand& c = cand[nc];
            c.counted = mask_or(l->counted, r->counted);
            if (l->tag == T_PathTabScan || r->tag == T_PathTabScan) c.counted = BitMask{};
            sel = 1;
            for (const KeyRate& k : r->rows <= l->rows ? w.rr : w.rl) sel *= counted_rate(k, c.counted);
            c.index = nullptr;
            if (!w.kl.empty()) {
                c.tag = T_PathHashJoin;
                c.swapped = build_left(l, r);
                c.outer = c.swapped ? r : l;
                c.inner = c.swapped ? l : r;
                hash_costs(c.outer, c.inner, c.startup, c.run);
                // An index join replaces the hash join when it costs strictly
                // less, or when a hint asks for it (as the full search
                // prices it).
                int hint = idx_join_cost != 0 ? have_hint_join_type(s.q, l, r) : 13;
                pick_idx_join(s, hint, r, bm, l, am, c.tag, c.outer, c.inner, c.startup, c.run, c.index);
            } else {
                c.tag = T_PathNestJoin;
                c.swapped = false;
                c.outer = l;
                c.inner = r;
                nest_costs(l, r, c.startup, c.run);
            }
            if (first < 0 || cand[first].startup > c.startup) first = nc;
            if (second < 0 || cand[second].total() > c.total()) second = nc;
            nc++;
        }
    // The level's entry for the item set takes what is strictly better.
    int32_t at_m = at.find(m);
    PathPair* e = at_m < 0 ? nullptr : &pairs[at_m];
    bool take_first = !e || e->first->startup_cost > cand[first].startup;
    bool take_second = !e || e->second->total() > cand[second].total();
    if (!take_first && !take_second) return;
    double rows = path_rows(a.first) * path_rows(b.first) * sel;
    List* exports = filter_exports(s.lv, s.exports, a.first, b.first);
    auto make = [&](JoinCand& c) -> Path* {
        PathJoin* j = new_join(c.tag);
        j->kind = J_INNER;
        j->outer = c.outer;
        j->inner = c.inner;
        j->index = c.index;
        if (c.tag == T_PathHashJoin) {
            std::vector<Expr*>& ko = c.swapped ? w.kr : w.kl;
            std::vector<Expr*>& ki = c.swapped ? w.kl : w.kr;
            for (Expr* x : ko) j->outer_keys = lappend(j->outer_keys, x);
            for (Expr* x : ki) j->inner_keys = lappend(j->inner_keys, x);
        }
        j->exports = exports;
        j->startup_cost = c.startup;
        j->run_cost = c.run;
        j->rows = rows < 2 ? 2 : rows;
        j->rels = mask_or(ar, br);
        for (const JoinConj* jc : w.conds) j->join_cond = make_and_expr(j->join_cond, jc->expr);
        // Both members take the counted columns of the first.
        j->counted = cand[first].counted;
        return j;
    };
    PathPair c{nullptr, nullptr};
    if (take_first) c.first = make(cand[first]);
    if (take_second) c.second = first == second && c.first ? c.first : make(cand[second]);
    if (!e) {
        at.add(m, (int32_t)pairs.size());
        masks.push_back(m);
        pairs.push_back(c);
        return;
    }
    if (take_first) e->first = c.first;
    if (take_second) e->second = c.second;
}

}  // namespace

List* append_path_pair(List* list, PathPair pair) {
    for (List* c = list; c; c = c->next) {
        auto* e = (PathPair*)c->datum.ptr;
        if (e->first->rels.w[0] != pair.first->rels.w[0] || e->first->rels.w[1] != pair.first->rels.w[1]) continue;
        if (e->first->startup_cost > pair.first->startup_cost) e->first = pair.first;
        if (e->second->total() > pair.second->total()) e->second = pair.second;
        return list;
    }
    auto* n = (PathPair*)mc_alloc0(curr_mem(), sizeof(PathPair));
    *n = pair;
    return lappend(list, n);
}

Path* path_scan2(MemCtx* ctx, Query* q) {
    Search s(ctx, q);
    int n = begin_search(s);
    if (n == 0) return nullptr;
    collect_conds(s);
    if (has_per_row_item(s)) return from_order(s);
    struct PLevel {
        std::vector<uint64_t> masks;
        std::vector<PathPair> pairs;
    };
    std::vector<PLevel> lev(n + 1);
    ItemIndex at(n);
    PairWork work;
    std::vector<int32_t> partners;
    for (int i = 0; i < s.nitem; i++) {
        Path* p = one_rel_in(ctx, s, s.item[i], s.exports);
        if (!p) lm_raise(3, ERR_NO_SUPPORT);
        append_pair(lev[1].masks, lev[1].pairs, at, 1ull << i, PathPair{p, p});
    }
    for (int k = 2; k <= n; k++)
        for (int p = (k + 1) / 2; p <= k - 1; p++) {
            PLevel& la = lev[p];
            PLevel& lb = lev[k - p];
            for (size_t ia = 0; ia < la.masks.size(); ia++) {
                uint64_t am = la.masks[ia];
                each_partner(at, lb.masks, p == k - p ? ia + 1 : 0, am, k - p, n, partners, [&](size_t ib) {
                    check_interrupt();
                    PathPair a = la.pairs[ia], b = lb.pairs[ib];
                    join_conds_between(s, a.first, b.first, work.conds);
                    if (work.conds.empty()) return;
                    join_pair(s, work, a, b, lev[k].masks, lev[k].pairs, at, am, lb.masks[ib]);
                });
                if (k - p == 1)
                    for (int l = 0; l < s.nlink; l++) {
                        uint64_t lm = 1ull << (s.nitem + l);
                        if (am & lm) continue;
                        check_interrupt();
                        PathPair a = la.pairs[ia];
                        PathPair c = sublk2_in(s, &a, l, s.exports);
                        if (c.first && c.second) append_pair(lev[k].masks, lev[k].pairs, at, am | lm, c);
                    }
            }
        }
    if (!lev[n].pairs.empty()) {
        // The path that delivers the first n rows soonest.
        int fr = curr_thd()->dbc ? curr_thd()->dbc->optimizer_mode : 0;
        Path* best = nullptr;
        double best_cost = 0;
        for (PathPair& e : lev[n].pairs) {
            Path* p = e.first;
            double f = fr / path_rows(p);
            double cost = p->startup_cost + p->run_cost * (f < 1 ? f : 1);
            if (!best || best_cost > cost) {
                best = p;
                best_cost = cost;
            }
        }
        return best;
    }
    std::vector<Level> levels(n + 1);
    for (int k = 1; k < n; k++)
        for (size_t i = 0; i < lev[k].pairs.size(); i++) {
            levels[k].masks.push_back(lev[k].masks[i]);
            levels[k].paths.push_back(lev[k].pairs[i].second);
        }
    return fallback(s, levels, n, true);
}

Path* path_setop(MemCtx* ctx, RSetOp* setop) {
    auto branch = [&](Relation* r) -> Path* {
        if (r->tag == T_RSetOp) return path_setop(ctx, r);
        auto* p = (PathRel*)mcNewNode(curr_mem(), sizeof(PathRel), T_PathSubQry);
        p->rel = r;
        p->filter = r->filter;
        if (r->tag == T_RSubQry && r->subq) {
            p->sub = sub_path(ctx, r->subq);
        }
        double st, run, rows;
        sub_costs(p->sub, st, run, rows);
        p->startup_cost = st;
        p->run_cost = run;
        p->rows = rows;
        return p;
    };
    auto* p = (PathRel*)mcNewNode(curr_mem(), sizeof(PathRel), T_PathSetOp);
    p->rel = setop;
    Path* l = branch(setop->left);
    Path* r = branch(setop->right);
    p->sub = l;
    p->filter = setop->filter;
    double lr = path_rows(l), rr = path_rows(r);
    p->startup_cost = l->total() + r->total() + (HASH_ONE_COST + 3) * lr;
    p->run_cost = 0;
    switch (setop->kind) {
    case SET_UNION: p->rows = setop->set_all ? lr + rr : (lr + rr) * 0.7; break;
    case SET_EXCEPT: p->rows = lr * 0.7; break;
    case SET_INTERSECT: p->rows = (lr < rr ? lr : rr) * 0.3; break;
    default: p->rows = lr + rr; break;
    }
    return p;
}

Path* path_one_qry(MemCtx* ctx, Query* q) {
    if (!q->from) return nullptr;
    Path* p;
    int items = length(q->from) + length(where_sublinks(q));
    if (items > 1) {
        int fr = curr_thd()->dbc ? curr_thd()->dbc->optimizer_mode : 0;
        if (fr >= 2 && !q->aggrs && !q->group_keys && q->parallel <= 1)
            p = path_scan2(ctx, q);
        else
            p = path_scan(ctx, q);
    } else {
        // No path: the stored row count answers the block.
        p = count_star_short_cut(q) ? nullptr : path_scan(ctx, q);
    }
    q->path = p;
    return p;
}

JType mirror_join(JType kind) { return mirror(kind); }

Index* explicit_idx_join(MemCtx* ctx, Query* q, RSubJoin* join) {
    if (!idx_join_cost || !join || (join->kind != J_INNER && join->kind != J_LEFT)) return nullptr;
    Relation* rr = join->right;
    Table* t = rr && rr->tag == T_RTable ? (Table*)rr->object : nullptr;
    if (!t || t->org_kind != 0 || t->temp_type != 0 || rr->clip || !t->indexes || snapshot_refuses_indexes(t))
        return nullptr;
    Path* lp = path_one_rel(ctx, q, join->left, nullptr);
    Path* rp = path_one_rel(ctx, q, rr, nullptr);
    if (!lp || !rp) return nullptr;
    Leaves lv(q);
    lp->rels = lv.mask(join->left);
    rp->rels = lv.mask(rr);
    int hint = have_hint_join_type(q, lp, rp);
    if (hint == 13) return nullptr;
    // Per column of the right table: the type of a left-side value an ON
    // equality binds it to.
    std::vector<int32_t> bound((size_t)t->field_num, 0);
    List* conds = expand_and_expr(join->join_cond);
    bool keys = false;
    for (List* c = conds; c; c = c->next) {
        Expr* e = (Expr*)c->datum.ptr;
        if (!is_eq(e)) continue;
        auto* o = (ExprOp*)e;
        for (int side = 0; side < 2; side++) {
            Expr* col = side ? o->right : o->left;
            Expr* other = side ? o->left : o->right;
            if (col->tag != T_ExprField || ((ExprField*)col)->rel != rr) continue;
            auto* f = (ExprField*)col;
            if (f->row_kind != ROW_PLAIN || f->col < 0 || f->col >= t->field_num) continue;
            Reads rd = reads_of(q, lv, other);
            if (rd.sublink || rd.special || mask_empty(rd.mask) || !mask_within(rd.mask, lp->rels)) continue;
            bound[(size_t)f->col] = tid(other);
            keys = true;
        }
    }
    if (!keys) return nullptr;
    double rows = (double)t->record_num;
    Index* best = nullptr;
    double best_total = 0;
    for (List* c = t->indexes; c; c = c->next) {
        auto* ix = (Index*)c->datum.ptr;
        if (!ix || ix->valid <= 0 || ix->index_type != IDX_BTREE) continue;
        int k = 0;
        double sel = 1;
        while (k < ix->key_num && !ix->keys[k].expr) {
            int32_t col = ix->keys[k].col_no;
            if (col < 0 || col >= t->field_num || !bound[(size_t)col] ||
                bound[(size_t)col] != (ix->key_types[k] & 0x7FFF) || text_key_converted(ix, k))
                break;
            bool known;
            sel *= get_field_select_rate(t, col, known);
            k++;
        }
        if (!k) continue;
        double probe = rows * sel > 1 ? rows * sel : 1;
        double total = lp->total() + (idx_join_cost + ISCAN_ONE_COST * probe) * path_rows(lp);
        if (!best || best_total > total) {
            best = ix;
            best_total = total;
        }
    }
    if (!best) return nullptr;
    if (hint == 9) return best;
    double st, rn;
    Path* probe_side = build_left(lp, rp) ? rp : lp;
    Path* build_side = probe_side == lp ? rp : lp;
    hash_costs(probe_side, build_side, st, rn);
    return st + rn > best_total ? best : nullptr;
}

int have_hint_join_type(Query* q, Path* a, Path* b) {
    if (!q || !q->hints || !a || !b || a->tag != T_PathTabScan || b->tag != T_PathTabScan) return 0;
    auto* h = (RawNode*)q->hints->datum.ptr;
    if (!h || h->type != T_AssistantStmt) return 0;
    auto* as = (AssistantStmt*)h;
    if (!as->tables || !as->tables->next) return 0;
    const char* n1 = (const char*)as->tables->datum.ptr;
    const char* n2 = (const char*)as->tables->next->datum.ptr;
    auto name = [](Path* p) {
        Relation* r = ((PathTabScan*)p)->rel;
        return r->alias ? r->alias : r->name;
    };
    const char *x = name(a), *y = name(b);
    if (!n1 || !n2 || !x || !y) return 0;
    bool same = (!strcasecmp(n1, x) && !strcasecmp(n2, y)) || (!strcasecmp(n1, y) && !strcasecmp(n2, x));
    return same ? as->hint : 0;
}

bool join_builds_left(MemCtx* ctx, Query* q, RSubJoin* join) {
    Path* p = path_one_rel(ctx, q, join, nullptr);
    if (!p || p->tag != T_PathJoinRel) return false;
    auto* j = (PathJoin*)((PathRel*)p)->sub;
    if (!j || j->tag != T_PathHashJoin) return false;
    Leaves lv(q);
    BitMask left = lv.mask(join->left);
    return j->inner->rels.w[0] == left.w[0] && j->inner->rels.w[1] == left.w[1];
}
