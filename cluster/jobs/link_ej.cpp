// The hash sub-query link job (join_ej.h). The verdict of a main row is the
// serial link's (sql/exec/hash_link.cpp): a candidate is a sub-query row
// whose first E columns equal the main row's equality keys under the
// equality rule (a NULL key finds none) and for which the pair condition is
// TRUE; the comparison is three-valued and only TRUE passes. A main row
// without a candidate passes NOT EXISTS, ALL and UNIQUE, in the normal and
// the reversed form alike. NOT IN (ALL whose equality keys are its compared
// operands) keeps the sub-query rows holding a NULL key aside and tests
// them against every main row; it always hashes the sub-query, since only
// that form sees every sub-query row before the first main row is decided.
// A single-value comparison with a COUNT sub-query (the COUNT rule) compares
// a main row without a candidate with 0, as the serial link does.
#include <cstring>

#include "cluster/jobs/join_ej.h"
#include "memory/memctx.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "sql/exec/eval.h"
#include "storage/row.h"
#include "storage/vfile.h"

namespace {

enum { ERR_SUBQ_CANDIDATES = 960 };

struct Aside {
    Aside* next;
    uint8_t row[];
};

}  // namespace

struct HashLinkEj::Work {
    LMVar* eq;     // the main row's equality keys
    LMVar* cmp;    // its compared operands
    LMVar* other;  // the sub-query row's compared columns
    LMVar* col;    // one sub-query key column
    Aside* aside;
    int64_t build_rows;
};

HashLinkEj::HashLinkEj(const EjHead& h, int32_t k, int32_t op, int32_t m, Eval** ck, const int32_t* cols,
                       const TypeID* types, bool shared, int32_t e, Eval** ek, Eval* pc, int32_t main_producers,
                       int32_t sub_producers, int32_t rev)
    : DataEj(h.query_id, h.step, h.aim_step, h.lpu, h.aim_input, h.eje_mode, h.charset_no, h.pe_num, h.pes,
             h.single_pe, h.key_num, h.keys, 0, nullptr, h.filter),
      kind(k), rop(op), cmp_num(m), cmp_keys(ck), keys_are_cmps(shared), eq_num(e), eq_keys(ek ? ek : ck),
      pair_cond(pc), reversed(rev) {
    type = EJ_HASH_LINK;
    MemCtx* mem = curr_mem();
    size_t n = (size_t)(m > 0 ? m : 1);
    cmp_cols = (int32_t*)mc_alloc0(mem, (uint32_t)(sizeof(int32_t) * n));
    cmp_types = (TypeID*)mc_alloc0(mem, (uint32_t)(sizeof(TypeID) * n));
    cmps = (CmpFunc*)mc_alloc0(mem, (uint32_t)(sizeof(CmpFunc) * n));
    for (int32_t i = 0; i < m; i++) {
        cmp_cols[i] = cols[i];
        cmp_types[i] = types[i];
        TType* t = get_type(types[i]);
        if (!t || !t->cmp) lm_raise(3, ERR_DATA_FORMAT);
        cmps[i] = t->cmp;
    }
    int32_t prod[2] = {main_producers, sub_producers};
    open_inputs(sub_producers > 0 ? 2 : 1, prod);
}

bool HashLinkEj::not_in() const { return kind == LK_ALL && keys_are_cmps; }

// Without equality keys every sub-query row is a candidate of every main
// row: the hashes the two sides were sent with are not compared.
SRow* HashLinkEj::next_row(int input, uint32_t& hash) {
    SRow* r = get_srow(input, hash);
    if (!eq_num) hash = 0;
    return r;
}

void HashLinkEj::clear(char* work) {
    DataEj::clear(work);
    tab.release();
    ReleaseVar(&parti_cell);
    memset(&parti_cell, 0, sizeof parti_cell);
}

// ---- one pair -------------------------------------------------------------------------

// With the pair set: the main row's equality keys (computed into w.eq)
// against the sub-query row's first E columns.
bool HashLinkEj::keys_eq(SRow* sub) {
    for (int32_t i = 0; i < eq_num; i++) {
        srow_get_col(sub, i, w->col);
        if (!keys_equal(eq_keys[i]->type, &w->eq[i], w->col, false)) return false;
    }
    return true;
}

