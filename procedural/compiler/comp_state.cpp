// The compiler record, the entry `compile`, the code and constant areas and
// their growth, the write-back lists that patch forward jumps, the scope
// guard, and the tables of source positions, variables and privilege
// requirements that go with the compiled image.
//
// Jumps: a forward target is written as 0 and patched once known. Index 0
// is never a target (every body starts with its header words), so a slot
// still holding 0 is unpatched, and patches never overwrite: that is what
// lets NOT over AND and OR flip flags instead of copying lists.
#include <cstring>

#include "memory/list.h"
#include "memory/memctx.h"
#include "procedural/compiler/comp_int.h"
#include "procedural/interpreter/image.h"
#include "runtime/config.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "session/request.h"
#include "sql/auth_chk.h"
#include "sql/raw_nodes.h"
#include "types/core/udt.h"


// Builds one procedure's compiled image in a Compiler record that the caller supplies. compile
// resets the record and the thread state, then compile_procedure walks the body and appends to the
// areas kept here: code words, constants, source positions, type sites, variables and
// requirements. Emitters return the index or offset of what they wrote, and jump slots collected
// in write-back lists are filled once their targets are known. Areas grow by allocating a larger
// block, copying and freeing the old one, so indexes stay valid across growth while pointers into
// an area do not. Code and constant steps count bytes; the other two count entries.
enum { CODE_STEP = 10240, CONST_STEP = 4096, POS_STEP = 1024, VARINFO_STEP = 256 };

// Capacity is in bytes but length is in words, hence the factor of 4. On return more than 32 bytes
// are free: with 10240 bytes, length 2551 still passes and leaves 36 bytes, nine words. The
// emitters here write at most five words after one call; a longer instruction needs its own check.
void emit_room(Compiler* c) {
    if ((int64_t)c->code_len * 4 < (int64_t)c->code_cap - 32) return;
    int32_t cap = c->code_cap + CODE_STEP;
    int32_t* area = (int32_t*)mc_alloc0(curr_mem(), (uint32_t)cap);
    memcpy(area, c->code, (size_t)c->code_len * 4);
    mc_free(c->code);
    c->code = area;
    c->code_cap = cap;
}

// Takes three words: opcode, low half, high half. The value 0x100000002 is stored as 2 and then 1.
// The result is the index of the opcode word, so the operand starts one past it.
int32_t emit64(Compiler* c, int32_t op, int64_t v) {
    emit_room(c);
    int32_t at = c->code_len;
    c->code[c->code_len++] = op;
    c->code[c->code_len++] = (int32_t)(uint32_t)(uint64_t)v;
    c->code[c->code_len++] = (int32_t)(uint32_t)((uint64_t)v >> 32);
    return at;
}

// The operation table decides the length: a and b are written only when the entry has more than
// three or four words, and are otherwise dropped silently. The pointer itself goes into the code,
// so what it points at must live as long as the code is used.
int32_t emit_ptr(Compiler* c, int32_t op, const void* p, int32_t a, int32_t b) {
    emit_room(c);
    int32_t at = c->code_len;
    int32_t words = pl_op_tab[op].words;
    uint64_t v = (uint64_t)(uintptr_t)p;
    c->code[c->code_len++] = op;
    c->code[c->code_len++] = (int32_t)(uint32_t)v;
    c->code[c->code_len++] = (int32_t)(uint32_t)(v >> 32);
    if (words > 3) c->code[c->code_len++] = a;
    if (words > 4) c->code[c->code_len++] = b;
    return at;
}

void emit_convert(Compiler* c, TypeID from, int32_t ftm, TypeID to, int32_t ttm) {
    emit_room(c);
    // Taken only after emit_room, which may have replaced the code block.
    int32_t* w = c->code + c->code_len;
    w[0] = OP_TYPE_CONVERT;
    w[1] = from;
    w[2] = ftm;
    w[3] = to;
    w[4] = ttm;
    c->code_len += 5;
}

// ---- constants -------------------------------------------------------------------

static void const_room(Compiler* c, int32_t payload) {
    // The 16 spare bytes cover alignment padding and terminators that the callers do not count
    // exactly.
    if ((int64_t)payload + c->const_len + 16 < c->const_cap) return;
    // Adding the payload as well as the step makes one growth enough for a constant of any size;
    // the sum is 64-bit so that the limit test below cannot itself overflow.
    int64_t cap = (int64_t)c->const_cap + payload + CONST_STEP;
    if (cap > INT32_MAX - 16) lm_raise(3, ERR_DATA_LEN);
    char* area = (char*)mc_alloc0(curr_mem(), (uint32_t)cap);
    memcpy(area, c->consts, (size_t)c->const_len);
    mc_free(c->consts);
    c->consts = area;
    c->const_cap = (int32_t)cap;
}

