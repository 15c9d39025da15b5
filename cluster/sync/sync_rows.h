// Receivers of the heap row, sequence and let replica ops (sync_heap.cpp,
// sync_btlet.cpp, sync_bmplet.cpp, sync_ftlet.cpp, sync_rtlet.cpp); their
// senders are declared in cluster/rfc.h, which the storage units include.
// start_dsync_server registers them with the register_sync_*_ops below.
#pragma once

#include <cstdint>

struct MsgSync;
struct Store;
struct VStack;
struct SyncTransId;
class SyncWriter;

// Binds the data-sync thread to the sender's transaction (its proxy here)
// for one apply and back to its own block when the scope ends (the error
// path of the line binds back too when the apply raises).
struct SyncTransBind {
    explicit SyncTransBind(const SyncTransId& id);
    ~SyncTransBind();
    // After the apply, while still bound: the proxy is prepared with the
    // change when m asked for it and nothing is left to run there (or no
    // longer prepared by an earlier change when m did not ask); true when
    // the acknowledgement may say it is prepared.
    bool applied(const MsgSync* m);
    SyncTransBind(const SyncTransBind&) = delete;
    SyncTransBind& operator=(const SyncTransBind&) = delete;
};

void register_sync_heap_ops();
void register_sync_btlet_ops();
void register_sync_lob_ops();
void register_sync_bmplet_ops();
void register_sync_ftlet_ops();
void register_sync_rtlet_ops();
void register_sync_iot_ops();

// A descent path as every let op ships it: i32 N, u16 4 * N, then the N
// entries (N held to 0 .. 80; a null path is empty).
void sync_put_path(SyncWriter& w, const VStack* path);
// Test hook (LM_TEST_LET_SYNC_LOST names a file; test builds only): while
// the file exists, the let senders of every kind keep their inserts (new
// rows, entries, items and bits, split inserts) from the copies, as when
// their datagrams were lost and the major copy's node died before it sent
// them again. What the change asked of its copies stays asked.
bool sync_let_insert_lost();
// The local store a let message names: its target store, or for a message
// to a duplicate node (target 0) this node's duplicate of the global store
// from the cached record; 0 when there is none (the message is dropped).
uint32_t sync_let_store_no(MsgSync* m);

// The local store a heap message names: its target store, which must exist
// and belong to the message's global store (847 otherwise); for a message
// to a duplicate node (target 0) this node's duplicate of the global store,
// null when it has none.
Store* sync_heap_store(MsgSync* m);

void _sync_heap_insert(MsgSync* m, uint32_t len);
void _sync_heap_insert_run(MsgSync* m, uint32_t len);
void _sync_heap_insert_ov(MsgSync* m, uint32_t len);
void _sync_heap_update(MsgSync* m, uint32_t len);
void _sync_heap_replace(MsgSync* m, uint32_t len);
void _sync_heap_delete(MsgSync* m, uint32_t len);
void _sync_heap_import(MsgSync* m, uint32_t len);
void _sync_heap_import_ov(MsgSync* m, uint32_t len);
void _sync_set_seq_val(MsgSync* m, uint32_t len);

void _sync_btlet_init(MsgSync* m, uint32_t len);
void _sync_btlet_convert_format(MsgSync* m, uint32_t len);
void _sync_btlet_insert(MsgSync* m, uint32_t len);
void _sync_btlet_split_insert(MsgSync* m, uint32_t len);
void _sync_btlet_split1(MsgSync* m, uint32_t len);
void _sync_btlet_split2(MsgSync* m, uint32_t len);
void _sync_btlet_delete(MsgSync* m, uint32_t len);

// LOB stores (sync_lob.cpp): allocation map byte, meta piece, LobCtl save,
// index entries, data piece.
void _sync_lob_alloc_info(MsgSync* m, uint32_t len);
void _sync_loblet_init_meta(MsgSync* m, uint32_t len);
void _sync_loblet_save_lob_ctl(MsgSync* m, uint32_t len);
void _sync_set_lob_idx(MsgSync* m, uint32_t len);
void _sync_write_lob_data(MsgSync* m, uint32_t len);
void _sync_bmplet_op(MsgSync* m, uint32_t len);
void _sync_ftlet_op(MsgSync* m, uint32_t len);
void _sync_rt_op(MsgSync* m, uint32_t len);
void _sync_iot_op(MsgSync* m, uint32_t len);
