// Stored procedures and functions in the catalog: the SYS_PROCEDURES row
// (register_proc, replace_proc, set by CREATE [OR REPLACE]), opening a
// routine by name or by object id (the cache, else a load: the stored text
// parsed and compiled as its owner), closing, dropping by name and by object
// info, and ALTER ... RECOMPILE (recompile_procedure).
//
// A routine's life in the cache:
//   absent --open_procedure: load under the catalog load lock--> cached
//   cached --close_procedure (DROP, REPLACE, RECOMPILE, a dependency
//            closed, close_obj)--> absent (freed)
// Invariants:
//   1. Only a compiled routine is ever cached; a load by name that fails
//      frees what it built, posts the task that marks the row invalid in a
//      transaction of its own (the opener's transaction is not involved;
//      proc_env.cpp runs it) and records 896. A load by id that fails
//      records and marks nothing.
//   2. An invalid row is never compiled by an open: it answers 896 until
//      RECOMPILE compiles it or CREATE OR REPLACE stores a text that
//      compiles. A RECOMPILE that fails writes VALID false in a transaction
//      of its own before its error fails the statement.
//   3. Everything a loaded routine holds lives in its own memory context
//      (the parse tree, the image, its formals), freed with it.
//   4. No cached object calls a freed routine: a routine loaded while
//      another is built (which it may call) is cached only with that one,
//      and freed with it when that one fails or is thrown away
//      (BuildingScope). What goes to the cache on its own (a table with its
//      triggers, a package, an object type, a trigger) never sees the
//      routines being built: it is compiled behind a barrier
//      (visible_build), and its opens load from the catalog and cache. A
//      view is compiled in sight of the builds and keeps nothing of a
//      routine it calls (its columns hold their own copies of their types):
//      behind a barrier, a view calling a function whose routine reads the
//      view would be loaded again at every turn, without end.
//
// Locks: an open takes the routine's cluster-wide object lock in the
// caller's mode (kept to the transaction's end), then, to load, the
// database's node-local catalog load lock in X; the cache is looked at
// again under it, so two sessions never compile one routine twice. DROP and
// REPLACE take the object lock in X through the dependency routines.
#define LM_CALL_UP  // seams of upper layers are weak here (runtime/seam.h)
#include <strings.h>

#include <cstring>

#include "capture/modi.h"
#include "catalog/auth.h"
#include "catalog/bootstrap.h"
#include "catalog/cache.h"
#include "catalog/cata_obj.h"
#include "catalog/cscan.h"
#include "catalog/depend.h"
#include "catalog/notice_at_commit.h"
#include "catalog/obj_state.h"
#include "catalog/registry.h"
#include "catalog/routine.h"
#include "catalog/table_mgr.h"
#include "cluster/ddl_notice.h"
#include "memory/list.h"
#include "memory/memctx.h"
#include "procedural/interpreter/plan_cache.h"
#include "procedural/compiler.h"
#include "procedural/pl_objects.h"
#include "runtime/config.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "runtime/event.h"
#include "runtime/startup.h"
#include "runtime/thd.h"
#include "sql/analyse.h"
#include "sql/analyse_int.h"
#include "sql/parse_entry.h"
#include "sql/query.h"
#include "sql/thd_identity.h"
#include "sql/raw_nodes.h"
#include "sql/sys_vars.h"
#include "storage/row.h"
#include "transaction/lock.h"
#include "transaction/lock_mode.h"
#include "types/core/lmvar.h"
#include "types/core/udt.h"

