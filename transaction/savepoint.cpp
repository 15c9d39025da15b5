// Savepoints of the running thread's current transaction: a level counter,
// the names of the levels, and a savepoint marker (undo kind 102) per level
// in the undo chain.
//
// Levels rise by one per SAVEPOINT, fall on RELEASE to the level below the
// named one and on ROLLBACK TO to the named level, which survives. Names
// live in the transaction's memory and go with it at commit or rollback.
// Invariant: every error (too many levels, a name too long, an unknown name)
// is raised before the levels or names change.
#define LM_CALL_UP  // seams of upper layers are weak here (runtime/seam.h)
#include <cstring>

#include "transaction/rtrans.h"
#include "capture/modi.h"
#include "memory/memctx.h"
#include "runtime/config.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "transaction/redo.h"
#include "transaction/trans.h"
#include "transaction/undo.h"

// The control actions to the transaction's proxies on other nodes (3 create,
// 4 release, 6 rollback to a level) and the wait for their acknowledgements;
// a single node has no proxies, so the stubs list stays empty.

enum { SP_MAX_LEVEL = 32767, SP_NAME_MAX = 64, SP_PAGE = 256 };

namespace {
struct SpNames {
    char** pages[SP_MAX_LEVEL / SP_PAGE + 1];
};
}  // namespace

static SpNames* names_of(TransCtl* ctl, bool make) {
    if (!ctl->savepoints && make) ctl->savepoints = mc_alloc0(&ctl->mem.head, sizeof(SpNames));
    return (SpNames*)ctl->savepoints;
}

static char** slot(TransCtl* ctl, int level, bool make) {
    SpNames* s = names_of(ctl, make);
    if (!s || level < 1 || level > SP_MAX_LEVEL) return nullptr;
    char**& page = s->pages[level / SP_PAGE];
    if (!page) {
        if (!make) return nullptr;
        page = (char**)mc_alloc0(&ctl->mem.head, sizeof(char*) * SP_PAGE);
    }
    return &page[level % SP_PAGE];
}

const char* savepoint_name(TransCtl* ctl, int level) {
    char** s = slot(ctl, level, false);
    return s ? *s : nullptr;
}

static bool same_name(const char* a, const char* b) {
    if (!a || !b) return false;
    if (cata_case_sensitive) return strcmp(a, b) == 0;
    for (;; a++, b++) {
        char x = *a, y = *b;
        if (x >= 'a' && x <= 'z') x = (char)(x - 32);
        if (y >= 'a' && y <= 'z') y = (char)(y - 32);
        if (x != y) return false;
        if (!x) return true;
    }
}

void free_savepoint_labels(TransCtl* ctl, int level, int old_level) {
    for (int j = level + 1; j <= old_level; j++) {
        char** s = slot(ctl, j, false);
        if (s && *s) {
            mc_free(*s);
            *s = nullptr;
        }
    }
}

void undo_reg_savepoint(TransCtl* ctl) {
    UndoItem it = {};
    it.kind = UNDO_SAVEPOINT;
    it.cid = (uint32_t)(int32_t)(int16_t)ctl->savepoint_level;
    undo_reg_item(ctl, &it, sizeof it);
}

static void to_stubs(TransCtl* ctl, int32_t action, int32_t arg) {
    if (ctl->rstubs) send_rtrans_ctls(ctl, action, arg);
}
static void wait_stubs(TransCtl* ctl) {
    if (ctl->rstubs) wait_rtrans_acks(ctl);
}
// The change-log nodes that hold items of the transaction drop those of
// level k and above, or the undone changes would be captured at commit.
static void to_modify_nodes(TransCtl* ctl, int k) {
    if (ctl->modify_stubs && send_modify_ctls) send_modify_ctls(ctl, MODI_CTL_TO_SAVEPOINT, k);
}

