// Change-log files and partitions: committed change items appended as
// records to the partitioned data files (.DMF) of each database, the meta
// files that keep a copy of every metadata record, the table-metadata cache
// built from them, and one writer thread per partition.
//
// Record layout (60-byte header, then DAT_LEN data bytes, little-endian) is
// ModiRecHead. A file ends with a header of ACTION 127 and DAT_LEN 0; a file
// still being written has no marker.
//
// Every write and fdatasync is checked: a failure is tried once more, then
// the partition's writer stops (an EVENT.LOG line names the file and errno),
// later items of the partition are dropped, FLUSH_MODIFY_LOG answers FALSE
// and a poll of the partition raises an error naming the file. At open the
// last data file is walked and a torn tail (a record cut by a crash) is cut
// off, so readers never stop on it.
#pragma once

#include <cstdint>
#include <pthread.h>
#include <semaphore.h>
#include <sys/types.h>

#include "runtime/seam.h"

#pragma pack(push, 1)
struct ModiRecHead {
    uint64_t tran_id;
    uint8_t action;
    uint8_t parti_no;
    uint16_t src_nid;
    int32_t db_id;
    uint64_t deliver_time;
    uint64_t commit_time;
    int32_t fno;
    int32_t rsv0;
    uint64_t fpos;
    int32_t obj_id;
    uint16_t lob_num;
    uint16_t rsv1;
    int32_t dat_len;
};
// A change item in memory: list links, savepoint and statement numbers, the
// record header, then DAT_LEN data bytes.
struct ModiData {
    ModiData* prev;
    ModiData* next;
    int32_t sp_no;
    int32_t cmd_no;
    ModiRecHead h;
    uint8_t* dat() { return (uint8_t*)(this + 1); }
};
#pragma pack(pop)
static_assert(sizeof(ModiRecHead) == 60 && sizeof(ModiData) == 84, "change-log record");

enum {
    MODI_REC_HEAD = 60,
    MODI_ACT_SKIP = 4,
    MODI_ACT_META_CREATE = 8,
    MODI_ACT_META_ALTER = 9,
    MODI_ACT_DROP_DB = 17,
    MODI_ACT_SWITCH = 18,
    MODI_ACT_FLUSH = 21,
    MODI_ACT_EOF = 127,
    MODI_PARTI_MAX = 256,
};

struct ModiLog {
    int32_t db;
    uint32_t parti;
    uint32_t file_no;
    int64_t offset;
    int dfd = -1;
    int mfd = -1;
    pthread_mutex_t lock;
    uint64_t last_flush = 0;  // transaction id of the last flush marker of this node
    bool closed = false;      // DROP DATABASE ended it
    ModiLog* next = nullptr;

    // Opens (creating) the data file at file_no, cuts a torn tail and
    // positions at its end (a file that already ends with its marker moves
    // on to the next number); opens the meta file and replays it into the
    // metadata cache.
    ModiLog(int db, unsigned parti, unsigned file_no);
    void write_item(ModiData* item);
    // Writes the numbered end-of-file marker and opens the next file.
    void end_segment(int& db, unsigned& file_no);
};

struct MLogParti {
    pthread_mutex_t queue_lock;
    sem_t sema;
    ModiData* q_head;
    ModiData* q_tail;
    pthread_mutex_t list_lock;
    ModiLog* logs;
    ModiLog* db0_log;
    uint16_t peer;
    bool major;
    bool active;
    // The writer stopped after a write or fdatasync failed for good.
    bool failed;
    int32_t fail_errno;
    char fail_file[160];
    uint64_t idle;
};

extern MLogParti modi_partis[MODI_PARTI_MAX];
extern int32_t modi_parti_num;   // partitions in use
extern int64_t modi_pice_len;    // piece length in bytes

// The I/O calls of the writer (tests put failing ones in their place).
extern ssize_t (*modi_pwrite)(int fd, const void* buf, size_t n, off_t pos);
extern int (*modi_fdatasync)(int fd);

// The operating-system directory of "/MODI" (mounted at start, "./LHOME/LMODI"
// when the map has none).
const char* modi_os_dir();
// Logical path of a data file ("/MODI/DB%08X/DB_%08X_%08X.DMF", or
// "/MODI/LM_%08X_%08X.DMF" for database 0), current context.
char* modi_log_db_path(int db, unsigned parti, unsigned file_no);
// The operating-system path of the same file.
char* modi_log_os_path(int db, unsigned parti, unsigned file_no);

// Start of the log partitions on a log node: sets up every partition, opens
// its logs and, with threads, starts the handler and the writer threads and
// marks the capture service started.
void open_modify_logs(bool threads = true);
// The set-up of open_modify_logs without the logs: every partition's locks,
// queue, peer and major flag, none active yet (a joining log node opens
// them at the peer's file numbers).
void open_modify_logs_unopened();
// The handler and writer threads, then the capture service is started.
void start_modi_threads();
void open_modi_parti_logs(MLogParti* p, int parti);
ModiLog* get_modify_log(int db, int parti);
// Queues a committed item for its partition's writer (which frees it).
void modi_log_write_item(ModiData* item);
// Writes what the partition's queue holds; the writer thread's step (and the
// tests' pump). Returns the number of items taken.
int modi_writer_step(int parti);
// Every database log of every active partition starts a new file.
void modi_inc_segment();
int open_modi_log_file(int db, unsigned parti, unsigned file_no, bool create);
int open_modi_meta_file(int db, unsigned parti, bool create);
int64_t get_mlog_file_len(int db, int parti, int file_no);
// Highest file number of the partition's data files in the database's
// directory with its size; -1 when there is none.
int get_log_last_finfo(int db, unsigned parti, long long& size);
// The writer of the partition has stopped: the file it failed on and errno.
bool modi_parti_failed(int parti, const char** file, int* err);

// Table metadata from the metadata records.
struct ModiMeta {
    ModiMeta* next;
    int32_t db_id, schema_id, table_id;
    char* name;
    int32_t col_num;
    char** col_names;   // by column number (null for a number not named)
    uint32_t parti;
    int32_t fno;
    uint64_t fpos;
};
void cache_add_ddl_modi_log(ModiData* item);
// The newest metadata entry of the row record's table written before it.
ModiMeta* cache_get_ddl_modi_log(const ModiRecHead* row);

struct SysFuncArgs;
struct LMVar;
// FLUSH_MODIFY_LOG(): TRUE once every partition's log holds the flush marker.
LM_UP void flush_modify_log(SysFuncArgs* args, LMVar* result);
