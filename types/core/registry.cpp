// Boot of the built-in registries: the family tables are concatenated in the
// fixed family order, turned into run-time records, sorted stably and
// numbered. Also the number look-ups that check what other nodes send.
#include "types/core/registry.h"

#include <cstdio>

#include "memory/memctx.h"
#include "runtime/config.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "types/core/cast.h"
#include "types/core/registry_int.h"

// Turns the constant family rows into run-time records and publishes them through three global
// pointer arrays. Each build routine counts the rows of the current family list, allocates a
// zeroed record block and a pointer array in cata_mem, and fills both in list order. For methods
// and operators the pointer array is then sorted, so a record keeps its address while its position
// changes; that position plus one is the number which the look-ups turn back into an index.
// Operators need the type table while they are built, an order that init_type_system keeps.
Method** buildin_mthds;
int32_t buildin_mthd_num;
Operator** buildin_ops;
int32_t buildin_op_num;
Aggre** buildin_aggrs;
int32_t buildin_aggr_num;

const TypeFamily* const* g_families = type_families;
int32_t g_family_num = -1;  // -1: type_family_num

namespace {

// A piece of a comma list has no terminator of its own, so it is copied with one added. The copy
// is also writable, which parse_cols depends on.
char* dup_range(const char* s, size_t n) {
    char* r = (char*)mc_alloc(cata_mem, (uint32_t)n + 1);
    memcpy(r, s, n);
    r[n] = 0;
    return r;
}

// A MethodParam list from "T1,T2,..." (null or "" gives none).
MethodParam* parse_params(const char* text, int* count) {
    MethodParam *head = nullptr, *tail = nullptr;
    int n = 0;
    if (text && *text) {
        const char* p = text;
        for (;;) {
            const char* e = strchr(p, ',');
            // For "INT,CHAR" the first piece has length 3 up to the comma and the last takes
            // strlen, 4. Blanks are kept, and a trailing comma yields one more node with an empty
            // name.
            size_t len = e ? (size_t)(e - p) : strlen(p);
            MethodParam* mp = (MethodParam*)mc_alloc0(cata_mem, sizeof(MethodParam));
            mp->type_name = dup_range(p, len);
            if (tail) tail->next = mp; else head = mp;
            tail = mp;
            n++;
            if (!e) break;
            p = e + 1;
        }
    }
    if (count) *count = n;
    return head;
}

// Result columns "NAME:TYPE,...": the column name goes into default_text.
MethodParam* parse_cols(const char* text) {
    MethodParam* list = parse_params(text, nullptr);
    for (MethodParam* c = list; c; c = c->next) {
        char* colon = strchr((char*)c->type_name, ':');
        if (!colon) continue;
        *colon = 0;
        // "ID:INT" has become "ID\0INT" in one buffer: default_text takes its start and type_name
        // moves to offset 3. The start must be saved before type_name is overwritten, and both
        // pointers share a single allocation.
        c->default_text = c->type_name;
        c->type_name = colon + 1;
    }
    return list;
}

}  // namespace

// Top-down merge sort with an in-place merge: when the left run's last record
// is not above the right run's first nothing moves; otherwise each left record
// above the current right record gets that right record inserted before it.
// Stable: equal records keep their order.
void merge_sort(void** recs, int lo, int hi, RecCmp cmp) {
    // Also ends the call for an empty table, which arrives as lo 0 and hi -1.
    if (lo >= hi) return;
    int mid = lo + (hi - lo) / 2;
    merge_sort(recs, lo, mid, cmp);
    merge_sort(recs, mid + 1, hi, cmp);
    if (cmp(recs[mid], recs[mid + 1]) <= 0) return;
    int i = lo, j = mid + 1;
    while (i < j && j <= hi) {
        // Taking the left record on equality is what keeps the sort stable. With B D | A C, A goes
        // before B, giving A B D C; B stays, then C goes before D.
        if (cmp(recs[i], recs[j]) <= 0) {
            i++;
        } else {
            void* r = recs[j];
            // The shift by one slot overwrites recs[j], so its pointer is held in r first. The
            // left run now starts one place later, hence both i and j advance.
            memmove(&recs[i + 1], &recs[i], sizeof(void*) * (size_t)(j - i));
            recs[i] = r;
            i++;
            j++;
        }
    }
}

// ---- methods -------------------------------------------------------------------

static int mthd_cmp(const void* a, const void* b) {
    // The look-up in resolve.cpp compares with the same g_cata_caps setting; its binary search
    // works only while both orders agree.
    return name_cmp(((const Method*)a)->name, ((const Method*)b)->name, g_cata_caps != 0);
}

