// Database links as the rest of the server reaches them: the definitions
// (CREATE and DROP DATABASE LINK, the SYS_DBLINKS rows), a table of another
// database opened through a link, and the rows of SYS_DBLINK_SP_TYPES.
// The code lives in links/dblink/ (library lm_dblink).
#pragma once

#include <cstdint>

struct Table;
struct MemCtx;
struct SRow;
struct CreateLinkStmt;
struct Node;
template <class T>
struct XVector;
enum LockT : int32_t;

// Link types (DB_TYPE of SYS_DBLINKS): 1 another server of this system over
// its client protocol; 2 to 9 ODBC data sources.
enum { DBLINK_NATIVE = 1, DBLINK_TYPE_MAX = 9 };

// The table of that name through the link (a RemoteTable, storage kind 5),
// its columns and row count read from the remote database. mode takes no
// lock: nothing of the link or the remote table is locked here.
Table* open_remote_table(int db_id, const char* link, const char* name, LockT mode);

// DELETE, UPDATE or INSERT whose target is name@link, sent to the remote
// database; false when the statement's target is no remote table (the
// caller runs it as usual).
bool run_remote_dml(Node* stmt);

// CREATE [PUBLIC] DATABASE LINK for the running session, in its own frame.
void ddl_cre_dblink(CreateLinkStmt* stmt);
// Checks and inserts one SYS_DBLINKS row (target and connect may be null);
// the password is stored enciphered under this installation's link key.
void reg_db_link(int db, const char* name, const char* target, const char* user, const char* password,
                 const char* connect, int type, bool is_public);
// Whether database db has a link of that name (any owner).
bool check_db_link(int db, const char* name);
// DROP DATABASE LINK: own_only lets the user drop only private links of
// their own (the create right without the drop right).
void drop_db_link(int db, const char* name, bool own_only);
// Every private link of the user (DROP USER); public links stay.
void drop_db_links_user_private(int db, int user);
// Every link of a dropped database.
void drop_all_db_link(int32_t db);
// The nine rows of SYS_DBLINK_SP_TYPES.
void sys_dblink_sp_types_rows_maker(MemCtx* ctx, XVector<SRow*>& rows);
// Refreshes every snapshot of database db from its sources (native links
// only), fully or from the sources' changes. Runs in the caller's
// transaction: a failure raises, and the caller rolls back.
void do_snapshot(int db);
// A native connection to the link's database (logged in over "~ssl~"); null
// when the link does not exist.
struct RDBC* open_dblink(int db, const char* link);
// The NAME of a link type (1 to 9), "" for another value.
const char* dblink_type_name(int type);
