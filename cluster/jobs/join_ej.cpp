// Hash and nested-loop join jobs, the current pair and the table of
// received rows (join_ej.h).
#include "cluster/jobs/join_ej.h"

#include <cstring>

#include "memory/memctx.h"
#include "runtime/config.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "sql/exec/eval.h"
#include "storage/row.h"
#include "storage/vfile.h"

namespace {

enum { POOL_ROWS = 2000 };

void bad_data() { lm_raise(3, ERR_DATA_FORMAT); }

}  // namespace

// ---- the current pair ---------------------------------------------------------------

EjPair::EjPair() : t(curr_thd()), s1(t->cur_srow), s2(t->pair_srow), rec(t->cur_record) { t->cur_record = nullptr; }

EjPair::~EjPair() {
    t->cur_srow = s1;
    t->pair_srow = s2;
    t->cur_record = rec;
}

// Pairs nest: emit opens its own inside the scope of its caller's, and each destructor puts back
// what its constructor saved, so the caller's pair is current again when emit returns.
void EjPair::set(SRow* a, SRow* b) {
    t->cur_srow = a;
    t->pair_srow = b;
}

// ---- the table of received rows ----------------------------------------------------------

void EjHashTab::init(uint32_t pe_num) {
    // Overwrites every field and frees nothing, so a table that still holds rows, buckets or
    // partition files must go through release first.
    memset(this, 0, sizeof *this);
    init_sga_ctl(mem);
    sp.cur_parti = -1;
    // Kept at 1 or more because bucket_of and spill divide by it.
    npe = pe_num ? pe_num : 1;
}

HashRow* EjHashTab::copy(const SRow* row, int32_t len, uint32_t hash) {
    uint32_t need = (uint32_t)(offsetof(HashRow, row) + len);
    HashRow* e;
    if (rows < POOL_ROWS)
        e = (HashRow*)mc_alloc(&mem.aux_mem.head, need);
    else if (!(e = (HashRow*)alloc_sga_mem(mem, (int32_t)need)))
        return nullptr;
    e->next = nullptr;
    e->hash = hash;
    memcpy(e->row, row, (size_t)len);
    // The match marks live in the first byte of the stored image, so a new copy has to start with
    // them cleared; the received row itself is not changed.
    e->row[0] &= (uint8_t)~(HR_MATCHED | HR_TWICE);
    rows++;
    return e;
}

void EjHashTab::make_buckets(uint32_t n) {
    // Only the bucket array is replaced. Rows that hung on the old chains are no longer reachable
    // through it and must be pushed again.
    if (buckets) mc_free(buckets);
    nbuckets = n ? n : 1;
    buckets = (HashRow**)mc_alloc_size(curr_mem(), sizeof(HashRow*) * (size_t)nbuckets);
    memset(buckets, 0, sizeof(HashRow*) * (size_t)nbuckets);
}

uint32_t EjHashTab::bucket_of(uint32_t hash) const {
    // In partition mode all rows in memory share (hash / npe) % parti_num, so that part is divided
    // away too, or many buckets would stay empty. With npe 4, 8 partitions and 10 buckets, hash
    // 1000 gives quotient 250, partition 250 % 8 = 2, then 250 / 8 = 31 and bucket 1. Push and
    // lookup must see the same parti_mode and nbuckets.
    uint32_t h = hash / npe;
    if (parti_mode) h /= (uint32_t)sp.parti_num;
    return h % nbuckets;
}

void EjHashTab::push(HashRow* e) {
    uint32_t b = bucket_of(e->hash);
    e->next = buckets[b];
    buckets[b] = e;
}

void EjHashTab::build(int64_t n, bool capped) {
    int64_t nb = n + 10;
    // With capped set, 9999 rows still get 10009 buckets, while 10000 rows get 10010 or
    // max_hash_size, whichever is smaller. Fewer buckets only make the chains longer.
    if (capped && n > 9999 && max_hash_size > 0 && nb > max_hash_size) nb = max_hash_size;
    make_buckets((uint32_t)nb);
    while (HashRow* e = list) {
        // The list head moves on before push, which overwrites e->next with the chain link.
        list = e->next;
        push(e);
    }
}

void EjHashTab::spill(int which, uint32_t hash, const SRow* row) {
    // The partition by the quotient; the record keeps the hash itself.
    HashParti* hp = &sp.partis[(hash / npe) % (uint32_t)sp.parti_num];
    VFile* f = which == 1 ? hp->file1 : hp->file2;
    // The hash goes first and the row after it, the pair that spill_read hands back together. load
    // and the probe of a partition rely on this stored hash rather than computing it again.
    vf_write(f, &hash, 4);
    vf_write_srow1(f, (SRow*)row);
    (which == 1 ? hp->rows1 : hp->rows2)++;
}

