// ANALYZE and fast index analysis on the analysing node (see analyze.h):
// listing the tablets, choosing the interval and the column groups, opening
// one stream per slice of tablets, merging the sorted streams column by
// column and writing the statistics rows.
//
// Merge of one column (ANALYZE): the streams are kept ordered by their
// current value (streams without a value last); the first stream's value is
// the next in the whole sample. Counters: n non-null values, R sampled rows,
// d distinct values, f values seen at most twice (a value leaves f at its
// third occurrence). With a held sample (b buckets, R >= 300 b, no skip, no
// LOB) the runs feed the MCV list and the array gives the histogram bounds.
#define LM_CALL_UP  // seams of upper layers are weak here (runtime/seam.h)
#include "catalog/analyze.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "catalog/col_stats.h"
#include "catalog/cscan.h"
#include "catalog/notice_at_commit.h"
#include "catalog/table.h"
#include "catalog/table_mgr.h"
#include "charset/charset.h"
#include "cluster/clu_config.h"
#include "cluster/ddl_notice.h"
#include "memory/list.h"
#include "memory/memctx.h"
#include "memory/xvector.h"
#include "runtime/config.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "runtime/log.h"
#include "runtime/thd.h"
#include "catalog/table_seams.h"
#include "storage/store.h"
#include "storage/store_report.h"
#include "transaction/lock.h"
#include "transaction/trans.h"
#include "types/core/cast.h"
#include "types/core/lmvar.h"
#include "types/core/ttype.h"
#include "sql/exec/eval.h"
#include "sql/exec/tab_scan.h"
#include "cluster/rfc.h"

void BytesStream::read(void* buf, uint32_t n) {
    // The check comes before the copy, so a short buffer raises with the wanted and the remaining
    // length and leaves the read position where it was.
    if ((uint32_t)(end_ - p_) < n) lm_raise(3, ERR_REC_LEN, (int)n, (int)(end_ - p_));
    memcpy(buf, p_, n);
    p_ += n;
}

