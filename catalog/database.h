// The database registry: SYS_DATABASES rows and the database summaries
// (DBInfo, cata_obj.h) of the catalog cache.
#pragma once

#include <cstdint>

#include "catalog/cata_obj.h"

// Inserts the database's SYS_DATABASES row in the caller's transaction;
// "DEFAULT" (any case) or no character set / time zone stores def_charset /
// def_timezone. Nothing is cached.
void reg_database(int32_t db_id, const char* name, int32_t owner, const char* charset, const char* time_zone,
                  const char* comment, int32_t max_user_num, int32_t max_dbc_num, int32_t max_size,
                  int32_t max_tab_num, int32_t max_view_num, int32_t max_seq_num, int32_t max_trig_num,
                  int32_t max_proc_num, int32_t max_pack_num, int32_t max_udt_num, int32_t max_job_num,
                  bool enable_encry, bool enable_policy, bool enable_audit, uint8_t sto_zone, int32_t encry_id);
// The database's summary from the cache, else from its row (cached when
// online); false, out untouched, when there is no such database.
bool get_db_info(const char* name, DBInfo& out);
bool get_db_info(int32_t db, DBInfo& out);
// ONLINE set; the node's sessions and caches of the database dropped
// (set_db_online_alter drops only the summary). False for an unknown name.
bool set_database_online(const char* name, bool online);
bool set_db_online_alter(const char* name, bool online);
// Removes the database's catalog contents and its row (always true).
bool drop_database(int32_t db);

// ---- services of other layers (weak: absent, their step is skipped) ----------
#define DB_SEAM __attribute__((weak))
// Grants and audits are catalog/auth.h's, the recycle bin
// catalog/table_mgr.h's, jobs runtime/job.h's.
// Sessions: closes every session of the database.
DB_SEAM void close_all_dbcs(int32_t db);
// Sessions: every session of the database and user takes the encryption id.
DB_SEAM void set_dbcs_encry(int32_t db, int32_t user, int32_t id);