// Stores a 4-byte length, the bytes and two zero bytes at the next multiple of 4, and returns that
// offset. With 5 bytes in use and n = 3, the length goes to 8, the data to 12 to 14, the zeros to
// 15 and 16, and the area then ends at 17. The source bytes must not lie in the constant area,
// because growth frees the old block before they are copied.
static int32_t const_data(Compiler* c, const void* bytes, int32_t n) {
    if (n < 0) n = 0;
    const_room(c, n + 8);
    int32_t off = (c->const_len + 3) & ~3;
    memcpy(c->consts + off, &n, 4);
    if (n) memcpy(c->consts + off + 4, bytes, (size_t)n);
    c->consts[off + 4 + n] = 0;
    c->consts[off + 5 + n] = 0;
    c->const_len = off + 4 + n + 2;
    return off;
}

int32_t make_const_num(Compiler* c, const uint8_t* dec, int32_t len) { return const_data(c, dec, len); }
int32_t make_const_str(Compiler* c, const char* text) { return const_data(c, text, text ? (int32_t)strlen(text) : 0); }
int32_t make_const_str(Compiler* c, const char* bytes, int32_t len) { return const_data(c, bytes, len); }
// A length below 1 means "measure it", so passing 0 with non-empty text stores the whole string,
// unlike make_const_str, which stores an empty constant.
int32_t make_const_utfstr(Compiler* c, const char* bytes, int32_t len) {
    if (len < 1) len = bytes ? (int32_t)strlen(bytes) : 0;
    return const_data(c, bytes, len);
}
int32_t make_const_bit(Compiler* c, const uint8_t* bytes, int32_t len) { return const_data(c, bytes, len); }

int32_t make_const_sql(Compiler* c, const char* text) {
    int32_t n = text ? (int32_t)strlen(text) : 0;
    const_room(c, n + 40);
    // Skips at least 4 bytes before aligning, so the record never touches the previous constant:
    // ends of 5 and 8 both give offset 12.
    int32_t off = (c->const_len + 4 + 3) & ~3;
    char* e = c->consts + off;
    // Clearing the whole record first also terminates the text, which starts at byte 29 and so
    // leaves 11 zero bytes after it.
    memset(e, 0, 40 + (size_t)n);
    int32_t tag = PL_STMT_TAG;
    memcpy(e, &tag, 4);
    memcpy(e + 24, &n, 4);
    if (n) memcpy(e + 29, text, (size_t)n);
    c->const_len = off + 40 + n;
    return off;
}

// ---- write-back lists --------------------------------------------------------------

static WriteBack* new_wb(Node* target, int32_t sense, int32_t slot) {
    WriteBack* w = (WriteBack*)mc_alloc0(curr_mem(), sizeof(WriteBack));
    w->target = target;
    w->sense = sense;
    w->slot = slot;
    return w;
}

// Expects index to be just past an instruction whose last two words are its true and false
// targets, in that order. For index 20 the true slot is 18 and the false slot 19.
List* make_write_back_list(int32_t index) {
    List* l = lappend(nullptr, new_wb(nullptr, 1, index - 2));
    return lappend(l, new_wb(nullptr, 0, index - 1));
}

List* add_write_back(List* list, Node* target, int32_t sense, int32_t slot) {
    return lappend(list, new_wb(target, sense, slot));
}

// The first patch to reach a slot wins, so an inner construct must patch its own jumps before an
// outer one handles the same list. Slots at or past the current code length are ignored.
void patch(Compiler* c, int32_t slot, int32_t index) {
    if (slot > 0 && slot < c->code_len && c->code[slot] == 0) c->code[slot] = index;
}

// Fills the slots taken when the whole condition is true. Negation swaps the roles: an entry with
// sense 0 under a negated flag counts as a true exit here and is passed over by write_back_false.
void write_back_true(Compiler* c, List* list, int32_t index) {
    for (List* l = list; l; l = l->next) {
        WriteBack* w = (WriteBack*)l->datum.ptr;
        if (w->sense == (w->negated ? 0 : 1)) patch(c, w->slot, index);
    }
}