namespace {

// Values travel with a 16-bit length, so 65535 bytes is the longest one; the value buffers are one
// byte larger.
enum { NOTICE_STATS = 36, T_VARCHAR = 30, MAX_VALUE_LEN = 65535 };

// One open stream and its current value (len < 0: exhausted).
struct Pipe {
    SampleStream* s;
    char* buf;
    int32_t len;
};

// Holds the streams in merge order, with the smallest current value in v[0]. cmp belongs to the
// column being merged and must be set before sort or resort. The destructor frees the buffers and
// the array, not the streams: these have to be ended with stop_all or abort_all.
struct Pipes {
    Pipe* v = nullptr;
    int32_t n = 0;
    CmpFunc cmp = nullptr;
    ~Pipes() {
        for (int32_t i = 0; i < n; i++) mc_free(v[i].buf);
        mc_free(v);
    }
    void open(SampleStream** streams, int32_t count) {
        n = count;
        // At least one element is allocated, so a call with no streams also gets an array.
        v = (Pipe*)mc_alloc0(curr_mem(), (uint32_t)(sizeof(Pipe) * (size_t)(count > 0 ? count : 1)));
        for (int32_t i = 0; i < count; i++) {
            v[i].s = streams[i];
            v[i].buf = (char*)mc_alloc(curr_mem(), MAX_VALUE_LEN + 1);
            v[i].len = -1;
        }
    }
    void stop_all() {
        for (int32_t i = 0; i < n; i++) v[i].s->stop();
    }
    void abort_all() {
        for (int32_t i = 0; i < n; i++) {
            // Each abort has its own handler, so a stream that fails to abort does not keep the
            // following ones open.
            try {
                v[i].s->abort();
            } catch (LMEx1&) {
                clear_thd_error();
            }
        }
    }
    void next_value(Pipe& p) {
        // A value is a 2-byte length followed by its bytes. Length 0 ends the current column in
        // this stream; what follows belongs to the next column, so an exhausted stream must not be
        // advanced again.
        uint16_t l;
        p.s->read(&l, 2);
        p.len = l ? (int32_t)l : -1;
        if (l) p.s->read(p.buf, l);
    }
    // a < b, exhausted streams last.
    bool less(const Pipe& a, const Pipe& b) const {
        // Two exhausted streams are not less than each other, which keeps the strict ordering that
        // stable_sort requires.
        if (a.len < 0) return false;
        if (b.len < 0) return true;
        return cmp(a.buf, a.len, b.buf, b.len) < 0;
    }
    void sort() {
        std::stable_sort(v, v + n, [this](const Pipe& a, const Pipe& b) { return less(a, b); });
    }
    // The first stream moved: put it back in order (binary search among the
    // rest).
    void resort() {
        if (n < 2) return;
        // The common case: the moved stream still has the smallest value. An exhausted first
        // stream never returns here and goes through the search to the end of the array.
        if (v[0].len >= 0 && (v[1].len < 0 || cmp(v[0].buf, v[0].len, v[1].buf, v[1].len) <= 0)) return;
        Pipe first = v[0];
        int32_t lo = 1, hi = n;
        // Finds the first place among v[1..n-1] whose value is not less than the moved one. For 7
        // before 3, 5, 9 the search ends at lo = 3; two entries then shift left and 7 lands in
        // v[2], giving 3, 5, 7, 9.
        while (lo < hi) {
            int32_t mid = (lo + hi) / 2;
            if (less(v[mid], first) || (first.len < 0))
                lo = mid + 1;
            else
                hi = mid;
        }
        memmove(&v[0], &v[1], sizeof(Pipe) * (size_t)(lo - 1));
        v[lo - 1] = first;
    }
};

CmpFunc cmp_of(Table* t, int32_t col) {
    TType* type = t->fields[col].type;
    // A type without a comparison function cannot be merged, so the column is refused before its
    // data is read.
    if (!type || !type->cmp) lm_raise(3, ERR_NO_SUPPORT);
    return type->cmp;
}

// A value cell over a copy of the bytes (current context).
void value_cell(LMVar* v, const char* data, int32_t len) {
    memset(v, 0, sizeof *v);
    SetData(v, data, (uint32_t)len);
}

// The entries are sorted by position for the histogram walk and by falling count for the stored
// list; merge_column needs both orders, one after the other.
int compare_by_pos(const void* a, const void* b) { return ((const McvEntry*)a)->pos - ((const McvEntry*)b)->pos; }
int compare_by_count(const void* a, const void* b) {
    return ((const McvEntry*)b)->count - ((const McvEntry*)a)->count;
}

void trace_hist_ignored(Table* t, int32_t col, int64_t R) {
    reg_sys_trace("AnaHistoWarning",
                  "Analyze Column(db_id:%d,tab_id:%d,column_id:%d,row_num:%d) Histogram Statistics is ignored",
                  t->head.db_id, t->head.obj_id, col, (int)R);
}

// One column of an ANALYZE group.
void merge_column(Table* t, int32_t col, int32_t interval, int32_t buckets, bool skip, Pipes& pipes) {
    pipes.cmp = cmp_of(t, col);
    int64_t n = 0, R = 0;
    for (int32_t i = 0; i < pipes.n; i++) {
        uint64_t counts[2];
        // Each stream starts a column with two 8-byte counts, non-null values and sampled rows.
        // They are read from all streams before the first value, as both the histogram decision
        // and the sample size depend on the totals.
        pipes.v[i].s->read(counts, 16);
        n += (int64_t)counts[0];
        R += (int64_t)counts[1];
    }
    for (int32_t i = 0; i < pipes.n; i++) pipes.next_value(pipes.v[i]);
    if (pipes.n > 1) pipes.sort();
    Field* f = &t->fields[col];
    bool hold = false;
    // With 100 buckets at least 30000 sampled rows are needed; 29999 rows give a trace and the
    // column gets its basic statistics only.
    if (buckets == 0 || R < 300 * (int64_t)buckets) {
        trace_hist_ignored(t, col, R);
    } else {
        hold = !skip && !(f->type && f->type->is_lob);
    }
    // The held sample: n cells; bound to what the streams announced.
    if (hold && (n <= 0 || n > (1ll << 31) / (int64_t)sizeof(LMVar))) hold = false;
    // The limit above keeps the array at no more than 2^31 bytes, so the 32-bit size loses
    // nothing.
    LMVar* sample = hold ? (LMVar*)mc_alloc0(curr_mem(), (uint32_t)(sizeof(LMVar) * (size_t)n)) : nullptr;
    McvTab mcv{};
    if (hold) {
        mcv.capacity = buckets;
        mcv.entries = (McvEntry*)mc_alloc0(curr_mem(), (uint32_t)(sizeof(McvEntry) * (size_t)buckets));
    }
    LMVar minv{}, maxv{};
    // The previous value needs its own buffer, because next_value overwrites the stream's buffer.
    char* prev = (char*)mc_alloc(curr_mem(), MAX_VALUE_LEN + 1);
    int32_t prev_len = -1;
    int64_t d = 0, fcount = 0, run = 0, p = 0, seen = 0;
    bool first = true;
    while (pipes.n > 0 && pipes.v[0].len >= 0) {
        // top names the slot v[0], not a stream: after resort another stream may stand there, so
        // it is bound anew in each turn.
        Pipe& top = pipes.v[0];
        if (first) {
            value_cell(&minv, top.buf, top.len);
            first = false;
        }
        seen++;
        // The test against n keeps the write inside the array if the streams deliver more values
        // than they announced.
        if (hold && p < n) value_cell(&sample[p++], top.buf, top.len);
        if (prev_len >= 0 && pipes.cmp(prev, prev_len, top.buf, top.len) == 0) {
            // This is the third occurrence. For a, a, a, b the counter goes 1, 1, 0, 1 and ends
            // with d = 2 and one rare value.
            if (run == 2) fcount--;
            run++;
        } else {
            d++;
            fcount++;
            // The new value is already stored at p - 1, so the finished run starts at p - run - 1.
            // For 5, 5, 5, 7 the 7 arrives with p = 4 and run = 3: position 0, count 3. On the
            // very first value run is 0 and nothing is recorded.
            if (hold && p > 1 && run > 0) gather_track_list(&mcv, (int32_t)(p - run - 1), (int32_t)run);
            memcpy(prev, top.buf, (size_t)top.len);
            prev_len = top.len;
            run = 1;
        }
        pipes.next_value(top);
        if (pipes.n > 1) pipes.resort();
    }
    if (prev_len >= 0) value_cell(&maxv, prev, prev_len);
    mc_free(prev);
    if (seen == 0 || n == 0) {
        // Nothing but NULL or empty values: the old statistics stay.
        ReleaseVar(&minv);
        for (int64_t i = 0; sample && i < p; i++) ReleaseVar(&sample[i]);
        mc_free(sample);
        mc_free(mcv.entries);
        return;
    }
    Histo* h = nullptr;
    if (hold) {
        // No different value follows the last run, so it is recorded here, without the extra step
        // back: in 5, 5, 5, 7 the 7 has position 4 - 1 = 3.
        if (run > 0) gather_track_list(&mcv, (int32_t)(p - run), (int32_t)run);
        int64_t T = 0;
        for (int32_t i = 0; i < mcv.count; i++) {
            McvEntry& e = mcv.entries[i];
            // The MCV values and the histogram bounds are taken from the sample's cells, and only
            // those cells are released, after record_result has used them.
            e.value = sample[e.pos];
            // The share is taken of all sampled rows, NULL rows included, not of the non-null
            // values.
            e.freq = (double)e.count / (double)R;
            T += e.count;
        }
        // The histogram covers the values outside the MCV list. With 100 buckets, 150 distinct
        // values and 100 list entries, K is min(101, 50) = 50. Fewer than two bounds make no
        // histogram.
        int64_t K = std::min<int64_t>(buckets + 1, d - mcv.count);
        if (K >= 2) {
            // The walk below uses a single cursor e and would miss runs if the entries were not in
            // position order.
            qsort(mcv.entries, (size_t)mcv.count, sizeof(McvEntry), compare_by_pos);
            h = (Histo*)mc_alloc0(curr_mem(), (uint32_t)(sizeof(Histo) + sizeof(LMVar) * (size_t)K));
            // Rounded up, so that at most K - 1 bounds come from the stride and a slot is left for
            // the last value. With 10 remaining values and K = 4 the stride is 4: values 0, 4 and
            // 8 are taken, then the sample's last one.
            int64_t s = (R - T + K - 2) / (K - 1);
            if (s < 1) s = 1;
            int64_t q = 0, visited = 0, j = 0;
            int32_t e = 0;
            while (j < K) {
                if (q >= p) {
                    h->vals[j++] = sample[p - 1];
                    break;
                }
                if (e < mcv.count && mcv.entries[e].pos == q) {
                    // The whole run of a listed value is jumped over and not counted in visited,
                    // so the stride runs over the remaining values only.
                    q += mcv.entries[e].count;
                    e++;
                    continue;
                }
                if (visited % s == 0) h->vals[j++] = sample[q];
                q++;
                visited++;
            }
            h->count = (int32_t)j;
            if (h->count < 2) h = nullptr;
            qsort(mcv.entries, (size_t)mcv.count, sizeof(McvEntry), compare_by_count);
        }
    }
    record_result(t, col, &maxv, &minv, n, d, R, interval, (int32_t)fcount, hold ? &mcv : nullptr, h);
    ReleaseVar(&minv);
    ReleaseVar(&maxv);
    for (int64_t i = 0; sample && i < p; i++) ReleaseVar(&sample[i]);
    mc_free(sample);
    mc_free(mcv.entries);
    mc_free(h);
}

int32_t alive_storage_nodes() {
    int32_t s = 0;
    for (int32_t i = 0; clu_nodes && i < clu_node_num; i++)
        if (clu_nodes[i].node_id && clu_nodes[i].state == NODE_ALIVE && (clu_nodes[i].roles & CLU_ROLE_STORE)) s++;
    // At least 1, because the memory budgets of the callers are multiplied by this number.
    return s > 0 ? s : 1;
}

// The partition-extension lock of an interval table, held while listing.
struct ExtLock {
    uint64_t id = 0;
    explicit ExtLock(Table* t) {
        // Tables without automatic partitions take no lock; id stays 0 and the destructor does
        // nothing.
        if (t->auto_parti_type) {
            // The two top bits mark the lock's kind, the database follows from bit 32 and the
            // table fills the low half: database 1 and table 0x10 give 0xC000000100000010. The
            // casts to unsigned keep a sign from spreading into the upper bits.
            id = 0xC000000000000000ull | (uint64_t)(uint32_t)t->head.db_id << 32 | (uint32_t)t->head.obj_id;
            glock(id, LOCK_S, -1);
        }
    }
    ~ExtLock() {
        if (id) gunlock(id, LOCK_S);
    }
};

int32_t col_width(Table* t, int32_t col) {
    Field* f = &t->fields[col];
    if (f->type && f->type->type_id == T_VARCHAR && f->varying) {
        Thd* thd = curr_thd();
        const CharSet* cs = thd ? thd->charset : nullptr;
        // A varying VARCHAR counts with its largest size in bytes: 100 characters at 4 bytes each
        // give 400. Without a session character set 3 bytes are assumed.
        return f->scale * (cs ? (int32_t)cs->max_bytes : 3);
    }
    return f->preset_len + 2;
}

// Opens one ANALYZE stream per slice and analyses the group.
void analyze_columns(Table* t, XVector<Tablet>& tablets, const int32_t* cols, int32_t ncols, int32_t interval,
                     int32_t mode, int32_t buckets, int32_t degree, bool skip) {
    // The call is a weak seam and may be null, so it is tested before anything is built for it.
    if (!rpc_auto_analyze_tablets) lm_raise(3, ERR_NO_SUPPORT);
    int32_t* types = (int32_t*)mc_alloc0(curr_mem(), (uint32_t)(sizeof(int32_t) * (size_t)ncols));
    for (int32_t i = 0; i < ncols; i++) types[i] = t->fields[cols[i]].type ? t->fields[cols[i]].type->type_id : 0;
    // The value of each column in the rows the sampling side reads.
    Eval** exprs = (Eval**)mc_alloc0(curr_mem(), (uint32_t)(sizeof(Eval*) * (size_t)ncols));
    for (int32_t i = 0; i < ncols; i++) exprs[i] = make_field_val_col(curr_mem(), cols[i], (TypeID)types[i]);
    XVector<TabletSlice> slices;
    plan_pipes(tablets, degree, slices);
    SampleStream** streams =
        (SampleStream**)mc_alloc0(curr_mem(), (uint32_t)(sizeof(SampleStream*) * (size_t)(slices.count + 1)));
    // Counts the streams actually returned, so the handler aborts exactly those if a later open
    // fails.
    int32_t opened = 0;
    try {
        // The slices are index ranges, and the remote call wants a pointer into a plain array.
        Tablet* flat = (Tablet*)mc_alloc(curr_mem(), (uint32_t)(sizeof(Tablet) * (size_t)(tablets.count + 1)));
        for (int32_t i = 0; i < tablets.count; i++) flat[i] = tablets[i];
        for (int32_t i = 0; i < slices.count; i++) {
            const TabletSlice& s = slices[i];
            streams[opened] = rpc_auto_analyze_tablets(flat[s.first].node, ncols, types, exprs, interval, mode,
                                                       flat + s.first, s.count);
            opened++;
        }
        mc_free(flat);
    } catch (LMEx&) {
        for (int32_t i = 0; i < opened; i++) streams[i]->abort();
        slices.clear();
        throw;
    }
    slices.clear();
    // From here analyze_columns_from ends the streams itself, by stop or by abort; they must not
    // be ended again after it.
    analyze_columns_from(t, cols, ncols, interval, mode, buckets, skip, streams, opened);
    mc_free(streams);
    mc_free(exprs);
    mc_free(types);
}

}  // namespace

