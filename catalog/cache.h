// The catalog cache: one process-wide hash table from key texts to the
// catalog things a node has opened or resolved (databases, schemas, objects,
// synonyms, temporary tables, tables being opened, and the methods,
// operators, conversions and aggregates name resolution found).
//
// Key texts: a tag and its components, each after one "|"; ids in decimal.
//   T1|name||  T01|0|??|db      database by name, by id
//   T2|db|name|  T02|db|??|id   schema by name, by id
//   T3|db|schema|name  T03|db|??|id   object by name, by id
//   TA|db|schema|name  T0A|db|??|id   synonym by name, by id
//   T0B|db|??|id  temporary table      T0C|db|??|id  table being opened
//   T5|name(type,type,)  method   T6|left|op|right  operator
//   T7|from|to|  conversion   T8|name|type|  aggregate   T9|db|first|second  notify item
// While g_cata_caps is set every key is folded to upper case, except the
// argument type names of a T5 key.
#pragma once

#include "runtime/seam.h"

#include <cstdint>

#include "catalog/cata_obj.h"

struct List;
struct LMVar;
struct Method;
struct Operator;
struct Aggre;

// ---- the table ----------------------------------------------------------------
// Creates the 256 stripe locks and the bucket array (once; later calls do
// nothing).
void init_catalog_cache(int32_t size);
// Adds an entry in front of the key's chain without looking for an equal key.
void cata_hash_add(const char* key, void* data);
// The data of the first entry of the key, or null (also for a null key).
void* cata_hash_get(const char* key);
// Unlinks the first entry of the key and returns its data (not freed), or null.
void* cata_hash_remove(const char* key);
// The hash of a key text, its bucket and its stripe lock.
int32_t cata_key_hash(const char* key);
uint32_t cata_key_bucket(const char* key);
inline uint32_t cata_key_stripe(const char* key) { return cata_key_bucket(key) % 256; }
// Calls fn for every entry whose key begins with prefix, each stripe held
// shared while its buckets are visited: fn must not touch the cache. A
// record fn sees cannot be freed meanwhile (its owner removes it first).
void cata_hash_each(const char* prefix, void (*fn)(void* data, void* arg), void* arg);

// ---- databases and schemas (the cache owns these records) -----------------------
// Caches info (from cata_mem) under its name and id keys, each unless cached,
// and registers the node as a listener of (db, 0). The cache owns info from
// then on; a record that no key took is freed at once.
void cache_add_dbinfo(const char* name, DBInfo* info);
bool cache_get_dbinfo(const char* name, DBInfo& out);
LM_UP bool cache_get_dbinfo(int32_t db, DBInfo& out);
void cache_set_db_encry(int32_t db, int32_t encry_id);
int32_t cache_get_db_reg_modify(int32_t db);
void cache_set_db_reg_modify(int32_t db, uint8_t flag);
void cache_del_dbinfo(const char* name);
void cache_del_dbinfo(int32_t db);

// False (and nothing done) when the name is cached already; the caller then
// frees its record.
bool cache_add_schema(int32_t db, const char* name, Schema* schema);
int32_t cache_get_schema_id(int32_t db, const char* name);
char* cache_get_schema_name(int32_t db, int32_t schema_id);
int32_t cache_get_schema_owner(int32_t db, int32_t schema_id);
int32_t cache_get_schema_reg_modify(int32_t db, int32_t schema_id);
void cache_set_schema_reg_modify(int32_t db, int32_t schema_id, uint8_t flag);
void cache_del_schema(int32_t db, const char* name);
void cache_del_schema(int32_t db, int32_t schema_id);

