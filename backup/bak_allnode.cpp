// The all-nodes forms of BACKUP (ALL NODE): a directory tree under the path
// instead of one file, in which each node that holds stores of a table
// writes that table's rows into its own node data file. This node writes the
// whole tree when it runs alone. In a cluster this node writes the
// definition files and asks each node that holds major copies of the
// table's stores, one request per run of its stores (pipe op 64,
// cluster/pipe/pipe_backup.h), to write its data file in its own copy of the
// directory; the row counts come back to a waiting record. Every node named
// must be alive before anything is written (1125). An index-organised
// table's rows live in the iotlets of its key, whose splits move rows
// between nodes: this node writes all of them, read through the nodes of
// the iotlets' major copies, into its own data file.
//
//   table     TABLE$<t>/META.INFO, table.sql, index.sql, data_<node>_000000.exp
//   schema    SCHEMA$<s>/ one TABLE$ directory per table of the schema
//   user      USER$<u>/   one SCHEMA$ directory per schema of the user
//   database  DB$<d>/META.INFO (with "$SYS_TABLES") and one USER$ directory
//             per user of the database
//
// Directory names carry object names: a name holding "/" (or naming "." or
// "..") is refused with 1389 rather than leave the path; directories are
// created 0750 and an existing one must be a real directory, not a link.
#define LM_CALL_UP  // the node parts over the pipe are a seam (runtime/seam.h)
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "backup/backup.h"
#include "backup/bfile.h"
#include "backup/ddl_text.h"
#include "catalog/cscan.h"
#include "catalog/database.h"
#include "catalog/schema.h"
#include "catalog/sys_tables.h"
#include "catalog/table.h"
#include "catalog/table_mgr.h"
#include "charset/charset.h"
#include "cluster/clu_config.h"
#include "cluster/member.h"
#include "cluster/pipe/pipe_backup.h"
#include "memory/memctx.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "runtime/log.h"
#include "runtime/thd.h"
#include "sql/raw_nodes.h"
#include "storage/store_report.h"
#include "storage/tablet.h"
#include "memory/xvector.h"
#include "transaction/lock_mode.h"
#include "types/core/lmvar.h"

