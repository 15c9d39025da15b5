// RESTORE: tables, schemas, users and databases read back from the
// single-file backups of BACKUP (restore.cpp), a table from an all-nodes
// tree, each storage node importing its own data files, and the whole
// system from a system backup (restore_sys.cpp), finished at the next
// start. The other all-nodes forms are not built: refused with 19067 before
// any file is opened.
#pragma once

#include <cstdint>

#include "runtime/seam.h"

struct ImportStmt;
struct Table;
struct CharSet;
class SimpleBackupFile;

// The RESTORE statement (kinds 0 to 4 of the IMPORT node): 1273 inside a
// trigger, then the method of its kind.
void do_restore(ImportStmt* stmt);

// Row records from the current position of the entry up to the 64-bit end
// mark, decoded and stored into the opened table through the batch
// inserter (the caller detaches and rebuilds the indexes). Every length is
// checked against the bytes the entry still holds: 71 for a negative one,
// one past the entry's end, or an entry that ends before its end mark.
// Returns the rows stored. With failed, a row that does not convert or
// store is counted there, traced and reported to the client under the
// entry's name, and passed over (a damaged file still ends in 71).
// With to_end, the rows may also end with the entry (a node data file of
// an all-nodes backup has no end mark).
int64_t data_import(SimpleBackupFile* file, Table* table, CharSet* charset, int64_t* failed = nullptr,
                    const char* entry = nullptr, bool to_end = false);

// A backup row image (bitmap of two bits per live column, then 2- or 4-byte
// lengths and the values) decoded into the record's cells; every length is
// checked against the image's n bytes (71). True when a column was decoded.
struct Record;
bool dat2record(Table* table, char* data, int64_t n, Record* record, CharSet* charset);

// At the start, once the catalogue and the system's packages are up: every
// table a restore cut short by a crash left behind (listed in
// DATA/RESTORING.TAB while it is filled) is dropped, so no partially
// restored table stays. Reached through a weak reference from the boot.
LM_UP void restore_drop_unfinished();

// What the system restore shares with restore.cpp: the attribute entry
// (key test 1121, the file's modes) and the payload bytes the current entry
// can still yield.
void restore_apply_attr(SimpleBackupFile* file, const char* key);
int64_t restore_bytes_left(SimpleBackupFile* file);

// The node parts of the all-nodes table restore (run here, or by the pipe
// operations of cluster/pipe/pipe_backup.h for another node): the text of
// entry name of dir/META.INFO (with key the file's key test, 1121); the
// definition text of a table.sql file and the index text and count of an
// index.sql file (null: none; 839 when the file does not open); and the
// rows of this node's data files in dir imported into table name of the
// thread's database (191 when this node does not know the table).
char* load_meta_info_here(const char* dir, const char* name, const char* key);
char* get_table_define_here(const char* path);
char* get_index_define_here(const char* path, int32_t& count);
int64_t restore_table_data(const char* dir, const char* name, const char* charset_name, const char* key);
// The node part of an all-nodes database restore whose backup catalogue is
// on this node: dir/META.INFO's catalogue applied to the thread's (empty:
// 1234) database in the thread's transaction, which another node commits;
// 839 when the file is not here. The other nodes are told at the commit.
// A failure drops the global stores it made before the error goes on.
void restore_sys_tables_for_node(const char* dir, const char* key);

// RESTORE SYSTEM: checks, decodes the backup into the staging directory and
// ends the process with status 1 (restore_sys.cpp); the next start finishes
// the restore through the four calls below, made by the transaction layer's
// open of the database (transaction/trans_boot.cpp).
void restore_sys(ImportStmt* stmt);
// Before the control file is read: a staged restore's files put in place
// (an unfinished staging removed). True when the start must finish a
// restore, with the roll-forward's limits (0 = none).
LM_UP bool sys_restore_swap(uint64_t* until_time, uint64_t* until_tid);
// After the tablespaces and stores are open: the redo saved in the backup
// replayed, and the end of the old system's redo noted (from the start of
// the roll-forward on); the position the roll-forward starts at, or 0 for
// the control file's checkpoint chkpt.
LM_UP uint64_t sys_restore_replay_xlog(uint64_t chkpt);
// After the roll-forward, its redo written up to pos, why it ended (RF_END,
// RF_LIMIT, RF_GROUP of transaction/undo.h): one that ended early at damage
// ends the start (status 3); with a limit, the old system's redo after pos
// erased.
LM_UP void sys_restore_cut_redo(uint64_t pos, int why);
// After the rollback and the control file's save: the staging removed.
LM_UP void sys_restore_done();