void count_tablet(Table* t, XVector<Tablet>& out) {
    // Other table organisations leave the list empty, and do_analyze_table then returns without
    // writing statistics.
    if (t->org_kind != ORG_HEAP) return;
    ExtLock ext(t);
    collect_tab_store(t, out);
}

void adjust_rate(int32_t& k, int32_t S, int32_t tablets) {
    // k grows until the integer quotient D / k fits the budget B. One node with data_buff_mem 100
    // and 40 tablets give B = 70 and D = 320: k = 4 leaves 80, k = 5 leaves 64 and is taken.
    int64_t B = (int64_t)(S * (double)data_buff_mem * 0.7);
    int64_t D = 8 * (int64_t)tablets;
    if (k < 1) k = 1;
    if (B >= D / k) return;
    while (B < D / k) k++;
    if (k > 20)
        reg_sys_trace("AnaTabWarning", "Sample Rate(%d) is too large, whilch may affect the accuracy!", k);
}

// Only neighbouring tablets of one node form a run, so the list must be sorted by node. A slice
// never spans two nodes, because each one is opened as a stream on a single node.
void plan_pipes(const XVector<Tablet>& tablets, int32_t c, XVector<TabletSlice>& out) {
    int32_t i = 0;
    while (i < tablets.count) {
        int32_t j = i;
        while (j < tablets.count && tablets[j].node == tablets[i].node) j++;
        int32_t run = j - i;
        // With c = 3, a run of 11 tablets becomes slices of 3, 3, 3 and a rest of 2, so a node can
        // get c + 1 streams. A run of 6 stays one slice, as does any run when c is not positive.
        if (c > 0 && run > 2 * c) {
            int32_t per = run / c;
            for (int32_t k = 0; k < c; k++) out.add(TabletSlice{i + k * per, per});
            if (run - c * per > 0) out.add(TabletSlice{i + c * per, run - c * per});
        } else {
            out.add(TabletSlice{i, run});
        }
        i = j;
    }
}