void write_back_false(Compiler* c, List* list, int32_t index) {
    for (List* l = list; l; l = l->next) {
        WriteBack* w = (WriteBack*)l->datum.ptr;
        if (w->sense == (w->negated ? 1 : 0)) patch(c, w->slot, index);
    }
}

// Settles a single entry when both targets are known; an entry whose sense is neither 0 nor 1 is
// left alone.
void write_back_cond(Compiler* c, WriteBack* w, int32_t t, int32_t f) {
    if (w->sense != 0 && w->sense != 1) return;
    bool truth = w->sense == (w->negated ? 0 : 1);
    patch(c, w->slot, truth ? t : f);
}

// ---- positions, variables, requirements -------------------------------------------

void reg_stmt_info(Compiler* c, int32_t first, int32_t start, int32_t end) {
    if (c->probe_only) return;
    if (c->pos_count >= c->pos_cap) {
        int32_t cap = c->pos_cap + POS_STEP;
        CodeSrcPos* t = (CodeSrcPos*)mc_alloc0(curr_mem(), (uint32_t)(sizeof(CodeSrcPos) * (size_t)cap));
        if (c->pos_count) memcpy(t, c->positions, sizeof(CodeSrcPos) * (size_t)c->pos_count);
        if (c->positions) mc_free(c->positions);
        c->positions = t;
        c->pos_cap = cap;
    }
    // The range ends at the last word emitted so far, so this must be called after the statement's
    // code is complete. Nested statements therefore register before the one enclosing them.
    c->positions[c->pos_count++] = CodeSrcPos{first, c->code_len - 1, start, end};
}

// Records which user-defined type the word about to be emitted at code_len refers to. Call it
// before emitting that word. The table stays sorted by ip with one entry for each ip.
void note_type_site(Compiler* c, TType* t) {
    if (c->probe_only || !t) return;
    int32_t db, id;
    switch (t->type_id) {
    case TYPE_OBJECT: db = ((TObject*)t)->udt_db, id = ((TObject*)t)->udt_id; break;
    case TYPE_VARRAY: db = ((TVarray*)t)->udt_db, id = ((TVarray*)t)->udt_id; break;
    case TYPE_NESTED_TAB: db = ((TTable*)t)->udt_db, id = ((TTable*)t)->udt_id; break;
    default: return;
    }
    // Types without a positive id get no site.
    if (id <= 0) return;
    // Code is taken back through take_back_code, with its sites; a note
    // while earlier code is patched in place keeps the order.
    int32_t at = c->site_count;
    while (at > 0 && c->type_sites[at - 1].ip > c->code_len) at--;
    // A second note for the same word replaces the first.
    if (at > 0 && c->type_sites[at - 1].ip == c->code_len) {
        c->type_sites[at - 1] = PlTypeSite{c->code_len, db, id};
        return;
    }
    if (c->site_count >= c->site_cap) {
        int32_t cap = c->site_cap + POS_STEP;
        PlTypeSite* n = (PlTypeSite*)mc_alloc0(curr_mem(), (uint32_t)(sizeof(PlTypeSite) * (size_t)cap));
        if (c->site_count) memcpy(n, c->type_sites, sizeof(PlTypeSite) * (size_t)c->site_count);
        if (c->type_sites) mc_free(c->type_sites);
        c->type_sites = n;
        c->site_cap = cap;
    }
    // Opens a gap for a site that belongs earlier: with sites at 10 and 40 and code_len 25, at is
    // 1, the entry for 40 moves up and 25 goes between them.
    memmove(c->type_sites + at + 1, c->type_sites + at, sizeof(PlTypeSite) * (size_t)(c->site_count - at));
    c->type_sites[at] = PlTypeSite{c->code_len, db, id};
    c->site_count++;
}

// Only the code length and the type sites go back to mark; constants, positions and variable
// entries recorded since then stay.
void take_back_code(Compiler* c, int32_t mark) {
    c->code_len = mark;
    while (c->site_count > 0 && c->type_sites[c->site_count - 1].ip >= mark) c->site_count--;
}

void reg_stmt_info(Compiler* c, int32_t first, Node* node) {
    const RawNode* r = (const RawNode*)node;
    reg_stmt_info(c, first, r ? r->start_pos : 0, r ? r->end_pos : 0);
}

