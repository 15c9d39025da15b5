// Start-up and shutdown steps of the storage layer, run by the boot table.
#pragma once

// Binds the storage thread loops (types 4, 5, 6, 23), the media-error
// event handlers and those of a damaged store or a failed replica change;
// creates the space manager.
void storage_init_services();
struct SysEvent;
// A damaged store or a failed replica change (EV_STORE_ERR, EV_DSYNC_ERR)
// of a global store's copy: the active master of its group is asked to
// mark this node's copy invalid, so that the repair pass copies the major
// copy over it. Without this the copy's own state says broken while the
// record still calls it valid, and it is never repaired.
void on_copy_event(SysEvent* ev);
// "init data buffer...": the block pool, the swap pool and the write path.
void storage_init_buffers();
// Last step of the start: the blocks the start cached (the space bitmaps
// formatted when the database was made, the temporary spaces' bitmaps made
// again at every start, what recovery read) are evicted, written first when
// dirty, and their frames' memory is given back; later work reads what it
// needs again.
void release_start_buffers();

// The stores' rows: the global-store manager and the temporary stores and
// global stores, the maintenance thread's loop and the overflow-freeing task.
void store_boot_init();
// Opens (existing) or formats (first start) the store table and the group
// tables, once the tablespaces are open or created.
void store_open_database(bool existing);
// After the roll-forward: the node's store counters.
void store_boot_after_redo();
// Binds the overflow stores once the store table is open and the redo log
// replayed (at a first start: creates them as stores 3 to 34).
void store_boot_ov();
// The delayed and dropped stores that are due, all of them at start.
void store_boot_drops();
// Mounting of the global stores, then the drop of stores no longer used.
void store_boot_gstores();
void stop_store_maint();
