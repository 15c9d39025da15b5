// DDL notices held until the statement's transaction commits. The other
// nodes act on a notice by reading the catalog (a reload, a trigger or
// index opened again, privileges or policies read back) or by changing
// their caches as it says (a grant, a revoke, an audit or label change):
// sent before the commit, a reader would find the old rows (a reload keeps
// the old definition; a row the statement updated may even hold the reader
// behind the sender, which waits for it) and a rollback would leave the
// change applied elsewhere. A held notice goes from the commit's visible
// step, when every reader sees the new rows and the statement still holds
// its locks, so no statement of another node uses the object in between;
// a rollback drops it.
//
// The notices of one transaction go in the order they were held. One that
// fails after the commit is traced ("DDL_NOTICE"): the statement happened.
// With no transaction open the notice goes at once, as notify_other_nodes;
// a transaction that wrote nothing ends without its visible step, and its
// notices go with it (the catalog did not change).
//
// Notices that must reach the others while the statement runs stay with
// notify_other_nodes (cluster/ddl_notice.h): the states of an online index
// build, the closing of sessions before a database goes offline or is
// dropped, a failed statement's own reload and marks written apart from
// its transaction.
#pragma once

#include <cstdint>

struct LMVar;

// value may be null; its bytes are copied into the transaction's memory.
void notify_at_commit(int32_t db, int32_t obj_id, int32_t action, int32_t arg, const LMVar* value);
