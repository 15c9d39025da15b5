// The CHAR and CHAR[] type descriptors, built once at boot in the catalog
// pool and read-only afterwards.
#include "types/array/array.h"
#include "types/string/str_priv.h"

void str_array_desc(TType* t) {
    t->base_type = TYPE_ARRAY;
    t->is_lob = 1;
    t->delim = ',';
    t->cmp = array_compare;
    t->output = array_output;
}

TType* make_type_char(MemCtx* mem) {
    TType* t = new_sys_type(mem, TYPE_CHAR, "CHAR", -1);
    t->cmp = str_cmp;
    t->output = str_output;
    t->in = str_in;
    t->out = str_out;
    t->import = str_import;
    t->modify = str_modify;
    t->restore = str_restore;
    return t;
}

TType* make_type_char_array(MemCtx* mem) {
    TType* t = new_sys_type(mem, TYPE_ARR_BASE + TYPE_CHAR, "CHAR[]", 16);
    str_array_desc(t);
    t->in = str_in;
    t->out = str_out;
    t->import = str_import_arr;
    t->modify = modify_array;
    t->restore = str_restore_array;
    t->cast_from_text = cast_str_to_char_array;
    return t;
}
