// The catalog access core as the table-level tests need it: never reached
// (their tables carry no catalog rows), each entry refuses if it is.
#include <cstdlib>

#include "catalog/cata_seams.h"
#include "catalog/cscan.h"

namespace {
// Ends the process through abort(), so a stray catalog call stops the test run at once. Because it
// is marked noreturn, the stubs below that have a return type need no return statement.
[[noreturn]] void unreached() { abort(); }
}  // namespace

CScan::CScan(int, Table*, const char*, LMVar*, bool) { unreached(); }
// The constructor above never completes, so no object built by it gets here; the body has nothing
// to release.
CScan::~CScan() {}
void CScan::add_key(const char*, LMVar*) { unreached(); }
bool CScan::begin() { unreached(); }
bool CScan::next() { unreached(); }
void CScan::update(Record*) { unreached(); }
void CScan::remove() { unreached(); }
// If a parameter list here stops matching its declaration, it still compiles, as a new overload,
// and the declared function stays undefined at link time.
int32_t get_field_i4(CScan*, const char*) { unreached(); }
bool get_field_bool(CScan*, const char*) { unreached(); }
char* get_field_str(CScan*, const char*) { unreached(); }
int64_t get_field_i8(CScan*, const char*) { unreached(); }
double get_field_r8(CScan*, const char*) { unreached(); }
char get_field_char(CScan*, const char*) { unreached(); }
char* get_field_clob(CScan*, const char*) { unreached(); }
void init_record(Record*, CScan*) { unreached(); }
void set_field_i4(Record*, Table*, const char*, int32_t) { unreached(); }
void set_field_bool(Record*, Table*, const char*, int8_t) { unreached(); }
void set_field_str(Record*, Table*, const char*, const char*) { unreached(); }
// Returns null for every id and name instead of aborting, so a caller runs on past this call.
Table* get_sys_table(int, const char*) { return nullptr; }
int32_t get_schema_id(int32_t, const char*) { unreached(); }
char* get_schema_name(int32_t, int32_t) { unreached(); }
char* get_synonym(int32_t, int32_t, const char*, int32_t*) { unreached(); }
ObjInfo get_trig_obj_info(int32_t, int32_t, const char*) { unreached(); }
char* get_field_bin(CScan*, const char*) { unreached(); }
int32_t get_field_len(CScan*, const char*) { unreached(); }
void set_field_i1(Record*, Table*, const char*, int8_t) { unreached(); }
