// The full-text index scan (see ft_scan.h for the pattern language and the
// invariants).
#define LM_CALL_UP  // seams of upper layers are weak here (runtime/seam.h)
#include "sql/exec/ft_scan.h"

#include <charconv>
#include <cstdio>
#include <cstring>

#include "catalog/partition.h"
#include "catalog/table.h"
#include "catalog/table_mgr.h"
#include "cluster/rfc.h"
#include "memory/list.h"
#include "memory/memctx.h"
#include "runtime/config.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "runtime/log.h"
#include "runtime/thd.h"
#include "sql/exec/eval.h"
#include "sql/parser.h"
#include "sql/raw_nodes.h"
#include "storage/index/btidx.h"
#include "storage/heap.h"
#include "storage/index/ftidx.h"
#include "storage/row.h"
#include "storage/rows/table_row.h"
#include "storage/store.h"
#include "transaction/lock.h"
#include "transaction/lock_mode.h"
#include "charset/charset.h"
#include "types/core/lmvar.h"
#include "types/string/strconv.h"

std::atomic<int64_t> ft_idx_scan_begins{0};

// Set once at start, before any scan runs; read without a lock after.
static const FtLetOps* g_ft_let_ops = nullptr;

void set_ft_let_ops(const FtLetOps* ops) { g_ft_let_ops = ops; }


namespace {

enum { ERR_IDX_REOPEN = 1127, ERR_TRANS_SERIAL = 372 /* 14008 */ };

// The parser's state on the thread, kept across a pattern's parse (a scan
// may begin while its own statement is being parsed or analysed, e.g. a
// procedure's cursor).
struct ParserState {
    Thd* t;
    void* errors;
    int32_t pos[4];
    int32_t prev_token, placeholder_no;
    uint8_t dml_flag;
    explicit ParserState(Thd* x) : t(x) {
        errors = t->parse_errors;
        pos[0] = t->src_off;
        pos[1] = t->src_end_off;
        pos[2] = t->src_pos;
        pos[3] = t->src_end_pos;
        prev_token = t->prev_token;
        placeholder_no = t->placeholder_no;
        dml_flag = t->dml_flag;
        t->parse_errors = nullptr;
    }
    ~ParserState() {
        t->parse_errors = errors;
        t->src_off = pos[0];
        t->src_end_off = pos[1];
        t->src_pos = pos[2];
        t->src_end_pos = pos[3];
        t->prev_token = prev_token;
        t->placeholder_no = placeholder_no;
        t->dml_flag = dml_flag;
    }
    ParserState(const ParserState&) = delete;
    ParserState& operator=(const ParserState&) = delete;
};

[[noreturn]] void not_a_pattern() {
    lm_raise(3, ERR_PARSE);
    __builtin_unreachable();
}

// The scan's tree of a parsed pattern, its words in the session's set.
FtPat* to_pat(const TextPattern* t, int depth) {
    if (!t || t->type != T_TextPattern || depth > 10000) not_a_pattern();
    auto* p = (FtPat*)mc_alloc0(curr_mem(), sizeof(FtPat));
    p->op = (char)t->op;
    switch (p->op) {
    case 't':
    case '[': {
        const char* w = (const char*)t->left;
        if (!w) not_a_pattern();
        Thd* th = curr_thd();
        const CharSet* cs = th && th->charset ? th->charset : &lm_charset_utf8_general_ci;
        int n = (int)strlen(w);
        if (cs != &lm_charset_utf8_general_ci && n > 0) {
            int out = 0;
            p->word = strconv(curr_mem(), &lm_charset_utf8_general_ci, cs, w, n, &out);
            p->len = out;
        } else {
            p->word = (char*)w;
            p->len = n;
        }
        return p;
    }
    case '&':
    case '|':
    case '^':
        p->left = to_pat((const TextPattern*)t->left, depth + 1);
        p->right = to_pat(t->right, depth + 1);
        return p;
    default:
        not_a_pattern();
    }
}

// Whether a word of the text begins with w. Words too long for a word row
// are in no let, so they are not matched either.
bool has_word(const Word* words, const char* w, int wl) {
    if (wl <= 0) return false;
    for (const Word* x = words; x; x = x->next)
        if (x->len >= wl && x->len <= FT_WORD_MAX && memcmp(x->text, w, (size_t)wl) == 0) return true;
    return false;
}

bool has_optional(const FtPat* p) {
    if (!p) return false;
    if (p->op == '[') return true;
    return has_optional(p->left) || has_optional(p->right);
}

struct FtWork {
    MemCtx* mem;    // the parsed patterns of this pass
    Index* index;
    FtPat** pats;
    int32_t npat;
};

}  // namespace

