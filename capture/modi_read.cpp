// The change-log reader (see modi_read.h).
#include "capture/modi_read.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>

#include "capture/modi_log.h"
#include "memory/memctx.h"
#include "runtime/error.h"
#include "runtime/log.h"
#include "runtime/thd.h"

namespace {

// Turns the growing files of a partition into a sequence of checked records. The constructor opens
// the start file, and read_item then moves pos forward one whole record at a time, waiting for the
// writer where bytes are lacking and changing files at an end marker. All reads are positioned
// reads, so read_lob can fetch a record elsewhere without disturbing the sequence.
enum { ERR_POLL_DATA = 1177 };

// Without this test a reader at the end of the log would wait for records that a stopped writer
// will not append.
void check_writer(uint32_t parti) {
    const char* file = nullptr;
    int err = 0;
    if (!modi_parti_failed((int)parti, &file, &err)) return;
    reg_sys_trace("LMODI", "poll of partition %u: the writer stopped on %s (errno %d)", parti, file, err);
    lm_raise(3, ERR_POLL_DATA, file);
}

void check_kill() {
    Thd* t = curr_thd();
    if (!t || !t->kill_code) return;
    int code = t->kill_code;
    t->kill_code = 0;
    if (code == 101) lm_raise(4, ERR_ABORT);
}

}  // namespace

// A failed open is not raised here: the caller has to test fd before it reads.
ModiReader::ModiReader(int db_, uint32_t parti_, uint32_t file_no_, int64_t pos_)
    : db(db_), parti(parti_), file_no(file_no_), pos(pos_) {
    fd = open_modi_log_file(db, parti, file_no, false);
    if (fd >= 0) lseek(fd, pos, SEEK_SET);
}

ModiReader::~ModiReader() {
    if (fd >= 0) close(fd);
}

ModiData* ModiReader::read_item(bool wait) {
    ssize_t got = 0;
    for (;;) {
        check_writer(parti);
        ModiRecHead h;
        got = fd >= 0 ? pread(fd, &h, sizeof h, pos) : -1;
        // Only a position with no bytes at all counts as the end. A header that is partly there is
        // waited for even when wait is false.
        if (got <= 0 && !wait) return nullptr;
        for (int waited = 0; got < (ssize_t)sizeof h; waited++) {
            check_kill();
            check_writer(parti);
            if (waited > 0 && on_wait && !on_wait(wait_arg, waited)) return nullptr;
            usleep(1000);
            got = fd >= 0 ? pread(fd, &h, sizeof h, pos) : -1;
        }
        if (h.action == MODI_ACT_SKIP) {
            if (h.dat_len < 0) break;
            pos += MODI_REC_HEAD + h.dat_len;
            continue;
        }
        if (h.action == MODI_ACT_EOF) {
            file_no++;
            pos = 0;
            if (fd >= 0) close(fd);
            fd = -1;
            // The writer may not have created the next file yet. The pauses add up to 20 x 100 ms
            // = 2 s, besides the time the open itself takes.
            for (int tries = 0; tries < 20; tries++) {
                fd = open_modi_log_file(db, parti, file_no, false);
                if (fd > 0) break;
                if (fd == 0) close(fd);
                fd = -1;
                usleep(100000);
            }
            if (fd < 0) {
                char path[64];
                snprintf(path, sizeof path, "/MODI/DB%08X/DB_%08X_%08X.DMF", (unsigned)db, parti, file_no);
                lm_raise(3, ERR_OPEN_FILE, path);
            }
            continue;
        }
        if ((int64_t)h.fpos != pos || h.dat_len < 0) break;
        ModiData* d = (ModiData*)mc_alloc0(curr_mem(), (uint32_t)(sizeof(ModiData) + (size_t)h.dat_len));
        d->h = h;
        ssize_t n = 0;
        // The header can be visible before its data. 600 pauses of 100 ms give the 60 s named in
        // the message; a record without data passes at once.
        for (int tries = 0;; tries++) {
            n = h.dat_len ? pread(fd, d->dat(), (size_t)h.dat_len, pos + MODI_REC_HEAD) : 0;
            if (n >= h.dat_len) break;
            if (tries == 600) {
                char text[128];
                snprintf(text, sizeof text, "poll incomplete data at pno:%d,fno:%d,fpos:%lld, after retry 60s",
                         (int)parti, (int)file_no, (long long)pos);
                reg_sys_trace("LMODI", "%s", text);
                mc_free(d);
                lm_raise(3, ERR_POLL_DATA, text);
            }
            usleep(100000);
        }
        // Moved only when the record is complete: from 0, a record with 40 data bytes leads to
        // 100.
        pos += MODI_REC_HEAD + n;
        return d;
    }
    char text[128];
    snprintf(text, sizeof text, "poll error data at pno:%d,fno:%d,fpos:%lld,rlen:%d", (int)parti, (int)file_no,
             (long long)pos, (int)got);
    reg_sys_trace("LMODI", "%s", text);
    lm_raise(3, ERR_POLL_DATA, text);
    return nullptr;
}

int ModiReader::read_lob(char* buf, uint32_t fno, int64_t offset, int size) {
    int f = fd;
    bool own = fno != file_no;
    if (own) {
        while ((f = open_modi_log_file(db, parti, fno, false)) <= 0) {
            if (f == 0) close(f);
            usleep(5000);
        }
    }
    while (pread(f, buf, (size_t)size, offset) < size) usleep(2000);
    if (own) close(f);
    return size;
}
