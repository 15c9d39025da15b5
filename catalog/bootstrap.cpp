// The first start of a database: datafile.ini, the basic tablespaces, the
// undo tablespaces of a database that has none, the system database SYSTEM
// and the site's init script.
//
// Tablespace numbers: the global system spaces take 1, 2, ... (one per master
// group this node serves), the undo system space its fixed 257, the local
// system space 258, and the data, temporary and undo data spaces 259 upward
// in creation order (DATA1-4 259-262, TEMP1-2 263-264, UNDO1-2 265-266 with
// the defaults).
//
// A file of a system, data or undo data space that already exists ends the
// start (status 3): a new database never takes over old files. A leftover
// temporary file only skips that temporary space.
#include "catalog/bootstrap.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include "catalog/auth.h"
#include "catalog/cscan.h"
#include "catalog/database.h"
#include "catalog/mount.h"
#include "catalog/setup_text.h"
#include "catalog/sys_tables.h"
#include "catalog/view.h"
#include "charset/charset.h"
#include "cluster/clu_config.h"
#include "memory/memctx.h"
#include "runtime/boot.h"
#include "runtime/config.h"
#include "runtime/error.h"
#include "runtime/log.h"
#include "runtime/msg_trans.h"
#include "runtime/startup.h"
#include "runtime/thd.h"
#include "storage/datafile.h"
#include "storage/space.h"
#include "transaction/redo.h"
#include "transaction/trans.h"

namespace {

enum { MIB = 1 << 20, WORD_MAX = 255, ERR_CRE_DIR_ = ERR_CRE_DIR, INIT_SCRIPT_MAX = 64 << 20 };

const char* const DATAFILE_INI = "./SETUP/datafile.ini";
const char* const SECTIONS[3] = {"#DATA_FILES", "#TEMP_FILES", "#UNDO_FILES"};

void say(const char* text) {
    fputs(get_xmsg(text, false), stdout);
    fflush(stdout);
}

[[noreturn]] void boot_fails(const char* event, const char* arg) {
    reg_sys_event("SYS_START_ERR", "SYSTEM", "SYSTEM", event, arg);
    sys_exit(3);
}

int64_t chunk_bytes() { return g_chunk_size < 8 * MIB ? 8 * MIB : g_chunk_size; }

// What a creator does when the file is already there.
enum Exists { EXISTS_FAILS, EXISTS_SKIPS };

struct SpaceDef {
    int32_t kind;
    const char* name_fmt;  // "DATA%d"
    const char* file_fmt;  // "DATA%d.DBF"
    const char* dir;
    Exists exists;
};

// Creates one tablespace; false when it was skipped.
bool create_one(const SpaceDef& k, int32_t no, const char* given, int64_t size, int64_t maximum, int64_t step,
                bool fatal_dir) {
    char name[32], file[32];
    snprintf(name, sizeof name, k.name_fmt, no);
    snprintf(file, sizeof file, k.file_fmt, no);
    const char* path = given;
    if (!path) {
        char* os = db_path_to_os_path(k.dir);
        if (!os || !check_dir(os)) {
            if (fatal_dir) boot_fails("Create data dir(%s) failed", k.dir);
            lm_raise(3, ERR_CRE_DIR, k.dir);
        }
        path = make_path_name(k.dir, file);
    }
    int rc = check_path(path);
    if (rc == -1) {
        if (k.exists == EXISTS_SKIPS) return false;
        boot_fails("file(%s) already exists,boot failed", path);
    }
    if (rc < 0) {
        if (fatal_dir) boot_fails("Create file(%s) failed", path);
        lm_raise(3, ERR_CRE_FILE);
    }
    TFile f{};
    f.path = (char*)path;
    f.size = size;
    f.maximum = maximum;
    f.step = step;
    create_tablespace(name, &f, 1, k.kind);
    return true;
}

int64_t data_max() { return max_file_size < 1 ? -1 : (int64_t)max_file_size * MIB; }

}  // namespace

// ---- datafile.ini ------------------------------------------------------------------

void read_datafile_ini(DataFileList& out) {
    memset(&out, 0, sizeof out);
    char* text = nullptr;
    size_t len = 0;
    if (read_setup_file(DATAFILE_INI, curr_mem(), &text, &len) != SETUP_READ_OK) return;
    WordCursor c = word_cursor(text, len);
    const char* w;
    size_t n;
    int32_t line;
    int32_t section = 0;
    while (read_text(&c, &w, &n, &line)) {
        if (n > WORD_MAX) {
            reg_sys_event("SYS_START_ERR", "SYSTEM", "SYSTEM", "datafile.ini: word over 255 bytes at line %d", line);
            sys_exit(3);
        }
        bool marker = false;
        for (int32_t s = 0; s < 3; s++)
            if (n == strlen(SECTIONS[s]) && strncasecmp(w, SECTIONS[s], n) == 0) {
                section = s;
                marker = true;
            }
        if (marker) continue;
        if (out.num[section] < DATAFILE_MAX_PATHS) out.paths[section][out.num[section]++] = word_dup(curr_mem(), w, n);
    }
}

