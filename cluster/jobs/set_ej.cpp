// The set-operation job (join_ej.h).
#include <cstring>

#include "cluster/jobs/join_ej.h"
#include "memory/memctx.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "sql/exec/eval.h"
#include "storage/row.h"
#include "storage/vfile.h"

// Computes UNION, INTERSECT and EXCEPT, plain or ALL, over one or two inputs. UNION ALL passes
// rows straight through. Otherwise add keeps one held row per distinct left row in the hash table,
// mark flags held rows met on the right (for UNION the right rows are added too), and emit_table
// decides what each held row sends. When the table takes no more rows, the inputs go to partition
// files and the same steps run partition by partition. Counts in copies are keyed by held-row
// address, so they must be cleared before that memory is reused.
bool SetOperEj::same(HashRow* e, const SRow* row, int32_t len, uint32_t hash) {
    if (e->hash != hash) return false;
    if (proj_num > 0) {
        int n = srow_cols(row);
        // The bound on n keeps projs[i] in range; a row with more columns than there are
        // projections counts as different.
        if (n != srow_cols(hr_row(e)) || n > proj_num) return false;
        LMVar a{}, b{};
        for (int i = 0; i < n; i++) {
            srow_get_col(hr_row(e), i, &a);
            srow_get_col(row, i, &b);
            if (!keys_equal(projs[i]->type, &a, &b, true)) return false;
        }
        return true;
    }
    // Without projections there are no column types to compare by, so equal means the same length
    // and the same bytes.
    if (hr_len(e) != len) return false;
    // The first header byte carries the mark: compare it without.
    const uint8_t* r = (const uint8_t*)row;
    if ((uint8_t)(e->row[0] & ~(HR_MATCHED | HR_TWICE)) != (uint8_t)(r[0] & ~(HR_MATCHED | HR_TWICE))) return false;
    return memcmp(e->row + 1, r + 1, (size_t)len - 1) == 0;
}

bool SetOperEj::same_fn(void* ctx, HashRow* e, const SRow* row, int32_t len, uint32_t hash) {
    return ((SetOperEj*)ctx)->same(e, row, len, hash);
}

// Only these two forms need the number of copies. The other table forms ask just whether a row is
// present, and UNION ALL never reaches the table.
bool SetOperEj::counted() const { return all && (kind == SET_INTERSECT || kind == SET_EXCEPT); }

// A loaded partition's left copy of a held row counts instead of being held.
bool SetOperEj::same_count_fn(void* ctx, HashRow* e, const SRow* row, int32_t len, uint32_t hash) {
    auto* j = (SetOperEj*)ctx;
    if (!j->same(e, row, len, hash)) return false;
    j->copies[e].more_left++;
    return true;
}

SetOperEj::SetOperEj(const EjHead& h, int32_t k, bool a, int32_t left_producers, int32_t right_producers)
    : DataEj(h.query_id, h.step, h.aim_step, h.lpu, h.aim_input, h.eje_mode, h.charset_no, h.pe_num, h.pes,
             h.single_pe, h.key_num, h.keys, h.proj_num, h.projs, h.filter),
      kind(k), all(a) {
    type = EJ_SET_OPER;
    int32_t prod[2] = {left_producers, right_producers};
    // Without right producers input 2 is not opened, so execute checks input_num before it reads
    // that input.
    open_inputs(right_producers > 0 ? 2 : 1, prod);
}

void SetOperEj::clear(char* work) {
    DataEj::clear(work);
    copies.clear();
    tab.release();
    ReleaseVar(&parti_cell);
    memset(&parti_cell, 0, sizeof parti_cell);
}

void SetOperEj::add(const SRow* row, int32_t len, uint32_t hash) {
    // Once partitions are in use a row is written out uncompared; its duplicates are met when
    // tab.load brings the partition back.
    if (tab.parti_mode) return tab.spill(1, hash, row);
    for (HashRow* e = tab.buckets[tab.bucket_of(hash)]; e; e = e->next)
        if (same(e, row, len, hash)) {
            // more_left leaves out the held row itself: three equal left rows give 2.
            if (counted()) copies[e].more_left++;
            return;
        }
    HashRow* e = tab.copy(row, len, hash);
    if (!e) {
        tab.start_spill(true);
        // Each held row went once: its further copies follow it, to be
        // counted again when its partition is loaded.
        for (auto& c : copies)
            for (int64_t i = 0; i < c.second.more_left; i++) tab.spill(1, c.first->hash, hr_row(c.first));
        copies.clear();
        return tab.spill(1, hash, row);
    }
    tab.push(e);
}