void create_savepoint(const char* name) {
    size_t len = name ? strlen(name) : 0;
    // The name is checked before anything changes.
    if (len > SP_NAME_MAX) lm_raise(3, ERR_LONG_LABEL);
    Thd* t = curr_thd();
    TransCtl* ctl = t->curr_trans ? t->curr_trans : thd_own_trans(t);
    if (!ctl->active) tx_model->begin_trans(true);
    ctl = curr_trans();
    if (ctl->savepoint_level >= SP_MAX_LEVEL) lm_raise(3, ERR_TRAN_LEVEL_MAX, SP_MAX_LEVEL + 1);
    for (int j = 1; j <= ctl->savepoint_level; j++) {
        char** s = slot(ctl, j, false);
        if (s && same_name(*s, name)) {
            mc_free(*s);
            *s = nullptr;
        }
    }
    row_nums_end_cmd(ctl);
    ctl->savepoint_level++;
    if (name) {
        char* copy = (char*)mc_alloc0(&ctl->mem.head, (uint32_t)len + 2);
        memcpy(copy, name, len);
        *slot(ctl, ctl->savepoint_level, true) = copy;
    }
    undo_reg_savepoint(ctl);
    if (ctl->rstubs) {
        to_stubs(ctl, 3, ctl->savepoint_level);
        wait_stubs(ctl);
    }
}

// The level named name (the lowest), or an error naming it.
static int find_level(TransCtl* ctl, const char* name) {
    for (int j = 1; j <= ctl->savepoint_level; j++)
        if (same_name(savepoint_name(ctl, j), name)) return j;
    lm_raise(3, ERR_SP_NO_DEF, name ? name : "");
    return 0;
}

void release_savepoint(const char* name) {
    TransCtl* ctl = curr_trans();
    if (!ctl) return;
    do_all_on_cmd_err();
    int k = find_level(ctl, name);
    wait_sync_finish(ctl);
    to_stubs(ctl, 4, k - 1);
    int old = ctl->savepoint_level;
    ctl->savepoint_level = k - 1;
    relevel_idx_commit(ctl, k - 1);
    free_savepoint_labels(ctl, k - 1, old);
    wait_stubs(ctl);
    row_nums_release(ctl, k - 1, old);
}

// Undoes back to level k and drops the names above it; the undo's error, if
// any, is raised after the levels are settled.
static void back_to_level(TransCtl* ctl, int k) {
    int old = ctl->savepoint_level;
    ctl->savepoint_level = k;
    // The counts are settled whatever the undo reports.
    struct Counts {
        TransCtl* c;
        int k, old;
        ~Counts() { row_nums_rollback_to(c, k, old); }
    } counts{ctl, k, old};
    struct Labels {
        TransCtl* c;
        int k, old;
        ~Labels() { free_savepoint_labels(c, k, old); }
    } labels{ctl, k, old};
    drop_idx_commit_from(ctl, k < 1 ? 0 : k);
    if (k < 1) {
        undo_trans(ctl);
        ctl->modify_count = 0;
        if (ctl->undo) reset_undo_log((UndoLog*)ctl->undo);
    } else {
        undo_trans_to(ctl, k);
    }
}

void rollback_trans_to(const char* name) {
    TransCtl* ctl = curr_trans();
    if (!ctl) return;
    do_all_on_cmd_err();
    int k = find_level(ctl, name);
    wait_sync_finish(ctl);
    to_stubs(ctl, 6, k);
    to_modify_nodes(ctl, k);
    back_to_level(ctl, k);
    wait_stubs(ctl);
}

void release_savepoint_to_level(int level) {
    TransCtl* ctl = curr_trans();
    if (!ctl) return;
    wait_sync_finish(ctl);
    to_stubs(ctl, 4, level);
    do_all_on_cmd_err();
    int old = ctl->savepoint_level;
    ctl->savepoint_level = level;
    relevel_idx_commit(ctl, level);
    row_nums_release(ctl, level, old);
    wait_stubs(ctl);
}

void rollback_trans_to(int level) {
    TransCtl* ctl = curr_trans();
    if (!ctl) return;
    wait_sync_finish(ctl);
    to_stubs(ctl, 6, level);
    to_modify_nodes(ctl, level);
    do_all_on_cmd_err();
    back_to_level(ctl, level);
    wait_stubs(ctl);
}