namespace {

enum { ERR_CRE_EXPORT = 834 };

enum { NODE_PART_WAIT_MS = 30000 };

char* join(const char* dir, const char* prefix, const char* name) {
    size_t n = strlen(dir) + strlen(prefix) + strlen(name) + 2;
    char* out = (char*)mc_alloc(curr_mem(), (uint32_t)n);
    snprintf(out, n, "%s/%s%s", dir, prefix, name);
    return out;
}

// Makes the directory <dir>/<prefix><name> (database paths); returns its path.
char* make_dir(const char* dir, const char* prefix, const char* name) {
    if (!*name || strchr(name, '/') || strcmp(name, ".") == 0 || strcmp(name, "..") == 0)
        lm_raise(3, ERR_INVALID_PATH, name);
    char* sub = join(dir, prefix, name);
    // Checked as the parent of a file in it: the mount map, no link, not
    // one of the server's own directories.
    char* probe = join(sub, "", "META.INFO");
    char* os_probe = backup_os_path(probe);
    char* os = mc_strdup(curr_mem(), os_probe);
    *strrchr(os, '/') = 0;
    if (mkdir(os, 0750) != 0 && errno != EEXIST) lm_raise(3, ERR_CRE_EXPORT, sub);
    struct stat st;
    if (lstat(os, &st) != 0 || !S_ISDIR(st.st_mode)) lm_raise(3, ERR_INVALID_PATH, sub);
    return sub;
}

// The directory dir (a database path) with every missing directory above
// it, as a node part finds it: each is checked as the parent of a file in
// it (the mount map, no link, not one of the server's own directories).
void make_dirs(const char* dir) {
    char* os = backup_os_path(join(dir, "", "META.INFO"));
    char* p = mc_strdup(curr_mem(), os);
    *strrchr(p, '/') = 0;
    for (char* c = p + 1;; c++) {
        bool last = *c == 0;
        if (*c == '/' || last) {
            char keep = *c;
            *c = 0;
            struct stat st;
            if (stat(p, &st) == 0) {
                if (!S_ISDIR(st.st_mode)) lm_raise(3, ERR_INVALID_PATH, dir);
            } else if (errno != ENOENT || (mkdir(p, 0750) != 0 && errno != EEXIST)) {
                lm_raise(3, ERR_CRE_EXPORT, dir);
            }
            *c = keep;
        }
        if (last) break;
    }
    struct stat st;
    if (lstat(p, &st) != 0 || !S_ISDIR(st.st_mode)) lm_raise(3, ERR_INVALID_PATH, dir);
}

void write_tagged(BackupFile* f, const char* text) {
    char tag = 'S';
    int32_t n = (int32_t)strlen(text);
    f->write_file(&tag, 1);
    f->write_file(&n, 4);
    f->write_file(text, n);
}

BackupFile* create_in(const char* dir, const char* name) {
    char* path = join(dir, "", name);
    BackupFile* f = bf_create(path);
    if (!f) lm_raise(3, ERR_CRE_EXPORT, path);
    return f;
}

const char* session_charset() {
    Thd* t = curr_thd();
    return t && t->charset && t->charset->charset_name ? t->charset->charset_name : "UTF8";
}

void export_meta_define(const char* dir, Table* t, const char* key, int32_t compress) {
    BackupFile* f = create_in(dir, "META.INFO");
    BfGuard g(f);
    backup_write_header(f);
    backup_write_file_attr(f, key, compress);
    f->to_entry_end();
    f->entry_begin(backup_entry_name(get_schema_name(t->head.db_id, t->head.schema_id), t->head.name));
    write_tagged(f, session_charset());
    f->entry_end();
    bf_commit(f);
}

void write_text_file(const char* dir, const char* name, const char* text, bool with_count, int32_t count) {
    BackupFile* f = create_in(dir, name);
    BfGuard g(f);
    f->entry_begin("LuMo Dump Attr");
    if (with_count) f->write_file(&count, 4);
    if (text) write_tagged(f, text);
    f->entry_end();
    bf_commit(f);
}

// The node data file of this node: the prologue's attribute entry goes on
// with the rows (compressed when the file is, never enciphered). Alone,
// this node writes every row of the table.
int64_t export_table_whole_data(const char* dir, Table* t, const char* key, int32_t compress) {
    char name[32];
    snprintf(name, sizeof name, "data_%04d_%06d.exp", my_node_id, 0);
    BackupInfo* info = reg_backup_info(1, 5, dir, 1);
    struct Unreg {
        BackupInfo* i;
        ~Unreg() { unreg_backup_info(i); }
    } unreg{info};
    BackupFile* f = bf_create(join(dir, "", name));
    if (!f) {
        info->done = -1;
        lm_raise(3, ERR_CRE_EXPORT, join(dir, "", name));
    }
    BfGuard g(f);
    backup_write_header(f);
    backup_write_file_attr(f, key, compress);
    int64_t rows = export_table_data(f, t);
    f->entry_end();
    bf_commit(f);
    info->rows = rows;
    info->done = 1;
    return rows;
}

// One request per run of consecutive stores on one node (the list is
// sorted by node): this node's run is written here, the others by their
// nodes; the rows of every run are added up.
int64_t backup_node_parts(const char* dir, Table* t, XVector<Tablet>& tablets, const char* key, int32_t compress) {
    int32_t n = tablets.count;
    int32_t runs = 0;
    for (int32_t i = 0; i < n; i++)
        if (i == 0 || tablets[i].node != tablets[i - 1].node) runs++;
    if (runs == 0) return export_table_local_data(dir, t, nullptr, 0, key, compress);
    uint64_t w = bak_waiter_open(runs);
    struct Close {
        uint64_t w;
        ~Close() { bak_waiter_close(w); }
    } close{w};
    int32_t slot = 0;
    for (int32_t i = 0; i < n;) {
        int32_t j = i;
        while (j < n && tablets[j].node == tablets[i].node) j++;
        uint16_t node = tablets[i].node;
        std::vector<Tablet> run;
        for (int32_t k = i; k < j; k++) run.push_back(tablets[k]);
        if (node == (uint16_t)my_node_id) {
            bak_waiter_fill(w, slot, export_table_local_data(dir, t, run.data(), j - i, key, compress));
        } else {
            bak_waiter_mark(w, slot, node);
            rpc_backup_store(node, run.data(), 0, j - i, dir, t->head.db_id, t->head.obj_id, key, compress, w, slot);
        }
        slot++;
        i = j;
    }
    return bak_waiter_wait(w, slot, NODE_PART_WAIT_MS);
}

// Every storage node alive, before anything is written (1125): the rows
// of an index-organised table are read through the nodes of its iotlets'
// major copies.
void check_storage_nodes_alive() {
    for (int32_t j = 1; j <= clu_node_num; j++) {
        if (j == my_node_id || node_alive(j)) continue;
        for (int32_t i = 0; i < stosrv_num; i++)
            if (stosrvs[i] == j) lm_raise(3, ERR_CLU_NODE_LOST);
    }
}

int64_t backup_table_allnode(const char* path, Table* t, const char* key, int32_t compress) {
    bool cluster = clu_node_num > 1;
    // An index-organised table's rows live in the iotlets of its key, which
    // split and move their major copies between nodes while a backup runs:
    // a part per node could miss the rows a split moves from a node not yet
    // read to one already read. This node writes all of them into its own
    // data file instead, through the table's scan, which reads each iotlet
    // on the node of its major copy under this statement's snapshot.
    bool whole = !cluster || t->org_kind == ORG_INDEX;
    // Refused before anything is written.
    if (cluster && !whole && (t->org_kind != ORG_HEAP || !rpc_backup_store)) lm_raise(3, ERR_NO_SUPPORT);
    XVector<Tablet> tablets;
    if (cluster && whole) check_storage_nodes_alive();
    if (cluster && !whole) {
        collect_tab_store(t, tablets);
        for (int32_t i = 0; i < tablets.count; i++)
            if (tablets[i].node != (uint16_t)my_node_id && !node_alive(tablets[i].node))
                lm_raise(3, ERR_CLU_NODE_LOST);
    }
    BackupInfo* info = reg_backup_info(1, 4, path, 1);
    struct Unreg {
        BackupInfo* i;
        ~Unreg() { unreg_backup_info(i); }
    } unreg{info};
    char* dir = make_dir(path, "TABLE$", t->head.name);
    reg_sys_trace("BACKUP", "backup table %s to %s start", backup_trace_text(t->head.name), backup_trace_text(dir));
    export_meta_define(dir, t, key, compress);
    write_text_file(dir, "table.sql", table2sql(t, true, false), false, 0);
    int64_t rows =
        whole ? export_table_whole_data(dir, t, key, compress) : backup_node_parts(dir, t, tablets, key, compress);
    int32_t count = 0;
    char* idx = index2sql(t, true, count);
    write_text_file(dir, "index.sql", idx, true, count);
    info->done = 1;
    return rows;
}

struct IdList {
    int32_t* ids;
    char** names;
    int32_t n;
};

void push(IdList& l, int32_t& cap, int32_t id, char* name) {
    if (l.n == cap) {
        cap = cap ? cap * 2 : 16;
        auto* ids = (int32_t*)mc_alloc(curr_mem(), (uint32_t)(sizeof(int32_t) * (size_t)cap));
        auto* names = (char**)mc_alloc(curr_mem(), (uint32_t)(sizeof(char*) * (size_t)cap));
        if (l.n) {
            memcpy(ids, l.ids, sizeof(int32_t) * (size_t)l.n);
            memcpy(names, l.names, sizeof(char*) * (size_t)l.n);
        }
        l.ids = ids;
        l.names = names;
    }
    l.ids[l.n] = id;
    l.names[l.n++] = name;
}

// Rows of a system table with key = id (no key: all), skipping IS_SYS rows
// when skip_sys: (id column, name column).
IdList list_rows(const char* table, const char* key, int32_t id, const char* id_col, const char* name_col,
                 bool skip_sys, bool skip_roles = false) {
    IdList l{nullptr, nullptr, 0};
    int32_t cap = 0;
    Table* sys = get_sys_table(0, table);
    if (!sys) return l;
    LMVar v{};
    set_i4(&v, id);
    CScan scan(curr_thd()->db_id, sys, key, key ? &v : nullptr, false);
    if (!scan.begin()) return l;
    while (scan.next()) {
        if (skip_sys && get_field_bool(&scan, "IS_SYS")) continue;
        if (skip_roles && get_field_bool(&scan, "IS_ROLE")) continue;
        push(l, cap, get_field_i4(&scan, id_col), get_field_str(&scan, name_col));
    }
    return l;
}

void schema_tree(const char* path, int32_t sid, const char* sname, BackupStmt* s) {
    BackupInfo* info = reg_backup_info(1, 3, path, 0);
    struct Unreg {
        BackupInfo* i;
        ~Unreg() { unreg_backup_info(i); }
    } unreg{info};
    char* dir = make_dir(path, "SCHEMA$", sname);
    reg_sys_trace("BACKUP", "backup schena %s to %s start", backup_trace_text(sname), backup_trace_text(dir));
    IdList l = list_rows("SYS_TABLES", "SCHEMA_ID", sid, "TABLE_ID", "TABLE_NAME", true);
    info->total = l.n;
    int32_t db = curr_thd()->db_id;
    for (int32_t i = 0; i < l.n; i++) {
        Table* t = open_table(db, l.ids[i], LOCK_IS);
        if (!t) continue;
        int64_t rows = backup_table_allnode(dir, t, s->encryptor, s->compress);
        send_export_info(backup_entry_name(sname, t->head.name), rows);
        info->done = i + 1;
    }
    reg_sys_trace("BACKUP", "backup schena %s finish", backup_trace_text(sname));
}

void user_tree(const char* path, int32_t uid, const char* uname, BackupStmt* s) {
    BackupInfo* info = reg_backup_info(1, 2, path, 0);
    struct Unreg {
        BackupInfo* i;
        ~Unreg() { unreg_backup_info(i); }
    } unreg{info};
    char* dir = make_dir(path, "USER$", uname);
    reg_sys_trace("BACKUP", "backup user %s to %s start", backup_trace_text(uname), backup_trace_text(dir));
    IdList l = list_rows("SYS_SCHEMAS", "USER_ID", uid, "SCHEMA_ID", "SCHEMA_NAME", false);
    info->total = l.n;
    for (int32_t i = 0; i < l.n; i++) {
        schema_tree(dir, l.ids[i], l.names[i], s);
        info->done = i + 1;
    }
    reg_sys_trace("BACKUP", "backup user %s finish", backup_trace_text(uname));
}

}  // namespace

