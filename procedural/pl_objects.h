// The stored code objects as the catalog, the SQL analyser, the types and
// the sessions reach them: routines, packages and user-defined types opened,
// closed and dropped, a package member or type method chosen for a call,
// the values of object and array types, the records and collections that
// INTO targets fill, and the triggers of a table. The routines' services
// are built (proc_cata.cpp), the packages' too (pack_cata.cpp); the others'
// owner is not yet: CREATE TYPE and TRIGGER are refused, so none of those
// objects or values exists.
// Declared LM_UP (runtime/seam.h): a caller below this layer holds a weak
// reference (null in a program without this layer, and null for a service
// not built yet) and either refuses or says at the call why the absence is
// harmless.
#pragma once

#include <cstdint>

#include "runtime/seam.h"

struct DBC;
struct DType;
struct List;
struct LMDBObj;
struct LMVar;
struct MemCtx;
struct Node;
struct ObjInfo;
struct Operator;
struct PLPackage;
struct Procedure;
struct Query;
struct Record;
struct Table;
struct TObject;
struct TType;
struct UpdateDescri;
struct XString;
enum LockT : int32_t;

// ---- routines and packages ----
// The routine of that schema (<= 0: the current one) and name, compiled,
// under an object lock of mode; null when the name is no routine (an error
// may be recorded on the thread).
LM_UP Procedure* open_procedure(int db, int schema, const char* name, LockT mode);
// The routine of that object id, compiled, under an object lock of mode;
// null with no error recorded when the lock is refused, the row is missing
// or invalid, or its text does not compile (which marks nothing).
LM_UP Procedure* open_procedure(int db, int proc_id, LockT mode);
// The package of that schema and name with its header and body compiled;
// null when there is none.
LM_UP PLPackage* open_package(int db, int schema, const char* name, LockT mode);
// The package of that id in the database, compiled, under an object lock of
// mode; null when there is none (a package marked invalid raises 897).
LM_UP PLPackage* open_package(int db, int package_id, LockT mode);
// The member routine of the package whose name matches and whose formal
// parameters best fit the actuals (RParam nodes with their analysed types);
// null when none fits.
LM_UP Procedure* get_pack_member_proc(PLPackage* package, const char* name, List* actuals);
// The method of the object type (its supertypes searched too) of that name
// whose member kind is in kinds and whose parameters best fit the actuals;
// null when none.
LM_UP Procedure* get_member_func(TObject* type, const char* name, int32_t kinds, List* actuals);
// An object type's attribute as {index, type, length}; {0, null, 0} when it
// has none of that name.
LM_UP DType get_member_var_info(TObject* type, const char* name);
// Compiles the function of a statement's WITH FUNCTION clause and stores it
// on the statement's outermost block, where calls of its name find it.
LM_UP void create_with_function(Query* outermost, Node* node);
// Stored routines in the catalog (procedural/proc_cata.cpp). The object
// lock id of a routine; the routine's formals and return type resolved from
// its definition into its memory (70, 623, 679 raised); a new routine's
// record (not cached) and its compilation (false with the error recorded);
// the SYS_PROCEDURES row written and rewritten; DROP PROCEDURE/FUNCTION by
// name (509, 1001, 168, 218 raised; notice 509 with if_exists); ALTER
// PROCEDURE/FUNCTION ... RECOMPILE (509, 168 raised; a compile error is
// recorded, not raised, after VALID false is written in a transaction of
// its own).
struct ProcDef;
LM_UP uint64_t proc_obj_lock_id(int32_t db, int32_t id);
LM_UP void compile_proc_spec(Procedure* p, ProcDef* def);
LM_UP Procedure* make_proc_shell(int32_t db, int32_t schema, int32_t owner, int32_t id, const char* name);
LM_UP bool compile_new_proc(Procedure* p, ProcDef* def, const char* text);
LM_UP void free_proc_shell(Procedure* p);
// While it lives, what this thread compiles goes to the cache on its own (a
// trigger, a package): the routines being built on the thread are out of its
// sight, so nothing it keeps can call a routine that a build then throws
// away. Its opens load those routines from the catalog instead (a CREATE
// [OR REPLACE] being compiled answers 896 there: the catalog holds another
// text or none).
struct RoutineBuildBarrier {
    RoutineBuildBarrier();
    ~RoutineBuildBarrier();
    RoutineBuildBarrier(const RoutineBuildBarrier&) = delete;
    RoutineBuildBarrier& operator=(const RoutineBuildBarrier&) = delete;
};
LM_UP int register_proc(int db, const char* name, const char* language, int schema, int owner, int proc_id,
                        const char* ret_type, const char* define, const char* comments, bool valid, bool pipelined);
