// The first start of a database (datafile.ini, the basic and undo
// tablespaces), the system database, the init script, SQL text run as the
// system on a connectionless session, and the switch of a session to
// another database.
#pragma once

#include "runtime/seam.h"

#include <cstddef>
#include <cstdint>

struct CharSet;
struct DBC;
struct MemCtx;
struct Node;

// datafile.ini: up to 32 database paths per section (0 data, 1 temporary,
// 2 undo data); a missing or unreadable file gives empty lists.
enum { DATAFILE_MAX_PATHS = 32 };
struct DataFileList {
    char* paths[3][DATAFILE_MAX_PATHS];
    int32_t num[3];
};
void read_datafile_ini(DataFileList& out);

// First start: GSYS (master node), LSYS1, UNDO_SYS, the data, temporary and
// undo data spaces.
void create_basic_tablespaces();
// A start that finds no undo data tablespace: UNDO_SYS and the undo spaces.
void create_undo_tablespaces();
void create_gsys_spaces();
void create_lsys_spaces();
void create_undo_sys_space();
void create_data_spaces(char** paths, int32_t count);
void create_temp_spaces(char** paths, int32_t count);
void create_undo_data_spaces(char** paths, int32_t count);

// Opens the system tables and creates the system database when SYS_USERS of
// database 1 has no row; commits the thread's transaction.
void init_system_database();
// Runs lumo_init.sql beside the executable as the system in schema 1 of
// database 1 (read only when owned by the server's user and not writable by
// group or others).
void run_init_scripts();
// Calls run with each piece of text before a "\r\n/\r\n" separator (the
// separator's first byte overwritten with NUL); text after the last
// separator is not run.
void split_init_script(char* text, size_t len, void (*run)(const char* piece, void* arg), void* arg);
// Runs the first statement of text (in charset) as the thread's user in its
// database, in an autonomous transaction on a connectionless session; the
// statement's own errors are swallowed. Callers pass constant texts or texts
// whose identifiers and literals they quoted.
void run_script_sql(const char* text, const CharSet* charset);
// SYS_AUDIT_RESULTS in schema 2 (SYSSSO) or 3 (SYSAUDITOR) of database db,
// in the unpartitioned 12-column form of a new database.
LM_UP void init_syssso_audit_result(int32_t db);
LM_UP void init_sysauditor_audit_result(int32_t db);
// SYS_AUDIT_RESULTS in schema 2 or 3 of database db in the form AUDIT makes
// (AUDIT_TRAIL_SQL), run as the system in the database's character set; the
// thread's database, character set, schema and user are restored on every
// path. Nothing is made when the statement fails.
LM_UP void create_audit_trail(int32_t db, int32_t schema);
// Switches the thread's session to database db_name under a login check
// (OPEN_DB_ERR for an unknown or offline database, LOGIN_CHK_ERR for a
// refused login). Without a password the statement's user must be the
// session's own and the session's login digest is checked.
void login_database(const char* db_name, const char* user, const char* password);

// Stores the database as the thread's current one with its character set.
void bind_thd_db(int32_t db);

extern const char* const AUDIT_RESULTS_SQL;
extern const char* const AUDIT_TRAIL_SQL;

// ---- services of other layers (weak: absent, their step is skipped) ------------
#define BOOT_SEAM __attribute__((weak))
BOOT_SEAM void run_command(Node* statement);
