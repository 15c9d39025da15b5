// The client stream of a LOB value: a request parameter of the stream type
// names a LOB the client holds by an 8-byte locator; while the row is
// written the server asks the client for it and takes its bytes in chunks.
#pragma once

#include <cstdint>

#include "runtime/seam.h"

// Receives bytes of a streamed LOB in order (a piece of a chunk at a time).
typedef void (*LobChunkSink)(void* arg, const char* data, int len);

// On the calling thread's client connection: sends 'S' and the locator,
// then reads big-endian 4-byte chunk lengths each followed by its bytes,
// until a length of 0, and hands the bytes to sink; returns the total. A
// chunk longer than max_sql_size megabytes or a total past 2^32 - 1 ends
// the statement with error 57 (sent to the client) and drops the
// connection, as does any failure while the client is still sending. The
// reads wait at most the connection's network time-out.
LM_UP int64_t recv_client_lob(const uint8_t locator[8], LobChunkSink sink, void* arg);