// ---- the creators ---------------------------------------------------------------------

void create_gsys_spaces() {
    all_space_num = 1;
    static const SpaceDef k{SPACE_GSYS, "GSYS%d", "GSYS%d.SYS", "/CATA", EXISTS_FAILS};
    for (int32_t g = 1; g <= master_grp_num; g++) {
        bool mine = !masters || masters[g - 1].primary == my_node_id || masters[g - 1].partner == my_node_id;
        if (!mine) continue;
        int64_t sz = chunk_bytes();
        create_one(k, g, nullptr, sz, -1, sz, true);
    }
}

void create_lsys_spaces() {
    static const SpaceDef k{SPACE_LSYS, "LSYS%d", "LSYS%d.SYS", "/CATA", EXISTS_FAILS};
    int64_t sz = chunk_bytes();
    create_one(k, 1, nullptr, sz, -1, sz, false);
}

void create_undo_sys_space() {
    static const SpaceDef k{SPACE_USYS, "UNDO_SYS", "UNDO.SYS", "/CATA", EXISTS_FAILS};
    create_one(k, 0, nullptr, chunk_bytes(), -1, -1, false);
}

void create_data_spaces(char** paths, int32_t count) {
    static const SpaceDef k{SPACE_DATA, "DATA%d", "DATA%d.DBF", "/DATA", EXISTS_FAILS};
    for (int32_t i = 0; i < count; i++)
        create_one(k, i + 1, paths ? paths[i] : nullptr, (int64_t)def_data_space_size * MIB, data_max(),
                   (int64_t)def_file_step_size * MIB, false);
}

void create_temp_spaces(char** paths, int32_t count) {
    static const SpaceDef k{SPACE_TEMP, "TEMP%d", "TEMP%d.DBF", "/TEMP", EXISTS_SKIPS};
    for (int32_t i = 0; i < count; i++)
        create_one(k, i + 1, paths ? paths[i] : nullptr, (int64_t)def_temp_space_size * MIB, data_max(),
                   (int64_t)def_file_step_size * MIB, false);
}

void create_undo_data_spaces(char** paths, int32_t count) {
    static const SpaceDef k{SPACE_UNDO, "UNDO%d", "UNDO%d.DBF", "/UNDO", EXISTS_FAILS};
    for (int32_t i = 0; i < count; i++)
        create_one(k, i + 1, paths ? paths[i] : nullptr, (int64_t)def_undo_space_size * MIB, -1,
                   (int64_t)def_file_step_size * MIB, false);
}

void create_basic_tablespaces() {
    DataFileList l;
    read_datafile_ini(l);
    int32_t nd = l.num[0] ? l.num[0] : init_data_space_num;
    int32_t nt = l.num[1] ? l.num[1] : init_temp_space_num;
    int32_t nu = l.num[2] ? l.num[2] : init_undo_space_num;
    if (!clu_nodes || (clu_nodes[my_node_id - 1].roles & CLU_ROLE_MASTER)) create_gsys_spaces();
    all_space_num = 258;
    create_lsys_spaces();
    if (g_use_undo_space) create_undo_sys_space();
    create_data_spaces(l.num[0] ? l.paths[0] : nullptr, nd);
    create_temp_spaces(l.num[1] ? l.paths[1] : nullptr, nt);
    if (g_use_undo_space) create_undo_data_spaces(l.num[2] ? l.paths[2] : nullptr, nu);
}

void create_undo_tablespaces() {
    char os[4096];
    if (mapped_dir("/UNDO", os, sizeof os)) {
        check_dir(os);
    } else {
        check_dir("./LHOME");
        check_dir("./LHOME/UNDO");
        add_mount("/UNDO", "./LHOME/UNDO");
    }
    DataFileList l;
    read_datafile_ini(l);
    create_undo_sys_space();
    create_undo_data_spaces(l.num[2] ? l.paths[2] : nullptr, l.num[2] ? l.num[2] : init_undo_space_num);
}

// ---- the system database ----------------------------------------------------------------

namespace {

// The thread's catalog context, restored on every path.
struct CataContext {
    Thd* t;
    int32_t db, schema, user;
    CharSet* cs;
    CataContext(int32_t new_db, int32_t new_schema, int32_t new_user) : t(curr_thd()) {
        db = t->db_id;
        schema = t->schema_id;
        user = t->user_id;
        cs = t->charset;
        bind_thd_db(new_db);
        t->schema_id = new_schema;
        t->user_id = new_user;
    }
    ~CataContext() {
        t->db_id = db;
        t->charset = cs;
        t->schema_id = schema;
        t->user_id = user;
    }
};

}  // namespace

