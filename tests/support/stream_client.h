// A scripted client of the IMPORT and LOAD streams, over a connection the
// client library logged in: it sends the statement, answers the position
// exchange with its import number, streams bytes prepared by the helpers
// below (frames, pieces, end marks, or any malformed bytes a test wants)
// from a thread of its own while it reads the reply, so that a server
// answering every row with a warning never stalls the stream.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/wire_request.h"

struct RDBC;

// IMPORT: one frame [4-byte length][row]; the end mark is a frame of 0.
std::string import_frame(const std::string& row);
// LOAD: one piece [row count][byte length][rows as [4-byte length][row]];
// the end mark is a row count of 0.
std::string load_piece(const std::vector<std::string>& rows);
// The end mark of either stream (four zero bytes).
std::string stream_end();
// A binary row: the 2-bit column bitmap and the values; a value of
// nullopt-like null is given by null[i] set. long_len[i]: a 4-byte length.
std::string binary_row(const std::vector<std::string>& values, const std::vector<bool>& null,
                       const std::vector<bool>& long_len = {});

struct StreamRun {
    bool asked = false;     // the server started the exchange ('<')
    int64_t position = -1;  // the position it answered
    std::vector<WireMsg> reply;  // every message after the exchange, up to "K"
    bool closed = false;    // the connection ended before "K"
    // The texts of the warnings ('W'), each without its row bytes.
    std::vector<std::string> warnings() const;
    // The row bytes behind the text of warning i.
    std::string warning_row(size_t i) const;
};

// Runs the statement with body streamed after the exchange.
StreamRun run_stream(RDBC* r, const std::string& sql, int64_t import_no, const std::string& body);