FtPat* parse_pattern(const char* text, int length) {
    // Exactly the pattern's bytes are parsed (at most max_sql_size MB): no
    // statement end and no end of text inside it.
    if (length < 0 || (int64_t)length > (int64_t)max_sql_size * 1048576 ||
        (length && (memchr(text, ';', (size_t)length) || memchr(text, 0, (size_t)length))))
        not_a_pattern();
    Thd* t = curr_thd();
    const CharSet* cs = t && t->charset ? t->charset : &lm_charset_utf8_general_ci;
    size_t n = (size_t)length + 8;
    char* stmt = (char*)mc_alloc(curr_mem(), (uint32_t)n);
    memcpy(stmt, "lexer ", 6);
    memcpy(stmt + 6, text, (size_t)length);
    // ',' is the '&' operator; the grammar gives the comma no precedence of
    // its own (it separates lists everywhere else), so outside quotes it is
    // read as '&' and groups from the left with the other operators. No
    // character set used here has ',' or a quote as a trailing byte.
    char quote = 0;
    for (int i = 6; i < 6 + length; i++) {
        char c = stmt[i];
        if (quote) {
            if (c == quote) quote = 0;
        } else if (c == '\'' || c == '"') {
            quote = c;
        } else if (c == ',') {
            stmt[i] = '&';
        }
    }
    stmt[6 + length] = ';';
    stmt[7 + length] = 0;
    List* stmts = nullptr;
    bool bad = false;
    {
        ParserState saved(t);
        ErrSlot err;
        try {
            int r = raw_parse(stmt, cs, false, &stmts);
            bad = r != 0 || t->parse_errors;
        } catch (LMEx1&) {
            // A lexical error of the text is the pattern's syntax error.
            err.restore();
            bad = true;
        }
    }
    mc_free(stmt);
    if (bad || !stmts || stmts->next) not_a_pattern();
    return to_pat((const TextPattern*)stmts->datum.ptr, 0);
}

bool ft_pat_match(const FtPat* p, const Word* words) {
    switch (p->op) {
    case 't':
    case '[':
        return has_word(words, p->word, p->len);
    case '&':
        if (!ft_pat_match(p->left, words)) return false;
        // An optional word no row holds is gone without.
        if (p->right->op == '[' && p->right->none) return true;
        return ft_pat_match(p->right, words);
    case '|':
        return ft_pat_match(p->left, words) || ft_pat_match(p->right, words);
    case '^':
        return ft_pat_match(p->left, words) && !ft_pat_match(p->right, words);
    default:
        return false;
    }
}

FtIdxScan::FtIdxScan(MemCtx*, Index* ix, Eval** tg, int n, IKey* plow, IKey* phigh, int pnum, IKey* slow,
                     IKey* shigh, int snum, Eval** pats, int npat, int cell, Eval* f, Eval* f2, bool lock,
                     uint16_t s, uint16_t d)
    : PosListScan(817, ix->table, tg, n, f, f2, lock, s, d) {
    patterns = pats;
    pattern_num = npat;
    text_cell = cell;
    index_id = ix->index_id;
    index = table ? ix : nullptr;
    pkey_low = plow;
    pkey_high = phigh;
    pkey_num = pnum;
    spkey_low = slow;
    spkey_high = shigh;
    spkey_num = snum;
    probe.targets = tg;
    probe.target_num = n;
    probe.in_place = 1;
    probe.step = s;
    probe.dispatch = d;
    ft_off = curr_thd()->work_area_size;
    curr_thd()->work_area_size += (int32_t)((sizeof(FtWork) + 7) & ~7ul);
}

void FtIdxScan::init(char* work) {
    PosListScan::init(work);
    probe.init(work);
    FtWork* f = (FtWork*)(work + ft_off);
    memset((void*)f, 0, sizeof *f);
    f->mem = create_link_mem(curr_mem(), false);
}

