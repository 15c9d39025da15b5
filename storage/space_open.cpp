// Opening, creating and growing tablespaces.
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include "memory/memctx.h"
#include "runtime/thd.h"
#include "storage/buffer.h"
#include "storage/datafile.h"
#include "storage/ext.h"
#include "storage/space.h"
#include "storage/space_redo.h"
#include "cluster/clu_config.h"

static const int64_t MB = 1 << 20;

namespace {
struct MutexGuard {
    pthread_mutex_t* m;
    explicit MutexGuard(pthread_mutex_t* mm) : m(mm) { pthread_mutex_lock(m); }
    ~MutexGuard() { pthread_mutex_unlock(m); }
};
}  // namespace

static Tablespace* new_space(int32_t kind, const char* name) {
    Tablespace* ts = (Tablespace*)mc_alloc0(cata_mem, sizeof(Tablespace));
    ts->kind = kind;
    ts->name = mc_strdup(cata_mem, name);
    pthread_mutex_init(&ts->mutex, nullptr);
    return ts;
}

static void free_space(Tablespace* ts) {
    for (DataFile* f = ts->files; f;) {
        DataFile* n = f->next;
        close_data_file(f);
        f = n;
    }
    pthread_mutex_destroy(&ts->mutex);
    mc_free(ts->name);
    mc_free(ts);
}

static void add_to_kind_list(Tablespace* ts) {
    pthread_mutex_t* lk;
    Tablespace** list;
    int32_t* num;
    switch (ts->kind) {
    case SPACE_DATA: lk = &data_cata_lock, list = data_spaces, num = &data_space_num; break;
    case SPACE_TEMP: lk = &temp_cata_lock, list = temp_spaces, num = &temp_space_num; break;
    case SPACE_UNDO: lk = &undo_cata_lock, list = undo_spaces, num = &undo_space_num; break;
    case SPACE_LSYS: sys_space = ts, sys_space_id = ts->id; return;
    case SPACE_USYS: undo_sys_space = ts, undo_sys_id = ts->id; return;
    default: return;
    }
    MutexGuard g(lk);
    ts->kind_no = (uint16_t)*num;
    list[(*num)++] = ts;
}

// Appends f to the space's file list; last is the list's current tail.
static void add_file(Tablespace* ts, DataFile** last, DataFile* f) {
    if (*last)
        (*last)->next = f;
    else
        ts->files = f;
    *last = f;
    ts->datafile_num++;
}

static int space_open_flags(int32_t kind) {
    int f = g_datafile_flag;
    if ((kind == SPACE_LSYS || kind == SPACE_GSYS) && catalog_write_through == 2) f |= O_DSYNC;
    return f;
}

[[noreturn]] static void start_failure(const char* console, const char* event, const char* a, const char* b) {
    printf(get_xmsg(console, false), a, b);
    printf("\n");
    reg_sys_event("SYS_START_ERR", "SYSTEM", "", event, a, b);
    sys_exit(3);
}

// This node's role flags; a node table not loaded yet is a single node with
// every role but no master group.
static uint32_t my_roles() {
    if (!clu_nodes || my_node_id < 1 || my_node_id > max_node_num) return CLU_ROLE_STORE;
    return clu_nodes[my_node_id - 1].roles;
}

// The global system spaces of the master groups this node belongs to, opened
// from their file names (the control file does not record them).
static void open_gsys_spaces() {
    if (!(my_roles() & CLU_ROLE_MASTER) || master_grp_num < 1 || !masters) return;
    const char* dir = g_cata_dir ? g_cata_dir : "/CATA";
    size_t dl = strlen(dir);
    bool sep = dl > 0 && (dir[dl - 1] == '/' || dir[dl - 1] == '\\');
    for (int n = 1; n <= master_grp_num && n < MAX_SPACES; n++) {
        if (masters[n - 1].primary != my_node_id && masters[n - 1].partner != my_node_id) continue;
        char path[1024];
        snprintf(path, sizeof path, sep ? "%sGSYS%d.SYS" : "%s/GSYS%d.SYS", dir, n);
        int64_t step = g_chunk_size > 8 * MB ? g_chunk_size : 8 * MB;
        DataFile* f = open_data_file(path, -1, step, space_open_flags(SPACE_GSYS));
        if (!f) start_failure("open tablespace(%s) file(%s) failed", "open tablespace(%s) file %s failed", "GSYS", path);
        Tablespace* ts = new_space(SPACE_GSYS, "GSYS");
        ts->id = (uint16_t)n;
        ts->files = f;
        ts->datafile_num = 1;
        {
            MutexGuard g(&space_cata_lock);
            all_spaces[n] = ts;
            if (all_space_num <= n) all_space_num = n + 1;
        }
        build_space_ctl(ts);
    }
}