std::atomic<int64_t> ej_spills{0};

// The row whose copy was refused is in neither the list nor a bucket, so the caller must spill it
// itself after this call.
void EjHashTab::start_spill(bool two_files) {
    ej_spills++;
    spill_start(&sp, two_files);
    for (HashRow* e = list; e; e = e->next) spill(1, e->hash, hr_row(e));
    for (uint32_t b = 0; buckets && b < nbuckets; b++)
        for (HashRow* e = buckets[b]; e; e = e->next) spill(1, e->hash, hr_row(e));
    // From here bucket_of counts differently, so the old chains cannot be searched; load builds
    // new ones.
    parti_mode = true;
}

void EjHashTab::load(int32_t p, SameFn same, void* ctx) {
    // Rows of the partition loaded before are gone after this, so work that needs them, such as
    // sending unmatched build rows, must be finished before the next load.
    free_sga_mems(mem);
    list = nullptr;
    rows = 0;
    sp.cur_parti = p;
    HashParti* hp = &sp.partis[p];
    // 50 stored rows give 25 buckets; 12 would give 6 and are raised to 10.
    uint32_t nb = hp->rows1 / 2;
    make_buckets(nb < 10 ? 10 : nb);
    VFile* f = hp->file1;
    vf_seek(f, 0, 0);
    LMVar cell{};
    uint32_t hash;
    try {
        while (spill_read(f, &hash, &cell)) {
            const SRow* r = (const SRow*)var_data(&cell);
            int32_t len = (int32_t)cell.len;
            if (same) {
                bool seen = false;
                // The chain also holds rows with other hashes that fell into the same bucket, and
                // they are not skipped here: the callback gets the hash and has to tell them
                // apart.
                for (HashRow* e = buckets[bucket_of(hash)]; e && !seen; e = e->next) seen = same(ctx, e, r, len, hash);
                if (seen) continue;
            }
            // Partitions are not split further: rows that do not fit fail.
            auto* e = (HashRow*)alloc_sga_mem(mem, (int32_t)(offsetof(HashRow, row) + len));
            if (!e) {
                free_sga_mems(mem);
                lm_raise(3, ERR_MEM_ALLOC);
            }
            e->hash = hash;
            memcpy(e->row, r, (size_t)len);
            // Marks do not survive a trip through the file; a loaded row starts unmatched.
            e->row[0] &= (uint8_t)~(HR_MATCHED | HR_TWICE);
            rows++;
            push(e);
        }
    } catch (...) {
        ReleaseVar(&cell);
        vf_release_buff(f);
        throw;
    }
    ReleaseVar(&cell);
    vf_release_buff(f);
}

void EjHashTab::release() {
    free_sga_mems(mem);
    if (buckets) mc_free(buckets);
    buckets = nullptr;
    nbuckets = 0;
    list = nullptr;
    rows = 0;
    // sp.partis is tested as well because start_spill sets parti_mode last: an error while it
    // writes the held rows leaves partitions behind with the flag still false.
    if (parti_mode || sp.partis) spill_drop(&sp);
    parti_mode = false;
}

// ---- HashJoinEj ----------------------------------------------------------------------------

HashJoinEj::HashJoinEj(const EjHead& h, int32_t kn, Eval** pkeys, Eval** bkeys, Eval* cond, int32_t jt,
                       int32_t build_producers, int32_t probe_producers)
    : DataEj(h.query_id, h.step, h.aim_step, h.lpu, h.aim_input, h.eje_mode, h.charset_no, h.pe_num, h.pes,
             h.single_pe, h.key_num, h.keys, h.proj_num, h.projs, h.filter),
      jtype(jt), join_keys(kn), build_keys(bkeys), probe_keys(pkeys), join_cond(cond) {
    type = EJ_HASH_JOIN;
    // Input 1 is the probe side, so its count comes first here although the constructor takes the
    // build count first.
    int32_t prod[2] = {probe_producers, build_producers};
    open_inputs(build_producers > 0 ? 2 : 1, prod);
}

void HashJoinEj::clear(char* work) {
    DataEj::clear(work);
    tab.release();
    ReleaseVar(&parti_cell);
    memset(&parti_cell, 0, sizeof parti_cell);
}

bool HashJoinEj::pass(char* work) { return !filter || cond_true(filter, work); }

void HashJoinEj::emit(char* work, SRow* probe_row, SRow* build_row) {
    // Either row may be null, and its columns then project as NULL. The projections must be
    // computed before the pair is switched to the built row.
    EjPair pair;
    pair.set(probe_row, build_row);
    for (int i = 0; i < proj_num; i++) compute_expr(projs[i], &proj_cells[i], work);
    SRow* row = make_srow(proj_cells, proj_num, row_cell);
    pair.set(row, row);
    eject_srow(work, row, (int)row_cell->len);
}