void bind_thd_db(int32_t db) {
    Thd* t = curr_thd();
    if (t->db_id == db && t->charset) return;
    t->db_id = db;
    DBInfo info{};
    CharSet* cs = nullptr;
    try {
        if (get_db_info(db, info)) cs = info.charset;
    } catch (LMEx1&) {
        clear_thd_error();
    }
    t->charset = cs ? cs : &lm_charset_utf8_general_ci;
}

void init_system_database() {
    open_system_tables();
    Table* users = get_sys_table(0, "SYS_USERS");
    Thd* t = curr_thd();
    tx_model->begin_trans(false);
    bool exists;
    {
        CScan scan(1, users, nullptr, nullptr, false);
        exists = scan.begin();
    }
    if (exists) {
        open_system_views();
        if (opt_reload_package) run_init_scripts();
    } else {
        say("Create system database...");
        reg_sys_event("SYS_START", "SYSTEM", "", "Create system database...");
        reg_database(1, "SYSTEM", -1, "UTF8.UTF8_GENERAL_CI", "DEFAULT", nullptr, -1, -1, -1, -1, -1, -1, -1, -1,
                     -1, -1, -1, false, true, true, 0, 0);
        init_sys_auths(1, "SYSDBA");
        say("ok.\r\n");
        open_system_views();
    }
    TransCtl* ctl = t->curr_trans ? t->curr_trans : t->own_trans;
    if (ctl) tx_model->commit_trans(ctl);
    if (!exists) {
        // Each statement of the init script runs in a transaction of its
        // own, which sees committed rows only: before this commit every
        // statement failed, for want of the system database's row.
        run_init_scripts();
        // The audit trails of a new system database: made here, once its
        // rows are committed (the creation's own statements could not see
        // them, so the attempt inside init_sys_auths made nothing).
        if (security_level > 0) {
            init_syssso_audit_result(1);
            init_sysauditor_audit_result(1);
        }
        // "ok." was printed: a new system database, with what the script
        // made, is on disk before the server serves anyone, whatever the
        // commit mode.
        flush_redo_log(0);
    }
}

// ---- the init script ------------------------------------------------------------------------

namespace {

// The script runs as the system: it is read only when the server's own user
// owns it and neither group nor others may write it; otherwise it is
// skipped with an event. Null when there is nothing to run.
char* read_init_script(const char* path, size_t* len) {
    int fd = open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct Close {
        int fd;
        ~Close() { close(fd); }
    } cl{fd};
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return nullptr;
    if (st.st_uid != geteuid() || (st.st_mode & (S_IWGRP | S_IWOTH))) {
        reg_sys_event("SYS_START", "SYSTEM", "", "init script %s skipped: not owned by the server's user or writable by others",
                      path);
        return nullptr;
    }
    char* text = nullptr;
    if (read_setup_fd(fd, curr_mem(), &text, len) != SETUP_READ_OK) return nullptr;
    return text;
}

}  // namespace

void split_init_script(char* text, size_t len, void (*run)(const char* piece, void* arg), void* arg) {
    static const char SEP[] = "\r\n/\r\n";
    const size_t seplen = sizeof SEP - 1;
    size_t start = 0;
    for (size_t i = 0; i + seplen <= len;) {
        if (memcmp(text + i, SEP, seplen) == 0) {
            text[i] = 0;
            run(text + start, arg);
            i += seplen;
            start = i;
        } else {
            i++;
        }
    }
}

void run_init_scripts() {
    CataContext cc(1, 1, -1);
    char path[1200];
    snprintf(path, sizeof path, "%s/lumo_init.sql", install_dir);
    size_t len = 0;
    char* text = read_init_script(path, &len);
    if (text) {
        split_init_script(
            text, len, [](const char* piece, void*) { run_script_sql(piece, &lm_charset_gbk_chinese_ci); }, nullptr);
        mc_free(text);
    }
    clear_thd_error();
}

void init_syssso_audit_result(int32_t db) {
    CataContext cc(db, 2, -1);
    run_script_sql(AUDIT_RESULTS_SQL, &lm_charset_utf8_general_ci);
}

void init_sysauditor_audit_result(int32_t db) {
    CataContext cc(db, 3, -1);
    run_script_sql(AUDIT_RESULTS_SQL, &lm_charset_utf8_general_ci);
}

void create_audit_trail(int32_t db, int32_t schema) {
    CataContext cc(db, schema, -1);
    run_script_sql(AUDIT_TRAIL_SQL, &lm_charset_utf8_general_ci);
}