// Keeps the entries in falling order of count, so the last one is always the candidate for
// replacement.
void gather_track_list(McvTab* m, int32_t pos, int32_t run) {
    int32_t at;
    if (m->count < m->capacity) {
        at = m->count++;
    } else {
        // A full list takes a run only if it is longer than the shortest one kept; on equal length
        // the earlier run stays.
        if (m->capacity == 0 || run <= m->entries[m->count - 1].count) return;
        at = m->count - 1;
    }
    McvEntry e{};
    e.count = run;
    e.pos = pos;
    // Past every entry with a smaller count; equal counts stay ahead.
    while (at > 0 && m->entries[at - 1].count < run) {
        // Shifts shorter runs down and drops the last entry of a full list. With capacity 3,
        // counts 9, 5, 5 and a new 7 become 9, 7, 5.
        m->entries[at] = m->entries[at - 1];
        at--;
    }
    m->entries[at] = e;
}

void analyze_columns_from(Table* t, const int32_t* cols, int32_t ncols, int32_t interval, int32_t mode,
                          int32_t buckets, bool skip, SampleStream** streams, int32_t nstreams) {
    Pipes pipes;
    pipes.open(streams, nstreams);
    try {
        bool whole = true;
        for (int32_t i = 0; i < pipes.n; i++) {
            uint8_t b;
            // Every stream sends one flag byte before its columns, and all are read. A single
            // non-zero flag means an incomplete sample, and the whole group keeps its old
            // statistics.
            pipes.v[i].s->read(&b, 1);
            whole = whole && b == 0;
        }
        if (!whole) {
            for (int32_t i = 0; i < ncols; i++)
                reg_sys_trace("AnaColWarning",
                              "Analyze Column(db_id:%d,tab_id:%d,column_id:%d,row_num:%d,samp_interval:%d,"
                              "samp_mode:%d) is ignored",
                              t->head.db_id, t->head.obj_id, cols[i], (int)t->record_num, interval, mode);
            pipes.stop_all();
            return;
        }
        // The streams carry the columns one after another in this order, so each merge must
        // consume its column completely before the next begins.
        for (int32_t i = 0; i < ncols; i++) {
            if (cols[i] < 0 || cols[i] >= t->field_num) lm_raise(3, ERR_NO_SUPPORT);
            merge_column(t, cols[i], interval, buckets, skip, pipes);
        }
        pipes.stop_all();
    } catch (LMEx&) {
        // After an error the streams may stand in the middle of a column, so they are aborted
        // rather than stopped.
        pipes.abort_all();
        throw;
    }
}