// The build row of e (in the pair's second slot already) against the probe
// keys computed into pk: every key equal under the equality rule.
bool HashJoinEj::key_match(char* work, HashRow* e) {
    for (int32_t k = 0; k < join_keys; k++) {
        compute_expr(build_keys[k], &bk[k], work);
        // Stops at the first unequal key; the join condition is evaluated only for rows whose keys
        // all match.
        if (!keys_equal(probe_keys[k]->type, &pk[k], &bk[k], false)) return false;
    }
    return !join_cond || cond_true(join_cond, work);
}

void HashJoinEj::prepare() {
    // Without a build input no buckets are made and nbuckets stays 0, so probe finds no match and
    // a left or full join sends its probe rows NULL-extended.
    if (input_num < 2) return;
    uint32_t hash;
    while (SRow* r = get_srow(2, hash)) {
        int32_t len = srow_len(r);
        // Counts spilled rows too, unlike tab.rows, so execute can tell an empty build input from
        // one that went to files.
        build_rows++;
        if (tab.parti_mode) {
            tab.spill(1, hash, r);
            continue;
        }
        HashRow* e = tab.copy(r, len, hash);
        if (!e) {
            tab.start_spill(true);
            tab.spill(1, hash, r);
            continue;
        }
        e->next = tab.list;
        tab.list = e;
    }
    if (!tab.parti_mode) tab.build(tab.rows, true);
}

void HashJoinEj::probe(char* work, SRow* row, uint32_t hash) {
    EjPair pair;
    pair.set(row, nullptr);
    bool any_null = false;
    for (int32_t k = 0; k < join_keys; k++) {
        compute_expr(probe_keys[k], &pk[k], work);
        any_null = any_null || var_is_null(&pk[k]);
    }
    bool matched = false;
    // A NULL join key equals nothing: the row goes on to its outer rule.
    if (!any_null && tab.nbuckets)
        for (HashRow* e = tab.buckets[tab.bucket_of(hash)]; e; e = e->next) {
            if (e->hash != hash) continue;
            pair.set(row, hr_row(e));
            if (!key_match(work, e)) continue;
            // Set before the filter runs, as is the build row's mark: a pair the filter rejects
            // still counts as matched, and neither row comes back NULL-extended.
            matched = true;
            if (jtype == J_RIGHT || jtype == J_FULL) e->row[0] |= HR_MATCHED;
            if (pass(work)) emit(work, row, hr_row(e));
        }
    if (!matched && (jtype == J_LEFT || jtype == J_FULL)) {
        pair.set(row, nullptr);
        if (pass(work)) emit(work, row, nullptr);
    }
}

// Valid only after every probe row that could reach the rows in memory has been probed; before
// that a missing mark proves nothing.
void HashJoinEj::emit_unmatched_build(char* work) {
    if (jtype != J_RIGHT && jtype != J_FULL) return;
    EjPair pair;
    for (uint32_t b = 0; b < tab.nbuckets; b++)
        for (HashRow* e = tab.buckets[b]; e; e = e->next) {
            if (e->row[0] & HR_MATCHED) continue;
            // The stored image without the mark, as it was received.
            pair.set(nullptr, hr_row(e));
            if (pass(work)) emit(work, nullptr, hr_row(e));
        }
}

void HashJoinEj::execute(char* work) {
    tab.init(pe_num);
    int32_t kn = join_keys > 0 ? join_keys : 1;
    pk = (LMVar*)mc_alloc0(curr_mem(), (uint32_t)(sizeof(LMVar) * (size_t)kn));
    bk = (LMVar*)mc_alloc0(curr_mem(), (uint32_t)(sizeof(LMVar) * (size_t)kn));
    build_rows = 0;
    prepare();
    if ((jtype == J_INNER || jtype == J_RIGHT) && build_rows == 0) {
        early_end = 1;
        end_eject();
        return;
    }
    uint32_t hash;
    if (!tab.parti_mode) {
        while (SRow* r = get_srow(1, hash)) probe(work, r, hash);
        emit_unmatched_build(work);
    } else {
        // Probe rows arrive with their partitions mixed while only one partition is in memory at a
        // time, so all of them are stored before the first is joined. Equal hashes land in the
        // same partition number in both files, so no match crosses partitions.
        spill_release(&tab.sp, 1);
        while (SRow* r = get_srow(1, hash)) tab.spill(2, hash, r);
        spill_release(&tab.sp, 2);
        for (int32_t p = 0; p < tab.sp.parti_num; p++) {
            tab.load(p);
            VFile* f = tab.sp.partis[p].file2;
            vf_seek(f, 0, 0);
            while (spill_read(f, &hash, &parti_cell)) probe(work, (SRow*)var_data(&parti_cell), hash);
            vf_release_buff(f);
            // A right join's unmatched rows come at the end of their partition.
            emit_unmatched_build(work);
        }
    }
    end_eject();
}

