// Reports of storage failures: a failed read or write queues an event for the
// whole tablespace or for the one block; a damaged store or a failed replica
// change queues one for the store.
#include "runtime/event.h"

#include "runtime/config.h"
#include "storage/datafile.h"
#include "storage/space.h"
#include "storage/store.h"

void report_space_error(int32_t space, int32_t block) {
    if (space < 0 || space >= MAX_SPACES) return;
    Tablespace* ts = all_spaces[space];
    // A space already marked failed gets one event only, until the mark.
    if (!ts || ts->media_error || !ts->files) return;
    if (block < 0) return;
    int32_t rest = block;
    DataFile* f = ts->files;
    while (f && rest >= f->blocks) {
        rest -= f->blocks;
        f = f->next;
    }
    if (!f) return;
    bool first_chunk = g_blk_size > 0 && block < g_chunk_size / g_blk_size;
    int kind = ioerr_report_mode != 0 || first_chunk || check_path_error(f->name) != 0 ? EV_SPACE_ERR : EV_BLOCK_ERR;
    SysEvent* ev = new_sys_event(kind);
    ev->u.space.space = space;
    ev->u.space.block = block;
    queue_sys_event(ev);
}


void report_store_error(Store* store, int32_t code) {
    SysEvent* ev = new_sys_event(EV_STORE_ERR);
    ev->u.store.gsto_no = store->gsto_no;
    ev->u.store.sto_no = store->store_no;
    ev->u.store.code = (int16_t)code;
    queue_sys_event(ev);
}

void report_dsync_error(Store* store, int32_t code, int32_t arg) {
    SysEvent* ev = new_sys_event(EV_DSYNC_ERR);
    ev->u.dsync.gsto_no = store->gsto_no;
    ev->u.dsync.sto_no = store->store_no;
    ev->u.dsync.code = code;
    ev->u.dsync.arg = arg;
    queue_sys_event(ev);
}
