// CREATE INDEX's side of the index descriptor: the index kind, the key
// parts with their types and compare routines, function keys analysed
// against the table, the full-text options, and the hand-over of a new
// index to the build routine of its kind.
#define LM_CALL_UP  // seams of upper layers are weak here (runtime/seam.h)
#include <cstring>
#include <strings.h>

#include "catalog/index.h"
#include "catalog/table.h"
#include "catalog/table_int.h"
#include "catalog/table_seams.h"
#include "memory/list.h"
#include "memory/memctx.h"
#include "runtime/config.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "sql/analyse.h"
#include "sql/gram_support.h"
#include "sql/node_print.h"
#include "sql/plan.h"
#include "sql/query.h"
#include "sql/raw_nodes.h"
#include "storage/index/idx_kinds.h"
#include "transaction/trans.h"
#include "types/core/ttype.h"

namespace {

enum {
    ERR_DUP_FIELD = 443,           // 字段名%s重复
    ERR_KEY_TOO_LONG = 917,        // 主键及索引字段定义长度和不能超过%d字节
    ERR_NOT_FUNC_KEY = 1052,       // 索引项目%s不是字段也不是合法函数
    ERR_FUNC_KEY_ARG = 1053,       // 函数索引的参数%s不是字段也不是常量
    ERR_FUNC_KEY_NO_COL = 1054,    // 函数索引的参数中不含有任何字段变量
    ERR_FUNC_KEY_MANY = 1055,      // 函数索引最多支持8个字段变量
    ERR_RT_FUNC = 1056,            // 空间索引目前不支持函数索引
    ERR_FT_FUNC = 1057,            // 全文索引目前不支持函数索引
    FUNC_KEY_COLS = 8,
};

bool is_geometric(int32_t type_id) { return type_id >= 48 && type_id <= 61; }

// Switches the thread's current context for a scope (restored when an
// error passes).
struct CurrMem {
    Thd* thd;
    MemCtx* saved;
    explicit CurrMem(MemCtx* m) : thd(curr_thd()), saved(thd->curr_mem) { thd->curr_mem = m; }
    ~CurrMem() { thd->curr_mem = saved; }
};


// The analysed function call of a function element (1052 when it is none).
Expr* analyse_func(Table* t, IndexElem* el) {
    Ident* call = make_call(el->name, el->args);
    Expr* e = parse_expr(table_anal_ctx(t), (Node*)call);
    if (!e || e->tag != T_ExprFunc)
        lm_raise(3, ERR_NOT_FUNC_KEY, e ? strof((Node*)e) : el->name);
    return e;
}

Expr* through_casts(Expr* e) {
    while (e && (e->tag == T_ExprCast || e->tag == T_ExprXmlCast)) e = ((ExprUnary*)e)->arg;
    return e;
}

int32_t field_of(Table* t, const char* name) {
    int32_t no = get_field_no(t, name);
    if (no < 0) lm_raise(3, ERR_FIELD_NO_EXIST, name);  // 字段%s不存在
    return no;
}

}  // namespace

IndexKeyPart parse_func_idx_elem(MemCtx* mem, Table* t, IndexElem* el) {
    IndexKeyPart k{};
    CurrMem in(mem);
    Expr* e = analyse_func(t, el);
    if (e->type && e->type->is_lob) lm_raise(3, ERR_INX_ON_LOB_FUNC);
    ExprFunc* f = (ExprFunc*)e;
    for (List* a = f->args; a; a = a->next) {
        Expr* arg = through_casts((Expr*)a->datum.ptr);
        if (arg && arg->tag == T_ExprField) ((ExprField*)arg)->rel_name = nullptr;
    }
    k.expr = e;
    k.eval = plan_catalog_expr(mem, e);
    k.type_id = e->type ? e->type->type_id : 0;
    k.cmp = e->type ? (void*)e->type->cmp : nullptr;
    k.desc = el->desc == 1;
    k.col_no = 0;
    if (!f->args) lm_raise(3, ERR_FUNC_KEY_NO_COL);
    int32_t n = 0;
    for (List* a = f->args; a; a = a->next) {
        Expr* arg = (Expr*)a->datum.ptr;
        Expr* col = arg;
        if (arg->tag == T_ExprCast || arg->tag == T_ExprXmlCast) col = ((ExprUnary*)arg)->arg;
        bool is_col = col && col->tag == T_ExprField;
        bool accepted = is_col || arg->tag == T_ExprCast || arg->tag == T_ExprXmlCast || arg->tag == T_ExprConst;
        if (!accepted) lm_raise(3, ERR_FUNC_KEY_ARG, strof((Node*)arg));
        if (!is_col) continue;
        if (n == FUNC_KEY_COLS) lm_raise(3, ERR_FUNC_KEY_MANY);
        k.ref_cols[n++] = (int16_t)((ExprField*)col)->col;
    }
    if (!n) lm_raise(3, ERR_FUNC_KEY_NO_COL);
    k.ref_num = (uint8_t)n;
    return k;
}

TType* get_func_idx_type(Table* t, IndexElem* el) { return analyse_func(t, el)->type; }