void init_buildin_mthds() {
    int total = 0;
    for (int f = 0; f < family_count(); f++) total += g_families[f]->method_num;
    // The extra entry keeps the size above zero when no family has methods, and leaves a null
    // pointer behind the last record.
    buildin_mthds = (Method**)mc_alloc0(cata_mem, (uint32_t)(sizeof(Method*) * (total + 1)));
    Method* recs = (Method*)mc_alloc0(cata_mem, (uint32_t)(sizeof(Method) * (total + 1)));
    int n = 0;
    for (int f = 0; f < family_count(); f++) {
        const TypeFamily* fam = g_families[f];
        for (int i = 0; i < fam->method_num; i++) {
            const MethodDef& d = fam->methods[i];
            Method* m = &recs[n];
            m->name = d.name;
            m->ret_type = d.ret_type;
            m->argc = d.argc;
            m->fn = d.fn;
            m->option = d.option;
            // Detailed parameter rows take precedence over the comma list. They must hold argc
            // entries; with argc -1 the loop adds no node. Their strings are borrowed from the
            // family row, not copied.
            if (d.param_defs) {
                MethodParam* tail = nullptr;
                for (int k = 0; k < d.argc; k++) {
                    MethodParam* mp = (MethodParam*)mc_alloc0(cata_mem, sizeof(MethodParam));
                    mp->type_name = d.param_defs[k].type_name;
                    mp->default_text = d.param_defs[k].default_text;
                    mp->optional = d.param_defs[k].optional;
                    if (tail) tail->next = mp; else m->params = mp;
                    tail = mp;
                }
            } else {
                m->params = parse_params(d.params, nullptr);
            }
            m->ret_cols = parse_cols(d.ret_cols);
            m->ret_col_num = d.ret_col_num;
            buildin_mthds[n] = m;
            n++;
        }
    }
    buildin_mthd_num = n;
    merge_sort((void**)buildin_mthds, 0, n - 1, mthd_cmp);
    // Numbers can be given only after the sort: index 0 gets 1, the last record gets n.
    for (int i = 0; i < n; i++) buildin_mthds[i]->number = i + 1;
}

Method* get_method(int number) {
    if (number < 1 || number > buildin_mthd_num) lm_raise(3, ERR_DATA_FORMAT);
    return buildin_mthds[number - 1];
}

// ---- operators -----------------------------------------------------------------

static int op_cmp(const void* a, const void* b) {
    // Symbols are compared with a fixed flag, so operator numbers do not depend on g_cata_caps.
    return name_cmp(((const Operator*)a)->name, ((const Operator*)b)->name, true);
}

// Null means either no operand or a name that get_type does not know; callers tell the two apart
// by looking at the name text.
static TType* op_type(const char* name) { return name && *name ? get_type(name) : nullptr; }