void FtIdxScan::clean(char* work) {
    PosListScan::clean(work);
    probe.clean(work);
    FtWork* f = (FtWork*)(work + ft_off);
    if (f->mem) {
        clear_link_mem(f->mem);
        mc_free(f->mem);
    }
    memset((void*)f, 0, sizeof *f);
}

XVector1K<long long> FtIdxScan::word_rowpos(char* work, Table* t, Index* ix, FtPat* p, KeyRanges& parti,
                                            KeyRanges& subparti) {
    const FtLetOps* ops = g_ft_let_ops;
    XVector1K<long long> out;
    // A word no word row can carry is in no let.
    if (p->len <= 0 || p->len > FT_WORD_MAX) {
        p->none = 1;
        return out;
    }
    // The let search takes the word as a C string.
    char* w = (char*)mc_alloc(curr_mem(), (uint32_t)p->len + 1);
    memcpy(w, p->word, (size_t)p->len);
    w[p->len] = 0;
    int nparti = ix->parti.parti_num > 0 ? ix->parti.parti_num : 1;
    int nsub = ix->parti.subparti_num > 0 ? ix->parti.subparti_num : 1;
    // A local index is partitioned as its table: the partition key ranges
    // tell which of its partitions can hold a matching row.
    bool prune = ix->is_local && t->parti.parti_type != 0 && parti.num;
    bool prune_sub = ix->is_local && nsub > 1 && subparti.num;
    XVector<Tablet> lets;
    try {
        for (int pi = 0; pi < nparti; pi++) {
            if (prune && !test_parti_cond(t, parti.low, parti.high, parti.num, pi)) continue;
            for (int s = 0; s < nsub; s++) {
                if (prune_sub && !test_subparti_cond(t, subparti.low, subparti.high, subparti.num, s)) continue;
                lets.clear();
                ops->pick_ftlets(ix, pi * nsub + s, w, lets, pick_mode(t) & 1);
                for (int32_t i = 0; i < lets.count; i++) {
                    // A let on another node is read there through the
                    // cluster pipe (a program without it refuses).
                    if (lets[i].node != (uint16_t)my_node_id) {
                        if (!rpc_get_ft_rowposs) lm_raise(3, ERR_NO_SUPPORT);
                        rpc_get_ft_rowposs(lets[i].node, lets[i].store, w, p->len, out);
                        check_cancel(work);
                        continue;
                    }
                    Store* st = get_store(lets[i].store);
                    if (!st) lm_raise(7, 847, lets[i].store);
                    ops->ft_rowposs(st, w, p->len, out);
                    check_cancel(work);
                }
            }
        }
    } catch (...) {
        lets.clear();
        out.clear();
        mc_free(w);
        throw;
    }
    lets.clear();
    mc_free(w);
    sort_rowpos_tab(out);
    distinct_rowpos_tab(out);
    p->none = out.count == 0;
    return out;
}

XVector1K<long long> FtIdxScan::pat_rowpos(char* work, Table* t, Index* ix, FtPat* p, KeyRanges& parti,
                                           KeyRanges& subparti) {
    switch (p->op) {
    case 't':
    case '[':
        return word_rowpos(work, t, ix, p, parti, subparti);
    case '&': {
        XVector1K<long long> a = pat_rowpos(work, t, ix, p->left, parti, subparti);
        if (!a.count) {
            p->none = 1;
            return a;
        }
        XVector1K<long long> b;
        try {
            b = pat_rowpos(work, t, ix, p->right, parti, subparti);
        } catch (...) {
            a.clear();
            throw;
        }
        // An optional word counts only when a row this execution sees
        // holds it.
        if (b.count && p->right->op == '[') {
            bool seen;
            try {
                seen = seen_in_a_row(work, t, ix, p->right, b);
            } catch (...) {
                a.clear();
                b.clear();
                throw;
            }
            if (!seen) {
                b.clear();
                p->right->none = 1;
            }
        }
        if (!b.count) {
            if (p->right->op == '[') return a;
            a.clear();
            p->none = 1;
            return b;
        }
        XVector1K<long long> r = intersect_rowpos_tab(a, b);
        p->none = r.count == 0;
        return r;
    }
    case '|': {
        XVector1K<long long> a = pat_rowpos(work, t, ix, p->left, parti, subparti);
        XVector1K<long long> b;
        try {
            b = pat_rowpos(work, t, ix, p->right, parti, subparti);
        } catch (...) {
            a.clear();
            throw;
        }
        XVector1K<long long> r = merge_rowpos_tab(a, b);
        p->none = r.count == 0;
        return r;
    }
    case '^': {
        // The rows of the left: which of them hold the right is told by
        // their own texts (invariant 1). The right is read only for the
        // optional words inside it.
        XVector1K<long long> a = pat_rowpos(work, t, ix, p->left, parti, subparti);
        if (!a.count) {
            p->none = 1;
            return a;
        }
        if (has_optional(p->right)) {
            try {
                XVector1K<long long> b = pat_rowpos(work, t, ix, p->right, parti, subparti);
                b.clear();
            } catch (...) {
                a.clear();
                throw;
            }
        }
        return a;
    }
    default:
        p->none = 1;
        return XVector1K<long long>();
    }
}