LM_UP int replace_proc(int db, const char* name, const char* language, int schema, int owner, int proc_id,
                       const char* ret_type, const char* define, const char* comments, bool valid, bool pipelined);
LM_UP void drop_procedure(int db, const char* name, int cascade, bool if_exists);
LM_UP void recompile_procedure(int db, const char* name);
// Packages in the catalog (procedural/pack_cata.cpp): a new package's id
// (1130 past the 18 bits of a variable address); the SYS_PACKAGES row
// written (VALID as given, ALL_OK false) and rewritten (a null spec keeps
// the header, body_given writes BODY); a package compiled from its texts
// as a load would, not cached (null with the header's error on the thread;
// free it with free_package_shell); DROP PACKAGE by name (295, 1001, 168,
// 294 raised); ALTER PACKAGE ... RECOMPILE (897 raised after VALID and
// ALL_OK are written in a transaction of their own; body errors leave
// notice 597); ALL_OK of the row.
LM_UP int32_t alloc_package_id(int32_t db);
LM_UP void register_package(int32_t db, int32_t schema, int32_t owner, int32_t id, const char* name, const char* spec,
                            const char* comments, bool valid);
LM_UP void rewrite_package(int32_t db, int32_t id, const char* spec, const char* body, bool body_given, bool valid,
                           bool all_ok, const char* comments);
LM_UP PLPackage* compile_package_texts(int32_t db, int32_t schema, int32_t owner, int32_t id, const char* name,
                                       const char* spec, const char* body, bool* all_ok);
LM_UP void free_package_shell(PLPackage* p);
// The stored header text of a package (in the current context), or null.
LM_UP char* get_package_spec_text(int32_t db, int32_t id);
// Whether the package's row holds a body (a header replaced since has none).
LM_UP bool package_has_body(int32_t db, int32_t id);
LM_UP void drop_package(int db, const char* name, int cascade);
LM_UP void recompile_package(int db, const char* name);
LM_UP void set_pack_all_ok(int db, int pack_id, bool all_ok);
// Closing a cached object and dropping a registered one, by kind.
LM_UP void close_procedure(LMDBObj* obj);
LM_UP void close_package(LMDBObj* obj);
LM_UP void close_udt(LMDBObj* obj);
// Whether a cached object's compiled code (a routine, a package, a type's
// methods, the triggers of a table or view) was bound to the code object
// (type 7, 18 or 19, id) when it compiled: it then holds pointers into it,
// and must leave the cache before that object is replaced or dropped.
LM_UP bool code_binds(LMDBObj* obj, int32_t type, int32_t id);
// The type a cached type entry holds.
LM_UP TType* cached_udt_type(LMDBObj* obj);
LM_UP void drop_procedure(int32_t db, const ObjInfo& info);
LM_UP void drop_package(int32_t db, const ObjInfo& info);
LM_UP void drop_udt(int32_t db, const ObjInfo& info);
// Creates a system package (database 1, schema 1, IS_SYS) from its
// header and body texts when it is missing or its stored texts
// differ from these; the package catalog's (procedural/bldin installs the
// packages of the native rows through it).
LM_UP void create_sys_package(const char* name, const char* spec, const char* body);

