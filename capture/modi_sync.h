// Change capture in a cluster: the start of a gather node (its change logs,
// and when it joins a running cluster with a second log node, the alignment
// of every partition with that peer while all senders are paused), the
// checks and writes that the log-node pipe operations and the file-length
// call make on this node, and the pending items a joining node copies.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

struct ModiData;
struct ModiLog;

// The start of change capture on a node of a cluster, after the write-lock
// thread: a gather node builds the receiver's table and opens its logs. A
// forming start opens them and starts a new file in each; a node joining a
// running cluster as the only log node does the same with every sender
// paused; with a second log node it aligns with it (sync_modify_logs).
void modi_cluster_boot(bool forming);
// The join with two log nodes: pause every sender, per partition drop or
// close this node's last files against the peer's, copy the peer's pending
// items and open the logs at the peer's new file numbers, start the
// threads, resume. Errors of the calls reach the node's start.
void sync_modify_logs();
// Step a of the join for one partition: this node's last file of every
// database of the partition is deleted when it is shorter than the peer's,
// closed with an end-of-file marker when both are equal, kept when longer.
void drop_bad_mlog_files(uint16_t peer, int parti);

// Node n is a gather node of this cluster that is alive (or this node).
bool modi_live_gather(uint16_t n);
// This node is a log node whose capture service runs.
bool modi_log_node_running();
// The length of a data file of this node's logs, 0 when it cannot be
// opened (the last argument is not used). Database, partition and file
// number out of range are refused (578).
int64_t check_modi_log_file(int db, int parti, int file_no, long long ignored);

// ---- pending items of a partition (the alignment) -------------------------------
// Copies of every pending item of the partition (from modi_mem; the caller
// frees them); entries whose major flag equals the joiner's get the
// opposite one. Under the receiver's lock.
void modi_copy_pending(int parti, bool joiner_major, std::vector<ModiData*>& out);
// Pending items of a partition (tests).
int modi_pending_count(int parti);
// Waits until the partition's write queue is empty (false after 60 s).
bool modi_wait_parti_written(int parti);
// Ends the file of every log of the partition (a database-0 log alone when
// there is one): the (database, new file number) pairs, traced.
std::vector<std::pair<int32_t, uint32_t>> modi_end_parti_files(int parti);
// The partition's roles after an alignment.
void modi_set_parti_role(int parti, bool major, uint16_t peer);

// ---- a record written apart from its item (pipe operation 59) -------------------
// The log a record from node `from` may be written to: from is a live
// gather node, this node's service runs, the partition is active here, the
// database has a log in it already, the action is a row action and the
// length at most the bound. Refused with 578 otherwise (nothing written).
enum : uint32_t { MODI_BLOB_MAX = 256u << 20 };
ModiLog* modi_blob_log(uint16_t from, int parti, int db, int action, uint32_t len);
// Writes the record (header fields from the request, SRC_NID from) at the
// log's offset; its file number and position. Raises 1177 when the
// partition's writer has stopped.
void modi_write_blob(ModiLog* log, uint16_t from, uint64_t tid, int action, int db, int obj, const uint8_t* data,
                     uint32_t len, uint32_t* fno, uint64_t* pos);