bool FtIdxScan::seen_in_a_row(char* work, Table* t, Index* ix, FtPat* word, XVector1K<long long>& gpos) {
    const FtLetOps* ops = g_ft_let_ops;
    XVector1K<long long> copy;
    for (int32_t i = 0; i < gpos.count; i++) copy.add(gpos[i]);
    XVector1K<LPos> pos = GPos2LPos(copy, pick_mode(t) | (ix->slow_modify ? 2 : 0), true, true, true, 0);
    bool seen = false;
    try {
        for (int32_t f = 0, refusals = 0; f < pos.count && !seen;) {
            int32_t l = pos_group_last(pos, f, false);
            probe.set_positions(work, &pos, f, l, lpos_node(pos[f]));
            if (probe.begin(work)) {
                while (!seen && probe.next(work)) {
                    Word* words = ops->ft_words(ix, &probe.wk(work)->cells[text_cell]);
                    seen = ft_pat_match(word, words);
                    ops->free_words(words);
                }
            } else if (int32_t st = probe.status(work)) {
                // A group not read is no answer that the word is absent: a
                // store that moved fails the read (1148); a copy its node
                // shipped there whole after the read's clock (372) is read
                // on another valid copy, twice at most.
                uint32_t g = probe.moved_gstore(work);
                if (st != ERR_TRANS_SERIAL || !g || ++refusals > 2) lm_raise(3, st);
                probe.stop(work);
                LPos p0 = pos[f];
                uint16_t node = 0;
                uint32_t sto = 0;
                pick_copy_past(g, 1, lpos_node(p0), node, sto);
                move_lpos_store(pos, lpos_node(p0), lpos_store(p0), node, sto);
                continue;
            }
            probe.stop(work);
            refusals = 0;
            f = l + 1;
        }
    } catch (...) {
        probe.stop(work);
        pos.clear();
        throw;
    }
    pos.clear();
    return seen;
}

void FtIdxScan::collect(char* work, Table* t, XVector1K<LPos>& out) {
    ft_idx_scan_begins.fetch_add(1, std::memory_order_relaxed);
    const FtLetOps* ops = g_ft_let_ops;
    if (!ops || !ops->pick_ftlets || !ops->ft_rowposs || !ops->ft_words || !ops->free_words)
        lm_raise(3, ERR_NO_SUPPORT);
    FtWork* f = (FtWork*)(work + ft_off);
    Index* ix = index ? index : get_index(t, index_id);
    if (!ix) lm_raise(3, ERR_IDX_REOPEN, index_id);
    if (ix->valid <= 0) lm_raise(3, 56, ix->name ? ix->name : "");
    f->index = ix;
    f->pats = nullptr;
    f->npat = 0;
    if (text_cell < 0 || text_cell >= target_num) lm_raise(3, ERR_NO_SUPPORT);
    // The patterns of this pass, parsed anew (their texts may change
    // between executions) into the scan's own context.
    reset_link_mem(f->mem);
    Thd* th = curr_thd();
    auto** pats = (FtPat**)mc_alloc0(f->mem, (uint32_t)(sizeof(FtPat*) * (size_t)(pattern_num > 0 ? pattern_num : 1)));
    for (int i = 0; i < pattern_num; i++) {
        LMVar v{};
        compute_expr(patterns[i], &v, work);
        bool empty = var_is_null(&v) || v.len == 0;
        if (empty) {
            free_temp(&v);
            return;
        }
        MemCtx* back = th->curr_mem;
        th->curr_mem = f->mem;
        try {
            pats[i] = parse_pattern(var_data(&v), (int)v.len);
        } catch (...) {
            th->curr_mem = back;
            free_temp(&v);
            throw;
        }
        th->curr_mem = back;
        free_temp(&v);
    }
    KeyRanges parti, subparti;
    init_parti_keys(work, parti, subparti);
    // Partitions added while the positions are read would be missed: an
    // automatically partitioned table is held in share mode meanwhile.
    uint64_t lid = 0;
    if (t->auto_parti_type) {
        lid = 0xC000000000000000ull | (uint64_t)(uint32_t)t->head.db_id << 32 | (uint32_t)t->head.obj_id;
        glock(lid, LOCK_S, -1);
    }
    XVector1K<long long> gpos;
    try {
        for (int i = 0; i < pattern_num; i++) {
            XVector1K<long long> one = pat_rowpos(work, t, ix, pats[i], parti, subparti);
            gpos = i ? intersect_rowpos_tab(gpos, one) : one;
            if (!gpos.count) break;
        }
    } catch (...) {
        if (lid) gunlock(lid, LOCK_S);
        gpos.clear();
        throw;
    }
    if (lid) gunlock(lid, LOCK_S);
    if (!gpos.count) return;
    f->pats = pats;
    f->npat = pattern_num;
    int mode = pick_mode(t) | (ix->slow_modify ? 2 : 0);
    out = GPos2LPos(gpos, mode, true, true, true, 0);
    gpos.clear();
}