// A right row with no equal on the left is ignored. Held rows are distinct, so the search can stop
// at the first match.
void SetOperEj::mark(const SRow* row, int32_t len, uint32_t hash) {
    for (HashRow* e = tab.buckets[tab.bucket_of(hash)]; e; e = e->next)
        if (same(e, row, len, hash)) {
            e->row[0] |= HR_MATCHED;
            if (counted()) copies[e].right++;
            return;
        }
}

void SetOperEj::emit_table(char* work) {
    EjPair pair;
    for (uint32_t b = 0; b < tab.nbuckets; b++)
        for (HashRow* e = tab.buckets[b]; e; e = e->next) {
            bool marked = e->row[0] & HR_MATCHED;
            bool take = kind == SET_UNION || (kind == SET_INTERSECT && marked) || (kind == SET_EXCEPT && !marked);
            int64_t n = 1;
            if (counted()) {
                auto c = copies.find(e);
                int64_t left = 1 + (c == copies.end() ? 0 : c->second.more_left);
                int64_t right = c == copies.end() ? 0 : c->second.right;
                // With 3 left copies more_left is 2 and left is 3. Against 1 right copy INTERSECT
                // ALL sends 1 row and EXCEPT ALL sends 2; against 4 right copies they send 3 and
                // none.
                n = kind == SET_INTERSECT ? (left < right ? left : right) : (left > right ? left - right : 0);
                take = n > 0;
            }
            if (!take) continue;
            // The row leaves as it came: a consumer hashing or comparing
            // whole images must not see the mark.
            e->row[0] &= (uint8_t)~(HR_MATCHED | HR_TWICE);
            pair.set(hr_row(e), hr_row(e));
            for (int64_t i = 0; i < n; i++) eject_srow(work, hr_row(e), hr_len(e));
        }
    // The next partition's rows take the memory these held.
    copies.clear();
}

void SetOperEj::execute(char* work) {
    tab.init(pe_num);
    uint32_t hash;
    // Duplicates stay, so no table is needed: input 1 is drained first, then input 2.
    if (kind == SET_UNION && all) {
        EjPair pair;
        for (int in = 1; in <= input_num; in++)
            while (SRow* r = get_srow(in, hash)) {
                pair.set(r, r);
                eject_srow(work, r, srow_len(r));
            }
        end_eject();
        return;
    }
    tab.make_buckets(100000);
    while (SRow* r = get_srow(1, hash)) add(r, srow_len(r), hash);
    if (kind == SET_UNION && input_num > 1)
        while (SRow* r = get_srow(2, hash)) add(r, srow_len(r), hash);
    if (tab.rows == 0 && !tab.parti_mode) {
        // Nothing on the left: INTERSECT and EXCEPT give nothing, and the
        // right input need not be read.
        if (kind != SET_UNION) early_end = 1;
        end_eject();
        return;
    }
    bool marks = kind == SET_INTERSECT || kind == SET_EXCEPT;
    if (!tab.parti_mode) {
        if (marks && input_num > 1)
            while (SRow* r = get_srow(2, hash)) mark(r, srow_len(r), hash);
        emit_table(work);
        end_eject();
        return;
    }
    spill_release(&tab.sp, 1);
    if (marks && input_num > 1) {
        while (SRow* r = get_srow(2, hash)) tab.spill(2, hash, r);
        spill_release(&tab.sp, 2);
    }
    for (int32_t p = 0; p < tab.sp.parti_num; p++) {
        tab.load(p, counted() ? same_count_fn : same_fn, this);
        if (marks) {
            VFile* f = tab.sp.partis[p].file2;
            vf_seek(f, 0, 0);
            while (spill_read(f, &hash, &parti_cell))
                mark((const SRow*)var_data(&parti_cell), (int32_t)parti_cell.len, hash);
            vf_release_buff(f);
        }
        emit_table(work);
    }
    end_eject();
}