// ---- NestJoinEj ----------------------------------------------------------------------------

NestJoinEj::NestJoinEj(const EjHead& h, Eval* cond, int32_t jt, int32_t inner_producers, int32_t outer_producers)
    : DataEj(h.query_id, h.step, h.aim_step, h.lpu, h.aim_input, h.eje_mode, h.charset_no, h.pe_num, h.pes,
             h.single_pe, h.key_num, h.keys, h.proj_num, h.projs, h.filter),
      jtype(jt), join_cond(cond) {
    type = EJ_NEST_JOIN;
    int32_t prod[2] = {outer_producers, inner_producers};
    open_inputs(inner_producers > 0 ? 2 : 1, prod);
}

namespace {

struct NestState {
    VFile* file = nullptr;
    LMVar cell{};
    uint8_t* bits = nullptr;
    // Runs on normal return and on a raised error alike, so the temporary file, the bitmap and the
    // row cell are released on both paths.
    ~NestState() {
        ReleaseVar(&cell);
        if (bits) mc_free(bits);
        if (file) delete_vfile(file);
    }
};

}  // namespace

void NestJoinEj::execute(char* work) {
    // A right join is the full join of the sides without the outer rows
    // nothing matched: every inner row is kept, matched or not.
    bool keep_outer = jtype == J_LEFT || jtype == J_FULL;
    bool keep_inner = jtype == J_FULL || jtype == J_RIGHT;
    NestState st;
    st.file = create_vfile(true);
    uint32_t inner_rows = 0;
    if (input_num > 1)
        while (SRow* r = get_srow(2)) {
            vf_write_srow1(st.file, r);
            inner_rows++;
        }
    if (keep_inner) {
        // One bit per inner row, rounded up with a spare: 20 rows take 3 bytes, and 0 rows still
        // take 1.
        uint32_t n = inner_rows / 8 + 1;
        st.bits = (uint8_t*)mc_alloc0(curr_mem(), n);
    }
    auto pass = [&] { return !filter || cond_true(filter, work); };
    auto emit = [&](SRow* outer, SRow* inner) {
        EjPair pair;
        pair.set(outer, inner);
        for (int i = 0; i < proj_num; i++) compute_expr(projs[i], &proj_cells[i], work);
        SRow* row = make_srow(proj_cells, proj_num, row_cell);
        pair.set(row, row);
        eject_srow(work, row, (int)row_cell->len);
    };
    {
        EjPair pair;
        while (SRow* outer = get_srow(1)) {
            bool matched = false;
            // The inner file is read from its start again for each outer row.
            vf_seek(st.file, 0, 0);
            for (uint32_t d = 0; d < inner_rows; d++) {
                // The loop is bounded by the number of rows written, so a read that yields no row
                // is an error and not the end of the data.
                if (!vf_read_row1(st.file, &st.cell)) bad_data();
                // Points into st.cell, which the next read reuses, so the row must be sent before
                // the loop goes on.
                SRow* inner = (SRow*)var_data(&st.cell);
                pair.set(outer, inner);
                if (join_cond && !cond_true(join_cond, work)) continue;
                matched = true;
                // Inner row 10 is bit 2 of byte 1. The bit is set before the filter, so a rejected
                // pair still counts as a match.
                if (st.bits) st.bits[d / 8] |= (uint8_t)(1u << (d % 8));
                if (pass()) emit(outer, inner);
            }
            if (!matched && keep_outer) {
                pair.set(outer, nullptr);
                if (pass()) emit(outer, nullptr);
            }
        }
        if (keep_inner) {
            // The second pass reads the rows in the order they were written, so d names the same
            // row as in the bitmap.
            vf_seek(st.file, 0, 0);
            for (uint32_t d = 0; d < inner_rows; d++) {
                if (!vf_read_row1(st.file, &st.cell)) bad_data();
                // The test follows the read because a skipped row must still be consumed to keep
                // the file in step with d.
                if (st.bits[d / 8] & (1u << (d % 8))) continue;
                SRow* inner = (SRow*)var_data(&st.cell);
                pair.set(nullptr, inner);
                if (pass()) emit(nullptr, inner);
            }
        }
    }
    vf_release_buff(st.file);
    end_eject();
}
