// The tablespace table and block addressing over a space's file chain.
#include "storage/space.h"

#include <cerrno>
#include <cstring>
#include <strings.h>
#include <unistd.h>

#include "storage/datafile.h"
#include "storage/ext.h"

int32_t g_blk_size = 8192;

Tablespace* all_spaces[MAX_SPACES];
int32_t all_space_num = 1;
Tablespace* data_spaces[512];
int32_t data_space_num;
Tablespace* temp_spaces[256];
int32_t temp_space_num;
Tablespace* undo_spaces[256];
int32_t undo_space_num;
Tablespace* sys_space;
int32_t sys_space_id;
Tablespace* undo_sys_space;
int32_t undo_sys_id = 257;
pthread_mutex_t space_cata_lock = PTHREAD_MUTEX_INITIALIZER;
pthread_mutex_t data_cata_lock = PTHREAD_MUTEX_INITIALIZER;
pthread_mutex_t temp_cata_lock = PTHREAD_MUTEX_INITIALIZER;
pthread_mutex_t undo_cata_lock = PTHREAD_MUTEX_INITIALIZER;
int32_t data_alloc_no;
int32_t temp_alloc_no;
int64_t g_trace_print;

void init_space_mgr() {
    pthread_mutex_init(&space_cata_lock, nullptr);
    pthread_mutex_init(&data_cata_lock, nullptr);
    pthread_mutex_init(&temp_cata_lock, nullptr);
    pthread_mutex_init(&undo_cata_lock, nullptr);
    if (g_chunk_size <= 0) g_chunk_size = (int64_t)(size_per_chunk > 0 ? size_per_chunk : 8) << 20;
}

Tablespace* get_space(int32_t space_id) {
    if (space_id < 0 || space_id >= MAX_SPACES) return nullptr;
    Tablespace* ts = all_spaces[space_id];
    if (!ts || ts->media_error) return nullptr;
    return ts;
}

// The file holding block blk and the block's byte position in it; null when
// the block lies beyond the last file.
static DataFile* locate_blk(Tablespace* ts, int32_t blk, int64_t& pos) {
    if (blk < 0) return nullptr;
    int64_t b = blk;
    for (DataFile* f = ts->files; f; f = f->next) {
        if (b < f->blocks) {
            pos = b * g_blk_size;
            return f;
        }
        b -= f->blocks;
    }
    return nullptr;
}

int64_t get_blk_fpos(int32_t space_id, int32_t blk, int32_t& fd, DataFile** file) {
    fd = -1;
    if (file) *file = nullptr;
    Tablespace* ts = get_space(space_id);
    if (!ts) return 0;
    int64_t pos = 0;
    DataFile* f = locate_blk(ts, blk, pos);
    if (!f) return 0;
    fd = f->fd;
    if (file) *file = f;
    return pos;
}

bool read_blk(int32_t space_id, int32_t blk, void* buf, int32_t size) {
    Tablespace* ts = get_space(space_id);
    if (!ts) return false;
    int64_t pos = 0;
    DataFile* f = locate_blk(ts, blk, pos);
    if (!f) return false;
    ssize_t r = pread_retry(f->fd, buf, size, pos);
    if (r != size) {  // a short read is a failure, never a block
        reg_sys_trace("IO_ERR", "read error(size:%ld,ret:%d)space:%d,blk:%d,file:%s,off:%ld", (long)size,
                      (int)r, space_id, blk, f->name, (long)pos);
        report_space_error(space_id, blk);
        return false;
    }
    return true;
}

bool write_blk(int32_t space_id, int32_t blk, const void* data, int32_t length) {
    Tablespace* ts = get_space(space_id);
    if (!ts) return false;
    int64_t pos = 0;
    DataFile* f = locate_blk(ts, blk, pos);
    if (!f) return false;
    if (!pwrite_block(f, data, length, pos)) {
        reg_sys_trace("IO_ERR", "write error(size:%ld)space:%d,blk:%d,file:%s,off:%ld", (long)length,
                      space_id, blk, f->name, (long)pos);
        report_space_error(space_id, blk);
        return false;
    }
    return true;
}

bool sync_data_file(Tablespace* ts, DataFile* f) {
    if (fdatasync(f->fd) == 0) return true;
    reg_sys_trace("IO_ERR", "sync error(errno:%d)space:%d,file:%s", errno, (int)ts->id, f->name);
    report_space_error(ts->id, 0);
    return false;
}

bool flush_all_spaces() {
    bool ok = true;
    pthread_mutex_lock(&space_cata_lock);
    // Every slot: the undo system space sits at its fixed id above the others.
    for (int i = 0; i < MAX_SPACES; i++) {
        Tablespace* ts = all_spaces[i];
        if (!ts) continue;
        bool trace = ts->kind == SPACE_DATA && (g_trace_print & 2);
        for (DataFile* f = ts->files; f; f = f->next) {
            if (trace) reg_sys_trace("FLUSH", "flush %s begin...", f->name);
            ok &= sync_data_file(ts, f);
            if (trace) reg_sys_trace("FLUSH", "flush end");
            usleep(5000);
        }
    }
    pthread_mutex_unlock(&space_cata_lock);
    return ok;
}

Tablespace* find_tablespace(const char* name) {
    for (int i = 0; i < MAX_SPACES; i++) {
        Tablespace* ts = all_spaces[i];
        if (!ts || !ts->name) continue;
        bool eq = cata_case_sensitive ? strcmp(ts->name, name) == 0 : strcasecmp(ts->name, name) == 0;
        if (eq) return ts;
    }
    return nullptr;
}