void analyze_column_group(Table* t, const int32_t* cols, int32_t ncols, int32_t k, int32_t buckets, int32_t S,
                          XVector<Tablet>& tablets, int32_t mode, int32_t degree, bool skip) {
    // The budget is in MiB, as the division by 1048576 below shows. Columns join a group while the
    // expected sample rows times their summed widths fit. With B = 500, g = 1048576 and widths
    // 300, 150 and 100, the first two form a group and the third starts the next.
    double B = (double)(int64_t)(S * (double)system_sga_mem * 0.5);
    int64_t g = k > 0 ? t->record_num / k : t->record_num;
    if (g < 1) g = 1;
    int32_t from = 0;
    double W = 0;
    for (int32_t i = 0; i < ncols; i++) {
        double w = col_width(t, cols[i]);
        if ((double)g * (W + w) / 1048576.0 > B) {
            // A column too wide even by itself is analysed alone, as no grouping would make it
            // fit.
            if (i == from) {
                analyze_columns(t, tablets, cols + i, 1, k, mode, buckets, degree, skip);
                from = i + 1;
                W = 0;
                continue;
            }
            analyze_columns(t, tablets, cols + from, i - from, k, mode, buckets, degree, skip);
            from = i;
            W = 0;
        }
        W += w;
    }
    // Runs the group still open at the end; when the last column was analysed alone, from equals
    // ncols and nothing is left.
    if (from < ncols) analyze_columns(t, tablets, cols + from, ncols - from, k, mode, buckets, degree, skip);
}