void open_all_tablespace() {
    printf("%s", get_xmsg("open all tablespaces...", false));
    open_gsys_spaces();
    ctl_seek_space_info();
    int32_t id, kind;
    char* name;
    DataFile* defs;
    while (load_space_info(id, kind, name, defs)) {
        if (id < 0) {
            printf(get_xmsg("tablespace %s marked media error", false), name);
            printf("\n");
            reg_sys_event("SYS_START_ERR", "SYSTEM", "", "tablespace %s marked media error", name);
            if (cluster_node_num() <= 1) sys_exit(3);
            continue;
        }
        if (id >= MAX_SPACES || all_spaces[id]) continue;
        Tablespace* ts = new_space(kind, name);
        ts->id = (uint16_t)id;
        DataFile* last = nullptr;
        for (DataFile* d = defs; d; d = d->next) {
            DataFile* f = open_data_file(d->name, d->maximum, d->step, space_open_flags(kind));
            if (!f && kind == SPACE_TEMP) {
                char* os = map_db_path(d->name);
                int fd = os ? open(os, O_RDWR | O_CREAT | O_NOFOLLOW, 0660) : -1;
                if (fd != -1) close(fd);
                f = fd != -1 ? open_data_file(d->name, d->maximum, d->step, space_open_flags(kind)) : nullptr;
                if (!f)
                    start_failure("create temp tablespace(%s) file(%s) failed",
                                  "create temp tablespace(%s) file %s failed", name, d->name);
            }
            if (!f) start_failure("open tablespace(%s) file(%s) failed", "open tablespace(%s) file %s failed", name, d->name);
            add_file(ts, &last, f);
        }
        {
            MutexGuard g(&space_cata_lock);
            all_spaces[id] = ts;
            if (id < 1023 && all_space_num <= id && kind != SPACE_USYS) all_space_num = id + 1;
        }
        add_to_kind_list(ts);
        if (kind == SPACE_TEMP) {
            if (last && last->maximum == -1 && last->size != (int64_t)def_temp_space_size * MB) {
                if (last->size > (int64_t)def_temp_space_size * MB)
                    trunc_data_file(last, def_temp_space_size);
                else
                    lm_append_file(last->fd, (int64_t)def_temp_space_size * MB);
                struct stat st;
                if (fstat(last->fd, &st) == 0) last->size = st.st_size;
            }
            init_data_tablespace(ts);
        } else {
            build_space_ctl(ts);
        }
    }
    if (!(my_roles() & CLU_ROLE_STORE)) {
        printf("%s", get_xmsg("ok.\r\n", false));
        return;
    }
    if (data_space_num == 0) {
        printf("%s\n", get_xmsg("open data space failed", false));
        reg_sys_event("SYS_START_ERR", "SYSTEM", "", "Open data space failed");
        sys_exit(3);
    }
    if (undo_space_num == 0) {
        printf("%s\n", get_xmsg("open undo data space failed", false));
        reg_sys_event("SYS_START_ERR", "SYSTEM", "", "Open undo data space failed");
        sys_exit(3);
    }
    printf("%s", get_xmsg("ok.\r\n", false));
}

void close_all_space() {
    flush_all_buffs();
    MutexGuard g(&space_cata_lock);
    for (int i = 0; i < MAX_SPACES; i++) {
        if (!all_spaces[i]) continue;
        free_space(all_spaces[i]);
        all_spaces[i] = nullptr;
    }
    sys_space = nullptr;
    undo_sys_space = nullptr;
    data_space_num = temp_space_num = undo_space_num = 0;
    memset(data_spaces, 0, sizeof data_spaces);
    memset(temp_spaces, 0, sizeof temp_spaces);
    memset(undo_spaces, 0, sizeof undo_spaces);
}

static uint64_t space_name_lock_id(const char* name) {
    int32_t h = 0;
    for (const char* p = name; *p; p++) {
        int32_t c = (unsigned char)*p;
        if (c >= 'a' && c <= 'z') c -= 32;
        h = (int32_t)((uint32_t)h * 37u) ^ c;
    }
    return (uint64_t)(int64_t)(h % 1048583);
}

