// SELECT execution: the result description "A", the rows "R" with a look
// for the client's cancel byte every 200 rows (and a flush there while the
// server has a core to spare, or once 20 ms passed since the last), and the
// session's row count and found flag.
#include <alloca.h>
#include <sched.h>

#include <cstring>
#include <optional>

#include "charset/charset.h"
#include "memory/memctx.h"
#include "runtime/big_endian.h"
#include "runtime/error.h"
#include "runtime/mono_clock.h"
#include "runtime/task.h"
#include "runtime/thd.h"
#include "session/dbc.h"
#include "sql/dispatch.h"
#include "sql/dml_into.h"
#include "sql/exec_change.h"
#include "sql/exec/ej_collect.h"
#include "sql/exec/eval.h"
#include "sql/exec/ops_analytic.h"
#include "sql/exec/scan.h"
#include "sql/plan.h"
#include "types/array/udt_pack.h"
#include "types/core/lmvar.h"
#include "types/core/ttype.h"
#include "types/string/strconv.h"

namespace {

// Rows between two looks for a cancel, where the rows sent may be flushed.
constexpr int64_t FLUSH_ROWS = 200;
// A look flushes the rows sent so far while fewer tasks run than the server
// has cores: the client then reads a piece while the rest is made, which a
// client alone waits for less (a 1,000-row range at 1 client: 7,400 a
// second against 6,400 in one write). With every core taken, each write of
// a piece, with the client's wake-up inside it, takes a core's time that
// another request waits for (the same range at 8 clients on 4 cores: 30,000
// a second in six writes against 38,000 in one); a look then flushes only
// once FLUSH_MS passed since the rows began or were last flushed, so that a
// result made slowly still reaches its client as it goes and a client gone
// is met by the failing write, and a fast result leaves in one write (or in
// the session's 64 KB stream blocks as they fill).
constexpr int64_t FLUSH_MS = 20;
// A work area up to this size lives on the stack.
constexpr int32_t STACK_WORK = 16384;
// NUMERIC above precision 38 (or without a modifier) is described so.
constexpr uint32_t NUMERIC_WIDEST = 0x00260006;
constexpr int32_t E_CALL_RET_TYPE = 535;  // 过程调用不能返回%s类型的数据

void put32(DBC* dbc, uint32_t v) {
    char b[4];
    put_be32(b, v);
    dbc->send(dbc, b, 4);
}

void put16(DBC* dbc, uint16_t v) {
    char b[2];
    put_be16(b, v);
    dbc->send(dbc, b, 2);
}

const CharSet* client_cs(DBC* d) { return d->client_charset ? d->client_charset : &lm_charset_utf8_general_ci; }

// A name in the client character set, converted through a 256-byte
// scratch buffer; a longer result is a block of the current context that
// the caller frees (*heap set).
const char* conv_name(DBC* dbc, const char* name, int n, char* scratch, int* out, bool* heap) {
    *heap = false;
    if (n == 0 || client_cs(dbc) == &lm_charset_utf8_general_ci) {
        *out = n;
        return name;
    }
    char* c = strconv(&lm_charset_utf8_general_ci, client_cs(dbc), name, n, scratch, 256, out);
    *heap = c != name && c != scratch;
    return c;
}

bool is_object_type(int32_t id) { return id == 1001 || id == 1004 || id == 1005; }

int32_t type_id_of(const Target* t) { return t->type ? (int32_t)t->type->type_id : 0; }

void send_type_words(DBC* dbc, const Target* t) {
    int32_t id = type_id_of(t);
    int32_t mod = t->len;
    put32(dbc, (uint32_t)(is_object_type(id) || dbc->result_as_char ? 30 : id));
    if (id == TYPE_NUM && (mod < 0 || mod > 0x26FFFF)) mod = (int32_t)NUMERIC_WIDEST;
    put32(dbc, (uint32_t)mod);
    put32(dbc, (uint32_t)t->col_flags);
}

}  // namespace

