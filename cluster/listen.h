// The table-listener registry and the fan-out of catalog and storage
// events. A node that caches an object registers itself as a listener of
// the object's key (database id, object id) with the masters of the key's
// group; the active master sends each change only to the nodes registered
// for the changed key. reg_listener, unreg_listener, ddl_notify and the
// rnt_ events are declared where their callers look for them
// (cluster/ddl_notice.h, cluster/rfc.h).
#pragma once

#include <atomic>
#include <cstdint>

struct LMVar;

// ---- the registry (on every node; entries are made on masters) ----
// Creates the table of n buckets; the first registration makes a table of
// 1024 when the boot has not.
void init_listener_mgr(int32_t n);
void sys_reg_listener(uint16_t node, int32_t db, int32_t obj);
void sys_unreg_listener(uint16_t node, int32_t db, int32_t obj);
// The nodes listening on (db, obj) except `except`, newest first, into out
// (room for cap nodes); their count. Node states are not looked at.
int32_t get_listen_tab(uint16_t except, int32_t db, int32_t obj, uint16_t* out, int32_t cap);
// The same list from a master's table (operation 125), the own node left
// out; raises 1125 when the master is 0 or not alive.
int32_t rfc_get_listen_tab(uint16_t master, int32_t db, int32_t obj, uint16_t* out, int32_t cap);
// Copies a master's whole table into this one (pipe operation 2): a master
// that joins a running cluster, from its partner. Entries here stay.
void sync_all_listener(uint16_t node);
// Pipe op 2: the whole table streamed to the opener (u16 node, i32 db, i32
// obj each, then u16 0), under the read lock until the opener's u16.
struct RpcPipe;
void _rpc_load_listeners(RpcPipe* p);
// Whether this node is the active master of its group (master role, not
// stood down), and the active master of the group of a key or of a global
// store.
bool own_active_master();
int32_t key_master(int32_t db, int32_t obj);
// The master group (0-based) of a key: ((db << 32) | obj) - 1 modulo the
// group count, unsigned.
int32_t key_group(int32_t db, int32_t obj);
int32_t gstore_master(uint32_t gsto_no);

// ---- the fan-out ----
// On the active master: sends the notice to every listener of (db, obj)
// except sender and waits for each alive one; the number of listeners told
// (0: nothing sent).
int32_t sys_ddl_notify(uint16_t sender, int32_t db, int32_t obj, int32_t action, int32_t arg, LMVar* value);
// Refuses (71) a value the 16-bit length of a notice cannot carry.
void check_notice_value(const LMVar* value);
// Operation 22: the same on master, asked by this node.
void rfc_ddl_notify(uint16_t master, int32_t db, int32_t obj, int32_t action, int32_t arg, LMVar* value);
// Multi-node operation 34 to the alive nodes of the list (errors of level 3
// and below dropped). A value over 65,535 bytes is refused (71) before
// anything is sent.
void rmc_ddl_notify(const uint16_t* nodes, int32_t n, int32_t db, int32_t obj, int32_t action, int32_t arg,
                    LMVar* value);
// The let and global-store events (rnt_*) and rbc_call_listens are
// declared in cluster/rfc.h, where the storage layer looks for them.

// Retries of ddl_notify after a master that was gone (each after 100 ms).
extern std::atomic<int64_t> ddl_notify_retry_num;
// The operations of the registry and the fan-out (RFC 20, 21, 22, 125; RMC
// 34 to 45), registered by the multi-node call layer's start.
void register_listen_ops();
// RFC 20, 21 and 125 (cluster/listen.cpp).
void register_listen_rfc_ops();
