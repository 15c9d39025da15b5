// The handlers of the storage administration calls other nodes send
// (directories, tablespaces and data files, the buffer flush, an index
// build's table opens and index flags, the connect policy, table
// pre-opening): registered with the multi-node call dispatcher at start.
#pragma once

void register_ddl_rmc_ops();