// One column of a row; a failure inside completes the row with zero
// lengths from the failing column on, so that the client can still read it.
void send_result_row(DBC* dbc, Target* targets, int32_t n, LMVar* cells) {
    dbc->send(dbc, "R", 1);
    int32_t i = 0;
    try {
        for (; i < n; i++) {
            LMVar* v = &cells[i];
            TType* tt = targets[i].type;
            if (tt && is_object_type((int32_t)tt->type_id)) {
                udt_output_as(v, tt, dbc);
            } else if (tt && tt->output) {
                tt->output(v, dbc);
            } else if (var_is_null(v)) {
                put32(dbc, 0);
            } else {
                put32(dbc, v->len);
                dbc->send(dbc, var_data(v), (int)v->len);
            }
        }
    } catch (...) {
        for (; i < n; i++) put32(dbc, 0);
        throw;
    }
}

namespace {

void release_cells(LMVar* cells, int32_t n) {
    for (int32_t i = 0; i < n; i++) {
        ReleaseVar(&cells[i]);
        memset(&cells[i], 0, sizeof cells[i]);
    }
}

void set_result(DBC* dbc, int64_t rows) {
    if (!dbc) return;
    dbc->row_count = (int32_t)rows;
    dbc->found = rows > 0;
}

// The cores the server may run on (its affinity when first asked).
int64_t server_cores() {
    static const int64_t n = [] {
        cpu_set_t set;
        CPU_ZERO(&set);
        int c = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 0;
        return (int64_t)(c > 0 ? c : 1);
    }();
    return n;
}

// True when the client sent the cancel byte. The rows sent so far are
// flushed first while a core is spare, or when FLUSH_MS passed since
// *flushed_ms (then moved).
bool cancelled(DBC* dbc, int64_t* flushed_ms) {
    int64_t now = coarse_ms();
    if (__atomic_load_n(&task_running_num, __ATOMIC_RELAXED) <= server_cores() || now - *flushed_ms >= FLUSH_MS) {
        dbc->flush(dbc);
        *flushed_ms = now;
    }
    if (dbc_input_waiting(dbc) <= 0) return false;
    char c = 0;
    if (dbc->read(dbc, &c, 1) != 1) return false;
    return c == '.';
}

}  // namespace

namespace {

// One name part of the newer description: a 16-bit length, 0 when absent.
void send_part(DBC* dbc, const char* part, int len) {
    char scratch[256];
    int n = 0;
    bool heap = false;
    const char* c = conv_name(dbc, part ? part : "", part ? len : 0, scratch, &n, &heap);
    if (n > 0xFFFF) n = 0xFFFF;
    put16(dbc, (uint16_t)n);
    dbc->send(dbc, c, n);
    if (heap) mc_free((void*)c);
}

}  // namespace

void send_targ_name(DBC* dbc, Target* t) {
    const char* name = t->name ? t->name : "";
    char scratch[256];
    int n = 0;
    bool heap = false;
    const char* c = conv_name(dbc, name, (int)strlen(name), scratch, &n, &heap);
    put32(dbc, (uint32_t)n);
    dbc->send(dbc, c, n);
    if (heap) mc_free((void*)c);
}

// Schema, table, the column's own name, then the select-list name.
void send_targ_info(DBC* dbc, Target* t) {
    send_part(dbc, t->schema, t->schema_len);
    send_part(dbc, t->table, t->table_len);
    send_part(dbc, t->base, t->base_len);
    send_part(dbc, t->column, t->column_len);
}

void send_field_descri(Target* targets, int32_t count) {
    DBC* dbc = curr_thd()->dbc;
    dbc->send(dbc, "A", 1);
    put32(dbc, (uint32_t)count);
    for (int32_t i = 0; i < count; i++) {
        if (dbc->version >= 303)
            send_targ_info(dbc, &targets[i]);
        else
            send_targ_name(dbc, &targets[i]);
        send_type_words(dbc, &targets[i]);
    }
}