namespace {

enum {
    E_PROC_NO_EXIST = 509,    // 存储过程%s不存在
    E_PROC_INVALID = 896,     // 存储过程或函数%s被标识为失效
    E_PROC_LOCK = 902,        // 打开存储过程或函数%s过程中加锁超时
    E_PROC_DEPEND = 218,      // 存在对存储过程或函数%s依赖的对象
    E_SYS_OBJ = 1001,         // 不能更改或删除系统%s对象%s
    E_PARAM_DUP = 679,        // 过程(函数)%s的参数出现重名
    E_PARAM_TYPE = 623,       // 参数%s的类型错误
    E_COMPILE = 597,          // 代码编译错误
    ACTION_ALTER = 26,
    ACTION_DROP = 32,
    NOTICE_CLOSE = 32,
    AUDIT_CLASS_PROC = 9,
    MODI_DROP_PROC = 10,
    SYS_PROCEDURES_COLS = 15,
};

Record* procs_rec() {
    auto* rec = (Record*)mc_alloc0(curr_mem(), (uint32_t)(sizeof(Record) + sizeof(LMVar) * SYS_PROCEDURES_COLS));
    rec->col_num = SYS_PROCEDURES_COLS;
    return rec;
}

Table* procs_tab(int32_t err) {
    Table* t = get_sys_table(0, "SYS_PROCEDURES");
    if (!t) lm_raise(3, err, "SYS_PROCEDURES");
    return t;
}

// The database, schema, user and character set of the owner while its text
// is compiled; the caller's come back on every exit.
struct OwnerSwitch {
    Thd* t;
    int32_t db, schema, user;
    const CharSet* cs;
    OwnerSwitch(int32_t new_db, int32_t new_schema, int32_t new_user)
        : t(curr_thd()), db(t->db_id), schema(t->schema_id), user(t->user_id), cs(t->charset) {
        if (new_db != db || !t->charset) bind_thd_db(new_db);
        t->schema_id = new_schema;
        t->user_id = new_user;
    }
    ~OwnerSwitch() {
        t->db_id = db;
        t->schema_id = schema;
        t->user_id = user;
        t->charset = (CharSet*)cs;
    }
};

struct MemSwitch {
    Thd* t;
    MemCtx* saved;
    explicit MemSwitch(MemCtx* m) : t(curr_thd()), saved(t->curr_mem) { t->curr_mem = m; }
    ~MemSwitch() { t->curr_mem = saved; }
};

// The routines this thread is compiling, innermost first: a load of a
// stored text, the compile of CREATE [OR REPLACE] and of RECOMPILE. A call
// of the routine by its own name from SQL in its body must find the routine
// being built: the catalog holds no row for it yet (CREATE) or the previous
// text (REPLACE), and a load of that row would compile the old text again
// and leave it in the cache in place of the new one.
//
// A routine loaded while another is built may call it, so that its image
// holds the routine being built (two routines calling each other): it waits
// on the list of the build it was loaded for (loaded), where this thread's
// opens find it, and is cached only with that routine. When the routine
// being built fails or is thrown away (the shell of CREATE, a recompiled
// routine), what was loaded for it is freed with it if any compile found it
// on the list (held), and kept on its own otherwise: nothing is ever left in
// the cache pointing at a freed routine.
//
// A table, package, object type or trigger compiled during a build goes to
// the cache at once, whatever becomes of the build: the builds below it are
// hidden (a barrier), so that its opens neither take the routine being
// built nor wait on its list; they load from the catalog, or answer 896 for
// a CREATE [OR REPLACE] being compiled. Such a load may cache a copy of a
// routine the hidden build also loads; the build then keeps none of its own
// (keep_built, keep_loaded).
struct Loaded {
    Procedure* p;
    Loaded* next;
};

struct Building {
    Procedure* p;
    Building* outer;
    Loaded* loaded;    // loaded while p was built, not cached yet
    int32_t held;      // times a compile found p here
    bool shell;        // CREATE's compile: the catalog holds another text or none
    int32_t barriers;  // the thread's barriers when the build began
    List* loading;     // the thread's loading list then
};
thread_local Building* building = nullptr;
thread_local int32_t barriers = 0;

// The build b if this thread's opens and keeps may see it, else null: a
// build is hidden once a barrier stands above it or an object (a table, a
// package body, an object type) began loading for the cache since it began.
Building* visible_build(Building* b) {
    if (!b || b->barriers != barriers) return nullptr;
    Thd* t = curr_thd();
    return !t || b->loading == t->loading_objs ? b : nullptr;
}

void free_proc(Procedure* p);

void free_loaded(Loaded* l) {
    while (l) {
        Loaded* next = l->next;
        free_proc(l->p);
        mc_free(l);
        l = next;
    }
}

Procedure* cached_proc(int32_t db, int32_t id);

// Routines loaded and kept: they wait on the build now innermost, or,
// outside any build, are cached. A load caches them under the load lock it
// has held since it found them absent (locked); a CREATE or RECOMPILE
// compiles outside that lock, so another session may have cached one of
// them meanwhile, and as the others may call the copy that could not be
// cached, none is kept then.
bool any_cached(Loaded* l) {
    for (; l; l = l->next)
        if (cached_proc(l->p->head.db_id, l->p->head.obj_id)) return true;
    return false;
}

// Outside any build, under the load lock: all of them cached, or none.
void cache_loaded(Loaded* l) {
    if (any_cached(l)) {
        free_loaded(l);
        return;
    }
    while (l) {
        Loaded* next = l->next;
        cache_add_obj(l->p->head.db_id, l->p->head.schema_id, l->p->head.name, l->p);
        mc_free(l);
        l = next;
    }
}

void keep_loaded(Loaded* l, bool locked) {
    if (!l) return;
    if (Building* b = visible_build(building)) {
        while (l) {
            Loaded* next = l->next;
            l->next = b->loaded;
            b->loaded = l;
            l = next;
        }
        return;
    }
    if (locked) {
        cache_loaded(l);
        return;
    }
    // The lock taken here covers one database: a list that reaches into
    // another is not cached.
    int32_t db = l->p->head.db_id;
    LoadLockGuard load_lock(table_load_lock_id(db));
    for (Loaded* c = l; c; c = c->next)
        if (c->p->head.db_id != db) {
            free_loaded(l);
            return;
        }
    cache_loaded(l);
}

// A routine a load built and keeps, with what was loaded for it; the load
// holds the load lock. False when a compile behind a barrier cached its own
// copy of p or of one of them meanwhile: what was loaded for it, which may
// call p and each other, is freed then, and the caller frees p (the load
// opens again).
bool keep_built(Procedure* p, Loaded* loaded) {
    if (Building* b = visible_build(building)) {
        keep_loaded(loaded, true);
        auto* cell = (Loaded*)mc_alloc(cata_mem, sizeof(Loaded));
        cell->p = p;
        cell->next = b->loaded;
        b->loaded = cell;
        return true;
    }
    if (cached_proc(p->head.db_id, p->head.obj_id) || any_cached(loaded)) {
        free_loaded(loaded);
        return false;
    }
    keep_loaded(loaded, true);
    cache_add_obj(p->head.db_id, p->head.schema_id, p->head.name, p);
    return true;
}

// The build of p on this thread's list, from its construction to end().
struct BuildingScope {
    Building self;
    bool listed = true;
    explicit BuildingScope(Procedure* p, bool shell = false)
        : self{p, building, nullptr, 0, shell, barriers, curr_thd() ? curr_thd()->loading_objs : nullptr} {
        building = &self;
    }
    ~BuildingScope() {
        if (!listed) return;
        building = self.outer;
        free_loaded(self.loaded);
    }
    // Leaves the list. When p is kept, what was loaded for it comes back to
    // go with p (keep_built); otherwise it is kept or freed as above.
    Loaded* end(bool p_kept) {
        building = self.outer;
        listed = false;
        Loaded* l = self.loaded;
        self.loaded = nullptr;
        if (p_kept) return l;
        if (self.held) free_loaded(l);
        else keep_loaded(l, false);
        return nullptr;
    }
    BuildingScope(const BuildingScope&) = delete;
    BuildingScope& operator=(const BuildingScope&) = delete;
};

bool is_id(const Procedure* p, int32_t db, int32_t id) {
    return p->head.db_id == db && p->head.obj_id == id && !p->package;
}

bool is_named(const Procedure* p, int32_t db, int32_t schema, const char* name) {
    return p->head.db_id == db && p->head.schema_id == schema && !p->package && p->head.name &&
           name_eq(p->head.name, name);
}

Procedure* building_by_id(int32_t db, int32_t id) {
    for (Building* b = visible_build(building); b; b = visible_build(b->outer)) {
        if (is_id(b->p, db, id)) {
            b->held++;
            return b->p;
        }
        for (Loaded* l = b->loaded; l; l = l->next)
            if (is_id(l->p, db, id)) return l->p;
    }
    return nullptr;
}

Procedure* building_by_name(int32_t db, int32_t schema, const char* name) {
    for (Building* b = visible_build(building); b; b = visible_build(b->outer)) {
        if (is_named(b->p, db, schema, name)) {
            b->held++;
            return b->p;
        }
        for (Loaded* l = b->loaded; l; l = l->next)
            if (is_named(l->p, db, schema, name)) return l->p;
    }
    return nullptr;
}

// A CREATE [OR REPLACE] of that routine compiled on this thread behind a
// barrier: its catalog row holds the old text (or is not written yet).
bool hidden_shell(int32_t db, int32_t id) {
    for (Building* b = building; b; b = b->outer)
        if (b->shell && is_id(b->p, db, id)) return true;
    return false;
}

void free_proc(Procedure* p) {
    drop_image_plans(p->consts);
    if (MemCtx* m = p->head.mem) {
        m->clear(m);
        mc_free(m);
    }
    if (p->head.name) mc_free(p->head.name);
    mc_free(p);
}

Procedure* new_proc(int32_t db, int32_t schema, int32_t owner, int32_t id, const char* name) {
    auto* p = (Procedure*)mc_alloc0(cata_mem, sizeof(Procedure));
    p->serial = next_routine_serial();
    p->head.obj_type = OBJ_PROCEDURE;
    p->head.db_id = db;
    p->head.schema_id = schema;
    p->head.owner_id = owner;
    p->head.obj_id = id;
    p->head.name = mc_strdup(cata_mem, name);
    p->head.mem = create_bin_mem(cata_mem, 2048, false, 0);
    return p;
}

// The routine's text parsed in its own memory: the CREATE statement's
// definition, named as the catalog names the routine. The text may have
// named it with its schema (CREATE FUNCTION S.F), and a body's call of its
// own name must find the routine being compiled, never open the catalog's
// row again (which would compile the same text again, without end).
ProcDef* parse_def(Procedure* p, const char* text) {
    List* stmts = parse_str(text, false, p->tsql ? 1 : 0);
    Node* first = stmts ? (Node*)stmts->datum.ptr : nullptr;
    if (!first || (int)nodeTag(first) != 704 || !((CreProcedureStmt*)first)->proc) lm_raise(3, 90);
    ProcDef* def = ((CreProcedureStmt*)first)->proc;
    def->name = p->head.name;
    return def;
}

// Steps of a load: the definition, the formals, the image. Errors pass.
void compile_into(Procedure* p, ProcDef* def, const char* text) {
    compile_proc_spec(p, def);
    Compiler comp;
    void* errs = curr_thd()->parse_errors;
    curr_thd()->parse_errors = nullptr;
    struct Restore {
        void* errs;
        ~Restore() {
            if (!curr_thd()->parse_errors) curr_thd()->parse_errors = errs;
        }
    } restore{errs};
    compile(p->head.mem, def, text, nullptr, &comp);
    if (curr_thd()->parse_errors) lm_raise(3, E_COMPILE);
    p->rights = def->authid == 2 ? 2 : 1;
    set_proc_image(p, &comp, 0);
}

// A load of the stored text; false (the routine freed, the error left on
// the thread) when it does not compile. With loaded given the routine is
// kept, and what was loaded for it comes back there (keep_built). With
// failed given, a failed compile's collected errors come back there (the
// thread keeps the caller's).
bool load_proc_def(const char* text, Procedure* p, Loaded** loaded = nullptr, void** failed = nullptr) {
    Thd* t = curr_thd();
    void* errs = t->parse_errors;
    t->parse_errors = nullptr;
    BuildingScope built(p);
    try {
        OwnerSwitch as_owner(p->head.db_id, p->head.schema_id, p->head.owner_id);
        MemSwitch in_proc(p->head.mem);
        // A compile, not a query: the tables it reads are not audited.
        CompilingCode compiling(t, p);
        if (!text) lm_raise(3, E_COMPILE);
        ProcDef* def = parse_def(p, text);
        compile_into(p, def, text);
    } catch (LMEx1&) {
        if (failed) *failed = t->parse_errors;
        t->parse_errors = errs;
        free_proc(p);
        built.end(false);
        return false;
    }
    t->parse_errors = errs;
    Loaded* l = built.end(loaded != nullptr);
    if (loaded) *loaded = l;
    return true;
}

// What a routine's catalog row says of it besides its text; the name is a
// copy in the current context, so it outlives the scan.
struct ProcRow {
    int32_t schema, owner, id;
    const char* name;
    int64_t row_ver;
    bool pipelined, tsql;
};

// The scan's row, with its text.
ProcRow read_proc_row(CScan& scan, char** text) {
    ProcRow r;
    const char* name = get_field_str(&scan, "PROC_NAME");
    r.schema = get_field_i4(&scan, "SCHEMA_ID");
    r.owner = get_field_i4(&scan, "USER_ID");
    r.id = get_field_i4(&scan, "PROC_ID");
    r.name = name ? name : "";
    r.row_ver = get_field_i8(&scan, "ROWVER");
    r.pipelined = get_field_bool(&scan, "PIPELINED");
    const char* lang = get_field_str(&scan, "LANGUAGE");
    r.tsql = lang && strncasecmp(lang, "TSQL", 4) == 0;
    *text = get_field_clob(&scan, "DEFINE");
    return r;
}

// A new routine of the row, not yet compiled.
Procedure* new_proc_of(int32_t db, const ProcRow& r) {
    Procedure* p = new_proc(db, r.schema, r.owner, r.id, r.name);
    p->head.row_ver = r.row_ver;
    p->pipelined = r.pipelined ? 1 : 0;
    p->tsql = r.tsql ? 1 : 0;
    return p;
}

// The routine of the scan's row, not yet compiled, with its text.
Procedure* proc_of_row(int32_t db, CScan& scan, char** text) { return new_proc_of(db, read_proc_row(scan, text)); }

// A load by name records 896 for an invalid row or a text that no longer
// compiles, and posts the mark for the latter; a load by id (name null)
// records nothing and posts nothing.
Procedure* load_row(int32_t db, CScan& scan, const char* name) {
    if (!scan.begin() || !scan.next()) return nullptr;
    if (!get_field_bool(&scan, "VALID")) {
        if (name) set_error(3, E_PROC_INVALID, name);
        return nullptr;
    }
    char* text = nullptr;
    ProcRow row = read_proc_row(scan, &text);
    scan.release();
    Procedure* p = new_proc_of(db, row);
    int32_t id = row.id;
    // A second load finds cached what a compile behind a barrier cached
    // during the first; the bound only guards against a cache that keeps
    // losing them.
    for (int tries = 0;; tries++) {
        Loaded* loaded = nullptr;
        if (!load_proc_def(text, p, &loaded)) {
            clear_thd_error();
            curr_thd()->parse_errors = nullptr;
            if (name) {
                report_proc_invalid(db, id);
                set_error(3, E_PROC_INVALID, name);
            }
            return nullptr;
        }
        if (keep_built(p, loaded)) return p;
        Procedure* c = cached_proc(db, id);
        if (c || tries == 3) {
            free_proc(p);
            if (!c && name) set_error(3, E_PROC_LOCK, name);
            return c;
        }
        free_proc(p);
        p = new_proc_of(db, row);
    }
}

Procedure* disk_open(int32_t db, int32_t schema, const char* name) {
    Table* t = get_sys_table(0, "SYS_PROCEDURES");
    if (!t) return nullptr;
    LMVar nv{}, sv{};
    SetRef(&nv, name, (uint32_t)strlen(name));
    set_i4(&sv, schema);
    CScan scan(db, t, "PROC_NAME", &nv, false);
    scan.add_key("SCHEMA_ID", &sv);
    return load_row(db, scan, name);
}

Procedure* disk_open_by_id(int32_t db, int32_t id) {
    Table* t = get_sys_table(0, "SYS_PROCEDURES");
    if (!t) return nullptr;
    LMVar iv{};
    set_i4(&iv, id);
    CScan scan(db, t, "PROC_ID", &iv, false);
    return load_row(db, scan, nullptr);
}

Procedure* cached_proc(int32_t db, int32_t id) {
    auto* o = (LMDBObj*)cache_get_obj(db, id);
    return o && o->obj_type == OBJ_PROCEDURE ? (Procedure*)o : nullptr;
}

}  // namespace

