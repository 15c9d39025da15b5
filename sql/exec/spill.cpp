// Partition files of the hashing operators (spill.h).
#include "sql/exec/spill.h"

#include <cstring>

#include "memory/memctx.h"
#include "runtime/config.h"
#include "storage/row.h"
#include "storage/vfile.h"
#include "types/core/lmvar.h"

// Routes a hashing operator's rows into temporary partition files and reads them back. A row's
// partition is its hash modulo the partition count, so build and probe rows with equal hashes meet
// in the same partition. spill_start must come before any put, and spill_drop deletes the files
// and leaves an empty spill behind.
void spill_start(Spill* sp, bool two_files) {
    int p = hash_parti_num >= 1 ? hash_parti_num : 16;
    sp->partis = (HashParti*)mc_alloc0(curr_mem(), sizeof(HashParti) * (size_t)p);
    sp->parti_num = p;
    sp->cur_parti = -1;
    for (int i = 0; i < p; i++) {
        sp->partis[i].file1 = create_vfile(true);
        if (two_files) sp->partis[i].file2 = create_vfile(true);
    }
}

void spill_put(Spill* sp, int which, uint32_t hash, const SRow* image) {
    HashParti* hp = &sp->partis[hash % (uint32_t)sp->parti_num];
    VFile* f = which == 1 ? hp->file1 : hp->file2;
    vf_write(f, &hash, 4);
    vf_write_srow1(f, (SRow*)image);
    (which == 1 ? hp->rows1 : hp->rows2)++;
}

void spill_release(Spill* sp, int which) {
    for (int i = 0; i < sp->parti_num; i++) {
        VFile* f = which == 1 ? sp->partis[i].file1 : sp->partis[i].file2;
        if (f) vf_release_buff(f);
    }
}

// The caller's hash is set only after both the hash and the row image were read, so it keeps its
// old value when the file ends.
bool spill_read(VFile* f, uint32_t* hash, LMVar* cell) {
    uint32_t h = 0;
    if (vf_read(f, &h, 4) != 4) return false;
    if (!vf_read_row1(f, cell)) return false;
    *hash = h;
    return true;
}

void spill_drop(Spill* sp) {
    if (!sp->partis) return;
    for (int i = 0; i < sp->parti_num; i++) {
        if (sp->partis[i].file2) delete_vfile(sp->partis[i].file2);
        if (sp->partis[i].file1) delete_vfile(sp->partis[i].file1);
    }
    mc_free(sp->partis);
    memset(sp, 0, sizeof *sp);
    sp->cur_parti = -1;
}
