// The log-node calls of change capture (pipe_capture.cpp): pipe operation
// 59 (a record written apart from its item), pipe operation 61 (the
// alignment of a partition with a joining log node) and remote call 151
// (the length of a change-log file). The capture layer (capture/modi_sync.cpp)
// calls the stubs through these weak declarations.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "runtime/seam.h"

struct ModiData;

// What the running log node sends back to a joining one for a partition:
// its pending items (copies from modi_mem, the caller files or frees them)
// and the (database, new file number) of every log of the partition.
struct ModiAligned {
    std::vector<ModiData*> items;
    std::vector<std::pair<int32_t, uint32_t>> files;
};

// Pipe operation 59 to a log node: writes a record of the given fields and
// the len bytes at the end of the node's log of (db, partition); its file
// number and position there.
LM_UP void modi_send_blob(uint16_t node, uint32_t parti, uint64_t tid, uint32_t sp_no, uint32_t cmd_no,
                          uint32_t action, uint32_t db, uint32_t obj, const void* data, uint32_t len, uint32_t* fno,
                          uint64_t* pos);
// Pipe operation 61 to the running log node: partition parti and this
// node's major flag for it.
LM_UP ModiAligned rpc_align_mlog_parti(uint16_t node, int parti, bool major);
// Remote call 151: the length of a data file of the node's logs.
LM_UP int64_t rfc_check_modi_log_file(uint16_t node, int db, int parti, int file_no, long long ignored);
// Registers the handlers (init_pipe_scan).
void init_pipe_capture();