bool HashLinkEj::pair_ok(char* work) { return !pair_cond || cond_true(pair_cond, work); }

bool HashLinkEj::link_test(char* work, SRow* sub) {
    for (int32_t i = 0; i < cmp_num; i++) {
        compute_expr(cmp_keys[i], &w->cmp[i], work);
        srow_get_col(sub, cmp_cols[i], &w->other[i]);
    }
    return row_compare((ROp)rop, cmp_num, w->cmp, w->other, cmps) == 1;
}

bool HashLinkEj::zero_test(char* work) {
    if (!zero_when_empty || cmp_num != 1) return false;
    compute_expr(cmp_keys[0], &w->cmp[0], work);
    LMVar zero{};
    zero.len = 8;
    zero.flags = VAR_NOT_NULL;
    return row_compare((ROp)rop, 1, w->cmp, &zero, cmps) == 1;
}

bool HashLinkEj::eq_null(char* work) {
    bool nul = false;
    for (int32_t i = 0; i < eq_num; i++) {
        compute_expr(eq_keys[i], &w->eq[i], work);
        nul = nul || var_is_null(&w->eq[i]);
    }
    return nul;
}

bool HashLinkEj::sub_key_null(SRow* sub) {
    for (int32_t i = 0; i < eq_num; i++) {
        srow_get_col(sub, i, w->col);
        if (var_is_null(w->col)) return true;
    }
    return false;
}

bool HashLinkEj::cmp_all_null(SRow* sub) {
    for (int32_t i = 0; i < cmp_num; i++) {
        srow_get_col(sub, cmp_cols[i], w->col);
        if (!var_is_null(w->col)) return false;
    }
    return true;
}

void HashLinkEj::send(char* work, SRow* main) {
    EjPair pair;
    pair.set(main, nullptr);
    if (filter && !cond_true(filter, work)) return;
    pair.set(main, main);
    eject_srow(work, main, srow_len(main));
}

// ---- the normal form: the sub-query hashed -----------------------------------------------

// NOT IN: TRUE when every sub-query row compares TRUE (under the pair
// condition), the rows of every partition included.
bool HashLinkEj::all_rows_true(char* work, SRow* main) {
    EjPair pair;
    auto test = [&](SRow* sub) {
        pair.set(main, sub);
        return !pair_ok(work) || link_test(work, sub);
    };
    for (Aside* a = w->aside; a; a = a->next)
        if (!test((SRow*)a->row)) return false;
    if (!tab.parti_mode) {
        for (uint32_t b = 0; b < tab.nbuckets; b++)
            for (HashRow* e = tab.buckets[b]; e; e = e->next)
                if (!test(hr_row(e))) return false;
        return true;
    }
    LMVar img{};
    bool ok = true;
    // The loaded partition's rows stay in memory; the files hold them all.
    for (int32_t p = 0; p < tab.sp.parti_num && ok; p++) {
        VFile* f = tab.sp.partis[p].file1;
        int64_t at = vf_seek(f, 0, 1);
        vf_seek(f, 0, 0);
        uint32_t h;
        while (ok && spill_read(f, &h, &img)) ok = test((SRow*)var_data(&img));
        vf_seek(f, at, 0);
    }
    ReleaseVar(&img);
    return ok;
}

bool HashLinkEj::judge_not_in(char* work, SRow* main, uint32_t hash, bool keynull) {
    if (w->build_rows == 0) return true;  // x NOT IN (empty) is TRUE, even for NULL
    if (keynull || rop != R_NE) return all_rows_true(work, main);
    EjPair pair;
    for (HashRow* e = tab.nbuckets ? tab.buckets[tab.bucket_of(hash)] : nullptr; e; e = e->next) {
        if (e->hash != hash) continue;
        pair.set(main, hr_row(e));
        if (keys_eq(hr_row(e)) && pair_ok(work)) return false;
    }
    for (Aside* a = w->aside; a; a = a->next) {
        pair.set(main, (SRow*)a->row);
        if (pair_ok(work) && !link_test(work, (SRow*)a->row)) return false;
    }
    return true;
}