void form_index(Table* t, Index* ix, IndexStmt* stmt) {
    const char* kind = stmt->type ? stmt->type : "DEFAULT";
    IndexElem* first = stmt->elems ? (IndexElem*)stmt->elems->datum.ptr : nullptr;
    if (!strcasecmp(kind, "BTREE")) {
        ix->index_type = IDX_BTREE;
    } else if (!strcasecmp(kind, "RTREE")) {
        ix->index_type = IDX_RTREE;
    } else if (!strcasecmp(kind, "FULL_TEXT") || !strcasecmp(kind, "FULLTEXT")) {
        ix->index_type = IDX_FULLTEXT;
    } else if (!strcasecmp(kind, "BITMAP")) {
        ix->index_type = IDX_BITMAP;
    } else if (!strcasecmp(kind, "DEFAULT")) {
        int32_t type_id = 0;
        if (first && first->args) {
            TType* ft = get_func_idx_type(t, first);
            type_id = ft ? ft->type_id : 0;
        } else if (first) {
            type_id = t->fields[field_of(t, first->name)].type->type_id;
        }
        ix->index_type = is_geometric(type_id) ? IDX_RTREE : IDX_BTREE;
    } else {
        lm_raise(3, ERR_NO_SUPPORT_IDX, kind);  // 系统不支持%s类型的索引
    }
    int32_t elems = length(stmt->elems);
    if (ix->index_type == IDX_BTREE || ix->index_type == IDX_BITMAP) {
        int32_t sum = 0, i = 0;
        for (List* c = stmt->elems; c && i < ix->key_num; c = c->next, i++) {
            IndexElem* el = (IndexElem*)c->datum.ptr;
            IndexKeyPart* k = &ix->keys[i];
            if (el->args) {
                *k = parse_func_idx_elem(ix->mem, t, el);
                k->desc = el->desc == 1;
                continue;
            }
            int32_t no = field_of(t, el->name);
            Field* f = &t->fields[no];
            k->col_no = no;
            k->type_id = f->type->type_id;
            k->cmp = (void*)f->type->cmp;
            if (!k->cmp) lm_raise(3, ERR_NO_COMP_FUNC, el->name);  // 字段%s对应的数据类型上无比较函数
            if (k->type_id == TYPE_JSON) lm_raise(3, ERR_CANNT_BTREE, el->name);  // 不能在字段%s上创建B树索引
            k->desc = el->desc == 1;
            sum += k->type_id == TYPE_CHAR ? f->scale : 8;
        }
        if (sum > def_index_row_length) lm_raise(3, ERR_KEY_TOO_LONG, def_index_row_length);
        for (int32_t a = 0; a < i; a++)
            for (int32_t b = a + 1; b < i; b++)
                if (!ix->keys[a].expr && !ix->keys[b].expr && ix->keys[a].col_no == ix->keys[b].col_no)
                    lm_raise(3, ERR_DUP_FIELD, t->fields[ix->keys[a].col_no].name);
        ix->table = t;
        return;
    }
    if (ix->index_type == IDX_RTREE) {
        if (elems > 1) lm_raise(3, ERR_RT_ONE_FIELD);  // R树索引的字段数只能为1
        ix->table = t;
        if (first && first->args) lm_raise(3, ERR_RT_FUNC);
        int32_t no = field_of(t, first ? first->name : "");
        TType* type = t->fields[no].type;
        if (!is_geometric(type->type_id)) lm_raise(3, TYPE_CANT_RT, type->name, t->fields[no].name);
        ix->keys[0].col_no = no;
        ix->keys[0].type_id = type->type_id;
        ix->key_num = 1;
        return;
    }
    // Full text.
    if (elems > 1) lm_raise(3, TANTO_FT_FIELD);  // 只能对一个字段创建全文索引
    ix->table = t;
    if (first && first->args) lm_raise(3, ERR_FT_FUNC);
    int32_t no = field_of(t, first ? first->name : "");
    Field* f = &t->fields[no];
    if (f->type->type_id != TYPE_CHAR && !f->is_lob) lm_raise(3, TYPE_CANT_FT, f->type->name, f->name);
    ix->keys[0].col_no = no;
    ix->keys[0].type_id = TYPE_CHAR;
    ix->keys[0].cmp = (void*)(SysTypeI4 ? SysTypeI4->cmp : nullptr);
    ix->key_num = 1;
    // The hooks are the index layer's; a named vocabulary that cannot be
    // loaded raises below.
    ix->filter = load_filter ? load_filter(stmt->filter) : nullptr;
    ix->lexer = load_lexer ? load_lexer(stmt->lexer) : nullptr;
    ix->vocable = load_vocable_table ? load_vocable_table(stmt->vocable, false) : nullptr;
    if (stmt->vocable && !ix->vocable) lm_raise0();  // the vocabulary loader's error
    // The statement's word length; it carries no transaction option, so a
    // full-text index is maintained outside transactions.
    ix->word_len = stmt->vocable_count;
    if (ix->word_len == 0 && !stmt->vocable) lm_raise(3, ERR_PARSE);  // 语法错误
    int32_t trans_option = 0;
    ix->enable_trans = trans_option == 1 ? !f->is_lob : trans_option > 0;
}

void build_index(Index* ix, Table* t, bool online, int32_t p1, int32_t p2) {
    // The key index of an index-organised table holds the table's rows
    // itself: there is nothing to build from.
    if (t->org_kind == ORG_INDEX) return;
    // The build leaves out the rows whose delete it sees, which a snapshot
    // older than that delete still reads: such a snapshot must not read the
    // table through the new index, as after a removal of entries.
    if (!t->temp_type) note_index_removal(t->head.db_id, t->head.obj_id);
    void (*build)(Index*, Table*, bool, int32_t, int32_t) = nullptr;
    switch (ix->index_type) {
        case IDX_BTREE: build = build_btree_index; break;
        case IDX_RTREE: build = build_rtree_index; break;
        case IDX_FULLTEXT: build = build_fullt_index; break;
        case IDX_BITMAP:
            if (t->org_kind != ORG_HEAP) return;
            build = build_bitmap_index;
            break;
        default: lm_raise(3, ERR_UNKNOW_NODE, (int)ix->index_type);
    }
    // A kind whose builder is not linked is refused, never left empty.
    if (!build) lm_raise(3, ERR_NO_SUPPORT);
    build(ix, ix->table, online, p1, p2);
}
