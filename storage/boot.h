// Start-up and shutdown steps of the storage layer, run by the boot table.
#pragma once

// Binds the storage thread loops (types 4, 5, 6, 23) and the media-error
// event handlers; creates the space manager.
void storage_init_services();
// "init data buffer...": the block pool, the swap pool and the write path.
void storage_init_buffers();