uint64_t proc_obj_lock_id(int32_t db, int32_t id) {
    return 0x2000000000000000ull | (uint64_t)(uint32_t)db << 32 | (uint32_t)id;
}

void compile_proc_spec(Procedure* p, ProcDef* def) {
    Thd* t = curr_thd();
    MemCtx* mem = p->head.mem;
    if (def->ret) {
        int32_t len = -1;
        TType* rt = nullptr;
        try {
            rt = parse_typenam(t->db_id, def->ret, &len);
        } catch (LMEx1&) {
            rt = nullptr;
        }
        if (!rt) lm_raise(3, ERR_TYPE_NO_EXIST, def->ret->name ? def->ret->name : "");
        p->ret_type = clone_type(mem, rt);
        p->ret_len = len;
    }
    for (List* a = def->params; a; a = a->next) {
        auto* fa = (FuncArg*)a->datum.ptr;
        if (!fa->name) continue;
        for (List* b = a->next; b; b = b->next) {
            auto* fb = (FuncArg*)b->datum.ptr;
            if (fb->name && (g_cata_caps ? strcasecmp(fa->name, fb->name) == 0 : strcmp(fa->name, fb->name) == 0)) {
                t->src_pos = fb->start_pos;
                lm_raise(3, E_PARAM_DUP, def->name ? def->name : "");
            }
        }
    }
    p->params = nullptr;
    for (List* a = def->params; a; a = a->next) {
        auto* fa = (FuncArg*)a->datum.ptr;
        FParam* f = parse_fparam(mem, fa);
        if (!f || !f->type) lm_raise(3, E_PARAM_TYPE, fa->name ? fa->name : "");
        p->params = mc_lappend(mem, p->params, f);
    }
}