// ---- objects (their owners build and free them) ---------------------------------
// Registers this node as a listener of (db, obj's id) first (listen false:
// the caller did), so that an object whose registration fails is not cached.
void cache_add_obj(int32_t db, int32_t schema, const char* name, void* obj, bool listen = true);
void* cache_get_obj(int32_t db, int32_t schema, const char* name);
void* cache_get_obj(int32_t db, int32_t id);
LM_UP bool cache_get_obj_info(int32_t db, int32_t schema, const char* name, ObjInfo* info);
bool cache_get_obj_info(int32_t db, int32_t id, ObjInfo* info);
void* cache_remove_obj(int32_t db, int32_t schema, const char* name);
void* cache_remove_obj(int32_t db, int32_t id);
// The ids (ival, in the current context) of the cached objects of db for
// which pred is true; the objects are read under the cache's stripe locks.
List* cache_find_objs(int32_t db, bool (*pred)(LMDBObj* obj, void* arg), void* arg);
// A new name (the caller stores it in the object's name afterwards).
void cache_adj_obj(int32_t db, int32_t schema, const char* old_name, const char* new_name);
// A move to another schema.
void cache_adj_obj(int32_t db, int32_t schema, const char* name, int32_t new_schema);
void cache_set_obj_dropped(int32_t db, int32_t id, uint8_t flag);
void cache_set_obj_dropped(int32_t db, int32_t schema, const char* name, uint8_t flag);

// Applies a DDL notice of another node to this node's caches (a task
// thread; value is a NULL cell when the notice had none). The dispatch of
// the action codes; not built yet (a seam): the notice's receiver refuses
// (19067) without it.
LM_UP int32_t on_ddl_notify(int32_t db, int32_t obj, int32_t action, int32_t arg, LMVar* value);

// Tables whose descriptors are being built (no listener).
void cache_add_opening_tab(int32_t db, int32_t schema, const char* name, void* table);
void* cache_get_opening_tab(int32_t db, int32_t id);
void cache_remove_opening_tab(int32_t db, int32_t id);

// Temporary tables.
void cache_add_temp_tab(int32_t db, int32_t schema, const char* name, void* table);
void* cache_get_temp_tab(int32_t db, int32_t id);
void* cache_remove_temp_tab(int32_t db, int32_t id);
void cache_adj_temp_tab(int32_t db, int32_t id, const char* new_name);

// Synonyms (records of the synonym loader).
void cache_add_synonym(int32_t db, int32_t schema, const char* name, Synonym* syn);
// A copy of the target name (current context) with its schema in
// *target_schema; null, *target_schema untouched, when not cached.
char* cache_get_synonym(int32_t db, int32_t schema, const char* name, int32_t* target_schema);
// When the synonym of the id is cached: the time it was (re)loaded.
bool cache_synonym_time(int32_t db, int32_t id, int64_t* change_time);
Synonym* cache_remove_synonym(int32_t db, int32_t schema, const char* name);
Synonym* cache_remove_synonym(int32_t db, int32_t id);

// ---- resolutions of the type system core (owned by it) ----------------------------
void cache_add_method(const char* name, List* arg_types, Method* method);
Method* cache_get_method(const char* name, List* arg_types);
Method* cache_del_method(const char* name, List* arg_types);
void cache_add_operator(const char* left, const char* op, const char* right, Operator* oper);
Operator* cache_get_operator(const char* left, const char* op, const char* right);
Operator* cache_del_operator(const char* left, const char* op, const char* right);
void cache_add_convert(const char* from, const char* to, void* conv);
void* cache_get_convert(const char* from, const char* to);
void* cache_del_convert(const char* from, const char* to);
void cache_add_aggr(const char* name, const char* arg_type, Aggre* aggr);
Aggre* cache_get_aggr(const char* name, const char* arg_type);
Aggre* cache_del_aggr(const char* name, const char* arg_type);

// Notify items: texts kept per current database of the running thread.
bool add_notify_item(const char* first, const char* second, const char* text);
const char* find_notify_item(const char* first, const char* second);
bool remove_notify_item(const char* first, const char* second);

// The listener registry of the cluster is cluster/ddl_notice.h's.