void do_select(SelectNode* node, bool send) {
    DBC* dbc = curr_thd()->dbc;
    // Rows bound to INTO targets of procedural code go there, not out.
    bool into = node->into_num > 0;
    if (!dbc || into) send = false;
    set_result(dbc, 0);
    int32_t n = node->target_num;
    int32_t wsize = node->work_size + 8;
    char* work = wsize <= STACK_WORK ? (char*)alloca((size_t)wsize) : (char*)mc_alloc(curr_mem(), (uint32_t)wsize);
    memset(work, 0, (size_t)wsize);
    if (node->into) {
        // The rows go into the new table; nothing is sent.
        struct Free {
            char* w;
            bool heap;
            ~Free() {
                if (heap) mc_free(w);
            }
        } release{work, wsize > STACK_WORK};
        select_into_table(node, work);
        return;
    }
    LMVar* cells = (LMVar*)alloca(sizeof(LMVar) * (size_t)(n > 0 ? n : 1));
    memset(cells, 0, sizeof(LMVar) * (size_t)(n > 0 ? n : 1));

    // A cursor (a function's REF CURSOR result) is no column value a client
    // can read: its cell holds the session's cursor, not data.
    for (int32_t i = 0; send && i < n; i++)
        if (node->targets[i].type && node->targets[i].type->type_id == TYPE_REFCUR)
            lm_raise(3, E_CALL_RET_TYPE, node->targets[i].type->name ? node->targets[i].type->name : "");
    if (send) send_field_descri(node->targets, n);

    Scan* root = node->root;
    if (!root) {
        if (node->limit == 0) return;
        try {
            for (int32_t i = 0; i < n; i++) compute_expr(node->targets[i].eval, &cells[i], work);
            if (send) send_result_row(dbc, node->targets, n, cells);
            else if (into) dml_into(n, node->targets, cells);
        } catch (...) {
            release_cells(cells, n);
            throw;
        }
        release_cells(cells, n);
        set_result(dbc, 1);
        return;
    }

    root->init(work);
    int64_t rows = 0;
    int64_t flushed_ms = coarse_ms();
    // The base rows a FOR UPDATE through a view kept whole locked and read
    // (KeptLock): the latest one's storage.
    MemCtx* locked = nullptr;
    try {
        // A parallel plan's WITH queries are kept on its processing elements
        // before its jobs read them.
        ej_with_qrys_prepare(root, work, node->with_qrys);
        if (!root->begin(work)) {
            root->clean(work);
            ej_with_qrys_clean(root, work, node->with_qrys);
            clean_with_qrys(node->with_qrys, work);
            if (wsize > STACK_WORK) mc_free(work);
            return;
        }
        while (root->next(work)) {
            if (node->kept_lock) {
                // The select list reads the view's columns over the base
                // row from the row locked.
                std::optional<chg::CurrentRow> cur;
                if (!chg::lock_kept_row(node->kept_lock, root, work, &locked, cur)) continue;
                for (int32_t i = 0; i < n; i++) compute_expr(node->targets[i].eval, &cells[i], work);
            } else {
                for (int32_t i = 0; i < n; i++) compute_expr(node->targets[i].eval, &cells[i], work);
            }
            rows++;
            if (send) {
                send_result_row(dbc, node->targets, n, cells);
                if (rows % FLUSH_ROWS == 0 && cancelled(dbc, &flushed_ms)) break;
            } else if (into) {
                dml_into(n, node->targets, cells);
            }
            release_cells(cells, n);
        }
    } catch (...) {
        // The error slot survives the stop: it is the statement's error.
        ErrSlot slot;
        release_cells(cells, n);
        try {
            root->stop(work);
            root->clean(work);
            ej_with_qrys_clean(root, work, node->with_qrys);
            clean_with_qrys(node->with_qrys, work);
        } catch (...) {
        }
        set_result(dbc, rows);
        slot.restore();
        chg::free_locked(locked);
        if (wsize > STACK_WORK) mc_free(work);
        throw;
    }
    release_cells(cells, n);
    chg::free_locked(locked);
    root->stop(work);
    root->clean(work);
    ej_with_qrys_clean(root, work, node->with_qrys);
    clean_with_qrys(node->with_qrys, work);
    if (wsize > STACK_WORK) mc_free(work);
    set_result(dbc, rows);
}