int64_t export_table_local_data(const char* dir, Table* t, const Tablet* stores, int32_t n, const char* key,
                                int32_t compress) {
    for (int32_t i = 0; i < n; i++)
        if (stores[i].node != (uint16_t)my_node_id) lm_raise(3, ERR_NO_SUPPORT);
    make_dirs(dir);
    char name[32];
    snprintf(name, sizeof name, "data_%04d_%06d.exp", my_node_id, 0);
    BackupInfo* info = reg_backup_info(1, 5, dir, n);
    struct Unreg {
        BackupInfo* i;
        ~Unreg() { unreg_backup_info(i); }
    } unreg{info};
    BackupFile* f = bf_create(join(dir, "", name));
    if (!f) {
        info->done = -1;
        lm_raise(3, ERR_CRE_EXPORT, join(dir, "", name));
    }
    BfGuard g(f);
    backup_write_header(f);
    backup_write_file_attr(f, key, compress);
    int64_t rows = 0;
    for (int32_t i = 0; i < n; i++) {
        rows += export_store_rows(f, t, stores[i].store);
        info->rows = rows;
        info->done = i + 1;
    }
    f->entry_end();
    bf_commit(f);
    return rows;
}

void backup_table_all_nodes(BackupStmt* s, Table* t) {
    int64_t rows = backup_table_allnode(s->path, t, s->encryptor, s->compress);
    reg_sys_trace("BACKUP", "backup table %s finish", backup_trace_text(t->head.name));
    send_export_info(backup_entry_name(get_schema_name(t->head.db_id, t->head.schema_id), t->head.name), rows);
}

