// The distributed forms of the sort grouping, the file-table scans and the
// virtual-table scan (what their Scan::run does; ejob.h's contract).
//
//   ej_run_sort_group  one sort-grouping job per processing element, its
//                      input routed to them by the hash of the group keys,
//                      so every group is made whole by one job; its rows go
//                      by the caller's mode. Aggregates with an ORDER BY or
//                      arguments of their own, and medians, are refused
//                      with ERR_NO_SUPPORT before any job is made.
//   ej_run_node_scan   one job on this node (pipe op 42) over a framed-row
//                      file table (kind 1), a text file table (kind 2) or a
//                      virtual table (any other kind, table_id 101 to 179),
//                      reading what the serial scan here reads.
//   ej_run_file_scan   one job built here, on this node's unit 0, over a
//                      file table's scan (framed or text): the table's
//                      definition, the targets and the filter are copied
//                      into the job, so a session's external table, which
//                      no other thread can open by its id, is read by it.
#pragma once

#include <cstdint>

#include "cluster/ejob.h"
#include "runtime/seam.h"

class FileScan;
class Scan;
class SortGroup;

LM_UP int32_t ej_run_sort_group(SortGroup* op, char* work, uint64_t query_id, int32_t pe_num, PE* pes,
                                uint16_t aim_step, PE aim, int32_t mode, int32_t key_num, Eval** keys,
                                XVector<EjeNode>& jobs, XVector<EjeNode>* producers);
LM_UP int32_t ej_run_node_scan(Scan* op, int32_t table_id, int32_t kind, char* work, uint64_t query_id,
                               int32_t pe_num, PE* pes, uint16_t aim_step, PE aim, int32_t mode, int32_t key_num,
                               Eval** keys, XVector<EjeNode>& jobs, XVector<EjeNode>* producers);
LM_UP int32_t ej_run_file_scan(FileScan* op, char* work, uint64_t query_id, int32_t pe_num, PE* pes,
                               uint16_t aim_step, PE aim, int32_t mode, int32_t key_num, Eval** keys,
                               XVector<EjeNode>& jobs, XVector<EjeNode>* producers);
