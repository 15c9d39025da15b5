// The procedural compiler as the rest of the server sees it: the compiler
// record (its leading fields are read by the SQL analyser while embedded SQL
// and default expressions of a unit are analysed), the entry `compile`, the
// lookups the analyser and the type catalog call through the thread's
// current compiler, and the runner of anonymous blocks sent by clients.
//
// The record's other fields belong to procedural/compiler/; callers outside
// it read only mem, package and object_type and the areas after a compile.
#pragma once

#include <cstdint>

#include "runtime/seam.h"
#include "types/core/ttype.h"

struct MemCtx;
struct Node;
struct List;
struct PLPackage;
struct TObject;
struct TType;
struct ProcDef;
struct Procedure;
struct DBC;
struct CodeSrcPos;
struct PlVarInfo;

enum : int32_t { PL_SCOPE_MAX = 100 };

// The request an anonymous block runs for: its session and the client's
// parameter block (groups x per_group cells, row-major), or none.
struct Request {
    DBC* dbc;
    int32_t groups;
    int32_t per_group;
    void* params;  // LMParam array
};

struct Compiler {
    MemCtx* mem;
    PLPackage* package;     // package whose header or body is compiled, or null
    TObject* object_type;   // object type whose member bodies are compiled, or null
    int32_t scope_depth;
    int32_t block_level;
    Node* scopes[PL_SCOPE_MAX];
    List* scope_decls[PL_SCOPE_MAX];
    const char* source;
    int32_t code_cap;       // bytes
    int32_t code_len;       // words
    int32_t* code;
    int32_t const_cap;
    int32_t const_len;
    char* consts;
    int32_t pos_cap;
    int32_t pos_count;
    CodeSrcPos* positions;
    int32_t varinfo_cap;
    int32_t varinfo_count;
    PlVarInfo* varinfo;
    int32_t site_cap;
    int32_t site_count;
    struct PlTypeSite* type_sites;  // by ip (comp_state.cpp note_type_site)
    List* local_types;      // TType declared by TYPE statements
    List* package_vars;
    List* exceptions;       // ExceptDecl, in declaration order
    List* requirements;     // AuthChk, in mem
    uint8_t probe_only;
    int16_t subproc_count;
    List* local_temp_tables;
    uint8_t in_trigger;
    // Compiler-private bookkeeping (procedural/compiler/comp_int.h): what the
    // grammar's nodes have no fields for.
    List* procs;            // ProcInfo of every procedure definition met
    List* loops;            // LoopInfo of loops being or having been compiled
    List* labels;           // LabelInfo of labels compiled
    List* blocks;           // BlockInfo of nested blocks
    int32_t hidden_no;      // numbers hidden variables (CASE selectors)
    struct ProbeCache* probes;  // types probed so far, by expression node
    List* pack_init;        // VarDecl of the package variables "$INIT" initialises
    List* pack_cursors;     // package cursors this compilation refers to (comp_cursor.cpp)
    List* shaped_tables;    // Table: stand-ins of tables the body creates, listed while it compiles (comp_sql.cpp)
    struct ProcInfo* param_owner;  // the anonymous block whose frame holds references to the request parameters, or null
    List* param_slots;      // ParamSlot of each request parameter the block reads (comp_proc.cpp)
    int32_t param_init;     // code index of the entry GOTO to the code that fills those slots
};

// Compiles def (a procedure, function or anonymous block) into comp, the
// caller's storage, which is zeroed first. Compile errors are collected on
// the thread (the caller raises 597 when any were); errors that end the
// compilation are thrown, with the thread's current compiler and request
// parameters restored.
Compiler* compile(MemCtx* mem, ProcDef* def, const char* source, Request* req, Compiler* comp);
// Points p at the code areas of c (entry: the routine's first instruction)
// and marks it compiled and valid.
void set_proc_image(Procedure* p, const Compiler* c, int32_t entry);

// Packages. The first pass over a header: variables declared twice (511),
// routines declared twice with the same parameter types (512); raised.
struct PackDecl;
struct PackBody;
void precompile_pack_spec(PackDecl* decl, PLPackage* pkg);
// The header compiled into the package (types, variables with their
// addresses, exceptions, member headers, "$INIT" when it has variables);
// the text is parsed when tree is null. False when the text is no package
// header or an error occurred (left on the thread).
bool compile_pack_spec(PLPackage* pkg, const char* text, PackDecl* tree);
// The body compiled into the package: "$INIT", the members' code and the
// private routines and variables. False when there is no body or any
// routine failed; with collect an error of one routine is recorded and the
// next compiled, without it the error is thrown on.
bool compile_pack_body(PLPackage* pkg, const char* text, PackBody* tree, bool collect);
// The package variable of that name (the last declared wins): its type,
// address, precision and CONSTANT flag; null when there is none.
TType* pack_var_type(PLPackage* pkg, const char* name, int32_t* addr, int32_t* typmod, bool* constant);

// Object types: the method bodies of a CREATE TYPE BODY text (parsed when
// body is null) compiled into the type's body memory, each method with its
// SELF formal (STATIC methods without), as the type's owner in its schema.
// Errors 359 and 360 are raised; compile errors are left on the thread and
// raise 597. No text and no body: the methods stay uncompiled.
struct UdtBody;
void compile_objt_body(int32_t db, TObject* type, const char* body_text, UdtBody* body);

// The compiler running on this thread, or null.
Compiler* curr_compiler();
// Records that the unit being compiled depends on a user-defined type
// (object, varray or nested table) with the given action, when the type is
// stored in the catalog and no system object; other types record nothing.
LM_UP void add_udt_depend_item(Compiler* compiler, TType* type, int action);
// The type of a variable of that name in the compiler's current scope
// (innermost first); empty when no variable has the name. The first word is
// the variable's address.
DType get_var_dtype(Compiler* compiler, const char* name);
// The type an expression would have, compiled in probe mode (nothing of it
// stays in the code); empty, with the errors recorded, when it has none.
DType get_expr_dtype(Compiler* compiler, Node* expr);
// The type of that name declared by a TYPE statement of the block being
// compiled on this thread (letter case ignored), or null.
TType* get_local_type(const char* name);

// Compiles and runs an anonymous block sent by a client (req given) or run
// as internal SQL (req null); OUT parameters go back as P replies. Errors
// propagate as LMEx after what the block left behind is released.
void run_anonymous_proc(Request* req, ProcDef* def);
// Releases the debugger binding a block left behind (its cursors are
// closed by run_anonymous_proc).
void free_anonymous_proc(Procedure* proc, DBC* dbc);
