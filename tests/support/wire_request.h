// Requests with parameter blocks and bulk groups, and replies read back as
// raw tagged messages, over a connection the client library logged in.
// What a test needs beyond the library's own statements.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct RDBC;

// One parameter value of a request: its type id, direction bits, name (may
// be empty) and bytes as the wire carries them (big-endian integers); a
// NULL value has no bytes.
struct WireParam {
    int16_t type = 0;
    int16_t kind = 0;
    std::string name;
    std::string data;
    bool null = false;
};
WireParam wire_int(int32_t v);
WireParam wire_bigint(int64_t v);
WireParam wire_text(const std::string& s);
WireParam wire_null(int16_t type);

// The bytes of a request: marker, text, and the parameter block of the
// groups (one row of values each; every row has the first row's types and
// names). Bulk rows are written without type bytes (protocol below 301).
std::string wire_request(const std::string& text, const std::vector<std::vector<WireParam>>& groups);

// One reply message: its tag and its body bytes exactly as received.
struct WireMsg {
    char tag;
    std::string body;
};

// Sends a request and reads its reply up to and including "K". Rows are
// read by the column count of the description before them; every value is
// taken as a 4-byte length and its bytes. An unknown tag ends the reading
// with a message of tag '!' naming it.
std::vector<WireMsg> wire_call(RDBC* r, const std::string& text,
                               const std::vector<std::vector<WireParam>>& groups = {});
// The reading half of wire_call, for a test that sends bytes of its own
// while a reply comes: reads up to and including "K"; first, when not 0,
// is a tag the caller has already read.
std::vector<WireMsg> wire_reply(RDBC* r, char first = 0);
// wire_reply appending to out as each message arrives, so that what came
// before a failed read (the server closed the connection) is kept.
void wire_reply_to(RDBC* r, std::vector<WireMsg>& out, char first = 0);
// The tags of a reply in order ("AR R K" as "ARRK").
std::string wire_tags(const std::vector<WireMsg>& reply);
// The error text of the first "E" message, or empty.
std::string wire_error(const std::vector<WireMsg>& reply);
// The values of an "R" body (col_num columns) as texts: integers of 4 and 8
// bytes in decimal when the description says so (type 5 or 6), other
// values as their bytes, NULL as "-".
std::vector<std::string> wire_row(const WireMsg& row, const WireMsg& descr);
// The values of a reply's rows, "a,b;" for each row.
std::string wire_rows(const std::vector<WireMsg>& reply);
// A wire_rows text back as rows of values (an empty value kept).
std::vector<std::vector<std::string>> wire_split_rows(const std::string& rows);
// How many messages of the reply carry tag.
int wire_count(const std::vector<WireMsg>& reply, char tag);
std::string be32(uint32_t v);

// The client's cancel of the statement a session runs, as a client sends
// it: once made, the session's waits for the server watch a pipe
// (dl_wait_unbounded), and cancel(), from any thread, has the waiting thread
// send the protocol's cancel. The session stops watching when the canceller
// goes, which is before the session is closed.
struct WireCanceller {
    explicit WireCanceller(RDBC* r);
    ~WireCanceller();
    void cancel();
    WireCanceller(const WireCanceller&) = delete;
    WireCanceller& operator=(const WireCanceller&) = delete;
    RDBC* r;
    int fds[2] = {-1, -1};
};
