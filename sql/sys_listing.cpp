// SHOW DATA_TYPES, SHOW METHODS and SHOW OPERATORS: the registries of
// built-in types, methods and operators as result sets, read from the same
// tables as the rows of SYS_DATATYPES, SYS_METHODS and SYS_OPERATORS. The
// output is flushed every 200 rows; a '.' sent by the client meanwhile ends
// the listing there.
#include <cstring>

#include "session/dbc.h"
#include "session/results.h"
#include "sql/sys_info.h"
#include "types/core/listing.h"
#include "types/core/lmvar.h"
#include "types/core/registry.h"
#include "types/core/ttype.h"

namespace {

constexpr int32_t FLUSH_ROWS = 200;

// After every 200 rows: flush, and true when the client sent the cancel
// byte.
bool cancel_point(DBC* dbc, int32_t rows) {
    if (rows % FLUSH_ROWS != 0) return false;
    dbc->flush(dbc);
    if (!dbc->test_in || dbc->test_in(dbc) <= 0) return false;
    char b = 0;
    return dbc->read(dbc, &b, 1) == 1 && b == '.';
}

void send_i4(DBC* dbc, int32_t v) {
    LMVar c{};
    set_i4(&c, v);
    SysTypeI4->output(&c, dbc);
}

// The one-byte text "T".
void send_true(DBC* dbc) {
    send_be32(dbc, 1);
    dbc->send(dbc, "T", 1);
}

}  // namespace

void send_datatype_info(DBC* dbc) {
    send_descr_head(dbc, 4);
    send_col_descr(dbc, "DOMAIN_NAME", 30, 32);
    send_col_descr(dbc, "TYPE_UID", 5, -1);
    send_col_descr(dbc, "TYPE_ID", 5, -1);
    send_col_descr(dbc, "IS_SYS", 2, -1);
    int32_t rows = 0;
    // The filled scalar slots, as SYS_DATATYPES lists them.
    for (int id = 0; id < SYS_TYPE_NUM; id++) {
        TType* t = sys_dtypes[id];
        if (!t) continue;
        int32_t no = id;
        dbc->send(dbc, "R", 1);
        send_client_text(dbc, t->name ? t->name : "");
        send_i4(dbc, no);
        send_i4(dbc, no);
        LMVar b{};
        set_bool(&b, id < 79);
        SysTypeBool->output(&b, dbc);
        if (cancel_point(dbc, ++rows)) return;
    }
}

void send_method_info(DBC* dbc) {
    send_descr_head(dbc, 6);
    send_col_descr(dbc, "NAME", 30, 32);
    send_col_descr(dbc, "RET_TYPE", 30, 32);
    send_col_descr(dbc, "PARAM_NUM", 5, -1);
    send_col_descr(dbc, "PARAMS", 30, 128);
    send_col_descr(dbc, "IS_SYS", 2, -1);
    send_col_descr(dbc, "OPTION", 5, -1);
    char params[130];
    for (int32_t i = 0; i < buildin_mthd_num; i++) {
        const Method* m = buildin_mthds[i];
        dbc->send(dbc, "R", 1);
        send_client_text(dbc, m->name ? m->name : "");
        send_client_text(dbc, m->ret_type ? m->ret_type : "");
        send_i4(dbc, m->argc);
        method_params_text(m, params);
        send_client_text(dbc, params);
        send_true(dbc);
        send_i4(dbc, m->option);
        if (cancel_point(dbc, i + 1)) return;
    }
}

void send_operator_info(DBC* dbc) {
    send_descr_head(dbc, 5);
    send_col_descr(dbc, "NAME", 30, 32);
    send_col_descr(dbc, "RET_TYPE", 30, 32);
    send_col_descr(dbc, "L_OPERAND_TYPE", 30, 32);
    send_col_descr(dbc, "R_OPERAND_TYPE", 30, 32);
    send_col_descr(dbc, "IS_SYS", 2, -1);
    for (int32_t i = 0; i < buildin_op_num; i++) {
        const Operator* o = buildin_ops[i];
        dbc->send(dbc, "R", 1);
        send_client_text(dbc, o->name ? o->name : "");
        send_client_text(dbc, o->ret_name ? o->ret_name : "");
        send_client_text(dbc, o->left_name ? o->left_name : "");
        send_client_text(dbc, o->right_name ? o->right_name : "");
        send_true(dbc);
        if (cancel_point(dbc, i + 1)) return;
    }
}