void backup_schema_all_nodes(BackupStmt* s, int32_t sid) {
    schema_tree(s->path, sid, s->name, s);
}

void backup_user_all_nodes(BackupStmt* s, int32_t uid) {
    user_tree(s->path, uid, s->name, s);
}

void backup_db_all_nodes(BackupStmt* s, const char* dbname) {
    BackupInfo* info = reg_backup_info(1, 1, s->path, 0);
    struct Unreg {
        BackupInfo* i;
        ~Unreg() { unreg_backup_info(i); }
    } unreg{info};
    reg_sys_trace("BACKUP", "backup database %s to %s start", backup_trace_text(dbname), backup_trace_text(s->path));
    char* dir = make_dir(s->path, "DB$", dbname);
    {
        BackupFile* f = create_in(dir, "META.INFO");
        BfGuard g(f);
        backup_write_header(f);
        backup_write_file_attr(f, s->encryptor, s->compress);
        lock_backup_db(curr_thd()->db_id);
        f->entry_begin("$SYS_TABLES");
        export_sys_table(f);
        f->entry_end();
        bf_commit(f);
    }
    IdList users = list_rows("SYS_USERS", nullptr, 0, "USER_ID", "USER_NAME", false, true);
    info->total = users.n;
    for (int32_t i = 0; i < users.n; i++) {
        user_tree(dir, users.ids[i], users.names[i], s);
        info->done = i + 1;
    }
    reg_sys_trace("BACKUP", "backup database %s finish", backup_trace_text(dbname));
}
