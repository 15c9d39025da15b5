// The commit log file TRANSCMT.LOG: created with a new database and opened
// at every later start with its size checked. Recording and reading commit
// clocks belong to the global-timestamp model.
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "catalog/mount.h"
#include "memory/memctx.h"
#include "runtime/config.h"
#include "runtime/error.h"
#include "transaction/trans.h"

static bool init_transcmt;
static int txlog_fd = -1;
static int64_t txlog_size;

void init_txlog_system() { txlog_size = (int64_t)translog_file_size << 20; }

void set_init_transcmt_log(bool on) { init_transcmt = on; }

static char* txlog_path() {
    char db[512];
    snprintf(db, sizeof db, "%s/TRANSCMT.LOG", g_redo_dir ? g_redo_dir : "/REDO");
    return db_path_to_os_path(db);
}

static int open_txlog(const char* p, int extra) {
    int fd = open(p, O_RDWR | O_NOATIME | extra, 0660);
    if (fd < 0 && errno == EPERM) fd = open(p, O_RDWR | extra, 0660);
    return fd;
}

void create_txlog_file() {
    char* p = txlog_path();
    int fd = p ? open_txlog(p, O_CREAT) : -1;
    if (p) mc_free(p);
    if (fd < 0) lm_raise(3, ERR_STO_CREATE_TRANSCMT);
    if (ftruncate(fd, txlog_size) != 0 || fsync(fd) != 0) {
        close(fd);
        lm_raise(3, ERR_STO_CLEAR_TRANSCMT);
    }
    if (txlog_fd >= 0) close(txlog_fd);
    txlog_fd = fd;
}

void open_txlog_file() {
    char* p = txlog_path();
    int fd = p ? open_txlog(p, 0) : -1;
    if (fd < 0) {
        if (transaction_model == 2 && !init_transcmt) {
            if (p) mc_free(p);
            lm_raise(7, ERR_STO_OPEN_TRANSCMT);
        }
        if (p) mc_free(p);
        create_txlog_file();
        return;
    }
    if (p) mc_free(p);
    struct stat st;
    if (fstat(fd, &st) != 0 || st.st_size != txlog_size) {
        close(fd);
        lm_raise(7, ERR_STO_READ_TRANSCMT);
    }
    if (txlog_fd >= 0) close(txlog_fd);
    txlog_fd = fd;
}

void close_txlog_file() {
    if (txlog_fd >= 0) close(txlog_fd);
    txlog_fd = -1;
}
