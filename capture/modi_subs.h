// Modification sources and subscribers: the registration built-ins, the
// subscriber built-ins and the stream positions of SYS_STREAMS.
//
// Registering a database, schema or table is refused (19067) until tables
// carry modify keys: a registered table without one would lose its row
// changes in silence. The checks before it (right, log node, name length)
// run as they will then.
#pragma once

#include <cstdint>

struct SysFuncArgs;
struct LMVar;

void bldin_create_modify_source(SysFuncArgs* args, LMVar* result);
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
