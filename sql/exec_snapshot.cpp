// The snapshot (change) select: the rows a snapshot scan returns, each
// behind a two-byte marker, "-" for a deleted image and "+" otherwise, to
// the client or to a file.
//
// Client form: the ordinary description over all targets (the first one,
// "#F", is the marker column), then per row "R", the marker as a value of
// length 2, and targets 2 to n as a SELECT sends them.
// A client reply ends with the position the answer reached: "T", then the
// change mark twice as big-endian 64-bit numbers (the next AFTER and START
// AT of whoever follows the table's changes), right before the reply's "K"
// (set_reply_position, session/request.h). The scan reads the changes
// from AFTER up to that mark (a row changed at or above it is answered by
// its image at the mark), and every transaction below the mark had ended
// before the scan began, so a change committed while the answer is read is
// at or above it and comes in the next answer, and none comes twice. No
// position is sent for a LIMIT or OFFSET (the rows not sent would be
// passed), to a reader that changed rows in its transaction (its own
// changes are answered and may still be undone), in a request of several
// statements, or on a cluster (row versions of other nodes are not stamped
// by this node's ids); such an answer reads every change from AFTER on. An AFTER
// above every id this server has given is refused (19067): the changes
// below it would never be answered.
// File form (integers in host order): "A", the target count + 1, the two
// bytes "#F", type 30, then per target its name (4-byte length and bytes)
// and type id; per row "R", 2, the marker, then every target as a 4-byte
// length and its bytes (0 for NULL).
#include <alloca.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "catalog/mount.h"
#include "cluster/clu_config.h"
#include "memory/memctx.h"
#include "runtime/big_endian.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "session/dbc.h"
#include "session/request.h"
#include "sql/dispatch.h"
#include "sql/exec/eval.h"
#include "sql/exec/ops.h"
#include "sql/exec/tab_scan.h"
#include "sql/plan.h"
#include "transaction/trans.h"
#include "types/core/lmvar.h"
#include "types/core/ttype.h"