void do_analyze_table(Table* t, const int32_t* cols, int32_t ncols, int32_t k, int32_t buckets, bool auto_interval,
                      int32_t degree) {
    XVector<Tablet> tablets;
    count_tablet(t, tablets);
    // Clears the tablet list on every way out, a raise included.
    struct Clear {
        XVector<Tablet>& v;
        ~Clear() { v.clear(); }
    } clear{tablets};
    if (tablets.count == 0) return;
    // plan_pipes relies on the tablets of one node standing side by side.
    sort_tablets(tablets);
    int32_t S = alive_storage_nodes();
    int32_t mode = 1;
    // The interval grows with the row count: 50000 rows give 1, 100000 give 2 and a million give
    // 4. Above 4194304 rows mode 2 is used and adjust_rate may raise the interval further.
    if (auto_interval) {
        int64_t r = t->record_num;
        if (r < 65536)
            k = 1;
        else if (r <= 131071)
            k = 2;
        else {
            k = 4;
            if (r > 4194304) {
                adjust_rate(k, S, tablets.count);
                mode = 2;
            }
        }
    }
    if (k < 1) k = 1;
    analyze_column_group(t, cols, ncols, k, buckets, S, tablets, mode, degree, false);
}

// ---- fast index analysis ----

void fast_analyze_from(Table* t, Index* ix, int32_t interval, bool all, SampleStream** streams, int32_t nstreams) {
    Pipes pipes;
    pipes.open(streams, nstreams);
    try {
        bool hide = stats_hide_values(t);
        for (int32_t k = 0; k < ix->key_num; k++) {
            int32_t col = ix->keys[k].col_no;
            // This test must match the one in fast_analyze_index, which tells the serving nodes
            // the columns to send. If they differed, the reads here would take one column's data
            // for another's.
            if (ix->keys[k].expr || col < 0 || col >= t->field_num || t->fields[col].ana_flag > 1) continue;
            pipes.cmp = cmp_of(t, col);
            int64_t total = 0;
            for (int32_t i = 0; i < pipes.n; i++) {
                int64_t c;
                pipes.v[i].s->read(&c, 8);
                total += c;
            }
            for (int32_t i = 0; i < pipes.n; i++) pipes.next_value(pipes.v[i]);
            if (pipes.n > 1) pipes.sort();
            LMVar minv{}, maxv{};
            char* prev = (char*)mc_alloc(curr_mem(), MAX_VALUE_LEN + 1);
            int32_t prev_len = -1;
            int64_t d = 0;
            while (pipes.n > 0 && pipes.v[0].len >= 0) {
                Pipe& top = pipes.v[0];
                if (prev_len < 0) value_cell(&minv, top.buf, top.len);
                // Equal values arrive side by side from the merge, so comparing with the previous
                // one is enough to count the distinct values.
                if (prev_len < 0 || pipes.cmp(prev, prev_len, top.buf, top.len) != 0) {
                    d++;
                    memcpy(prev, top.buf, (size_t)top.len);
                    prev_len = top.len;
                }
                pipes.next_value(top);
                if (pipes.n > 1) pipes.resort();
            }
            if (prev_len >= 0) value_cell(&maxv, prev, prev_len);
            mc_free(prev);
            // The column's row: the bounds (when any), the rates with all.
            Thd* thd = curr_thd();
            Table* sys = get_sys_table(0, "SYS_COLUMNS");
            LMVar tv{}, cv{};
            set_i4(&tv, t->head.obj_id);
            set_i4(&cv, col);
            // The scan runs in the session's database, which fast_analyze_indexes has set to the
            // table's. Without a matching row nothing is written for this column.
            CScan scan(thd ? thd->db_id : t->head.db_id, sys, "TABLE_ID", &tv, true);
            scan.add_key("COL_NO", &cv);
            if (sys && scan.begin() && scan.next()) {
                Record* rec = copy_current_row(&scan);
                if (hide) {
                    set_field_str(rec, sys, "MAX_VAL", nullptr);
                    set_field_str(rec, sys, "MIN_VAL", nullptr);
                } else {
                    // A bound without a text form leaves the stored one unchanged; hidden values
                    // are overwritten with NULL instead.
                    if (char* s = stats_value_text(t, col, &maxv)) set_field_str(rec, sys, "MAX_VAL", s);
                    if (char* s = stats_value_text(t, col, &minv)) set_field_str(rec, sys, "MIN_VAL", s);
                }
                // d > 0 also guards the division. With 1000 values, 100 distinct and interval 4, u
                // is 10 and the rate is 4 * 10 / 13 * 10, about 30.8; with interval 1 the formula
                // gives u itself.
                if (d > 0 && all) {
                    int64_t u = total / d;
                    double w = interval > 0 ? interval : 1;
                    double uu = (double)u;
                    set_field_r8(rec, sys, "REPET_RATE", w * uu / (w - 1 + uu) * uu);
                    set_field_r8(rec, sys, "DISPERSION", (double)d);
                }
                scan.update(rec);
            }
            ReleaseVar(&minv);
            ReleaseVar(&maxv);
        }
        pipes.stop_all();
    } catch (LMEx&) {
        pipes.abort_all();
        throw;
    }
}