RoutineBuildBarrier::RoutineBuildBarrier() { barriers++; }
RoutineBuildBarrier::~RoutineBuildBarrier() { barriers--; }

bool compile_new_proc(Procedure* p, ProcDef* def, const char* text) {
    // The shell is thrown away after the statement.
    BuildingScope built(p, true);
    try {
        MemSwitch in_proc(p->head.mem);
        compile_into(p, def, text);
    } catch (LMEx1&) {
        built.end(false);
        return false;
    }
    built.end(false);
    return true;
}

Procedure* make_proc_shell(int32_t db, int32_t schema, int32_t owner, int32_t id, const char* name) {
    return new_proc(db, schema, owner, id, name);
}

void free_proc_shell(Procedure* p) {
    if (p) free_proc(p);
}

Procedure* open_procedure(int db, int schema, const char* name, LockT mode) {
    if (!name) return nullptr;
    ObjInfo info = get_obj_info(db, schema > 0 ? schema : 0, name);
    if (info.obj_type != OBJ_PROCEDURE) {
        // Not in the catalog yet: a routine being created calling itself.
        return strchr(name, '.') ? nullptr : building_by_name(db, schema > 0 ? schema : curr_thd()->schema_id, name);
    }
    if (Procedure* self = building_by_id(db, info.obj_id)) return self;
    if (hidden_shell(db, info.obj_id)) {
        set_error(3, E_PROC_INVALID, name);
        return nullptr;
    }
    uint64_t lid = proc_obj_lock_id(db, info.obj_id);
    if (mode != LOCK_NONE && glock(lid, mode, -1) == LOCK_REFUSED) {
        set_error(3, E_PROC_LOCK, name);
        return nullptr;
    }
    Procedure* p = cached_proc(db, info.obj_id);
    if (!p) {
        LoadLockGuard load_lock(table_load_lock_id(db));
        p = cached_proc(db, info.obj_id);
        if (!p) p = disk_open(db, info.schema_id, info.obj_name ? info.obj_name : name);
    }
    if (!p && mode != LOCK_NONE) gunlock(lid, mode);
    return p;
}

