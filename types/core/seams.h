// Services of later subsystems that the type system core calls. Each is
// declared with its owner's name and signature and no body: the owner
// provides it. They are weak references, so the core links and runs before
// the owner exists; every call site tests the address first and behaves as
// "service absent" (no cache, no session, no procedural objects).
#pragma once

#include <cstdint>

struct MemCtx;
struct TType;
struct Method;
struct Operator;
struct Aggre;
struct List;
struct DBC;
struct LMVar;

#define LM_SEAM __attribute__((weak))

// Procedural objects and values (free_obj, clone_obj, get_udt) are
// procedural/pl_objects.h's; packed user-defined values, their output and
// operators are types/array/udt_pack.h's; a block's local types
// come from the compiler (procedural/compiler.h).
// Schema catalog: a copy of the schema's name in the current context, or null.
LM_SEAM char* get_schema_name(int db, int schema_id);
// Tree nodes: a deep copy of node in ctx.
struct Node;
LM_SEAM Node* clone_node(MemCtx* ctx, Node* node);

// The client session record (session layer). Without a session the
// compatibility mode is 0, the result mode binary, no last insert id is kept
// and nothing is sent.
int dbc_send(DBC* dbc, const void* bytes, int count);
int32_t dbc_compat_mode(DBC* dbc);       // 3: POSTGRESQL
bool dbc_result_as_text(DBC* dbc);
int64_t* dbc_last_insert_id(DBC* dbc);   // the session's slot

// The running procedure's database (procedural call frames); 0 outside one
// (procedural/interpreter/interp.h).
int32_t pls_curr_proc_db_id();

// The session's LOB_RET flag: LOB values go to the client as descriptors
// (locators) instead of data. Absent: data.
LM_SEAM bool dbc_lob_ret(DBC* dbc);