void fast_analyze_index(Table* t, Index* ix, int32_t mode, int32_t interval, bool all) {
    XVector<Tablet> lets;
    struct Clear {
        XVector<Tablet>& v;
        ~Clear() { v.clear(); }
    } clear{lets};
    if (!pick_btlets) lm_raise(3, ERR_NO_SUPPORT);
    {
        // The block ends the lock with the listing, before the remote calls start.
        ExtLock ext(t);
        for (int32_t slot = 0; ix->let_tabs && slot < ix->parti.parti_num * ix->parti.subparti_num; slot++) {
            int count = 0;
            Tablet* tl = pick_btlets(ix, slot, count, 0);
            for (int i = 0; i < count; i++) lets.add(tl[i]);
        }
    }
    // An index without tablets ends the whole run: the raise reaches the handler in
    // fast_analyze_indexes, which rolls back.
    if (lets.count == 0) lm_raise0();
    sort_tablets(lets);
    if (!rpc_idx_analyze_tablets) lm_raise(3, ERR_NO_SUPPORT);
    // The analysed key columns, in key order.
    int32_t* pos = (int32_t*)mc_alloc0(curr_mem(), (uint32_t)(sizeof(int32_t) * (size_t)(ix->key_num + 1)));
    int32_t* types = (int32_t*)mc_alloc0(curr_mem(), (uint32_t)(sizeof(int32_t) * (size_t)(ix->key_num + 1)));
    int32_t c = 0;
    for (int32_t k = 0; k < ix->key_num; k++) {
        int32_t col = ix->keys[k].col_no;
        if (ix->keys[k].expr || col < 0 || col >= t->field_num || t->fields[col].ana_flag > 1) continue;
        // The request names the position within the index key, not the table's column number.
        pos[c] = k;
        types[c++] = t->fields[col].type ? t->fields[col].type->type_id : 0;
    }
    XVector<SampleStream*> streams;
    try {
        for (int32_t i = 0; i < lets.count;) {
            int32_t j = i;
            while (j < lets.count && lets[j].node == lets[i].node) j++;
            // Request of pipe operation 55.
            int32_t n = j - i;
            // Must equal what the puts below write: three numbers, two per column, mode, interval,
            // the flag byte, the tablet count and one number per tablet. Two columns and three
            // tablets make 12 + 16 + 13 + 12 = 53 bytes.
            uint32_t len = (uint32_t)(4 * 3 + 8 * c + 4 + 4 + 1 + 4 + 4 * n);
            char* req = (char*)mc_alloc0(curr_mem(), len);
            char* w = req;
            // Copied bytewise, because after the one-byte flag the write position is no longer
            // aligned.
            auto put4 = [&](int32_t v) {
                memcpy(w, &v, 4);
                w += 4;
            };
            Thd* thd = curr_thd();
            // The set's registry position, as the serving node looks it up.
            put4((int32_t)(thd && thd->charset ? thd->charset->index : lm_charset_utf8_general_ci.index));
            put4(ix->key_num);
            put4(c);
            for (int32_t k = 0; k < c; k++) put4(pos[k]);
            for (int32_t k = 0; k < c; k++) put4(types[k]);
            put4(mode);
            put4(interval);
            *w++ = all ? 1 : 0;
            put4(n);
            for (int32_t k = i; k < j; k++) put4((int32_t)lets[k].store);
            streams.add(rpc_idx_analyze_tablets(lets[i].node, req, (int32_t)len));
            mc_free(req);
            i = j;
        }
    } catch (LMEx&) {
        for (int32_t i = 0; i < streams.count; i++) streams[i]->abort();
        streams.clear();
        throw;
    }
    SampleStream** flat =
        (SampleStream**)mc_alloc0(curr_mem(), (uint32_t)(sizeof(SampleStream*) * (size_t)(streams.count + 1)));
    for (int32_t i = 0; i < streams.count; i++) flat[i] = streams[i];
    int32_t ns = streams.count;
    streams.clear();
    // fast_analyze_from ends the streams on success and on error; only the array is freed here.
    fast_analyze_from(t, ix, interval, all, flat, ns);
    mc_free(flat);
}