bool HashLinkEj::judge(char* work, SRow* main, uint32_t hash) {
    EjPair pair;
    pair.set(main, nullptr);
    bool keynull = eq_null(work);
    if (not_in()) return judge_not_in(work, main, hash, keynull);
    // No candidate: NOT EXISTS, ALL and UNIQUE hold.
    bool remembered = kind == LK_NOT_EXISTS || kind == LK_ALL || kind == LK_UNIQUE;
    if (keynull || !tab.nbuckets) return kind == LK_SINGLE ? zero_test(work) : remembered;
    bool seen = false;
    for (HashRow* e = tab.buckets[tab.bucket_of(hash)]; e; e = e->next) {
        if (e->hash != hash) continue;
        SRow* sub = hr_row(e);
        pair.set(main, sub);
        if (!keys_eq(sub) || !pair_ok(work)) continue;
        switch (kind) {
            case LK_EXISTS: return true;
            case LK_EXISTS_OP:
                if (seen) lm_raise(3, ERR_SUBQ_CANDIDATES);
                seen = remembered = true;
                break;
            case LK_NOT_EXISTS: return false;
            case LK_ALL:
                if (!link_test(work, sub)) return false;
                break;
            case LK_ANY:
            case LK_MULTI_IN:
                if (link_test(work, sub)) return true;
                break;
            case LK_SINGLE:  // the one candidate: a second one fails
            case LK_ROW:
                if (seen) lm_raise(3, ERR_SUBQ_CANDIDATES);
                seen = true;
                remembered = link_test(work, sub);
                break;
            case LK_UNIQUE:
                if (seen) return false;
                seen = true;
                break;
            default: break;
        }
    }
    if (kind == LK_SINGLE && !seen) return zero_test(work);
    return remembered;
}

// ---- the reversed form: the main rows hashed and marked ---------------------------------

void HashLinkEj::mark_by(char* work, SRow* sub, uint32_t hash) {
    if (sub_key_null(sub) || !tab.nbuckets) return;  // a NULL key concerns no row
    EjPair pair;
    for (HashRow* e = tab.buckets[tab.bucket_of(hash)]; e; e = e->next) {
        if (e->hash != hash) continue;
        uint8_t& m = e->row[0];
        if ((kind == LK_EXISTS || kind == LK_NOT_EXISTS) && (m & HR_MATCHED)) continue;
        pair.set(hr_row(e), nullptr);
        if (eq_null(work)) continue;
        pair.set(hr_row(e), sub);
        if (!keys_eq(sub) || !pair_ok(work)) continue;
        switch (kind) {
            case LK_EXISTS:
            case LK_NOT_EXISTS: m |= HR_MATCHED; break;
            case LK_EXISTS_OP:
                if (m & HR_MATCHED) lm_raise(3, ERR_SUBQ_CANDIDATES);
                m |= HR_MATCHED;
                break;
            case LK_ALL:
                if (!link_test(work, sub)) m |= HR_MATCHED;
                break;
            case LK_ANY:
            case LK_MULTI_IN:
                if (link_test(work, sub)) m |= HR_MATCHED;
                break;
            case LK_SINGLE:
            case LK_ROW:
                if (m & HR_TWICE) lm_raise(3, ERR_SUBQ_CANDIDATES);
                m |= HR_TWICE;
                if (link_test(work, sub)) m |= HR_MATCHED;
                break;
            case LK_UNIQUE: m |= (m & HR_MATCHED) ? HR_TWICE : HR_MATCHED; break;
            default: break;
        }
    }
}

void HashLinkEj::emit_marked(char* work) {
    for (uint32_t b = 0; b < tab.nbuckets; b++)
        for (HashRow* e = tab.buckets[b]; e; e = e->next) {
            uint8_t m = e->row[0];
            bool take;
            switch (kind) {
                case LK_EXISTS:
                case LK_EXISTS_OP:
                case LK_ANY:
                case LK_MULTI_IN:
                case LK_ROW: take = m & HR_MATCHED; break;
                case LK_SINGLE: {
                    if (m & HR_TWICE) {
                        take = m & HR_MATCHED;
                        break;
                    }
                    // No candidate: the COUNT rule decides over the row.
                    EjPair pair;
                    pair.set(hr_row(e), nullptr);
                    take = zero_test(work);
                    break;
                }
                case LK_NOT_EXISTS:
                case LK_ALL: take = !(m & HR_MATCHED); break;
                case LK_UNIQUE: take = !(m & HR_TWICE); break;
                default: take = false; break;
            }
            if (!take) continue;
            // The row leaves as it came.
            e->row[0] &= (uint8_t)~(HR_MATCHED | HR_TWICE);
            send(work, hr_row(e));
        }
}

