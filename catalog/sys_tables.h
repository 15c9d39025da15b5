// The system tables: their definitions compiled into the server (one table
// of table definitions, one column array per table or shared by several, the
// system index definitions), the descriptors opened from them at every start
// (`sys_tables`), the look-ups by name and the global store numbers of their
// rows, indexes and LOB columns.
//
// Kinds: table ids 1 to 57 keep rows in global stores (stored tables, read
// and written through the catalog scan, cscan.h); ten tables read one of the
// server's log files (kind 2); every other table (kind 3) gets its rows from
// a row maker of the subsystem owning the data.
#pragma once

#include <cstdint>

struct Table;
struct List;
struct MemCtx;
struct SRow;
template <class T>
struct XVector;

// Column flags of a definition.
enum : uint8_t { COL_LOB = 1, COL_HIDDEN = 2 };

struct SysColDef {
    const char* name;
    const char* type_name;
    int32_t length;  // declared length, -1 none
    uint8_t flags;   // COL_LOB, COL_HIDDEN
    char mode;       // 'i' or 'n'
};

struct SysTabDef {
    const char* name;
    int32_t schema_id;  // also the owner's user id
    int32_t table_id;
    int32_t col_num;
    const SysColDef* cols;
    int32_t gsto_base;  // 0: no storage
};

struct SysIdxDef {
    const char* name;
    const char* table_name;
    int32_t key_num;
    const char* keys;
    int32_t table_id;
    int32_t index_id;
    int32_t gsto_base;
};

// One LOB column of a stored table with the base of its own global store.
struct SysLobDef {
    int32_t table_id;
    const char* column;
    int32_t gsto_base;
};

enum { SYS_TAB_NUM = 119, SYS_IDX_NUM = 25, SYS_LOB_NUM = 9 };
// Table kinds (kept in the descriptor's org_kind).
enum { SYS_KIND_STORED = 0, SYS_KIND_LOG = 2, SYS_KIND_MEMORY = 3 };

extern const SysTabDef sys_tab_defs[SYS_TAB_NUM];
extern const SysIdxDef idx_attrs[SYS_IDX_NUM];
extern const SysLobDef sys_lob_defs[SYS_LOB_NUM];
// The opened descriptors in definition order (index 6 is SYS_TABLES); null
// before open_system_tables.
extern Table* sys_tables[SYS_TAB_NUM];

// Global store numbers with m master groups: the table's (base g), an
// index's of that table (base i), a LOB column's (base b).
uint32_t sys_gsto_no(int32_t table_id, int32_t base, int32_t m);
uint32_t sys_lob_gsto_no(int32_t table_id, int32_t base, int32_t m);
// The log file a kind-2 table reads ("./LMLOG/ERROR.LOG" ...), or null.
const char* sys_log_file(const char* table_name);

// Opens every definition as a descriptor, creates or loads the global stores
// of the stored tables, their indexes and LOB columns, and caches each
// descriptor. Prints "Open all system tables..." and "ok".
void open_system_tables();
// The first system table (definition order) of that name under the catalog
// case rule and of that schema (0: any); null when none or before opening.
Table* get_sys_table(int32_t schema_id, const char* name);
// The opened system table of that id, or null.
Table* sys_table_of(int32_t table_id);
// The index definitions of a table (catalog case rule), a new list of the
// current context in definition order; null when none.
List* get_sys_idx_defs(const char* table_name);
// The name of the index of a stored system table that could not be opened,
// or null: writes to that table are refused while it is set.
const char* sys_broken_index(Table* table);
// The rows of SYS_SYSTEM_TABLES, one per definition.
void systab_rows_maker(MemCtx* mem, XVector<SRow*>& rows);