Procedure* open_procedure(int db, int proc_id, LockT mode) {
    if (Procedure* self = building_by_id(db, proc_id)) return self;
    if (hidden_shell(db, proc_id)) return nullptr;
    uint64_t lid = proc_obj_lock_id(db, proc_id);
    if (mode != LOCK_NONE && glock(lid, mode, -1) == LOCK_REFUSED) return nullptr;
    Procedure* p = cached_proc(db, proc_id);
    if (!p) {
        LoadLockGuard load_lock(table_load_lock_id(db));
        p = cached_proc(db, proc_id);
        if (!p) p = disk_open_by_id(db, proc_id);
    }
    if (!p && mode != LOCK_NONE) gunlock(lid, mode);
    return p;
}

void close_procedure(LMDBObj* obj) {
    if (!obj) return;
    auto* p = (Procedure*)obj;
    if (cache_get_obj(p->head.db_id, p->head.obj_id) == (void*)p) cache_remove_obj(p->head.db_id, p->head.obj_id);
    free_proc(p);
}

int register_proc(int db, const char* name, const char* language, int schema, int owner, int proc_id,
                  const char* ret_type, const char* define, const char* comments, bool valid, bool pipelined) {
    Table* t = procs_tab(ERR_INSERT_SYS_TAB);
    bool is_sys = curr_thd()->user_id < 0;
    Record* rec = procs_rec();
    set_field_i4(rec, t, "DB_ID", db);
    set_field_i4(rec, t, "SCHEMA_ID", schema);
    set_field_i4(rec, t, "USER_ID", owner);
    set_field_i4(rec, t, "PROC_ID", proc_id);
    set_field_str(rec, t, "PROC_NAME", name);
    set_field_str(rec, t, "LANGUAGE", language ? language : "PLSQL");
    if (ret_type) set_field_str(rec, t, "RET_TYPE", ret_type);
    set_field_clob(rec, t, "DEFINE", define);
    set_field_i8(rec, t, "CREATE_TIME", sys_time_us);
    set_field_bool(rec, t, "VALID", valid ? 1 : 0);
    if (comments && *comments) set_field_str(rec, t, "COMMENTS", comments);
    set_field_bool(rec, t, "IS_SYS", is_sys ? 1 : 0);
    set_field_bool(rec, t, "PIPELINED", pipelined ? 1 : 0);
    insert_cata_row(t, rec);
    reg_obj_info(db, owner, schema, proc_id, name, OBJ_PROCEDURE, is_sys);
    return 1;
}

