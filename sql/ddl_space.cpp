// CREATE TABLESPACE and ALTER TABLESPACE ... ADD / ALTER DATAFILE
// (ddl_space.h), in the DDL frame.
//
// Data file paths come from the statement: they reach the operating system
// only when the checked mapping of mount.ini places them inside a mapped
// directory (no symbolic link leading out of it). The local node's
// tablespaces are changed here; another node's, or every node's, through
// the cluster calls of cluster/rfc.h, whose targets run the same
// cre_space_here and space_file_here (sql/ddl_remote.cpp).
#define LM_CALL_UP  // seams of upper layers are weak here (runtime/seam.h)
#include "sql/ddl_space.h"

#include <cstring>

#include "catalog/auth.h"
#include "catalog/cata_obj.h"
#include "catalog/ctl.h"
#include "catalog/mount.h"
#include "cluster/clu_config.h"
#include "cluster/rfc.h"
#include "memory/list.h"
#include "memory/memctx.h"
#include "runtime/config.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "runtime/startup.h"
#include "runtime/thd.h"
#include "sql/dispatch.h"
#include "sql/raw_nodes.h"
#include "storage/datafile.h"
#include "storage/heap.h"
#include "storage/space.h"

namespace {

enum {
    E_BAD_EXTENSION = 881,  // 文件%s扩展名错误
    E_INIT_OVER_MAX = 1224,  // 数据文件初始值不能大于最大值
    E_STEP_OVER_MAX = 1225,  // 数据文件初始值加扩展步长不能大于最大值
    E_ADD_FILE = 391,        // 为表空间增加文件失败
    E_CHG_FILE = 392,        // 修改表空间数据文件属性失败
    AUDIT_CLASS_SPACE = 25,
    ACTION_CREATE = 10,
    ACTION_ALTER = 26,
};

void audit_step(const char* name, int32_t action) {
    Thd* t = curr_thd();
    if (!enable_audit || t->compiling_objs || sys_state != 1) return;
    int64_t mode = find_audit_def(t->db_id, t->user_id, 0, AUDIT_CLASS_SPACE);
    if (mode) audit_reg(AUDIT_CLASS_SPACE, t->db_id, 0, 0, name, OBJ_TABLESPACE, action, mode);
}

void need_right() {
    Thd* t = curr_thd();
    if (!sys_check_auth || !sys_check_auth(t->db_id, t->user_id, 0, 0, 0, OBJ_TABLESPACE, ACTION_CREATE))
        lm_raise(3, ERR_NO_AUTH);
}

// A data file's name is longer than four characters and ends in ".DBF",
// letters of either case.
void check_file_name(const char* path) {
    size_t n = path ? strlen(path) : 0;
    if (n <= 4 || strcasecmp(path + n - 4, ".DBF") != 0) lm_raise(3, E_BAD_EXTENSION, path ? path : "");
}

// The path lies inside a mapped directory, not through a link leading out.
void check_file_path(const char* path) {
    char* os = db_path_to_os_path_checked(path);
    if (!os) lm_raise(3, ERR_INVALID_PATH, path);  // 该路径%s已超出数据库目录范围
    mc_free(os);
}

int32_t local_node() { return my_node_id > 0 ? my_node_id : 1; }

// Node 0 (or this node's number) is this node; another number must name a
// configured node.
bool other_node(int32_t node) {
    if (node == 0 || node == local_node()) return false;
    if (node > 0) {
        int32_t top = &clu_node_num && clu_node_num > 0 ? clu_node_num : 1;
        if (node > top || !clu_nodes || node > max_node_num || clu_nodes[node - 1].node_id == 0)
            lm_raise(3, ERR_CLU_NOT_EXIST_NODE, node);  // 集群节点%d不存在
    }
    return true;
}

TFile to_tfile(DataFileDef* d) {
    TFile f{};
    f.path = d->path;
    f.maximum = d->max_size;
    f.size = d->init_size;
    f.step = d->next_size;
    return f;
}

}  // namespace

void cre_space_here(const char* name, TFile* files, int32_t n, int32_t kind) {
    for (int32_t i = 0; i < n; i++) {
        check_file_name(files[i].path);
        check_file_path(files[i].path);
    }
    Tablespace* ts = create_tablespace(name, files, n, kind);
    if (!ts) lm_raise(3, ERR_CRE_SPACE);  // 创建表空间失败
    // A data tablespace gets its overflow store, without which its first
    // long row would fail.
    init_ov_mgr4new_space(ts);
}

void space_file_here(const char* name, TFile* f, bool add) {
    check_file_name(f->path);
    check_file_path(f->path);
    int ok = add ? add_space_file(name, f) : chg_space_file_attr(name, f);
    if (!ok) {
        if (curr_thd()->err_level >= 2) lm_raise0();
        lm_raise(3, add ? E_ADD_FILE : E_CHG_FILE);
    }
    save_ctl_all();
}

void ddl_cre_space(CreatespacStmt* s) {
    DdlFrame frame;
    const char* name = s->name ? s->name : "";
    audit_step(name, ACTION_CREATE);
    need_right();
    int32_t n = length(s->files);
    for (List* c = s->files; c; c = c->next) check_file_name(((DataFileDef*)c->datum.ptr)->path);
    TFile* files = (TFile*)mc_alloc0(curr_mem(), (uint32_t)(sizeof(TFile) * (size_t)(n > 0 ? n : 1)));
    int32_t i = 0;
    for (List* c = s->files; c; c = c->next) files[i++] = to_tfile((DataFileDef*)c->datum.ptr);
    if (other_node(s->node)) {
        if (!rmc_cre_space) lm_raise(3, ERR_NO_SUPPORT);
        rmc_cre_space(s->node > 0 ? s->node : 0, name, files, n, s->kind);
        frame.commit();
        return;
    }
    cre_space_here(name, files, n, s->kind);
    frame.commit();
}

void ddl_alt_space(AlterspacStmt* s) {
    DdlFrame frame;
    const char* name = s->name ? s->name : "";
    audit_step(name, ACTION_ALTER);
    need_right();
    if (!s->file) lm_raise(3, ERR_NO_SUPPORT);
    check_file_name(s->file->path);
    TFile f = to_tfile(s->file);
    if (f.size > 0 && f.maximum > 0) {
        if (f.size > f.maximum) lm_raise(3, E_INIT_OVER_MAX);
        if (f.step > 0 && f.maximum < f.size + f.step) lm_raise(3, E_STEP_OVER_MAX);
    }
    bool add = s->action == '+';
    if (!add && s->action != 'a') lm_raise(3, ERR_NO_SUPPORT);
    if (other_node(s->node)) {
        if (add ? !rmc_add_space_file : !rmc_chg_space_file) lm_raise(3, ERR_NO_SUPPORT);
        int32_t to = s->node > 0 ? s->node : 0;
        if (add) rmc_add_space_file(to, name, &f);
        else rmc_chg_space_file(to, name, &f);
        frame.commit();
        return;
    }
    space_file_here(name, &f, add);
    frame.commit();
}