void fast_analyze_indexes(int32_t db, int32_t table_id, int32_t mode, int32_t interval, bool all) {
    Thd* thd = curr_thd();
    // The database is switched for the run, so it and the character set are restored at the end on
    // both paths.
    int32_t saved_db = thd->db_id;
    void* saved_cs = thd->charset;
    const char* name = "no_table";
    // The statistics are written in a transaction of their own, so a failure here is rolled back
    // without touching the caller's.
    begin_autonomous_trans();
    try {
        thd->db_id = db;
        Table* t = open_table(db, table_id, LOCK_IS);
        if (t) name = t->head.name;
        reg_sys_trace("AnaTabIdx", "Table(db_id:%d,tab_id:%d):%s, samp_inter:%d b_all:%c", db, table_id, name,
                      interval, all ? 'T' : 'F');
        if (!t) {
            reg_sys_trace("AnaTabErr", "Table(db_id:%d,tab_id:%d) not existed!!!", db, table_id);
            // Raised so that a missing table takes the same rollback and clean-up path as other
            // errors.
            lm_raise0();
        }
        bool any = false;
        for (List* l = t->indexes; l; l = l->next) {
            Index* ix = (Index*)l->datum.ptr;
            if (ix->valid != 1 || ix->index_type != IDX_BTREE) continue;
            fast_analyze_index(t, ix, mode, interval, all);
            any = true;
        }
        if (any) {
            // Registered before the transaction is popped, and only if at least one valid B-tree
            // index was analysed.
            notify_at_commit(db, table_id, NOTICE_STATS, 0, nullptr);
            reget_table_stats(t);
        }
        pop_autonomous_trans();
    } catch (LMEx&) {
        // A failing rollback is swallowed, so that the pop below still happens.
        try {
            tx_model->rollback_trans(curr_trans());
        } catch (LMEx1&) {
        }
        pop_autonomous_trans();
        reg_sys_trace("ANALYZE_ERR", "n_id=%d db_id=%d tab_id=%d errno=%d", my_node_id, db, table_id,
                      thd->err_index);
        // Cleared only after the trace has read the error number; the caller sees no error from
        // this function's handler.
        clear_thd_error();
    }
    thd->db_id = saved_db;
    thd->charset = (CharSet*)saved_cs;
    reg_sys_trace("AnaTabIdx", "Table(db_id:%d,tab_id:%d):%s analyze completed", db, table_id, name);
}