int replace_proc(int db, const char* name, const char* language, int schema, int owner, int proc_id,
                 const char* ret_type, const char* define, const char* comments, bool valid, bool pipelined) {
    Table* t = procs_tab(ERR_INSERT_SYS_TAB);
    LMVar iv{};
    set_i4(&iv, proc_id);
    CScan scan(db, t, "PROC_ID", &iv, true);
    if (!scan.begin() || !scan.next()) return 1;
    Record* rec = procs_rec();
    set_field_i4(rec, t, "DB_ID", db);
    set_field_str(rec, t, "PROC_NAME", name);
    set_field_i4(rec, t, "SCHEMA_ID", schema);
    set_field_i4(rec, t, "USER_ID", owner);
    set_field_str(rec, t, "LANGUAGE", language ? language : "PLSQL");
    set_field_str(rec, t, "RET_TYPE", ret_type);
    set_field_clob(rec, t, "DEFINE", define);
    set_field_i8(rec, t, "CREATE_TIME", sys_time_us);
    set_field_bool(rec, t, "VALID", valid ? 1 : 0);
    set_field_bool(rec, t, "PIPELINED", pipelined ? 1 : 0);
    // A null comment leaves the column as it is; an empty one clears it.
    if (comments) set_field_str(rec, t, "COMMENTS", *comments ? comments : nullptr);
    scan.update(rec);
    return 1;
}