// ---- user-defined types and their values ----
// User-defined types by identifier and by name (the name may be
// schema-qualified or a synonym; schema <= 0 is the current schema).
LM_UP TType* get_udt(int32_t udt_id, int32_t db_id);
LM_UP TType* get_udt(int db, int schema, const char* name, LockT mode);
// The type of a stored column by its schema-qualified name, with or without
// a session: the type as get_udt loads it or, when its method body no longer
// compiles, its attributes alone (an uncached layout built in mem, which it
// goes with: a method called through it finds no body). Null when no type
// has the name, its attributes do not resolve, or the thread has no control
// block.
LM_UP TType* udt_column_type(int32_t db, const char* name, MemCtx* mem);
// Collection types of the catalog (udt_cata.cpp): the element type of a
// collection type (358 when none, 345 for a large-object type); a varray
// (limit > 0, else 1265) or nested-table descriptor in mem; the SYS_TYPES
// row and its SYS_OBJECTS entry; DROP TYPE by name (363, 1001, 168, 362).
LM_UP TType* udt_elem_type(int32_t db, const char* name);
LM_UP TType* make_udt_collection(MemCtx* mem, int32_t db, int32_t schema, int32_t owner, int32_t id, const char* name,
                                 int32_t kind, const char* elem_name, int32_t limit, int32_t elem_typmod);
LM_UP void register_udt(int32_t db, int32_t schema, int32_t owner, int32_t id, const char* name, int32_t kind,
                        const char* elem, int32_t elem_typmod, int32_t limit, const char* spec, const char* comments,
                        int32_t super_id);
// OR REPLACE of a type: its row rewritten under the same id (the body
// emptied); a cached descriptor of that id closed.
LM_UP void rewrite_udt(int32_t db, int32_t id, int32_t owner, int32_t kind, const char* elem, int32_t elem_typmod,
                       int32_t limit, const char* spec, const char* comments, int32_t super_id);
LM_UP void close_cached_udt(int32_t db, int32_t id);
// Object types (udt_obj.cpp, udt_cata.cpp). The descriptor of an object
// type declaration in mem (the text parsed when decl is null; null when it
// is no object type), *publish set as soon as it exists so that the type's
// own name finds it; errors 344 to 347, 354 to 357, 485, 1265 raised.
// reg_deps registers the type's dependencies on its supertype and on the
// user-defined types of its attributes and parameters.
struct UdtDecl;
struct UdtBody;
LM_UP TObject* make_udt_obj(MemCtx* mem, int32_t db, int32_t schema, int32_t owner, int32_t id, const char* name,
                            const char* spec_text, UdtDecl* decl, bool reg_deps, TType** publish);
// A new object type's declaration built once to check it (its errors
// raised) and its dependencies registered; nothing is cached.
LM_UP void check_object_type(int32_t db, int32_t schema, int32_t owner, int32_t id, const char* name, UdtDecl* decl,
                             const char* spec);
// CREATE TYPE BODY of the object type of that id (489 for another kind),
// read from its row: dependants invalidated, a cached descriptor closed, the
// body compiled (597 with the errors left on the thread, 359, 360), stored,
// the type's dependencies registered.
LM_UP void store_type_body(int32_t db, int32_t id, const char* text, UdtBody* body);
// The dependency of an object on a user-defined type (nothing for others).
LM_UP void reg_udt_depend(int32_t db, TType* type, int32_t kind, int32_t owner, int32_t id);
// A name of an attribute or method of the supertype, or of another member
// node of the declaration than self.
LM_UP bool check_member_name(const char* name, TObject* super, List* members, Node* self);
// The constructor of the object type of that name for those actuals
// (RParam nodes with their types); null when none.
LM_UP Procedure* get_constructor(int32_t db, int32_t schema, const char* type_name, List* actuals);
LM_UP void drop_udt(int db, const char* name, int cascade);
// ALTER TYPE ... RECOMPILE of a collection type: rebuilt from its row and
// cached again (363, 168 raised; the rebuild's errors raised as they are).
LM_UP void recompile_udt(int db, const char* name);
// The members of an object, varray or nested-table value as the packed
// form reads them (types/array/udt_pack.h): false when obj is none of them.
struct UdtView;
LM_UP bool pls_obj_view(void* obj, UdtView* out);
// A procedural object, varray or nested table of a packed value of that
// type (types/array/udt_pack.h), in the package pool when in_pkg; null
// when the value does not read as that type (another kind, an object of
// another attribute count). Nested values are unpacked with their members'
// types; a varray takes its type's limit (810 when the value holds more).
LM_UP void* unpack_udt_data(bool in_pkg, const char* data, int len, TType* type);
// Whether a procedural object, varray or nested table may be read as a
// value of type, all the way down: for a type of the catalog the type the
// value was made as (pl_value.h: the type itself, for an object also a type
// under it); its kind; an object's attribute count, the type each non-NULL
// attribute was built as and each attribute's value; a collection's element
// type, a varray's limit, and each member. A value of another type read as
// this one would be read as members it does not hold.
LM_UP bool pls_value_fits(void* obj, TType* type);
// Object values and owned LOB descriptors.
LM_UP void free_obj(void* obj);
LM_UP void* clone_obj(MemCtx* mem, void* obj);

