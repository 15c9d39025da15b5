// Modification sources and subscribers: the registration built-ins, the
// subscriber built-ins and the stream positions of SYS_STREAMS.
//
// Registering or unregistering a database, schema or table writes REG_MODIFY
// in its catalogue row (in the caller's transaction) and the cached capture
// flags of this node, and tells the other nodes; a registration also sends
// every covered table's definition to the change-log nodes ("load meta").
#pragma once

#include <cstdint>

struct SysFuncArgs;
struct LMVar;

// Arguments: schema name (NULL or "*...": the database), table name (NULL or
// "*...": the schema). Both need CREATE on REPLICATION (168); registering
// needs a change-log node (1165) and stops at a source already registered.
void bldin_create_modify_source(SysFuncArgs* args, LMVar* result);
// Writes the flag false whatever it held; change-log files, subscribers and
// stream positions stay.
void bldin_drop_modify_source(SysFuncArgs* args, LMVar* result);
// Deletes every row of the database from SYS_MODIFY_LOGS, SYS_SUBSCRIBERS
// and SYS_STREAMS (DROP DATABASE).
void drop_all_modify_info(int db);

// Creating or dropping a subscriber of another user needs the DBA right.
void bldin_create_subscriber(SysFuncArgs* args, LMVar* result);
void bldin_drop_subscriber(SysFuncArgs* args, LMVar* result);
// SUBS_ID of the calling user's subscriber of that name in the current
// database; 0 when there is none.
int get_subscriber_id(const char* name);
// FILE_NO of the stored position (file_off set), -1 and 0 when none.
int get_stream_pos(int subs_id, int parti_no, long long& file_off);
// Stores the position in a transaction of its own.
void set_stream_pos(int subs_id, int parti_no, int file_no, long long file_off);
// True when the session's user holds the DBA right in the database.
bool modi_user_is_dba(int db, int user);