void drop_procedure(int db, const char* name, int cascade, bool if_exists) {
    Thd* thd = curr_thd();
    ObjInfo info = get_obj_info(db, thd->schema_id, name);
    if (info.obj_type != OBJ_PROCEDURE) {
        lm_raise(if_exists ? 1 : 3, E_PROC_NO_EXIST, name);
        return;
    }
    if (info.is_sys && !g_sys_maint_mode) lm_raise(3, E_SYS_OBJ, obj_type_name(OBJ_PROCEDURE), name);
    if (!sys_check_auth ||
        !sys_check_auth(db, thd->user_id, info.obj_id, info.schema_id, info.user_id, OBJ_PROCEDURE, ACTION_DROP))
        lm_raise(3, ERR_NO_AUTH);
    if (cascade == 0 ? check_depend(db, info.obj_id) : check_tab_depend(db, info.obj_id))
        lm_raise(3, E_PROC_DEPEND, name);
    drop_procedure(db, info);
    const char* text = thd->sql_text ? thd->sql_text : "";
    modi_send_ddl(MODI_DROP_PROC, db, info.schema_id, OBJ_PROCEDURE, info.obj_id, text, nullptr, false);
}

void drop_procedure(int32_t db, const ObjInfo& info) {
    invalidate_depend_objs(db, OBJ_PROCEDURE, info.obj_id, ddl_timeout, true, true, true);
    notify_at_commit(db, info.obj_id, NOTICE_CLOSE, 0, nullptr);
    if (Procedure* p = cached_proc(db, info.obj_id)) close_procedure(&p->head);
    Table* t = procs_tab(ERR_DEL_SYS_TAB);
    LMVar nv{}, sv{};
    SetRef(&nv, info.obj_name, (uint32_t)strlen(info.obj_name));
    set_i4(&sv, info.schema_id);
    CScan scan(db, t, "PROC_NAME", &nv, true);
    scan.add_key("SCHEMA_ID", &sv);
    if (!scan.begin() || !scan.next()) lm_raise(3, E_PROC_NO_EXIST, info.obj_name);
    drop_synonym_of(db, info.schema_id, info.obj_name);
    del_obj_audits(db, info.obj_id);
    remove_acls(db, info.obj_id, OBJ_PROCEDURE);
    remove_depend(db, info.obj_id);
    scan.remove();
    delete_obj_info(db, info.obj_id);
}

