// Start-up and shutdown steps of the transaction layer, run by the boot table
// (runtime/startup.cpp) in the order its comments give.
#pragma once

// The redo page pool and the commit-log settings (with the storage services).
void trans_init_redo();
// Lock table, global locks, deadlock checker, transaction manager and model,
// checkpoints; binds the layer's thread loops.
void trans_init_managers();
// The pseudo clocks (after the directories are mapped) and the boot thread's
// transaction control block.
void trans_init_clocks();
// Opens the database (control file, commit log, redo log, tablespaces,
// stores, the roll-forward after an unclean stop) or creates a new one.
void trans_open_database();
// After the overflow stores: the rollback of unfinished transactions after a
// repair, the control record's stop state and fresh id mark, the redo size,
// the undo spaces.
void trans_after_open();
// After the global stores are mounted: the forced checkpoint and the
// pseudo-clock threads.
void trans_start_clocks();
// The checkpoint and deadlock-check threads (once the database is open).
void trans_start_threads();
// At the end of the start: the memory of the redo pages the start used.
void trans_release_start_pages();
// Shutdown: the forced checkpoint, and the redo log's orderly close.
void trans_shutdown_checkpoint();
void trans_close_redo();
