// The native built-in procedures: one constant table of 153 rows, each a name
// beginning "BLDIN_" and the handler that implements it. A routine declared
// LANGUAGE "C" with a row's name as its external name is bound to that
// handler when it compiles (procedural/compiler/comp_proc.cpp); the image
// holds the handler, so nothing is looked up per call.
#pragma once

#include <cstdint>

#include "runtime/seam.h"

struct SysFuncArgs;
struct LMVar;
typedef void (*SysFunc)(SysFuncArgs* args, LMVar* result);

enum : int32_t { BLDIN_ROWS = 153 };

// The handler of the row named name, or null when no row matches (or name
// is null). Names compare with ASCII case folding unless
// cata_case_sensitive is on; a prefix or an extension of a row name never
// matches.
SysFunc get_buildin_func(const char* name);
// Row i's name, null outside 0 .. BLDIN_ROWS - 1 (tests and the package
// texts' check).
const char* buildin_row_name(int32_t i);

// The system packages: one package per area, declared by constant text.
struct SysPackage {
    const char* name;    // LM_OUTPUT, LM_SQL, ...
    const char* header;  // CREATE OR REPLACE PACKAGE text
    const char* body;    // CREATE OR REPLACE PACKAGE BODY text
};
// The packages, and their number.
const SysPackage* sys_packages(int32_t* count);
// Creates every system package that is missing in database 1, schema 1, or
// whose stored text differs from the server's. Refuses with 19067 while the
// package catalog is not part of the server.
void install_sys_packages();

// Opens tables of database db on this node under intention-share locks,
// caching them for the rest of the transaction: table id, or (table -1)
// every table of the schema, or (schema and table -1) every table of the
// database. The pre-open row runs it here; the multi-node open call runs
// it on each target node.
LM_UP void bldin_open_table(int32_t db, int32_t schema, int32_t table);

// BLDIN_MIGRATE_STORAGE forwarded to the active master (remote call 157,
// with the caller's user, database and character set): the zone name (null
// for the whole cluster) and the node to empty; what queueing returned
// there. 1125 when master is 0 or not alive.
uint32_t rfc_migrate_zone_store(int32_t master, const char* zone, uint16_t node);
// Registers its handler (start-up).
void init_bldin_rfc_ops();