void recompile_procedure(int db, const char* name) {
    Thd* t = curr_thd();
    if (enable_audit && !t->compiling_objs && sys_state == 1) {
        int64_t mode = find_audit_def(db, t->user_id, 0, AUDIT_CLASS_PROC);
        if (mode) audit_reg(AUDIT_CLASS_PROC, db, 0, 0, name, OBJ_PROCEDURE, ACTION_ALTER, mode);
    }
    ObjInfo info = get_obj_info(db, t->schema_id, name);
    if (info.obj_type != OBJ_PROCEDURE) lm_raise(3, E_PROC_NO_EXIST, name);
    if (!sys_check_auth ||
        !sys_check_auth(db, t->user_id, info.obj_id, info.schema_id, info.user_id, OBJ_PROCEDURE, ACTION_ALTER))
        lm_raise(3, ERR_NO_AUTH);
    // The routine and its dependants are locked in X and leave the caches;
    // the next open loads the recompiled text.
    close_depend_objs(db, OBJ_PROCEDURE, info.obj_id, ddl_timeout, true, true, 0);
    if (Procedure* c = cached_proc(db, info.obj_id)) close_procedure(&c->head);
    // The row is read, not held for change: a failure writes VALID in a
    // transaction of its own, which must not wait for this one.
    Table* tab = procs_tab(ERR_MODI_SYS_TAB);
    LMVar nv{}, sv{};
    SetRef(&nv, info.obj_name, (uint32_t)strlen(info.obj_name));
    set_i4(&sv, info.schema_id);
    CScan scan(db, tab, "PROC_NAME", &nv, false);
    scan.add_key("SCHEMA_ID", &sv);
    if (!scan.begin() || !scan.next()) lm_raise(3, E_PROC_NO_EXIST, name);
    bool was_valid = get_field_bool(&scan, "VALID");
    char* text = nullptr;
    Procedure* p = proc_of_row(db, scan, &text);
    int32_t owner = p->head.owner_id;
    scan.release();
    // An invalid routine's dependencies are those of a text that did not
    // compile: they go, and a successful compile registers its own.
    if (!was_valid) remove_depend(db, info.obj_id);
    void* errs = nullptr;
    if (!load_proc_def(text, p, nullptr, &errs)) {
        // The compile error stays recorded, with the errors the compile
        // collected (no view shows them); the statement raises it.
        ErrSlot failed;
        remove_depend(db, info.obj_id);
        invalidate_depend_objs(db, OBJ_PROCEDURE, info.obj_id, 0, false, false, false);
        set_obj_valid_apart(db, OBJ_PROCEDURE, info.obj_id, false);
        failed.restore();
        t->parse_errors = errs;
        return;
    }
    if (t->err_level > 1) clear_thd_error();
    if (!was_valid)
        for (List* l = p->auth_chks; l; l = l->next)
            reg_proc_depend_items(db, (AuthChk*)l->datum.ptr, OBJ_PROCEDURE, owner, info.obj_id);
    set_obj_valid(db, OBJ_PROCEDURE, info.obj_id, true);
    // The recompiled routine is not kept: the next open loads it.
    close_procedure(&p->head);
}

void create_with_function(Query* outermost, Node* node) {
    auto* s = (CreProcedureStmt*)node;
    if (!outermost || !s || (int)nodeTag(node) != 704 || !s->proc || !s->proc->name) lm_raise(3, ERR_NO_SUPPORT);
    // The function lives in the statement's memory with the query: a
    // statement whose plan outlives that memory (prepared, or planned for a
    // procedural body) cannot keep it.
    if (outermost->prepare_kind != PREPARE_DIRECT) lm_raise(3, ERR_NO_SUPPORT);
    Thd* t = curr_thd();
    auto* p = (Procedure*)mc_alloc0(curr_mem(), sizeof(Procedure));
    p->serial = next_routine_serial();
    p->head.obj_type = OBJ_PROCEDURE;
    p->head.db_id = t->db_id;
    p->head.schema_id = t->schema_id;
    p->head.owner_id = t->user_id;
    p->head.name = mc_strdup(curr_mem(), s->proc->name);
    p->head.mem = create_bin_mem(curr_mem(), 2048, false, 0);
    try {
        MemSwitch in_proc(p->head.mem);
        compile_proc_spec(p, s->proc);
        compile_into(p, s->proc, t->sql_text);
    } catch (LMEx1&) {
        // The error stays recorded: the analyser raises it.
        return;
    }
    // The function runs with its caller's rights, as the query does.
    p->rights = 2;
    p->keeps_no_plans = 1;
    outermost->with_function = p;
}
