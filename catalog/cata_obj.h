// The records the catalog cache keeps: the common head of every cached
// catalog object, the database and schema records, the synonym record, and
// the object summary handed to callers.
#pragma once

#include <cstdint>

struct MemCtx;
struct CharSet;

// Object type codes (the OBJ_TYPE of SYS_OBJECTS and of every cached head).
enum ObjType {
    OBJ_DATABASE = 1,
    OBJ_TABLESPACE = 2,
    OBJ_UNDO_SEG = 3,
    OBJ_SCHEMA = 4,
    OBJ_TABLE = 5,
    OBJ_FIELD = 6,
    OBJ_PROCEDURE = 7,
    OBJ_SEQUENCE = 8,
    OBJ_VIEW = 9,
    OBJ_INDEX = 10,
    OBJ_TRIGGER = 11,
    OBJ_DBLINK = 12,
    OBJ_REPLICATION = 13,
    OBJ_MVIEW = 14,
    OBJ_SYNONYM = 15,
    OBJ_USER = 16,
    OBJ_ROLE = 17,
    OBJ_PACKAGE = 18,
    OBJ_UDT = 19,
    OBJ_DIRECTORY = 20,
    OBJ_CLUSTER = 21,
    OBJ_JOB = 22,
    OBJ_POLICY = 23,
    OBJ_USER_POLICY = 24,
    OBJ_TABLE_POLICY = 25,
    OBJ_AUDIT = 26,
    OBJ_SESSION = 27,
    OBJ_VIEW_FIELD = 28,
    OBJ_DOMAIN = 29,
    OBJ_VPD = 30,
    OBJ_TAB_PARTI = 31,
    OBJ_TAB_SUBPARTI = 32,
    OBJ_IDX_PARTI = 33,
    OBJ_IDX_SUBPARTI = 34,
    OBJ_PUB_SYNONYM = 35,
};

// The head every cached catalog object begins with (tables, views,
// procedures, packages, sequences, types, synonyms, temporary tables).
struct LMDBObj {
    int32_t obj_id;
    int32_t db_id;
    int32_t schema_id;
    int32_t owner_id;
    int64_t row_ver;       // row version of the object's catalog row
    char* name;
    int32_t obj_type;      // ObjType
    uint8_t is_sys;
    int64_t change_time;   // cache stamp, microseconds (sys_time_us)
    uint8_t is_dropped;    // lies in the recycle bin
    MemCtx* mem;           // the object's own memory context
};

// A synonym as cached: the head (obj_id is the synonym id, obj_type 15, or
// 35 for a public synonym in schema 0) and its target.
struct Synonym {
    LMDBObj head;
    int32_t targ_schema_id;
    char* targ_name;
    uint8_t is_public;
};

// The registry entry of one database, copied whole between the cache and
// its callers; the cached record itself is never handed out.
struct DBInfo {
    int32_t db_id;
    int32_t owner_id;
    char db_name[128];
    char charset_name[48];  // resolved: "DEFAULT" is def_charset, GB2312 reads GBK
    char time_zone[16];     // resolved: "DEFAULT" is def_timezone
    CharSet* charset;
    uint8_t wide_charset;   // the set's shortest character is 2 bytes
    uint8_t db_online;
    uint8_t reg_modify;     // change capture of the whole database
    int32_t encry_id;
};

// One schema as cached.
struct Schema {
    int32_t db_id;
    int32_t owner_id;
    int32_t schema_id;
    char name[128];
    uint8_t reg_modify;
};

// The summary of a catalog object handed to callers, by value; a zeroed
// record (obj_type 0) means nothing was found. obj_name lives as long as the
// caller's own text or its current memory context.
struct ObjInfo {
    int32_t schema_id;
    int32_t user_id;
    int32_t obj_id;
    char* obj_name;
    int32_t obj_type;
    bool is_sys;
    int64_t open_time;  // the cached object's stamp; 0 when read from the catalog
    bool dropped;
};