static void varinfo_room(Compiler* c, int32_t more) {
    if (c->varinfo_count + more <= c->varinfo_cap) return;
    int32_t cap = c->varinfo_cap + (more > VARINFO_STEP ? more : VARINFO_STEP);
    PlVarInfo* t = (PlVarInfo*)mc_alloc0(curr_mem(), (uint32_t)(sizeof(PlVarInfo) * (size_t)cap));
    if (c->varinfo_count) memcpy(t, c->varinfo, sizeof(PlVarInfo) * (size_t)c->varinfo_count);
    if (c->varinfo) mc_free(c->varinfo);
    c->varinfo = t;
    c->varinfo_cap = cap;
}

static void add_varinfo(Compiler* c, VarDecl* d, int32_t start, int32_t proc_no) {
    varinfo_room(c, 1);
    PlVarInfo& v = c->varinfo[c->varinfo_count++];
    // The name is shared with the declaration, not copied, so it must outlive the table.
    v.name = (char*)d->name;
    v.type_id = d->type ? d->type->type_id : 0;
    v.typmod = d->typmod;
    v.scope_start = start;
    v.scope_end = c->code_len - 1;
    v.slot = d->addr;
    v.proc_no = proc_no;
}

// Parameters are visible from entry to the last word emitted, so this belongs after the
// procedure's body. Unnamed ones are listed too, whereas reg_local_var_info leaves out
// declarations without a name.
void reg_proc_para_info(Compiler* c, int32_t entry, ProcInfo* p) {
    if (c->probe_only) return;
    for (List* l = p->formals; l; l = l->next) add_varinfo(c, (VarDecl*)l->datum.ptr, entry, p->number);
}

void reg_local_var_info(Compiler* c, int32_t scope_start, List* decls) {
    if (c->probe_only) return;
    // Found through the scope stack, so the procedure's scope must still be open; outside any
    // procedure the number is 0.
    ProcInfo* p = innermost_proc(c);
    for (List* l = decls; l; l = l->next) {
        VarDecl* d = (VarDecl*)l->datum.ptr;
        if (d->name && d->name[0]) add_varinfo(c, d, scope_start, p ? p->number : 0);
    }
}

// Adds a requirement unless an identical one is listed. Combined ALL_OF and ANY_OF entries are
// never taken as a match. Entry and list cell come from the record's own memory context, not from
// the current one as the other tables do.
void add_depend_item(Compiler* c, int32_t schema, int32_t owner, int32_t obj, int32_t obj_type, int32_t action) {
    for (List* l = c->requirements; l; l = l->next) {
        AuthChk* a = (AuthChk*)l->datum.ptr;
        if (a->kind == AUTH_ALL_OF || a->kind == AUTH_ANY_OF) continue;
        if (a->obj_id == obj && a->schema_id == schema && a->owner_id == owner && a->obj_type == obj_type &&
            a->kind == action)
            return;
    }
    AuthChk* a = (AuthChk*)mc_alloc0(c->mem, sizeof(AuthChk));
    a->kind = action;
    a->obj_id = obj;
    a->schema_id = schema;
    a->owner_id = owner;
    a->obj_type = (int8_t)obj_type;
    c->requirements = mc_lappend(c->mem, c->requirements, a);
}

// ---- scopes ------------------------------------------------------------------------

SmartSp::SmartSp(Compiler* comp, Node* node) : c(comp), depth(comp->scope_depth), level(comp->block_level) {
    if (c->scope_depth > PL_SCOPE_MAX - 1) lm_raise(3, TANTO_NEST_LEVEL, PL_SCOPE_MAX);
    c->scopes[c->scope_depth] = node;
    c->scope_decls[c->scope_depth] = nullptr;
    c->scope_depth++;
}

// Unwinds to the remembered depth, not just by one, so scopes left open above this one are cleared
// as well. The declaration lists are freed here, so nothing may keep using their cells after the
// scope closes.
SmartSp::~SmartSp() {
    for (int32_t i = depth; i < c->scope_depth && i < PL_SCOPE_MAX; i++) {
        freeList(c->scope_decls[i]);
        c->scope_decls[i] = nullptr;
        c->scopes[i] = nullptr;
    }
    c->scope_depth = depth;
    c->block_level = level;
}

// A null name equals nothing, not even another null. With g_cata_caps set, only the letters a to z
// are folded and other bytes must match exactly.
bool pl_name_eq(const char* a, const char* b) {
    if (!a || !b) return false;
    if (!g_cata_caps) return strcmp(a, b) == 0;
    for (; *a && *b; a++, b++) {
        char x = *a, y = *b;
        if (x >= 'a' && x <= 'z') x = (char)(x - 32);
        if (y >= 'a' && y <= 'z') y = (char)(y - 32);
        if (x != y) return false;
    }
    // Equal only if both strings ended together, so "AB" does not match "ab1".
    return *a == *b;
}