namespace {

constexpr int32_t STACK_WORK = 16384;

// The scan whose rows carry the deleted flag (LIMIT passes through).
TabScan* snapshot_scan_of(Scan* root) {
    while (root && root->kind == K_LIMIT) root = ((LimitScan*)root)->input;
    return root && root->is_tab_scan() ? (TabScan*)root : nullptr;
}

void put32(DBC* dbc, uint32_t v) {
    char b[4];
    put_be32(b, v);
    dbc->send(dbc, b, 4);
}

// Writes all n bytes or raises: a short write is retried, EINTR too.
void write_all(int fd, const void* p, size_t n) {
    const char* c = (const char*)p;
    while (n > 0) {
        ssize_t w = ::write(fd, c, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) lm_raise(3, ERR_CRE_FILE);
        c += w;
        n -= (size_t)w;
    }
}

void write_u32(int fd, uint32_t v) { write_all(fd, &v, 4); }

void release_cells(LMVar* cells, int32_t n) {
    for (int32_t i = 0; i < n; i++) {
        ReleaseVar(&cells[i]);
        memset(&cells[i], 0, sizeof cells[i]);
    }
}

// One client row: the marker, then targets 2 to n by their senders; a
// failing column completes the row with zero lengths.
void send_snap_row(DBC* dbc, Target* targets, int32_t n, LMVar* cells, bool deleted) {
    char mark[2] = {deleted ? '-' : '+', 0};
    dbc->send(dbc, "R", 1);
    put32(dbc, 2);
    dbc->send(dbc, mark, 2);
    int32_t i = 1;
    try {
        for (; i < n; i++) {
            LMVar* v = &cells[i];
            TType* tt = targets[i].type;
            if (tt && tt->output) {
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

void write_snap_row(int fd, int32_t n, LMVar* cells, bool deleted) {
    char mark[2] = {deleted ? '-' : '+', 0};
    write_all(fd, "R", 1);
    write_u32(fd, 2);
    write_all(fd, mark, 2);
    for (int32_t i = 0; i < n; i++) {
        LMVar* v = &cells[i];
        if (var_is_null(v)) {
            write_u32(fd, 0);
            continue;
        }
        write_u32(fd, v->len);
        write_all(fd, var_data(v), v->len);
    }
}

// The output file of the file form: a database path mapped to a directory,
// created 0660 when missing and never truncated, never through a symbolic
// link.
int open_snap_file(const char* path) {
    char* os = db_path_to_os_path_checked(path);
    if (!os) lm_raise(3, ERR_INVALID_PATH, path);
    int fd;
    do {
        fd = ::open(os, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0660);
    } while (fd < 0 && errno == EINTR);
    mc_free(os);
    if (fd <= 0) {
        if (fd == 0) ::close(fd);
        lm_raise(3, ERR_CRE_FILE);
    }
    return fd;
}

struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd > 0) ::close(fd);
    }
};

}  // namespace

void write_snap_field_descri(int fd, Target* targets, int32_t count) {
    DBC* dbc = curr_thd()->dbc;
    bool old_names = dbc && dbc->version <= 302;
    write_all(fd, "A", 1);
    write_u32(fd, (uint32_t)count + 1);
    write_all(fd, "#F", 2);
    write_u32(fd, TYPE_CHAR);
    for (int32_t i = 0; i < count; i++) {
        Target& t = targets[i];
        const char* name;
        size_t len;
        if (old_names) {
            name = t.name ? t.name : "";
            len = strlen(name);
        } else {
            name = t.column ? t.column : "";
            len = t.column ? t.column_len : 0;
        }
        write_u32(fd, (uint32_t)len);
        write_all(fd, name, len);
        write_u32(fd, t.type ? (uint32_t)t.type->type_id : 0);
    }
}

void do_snapshot_scan(SelectNode* node) {
    Thd* thd = curr_thd();
    DBC* dbc = thd->dbc;
    int32_t n = node->target_num;
    int32_t wsize = node->work_size + 8;
    bool heap = wsize > STACK_WORK;
    char* work = heap ? (char*)mc_alloc(curr_mem(), (uint32_t)wsize) : (char*)alloca((size_t)wsize);
    memset(work, 0, (size_t)wsize);
    struct FreeWork {
        char* w;
        bool heap;
        ~FreeWork() {
            if (heap) mc_free(w);
        }
    } free_work{work, heap};
    LMVar* cells = (LMVar*)alloca(sizeof(LMVar) * (size_t)(n > 0 ? n : 1));
    memset(cells, 0, sizeof(LMVar) * (size_t)(n > 0 ? n : 1));
    Scan* root = node->root;
    TabScan* scan = snapshot_scan_of(root);
    if (!root || !scan) lm_raise(3, ERR_NO_SUPPORT);
    bool to_file = node->out_file != nullptr;
    if (!to_file && !dbc) lm_raise(3, ERR_NO_SUPPORT);
    // The plan keeps no end mark of this run (a cursor over the same plan
    // reads without one).
    struct EndBack {
        TabScan* scan = nullptr;
        ~EndBack() {
            if (scan) scan->set_end_mark(~0ull);
        }
    } end_back;
    // The change mark, for a client answer of the whole change set.
    // A reader that has changed rows itself is answered its own changes
    // too, which no position may pass (they may still be undone): it gets
    // none.
    TransCtl* tc = curr_trans();
    bool positioned = !to_file && clu_node_num <= 1 && node->limit < 0 && node->offset <= 0 && root == scan &&
                      !(tc && tc->undo) && request_stmt_count() <= 1;
    uint64_t mark = 0;
    if (positioned) {
        uint64_t after = scan->start_mark();
        if (after > next_trans_id()) lm_raise(3, ERR_NO_SUPPORT);
        mark = tm_change_mark();
        if (!scan->set_end_mark(mark)) lm_raise(3, ERR_NO_SUPPORT);
        end_back.scan = scan;
        // An older snapshot than the position asked: nothing between them
        // is answered, and the position stays.
        if (mark < after) mark = after;
    }
    Fd file;
    if (to_file) {
        file.fd = open_snap_file(node->out_file);
        write_snap_field_descri(file.fd, node->targets, n);
    } else {
        send_field_descri(node->targets, n);
    }
    root->init(work);
    try {
        // A begin that reports no row still ends through next.
        root->begin(work);
        while (root->next(work)) {
            for (int32_t i = 0; i < n; i++) compute_expr(node->targets[i].eval, &cells[i], work);
            bool del = scan->isdel(work);
            if (to_file)
                write_snap_row(file.fd, n, cells, del);
            else
                send_snap_row(dbc, node->targets, n, cells, del);
            release_cells(cells, n);
        }
    } catch (...) {
        ErrSlot slot;
        release_cells(cells, n);
        try {
            root->stop(work);
            root->clean(work);
        } catch (...) {
        }
        slot.restore();
        throw;
    }
    root->stop(work);
    root->clean(work);
    if (positioned) set_reply_position(mark);
}