void init_buildin_ops() {
    int total = 0;
    for (int f = 0; f < family_count(); f++) total += g_families[f]->op_num;
    buildin_ops = (Operator**)mc_alloc0(cata_mem, (uint32_t)(sizeof(Operator*) * (total + 1)));
    Operator* recs = (Operator*)mc_alloc0(cata_mem, (uint32_t)(sizeof(Operator) * (total + 1)));
    // Remembers the source row of each record, because the links can be resolved only once all
    // records exist.
    const OperatorDef** defs =
        (const OperatorDef**)mc_alloc0(cata_mem, (uint32_t)(sizeof(void*) * (total + 1)));
    int n = 0;
    for (int f = 0; f < family_count(); f++) {
        const TypeFamily* fam = g_families[f];
        for (int i = 0; i < fam->op_num; i++) {
            const OperatorDef& d = fam->ops[i];
            Operator* o = &recs[n];
            o->name = d.name;
            // Missing names become "", so the strcmp calls and the [0] tests below need no null
            // checks.
            o->left_name = d.left_name ? d.left_name : "";
            o->right_name = d.right_name ? d.right_name : "";
            o->ret_name = d.ret_name ? d.ret_name : "";
            o->fn = d.fn;
            o->rt_strategy = d.rt_strategy;
            o->left = op_type(o->left_name);
            // An unresolved operand name is reported and the boot goes on with a null type. The
            // UDT_TYPE_NAME placeholder is expected to stay unresolved and is passed over
            // silently.
            if (o->left_name[0] && !o->left && strcmp(o->left_name, "UDT_TYPE_NAME") != 0)
                printf("operator: [%s] %s %s => %s error.\r\n", o->left_name, o->name,
                       o->right_name, o->ret_name);
            o->right = op_type(o->right_name);
            if (o->right_name[0] && !o->right && strcmp(o->right_name, "UDT_TYPE_NAME") != 0)
                printf("operator: %s %s [%s] => %s error.\r\n", o->left_name, o->name,
                       o->right_name, o->ret_name);
            o->ret = op_type(o->ret_name);
            if (!o->ret)
                printf("operator: %s %s %s => [%s] error.\r\n", o->left_name, o->name,
                       o->right_name, o->ret_name);
            defs[n] = &d;
            buildin_ops[n] = o;
            n++;
        }
    }
    buildin_op_num = n;
    // Links by symbol: the commutator takes the operands swapped, the negator
    // the same operands.
    for (int i = 0; i < n; i++) {
        // recs and defs still share the index i, since the sort below moves only the pointers in
        // buildin_ops. That is also why links into recs stay valid after it.
        Operator* o = &recs[i];
        const OperatorDef* d = defs[i];
        for (int j = 0; j < n && (d->commutator || d->negator); j++) {
            Operator* c = &recs[j];
            // A "<" on (INT, BIGINT) that names ">" links to the ">" on (BIGINT, INT). With equal
            // operand types an operator may link to itself. The first match in family order is
            // kept, and without a match the link stays null.
            if (d->commutator && !o->commutator && strcmp(c->name, d->commutator) == 0 &&
                strcmp(c->left_name, o->right_name) == 0 && strcmp(c->right_name, o->left_name) == 0)
                o->commutator = c;
            if (d->negator && !o->negator && strcmp(c->name, d->negator) == 0 &&
                strcmp(c->left_name, o->left_name) == 0 && strcmp(c->right_name, o->right_name) == 0)
                o->negator = c;
        }
    }
    merge_sort((void**)buildin_ops, 0, n - 1, op_cmp);
    for (int i = 0; i < n; i++) buildin_ops[i]->number = i + 1;
}

Operator* get_operator(int number) {
    if (number < 1 || number > buildin_op_num) lm_raise(3, ERR_DATA_FORMAT);
    return buildin_ops[number - 1];
}

// ---- aggregates ----------------------------------------------------------------

void init_buildin_aggrs() {
    int total = 0;
    for (int f = 0; f < family_count(); f++) total += g_families[f]->aggr_num;
    buildin_aggrs = (Aggre**)mc_alloc0(cata_mem, (uint32_t)(sizeof(Aggre*) * (total + 1)));
    Aggre* recs = (Aggre*)mc_alloc0(cata_mem, (uint32_t)(sizeof(Aggre) * (total + 1)));
    int n = 0;
    for (int f = 0; f < family_count(); f++) {
        const TypeFamily* fam = g_families[f];
        for (int i = 0; i < fam->aggr_num; i++) {
            const AggreDef& d = fam->aggrs[i];
            Aggre* a = &recs[n];
            a->name = d.name;
            a->arg_type = d.arg_type;
            a->ret_type = d.ret_type;
            a->ini = d.ini;
            a->accum = d.accum;
            a->final = d.final;
            a->to_cell = d.to_cell;
            a->merge = d.merge;
            a->result = d.result;
            a->state_size = d.state_size;
            a->order_kind = d.order_kind;
            a->median = d.median;
            a->extra_argc = d.extra_argc;
            a->extra_args = parse_params(d.extra_args, nullptr);
            a->option = d.option;
            // Taken from the position right away, as no sort follows. Look-ups scan in this order,
            // so family order decides which of several acceptable aggregates is found.
            a->number = n + 1;
            buildin_aggrs[n++] = a;
        }
    }
    buildin_aggr_num = n;
}

// ---- the whole boot --------------------------------------------------------------

static bool type_system_ready;

void init_type_system() {
    if (type_system_ready) return;
    // Must run before the operators, whose names are looked up with get_type while their records
    // are built.
    init_dtype_tab();
    init_buildin_ops();
    init_buildin_mthds();
    init_buildin_aggrs();
    init_converts_map();
    // Set last, so a boot that an error cuts short does not count as done.
    type_system_ready = true;
}

void init_type_system_for(const TypeFamily* const* families, int32_t n) {
    // The list is kept by pointer and must outlive the registries. n must not be negative, since
    // family_count() would then return type_family_num for this list; 0 builds empty registries.
    g_families = families;
    g_family_num = n;
    // Without clearing the flag init_type_system would return at once and leave the old tables in
    // place.
    type_system_ready = false;
    init_type_system();
}