bool FtIdxScan::next(char* work) {
    FtWork* f = (FtWork*)(work + ft_off);
    const FtLetOps* ops = g_ft_let_ops;
    for (;;) {
        if (!PosListScan::next(work)) return false;
        // Invariant 1: the row's own text decides.
        LMVar* cell = &wk(work)->cells[text_cell];
        Word* words = ops->ft_words(f->index, cell);
        bool ok = true;
        for (int i = 0; i < f->npat && ok; i++) ok = ft_pat_match(f->pats[i], words);
        ops->free_words(words);  // the match raises nothing
        if (ok) return true;
        wk(work)->row_cnt--;  // not delivered
    }
}

namespace {

// The positions the index holds for the word (or longer words that begin
// with it) in all its lets, in the current context.
XVector1K<long long> word_positions(Index* ix, const FtPat* p, int read_mode) {
    const FtLetOps* ops = g_ft_let_ops;
    XVector1K<long long> out;
    if (p->len <= 0 || p->len > FT_WORD_MAX) return out;
    char* w = (char*)mc_alloc(curr_mem(), (uint32_t)p->len + 1);
    memcpy(w, p->word, (size_t)p->len);
    w[p->len] = 0;
    int slots = (ix->parti.parti_num > 0 ? ix->parti.parti_num : 1) * (ix->parti.subparti_num > 0 ? ix->parti.subparti_num : 1);
    XVector<Tablet> lets;
    try {
        for (int s = 0; s < slots; s++) {
            lets.clear();
            ops->pick_ftlets(ix, s, w, lets, read_mode);
            for (int32_t i = 0; i < lets.count; i++) {
                if (lets[i].node != (uint16_t)my_node_id) {
                    if (!rpc_get_ft_rowposs) lm_raise(3, ERR_NO_SUPPORT);
                    rpc_get_ft_rowposs(lets[i].node, lets[i].store, w, p->len, out);
                } else {
                    Store* st = get_store(lets[i].store);
                    if (!st) lm_raise(7, 847, lets[i].store);
                    ops->ft_rowposs(st, w, p->len, out);
                }
            }
        }
    } catch (...) {
        lets.clear();
        out.clear();
        mc_free(w);
        throw;
    }
    lets.clear();
    mc_free(w);
    sort_rowpos_tab(out);
    distinct_rowpos_tab(out);
    return out;
}

// Whether a row this statement sees holds the optional word: the rows its
// positions name are read by ROWID (the image the reader's snapshot sees)
// and their texts split as the index splits them, as the scan reads them
// (invariant 1). An entry left by a rolled-back insert, a row updated or
// deleted since, or another transaction's uncommitted change counts for
// nothing, so a row-level match gives the scan's answer. A table whose
// rows cannot be read by position goes by the entries alone.
bool word_seen_in_a_row(Table* t, Index* ix, const FtPat* p) {
    const FtLetOps* ops = g_ft_let_ops;
    XVector1K<long long> pos = word_positions(ix, p, 1);
    if (!pos.count || t->org_kind != ORG_HEAP) {
        bool any = pos.count > 0;
        pos.clear();
        return any;
    }
    int col = ix->keys[0].col_no;
    Thd* th = curr_thd();
    MemCtx* back = th->curr_mem;
    MemCtx* mem = create_link_mem(back, false);
    bool seen = false;
    try {
        th->curr_mem = mem;
        for (int32_t i = 0; i < pos.count && !seen; i++) {
            LMVar img{};
            load_table_vi_row(t, ROWID{{(uint64_t)pos[i], 0}}, &img);
            if (!var_is_null(&img) && !(row_flags((Row*)var_data(&img)) & ROW_DELETED)) {
                LMVar plain{};
                Record* rec = row_to_record(mem, expanded_row((Row*)var_data(&img), &plain), t->field_num);
                if (col >= 0 && col < rec->col_num) {
                    Word* words = ops->ft_words(ix, &rec_cells(rec)[col]);
                    seen = ft_pat_match(p, words);
                    ops->free_words(words);
                }
            }
            reset_link_mem(mem);
        }
    } catch (...) {
        th->curr_mem = back;
        clear_link_mem(mem);
        mc_free(mem);
        pos.clear();
        throw;
    }
    th->curr_mem = back;
    clear_link_mem(mem);
    mc_free(mem);
    pos.clear();
    return seen;
}

void mark_optional_words(Table* t, Index* ix, FtPat* p) {
    if (!p) return;
    if (p->op == '[') {
        p->none = !word_seen_in_a_row(t, ix, p);
        return;
    }
    mark_optional_words(t, ix, p->left);
    mark_optional_words(t, ix, p->right);
}

bool read_mark_int(const char*& s, const char* end, int32_t& out) {
    auto r = std::from_chars(s, end, out);
    if (r.ec != std::errc() || out < 0) return false;
    s = r.ptr;
    if (s < end && *s == '.') s++;
    return true;
}

}  // namespace