// Looks up by the identity of the definition node and creates a zeroed record on first request, so
// it never returns null and all callers share one record for a definition.
ProcInfo* proc_info(Compiler* c, ProcDef* def) {
    for (List* l = c->procs; l; l = l->next)
        if (((ProcInfo*)l->datum.ptr)->def == def) return (ProcInfo*)l->datum.ptr;
    ProcInfo* p = (ProcInfo*)mc_alloc0(curr_mem(), sizeof(ProcInfo));
    p->def = def;
    c->procs = lappend(c->procs, p);
    return p;
}

ProcInfo* innermost_proc(Compiler* c) {
    for (int32_t i = c->scope_depth - 1; i >= 0; i--)
        if (c->scopes[i] && nodeTag(c->scopes[i]) == T_ProcDef) return proc_info(c, (ProcDef*)c->scopes[i]);
    return nullptr;
}

// Slots are numbered separately for each procedure and are not handed back when a scope closes.
// Outside a procedure the result is 0 and nothing is counted.
int32_t take_slot(Compiler* c) {
    ProcInfo* p = innermost_proc(c);
    if (!p) return 0;
    if (p->slots > PL_LOCAL_MAX) lm_raise(3, ERR_FUNC_STACK_OV);
    return p->slots++;
}

// A null node leaves the previous position in force.
void set_pos(Node* node) {
    if (node) set_src_pos(((RawNode*)node)->start_pos);
}

// ---- compile -------------------------------------------------------------------------

static void sort_positions(CodeSrcPos* p, int32_t n) {
    // Insertion into runs is enough for the sizes met; ties keep no order.
    for (int32_t i = 1; i < n; i++) {
        CodeSrcPos x = p[i];
        int32_t j = i - 1;
        // Needed because inner statements are registered first: start indexes arriving as 20, 30,
        // 12 become 12, 20, 30.
        while (j >= 0 && p[j].first_ip > x.first_ip) {
            p[j + 1] = p[j];
            j--;
        }
        p[j + 1] = x;
    }
}

namespace {
// The five thread fields a compilation changes, put back on every exit.
struct ThreadFields {
    Thd* t;
    Compiler* comp;
    uint8_t mode, analyse;
    void* params;
    int32_t param_num, placeholder;
    explicit ThreadFields(Thd* thd)
        : t(thd), comp(pl_cur_compiler), mode(thd->pl_mode), analyse(thd->analyse_mode), params(thd->params),
          param_num(thd->param_num), placeholder(thd->placeholder_no) {}
    ~ThreadFields() {
        // Restoring the previous record lets a compilation started inside another return to the
        // outer one.
        pl_cur_compiler = comp;
        t->pl_mode = mode;
        t->analyse_mode = analyse;
        t->params = params;
        t->param_num = param_num;
        t->placeholder_no = placeholder;
    }
};
}  // namespace

// The caller owns c, and whatever it held is overwritten without being freed. A null req means no
// parameters. The same record is returned.
Compiler* compile(MemCtx* mem, ProcDef* def, const char* source, Request* req, Compiler* c) {
    Thd* t = curr_thd();
    ThreadFields saved(t);
    t->params = req ? req->params : nullptr;
    t->param_num = req ? req->per_group : 0;
    t->placeholder_no = 0;
    t->pl_mode = 1;
    t->analyse_mode = 1;  // the analyser resolves the body's variables
    memset((void*)c, 0, sizeof *c);
    pl_cur_compiler = c;
    c->mem = mem;
    c->code_cap = CODE_STEP;
    c->code = (int32_t*)mc_alloc0(curr_mem(), CODE_STEP);
    c->const_cap = CONST_STEP;
    c->consts = (char*)mc_alloc0(curr_mem(), CONST_STEP);
    c->source = source;
    c->in_trigger = def->trigger;
    // The stand-ins of the tables the body creates go with the compilation,
    // on every exit.
    struct Shaped {
        // Declared after saved, so it is destroyed first: the tables are dropped while c is still
        // the current compiler and the thread fields still have their compile-time values.
        Compiler* c;
        ~Shaped() { drop_shaped_tables(c); }
    } shaped{c};
    compile_procedure(c, def);
    if (c->pos_count >= 2) sort_positions(c->positions, c->pos_count);
    return c;
}