Tablespace* create_tablespace(const char* name, TFile* files, int32_t n, int32_t kind) {
    if (all_space_num > 1022) lm_raise(3, 286);  // too many tablespaces
    for (int i = 0; i < n; i++) {
        TFile* f = &files[i];
        if (i < n - 1) {
            if (f->maximum <= 0 || f->maximum > f->size) lm_raise(3, ERR_LAST_FILE, f->path);
            if (f->maximum < f->size) lm_raise(3, 919, f->path);  // maximum below the file size
        } else if (!(f->maximum == -1 || f->maximum >= f->size || f->size == -1)) {
            lm_raise(3, 919, f->path);
        }
    }
    uint64_t lock_id = space_name_lock_id("$Tablespace_catalog");
    lock(lock_id, LOCK_X, -1);
    if (find_tablespace(name)) {
        unlock(lock_id, LOCK_X);
        lm_raise(3, ERR_SPACE_EXIST, name);
    }
    if (kind == SPACE_DATA && data_space_num > 31) lm_raise(3, 1149);
    if (kind == SPACE_TEMP && temp_space_num > 31) lm_raise(3, 1150);
    if (kind == SPACE_UNDO && undo_space_num > 255) lm_raise(3, 1162);
    int made = create_data_files(files, n);
    if (made == 0) {
        unlock(lock_id, LOCK_X);
        lm_raise(3, ERR_CRE_FILE, n > 0 ? files[0].path : name);
    }
    Tablespace* ts = new_space(kind, name);
    DataFile* last = nullptr;
    for (int i = 0; i < made; i++) {
        DataFile* f = open_data_file(files[i].path, files[i].maximum, files[i].step, space_open_flags(kind));
        if (!f) {
            // The file just made cannot be opened: undo the whole creation.
            free_space(ts);
            delete_files(files, made);
            lm_raise(3, ERR_CRE_FILE, files[i].path);
        }
        add_file(ts, &last, f);
    }
    {
        // The space is published with its mutex held and joins its kind list
        // only after its bitmaps are written: nobody allocates from it (by id
        // or from the list) before they exist.
        MutexGuard sm(&ts->mutex);
        {
            MutexGuard g(&space_cata_lock);
            if (kind == SPACE_USYS) {
                ts->id = (uint16_t)undo_sys_id;
            } else {
                ts->id = (uint16_t)all_space_num;
                all_space_num++;
            }
            all_spaces[ts->id] = ts;
        }
        if (kind == SPACE_DATA || kind == SPACE_TEMP)
            init_data_tablespace(ts);
        else
            build_space_ctl(ts);
    }
    add_to_kind_list(ts);
    ctl_save();
    reg_sys_event("SYS_START", "SYSTEM", "", "tablespace(%d,%s) inited.", (int)ts->id, ts->name);
    return ts;
}

static void clear_severe_error() {
    Thd* t = curr_thd();
    if (t && t->err_level > 1) {
        t->err_level = 0;
        t->err_index = 0;
        t->err_code = 0;
        t->err_text[0] = 0;
    }
}

static Tablespace* find_space_locked(const char* name) {
    MutexGuard g(&space_cata_lock);
    return find_tablespace(name);
}

static DataFile* last_file(Tablespace* ts) {
    DataFile* f = ts->files;
    while (f && f->next) f = f->next;
    return f;
}

// Makes a file sized by setting its length (extension and added files); the
// file and its directory entry are synced before anything records it.
static void make_sized_file(const char* path, int64_t size) {
    char* os = map_db_path(path);
    if (!os) lm_raise(3, ERR_PATH, path);
    struct stat st;
    if (lstat(os, &st) == 0) lm_raise(3, ERR_FILE_EXIST, path);
    int fd = open(os, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOATIME, 0660);
    if (fd == -1) lm_raise(3, ERR_CRE_FILE, path);
    if (ftruncate(fd, size) != 0 || fsync(fd) != 0 || !sync_parent_dir(os)) {
        close(fd);
        unlink(os);
        lm_raise(3, ERR_DISK_SPACE);
    }
    close(fd);
}

// Removes a file made by make_sized_file that could not be taken into use.
static void remove_made_file(const char* path) {
    char* os = db_path_to_os_path(path);
    if (os) unlink(os);
}

static void link_file(Tablespace* ts, DataFile* f) {
    DataFile* l = last_file(ts);
    if (l)
        l->next = f;
    else
        ts->files = f;
    ts->datafile_num++;
}

int add_space_file(const char* space, TFile* file) {
    clear_severe_error();
    Tablespace* ts = find_space_locked(space);
    if (!ts) lm_raise(3, ERR_SPACE_NO_EXIST, space);
    DataFile* l = last_file(ts);
    if (l && !(l->maximum > 0 && l->maximum <= l->size)) lm_raise(3, ERR_LAST_FILE, l->name);
    if (file->step <= 0) file->step = (int64_t)def_file_step_size * MB;
    if (file->size <= 0) file->size = (int64_t)def_data_space_size * MB;
    make_sized_file(file->path, file->size);
    {
        MutexGuard g(&ts->mutex);
        DataFile* f = open_data_file(file->path, file->maximum, file->step, space_open_flags(ts->kind));
        if (!f) {
            remove_made_file(file->path);
            lm_raise(3, ERR_CRE_FILE, file->path);
        }
        link_file(ts, f);
        rebuild_space_bitmaps(ts);
    }
    ctl_save();
    return 1;
}