void ft_contains_mark(Table* t, Index* ix, LMVar* out) {
    char text[48];
    snprintf(text, sizeof text, "%d.%d.%d", t->head.db_id, t->head.obj_id, ix->index_id);
    SetStrVar(out, text);
}

void ft_row_contains(LMVar* text, LMVar* pattern, const LMVar* mark, LMVar* res, char* work) {
    if (var_is_null(text) || var_is_null(pattern)) return SetNull(res);
    const FtLetOps* ops = g_ft_let_ops;
    if (!ops || !ops->pick_ftlets || !ops->ft_rowposs || !ops->ft_words || !ops->free_words)
        lm_raise(3, ERR_NO_SUPPORT);
    int32_t db = -1, tab = -1, idx = -1;
    const char* m = var_is_null(mark) ? "" : var_data(mark);
    const char* end = m + (var_is_null(mark) ? 0 : mark->len);
    if (!read_mark_int(m, end, db) || !read_mark_int(m, end, tab) || !read_mark_int(m, end, idx))
        lm_raise(3, ERR_NO_SUPPORT);
    Table* t = open_table(db, tab, LOCK_NONE);
    Index* ix = t ? get_index(t, idx) : nullptr;
    if (!ix || ix->index_type != IDX_FULLTEXT) lm_raise(3, ERR_IDX_REOPEN, idx);
    if (ix->valid <= 0) lm_raise(3, 56, ix->name ? ix->name : "");
    if (pattern->len == 0) return set_bool(res, false);
    Thd* th = curr_thd();
    MemCtx* mem = create_link_mem(curr_mem(), false);
    MemCtx* back = th->curr_mem;
    Word* words = nullptr;
    bool ok = false;
    try {
        th->curr_mem = mem;
        FtPat* p = parse_pattern(var_data(pattern), (int)pattern->len);
        if (has_optional(p)) mark_optional_words(t, ix, p);
        th->curr_mem = back;
        words = ops->ft_words(ix, text);
        ok = ft_pat_match(p, words);
    } catch (...) {
        th->curr_mem = back;
        if (words) ops->free_words(words);
        clear_link_mem(mem);
        mc_free(mem);
        throw;
    }
    if (words) ops->free_words(words);
    clear_link_mem(mem);
    mc_free(mem);
    set_bool(res, ok);
}