// ---- triggers ----
// Row triggers of a table: true when a trigger took the place of the
// operation. Events 1 insert, 2 update, 4 delete; timing 3 before, 4 after;
// type 1 row level.
enum { TRIG_ROW = 1, TRIG_INSERT = 1, TRIG_UPDATE = 2, TRIG_DELETE = 4, TRIG_BEFORE = 3, TRIG_AFTER = 4 };
LM_UP bool try_run_trigger(Table* table, int type, int event, int timing, Record* nw, Record* old, bool changed_only,
                           UpdateDescri* upd);
// The triggers of a table opened into the cache.
LM_UP void load_table_triggers(Table* table);
// A table's trigger rows, the base object of a trigger by id or by name, and
// detaching or reloading one trigger of a cached table or view.
LM_UP void delete_trig_defines(int32_t db, int32_t table_id);
LM_UP ObjInfo get_trig_obj_info(int32_t db, int32_t trig_id);
LM_UP ObjInfo get_trig_obj_info(int32_t db, int32_t schema_id, const char* name);
LM_UP void close_trigger(LMDBObj* obj, int32_t trig_id);
LM_UP void open_trigger(LMDBObj* obj, int32_t trig_id);
// A stored CREATE TRIGGER text with the name right after its first TRIGGER
// (what 0) or ON (what 1) keyword renamed from old_name to new_name, which
// is written in double quotes with embedded quotes doubled; the text itself
// when that name is not old_name (a quoted name matches "old_name").
LM_UP char* replace_trigger_str(char* text, const char* old_name, const char* new_name, int32_t what);
LM_UP void drop_trigger(int32_t db, const ObjInfo& info);

// ---- the disassembler ----
// The byte-code listing of a compiled routine or package, UTF-8 text in the
// current context.
LM_UP char* disassemble_proc(Procedure* proc);
LM_UP char* disassemble_package(PLPackage* package);
// The listing of a trigger's compiled body (its table or view opened
// shared, so the body stays while it is read); "Procedure %s: Invalid"
// when its text no longer compiles; null when no listed trigger has the id.
LM_UP char* disassemble_trigger(int32_t db, int32_t trig_id);
// The compiled body of the trigger of that name in the schema (its table or
// view opened intention-shared), null when there is none or it does not
// compile.
LM_UP Procedure* trigger_body(int32_t db, int32_t schema_id, const char* name);

struct PlsObj;
struct LMVar;

// A new record value of n fields (global: in the procedural global memory);
// named apart from the storage layer's make_record of row records.
LM_UP PlsObj* make_pl_record(int field_count, bool global);
// Field i of a record: its value cell.
LM_UP LMVar* pls_rec_field(PlsObj* record, int i);
// Empties a collection, record or object value in place.
LM_UP void clr_obj(PlsObj* obj);
// Appends a copy of value to a varray (within its capacity), a nested table
// or an index-by table.
LM_UP void append_varray_with_data(PlsObj* varray, LMVar* value, bool global);
LM_UP void append_tab_with_data(PlsObj* table, LMVar* value, bool global);
LM_UP void append_itab_with_data(PlsObj* table, LMVar* value, bool global);
// Appends a new empty record of field_count fields to a varray or nested
// table and returns it.
LM_UP PlsObj* append_set_new_rec(PlsObj* collection, int unused, int field_count, bool global);