// ---- the phases ---------------------------------------------------------------------------

void HashLinkEj::store(SRow* r, uint32_t hash) {
    if (tab.parti_mode) return tab.spill(1, hash, r);
    HashRow* e = tab.copy(r, srow_len(r), hash);
    if (!e) {
        tab.start_spill(true);
        return tab.spill(1, hash, r);
    }
    e->next = tab.list;
    tab.list = e;
}

void HashLinkEj::build(int input) {
    uint32_t hash;
    bool sub_side = input == 2;
    while (SRow* r = next_row(input, hash)) {
        w->build_rows++;
        if (sub_side && null_aware() && !pair_cond && cmp_all_null(r)) {
            // NOT IN over a NULL: no main row can be TRUE.
            no_result = 1;
            early_end = 1;
            return;
        }
        if (sub_side && not_in() && sub_key_null(r)) {
            int32_t len = srow_len(r);
            auto* a = (Aside*)mc_alloc(curr_mem(), (uint32_t)(sizeof(Aside) + (size_t)len));
            memcpy(a->row, r, (size_t)len);
            a->next = w->aside;
            w->aside = a;
            continue;
        }
        store(r, hash);
    }
    if (!tab.parti_mode) tab.build(tab.rows, true);
}

bool HashLinkEj::null_aware() const { return not_in() && cmp_num > 0; }

void HashLinkEj::execute(char* work) {
    tab.init(pe_num);
    Work wk{};
    w = &wk;
    MemCtx* mem = curr_mem();
    size_t n = (size_t)(cmp_num > eq_num ? cmp_num : eq_num) + 1;
    wk.eq = (LMVar*)mc_alloc0(mem, (uint32_t)(sizeof(LMVar) * n));
    wk.cmp = (LMVar*)mc_alloc0(mem, (uint32_t)(sizeof(LMVar) * n));
    wk.other = (LMVar*)mc_alloc0(mem, (uint32_t)(sizeof(LMVar) * n));
    wk.col = (LMVar*)mc_alloc0(mem, sizeof(LMVar));
    bool rev = reversed && !not_in();
    uint32_t hash;
    build(rev ? 1 : 2);
    if (no_result) {
        end_eject();
        w = nullptr;
        return;
    }
    if (!rev) {
        if (!tab.parti_mode) {
            while (SRow* r = next_row(1, hash))
                if (judge(work, r, hash)) send(work, r);
        } else {
            spill_release(&tab.sp, 1);
            while (SRow* r = next_row(1, hash)) tab.spill(2, hash, r);
            spill_release(&tab.sp, 2);
            for (int32_t p = 0; p < tab.sp.parti_num; p++) {
                tab.load(p);
                VFile* f = tab.sp.partis[p].file2;
                vf_seek(f, 0, 0);
                while (spill_read(f, &hash, &parti_cell)) {
                    SRow* r = (SRow*)var_data(&parti_cell);
                    if (judge(work, r, hash)) send(work, r);
                }
                vf_release_buff(f);
            }
        }
    } else if (!tab.parti_mode) {
        if (input_num > 1)
            while (SRow* r = next_row(2, hash)) mark_by(work, r, hash);
        emit_marked(work);
    } else {
        spill_release(&tab.sp, 1);
        if (input_num > 1)
            while (SRow* r = next_row(2, hash)) tab.spill(2, hash, r);
        spill_release(&tab.sp, 2);
        for (int32_t p = 0; p < tab.sp.parti_num; p++) {
            tab.load(p);
            VFile* f = tab.sp.partis[p].file2;
            vf_seek(f, 0, 0);
            while (spill_read(f, &hash, &parti_cell)) mark_by(work, (SRow*)var_data(&parti_cell), hash);
            vf_release_buff(f);
            emit_marked(work);
        }
    }
    end_eject();
    w = nullptr;
}