int chg_space_file_attr(const char* space, TFile* file) {
    clear_severe_error();
    Tablespace* ts = find_space_locked(space);
    if (!ts) lm_raise(3, ERR_SPACE_NO_EXIST, space);
    MutexGuard g(&ts->mutex);
    DataFile* f = ts->files;
    for (; f; f = f->next) {
        bool eq = cata_case_sensitive ? strcmp(f->name, file->path) == 0 : strcasecmp(f->name, file->path) == 0;
        if (eq) break;
    }
    if (!f) lm_raise(3, ERR_DFILE_NOT_EXIST, ts->name, file->path);
    if (f->next) lm_raise(3, ERR_MODI_FILE_SIZE, f->name);
    int ok = chg_data_file_attr(f, file);
    // A partial extension still counts: the control file and the bitmaps
    // follow the size the file has now.
    ctl_save();
    rebuild_space_bitmaps(ts);
    if (!ok) lm_raise(3, ERR_DISK_SPACE);
    return 1;
}

bool append_sys_space(Tablespace* ts) {
    DataFile* f = ts->files;
    while (f && !(f->size < f->maximum || f->maximum <= 0)) f = f->next;
    if (!f || append_data_file(f, 0) == 0) return false;
    build_space_ctl(ts);
    return true;
}

bool append_data_space(Tablespace* ts) {
    DataFile* f = ts->files;
    while (f && !(f->size < f->maximum || f->maximum == -1)) f = f->next;
    if (f) {
        if (ts->kind == SPACE_TEMP && max_temp_space_size > 0 && f->size / MB >= max_temp_space_size) {
            reg_sys_trace("SPACE", "append temp dataspace failed,temp dataspace %s size %ldM exceed %ldM", f->name,
                          (long)(f->size / MB), (long)max_temp_space_size);
            return false;
        }
        if (append_data_file(f, 0) == 0) return false;
        XAppendSpace r{};
        r.type = 4;
        r.space_id = ts->id;
        r.kind = ts->kind;
        r.size = f->size;
        redo_register(&r, sizeof r);
        rebuild_space_bitmaps(ts);
        return true;
    }
    if (ts->kind != SPACE_DATA || !auto_extend_dfile) return false;
    DataFile* l = last_file(ts);
    if (!l || l->size != l->maximum) return false;
    const char* dir = g_data_dir ? g_data_dir : "/DATA";
    size_t dl = strlen(dir);
    bool sep = dl > 0 && (dir[dl - 1] == '/' || dir[dl - 1] == '\\');
    char path[1024];
    snprintf(path, sizeof path, "%s%sDATA%d_EXT%d.DBF", dir, sep ? "" : "/", ts->kind_no + 1, ts->datafile_num + 1);
    if (!check_db_dir(dir)) lm_raise(3, ERR_CRE_DIR, dir);
    if (check_path(path) == -1) return false;
    clear_severe_error();
    if (!(l->maximum > 0 && l->maximum <= l->size)) lm_raise(3, ERR_LAST_FILE, l->name);
    int64_t size = l->step > 0 ? l->step : (int64_t)def_data_space_size * MB;
    int64_t step = l->step > 0 ? l->step : (int64_t)def_file_step_size * MB;
    make_sized_file(path, size);
    DataFile* nf = open_data_file(path, l->maximum, step, space_open_flags(ts->kind));
    if (!nf) {
        remove_made_file(path);
        return false;
    }
    link_file(ts, nf);
    rebuild_space_bitmaps(ts);
    ctl_save();
    return true;
}

bool trunc_undo_space(Tablespace* ts, int32_t n) {
    DataFile* f = ts->files;
    if (!f) return false;
    if ((int64_t)n * MB == (int64_t)f->blocks * g_blk_size) return true;
    if ((int64_t)n * MB < f->size)
        trunc_data_file(f, n);
    else
        append_data_file(f, n);
    f->blocks = file_blocks(f->size);
    count_space_chunks(ts);
    return f->size / MB == n;
}

int32_t get_tablespace_id(const char* file) {
    MutexGuard g(&data_cata_lock);
    for (int i = 0; i < data_space_num; i++) {
        Tablespace* ts = data_spaces[i];
        if (!ts) continue;
        for (DataFile* f = ts->files; f; f = f->next)
            if (strcmp(f->name, file) == 0) return ts->id;
    }
    return -1;
}
