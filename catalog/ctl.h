// The control file: the few values that must survive every restart before
// anything else can be read (format number, next transaction id, redo
// positions, stop state, ids, times) and the node's list of tablespaces.
// Two identical copies, LUMO.CTL and CTL.BAK, in the catalog directory; every
// save writes both.
#pragma once

#include <cstddef>
#include <cstdint>
#include <pthread.h>

struct DataFile;

// The 128-byte header, mirrored in memory in g_ctl_var (host byte order).
struct CtlVar {
    int32_t format;        // 12100080 at creation
    char magic[8];         // "LumoDB 1"
    char version[20];      // "2.0.0", NUL-padded
    uint64_t next_tid;     // next transaction id
    uint64_t chkpt_xpos;   // redo position of the last checkpoint
    uint64_t restore_xpos;
    uint64_t repair_xpos;
    int32_t zero1;
    int32_t chunk_size;    // bytes
    int32_t last_xfn;      // current redo file number (-1 after a restore)
    int32_t stop_state;    // CTL_NEW, CTL_RUNNING, CTL_CLOSED
    int32_t next_db_id;
    int32_t zero2;
    uint64_t next_rec_id;
    int64_t first_t;       // creation time, seconds since 1970
    int64_t last_t;        // last save, seconds since 1970
    uint16_t crc;          // CRC-16/CCITT of bytes 0..111
    uint8_t pad[6];
    // The backup time of the last system backup that cleared change marks
    // (0: none recorded). Outside the checksum, which earlier files were
    // written with: a file of an earlier build has 0 here.
    int64_t last_sys_backup;
};
static_assert(sizeof(CtlVar) == 128, "control header is 128 bytes");
static_assert(offsetof(CtlVar, next_tid) == 32 && offsetof(CtlVar, chunk_size) == 68 &&
                  offsetof(CtlVar, stop_state) == 76 && offsetof(CtlVar, next_rec_id) == 88 &&
                  offsetof(CtlVar, crc) == 112 && offsetof(CtlVar, last_sys_backup) == 120,
              "control header layout");

enum { CTL_NEW = 0, CTL_RUNNING = 1, CTL_CLOSED = 3 };
enum { CTL_FORMAT = 12100080, ctl_file_num = 2, protected_data_size = 112 };

// A database older than this format number keeps the older row rule.
extern CtlVar g_ctl_var;
extern int32_t ctl_hfile[ctl_file_num];
extern bool b_ctl_opened;
// Serialises every write of the control files (and every walk and append of
// the mount map). Statically initialised: usable before init_ctl_mgr.
extern pthread_mutex_t ctl_op_lock;

void init_ctl_mgr();
// Opens (creating when needed) and checks the control files, loads the
// header; true when the database has run before (stop state not 0). A
// damaged header, a lost LUMO.CTL or a clock ten days behind the last save
// end the process with status 3.
bool load_ctl();
void create_ctl(const char* path);
void save_ctl();
void save_ctl_all();
void ctl_save_space_infos();
void ctl_seek_space_info();
// The next tablespace of the section: number (negative: media error), kind,
// name (current context) and its files, chained through next (current
// context). False at the end of the section.
bool load_space_info(int32_t& id, int32_t& kind, char*& name, DataFile*& files);
void check_ctl_file_lose(const char* main_path, const char* bak_path);
// Whether n bytes are a whole control file this server can take (a system
// restore's image): the header's format, magic, chunk size and checksum.
bool ctl_image_valid(const void* img, int64_t n);
// The OS path of control file i (0 LUMO.CTL, 1 CTL.BAK), a new text in the
// current context; null when no mapping covers it.
char* ctl_os_path(int32_t i);
void close_ctl();

// The boot's move of the next transaction id past every id a former run may
// have given: ((c + 1000) / 1000) * 1000 + 1000. Returns the new value.
uint64_t ctl_advance_tid();

// Ends the process with status 3 after an event naming the failed write of a
// file that recovery depends on (control file, redo log, clock file).
[[noreturn]] void fatal_file_error(const char* what, const char* path, int64_t offset, int err);
